#pragma once
// Text drawn as one quad per glyph; the curve-text shader computes coverage from the
// font's glyph rows. A whole text, its shadow and its decorations are one indexed draw.
#include <cstdint>

struct ov_text_style_t {
    uint32_t font;          // font handle
    float size;             // pixels per em
    uint32_t color;         // 0xAABBGGRR
    float letter_spacing;   // pixels between glyphs of a line
    float line_spacing;     // pixels added to the line advance
    float reserved_a;       // weight: the outline grown by this many ems (0.04 reads as bold)
    float reserved_b;       // outline width in pixels, 0 for none
    float shadow_dx;        // shadow offset in ems
    float shadow_dy;
    uint32_t shadow_color;  // drawn when its alpha byte is not 0
    float skew;             // Y axis becomes Y + skew X
    uint8_t underline;
    uint8_t strikethrough;
    uint32_t outline_color;  // 0xAABBGGRR
    float pixel;             // text units per output pixel, 0 for 1 (text drawn in pixels)
};

// Bytes per glyph vertex of "text_vi".
#define OV_TEXT_VERTEX_SIZE 48
// Largest weight (ems) and outline width (pixels) the text shader draws; larger values are clamped.
#define OV_TEXT_MAX_WEIGHT 0.25f
#define OV_TEXT_MAX_OUTLINE 16.0f

void ov_text_begin(uint32_t material);
// transform: 4x4 column-major; its X, Y and origin columns place the text's baseline frame.
void ov_text_draw(const ov_text_style_t* style, const float* transform, const char* text, int64_t length);
void ov_text_draw_cstr(const ov_text_style_t* style, const float* transform, const char* text);
void ov_text_shutdown(void);
