// Per-font glyph cache: outlines become quadratic curves sorted into bands, one
// texture row per glyph slot, recycled least-recently-used by frame.
#include <cstring>

#include "engine/core/bits.h"
#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "engine/gfx/font.h"
#include "engine/gfx/font_internal.h"
#include "engine/gfx/gfx.h"

// Turns a code point into a cached slot whose texture row the curve shader can read. ov_font_glyph
// probes the font's hash first; on a miss it finds the record, takes an unused or recycled slot,
// decodes the outline into g_scratch and hands it to ov_font_upload_glyph, which packs and sends
// the row before the slot enters the hash. Slot 0 is set apart for the missing-glyph box, built by
// ov_font_build_tofu and returned when a glyph is not found or no slot can be freed. Until that
// box is built, such lookups give null.
static const char* k_channel = "font";

// Scratch shared by every font; the module runs on the main thread only.
static struct {
    // ov_font_glyph decodes into this array and passes it on as the upload's input, so the upload
    // must not write to it.
    ov_font_curve_t curves[OV_FONT_MAX_CURVES];
    // Bounds of each curve's three points, filled by the upload's first loop and used for both
    // band tests and sort keys.
    float bx0[OV_FONT_MAX_CURVES], bx1[OV_FONT_MAX_CURVES], by0[OV_FONT_MAX_CURVES], by1[OV_FONT_MAX_CURVES];
    uint16_t by_x[OV_FONT_MAX_CURVES];  // curve order by largest x, descending
    uint16_t by_y[OV_FONT_MAX_CURVES];  // curve order by largest y, descending
    uint16_t row[OV_FONT_ROW_TEXELS * 4];
} g_scratch;

// The once-per-run warnings stay silenced across shutdowns.
static struct {
    uint8_t slots_full_warned;
    uint8_t bands_warned;
} g_warned;

// The mask picks a valid bucket only if slot_hash_size is a power of two.
static uint32_t home_bucket(const ov_font_t* f, uint32_t c) {
    uint32_t h = c ^ (c >> 16);
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    return h & (uint32_t)(f->slot_hash_size - 1);
}

// Hash entries hold slot + 1, so zeroed memory reads as empty buckets. Clearing the slots also
// clears the built flag of slot 0, so the box has to be built again, and next_slot starts at 1 to
// keep that slot out of normal use.
void font_cache_reset(ov_font_t* f) {
    memset(f->slots, 0, sizeof(ov_font_glyph_slot_t) * f->max_glyphs);
    memset(f->slot_hash, 0, 2u * f->slot_hash_size);
    f->next_slot = 1;
}

uint32_t ov_font_curve_texture(uint32_t font) {
    ov_font_t* f = ov_font_get(font);
    OV_CHECK(f, "ov_font_curve_texture: stale font handle 0x%08X", font);
    return f->curve_texture;
}

// ---------------------------------------------------------------- band packing

static void stable_sort_desc(uint16_t* order, const float* key, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) order[i] = (uint16_t)i;
    for (uint32_t i = 1; i < n; i++) {
        uint16_t v = order[i];
        uint32_t j = i;
        while (j > 0 && key[order[j - 1]] < key[v]) {
            order[j] = order[j - 1];
            j--;
        }
        order[j] = v;
    }
}

static float absmax(float a, float b) {
    a = a < 0 ? -a : a;
    b = b < 0 ? -b : b;
    return a > b ? a : b;
}

// Writes one texel as four half floats. There is no bounds test here: the caller must have shown
// that its total fits in the row.
static void put(uint32_t texel, float a, float b, float c, float d) {
    uint16_t* t = &g_scratch.row[texel * 4];
    t[0] = (uint16_t)ov_float_to_half(a);
    t[1] = (uint16_t)ov_float_to_half(b);
    t[2] = (uint16_t)ov_float_to_half(c);
    t[3] = (uint16_t)ov_float_to_half(d);
}

