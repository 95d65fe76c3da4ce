// Skinning palettes and the instance layouts, against the recording backend.
#include "engine/gfx/skin.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/gfx/gfx.h"
#include "tests/engine/gfx/fake_gl.h"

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
