// Region lookup by name hash in an atlas of 2048 regions (budget: 30 ns per lookup).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "engine/core/hash.h"
#include "engine/core/log.h"
#include "engine/resource/atlas.h"
#include "engine/resource/resource.h"
#include "tools/pack/atlas_writer.h"
#include "tools/pack/pack_writer.h"

namespace {

// Zero until bench_setup has run; a nonzero handle marks the setup as done.
uint32_t g_atlas;
std::vector<uint64_t> g_names;

// Builds the atlas in memory and loads it as a pack: the regions are written as an atlas, the
// atlas is wrapped in a pack, and the pack is parsed under the mounted id 1. Both benchmarks call
// this, so either can run alone, and later calls return at once. A failed step aborts instead of
// letting lookups be timed on a bad atlas.
void bench_setup(void) {
    if (g_atlas) return;
    ov_log_set_min_level(3);
    ov_res_init(nullptr);
    ov_atlas_init();
    ov_atlas_src_t src;
    src.scale = 1.0f;
    src.pages.push_back(ov_hash64("bench/page0"));
    for (uint32_t i = 0; i < 2048; i++) {
        std::string name = "sprite" + std::to_string(i);
        src.regions.push_back(ov_atlas_src_quad(name, 0, 16, 16, 0, 0, 65535, 65535));
        // Kept in the order of creation, so g_names[i] is the hash of sprite i.
        g_names.push_back(ov_hash64(name.c_str()));
    }
    std::vector<uint8_t> atlas;
    std::string error;
    if (!ov_atlas_write(&src, &atlas, &error)) abort();
    ov_pack_writer_t w;
    ov_pack_writer_init(&w);
    ov_pack_writer_add(&w, "bench/atlas", OV_ASSET_ATLAS, atlas.data(), atlas.size());
    std::vector<uint8_t> bytes;
    if (!ov_pack_writer_build(&w, &bytes, &error)) abort();
    g_atlas = ov_res_request(ov_hash64("bench/atlas"), OV_ASSET_ATLAS);
    ov_res_mount(1, 0);
    uint8_t* copy = (uint8_t*)malloc(bytes.size());
    memcpy(copy, bytes.data(), bytes.size());
    if (parse_pack(1, copy, (uint32_t)bytes.size()) != 0) abort();
    ov_res_set_activation_budget(0.0f);
    ov_res_update();
    // The single update above has to make the atlas ready with all its regions.
    if (!ov_res_is_ready(g_atlas) || ov_atlas_region_count(g_atlas) != 2048) abort();
}

void BM_FindRegion2048(benchmark::State& state) {
    bench_setup();
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ov_atlas_find_region(g_atlas, g_names[i]));
        // Wraps 2047 to 0; the mask works only for a power of two and has to match the size of
        // g_names.
        i = (i + 1) & 2047;
    }
}
BENCHMARK(BM_FindRegion2048);
static const bench_cpu_budget_t s_budget_1("BM_FindRegion2048", 30e-9);

void BM_FindRegionMiss(benchmark::State& state) {
    bench_setup();
    uint64_t miss = ov_hash64("not a sprite");
    // Stepping the hash gives a different key each time, so one repeated search is not what gets
    // timed.
    for (auto _ : state) benchmark::DoNotOptimize(ov_atlas_find_region(g_atlas, miss++));
}
BENCHMARK(BM_FindRegionMiss);
static const bench_cpu_budget_t s_budget_2("BM_FindRegionMiss", 30e-9);

}  // namespace
