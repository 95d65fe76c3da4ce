// The run's pause menu (resume, restart, how-to, mouse sensitivity, settings, screen shake) and the
// how-to-play window shown before the first run and from the pause menu.
#include <cmath>
#include <cstdio>

#include "engine/core/input.h"
#include "engine/ui/ui_services.h"
#include "game/ui/hud.h"
#include "game/ui/hud_internal.h"
#include "game/ui/i18n.h"
#include "game/ui/i18n_catalog.h"
#include "game/ui/ui_screens.h"

namespace {

// Runs two windows that are redrawn on each call: a pause menu that turns buttons, keys, a slider
// and a toggle into one code, and a how-to window that reports when it is dismissed. Each keeps a
// small static state and starts afresh when it was not drawn in the previous frame, so neither
// needs an opening call. The menu places its rows at computed coordinates, while the how-to window
// nests layout boxes that must be opened and closed in pairs. Both record the current frame in
// g_ui_window_frame.
struct pause_state_t {
    uint32_t last_frame;
    uint8_t built;
    int32_t focus;
    // Where the mouse was when the menu opened; moved latches once it has travelled away from
    // there.
    float mouse_x, mouse_y;
    uint8_t moved;
    // The menu's working value, copied from the input on opening. Later changes of the input are
    // not picked up until the menu opens again.
    float sensitivity;
};
pause_state_t s_pause;

struct howto_state_t {
    uint32_t last_frame;
    uint8_t built;
    // Unscaled time of opening, the zero point for the pictures and for the dismissal delay.
    float opened;
};
howto_state_t s_howto;

// Canvas units per unit of window width: a 1920 canvas in a 960 window gives 2. The floor of 1
// avoids dividing by zero.
float window_unit(void) {
    ui_window_metrics_t m;
    ui_get_window_metrics(&m);
    return g_ui_frame.canvas_w / fmaxf(m.window_width, 1.0f);
}

// Leaves the box open so that children can be added; the caller owes one ov_ui_close for each
// call.
void open_box(float w, float h, uint16_t pad, uint16_t gap, uint8_t direction, uint32_t color, float radius) {
    ov_lay_element_decl_t d = {};
    d.layout.sizing.width = ov_lay_fixed(w);
    // A negative height is a least height: the box grows with wrapped text.
    if (h > 0) d.layout.sizing.height = ov_lay_fixed(h);
    // So 166 is fixed, -50 means at least 50, and 0 passes neither test and keeps the height of
    // the zeroed declaration.
    if (h < 0) d.layout.sizing.height = ov_lay_fit(-h, 0);
    d.layout.padding = {pad, pad, pad, pad};
    d.layout.child_gap = gap;
    d.layout.direction = direction;
    d.layout.align_y = OV_LAY_ALIGN_Y_CENTER;
    d.background_color = ov_ui_color(color);
    d.corner_radius = {radius, radius, radius, radius};
    d.user_data = ov_ui_draw_info(1, nullptr);
    ov_ui_open();
    ov_ui_configure(&d);
}

// Adds wrapped text to whichever box is open, so it belongs between open_box and the matching
// close.
void box_text(const char* text, float size, uint32_t color) {
    ov_ui_text_desc_t t = {};
    t.size = ui_font_size(size);
    t.color = color;
    t.wrap = OV_LAY_WRAP_WORDS;
    ov_ui_text(ui_current_context(), ov_ui_draw_info(4, nullptr), text, &t);
}

// Clamped ease from 0 to 1 with flat ends: 0.25 gives 0.15625.
float smoothstep01(float x) {
    x = fminf(fmaxf(x, 0.0f), 1.0f);
    return x * x * (3 - 2 * x);
}

// A sprite fitted into a size x size square centred on (cx, cy) of the illustration box.
void fit_centered(int32_t sprite, float cx, float cy, float size, uint32_t color, int16_t z, float rotation = 0) {
    // The longer side takes the full size: with size 56, a height-to-width aspect of 2 gives 28 x
    // 56 and an aspect of 0.5 gives 56 x 28.
    float a = ui_sprite_aspect(sprite), w = a > 1 ? size / a : size, h = a > 1 ? size : size * a;
    if (rotation != 0)
        ui_draw_sprite_rotated(sprite, cx - w / 2, cy - h / 2, w, h, color, z, rotation, 1.0f);
    else
        ui_draw_sprite(sprite, cx - w / 2, cy - h / 2, w, h, color, z);
}

// The looping picture of card k inside its 112 x 142 box: each card runs 4.2 s, shifted by 0.73 s.
void howto_illustration(int32_t k, float open_time) {
    const float S = 112, cx = 56, cy = 71;
    // Phase of the loop from 0 up to 1. Card 1 starts at 0.73 / 4.2, about 0.17, so the four
    // pictures do not move in step.
    float G = fmodf(open_time + 0.73f * (float)k, 4.2f) / 4.2f;
    // r rises between phases 0.1 and 0.45 and q between 0.78 and 0.98. L is thus 1 in the middle
    // (at 0.6, r = 1 and q = 0) and back at 0 before the phase wraps, so the loop restarts without
    // a jump.
    float r = smoothstep01((G - 0.1f) / 0.35f), q = smoothstep01((G - 0.78f) / 0.2f), L = (1 - q) * r;
    switch (k) {
    case 0: {
        // The heart drains from 1 to 0.26 by phase 0.45, then refills between 0.51 and 0.9, ending
        // where it began.
        float level = 1 - 0.74f * r + 0.74f * smoothstep01((G - 0.51f) / 0.39f);
        hud_draw_heart(cx, cy, 101.92f, 0.96f, level, G >= 0.51f, 1);
        break;
    }
    case 1:
        fit_centered(UI_SPRITE_CRATE, 34.72f, 82.2f, 56, 0xffffffffu, 1);
        // The sine term is zero at both ends of the move and largest halfway, which bends the
        // card's path into an arc.
        fit_centered(UI_SPRITE_CARD, (0.16f * L + 0.08f) * S + cx,
                     (0.1f - 0.22f * L - 0.1f * sinf(3.14159265f * L)) * S + cy, 61.6f, 0xffffffffu, 2);
        break;
    case 2:
        fit_centered(UI_SPRITE_DUFFEL, 69.44f, 93.4f, 72.8f, 0xffffffffu, 1);
        // At L = 1 the card is centred at x = 69.44, the duffel's own x, and has shrunk from 56 to
        // about 36.
        fit_centered(UI_SPRITE_CARD, (0.35f * L - 0.23f) * S + cx, (0.36f * L - 0.22f) * S + cy,
                     (0.5f - 0.18f * L) * S, 0xffffffffu, 2);
        break;
    default:
        fit_centered(UI_SPRITE_GUARD_CAP, 31.36f, 83.32f, 45.92f, 0xffffffffu, 1);
        fit_centered(UI_SPRITE_DOOR_OPEN, 72.8f, 62.04f, 70.56f, 0xffffffffu, 1);
        fit_centered(UI_SPRITE_ARROW, (0.22f * L + 0.02f) * S + 40.88f, 73.8f, 30.24f, 0xffbe96ffu, 2,
                     1.5707964f);
        break;
    }
}

// Opens and closes its three boxes itself. The sizes interlock: 12 + 112 + 16 + 373 + 12 = 525
// across, 12 + 142 + 12 = 166 down, and two cards with a gap of 14 fill a 1064 row.
void howto_card(int32_t k, const char* title, const char* body, uint32_t art, float open_time) {
    open_box(525, 166, 12, 16, OV_LAY_LEFT_TO_RIGHT, 0xff2d1e3fu, 14);
    // The illustration box clips its picture; the picture and the badge float inside it.
    ov_lay_element_decl_t d = {};
    // Indexed by k so that the four illustration boxes get separate ids.
    d.id.id = ov_ui_id_index((uint32_t)k, "howto/art");
    d.layout.sizing.width = ov_lay_fixed(112);
    d.layout.sizing.height = ov_lay_fixed(142);
    d.background_color = ov_ui_color(art);
    d.corner_radius = {12, 12, 12, 12};
    d.clip.horizontal = d.clip.vertical = 1;
    d.user_data = ov_ui_draw_info(1, nullptr);
    ov_ui_open();
    ov_ui_configure(&d);
    // While this is set, draws are placed relative to the open box and cut by it. The old value
    // must be restored before the text column is built.
    uint8_t clip = g_ui_frame.clip_to_parent;
    g_ui_frame.clip_to_parent = 1;
    howto_illustration(k, open_time);
    ui_draw_sprite(UI_SPRITE_DOT, 6, 6, 24, 24, 0xff9a5cffu, 3);
    char digit[4];
    snprintf(digit, sizeof digit, "%d", k + 1);
    ui_draw_text(digit, 18, 18, 17.28f, 0xffffffffu, 1, 4);
    g_ui_frame.clip_to_parent = clip;
    ov_ui_close();
    open_box(373, 0, 0, 6, OV_LAY_TOP_TO_BOTTOM, 0x00000000u, 0);
    box_text(title, 28, 0xffffffffu);
    box_text(body, 24, 0xffe3daf1u);
    ov_ui_close();
    ov_ui_close();
}

}  // namespace

