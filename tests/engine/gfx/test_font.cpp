/*
 * Tests fonts from written bytes to uploaded texels. A font description is turned into asset
 * bytes, offered under a resource number through a fake, and picked up by ov_font_update; metrics,
 * text sizes and cached glyphs are then read back. The fake textures keep the uploaded rows, so
 * tests decode the half floats that a shader would read. The frame index is set by hand to steer
 * eviction from the glyph cache. The last test loads a real TrueType file and checks it against
 * the format's limits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/bits.h"
#include "engine/core/log.h"
#include "engine/gfx/font.h"
#include "engine/gfx/gfx.h"
#include "tests/engine/gfx/fake_font_deps.h"
#include "tools/font/font_writer.h"

namespace {

// The contour lists four on-curve corners. The edge from the last corner back to the first is
// implied, so a rectangle yields four curves.
font_glyph_src_t rect_glyph(uint32_t cp, int16_t adv, int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
    font_glyph_src_t g;
    g.code_point = cp;
    g.advance = adv;
    g.x_min = x0;
    g.y_min = y0;
    g.x_max = x1;
    g.y_max = y1;
    g.contours.push_back({{x0, y0, true}, {x0, y1, true}, {x1, y1, true}, {x1, y0, true}});
    return g;
}

// Glyphs are listed by rising code point, with 'A' at index 1 and 'a' at index 3. The corruption
// cases poke record 1 expecting 'A', and the a-b kerning is attached by index, so inserting a
// glyph earlier would break both. The ascent can be changed to make a font whose metrics disagree.
font_src_t small_font(int16_t ascent = 1900) {
    font_src_t f;
    f.units_per_em = 2048;
    f.ascent = ascent;
    f.descent = -500;
    f.line_gap = 100;
    f.underline_pos = -200;
    f.underline_thickness = 100;
    f.strike_pos = 600;
    f.strike_thickness = 100;
    font_glyph_src_t sp;
    sp.code_point = ' ';
    sp.advance = 600;
    f.glyphs.push_back(sp);
    font_glyph_src_t a = rect_glyph('A', 1400, 0, 0, 1300, 1500);
    a.kerning.push_back({'V', -80});
    f.glyphs.push_back(a);
    f.glyphs.push_back(rect_glyph('V', 1300, 0, 0, 1200, 1500));
    f.glyphs.push_back(rect_glyph('a', 1200, 100, -10, 1100, 1100));
    font_glyph_src_t b = rect_glyph('b', 1250, 100, -10, 1150, 1600);
    f.glyphs.push_back(b);
    f.glyphs[3].kerning.push_back({'b', -50});  // a-b
    f.glyphs.push_back(rect_glyph(0x416, 1700, 0, 0, 1650, 1500));  // Ж
    return f;
}

std::vector<uint8_t> bytes_of(const font_src_t& f) {
    std::vector<uint8_t> out;
    std::string err;
    EXPECT_TRUE(font_write(f, &out, &err)) << err;
    return out;
}

float half(uint16_t h) { return ov_half_to_float(h); }

// The fakes are reset before the font module starts, so each test sees just its own calls. The
// fake resource is given a raw pointer into base, so base must not be reassigned once ready has
// run; tests that need another font replace it first. The pool has room for four fonts.
class Font : public ::testing::Test {
   protected:
    void SetUp() override {
        fake_font_reset();
        fake_font_reset_gfx();
        ov_font_pool_desc_t pd = {4};
        ov_font_init(&pd);
        base = bytes_of(small_font());
    }
    void TearDown() override { ov_font_shutdown(); }
    uint32_t make(uint16_t glyphs = 64, uint16_t cache = 16) {
        ov_font_desc_t d = {glyphs, cache};
        return ov_font_create(&d);
    }
    // A font with the base asset as its only source, resolved.
    uint32_t ready(uint16_t glyphs = 64, uint16_t cache = 16) {
        // The order matters: the source is in the chain and its resource present before the update
        // that resolves them.
        uint32_t f = make(glyphs, cache);
        ov_font_add_source(f, 7);
        fake_font_set_source(7, base.data());
        ov_font_update();
        return f;
    }
    // Returns one glyph's texels as half floats, four per texel. The slot's row number is the
    // texture row.
    std::vector<uint16_t>& row(uint32_t font, uint16_t r) {
        return g_font_deps.textures.at(ov_font_curve_texture(font)).rows[r];
    }
    std::vector<uint8_t> base;
};
using FontDeath = Font;

// ---------------------------------------------------------------- asset checks

TEST_F(Font, ActivationAcceptsWrittenFontsAndRefusesBrokenTables) {
    EXPECT_EQ(ov_font_asset_activate(base.data(), (uint32_t)base.size()), 1u);
    EXPECT_EQ(g_font_deps.handlers_registered, 1u);
    // The header takes 24 bytes and each glyph record another 24, so record 1, the one for 'A',
    // starts at byte 48. Within a record the code point is at 0, the kerning offset at 4 and the
    // curve count at 18. The first case cuts the file after three of six records.
    struct corrupt_t {
        const char* what;
        void (*apply)(std::vector<uint8_t>& b);
    } cases[] = {
        {"table beyond size", [](std::vector<uint8_t>& b) { b.resize(24 + 24 * 3); }},
        {"offset beyond size", [](std::vector<uint8_t>& b) { uint32_t o = 0xFFFFFF00u; memcpy(&b[24 + 24 * 1 + 4], &o, 4); }},
        {"pair index beyond glyphs",
         [](std::vector<uint8_t>& b) {
             uint32_t o;
             memcpy(&o, &b[24 + 24 * 1 + 4], 4);  // 'A' has one pair
             // The font has six glyphs, so a pair that names glyph 99 points outside the record
             // table.
             uint16_t bad = 99;
             memcpy(&b[o], &bad, 2);
         }},
        {"curve count 512", [](std::vector<uint8_t>& b) { uint16_t c = 512; memcpy(&b[24 + 24 * 1 + 18], &c, 2); }},
        {"unsorted records", [](std::vector<uint8_t>& b) { uint32_t c = 0x7FFF; memcpy(&b[24 + 24 * 1], &c, 4); }},
        {"outline cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() - 3); }},
        {"zero units per em", [](std::vector<uint8_t>& b) { b[8] = 0; b[9] = 0; }},
    };
    for (const corrupt_t& c : cases) {
        // Each case damages a fresh copy, so a refusal comes from that one change alone.
        std::vector<uint8_t> b = base;
        c.apply(b);
        EXPECT_EQ(ov_font_asset_activate(b.data(), (uint32_t)b.size()), 0u) << c.what;
    }
    EXPECT_EQ(ov_font_asset_activate(base.data(), 10), 0u);
}

// ---------------------------------------------------------------- chain and metrics

TEST_F(Font, ResolvesFromItsSourceAndForgetsItWhenUnloaded) {
    uint32_t f = make();
    ov_font_metrics_t m;
    // Before a source resolves, metrics and widths are zero and no error is raised, so text can be
    // laid out while the font is still loading.
    EXPECT_EQ(ov_font_metrics(&m, f)->units_per_em, 0);
    EXPECT_EQ(ov_font_measure_cstr(f, "A", 32, 0).width, 0.0f);
    ov_font_add_source(f, 7);
    ov_font_update();
    // The source is in the chain but its resource has not arrived, so an update leaves the font
    // unresolved.
    EXPECT_FALSE(ov_font_get(f)->resolved);
    fake_font_set_source(7, base.data());
    ov_font_update();
    ov_font_metrics(&m, f);
    EXPECT_EQ(m.units_per_em, 2048);
    // The descent is stored as a negative number, so its 500 units add to the height.
    EXPECT_EQ(m.line_height, 1900 + 500 + 100);
    EXPECT_EQ(m.strike_pos, 600);
    EXPECT_TRUE(ov_font_get(f)->slots[0].built);  // the missing-glyph box
    fake_font_set_source(7, nullptr);
    ov_font_update();
    EXPECT_FALSE(ov_font_get(f)->resolved);
    EXPECT_EQ(ov_font_metrics(&m, f)->ascent, 0);
}

TEST_F(Font, FallbackSourcesFillMissingGlyphsAndTheEarlierSourceWins) {
    font_src_t second = small_font();
    // Only the glyph list changes. The vertical metrics stay equal to the first font's, because a
    // source with different ones would be left out.
    second.glyphs.clear();
    second.glyphs.push_back(rect_glyph('A', 999, 0, 0, 900, 900));
    second.glyphs.push_back(rect_glyph('Z', 777, 0, 0, 700, 700));
    std::vector<uint8_t> b2 = bytes_of(second);
    uint32_t f = ready();
    ov_font_add_source(f, 8);
    fake_font_set_source(8, b2.data());
    ov_font_update();
    ov_font_glyph_metrics_t g;
    ov_font_glyph_metrics(&g, f, 'A');
    // Both sources have an 'A'; 1400 is from the first one, not the 999 of the second.
    EXPECT_EQ(g.advance, 1400);
    ov_font_glyph_metrics(&g, f, 'Z');
    EXPECT_EQ(g.advance, 777);
    EXPECT_TRUE(g.found);
    ov_font_glyph_metrics(&g, f, 'Q');
    EXPECT_FALSE(g.found);
    // A glyph in neither source gets the box: half of the 2048-unit em wide, reaching from descent
    // to ascent.
    EXPECT_EQ(g.advance, 1024);
    EXPECT_EQ(g.y_min, -500);
    EXPECT_EQ(g.y_max, 1900);
}

TEST_F(Font, ASourceWithOtherMetricsIsLeftOutUntilItIsTheOnlyOne) {
    std::vector<uint8_t> other = bytes_of(small_font(1800));
    uint32_t f = ready();
    ov_font_glyph(ov_font_get(f), 'A');
    ov_font_add_source(f, 8);
    fake_font_set_source(8, other.data());
    ov_font_update();
    EXPECT_EQ(ov_font_get(f)->ascent, 1900);
    // A revision of 0 shows that the second source has not been taken into the chain.
    EXPECT_EQ(ov_font_get(f)->source_revision[1], 0u);
    // With the first source gone, the other one sets the metrics. Cached outlines came from the
    // old font, so the cache restarts at slot 1, after the box in slot 0.
    fake_font_set_source(7, nullptr);
    ov_font_update();
    EXPECT_EQ(ov_font_get(f)->ascent, 1800);
    EXPECT_EQ(ov_font_get(f)->next_slot, 1);  // glyph cache reset
}

// ---------------------------------------------------------------- measuring

TEST_F(Font, MeasuresWithKerningSpacingAndMissingGlyphs) {
    uint32_t f = ready();
    const float m = 32.0f / 2048.0f;
    // At 32 pixels one font unit is 1/64 pixel. Spacing goes between glyphs, so two glyphs get it
    // once. The carriage return has no width but separates the pair, so the kerning of -50 is
    // dropped. The two control characters are drawn as boxes, which also raise the height from 32
    // to 2400 / 64 = 37.5. The lone 0xFF is not valid UTF-8 and adds no width.
    struct case_t {
        const char* text;
        float spacing;
        float width;
        float height;
    } cases[] = {
        {"AV", 0, (1400 + 1300 - 80) * m, 32},
        {"ab", 2, (1200 + 1250 - 50) * m + 2, 32},
        {"a\rb", 2, (1200 + 1250) * m + 2, 32},
        {"\x01\x02", 0, 2 * 1024 * m, 2400 * m},
        {"\xFF", 0, 0, 32},
        {"\xD0\x96", 0, 1700 * m, 32},  // Ж
    };
    for (const case_t& c : cases) {
        ov_font_size_t s = ov_font_measure(f, c.text, strlen(c.text), 32, c.spacing);
        EXPECT_FLOAT_EQ(s.width, c.width) << c.text;
        EXPECT_FLOAT_EQ(s.height, c.height) << c.text;
    }
    // Null text and a handle with altered upper bits both measure as zero instead of stopping.
    EXPECT_EQ(ov_font_measure(f, nullptr, 3, 32, 0).width, 0.0f);
    EXPECT_EQ(ov_font_measure(f + 0x10000, "A", 1, 32, 0).width, 0.0f);
    // Kerning depends on the order: A-V has a pair, V-A has none.
    EXPECT_EQ(ov_font_kerning(ov_font_get(f), 'A', 'V'), -80);
    EXPECT_EQ(ov_font_kerning_by_handle(f, 'V', 'A'), 0);
}

TEST_F(Font, MeasureCacheHoldsOneSizePerTextAndIsClearedBySourceChanges) {
    uint32_t f = ready();
    ov_font_t* font = ov_font_get(f);
    auto used = [&] {
        int n = 0;
        for (uint32_t i = 0; i < font->measure_cache_size; i++) n += font->measure_used[i];
        return n;
    };
    ov_font_measure_cstr(f, "AV", 16, 0);
    // The second size takes over the entry of the first, so the count stays at 1. Asking for 16
    // again must not return the width that was stored for 17.
    ov_font_measure_cstr(f, "AV", 17, 0);
    EXPECT_EQ(used(), 1);
    float w16 = ov_font_measure_cstr(f, "AV", 16, 0).width;
    EXPECT_FLOAT_EQ(w16, (1400 + 1300 - 80) * 16.0f / 2048.0f);
    ov_font_measure_cstr(f, "ab", 16, 1.0f);  // spacing bypasses the cache
    EXPECT_EQ(used(), 1);
    ov_font_clear_measure_cache(f);
    EXPECT_EQ(used(), 0);
    ov_font_measure_cstr(f, "AV", 16, 0);
    // Setting the same bytes again still counts as a reload, so cached widths are dropped even
    // though the pointer is unchanged.
    fake_font_set_source(7, base.data());  // reload
    ov_font_update();
    EXPECT_EQ(used(), 0);
}

TEST_F(Font, QuantizeRoundsToEighthsAndSaturates) {
    struct {
        float in;
        // Values go to the nearest multiple of 8, with ties away from zero: 12 is one and a half
        // steps and becomes 16, while 3.9 falls to 0. The nearest multiple for 32767 is 32768,
        // which does not fit in 16 bits and is held at 0x7FFF. NaN and infinity become 0.
        int16_t out;
    } cases[] = {{NAN, 0}, {INFINITY, 0}, {4.0f, 8}, {3.9f, 0}, {-4.0f, -8}, {12.0f, 16},
                 {40000.0f, 0x7FFF}, {32767.0f, 0x7FFF}, {32760.0f, 32760}, {-40000.0f, (int16_t)0x8000}};
    for (auto& c : cases) EXPECT_EQ(ov_font_quantize(c.in), c.out) << c.in;
}

// ---------------------------------------------------------------- glyph cache

TEST_F(Font, ASpaceUploadsSixteenEmptyBandHeaders) {
    uint32_t f = ready();
    ov_font_glyph_slot_t* s = ov_font_glyph(ov_font_get(f), ' ');
    ASSERT_TRUE(s);
    EXPECT_EQ(s->bands, 16);
    EXPECT_EQ(s->band_refs, 0);
    std::vector<uint16_t>& r = row(f, s->row);
    // One texel per band, holding offset and count for two curve lists. With no curves the counts
    // are 0 and both offsets point just past the sixteen headers.
    ASSERT_EQ(r.size(), 16u * 4);
    for (int j = 0; j < 16; j++) {
        EXPECT_EQ(half(r[4 * j + 0]), 16.0f);
        EXPECT_EQ(half(r[4 * j + 1]), 0.0f);
        EXPECT_EQ(half(r[4 * j + 2]), 16.0f);
        EXPECT_EQ(half(r[4 * j + 3]), 0.0f);
    }
}

TEST_F(Font, StraightSegmentsAndOffCurveLoopsDecodeToClosedCurves) {
    font_src_t src = small_font();
    font_glyph_src_t ring;
    ring.code_point = 'o';
    ring.advance = 1000;
    ring.x_min = -100;
    ring.y_min = -100;
    ring.x_max = 100;
    ring.y_max = 100;
    // With no on-curve points given, the curves join halfway between neighbouring control points:
    // (100, 0) and (0, 100) meet at (50, 50). Four control points give four curves.
    ring.contours.push_back({{100, 0, false}, {0, 100, false}, {-100, 0, false}, {0, -100, false}});
    src.glyphs.push_back(ring);
    base = bytes_of(src);
    uint32_t f = ready();
    ov_font_glyph_slot_t* s = ov_font_glyph(ov_font_get(f), 'o');
    ASSERT_TRUE(s);
    std::vector<uint16_t>& r = row(f, s->row);
    // Band 0's list of horizontal curves: read each curve and check the chain closes.
    std::vector<std::array<float, 6>> curves;
    for (int j = 0; j < 16; j++) {
        int off = (int)half(r[4 * j]), n = (int)half(r[4 * j + 1]);
        for (int k = 0; k < n; k++) {
            // A curve fills two texels: start and control point in the first, end point in the
            // first half of the second. Offsets count texels, hence the factor of 4.
            const uint16_t* t = &r[4 * (off + 2 * k)];
            std::array<float, 6> c = {half(t[0]), half(t[1]), half(t[2]), half(t[3]), half(t[4]), half(t[5])};
            // A curve is listed in each band it crosses, so repeats are dropped before counting.
            if (std::find(curves.begin(), curves.end(), c) == curves.end()) curves.push_back(c);
        }
    }
    ASSERT_EQ(curves.size(), 4u);
    for (auto& c : curves) {  // each curve ends where another starts
        bool joined = false;
        for (auto& d : curves) joined |= d[0] == c[4] && d[1] == c[5];
        EXPECT_TRUE(joined);
        EXPECT_TRUE(c[2] == 100 || c[2] == -100 || c[2] == 0);  // control points are the given off-curve points
    }
    // The rectangle 'A' is four straight curves with midpoint controls.
    ov_font_glyph_slot_t* a = ov_font_glyph(ov_font_get(f), 'A');
    std::vector<uint16_t>& ra = row(f, a->row);
    int off = (int)half(ra[0]), n = (int)half(ra[1]);
    ASSERT_GT(n, 0);
    for (int k = 0; k < n; k++) {
        const uint16_t* t = &ra[4 * (off + 2 * k)];
        // A straight edge is stored as a quadratic curve whose control point lies midway between
        // its ends, so the shader needs one kind of curve.
        EXPECT_FLOAT_EQ(half(t[2]), (half(t[0]) + half(t[4])) * 0.5f);
        EXPECT_FLOAT_EQ(half(t[3]), (half(t[1]) + half(t[5])) * 0.5f);
    }
}

TEST_F(Font, CrowdedGlyphsDropToFewerBandsAndWarnOnce) {
    font_src_t src = small_font();
    font_glyph_src_t g;
    g.code_point = 'X';
    g.advance = 1000;
    g.x_max = 1000;
    g.y_max = 1000;
    // Each contour runs along the diagonal and back, giving 100 curves that cross every band in
    // both directions. At 16 bands that is 3200 references of two texels each, more than a row of
    // 2048 holds. At 4 bands it is 800 references, or 1604 texels with the headers, which fits.
    for (int i = 0; i < 50; i++) g.contours.push_back({{0, 0, true}, {1000, 1000, true}});
    src.glyphs.push_back(g);
    base = bytes_of(src);
    uint32_t f = ready();
    std::vector<std::string> lines;
    // The lambda captures nothing, so it can be passed as a function pointer; the vector reaches
    // it through the user pointer.
    auto sink = [](int32_t, const char*, const char* text, void* user) {
        ((std::vector<std::string>*)user)->push_back(text);
    };
    ov_log_add_sink(sink, &lines);
    ov_font_glyph_slot_t* s = ov_font_glyph(ov_font_get(f), 'X');
    ov_log_remove_sink(sink, &lines);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->bands, 4);
    EXPECT_EQ(s->band_refs, 800);
    EXPECT_EQ(row(f, s->row).size(), 4u * (4 + 2 * 800));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "font: U+0058 overflows its glyph slot at 16 bands -- drawn with 4 (slower shader)");
}

TEST_F(Font, TwoSlotsHoldOneGlyphAndEvictByFrame) {
    // Slot 0 belongs to the box, so two slots leave room for a single real glyph.
    uint32_t f = ready(2);
    ov_font_t* font = ov_font_get(f);
    g_ov_gfx_frame_index = 10;
    ov_font_glyph_slot_t* a = ov_font_glyph(font, 'A');
    ASSERT_TRUE(a);
    EXPECT_EQ(a->row, 1);
    // A glyph used in the current frame is not evicted, since text already laid out this frame may
    // refer to its row. Newcomers get the box until the next frame.
    EXPECT_EQ(ov_font_glyph(font, 'V'), &font->slots[0]);  // tofu this frame
    EXPECT_EQ(ov_font_glyph(font, 'b'), &font->slots[0]);
    g_ov_gfx_frame_index = 11;
    ov_font_glyph_slot_t* v = ov_font_glyph(font, 'V');
    // The slot is reused in place, so the pointer a now describes 'V' as well. Slot pointers
    // should not be kept across frames.
    EXPECT_EQ(v, &font->slots[1]);
    EXPECT_EQ(v->code_point, (uint32_t)'V');
    EXPECT_EQ(ov_font_glyph(font, 'V'), v);  // a hit now
    EXPECT_EQ(ov_font_glyph(font, 0x1F600), &font->slots[0]);  // missing glyph
}

TEST_F(Font, GlyphsUsedEveryFrameStayAndTheHashSurvivesEviction) {
    // Three slots remain beside the box: 'A' holds one, and five other glyphs compete for the
    // rest, which forces regular evictions.
    uint32_t f = ready(4);
    ov_font_t* font = ov_font_get(f);
    const uint32_t others[] = {'V', 'a', 'b', ' ', 0x416};
    for (uint32_t frame = 1; frame < 40; frame++) {
        g_ov_gfx_frame_index = frame;
        // 'A' is looked up first in each frame, so its slot is marked as used before another glyph
        // needs room, and it stays in row 1.
        ov_font_glyph_slot_t* a = ov_font_glyph(font, 'A');
        ASSERT_EQ(a->code_point, (uint32_t)'A');
        if (frame > 1) {
            EXPECT_EQ(a->row, 1);
        }
        ov_font_glyph_slot_t* o = ov_font_glyph(font, others[frame % 5]);
        EXPECT_EQ(o->code_point, others[frame % 5]);
        for (uint32_t i = 1; i < 4; i++) {  // every cached glyph is found through the table
            // A band count of 0 marks a slot that has not been filled yet.
            if (!font->slots[i].bands) continue;
            EXPECT_EQ(ov_font_glyph(font, font->slots[i].code_point), &font->slots[i]);
        }
    }
    ov_font_stats_t st;
    ov_font_stats(&st, f);
    // The count includes the box in slot 0. Each slot owns one row of 2048 texels.
    EXPECT_EQ(st.slots_used, 4);
    EXPECT_EQ(st.texels_total, 4u * 2048);
}

TEST_F(Font, ALostCurveTextureIsRecreatedEmpty) {
    uint32_t f = ready();
    ov_font_glyph(ov_font_get(f), 'A');
    uint32_t old = ov_font_curve_texture(f);
    // The texture is destroyed behind the font's back. The next update has to notice, create
    // another, forget the cached glyphs whose rows are gone, and upload the box again.
    destroy_texture(old);
    ov_font_update();
    EXPECT_NE(ov_font_curve_texture(f), old);
    EXPECT_EQ(ov_font_get(f)->next_slot, 1);
    EXPECT_TRUE(ov_font_get(f)->slots[0].built);
    const ov_font_glyph_slot_t& t = ov_font_get(f)->slots[0];
    // The box carries a value outside Unicode, so it cannot be mistaken for the cached glyph of a
    // real character.
    EXPECT_EQ(t.code_point, 0xFFFFFFFFu);
    // Four halves per texel, one texel per band header and two per curve reference.
    EXPECT_EQ(row(f, 0).size(), 4u * (t.bands + 2u * (uint32_t)t.band_refs));
}

// ---------------------------------------------------------------- misuse

TEST_F(FontDeath, MisuseStops) {
    uint32_t f = make();
    ov_font_add_source(f, 3);
    EXPECT_DEATH(ov_font_add_source(f, 3), "already in the chain");
    // Source 3 and the seven from 10 to 16 fill the chain, so 99 would be the ninth.
    for (uint32_t r = 10; r < 17; r++) ov_font_add_source(f, r);
    EXPECT_DEATH(ov_font_add_source(f, 99), "already holds 8 sources");
    // One glyph slot would leave no room beside the box, and 2049 is too many. The measure cache
    // sizes 3 and 65535 are refused too; neither is a power of two.
    ov_font_desc_t bad[] = {{1, 0}, {2049, 0}, {64, 3}, {64, 65535}};
    for (auto& d : bad) EXPECT_DEATH(ov_font_create(&d), "ov_font_create");
    EXPECT_DEATH(ov_font_add_source(f + 0x10000, 1), "stale font handle");
    EXPECT_DEATH(ov_font_glyph(nullptr, 'A'), "null font");
    EXPECT_DEATH(ov_font_curve_texture(0), "stale font handle");
    ov_font_pool_desc_t pd = {4};
    EXPECT_DEATH(ov_font_init(&pd), "already initialised");
}

TEST_F(Font, PoolFullIsLoggedAndStaleHandlesAreIgnored) {
    uint32_t h[4];
    for (auto& x : h) x = make();
    // With the four pool entries taken, creation returns 0 and the process carries on.
    EXPECT_EQ(make(), 0u);
    ov_font_destroy(h[1]);
    // A second destroy of the same handle does nothing, and so does clearing its cache. Adding a
    // source through a stale handle, by contrast, stops the process.
    ov_font_destroy(h[1]);
    EXPECT_FALSE(ov_font_valid(h[1]));
    EXPECT_EQ(ov_font_get(h[1]), nullptr);
    ov_font_clear_measure_cache(h[1]);
    EXPECT_NE(make(), 0u);
}

}  // namespace

namespace {

// The game's one font must cover English and Russian and the signs its fixed texts use.
TEST(FontBuilder, DejaVuCoversLatinAndCyrillicWithinTheFormatLimits) {
    font_src_t src;
    std::string err;
    size_t pairs = 0;
    // Reads the font from the system's font directory, so the machine running the tests needs it
    // installed at this path.
    ASSERT_TRUE(font_load_truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", k_font_default_ranges, &src,
                                   &pairs, &err))
        << err;
    std::vector<uint32_t> have;
    for (const font_glyph_src_t& g : src.glyphs) have.push_back(g.code_point);
    // The letters 0x401 and 0x451 lie outside the run from 0x410 to 0x44F and have to be listed on
    // their own.
    std::vector<uint32_t> need = {0x401, 0x451, 0xD7, 0x2212, 0xA0, 0xAB, 0xBB, 0x2013, 0x2014, 0x2026, 0x2116};
    for (uint32_t c = 0x20; c <= 0x7E; c++) need.push_back(c);
    for (uint32_t c = 0x410; c <= 0x44F; c++) need.push_back(c);
    for (uint32_t c : need) EXPECT_NE(std::find(have.begin(), have.end(), c), have.end()) << std::hex << c;
    EXPECT_GT(pairs, 0u);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(font_write(src, &bytes, &err)) << err;
    EXPECT_EQ(ov_font_asset_activate(bytes.data(), (uint32_t)bytes.size()), 1u);
    // 511 is the highest curve count that passes: the corruption test above shows activation
    // refusing 512.
    for (const font_glyph_src_t& g : src.glyphs) EXPECT_LE(font_count_curves(g), 511u);
}

}  // namespace
