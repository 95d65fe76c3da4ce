// The game program without a window: the recording graphics backend (log off) stands in for the GPU,
// and the window calls are redirected at link time (see CMakeLists.txt) to do-nothing stand-ins.
// Boot: start-up, boot load and the first presented frame. Frame: one whole app_frame on floor 2.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/core/app.h"
#include "engine/core/window.h"
#include "engine/resource/atlas.h"
#include "game/app/app.h"
#include "game/app/cursor.h"
#include "game/save/progress.h"
#include "tests/engine/gfx/fake_gl.h"

extern "C" {
void __wrap__Z14ov_window_initv(void) {
    g_ov_window.framebuffer_width = g_ov_window.width;
    g_ov_window.framebuffer_height = g_ov_window.height;
    g_ov_window.pixel_ratio = 1.0f;
}
void __wrap__Z14ov_window_pollv(void) {}
uint8_t __wrap__Z22ov_window_should_closev(void) { return 0; }
void __wrap__Z22ov_window_swap_buffersv(void) {}
void __wrap__Z18ov_window_shutdownv(void) {}
// The save registry keeps every registration; the game registers once per program.
void __real__Z27game_save_register_fragmentPK20game_save_fragment_t(const void*);
void __wrap__Z27game_save_register_fragmentPK20game_save_fragment_t(const void* fragment) {
    static bool done;
    if (!done) __real__Z27game_save_register_fragmentPK20game_save_fragment_t(fragment);
    done = true;
}
}

static uint8_t no_focus(int32_t*, int32_t*) { return 0; }
static void no_capture(int32_t, int32_t) {}
static void no_release(void) {}
static uint8_t no_read(double*, double*) { return 0; }
static void no_move(double, double) {}
static const input_cursor_backend_t k_no_cursor = {no_focus, no_capture, no_release, no_read, no_move};

static void bench_setup_once(void) {
    static bool done;
    if (done) return;
    done = true;
    std::string root = std::filesystem::temp_directory_path() / ("corvessa_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    setenv("GAME_STORAGE_ROOT", root.c_str(), 1);
    ov_engine_config_t engine = {"Corvessa"};
    ov_engine_init(&engine);
    input_set_cursor_backend(&k_no_cursor);
    g_ov_app.dt = 1.0f / 60.0f;
}

static void bench_start(void) {
    fake_reset();
    g_fake.record = 0;
    app_startup();
    app_boot(&g_game);
}

static void bench_stop(void) {
    app_pre_shutdown(&g_game);
    app_shutdown();
    ov_atlas_shutdown();  // the game starts once; a second start-up in one process needs the handler freed
}

static void BM_BootToFirstFrame(benchmark::State& state) {
    bench_setup_once();
    for (auto _ : state) {
        bench_start();
        app_frame(0.0);
        state.PauseTiming();
        bench_stop();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BootToFirstFrame)->Iterations(20)->Unit(benchmark::kMillisecond);

static void BM_AppFrameFloor2(benchmark::State& state) {
    bench_setup_once();
    bench_start();
    g_progress.howto_seen = 1;
    flow_start_level(&g_game, 2);
    flow_set_phase(&g_game, GAME_PHASE_RUN);  // moves the game on: the film gate lets go
    app_frame(0.0);
    for (auto _ : state) app_frame(0.0);
    bench_stop();
}
BENCHMARK(BM_AppFrameFloor2)->Unit(benchmark::kMicrosecond);
