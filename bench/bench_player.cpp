// The heroine's costly moments: the pick-up fit of a box (both paths tested:
// a barrier makes the straight one fail), one per-step carry of a held box,
// and one follow-camera update walking a corridor lined with poles.
#include <benchmark/benchmark.h>

#include <cmath>

#include "game/heist/player_internal.h"
#include "game/heist/run.h"
#include "tests/game/heist/run_fixture.h"

// A box behind a low barrier in front of the heroine (at x 4.8 facing +x).
static void barrier_level(TinyRun* t) {
    t->lv.place("box_closed", LEVEL_PLACE_LOOSE, 0, 6.3f, -3.0f);
    t->lv.boxes.push_back({5.9f, 0.2f, -3, 0.05f, 0.2f, 1.0f, 3, LEVEL_NONE16});
    t->build();
    heist_run_steps(t->get(), player_intent_t{}, 20);
}

static void BM_CarryPickUpFit(benchmark::State& state) {
    TinyRun t;
    barrier_level(&t);
    heist_prop_slot_t* s = &t->props[0];
    const prop_def_t* row = level_prop_def(s->prop);
    for (auto _ : state) benchmark::DoNotOptimize(player_fit_carry(t.get(), row, s->body, true));
}

static void BM_CarryStep(benchmark::State& state) {
    TinyRun t;
    barrier_level(&t);
    player_intent_t e = {};
    e.interact = 1;
    heist_step(t.get(), &e, 1.0f / 60);
    heist_run_steps(t.get(), player_intent_t{}, 60);
    if (t->held_kind != HELD_PROP) {
        state.SkipWithError("the box was not picked up");
        return;
    }
    int32_t i = 0;
    for (auto _ : state) {
        // Turning on the spot keeps the carry pose moving.
        t->facing = std::sin(0.05f * (float)(i++));
        player_carry_step(t.get(), 1.0f / 60);
    }
}

static void BM_CameraCorridorWithPoles(benchmark::State& state) {
    TinyRun t;
    // A corridor 2.4 m wide along -z from the start room, a pole every 1.5 m along each wall.
    t.lv.boxes.push_back({2.0f, 1.5f, -1.5f, 0.1f, 1.5f, 1.5f, 3, LEVEL_NONE16});
    t.lv.boxes.push_back({4.4f, 1.5f, -1.5f, 0.1f, 1.5f, 1.5f, 3, LEVEL_NONE16});
    for (int32_t i = 0; i < 8; i++) {
        float z = -0.2f - 1.5f * (float)i * 0.5f;
        t.lv.boxes.push_back({2.3f, 1.4f, z, 0.06f, 1.4f, 0.06f, 3, LEVEL_NONE16});
        t.lv.boxes.push_back({4.1f, 1.4f, z, 0.06f, 1.4f, 0.06f, 3, LEVEL_NONE16});
    }
    t.build();
    follow_camera_t cam = {};
    camera_subject_t s = {};
    s.run = t.get();
    s.world = t->world;
    s.rig = &t->camera_rig;
    s.room_kind = 3;
    int32_t i = 0;
    for (auto _ : state) {
        float z = -0.3f - 0.02f * (float)(i % 250);
        s.body_x = 3.2f + 0.3f * std::sin(0.1f * (float)i);
        s.body_y = 0.87f;
        s.body_z = z;
        s.yaw = 0.4f * std::sin(0.03f * (float)i);
        s.pitch = 0.1f;
        s.run_time = 1.0f + (float)i / 60;
        camera_update(&cam, &s, 1.0f / 60);
        i++;
    }
}

BENCHMARK(BM_CarryPickUpFit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CarryStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CameraCorridorWithPoles)->Unit(benchmark::kMicrosecond);
