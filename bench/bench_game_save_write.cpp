#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/clock.h"
#include "game/save/game_save.h"
#include "game/save/game_state.h"

// One save attempt of the full document (build, print, atomic write) as the autosave
// makes it, on tmpfs and on the real disk. Reports p50 and p99 per save over 1000 saves.
static void bench_save_write(benchmark::State& state, const char* parent) {
    static bool registered = false;
    if (!registered) {
        game_save_register_fragment(&game_state_fragment);
        registered = true;
    }
    std::string pattern = std::string(parent) + "/ov_bench_save_XXXXXX";
    if (!mkdtemp(pattern.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    game_storage_native_set_root(pattern.c_str());
    game_save_init();
    // Every field away from its default, so the document is as long as it gets.
    g_progress = {0x1f, 3, 999999999, 10, 10, 10, 5, 10, 123456, 999999999, 77, 55, 66, 44, 1, 1, 2,
                  1,    1, 1, 1,         1,  987654, 876543, 765432, 0xffffffffu, 0, 0x9e3779b9u, 54321, 43210, 32109};
    std::vector<double> samples;
    samples.reserve(1000);
    char err[GAME_SAVE_REASON_CAP] = "";
    for (auto _ : state) {
        g_progress.premium = (int32_t)(samples.size() % 1000);
        game_save_mark_dirty();
        uint64_t start = ov_time_nanoseconds();
        bool ok = game_save_write(err, sizeof err, false);
        samples.push_back((double)(ov_time_nanoseconds() - start) / 1000.0);
        if (!ok) state.SkipWithError(err);
    }
    std::sort(samples.begin(), samples.end());
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    game_storage_native_set_root(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
}

static void BM_game_save_write_tmpfs(benchmark::State& state) { bench_save_write(state, "/dev/shm"); }
BENCHMARK(BM_game_save_write_tmpfs)->Iterations(1000)->Unit(benchmark::kMicrosecond);

static void BM_game_save_write_disk(benchmark::State& state) { bench_save_write(state, "/var/tmp"); }
BENCHMARK(BM_game_save_write_disk)->Iterations(1000)->Unit(benchmark::kMicrosecond);
