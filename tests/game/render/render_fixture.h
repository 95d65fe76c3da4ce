#pragma once
// The renderer started over the recording GL backend, with shader stand-ins that tests hand
// out one by one through a virtual pack, and a trace of what each draw was drawn with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/hash.h"
#include "engine/core/window.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/material.h"
#include "engine/resource/resource.h"
#include "game/render/look.h"
#include "game/render/meshtable.h"
#include "game/render/render.h"
#include "game/render/switches.h"
#include "tests/engine/gfx/fake_gl.h"
#include "tests/engine/gfx/gfx_game_desc.h"

inline const char* const k_all_shaders[] = {
    "assets/shaders/lit_static.vert",     "assets/shaders/lit_skinned.vert",     "assets/shaders/lit.frag",
    "assets/shaders/lit_tex.frag",        "assets/shaders/shadow_static.vert",   "assets/shaders/shadow_skinned.vert",
    "assets/shaders/shadow.frag",         "assets/shaders/fx.vert",              "assets/shaders/fx.frag",
    "assets/shaders/bloom.frag",          "assets/shaders/composite.vert",       "assets/shaders/composite.frag",
    "assets/shaders/depth_static.vert",   "assets/shaders/outline_static.vert", "assets/shaders/outline_skinned.vert",
    "assets/shaders/outline.frag",        "assets/shaders/lit_static.frag",
};

// One traced draw: the program row it used and the first float of its "Material" block
// (-1 without one).
struct traced_draw_t {
    int row;
    float material0;
    uint32_t instances;
};

class RenderFixture : public ::testing::Test {
   protected:
    uint32_t shader_pack = ov_hash32("test/shaders");
    void SetUp() override {
        fake_reset();
        ov_gfx_desc_t d = gfx_game_desc();
        ov_gfx_init(&d);
        ov_res_desc_t rd = {};
        ov_res_init(&rd);
        ov_material_pool_desc_t md = {256};
        ov_material_init(&md);
        g_ov_window.framebuffer_width = 1672;
        g_ov_window.framebuffer_height = 941;
        render_init();
        ov_res_mount_virtual(shader_pack, 10);
        ov_res_update();
    }
    void TearDown() override {
        if (ov_gfx_frame_state() != OV_GFX_OUTSIDE_FRAME) ov_gfx_end_frame();
        render_shutdown();
        render_release_anim_pool();
        ov_material_shutdown();
        ov_res_shutdown();
        ov_gfx_shutdown();
    }
    void provide(const char* path) {
        const size_t n = std::strlen(path);
        ov_gfx_shader_desc_t sd = {path[n - 4] == 'v' ? 0u : 1u, "void main() {}", path};
        ov_res_register(shader_pack, ov_hash64(path), 3, ov_gfx_create_shader(&sd));
        ov_res_update();  // requests pick up new registrations once per frame
    }
    void provide_all() {
        for (const char* p : k_all_shaders) provide(p);
    }
    // Links everything provided and lets the links finish (the layer polls them per frame).
    void link_all() {
        provide_all();
        render_prepare();
        ov_gfx_begin_frame();
        ov_gfx_end_frame();
    }
    static render_scene_desc_t scene_desc() {
        render_scene_desc_t d;
        scene_desc_init(&d);
        return d;
    }
    static render_camera_t camera() {
        return {{0, 1.6f, 6}, {0, 1.0f, 0}, 60, 0.1f, 60};
    }
    // Program row of every program handle the renderer holds, by program slot.
    static int row_of_program_slot(uint32_t slot) {
        for (uint32_t r = 0; r < RENDER_PROGRAM_COUNT; r++)
            if (render_program_row(r)->program && (render_program_row(r)->program & 0xFFFF) == slot) return (int)r;
        return -1;
    }
    // Every draw replayed in this frame's log, in order.
    // Draws from call `from` on; pipelines are mapped from the whole log (they are cached).
    static std::vector<traced_draw_t> trace(size_t from = 0) {
        std::vector<traced_draw_t> out;
        std::vector<int> pipeline_row(4096, -1);
        int row = -1;
        float m0 = -1;
        for (size_t i = 0; i < g_fake.calls.size(); i++) {
            const fake_call_t& c = g_fake.calls[i];
            if (c.name == "create_pipeline") pipeline_row[c.a[1]] = row_of_program_slot(c.a[0]);
            if (c.name == "apply_pipeline") row = pipeline_row[c.a[0]];
            if (c.name == "bind_uniform_range" && c.a[1] == 1) {
                std::memcpy(&m0, g_ov_gfx_frame_arenas[1].data + c.a[2], 4);
            }
            if (i >= from && (c.name == "draw_elements" || c.name == "draw_arrays")) out.push_back({row, m0, c.a[2]});
        }
        return out;
    }
    static std::vector<uint32_t> pass_targets(size_t from = 0) {
        std::vector<uint32_t> out;
        for (size_t i = from; i < g_fake.calls.size(); i++)
            if (g_fake.calls[i].name == "begin_pass") out.push_back(g_fake.calls[i].a[0]);
        return out;
    }
};

inline void identity(float m[16], float x = 0, float y = 0, float z = 0, float s = 1) {
    std::memset(m, 0, 64);
    m[0] = m[5] = m[10] = s;
    m[15] = 1;
    m[12] = x;
    m[13] = y;
    m[14] = z;
}

// A unit box mesh (-0.5..0.5) registered from an in-memory blob.
inline uint16_t box_mesh(uint8_t kind = 0) {
    uint8_t blob[RENDER_QUAD_BLOB_BYTES];
    render_quad_blob(blob);
    const float mn[3] = {-0.5f, -0.5f, -0.5f}, mx[3] = {0.5f, 0.5f, 0.5f};
    std::memcpy(blob + 28, mn, 12);
    std::memcpy(blob + 40, mx, 12);
    return render_register_mesh_blob(blob, sizeof blob, kind);
}
