// Skinning palettes and the instance layouts, against the recording backend.
#include "engine/gfx/skin.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/hash.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gfx_assets.h"
#include "engine/gfx/material.h"
#include "engine/gfx/gl_backend.h"
#include "tests/engine/gfx/fake_gl.h"
#include "tools/pack/asset_writer.h"

namespace {

ov_gfx_desc_t small_desc() {
    ov_gfx_desc_t d;
    memset(&d, 0, sizeof(d));
    d.max_shaders = d.max_programs = d.max_pipelines = 16;
    d.max_buffers = d.max_textures = d.max_meshes = d.max_vertex_arrays = 16;
    d.max_render_targets = 4;
    d.stream_bytes = 4096;
    d.frame_capacity[0] = d.frame_capacity[1] = d.frame_capacity[2] = 4096;
    return d;
}

class Skin : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_reset();
        ov_gfx_desc_t d = small_desc();
        ov_gfx_init(&d);
    }
    void TearDown() override {
        ov_skin_shutdown();
        ov_skin_shutdown_layouts();
        ov_gfx_shutdown();
    }
    static uint32_t start(uint16_t width, uint16_t rows) {
        ov_skin_palette_desc_t pd = {width, rows};
        uint32_t tex = ov_skin_init(&pd);
        ov_gfx_begin_frame();
        ov_skin_begin_frame();
        return tex;
    }
};

TEST_F(Skin, WidthComesFromTheGpuCappedAt2048) {
    struct width_case_t {
        uint32_t max_texture_size;
        uint16_t asked;
        uint16_t width;
    } cases[] = {{16384, 0, 2048}, {2048, 0, 2048}, {1024, 0, 1024}, {16384, 300, 300}};
    for (const width_case_t& c : cases) {
        ov_gfx_shutdown();
        fake_reset();
        g_fake.caps.max_texture_size = c.max_texture_size;
        ov_gfx_desc_t d = small_desc();
        ov_gfx_init(&d);
        ov_skin_palette_desc_t pd = {c.asked, 12};
        uint32_t tex = ov_skin_init(&pd);
        uint16_t w = 0, h = 0;
        ASSERT_TRUE(ov_gfx_texture_size(tex, &w, &h));
        EXPECT_EQ(w, c.width) << c.max_texture_size << " " << c.asked;
        EXPECT_EQ(h, 12);
        EXPECT_EQ(ov_gfx_texture_format(tex), (uint32_t)OV_GFX_FMT_RGBA32F);
        ov_skin_shutdown();
    }
}

TEST_F(Skin, SlotsFillRowsAndNeverWrap) {
    uint32_t tex = start(0, 12);
    ov_skin_palette_slot_t slot;
    ov_anim_mat3x4_t* first = ov_skin_alloc_palette(682, &slot);
    EXPECT_EQ(slot.texture, tex);
    EXPECT_EQ(slot.x, 0);
    EXPECT_EQ(slot.y, 0);
    ov_anim_mat3x4_t* second = ov_skin_alloc_palette(1, &slot);
    EXPECT_EQ(slot.x, 0) << "682 joints take 2046 texels; 3 more do not fit";
    EXPECT_EQ(slot.y, 1);
    EXPECT_EQ(slot.x2, slot.x);
    EXPECT_EQ(slot.y2, slot.y);
    EXPECT_EQ(slot.value, 0.0f);
    EXPECT_EQ((uint8_t*)second - (uint8_t*)first, 2048 * 16) << "one texel is one matrix row";
    ov_anim_mat3x4_t* third = ov_skin_alloc_palette(10, &slot);
    EXPECT_EQ(slot.x, 3);
    EXPECT_EQ(third, second + 1);
    ov_gfx_end_frame();
}

TEST_F(Skin, UploadSendsOnlyUsedRows) {
    start(0, 12);
    size_t before = fake_count("update_texture");
    ov_skin_upload();
    EXPECT_EQ(fake_count("update_texture"), before) << "nothing allocated, nothing sent";
    ov_skin_palette_slot_t slot;
    ov_skin_alloc_palette(10, &slot);
    ov_skin_upload();
    ASSERT_EQ(fake_count("update_texture"), before + 1);
    const fake_call_t* c = fake_last("update_texture");
    EXPECT_EQ(c->a[1], 0u);
    EXPECT_EQ(c->a[2], 0u);
    EXPECT_EQ(c->a[3], 2048u) << "whole rows";
    EXPECT_EQ(c->a[4], 1u);
    ov_skin_alloc_palette(682, &slot);
    ov_skin_alloc_palette(682, &slot);
    EXPECT_EQ(ov_skin_used_rows(), 3);
    ov_skin_upload();
    EXPECT_EQ(fake_last("update_texture")->a[4], 3u);
    ov_gfx_end_frame();

    // A new frame starts at the first texel again.
    ov_gfx_begin_frame();
    ov_skin_begin_frame();
    EXPECT_EQ(ov_skin_used_rows(), 0);
    ov_skin_alloc_palette(5, &slot);
    EXPECT_EQ(slot.x + slot.y, 0);
    ov_gfx_end_frame();
}

