/*
 * Reads KTX2 texture blobs held in memory, checks their structure and picks a GPU format for the
 * Basis payload inside. Probing and level extraction both go through ktx2_open, which validates
 * the blob and leaves a small view of it for its caller. Each call parses again from the start, so
 * nothing about a blob is remembered between calls. The shared state is the init flag, which
 * transcoding requires, and the latest refusal reason. Choosing a target touches neither the blob
 * nor that state.
 */
#include "engine/gfx/ktx2.h"

#include <zstd.h>

#include <cstring>

#include "engine/core/trap.h"

enum {
    k_header_size = 80,
    k_level_entry = 24,
    k_scheme_none = 0,
    k_scheme_basislz = 1,
    k_scheme_zstd = 2,
    k_model_etc1s = 163,
    k_model_uastc = 166,
    k_channel_uastc_rgba = 3,
    k_channel_uastc_rrrg = 5,
    k_channel_etc1s_aaa = 15,
};

static const uint8_t k_identifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};

// Static storage starts zeroed, so error is null until the first refusal. A later success does not
// clear it, so the text is meaningful only right after a call that returned 0.
static struct {
    uint8_t initialised;
    const char* error;
} s_ktx2;

// Assembling bytes makes the read little-endian on any host and free of alignment needs. The casts
// come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a signed int.
static uint32_t rd32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static uint64_t rd64(const uint8_t* p) { return (uint64_t)rd32(p) | (uint64_t)rd32(p + 4) << 32; }

// Stores the pointer, not the text, so why must have static lifetime; the callers pass literals.
// Returning 0 lets a failed check record its reason and leave in one statement.
static uint8_t ktx2_fail(const char* why) {
    s_ktx2.error = why;
    return 0;
}

void ov_ktx2_init(void) { s_ktx2.initialised = 1; }

const char* ov_ktx2_error(void) { return s_ktx2.error ? s_ktx2.error : ""; }

// Range [offset, offset + length) inside a blob of size bytes.
static uint8_t ktx2_in(uint64_t offset, uint64_t length, uint32_t size) {
    // Testing offset first keeps the subtraction from wrapping, and no sum is formed that a huge
    // length could overflow. With size 120 and offset 100, lengths up to 20 pass. An empty range
    // passes too, so callers that need data test for length 0 themselves.
    return offset <= size && length <= size - offset;
}

// Header fields in host order. level_index points into the caller's blob, so a view must not
// outlive it.
struct ktx2_view_t {
    uint32_t width, height, levels, layers, faces, scheme;
    const uint8_t* level_index;
};

