// The sprite store over real atlases loaded through the resource system from packs in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/core/file_slots.h"
#include "engine/core/http_slots.h"
#include "engine/ecs/ecs.h"
#include "engine/ecs/ecs_sprite.h"
#include "engine/resource/atlas.h"
#include "tests/engine/resource/fakes.h"
#include "tools/pack/atlas_writer.h"
#include "tools/pack/pack_writer.h"

namespace {

// Region i is (10 + i) x (20 + i) pixels with layout floats (i + 0.25, i + 0.5).
std::vector<uint8_t> atlas_bytes(const std::vector<std::string>& names, uint16_t first_width = 10) {
    ov_atlas_src_t s;
    s.scale = 1.0f;
    s.pages.push_back(name("ui/page0"));
    for (size_t i = 0; i < names.size(); i++) {
        ov_atlas_src_region_t r =
            ov_atlas_src_quad(names[i], 0, (uint16_t)(first_width + i), (uint16_t)(20 + i), 0, 0, 65535, 65535);
        r.layout_size[0] = (float)i + 0.25f;
        r.layout_size[1] = (float)i + 0.5f;
        s.regions.push_back(r);
    }
    std::vector<uint8_t> out;
    std::string error;
    // ASSERT macros return without a value and so cannot be used in a function that returns one; a
    // failed write is recorded and the test goes on.
    EXPECT_TRUE(ov_atlas_write(&s, &out, &error)) << error;
    return out;
}

// Sets up the whole chain a sprite depends on: file and http slots, the resource system, the atlas
// type and the entity pool, then one entity with a sprite. The atlas is requested before any pack
// is mounted, so ui stays not ready until a test calls provide.
struct EcsSprite : ::testing::Test {
    uint32_t ui = 0;
    ov_ecs_entity_t e = 0;

