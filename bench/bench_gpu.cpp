// The frame's GPU cost per pass: the real game on a real OpenGL context at 1280x720, frozen on
// fixed views of the three floors, each frame replayed with a glFinish at every pass boundary.
// Software rasterizers (llvmpipe) answer GL_TIME_ELAPSED with the span of the whole binned scene,
// so the times here are wall-clock between glFinish points: each pass's own rasterization, plus
// the small cost of one flush per pass. Beside each wall time stand the process CPU time over the
// same span (the rasterizer threads' work summed), which a busy machine does not inflate, and the
// main thread's share of it: the software rasterizer's vertex work, triangle set-up and binning run
// there, so it bounds the frame rate wherever the rasterizer threads wait for it. Per view:
// milliseconds and replayed draw calls per pass, the median of 20 frames after 5 warm-up frames,
// and the frames per second of the same frames drawn without the flushes. Pictures of the views go
// under artifacts/ in the build folder (OV_BINARY_DIR, which scripts/bench sets; the current folder
// without it). Run it under xvfb-run when there is no display (scripts/bench does).
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "bench/bench_main.h"
#include "game/render/render.h"
#include "tests/game/app/gpu_views.h"

namespace {

using gpu_views::draw_frozen;
using gpu_views::k_views;

const char* const k_pass_names[] = {"shadow static", "shadow actor", "bloom draw", "bloom blur", "main clear",
                                    "prepass",       "opaque",       "skinned",    "outlines",   "glass",
                                    "fx",            "composite",    "ui"};
constexpr int k_passes = (int)(sizeof k_pass_names / sizeof *k_pass_names);
constexpr int k_ui = k_passes - 1;
constexpr int k_warm_up = 5, k_frames = 20;

// The three clocks every pass is measured on: wall, the whole process's CPU, the main thread's CPU.
enum { k_wall, k_cpu, k_main, k_clocks };
const clockid_t k_clock_ids[k_clocks] = {CLOCK_MONOTONIC, CLOCK_PROCESS_CPUTIME_ID, CLOCK_THREAD_CPUTIME_ID};

struct frame_profile_t {
    double ms[k_clocks][k_passes];
    uint32_t draws[k_passes];
    double total_ms[k_clocks];
};

frame_profile_t s_current;
double s_last[k_clocks];

double clock_ms(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec * 1e-6;
}

void read_clocks(double out[k_clocks]) {
    for (int c = 0; c < k_clocks; ++c) out[c] = clock_ms(k_clock_ids[c]);
}

// Every mark ends a pass: finish it, charge its time and draws, and start the next.
void on_mark(uint32_t id, uint32_t draws) {
    glFinish();
    double now[k_clocks];
    read_clocks(now);
    const int pass = id == OV_GFX_MARK_END ? k_ui : (int)(id - RENDER_MARK_SHADOW_STATIC);
    if (id != RENDER_MARK_SCENE_BEGIN) {
        if (pass < 0 || pass >= k_passes) return;
        for (int c = 0; c < k_clocks; ++c) s_current.ms[c][pass] += now[c] - s_last[c];
        s_current.draws[pass] += draws;
    }
    std::copy(now, now + k_clocks, s_last);
}

template <typename T>
T median(T* v, int n) {
    std::sort(v, v + n);
    return v[n / 2];
}

struct view_result_t {
    double ms[k_clocks][k_passes];
    uint32_t draws[k_passes];
    double frame_ms[k_clocks], fps;
    bool done;
};
view_result_t s_results[gpu_views::k_view_count];

void BM_GpuFrame(benchmark::State& state) {
    const int v = (int)state.range(0);
    std::string error;
    // The play only goes forward: a view it has passed can no longer be drawn, and drawing the
    // current one under the earlier view's name would time the wrong picture. Repetitions of a view
    // follow one another, so they draw the same frozen view again.
    if (gpu_views::s_stage > k_views[v].stage) {
        error = std::string("the play is already past ") + k_views[v].name +
                ": the views run in the order they are played (no random interleaving)";
        state.SkipWithError(error.c_str());
        return;
    }
    if (!gpu_views::reach(k_views[v].stage, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    view_result_t& r = s_results[v];
    for (auto _ : state) {
        gl_image_t picture;
        draw_frozen(&picture);
        gl_save_png(picture, std::string("gpu_") + k_views[v].name + ".png");
        static frame_profile_t frames[k_frames];
        ov_gfx_set_mark_hook(on_mark);
        for (int i = 0; i < k_warm_up + k_frames; ++i) {
            s_current = {};
            glFinish();
            draw_frozen();
            for (int c = 0; c < k_clocks; ++c)
                for (double ms : s_current.ms[c]) s_current.total_ms[c] += ms;
            if (i >= k_warm_up) frames[i - k_warm_up] = s_current;
        }
        ov_gfx_set_mark_hook(nullptr);
        double column[k_frames];
        for (int c = 0; c < k_clocks; ++c) {
            for (int p = 0; p < k_passes; ++p) {
                for (int i = 0; i < k_frames; ++i) column[i] = frames[i].ms[c][p];
                r.ms[c][p] = median(column, k_frames);
            }
            for (int i = 0; i < k_frames; ++i) column[i] = frames[i].total_ms[c];
            r.frame_ms[c] = median(column, k_frames);
        }
        for (int p = 0; p < k_passes; ++p) r.draws[p] = frames[0].draws[p];
        // The same frames without the flushes, as the game draws them (CPU work included).
        glFinish();
        const double start = clock_ms(CLOCK_MONOTONIC);
        for (int i = 0; i < k_frames; ++i) draw_frozen();
        glFinish();
        r.fps = k_frames * 1000.0 / (clock_ms(CLOCK_MONOTONIC) - start);
        r.done = true;
        state.SetIterationTime(r.frame_ms[k_wall] * 1e-3);
    }
    for (int p = 0; p < k_passes; ++p) state.counters[k_pass_names[p]] = r.ms[k_wall][p];
    state.counters["frame cpu"] = r.frame_ms[k_cpu];
    state.counters["frame main"] = r.frame_ms[k_main];
    state.counters["fps"] = r.fps;
    state.SetLabel(k_views[v].name);
}

void print_table() {
    std::printf("\nms per pass: glFinish-bounded wall time / process CPU time / main thread CPU time, median of %d"
                " frames after %d warm-up; draw calls in []\n",
                k_frames, k_warm_up);
    std::printf("%-14s", "pass");
    for (const gpu_views::view_t& v : k_views) std::printf(" %28s", v.name);
    std::printf("\n");
    for (int p = 0; p < k_passes; ++p) {
        std::printf("%-14s", k_pass_names[p]);
        for (const view_result_t& r : s_results) {
            if (!r.done) {
                std::printf(" %28s", "-");
                continue;
            }
            char cell[48];
            std::snprintf(cell, sizeof cell, "%.1f / %.1f / %.1f [%u]", r.ms[k_wall][p], r.ms[k_cpu][p], r.ms[k_main][p],
                          r.draws[p]);
            std::printf(" %28s", cell);
        }
        std::printf("\n");
    }
    std::printf("%-14s", "frame");
    for (const view_result_t& r : s_results) {
        char cell[48];
        std::snprintf(cell, sizeof cell, "%.1f / %.1f / %.1f", r.frame_ms[k_wall], r.frame_ms[k_cpu], r.frame_ms[k_main]);
        std::printf(" %28s", r.done ? cell : "-");
    }
    std::printf("\n%-14s", "fps (no flush)");
    for (const view_result_t& r : s_results) std::printf(" %28.2f", r.done ? r.fps : 0.0);
    std::printf("\n");
}

}  // namespace

BENCHMARK(BM_GpuFrame)->DenseRange(0, gpu_views::k_view_count - 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    const int result = bench_run(&argc, argv);
    print_table();
    gpu_views::stop();
    return result;
}