TEST_F(Skin, RestoreMakesANewTexture) {
    uint32_t tex = start(64, 2);
    ov_gfx_end_frame();
    ov_skin_restore();
    EXPECT_NE(ov_skin_palette_texture(), tex);
    EXPECT_FALSE(ov_gfx_texture_valid(tex));
    EXPECT_TRUE(ov_gfx_texture_valid(ov_skin_palette_texture()));
}

TEST_F(Skin, InstanceLayouts) {
    size_t before = fake_count("set_instance_layout");
    ov_skin_init_layouts();
    EXPECT_EQ(fake_count("set_instance_layout"), before + 2);
    EXPECT_NE(ov_skin_plain_layout(), ov_skin_skinned_layout());
    EXPECT_EQ(fake_last("set_instance_layout")->a[1], 64u);
    EXPECT_EQ(fake_last("set_instance_layout")->a[2], 6u);
}

// A triangle-list mesh of n vertices (float32 x 3 at location 0), with or without indices.
uint32_t mesh(uint32_t vertices, bool indexed) {
    ov_mesh_build_desc_t d{};
    d.streams = {{5, 3, 0, 0}};
    d.vertex_count = vertices;
    d.vertices.resize((size_t)vertices * 12);
    if (indexed) {
        d.index_type = 1;
        for (uint32_t t = 0; t + 2 < vertices; t++) d.indices.insert(d.indices.end(), {t, t + 1, t + 2});
    }
    std::vector<uint8_t> b;
    std::string err;
    EXPECT_TRUE(ov_mesh_build(d, &b, &err)) << err;
    return activate_mesh(b.data(), (uint32_t)b.size());
}

class SkinDraw : public Skin {
  protected:
    void SetUp() override {
        Skin::SetUp();
        ov_material_pool_desc_t pd = {8};
        ov_material_init(&pd);
        ov_skin_init_layouts();
        ov_skin_palette_desc_t sd = {0, 2};
        palette = ov_skin_init(&sd);
        buffer = g_ov_gfx_frame_arenas[2].buffer;
    }
    void TearDown() override {
        ov_material_shutdown();
        Skin::TearDown();
    }
    // A material whose program samples "u_skin_matrices"; linked after `link_frames` polls.
    uint32_t material(uint32_t pending_polls = 0, uint8_t params = 0) {
        g_fake.next_program = fake_program_t{};
        g_fake.next_program.samplers = {{ov_hash32("u_skin_matrices"), 0}};
        g_fake.next_program.link_results.assign(pending_polls, OV_GL_LINK_PENDING);
        ov_gfx_shader_desc_t vs = {0, "v", "vs"}, fs = {1, "f", "fs"};
        ov_material_desc_t d{};
        d.program = ov_gfx_create_program(ov_gfx_create_shader(&vs), ov_gfx_create_shader(&fs), "skinned");
        d.param_count = params;
        d.name = "skinned";
        ov_gfx_begin_frame();
        ov_gfx_end_frame();
        return ov_material_create(&d);
    }
    // A frame with room for a few instances in arena 2, and an open pass.
    void open_pass() {
        ov_gfx_begin_frame();
        uint32_t offset = 0;
        memset(ov_gfx_frame_alloc(2, 512, 4, &offset), 0, 512);
        ov_gfx_pass_desc_t p{};
        ov_gfx_begin_pass(&p);
    }
    void close_pass() {
        ov_gfx_end_pass();
        g_fake.calls.clear();
        ov_gfx_end_frame();
    }
    uint32_t palette = 0, buffer = 0;
};

TEST_F(SkinDraw, DrawsIndexedOrNotWithThePaletteBound) {
    struct draw_case_t {
        const char* what;
        bool indexed;
        const char* call;
        uint32_t count;
    } cases[] = {
        {"indexed", true, "draw_elements", 12},
        {"vertices only", false, "draw_arrays", 6},
    };
    uint32_t mat = material();
    for (const draw_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t m = mesh(6, c.indexed);
        ASSERT_NE(m, 0u);
        open_pass();
        ov_skin_draw_skinned(m, mat, palette, ov_skin_skinned_layout(), buffer, 128, 3);
        close_pass();
        const fake_call_t* d = fake_last(c.call);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->a[1], c.count);
        EXPECT_EQ(d->a[2], 3u) << "instances";
        const fake_call_t* b = fake_last("bind_texture");
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->a[0], palette & 0xFFFFu);
        const fake_call_t* va = fake_last("bind_vertex_array");
        ASSERT_NE(va, nullptr);
        EXPECT_EQ(va->a[1], ov_skin_skinned_layout());
        EXPECT_EQ(va->a[3], 128u);
        deactivate_mesh(m);
    }
}