void ov_font_upload_glyph(ov_font_t* f, uint16_t slot, const ov_font_glyph_record_t* rec,
                          const ov_font_curve_t* curves, uint16_t n) {
    OV_CHECK(f && rec, "ov_font_upload_glyph: null font or record");
    OV_CHECK(slot < f->max_glyphs, "ov_font_upload_glyph: slot %u beyond %u", slot, f->max_glyphs);
    OV_CHECK(n <= OV_FONT_MAX_CURVES && (n == 0 || curves), "ov_font_upload_glyph: %u curves", n);
    float x_min = rec->x_min, y_min = rec->y_min, x_max = rec->x_max, y_max = rec->y_max;
    float mx = absmax(x_min, x_max), my = absmax(y_min, y_max);
    // A quadratic curve lies inside the hull of its three points, so bounds that include the
    // control point may be too wide but never miss part of the curve. mx and my grow too, since
    // control points can lie outside the glyph box.
    for (uint32_t i = 0; i < n; i++) {
        const float* p = curves[i].p;
        float a = p[0], b = p[0], c = p[1], d = p[1];
        for (int k = 1; k < 3; k++) {
            float x = p[2 * k], y = p[2 * k + 1];
            a = x < a ? x : a;
            b = x > b ? x : b;
            c = y < c ? y : c;
            d = y > d ? y : d;
        }
        g_scratch.bx0[i] = a;
        g_scratch.bx1[i] = b;
        g_scratch.by0[i] = c;
        g_scratch.by1[i] = d;
        mx = absmax(mx, absmax(a, b));
        my = absmax(my, absmax(c, d));
    }
    // Half floats carry 11 significant bits, so this margin is on the scale of their rounding at
    // the largest coordinate. Bands are widened by it, or by 1% of their size if that is larger,
    // so a curve on a border lands in both neighbours.
    const float ex0 = mx / 2048.0f, ey0 = my / 2048.0f;
    uint32_t bands = 16, total = 0;
    float v = 0, w = 0, ex = 0, ey = 0;
    // Counts before writing: one header texel per band plus two texels per curve reference. With
    // 16 bands, 1100 references need 2216 texels, over 2048, so the count is redone with 8. One
    // band fits even at 511 curves in both directions: 1 + 2 * 1022 = 2045.
    for (;;) {
        v = (y_max - y_min) / (float)bands;
        ey = ey0 > 0.01f * v ? ey0 : 0.01f * v;
        // A box without width gets w = 0, which skips the vertical bands here and in the writing
        // pass.
        w = x_min < x_max ? (x_max - x_min) / (float)bands : 0.0f;
        ex = ex0 > 0.01f * w ? ex0 : 0.01f * w;
        uint32_t members = 0;
        for (uint32_t j = 0; j < bands; j++) {
            float lo = y_min + (float)j * v - ey, hi = y_min + (float)(j + 1) * v + ey;
            for (uint32_t i = 0; i < n; i++) members += g_scratch.by1[i] >= lo && g_scratch.by0[i] <= hi;
            if (w > 0.0f) {
                float xl = x_min + (float)j * w - ex, xh = x_min + (float)(j + 1) * w + ex;
                for (uint32_t i = 0; i < n; i++) members += g_scratch.bx1[i] >= xl && g_scratch.bx0[i] <= xh;
            }
        }
        total = bands + 2 * members;
        if (total <= OV_FONT_ROW_TEXELS) break;
        OV_CHECK(bands > 1, "ov_font_upload_glyph: U+%04X needs %u texels even with one band", rec->code_point,
                 total);
        bands /= 2;
    }
    if (bands < 16 && !g_warned.bands_warned) {
        g_warned.bands_warned = 1;
        ov_log_printf(OV_LOG_WARN, k_channel,
                      "font: U+%04X overflows its glyph slot at %u bands -- drawn with %u (slower shader)",
                      rec->code_point, 16u, bands);
    }
    stable_sort_desc(g_scratch.by_x, g_scratch.bx1, n);
    stable_sort_desc(g_scratch.by_y, g_scratch.by1, n);
    uint32_t at = bands;
    float hoff[16], hcount[16], voff[16], vcount[16];
    // The interval and overlap test must match the counting loop exactly, or the lists would
    // outgrow the total that was checked. Walking by_x leaves each band's list in descending order
    // of largest x.
    for (uint32_t j = 0; j < bands; j++) {
        float lo = y_min + (float)j * v - ey, hi = y_min + (float)(j + 1) * v + ey;
        hoff[j] = (float)at;
        uint32_t c = 0;
        for (uint32_t k = 0; k < n; k++) {
            uint32_t i = g_scratch.by_x[k];
            if (!(g_scratch.by1[i] >= lo && g_scratch.by0[i] <= hi)) continue;
            const float* p = curves[i].p;
            put(at, p[0], p[1], p[2], p[3]);
            put(at + 1, p[4], p[5], 0.0f, 0.0f);
            at += 2;
            c++;
        }
        hcount[j] = (float)c;
    }
    for (uint32_t j = 0; j < bands; j++) {
        voff[j] = (float)at;
        uint32_t c = 0;
        if (w > 0.0f) {
            float xl = x_min + (float)j * w - ex, xh = x_min + (float)(j + 1) * w + ex;
            for (uint32_t k = 0; k < n; k++) {
                uint32_t i = g_scratch.by_y[k];
                if (!(g_scratch.bx1[i] >= xl && g_scratch.bx0[i] <= xh)) continue;
                const float* p = curves[i].p;
                put(at, p[0], p[1], p[2], p[3]);
                put(at + 1, p[4], p[5], 0.0f, 0.0f);
                at += 2;
                c++;
            }
        }
        vcount[j] = (float)c;
    }
    // Headers go in last because their offsets are known only now. Offsets and counts stay within
    // 2048, where half floats still hold every integer exactly.
    for (uint32_t j = 0; j < bands; j++) put(j, hoff[j], hcount[j], voff[j], vcount[j]);
    if (f->curve_texture && ov_gfx_texture_valid(f->curve_texture))
        update_texture(f->curve_texture, 0, slot, (uint16_t)total, 1, g_scratch.row);
    ov_font_glyph_slot_t* s = &f->slots[slot];
    s->code_point = rec->code_point;
    // Undoes the total: 216 texels with 16 bands give 100 references over both directions.
    s->band_refs = (int16_t)((total - bands) / 2);
    s->row = slot;
    s->bands = (uint8_t)bands;
    s->advance = rec->advance;
    s->x_min = rec->x_min;
    s->y_min = rec->y_min;
    s->x_max = rec->x_max;
    s->y_max = rec->y_max;
    s->last_used = (uint32_t)g_ov_gfx_frame_index;
}

