// The chain step of the heroine in the gala dress's chains and colliders ("lin_gala_a") with a
// synthetic skirt surface on the synthetic skeleton of the chain tests, walking: one of the shipped
// gala surface's size, and one at the surface's capacity. The shipped surface itself, on her real
// skeleton, is timed by bench_chars. Each case steps a twin state without the surface, so the
// surface stage's share of the step is reported next to the time, and walks a fixed number of
// steps from a freshly bound state, so its counters are the same on every run and every width.
#include <benchmark/benchmark.h>
#include <math.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench/bench_main.h"
#include "game/chars/lin_chains.h"
#include "game/chars/lin_chains_internal.h"
#include "tests/game/chars/lin_chains_skirt.h"

using namespace skirt_fixture;

namespace {

struct heroine_t {
    lin_chain_preset_t preset;  // "lin_gala_a" with the synthetic skirt
    lin_chain_preset_t plain;   // the same without it
    skeleton_t skeleton;
    skirt_t skirt;
    std::vector<std::vector<float>> poses;  // one walk cycle
    std::unique_ptr<lin_chains_state_t> state = std::make_unique<lin_chains_state_t>();
    std::unique_ptr<lin_chains_state_t> plain_state = std::make_unique<lin_chains_state_t>();
};

std::unique_ptr<heroine_t> make_heroine(const skirt_desc_t& desc, float surface_radius = 0.0f) {
    auto h = std::make_unique<heroine_t>();
    h->preset = *lin_chain_preset_gala_a();
    if (surface_radius > 0.0f)
        for (int i = 0; i < 16; ++i) h->preset.colliders[i].surface_radius_a = h->preset.colliders[i].surface_radius_b =
                                         surface_radius;
    h->skeleton = skeleton_for(&h->preset, k_gala_first_sector, k_gala_sectors, 0.85f, 0.26f);
    h->skirt = build_skirt(h->skeleton, &h->preset, desc);
    h->preset.surface = &h->skirt.surface;
    h->plain = h->preset;
    h->plain.surface = nullptr;
    const int count = h->skeleton.count();
    if (lin_chains_bind(h->state.get(), &h->preset, resolve_name, &h->skeleton, h->skeleton.bind.data(), count) != 0 ||
        lin_chains_bind(h->plain_state.get(), &h->plain, resolve_name, &h->skeleton, h->skeleton.bind.data(),
                        count) != 0)
        return nullptr;
    for (int i = 0; i < 120; ++i) h->poses.push_back(walk_pose(h->skeleton, 6.2831853f * (float)i / 120.0f));
    return h;
}

// Walks the heroine from her bind pose and returns the mean CPU time of a step with the surface
// (seconds).
double run(benchmark::State& bench, heroine_t* h, float dt) {
    using clock = std::chrono::steady_clock;
    const int joints = h->skeleton.count();
    float root[16];
    float x = 0.0f;
    identity_root(root);
    lin_chains_step(h->state.get(), root, h->poses[0].data(), joints, 0.0f, nullptr);
    lin_chains_step(h->plain_state.get(), root, h->poses[0].data(), joints, 0.0f, nullptr);
    double with_surface = 0.0, without_surface = 0.0, cpu = 0.0;
    int64_t deep = 0, steps = 0;
    size_t frame = 0;
    for (auto _ : bench) {
        frame = (frame + 1) % h->poses.size();
        x += 1.4f * dt;
        if (x > 1.5f) x -= 3.0f;  // walk back and forth without a teleport
        identity_root(root, 0.0f, 0.0f, x);
        const float* pose = h->poses[frame].data();
        const double c0 = bench_thread_seconds();
        auto t0 = clock::now();
        lin_chains_step(h->state.get(), root, pose, joints, dt, nullptr);
        auto t1 = clock::now();
        cpu += bench_thread_seconds() - c0;
        lin_chains_step(h->plain_state.get(), root, pose, joints, dt, nullptr);
        auto t2 = clock::now();
        double step = std::chrono::duration<double>(t1 - t0).count();
        with_surface += step;
        without_surface += std::chrono::duration<double>(t2 - t1).count();
        bench.SetIterationTime(step);
        deep += h->state->surface_deep_vertices;
        ++steps;
    }
    bench.counters["surface_share"] = with_surface > 0.0 ? 1.0 - without_surface / with_surface : 0.0;
    bench.counters["deep_vertices"] = steps ? (double)deep / (double)steps : 0.0;
    bench.counters["vertices"] = h->state->surface_vertex_count;
    bench.counters["triangles"] = h->skirt.surface.triangle_count;
    return steps ? cpu / (double)steps : 0.0;
}

// The size of the shipped "lin_gala_a" surface: 16 chains, 16 colliders, 3241 vertices, 2724
// triangles, 16 iterations. Budget: 1.0 ms at 60 frames per second, 3 ms at dt 0.25.
void BM_LinChainsStepGalaSizedSkirt(benchmark::State& bench) {
    std::unique_ptr<heroine_t> h = make_heroine(gala_skirt());
    if (!h) {
        bench.SkipWithError("bind failed");
        return;
    }
    const bool frame_rate = bench.range(0) == 60;
    const double step = run(bench, h.get(), frame_rate ? 1.0f / 60.0f : 0.25f);
    bench_check_budget(bench, "mean step (thread CPU)", step * 1e3, frame_rate ? 1.0 : 3.0, "ms");
}
BENCHMARK(BM_LinChainsStepGalaSizedSkirt)
    ->Arg(60)
    ->Arg(4)
    ->Iterations(600)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The surface at capacity: 4096 vertices, 8192 triangles, 64 iterations, and every vertex inside a
// collider, so no iteration ends early. The argument is the register width (0: the widest the
// processor has, as the game runs; 8 and 4 show what a processor without the wider sets gets). A
// width the processor lacks is reported as an error rather than run narrower under its name.
// Budget: 4 ms a step at the game's width.
void BM_LinChainsStepSurfaceCapacity(benchmark::State& bench) {
    const int32_t lanes = (int32_t)bench.range(0);
    if (lanes != 0 && !lin_chains_surface_has_lanes(lanes)) {
        bench.SkipWithError("the processor has no registers of this width");
        return;
    }
    std::unique_ptr<heroine_t> h = make_heroine(capacity_skirt(), k_capacity_surface_radius);
    if (!h) {
        bench.SkipWithError("bind failed");
        return;
    }
    lin_chains_surface_set_lanes(lanes);
    const double step = run(bench, h.get(), 1.0f / 60.0f);
    lin_chains_surface_set_lanes(0);
    if (lanes == 0) bench_check_budget(bench, "mean step (thread CPU)", step * 1e3, 4.0, "ms");
}
BENCHMARK(BM_LinChainsStepSurfaceCapacity)
    ->Arg(0)
    ->Arg(16)
    ->Arg(8)
    ->Arg(4)
    ->Iterations(240)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
