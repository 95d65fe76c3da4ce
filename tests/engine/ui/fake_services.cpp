// Link-time stand-ins for the font, atlas and keyboard services of the UI layer.
#include "tests/engine/ui/fake_services.h"

#include "engine/core/hash.h"
#include "engine/ui/atlas_ref.h"
#include "engine/ui/ui_services.h"

uint8_t g_fake_escape = 0;

uint8_t ov_ui_service_font_live(uint32_t font) { return font == 1; }

// Every byte is font-size wide; the line is font-size high.
void ov_ui_service_font_measure(uint32_t font, const char* text, size_t length, float size, float letter_spacing,
                                float* out_w, float* out_h) {
    (void)font;
    (void)text;
    (void)letter_spacing;
    *out_w = (float)length * size;
    *out_h = size;
}

void ov_ui_service_font_vmetrics(uint32_t font, int16_t* ascent, int16_t* descent, uint16_t* units_per_em) {
    (void)font;
    *ascent = 0;
    *descent = 0;
    *units_per_em = 0;
}

uint8_t ov_ui_service_resolve_sprite(ov_atlas_ref_t* ref) {
    if (ref->atlas == 0) return 0;
    if (ref->region < 0) ref->region = 0;
    return 1;
}

uint8_t ov_ui_service_atlas_region(uint32_t atlas, int32_t region, uint32_t* w, uint32_t* h, float* scale) {
    if (atlas == 0 || region < 0) return 0;
    *w = 1;
    *h = 1;
    *scale = 1.0f;
    return 1;
}

uint8_t ov_ui_service_key_pressed(int32_t key) { return key == 42 ? g_fake_escape : 0; }

// Material 7 is live with two parameters named "a_tint" and "a_glow".
uint8_t ov_ui_service_material(uint32_t material, uint32_t* param_count, const uint32_t** param_hashes) {
    static uint32_t hashes[2] = {ov_hash32("a_tint"), ov_hash32("a_glow")};
    if (material != 7) return 0;
    *param_count = 2;
    *param_hashes = hashes;
    return 1;
}
