// ovfont: turns a TrueType file into the engine's font asset.
//   ovfont INPUT.ttf OUTPUT [RANGES]
// RANGES is a comma-separated list of hexadecimal code points or ranges (20-7E,410);
// the default covers Latin and Cyrillic with the usual punctuation.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_OUTLINE_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/font/font_writer.h"

static const char* k_default_ranges = "20-7E,A0-17F,400-45F,490-491,2010-2027,2030-203A,20AC,2116,2122,2190-2193,FFFD";

static bool parse_ranges(const std::string& text, std::vector<std::pair<uint32_t, uint32_t>>* out) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(at, end - at);
        size_t dash = item.find('-');
        char* stop = nullptr;
        uint32_t lo = (uint32_t)strtoul(item.c_str(), &stop, 16);
        uint32_t hi = lo;
        if (dash != std::string::npos) hi = (uint32_t)strtoul(item.c_str() + dash + 1, &stop, 16);
        if (item.empty() || hi < lo || hi > 0x10FFFF) return false;
        out->push_back({lo, hi});
        at = end + 1;
    }
    return true;
}

static int16_t clamp16(long v) { return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: ovfont INPUT.ttf OUTPUT [RANGES]\n");
        return 2;
    }
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    if (!parse_ranges(argc == 4 ? argv[3] : k_default_ranges, &ranges)) {
        fprintf(stderr, "ovfont: bad range list\n");
        return 2;
    }
    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, argv[1], 0, &face)) {
        fprintf(stderr, "ovfont: cannot open %s\n", argv[1]);
        return 1;
    }
    if (!FT_IS_SCALABLE(face)) {
        fprintf(stderr, "ovfont: %s has no outlines\n", argv[1]);
        return 1;
    }
    font_src_t font;
    font.units_per_em = face->units_per_EM;
    font.ascent = clamp16(face->ascender);
    font.descent = clamp16(face->descender);
    font.line_gap = clamp16(face->height - (face->ascender - face->descender));
    if (font.line_gap < 0) font.line_gap = 0;
    font.underline_pos = clamp16(face->underline_position);
    font.underline_thickness = clamp16(face->underline_thickness);
    const TT_OS2* os2 = (const TT_OS2*)FT_Get_Sfnt_Table(face, FT_SFNT_OS2);
    if (os2 && os2->yStrikeoutSize > 0) {
        font.strike_pos = os2->yStrikeoutPosition;
        font.strike_thickness = os2->yStrikeoutSize;
    } else {
        font.strike_thickness = font.underline_thickness;
        font.strike_pos = (int16_t)(font.ascent / 3);
    }
    std::vector<FT_UInt> indices;
    for (const auto& r : ranges) {
        for (uint32_t cp = r.first; cp <= r.second; cp++) {
            FT_UInt gi = FT_Get_Char_Index(face, cp);
            if (!gi) continue;
            if (FT_Load_Glyph(face, gi, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP)) {
                fprintf(stderr, "ovfont: U+%04X does not load, skipped\n", cp);
                continue;
            }
            FT_GlyphSlot s = face->glyph;
            if (s->format != FT_GLYPH_FORMAT_OUTLINE) continue;
            font_glyph_src_t g;
            g.code_point = cp;
            g.advance = clamp16(s->advance.x);
            const FT_Outline& o = s->outline;
            bool cubic = false;
            int start = 0;
            for (int c = 0; c < o.n_contours; c++) {
                std::vector<font_point_t> pts;
                for (int i = start; i <= o.contours[c]; i++) {
                    char tag = FT_CURVE_TAG(o.tags[i]);
                    if (tag == FT_CURVE_TAG_CUBIC) cubic = true;
                    pts.push_back({(int32_t)o.points[i].x, (int32_t)o.points[i].y, tag == FT_CURVE_TAG_ON});
                }
                start = o.contours[c] + 1;
                g.contours.push_back(pts);
            }
            if (cubic) {
                fprintf(stderr, "ovfont: U+%04X has cubic curves; only quadratic outlines are supported\n", cp);
                return 1;
            }
            if (o.n_points > 0) {
                FT_BBox box;
                FT_Outline_Get_CBox(&o, &box);
                g.x_min = clamp16(box.xMin);
                g.y_min = clamp16(box.yMin);
                g.x_max = clamp16(box.xMax);
                g.y_max = clamp16(box.yMax);
            }
            font.glyphs.push_back(g);
            indices.push_back(gi);
        }
    }
    size_t pairs = 0;
    if (FT_HAS_KERNING(face)) {
        for (size_t a = 0; a < font.glyphs.size(); a++)
            for (size_t b = 0; b < font.glyphs.size(); b++) {
                FT_Vector k;
                if (FT_Get_Kerning(face, indices[a], indices[b], FT_KERNING_UNSCALED, &k) || k.x == 0) continue;
                font.glyphs[a].kerning.push_back({font.glyphs[b].code_point, clamp16(k.x)});
                pairs++;
            }
    }
    std::vector<uint8_t> bytes;
    std::string error;
    if (!font_write(font, &bytes, &error)) {
        fprintf(stderr, "ovfont: %s\n", error.c_str());
        return 1;
    }
    FILE* f = fopen(argv[2], "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        fprintf(stderr, "ovfont: cannot write %s\n", argv[2]);
        return 1;
    }
    printf("ovfont: %zu glyphs, %zu kerning pairs, %zu bytes -> %s\n", font.glyphs.size(), pairs, bytes.size(),
           argv[2]);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return 0;
}
