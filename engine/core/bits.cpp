#include "engine/core/bits.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OV_CRC_FOLD 1
#endif

// Sixteen derived tables let the loop fold 16 bytes per step; table 0 is the
// standard byte table of polynomial 0xEDB88320.
struct crc_tables_t {
    uint32_t t[16][256];
};

static constexpr crc_tables_t crc_make_tables() {
    crc_tables_t r{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        r.t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; i++) {
        for (int s = 1; s < 16; s++) r.t[s][i] = (r.t[s - 1][i] >> 8) ^ r.t[0][r.t[s - 1][i] & 0xFF];
    }
    return r;
}

static constexpr crc_tables_t k_crc = crc_make_tables();

// One 16-byte step of the sliced CRC on the raw register.
static inline uint32_t crc_step16(uint32_t c, const uint8_t* p) {
    uint32_t w[4];
    memcpy(w, p, 16);
    w[0] ^= c;
    return k_crc.t[15][w[0] & 0xFF] ^ k_crc.t[14][(w[0] >> 8) & 0xFF] ^ k_crc.t[13][(w[0] >> 16) & 0xFF] ^
           k_crc.t[12][w[0] >> 24] ^ k_crc.t[11][w[1] & 0xFF] ^ k_crc.t[10][(w[1] >> 8) & 0xFF] ^
           k_crc.t[9][(w[1] >> 16) & 0xFF] ^ k_crc.t[8][w[1] >> 24] ^ k_crc.t[7][w[2] & 0xFF] ^
           k_crc.t[6][(w[2] >> 8) & 0xFF] ^ k_crc.t[5][(w[2] >> 16) & 0xFF] ^ k_crc.t[4][w[2] >> 24] ^
           k_crc.t[3][w[3] & 0xFF] ^ k_crc.t[2][(w[3] >> 8) & 0xFF] ^ k_crc.t[1][(w[3] >> 16) & 0xFF] ^
           k_crc.t[0][w[3] >> 24];
}

static uint32_t crc_update(uint32_t c, const uint8_t* p, size_t n) {
    for (; n >= 16; n -= 16, p += 16) c = crc_step16(c, p);
    while (n--) c = (c >> 8) ^ k_crc.t[0][(c ^ *p++) & 0xFF];
    return c;
}

// Product of two polynomials modulo the CRC polynomial, bit-reflected (bit 31 is x^0).
static uint32_t crc_mulmod(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t bit = 1u << 31; bit; bit >>= 1) {
        if (a & bit) product ^= b;
        b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
    }
    return product;
}

// The register after `bytes` zero bytes: r times x^(8 * bytes).
static uint32_t crc_shift(uint32_t r, uint64_t bytes) {
    uint32_t power = 1u << 31;
    uint32_t x2k = 1u << 30;  // x^(2^k), starting at x^1
    for (uint64_t n = bytes * 8; n; n >>= 1) {
        if (n & 1) power = crc_mulmod(power, x2k);
        x2k = crc_mulmod(x2k, x2k);
    }
    return crc_mulmod(power, r);
}

#ifdef OV_CRC_FOLD
// Carry-less folding. The stream is a polynomial whose first bit is its highest
// term, so 16 bytes loaded little-endian hold 128 terms with bit k the term of
// degree 127 - k. Moving a block D bits further on multiplies it by x^D; the
// CRC only needs the result modulo P, so each 64-bit half is multiplied by a
// 32-bit remainder instead and the two products (under 128 bits) are added to
// the block already there. A carry-less product of two such bit-reversed values
// comes out one term short, hence the D - 1 in the constants.

// x^n mod P as a plain polynomial (bit d the term of degree d).
static constexpr uint64_t crc_xpow(uint32_t n) {
    uint64_t r = 1;
    for (uint32_t i = 0; i < n; i++) {
        r <<= 1;
        if (r & (1ull << 32)) r ^= 0x104C11DB7ull;
    }
    return r;
}

