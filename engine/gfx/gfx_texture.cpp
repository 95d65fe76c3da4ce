// Textures, the sampler cache, render targets and pixel read-back.
#include <cmath>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gfx_internal.h"
#include "engine/gfx/gl_backend.h"

// Turns texture, sampler, render-target and read-back requests into backend calls, and keeps a
// record for textures and render targets at their pool slot in g_gfx. Creation checks the
// description, takes a pool handle, makes the GL object under the handle's slot number and then
// fills in the record. Destruction undoes this, with render targets going before the textures they
// use. Samplers are shared instead: equal states map to one cache entry, which stays when textures
// go. Pure helpers work out level sizes and halve pixels on the CPU. After a context loss new
// objects are refused with 0, and updates and pixel reads are skipped.
enum { CAP_NONE = 0, CAP_ETC2, CAP_BC7, CAP_ASTC };

// One row of k_formats. Depth rows keep size 0 because textures of those formats take no pixel
// data, and cap names the GPU feature that gfx_has_cap tests before a compressed format is
// accepted.
struct gfx_format_info_t {
    uint8_t size;  // bytes per pixel, or per 4x4 block when compressed
    uint8_t compressed;
    uint8_t depth;
    uint8_t cap;
};

// Indexed by format code 1..21.
static const gfx_format_info_t k_formats[22] = {
    {0, 0, 0, CAP_NONE},   // 0 unused
    {4, 0, 0, CAP_NONE},   // 1 RGBA8
    {3, 0, 0, CAP_NONE},   // 2 RGB8
    {2, 0, 0, CAP_NONE},   // 3 RG8
    {1, 0, 0, CAP_NONE},   // 4 R8
    {8, 0, 0, CAP_NONE},   // 5 RGBA16F
    {4, 0, 0, CAP_NONE},   // 6 RG16UI
    {16, 0, 0, CAP_NONE},  // 7 RGBA32F
    {0, 0, 1, CAP_NONE},   // 8 depth 16
    {0, 0, 1, CAP_NONE},   // 9 depth 24
    {0, 0, 1, CAP_NONE},   // 10 depth 32F
    {8, 1, 0, CAP_ETC2},   // 11 ETC2 RGB8
    {16, 1, 0, CAP_ETC2},  // 12 ETC2 RGBA8
    {16, 1, 0, CAP_BC7},   // 13 BC7
    {16, 1, 0, CAP_ASTC},  // 14 ASTC 4x4
    {8, 1, 0, CAP_ETC2},   // 15 ETC2 sRGB8
    {16, 1, 0, CAP_ETC2},  // 16 ETC2 sRGB8 A8
    {16, 1, 0, CAP_BC7},   // 17 BC7 sRGB
    {16, 1, 0, CAP_ASTC},  // 18 ASTC 4x4 sRGB
    {4, 0, 0, CAP_NONE},   // 19 sRGB8 A8
    {3, 0, 0, CAP_NONE},   // 20 sRGB8
    {4, 0, 0, CAP_NONE},   // 21 R11F G11F B10F
};

// These ranges mirror rows 8..10 and 11..18 of k_formats, so moving or adding a format there means
// changing them and the 1..21 bounds as well.
uint8_t gfx_format_is_depth(uint32_t format) { return format >= 8 && format <= 10; }
uint8_t gfx_format_is_compressed(uint32_t format) { return format >= 11 && format <= 18; }

// Bytes in one mip level, or 0 for an unknown or depth format. A 10x6 ETC2 RGB8 image at level 1
// is 5x3 texels, which takes 2x1 blocks of 8 bytes, so 16.
uint32_t ov_gfx_level_size(uint32_t format, uint32_t width, uint32_t height, uint32_t level) {
    if (format < 1 || format > 21) return 0;
    uint32_t w = width >> level, h = height >> level;
    // The short side of a long image shifts down to 0 before the long side reaches 1, and GL keeps
    // it at 1: 16x2 at level 3 is 2x1, not 2x0.
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    const gfx_format_info_t* f = &k_formats[format];
    if (f->depth) return 0;
    // A block that is only partly covered is still stored whole, hence the rounding up to 4 on
    // both sides.
    if (f->compressed) return ((w + 3) / 4) * ((h + 3) / 4) * f->size;
    return w * h * f->size;
}

