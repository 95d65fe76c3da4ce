/*
 * Times single save writes through game_storage_write into a fresh temporary folder and turns the
 * samples into median and 99th percentile counters. Both benchmarks run the same body and differ
 * only in the parent folder. The storage root must point at the new folder before the first write,
 * and it is reset before that folder is deleted.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/clock.h"
#include "game/save/game_storage.h"

// One atomic slot write of a save-sized text (about 64 KiB), on tmpfs and on
// the real disk, where the two fsyncs dominate. Reports p50 and p99 per write.
static void bench_storage_write(benchmark::State& state, const char* parent) {
    std::string pattern = std::string(parent) + "/ov_bench_storage_XXXXXX";
    // mkdtemp replaces the X's in place, so from here on pattern holds the real folder name used
    // for the root and the cleanup.
    if (!mkdtemp(pattern.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    game_storage_native_set_root(pattern.c_str());
    std::string text(64 * 1024, 'x');
    for (size_t i = 0; i < text.size(); i++) text[i] = (char)('a' + i % 26);
    std::vector<double> samples;
    samples.reserve(1000);
    for (auto _ : state) {
        // Changes one byte so consecutive writes never carry the same text.
        text[0] = (char)('a' + samples.size() % 26);
        uint64_t start = ov_time_nanoseconds();
        bool ok = game_storage_write("autosave", text.c_str(), false, nullptr, 0);
        samples.push_back((double)(ov_time_nanoseconds() - start) / 1000.0);
        if (!ok) state.SkipWithError("write failed");
    }
    std::sort(samples.begin(), samples.end());
    // With the 1000 fixed iterations, the sorted samples are read at index 500 and 990.
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    game_storage_native_set_root(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
}

static void BM_storage_write_tmpfs(benchmark::State& state) { bench_storage_write(state, "/dev/shm"); }
BENCHMARK(BM_storage_write_tmpfs)->Iterations(1000)->Unit(benchmark::kMicrosecond);

static void BM_storage_write_disk(benchmark::State& state) { bench_storage_write(state, "/var/tmp"); }
BENCHMARK(BM_storage_write_disk)->Iterations(1000)->Unit(benchmark::kMicrosecond);