TEST_F(SkinDraw, PlainDrawTakesNoPalette) {
    g_fake.next_program = fake_program_t{};
    ov_gfx_shader_desc_t vs = {0, "v", "vs"}, fs = {1, "f", "fs"};
    ov_material_desc_t d{};
    d.program = ov_gfx_create_program(ov_gfx_create_shader(&vs), ov_gfx_create_shader(&fs), "plain");
    ov_gfx_begin_frame();
    ov_gfx_end_frame();
    uint32_t mat = ov_material_create(&d);
    uint32_t m = mesh(3, false);
    open_pass();
    ov_skin_draw_mesh(m, mat, ov_skin_plain_layout(), buffer, 52, 2);
    close_pass();
    ASSERT_NE(fake_last("draw_arrays"), nullptr);
    EXPECT_EQ(fake_last("draw_arrays")->a[2], 2u);
    EXPECT_EQ(fake_last("bind_texture"), nullptr);
    deactivate_mesh(m);
}

TEST_F(SkinDraw, ALinkingProgramDrawsNothing) {
    uint32_t mat = material(3);
    uint32_t m = mesh(3, false);
    open_pass();
    ov_skin_draw_skinned(m, mat, palette, ov_skin_skinned_layout(), buffer, 0, 1);
    close_pass();
    EXPECT_EQ(fake_count("draw_arrays"), 0u);
    EXPECT_EQ(fake_count("bind_vertex_array"), 0u);
    deactivate_mesh(m);
}

using SkinDrawDeathTest = SkinDraw;

TEST_F(SkinDrawDeathTest, MisuseStops) {
    uint32_t mat = material();
    uint32_t with_params = material(0, 1);
    uint32_t m = mesh(3, false);
    uint32_t layout = ov_skin_skinned_layout();
    open_pass();
    EXPECT_DEATH(ov_skin_draw_skinned(m, mat, palette, layout, buffer, 0, 0), "instance count 0");
    EXPECT_DEATH(ov_skin_draw_skinned(m, mat, 0, layout, buffer, 0, 1), "palette texture 0");
    EXPECT_DEATH(ov_skin_draw_skinned(m, with_params, palette, layout, buffer, 0, 1), "per-vertex parameters");
    EXPECT_DEATH(ov_skin_draw_mesh(m, 0x00050001u, layout, buffer, 0, 1), "stale material");
    EXPECT_DEATH(ov_skin_draw_mesh(0x00050001u, mat, layout, buffer, 0, 1), "stale mesh");
    EXPECT_DEATH(
        {
            ov_skin_shutdown_layouts();
            ov_skin_draw_skinned(m, mat, palette, layout, buffer, 0, 1);
        },
        "layouts not registered");
    close_pass();
    deactivate_mesh(m);
}

TEST(SkinDeathTest, MisuseStops) {
    auto init = [](uint16_t width, uint16_t rows) {
        fake_reset();
        ov_gfx_desc_t d = small_desc();
        ov_gfx_init(&d);
        ov_skin_palette_desc_t pd = {width, rows};
        ov_skin_init(&pd);
        ov_gfx_begin_frame();
        ov_skin_begin_frame();
    };
    ov_skin_palette_slot_t slot;
    EXPECT_DEATH(
        {
            init(0, 12);
            ov_skin_alloc_palette(683, &slot);
        },
        "683 joints need 2049 texels");
    EXPECT_DEATH(
        {
            init(30, 2);
            ov_skin_alloc_palette(10, &slot);
            ov_skin_alloc_palette(10, &slot);
            ov_skin_alloc_palette(1, &slot);
        },
        "palette full");
    EXPECT_DEATH(
        {
            init(0, 1);
            ov_skin_begin_frame();
        },
        "called twice");
    EXPECT_DEATH(ov_skin_alloc_palette(1, &slot), "not initialised");
    EXPECT_DEATH(
        {
            init(0, 1);
            ov_skin_alloc_palette(0, &slot);
        },
        "0 joints");
    EXPECT_DEATH(
        {
            init(0, 0);
        },
        "0 rows");
    EXPECT_DEATH(
        {
            init(0, 1);
            ov_skin_init_layouts();
            ov_skin_init_layouts();
        },
        "already registered");
}

}  // namespace
