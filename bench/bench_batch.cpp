// One UI frame's batching: 2000 sprites and 200 texts of 24 cached glyphs recorded into
// the frame arenas against the recording backend.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/hash.h"
#include "engine/gfx/font.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/material.h"
#include "engine/gfx/sprite.h"
#include "engine/gfx/text.h"
#include "engine/resource/atlas.h"
#include "tests/engine/gfx/fake_font_deps.h"
#include "tests/engine/gfx/fake_gl.h"
#include "tools/font/font_writer.h"

namespace {
ov_atlas_region_t g_region;
// A 16 by 16 quad whose v runs against y: the corners at y = 0 have v = 65535 and those at y = 16
// have v = 0. The two triangles share the diagonal from corner 0 to corner 2.
const float k_positions[8] = {0, 0, 16, 0, 16, 16, 0, 16};
const uint16_t k_uvs[8] = {0, 65535, 65535, 65535, 65535, 0, 0, 0};
const uint16_t k_indices[6] = {0, 1, 2, 0, 2, 3};
}  // namespace

// Takes the place of the engine's region lookup, so it sits outside the unnamed namespaces to keep
// external linkage. It ignores the atlas and region arguments and describes the same quad for
// every sprite; page 51 is the texture handle registered in the benchmark's setup.
void ov_atlas_region_info(uint32_t, uint32_t, ov_atlas_region_view_t* out) {
    out->region = &g_region;
    out->positions = k_positions;
    out->uvs = k_uvs;
    out->indices = k_indices;
    out->page_texture = 51;
    out->scale = 1.0f;
}

namespace {

// Makes a material whose program has one sampler of the given name. The fake program has to be
// described before the real calls create it, and an empty frame runs between the program's
// creation and the material's.
uint32_t material(const char* sampler) {
    g_fake.next_program = fake_program_t{};
    g_fake.next_program.samplers = {{ov_hash32(sampler), 0}};
    ov_gfx_shader_desc_t vs = {0, "void main(){}", "vs"}, fs = {1, "void main(){}", "fs"};
    uint32_t prog = ov_gfx_create_program(ov_gfx_create_shader(&vs), ov_gfx_create_shader(&fs), "bench");
    ov_gfx_begin_frame();
    ov_gfx_end_frame();
    ov_material_desc_t md;
    memset(&md, 0, sizeof md);
    md.program = prog;
    return ov_material_create(&md);
}

// Builds the whole graphics, material and font state, records the same frame over and over, and
// shuts everything down again, so a repeated call starts afresh. Only the sprite and text
// recording is timed; opening the frame, counting its draws and closing it happen while the timer
// is paused.
void BM_UiFrame2000Sprites200Texts(benchmark::State& state) {
    fake_reset();
    g_fake.record = 0;
    fake_font_reset();
    ov_gfx_desc_t d;
    memset(&d, 0, sizeof d);
    d.max_shaders = d.max_programs = 8;
    d.max_pipelines = 16;
    d.max_buffers = 32;
    d.max_textures = 16;
    d.max_meshes = 1;
    d.max_vertex_arrays = 16;
    d.max_render_targets = 2;
    d.stream_bytes = 1 << 20;
    d.frame_capacity[0] = 4 << 20;
    d.frame_capacity[1] = 1 << 16;
    d.frame_capacity[2] = 8 << 20;
    ov_gfx_init(&d);
    ov_material_pool_desc_t mp = {4};
    ov_material_init(&mp);
    ov_font_pool_desc_t fp = {1};
    ov_font_init(&fp);
    font_src_t src;
    std::string err;
    size_t pairs;
    font_load_truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", k_font_default_ranges, &src, &pairs, &err);
    std::vector<uint8_t> bytes;
    font_write(src, &bytes, &err);
    ov_font_desc_t fd = {256, 1024};
    uint32_t font = ov_font_create(&fd);
    ov_font_add_source(font, 1);
    fake_font_set_source(1, bytes.data());
    ov_font_update();
    uint32_t sprite_mat = material("u_texture"), text_mat = material("u_curve_texture");
    g_region.pixel_width = g_region.pixel_height = 16;
    g_region.vertex_count = 4;
    g_region.index_count = 6;
    ov_gfx_texture_desc_t td;
    memset(&td, 0, sizeof td);
    td.width = td.height = 4;
    td.format = OV_GFX_FMT_RGBA8;
    g_font_deps.handles[50] = 1;
    // Handle 50 is what the sprites pass as their atlas, and 51 is the page texture that
    // ov_atlas_region_info reports.
    g_font_deps.handles[51] = ov_gfx_create_texture(&td);
    ov_text_style_t style;
    memset(&style, 0, sizeof style);
    style.font = font;
    style.size = 18.0f;
    style.color = 0xFFFFFFFFu;
    const char* text = "Heist score: 12345 coins";  // 24 glyphs
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    uint32_t draws = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ov_gfx_begin_frame();
        ov_gfx_pass_desc_t p;
        memset(&p, 0, sizeof p);
        p.clear_depth = 1.0f;
        ov_gfx_begin_pass(&p);
        state.ResumeTiming();
        ov_sprite_begin(sprite_mat);
        for (int i = 0; i < 2000; i++) {
            // Elements 12 and 13 are the x and y translation. The sprites fill 50 columns and 40
            // rows, 20 units apart, so sprite 1999 lands at (980, 780).
            m[12] = (float)(i % 50) * 20.0f;
            m[13] = (float)(i / 50) * 20.0f;
            ov_sprite_draw(50, 0, m, 0.5f, 0.5f, 0xFFFFFFFFu, 0, nullptr, 0);
        }
        ov_text_begin(text_mat);
        for (int i = 0; i < 200; i++) {
            // The matrix is shared with the sprites, so both elements are set again for each text:
            // 4 columns and 50 rows, with text 199 at (750, 980).
            m[12] = (float)(i % 4) * 250.0f;
            m[13] = (float)(i / 4) * 20.0f;
            ov_text_draw(&style, m, text, 24);
        }
        state.PauseTiming();
        uint32_t n = 0;
        const uint32_t* w = ov_gfx_stream_words(&n);
        draws = 0;
        // Walks the recorded stream command by command: the first word is the opcode, which also
        // looks up how many words to skip. An opcode out of range ends the walk before it can
        // index the size table. The count restarts each frame, so the counter reports the last
        // one.
        for (uint32_t q = 0; q < n && w[q] < OV_GFX_CMD_COUNT; q += ov_gfx_cmd_words[w[q]]) draws += w[q] == OV_GFX_CMD_DRAW_INDEXED;
        ov_gfx_end_pass();
        ov_gfx_end_frame();
        state.ResumeTiming();
    }
    state.counters["draws"] = draws;
    // The graphics layer goes last, after the modules built on it.
    ov_text_shutdown();
    ov_sprite_shutdown();
    ov_font_shutdown();
    ov_material_shutdown();
    ov_gfx_shutdown();
}
BENCHMARK(BM_UiFrame2000Sprites200Texts)->Unit(benchmark::kMicrosecond);

}  // namespace