// ---------------------------------------------------------------- missing-glyph box

void ov_font_build_tofu(ov_font_t* f) {
    OV_CHECK(f, "ov_font_build_tofu: null font");
    // Returning early leaves built at 0, so a later call can try again once the font is resolved
    // and its texture valid.
    if (f->slots[0].built || !f->resolved || !ov_gfx_texture_valid(f->curve_texture)) return;
    float e = (float)(f->units_per_em / 2), d = (float)f->descent, a = (float)f->ascent;
    // The first corner is repeated so that four edges close the box. Each straight edge becomes a
    // quadratic with its control point at the midpoint.
    const float pts[5][2] = {{0, d}, {e, d}, {e, a}, {0, a}, {0, d}};
    ov_font_curve_t c[4];
    for (int i = 0; i < 4; i++) {
        float x0 = pts[i][0], y0 = pts[i][1], x2 = pts[i + 1][0], y2 = pts[i + 1][1];
        c[i] = {{x0, y0, (x0 + x2) * 0.5f, (y0 + y2) * 0.5f, x2, y2}};
    }
    ov_font_glyph_record_t r;
    memset(&r, 0, sizeof r);
    r.code_point = 0xFFFFFFFFu;
    r.advance = (int16_t)(f->units_per_em / 2);
    r.x_min = 0;
    r.y_min = f->descent;
    r.x_max = r.advance;
    r.y_max = f->ascent;
    ov_font_upload_glyph(f, 0, &r, c, 4);
    f->slots[0].built = 1;
}

// ---------------------------------------------------------------- lookup

static void hash_delete(ov_font_t* f, uint32_t slot) {
    uint32_t mask = (uint32_t)f->slot_hash_size - 1;
    uint32_t i = home_bucket(f, f->slots[slot].code_point);
    while (f->slot_hash[i] != slot + 1) {
        if (!f->slot_hash[i]) return;
        i = (i + 1) & mask;
    }
    uint32_t j = i;
    for (;;) {
        j = (j + 1) & mask;
        if (!f->slot_hash[j]) break;
        uint32_t k = home_bucket(f, f->slots[f->slot_hash[j] - 1].code_point);
        // An entry stays if its home lies after the gap i and up to j, allowing for wrap-around.
        // Say buckets 5, 6 and 7 hold homes 5, 5 and 7: deleting 5 moves the entry from 6 down,
        // while the one in 7 stays and 6 becomes empty.
        bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (stays) continue;
        f->slot_hash[i] = f->slot_hash[j];
        i = j;
    }
    f->slot_hash[i] = 0;
}

