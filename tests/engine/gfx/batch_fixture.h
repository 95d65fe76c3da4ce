/*
 * BatchTest brings up the fake backend, the graphics layer and the materials in that order before
 * each test, and takes the last two down in reverse afterwards. A test builds its material first,
 * because that runs a frame of its own, then opens a pass and submits its work. It reads the
 * result back through batch_draws, which filters the commands that batch_stream decodes from the
 * layer's raw words.
 */
#pragma once
// Shared set-up of the sprite and text tests: the graphics layer on the recording
// backend, materials, and helpers to read the frame's stream and arenas.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/hash.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/material.h"
#include "tests/engine/gfx/fake_gl.h"

inline ov_gfx_desc_t batch_gfx_desc() {
    ov_gfx_desc_t d;
    memset(&d, 0, sizeof(d));
    d.max_shaders = 48;
    d.max_programs = 48;
    d.max_pipelines = 128;
    d.max_buffers = 640;
    d.max_textures = 96;
    d.max_meshes = 32;
    d.max_vertex_arrays = 256;
    d.max_render_targets = 16;
    d.stream_bytes = 65536;
    d.frame_capacity[0] = 98304;
    d.frame_capacity[1] = 65536;
    d.frame_capacity[2] = 1048576;
    return d;
}

struct batch_cmd_t {
    uint32_t code;
    std::vector<uint32_t> ops;
};

inline std::vector<batch_cmd_t> batch_stream() {
    uint32_t n = 0;
    const uint32_t* w = ov_gfx_stream_words(&n);
    std::vector<batch_cmd_t> out;
    // Each command starts with its code, and ov_gfx_cmd_words counts that word too, so a 4-word
    // command gives 3 operands. An unknown code ends the walk, since its length cannot be looked
    // up.
    for (uint32_t p = 0; p < n && w[p] < OV_GFX_CMD_COUNT;) {
        batch_cmd_t c;
        c.code = w[p];
        c.ops.assign(w + p + 1, w + p + ov_gfx_cmd_words[c.code]);
        p += ov_gfx_cmd_words[c.code];
        out.push_back(c);
    }
    return out;
}

inline std::vector<batch_cmd_t> batch_draws() {
    std::vector<batch_cmd_t> d;
    for (auto& c : batch_stream())
        if (c.code == OV_GFX_CMD_DRAW_INDEXED) d.push_back(c);
    return d;
}

class BatchTest : public ::testing::Test {
   protected:
    void SetUp() override {
        fake_reset();
        ov_gfx_desc_t d = batch_gfx_desc();
        ov_gfx_init(&d);
        ov_material_pool_desc_t md = {16};
        ov_material_init(&md);
    }
    void TearDown() override {
        // A test may return with a pass or frame still open. The pass is closed first, and the
        // state is read again because the frame around it is still open.
        if (ov_gfx_frame_state() == OV_GFX_PASS_OPEN) ov_gfx_end_pass();
        if (ov_gfx_frame_state() != OV_GFX_OUTSIDE_FRAME) ov_gfx_end_frame();
        ov_material_shutdown();
        ov_gfx_shutdown();
    }
    // A linked program whose one sampler has the given name, wrapped in a material.
    uint32_t material(const char* sampler, uint8_t param_count = 0, uint8_t defaults = 1) {
        g_fake.next_program = fake_program_t{};
        // The fake backend copies next_program when the program is created, so the sampler has to
        // be in place before that call.
        g_fake.next_program.samplers = {{ov_hash32(sampler), 0}};
        ov_gfx_shader_desc_t vs = {0, "void main(){}", "vs"}, fs = {1, "void main(){}", "fs"};
        uint32_t prog = ov_gfx_create_program(ov_gfx_create_shader(&vs), ov_gfx_create_shader(&fs), "batch");
        ov_gfx_begin_frame();
        ov_gfx_end_frame();
        ov_material_desc_t md;
        memset(&md, 0, sizeof md);
        md.program = prog;
        md.param_count = param_count;
        md.has_param_defaults = defaults;
        for (uint8_t k = 0; k < param_count; k++) {
            // Parameter k gets location 5 + k and defaults 10k + c, so the second one is at
            // location 6 with 10, 11, 12, 13, and a value tells which parameter and component it
            // came from.
            md.params[k].location = (uint8_t)(5 + k);
            for (int c = 0; c < 4; c++) md.params[k].default_value[c] = (float)(10 * k + c);
        }
        md.blend = 1;
        md.src_rgb = md.src_alpha = 1;
        md.dst_rgb = md.dst_alpha = 7;
        return ov_material_create(&md);
    }
    void open_pass() {
        ov_gfx_begin_frame();
        ov_gfx_pass_desc_t p;
        memset(&p, 0, sizeof p);
        p.clear_depth = 1.0f;
        ov_gfx_begin_pass(&p);
    }
    static void identity(float m[16]) {
        memset(m, 0, 16 * sizeof(float));
        m[0] = m[5] = m[10] = m[15] = 1.0f;
    }
};
