// Writes seed inputs for fuzz_index: meshoptimizer-encoded streams of a few meshes.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tools/pack/asset_writer.h"

// Writes thirty numbered seeds: for each of the six triangle counts, two modes for the two smaller
// meshes and one for the 70000-vertex mesh. The generator has a fixed seed, so a rerun produces
// the same meshes.
int main(int argc, char** argv) {
    if (argc < 2) return 1;
    std::mt19937 rng(7);
    int file = 0;
    for (uint32_t tris : {1u, 2u, 5u, 20u, 64u, 300u}) {
        for (uint32_t verts : {3u, 40u, 70000u}) {
            std::vector<uint32_t> idx(tris * 3);
            for (uint32_t t = 0; t < tris; t++) {
                // Strips share edges; every third triangle jumps to exercise the free indices.
                uint32_t base = (t % 3 == 2) ? rng() % verts : t % verts;
                // The modulo keeps indices below verts; with verts = 3 a base of 2 gives 2, 0, 1.
                for (int k = 0; k < 3; k++) idx[t * 3 + k] = (base + k) % verts;
            }
            std::vector<uint8_t> enc = ov_mesh_encode_indices(idx, verts);
            for (uint8_t mode : {0, 1}) {
                if (mode == 1 && verts > 65536) continue;
                // Nine-byte header: mode at 0, vertex count at 1, index count at 5. The counts sit
                // unaligned, hence memcpy.
                std::vector<uint8_t> in(9);
                in[0] = mode;
                const uint32_t count = (uint32_t)idx.size();
                memcpy(in.data() + 1, &verts, 4);
                memcpy(in.data() + 5, &count, 4);
                in.insert(in.end(), enc.begin(), enc.end());
                std::string path = std::string(argv[1]) + "/seed" + std::to_string(file++);
                FILE* f = fopen(path.c_str(), "wb");
                if (!f) return 1;
                fwrite(in.data(), 1, in.size(), f);
                fclose(f);
            }
        }
    }
    return 0;
}
