// The graphics layer against the recording backend (log off): replay, recording,
// uniform de-duplication and pipeline lookup.
#include <benchmark/benchmark.h>

#include <cstring>

#include "engine/core/hash.h"
#include "engine/gfx/gfx.h"
#include "tests/engine/gfx/fake_gl.h"
#include "tests/engine/gfx/gfx_game_desc.h"

namespace {

// Handles of the objects that start() creates. Nothing here frees them one by one; each benchmark
// ends with ov_gfx_shutdown.
struct scene_t {
    ov_handle_t program, pipeline, va, tex[2];
};

// Resets the fake backend, starts the graphics layer and builds what the draws need. The samplers
// and the size of uniform block 2 describe the program to the fake backend, so they must match
// what the benchmark binds later.
scene_t start(std::vector<fake_sampler_t> samplers, uint32_t draw_block) {
    fake_reset();
    // Set after the reset, so that the reset cannot undo it.
    g_fake.record = 0;
    ov_gfx_desc_t d = gfx_game_desc();
    ov_gfx_init(&d);
    scene_t s;
    // Filled in before the program is created, since it describes the next one.
    g_fake.next_program.samplers = samplers;
    g_fake.next_program.blocks[2] = draw_block;
    ov_gfx_shader_desc_t vs = {0, "void main(){}", nullptr}, fs = {1, "void main(){}", nullptr};
    s.program = ov_gfx_create_program(ov_gfx_create_shader(&vs), ov_gfx_create_shader(&fs), "bench");
    ov_gfx_begin_frame();
    ov_gfx_end_frame();
    ov_gfx_pipeline_desc_t pd;
    memset(&pd, 0, sizeof(pd));
    pd.program = s.program;
    s.pipeline = ov_gfx_create_pipeline(&pd);
    ov_gfx_vertex_layout_desc_t l;
    memset(&l, 0, sizeof(l));
    l.count = 3;
    l.stride = 20;
    // Two floats at 0, two floats at 8 and four bytes at 16 add up to the stride of 20.
    l.attrs[0] = {0, OV_GFX_ATTR_F32, 2, 0, 0};
    l.attrs[1] = {1, OV_GFX_ATTR_F32, 2, 0, 8};
    l.attrs[2] = {2, OV_GFX_ATTR_U8, 4, 1, 16};
    // The vertex array reads straight from frame arenas 2 and 0, so offsets returned by
    // ov_gfx_frame_alloc for those arenas can be turned into vertex and index numbers.
    l.vertex_buffer = g_ov_gfx_frame_arenas[2].buffer;
    l.index_buffer = g_ov_gfx_frame_arenas[0].buffer;
    s.va = ov_gfx_create_vertex_array(&l);
    for (int i = 0; i < 2; i++) {
        ov_gfx_texture_desc_t t;
        memset(&t, 0, sizeof(t));
        t.width = 64;
        t.height = 64;
        t.format = OV_GFX_FMT_RGBA8;
        s.tex[i] = ov_gfx_create_texture(&t);
    }
    return s;
}

ov_gfx_pass_desc_t pass() {
    ov_gfx_pass_desc_t p;
    memset(&p, 0, sizeof(p));
    p.clear_depth = 1.0f;
    return p;
}

// Replay of a full 8192-word stream (one pass and 2045 unmerged draws).
void BM_ReplayFullStream(benchmark::State& state) {
    scene_t s = start({}, 0);
    for (auto _ : state) {
        // Recording the stream is left out of the time; the clock runs again just for
        // ov_gfx_end_frame.
        state.PauseTiming();
        ov_gfx_begin_frame();
        ov_gfx_pass_desc_t p = pass();
        ov_gfx_begin_pass(&p);
        bind_pipeline(s.pipeline);
        ov_gfx_bind_vertex_array(s.va);
        uint32_t words = 0;
        // The comma refreshes the word count before each test. A draw is added while its 4 words
        // and 1 more for the end of the pass still fit. Starts 6 apart with 3 vertices each leave
        // gaps (0 to 2, then 6 to 8), so neighbouring draws cannot be merged.
        for (uint32_t i = 0; ov_gfx_stream_words(&words), words + 4 + 1 <= 8192; i++) ov_gfx_draw(i * 6, 3);
        ov_gfx_end_pass();
        state.counters["words"] = words + 1;
        state.ResumeTiming();
        ov_gfx_end_frame();
    }
    ov_gfx_shutdown();
}
BENCHMARK(BM_ReplayFullStream)->Unit(benchmark::kMicrosecond);

// 2000 sprite-like draws: vertices and indices from the arenas, a texture switch every 10.
void BM_Record2000SpriteDraws(benchmark::State& state) {
    const uint32_t hash = ov_hash32("u_texture");
    // The same hash names the sampler here and the binding in the loop, which is how the two are
    // matched.
    scene_t s = start({{hash, 0}}, 64);
    float draw_block[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (auto _ : state) {
        ov_gfx_begin_frame();
        ov_gfx_pass_desc_t p = pass();
        ov_gfx_begin_pass(&p);
        bind_pipeline(s.pipeline);
        ov_gfx_bind_vertex_array(s.va);
        ov_gfx_set_uniform_block(2, draw_block, 64);
        for (uint32_t i = 0; i < 2000; i++) {
            // Draws 0 to 9 use the first texture, 10 to 19 the second, 20 to 29 the first again.
            ov_gfx_texture_binding_t tb = {hash, s.tex[(i / 10) & 1], 0};
            apply_texture_bindings(&tb, 1);
            uint32_t voff = 0, ioff = 0;
            // Four vertices of 20 bytes. Aligning to 80 keeps the offset a multiple of 20, so the
            // division below is exact.
            float* v = (float*)ov_gfx_frame_alloc(2, 4 * 20, 80, &voff);
            uint32_t* idx = (uint32_t*)ov_gfx_frame_alloc(0, 6 * 4, 4, &ioff);
            const uint32_t base = voff / 20;
            for (int k = 0; k < 20; k++) v[k] = (float)k;
            const uint32_t q[6] = {0, 1, 2, 0, 2, 3};
            // Indices count from the start of the arena's buffer, so the quad's base is added: at
            // offset 160 the base is 8 and the indices are 8, 9, 10, 8, 10, 11.
            for (int k = 0; k < 6; k++) idx[k] = base + q[k];
            // The index offset is in bytes, and dividing by 4 gives the first index.
            ov_gfx_draw_indexed(ioff / 4, 6, 4);
        }
        ov_gfx_end_pass();
        ov_gfx_end_frame();
    }
    ov_gfx_shutdown();
}
BENCHMARK(BM_Record2000SpriteDraws)->Unit(benchmark::kMicrosecond);

// 1000 identical 64-byte blocks in one pass are copied once.
void BM_IdenticalUniformBlocks(benchmark::State& state) {
    scene_t s = start({}, 64);
    float block[16] = {0.5f};
    for (auto _ : state) {
        ov_gfx_begin_frame();
        ov_gfx_pass_desc_t p = pass();
        ov_gfx_begin_pass(&p);
        bind_pipeline(s.pipeline);
        ov_gfx_bind_vertex_array(s.va);
        for (int i = 0; i < 1000; i++) {
            ov_gfx_set_uniform_block(2, block, 64);
            ov_gfx_draw(0, 3);
        }
        // Shows whether the de-duplication works: without it, the 1000 blocks alone would take
        // 64000 bytes.
        state.counters["stored_bytes"] = g_ov_gfx_frame_arenas[1].used;
        ov_gfx_end_pass();
        ov_gfx_end_frame();
    }
    ov_gfx_shutdown();
}
BENCHMARK(BM_IdenticalUniformBlocks)->Unit(benchmark::kMicrosecond);

// Looking up the last of 128 live pipelines.
void BM_CreatePipeline128Live(benchmark::State& state) {
    scene_t s = start({}, 0);
    ov_gfx_pipeline_desc_t pd;
    memset(&pd, 0, sizeof(pd));
    pd.program = s.program;
    pd.blend = 1;
    pd.src_rgb = 1;
    // Together with the pipeline from start() these 127 make 128. Each i / 128 is exact in a
    // float, so no two blend colours are equal.
    for (int i = 1; i < 128; i++) {
        pd.blend_color[0] = (float)i / 128.0f;
        ov_gfx_create_pipeline(&pd);
    }
    // The description still holds the last colour, 127 / 128, so each call asks for a pipeline
    // that already exists.
    for (auto _ : state) benchmark::DoNotOptimize(ov_gfx_create_pipeline(&pd));
    ov_gfx_shutdown();
}
BENCHMARK(BM_CreatePipeline128Live);

}  // namespace