static ov_font_glyph_slot_t* tofu(ov_font_t* f) { return f->slots[0].built ? &f->slots[0] : nullptr; }

ov_font_glyph_slot_t* ov_font_glyph(ov_font_t* f, uint32_t cp) {
    OV_CHECK(f, "ov_font_glyph: null font");
    uint32_t frame = (uint32_t)g_ov_gfx_frame_index;
    uint32_t mask = (uint32_t)f->slot_hash_size - 1;
    uint32_t b = home_bucket(f, cp);
    while (f->slot_hash[b]) {
        ov_font_glyph_slot_t* s = &f->slots[f->slot_hash[b] - 1];
        if (s->code_point == cp) {
            s->last_used = frame;
            return s;
        }
        b = (b + 1) & mask;
    }
    ov_font_glyph_record_t rec;
    uint8_t source;
    int32_t index;
    // Searching before a slot is taken means a missing code point costs no slot, but it is also
    // not remembered and is searched for again on each call.
    if (!font_find(f, cp, &rec, &source, &index)) return tofu(f);
    uint32_t slot;
    if (f->next_slot < f->max_glyphs) {
        slot = f->next_slot++;
    } else {
        // best = 0 means none found, which works because slot 0 is never a candidate. Slots used
        // this frame have age 0 and cannot win, so glyphs already handed out this frame keep their
        // rows. Unsigned subtraction survives counter wrap: frame 2 minus 0xFFFFFFFE is 4.
        uint32_t best = 0, best_age = 0;
        for (uint32_t s = 1; s < f->max_glyphs; s++) {
            uint32_t age = frame - f->slots[s].last_used;
            if (age > best_age) {
                best_age = age;
                best = s;
            }
        }
        if (!best) {
            if (!g_warned.slots_full_warned) {
                g_warned.slots_full_warned = 1;
                ov_log_printf(OV_LOG_WARN, k_channel,
                              "font: all %u glyph slots are in use this frame, new glyphs render as tofu -- raise "
                              "max_glyphs",
                              f->max_glyphs);
            }
            return tofu(f);
        }
        hash_delete(f, best);
        memset(&f->slots[best], 0, sizeof f->slots[best]);
        slot = best;
    }
    OV_CHECK(rec.curve_count < 512, "ov_font_glyph: U+%04X has a curve count of %u", cp, rec.curve_count);
    int32_t n = 0;
    // A glyph without curves still takes a slot and gets a row of 16 headers with zero counts.
    if (rec.curve_count) {
        const uint8_t* base = font_source_bytes(f, source);
        // Kerning pairs of four bytes each precede the outline: offset 1000 with 3 pairs puts it
        // at 1012.
        uint32_t outline = rec.offset + 4u * rec.pair_count;
        n = font_decode_outline(base, 0xFFFFFFFFu, outline, g_scratch.curves, OV_FONT_MAX_CURVES);
        OV_CHECK(n >= 0, "ov_font_glyph: U+%04X decodes to more than %d curves", cp, OV_FONT_MAX_CURVES);
    }
    ov_font_upload_glyph(f, (uint16_t)slot, &rec, g_scratch.curves, (uint16_t)n);
    // The probe starts over because hash_delete may have shifted entries since the lookup, so the
    // bucket found then may no longer be the right one.
    b = home_bucket(f, cp);
    while (f->slot_hash[b]) b = (b + 1) & mask;
    f->slot_hash[b] = (uint16_t)(slot + 1);
    return &f->slots[slot];
}

ov_font_glyph_slot_t* ov_font_glyph_by_handle(uint32_t font, uint32_t cp) {
    ov_font_t* f = ov_font_get(font);
    OV_CHECK(f, "ov_font_glyph_by_handle: stale font handle 0x%08X", font);
    // Without a valid texture there is no row to fill, so no slot is spent. Callers must handle
    // null.
    if (!ov_gfx_texture_valid(f->curve_texture)) return nullptr;
    return ov_font_glyph(f, cp);
}