// sRGB levels are averaged in linear light, as the GPU filters them: a code's linear value, and the
// linear value at each midpoint between two codes, which a mean is rounded against.
static struct {
    float linear[256];
    float midpoint[255];
    uint8_t ready;
} s_srgb;

// Takes a code already scaled to 0..1, not the byte. The curve is a straight line near black and a
// power above it.
static float gfx_srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f); }

// Has to run before gfx_srgb_mean, which reads the tables without testing ready. Later calls
// return at once.
static void gfx_srgb_tables(void) {
    if (s_srgb.ready) return;
    for (int32_t i = 0; i < 256; i++) s_srgb.linear[i] = gfx_srgb_to_linear((float)i / 255.0f);
    // 256 codes have 255 gaps, and midpoint[i] sits between codes i and i + 1. The half step is
    // taken in sRGB and then made linear, so that a mean rounds to the nearest code and not to the
    // nearest linear value.
    for (int32_t i = 0; i < 255; i++) s_srgb.midpoint[i] = gfx_srgb_to_linear(((float)i + 0.5f) / 255.0f);
    s_srgb.ready = 1;
}

// Averages four codes by the light they stand for. Two texels of 0 and two of 255 have a linear
// mean of 0.5, which comes back as code 188, where a plain average of the codes would give a
// darker 128.
static uint8_t gfx_srgb_mean(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const float m = 0.25f * (s_srgb.linear[a] + s_srgb.linear[b] + s_srgb.linear[c] + s_srgb.linear[d]);
    uint32_t lo = 0, hi = 255;  // the code is the count of midpoints below the mean
    // The midpoints rise with their index, so a binary search can count those below m. Starting hi
    // at 255, one past the last index, lets a mean above all of them give code 255, while mid
    // stays at 254 or less.
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (s_srgb.midpoint[mid] < m) lo = mid + 1;
        else hi = mid;
    }
    return (uint8_t)lo;
}

// One texel size per copy, so the channel loop unrolls: the film pictures' levels are millions of
// texels. With SRGB, the first three of four channels are sRGB colour and the fourth linear alpha.
template <uint32_t T, bool SRGB>
static void gfx_halve(const uint8_t* src, uint32_t width, uint32_t height, uint8_t* dst) {
    // An odd side rounds down and its last column or row is left out: width 5 gives 2 texels,
    // taken from source columns 0..3.
    const uint32_t dw = width > 1 ? width / 2 : 1, dh = height > 1 ? height / 2 : 1;
    // A side of 1 takes its one texel twice.
    const size_t step_x = width > 1 ? T : 0;
    // With height 1 this is 0, so b is the same row as a and the four-texel sum still holds.
    const size_t step_y = height > 1 ? (size_t)width * T : 0;
    const size_t pair_x = width > 1 ? 2 * T : T;
    for (uint32_t y = 0; y < dh; y++) {
        // The row start is worked out from y because the inner loop leaves a inside row 2y, with
        // row 2y + 1 and perhaps an odd last texel still to skip.
        const uint8_t* a = src + (size_t)(height > 1 ? 2 * y : 0) * width * T;
        const uint8_t* b = a + step_y;
        uint8_t* out = dst + (size_t)y * dw * T;
        for (uint32_t x = 0; x < dw; x++, a += pair_x, b += pair_x, out += T)
            for (uint32_t c = 0; c < T; c++) {
                // SRGB is a template constant, so the plain formats pay nothing for this test. The
                // other branch adds 2 before the shift to round to nearest: 10, 20, 30 and 41 sum
                // to 101, and 103 >> 2 is 25.
                if (SRGB && c < 3)
                    out[c] = gfx_srgb_mean(a[c], a[step_x + c], b[c], b[step_x + c]);
                else
                    out[c] = (uint8_t)((a[c] + a[step_x + c] + b[c] + b[step_x + c] + 2u) >> 2);
            }
    }
}

