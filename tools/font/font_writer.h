#pragma once
// Writes the "FONT" version 5 asset from glyph outlines held in memory; used by the
// font builder and by tests that need small fonts.
#include <cstdint>
#include <string>
#include <vector>

struct font_point_t {
    int32_t x, y;
    bool on;
};

struct font_glyph_src_t {
    uint32_t code_point = 0;
    int16_t advance = 0;
    int16_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;
    std::vector<std::vector<font_point_t>> contours;
    std::vector<std::pair<uint32_t, int16_t>> kerning;  // (following code point, adjustment)
};

struct font_src_t {
    uint16_t units_per_em = 2048;
    int16_t ascent = 0, descent = 0, line_gap = 0;
    int16_t underline_pos = 0, underline_thickness = 0, strike_pos = 0, strike_thickness = 0;
    std::vector<font_glyph_src_t> glyphs;  // any order; written sorted by code point
};

// The builder's default code point ranges: Latin and Cyrillic with common punctuation.
extern const char* const k_font_default_ranges;
// Reads outlines, metrics and kerning of the ranges (hexadecimal, "20-7E,410") from a
// TrueType file; false with a reason (cubic outlines are refused).
bool font_load_truetype(const std::string& path, const std::string& ranges, font_src_t* font, size_t* pair_count,
                        std::string* error);

// Curves the engine decodes from one glyph's contours (quadratic rules).
uint32_t font_count_curves(const font_glyph_src_t& g);
// The asset bytes; false when a glyph breaks the format's limits (message in *error).
bool font_write(const font_src_t& font, std::vector<uint8_t>* out, std::string* error);
