/*
 * Unpacks compressed triangle index buffers and turns separate vertex streams into interleaved
 * vertices. For indices, ov_mesh_decode_index_buffer checks the arguments and the envelope, then
 * runs codec_decode for the 16-bit or 32-bit output type. That loop rebuilds each triangle from a
 * code byte, two small histories of recent edges and vertices, and extra bytes where the code asks
 * for them. Both entry points return 1 on success and 0 on refusal and keep no state between
 * calls.
 */
#include "engine/gfx/mesh_codec.h"

#include <cstring>

enum { k_codec_header = 0xE1, k_aux_table = 16, k_fifo = 16 };

// Varint of up to 5 bytes, low group first; the caller has checked the cursor.
static inline uint32_t codec_varint(const uint8_t*& p) {
    // Bytes 0x85 0x01 give 5 from the first and 1 << 7 from the second, so 133. The last possible
    // group is shifted by 28, and its bits beyond 32 are dropped.
    uint32_t lead = *p++;
    if (lead < 128) return lead;
    uint32_t v = lead & 127, shift = 7;
    for (int i = 0; i < 4; i++) {
        const uint32_t g = *p++;
        v |= (g & 127) << shift;
        shift += 7;
        if (g < 128) break;
    }
    return v;
}

static inline uint32_t codec_index(const uint8_t*& p, uint32_t last) {
    const uint32_t v = codec_varint(p);
    // The lowest bit is the sign of a step from last: 4 means +2 and 3 means -2. Unsigned
    // wraparound performs the subtraction.
    return last + ((v >> 1) ^ (0u - (v & 1)));
}

// Layout is one header byte, one code per triangle, the extra bytes read through p, then the
// 16-byte table. Output is written before the indices are checked, so out must be discarded when
// this returns 0.
template <typename T>
static uint32_t codec_decode(T* out, uint32_t index_count, const uint8_t* data, uint32_t data_size, uint32_t limit) {
    uint32_t edge[k_fifo][2];
    uint32_t vert[k_fifo];
    memset(edge, 0xFF, sizeof(edge));
    memset(vert, 0xFF, sizeof(vert));
    uint32_t ep = 0, vp = 0, next = 0, last = 0;
    uint32_t high = 0;  // highest index written, checked once at the end

    const uint8_t* codes = data + 1;
    const uint8_t* table = data + data_size - k_aux_table;
    const uint8_t* p = codes + index_count / 3;

    for (uint32_t i = 0; i < index_count; i += 3) {
        // A triangle reads at most 16 bytes, which the auxiliary table keeps inside the data.
        if (p > table) return 0;
        const uint32_t c = codes[i / 3];
        uint32_t a, b, cc;
        if (c < 0xF0) {
            const uint32_t fe = c >> 4, fec = c & 15;
            // Distance 0 is the edge pushed last; the mask wraps the ring. The triangle reuses
            // this edge and needs only its third vertex.
            const uint32_t* e = edge[(ep - 1 - fe) & 15];
            a = e[0];
            b = e[1];
            if (fec == 0) {
                cc = next++;
                vert[vp] = cc;
                vp = (vp + 1) & 15;
            } else if (fec < 13) {
                // Codes 1 to 12 reach back from the second newest vertex, because the newest is at
                // distance 0 and code 0 means a new vertex.
                cc = vert[(vp - 1 - fec) & 15];
            } else {
                // Code 13 steps one below last, 14 one above, and 15 reads an explicit delta.
                cc = fec == 15 ? codec_index(p, last) : (fec == 13 ? last - 1 : last + 1);
                last = cc;
                vert[vp] = cc;
                vp = (vp + 1) & 15;
            }
        } else {
            uint32_t feb, fec;
            uint8_t decode_a = 0;
            if (c < 0xFE) {
                // Codes 0xF0 to 0xFD select one of the first 14 table entries, so common nibble
                // pairs cost no extra byte.
                const uint32_t aux = table[c & 15];
                feb = aux >> 4;
                fec = aux & 15;
            } else {
                const uint32_t t = *p++;
                feb = t >> 4;
                fec = t & 15;
                if (t == 0) next = 0;
                decode_a = c == 0xFF;
            }
            // Both are read before any push, since the distances count from the history as the
            // previous triangle left it.
            const uint32_t bf = vert[(vp - feb) & 15], cf = vert[(vp - fec) & 15];
            a = decode_a ? 0 : next++;
            b = feb == 0 ? next++ : bf;
            cc = fec == 0 ? next++ : cf;
            // Explicit indices are decoded in the order a, b, cc. Each is relative to the one
            // before, so the order cannot change.
            if (decode_a) last = a = codec_index(p, last);
            if (c >= 0xFE) {
                if (feb == 15) last = b = codec_index(p, last);
                if (fec == 15) last = cc = codec_index(p, last);
            }
            vert[vp] = a;
            vp = (vp + 1) & 15;
            const uint8_t push_b = feb == 0 || (c >= 0xFE && feb == 15);
            const uint8_t push_c = fec == 0 || (c >= 0xFE && fec == 15);
            // Each value is stored unconditionally, but the cursor moves only for a new vertex. An
            // unkept value sits at the cursor, which no distance used here can reach, until the
            // next push overwrites it.
            vert[vp] = b;
            vp = (vp + push_b) & 15;
            vert[vp] = cc;
            vp = (vp + push_c) & 15;
            // Edges are stored reversed, as a neighbour with the same winding would traverse them.
            edge[ep][0] = b;
            edge[ep][1] = a;
            ep = (ep + 1) & 15;
            edge[ep][0] = cc;
            edge[ep][1] = b;
            ep = (ep + 1) & 15;
            edge[ep][0] = a;
            edge[ep][1] = cc;
            ep = (ep + 1) & 15;
            out[i] = (T)a;
            out[i + 1] = (T)b;
            out[i + 2] = (T)cc;
            const uint32_t m = a > b ? a : b;
            high = high > m ? high : m;
            high = high > cc ? high : cc;
            continue;
        }
        edge[ep][0] = cc;
        edge[ep][1] = b;
        ep = (ep + 1) & 15;
        edge[ep][0] = a;
        edge[ep][1] = cc;
        ep = (ep + 1) & 15;
        out[i] = (T)a;
        out[i + 1] = (T)b;
        out[i + 2] = (T)cc;
        const uint32_t m = a > b ? a : b;
        high = high > m ? high : m;
        high = high > cc ? high : cc;
    }
    // The extra bytes must end exactly at the table; leftover or overrun data means the stream
    // does not match index_count.
    if (p != table) return 0;
    // Empty FIFO entries hold every bit set, so reading one always fails this check.
    if (index_count && high >= limit) return 0;
    return 1;
}

