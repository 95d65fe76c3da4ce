// Sprite batcher against the recording backend, with atlas regions served from a table.
#include <map>

#include "engine/gfx/sprite.h"
#include "engine/resource/atlas.h"
#include "tests/engine/gfx/batch_fixture.h"
#include "tests/engine/gfx/fake_font_deps.h"

namespace {

// Checks the vertices, indices and draw calls that the sprite batcher writes, using made-up atlas
// regions in place of a loaded atlas. Tests register regions in g_regions, and the batcher reaches
// them through the ov_atlas_region_info defined here. Page textures are looked up separately, by
// request id in g_font_deps.handles, so a region can exist while its page is absent. A test opens
// a pass, calls ov_sprite_begin with a material, draws, and then reads the 32-bit indices from
// frame arena 0 and the vertices from arena 2.
struct test_region_t {
    ov_atlas_region_t region;
    std::vector<float> positions;
    std::vector<uint16_t> uvs;
    std::vector<uint16_t> indices;
    uint32_t page_request;
};
std::map<uint64_t, test_region_t> g_regions;  // (atlas << 32 | index)

}  // namespace

// The atlas module's region view, from the test's table.
void ov_atlas_region_info(uint32_t atlas, uint32_t index, ov_atlas_region_view_t* out) {
    // at() throws for a region that was not registered, so a wrong index fails the test instead of
    // creating an empty region.
    test_region_t& r = g_regions.at(((uint64_t)atlas << 32) | index);
    out->region = &r.region;
    out->positions = r.positions.data();
    out->uvs = r.uvs.data();
    out->indices = r.indices.data();
    out->page_texture = r.page_request;
    out->scale = 1.0f;
}

