// Two small overlays over the film and the run: the hold-to-skip hint under the intro and the dimmed
// "click to play" card shown while the game does not hold the mouse.
#include <cmath>

#include "game/ui/i18n_catalog.h"
#include "game/ui/ui_screens.h"

void screen_intro_skip_hint(float hold_fraction) {
    ui_window_metrics_t m;
    ui_get_window_metrics(&m);
    const float CW = g_ui_frame.canvas_w, CH = g_ui_frame.canvas_h;
    const char* text = m.touch_layout ? i18n_intro_skip_touch() : i18n_intro_skip_key();
    ui_draw_text(text, CW / 2, CH - 96, 26, 0xbeffffffu, 1, 16);
    // NaN and nothing held both leave the track away.
    if (!(hold_fraction > 0)) return;
    ui_draw_panel(UI_SPRITE_PANEL, CW / 2 - 56, CH - 72, 112, 20, 0xd2150d17u, 16, 0.35f);
    ui_draw_panel(UI_SPRITE_PANEL, CW / 2 - 52, CH - 68, 104 * fminf(hold_fraction, 1), 12, 0xff9a5cffu, 17, 0.2f);
}

void screen_click_to_play(void) {
    const float CW = g_ui_frame.canvas_w, CH = g_ui_frame.canvas_h;
    ui_draw_panel(UI_SPRITE_PANEL, -40, -40, CW + 80, CH + 80, 0x960c060eu, 15, 1.0f);
    float b = 0.5f + 0.5f * sinf(5 * g_ui_frame.time), top = (CH - 222) / 2;
    ui_draw_sprite_rotated(UI_SPRITE_HAND, CW / 2 - 66, top + 10 * b, 132, 132, 0xffffffffu, 17, 0.0f, 1 - 0.06f * b);
    const char* text = i18n_hint_click_to_play();
    float w = ui_text_width(text, 34).w + 56, card = top + 150;
    ui_draw_panel(UI_SPRITE_PANEL, CW / 2 - w / 2, card, w, 72, 0xeb120a18u, 16, 0.6f);
    ui_draw_text(text, CW / 2, card + 36, 34, 0xffffffffu, 1, 17);
}
