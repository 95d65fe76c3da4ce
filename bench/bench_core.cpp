/*
 * Times basic pieces of the core layer one at a time: CRC-32 over a large buffer, the handle pool,
 * the arena, UTF-8 decoding and the logging of a repeated line. The three CRC benchmarks read the
 * same shared buffer, so their byte rates compare directly, and the first also times its CRC
 * against zlib's after its loop to check a budget. Set-up is done before each benchmark loop and
 * stays out of the measured time.
 */
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "engine/core/arena.h"
#include "engine/core/bits.h"
#include "engine/core/log.h"
#include "engine/core/pool.h"

// Filled on the first call and kept, because the library may run a benchmark function several
// times. The fixed seed gives the same bytes in every run.
static const std::vector<uint8_t>& bench_buffer() {
    static std::vector<uint8_t> buf = [] {
        std::vector<uint8_t> b(64u << 20);
        std::mt19937 rng(1);
        for (uint8_t& x : b) x = (uint8_t)rng();
        return b;
    }();
    return buf;
}

// The fastest of a few passes of a CRC over the buffer, in seconds of the thread's CPU time.
template <typename Crc>
static double fastest_pass(const std::vector<uint8_t>& b, Crc crc) {
    // Larger than any real pass, so the first pass always replaces it.
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        const double start = bench_thread_seconds();
        benchmark::DoNotOptimize(crc(b.data(), b.size()));
        best = std::min(best, bench_thread_seconds() - start);
    }
    return best;
}

// Budget: at least twice zlib's speed, both timed here on the same buffer.
static void BM_crc32_ov(benchmark::State& state) {
    const std::vector<uint8_t>& b = bench_buffer();
    for (auto _ : state) benchmark::DoNotOptimize(ov_crc32(b.data(), (uint32_t)b.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)b.size());
    const double ours = fastest_pass(b, [](const uint8_t* p, size_t n) { return ov_crc32(p, (uint32_t)n); });
    const double zlib = fastest_pass(b, [](const uint8_t* p, size_t n) { return (uint32_t)crc32(0, p, (uInt)n); });
    // With 10 ms for ours and 30 ms for zlib this is 3. The budget check takes the inverse, 0.33,
    // so its limit of 0.5 stands for a speedup of 2.
    const double speedup = ours > 0.0 ? zlib / ours : 0.0;
    state.counters["x_zlib"] = speedup;
    // As a time: at most half of zlib's.
    bench_check_budget(state, "ov_crc32's time against zlib's", ours / zlib, 0.5, "x");
}
BENCHMARK(BM_crc32_ov)->Unit(benchmark::kMillisecond);

// The byte-table path that CPUs without carry-less multiplies take.
static void BM_crc32_ov_tables(benchmark::State& state) {
    const std::vector<uint8_t>& b = bench_buffer();
    for (auto _ : state) benchmark::DoNotOptimize(ov_crc32_tables(b.data(), (uint32_t)b.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)b.size());
}
BENCHMARK(BM_crc32_ov_tables)->Unit(benchmark::kMillisecond);

static void BM_crc32_zlib(benchmark::State& state) {
    const std::vector<uint8_t>& b = bench_buffer();
    for (auto _ : state) benchmark::DoNotOptimize(crc32(0, b.data(), (uInt)b.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)b.size());
}
BENCHMARK(BM_crc32_zlib)->Unit(benchmark::kMillisecond);

static void BM_pool_alloc_release(benchmark::State& state) {
    ov_pool_t pool;
    ov_pool_init(&pool, 4096);
    for (auto _ : state) {
        // The handle goes back before the next round, so the loop holds one at a time.
        ov_handle_t h = ov_pool_alloc(&pool);
        benchmark::DoNotOptimize(h);
        ov_pool_release(&pool, h);
    }
    ov_pool_free(&pool);
}
BENCHMARK(BM_pool_alloc_release);

static void BM_arena_alloc(benchmark::State& state) {
    alignas(8) static uint8_t mem[1 << 20];
    ov_arena_t arena;
    ov_arena_init(&arena, mem, sizeof mem);
    for (auto _ : state) {
        // An allocation needs at most 24 bytes plus 7 of alignment padding, so with 64 left it
        // still fits.
        if (arena.capacity - arena.offset < 64) ov_arena_reset(&arena);
        benchmark::DoNotOptimize(ov_arena_alloc(&arena, 24, 8));
    }
}
BENCHMARK(BM_arena_alloc);

static void BM_utf8_decode_mixed(benchmark::State& state) {
    std::string text;
    while (text.size() < (1u << 20)) text += "Lin \xD0\xBA\xD1\x80\xD0\xB0\xD0\xB4\xD1\x91\xD1\x82 GPU cards, \xD1\x8D\xD1\x82\xD0\xB0\xD0\xB6 2. ";
    for (auto _ : state) {
        // The decoder state carries over from byte to byte and starts afresh for each pass over
        // the text.
        uint32_t st = 0, cp = 0, sum = 0;
        for (unsigned char c : text) {
            // Zero marks a finished code point; the earlier bytes of a multi-byte sequence add
            // nothing to the sum.
            if (ov_utf8_decode(&st, &cp, c) == 0) sum += cp;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_utf8_decode_mixed);

static void BM_log_repeat_full_table(benchmark::State& state) {
    // Fill the de-dup table once (the lines go to stdout, silenced here).
    FILE* saved = stdout;
    stdout = fopen("/dev/null", "w");
    for (int i = 0; i < 1100; i++) ov_log(OV_LOG_INFO, "core", "fill %d", i);
    // The fill loop ran up to 1099, so this line has been logged before and is a repeat.
    for (auto _ : state) benchmark::DoNotOptimize(ov_log(OV_LOG_INFO, "core", "fill %d", 1023));
    fclose(stdout);
    // Put back before returning, so that later output reaches the real stdout.
    stdout = saved;
}
BENCHMARK(BM_log_repeat_full_table);
