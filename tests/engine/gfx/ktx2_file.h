/*
 * Builds a KTX2 texture in memory. The fixed header and level index come first, zeroed;
 * descriptor, optional global data and mip levels are then appended, and their offsets and sizes
 * are poked back into the reserved space as they become known. The pokes overwrite existing bytes,
 * so the target must already be long enough.
 */
#pragma once
// Little-endian pokes and a KTX2 container as Basis Universal lays it out, for the texture
// tests and the asset fuzzer's seeds.
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

inline void poke16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}
inline void poke32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; k++) b[at + k] = (uint8_t)(v >> (8 * k));
}

struct ktx2_layout_t {
    uint32_t width = 8, height = 8, levels = 4;
    bool uastc = true, alpha = false, zstd = true;
};

// A container as Basis Universal lays it out (the block bytes are arbitrary).
inline std::vector<uint8_t> ktx2_file(const ktx2_layout_t& s) {
    std::vector<uint8_t> f(80 + 24 * s.levels, 0);
    const uint8_t id[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
    memcpy(f.data(), id, 12);
    poke32(f, 16, 1);
    poke32(f, 20, s.width);
    poke32(f, 24, s.height);
    poke32(f, 36, 1);
    poke32(f, 40, s.levels);
    // The zstd flag counts only together with uastc; without uastc the scheme is 1 whatever the
    // flag says.
    poke32(f, 44, s.uastc ? (s.zstd ? 2 : 0) : 1);
    // Data format descriptor: one basic block with one or two samples.
    const uint32_t samples = (!s.uastc && s.alpha) ? 2 : 1;
    const uint32_t block = 24 + 16 * samples;
    std::vector<uint8_t> dfd(4 + block, 0);
    poke32(dfd, 0, 4 + block);
    poke16(dfd, 4 + 4, 2);
    poke16(dfd, 4 + 6, block);
    dfd[4 + 8] = s.uastc ? 166 : 163;
    dfd[4 + 24 + 3] = s.uastc ? (s.alpha ? 3 : 0) : 0;
    if (samples == 2) dfd[4 + 40 + 3] = 15;
    // The offset is taken before the append, so it points at the descriptor's first byte: 80 + 24
    // * 4 = 176 with the default four levels.
    poke32(f, 48, (uint32_t)f.size());
    poke32(f, 52, (uint32_t)dfd.size());
    f.insert(f.end(), dfd.begin(), dfd.end());
    if (!s.uastc) {
        poke32(f, 64, (uint32_t)f.size());
        poke32(f, 72, 32);
        f.insert(f.end(), 32, 0x11);
    }
    for (uint32_t i = 0; i < s.levels; i++) {
        // Sizes round up to whole 4x4 blocks of 16 bytes: 8x8 gives 64 bytes, while the 4x4, 2x2
        // and 1x1 levels take 16 each.
        uint32_t w = std::max(1u, s.width >> i), h = std::max(1u, s.height >> i);
        std::vector<uint8_t> raw(((w + 3) / 4) * ((h + 3) / 4) * 16);
        for (size_t k = 0; k < raw.size(); k++) raw[k] = (uint8_t)(k * 7 + i);
        std::vector<uint8_t> stored = raw;
        if (s.uastc && s.zstd) {
            // Grown to the worst case first, then cut to the size that the compressor returns.
            stored.resize(ZSTD_compressBound(raw.size()));
            stored.resize(ZSTD_compress(stored.data(), stored.size(), raw.data(), raw.size(), 3));
        }
        while (f.size() % 8) f.push_back(0);
        const size_t e = 80 + 24 * i;
        poke32(f, e, (uint32_t)f.size());
        poke32(f, e + 8, (uint32_t)stored.size());
        poke32(f, e + 16, s.uastc ? (uint32_t)raw.size() : 0);
        f.insert(f.end(), stored.begin(), stored.end());
    }
    return f;
}

