// The on-screen stick and action buttons of touch layouts, their touch zones, and the overlay that
// asks for landscape orientation.
#include "game/ui/touch_controls.h"

#include "game/ui/i18n_catalog.h"

// The positive sizes tested here guard the divisions by window size in to_layout and by
// framebuffer size in touch_controls_zones, so both callers run this check before converting
// anything.
bool touch_controls_shown(const touch_controls_t* t) {
    const ui_window_metrics_t& m = t->metrics;
    return t->visible && t->enabled && !t->compact && m.window_width > 0 && m.window_height > 0 &&
           m.framebuffer_width > 0 && m.framebuffer_height > 0;
}

namespace {

constexpr uint32_t PRESSED = 0xff9a5cffu;

// A window point to layout units of the screen context.
ov_ui_point_t to_layout(const ui_window_metrics_t& m, float x, float y) {
    // Window points become framebuffer pixels before the context converts them: x 400 in an
    // 800-wide window over a 1600-wide framebuffer goes in as 800.
    ov_ui_point_t in = {x * m.framebuffer_width / m.window_width, y * m.framebuffer_height / m.window_height}, out;
    ov_ui_screen_to_layout(ui_screen_context(), in, &out);
    return out;
}

// Leaves the group open, so the caller must pair it with ov_ui_close once its children are added.
void open_group(const char* id, float x, float y, float w, float h) {
    ov_lay_element_decl_t d = {};
    d.id.id = ov_ui_id(id);
    d.layout.sizing.width = ov_lay_fixed(w);
    d.layout.sizing.height = ov_lay_fixed(h);
    d.floating.offset = {x, y};
    d.floating.attach_to = OV_LAY_ATTACH_TO_ROOT;
    d.floating.z_index = 20;
    ov_ui_open();
    ov_ui_configure(&d);
}

void circle(float cx, float cy, float d, uint32_t color, int16_t z) {
    ui_draw_sprite(UI_SPRITE_DOT, cx - d / 2, cy - d / 2, d, d, color, z);
}

// cx and cy repeat the centre of the square given by x, y and size, so the three move together:
// for the jump button 252 + 184 / 2 = 344 and 20 + 92 = 112.
struct action_t {
    const char* id;
    float x, y, size;
    float cx, cy, inner;  // inner radius when not pressed; 3.5 less when pressed
    uint32_t idle;
    int32_t icon;
    float icon_x, icon_y, icon_size;
    const char* label;
    float label_y;
    uint8_t pressed;
};

void action_button(const action_t& a) {
    ui_button(a.id, a.x, a.y, a.size, a.size, 0, 1, 20);
    // The outer disc keeps its size while the inner one shrinks on a press, so the rim of the jump
    // button grows from 92 - 88.5 = 3.5 to 7 units.
    circle(a.x + a.size / 2, a.y + a.size / 2, a.size, a.pressed ? 0xffffffffu : 0xd2f0deffu, 21);
    float r = a.pressed ? a.inner - 3.5f : a.inner;
    circle(a.cx, a.cy, 2 * r, a.pressed ? PRESSED : a.idle, 22);
    ui_draw_sprite(a.icon, a.icon_x, a.icon_y, a.icon_size, a.icon_size, 0xffffffffu, 23);
    ui_draw_text(a.label, a.cx, a.label_y, 36, 0xffffffffu, 1, 23);
}

}  // namespace

// 232, 218 is the middle of the 348-wide pad placed at 58, 44. Stick y is subtracted because
// layout y grows downwards, so pushing up (0, 1) puts the knob at 232, 104.9.
void touch_knob_centre(float stick_x, float stick_y, float* x, float* y) {
    *x = 232 + 113.1f * stick_x;
    *y = 218 - 113.1f * stick_y;
}

