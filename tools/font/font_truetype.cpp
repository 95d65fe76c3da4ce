// TrueType outlines and kerning read with FreeType into the writer's glyph records.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_OUTLINE_H

#include <cstdio>
#include <cstdlib>

#include "tools/font/font_writer.h"

// Hex code points in the form parse_ranges reads: both ends of a range are included, and a lone
// value such as 20AC is a range of one.
const char* const k_font_default_ranges =
    "20-7E,A0-17F,400-45F,490-491,2010-2027,2030-203A,20AC,2116,2122,2190-2193,2212,FFFD";

// strtoul stops at the dash, so "20-7E" gives 0x20 as lo, and the text after the dash gives 0x7E
// as hi. Empty text succeeds with no ranges.
static bool parse_ranges(const std::string& text, std::vector<std::pair<uint32_t, uint32_t>>* out) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(at, end - at);
        size_t dash = item.find('-');
        uint32_t lo = (uint32_t)strtoul(item.c_str(), nullptr, 16);
        uint32_t hi = lo;
        if (dash != std::string::npos) hi = (uint32_t)strtoul(item.c_str() + dash + 1, nullptr, 16);
        // Checking hi against the last Unicode code point bounds lo too, and keeps the loop over
        // code points from wrapping round.
        if (item.empty() || hi < lo || hi > 0x10FFFF) return false;
        out->push_back({lo, hi});
        at = end + 1;
    }
    return true;
}

// Saturates instead of wrapping: 40000 becomes 32767, where a bare cast would give -25536.
static int16_t clamp16(long v) { return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Copies metrics, then outlines, then kerning, all in unscaled font units. The early failures
// leave font untouched; later ones clear ok, so the remaining work is skipped but the FreeType
// handles are still released at the end. After a false result, font may hold part of the glyphs
// and must not be used.
bool font_load_truetype(const std::string& path, const std::string& range_text, font_src_t* font, size_t* pair_count,
                        std::string* error) {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    if (!parse_ranges(range_text, &ranges)) {
        *error = "bad range list";
        return false;
    }
    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib)) {
        *error = "FreeType does not start";
        return false;
    }
    if (FT_New_Face(lib, path.c_str(), 0, &face)) {
        FT_Done_FreeType(lib);
        *error = "cannot open " + path;
        return false;
    }
    bool ok = true;
    if (!FT_IS_SCALABLE(face)) {
        *error = path + " has no outlines";
        ok = false;
    }
    *font = font_src_t{};
    font->units_per_em = face->units_per_EM;
    font->ascent = clamp16(face->ascender);
    font->descent = clamp16(face->descender);
    // The descender is normally negative, so subtracting it gives the full extent: height 2500,
    // ascender 1900 and descender -500 leave a gap of 100. A height smaller than the extent gives
    // 0.
    font->line_gap = clamp16(face->height - (face->ascender - face->descender));
    if (font->line_gap < 0) font->line_gap = 0;
    font->underline_pos = clamp16(face->underline_position);
    font->underline_thickness = clamp16(face->underline_thickness);
    // The table belongs to the face, so it is not freed here and must be read before FT_Done_Face.
    // It is null when the font has none.
    const TT_OS2* os2 = (const TT_OS2*)FT_Get_Sfnt_Table(face, FT_SFNT_OS2);
    if (os2 && os2->yStrikeoutSize > 0) {
        font->strike_pos = os2->yStrikeoutPosition;
        font->strike_thickness = os2->yStrikeoutSize;
    } else {
        font->strike_thickness = font->underline_thickness;
        font->strike_pos = (int16_t)(font->ascent / 3);
    }
    // Runs parallel to font->glyphs: every skip comes before both pushes, so the same position
    // names the same glyph in the kerning pass.
    std::vector<FT_UInt> indices;
    for (const auto& r : ranges) {
        for (uint32_t cp = r.first; ok && cp <= r.second; cp++) {
            FT_UInt gi = FT_Get_Char_Index(face, cp);
            // Index 0 means the font has no glyph for this character.
            if (!gi) continue;
            if (FT_Load_Glyph(face, gi, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP)) {
                fprintf(stderr, "font: U+%04X does not load, skipped\n", cp);
                continue;
            }
            FT_GlyphSlot s = face->glyph;
            if (s->format != FT_GLYPH_FORMAT_OUTLINE) continue;
            font_glyph_src_t g;
            g.code_point = cp;
            g.advance = clamp16(s->advance.x);
            const FT_Outline& o = s->outline;
            int start = 0;
            for (int c = 0; c < o.n_contours; c++) {
                std::vector<font_point_t> pts;
                // FreeType stores the last point of each contour, hence the inclusive bound: ends
                // 3 and 7 give points 0 to 3 and 4 to 7.
                for (int i = start; i <= o.contours[c]; i++) {
                    char tag = FT_CURVE_TAG(o.tags[i]);
                    if (tag == FT_CURVE_TAG_CUBIC) {
                        char buf[96];
                        snprintf(buf, sizeof buf, "U+%04X has cubic curves; only quadratic outlines are supported", cp);
                        *error = buf;
                        ok = false;
                    }
                    // Off-curve points are passed on as they are; the on-curve midpoints that
                    // TrueType implies between them are not inserted.
                    pts.push_back({(int32_t)o.points[i].x, (int32_t)o.points[i].y, tag == FT_CURVE_TAG_ON});
                }
                start = o.contours[c] + 1;
                g.contours.push_back(pts);
            }
            // A glyph without points, such as a space, is still recorded for its advance.
            if (o.n_points > 0) {
                FT_BBox box;
                // The control box encloses off-curve points too, so it can be larger than the
                // drawn shape.
                FT_Outline_Get_CBox(&o, &box);
                g.x_min = clamp16(box.xMin);
                g.y_min = clamp16(box.yMin);
                g.x_max = clamp16(box.xMax);
                g.y_max = clamp16(box.yMax);
            }
            font->glyphs.push_back(g);
            indices.push_back(gi);
        }
    }
    size_t pairs = 0;
    if (ok && FT_HAS_KERNING(face)) {
        // Tries every ordered pair, so the cost grows with the square of the glyph count. Each
        // nonzero value is stored on the left glyph under the right one's code point.
        for (size_t a = 0; a < font->glyphs.size(); a++)
            for (size_t b = 0; b < font->glyphs.size(); b++) {
                FT_Vector k;
                if (FT_Get_Kerning(face, indices[a], indices[b], FT_KERNING_UNSCALED, &k) || k.x == 0) continue;
                font->glyphs[a].kerning.push_back({font->glyphs[b].code_point, clamp16(k.x)});
                pairs++;
            }
    }
    if (pair_count) *pair_count = pairs;
    // The face goes first, because closing the library destroys any faces it still holds.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return ok;
}
