// A full particle pool (512 live: chips, dust, sparks and hearts) advanced by one frame and
// handed to the renderer as fx quads, on the recording backend. Goal: at most 20 us.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "bench/bench_main.h"
#include "engine/gfx/gfx.h"
#include "game/render/look.h"
#include "game/render/particles.h"
#include "game/render/render.h"
#include "tests/game/render/render_workload.h"

static void BM_ParticlesUpdateDraw(benchmark::State& state) {
    render_workload_init();
    auto full = std::make_unique<particle_pool_t>();
    auto pool = std::make_unique<particle_pool_t>();
    particles_reset(full.get(), 7);
    const float at[3] = {0, 1, 0};
    for (int32_t i = 0; full->count < PARTICLE_MAX; i++) particles_spawn(full.get(), i % 4, at, 16);
    const render_camera_t cam = {{0, 1.6f, 6}, {0, 1, 0}, 60, 0.1f, 60};
    render_scene_desc_t desc;
    scene_desc_init(&desc);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(pool.get(), full.get(), sizeof *pool);
        ov_gfx_begin_frame();
        render_begin_scene(&cam, &desc);
        state.ResumeTiming();
        particles_update(pool.get(), 1.0f / 60.0f, 0);
        particles_draw(pool.get());
        state.PauseTiming();
        render_end_scene();
        ov_gfx_end_pass();
        ov_gfx_end_frame();
        state.ResumeTiming();
    }
    state.counters["quads"] = (double)pool->count;
    render_workload_shutdown();
}
BENCHMARK(BM_ParticlesUpdateDraw)->Unit(benchmark::kMicrosecond);
static const bench_cpu_budget_t s_budget_1("BM_ParticlesUpdateDraw", 20e-6);

// The same frame with nothing in the pool: the cost of the timing pauses themselves.
static void BM_ParticlesEmptyFrame(benchmark::State& state) {
    render_workload_init();
    auto pool = std::make_unique<particle_pool_t>();
    particles_reset(pool.get(), 7);
    const render_camera_t cam = {{0, 1.6f, 6}, {0, 1, 0}, 60, 0.1f, 60};
    render_scene_desc_t desc;
    scene_desc_init(&desc);
    for (auto _ : state) {
        state.PauseTiming();
        ov_gfx_begin_frame();
        render_begin_scene(&cam, &desc);
        state.ResumeTiming();
        particles_update(pool.get(), 1.0f / 60.0f, 0);
        particles_draw(pool.get());
        state.PauseTiming();
        render_end_scene();
        ov_gfx_end_pass();
        ov_gfx_end_frame();
        state.ResumeTiming();
    }
    render_workload_shutdown();
}
BENCHMARK(BM_ParticlesEmptyFrame)->Unit(benchmark::kMicrosecond);