// Fills v and the probe's kind and alpha while checking, so both can be partly written when it
// returns 0. The probe's size fields are left to the caller.
static uint8_t ktx2_open(ktx2_view_t* v, ov_ktx2_probe_t* probe, const uint8_t* b, uint32_t size) {
    if (!b || size < k_header_size) return ktx2_fail("shorter than the KTX2 header");
    if (memcmp(b, k_identifier, 12) != 0) return ktx2_fail("not a KTX2 file");
    const uint32_t vk_format = rd32(b + 12);
    v->width = rd32(b + 20);
    v->height = rd32(b + 24);
    const uint32_t depth = rd32(b + 28);
    v->layers = rd32(b + 32);
    v->faces = rd32(b + 36);
    v->levels = rd32(b + 40);
    v->scheme = rd32(b + 44);
    if (vk_format != 0) return ktx2_fail("vkFormat is not UNDEFINED (not a Basis payload)");
    if (v->width < 1 || v->height < 1 || v->width > 65535 || v->height > 65535 || depth != 0)
        return ktx2_fail("not a 2D image of 1..65535 texels");
    if (v->faces != 1 && v->faces != 6) return ktx2_fail("face count neither 1 nor 6");
    if (v->levels == 0) v->levels = 1;
    // Length of the full mip chain: a longer side of 256 halves eight times to reach 1, giving 9
    // levels. The 65535 limit caps this at 16, which also keeps the per-level shifts below the
    // width of the type.
    uint32_t full = 1;
    for (uint32_t m = v->width > v->height ? v->width : v->height; m > 1; m >>= 1) full++;
    if (v->levels > full) return ktx2_fail("more levels than the image's chain");
    if (!ktx2_in(k_header_size, (uint64_t)v->levels * k_level_entry, size)) return ktx2_fail("level index truncated");
    v->level_index = b + k_header_size;

    // Data format descriptor: the colour model tells ETC1S from UASTC, the samples the alpha.
    const uint32_t dfd_off = rd32(b + 48), dfd_len = rd32(b + 52);
    // The minimum of 44 bytes covers the total-size word, the 24-byte block header and one 16-byte
    // sample, so the fixed reads below stay inside the range.
    if (dfd_len < 4 + 24 + 16 || !ktx2_in(dfd_off, dfd_len, size)) return ktx2_fail("data format descriptor missing");
    const uint8_t* dfd = b + dfd_off;
    const uint32_t total = rd32(dfd);
    if (total > dfd_len) return ktx2_fail("data format descriptor overruns its range");
    const uint8_t* block = dfd + 4;
    const uint32_t block_size = (uint32_t)block[6] | (uint32_t)block[7] << 8;
    if (block_size < 24 + 16 || 4 + (uint64_t)block_size > total) return ktx2_fail("basic descriptor block truncated");
    // A 40-byte block has one sample and a 56-byte block has two.
    const uint32_t samples = (block_size - 24) / 16;
    const uint8_t model = block[8];
    const uint8_t channel0 = block[24 + 3] & 15;
    if (model == k_model_uastc) {
        probe->kind = OV_KTX2_UASTC;
        probe->alpha = channel0 == k_channel_uastc_rgba || channel0 == k_channel_uastc_rrrg;
        if (v->scheme != k_scheme_none && v->scheme != k_scheme_zstd)
            return ktx2_fail("UASTC with a supercompression other than none or zstd");
    } else if (model == k_model_etc1s) {
        probe->kind = OV_KTX2_ETC1S;
        // The count is tested first because the second sample's channel byte lies beyond a
        // one-sample block.
        probe->alpha = samples >= 2 && (block[24 + 16 + 3] & 15) == k_channel_etc1s_aaa;
        if (v->scheme != k_scheme_basislz) return ktx2_fail("ETC1S without BasisLZ supercompression");
        const uint64_t sgd_off = rd64(b + 64), sgd_len = rd64(b + 72);
        if (sgd_len == 0 || !ktx2_in(sgd_off, sgd_len, size)) return ktx2_fail("BasisLZ global data missing");
    } else {
        return ktx2_fail("colour model is neither ETC1S nor UASTC");
    }

    // Every level's bytes lie inside the blob; UASTC levels hold 16 bytes per 4x4 block and
    // a zstd level is exactly one frame of that size.
    const uint64_t images = (uint64_t)(v->layers ? v->layers : 1) * v->faces;
    for (uint32_t i = 0; i < v->levels; i++) {
        const uint8_t* e = v->level_index + (size_t)i * k_level_entry;
        const uint64_t off = rd64(e), len = rd64(e + 8), raw = rd64(e + 16);
        if (len == 0 || !ktx2_in(off, len, size)) return ktx2_fail("level data outside the file");
        // ETC1S levels get only the range check, since their stored size does not follow from the
        // dimensions.
        if (probe->kind != OV_KTX2_UASTC) continue;
        // Each side halves per level and stops at 1, then rounds up to whole blocks. A 256x4 image
        // at level 3 is 32x1 texels, so 8x1 blocks or 128 bytes per image, and six times that for
        // a cube.
        const uint64_t w = v->width >> i ? v->width >> i : 1, h = v->height >> i ? v->height >> i : 1;
        const uint64_t need = ((w + 3) / 4) * ((h + 3) / 4) * 16 * images;
        if (raw != need) return ktx2_fail("UASTC level of the wrong size");
        if (v->scheme == k_scheme_none) {
            if (len != raw) return ktx2_fail("uncompressed level of the wrong size");
        } else {
            // A zstd error code comes back as a huge size that cannot equal len, so this one
            // comparison rejects both a damaged frame and trailing bytes.
            if (ZSTD_findFrameCompressedSize(b + off, (size_t)len) != len) return ktx2_fail("level is not one zstd frame");
            if (ZSTD_getFrameContentSize(b + off, (size_t)len) != raw) return ktx2_fail("zstd level of the wrong size");
        }
    }
    return 1;
}

uint8_t ov_ktx2_probe(ov_ktx2_probe_t* out, const uint8_t* ktx2, uint32_t size) {
    OV_CHECK(out, "ov_ktx2_probe: null output");
    memset(out, 0, sizeof(*out));
    ktx2_view_t v;
    // Parsing goes into a local probe because ktx2_open can fail after setting kind. The caller's
    // struct therefore stays all zero on failure.
    ov_ktx2_probe_t p;
    memset(&p, 0, sizeof(p));
    if (!ktx2_open(&v, &p, ktx2, size)) return 0;
    p.width = v.width;
    p.height = v.height;
    p.level_count = v.levels;
    *out = p;
    return 1;
}

