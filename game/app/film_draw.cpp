// The film frame: the plan of film.cpp turned into UI elements through the film's UI calls.
#include <cmath>

#include "engine/core/app.h"
#include "engine/gfx/gfx.h"
#include "engine/resource/atlas.h"
#include "game/app/film.h"
#include "game/app/film_ui.h"
#include "game/ui/i18n_catalog.h"

static const float k_black[4] = {0, 0, 0, 255};

void film_draw_panel(int32_t panel, float progress, float alpha, const float rect[4], int32_t layer) {
    // Written as negated comparisons so that NaN is turned away along with zero and negative
    // values.
    if (panel < 0 || panel >= FILM_PANELS || !(alpha > 0.0f) || !(rect[2] > 0.0f) || !(rect[3] > 0.0f)) return;
    film_panel_draw_t d = film_panel_at(panel, progress, alpha, rect, layer);
    float ox, oy;
    film_ui_canvas_origin(&ox, &oy);
    // The clip comes from rect, but the image is placed by pan and zoom alone. A wipe therefore
    // uncovers the incoming picture in place instead of moving it.
    film_ui_clipped_image((uint32_t)panel, ox + rect[0] * FILM_CANVAS_W, oy + rect[1] * FILM_CANVAS_H,
                          rect[2] * FILM_CANVAS_W, rect[3] * FILM_CANVAS_H, layer, alpha > 1.0f ? 1.0f : alpha,
                          film_image(panel), ox + d.pan_x * FILM_CANVAS_W, oy + d.pan_y * FILM_CANVAS_H,
                          FILM_CANVAS_W * d.zoom, FILM_CANVAS_H * d.zoom);
    if (d.heart) {
        // The tinted glow, 1.24 times the heart's size, goes one layer below it on the same
        // centre. Neither takes the panel's alpha or clip.
        float glow = 1.24f * d.heart_size, size = d.heart_size;
        float cx = ox + d.heart_x, cy = oy + d.heart_y;
        film_ui_sprite(FILM_UI_HEART, cx - glow / 2, cy - glow / 2, glow, glow, 0x2EB273FFu, 20);
        film_ui_sprite(FILM_UI_HEART, cx - size / 2, cy - size / 2, size, size, 0xFFFFFFFFu, 21);
    }
}

void film_draw_wipe(float o) {
    float edge = (1.0f - o) * FILM_CANVAS_W;
    // The strip ends where the incoming panel begins. Capping its width at edge keeps it from
    // passing the canvas's left side as o nears 1.
    float width = fminf(edge, 16.0f);
    float ox, oy;
    film_ui_canvas_origin(&ox, &oy);
    // The sine makes the edge strongest, 150 of 255, halfway through the wipe and gone at both
    // ends.
    float fill[4] = {19, 9, 13, 150.0f * sinf(3.14159265f * o)};
    film_ui_fill(ox + edge - width, oy, width, FILM_CANVAS_H, fill, -8);
}

static void film_black(float alpha) {
    if (!(alpha > 0.0f)) return;
    float ox, oy;
    film_ui_canvas_origin(&ox, &oy);
    float fill[4] = {k_black[0], k_black[1], k_black[2], 255.0f * fminf(alpha, 1.0f)};
    film_ui_fill(ox, oy, FILM_CANVAS_W, FILM_CANVAS_H, fill, 39);
}

// The clear comes first, so a frame without the film is plain black. Both paths end the GPU frame,
// but film_ui_end runs only after film_ui_begin has succeeded.
uint8_t film_frame(float t, float hold_fraction) {
    ov_gfx_pass_desc_t pass = {};
    pass.clear_color[3] = 1.0f;
    pass.clear_depth = 1.0f;
    ov_gfx_begin_pass(&pass);
    ov_gfx_end_pass();
    if (film_resources_state() != FILM_READY || !film_ui_begin(g_ov_app.dt)) {
        ov_gfx_end_frame();
        return 0;
    }
    film_plan_t plan = film_plan(t, hold_fraction);
    for (int32_t i = 0; i < plan.panel_count; i++) {
        const film_panel_draw_t* p = &plan.panels[i];
        film_draw_panel(p->panel, p->progress, p->alpha, p->rect, p->layer);
    }
    if (plan.wipe) film_draw_wipe(plan.wipe_progress);
    film_black(plan.transition_black);
    film_black(plan.fade);

    float ox, oy;
    film_ui_canvas_origin(&ox, &oy);
    const char* hint = film_ui_touch_shown() ? i18n_intro_skip_touch() : i18n_intro_skip_key();
    // Layer 40 is above the black on 39, so the hint stays readable through dips and fades.
    film_ui_text(hint, ox + 836.0f, oy + FILM_CANVAS_H - 96.0f, 26.0f, 0xBEFFFFFFu, 40);
    if (plan.hold_fraction > 0.0f) {
        float x = ox + 780.0f, y = oy + FILM_CANVAS_H - 72.0f;
        film_ui_panel(FILM_UI_PANEL, x, y, 112.0f, 20.0f, 0xD2150D17u, 40, 0.35f);
        // The 4 unit inset leaves 104 of the 112 for the bar: a hold fraction of 0.5 fills 52.
        film_ui_panel(FILM_UI_PANEL, x + 4.0f, y + 4.0f, plan.hold_fraction * 104.0f, 12.0f, 0xFF9A5CFFu, 41, 0.2f);
    }
    film_ui_end();
    ov_gfx_end_frame();
    return 1;
}