void touch_controls_draw(const touch_controls_t* t, const char* label, uint8_t carrying, float progress) {
    if (!touch_controls_shown(t)) return;
    const ui_window_metrics_t& m = t->metrics;
    // Both groups hang from the lower corners of the safe area, which keeps the buttons clear of
    // the window's insets.
    ov_ui_point_t bl = to_layout(m, m.safe_left, m.window_height - m.safe_bottom);
    ov_ui_point_t br = to_layout(m, m.window_width - m.safe_right, m.window_height - m.safe_bottom);
    // The two frame flags are shared by all UI drawing, so they are saved here, after the early
    // return, and put back at the end.
    uint8_t clip = g_ui_frame.clip_to_parent, menu = g_ui_frame.menu_mode;
    g_ui_frame.clip_to_parent = g_ui_frame.menu_mode = 1;

    open_group("touch/movement", bl.x, bl.y - 440, 440, 440);
    ui_button("touch/move", 58, 44, 348, 348, 0, 1, 20);
    ui_draw_sprite(UI_SPRITE_DOT, 58, 44, 348, 348, 0x91f7ebffu, 20);
    ui_draw_sprite(UI_SPRITE_DOT, 61.5f, 47.5f, 341, 341, 0xb4221624u, 21);
    float kx, ky;
    touch_knob_centre(t->stick_x, t->stick_y, &kx, &ky);
    circle(kx, ky, 140, 0xb9e6d2ffu, 22);
    ov_ui_close();

    open_group("touch/actions", br.x - 600, br.y - 570, 600, 570);
    const action_t actions[3] = {
        {"touch/jump", 252, 20, 184, 344, 112, 88.5f, 0xd226182cu, UI_SPRITE_CHEVRONS, 300.3f, 44.3f, 87.4f,
         i18n_touch_jump(), 156.16f, t->control_held[INPUT_TOUCH_JUMP]},
        {"touch/strike", 290, 256, 252, 416, 382, 122.5f, 0xeb6326abu, carrying ? UI_SPRITE_CRATE : UI_SPRITE_FIST,
         356.15f, 298.15f, 119.7f, carrying ? i18n_touch_throw() : i18n_touch_strike(), 442.48f,
         t->control_held[INPUT_TOUCH_STRIKE]},
        {"touch/interact", 28, 173, 224, 140, 285, 108.5f, 0xd226182cu, UI_SPRITE_HAND, 86.8f, 207.8f, 106.4f,
         label ? label : "", 338.76f, t->control_held[INPUT_TOUCH_INTERACT]},
    };
    for (const action_t& a : actions) action_button(a);
    // The bar has the interact button's width: progress 0.5 draws 112 units, and anything above 1
    // stays at 224.
    if (progress > 0)
        ui_draw_panel(UI_SPRITE_PANEL, 28, 414, 224 * (progress < 1 ? progress : 1), 12, PRESSED, 23, 0.2f);
    ov_ui_close();

    g_ui_frame.clip_to_parent = clip, g_ui_frame.menu_mode = menu;
}

// Reads bounds by the same ids that touch_controls_draw gives its buttons, so an id changed in one
// place must change in the other. The output order is fixed as move, jump, strike, interact.
void touch_controls_zones(const touch_controls_t* t, input_touch_circle_t out[4]) {
    static const char* const ids[4] = {"touch/move", "touch/jump", "touch/strike", "touch/interact"};
    // Clearing comes before the visibility test, so hidden controls overwrite old zones with empty
    // ones.
    for (int i = 0; i < 4; i++) out[i] = {0, 0, 0};
    if (!touch_controls_shown(t)) return;
    const ui_window_metrics_t& m = t->metrics;
    float sx = m.window_width / m.framebuffer_width, sy = m.window_height / m.framebuffer_height;
    for (int i = 0; i < 4; i++) {
        ov_ui_bounds_t b;
        ov_ui_element_bounds(&b, ui_screen_context(), ov_ui_id(ids[i]));
        if (!b.found) continue;
        ov_ui_point_t a, c;
        ov_ui_layout_to_screen(ui_screen_context(), {b.x, b.y}, &a);
        ov_ui_layout_to_screen(ui_screen_context(), {b.x + b.w, b.y + b.h}, &c);
        float cx = (a.x + c.x) / 2, cy = (a.y + c.y) / 2;
        // Layout y runs down but zones count up from the bottom: with a 400-point window over 800
        // pixels, a centre at pixel 600 gives 400 - 300 = 100. Half the width serves as radius
        // because the buttons are square.
        out[i] = {cx * sx, m.window_height - cy * sy, (c.x - a.x) / 2 * sx};
    }
}

void rotate_device_draw(void) {
    float w = g_ui_frame.canvas_w, h = g_ui_frame.canvas_h;
    // Depths 40 and 41 put the panel and its text above the touch controls, which use 20 to 23.
    ui_draw_panel(UI_SPRITE_PANEL, 0, 0, w, h, 0xec221434u, 40, 1.0f);
    ui_draw_text(i18n_touch_rotate(), w / 2, 0.48f * h, 58, 0xffffffffu, 1, 41);
    ui_draw_text(i18n_touch_landscape(), w / 2, 0.48f * h + 100, 34, 0xffbe96ffu, 1, 41);
}