uint32_t ov_mesh_decode_index_buffer(void* out, uint32_t index_count, uint32_t index_size, const uint8_t* data,
                                     uint32_t data_size, uint32_t vertex_count) {
    if (!out || !data) return 0;
    if (index_size != 2 && index_size != 4) return 0;
    if (index_count % 3 != 0) return 0;
    // 300 indices need at least 100 codes, the header and the table, 117 bytes. The sum is 64-bit
    // so it cannot wrap.
    if ((uint64_t)data_size < (uint64_t)index_count / 3 + 1 + k_aux_table) return 0;
    if (data[0] != k_codec_header) return 0;
    uint32_t limit = vertex_count;
    // Larger indices would be truncated by the 16-bit store. The decoder tracks the maximum in 32
    // bits, so this limit catches them.
    if (index_size == 2 && limit > 65536) limit = 65536;
    if (index_size == 2) return codec_decode((uint16_t*)out, index_count, data, data_size, limit);
    return codec_decode((uint32_t*)out, index_count, data, data_size, limit);
}

// Streams lie back to back in the input. With sizes 12 and 4 and three vertices, the stride is 16:
// the first stream lands at 0, 16 and 32, the second at 12, 28 and 44. The caller must provide
// stride times vertex_count bytes on both sides.
uint32_t ov_mesh_interleave_streams(uint8_t* out, const uint8_t* streams, uint32_t vertex_count,
                                    const uint32_t* stream_sizes, uint32_t stream_count) {
    if (stream_count == 0 || !out || !streams || !stream_sizes) return 0;
    uint64_t stride = 0;
    for (uint32_t i = 0; i < stream_count; i++) {
        if (stream_sizes[i] == 0) return 0;
        stride += stream_sizes[i];
    }
    // With both factors below 2^32, the byte count computed below fits in 64 bits.
    if (stride >= (1ull << 32)) return 0;
    if (vertex_count == 0) return 1;
    const uint64_t bytes = stride * vertex_count;
    const uintptr_t o = (uintptr_t)out, s = (uintptr_t)streams;
    // Refuses overlapping ranges, since writes would destroy input not yet read; ranges that
    // merely touch are accepted.
    if (o < s + bytes && s < o + bytes) return 0;
    const uint8_t* src = streams;
    uint64_t offset = 0;
    for (uint32_t i = 0; i < stream_count; i++) {
        const uint32_t n = stream_sizes[i];
        uint8_t* dst = out + offset;
        for (uint32_t v = 0; v < vertex_count; v++) {
            memcpy(dst, src, n);
            // src is never reset, so after the last vertex it already stands at the next stream.
            src += n;
            dst += stride;
        }
        offset += n;
    }
    return 1;
}