// Codes: 0 nothing, 1 resume, 2 restart, 3 sensitivity or shake changed, 4 how-to, 5 settings. The
// first one set in a call wins, because the later ones test for an empty code.
int32_t screen_pause(screen_pause_result_t* out, const screen_pause_input_t* in) {
    g_ui_window_frame = g_ui_frame.frame;  // the HUD draws reduced under a window
    const ov_pointer_t& mouse = g_ov_input.pointers[0];
    if (!s_pause.built || g_ui_frame.frame != s_pause.last_frame + 1) {
        // Clearing also puts the focus on resume and forgets earlier mouse movement.
        s_pause = {};
        s_pause.mouse_x = mouse.x, s_pause.mouse_y = mouse.y;
        s_pause.sensitivity = in->sensitivity;
    }
    s_pause.built = 1;
    s_pause.last_frame = g_ui_frame.frame;
    int32_t& focus = s_pause.focus;
    // Six stops: 0 resume, 1 restart, 2 how-to, 3 sensitivity, 4 settings, 5 shake. The focus
    // comparisons below rely on these numbers. Left and right are kept for the slider and the
    // toggle.
    if (g_ui_nav.up || g_ui_nav.down) focus = ui_focus_step(focus, 6, 0);

    ui_window_metrics_t wm;
    ui_get_window_metrics(&wm);
    const bool T = wm.touch_layout;
    const float CW = g_ui_frame.canvas_w, CH = g_ui_frame.canvas_h, d = window_unit();
    // On touch a row is 44 window units high whatever the canvas scale: d = 2 gives e = 88, g =
    // 16, h = 28.
    const float e = 44 * d, f = T ? e : 74, g = 8 * d, h = 14 * d;
    // The touch height is five rows, four gaps and two margins: 64 + 440 + 56 = 560 at d = 2.
    const float l = T ? 4 * g + 5 * e + 2 * h : 566, top = T ? h : 50;
    ui_draw_panel(UI_SPRITE_PANEL, -40, -40, CW + 80, CH + 80, 0xc80c060eu, 17, 0.1f);
    const float X = (CW - 760) / 2, Y = (CH - l) / 2;
    ui_draw_panel(UI_SPRITE_PANEL, X, Y, 760, l, 0xfc221434u, 20, 1.4f);

    int32_t code = 0;
    // The button call stands on the left of the condition, so it still runs and draws when back is
    // pressed. The conditions below keep the same order for that reason.
    if (ui_big_button("pause/resume", i18n_common_resume(), X + 90, Y + top, 580, f, 0xff9a5cffu, focus == 0, 1, 21) ||
        g_ui_nav.back)
        code = 1;
    const float ry = Y + (T ? g + h + f : 146);
    if (ui_big_button("pause/restart", i18n_common_restart(), X + 90, ry, 558 - f, f, 0xff5c3e7au, focus == 1, 1, 21) &&
        !code)
        code = 2;
    // Shares the row with restart: at f = 74, restart ends at X + 574 and this square begins at X
    // + 596, ending level with the resume button.
    bool howto = ui_big_button("pause/howto", "", X + 670 - f, ry, f, f, 0xff5c3e7au, focus == 2, 1, 21);
    ui_draw_sprite(UI_SPRITE_QUESTION, X + 670 - f / 2 - 22, ry + f / 2 - 22, 44, 44, 0xffffffffu, 23);
    if (howto && !code) code = 4;

    // Centre line of the third row; on touch two rows and their gaps lie above it.
    const float K = Y + (T ? h + 2 * (g + e) + e / 2 : 296);
    ui_draw_sprite(UI_SPRITE_MOUSE, X + 70, K - 26, 52, 52, 0xffffffffu, 21);
    // Kept so that one comparison further down catches a change by key or by drag.
    float before = s_pause.sensitivity;
    if (focus == 3) {
        ui_draw_focus_frame(X + 54, K - 38, 652, 76, 0.5f, 0xffffffffu, 21);
        float step = g_ui_nav.right ? 0.05f : (g_ui_nav.left ? -0.05f : 0.0f);
        s_pause.sensitivity = fminf(fmaxf(s_pause.sensitivity + step, 0.0f), 1.0f);
    }
    // The engine's drag slider: press or drag anywhere on the track.
    ov_ui_slider_style_t style;
    ui_slider_style(&style, 470, 22, 44, 0xff1c1028u, (int16_t)(T ? ceilf(fmaxf(12.0f, (e - 44) / 2)) : 12.0f));
    ov_lay_element_decl_t sd = {};
    sd.layout.sizing.width = ov_lay_fixed(470);
    sd.layout.sizing.height = ov_lay_fixed(44);
    sd.floating.offset = {X + 148, K - 11};  // the slider element is its 22-high track: centred on the row
    sd.floating.attach_to = OV_LAY_ATTACH_TO_ROOT;
    sd.floating.attach_parent = sd.floating.attach_element = OV_LAY_ATTACH_LEFT_TOP;
    sd.floating.z_index = 22;
    ov_ui_slider_float(ui_current_context(), ov_ui_draw_info(2, nullptr), 0, ov_ui_id("pause/sens"), nullptr,
                       &s_pause.sensitivity, 0.0f, 1.0f, 0.0f, &style, &sd, 1);
    // Read only after keys and slider have both had their turn, so the number shown and the
    // comparison use the final value.
    const float v = s_pause.sensitivity;
    char value[16];
    snprintf(value, sizeof value, "%d", (int)lroundf(v * 100));
    ui_draw_text(value, X + 690, K, 34, 0xffffffffu, 2, 21);
    if (v != before && !code) code = 3;

    const float sy = Y + (T ? h + 3 * (g + f) : 354);
    if (ui_big_button("pause/settings", i18n_settings_open(), X + 70, sy, 620, T ? e : 76, 0xe2301e4au, focus == 4, 1,
                      21) &&
        !code)
        code = 5;

    const float Z = Y + (T ? e / 2 + h + 4 * (g + f) : 488);
    // Taken before the toggle is handled, so a flip in this call shows on the next one.
    const uint8_t on = ui_screen_shake();
    ui_draw_sprite(UI_SPRITE_SHAKE, X + 70, Z - 26, 52, 52, on ? 0xffffffffu : 0xff8c8296u, 21);
    ui_draw_panel(UI_SPRITE_PANEL, X + 148, Z - 24, 110, 48, on ? 0xff9a5cffu : 0xff382846u, 21, 0.5f);
    ui_draw_sprite(UI_SPRITE_DOT, on ? X + 148 + 110 - 44 : X + 152, Z - 20, 40, 40, 0xffffffffu, 22);
    if (focus == 5) ui_draw_focus_frame(X + 54, Z - 38, 652, 76, 0.5f, 0xffffffffu, 21);
    const float H = T ? fmaxf(76, e) : 76;
    bool flip = ui_button("pause/shake", X + 54, Z - H / 2, 652, H, focus == 5, 1, 23);
    // Left only switches off and right only switches on. Setting the same flag as the press keeps
    // the two from flipping twice in one call.
    if (focus == 5 && ((on && g_ui_nav.left) || (!on && g_ui_nav.right))) flip = true;
    if (flip) {
        // The setting changes even when an earlier code has won; only the report is held back.
        ui_set_screen_shake(!on);
        if (!code) code = 3;
    }

    // Hover moves the focus only once the mouse has really moved since the menu opened.
    if (fabsf(mouse.x - s_pause.mouse_x) + fabsf(mouse.y - s_pause.mouse_y) > 4 * g_ui_frame.scale) s_pause.moved = 1;
    if (s_pause.moved) {
        if (ui_is_hovered("pause/resume")) focus = 0;
        if (ui_is_hovered("pause/restart")) focus = 1;
        if (ui_is_hovered("pause/howto")) focus = 2;
    }
    out->code = code;
    // Filled on every call, since a sensitivity change can coincide with a code other than 3.
    out->sensitivity = s_pause.sensitivity;
    out->second_value = in->second_value;
    return code;
}

