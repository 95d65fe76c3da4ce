// Whole game UI frames against the recording graphics backend (log off) with the built packs of the
// build folder: frame begin, the build, frame end with both contexts
// laid out and batched, and the graphics frame replayed. Goals per frame: settings window and HUD
// 0.5 ms, results screen 0.8 ms, credits 0.5 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/bench_main.h"
#include "engine/core/window.h"
#include "game/render/render.h"
#include "game/ui/hud.h"
#include "game/ui/ui_screens.h"
#include "tests/engine/gfx/fake_gl.h"
#include "tests/game/ui/ui_gl_stack.h"

static bool ui_bench_setup(void) {
    static int state = 0;
    if (state) return state > 0;
    state = -1;
    fake_reset();
    g_fake.record = 0;
    g_ov_window.width = g_ov_window.framebuffer_width = 1280;
    g_ov_window.height = g_ov_window.framebuffer_height = 720;
    ui_gl_stack_start();
    if (!ui_gl_stack_load_packs(OV_BUILD_DIR)) {
        fprintf(stderr, "ui bench: no packs under %s/bin/assets\n", OV_BUILD_DIR);
        return false;
    }
    for (int i = 0; i < 20000 && !(ui_ensure_ready() && ui_screens_atlas_ready() && ui_credits_text()); i++)
        ui_gl_pump();
    if (!ui_ensure_ready() || !ui_screens_atlas_ready()) {
        fprintf(stderr, "ui bench: the UI never became ready\n");
        return false;
    }
    ui_set_language(1);
    state = 1;
    return true;
}

// One whole UI frame building fn; menu frames keep the safe-area margins.
template <typename F>
static void ui_bench_frame(bool menu, F&& fn) {
    ov_gfx_begin_frame();
    if (menu) ui_frame_begin_menu(1.0f / 60, nullptr);
    else ui_frame_begin(1.0f / 60, nullptr);
    fn();
    ui_frame_end();
    ov_gfx_end_frame();
}

// Warm-up: the first frames raster new glyphs, which arrive over a few font updates.
template <typename F>
static void ui_bench_warm(bool menu, F&& fn) {
    for (int i = 0; i < 30; i++) {
        ui_bench_frame(menu, fn);
        ov_res_update();
        ov_font_update();
    }
}

// What one more frame holds: layout elements and draw commands of both contexts, and the GPU draws
// the replay issues (the only frame recorded to the log).
template <typename F>
static void ui_bench_count(benchmark::State& state, bool menu, F&& fn) {
    g_fake.calls.clear();
    g_fake.record = 1;
    ui_bench_frame(menu, fn);
    g_fake.record = 0;
    ov_ui_context_t* ctx[2] = {ui_screen_context(), ui_world_context()};
    double elements = 0, commands = 0;
    for (ov_ui_context_t* c : ctx) elements += ov_ui_element_count(c), commands += c->stats.commands;
    state.counters["elements"] = elements;
    state.counters["ui_commands"] = commands;
    state.counters["gpu_draws"] = (double)(fake_count("draw_elements") + fake_count("draw_arrays"));
    g_fake.calls.clear();
}

static void BM_SettingsWindowFrame(benchmark::State& state) {
    if (!ui_bench_setup()) {
        state.SkipWithError("no packs");
        return;
    }
    ui_settings_state_t in = {0.6f, 0.35f, 1, 1, 0, 0, 0};
    auto build = [&] { benchmark::DoNotOptimize(ui_settings_modal(&in)); };
    ui_bench_warm(true, build);
    for (auto _ : state) ui_bench_frame(true, build);
    ui_bench_count(state, true, build);
    state.counters["arena_high_water_bytes"] = (double)ui_frame_arena_high_water();
}
BENCHMARK(BM_SettingsWindowFrame)->Unit(benchmark::kMicrosecond);
static const bench_cpu_budget_t s_budget_1("BM_SettingsWindowFrame", 0.5e-3);

// A busy in-run HUD: sixteen markers, a prompt, the exit arrow, pop-ups, a full bag, the card row and
// the unlock banner (about 300 elements, 20 world widgets).
static void BM_HudFrame(benchmark::State& state) {
    if (!ui_bench_setup()) {
        state.SkipWithError("no packs");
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
    int n = 0;
    auto build = [&] {
        if (n++ % 60 == 0) {
            const float p[3] = {0, 1, 0};
            hud_popup_reward(5, p);
            hud_popup_pickup(1, p);
            s.gate_popup = s.gate_popup == 1 ? 2 : 1;
        }
        hud_draw(&s);
    };
    ui_bench_warm(false, build);
    uint32_t widgets = 0;
    for (auto _ : state) ui_bench_frame(false, [&] {
            build();
            widgets = ui_world_widget_count();
        });
    ui_bench_count(state, false, build);
    state.counters["world_widgets"] = widgets;
}
BENCHMARK(BM_HudFrame)->Unit(benchmark::kMicrosecond);
static const bench_cpu_budget_t s_budget_2("BM_HudFrame", 0.5e-3);

// The shop after a run: five upgrade rows with their stats, the hacking tier and the outfits.
static void BM_ResultsScreenFrame(benchmark::State& state) {
    if (!ui_bench_setup()) {
        state.SkipWithError("no packs");
        return;
    }
    screen_results_input_t in = {};
    in.wallet = 500;
    in.outfit_count = 5;
    const int32_t prices[5] = {0, 0, 100, 90000, 50};
    for (int k = 0; k < 5; k++) in.outfits[k] = {prices[k], (uint8_t)(k < 2), (uint8_t)(k != 4)};
    for (int u = 0; u < 5; u++) {
        screen_upgrade_row_t& r = u < 4 ? in.upgrades[u] : in.hacking;
        r = {1, 5, 200, 2, {}};
        r.stats[0] = {u, 10.0f + u, 12.0f + u, 1, 1};
        r.stats[1] = {4, 3, 3, 1, 1};
    }
    in.preview_hidden = 1;
    screen_results_reset();
    auto build = [&] { benchmark::DoNotOptimize(screen_results(&in)); };
    ui_bench_warm(true, build);
    for (auto _ : state) ui_bench_frame(true, build);
    ui_bench_count(state, true, build);
}
BENCHMARK(BM_ResultsScreenFrame)->Unit(benchmark::kMicrosecond);
static const bench_cpu_budget_t s_budget_3("BM_ResultsScreenFrame", 0.8e-3);

// The ending with the credits from the pack scrolling a line a second.
static void BM_CreditsFrame(benchmark::State& state) {
    if (!ui_bench_setup()) {
        state.SkipWithError("no packs");
        return;
    }
    if (!ui_credits_text()) {
        state.SkipWithError("no credits text in the screens pack");
        return;
    }
    screen_ending_input_t in = {42, 123456, 0.0f};
    auto build = [&] {
        in.ending_time = in.ending_time > 60 ? 0 : in.ending_time + 1.0f / 60;
        benchmark::DoNotOptimize(screen_ending(&in));
    };
    for (int i = 0; i < 3600; i += 30) {  // every line's glyphs
        in.ending_time = (float)i / 60;
        ui_bench_warm(true, build);
    }
    in.ending_time = 0;
    for (auto _ : state) ui_bench_frame(true, build);
    ui_bench_count(state, true, build);
}
BENCHMARK(BM_CreditsFrame)->Unit(benchmark::kMicrosecond);
static const bench_cpu_budget_t s_budget_4("BM_CreditsFrame", 0.5e-3);