// The same remainder bit-reversed into 64 bits (degree d at bit 63 - d).
static constexpr uint64_t crc_fold_const(uint32_t n) {
    uint64_t r = crc_xpow(n), out = 0;
    for (uint32_t d = 0; d < 32; d++)
        if (r >> d & 1) out |= 1ull << (63 - d);
    return out;
}

// Low half multiplies the block's first 64 terms, high half its last 64.
static constexpr uint64_t k_fold_2048[2] = {crc_fold_const(2048 + 64 - 1), crc_fold_const(2048 - 1)};
static constexpr uint64_t k_fold_512[2] = {crc_fold_const(512 + 64 - 1), crc_fold_const(512 - 1)};
static constexpr uint64_t k_fold_128[2] = {crc_fold_const(128 + 64 - 1), crc_fold_const(128 - 1)};

__attribute__((target("pclmul,sse2"))) static inline __m128i crc_fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Raw register c over n >= 64 bytes: four 16-byte lanes move 64 bytes a step.
__attribute__((target("pclmul,sse2"))) static uint32_t crc_update_fold(uint32_t c, const uint8_t* p, size_t n) {
    const __m128i k512 = _mm_set_epi64x((long long)k_fold_512[1], (long long)k_fold_512[0]);
    const __m128i k128 = _mm_set_epi64x((long long)k_fold_128[1], (long long)k_fold_128[0]);
    // A starting register is the same as those 32 bits added to the first bytes.
    __m128i x0 = _mm_xor_si128(_mm_loadu_si128((const __m128i*)p), _mm_cvtsi32_si128((int)c));
    __m128i x1 = _mm_loadu_si128((const __m128i*)(p + 16));
    __m128i x2 = _mm_loadu_si128((const __m128i*)(p + 32));
    __m128i x3 = _mm_loadu_si128((const __m128i*)(p + 48));
    p += 64;
    n -= 64;
    for (; n >= 64; n -= 64, p += 64) {
        x0 = _mm_xor_si128(crc_fold(x0, k512), _mm_loadu_si128((const __m128i*)p));
        x1 = _mm_xor_si128(crc_fold(x1, k512), _mm_loadu_si128((const __m128i*)(p + 16)));
        x2 = _mm_xor_si128(crc_fold(x2, k512), _mm_loadu_si128((const __m128i*)(p + 32)));
        x3 = _mm_xor_si128(crc_fold(x3, k512), _mm_loadu_si128((const __m128i*)(p + 48)));
    }
    __m128i x = _mm_xor_si128(crc_fold(x0, k128), x1);
    x = _mm_xor_si128(crc_fold(x, k128), x2);
    x = _mm_xor_si128(crc_fold(x, k128), x3);
    for (; n >= 16; n -= 16, p += 16) x = _mm_xor_si128(crc_fold(x, k128), _mm_loadu_si128((const __m128i*)p));
    // What is left is congruent to the whole stream: the byte tables finish it.
    uint8_t last[16];
    _mm_storeu_si128((__m128i*)last, x);
    return crc_update(crc_update(0, last, 16), p, n);
}

// The same sixteen 16-byte lanes at a time in four 64-byte registers, where the
// CPU multiplies four lane pairs in one instruction.
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse2"))) static inline __m512i crc_fold4(__m512i x, __m512i k) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11));
}