// Rows are tightly packed in both images, and dst needs as many bytes as ov_gfx_level_size gives
// for level 1 of the same format and size. The switch picks the loop compiled for the format's
// texel size.
void ov_gfx_halve_level(const uint8_t* src, uint32_t width, uint32_t height, uint32_t format, uint8_t* dst) {
    OV_CHECK(src && dst && width >= 1 && height >= 1, "ov_gfx_halve_level: %ux%u", width, height);
    switch (format) {
        case OV_GFX_FMT_R8: gfx_halve<1, false>(src, width, height, dst); break;
        case OV_GFX_FMT_RG8: gfx_halve<2, false>(src, width, height, dst); break;
        case OV_GFX_FMT_RGB8: gfx_halve<3, false>(src, width, height, dst); break;
        case OV_GFX_FMT_RGBA8: gfx_halve<4, false>(src, width, height, dst); break;
        case OV_GFX_FMT_SRGB8_A8:
            gfx_srgb_tables();
            gfx_halve<4, true>(src, width, height, dst);
            break;
        default: ov_trap("ov_gfx_halve_level: format %u", format);
    }
}

// Has to list the same formats as the switch in ov_gfx_halve_level, which traps on others, so
// callers can ask here first.
uint8_t ov_gfx_can_halve(uint32_t format) {
    return format == OV_GFX_FMT_R8 || format == OV_GFX_FMT_RG8 || format == OV_GFX_FMT_RGB8 ||
           format == OV_GFX_FMT_RGBA8 || format == OV_GFX_FMT_SRGB8_A8;
}

// Levels from full size down to 1x1, counted on the longer side: 5x3 goes 5, 2, 1 and gives 3,
// while 256x256 gives 9.
uint32_t ov_gfx_chain_length(uint32_t width, uint32_t height) {
    uint32_t m = width > height ? width : height, n = 1;
    while (m > 1) {
        m >>= 1;
        n++;
    }
    return n;
}

// Takes the cap value of a k_formats row. CAP_NONE falls to the default and counts as supported.
static uint8_t gfx_has_cap(uint8_t cap) {
    const ov_gfx_caps_t* c = &g_gfx.caps;
    switch (cap) {
        case CAP_ETC2: return c->etc2;
        case CAP_BC7: return c->bc7;
        case CAP_ASTC: return c->astc;
        default: return 1;
    }
}

