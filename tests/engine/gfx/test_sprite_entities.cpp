// The entity sprite pass against the recording backend, over real stores and a table of regions.
#include <map>

#include "engine/ecs/ecs.h"
#include "engine/ecs/ecs_sprite.h"
#include "engine/ecs/ecs_stores.h"
#include "engine/gfx/sprite.h"
#include "engine/resource/atlas.h"
#include "tests/engine/gfx/batch_fixture.h"
#include "tests/engine/gfx/fake_font_deps.h"

namespace {

// Checks that the entity pass turns sprites from the ECS stores into batched quads and
// nine-slices. Both the sprite store and the batcher ask the atlas functions defined here, which
// answer from g_regions whatever atlas id they are given. A test builds entities, moves them,
// updates the transforms, opens a pass and hands over a list of items. The expected merging is
// read from the recorded draws, and the vertex contents from the frame arenas.
struct test_region_t {
    ov_atlas_region_t region;
    std::vector<float> positions;
    std::vector<uint16_t> uvs;
    std::vector<uint16_t> indices;
    uint32_t page_request;
};
// The position in this vector is the region index, so the order of the add_region calls matters.
std::vector<test_region_t> g_regions;
const uint32_t k_atlas = 40, k_page_a = 41, k_page_b = 42;

}  // namespace

// The atlas queries the store and the batcher make, served from the test's table.
uint32_t ov_atlas_generation(uint32_t) { return 1; }
uint32_t ov_atlas_region_count(uint32_t) { return (uint32_t)g_regions.size(); }
uint8_t ov_atlas_page_count(uint32_t) { return 2; }
// No lookup by key succeeds, so an entity whose region is set by key stays unresolved. The second
// death check depends on this.
int32_t ov_atlas_find_region(uint32_t, uint64_t) { return -1; }
const ov_atlas_region_t* ov_atlas_region(uint32_t, uint32_t i) { return &g_regions.at(i).region; }
// Must give the same page ids that add_region stores in page_request, because the store and the
// batcher may learn a region's page by different routes.
uint32_t ov_atlas_page_texture(uint32_t, uint8_t page) { return page ? k_page_b : k_page_a; }
float ov_atlas_scale(uint32_t) { return 1.0f; }
const float* ov_atlas_region_positions(uint32_t, uint32_t i) { return g_regions.at(i).positions.data(); }
const uint16_t* ov_atlas_region_uvs(uint32_t, uint32_t i) { return g_regions.at(i).uvs.data(); }
const uint16_t* ov_atlas_region_indices(uint32_t, uint32_t i) { return g_regions.at(i).indices.data(); }
void ov_atlas_region_info(uint32_t, uint32_t index, ov_atlas_region_view_t* out) {
    test_region_t& r = g_regions.at(index);
    out->region = &r.region;
    out->positions = r.positions.data();
    out->uvs = r.uvs.data();
    out->indices = r.indices.data();
    out->page_texture = r.page_request;
    out->scale = 1.0f;
}

