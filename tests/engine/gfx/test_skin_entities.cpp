// The instanced mesh entity passes against the recording backend, over real stores.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/hash.h"
#include "engine/ecs/ecs.h"
#include "engine/ecs/ecs_skin.h"
#include "engine/ecs/ecs_stores.h"
#include "engine/gfx/entity_passes.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gfx_assets.h"
#include "engine/gfx/material.h"
#include "engine/gfx/skin.h"
#include "tests/engine/gfx/fake_gl.h"
#include "tools/pack/asset_writer.h"

namespace {

// Checks that entities in the ECS stores turn into packed instance records in frame arena 3 and
// into grouped draw calls in the fake GL's log. A test picks a material, builds entities, updates
// the transforms, opens a pass, clears the log and calls the draw function. It then reads back the
// logged calls, the raw arena bytes or both. The material has to be chosen before entity() runs,
// because entity() stores the current value of mat.
class SkinEntities : public ::testing::Test {
   protected:
    void SetUp() override {
        fake_reset();
        ov_gfx_desc_t d;
        memset(&d, 0, sizeof(d));
        d.max_shaders = d.max_programs = d.max_pipelines = 16;
        d.max_buffers = d.max_textures = d.max_meshes = d.max_vertex_arrays = 16;
        d.max_render_targets = 4;
        d.stream_bytes = 4096;
        d.frame_capacity[0] = d.frame_capacity[1] = d.frame_capacity[2] = 4096;
        d.frame_capacity[3] = 4096;
        ov_gfx_init(&d);
        ov_material_pool_desc_t pd = {8};
        ov_material_init(&pd);
        ov_skin_init_layouts();
        ov_skin_palette_desc_t sd = {0, 2};
        palette = ov_skin_init(&sd);
        ov_ecs_desc_t ed = {16};
        // A failed ASSERT leaves SetUp at once and skips the test body, but TearDown still runs.
        ASSERT_EQ(ov_ecs_entity_pool_init(&ed), 0u);
        ASSERT_EQ(ov_ecs_transform_init(&ed), 0u);
        ASSERT_EQ(ov_ecs_drawable_init(&ed), 0u);
        ASSERT_EQ(ov_ecs_material_init(&ed), 0u);
        ASSERT_EQ(ov_ecs_mesh_init(&ed), 0u);
        ASSERT_EQ(ov_ecs_skin_init(&ed), 0u);
        mesh = make_mesh();
    }
    void TearDown() override {
        // A test may finish with its pass and frame still open, as MisuseStops does. The pass has
        // to close before the frame that holds it, and both before the stores and the gfx layer
        // shut down.
        if (ov_gfx_frame_state() == OV_GFX_PASS_OPEN) ov_gfx_end_pass();
        if (ov_gfx_frame_state() != OV_GFX_OUTSIDE_FRAME) ov_gfx_end_frame();
        deactivate_mesh(mesh);
        ov_ecs_transform_shutdown();
        ov_ecs_drawable_shutdown();
        ov_ecs_material_shutdown();
        ov_ecs_mesh_shutdown();
        ov_ecs_skin_shutdown();
        ov_ecs_entity_pool_shutdown();
        ov_material_shutdown();
        ov_skin_shutdown();
        ov_skin_shutdown_layouts();
        ov_gfx_shutdown();
    }
    // A linked material; skinned ones sample the palette.
    static uint32_t material(bool skinned) {
        // Describes the program about to be created, so it must be filled in before
        // ov_gfx_create_program below.
        g_fake.next_program = fake_program_t{};
        if (skinned) g_fake.next_program.samplers = {{ov_hash32("u_skin_matrices"), 0}};
        ov_gfx_shader_desc_t vs = {0, "v", "vs"}, fs = {1, "f", "fs"};
        ov_material_desc_t d{};
        d.program = ov_gfx_create_program(ov_gfx_create_shader(&vs), ov_gfx_create_shader(&fs), "skinned");
        d.name = "skinned";
        // An empty frame runs between creating the program and creating the material, so call this
        // helper while no frame is open.
        ov_gfx_begin_frame();
        ov_gfx_end_frame();
        return ov_material_create(&d);
    }
    static uint32_t make_mesh() {
        ov_mesh_build_desc_t d{};
        d.streams = {{5, 3, 0, 0}};
        d.vertex_count = 3;
        // Three vertices of three 4-byte floats take 36 bytes. They stay zero, since the tests
        // look at calls and records rather than shapes. Without indices the mesh is drawn through
        // draw_arrays, the call the tests count.
        d.vertices.resize(36);
        std::vector<uint8_t> b;
        std::string err;
        // EXPECT instead of ASSERT, because ASSERT does not compile in a function that returns a
        // value.
        EXPECT_TRUE(ov_mesh_build(d, &b, &err)) << err;
        return activate_mesh(b.data(), (uint32_t)b.size());
    }
    ov_ecs_entity_t entity(uint32_t color, float x, uint16_t slot_x, uint32_t slot_texture) {
        ov_ecs_entity_t e = ov_ecs_entity_create();
        ov_ecs_transform_add(e);
        ov_ecs_transform_set_position(e, x, 2, 3);
        ov_ecs_drawable_add(e);
        ov_ecs_drawable_set_color(e, color);
        ov_ecs_material_add(e);
        *ov_ecs_material_get(e) = mat;
        ov_ecs_mesh_add(e);
        *ov_ecs_mesh_get(e) = mesh;
        ov_ecs_skin_add(e);
        ov_skin_palette_slot_t* s = ov_ecs_skin_get(e);
        s->texture = slot_texture;
        s->x = s->x2 = slot_x;
        s->y = s->y2 = 1;
        return e;
    }
    void open_pass() {
        ov_gfx_begin_frame();
        ov_gfx_pass_desc_t p{};
        ov_gfx_begin_pass(&p);
    }
    uint32_t palette = 0, mat = 0, mesh = 0;
};

using SkinEntitiesDeath = SkinEntities;

TEST_F(SkinEntities, PlainRunsWriteRowsAndColours) {
    mat = material(false);
    const ov_ecs_entity_t a = entity(0x11223344u, 5, 0, palette), b = entity(0x55667788u, 6, 0, palette),
                          c = entity(0x99AABBCCu, 7, 0, palette);
    ov_ecs_transform_update();
    // The last field splits the runs: a and b share 1 and go out in one instanced draw, while c
    // has 2 and needs a second, although mesh, material and palette are the same for all three.
    const ov_skin_draw_item_t items[3] = {{{0}, a, 1}, {{0}, b, 1}, {{0}, c, 2}};
    open_pass();
    // Drops the calls logged during setup, so the count below sees just the draws under test.
    g_fake.calls.clear();
    ov_skin_draw_entities(3, items, 3);
    ov_gfx_end_pass();
    ov_gfx_end_frame();
    ASSERT_EQ(fake_count("draw_arrays"), 2u);
    // Record of b: rows of the world matrix (translation in the fourth column), then the colour.
    const uint8_t* rec = g_ov_gfx_frame_arenas[3].data + OV_SKIN_PLAIN_STRIDE;
    float row0[4], row2[4];
    uint32_t color;
    memcpy(row0, rec, 16);
    memcpy(row2, rec + 32, 16);
    memcpy(&color, rec + 48, 4);
    EXPECT_EQ(row0[0], 1.0f);
    EXPECT_EQ(row0[3], 6.0f);
    EXPECT_EQ(row2[3], 3.0f);
    EXPECT_EQ(color, 0x55667788u);
    EXPECT_EQ(g_ov_gfx_frame_arenas[3].used, 3u * OV_SKIN_PLAIN_STRIDE);
}

TEST_F(SkinEntities, SkinnedRunsSplitWherePaletteChanges) {
    ov_gfx_texture_desc_t t;
    memset(&t, 0, sizeof t);
    t.width = t.height = 4;
    t.format = OV_GFX_FMT_RGBA8;
    const uint32_t other = ov_gfx_create_texture(&t);
    mat = material(true);
    // All three items carry the same run value, so the palette texture alone forces the split: a
    // and b share one draw, and c gets its own.
    const ov_ecs_entity_t a = entity(1, 0, 30, palette), b = entity(2, 0, 60, palette), c = entity(3, 0, 90, other);
    ov_ecs_transform_update();
    const ov_skin_draw_item_t items[3] = {{{0}, a, 1}, {{0}, b, 1}, {{0}, c, 1}};
    open_pass();
    g_fake.calls.clear();
    ov_skin_draw_skinned_entities(3, items, 3);
    ov_gfx_end_pass();
    ov_gfx_end_frame();
    ASSERT_EQ(fake_count("draw_arrays"), 2u);
    EXPECT_EQ(fake_last("draw_arrays")->a[2], 1u);
    EXPECT_EQ(fake_last("bind_texture")->a[0], other & 0xFFFFu);
    // In b's skinned record the 48 bytes of matrix rows are followed by four 16-bit slot positions
    // (x, y, x2, y2), a 4-byte value at 56 and the colour at 60. A plain record has its colour at
    // 48.
    const uint8_t* rec = g_ov_gfx_frame_arenas[3].data + OV_SKIN_SKINNED_STRIDE;
    uint16_t loc[4];
    uint32_t color;
    memcpy(loc, rec + 48, 8);
    memcpy(&color, rec + 60, 4);
    EXPECT_EQ(loc[0], 60);
    EXPECT_EQ(loc[1], 1);
    EXPECT_EQ(loc[2], 60);
    EXPECT_EQ(color, 2u);
}

TEST_F(SkinEntitiesDeath, MisuseStops) {
    // In this style each EXPECT_DEATH starts a fresh process that runs the test again up to that
    // statement. The parent's state is untouched by the death, so later checks carry on from it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    mat = material(false);
    const ov_ecs_entity_t a = entity(1, 0, 0, palette);
    const ov_skin_draw_item_t items[1] = {{{0}, a, 1}};
    open_pass();
    EXPECT_DEATH(ov_skin_draw_entities(1, items, 1), "outside 2..9");
    EXPECT_DEATH(ov_skin_draw_entities(3, nullptr, 1), "null items");
    ov_ecs_drawable_remove(a);
    EXPECT_DEATH(ov_skin_draw_entities(3, items, 1), "ov_ecs_drawable_color: .* not in the store");
}

}  // namespace
