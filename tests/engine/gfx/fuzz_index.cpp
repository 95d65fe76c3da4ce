// libFuzzer target: the compressed index decoder against meshoptimizer's own decoder. Input:
// u8 mode (bit 0: 16-bit output), u32 vertex count, u32 index count, then the encoded stream.
#include <meshoptimizer.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/gfx/mesh_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9 || size > (1u << 20)) return 0;
    const uint32_t isize = (data[0] & 1) ? 2 : 4;
    uint32_t vertices, count;
    memcpy(&vertices, data + 1, 4);
    memcpy(&count, data + 5, 4);
    const uint8_t* stream = data + 9;
    const uint32_t n = (uint32_t)(size - 9);
    // Larger counts are refused before any output is written; keep the buffers small.
    if (count / 3 > n) count %= 3 * (n + 1);

    std::vector<uint8_t> ours((size_t)count * isize + 16, 0xCD);
    const uint32_t ok = ov_mesh_decode_index_buffer(ours.data(), count, isize, stream, n, vertices);
    for (size_t i = (size_t)count * isize; i < ours.size(); i++)
        if (ours[i] != 0xCD) abort();  // wrote past the output

    if (count % 3 != 0) {
        if (ok) abort();  // meshoptimizer asserts on such counts; we must refuse them
        return 0;
    }
    std::vector<uint8_t> theirs((size_t)count * isize + 16, 0);
    const int rc = meshopt_decodeIndexBuffer(theirs.data(), count, isize, stream, n);
    if (ok) {
        // Anything we accept, meshoptimizer decodes to the same indices.
        if (rc != 0) abort();
        if (memcmp(ours.data(), theirs.data(), (size_t)count * isize) != 0) abort();
    } else if (rc == 0 && n >= 17 && stream[0] == 0xE1) {
        // Everything meshoptimizer decodes we accept unless an index is out of range
        // (it decodes 32-bit values; 16-bit output wraps them, so compare on 32 bits).
        std::vector<uint32_t> wide(count + 1);
        if (meshopt_decodeIndexBuffer(wide.data(), count, 4, stream, n) != 0) abort();
        uint32_t limit = vertices;
        if (isize == 2 && limit > 65536) limit = 65536;
        bool in_range = true;
        for (uint32_t i = 0; i < count; i++) in_range = in_range && wide[i] < limit;
        if (in_range) abort();
    }
    return 0;
}