namespace {

const uint32_t k_atlas = 40, k_page_a = 41, k_page_b = 42;

// A w x h quad region on a page, its uvs spanning u0..u1, v0..v1.
void add_region(uint32_t index, uint32_t page, uint16_t w, uint16_t h, uint16_t u0 = 0, uint16_t u1 = 65535,
                uint16_t v0 = 0, uint16_t v1 = 65535) {
    test_region_t r;
    memset(&r.region, 0, sizeof r.region);
    r.region.pixel_width = w;
    r.region.pixel_height = h;
    r.region.vertex_count = 4;
    r.region.index_count = 6;
    r.positions = {0, 0, (float)w, 0, (float)w, (float)h, 0, (float)h};
    // Texture v runs against y: the corners at y = 0 take v1 and those at y = h take v0.
    r.uvs = {u0, v1, u1, v1, u1, v0, u0, v0};
    r.indices = {0, 1, 2, 0, 2, 3};
    r.page_request = page;
    g_regions[((uint64_t)k_atlas << 32) | index] = r;
}

class Sprite : public BatchTest {
   protected:
    void SetUp() override {
        BatchTest::SetUp();
        fake_font_reset();
        g_regions.clear();
        ov_gfx_texture_desc_t t;
        memset(&t, 0, sizeof t);
        t.width = t.height = 4;
        t.format = OV_GFX_FMT_RGBA8;
        // The atlas needs an entry of its own beside its pages; the pages get real texture
        // handles.
        g_font_deps.handles[k_atlas] = 1;
        g_font_deps.handles[k_page_a] = ov_gfx_create_texture(&t);
        g_font_deps.handles[k_page_b] = ov_gfx_create_texture(&t);
        add_region(0, k_page_a, 10, 20);
        add_region(1, k_page_a, 8, 8);
        add_region(2, k_page_b, 8, 8);
        // Covers a small part of its page, so tests can tell interpolated coordinates from the
        // page's corners.
        add_region(3, k_page_a, 32, 32, 1000, 2000, 3000, 4000);
        identity(m);
    }
    void TearDown() override {
        BatchTest::TearDown();
        ov_sprite_shutdown();
    }
    // Vertex i of the last draw's first vertex block.
    const uint8_t* vertex(uint32_t first_vertex, uint32_t i, uint32_t stride = 20) {
        return g_ov_gfx_frame_arenas[2].data + (size_t)(first_vertex + i) * stride;
    }
    uint32_t first_vertex_of_last_draw() {
        auto d = batch_draws();
        // ops[0] counts indices, not bytes, since the cast to a 32-bit pointer applies before the
        // addition. The index values are absolute vertex numbers in arena 2.
        const uint32_t* idx = (const uint32_t*)g_ov_gfx_frame_arenas[0].data + d.back().ops[0];
        return idx[0];
    }
    float m[16];
};
using SpriteDeath = Sprite;

TEST_F(Sprite, DrawsOnOnePageMergeAndAnotherPageSplits) {
    uint32_t mat = material("u_texture");
    open_pass();
    ov_sprite_begin(mat);
    ov_sprite_draw_counters_t before, after;
    // The counters are compared as a difference, so earlier draws do not matter.
    ov_sprite_draw_counters(&before);
    EXPECT_TRUE(ov_sprite_draw(k_atlas, 0, m, 0, 0, 0xFFFFFFFFu, 0, nullptr, 0));
    EXPECT_TRUE(ov_sprite_draw(k_atlas, 1, m, 0, 0, 0xFFFFFFFFu, 0, nullptr, 0));
    ASSERT_EQ(batch_draws().size(), 1u);
    // Two quads of six indices each, merged because both regions lie on page a.
    EXPECT_EQ(batch_draws()[0].ops[1], 12u);
    EXPECT_TRUE(ov_sprite_draw(k_atlas, 2, m, 0, 0, 0xFFFFFFFFu, 0, nullptr, 0));
    EXPECT_TRUE(ov_sprite_draw(k_atlas, 1, m, 0, 0, 0xFFFFFFFFu, 0, nullptr, 0));
    // The return to page a opens a third draw. Joining it to the first would change the order in
    // which sprites cover each other.
    EXPECT_EQ(batch_draws().size(), 3u);
    ov_sprite_draw_counters(&after);
    EXPECT_EQ(after.sprite - before.sprite, 4u);
}

TEST_F(Sprite, PivotCentresAndFlipMirrorsAroundTheOrigin) {
    uint32_t mat = material("u_texture");
    open_pass();
    ov_sprite_begin(mat);
    m[12] = 100.0f;
    m[13] = 50.0f;
    struct {
        uint8_t flags;
        float x1, y1;  // where region vertex 1 (w, 0) lands
    } cases[] = {{0, 105.0f, 40.0f}, {OV_SPRITE_FLIP_X, 95.0f, 40.0f}, {OV_SPRITE_FLIP_Y, 105.0f, 60.0f}};
    for (auto& c : cases) {
        ov_sprite_draw(k_atlas, 0, m, 0.5f, 0.5f, 0xFF00FF00u, c.flags, nullptr, 0);
        uint32_t fv = first_vertex_of_last_draw();
        auto d = batch_draws();
        // The three sprites merge into one growing draw, so the newest quad is its last six
        // indices. After the second sprite the draw has 12 indices and this points at index 6.
        const uint32_t* idx = (const uint32_t*)g_ov_gfx_frame_arenas[0].data + d.back().ops[0] + d.back().ops[1] - 6;
        float p[3];
        memcpy(p, vertex(idx[1], 0), 12);
        EXPECT_FLOAT_EQ(p[0], c.x1) << (int)c.flags;
        EXPECT_FLOAT_EQ(p[1], c.y1) << (int)c.flags;
        (void)fv;
    }
}

TEST_F(Sprite, NineSliceColumnsShrinkToFitAndTextureCoordinatesFollowTheInsets) {
    uint32_t mat = material("u_texture");
    open_pass();
    ov_sprite_begin(mat);
    const uint16_t insets[4] = {8, 8, 4, 4};
    // The side insets need 8 + 8 = 16 but the width is 10, so both columns shrink to 5 and the
    // middle one has no width. The rows need 4 + 4 and fit into 40 unchanged.
    ASSERT_TRUE(ov_sprite_draw_nine_slice(k_atlas, 3, m, 10, 40, 0, 0, insets, 1.0f, 0xFFFFFFFFu, 0, nullptr, 0));
    auto d = batch_draws();
    // Nine cells of six indices, over a shared grid of 4 by 4 vertices.
    ASSERT_EQ(d.back().ops[1], 54u);
    const uint32_t* idx = (const uint32_t*)g_ov_gfx_frame_arenas[0].data + d.back().ops[0];
    uint32_t v0 = idx[1];  // cell (0, 0): (i + 4, i, i + 5)
    const float xs[4] = {0, 5, 5, 10}, ys[4] = {0, 4, 36, 40};
    // Texture coordinates keep the full insets even where the columns shrank: 8 of 32 pixels is a
    // quarter of 1000..2000, giving 1250. In v, 4 of 32 pixels is an eighth, giving 3875.
    const uint16_t us[4] = {1000, 1250, 1750, 2000}, vs[4] = {4000, 3875, 3125, 3000};
    for (uint32_t j = 0; j < 4; j++)
        for (uint32_t k = 0; k < 4; k++) {
            const uint8_t* v = vertex(v0, 4 * j + k);
            float p[2];
            uint16_t uv[2];
            memcpy(p, v, 8);
            memcpy(uv, v + 12, 4);
            EXPECT_FLOAT_EQ(p[0], xs[k]);
            EXPECT_FLOAT_EQ(p[1], ys[j]);
            EXPECT_EQ(uv[0], us[k]);
            EXPECT_EQ(uv[1], vs[j]);
        }
    ov_sprite_draw_counters_t c;
    ov_sprite_draw_counters(&c);
    EXPECT_GE(c.nine_slice, 1u);
}

TEST_F(Sprite, MeshesTakeTheMeanTextureCoordinateAndParametersFillEveryVertex) {
    uint32_t mat = material("u_texture", 1);
    open_pass();
    ov_sprite_begin(mat);
    const float pos[6] = {0, 0, 1, 0, 0, 1};
    const uint16_t idx[3] = {0, 1, 2};
    ASSERT_TRUE(ov_sprite_draw_mesh(k_atlas, 3, pos, 3, idx, 3, m, 0xFFFFFFFFu, nullptr, 0));
    const uint32_t* ix = (const uint32_t*)g_ov_gfx_frame_arenas[0].data + batch_draws().back().ops[0];
    for (uint32_t i = 0; i < 3; i++) {
        // A plain vertex has 20 bytes: position, texture coordinate at 12 and colour at 16. One
        // parameter adds 16 bytes at offset 20, so the stride is 36.
        const uint8_t* v = vertex(ix[i], 0, 36);
        uint16_t uv[2];
        float param[4];
        memcpy(uv, v + 12, 4);
        memcpy(param, v + 20, 16);
        // The middle of region 3's ranges: (1000 + 2000) / 2 and (3000 + 4000) / 2. All mesh
        // vertices share this one point.
        EXPECT_EQ(uv[0], 1500);
        EXPECT_EQ(uv[1], 3500);
        EXPECT_EQ(param[3], 3.0f);  // the material's default
    }
    const float given[4] = {7, 7, 7, 7};
    ASSERT_TRUE(ov_sprite_draw(k_atlas, 1, m, 0, 0, 0xFFFFFFFFu, 0, given, 16));
}

TEST_F(Sprite, DrawsWaitForThePageTexture) {
    uint32_t mat = material("u_texture");
    // Region 2 stays registered, but its page has no texture; the draw reports false and adds
    // nothing to the batch.
    g_font_deps.handles.erase(k_page_b);
    open_pass();
    ov_sprite_begin(mat);
    EXPECT_FALSE(ov_sprite_draw(k_atlas, 2, m, 0, 0, 0xFFFFFFFFu, 0, nullptr, 0));
    EXPECT_TRUE(batch_draws().empty());
}

TEST_F(SpriteDeath, MisuseStops) {
    uint32_t mat = material("u_texture", 1, 0);
    uint32_t plain = material("u_texture");
    open_pass();
    // Has to come before the first ov_sprite_begin, as it checks a draw made without one.
    EXPECT_DEATH(ov_sprite_draw(k_atlas, 0, m, 0, 0, 0, 0, nullptr, 0), "outside the frame");
    ov_sprite_begin(mat);
    const float v[8] = {0};
    // The material has one parameter of 16 bytes, so 32 bytes are refused.
    EXPECT_DEATH(ov_sprite_draw(k_atlas, 0, m, 0, 0, 0, 0, v, 32), "32 parameter bytes");
    EXPECT_DEATH(ov_sprite_draw(k_atlas, 0, m, 0, 0, 0, 0, nullptr, 0), "no parameter defaults");
    ov_sprite_begin(plain);
    // 16 + 16 uses up the region's whole width of 32. Insets wider than the drawn size merely
    // shrink, but the region itself must have room for them.
    const uint16_t wide[4] = {16, 16, 0, 0};
    EXPECT_DEATH(ov_sprite_draw_nine_slice(k_atlas, 3, m, 10, 10, 0, 0, wide, 1, 0, 0, nullptr, 0), "do not fit");
    g_regions[((uint64_t)k_atlas << 32) | 3].region.aux_flag = 1;
    EXPECT_DEATH(ov_sprite_draw_nine_slice(k_atlas, 3, m, 10, 10, 0, 0, nullptr, 1, 0, 0, nullptr, 0),
                 "not a plain region");
    EXPECT_DEATH(ov_sprite_draw(0, 0, m, 0, 0, 0, 0, nullptr, 0), "atlas 0");
    const float pos[2] = {0, 0};
    // Index 1 is the first one past a mesh of a single vertex.
    const uint16_t bad[3] = {0, 0, 1};
    EXPECT_DEATH(ov_sprite_draw_mesh(k_atlas, 1, pos, 1, bad, 3, m, 0, nullptr, 0), "beyond 1 vertices");
    EXPECT_DEATH(ov_sprite_begin(0), "stale material");
}

}  // namespace
