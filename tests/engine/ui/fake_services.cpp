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
    // Material 9 takes the draw pass's layout and texture-rectangle parameters.
    static uint32_t draw_hashes[2] = {ov_hash32("a_layout"), ov_hash32("a_uvrect")};
    if (material == 9) {
        *param_count = 2;
        *param_hashes = draw_hashes;
        return 1;
    }
    if (material != 7) return 0;
    *param_count = 2;
    *param_hashes = hashes;
    return 1;
}

// ---------------------------------------------------------------------------
// Drawing: every call is recorded.

#include <cstring>

std::vector<fake_draw_t> g_fake_draws;
uint32_t g_fake_counter_base[4] = {0, 0, 0, 0};
static uint32_t s_counters[4];

std::vector<fake_draw_t> fake_draws_of(int kind) {
    std::vector<fake_draw_t> out;
    for (auto& d : g_fake_draws)
        if (d.kind == kind) out.push_back(d);
    return out;
}

static fake_draw_t& fake_push(int kind) {
    g_fake_draws.push_back(fake_draw_t{});
    g_fake_draws.back().kind = kind;
    return g_fake_draws.back();
}

uint8_t ov_ui_service_region_info(uint32_t atlas, int32_t region, ov_ui_region_info_t* out) {
    if (atlas != 5 || region < 0 || region > 3) return 0;
    memset(out, 0, sizeof *out);
    out->scale = 1.0f;
    out->pivot_x = out->pivot_y = 0.5f;
    out->live = region != 3;
    out->pixel_w = region == 0 ? 1 : 16;
    out->pixel_h = region == 0 ? 1 : region == 1 ? 8 : 16;
    if (region == 2) out->insets[0] = out->insets[1] = out->insets[2] = out->insets[3] = 4;
    out->uv[0] = 0.25f;
    out->uv[1] = 0.5f;
    out->uv[2] = 0.75f;
    out->uv[3] = 1.0f;
    return 1;
}

void ov_ui_service_draw_counters(uint32_t out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = g_fake_counter_base[i] + s_counters[i];
}
void ov_ui_service_viewport(int32_t x, int32_t y, int32_t w, int32_t h) {
    fake_draw_t& d = fake_push(FAKE_VIEWPORT);
    int32_t r[4] = {x, y, w, h};
    memcpy(d.rect, r, sizeof r);
}
void ov_ui_service_scissor_test(uint8_t on) { fake_push(FAKE_SCISSOR_TEST).rect[0] = on; }
void ov_ui_service_scissor(int32_t x, int32_t y, int32_t w, int32_t h) {
    fake_draw_t& d = fake_push(FAKE_SCISSOR);
    int32_t r[4] = {x, y, w, h};
    memcpy(d.rect, r, sizeof r);
}
void ov_ui_service_sprite_begin(uint32_t material) { fake_push(FAKE_SPRITE_BEGIN).material = material; }
void ov_ui_service_text_begin(uint32_t material) { fake_push(FAKE_TEXT_BEGIN).material = material; }

static void fake_params(fake_draw_t& d, const void* params, uint8_t bytes) {
    if (params) d.params.assign((const uint8_t*)params, (const uint8_t*)params + bytes);
}

void ov_ui_service_sprite(uint32_t atlas, int32_t region, const float* m, float px, float py, uint32_t color,
                          uint8_t flip, const void* params, uint8_t bytes) {
    (void)flip;
    fake_draw_t& d = fake_push(FAKE_SPRITE);
    d.atlas = atlas;
    d.region = region;
    memcpy(d.m, m, sizeof d.m);
    d.color = color;
    d.pivot[0] = px;
    d.pivot[1] = py;
    fake_params(d, params, bytes);
    s_counters[0]++;
}

void ov_ui_service_mesh(uint32_t atlas, int32_t region, const float* positions, uint32_t vertex_count,
                        const uint16_t* indices, uint32_t index_count, const float* m, uint32_t color,
                        const void* params, uint8_t bytes) {
    fake_draw_t& d = fake_push(FAKE_MESH);
    d.atlas = atlas;
    d.region = region;
    memcpy(d.m, m, sizeof d.m);
    d.color = color;
    d.positions.assign(positions, positions + 2 * vertex_count);
    d.indices.assign(indices, indices + index_count);
    fake_params(d, params, bytes);
    s_counters[1]++;
}

void ov_ui_service_nine_slice(uint32_t atlas, int32_t region, const float* m, float w, float h, float px, float py,
                              const uint16_t* insets, float inset_scale, uint32_t color, uint8_t flip,
                              const void* params, uint8_t bytes) {
    (void)insets;
    (void)inset_scale;
    (void)flip;
    fake_draw_t& d = fake_push(FAKE_NINE);
    d.atlas = atlas;
    d.region = region;
    memcpy(d.m, m, sizeof d.m);
    d.color = color;
    d.rect[0] = (int32_t)w;
    d.rect[1] = (int32_t)h;
    d.pivot[0] = px;
    d.pivot[1] = py;
    fake_params(d, params, bytes);
    s_counters[2]++;
}

void ov_ui_service_text(const ov_ui_text_style_t* style, const float* m, const char* text, int64_t length) {
    (void)text;
    (void)length;
    fake_draw_t& d = fake_push(FAKE_TEXT);
    d.text = *style;
    memcpy(d.m, m, sizeof d.m);
    d.color = style->color;
    s_counters[3]++;
}