// Returns the new handle, or 0 if the context is lost before or during the call. The description
// is checked in full before a slot is taken, so those checks leave nothing to undo.
ov_handle_t ov_gfx_create_texture(const ov_gfx_texture_desc_t* d) {
    OV_CHECK(d, "ov_gfx_create_texture: null description");
    OV_CHECK(g_gfx.initialised, "ov_gfx_create_texture: graphics layer not initialised");
    if (g_ov_gfx_context_lost) return 0;
    const char* name = d->name ? d->name : "";
    const uint32_t maxs = g_gfx.caps.max_texture_size;
    OV_CHECK(d->width >= 1 && d->height >= 1 && d->width <= maxs && d->height <= maxs,
             "ov_gfx_create_texture: size %ux%u outside 1..%u (\"%s\")", d->width, d->height, maxs, name);
    OV_CHECK(d->format >= 1 && d->format <= 21, "ov_gfx_create_texture: format %u (\"%s\")", d->format, name);
    OV_CHECK(!(d->gen_mips && !d->data), "ov_gfx_create_texture: gen_mips without data (\"%s\")", name);
    const uint32_t fmt = d->format;
    const uint32_t chain = ov_gfx_chain_length(d->width, d->height);
    if (gfx_format_is_compressed(fmt)) {
        OV_CHECK(d->data && !d->gen_mips, "ov_gfx_create_texture: compressed format %u needs data and no gen_mips (\"%s\")",
                 fmt, name);
        OV_CHECK(gfx_has_cap(k_formats[fmt].cap), "ov_gfx_create_texture: format %u not supported by the GPU (\"%s\")",
                 fmt, name);
        // BC7 images must be whole 4x4 blocks at level 0. The other compressed formats may end in
        // a partial block, which ov_gfx_level_size rounds up.
        if (fmt == OV_GFX_FMT_BC7 || fmt == OV_GFX_FMT_BC7_SRGB)
            OV_CHECK(d->width % 4 == 0 && d->height % 4 == 0,
                     "ov_gfx_create_texture: BC7 size %ux%u not a multiple of 4 (\"%s\")", d->width, d->height, name);
        // A mip_count of 0 or 1 means a single level, which is why the limit matters only from 2
        // up.
        if (d->mip_count >= 2)
            OV_CHECK(d->mip_count <= chain, "ov_gfx_create_texture: mip_count %u above the chain's %u (\"%s\")",
                     d->mip_count, chain, name);
    } else if (gfx_format_is_depth(fmt)) {
        OV_CHECK(!d->data && d->min_filter == 0 && d->mag_filter == 0 && !d->gen_mips && d->mip_count <= 1,
                 "ov_gfx_create_texture: depth format %u takes no data, filters 0, no mips (\"%s\")", fmt, name);
    } else {
        if (d->mip_count >= 2) {
            OV_CHECK(d->data && !d->gen_mips, "ov_gfx_create_texture: mip_count %u needs data and no gen_mips (\"%s\")",
                     d->mip_count, name);
            OV_CHECK(d->mip_count <= chain, "ov_gfx_create_texture: mip_count %u above the chain's %u (\"%s\")",
                     d->mip_count, chain, name);
        }
        // For both float formats, building levels depends on the float_rt capability, as the GPU
        // has to be able to write the format it filters into.
        if (fmt == OV_GFX_FMT_RGBA16F)
            OV_CHECK(!d->gen_mips || g_gfx.caps.float_rt, "ov_gfx_create_texture: RGBA16F mips need float_rt (\"%s\")",
                     name);
        if (fmt == OV_GFX_FMT_RG16UI)
            OV_CHECK(d->min_filter == 0 && d->mag_filter == 0 && !d->gen_mips && d->mip_count <= 1,
                     "ov_gfx_create_texture: RG16UI needs filters 0 and one level (\"%s\")", name);
        if (fmt == OV_GFX_FMT_RGBA32F) {
            // Without linear filtering of 32-bit floats, the min filters 0 and 2 are the ones
            // accepted, and gen_mips is refused even when float_rt is there.
            if (!g_gfx.caps.float_linear)
                OV_CHECK((d->min_filter == 0 || d->min_filter == 2) && d->mag_filter == 0 && !d->gen_mips,
                         "ov_gfx_create_texture: RGBA32F without float_linear needs nearest filters (\"%s\")", name);
            else
                OV_CHECK(!d->gen_mips || g_gfx.caps.float_rt,
                         "ov_gfx_create_texture: RGBA32F mips need float_rt (\"%s\")", name);
        }
        if (fmt == OV_GFX_FMT_SRGB8 || fmt == OV_GFX_FMT_R11G11B10F)
            OV_CHECK(!d->gen_mips, "ov_gfx_create_texture: format %u cannot build mips (\"%s\")", fmt, name);
    }
    // ov_gfx_create_sampler makes the same test, but by then the texture would exist. Testing here
    // keeps a bad filter from failing halfway.
    OV_CHECK(d->mag_filter < 2, "ov_gfx_create_texture: mag_filter %u (\"%s\")", d->mag_filter, name);

    ov_handle_t h = ov_pool_alloc(&g_gfx.textures);
    OV_CHECK(h, "ov_gfx_create_texture: pool full -- increase max_textures");
    const uint32_t s = gfx_slot(h);
    // The backend stores the GL texture under the pool's slot number, so the slot must be taken
    // first and given back if the backend fails.
    if (!ov_gl_create_texture(d, s)) {
        ov_pool_release(&g_gfx.textures, h);
        gfx_lost();
        return 0;
    }
    // The texture's filter and wrap fields become a shared sampler state with no depth comparison.
    // Textures with equal settings get the same sampler id.
    ov_gfx_sampler_desc_t sd;
    memset(&sd, 0, sizeof(sd));
    sd.min_filter = d->min_filter;
    sd.mag_filter = d->mag_filter;
    sd.wrap_s = d->wrap_s;
    sd.wrap_t = d->wrap_t;
    sd.compare = 0;
    sd.name = d->name;
    uint32_t sampler = ov_gfx_create_sampler(&sd);
    // Making the sampler can itself find the context lost, so the flag is tested again. The record
    // has not been written yet, so only the GL texture and the handle need undoing.
    if (g_ov_gfx_context_lost) {
        ov_gl_destroy_texture(s);
        ov_pool_release(&g_gfx.textures, h);
        return 0;
    }
    gfx_texture_rec_t* r = &g_gfx.texture_recs[s];
    r->live = 1;
    r->width = d->width;
    r->height = d->height;
    r->format = (uint8_t)fmt;
    // Built mips cover the whole chain, so a 256x256 texture records 9. Otherwise the given count
    // is kept, with 0 stored as 1; update_texture and render-target creation rely on a single
    // level reading as 1.
    r->mips = (d->gen_mips && d->data) ? (uint8_t)chain : (d->mip_count ? d->mip_count : 1);
    r->sampler = sampler;
    return h;
}

