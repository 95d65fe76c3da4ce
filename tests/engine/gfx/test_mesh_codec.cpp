// The compressed index decoder against meshoptimizer's encoder, and the stream interleaver.
#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/gfx/mesh_codec.h"
#include "tools/pack/asset_writer.h"

namespace {

// A triangle list in the shapes content has: a grid with shared edges (optionally
// cache-optimised), and random triangles that defeat every FIFO.
std::vector<uint32_t> grid_mesh(uint32_t cells, bool optimise) {
    std::vector<uint32_t> idx;
    const uint32_t row = cells + 1;
    for (uint32_t y = 0; y < cells; y++)
        for (uint32_t x = 0; x < cells; x++) {
            // For one cell, row is 2 and the corners are 0, 1, 2 and 3, giving triangles 0 1 2 and
            // 1 3 2, which share the edge between 1 and 2.
            uint32_t a = y * row + x, b = a + 1, c = a + row, d = c + 1;
            idx.insert(idx.end(), {a, b, c, b, d, c});
        }
    // Works in place and only reorders triangles, so the vertex count stays row * row for both
    // variants.
    if (optimise) meshopt_optimizeVertexCache(idx.data(), idx.data(), idx.size(), row * row);
    return idx;
}

// Takes three draws from the caller's generator per triangle, so the meshes depend on the order of
// the calls. vertices must not be 0, as it is the divisor. Corners may coincide, which yields
// degenerate triangles.
std::vector<uint32_t> random_mesh(std::mt19937& rng, uint32_t triangles, uint32_t vertices) {
    std::vector<uint32_t> idx(triangles * 3);
    for (uint32_t& i : idx) i = rng() % vertices;
    return idx;
}

// Encodes once, then decodes the same bytes with the engine's decoder and with meshoptimizer's.
// The index count must be a multiple of 3, and each index must fit in T, or the comparison with
// the source list fails.
template <typename T>
void expect_round_trip(const std::vector<uint32_t>& idx, uint32_t vertices) {
    std::vector<uint8_t> enc = ov_mesh_encode_indices(idx, vertices);
    // The extra last element is a guard that neither decoder should touch; 0x5A5A fits both index
    // widths.
    std::vector<T> ours(idx.size() + 1, 0x5A5A);
    ASSERT_EQ(ov_mesh_decode_index_buffer(ours.data(), (uint32_t)idx.size(), sizeof(T), enc.data(),
                                          (uint32_t)enc.size(), vertices),
              1u)
        << idx.size() << " indices, " << vertices << " vertices";
    std::vector<T> theirs(idx.size() + 1, 0x5A5A);
    ASSERT_EQ(meshopt_decodeIndexBuffer(theirs.data(), idx.size(), sizeof(T), enc.data(), enc.size()), 0);
    // Compares element by element, so the engine must pick the same corner rotation as the
    // reference, not just an equivalent triangle.
    EXPECT_EQ(ours, theirs);
    // meshoptimizer may rotate a triangle's corners; the decoded list is the same triangles.
    for (size_t t = 0; t < idx.size(); t += 3) {
        uint32_t o[3] = {ours[t], ours[t + 1], ours[t + 2]};
        bool same = false;
        // Tries the three rotations but no mirrored order, so a flipped winding fails. Source 0 1
        // 2 decoded as 2 0 1 matches at r = 1.
        for (int r = 0; r < 3 && !same; r++)
            same = o[r] == idx[t] && o[(r + 1) % 3] == idx[t + 1] && o[(r + 2) % 3] == idx[t + 2];
        ASSERT_TRUE(same) << "triangle " << t / 3;
    }
    EXPECT_EQ(ours.back(), (T)0x5A5A) << "wrote past the index count";
}

TEST(MeshCodec, RoundTripsMeshoptimizerStreams) {
    std::mt19937 rng(1234);
    for (uint32_t cells : {1u, 2u, 7u, 40u, 120u}) {
        SCOPED_TRACE(cells);
        for (bool opt : {false, true}) {
            std::vector<uint32_t> g = grid_mesh(cells, opt);
            const uint32_t v = (cells + 1) * (cells + 1);
            expect_round_trip<uint32_t>(g, v);
            // The largest grid has 121 * 121 = 14641 vertices, so every grid also fits 16-bit
            // indices.
            expect_round_trip<uint16_t>(g, v);
        }
    }
    const uint32_t sizes[] = {1, 2, 3, 5, 16, 17, 100, 1000, 20000};
    for (uint32_t tris : sizes) {
        for (uint32_t verts : {3u, 17u, 300u, 65536u, 1000000u}) {
            SCOPED_TRACE(testing::Message() << tris << " triangles over " << verts << " vertices");
            std::vector<uint32_t> r = random_mesh(rng, tris, verts);
            expect_round_trip<uint32_t>(r, verts);
            // With 65536 vertices the highest index is 65535, which still fits; a million vertices
            // is tested at 32 bits only.
            if (verts <= 65536) expect_round_trip<uint16_t>(r, verts);
        }
    }
    // Degenerate and repeated triangles, restarts near 0 and big jumps exercise every code.
    std::vector<uint32_t> odd = {0, 0, 0, 5, 5, 6, 1000, 2, 999, 0, 1, 2, 0, 1, 2, 7, 8, 9, 4000000, 3, 1};
    // The vertex count is one more than the largest index, 4000000, the smallest count that admits
    // it.
    expect_round_trip<uint32_t>(odd, 4000001);
}

TEST(MeshCodec, EmptyStream) {
    std::vector<uint8_t> enc = ov_mesh_encode_indices({}, 0);
    uint32_t out = 0;
    // Zero indices is a success, not a refusal, even with a vertex count of 0.
    EXPECT_EQ(ov_mesh_decode_index_buffer(&out, 0, 4, enc.data(), (uint32_t)enc.size(), 0), 1u);
}

TEST(MeshCodec, RefusesMalformedStreams) {
    std::mt19937 rng(99);
    std::vector<uint32_t> idx = random_mesh(rng, 50, 40);
    // Guarantees that index 39 occurs whatever the random part holds, so decoding with a vertex
    // count of 39 must be refused. It also brings n to 153.
    idx.insert(idx.end(), {39, 38, 37});
    std::vector<uint8_t> enc = ov_mesh_encode_indices(idx, 40);
    const uint32_t n = (uint32_t)idx.size();
    std::vector<uint32_t> out(n);
    // Takes the bytes by value, so the valid stream stays intact between cases. The output is
    // shared because only the return value is examined.
    auto dec = [&](std::vector<uint8_t> bytes, uint32_t count, uint32_t isize, uint32_t verts) {
        return ov_mesh_decode_index_buffer(out.data(), count, isize, bytes.data(), (uint32_t)bytes.size(), verts);
    };
    // The untouched stream has to decode first; otherwise the refusals below would prove nothing
    // about the individual changes.
    ASSERT_EQ(dec(enc, n, 4, 40), 1u);

    struct refusal_t {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t count, isize, verts;
    };
    std::vector<uint8_t> header = enc;
    header[0] = 0xE0;
    std::vector<uint8_t> extra = enc;  // one byte left over before the table
    // The stream ends in a 16-byte table, so end - 16 is the boundary between the triangle data
    // and the table.
    extra.insert(extra.end() - 16, 0x00);
    std::vector<uint8_t> cut = enc;  // one data byte missing
    // end - 17 is the last byte before the table, so the table itself stays whole.
    cut.erase(cut.end() - 17);
    // The smallest possible stream is one header byte, one code per triangle and the table: 1 + 51
    // + 16 = 68 bytes. This one has 67.
    std::vector<uint8_t> tiny(enc.begin(), enc.begin() + n / 3 + 16);
    const refusal_t cases[] = {
        {"index equal to the vertex count", enc, n, 4, 39},
        {"version 0 header", header, n, 4, 40},
        {"byte left over before the table", extra, n, 4, 40},
        {"truncated data", cut, n, 4, 40},
        {"shorter than codes plus table", tiny, n, 4, 40},
        {"count not a multiple of 3", enc, n - 1, 4, 40},
        {"index size 3", enc, n, 3, 40},
        {"fewer triangles than encoded", enc, n - 3, 4, 40},
    };
    for (const refusal_t& c : cases) EXPECT_EQ(dec(c.bytes, c.count, c.isize, c.verts), 0u) << c.what;
    EXPECT_EQ(ov_mesh_decode_index_buffer(nullptr, n, 4, enc.data(), (uint32_t)enc.size(), 40), 0u);
    EXPECT_EQ(ov_mesh_decode_index_buffer(out.data(), n, 4, nullptr, (uint32_t)enc.size(), 40), 0u);

    // Every truncation of a valid stream is refused.
    for (size_t len = 0; len < enc.size(); len++) {
        // Starts at length 0, so an entirely empty input is covered too.
        std::vector<uint8_t> part(enc.begin(), enc.begin() + len);
        EXPECT_EQ(dec(part, n, 4, 40), 0u) << "length " << len;
    }
}

TEST(MeshCodec, SixteenBitOutputAllowsIndex65535) {
    std::vector<uint32_t> idx = {65535, 0, 1, 2, 65534, 65535};
    std::vector<uint8_t> enc = ov_mesh_encode_indices(idx, 70000);
    std::vector<uint16_t> out(6);
    // The vertex count exceeds the 16-bit range, yet the decode succeeds because each index
    // written fits. The limit applies to the indices, not to the count.
    EXPECT_EQ(ov_mesh_decode_index_buffer(out.data(), 6, 2, enc.data(), (uint32_t)enc.size(), 70000), 1u);
    // Searches the whole output, since a rotated triangle may hold 65535 at another corner.
    EXPECT_NE(std::find(out.begin(), out.end(), (uint16_t)65535), out.end());
    // One past the 16-bit range: 65536 would wrap to 0, so the decoder must refuse instead of
    // truncating.
    std::vector<uint32_t> big = {65536, 0, 1};
    enc = ov_mesh_encode_indices(big, 70000);
    EXPECT_EQ(ov_mesh_decode_index_buffer(out.data(), 3, 2, enc.data(), (uint32_t)enc.size(), 70000), 0u);
}

TEST(MeshCodec, InterleavesStreams) {
    // Three vertices: float32 x 3 then uint8 x 4.
    const uint32_t sizes[2] = {12, 4};
    // The source holds the streams back to back: 36 bytes of the first, then 12 of the second.
    // Vertex 1 is gathered from bytes 12 to 23 and 40 to 43 into output bytes 16 to 31.
    std::vector<uint8_t> src(3 * 16);
    for (size_t i = 0; i < src.size(); i++) src[i] = (uint8_t)i;
    std::vector<uint8_t> out(3 * 16, 0xEE);
    ASSERT_EQ(ov_mesh_interleave_streams(out.data(), src.data(), 3, sizes, 2), 1u);
    for (uint32_t v = 0; v < 3; v++) {
        EXPECT_EQ(0, memcmp(out.data() + v * 16, src.data() + v * 12, 12)) << v;
        EXPECT_EQ(0, memcmp(out.data() + v * 16 + 12, src.data() + 36 + v * 4, 4)) << v;
    }
    const uint32_t zero[2] = {12, 0};
    // The two sizes add up to 2^32, which wraps to a stride of 0 in 32-bit arithmetic.
    const uint32_t huge[2] = {0x80000000u, 0x80000000u};
    EXPECT_EQ(ov_mesh_interleave_streams(out.data(), src.data(), 3, sizes, 0), 0u);
    EXPECT_EQ(ov_mesh_interleave_streams(out.data(), src.data(), 3, zero, 2), 0u);
    EXPECT_EQ(ov_mesh_interleave_streams(out.data(), src.data(), 3, huge, 2), 0u);
    EXPECT_EQ(ov_mesh_interleave_streams(nullptr, src.data(), 3, sizes, 2), 0u);
    // Two vertices read source bytes 0 to 31 and would write bytes 8 to 39 of the same buffer.
    EXPECT_EQ(ov_mesh_interleave_streams(src.data() + 8, src.data(), 2, sizes, 2), 0u) << "overlap";
    // No vertices is a success, unlike no streams above.
    EXPECT_EQ(ov_mesh_interleave_streams(out.data(), src.data(), 0, sizes, 2), 1u);
}

}  // namespace
