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