// Expects a handle the caller has already checked. The GL object and the record go before the slot
// is released, so a later owner of the slot does not inherit them.
void gfx_destroy_render_target_object(uint32_t h) {
    uint32_t s = gfx_slot(h);
    ov_gl_destroy_render_target(s);
    memset(&g_gfx.rt_recs[s], 0, sizeof(gfx_rt_rec_t));
    ov_pool_release(&g_gfx.render_targets, h);
}

// A handle of 0 is ignored silently, while a stale or unknown one is logged and ignored.
void destroy_texture(ov_handle_t texture) {
    if (!texture) return;
    if (!g_gfx.initialised || !ov_pool_valid(&g_gfx.textures, texture)) {
        ov_log_printf(OV_LOG_ERROR, "gfx", "destroy_texture: invalid handle");
        return;
    }
    gfx_check_destroy_allowed("destroy_texture");
    // Render targets that use this texture for colour or depth are destroyed with it, so none is
    // left naming a dead texture. Slots count from 1, and the validity test skips those not in
    // use.
    for (uint32_t i = 1; i <= g_gfx.render_targets.capacity; i++) {
        ov_handle_t rt = g_gfx.render_targets.slots[i];
        if (!ov_pool_valid(&g_gfx.render_targets, rt)) continue;
        if (g_gfx.rt_recs[i].color == texture || g_gfx.rt_recs[i].depth == texture) gfx_destroy_render_target_object(rt);
    }
    uint32_t s = gfx_slot(texture);
    if (g_gfx.texture_recs[s].live) ov_gl_destroy_texture(s);
    memset(&g_gfx.texture_recs[s], 0, sizeof(gfx_texture_rec_t));
    ov_pool_release(&g_gfx.textures, texture);
}

// Shared lookup for the queries below. It returns null for an invalid handle, but a valid handle
// may still lead to a record whose live flag is 0, which callers test themselves where it matters.
static const gfx_texture_rec_t* gfx_texture_rec(ov_handle_t texture) {
    if (!g_gfx.initialised || !ov_pool_valid(&g_gfx.textures, texture)) return nullptr;
    return &g_gfx.texture_recs[gfx_slot(texture)];
}

uint8_t ov_gfx_texture_valid(ov_handle_t texture) {
    const gfx_texture_rec_t* r = gfx_texture_rec(texture);
    return r ? r->live : 0;
}

uint8_t ov_gfx_texture_size(ov_handle_t texture, uint16_t* width, uint16_t* height) {
    // The outputs are zeroed before the lookup, so a caller that ignores the result reads 0x0
    // instead of old values.
    OV_CHECK(width && height, "ov_gfx_texture_size: null output");
    *width = 0;
    *height = 0;
    const gfx_texture_rec_t* r = gfx_texture_rec(texture);
    if (!r) return 0;
    *width = r->width;
    *height = r->height;
    return 1;
}

// 0 is free to mean an invalid handle, because format codes start at 1.
uint32_t ov_gfx_texture_format(ov_handle_t texture) {
    const gfx_texture_rec_t* r = gfx_texture_rec(texture);
    return r ? r->format : 0;
}

uint32_t ov_gfx_texture_sampler(ov_handle_t texture) {
    const gfx_texture_rec_t* r = gfx_texture_rec(texture);
    return r ? r->sampler : 0;
}

