// The engine's compressed index decoder beside meshoptimizer's own on the same streams.
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <random>
#include <vector>

#include "engine/gfx/mesh_codec.h"
#include "tools/pack/asset_writer.h"

namespace {

struct stream_t {
    std::vector<uint32_t> indices;
    std::vector<uint8_t> encoded;
    uint32_t vertices;
};

// A cache-optimised grid, the shape most content has.
const stream_t& grid_stream() {
    // Built once on first use and shared by all the benchmarks here, so they decode identical
    // bytes and neither building nor encoding falls inside a timed loop.
    static stream_t s = [] {
        stream_t r;
        // 256 cells a side need 257 vertices a row: 66,049 vertices and 256 * 256 * 6 = 393,216
        // indices.
        const uint32_t cells = 256, row = cells + 1;
        for (uint32_t y = 0; y < cells; y++)
            for (uint32_t x = 0; x < cells; x++) {
                uint32_t a = y * row + x, b = a + 1, c = a + row, d = c + 1;
                // Two triangles share the diagonal b-c with the same winding. The first cell has a
                // = 0, b = 1, c = 257, d = 258 and gives 0, 1, 257 and 1, 258, 257.
                r.indices.insert(r.indices.end(), {a, b, c, b, d, c});
            }
        r.vertices = row * row;
        // Reorders the triangles in place, and has to run before the encoder so that the encoded
        // stream has the cache-friendly order.
        meshopt_optimizeVertexCache(r.indices.data(), r.indices.data(), r.indices.size(), r.vertices);
        r.encoded = ov_mesh_encode_indices(r.indices, r.vertices);
        return r;
    }();
    return s;
}

void BM_DecodeOurs(benchmark::State& state) {
    const stream_t& s = grid_stream();
    // Allocated once outside the loop, so only decoding is timed.
    std::vector<uint32_t> out(s.indices.size());
    for (auto _ : state) {
        uint32_t ok = ov_mesh_decode_index_buffer(out.data(), (uint32_t)out.size(), 4, s.encoded.data(),
                                                  (uint32_t)s.encoded.size(), s.vertices);
        benchmark::DoNotOptimize(ok);
        // Makes the compiler treat the decoded indices as observed, so the writes to out cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    // An item is one index, so the rates of the different decoders can be compared directly.
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)s.indices.size());
}
BENCHMARK(BM_DecodeOurs);

void BM_DecodeMeshoptimizer(benchmark::State& state) {
    const stream_t& s = grid_stream();
    std::vector<uint32_t> out(s.indices.size());
    for (auto _ : state) {
        // Takes the same bytes and output width as the engine's decoder but no vertex count, which
        // the engine's call does receive.
        int rc = meshopt_decodeIndexBuffer(out.data(), out.size(), 4, s.encoded.data(), s.encoded.size());
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)s.indices.size());
}
BENCHMARK(BM_DecodeMeshoptimizer);

void BM_DecodeOurs16(benchmark::State& state) {
    const stream_t& s = grid_stream();
    std::vector<uint16_t> out(s.indices.size());
    for (auto _ : state) {
        uint32_t ok = ov_mesh_decode_index_buffer(out.data(), (uint32_t)out.size(), 2, s.encoded.data(),
                                                  (uint32_t)s.encoded.size(), s.vertices);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)s.indices.size());
}
BENCHMARK(BM_DecodeOurs16);

}  // namespace
