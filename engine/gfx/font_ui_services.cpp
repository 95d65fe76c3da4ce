// The font services the UI layer declares. Kept in their own object file so that a
// program linking stand-ins for them (the UI layer's tests) never pulls these in as well.
#include "engine/gfx/font.h"
#include "engine/ui/ui_services.h"

uint8_t ov_ui_service_font_live(uint32_t font) { return ov_font_valid(font); }

void ov_ui_service_font_measure(uint32_t font, const char* text, size_t length, float size, float letter_spacing,
                                float* out_w, float* out_h) {
    ov_font_size_t s = ov_font_measure(font, text, length, size, letter_spacing);
    if (out_w) *out_w = s.width;
    if (out_h) *out_h = s.height;
}

void ov_ui_service_font_vmetrics(uint32_t font, int16_t* ascent, int16_t* descent, uint16_t* units_per_em) {
    const ov_font_t* f = ov_font_get(font);
    uint8_t ok = f && f->resolved;
    if (ascent) *ascent = ok ? f->ascent : 0;
    if (descent) *descent = ok ? f->descent : 0;
    if (units_per_em) *units_per_em = ok ? (uint16_t)f->units_per_em : 0;
}
