// The heist run on floor 2: one frame update (one fixed step) with the floor's
// NPCs and a scripted walk, the same with 64 NPCs chasing the heroine, and the
// world build. Step benchmarks report the mean per step as the time and the
// 99th percentile as the counter p99_ms. Budget: a quiet floor-2 step 0.2 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "bench/bench_main.h"
#include "game/heist/run.h"

static player_intent_t bench_intent(int32_t step) {
    player_intent_t in = {};
    in.move_forward = (step / 120) % 2 ? 0.6f : 1.0f;
    in.turn = step % 240 < 60 ? 1.0f : 0.0f;
    in.punch = step % 50 == 0;
    return in;
}

// Fills the NPC table to 64 standing bodies close around the heroine.
static void bench_crowd(heist_run_t* run) {
    phys_vec3_t me = player_position(run);
    for (int32_t n = run->npc_count; n < HEIST_MAX_NPCS; n++) {
        npc_body_t* b = &run->npcs[n];
        *b = npc_body_t{};
        b->height = 1.75f;
        b->hide_spot = -1;
        b->carried_prop = -1;
        float a = 0.7f * (float)n, r = 3.0f + 0.12f * (float)n;
        phys_body_def_t bd = phys_default_body_def();
        bd.type = PHYS_DYNAMIC;
        bd.position = {me.x + r * std::cos(a), 0.9f, me.z + r * std::sin(a)};
        bd.linear_damping = 0.5f;
        bd.motion_locks = PHYS_LOCK_ANGULAR_X | PHYS_LOCK_ANGULAR_Y | PHYS_LOCK_ANGULAR_Z;
        bd.user_data = (uint64_t)HEIST_BODY_NPC << 16 | (uint32_t)n;
        b->body = phys_create_body(run->world, &bd);
        phys_shape_def_t sd = phys_default_shape_def();
        sd.user_data = bd.user_data;
        sd.density = 80.0f;
        sd.filter = {HEIST_CAT_NPC, 351};
        sd.enable_contact_events = 0;
        phys_capsule_t c = {{0, -0.575f, 0}, {0, 0.575f, 0}, 0.3f};
        phys_create_capsule_shape(b->body, &sd, &c);
        phys_body_update_mass(b->body);
    }
    run->npc_count = HEIST_MAX_NPCS;
}

// Throws every loose prop at another one (a different one each round), so moving bodies keep
// meeting: the pairs of dynamic bodies real play brings together.
static void bench_knock(heist_run_t* run, int32_t round) {
    std::vector<phys_body_id_t> loose;
    for (int32_t k = 0; k < run->prop_count; k++) {
        phys_body_id_t b = run->props[k].body;
        if (b && phys_body_is_valid(b) && phys_body_type(b) == PHYS_DYNAMIC) loose.push_back(b);
    }
    for (size_t i = 0; i < loose.size(); i++) {
        phys_vec3_t a = phys_body_position(loose[i]);
        phys_vec3_t b = phys_body_position(loose[(i + 1 + (size_t)round) % loose.size()]);
        float dx = b.x - a.x, dz = b.z - a.z, len = std::sqrt(dx * dx + dz * dz);
        if (len < 1e-3f || len > 4.0f) dx = 1, dz = 0, len = 1;
        float m = phys_body_mass(loose[i]);
        phys_body_apply_impulse(loose[i], {m * 4 * dx / len, m * 2, m * 4 * dz / len}, true);
    }
}

static void bench_steps(benchmark::State& state, bool crowd, bool knock = false) {
    std::unique_ptr<heist_run_t> run(new heist_run_t());
    upgrades_t up = {};
    std::vector<double> times;
    times.reserve(1 << 16);
    int32_t step = 600;
    for (auto _ : state) {
        if (step == 600) {
            state.PauseTiming();
            heist_destroy_world(run.get());
            heist_build(run.get(), 1, &up, 4242, 0, false);
            if (crowd) bench_crowd(run.get());
            step = 0;
            state.ResumeTiming();
        }
        if (knock && step % 40 == 1) {
            state.PauseTiming();
            bench_knock(run.get(), step / 40);
            state.ResumeTiming();
        }
        player_intent_t in = bench_intent(step++);
        auto t0 = std::chrono::steady_clock::now();
        heist_step(run.get(), &in, 1.0f / 60);
        heist_update_hud_state(run.get(), 0);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        heist_events_clear(run.get());  // the frame's end
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    // What the physics world carries at the end: its bodies and how many of them are awake.
    state.counters["bodies"] = phys_world_body_count(run->world);
    state.counters["awake"] = phys_world_awake_body_count(run->world);
    heist_destroy_world(run.get());
}

static void BM_HeistStepFloor2(benchmark::State& state) { bench_steps(state, false); }
static void BM_HeistStepFloor2Chase64(benchmark::State& state) { bench_steps(state, true); }
static void BM_HeistStepFloor2Knocked(benchmark::State& state) { bench_steps(state, false, true); }

static void BM_HeistBuildFloor2(benchmark::State& state) {
    std::unique_ptr<heist_run_t> run(new heist_run_t());
    upgrades_t up = {};
    for (auto _ : state) {
        heist_build(run.get(), 1, &up, 4242, 0, false);
        state.PauseTiming();
        heist_destroy_world(run.get());
        state.ResumeTiming();
    }
}

BENCHMARK(BM_HeistStepFloor2)->Iterations(1800)->Unit(benchmark::kMillisecond);
static const bench_cpu_budget_t s_quiet_budget("BM_HeistStepFloor2", 0.2e-3);
BENCHMARK(BM_HeistStepFloor2Chase64)->Iterations(1800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeistStepFloor2Knocked)->Iterations(1800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeistBuildFloor2)->Unit(benchmark::kMillisecond);
