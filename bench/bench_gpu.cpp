// The frame's GPU cost per pass: the real game on a real OpenGL context at 1280x720, frozen on
// fixed views of the three floors, each frame replayed with a glFinish at every pass boundary.
// Software rasterizers (llvmpipe) answer GL_TIME_ELAPSED with the span of the whole binned scene,
// so the times here are wall-clock between glFinish points: each pass's own rasterization, plus
// the small cost of one flush per pass. Per view: milliseconds and replayed draw calls per pass,
// the median of 20 frames after 5 warm-up frames, and the frames per second of the same frames
// drawn without the flushes. Pictures of the views go under artifacts/ beside the program.
// Run it under xvfb-run when there is no display (scripts/bench does).
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "game/app/intro.h"
#include "game/heist/player.h"
#include "game/heist/run.h"
#include "game/render/render.h"
#include "game/save/progress.h"
#include "tests/game/app/play_harness.h"

namespace {

using play::frame;
using play::key;
using play::step;

const char* const k_pass_names[] = {"shadow static", "shadow actor", "bloom draw", "bloom blur", "main clear",
                                    "prepass",       "opaque",       "skinned",    "outlines",   "glass",
                                    "fx",            "composite",    "ui"};
constexpr int k_passes = (int)(sizeof k_pass_names / sizeof *k_pass_names);
constexpr int k_ui = k_passes - 1;
constexpr int k_warm_up = 5, k_frames = 20;

using clock_type = std::chrono::steady_clock;

struct frame_profile_t {
    double ms[k_passes];
    uint32_t draws[k_passes];
    double total_ms;
};

frame_profile_t s_current;
clock_type::time_point s_last;

double since(clock_type::time_point t) { return std::chrono::duration<double, std::milli>(clock_type::now() - t).count(); }

// Every mark ends a pass: finish it, charge its time and draws, and start the next.
void on_mark(uint32_t id, uint32_t draws) {
    glFinish();
    if (id == RENDER_MARK_SCENE_BEGIN) {
        s_last = clock_type::now();
        return;
    }
    const int pass = id == OV_GFX_MARK_END ? k_ui : (int)(id - RENDER_MARK_SHADOW_STATIC);
    if (pass < 0 || pass >= k_passes) return;
    s_current.ms[pass] += since(s_last);
    s_current.draws[pass] += draws;
    s_last = clock_type::now();
}

// One frame of the frozen world: drawn, not updated, so every frame shows the same picture.
void draw_frozen(const char* picture = nullptr) {
    app_draw_result_t result;
    app_frame_begin(&g_input_snapshot);
    app_draw(&result, &g_game, &g_input_snapshot);
    if (picture) gl_save_png(gl_read_back(), picture);
    app_frame_present(&result);
    app_frame_end(&g_game);
}

struct view_t {
    const char* name;
    int stage;  // the views are reached in this order along one play
};

const view_t k_views[] = {{"f1_intro", 0}, {"f1_start_room", 1}, {"f1_corridor", 2}, {"f2_open_plan", 3},
                          {"f3_lab", 4}};
int s_stage = -1;
bool s_started = false;

// Brings the game to a start room on floor f (0-based), playing, with the floor uploaded.
void enter_floor(int32_t f) {
    flow_start_level(&g_game, f);
    flow_begin_intro(&g_game, 0);
    flow_begin_play(&g_game);
    step(4);
    frame(30);
}

void settle_at(float x, float z, float yaw) {
    player_teleport(&g_game.run, x, z, yaw);
    step(60);
    frame(10);
}

// Moves the play on to the view's stage; false when the game did not get there.
bool reach(int stage, std::string* error) {
    if (!s_started) {
        play::empty_storage("corvessa_bench_gpu");
        play::start_game();
        g_progress.howto_seen = 1;
        g_progress.seed_base = 0x5eed1234u;  // the same NPCs and loot every run
        if (GLFWwindow* window = (GLFWwindow*)g_ov_window.native) glfwSetWindowSize(window, 1280, 720);
        for (int i = 0; i < 20 && g_ov_window.framebuffer_width != 1280; ++i) frame(1, false);
        s_started = true;
        if (g_ov_window.framebuffer_width != 1280 || g_ov_window.framebuffer_height != 720) {
            *error = "the window would not take 1280x720";
            return false;
        }
        if (!play::wait_for_film_pictures()) {
            *error = "the film's pictures never came";
            return false;
        }
        key(OV_KEY_SPACE, true);
        for (int i = 0; i < 240 && app_film_progress(nullptr, nullptr); ++i) step();
        key(OV_KEY_SPACE, false);
    }
    while (s_stage < stage) {
        switch (++s_stage) {
            case 0:  // the level intro's first shot
                step(34);
                frame(6);
                break;
            case 1:  // the closet, close behind her
                key(OV_KEY_SPACE, true);
                for (int i = 0; i < 240 && g_game.phase == GAME_PHASE_INTRO; ++i) step();
                key(OV_KEY_SPACE, false);
                step(4);
                frame(6);
                break;
            case 2:  // out into the corridor
                key(OV_KEY_W, true);
                step(90);
                key(OV_KEY_W, false);
                step(1);
                frame(4);
                break;
            case 3:
                enter_floor(1);
                settle_at(22.0f, -4.0f, 3.14159265f);
                break;
            case 4:
                enter_floor(2);
                settle_at(25.0f, -7.0f, 3.14159265f);
                break;
        }
    }
    if (g_game.phase != GAME_PHASE_INTRO && g_game.phase != GAME_PHASE_RUN) {
        *error = "the play left the floor before the view";
        return false;
    }
    return true;
}

template <typename T>
T median(T* v, int n) {
    std::sort(v, v + n);
    return v[n / 2];
}

struct view_result_t {
    double ms[k_passes];
    uint32_t draws[k_passes];
    double frame_ms, fps;
    bool done;
};
view_result_t s_results[sizeof k_views / sizeof *k_views];

void BM_GpuFrame(benchmark::State& state) {
    const int v = (int)state.range(0);
    std::string error;
    if (!reach(k_views[v].stage, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    view_result_t& r = s_results[v];
    for (auto _ : state) {
        draw_frozen((std::string("gpu_") + k_views[v].name + ".png").c_str());
        static frame_profile_t frames[k_frames];
        ov_gfx_set_mark_hook(on_mark);
        for (int i = 0; i < k_warm_up + k_frames; ++i) {
            s_current = {};
            glFinish();
            draw_frozen();
            for (double ms : s_current.ms) s_current.total_ms += ms;
            if (i >= k_warm_up) frames[i - k_warm_up] = s_current;
        }
        ov_gfx_set_mark_hook(nullptr);
        double column[k_frames];
        for (int p = 0; p < k_passes; ++p) {
            for (int i = 0; i < k_frames; ++i) column[i] = frames[i].ms[p];
            r.ms[p] = median(column, k_frames);
            r.draws[p] = frames[0].draws[p];
        }
        for (int i = 0; i < k_frames; ++i) column[i] = frames[i].total_ms;
        r.frame_ms = median(column, k_frames);
        // The same frames without the flushes, as the game draws them (CPU work included).
        glFinish();
        const clock_type::time_point start = clock_type::now();
        for (int i = 0; i < k_frames; ++i) draw_frozen();
        glFinish();
        r.fps = k_frames * 1000.0 / since(start);
        r.done = true;
        state.SetIterationTime(r.frame_ms * 1e-3);
    }
    for (int p = 0; p < k_passes; ++p) state.counters[k_pass_names[p]] = r.ms[p];
    state.counters["fps"] = r.fps;
    state.SetLabel(k_views[v].name);
}

void print_table() {
    std::printf("\nGPU ms per pass (glFinish-bounded wall time, median of %d frames after %d warm-up), draw calls in []\n",
                k_frames, k_warm_up);
    std::printf("%-14s", "pass");
    for (const view_t& v : k_views) std::printf(" %18s", v.name);
    std::printf("\n");
    for (int p = 0; p < k_passes; ++p) {
        std::printf("%-14s", k_pass_names[p]);
        for (const view_result_t& r : s_results) {
            if (!r.done) {
                std::printf(" %18s", "-");
                continue;
            }
            char cell[32];
            std::snprintf(cell, sizeof cell, "%.2f [%u]", r.ms[p], r.draws[p]);
            std::printf(" %18s", cell);
        }
        std::printf("\n");
    }
    std::printf("%-14s", "frame");
    for (const view_result_t& r : s_results) std::printf(" %18.2f", r.done ? r.frame_ms : 0.0);
    std::printf("\n%-14s", "fps (no flush)");
    for (const view_result_t& r : s_results) std::printf(" %18.2f", r.done ? r.fps : 0.0);
    std::printf("\n");
}

}  // namespace

BENCHMARK(BM_GpuFrame)->DenseRange(0, (int)(sizeof k_views / sizeof *k_views) - 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    print_table();
    if (s_started) play::stop_game();
    benchmark::Shutdown();
    return 0;
}