uint8_t ov_gfx_texture_mip_count(ov_handle_t texture) {
    const gfx_texture_rec_t* r = gfx_texture_rec(texture);
    return r ? r->mips : 0;
}

void update_texture(ov_handle_t texture, uint16_t x, uint16_t y, uint16_t width, uint16_t height, const void* data) {
    if (g_ov_gfx_context_lost) return;
    const gfx_texture_rec_t* r = gfx_texture_rec(texture);
    if (!r) {
        ov_log_printf(OV_LOG_ERROR, "gfx", "update_texture: invalid handle");
        return;
    }
    // Only single-level colour textures can be changed in place. With more levels, a write to one
    // of them would leave the rest showing the old picture.
    OV_CHECK(!gfx_format_is_compressed(r->format) && !gfx_format_is_depth(r->format),
             "update_texture: format %u cannot be updated", r->format);
    OV_CHECK(r->mips == 1, "update_texture: texture has %u levels", r->mips);
    OV_CHECK(data, "update_texture: null data");
    OV_CHECK(width >= 1 && height >= 1, "update_texture: empty rectangle");
    OV_CHECK((uint32_t)x + width <= r->width && (uint32_t)y + height <= r->height,
             "update_texture: rectangle %u,%u %ux%u outside %ux%u", x, y, width, height, r->width, r->height);
    // Tested after the checks, so a wrong rectangle or format is reported even when there is no GL
    // texture to write to.
    if (!r->live) return;
    ov_gl_update_texture(gfx_slot(texture), x, y, width, height, r->format, data);
}

// ---------------------------------------------------------------- samplers

uint32_t ov_gfx_create_sampler(const ov_gfx_sampler_desc_t* d) {
    // Returns a cache index plus 1, not a GL name, so 0 can mean failure.
    OV_CHECK(d, "ov_gfx_create_sampler: null description");
    OV_CHECK(d->mag_filter <= 1, "ov_gfx_create_sampler: mag_filter %u above 1", d->mag_filter);
    OV_CHECK(d->compare <= 8, "ov_gfx_create_sampler: compare %u above 8", d->compare);
    ov_gfx_sampler_desc_t sd = *d;
    // Out-of-range min filter and wrap values fall back to 0 before the key is built. Otherwise
    // they would spill into the neighbouring fields and match another state.
    if (sd.min_filter > 5) sd.min_filter = 0;
    if (sd.wrap_s > 2) sd.wrap_s = 0;
    if (sd.wrap_t > 2) sd.wrap_t = 0;
    // Packs the state so that different states get different keys: the min filter fits below 8,
    // the mag filter below 2 and the wraps below 4. Min 2, mag 1, wrap_s 1, wrap_t 2 and compare 0
    // give 2 + 8 + 16 + 128 = 154.
    const uint32_t key = sd.min_filter + sd.mag_filter * 8 + sd.wrap_s * 16 + sd.wrap_t * 64 + sd.compare * 256;
    for (uint32_t i = 0; i < g_gfx.sampler_count; i++) {
        gfx_sampler_entry_t* e = &g_gfx.samplers[i];
        if (e->key != key) continue;
        // A known entry may have no GL sampler. It is made again from the stored description, and
        // the id that callers already hold stays good.
        if (!e->backend && !g_ov_gfx_context_lost) {
            e->backend = ov_gl_create_sampler(&e->desc);
            if (!e->backend) gfx_lost();
        }
        return i + 1;
    }
    if (g_ov_gfx_context_lost) return 0;
    OV_CHECK(g_gfx.sampler_count < OV_GFX_MAX_SAMPLERS, "ov_gfx_create_sampler: cache full (%u sampler states)",
             OV_GFX_MAX_SAMPLERS);
    uint32_t backend = ov_gl_create_sampler(&sd);
    if (!backend) {
        gfx_lost();
        return 0;
    }
    // The entry is added only once the backend sampler exists, so a failed attempt uses no cache
    // space.
    gfx_sampler_entry_t* e = &g_gfx.samplers[g_gfx.sampler_count++];
    e->key = key;
    e->backend = backend;
    e->desc = sd;
    e->desc.name = nullptr;  // the caller's text does not outlive the call
    // The count has just gone up, so it equals the new entry's index plus 1, the same id a later
    // hit returns.
    return g_gfx.sampler_count;
}

