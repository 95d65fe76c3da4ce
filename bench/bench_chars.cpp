// The character pass per frame on the content of the built game pack: the heroine (chains and
// body surface) and 64 walking NPCs of every kind animated, posed and uploaded to the palette, as
// the renderer would for each submitted draw, with the packs of its build folder (OV_BINARY_DIR
// names another). The argument is the heroine's outfit.
//
// Every run of the benchmark starts from the same state and does the same work: a new run seed
// resets the heroine, her chains and the NPCs' players (a run with the seed of the one before would
// carry on from wherever that one left her, the chains catching up with a jump back to the start),
// and a fixed number of frames walks her the same path, so what ran before in the process, and
// how many frames the library chose, change nothing but the caches. The counters say what the
// work was: the chain surface's deep vertices and displacement, means over the frames.
#include <benchmark/benchmark.h>

#include "game/save/progress.h"
#include "tests/game/chars/chars_pack.h"

static heist_run_t g_run;

static void BM_CharsFrame(benchmark::State& state) {
    static bool s_started = false;
    if (!s_started) {
        std::string error;
        if (!getenv("OV_BINARY_DIR")) setenv("OV_BINARY_DIR", OV_BUILD_DIR, 0);
        if (!chars_pack_start(&error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        s_started = true;
    }
    g_fake_record = false;
    g_progress.outfits_owned = (1u << CHARS_OUTFITS) - 1;
    g_progress.outfit_equipped = (int32_t)state.range(0);
    memset(&g_run, 0, sizeof g_run);
    static int32_t s_seed = 0;
    g_run.seed = ++s_seed;  // never the seed of the run before: the pass starts her afresh
    g_run.level = level_def(0);
    g_run.player_body = 1;
    g_run.held_index = -1;
    g_run.facing = 3.14159265f;
    g_run.planar_velocity[1] = 1.2f;
    g_body_pos[1] = {0.0f, 0.85f, 0.0f};
    g_run.npc_count = 64;
    for (int i = 0; i < g_run.npc_count; i++) {
        npc_body_t* b = &g_run.npcs[i];
        b->body = 10 + i;
        b->prop_id = (uint16_t)level_prop_find(k_npc_kinds[i % CHARS_NPC_KINDS].name);
        b->kind = 1;
        b->anim = 1;  // walking
        b->height = 1.8f;
        b->carried_prop = -1;
        g_body_pos[(10 + i) % 80] = {(float)(i % 8), 0.9f, (float)(i / 8)};
        g_body_vel[(10 + i) % 80] = {0.7f, 0.0f, 0.0f};
    }
    chars_frame_input_t in = {};
    in.run = &g_run;
    // The first frame registers the NPC models and clips; their assets activate on the next updates.
    chars_update_and_draw(&in, 0.0f);
    for (int i = 0; i < 50; ++i) ov_res_update();
    g_draws.clear();
    g_fake_record = true;
    chars_update_and_draw(&in, 0.0f);
    if (g_draws.size() != 1u + 64u + 1u) state.SkipWithError("not every character was drawn");  // and the lover
    g_fake_record = false;
    const float dt = 1.0f / 60.0f;
    double deep = 0.0, longest = 0.0;
    for (auto _ : state) {
        g_body_pos[1].z += 1.2f * dt;  // she walks on, so her chains keep moving
        chars_update_and_draw(&in, dt);
        deep += g_lin_chains.surface_deep_vertices;
        longest += g_lin_chains.surface_longest;
    }
    if (g_chars.bind_result != 0) state.SkipWithError("the heroine's chains did not bind");
    const double frames = (double)state.iterations();
    state.counters["surface_deep"] = deep / frames;
    state.counters["surface_longest_mm"] = 1e3 * longest / frames;
}
// Ten seconds of her walk.
BENCHMARK(BM_CharsFrame)->DenseRange(0, CHARS_OUTFITS - 1)->Iterations(600)->Unit(benchmark::kMicrosecond);
