// Shape appends against the recording backend (log off): 10000 appends spread over the
// fill, wire and line queues, then one flush outside the timed part. Budget: 0.2 ms.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/bench_main.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/shape.h"
#include "tests/engine/gfx/fake_gl.h"

namespace {

// Brings up gfx on the fake GL with its log off, then the shape layer, which needs gfx running.
// Descriptor fields not set here stay zero from the memset. One empty frame is run before any
// timing.
void start(void) {
    fake_reset();
    g_fake.record = 0;
    ov_gfx_desc_t d;
    memset(&d, 0, sizeof(d));
    d.max_shaders = 16;
    d.max_programs = 16;
    d.max_pipelines = 32;
    d.max_buffers = 32;
    d.max_textures = 4;
    d.max_meshes = 4;
    d.max_vertex_arrays = 64;
    d.max_render_targets = 2;
    d.stream_bytes = 65536;
    d.frame_capacity[0] = 4096;
    d.frame_capacity[1] = 65536;
    d.frame_capacity[2] = 2075136;
    ov_gfx_init(&d);
    ov_shape_init();
    ov_gfx_begin_frame();
    ov_gfx_end_frame();
}

// Each outer step makes 12 solid and wire appends plus 8 lines, so 500 steps give 500 * 20 = 10000
// appends. The per-item rate below relies on that product, so change both together.
void BM_ShapeAppend10000(benchmark::State& state) {
    start();
    const float c[3] = {1, 2, 3}, size[3] = {1, 2, 1}, b[3] = {4, 5, 6};
    ov_gfx_pass_desc_t pass;
    memset(&pass, 0, sizeof(pass));
    pass.clear_depth = 1.0f;
    for (auto _ : state) {
        // 500 into each of the twelve fill and wire queues, 4000 lines: no queue fills up.
        for (int i = 0; i < 500; i++) {
            ov_shape_rect(c, size, nullptr, 1);
            ov_shape_box(c, size, nullptr, 1);
            ov_shape_disc(c, 1.0f, nullptr, 1);
            ov_shape_sphere(c, 1.0f, nullptr, 1);
            ov_shape_cylinder(c, 1.0f, 2.0f, nullptr, 1);
            ov_shape_capsule(c, 1.0f, 3.0f, nullptr, 1);
            ov_shape_rect_wire(c, size, nullptr, 0.1f, 1);
            ov_shape_box_wire(c, size, nullptr, 0.1f, 1);
            ov_shape_disc_wire(c, 1.0f, nullptr, 0.1f, 1);
            ov_shape_sphere_wire(c, 1.0f, nullptr, 0.1f, 1);
            ov_shape_cylinder_wire(c, 1.0f, 2.0f, nullptr, 0.1f, 1);
            ov_shape_capsule_wire(c, 1.0f, 3.0f, nullptr, 0.1f, 1);
            for (int k = 0; k < 8; k++) ov_shape_line(c, b, 0.1f, 1);
        }
        // The flush needs an open pass inside an open frame. It runs once per iteration so that
        // appends do not pile up from one iteration to the next, and the pause keeps its cost out
        // of the append time.
        state.PauseTiming();
        ov_gfx_begin_frame();
        ov_gfx_begin_pass(&pass);
        ov_shape_flush();
        ov_gfx_end_pass();
        ov_gfx_end_frame();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    ov_shape_shutdown();
    ov_gfx_shutdown();
}
BENCHMARK(BM_ShapeAppend10000)->Unit(benchmark::kMicrosecond);
// The budget is written in seconds: 0.2e-3 is 0.2 ms for all 10000 appends.
static const bench_cpu_budget_t s_budget_1("BM_ShapeAppend10000", 0.2e-3);

}  // namespace
