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
// under artifacts/ beside the program. Run it under xvfb-run when there is no display (scripts/bench
// does).
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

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

using clock_type = std::chrono::steady_clock;

struct frame_profile_t {
    double ms[k_passes], cpu_ms[k_passes], main_ms[k_passes];
    uint32_t draws[k_passes];
    double total_ms, total_cpu_ms, total_main_ms;
};

frame_profile_t s_current;
clock_type::time_point s_last;
double s_last_cpu, s_last_main;

double clock_ms(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec * 1e-6;
}
double cpu_now_ms() { return clock_ms(CLOCK_PROCESS_CPUTIME_ID); }
double main_now_ms() { return clock_ms(CLOCK_THREAD_CPUTIME_ID); }

double since(clock_type::time_point t) { return std::chrono::duration<double, std::milli>(clock_type::now() - t).count(); }

// Every mark ends a pass: finish it, charge its time and draws, and start the next.
void on_mark(uint32_t id, uint32_t draws) {
    glFinish();
    if (id == RENDER_MARK_SCENE_BEGIN) {
        s_last = clock_type::now();
        s_last_cpu = cpu_now_ms();
        s_last_main = main_now_ms();
        return;
    }
    const int pass = id == OV_GFX_MARK_END ? k_ui : (int)(id - RENDER_MARK_SHADOW_STATIC);
    if (pass < 0 || pass >= k_passes) return;
    s_current.ms[pass] += since(s_last);
    s_current.cpu_ms[pass] += cpu_now_ms() - s_last_cpu;
    s_current.main_ms[pass] += main_now_ms() - s_last_main;
    s_current.draws[pass] += draws;
    s_last = clock_type::now();
    s_last_cpu = cpu_now_ms();
    s_last_main = main_now_ms();
}

template <typename T>
T median(T* v, int n) {
    std::sort(v, v + n);
    return v[n / 2];
}

struct view_result_t {
    double ms[k_passes], cpu_ms[k_passes], main_ms[k_passes];
    uint32_t draws[k_passes];
    double frame_ms, frame_cpu_ms, frame_main_ms, fps;
    bool done;
};
view_result_t s_results[gpu_views::k_view_count];

void BM_GpuFrame(benchmark::State& state) {
    const int v = (int)state.range(0);
    std::string error;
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
            for (double ms : s_current.ms) s_current.total_ms += ms;
            for (double ms : s_current.cpu_ms) s_current.total_cpu_ms += ms;
            for (double ms : s_current.main_ms) s_current.total_main_ms += ms;
            if (i >= k_warm_up) frames[i - k_warm_up] = s_current;
        }
        ov_gfx_set_mark_hook(nullptr);
        double column[k_frames];
        for (int p = 0; p < k_passes; ++p) {
            for (int i = 0; i < k_frames; ++i) column[i] = frames[i].ms[p];
            r.ms[p] = median(column, k_frames);
            for (int i = 0; i < k_frames; ++i) column[i] = frames[i].cpu_ms[p];
            r.cpu_ms[p] = median(column, k_frames);
            for (int i = 0; i < k_frames; ++i) column[i] = frames[i].main_ms[p];
            r.main_ms[p] = median(column, k_frames);
            r.draws[p] = frames[0].draws[p];
        }
        for (int i = 0; i < k_frames; ++i) column[i] = frames[i].total_ms;
        r.frame_ms = median(column, k_frames);
        for (int i = 0; i < k_frames; ++i) column[i] = frames[i].total_cpu_ms;
        r.frame_cpu_ms = median(column, k_frames);
        for (int i = 0; i < k_frames; ++i) column[i] = frames[i].total_main_ms;
        r.frame_main_ms = median(column, k_frames);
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
    state.counters["frame cpu"] = r.frame_cpu_ms;
    state.counters["frame main"] = r.frame_main_ms;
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
            std::snprintf(cell, sizeof cell, "%.1f / %.1f / %.1f [%u]", r.ms[p], r.cpu_ms[p], r.main_ms[p], r.draws[p]);
            std::printf(" %28s", cell);
        }
        std::printf("\n");
    }
    std::printf("%-14s", "frame");
    for (const view_result_t& r : s_results) {
        char cell[48];
        std::snprintf(cell, sizeof cell, "%.1f / %.1f / %.1f", r.frame_ms, r.frame_cpu_ms, r.frame_main_ms);
        std::printf(" %28s", r.done ? cell : "-");
    }
    std::printf("\n%-14s", "fps (no flush)");
    for (const view_result_t& r : s_results) std::printf(" %28.2f", r.done ? r.fps : 0.0);
    std::printf("\n");
}

}  // namespace

BENCHMARK(BM_GpuFrame)->DenseRange(0, gpu_views::k_view_count - 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    print_table();
    gpu_views::stop();
    benchmark::Shutdown();
    return 0;
}
