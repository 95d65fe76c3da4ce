// The whole game UI frame for the settings window on a real GL context (run under Xvfb from the
// build folder, beside bin/assets): frame begin, the window's build, frame end with both contexts
// drawn. Reports the UI frame arena's high water. Goal: 0.5 ms per frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "engine/core/clock.h"
#include "engine/core/window.h"
#include "game/render/render.h"
#include "game/ui/hud.h"
#include "tests/game/ui/ui_gl_stack.h"

static bool ui_bench_setup(void) {
    static int state = 0;
    if (state) return state > 0;
    state = -1;
    if (!ui_gl_window_open(1280, 720, "ui bench")) return false;
    ui_gl_stack_start();
    ui_gl_stack_load_packs(".");
    for (int i = 0; i < 20000 && !ui_ensure_ready(); i++) {
        ov_gfx_begin_frame();
        ov_gfx_end_frame();
        ov_res_update();
        ov_font_update();
        ov_time_sleep(0.001);
    }
    if (!ui_ensure_ready()) {
        fprintf(stderr, "ui bench: the UI never became ready (run from the build folder)\n");
        return false;
    }
    state = 1;
    return true;
}

static void BM_SettingsWindowFrame(benchmark::State& state) {
    if (!ui_bench_setup()) {
        state.SkipWithError("no GL context or packs");
        return;
    }
    ui_settings_state_t in = {0.6f, 0.35f, 1, 1, 0, 0, 0};
    for (auto _ : state) {
        ov_gfx_begin_frame();
        ui_frame_begin_menu(1.0f / 60, nullptr);
        ui_settings_state_t out = ui_settings_modal(&in);
        benchmark::DoNotOptimize(out);
        ui_frame_end();
        ov_gfx_end_frame();
    }
    state.counters["arena_high_water_bytes"] = (double)ui_frame_arena_high_water();
}
BENCHMARK(BM_SettingsWindowFrame)->Unit(benchmark::kMicrosecond);

// A busy in-run HUD: sixteen markers, a prompt, the exit arrow, pop-ups, a full bag, the card row and
// the unlock banner (about 300 elements, 20 world widgets). Goal: 0.5 ms per frame.
static void BM_HudFrame(benchmark::State& state) {
    if (!ui_bench_setup()) {
        state.SkipWithError("no GL context or packs");
        return;
    }
    float view[16], proj[16], vp[16];
    render_camera_t cam = {{0, 3, 6}, {0, 1, 0}, 50.0f, 0.1f, 70.0f};
    render_camera_matrices(&cam, 1280.0f / 720, view, proj, vp);
    hud_snapshot_t s = {};
    s.view_projection = vp;
    s.heart = 40, s.heart_max = 90, s.heart_start_max = 120, s.heart_state = 1;
    s.health_halves = 3, s.health_max = 3, s.score = 1200, s.bag_slots = 8;
    for (int i = 0; i < 8; i++) s.bag_categories[i] = (uint8_t)(i % 4);
    s.prompt_kind = 6, s.exit_progress = 0.4f;
    s.marker_count = HUD_MAX_MARKERS;
    for (int i = 0; i < HUD_MAX_MARKERS; i++) s.markers[i] = {i % 3, {-3.0f + 0.4f * i, 1.5f, -1}, 9.5f, 0.5f, 0.3f};
    s.exit_anchor = {1, {6, 1, -2}, HUD_EXIT_DANGER};
    s.cards_have = 2, s.cards_need = 4, s.bag_anchor = {1, {0.5f, 0.2f, 1}};
    hud_popups_reset();
    // Warm up: the first frames raster new glyphs and may wait for the screens atlas.
    for (int i = 0; i < 30; i++) {
        ov_gfx_begin_frame();
        ui_frame_begin(1.0f / 60, nullptr);
        hud_draw(&s);
        ui_frame_end();
        ov_gfx_end_frame();
    }
    int n = 0;
    for (auto _ : state) {
        if (n++ % 60 == 0) {
            const float p[3] = {0, 1, 0};
            hud_popup_reward(5, p);
            hud_popup_pickup(1, p);
            s.gate_popup = s.gate_popup == 1 ? 2 : 1;
        }
        ov_gfx_begin_frame();
        ui_frame_begin(1.0f / 60, nullptr);
        hud_draw(&s);
        ui_frame_end();
        ov_gfx_end_frame();
    }
}
BENCHMARK(BM_HudFrame)->Unit(benchmark::kMicrosecond);
