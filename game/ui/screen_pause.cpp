// The run's pause menu (resume, restart, how-to, mouse sensitivity, settings, screen shake) and the
// how-to-play window shown before the first run and from the pause menu.
#include <cmath>
#include <cstdio>

#include "engine/core/input.h"
#include "engine/ui/ui_services.h"
#include "game/ui/hud.h"
#include "game/ui/i18n.h"
#include "game/ui/i18n_catalog.h"
#include "game/ui/ui_screens.h"

namespace {

struct pause_state_t {
    uint32_t last_frame;
    uint8_t built;
    int32_t focus;
    float mouse_x, mouse_y;
    uint8_t moved;
    float sensitivity;
};
pause_state_t s_pause;

struct howto_state_t {
    uint32_t last_frame;
    uint8_t built;
    float opened;
};
howto_state_t s_howto;

float window_unit(void) {
    ui_window_metrics_t m;
    ui_get_window_metrics(&m);
    return g_ui_frame.canvas_w / fmaxf(m.window_width, 1.0f);
}

void open_box(float w, float h, uint16_t pad, uint16_t gap, uint8_t direction, uint32_t color, float radius) {
    ov_lay_element_decl_t d = {};
    d.layout.sizing.width = ov_lay_fixed(w);
    if (h > 0) d.layout.sizing.height = ov_lay_fixed(h);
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

void box_text(const char* text, float size, uint32_t color) {
    ov_ui_text_desc_t t = {};
    t.size = ui_font_size(size);
    t.color = color;
    t.wrap = OV_LAY_WRAP_WORDS;
    ov_ui_text(ui_current_context(), ov_ui_draw_info(4, nullptr), text, &t);
}

void howto_card(int32_t k, const char* title, const char* body, uint32_t art) {
    open_box(525, 166, 12, 16, OV_LAY_LEFT_TO_RIGHT, 0xff2d1e3fu, 14);
    open_box(112, 142, 0, 0, OV_LAY_TOP_TO_BOTTOM, art, 12);
    char digit[4];
    snprintf(digit, sizeof digit, "%d", k + 1);
    box_text(digit, 17.28f, 0xffffffffu);
    ov_ui_close();
    open_box(373, 0, 0, 6, OV_LAY_TOP_TO_BOTTOM, 0x00000000u, 0);
    box_text(title, 28, 0xffffffffu);
    box_text(body, 24, 0xffe3daf1u);
    ov_ui_close();
    ov_ui_close();
}

}  // namespace

int32_t screen_pause(screen_pause_result_t* out, const screen_pause_input_t* in) {
    g_ui_window_frame = g_ui_frame.frame;  // the HUD draws reduced under a window
    const ov_pointer_t& mouse = g_ov_input.pointers[0];
    if (!s_pause.built || g_ui_frame.frame != s_pause.last_frame + 1) {
        s_pause = {};
        s_pause.mouse_x = mouse.x, s_pause.mouse_y = mouse.y;
        s_pause.sensitivity = in->sensitivity;
    }
    s_pause.built = 1;
    s_pause.last_frame = g_ui_frame.frame;
    int32_t& focus = s_pause.focus;
    if (g_ui_nav.up || g_ui_nav.down) focus = ui_focus_step(focus, 6, 0);

    ui_window_metrics_t wm;
    ui_get_window_metrics(&wm);
    const bool T = wm.touch_layout;
    const float CW = g_ui_frame.canvas_w, CH = g_ui_frame.canvas_h, d = window_unit();
    const float e = 44 * d, f = T ? e : 74, g = 8 * d, h = 14 * d;
    const float l = T ? 4 * g + 5 * e + 2 * h : 566, top = T ? h : 50;
    ui_draw_panel(UI_SPRITE_PANEL, -40, -40, CW + 80, CH + 80, 0xc80c060eu, 17, 0.1f);
    const float X = (CW - 760) / 2, Y = (CH - l) / 2;
    ui_draw_panel(UI_SPRITE_PANEL, X, Y, 760, l, 0xfc221434u, 20, 1.4f);

    int32_t code = 0;
    if (ui_big_button("pause/resume", i18n_common_resume(), X + 90, Y + top, 580, f, 0xff9a5cffu, focus == 0, 1, 21) ||
        g_ui_nav.back)
        code = 1;
    const float ry = Y + (T ? g + h + f : 146);
    if (ui_big_button("pause/restart", i18n_common_restart(), X + 90, ry, 558 - f, f, 0xff5c3e7au, focus == 1, 1, 21) &&
        !code)
        code = 2;
    bool howto = ui_big_button("pause/howto", "", X + 670 - f, ry, f, f, 0xff5c3e7au, focus == 2, 1, 21);
    ui_draw_sprite(UI_SPRITE_QUESTION, X + 670 - f / 2 - 22, ry + f / 2 - 22, 44, 44, 0xffffffffu, 23);
    if (howto && !code) code = 4;

    const float K = Y + (T ? h + 2 * (g + e) + e / 2 : 296);
    ui_draw_sprite(UI_SPRITE_MOUSE, X + 70, K - 26, 52, 52, 0xffffffffu, 21);
    float before = s_pause.sensitivity;
    if (focus == 3) {
        ui_draw_focus_frame(X + 54, K - 38, 652, 76, 0.5f, 0xffffffffu, 21);
        float step = g_ui_nav.right ? 0.05f : (g_ui_nav.left ? -0.05f : 0.0f);
        s_pause.sensitivity = fminf(fmaxf(s_pause.sensitivity + step, 0.0f), 1.0f);
    }
    // A click on the track sets the value where it lands.
    if (ui_button("pause/sens", X + 148, K - 22, 470, 44, 0, 1, 22)) {
        float px = (mouse.x - g_ui_frame.margin_x) / fmaxf(g_ui_frame.scale, 1e-6f);
        s_pause.sensitivity = fminf(fmaxf((px - X - 148) / 470, 0.0f), 1.0f);
    }
    const float v = s_pause.sensitivity;
    ui_draw_panel(UI_SPRITE_PANEL, X + 148, K - 11, 470, 22, 0xff1c1028u, 21, 0.3f);
    ui_draw_panel(UI_SPRITE_PANEL, X + 148, K - 11, 470 * v, 22, 0xff9a5cffu, 21, 0.3f);
    ui_draw_sprite(UI_SPRITE_DOT, X + 148 + 470 * v - 22, K - 22, 44, 44, 0xffffffffu, 22);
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
    const uint8_t on = ui_screen_shake();
    ui_draw_sprite(UI_SPRITE_SHAKE, X + 70, Z - 26, 52, 52, on ? 0xffffffffu : 0xff8c8296u, 21);
    ui_draw_panel(UI_SPRITE_PANEL, X + 148, Z - 24, 110, 48, on ? 0xff9a5cffu : 0xff382846u, 21, 0.5f);
    ui_draw_sprite(UI_SPRITE_DOT, on ? X + 148 + 110 - 44 : X + 152, Z - 20, 40, 40, 0xffffffffu, 22);
    if (focus == 5) ui_draw_focus_frame(X + 54, Z - 38, 652, 76, 0.5f, 0xffffffffu, 21);
    const float H = T ? fmaxf(76, e) : 76;
    bool flip = ui_button("pause/shake", X + 54, Z - H / 2, 652, H, focus == 5, 1, 23);
    if (focus == 5 && ((on && g_ui_nav.left) || (!on && g_ui_nav.right))) flip = true;
    if (flip) {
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
    out->sensitivity = s_pause.sensitivity;
    out->second_value = in->second_value;
    return code;
}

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
    uint8_t menu = g_ui_frame.menu_mode;
    g_ui_frame.menu_mode = 1;

    open_box(1100, 0, 18, 14, OV_LAY_TOP_TO_BOTTOM, 0xff2b1c3bu, 20);
    box_text(i18n_howto_open(), 42, 0xffffffffu);
    ui_window_metrics_t wm;
    ui_get_window_metrics(&wm);
    const char* key = wm.touch_layout ? i18n_howto_action_button() : "E";
    char leave[256];
    snprintf(leave, sizeof leave, "%s", i18n_howto_leave_body(key));
    open_box(1064, 166, 0, 14, OV_LAY_LEFT_TO_RIGHT, 0x00000000u, 0);
    howto_card(0, i18n_howto_fervance(), i18n_howto_fervance_body(), 0xff432560u);
    howto_card(1, i18n_howto_loot(), i18n_howto_loot_body(), 0xff462c40u);
    ov_ui_close();
    open_box(1064, 166, 0, 14, OV_LAY_LEFT_TO_RIGHT, 0x00000000u, 0);
    howto_card(2, i18n_howto_bag(), i18n_howto_bag_body(), 0xff263a5eu);
    howto_card(3, i18n_howto_leave(), leave, 0xff4d3437u);
    ov_ui_close();
    open_box(1064, 50, 14, 14, OV_LAY_LEFT_TO_RIGHT, 0xff36274cu, 12);
    box_text(i18n_howto_goal(), 25, 0xffbe96ffu);
    box_text(i18n_howto_goal_body(), 23, 0xffffffffu);
    ov_ui_close();
    bool ok = ui_toggle_button("howto/ok", i18n_common_got_it(), 318, 74, 32, 1, 1, 0);
    ov_ui_close();
    ov_ui_modal_end(ctx);
    g_ui_frame.menu_mode = menu;

    bool settled = g_ui_frame.time_unscaled - s_howto.opened >= 0.35f;
    if (!settled) return false;
    if (!(ok || g_ui_nav.back || modal.close_requested)) return false;
    ov_ui_popup_reset(ctx, ov_ui_id("howto/window"));
    ov_ui_state_remove(ctx, ov_ui_id("howto/ok"));
    return true;
}