__attribute__((target("avx512f,vpclmulqdq,pclmul,sse2"))) static uint32_t crc_update_fold_wide(uint32_t c,
                                                                                              const uint8_t* p,
                                                                                              size_t n) {
    const long long a0 = (long long)k_fold_2048[0], a1 = (long long)k_fold_2048[1];
    const long long b0 = (long long)k_fold_512[0], b1 = (long long)k_fold_512[1];
    const __m512i k2048 = _mm512_set_epi64(a1, a0, a1, a0, a1, a0, a1, a0);
    const __m512i k512 = _mm512_set_epi64(b1, b0, b1, b0, b1, b0, b1, b0);
    const __m128i k128 = _mm_set_epi64x((long long)k_fold_128[1], (long long)k_fold_128[0]);
    __m512i start = _mm512_inserti32x4(_mm512_setzero_si512(), _mm_cvtsi32_si128((int)c), 0);
    __m512i z0 = _mm512_xor_si512(_mm512_loadu_si512(p), start);
    __m512i z1 = _mm512_loadu_si512(p + 64);
    __m512i z2 = _mm512_loadu_si512(p + 128);
    __m512i z3 = _mm512_loadu_si512(p + 192);
    p += 256;
    n -= 256;
    for (; n >= 256; n -= 256, p += 256) {
        z0 = _mm512_xor_si512(crc_fold4(z0, k2048), _mm512_loadu_si512(p));
        z1 = _mm512_xor_si512(crc_fold4(z1, k2048), _mm512_loadu_si512(p + 64));
        z2 = _mm512_xor_si512(crc_fold4(z2, k2048), _mm512_loadu_si512(p + 128));
        z3 = _mm512_xor_si512(crc_fold4(z3, k2048), _mm512_loadu_si512(p + 192));
    }
    __m512i z = _mm512_xor_si512(crc_fold4(z0, k512), z1);
    z = _mm512_xor_si512(crc_fold4(z, k512), z2);
    z = _mm512_xor_si512(crc_fold4(z, k512), z3);
    for (; n >= 64; n -= 64, p += 64) z = _mm512_xor_si512(crc_fold4(z, k512), _mm512_loadu_si512(p));
    // The register's four lanes lie one after the other in the stream.
    uint8_t lanes[64];
    _mm512_storeu_si512(lanes, z);
    __m128i x = _mm_loadu_si128((const __m128i*)lanes);
    for (int i = 1; i < 4; i++) x = _mm_xor_si128(crc_fold(x, k128), _mm_loadu_si128((const __m128i*)(lanes + 16 * i)));
    for (; n >= 16; n -= 16, p += 16) x = _mm_xor_si128(crc_fold(x, k128), _mm_loadu_si128((const __m128i*)p));
    uint8_t last[16];
    _mm_storeu_si128((__m128i*)last, x);
    return crc_update(crc_update(0, last, 16), p, n);
}

// 0 byte tables only, 1 16-byte lanes, 2 64-byte registers too.
static int crc_fold_level(void) {
    static const int level = !(__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2")) ? 0
                             : __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq") ? 2
                                                                                                        : 1;
    return level;
}
#endif

// Below these the byte tables (or the narrower lanes) are as quick as setting up the wider ones.
enum { CRC_FOLD_MIN = 128, CRC_FOLD_WIDE_MIN = 1024 };

uint32_t ov_crc32(const void* data, uint32_t length) {
#ifdef OV_CRC_FOLD
    if (data && length >= CRC_FOLD_MIN) {
        int level = crc_fold_level();
        if (level == 2 && length >= CRC_FOLD_WIDE_MIN)
            return crc_update_fold_wide(0xFFFFFFFFu, (const uint8_t*)data, length) ^ 0xFFFFFFFFu;
        if (level >= 1) return crc_update_fold(0xFFFFFFFFu, (const uint8_t*)data, length) ^ 0xFFFFFFFFu;
    }
#endif
    return ov_crc32_tables(data, length);
}

uint32_t ov_crc32_tables(const void* data, uint32_t length) {
    if (!data || length == 0) return 0;
    const uint8_t* p = (const uint8_t*)data;
    if (length < 8192) return crc_update(0xFFFFFFFFu, p, length) ^ 0xFFFFFFFFu;
    // Four independent streams keep the table loads busy; the CRC is linear, so
    // the stream registers are joined by shifting each past the ones after it.
    size_t lane = (length / 4) & ~(size_t)15;
    const uint8_t* p1 = p + lane;
    const uint8_t* p2 = p1 + lane;
    const uint8_t* p3 = p2 + lane;
    uint32_t c0 = 0xFFFFFFFFu, c1 = 0, c2 = 0, c3 = 0;
    for (size_t i = 0; i < lane; i += 16) {
        c0 = crc_step16(c0, p + i);
        c1 = crc_step16(c1, p1 + i);
        c2 = crc_step16(c2, p2 + i);
        c3 = crc_step16(c3, p3 + i);
    }
    uint32_t c = crc_shift(c0, lane) ^ c1;
    c = crc_shift(c, lane) ^ c2;
    c = crc_shift(c, lane) ^ c3;
    c = crc_update(c, p3 + lane, length - 4 * lane);
    return c ^ 0xFFFFFFFFu;
}

uint32_t ov_crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b) {
    // Both CRCs carry the same pre- and post-inversion; between them they cancel, so A's final
    // value only has to be moved past B's bytes.
    return crc_shift(crc_a, length_b) ^ crc_b;
}