// Returns true on the call in which the window is dismissed, false until then.
bool screen_howto(void) {
    g_ui_window_frame = g_ui_frame.frame;
    if (!s_howto.built || g_ui_frame.frame != s_howto.last_frame + 1) s_howto.opened = g_ui_frame.time_unscaled;
    s_howto.built = 1;
    s_howto.last_frame = g_ui_frame.frame;
    ov_ui_context_t* ctx = ui_current_context();
    ov_ui_modal_style_t style;
    ov_ui_modal_style_default(&style);
    style.rate = 0;
    style.backdrop_opacity = 0.76f;
    style.backdrop_color = 0xff100814u;
    style.flags = OV_UI_MODAL_CLOSE_ESCAPE;
    ov_ui_modal_result_t modal;
    ov_ui_modal_begin(&modal, ctx, ov_ui_id("howto/window"), &style, 1);
    // The previous mode is put back after the modal ends, so the window can be shown over a screen
    // that has set its own.
    uint8_t menu = g_ui_frame.menu_mode;
    g_ui_frame.menu_mode = 1;

    // 1100 less 18 of padding on both sides leaves the 1064 used by the rows.
    open_box(1100, 0, 18, 14, OV_LAY_TOP_TO_BOTTOM, 0xff2b1c3bu, 20);
    box_text(i18n_howto_open(), 42, 0xffffffffu);
    ui_window_metrics_t wm;
    ui_get_window_metrics(&wm);
    const char* key = wm.touch_layout ? i18n_howto_action_button() : "E";
    char leave[256];
    snprintf(leave, sizeof leave, "%s", i18n_howto_leave_body(key));
    const float shown = g_ui_frame.time_unscaled - s_howto.opened;
    open_box(1064, 166, 0, 14, OV_LAY_LEFT_TO_RIGHT, 0x00000000u, 0);
    howto_card(0, i18n_howto_fervance(), i18n_howto_fervance_body(), 0xff432560u, shown);
    howto_card(1, i18n_howto_loot(), i18n_howto_loot_body(), 0xff462c40u, shown);
    ov_ui_close();
    open_box(1064, 166, 0, 14, OV_LAY_LEFT_TO_RIGHT, 0x00000000u, 0);
    howto_card(2, i18n_howto_bag(), i18n_howto_bag_body(), 0xff263a5eu, shown);
    howto_card(3, i18n_howto_leave(), leave, 0xff4d3437u, shown);
    ov_ui_close();
    open_box(1064, -50, 14, 14, OV_LAY_LEFT_TO_RIGHT, 0xff36274cu, 12);
    box_text(i18n_howto_goal(), 25, 0xffbe96ffu);
    box_text(i18n_howto_goal_body(), 23, 0xffffffffu);
    ov_ui_close();
    ov_lay_element_decl_t row = {};
    row.layout.sizing.width = ov_lay_fixed(1064);
    row.layout.align_x = OV_LAY_ALIGN_X_CENTER;
    ov_ui_open();
    ov_ui_configure(&row);
    bool ok = ui_toggle_button("howto/ok", i18n_common_got_it(), 318, 74, 32, 1, 1, 0);
    // Closes the button row, then the 1100 wide box; both must be closed before the modal ends.
    ov_ui_close();
    ov_ui_close();
    ov_ui_modal_end(ctx);
    g_ui_frame.menu_mode = menu;

    // Input in the first 0.35 of unscaled time is ignored, so the press that opened the window
    // cannot also dismiss it. The test comes after the drawing, so the window is still shown
    // meanwhile.
    bool settled = g_ui_frame.time_unscaled - s_howto.opened >= 0.35f;
    if (!settled) return false;
    if (!(ok || g_ui_nav.back || modal.close_requested)) return false;
    // Discards the kept state of the window and its button, so the next opening does not inherit
    // it.
    ov_ui_popup_reset(ctx, ov_ui_id("howto/window"));
    ov_ui_state_remove(ctx, ov_ui_id("howto/ok"));
    return true;
}