// ---------------------------------------------------------------- render targets

ov_handle_t ov_gfx_create_render_target(const ov_gfx_render_target_desc_t* d) {
    OV_CHECK(d, "ov_gfx_create_render_target: null description");
    OV_CHECK(g_gfx.initialised, "ov_gfx_create_render_target: graphics layer not initialised");
    if (g_ov_gfx_context_lost) return 0;
    const char* name = d->name ? d->name : "";
    // Colour only, depth only or both are accepted, and an absent one leaves its format at 0 for
    // the backend.
    OV_CHECK(d->color_texture || d->depth_texture, "ov_gfx_create_render_target: no texture (\"%s\")", name);
    uint32_t w = 0, h = 0, cfmt = 0, dfmt = 0;
    if (d->color_texture) {
        const gfx_texture_rec_t* c = gfx_texture_rec(d->color_texture);
        OV_CHECK(c && c->live && c->mips <= 1, "ov_gfx_create_render_target: colour texture not live or has mips (\"%s\")",
                 name);
        OV_CHECK(c->format == OV_GFX_FMT_RGBA8 || (c->format == OV_GFX_FMT_RGBA16F && g_gfx.caps.float_rt),
                 "ov_gfx_create_render_target: colour format %u cannot be a target (\"%s\")", c->format, name);
        w = c->width;
        h = c->height;
        cfmt = c->format;
    }
    if (d->depth_texture) {
        const gfx_texture_rec_t* z = gfx_texture_rec(d->depth_texture);
        OV_CHECK(z && z->live && z->mips <= 1, "ov_gfx_create_render_target: depth texture not live or has mips (\"%s\")",
                 name);
        OV_CHECK(gfx_format_is_depth(z->format), "ov_gfx_create_render_target: depth format %u is not a depth format (\"%s\")",
                 z->format, name);
        if (d->color_texture)
            OV_CHECK(z->width == w && z->height == h,
                     "ov_gfx_create_render_target: colour %ux%u and depth %ux%u differ (\"%s\")", w, h, z->width,
                     z->height, name);
        // With both textures this changes nothing, as the sizes were just found equal. A
        // depth-only target gets its size here.
        w = z->width;
        h = z->height;
        dfmt = z->format;
    }
    ov_handle_t rt = ov_pool_alloc(&g_gfx.render_targets);
    OV_CHECK(rt, "ov_gfx_create_render_target: pool full -- increase max_render_targets");
    if (!ov_gl_create_render_target(gfx_slot(d->color_texture), gfx_slot(d->depth_texture), gfx_slot(rt), d->name, w,
                                    h, cfmt, dfmt)) {
        ov_pool_release(&g_gfx.render_targets, rt);
        gfx_lost();
        return 0;
    }
    // The handles are recorded so that destroy_texture can find the targets using a texture and
    // gfx_check_read can look up the colour format and size.
    g_gfx.rt_recs[gfx_slot(rt)].color = d->color_texture;
    g_gfx.rt_recs[gfx_slot(rt)].depth = d->depth_texture;
    return rt;
}

void ov_gfx_destroy_render_target(ov_handle_t rt) {
    if (!g_gfx.initialised || !ov_pool_valid(&g_gfx.render_targets, rt)) return;
    gfx_check_destroy_allowed("ov_gfx_destroy_render_target");
    gfx_destroy_render_target_object(rt);
}

uint8_t ov_gfx_render_target_valid(ov_handle_t rt) {
    return g_gfx.initialised && ov_pool_valid(&g_gfx.render_targets, rt);
}

ov_handle_t ov_gfx_render_target_color(ov_handle_t rt) {
    if (!ov_gfx_render_target_valid(rt)) return 0;
    return g_gfx.rt_recs[gfx_slot(rt)].color;
}

// ---------------------------------------------------------------- read-back

