#pragma once
// Shared between the font pool (font.cpp) and the glyph cache (font_glyph.cpp).
#include <cstdint>

#include "engine/gfx/font.h"

// Asset header fields read in place.
struct font_asset_view_t {
    const uint8_t* base;
    uint16_t glyph_count;
    uint16_t units_per_em;
    int16_t ascent, descent, line_gap;
    int16_t underline_pos, underline_thickness, strike_pos, strike_thickness;
};

// The asset bytes of source i when present, else null.
const uint8_t* font_source_bytes(const ov_font_t* f, uint32_t i);
void font_view(const uint8_t* base, font_asset_view_t* out);
ov_font_glyph_record_t font_record(const uint8_t* base, uint32_t index);
// Index of the record with the code point in one asset, -1 when absent.
int32_t font_search(const uint8_t* base, uint32_t code_point);
// The glyph's record through the ASCII map and the fallback chain; 0 when missing.
uint8_t font_find(const ov_font_t* f, uint32_t code_point, ov_font_glyph_record_t* rec, uint8_t* source,
                  int32_t* index);

// Decodes the outline into at most max_curves curves (curves may be null to only count).
// Returns the curve count, or -1 when the outline leaves [limit_lo, limit_hi) or breaks a rule.
int32_t font_decode_outline(const uint8_t* base, uint32_t size, uint32_t outline_offset, ov_font_curve_t* curves,
                            uint32_t max_curves);

// Glyph cache upkeep.
void font_cache_reset(ov_font_t* f);
uint32_t font_create_curve_texture(uint16_t max_glyphs);
