// A furnished floor's physics load: 400 sleeping boxes, 30 awake boxes and 64
// walking capsules, stepped at 60 Hz with 4 sub-steps on one core. The
// reported time per iteration is the time per step.
#include <benchmark/benchmark.h>

#include <cmath>

#include "game/heist/phys.h"

// Adds one box body with a single hull shape. half holds half extents, so a box rests on the floor
// when pos.y equals half.y.
static phys_body_id_t bench_box(phys_world_id_t w, phys_body_type_t type, phys_vec3_t pos, phys_vec3_t half,
                                uint64_t category, bool awake) {
    phys_body_def_t bd = phys_default_body_def();
    bd.type = type;
    bd.position = pos;
    bd.linear_damping = 0.1f;
    bd.angular_damping = 0.3f;
    bd.is_awake = awake;
    phys_body_id_t b = phys_create_body(w, &bd);
    phys_shape_def_t sd = phys_default_shape_def();
    // 383 has bits 1, 8 and 16 set, so the category 16 boxes still meet the floor and walls (1),
    // the capsules (8) and one another (16).
    sd.filter = {category, category == 16 ? 383ull : PHYS_FILTER_ALL};
    phys_hull_t h = phys_make_box(half.x, half.y, half.z);
    phys_create_hull_shape(b, &sd, &h);
    return b;
}

static void BM_PhysStep(benchmark::State& state) {
    phys_world_def_t wd = phys_default_world_def();
    wd.gravity = {0, -12, 0};
    phys_world_id_t w = phys_create_world(&wd);
    // Centre -0.5 plus half height 0.5 puts the floor's top at y = 0. It spans x -20 to 60 and z
    // -75 to 5, which holds everything placed below.
    bench_box(w, PHYS_STATIC, {20, -0.5f, -35}, {40, 0.5f, 40}, 1, true);
    for (int i = 0; i < 20; i++)  // walls
        bench_box(w, PHYS_STATIC, {2.0f * i, 1.5f, -31}, {1, 1.5f, 0.1f}, 1, true);
    // A 20 by 20 grid at 1.5 m spacing, each box starting exactly on the floor and asleep.
    for (int i = 0; i < 400; i++)
        bench_box(w, PHYS_DYNAMIC, {(float)(i % 20) * 1.5f, 0.25f, -(float)(i / 20) * 1.5f}, {0.25f, 0.25f, 0.25f}, 16,
                  false);
    // The 0.7 offset starts these in the gaps between sleeping columns: the first spans x 0.5 to
    // 0.9, between boxes ending at 0.25 and starting at 1.25.
    for (int i = 0; i < 30; i++)
        bench_box(w, PHYS_DYNAMIC, {(float)(i % 6) * 1.5f + 0.7f, 1.0f + 0.3f * (float)(i / 6), -0.7f - (float)(i % 5)},
                  {0.2f, 0.2f, 0.2f}, 16, true);
    phys_body_id_t npcs[64];
    for (int i = 0; i < 64; i++) {
        phys_body_def_t bd = phys_default_body_def();
        bd.type = PHYS_DYNAMIC;
        bd.position = {(float)(i % 8) * 4.0f + 2.0f, 0.9f, -(float)(i / 8) * 4.0f - 36.0f};  // past the wall line
        // Keeps all 64 capsules in the solver on every step.
        bd.enable_sleep = 0;
        // Locking X and Z rotation keeps the capsules upright while leaving them free to turn
        // about Y.
        bd.motion_locks = PHYS_LOCK_ANGULAR_X | PHYS_LOCK_ANGULAR_Z;
        npcs[i] = phys_create_body(w, &bd);
        phys_shape_def_t sd = phys_default_shape_def();
        sd.filter = {8, PHYS_FILTER_ALL};
        sd.density = 80.0f;
        phys_capsule_t c = {{0, -0.55f, 0}, {0, 0.55f, 0}, 0.3f};
        phys_create_capsule_shape(npcs[i], &sd, &c);
    }
    int step = 0;
    for (auto _ : state) {
        float t = (float)step / 60.0f;
        for (int i = 0; i < 64; i++) {
            phys_vec3_t v = phys_body_velocity(npcs[i]);
            float a = t * 0.5f + (float)i;
            // Each capsule walks at 1.4 m/s with its heading turning 0.5 rad/s, a circle of about
            // 2.8 m radius, and i staggers the headings. Keeping v.y leaves falling to the
            // simulation.
            phys_body_set_velocity(npcs[i], {1.4f * std::cos(a), v.y, 1.4f * std::sin(a)});
        }
        phys_world_step(w, 1.0f / 60.0f, 4);
        int32_t n = 0;
        benchmark::DoNotOptimize(phys_world_contact_events(w, &n));
        step++;
    }
    state.counters["awake"] = (double)phys_world_awake_body_count(w);
    phys_destroy_world(w);
}
// The count is fixed because the scene changes as it runs: every run covers the same 1000 steps,
// about 16.7 simulated seconds.
BENCHMARK(BM_PhysStep)->Iterations(1000)->Unit(benchmark::kMillisecond);
