// The drawing services the UI layer declares, over the sprite and text batchers and the pass
// state. Their own object file, so the UI tests' stand-ins replace them cleanly.
#include <cmath>

#include "engine/gfx/font.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/material.h"
#include "engine/gfx/sprite.h"
#include "engine/gfx/text.h"
#include "engine/ui/ui_services.h"

// Carries the UI layer's drawing calls to the sprite batcher, the text batcher and the graphics
// pass state, nearly all of them as plain forwards that keep no state here. The begin services
// select the material that later draws use, so they come before the sprite, mesh, nine-slice and
// text calls. Real work happens in two places: the text service converts the UI's style into the
// batcher's, and the material service reports a material's parameter list.
void ov_ui_service_draw_counters(uint32_t out[4]) {
    ov_sprite_draw_counters_t c;
    ov_sprite_draw_counters(&c);
    out[0] = c.sprite;
    out[1] = c.mesh;
    out[2] = c.nine_slice;
    out[3] = c.text;
}

void ov_ui_service_viewport(int32_t x, int32_t y, int32_t w, int32_t h) { ov_gfx_set_viewport(x, y, w, h); }
void ov_ui_service_scissor_test(uint8_t on) { ov_gfx_set_scissor_test(on); }
void ov_ui_service_scissor(int32_t x, int32_t y, int32_t w, int32_t h) { ov_gfx_set_scissor(x, y, w, h); }
void ov_ui_service_sprite_begin(uint32_t material) { ov_sprite_begin(material); }

void ov_ui_service_sprite(uint32_t atlas, int32_t region, const float* m, float px, float py, uint32_t color,
                          uint8_t flip, const void* params, uint8_t bytes) {
    // The signed region is reinterpreted, not checked: -1 arrives as 4294967295.
    ov_sprite_draw(atlas, (uint32_t)region, m, px, py, color, flip, params, bytes);
}

void ov_ui_service_mesh(uint32_t atlas, int32_t region, const float* positions, uint32_t vertex_count,
                        const uint16_t* indices, uint32_t index_count, const float* m, uint32_t color,
                        const void* params, uint8_t bytes) {
    ov_sprite_draw_mesh(atlas, (uint32_t)region, positions, vertex_count, indices, index_count, m, color, params,
                        bytes);
}

void ov_ui_service_nine_slice(uint32_t atlas, int32_t region, const float* m, float w, float h, float px, float py,
                              const uint16_t* insets, float inset_scale, uint32_t color, uint8_t flip,
                              const void* params, uint8_t bytes) {
    ov_sprite_draw_nine_slice(atlas, (uint32_t)region, m, w, h, px, py, insets, inset_scale, color, flip, params,
                              bytes);
}

void ov_ui_service_text_begin(uint32_t material) { ov_text_begin(material); }

void ov_ui_service_text(const ov_ui_text_style_t* in, const float* m, const char* text, int64_t length) {
    // Starting from zero matters: skew is never set below, and line_spacing stays 0 when the UI
    // gives no usable line height, which leaves the font's own advance.
    ov_text_style_t st = {};
    st.font = in->font;
    st.size = in->size;
    st.color = in->color;
    st.letter_spacing = in->letter_spacing;
    // The UI asks for a line advance; the batcher adds spacing to the font's own advance.
    const ov_font_t* f = ov_font_get(in->font);
    if (f && f->units_per_em > 0 && std::isfinite(in->line_height) && in->line_height > 0.0f &&
        std::isfinite(in->size)) {
        // This has to match the advance ov_text_draw computes, so that the two cancel. With a font
        // line height of 1200, 1000 units per em and size 20, the natural advance is 24; a
        // requested 30 gives spacing 6, and the batcher adds 24 + 6 = 30. A tighter request gives
        // a negative spacing.
        float natural = f->line_height ? (float)f->line_height * in->size / (float)f->units_per_em : in->size;
        st.line_spacing = in->line_height - natural;
    }
    st.reserved_a = in->weight;
    st.reserved_b = in->outline_width;
    st.outline_color = in->outline_color;
    st.shadow_dx = in->shadow_x;
    st.shadow_dy = in->shadow_y;
    st.shadow_color = in->shadow_color;
    st.underline = in->underline;
    st.strikethrough = in->strikethrough;
    st.pixel = in->pixel;
    ov_text_draw(&st, m, text, length);
}

// Material 0 and dead handles answer 0.
uint8_t ov_ui_service_material(uint32_t material, uint32_t* param_count, const uint32_t** param_hashes) {
    // Both outputs are written only on success, so a caller must not read them after a 0. The hash
    // pointer leads to the material's own list, not to a copy for the caller.
    if (!material || !ov_material_valid(material)) return 0;
    const ov_material_t* mt = ov_material_get(material);
    if (!mt || !mt->program) return 0;
    *param_count = mt->param_count;
    *param_hashes = mt->param_hash;
    return 1;
}