namespace {

void add_region(uint8_t page, uint16_t w, uint16_t h) {
    test_region_t r;
    memset(&r.region, 0, sizeof r.region);
    r.region.pixel_width = w;
    r.region.pixel_height = h;
    r.region.vertex_count = 4;
    r.region.index_count = 6;
    r.region.page = page;
    r.positions = {0, 0, (float)w, 0, (float)w, (float)h, 0, (float)h};
    r.uvs = {0, 65535, 65535, 65535, 65535, 0, 0, 0};
    r.indices = {0, 1, 2, 0, 2, 3};
    // Page 0 is k_page_a and any other page is k_page_b, the same rule as in
    // ov_atlas_page_texture.
    r.page_request = page ? k_page_b : k_page_a;
    g_regions.push_back(r);
}

class SpriteEntities : public BatchTest {
   protected:
    void SetUp() override {
        BatchTest::SetUp();
        fake_font_reset();
        g_regions.clear();
        ov_gfx_texture_desc_t t;
        memset(&t, 0, sizeof t);
        t.width = t.height = 4;
        t.format = OV_GFX_FMT_RGBA8;
        g_font_deps.handles[k_atlas] = 1;
        g_font_deps.handles[k_page_a] = ov_gfx_create_texture(&t);
        g_font_deps.handles[k_page_b] = ov_gfx_create_texture(&t);
        // Gives index 0 (10 by 20, page a), index 1 (8 by 8, page b) and index 2 (32 by 32, page
        // a).
        add_region(0, 10, 20);
        add_region(1, 8, 8);
        add_region(0, 32, 32);
        ov_ecs_desc_t d = {16};
        ASSERT_EQ(ov_ecs_entity_pool_init(&d), 0u);
        ASSERT_EQ(ov_ecs_sprite_init(&d), 0u);
        ASSERT_EQ(ov_ecs_transform_init(&d), 0u);
        ASSERT_EQ(ov_ecs_drawable_init(&d), 0u);
        ASSERT_EQ(ov_ecs_material_init(&d), 0u);
        // Created before any entity, since entity() writes the current mat into the material
        // store.
        mat = material("u_texture");
    }
    void TearDown() override {
        // The base fixture is taken down first, then the batcher, then the stores, with the entity
        // pool last because the other stores refer to its entities.
        BatchTest::TearDown();
        ov_sprite_shutdown();
        ov_ecs_sprite_shutdown();
        ov_ecs_transform_shutdown();
        ov_ecs_drawable_shutdown();
        ov_ecs_material_shutdown();
        ov_ecs_entity_pool_shutdown();
    }
    // Builds an entity with a sprite, transform, drawable and material. The position is left at
    // its default, so a test that moves an entity must call ov_ecs_transform_update before
    // drawing.
    ov_ecs_entity_t entity(uint16_t region, uint32_t color) {
        ov_ecs_entity_t e = ov_ecs_entity_create();
        ov_ecs_sprite_add(e);
        ov_ecs_sprite_set_region_index(e, k_atlas, region);
        ov_ecs_transform_add(e);
        ov_ecs_drawable_add(e);
        ov_ecs_drawable_set_color(e, color);
        ov_ecs_material_add(e);
        *ov_ecs_material_get(e) = mat;
        return e;
    }
    uint32_t mat = 0;
};

using SpriteEntitiesDeath = SpriteEntities;

TEST_F(SpriteEntities, RunsMergeIntoOneDrawAndBordersMakeNineSlices) {
    const ov_ecs_entity_t a = entity(0, 0xFF0000FFu), b = entity(0, 0xFF00FF00u), c = entity(1, 0xFFFF0000u);
    const ov_ecs_entity_t panel = entity(2, 0xFFFFFFFFu);
    ov_ecs_sprite_set_borders(panel, 4, 4, 4, 4);
    ov_ecs_transform_set_position(b, 100, 0, 0);
    ov_ecs_transform_update();
    // Run values 1, 1, 2, 3 give three runs. The panel is on page a like the first run, yet c on
    // page b lies between them, so the two cannot merge.
    const ov_sprite_draw_item_t items[4] = {{{0}, a, 1}, {{0}, b, 1}, {{0}, c, 2}, {{0}, panel, 3}};
    open_pass();
    ov_sprite_draw_entities(items, 4);
    auto d = batch_draws();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].ops[1], 12u);  // a and b: one run, one page
    EXPECT_EQ(d[1].ops[1], 6u);
    // Nine cells of six indices; borders of 4 fit easily into the 32 by 32 region.
    EXPECT_EQ(d[2].ops[1], 54u);  // the bordered entity draws as a nine-slice
    // b's colour and world matrix reach its vertices.
    const uint32_t* idx = (const uint32_t*)g_ov_gfx_frame_arenas[0].data + d[0].ops[0];
    // The first quad takes indices 0 to 5, so idx[6] is the first corner of b. That corner is (0,
    // 0) in the region and lands at x = 100 through b's position.
    const uint8_t* v = g_ov_gfx_frame_arenas[2].data + (size_t)idx[6] * 20;
    float x;
    uint32_t color;
    memcpy(&x, v, 4);
    memcpy(&color, v + 16, 4);
    EXPECT_EQ(x, 100.0f);
    EXPECT_EQ(color, 0xFF00FF00u);
    // A null list is accepted when the count is zero; with a count of one it stops the program, as
    // the death test shows.
    ov_sprite_draw_entities(nullptr, 0);
}

TEST_F(SpriteEntitiesDeath, EntitiesMustBeCompleteAndResolved) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ov_ecs_entity_t a = entity(0, 1);
    ov_ecs_drawable_remove(a);
    const ov_sprite_draw_item_t items[1] = {{{0}, a, 1}};
    open_pass();
    EXPECT_DEATH(ov_sprite_draw_entities(items, 1), "not in the sprite, transform and drawable stores");
    // Puts the drawable back, so the next check gets past the store test and stops at the region
    // instead.
    ov_ecs_drawable_add(a);
    ov_ecs_sprite_set_region(a, k_atlas, 99);
    EXPECT_DEATH(ov_sprite_draw_entities(items, 1), "no resolved region");
    EXPECT_DEATH(ov_sprite_draw_entities(nullptr, 1), "null items");
}

}  // namespace
