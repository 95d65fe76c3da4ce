// The character pass per frame: the heroine and 64 walking NPCs animated, posed and uploaded to
// the palette, as the renderer would for each submitted draw.
#include <benchmark/benchmark.h>

#include "tests/game/chars/chars_fakes.h"

static heist_run_t g_run;

static void BM_CharsFrame(benchmark::State& state) {
    chars_fake_start();
    g_fake_record = false;
    memset(&g_run, 0, sizeof g_run);
    g_run.seed = 1;
    g_run.player_body = 1;
    g_run.held_index = -1;
    g_run.planar_velocity[0] = 1.2f;
    g_body_pos[1] = {0.0f, 0.85f, 0.0f};
    uint16_t worker = (uint16_t)level_prop_find("worker_a");
    g_run.npc_count = (int32_t)state.range(0);
    for (int i = 0; i < g_run.npc_count; i++) {
        npc_body_t* b = &g_run.npcs[i];
        b->body = 10 + i;
        b->prop_id = worker;
        b->kind = 1;
        b->anim = 1;
        b->height = 1.8f;
        b->carried_prop = -1;
        g_body_pos[(10 + i) % 80] = {(float)(i % 8), 0.9f, (float)(i / 8)};
        g_body_vel[(10 + i) % 80] = {0.7f, 0.0f, 0.0f};
    }
    chars_frame_input_t in = {};
    in.run = &g_run;
    chars_frame(&in, 0.0f);
    ov_res_update();
    for (auto _ : state) {
        chars_frame(&in, 1.0f / 60.0f);
    }
}
BENCHMARK(BM_CharsFrame)->Arg(64)->Unit(benchmark::kMicrosecond);
