#pragma once
// What the UI layer needs of fonts, atlases and the keyboard. The owning
// modules (fonts, atlases, input) provide these functions; the UI layer never
// includes their headers, so it builds and tests on its own.
#include <cstddef>
#include <cstdint>

struct ov_atlas_ref_t;

// 1 when the font handle names a live font.
uint8_t ov_ui_service_font_live(uint32_t font);
// Width and height of a UTF-8 slice at size (pixels per em) and letter spacing.
void ov_ui_service_font_measure(uint32_t font, const char* text, size_t length, float size, float letter_spacing,
                                float* out_w, float* out_h);
// Vertical metrics in font units; units_per_em 0 while the font is unresolved.
void ov_ui_service_font_vmetrics(uint32_t font, int16_t* ascent, int16_t* descent, uint16_t* units_per_em);
// Resolves the reference in place when its atlas is ready (logging a missing
// name once); 1 when the region index is now valid.
uint8_t ov_ui_service_resolve_sprite(ov_atlas_ref_t* ref);
// Size in texels of a region of a ready atlas and the atlas scale; 0 when the
// atlas is not ready or has no such region.
uint8_t ov_ui_service_atlas_region(uint32_t atlas, int32_t region, uint32_t* w, uint32_t* h, float* scale);
// 1 in the frame in which the key went down.
uint8_t ov_ui_service_key_pressed(int32_t key);
// 1 when the material is live with a program; then its parameter count and
// the 32-bit name hashes of its parameters in order.
uint8_t ov_ui_service_material(uint32_t material, uint32_t* param_count, const uint32_t** param_hashes);

// What the draw pass needs of an atlas region.
struct ov_ui_region_info_t {
    uint32_t pixel_w, pixel_h;
    float scale;             // the atlas scale
    float pivot_x, pivot_y;  // the region's own pivot
    uint16_t insets[4];      // the region's own nine-slice insets
    float uv[4];             // smallest u, v, largest u, v (1, 1, 0, 0 without vertices)
    uint8_t live;            // the region has vertices
};
// 0 when the atlas is not ready or has no such region.
uint8_t ov_ui_service_region_info(uint32_t atlas, int32_t region, ov_ui_region_info_t* out);

// Text as the draw pass hands it over. line_height is the line advance the UI wants in
// pixels (0: the font's own); the text batcher's call site converts it.
struct ov_ui_text_style_t {
    uint32_t font;
    float size;
    uint32_t color;
    float letter_spacing;
    float line_height;
    float weight;
    float outline_width;
    uint32_t outline_color;
    float shadow_x, shadow_y;
    uint32_t shadow_color;
    uint8_t underline, strikethrough;
    float pixel;  // text units per output pixel, 0 for 1
};

// The graphics layer's batchers and pass state, as the draw pass uses them.
void ov_ui_service_draw_counters(uint32_t out[4]);
void ov_ui_service_viewport(int32_t x, int32_t y, int32_t w, int32_t h);
void ov_ui_service_scissor_test(uint8_t on);
void ov_ui_service_scissor(int32_t x, int32_t y, int32_t w, int32_t h);
void ov_ui_service_sprite_begin(uint32_t material);
void ov_ui_service_sprite(uint32_t atlas, int32_t region, const float* transform, float pivot_x, float pivot_y,
                          uint32_t color, uint8_t flip, const void* params, uint8_t param_bytes);
void ov_ui_service_mesh(uint32_t atlas, int32_t region, const float* positions, uint32_t vertex_count,
                        const uint16_t* indices, uint32_t index_count, const float* transform, uint32_t color,
                        const void* params, uint8_t param_bytes);
void ov_ui_service_nine_slice(uint32_t atlas, int32_t region, const float* transform, float w, float h,
                              float pivot_x, float pivot_y, const uint16_t* insets, float inset_scale, uint32_t color,
                              uint8_t flip, const void* params, uint8_t param_bytes);
void ov_ui_service_text_begin(uint32_t material);
void ov_ui_service_text(const ov_ui_text_style_t* style, const float* transform, const char* text, int64_t length);