static uint32_t half_round_shift(uint32_t value, uint32_t shift) {
    uint32_t kept = value >> shift;
    uint32_t dropped = value & ((1u << shift) - 1);
    uint32_t halfway = 1u << (shift - 1);
    if (dropped > halfway || (dropped == halfway && (kept & 1))) kept++;
    return kept;
}

uint32_t ov_float_to_half(float value) {
    uint32_t bits;
    memcpy(&bits, &value, 4);
    uint32_t sign = (bits >> 16) & 0x8000u;
    uint32_t e = (bits >> 23) & 0xFF;
    uint32_t m = bits & 0x7FFFFF;
    if (e == 255) return sign | (m ? 0x7E00u : 0x7C00u);
    if (e >= 143) return sign | 0x7C00u;
    if (e >= 113) {
        // Exponent and mantissa round together: a carry moves into the exponent
        // and past the top becomes 0x7C00.
        uint32_t packed = ((e - 112) << 23) | m;
        return sign | half_round_shift(packed, 13);
    }
    if (e >= 102) return sign | half_round_shift(m | 0x800000u, 126 - e);
    return sign;
}

float ov_half_to_float(uint16_t half) {
    uint32_t sign = (uint32_t)(half & 0x8000u) << 16;
    uint32_t e = (half >> 10) & 0x1F;
    uint32_t m = half & 0x3FF;
    uint32_t bits;
    if (e == 31) {
        bits = sign | 0x7F800000u | (m ? ((m << 13) | 0x400000u) : 0);
    } else if (e == 0) {
        if (m == 0) {
            bits = sign;
        } else {
            uint32_t exp = 113;
            while (!(m & 0x400)) {
                m <<= 1;
                exp--;
            }
            bits = sign | (exp << 23) | ((m & 0x3FF) << 13);
        }
    } else {
        bits = sign | ((e + 112) << 23) | (m << 13);
    }
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

static const uint8_t k_utf8_table[364] = {
    // Byte classes 0x00-0xFF.
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,  //
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,  //
    8, 8, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  //
    10, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 3, 3, 11, 6, 6, 6, 5, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    // Transitions: state (multiple of 12) + class.
    0, 12, 24, 36, 60, 96, 84, 12, 12, 12, 48, 72,      //
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,     //
    12, 0, 12, 12, 12, 12, 12, 0, 12, 0, 12, 12,        //
    12, 24, 12, 12, 12, 12, 12, 24, 12, 24, 12, 12,     //
    12, 12, 12, 12, 12, 12, 12, 24, 12, 12, 12, 12,     //
    12, 24, 12, 12, 12, 12, 12, 12, 12, 24, 12, 12,     //
    12, 12, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12,     //
    12, 36, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12,     //
    12, 36, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,     //
};

uint32_t ov_utf8_decode(uint32_t* state, uint32_t* codepoint, uint8_t byte) {
    uint32_t cls = k_utf8_table[byte];
    *codepoint = *state == 0 ? (byte & (0xFFu >> cls)) : ((*codepoint << 6) | (byte & 0x3Fu));
    *state = k_utf8_table[256 + *state + cls];
    return *state;
}