uint8_t ov_ktx2_level_data(const uint8_t* ktx2, uint32_t size, uint32_t level, uint8_t* out, uint32_t out_size,
                           uint32_t* written) {
    OV_CHECK(out && written, "ov_ktx2_level_data: null output");
    *written = 0;
    ktx2_view_t v;
    ov_ktx2_probe_t p;
    if (!ktx2_open(&v, &p, ktx2, size)) return 0;
    if (level >= v.levels) return ktx2_fail("no such level");
    const uint8_t* e = v.level_index + (size_t)level * k_level_entry;
    const uint64_t off = rd64(e), len = rd64(e + 8);
    if (v.scheme == k_scheme_zstd) {
        // zstd is given out_size as the capacity, so a buffer that is too small comes back as an
        // error here and written stays 0.
        const size_t n = ZSTD_decompress(out, out_size, ktx2 + off, (size_t)len);
        if (ZSTD_isError(n)) return ktx2_fail("zstd level does not decompress");
        *written = (uint32_t)n;
        return 1;
    }
    if (len > out_size) return ktx2_fail("output too small for the level");
    memcpy(out, ktx2 + off, (size_t)len);
    *written = (uint32_t)len;
    return 1;
}

uint8_t ov_ktx2_transcode(const uint8_t* ktx2, uint32_t size, const ov_ktx2_probe_t* probe, uint32_t target,
                          uint8_t* out) {
    OV_CHECK(s_ktx2.initialised, "ov_ktx2_transcode: ov_ktx2_init not called");
    OV_CHECK(probe && out, "ov_ktx2_transcode: null probe or output");
    OV_CHECK(target == OV_GFX_FMT_RGBA8 || target == OV_GFX_FMT_SRGB8_A8 || (target >= 11 && target <= 18),
             "ov_ktx2_transcode: target format %u", target);
    (void)ktx2;
    (void)size;
    return ktx2_fail(probe->kind == OV_KTX2_UASTC ? "no UASTC transcoder in this build"
                                                  : "no ETC1S transcoder in this build");
}

// Any kind other than OV_KTX2_UASTC takes the ETC1S preferences. Alpha matters only for ETC2,
// which has separate formats with and without it.
uint32_t ov_ktx2_choose_target(uint32_t kind, uint32_t alpha, uint32_t header_format, const ov_gfx_caps_t* caps) {
    OV_CHECK(caps, "ov_ktx2_choose_target: null capabilities");
    const uint32_t base = alpha ? (uint32_t)OV_GFX_FMT_ETC2_RGBA8 : (uint32_t)OV_GFX_FMT_ETC2_RGB8;
    // Uncompressed RGBA8 remains the answer when the capabilities offer none of the three
    // compressed families.
    uint32_t t = OV_GFX_FMT_RGBA8;
    if (kind == OV_KTX2_UASTC) {
        if (caps->astc) t = OV_GFX_FMT_ASTC4X4;
        else if (caps->bc7) t = OV_GFX_FMT_BC7;
        else if (caps->etc2) t = base;
    } else {
        if (caps->etc2) t = base;
        else if (caps->bc7) t = OV_GFX_FMT_BC7;
        else if (caps->astc) t = OV_GFX_FMT_ASTC4X4;
    }
    // The sRGB swap runs after the choice, so it never changes which family wins. ETC1S with alpha
    // on an ETC2 device picks ETC2_RGBA8 and ends as ETC2_SRGB8_A8.
    if (header_format == OV_GFX_FMT_SRGB8_A8 || header_format == OV_GFX_FMT_SRGB8) {
        switch (t) {
            case OV_GFX_FMT_RGBA8: t = OV_GFX_FMT_SRGB8_A8; break;
            case OV_GFX_FMT_ETC2_RGB8: t = OV_GFX_FMT_ETC2_SRGB8; break;
            case OV_GFX_FMT_ETC2_RGBA8: t = OV_GFX_FMT_ETC2_SRGB8_A8; break;
            case OV_GFX_FMT_BC7: t = OV_GFX_FMT_BC7_SRGB; break;
            case OV_GFX_FMT_ASTC4X4: t = OV_GFX_FMT_ASTC4X4_SRGB; break;
            default: break;
        }
    }
    return t;
}
