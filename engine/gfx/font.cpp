// Font pool, fallback chains, the type-5 asset handler, kerning and measuring.
#include "engine/gfx/font.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "engine/core/bits.h"
#include "engine/core/log.h"
#include "engine/core/pool.h"
#include "engine/core/trap.h"
#include "engine/gfx/font_internal.h"
#include "engine/gfx/gfx.h"
#include "engine/resource/resource.h"

static const char* k_channel = "font";

static struct {
    ov_pool_t pool;
    ov_font_t* fonts;  // capacity + 1, indexed by slot
    // Value of the resource change counter at the last refresh; while it stays the same,
    // ov_font_update can skip the sources.
    uint32_t last_change_counter;
    // Forces a refresh after ov_font_add_source, since adding a request to a chain need not move
    // the resource counter.
    uint8_t source_added;
    uint8_t initialised;
} g_font;

// ---------------------------------------------------------------- asset reading

static uint16_t rd_u16(const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
// Goes through memcpy because the address may be odd, for instance after a one-byte delta in an
// outline. The value is taken in the machine's own byte order.
static int16_t rd_i16(const uint8_t* p) {
    int16_t v;
    memcpy(&v, p, 2);
    return v;
}

// Reads the fixed 24-byte header without a size check, so the caller must know that the bytes are
// there. The view borrows base and does not copy the tables behind it.
void font_view(const uint8_t* base, font_asset_view_t* v) {
    v->base = base;
    v->glyph_count = rd_u16(base + 6);
    v->units_per_em = rd_u16(base + 8);
    v->ascent = rd_i16(base + 10);
    v->descent = rd_i16(base + 12);
    v->line_gap = rd_i16(base + 14);
    v->underline_pos = rd_i16(base + 16);
    v->underline_thickness = rd_i16(base + 18);
    v->strike_pos = rd_i16(base + 20);
    v->strike_thickness = rd_i16(base + 22);
}

// Records of 24 bytes follow the 24-byte header, so record 3 starts at 24 + 72 = 96. The index is
// not checked here.
ov_font_glyph_record_t font_record(const uint8_t* base, uint32_t index) {
    ov_font_glyph_record_t r;
    memcpy(&r, base + 24 + 24 * (size_t)index, sizeof r);
    return r;
}

// Reads just the leading four bytes, which spares the searches from copying whole records. The
// code point must therefore stay the first field.
static uint32_t record_code_point(const uint8_t* base, uint32_t index) {
    uint32_t c;
    memcpy(&c, base + 24 + 24 * (size_t)index, 4);
    return c;
}

// Binary search over the glyph table. It depends on strictly ascending code points, which
// ov_font_asset_activate enforces; an empty table gives -1 at once.
int32_t font_search(const uint8_t* base, uint32_t code_point) {
    uint32_t lo = 0, hi = rd_u16(base + 6);
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        uint32_t c = record_code_point(base, mid);
        if (c == code_point) return (int32_t)mid;
        if (c < code_point)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

// Revision 0 marks a source that the last font_refresh did not accept: newly added, not loaded, or
// left out over its metrics. Such a source stays invisible to lookups even if its bytes exist. The
// pointer is fetched afresh on each call and is best not kept.
const uint8_t* font_source_bytes(const ov_font_t* f, uint32_t i) {
    if (i >= f->source_count || f->source_revision[i] == 0) return nullptr;
    return (const uint8_t*)ov_res_object(f->sources[i]);
}

// Tries the ASCII table first and falls back to searching the chain. The three outputs are written
// only when 1 is returned.
uint8_t font_find(const ov_font_t* f, uint32_t cp, ov_font_glyph_record_t* rec, uint8_t* source, int32_t* index) {
    if (cp < 128 && f->ascii_glyph[cp] != 0xFFFF) {
        uint8_t s = f->ascii_source[cp];
        const uint8_t* base = font_source_bytes(f, s);
        if (base) {
            uint32_t gi = f->ascii_glyph[cp];
            // The table entry dates from the last refresh while the bytes are those of now, so the
            // index is checked against the current glyph count.
            OV_CHECK(gi < rd_u16(base + 6), "ov_font_glyph: glyph record %u beyond the source's %u glyphs", gi,
                     rd_u16(base + 6));
            *rec = font_record(base, gi);
            *source = s;
            *index = (int32_t)gi;
            return 1;
        }
    }
    // Sources are tried in the order they were added, so the earliest one that holds the glyph
    // wins.
    for (uint32_t s = 0; s < f->source_count; s++) {
        const uint8_t* base = font_source_bytes(f, s);
        if (!base) continue;
        int32_t gi = font_search(base, cp);
        if (gi >= 0) {
            *rec = font_record(base, (uint32_t)gi);
            *source = (uint8_t)s;
            *index = gi;
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- outline decoding

static struct {
    // Scratch for one contour at a time, shared by all calls of font_decode_outline, so two
    // decodes must not run at once.
    int32_t x[OV_FONT_MAX_CONTOUR_POINTS];
    int32_t y[OV_FONT_MAX_CONTOUR_POINTS];
    uint8_t on[OV_FONT_MAX_CONTOUR_POINTS];
} g_points;

// With null curves it only counts, yet the limit still applies. That lets validation and real
// decoding fail on the same outlines.
static uint8_t emit(ov_font_curve_t* curves, uint32_t max, uint32_t* n, float x0, float y0, float x1, float y1,
                    float x2, float y2) {
    if (*n >= max) return 0;
    if (curves) {
        ov_font_curve_t* c = &curves[*n];
        c->p[0] = x0;
        c->p[1] = y0;
        c->p[2] = x1;
        c->p[3] = y1;
        c->p[4] = x2;
        c->p[5] = y2;
    }
    (*n)++;
    return 1;
}

// Turns the contours at off into quadratic curves and returns their number, or -1 when the data
// runs past size or the curves past max_curves. After a failure the curve array may be partly
// filled.
int32_t font_decode_outline(const uint8_t* base, uint32_t size, uint32_t off, ov_font_curve_t* curves,
                            uint32_t max_curves) {
    // Kept in 64 bits so that the bounds tests cannot wrap for an offset near the 32-bit limit.
    uint64_t p = off;
    if (p + 2 > size) return -1;
    uint32_t contours = rd_u16(base + p);
    p += 2;
    uint32_t count = 0;
    for (uint32_t c = 0; c < contours; c++) {
        if (p + 2 > size) return -1;
        uint32_t n = rd_u16(base + p);
        p += 2;
        if (n > OV_FONT_MAX_CONTOUR_POINTS) return -1;
        // One flag bit per point, rounded up to whole bytes and then to an even number: 9 points
        // take 2 bytes, 17 points take 3 and are padded to 4.
        uint32_t flag_bytes = (n + 7) / 8;
        flag_bytes += flag_bytes & 1;
        if (p + flag_bytes > size) return -1;
        const uint8_t* flags = base + p;
        p += flag_bytes;
        // An empty contour stores no start point, so reading one would eat into the next contour.
        if (n == 0) continue;
        if (p + 4 > size) return -1;
        // The first point is absolute; the others are stored as steps from the point before, x
        // first and then y.
        int32_t x = rd_i16(base + p), y = rd_i16(base + p + 2);
        p += 4;
        g_points.x[0] = x;
        g_points.y[0] = y;
        for (uint32_t i = 1; i < n; i++) {
            int32_t d[2];
            for (int k = 0; k < 2; k++) {
                if (p + 1 > size) return -1;
                uint8_t b = base[p++];
                // This byte is an escape: the real step follows as 16 bits. Single-byte steps thus
                // cover -127..127, and a step of 300 takes three bytes.
                if (b == 0x80) {
                    if (p + 2 > size) return -1;
                    d[k] = rd_i16(base + p);
                    p += 2;
                } else {
                    d[k] = (int8_t)b;
                }
            }
            x += d[0];
            y += d[1];
            g_points.x[i] = x;
            g_points.y[i] = y;
        }
        int32_t first_on = -1;
        for (uint32_t i = 0; i < n; i++) {
            // Flags are packed from the lowest bit up, so point 10 is bit 2 of byte 1.
            g_points.on[i] = (flags[i / 8] >> (i % 8)) & 1;
            if (g_points.on[i] && first_on < 0) first_on = (int32_t)i;
        }
        // A lone point encloses nothing.
        if (n == 1) continue;
        float sx, sy;
        uint32_t i;
        // Starting just after an on-curve point makes that point the last one consumed, which
        // closes the contour without a special case.
        if (first_on >= 0) {
            sx = (float)g_points.x[first_on];
            sy = (float)g_points.y[first_on];
            i = (uint32_t)first_on + 1;
        } else {
            // With no on-curve point at all, the start is the midpoint of points 0 and 1. For
            // three points the curves then end at the midpoints of 1-2, 2-0 and 0-1, back at the
            // start.
            sx = ((float)g_points.x[0] + (float)g_points.x[1]) * 0.5f;
            sy = ((float)g_points.y[0] + (float)g_points.y[1]) * 0.5f;
            i = 1;
        }
        uint32_t consumed = 0;
        // Counts points and not curves, because one pass may use up two points.
        while (consumed < n) {
            uint32_t e = i % n, nx = (i + 1) % n;
            float ex = (float)g_points.x[e], ey = (float)g_points.y[e];
            if (g_points.on[e]) {
                // A straight edge becomes a curve whose control point is the middle of the edge,
                // so consumers handle a single shape.
                if (!emit(curves, max_curves, &count, sx, sy, (sx + ex) * 0.5f, (sy + ey) * 0.5f, ex, ey)) return -1;
                sx = ex;
                sy = ey;
                i++;
                consumed++;
            } else if (g_points.on[nx]) {
                // A control point followed by an on-curve point makes one complete curve and uses
                // up both.
                float nxx = (float)g_points.x[nx], nyy = (float)g_points.y[nx];
                if (!emit(curves, max_curves, &count, sx, sy, ex, ey, nxx, nyy)) return -1;
                sx = nxx;
                sy = nyy;
                i += 2;
                consumed += 2;
            } else {
                // Two control points in a row imply an on-curve point halfway between them. Only
                // the first is used up; the second becomes the control of the next curve.
                float mx = (ex + (float)g_points.x[nx]) * 0.5f, my = (ey + (float)g_points.y[nx]) * 0.5f;
                if (!emit(curves, max_curves, &count, sx, sy, ex, ey, mx, my)) return -1;
                sx = mx;
                sy = my;
                i++;
                consumed++;
            }
        }
    }
    return (int32_t)count;
}

// ---------------------------------------------------------------- asset handler

// Every table the font reads later is checked here, so a bad asset is refused instead of
// stopping the program when a glyph is first drawn.
uint32_t ov_font_asset_activate(const uint8_t* data, uint32_t size) {
    if (!data || size < 24) {
        ov_log_printf(OV_LOG_ERROR, k_channel, "ov_font_asset_activate: asset of %u bytes is below its header", size);
        return 0;
    }
    font_asset_view_t v;
    font_view(data, &v);
    // End of the glyph table: 100 glyphs give 24 + 2400 = 2424. Pair and outline data must not
    // start before it.
    uint64_t table_end = 24 + 24ull * v.glyph_count;
    if (size < table_end) {
        ov_log_printf(OV_LOG_ERROR, k_channel, "ov_font_asset_activate: %u glyphs need %llu bytes, asset has %u",
                      v.glyph_count, (unsigned long long)table_end, size);
        return 0;
    }
    // The upper limit matters because take_metrics stores the value in a signed 16-bit field, and
    // zero would break the division by it when measuring.
    if (v.units_per_em == 0 || v.units_per_em > 32767) {
        ov_log_printf(OV_LOG_ERROR, k_channel, "ov_font_asset_activate: units per em %u outside 1..32767",
                      v.units_per_em);
        return 0;
    }
    for (uint32_t g = 0; g < v.glyph_count; g++) {
        ov_font_glyph_record_t r = font_record(data, g);
        const char* fault = nullptr;
        // Equal neighbours are refused as well, so each code point has one record for the binary
        // search to find.
        if (g > 0 && record_code_point(data, g - 1) >= r.code_point) fault = "records not sorted by code point";
        // Summed in 64 bits, as a large offset plus the pairs could wrap around in 32 and seem to
        // fit.
        uint64_t pairs_end = (uint64_t)r.offset + 4ull * r.pair_count;
        // A glyph with neither pairs nor curves, such as a space, has no data there, so its offset
        // may point into the table.
        if (!fault && r.offset < table_end && (r.pair_count || r.curve_count)) fault = "offset inside the glyph table";
        if (!fault && pairs_end > size) fault = "kerning pairs outside the asset";
        // Runs only once the pairs are known to lie inside the asset. Their strict order is what
        // pair_adjust needs for its own search.
        for (uint32_t k = 0; !fault && k < r.pair_count; k++) {
            uint16_t idx = rd_u16(data + r.offset + 4 * k);
            if (idx >= v.glyph_count) fault = "kerning pair index beyond the glyph count";
            if (k > 0 && rd_u16(data + r.offset + 4 * (k - 1)) >= idx) fault = "kerning pairs not sorted";
        }
        if (!fault && r.curve_count >= 512) fault = "curve count of 512 or more";
        // The outline starts right behind the pairs. This is a dry run that stores no curves but
        // meets the same bounds and limits.
        if (!fault && r.curve_count > 0 &&
            font_decode_outline(data, size, (uint32_t)pairs_end, nullptr, OV_FONT_MAX_CURVES) < 0)
            fault = "outline outside the asset or above 511 curves";
        if (fault) {
            ov_log_printf(OV_LOG_ERROR, k_channel, "ov_font_asset_activate: glyph %u (U+%04X): %s", g, r.code_point,
                          fault);
            return 0;
        }
    }
    return 1;
}

// The resource object is simply the asset's own bytes; font_source_bytes casts them back to const.
void ov_font_asset_bind(const uint8_t* data, uint32_t, uint32_t, void** object) {
    OV_CHECK(data, "ov_font_asset_bind: null asset bytes");
    *object = (void*)data;
}

// ---------------------------------------------------------------- pool

void ov_font_init(const ov_font_pool_desc_t* desc) {
    OV_CHECK(!g_font.initialised, "ov_font_init: already initialised");
    OV_CHECK(desc, "ov_font_init: null description");
    OV_CHECK(desc->max_fonts >= 1, "ov_font_init: max_fonts is 0");
    memset(&g_font, 0, sizeof g_font);
    ov_pool_init(&g_font.pool, desc->max_fonts);
    // Pool slots count from 1, so one extra entry lets a handle's index be used directly and entry
    // 0 stays idle.
    g_font.fonts = (ov_font_t*)calloc((size_t)desc->max_fonts + 1, sizeof(ov_font_t));
    OV_CHECK(g_font.fonts, "ov_font_init: instance array allocation failed");
    g_font.initialised = 1;
    ov_asset_handler_t h;
    memset(&h, 0, sizeof h);
    h.activate = ov_font_asset_activate;
    h.bind = ov_font_asset_bind;
    // Fonts read glyphs and pairs straight from the asset bytes long after activation, so those
    // bytes have to be kept.
    h.mode = OV_HANDLER_KEEP_BYTES;
    ov_res_register_handler(OV_FONT_ASSET_TYPE, &h);
}

// Also serves a font that is only partly built: ov_font_create zeroes the entry first, and freeing
// a null pointer does nothing. The pool slot is not released here; that is left to the caller.
static void font_free(ov_font_t* f) {
    free(f->slots);
    free(f->slot_hash);
    free(f->measure_hash);
    free(f->measure_size);
    free(f->measure_result);
    free(f->measure_used);
    if (f->curve_texture) destroy_texture(f->curve_texture);
    memset(f, 0, sizeof *f);
}

// Does nothing when fonts are not initialised, so a second call is harmless. The fonts' own arrays
// and textures go before the array that holds them.
void ov_font_shutdown(void) {
    if (!g_font.initialised) return;
    for (uint32_t i = 1; i <= g_font.pool.capacity; i++)
        if (ov_pool_valid(&g_font.pool, g_font.pool.slots[i])) font_free(&g_font.fonts[i]);
    free(g_font.fonts);
    ov_pool_free(&g_font.pool);
    memset(&g_font, 0, sizeof g_font);
}

// The forgiving lookup: an uninitialised pool or a stale handle gives null, which queries and
// ov_font_destroy can quietly accept.
static ov_font_t* live(uint32_t font) {
    if (!g_font.initialised || !ov_pool_valid(&g_font.pool, font)) return nullptr;
    return &g_font.fonts[ov_handle_index(font)];
}

uint8_t ov_font_valid(uint32_t font) { return live(font) ? 1 : 0; }
ov_font_t* ov_font_get(uint32_t font) { return live(font); }

// The strict lookup: it stops the program and names the public function that was misused.
static ov_font_t* checked(uint32_t font, const char* call) {
    OV_CHECK(g_font.initialised, "%s: fonts not initialised", call);
    ov_font_t* f = live(font);
    OV_CHECK(f, "%s: stale font handle 0x%08X", call, font);
    return f;
}

// One texture row per glyph slot. Creation and the repair in ov_font_update share this, so a
// replacement has the same shape as the original.
uint32_t font_create_curve_texture(uint16_t max_glyphs) {
    ov_gfx_texture_desc_t d;
    memset(&d, 0, sizeof d);
    d.width = OV_FONT_ROW_TEXELS;
    d.height = max_glyphs;
    d.format = OV_GFX_FMT_RGBA16F;
    d.name = "font_curve";
    return ov_gfx_create_texture(&d);
}

// A full pool or a failed measure cache gives 0 and a log line, while a bad description or other
// failed allocations stop the program. The new font has no metrics until a source is added and
// ov_font_update accepts it.
uint32_t ov_font_create(const ov_font_desc_t* desc) {
    OV_CHECK(g_font.initialised, "ov_font_create: fonts not initialised");
    OV_CHECK(desc, "ov_font_create: null description");
    OV_CHECK(desc->max_glyphs >= 2 && desc->max_glyphs <= 2048, "ov_font_create: max_glyphs %u outside 2..2048",
             desc->max_glyphs);
    uint32_t mc = desc->measure_cache_size;
    // A power of two shares no bits with the number below it: 64 & 63 is 0, but 48 & 47 is 32. The
    // cache relies on this to pick entries with a mask.
    OV_CHECK(mc == 0 || ((mc & (mc - 1)) == 0 && mc <= 32768),
             "ov_font_create: measure_cache_size %u is neither 0 nor a power of two up to 32768", mc);
    ov_handle_t h = ov_pool_alloc(&g_font.pool);
    if (!h) {
        ov_log_printf(OV_LOG_ERROR, k_channel, "font pool full -- increase max_fonts");
        return 0;
    }
    ov_font_t* f = &g_font.fonts[ov_handle_index(h)];
    memset(f, 0, sizeof *f);
    // Zero is a real glyph index, so an empty table entry needs a different mark.
    for (int i = 0; i < 128; i++) f->ascii_glyph[i] = 0xFFFF;
    if (mc) {
        f->measure_hash = (uint64_t*)calloc(mc, 8);
        f->measure_size = (float*)calloc(mc, 4);
        // Two floats per entry: the width, then the height.
        f->measure_result = (float*)calloc(mc, 8);
        f->measure_used = (uint8_t*)calloc(mc, 1);
        if (!f->measure_hash || !f->measure_size || !f->measure_result || !f->measure_used) {
            ov_log_printf(OV_LOG_ERROR, k_channel, "font measure_cache allocation failed (size=%u, bytes=%zu)", mc,
                          (size_t)mc * 21);
            font_free(f);
            ov_pool_release(&g_font.pool, h);
            return 0;
        }
        f->measure_cache_size = mc;
        f->measure_mask = mc - 1;
    }
    f->max_glyphs = desc->max_glyphs;
    f->curve_texture = font_create_curve_texture(f->max_glyphs);
    f->slots = (ov_font_glyph_slot_t*)calloc(f->max_glyphs, sizeof(ov_font_glyph_slot_t));
    OV_CHECK(f->slots, "ov_font_create: glyph slot allocation failed");
    // The smallest power of two that is at least twice the glyph count, which leaves the table no
    // more than half full with one entry per glyph: 300 glyphs give 1024. At the 2048 limit it is
    // 4096, which still fits the 16-bit size field.
    uint32_t hs = 1;
    while (hs < 2u * f->max_glyphs) hs <<= 1;
    f->slot_hash_size = (uint16_t)hs;
    f->slot_hash = (uint16_t*)calloc(hs, 2);
    OV_CHECK(f->slot_hash, "ov_font_create: slot hash allocation failed");
    f->next_slot = 1;
    return h;
}

// A stale or zero handle is ignored. The contents are freed before the slot is released, so a
// later font cannot receive a slot that is still in use.
void ov_font_destroy(uint32_t font) {
    ov_font_t* f = live(font);
    if (!f) return;
    font_free(f);
    ov_pool_release(&g_font.pool, font);
}

// The order of calls is the fallback order. The request need not be loaded yet: revision 0 keeps
// it out of lookups until ov_font_update sees its bytes.
void ov_font_add_source(uint32_t font, uint32_t request) {
    ov_font_t* f = checked(font, "ov_font_add_source");
    OV_CHECK(f->source_count < OV_FONT_MAX_SOURCES, "ov_font_add_source: the chain already holds %d sources",
             OV_FONT_MAX_SOURCES);
    for (uint32_t i = 0; i < f->source_count; i++)
        OV_CHECK(f->sources[i] != request, "ov_font_add_source: request %u is already in the chain", request);
    f->sources[f->source_count] = request;
    f->source_revision[f->source_count] = 0;
    f->source_count++;
    g_font.source_added = 1;
}

// ---------------------------------------------------------------- per-frame update

static void take_metrics(ov_font_t* f, const font_asset_view_t* v) {
    f->ascent = v->ascent;
    f->descent = v->descent;
    f->line_gap = v->line_gap;
    // The cast cannot change the value, since activation limits it to 32767.
    f->units_per_em = (int16_t)v->units_per_em;
    // The descent is negative for a font that reaches below the baseline, so it is subtracted: 800
    // - (-200) + 90 = 1090.
    f->line_height = (int16_t)(v->ascent - v->descent + v->line_gap);
    f->resolved = 1;
}

// Clearing the used marks is enough, because a lookup tests them before it looks at the other
// arrays.
static void clear_measure(ov_font_t* f) {
    if (f->measure_cache_size) memset(f->measure_used, 0, f->measure_cache_size);
}

// Compares the chain with what the font last saw and, when something differs, rebuilds the ASCII
// table, the kerning flag and the metrics. It first takes a snapshot of bytes and revisions so
// that the later steps agree on which sources count.
static void font_refresh(ov_font_t* f) {
    uint8_t changed = 0, reset = 0;
    uint32_t rev[OV_FONT_MAX_SOURCES];
    const uint8_t* bytes[OV_FONT_MAX_SOURCES];
    uint32_t present = 0;
    for (uint32_t i = 0; i < f->source_count; i++) {
        bytes[i] = (const uint8_t*)ov_res_object(f->sources[i]);
        rev[i] = bytes[i] ? ov_res_revision(f->sources[i]) : 0;
        // From here on a null pointer and revision 0 mean the same thing: the source is not
        // present.
        if (rev[i] == 0) bytes[i] = nullptr;
        present += bytes[i] != nullptr;
    }
    uint8_t first = 1;
    for (uint32_t i = 0; i < f->source_count; i++) {
        if (!bytes[i]) continue;
        font_asset_view_t v;
        font_view(bytes[i], &v);
        // The first source present sets the metrics of an unresolved font; those that follow must
        // match them.
        if (f->resolved) {
            if (v.units_per_em != (uint16_t)f->units_per_em || v.ascent != f->ascent || v.descent != f->descent ||
                v.line_gap != f->line_gap) {
                if (present > 1) {
                    // Fonts of one chain share their metrics; a source that disagrees is left out
                    // rather than stopping the game over a content mistake.
                    ov_log(OV_LOG_ERROR, k_channel,
                           "ov_font_update: source request %u disagrees with the chain's metrics -- left out",
                           f->sources[i]);
                    bytes[i] = nullptr;
                    rev[i] = 0;
                    present--;
                    continue;
                }
                // The only source left may bring new metrics, for example after a reload. The
                // glyph cache is then reset further down.
                take_metrics(f, &v);
                reset = 1;
            }
        } else {
            take_metrics(f, &v);
            changed = 1;
        }
        // Line decorations come from the first accepted source and are not part of the comparison
        // above.
        if (first) {
            f->underline_pos = v.underline_pos;
            f->underline_thickness = v.underline_thickness;
            f->strike_pos = v.strike_pos;
            f->strike_thickness = v.strike_thickness;
            first = 0;
        }
    }
    for (uint32_t i = 0; i < f->source_count; i++) {
        // One test covers a source that has arrived, been replaced, gone away or been left out,
        // since the last two both become 0.
        if (rev[i] != f->source_revision[i]) changed = 1;
        f->source_revision[i] = rev[i];
    }
    if (reset) changed = 1;
    // Stopping here keeps the measure cache and the tables when the resource change concerned
    // other assets.
    if (!changed) return;
    if (reset) font_cache_reset(f);
    f->has_kerning = 0;
    for (int c = 0; c < 128; c++) {
        f->ascii_glyph[c] = 0xFFFF;
        f->ascii_source[c] = 0;
    }
    for (uint32_t i = 0; i < f->source_count; i++) {
        if (!bytes[i]) continue;
        uint32_t n = rd_u16(bytes[i] + 6);
        for (uint32_t g = 0; g < n; g++) {
            ov_font_glyph_record_t r = font_record(bytes[i], g);
            if (r.pair_count) f->has_kerning = 1;
            // Only empty entries are filled, so an earlier source keeps its claim on a character
            // that a later one also has.
            if (r.code_point < 128 && f->ascii_glyph[r.code_point] == 0xFFFF) {
                // The glyph count is 16 bits, so the highest index is 65534 and cannot be mistaken
                // for the empty mark.
                f->ascii_glyph[r.code_point] = (uint16_t)g;
                f->ascii_source[r.code_point] = (uint8_t)i;
            }
        }
    }
    // Cached sizes may rest on glyphs that now come from another source or have changed.
    clear_measure(f);
    // With no source left the font becomes unresolved again, so the next one to arrive sets the
    // metrics freely and need not match the old ones.
    if (present == 0 && f->resolved) {
        f->ascent = f->descent = f->line_gap = f->units_per_em = f->line_height = 0;
        f->underline_pos = f->underline_thickness = f->strike_pos = f->strike_thickness = 0;
        f->resolved = 0;
    }
    ov_font_build_tofu(f);
}

// Repairs lost textures, then refreshes the fonts if resources changed. Sources that were added or
// reloaded take effect in lookups only after this call.
void ov_font_update(void) {
    OV_CHECK(g_font.initialised, "ov_font_update: fonts not initialised");
    // Comes before the early return below, because losing a texture does not have to move the
    // resource counter. While the context is lost, the repair waits.
    if (!g_ov_gfx_context_lost) {
        for (uint32_t i = 1; i <= g_font.pool.capacity; i++) {
            if (!ov_pool_valid(&g_font.pool, g_font.pool.slots[i])) continue;
            ov_font_t* f = &g_font.fonts[i];
            if (ov_gfx_texture_valid(f->curve_texture)) continue;
            if (f->curve_texture) destroy_texture(f->curve_texture);
            f->curve_texture = font_create_curve_texture(f->max_glyphs);
            // The new texture holds none of the old curves, so slots that still counted as filled
            // would draw from empty rows.
            font_cache_reset(f);
            ov_font_build_tofu(f);
        }
    }
    uint32_t counter = ov_res_change_counter();
    // The usual frame ends here: no resource has changed and no source was added.
    if (counter == g_font.last_change_counter && !g_font.source_added) return;
    g_font.last_change_counter = counter;
    g_font.source_added = 0;
    for (uint32_t i = 1; i <= g_font.pool.capacity; i++) {
        if (!ov_pool_valid(&g_font.pool, g_font.pool.slots[i])) continue;
        if (g_font.fonts[i].source_count) font_refresh(&g_font.fonts[i]);
    }
}

// ---------------------------------------------------------------- metrics and kerning

ov_font_metrics_t* ov_font_metrics(ov_font_metrics_t* out, uint32_t font) {
    OV_CHECK(out, "ov_font_metrics: null output");
    const ov_font_t* f = checked(font, "ov_font_metrics");
    // An unresolved font reports zeros throughout, so callers should test units_per_em before
    // dividing by it.
    memset(out, 0, sizeof *out);
    if (f->resolved) {
        out->ascent = f->ascent;
        out->descent = f->descent;
        out->line_gap = f->line_gap;
        out->units_per_em = f->units_per_em;
        out->line_height = f->line_height;
        out->underline_pos = f->underline_pos;
        out->underline_thickness = f->underline_thickness;
        out->strike_pos = f->strike_pos;
        out->strike_thickness = f->strike_thickness;
    }
    return out;
}

// Adjustment of the pair (left record, right code point) within one source, 0 when none.
static int32_t pair_adjust(const uint8_t* base, const ov_font_glyph_record_t* left, uint32_t right_cp) {
    // Pairs name the right glyph by its index in the same source, so the code point is translated
    // first. A right glyph from another source gives no adjustment.
    int32_t ri = font_search(base, right_cp);
    if (ri < 0) return 0;
    uint32_t lo = 0, hi = left->pair_count;
    const uint8_t* pairs = base + left->offset;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        // A pair is 4 bytes, the 16-bit glyph index and then the signed adjustment: pair 5 has
        // them at bytes 20 and 22.
        uint16_t idx = rd_u16(pairs + 4 * mid);
        if (idx == (uint32_t)ri) return rd_i16(pairs + 4 * mid + 2);
        if (idx < (uint32_t)ri)
            lo = mid + 1;
        else
            hi = mid;
    }
    return 0;
}

// Goes down the chain until one source holds both glyphs and a non-zero adjustment for them. The
// result is in font units, to be scaled by size / units_per_em.
int32_t ov_font_kerning(const ov_font_t* f, uint32_t left, uint32_t right) {
    OV_CHECK(f, "ov_font_kerning: null font");
    if (!f->has_kerning) return 0;
    for (uint32_t s = 0; s < f->source_count; s++) {
        const uint8_t* base = font_source_bytes(f, s);
        if (!base) continue;
        int32_t li = font_search(base, left);
        if (li < 0) continue;
        ov_font_glyph_record_t lr = font_record(base, (uint32_t)li);
        if (!lr.pair_count) continue;
        if (font_search(base, right) < 0) continue;
        int32_t a = pair_adjust(base, &lr, right);
        if (a) return a;
    }
    return 0;
}

int32_t ov_font_kerning_by_handle(uint32_t font, uint32_t left, uint32_t right) {
    return ov_font_kerning(checked(font, "ov_font_kerning_by_handle"), left, right);
}

void ov_font_glyph_metrics(ov_font_glyph_metrics_t* out, uint32_t font, uint32_t cp) {
    OV_CHECK(out, "ov_font_glyph_metrics: null output");
    const ov_font_t* f = checked(font, "ov_font_glyph_metrics");
    ov_font_glyph_record_t r;
    uint8_t s;
    int32_t gi;
    if (font_find(f, cp, &r, &s, &gi)) {
        *out = {r.advance, r.x_min, r.y_min, r.x_max, r.y_max, 1};
        return;
    }
    // A missing glyph is reported as a box half an em wide from descent to ascent, with the last
    // field 0: at 1000 units per em the advance is 500.
    int16_t e = (int16_t)(f->units_per_em / 2);
    *out = {e, 0, f->descent, e, f->ascent, 0};
}

// ---------------------------------------------------------------- measuring

ov_font_size_t ov_font_measure(uint32_t font, const char* text, size_t length, float size, float letter_spacing) {
    ov_font_size_t res = {0.0f, 0.0f};
    ov_font_t* f = live(font);
    // Unlike the strict calls, measuring accepts empty text, a stale handle or a font without
    // metrics, and answers 0 by 0.
    if (!length || !text || !f || !f->resolved || f->units_per_em <= 0) return res;
    // The cache key does not include the letter spacing, so only text with no extra spacing may
    // use it.
    uint8_t cached = f->measure_cache_size && letter_spacing == 0.0f;
    uint64_t key = 0;
    uint32_t entry = 0;
    if (cached) {
        key = XXH64(text, length, 0);
        // The low bits of the hash pick the single entry a text can use. A hit needs the full hash
        // and the exact bits of the size to match; otherwise the entry is overwritten at the end.
        entry = (uint32_t)key & f->measure_mask;
        if (f->measure_used[entry] && f->measure_hash[entry] == key &&
            memcmp(&f->measure_size[entry], &size, 4) == 0) {
            res.width = f->measure_result[2 * entry];
            res.height = f->measure_result[2 * entry + 1];
            return res;
        }
    }
    // Pixels per font unit: size 16 at 1000 units per em gives 0.016, so an advance of 500 becomes
    // 8.
    float m = size / (float)f->units_per_em;
    float width = 0.0f, top = 0.0f, bottom = 0.0f;
    uint8_t any = 0, have_prev = 0, prev_source = 0;
    ov_font_glyph_record_t prev;
    memset(&prev, 0, sizeof prev);
    uint32_t state = 0, cp = 0;
    for (size_t i = 0; i < length; i++) {
        uint32_t st = ov_utf8_decode(&state, &cp, (uint8_t)text[i]);
        // A bad byte adds no width, and decoding starts over with the byte after it.
        if (st == OV_UTF8_REJECT) {
            state = 0;
            continue;
        }
        if (st != OV_UTF8_ACCEPT) continue;
        // A carriage return takes no space, but it breaks the kerning between its neighbours.
        if (cp == 13) {
            have_prev = 0;
            continue;
        }
        // Spacing goes between characters, not before the first or after the last: three
        // characters with spacing 2 gain 4.
        if (any) width += letter_spacing;
        // Looks only in the source that supplied the previous glyph, because prev holds that
        // source's pair offsets.
        if (f->has_kerning && have_prev && prev.pair_count) {
            const uint8_t* base = font_source_bytes(f, prev_source);
            if (base) width += (float)pair_adjust(base, &prev, cp) * m;
        }
        any = 1;
        ov_font_glyph_record_t r;
        uint8_t s;
        int32_t gi;
        if (font_find(f, cp, &r, &s, &gi)) {
            width += (float)r.advance * m;
            // Both extremes start at 0, so the measured box includes the baseline even for glyphs
            // that float above it.
            float hi = (float)r.y_max * m, lo = (float)r.y_min * m;
            if (hi > top) top = hi;
            if (lo < bottom) bottom = lo;
            prev = r;
            prev_source = s;
            have_prev = 1;
        } else {
            // A missing character takes half the font size, 8 at size 16, and reaches from descent
            // to ascent. It leaves no record behind, so the next character is not kerned against
            // it.
            width += ((float)f->units_per_em * 0.5f) * m;
            float hi = (float)f->ascent * m, lo = (float)f->descent * m;
            if (hi > top) top = hi;
            if (lo < bottom) bottom = lo;
            have_prev = 0;
        }
    }
    res.width = width;
    // The height is at least the font size, so a line of low letters does not collapse.
    res.height = top - bottom > size ? top - bottom : size;
    if (cached) {
        f->measure_hash[entry] = key;
        f->measure_size[entry] = size;
        f->measure_result[2 * entry] = res.width;
        f->measure_result[2 * entry + 1] = res.height;
        f->measure_used[entry] = 1;
    }
    return res;
}

ov_font_size_t ov_font_measure_cstr(uint32_t font, const char* text, float size, float letter_spacing) {
    if (!text) return {0.0f, 0.0f};
    return ov_font_measure(font, text, strlen(text), size, letter_spacing);
}

// ---------------------------------------------------------------- inspection

void ov_font_stats(ov_font_stats_t* out, uint32_t font) {
    OV_CHECK(out, "ov_font_stats: null output");
    const ov_font_t* f = checked(font, "ov_font_stats");
    memset(out, 0, sizeof *out);
    out->max_glyphs = f->max_glyphs;
    out->texels_total = (uint32_t)f->max_glyphs * OV_FONT_ROW_TEXELS;
    for (uint32_t i = 0; i < f->max_glyphs; i++) {
        const ov_font_glyph_slot_t* s = &f->slots[i];
        // A slot without bands holds no curve data and does not count as used.
        if (!s->bands) continue;
        out->slots_used++;
        // A slot takes one texel per band and two per band reference: 8 bands with 20 references
        // make 48.
        out->texels_used += s->bands + 2u * (uint32_t)s->band_refs;
    }
}

void ov_font_clear_measure_caches(void) {
    if (!g_font.initialised) return;
    for (uint32_t i = 1; i <= g_font.pool.capacity; i++)
        if (ov_pool_valid(&g_font.pool, g_font.pool.slots[i])) clear_measure(&g_font.fonts[i]);
}

// A stale handle is ignored, as there is nothing left to clear.
void ov_font_clear_measure_cache(uint32_t font) {
    ov_font_t* f = live(font);
    if (f) clear_measure(f);
}

// Snaps to multiples of 8: 12 / 8 = 1.5 rounds to 2 and gives 16, and -12 gives -16. NaN and
// infinities become 0.
int16_t ov_font_quantize(float v) {
    if (!std::isfinite(v)) return 0;
    if (v < -32768.0f) v = -32768.0f;
    if (v > 32767.0f) v = 32767.0f;
    float q = std::round(v / 8.0f);  // half away from zero
    // 32767 / 8 rounds to 4096, and 4096 * 8 = 32768 does not fit 16 bits, so the top step ends at
    // the largest value instead.
    if (q > 4095.0f) return 0x7FFF;
    if (q < -4096.0f) return (int16_t)0x8000;
    return (int16_t)(q * 8.0f);
}
