// The light texture's upkeep against the recording graphics backend: what is uploaded when.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/gfx/gfx.h"
#include "game/render/lighttex.h"
#include "tests/engine/gfx/fake_gl.h"
#include "tests/engine/gfx/gfx_game_desc.h"

namespace {

render_light_t light(float x, float z, float r, float intensity) {
    render_light_t l;
    std::memset(&l, 0, sizeof l);  // byte-compared: keep the padding zero
    l.position[0] = x;
    l.position[2] = z;
    l.radius = r;
    l.intensity = intensity;
    return l;
}

render_zone_t zone(float x0, float z0, float x1, float z1) {
    render_zone_t z = {};
    z.x0 = x0;
    z.z0 = z0;
    z.x1 = x1;
    z.z1 = z1;
    z.s0 = 1;
    return z;
}

class LightTexUpload : public ::testing::Test {
   protected:
    ov_handle_t tex{};
    void SetUp() override {
        fake_reset();
        ov_gfx_desc_t d = gfx_game_desc();
        ov_gfx_init(&d);
        render_lighttex_reset();
        ov_gfx_texture_desc_t td = {RENDER_LIGHTTEX_WIDTH, RENDER_LIGHTTEX_HEIGHT, render_lighttex_data(),
                                    OV_GFX_FMT_RGBA32F, 0, 0, 0, 0, 0, 0, "render_lights"};
        tex = ov_gfx_create_texture(&td);
        g_fake.calls.clear();
    }
    void TearDown() override { ov_gfx_shutdown(); }
    // The (x, y, width, height) of every texture update since the last call.
    std::vector<std::vector<uint32_t>> uploads() {
        std::vector<std::vector<uint32_t>> out;
        for (const fake_call_t& c : g_fake.calls)
            if (c.name == "update_texture") out.push_back({c.a[1], c.a[2], c.a[3], c.a[4]});
        g_fake.calls.clear();
        return out;
    }
};

using Ups = std::vector<std::vector<uint32_t>>;

TEST_F(LightTexUpload, UploadsOnlyOnChange) {
    render_light_t ls[2] = {light(0, 0, 1, 1), light(4, 0, 1, 1)};
    render_zone_t zs[2] = {zone(0, 0, 4, 4), zone(4, 0, 8, 4)};
    // The whole texture, then the zone grid's 18 x 10 cells at two texels each.
    const Ups both = {{0, 0, 512, 130}, {256, 2, 36, 10}};

    render_lighttex_frame_t f = render_lighttex_update(tex, ls, 2, zs, 2, -1, 0);
    EXPECT_EQ(uploads(), both);
    EXPECT_TRUE(f.uploaded_texture && f.uploaded_zones);
    EXPECT_EQ(f.zone_grid.cells_x, 18.0f);

    f = render_lighttex_update(tex, ls, 2, zs, 2, -1, 0);  // nothing changed
    EXPECT_EQ(uploads(), Ups{});
    EXPECT_FALSE(f.uploaded_texture || f.uploaded_zones);
    EXPECT_EQ(f.light_grid.cells_x, 12.0f);  // kept from the first frame: x from -1 to 5

    ls[1].intensity = 3;  // the whole upload zeroes the zone area: the same grid goes up again
    EXPECT_EQ((render_lighttex_update(tex, ls, 2, zs, 2, -1, 0), uploads()), both);
    EXPECT_EQ(render_lighttex_data()[(RENDER_LIGHTTEX_WIDTH + 1) * 4 + 3], 3.0f);

    zs[1].x1 = 7.5f;  // a new key rebuilds only the zone grid
    EXPECT_EQ((render_lighttex_update(tex, ls, 2, zs, 2, -1, 0), uploads()), (Ups{{256, 2, 34, 10}}));

    render_lighttex_mark_restored();  // once after a restore, then quiet again
    EXPECT_EQ((render_lighttex_update(tex, ls, 2, zs, 2, -1, 0), uploads()), (Ups{{256, 2, 34, 10}}));
    EXPECT_EQ((render_lighttex_update(tex, ls, 2, zs, 2, -1, 0), uploads()), Ups{});
}

TEST_F(LightTexUpload, ZonesSkippedAndEmptyLists) {
    render_light_t ls[1] = {light(0, 0, 1, 1)};
    render_zone_t zs[1] = {zone(0, 0, 4, 4)};
    // Before any light, an empty list is no change and no grid.
    render_lighttex_frame_t f = render_lighttex_update(tex, nullptr, 0, nullptr, 0, -1, 0);
    EXPECT_EQ(uploads(), Ups{});
    EXPECT_EQ(f.light_grid.cells_x, 0.0f);
    // zone_loop skips the zone grid.
    f = render_lighttex_update(tex, ls, 1, zs, 1, -1, 1);
    EXPECT_EQ(uploads(), (Ups{{0, 0, 512, 130}}));
    EXPECT_EQ(f.zone_grid.cells_x, 0.0f);
    // Only the outside zone: no grid, nothing uploaded for it.
    f = render_lighttex_update(tex, ls, 1, zs, 1, 0, 0);
    EXPECT_EQ(uploads(), Ups{});
    EXPECT_EQ(f.zone_grid.cells_x, 0.0f);
    // The list emptied: a far, empty one-cell grid.
    f = render_lighttex_update(tex, ls, 0, nullptr, 0, -1, 0);
    EXPECT_EQ(uploads(), (Ups{{0, 0, 512, 130}}));
    EXPECT_EQ(f.light_grid.origin_x, 1e30f);
    EXPECT_EQ(f.light_grid.cells_x, 1.0f);
}

TEST_F(LightTexUpload, ZoneBlendUploadsOnlyWhenTheZonesChange) {
    render_zone_set_t zs = {};
    const float rect[4] = {0, 0, 4, 4};
    std::memcpy(zs.rect[0], rect, sizeof rect);
    zs.c1[0][0] = zs.c1[0][3] = 1.0f;
    zs.count = 1;
    // 5 m (the room and half its 1 m margin each side) at quarter-metre steps: 21 samples, four
    // layers of 21 rows, then the grid texel.
    const Ups bake = {{0, 0, 256, 84}, {0, 1024, 1, 1}};
    ov_gfx_texture_desc_t td = {RENDER_ZONE_BAKE_WIDTH, RENDER_ZONE_BAKE_HEIGHT, render_zone_bake_data(),
                                OV_GFX_FMT_RGBA32F, 1, 1, 0, 0, 0, 0, "render_zone_light"};
    tex = ov_gfx_create_texture(&td);
    g_fake.calls.clear();
    render_zone_bake_update(tex, &zs);
    EXPECT_EQ(uploads(), bake);
    render_zone_bake_update(tex, &zs);
    EXPECT_EQ(uploads(), Ups{});
    zs.c2[0][1] = 0.5f;  // a colour alone changes the blend too
    render_zone_bake_update(tex, &zs);
    EXPECT_EQ(uploads(), bake);
    render_lighttex_mark_restored();  // a re-created texture starts from the kept copy
    render_zone_bake_update(tex, &zs);
    EXPECT_EQ(uploads(), Ups{});
    EXPECT_EQ(render_zone_bake_data()[((size_t)(21 + 10) * RENDER_ZONE_BAKE_WIDTH + 10) * 4 + 1], 0.5f);  // sky green at the centre
}

}  // namespace
