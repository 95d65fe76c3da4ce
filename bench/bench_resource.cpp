// Resource system costs: an update with nothing to do, one full binding resolution, and parsing a
// 2048-entry pack whose data region is one shared payload (so the CRC pass costs next to nothing).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/hash.h"
#include "engine/core/log.h"
#include "engine/resource/resource.h"
#include "tools/pack/pack_writer.h"

namespace {

uint32_t g_next_handle;
// Stands in for a real upload: it ignores the payload and returns a fresh non-zero handle, so
// activation costs next to nothing.
uint32_t bench_activate(const uint8_t*, uint32_t) { return ++g_next_handle; }

// Each benchmark starts the system here and ends with ov_res_shutdown, so none inherits another's
// packs or requests.
void bench_start(void) {
    ov_log_set_min_level(3);
    ov_res_init(nullptr);
    ov_asset_handler_t h = {};
    h.activate = bench_activate;
    ov_res_register_handler(OV_ASSET_TEXTURE, &h);
}

// Builds the smallest payload the texture check table describes: min_size zero bytes, with the
// magic at offset 0 and the version at offset 4.
std::vector<uint8_t> texture_payload(void) {
    const ov_asset_check_t& c = k_ov_asset_checks[OV_ASSET_TEXTURE];
    std::vector<uint8_t> p(c.min_size, 0);
    memcpy(p.data(), &c.magic, 4);
    memcpy(p.data() + 4, &c.version, 2);
    return p;
}

// The pack must already be mounted under id. parse_pack gets its own malloc'd copy, which is not
// freed here, so the caller's bytes stay reusable.
void parse_into(uint32_t id, const std::vector<uint8_t>& bytes) {
    uint8_t* copy = (uint8_t*)malloc(bytes.size());
    memcpy(copy, bytes.data(), bytes.size());
    if (parse_pack(id, copy, (uint32_t)bytes.size()) != 0) abort();
}

// 16 packs of 128 textures, every name requested, everything activated and bound.
void bench_fill(void) {
    bench_start();
    std::vector<uint8_t> p = texture_payload();
    // Pack k gets id k + 1 and priority k, so ids start at 1 while priorities start at 0.
    for (uint32_t k = 0; k < OV_RES_MAX_PACKS; k++) {
        ov_pack_writer_t w;
        ov_pack_writer_init(&w);
        for (uint32_t i = 0; i < 128; i++) {
            std::string name = "pack" + std::to_string(k) + "/tex" + std::to_string(i);
            ov_pack_writer_add(&w, name, OV_ASSET_TEXTURE, p.data(), p.size());
            // Requests go by hash, so this must hash exactly the name given to the writer.
            ov_res_request(ov_hash64(name.c_str()), OV_ASSET_TEXTURE);
        }
        std::vector<uint8_t> bytes;
        std::string error;
        ov_pack_writer_build(&w, &bytes, &error);
        ov_res_mount(k + 1, (int16_t)k);
        parse_into(k + 1, bytes);
    }
    ov_res_set_activation_budget(0.0f);
    // Both updates belong to the setup: activation and binding are finished before a caller starts
    // its timed loop.
    ov_res_update();
    ov_res_update();
}

void BM_UpdateNothingToDo(benchmark::State& state) {
    bench_fill();
    for (auto _ : state) ov_res_update();
    state.counters["assets"] = ov_res_asset_count();
    ov_res_shutdown();
}
BENCHMARK(BM_UpdateNothingToDo);

void BM_FullResolution(benchmark::State& state) {
    bench_fill();
    for (auto _ : state) {
        // Pack 1 was mounted with priority 0 by bench_fill, so this sets the value it already has.
        set_priority(1, 0);  // marks the bindings dirty without changing any
        ov_res_update();
    }
    ov_res_shutdown();
}
BENCHMARK(BM_FullResolution)->Unit(benchmark::kMicrosecond);

// Times parse_pack alone on a full table of entries. Mounting, copying and unmounting happen with
// the timer paused.
void BM_Parse2048Entries(benchmark::State& state) {
    bench_start();
    ov_pack_writer_t w;
    ov_pack_writer_init(&w);
    std::vector<uint8_t> p = texture_payload();
    uint32_t owner = ov_pack_writer_add(&w, "tex/0", OV_ASSET_TEXTURE, p.data(), p.size());
    // Starts at 1 because the owner is tex/0. Owner and aliases together make OV_RES_MAX_ASSETS
    // entries over one payload.
    for (uint32_t i = 1; i < OV_RES_MAX_ASSETS; i++) ov_pack_writer_add_alias(&w, owner, "tex/" + std::to_string(i));
    std::vector<uint8_t> bytes;
    std::string error;
    ov_pack_writer_build(&w, &bytes, &error);
    for (auto _ : state) {
        state.PauseTiming();
        ov_res_mount(7, 0);
        // A new copy is needed each time, as the pointer is handed over to parse_pack and not used
        // here again.
        uint8_t* copy = (uint8_t*)malloc(bytes.size());
        memcpy(copy, bytes.data(), bytes.size());
        state.ResumeTiming();
        int32_t rc = parse_pack(7, copy, (uint32_t)bytes.size());
        state.PauseTiming();
        if (rc != 0) abort();
        // Frees id 7 and its entries for the next iteration, which mounts the same id and fills
        // the table again.
        ov_res_unmount(7);
        state.ResumeTiming();
    }
    ov_res_shutdown();
}
BENCHMARK(BM_Parse2048Entries)->Unit(benchmark::kMicrosecond);

}  // namespace
