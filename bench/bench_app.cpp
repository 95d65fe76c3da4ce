// The game program without a window: the recording graphics backend (log off) stands in for the GPU,
// and the window calls are redirected at link time (see CMakeLists.txt) to do-nothing stand-ins. The
// built packs are found beside the benchmark (a link to bin/assets).
// Boot: start-up, boot load and the first presented frame. Frame: one whole app_frame on floor 2 with
// the heroine among the most NPCs (simulation, scene, characters, UI, audio director), and the heap
// allocations of such a frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_main.h"
#include "bench/heap_count.h"
#include "engine/core/app.h"
#include "engine/core/window.h"
#include "engine/resource/atlas.h"
#include "game/app/app.h"
#include "game/app/cursor.h"
#include "engine/core/hash.h"
#include "engine/resource/resource.h"
#include "game/app/game_context.h"
#include "game/heist/phys.h"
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

// Frames until the game pack is in and its assets are usable (the film gate opens on it); false
// when the pack failed or is not in after about two seconds of frames.
static bool frames_until_packs_ready(void) {
    uint32_t game = ov_hash32("vess/game");
    for (int i = 0; i < 2000 && ov_res_pack_state(game) != OV_PACK_PARSED; i++) {
        if (ov_res_pack_state(game) == OV_PACK_FAILED) break;
        app_frame(0.0);
        usleep(1000);
    }
    if (ov_res_pack_state(game) != OV_PACK_PARSED) return false;
    for (int i = 0; i < 60; i++) app_frame(0.0);
    return true;
}

// Starts the game and waits for its packs; says so and stops the benchmark when they are missing.
static bool bench_start_with_packs(benchmark::State& state) {
    bench_setup_once();
    bench_start();
    if (frames_until_packs_ready()) return true;
    state.SkipWithError("the game pack did not load: build the packs target (assets/ beside the benchmark)");
    bench_stop();
    return false;
}

// Floor 2 in play (floors count from 0 in the flow), the heroine moved next to the NPC with the most
// other NPCs within 8 m, so the view holds the most characters the floor brings together. A fresh
// save takes its seed from the clock; a fixed one gives every launch the same layout and crowd.
static void start_busiest_floor2(void) {
    g_progress.howto_seen = 1;
    g_progress.seed_base = 4242;
    flow_start_level(&g_game, 1);
    flow_set_phase(&g_game, GAME_PHASE_RUN);
    heist_run_t* run = &g_game.run;
    int32_t best = -1, best_count = -1;
    for (int32_t i = 0; i < run->npc_count; i++) {
        phys_vec3_t a = phys_body_position(run->npcs[i].body);
        int32_t count = 0;
        for (int32_t j = 0; j < run->npc_count; j++) {
            phys_vec3_t b = phys_body_position(run->npcs[j].body);
            float dx = a.x - b.x, dz = a.z - b.z;
            count += dx * dx + dz * dz < 64.0f;
        }
        if (count > best_count) best = i, best_count = count;
    }
    if (best >= 0) {
        phys_vec3_t at = phys_body_position(run->npcs[best].body);
        at.x += 1.5f;
        phys_body_set_transform(run->player_body, at, phys_quat_t{0.0f, 0.0f, 0.0f, 1.0f});
    }
    for (int i = 0; i < 30; i++) app_frame(0.0);
}

// Budget: 1 ms of the main thread's CPU time a frame.
static void BM_AppFrameFloor2(benchmark::State& state) {
    if (!bench_start_with_packs(state)) return;
    start_busiest_floor2();
    for (auto _ : state) app_frame(0.0);
    // One recorded frame says how much it drew.
    g_fake.calls.clear();
    g_fake.record = 1;
    app_frame(0.0);
    g_fake.record = 0;
    state.counters["draws"] = (double)(fake_count("draw_elements") + fake_count("draw_arrays"));
    g_fake.calls.clear();
    state.counters["npcs"] = (double)g_game.run.npc_count;
    state.counters["run_phase"] = g_game.phase == GAME_PHASE_RUN;
    bench_stop();
}
// A fixed frame count, so every launch times the same stretch of play.
BENCHMARK(BM_AppFrameFloor2)->Iterations(600)->Unit(benchmark::kMicrosecond);
static const bench_cpu_budget_t s_frame_budget("BM_AppFrameFloor2", 1e-3);

// Heap calls of steady frames on floor 2: the counter heap_calls must stay 0, and the benchmark
// reports an error when it does not.
static void BM_AppFrameFloor2Allocations(benchmark::State& state) {
    if (!bench_start_with_packs(state)) return;
    start_busiest_floor2();
    // The music pack streams in behind play; its arrival is a load, not a steady frame.
    uint32_t music = ov_hash32("vess/music");
    auto music_loading = [music] {
        uint8_t s = ov_res_pack_state(music);
        return s != OV_PACK_IDLE && s != OV_PACK_PARSED && s != OV_PACK_FAILED;
    };
    for (int i = 0; i < 2000 && music_loading(); i++) {
        app_frame(0.0);
        usleep(1000);
    }
    for (int i = 0; i < 120; i++) app_frame(0.0);
    uint64_t total = 0, frames = 0;
    for (auto _ : state) {
        total += heap_calls_of([] { app_frame(0.0); });
        frames++;
    }
    state.counters["heap_calls"] = (double)total;
    state.counters["heap_calls_per_frame"] = frames ? (double)total / (double)frames : 0.0;
    bench_stop();
    if (total != 0) state.SkipWithError("steady frames called the heap");
}
BENCHMARK(BM_AppFrameFloor2Allocations)->Iterations(300);