static void gfx_check_read(const char* call, ov_handle_t rt, int32_t x, int32_t y, int32_t width, int32_t height) {
    // Rules shared by both read calls. A target of 0 skips the block on format and bounds, since
    // it has no record to test against.
    OV_CHECK(g_gfx.initialised, "%s: graphics layer not initialised", call);
    OV_CHECK(width >= 1 && height >= 1, "%s: empty rectangle", call);
    OV_CHECK(g_gfx.frame_state == OV_GFX_OUTSIDE_FRAME, "%s: only outside a frame", call);
    if (rt) {
        OV_CHECK(ov_pool_valid(&g_gfx.render_targets, rt), "%s: render target 0x%08x not live", call, rt);
        const gfx_texture_rec_t* c = gfx_texture_rec(g_gfx.rt_recs[gfx_slot(rt)].color);
        OV_CHECK(c && c->format == OV_GFX_FMT_RGBA8, "%s: target has no RGBA8 colour texture", call);
        // The sums are made in 64 bits because x + width could pass the int32_t range and wrap to
        // a value that looks inside.
        OV_CHECK(x >= 0 && y >= 0 && (int64_t)x + width <= c->width && (int64_t)y + height <= c->height,
                 "%s: rectangle outside the %ux%u target", call, c->width, c->height);
    }
}

uint8_t ov_gfx_read_pixels(ov_handle_t rt, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out,
                           uint32_t out_size) {
    gfx_check_read("ov_gfx_read_pixels", rt, x, y, width, height);
    // Widened before multiplying, as 4 bytes for each pixel of a large rectangle can exceed 32
    // bits.
    const uint64_t bytes = (uint64_t)width * (uint64_t)height * 4u;
    OV_CHECK(out && out_size >= bytes, "ov_gfx_read_pixels: output of %u bytes, need %llu", out_size,
             (unsigned long long)bytes);
    if (g_ov_gfx_context_lost) return 0;
    ov_gl_read_pixels(gfx_slot(rt), x, y, width, height, out);
    // GL rows run bottom-up; callers want the top row first.
    const uint32_t row = (uint32_t)width * 4u;
    // Swaps rows from both ends towards the middle, in place and without a spare row. With an odd
    // height the middle row stays put: for height 3 only rows 0 and 2 change places.
    for (int32_t a = 0, b = height - 1; a < b; a++, b--) {
        uint8_t* ra = out + (size_t)a * row;
        uint8_t* rb = out + (size_t)b * row;
        for (uint32_t k = 0; k < row; k++) {
            uint8_t t = ra[k];
            ra[k] = rb[k];
            rb[k] = t;
        }
    }
    return 1;
}

uint8_t ov_gfx_read_pixels_async(ov_handle_t rt, int32_t x, int32_t y, int32_t width, int32_t height,
                                 ov_handle_t readback) {
    gfx_check_read("ov_gfx_read_pixels_async", rt, x, y, width, height);
    OV_CHECK(ov_pool_valid(&g_gfx.buffers, readback), "ov_gfx_read_pixels_async: readback buffer not live");
    const gfx_buffer_rec_t* b = &g_gfx.buffer_recs[gfx_slot(readback)];
    OV_CHECK(b->type == OV_GFX_BUFFER_READBACK && (uint64_t)b->size >= (uint64_t)width * (uint64_t)height * 4u,
             "ov_gfx_read_pixels_async: buffer is not a readback buffer of %d x %d x 4 bytes", width, height);
    // Returns 0 with no read started when the context is lost or the buffer has no live GL object,
    // so a caller should wait only after a 1.
    if (g_ov_gfx_context_lost || !b->live) return 0;
    ov_gl_read_pixels_async(gfx_slot(rt), x, y, width, height, gfx_slot(readback));
    return 1;
}

const uint8_t* ov_gfx_readback_wait(ov_handle_t readback) {
    // Unlike the read calls, this treats a buffer that is not live as an error, not as a plain
    // failure.
    OV_CHECK(g_gfx.initialised && ov_pool_valid(&g_gfx.buffers, readback) &&
                 g_gfx.buffer_recs[gfx_slot(readback)].type == OV_GFX_BUFFER_READBACK &&
                 g_gfx.buffer_recs[gfx_slot(readback)].live,
             "ov_gfx_readback_wait: readback buffer not live");
    return ov_gl_readback_wait(gfx_slot(readback));
}
