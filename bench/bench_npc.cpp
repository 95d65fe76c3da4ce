// The NPC AI at its worst: 64 NPCs chasing the heroine across floor 2 while a
// door changes every tick, so every cached path table is missing; and one
// path table computed from nothing.
#include <benchmark/benchmark.h>

#include <memory>

#include "game/heist/level.h"
#include "game/heist/npc_ai.h"

static const int32_t kFloor = 1;

// Floor 2's description with 64 NPCs spread over its rectangles, guards and workers.
static std::unique_ptr<npc_ai_level_t> crowd_level() {
    std::unique_ptr<npc_ai_level_t> lv(new npc_ai_level_t());
    npc_ai_level_from_def(level_def(kFloor), nullptr, lv.get());
    for (int32_t p = 0; p < lv->portal_count; p++) lv->portals[p].state = 3;
    lv->npc_count = NPC_AI_MAX_NPCS;
    for (int32_t n = 0; n < NPC_AI_MAX_NPCS; n++) {
        const npc_ai_level_rect_t* r = &lv->rects[(n * 7) % lv->rect_count];
        float fx = 0.2f + 0.6f * (float)((n * 5) % 11) / 10.0f;
        float x = r->in_x0 + (r->in_x1 - r->in_x0) * fx, z = r->in_z0 + (r->in_z1 - r->in_z0) * 0.5f;
        lv->npcs[n] = npc_ai_level_npc_t{(uint8_t)(n % 4 == 0 ? 0 : 1), 0, r->room, x, z, 0, 0, 0};
    }
    return lv;
}

static void BM_NpcAiUpdate64DoorEveryTick(benchmark::State& state) {
    std::unique_ptr<npc_ai_level_t> lv = crowd_level();
    npc_ai_t* ai = &g_npc_ai;
    npc_ai_init(ai, lv.get(), nullptr, 99);
    npc_ai_alert_all(ai);
    const level_def_t* def = level_def(kFloor);
    const level_room_rect_t* far = &def->rects[def->rect_count / 2];
    npc_ai_input_t in = {};
    in.dt = 1.0f / 60;
    in.player_x = (far->in_x0 + far->in_x1) * 0.5f;
    in.player_z = (far->in_z0 + far->in_z1) * 0.5f;
    npc_noise_t noise = {in.player_x, in.player_z, NPC_NOISE_PUNCH};
    in.noises = &noise;
    in.noise_count = 1;
    static npc_ai_results_t res;
    uint8_t open = 0;
    int32_t tick = 0;
    for (auto _ : state) {
        // A door far from the route flips, so every cached table is stale.
        nav_set_portal_state(&ai->nav, ai->nav.portal_count - 1, open ? 3 : 0);
        open ^= 1;
        in.player_x += (tick++ % 120 < 60) ? 0.03f : -0.03f;
        npc_ai_update(ai, &in, &res, nullptr);
        benchmark::DoNotOptimize(res.count);
    }
}

static void BM_NavOneDijkstraMiss(benchmark::State& state) {
    std::unique_ptr<npc_ai_level_t> lv = crowd_level();
    static npc_nav_t nav;
    nav_build(&nav, lv.get(), 0.3f, 0.1f);
    // From the first rectangle to the last: the table spans the floor.
    const npc_ai_level_rect_t *a = &lv->rects[0], *b = &lv->rects[lv->rect_count - 1];
    nav_vec2_t from = {(a->in_x0 + a->in_x1) * 0.5f, (a->in_z0 + a->in_z1) * 0.5f};
    nav_vec2_t to = {(b->in_x0 + b->in_x1) * 0.5f, (b->in_z0 + b->in_z1) * 0.5f};
    int32_t fr = 0, tr = lv->rect_count - 1;
    float x = 0;
    for (auto _ : state) {
        // A new target point each time misses the cache.
        x += 1e-3f;
        if (x > 0.5f) x = 0;
        benchmark::DoNotOptimize(nav_path_cost(&nav, fr, from, tr, nav_vec2_t{to.x + x, to.z}));
    }
    state.counters["portals"] = (double)nav.portal_count;
    state.counters["reached"] = nav_path_cost(&nav, fr, from, tr, to) < NAV_FAR;
}

BENCHMARK(BM_NpcAiUpdate64DoorEveryTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NavOneDijkstraMiss)->Unit(benchmark::kMicrosecond);
