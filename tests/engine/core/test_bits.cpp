/*
 * Compares CRC-32, half-float conversion and UTF-8 decoding with independent answers, and checks
 * the clock's short sleeps. The CRC is held against zlib on seeded random bytes, halves against
 * their own round trip and a table of rounding cases, and the UTF-8 decoder against a slower
 * reference that works on whole prefixes. Where the input space is small enough it is walked in
 * full.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/core/bits.h"
#include "engine/core/clock.h"

TEST(Crc32, MatchesZlib) {
    using crc_fn = uint32_t (*)(const void*, uint32_t);
    const crc_fn paths[] = {ov_crc32, ov_crc32_tables};
    for (crc_fn f : paths) {
        // The standard check value of CRC-32 for these nine digits. The next two lines fix the
        // edge cases: a null pointer or a zero length gives 0.
        EXPECT_EQ(f("123456789", 9), 0xCBF43926u);
        EXPECT_EQ(f(nullptr, 10), 0u);
        EXPECT_EQ(f("x", 0), 0u);
    }
    // A fixed seed gives the same bytes on every run, so a failing length can be reproduced.
    std::mt19937 rng(7);
    std::vector<uint8_t> buf(100000 + 64);
    for (uint8_t& b : buf) b = (uint8_t)rng();

    // Every length up to 100000 from an odd start; zlib's running value is the oracle.
    uint32_t mismatches = 0, first_bad = 0;
    uLong z = crc32(0, Z_NULL, 0);
    for (uint32_t len = 0; len <= 100000; len++) {
        // The counter is only touched on a mismatch, because && stops earlier otherwise, so
        // first_bad keeps the first failing length.
        if (ov_crc32(buf.data() + 1, len) != (uint32_t)z && mismatches++ == 0) first_bad = len;
        // Adds one byte after the comparison, so at the top of each round z covers exactly len
        // bytes and zlib never has to start over.
        z = crc32(z, buf.data() + 1 + len, 1);
    }
    EXPECT_EQ(mismatches, 0u) << "first at length " << first_bad;

    // Each start within 16 bytes, around the folding thresholds, the lane steps and the
    // table path's four streams; both paths.
    const uint32_t lengths[] = {15,   16,   17,   63,   64,   65,   127,  128,  129,  191,   192,
                               193,  255,  256,  257,  1023, 1024, 1025, 1279, 8191, 8192, 8193, 99999};
    for (uint32_t start = 0; start < 16; start++)
        for (uint32_t len : lengths) {
            uint32_t want = (uint32_t)crc32(0, buf.data() + start, len);
            for (crc_fn f : paths) EXPECT_EQ(f(buf.data() + start, len), want) << start << " " << len;
        }
}

// A stream checked piece by piece: joining the pieces' CRCs gives the whole stream's, wherever it
// is cut (empty pieces included) and however long the second piece is.
TEST(Crc32, CombinedPiecesMatchTheWhole) {
    std::mt19937 rng(11);
    std::vector<uint8_t> buf(3u << 20);
    for (uint8_t& b : buf) b = (uint8_t)rng();
    const uint32_t n = (uint32_t)buf.size();
    const uint32_t cuts[] = {0, 1, 15, 16, 4096, 1u << 20, n - 1, n};
    const uint32_t whole = (uint32_t)crc32(0, buf.data(), n);
    for (uint32_t cut : cuts) {
        uint32_t a = ov_crc32(buf.data(), cut), b = ov_crc32(buf.data() + cut, n - cut);
        // Only the length of the second piece is needed. Cuts at 0 and n make one piece empty,
        // with CRC 0.
        EXPECT_EQ(ov_crc32_combine(a, b, n - cut), whole) << cut;
    }
    // Many uneven pieces in a row, as a file read a piece a frame is checked.
    uint32_t running = 0;
    // Pieces grow as 1, 10, 37, 118 and so on, with the last one cut to what is left. Starting
    // from 0, the CRC of no bytes, lets the first piece go through the same call.
    for (uint32_t at = 0, piece = 1; at < n; piece = piece * 3 + 7) {
        uint32_t len = std::min(piece, n - at);
        running = ov_crc32_combine(running, ov_crc32(buf.data() + at, len), len);
        at += len;
    }
    EXPECT_EQ(running, whole);
}

// memcpy copies the bits without breaking C++ aliasing rules, which a pointer cast would.
static uint32_t float_bits(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}
static float bits_float(uint32_t b) {
    float f;
    memcpy(&f, &b, 4);
    return f;
}

TEST(Half, EveryHalfRoundTrips) {
    for (uint32_t h = 0; h < 0x10000; h++) {
        float f = ov_half_to_float((uint16_t)h);
        // All exponent bits set with a non-zero mantissa: 0x7C00 is infinity, 0x7C01 is a NaN.
        bool nan = (h & 0x7C00) == 0x7C00 && (h & 0x3FF);
        if (nan) {
            ASSERT_TRUE(std::isnan(f)) << h;
            // NaNs do not keep their payload, only their sign: 0xFC01 comes back as 0xFE00. Every
            // other half must return bit for bit.
            ASSERT_EQ(ov_float_to_half(f), (h & 0x8000) | 0x7E00u) << h;
        } else {
            ASSERT_EQ(ov_float_to_half(f), h) << h;
        }
    }
}

TEST(Half, RoundingRows) {
    // The largest half is 65504 and the next step would be 65536. 65520 is halfway and goes to
    // infinity, while 65519 stays. At the other end 2^-25 is halfway between 0 and the smallest
    // half, 2^-24: the tie goes to 0, and one float step more gives 1.
    struct row_t {
        float in;
        uint32_t out;
    } rows[] = {
        {65504.0f, 0x7BFF},
        {65519.0f, 0x7BFF},
        {65520.0f, 0x7C00},
        {70000.0f, 0x7C00},
        {-1e30f, 0xFC00},
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {1.0f + 1.0f / 2048.0f, 0x3C00},  // tie: stays even
        {1.0f + 3.0f / 2048.0f, 0x3C02},  // tie: rounds up to even
        {std::ldexp(1.0f, -25), 0x0000},
        {bits_float(float_bits(std::ldexp(1.0f, -25)) + 1), 0x0001},
        {std::ldexp(1.0f, -24), 0x0001},
        {std::ldexp(1.0f, -14), 0x0400},
        {std::ldexp(1.0f, -14) - std::ldexp(1.0f, -25), 0x0400},  // subnormal rounding carries into the normal range
        {std::ldexp(1.0f, -30), 0x0000},
        {-0.0f, 0x8000},
        {INFINITY, 0x7C00},
        {-INFINITY, 0xFC00},
    };
    for (const row_t& r : rows) EXPECT_EQ(ov_float_to_half(r.in), r.out) << r.in;
    // The sign is masked off, so only the quiet NaN pattern is checked.
    EXPECT_EQ(ov_float_to_half(NAN) & 0x7FFF, 0x7E00u);
    EXPECT_EQ(ov_float_to_half(-NAN) & 0x7FFF, 0x7E00u);
}

// Reference: the bytes so far are 1 complete valid, 0 a prefix of some valid sequence, -1 invalid.
static int reference_utf8(const uint8_t* b, int n, uint32_t* cp) {
    int len;
    uint32_t v;
    if (b[0] < 0x80) { len = 1; v = b[0]; }
    else if ((b[0] & 0xE0) == 0xC0) { len = 2; v = b[0] & 0x1F; }
    else if ((b[0] & 0xF0) == 0xE0) { len = 3; v = b[0] & 0x0F; }
    else if ((b[0] & 0xF8) == 0xF0) { len = 4; v = b[0] & 0x07; }
    else return -1;
    for (int i = 1; i < n; i++) {
        if ((b[i] & 0xC0) != 0x80) return -1;
        v = (v << 6) | (b[i] & 0x3F);
    }
    // lo and hi bound the code points the bytes so far can still reach. ED A0 gives 0xD800 to
    // 0xD83F, all surrogates, so it is rejected at the second byte; E0 80 reaches only 0 to 0x3F,
    // too small for three bytes.
    int rest = len - n;
    uint32_t lo = v << (6 * rest), hi = lo | ((1u << (6 * rest)) - 1);
    auto hits = [&](uint32_t a, uint32_t z) { return lo <= z && hi >= a; };
    bool possible = len == 1   ? true
                    : len == 2 ? hits(0x80, 0x7FF)
                    : len == 3 ? hits(0x800, 0xD7FF) || hits(0xE000, 0xFFFF)
                               : hits(0x10000, 0x10FFFF);
    if (!possible) return -1;
    *cp = v;
    return rest == 0 ? 1 : 0;
}

// Walks every byte sequence of length 1-4 whose proper prefixes are still open; a
// rejected prefix stays rejected (checked below), which covers the rest.
static void walk_utf8(uint8_t* b, int n, uint32_t state, uint32_t cp, uint64_t* checked) {
    for (int x = 0; x < 256; x++) {
        b[n] = (uint8_t)x;
        // Works on copies, so all 256 next bytes start from the same prefix state.
        uint32_t s = state, c = cp;
        ov_utf8_decode(&s, &c, b[n]);
        uint32_t ref_cp = 0;
        int ref = reference_utf8(b, n + 1, &ref_cp);
        (*checked)++;
        if (ref == -1) {
            ASSERT_EQ(s, 12u);
        } else if (ref == 1) {
            ASSERT_EQ(s, 0u);
            ASSERT_EQ(c, ref_cp);
        } else {
            ASSERT_NE(s, 0u);
            ASSERT_NE(s, 12u);
            // Must hold before the recursion, which would otherwise write past the four bytes of
            // b.
            ASSERT_LT(n + 1, 4);
            walk_utf8(b, n + 1, s, c, checked);
        }
    }
}

TEST(Utf8, AgreesWithReferenceOnEverySequence) {
    uint8_t b[4];
    uint64_t checked = 0;
    walk_utf8(b, 0, 0, 0, &checked);
    // Guards against a walk that ends early: the 16384 open three-byte prefixes alone account for
    // 16384 * 256 = 4194304 sequences.
    EXPECT_GT(checked, 4000000u);
    // 12 is the rejecting state and no byte may lead out of it; the walk relies on this when it
    // skips everything behind a rejected prefix.
    for (int x = 0; x < 256; x++) {
        uint32_t s = 12, c = 0;
        EXPECT_EQ(ov_utf8_decode(&s, &c, (uint8_t)x), 12u);
    }
}

TEST(Utf8, ListedSequences) {
    struct seq_t {
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> states;
    } seqs[] = {
        {{0xE2, 0x82, 0xAC}, {36, 24, 0}},
        {{0xC0, 0x80}, {12, 12}},
        {{0xED, 0xA0, 0x80}, {60, 12, 12}},
        {{0xF4, 0x90, 0x80, 0x80}, {96, 12, 12, 12}},
    };
    // Pins the exact state after each byte. C0 fails at once, ED A0 on the second byte as a
    // surrogate, and F4 90 there too because it lies above 0x10FFFF.
    for (const seq_t& q : seqs) {
        uint32_t s = 0, c = 0;
        for (size_t i = 0; i < q.bytes.size(); i++) EXPECT_EQ(ov_utf8_decode(&s, &c, q.bytes[i]), q.states[i]);
    }
    uint32_t s = 0, c = 0;
    for (uint8_t x : {0xE2, 0x82, 0xAC}) ov_utf8_decode(&s, &c, x);
    EXPECT_EQ(c, 0x20ACu);
}

TEST(Clock, ShortSleepReturnsAtOnceButRequestsThePeriod) {
    ov_time_sleep(0.0);
    // Expects that nothing earlier in this process has requested the period; a sleep of 0 must not
    // do so, while 0.9 ms must.
    EXPECT_EQ(ov_time_period_requested(), 0);
    double t0 = ov_time_seconds();
    ov_time_sleep(0.0009);
    EXPECT_EQ(ov_time_period_requested(), 1);
    EXPECT_GE(ov_time_seconds(), t0);
    uint32_t a = ov_time_ms();
    // The unsigned difference stays right even if the millisecond counter wraps between the two
    // readings.
    EXPECT_LT((uint32_t)(ov_time_ms() - a), 1000u);
}
