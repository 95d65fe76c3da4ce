// The renderer's frame on the recording backend (record off): begin scene, the second floor's
// worst view (about 2000 static draws, 65 characters, 600 fx quads) and end scene.
#include <benchmark/benchmark.h>

#include "game/render/render.h"
#include "tests/game/render/render_workload.h"

static void BM_RenderFloor2View(benchmark::State& state) {
    render_workload_init();
    const render_workload_t load = render_workload_floor2();
    uint32_t frame = 0;
    for (int i = 0; i < 10; i++) render_workload_frame(frame++, &load);
    for (auto _ : state) render_workload_frame(frame++, &load);
    render_stats_t st;
    render_stats(&st);
    state.counters["draw_calls"] = st.draw_calls;
    state.counters["static_instances"] = st.static_instances;
    state.counters["shadow_instances"] = st.shadow_instances;
    render_workload_shutdown();
}
BENCHMARK(BM_RenderFloor2View)->Unit(benchmark::kMillisecond);
