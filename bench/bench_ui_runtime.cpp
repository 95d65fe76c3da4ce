// The whole game UI frame for the settings window on a real GL context (run under Xvfb from the
// build folder, beside bin/assets): frame begin, the window's build, frame end with both contexts
// drawn. Reports the UI frame arena's high water. Goal: 0.5 ms per frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "engine/core/clock.h"
#include "engine/core/window.h"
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