    void SetUp() override {
        fake_clock_set_ms(1000);
        fake_handlers_reset();
        log_capture_start();
        ASSERT_EQ(ov_file_init(), 0);
        ASSERT_EQ(ov_http_init(), 0);
        ASSERT_EQ(ov_res_init(nullptr), 0);
        // Atlas pages are textures, so a fake handler takes that type and no GPU is needed.
        fake_register(OV_ASSET_TEXTURE, 0);
        ASSERT_EQ(ov_atlas_init(), 0);
        ui = ov_res_request(name("ui"), OV_ASSET_ATLAS);
        ov_ecs_desc_t d = {8};
        ASSERT_EQ(ov_ecs_entity_pool_init(&d), 0u);
        ASSERT_EQ(ov_ecs_sprite_init(&d), 0u);
        e = ov_ecs_entity_create();
        ov_ecs_sprite_add(e);
    }
    // The sprite store goes first, while its entities and atlas still exist. This is not a plain
    // mirror of SetUp: the resource system is shut down before the atlas type.
    void TearDown() override {
        ov_ecs_sprite_shutdown();
        ov_ecs_entity_pool_shutdown();
        ov_res_shutdown();
        ov_atlas_shutdown();
        ov_http_shutdown();
        ov_file_shutdown();
        log_capture_stop();
    }
    // Builds a pack in memory whose single entry is the atlas ui, mounts it, hands over its bytes
    // and runs one resource update, after which the atlas can be used. A second call with a higher
    // priority acts as a reload.
    void provide(const char* pack, int16_t priority, const std::vector<uint8_t>& atlas) {
        ov_pack_writer_t w;
        ov_pack_writer_init(&w);
        ov_pack_writer_add(&w, "ui", OV_ASSET_ATLAS, atlas.data(), atlas.size());
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(ov_pack_writer_build(&w, &bytes, &error)) << error;
        ASSERT_EQ(ov_res_mount(pack_id(pack), priority), 0);
        ASSERT_EQ(parse_copy(pack_id(pack), bytes), 0);
        ov_res_update();
    }
    float width() { return ov_ecs_sprite_size(e)[0]; }
};

using EcsSpriteDeath = EcsSprite;

TEST_F(EcsSprite, DefaultsAndFlips) {
    EXPECT_EQ(*ov_ecs_sprite_flags(e), 0);
    EXPECT_EQ(ov_ecs_sprite_border_scale(e), 1.0f);
    EXPECT_EQ(*ov_ecs_sprite_atlas(e), 0u);
    struct flip_t {
        uint8_t before, x, y, after;
    };
    // Bit 0 is the x flip and bit 1 the y flip; other bits must survive. 0x1E with x on and y off
    // loses bit 1 and gains bit 0, which gives 0x1D. Any non-zero argument counts as on, so 7 and
    // 200 set both bits.
    const flip_t flips[] = {{0x1E, 1, 0, 0x1D}, {0x1D, 0, 1, 0x1E}, {0x00, 7, 200, 0x03}, {0x03, 0, 0, 0x00}};
    for (const flip_t& f : flips) {
        *ov_ecs_sprite_flags(e) = f.before;
        ov_ecs_sprite_set_flip(e, f.x, f.y);
        EXPECT_EQ(*ov_ecs_sprite_flags(e), f.after) << (int)f.x << "," << (int)f.y;
    }
    ov_ecs_sprite_set_borders(e, 1, 2, 3, 4);
    EXPECT_EQ(ov_ecs_sprite_has_borders(e), 1);
    EXPECT_EQ(ov_ecs_sprite_borders(e)[3], 4);
    ov_ecs_sprite_clear_borders(e);
    EXPECT_EQ(ov_ecs_sprite_has_borders(e), 0);
    // Clearing also zeroes the stored border values, not just the flag.
    EXPECT_EQ(ov_ecs_sprite_borders(e)[0], 0);
}

TEST_F(EcsSprite, NameBindingResolvesOnceTheAtlasIsReady) {
    ov_ecs_sprite_set_region(e, ui, name("b"));
    // The atlas is not ready yet, so the name stays pending and the size stays 0.
    ov_ecs_sprite_resolve();
    EXPECT_EQ(ov_ecs_sprite_resolved(e), 0);
    EXPECT_EQ(width(), 0.0f);
    provide("p", 0, atlas_bytes({"a", "b"}));
    ASSERT_TRUE(ov_res_is_ready(ui));
    ov_ecs_sprite_resolve();
    EXPECT_EQ(ov_ecs_sprite_resolved(e), 1);
    // Region b is number 1 in the atlas, so its layout size is (1.25, 1.5) and its pixel width 10
    // + 1 = 11.
    EXPECT_EQ(*ov_ecs_sprite_region_index(e), 1);
    EXPECT_EQ(width(), 1.25f);
    EXPECT_EQ(ov_ecs_sprite_size(e)[1], 1.5f);
    EXPECT_EQ(ov_ecs_sprite_region(e)->region->pixel_width, 11);
    EXPECT_EQ(ov_ecs_sprite_region(e)->scale, 1.0f);

    // A second pass with nothing changed does nothing, even to an entry tampered with.
    *ov_ecs_sprite_flags(e) &= (uint8_t)~OV_ECS_SPRITE_RESOLVED;
    ov_ecs_sprite_resolve();
    // Had the pass looked at this entry again, the flag would be back. The work is skipped as long
    // as the atlas has not changed.
    EXPECT_EQ(ov_ecs_sprite_resolved(e), 0);
    *ov_ecs_sprite_flags(e) |= OV_ECS_SPRITE_RESOLVED;

    // A reload that keeps the region bumps the generation: the view is refreshed.
    provide("q", 10, atlas_bytes({"b", "a"}, 40));
    ASSERT_EQ(ov_atlas_generation(ui), 2u);
    ov_ecs_sprite_resolve();
    EXPECT_EQ(ov_ecs_sprite_resolved(e), 1);
    EXPECT_EQ(*ov_ecs_sprite_region_index(e), 1);  // the merge keeps indices
    // In the new pack b comes first with width 40 and layout width 0.25. Its index in the merged
    // atlas is still 1, but the data behind it is new, so a view kept from before would show 11.
    EXPECT_EQ(ov_ecs_sprite_region(e)->region->pixel_width, 40);
    EXPECT_EQ(width(), 0.25f);

    // An unknown name stays unresolved, silently.
    ov_ecs_sprite_set_region(e, ui, name("nope"));
    ov_ecs_sprite_resolve();
    EXPECT_EQ(ov_ecs_sprite_resolved(e), 0);
    // The size taken from the earlier region is dropped along with the binding.
    EXPECT_EQ(width(), 0.0f);
}

TEST_F(EcsSprite, ExplicitSizeSurvivesAndClearRestores) {
    // The explicit size is set before the binding and must outlast both the binding and the
    // resolve. A negative width is kept as given.
    ov_ecs_sprite_set_size(e, -3.0f, 4.0f);
    ov_ecs_sprite_set_region(e, ui, name("a"));
    EXPECT_EQ(width(), -3.0f);
    provide("p", 0, atlas_bytes({"a"}));
    ov_ecs_sprite_resolve();
    EXPECT_EQ(ov_ecs_sprite_resolved(e), 1);
    EXPECT_EQ(width(), -3.0f);
    ov_ecs_sprite_clear_size(e);
    // Clearing brings back the layout width of the resolved region at once, without another
    // resolve pass.
    EXPECT_EQ(width(), 0.25f);
    ov_ecs_sprite_set_size(e, 5.0f, 6.0f);
    ov_ecs_sprite_set_region(e, ui, name("gone"));
    ov_ecs_sprite_resolve();
    EXPECT_EQ(width(), 5.0f);
    ov_ecs_sprite_clear_size(e);
    // With no resolved region to fall back on, clearing gives 0.
    EXPECT_EQ(width(), 0.0f);
}

TEST_F(EcsSprite, IndexBindingResolvesAtOnce) {
    provide("p", 0, atlas_bytes({"a", "b", "c"}));
    // No resolve pass is needed, since the atlas is ready. The name hash is filled in from the
    // index: region 2 is c, with width 2.25 and pixel height 20 + 2 = 22.
    ov_ecs_sprite_set_region_index(e, ui, 2);
    EXPECT_EQ(ov_ecs_sprite_resolved(e), 1);
    EXPECT_EQ(*ov_ecs_sprite_region_hash(e), name("c"));
    EXPECT_EQ(width(), 2.25f);
    ov_ecs_sprite_view_t v;
    ov_ecs_sprite_view(&v);
    EXPECT_EQ(v.count, 1);
    // The dense array holds the entity's index without its generation.
    EXPECT_EQ(v.dense[0], e & 0xFFFF);
    EXPECT_EQ(v.region[0].region->pixel_height, 22);
}

TEST_F(EcsSpriteDeath, MisuseStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ov_ecs_desc_t d = {8};
    EXPECT_DEATH(ov_ecs_sprite_set_region(e, 0, 1), "atlas 0");
    // No pack has been provided yet, so the atlas is not ready. This check has to stay above the
    // provide call below.
    EXPECT_DEATH(ov_ecs_sprite_set_region_index(e, ui, 0), "not ready");
    EXPECT_DEATH(ov_ecs_sprite_set_size(e, NAN, 1), "not finite");
    EXPECT_DEATH(ov_ecs_sprite_set_border_scale(e, 0.0f), "positive");
    EXPECT_DEATH(ov_ecs_sprite_set_border_scale(e, INFINITY), "positive");
    EXPECT_DEATH(ov_ecs_sprite_init(&d), "already initialised");
    EXPECT_DEATH(ov_ecs_sprite_flags(e + 0x10000), "not live");
    provide("p", 0, atlas_bytes({"a"}));
    // With one region the only valid index is 0, so 1 is the first one refused.
    EXPECT_DEATH(ov_ecs_sprite_set_region_index(e, ui, 1), "region 1 of 1");
}

}  // namespace
