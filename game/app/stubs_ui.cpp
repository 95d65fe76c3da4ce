// Stand-ins until the game UI lands. Weak, so that the real definitions win wherever both are
// linked. Window metrics and the menu keys are read for real: the touch controls and the flow
// need them from the first frame.
#include "engine/core/input.h"
#include "engine/core/window.h"
#include "game/app/stubs_ui.h"

// Lets the program link and run without a game UI. Drawing calls do nothing, the frame and
// readiness calls return false, and the screens return values that stand for no choice. Window
// sizes and menu keys come from the engine, while the settings and pause calls hand the caller's
// values back so that nothing is lost on the way through.
#define STUB __attribute__((weak))

// Weak data, zero-initialised like any global, so both read as zero until something writes them.
STUB ui_nav_input_t g_ui_nav;
STUB uint8_t g_ui_settings_opened;

STUB void ui_init(void) {}
STUB void ui_shutdown(void) {}
STUB void ui_on_context_lost(void) {}
STUB bool ui_ensure_ready(void) { return false; }
// Sizes are reported both in window units and in framebuffer pixels, which can differ on
// high-density displays. Clearing first leaves any other field zero.
STUB void ui_get_window_metrics(ui_window_metrics_t* out) {
    *out = {};
    out->window_width = (float)g_ov_window.width;
    out->window_height = (float)g_ov_window.height;
    out->framebuffer_width = (float)g_ov_window.framebuffer_width;
    out->framebuffer_height = (float)g_ov_window.framebuffer_height;
}
STUB bool ui_load_screens_pack(const char* path) {
    (void)path;
    return false;
}
// The arrow keys and WASD both drive the menu. The bitwise or combines the key results without
// short-circuiting, so every key is queried. Only these six fields are written; the record is not
// cleared first.
STUB void ui_read_nav_input(ui_nav_input_t* out) {
    out->up = ov_input_key_pressed(OV_KEY_UP) | ov_input_key_pressed(OV_KEY_W);
    out->down = ov_input_key_pressed(OV_KEY_DOWN) | ov_input_key_pressed(OV_KEY_S);
    out->left = ov_input_key_pressed(OV_KEY_LEFT) | ov_input_key_pressed(OV_KEY_A);
    out->right = ov_input_key_pressed(OV_KEY_RIGHT) | ov_input_key_pressed(OV_KEY_D);
    out->accept = ov_input_key_pressed(OV_KEY_ENTER) | ov_input_key_pressed(OV_KEY_E) |
                  ov_input_key_pressed(OV_KEY_SPACE);
    out->back = ov_input_key_pressed(OV_KEY_ESCAPE);
}
// Both ways of beginning a frame ignore the time step and the navigation input and return false.
STUB bool ui_frame_begin(float dt, const ui_nav_input_t* nav) {
    (void)dt, (void)nav;
    return false;
}
STUB bool ui_frame_begin_menu(float dt, const ui_nav_input_t* nav) {
    (void)dt, (void)nav;
    return false;
}
STUB void ui_frame_end(void) {}

STUB void ui_hints_reset(uint32_t seen_mask) { (void)seen_mask; }
// The mask given to ui_hints_reset is not stored, so this returns 0 even after a reset with bits
// set.
STUB uint32_t ui_hints_seen(void) { return 0; }
STUB void ui_set_screen_shake(uint8_t on) { (void)on; }
STUB uint8_t ui_screen_shake(void) { return 0; }
STUB void ui_set_language(int32_t language) { (void)language; }
STUB bool ui_wants_pointer(void) { return false; }
STUB void ui_close_modals(void) {}
// Applies no inset: the caller gets its own rectangle back.
STUB ui_rect_t ui_safe_rect(ui_rect_t rect) { return rect; }
// The button rectangles come back zeroed, with no width or height, so callers still read defined
// values.
STUB void hud_settings_button_rect(ui_rect_t* out) { *out = {}; }
STUB void screen_menu_settings_button_rect(ui_rect_t* out) { *out = {}; }
STUB void screen_summary_settings_button_rect(ui_rect_t* out) { *out = {}; }
STUB void ui_howto_button_rect(ui_rect_t* out, const ui_rect_t* settings, uint8_t touch_shown) {
    (void)settings, (void)touch_shown;
    *out = {};
}
STUB bool ui_settings_button(ui_rect_t rect, uint8_t keep_focus) {
    (void)rect, (void)keep_focus;
    return false;
}
STUB bool ui_howto_button(ui_rect_t rect) {
    (void)rect;
    return false;
}
STUB void ui_set_key_badges(uint8_t shown) { (void)shown; }
STUB ui_settings_state_t ui_settings_modal(const ui_settings_state_t* in) {
    // Starts from a copy of the input so that every setting survives the call. Only the three
    // event flags are cleared, which means a flag set on the way in is not reported back as a new
    // event.
    ui_settings_state_t out = *in;
    out.changed = out.closed = out.abort_confirmed = 0;
    return out;
}

STUB uint64_t screen_results(const screen_results_input_t* in) {
    (void)in;
    return 0;
}
STUB int32_t screen_lovers(const screen_lovers_input_t* in) {
    (void)in;
    // Minus one here, where the other integer screens return 0.
    return -1;
}
STUB int32_t screen_summary(const screen_summary_input_t* in) {
    (void)in;
    return 0;
}
STUB bool screen_ending(const screen_ending_input_t* in) {
    (void)in;
    return false;
}
STUB int32_t screen_pause(screen_pause_result_t* out, const screen_pause_input_t* in) {
    // Code 0 matches none of the pause actions, which start at 1. Both values are still copied
    // from the input, so a caller that stores them back keeps its settings.
    out->code = 0;
    out->sensitivity = in->sensitivity;
    out->second_value = in->second_value;
    return 0;
}
STUB bool screen_howto(void) { return false; }
STUB void screen_results_reset(void) {}
STUB void screen_summary_reset(void) {}
STUB void screen_lovers_reset(void) {}
STUB void screen_intro_skip_hint(float hold_fraction) { (void)hold_fraction; }
STUB void screen_click_to_play(void) {}
STUB void screen_rotate_device(void) {}
STUB void hud_draw(const hud_snapshot_t* hud) { (void)hud; }
STUB void hud_popups_reset(void) {}
STUB void hud_popup_pickup(int32_t count, const float position[3]) { (void)count, (void)position; }
STUB void hud_popup_reward(int32_t amount, const float position[3]) { (void)amount, (void)position; }
STUB void screen_touch_controls(const char* label, uint8_t carrying, float progress) {
    (void)label, (void)carrying, (void)progress;
}
STUB ui_canvas_layout_t ui_canvas_layout(ui_canvas_layout_t* out) {
    // A fixed canvas of 1672 by 941, whatever the window size. The layout is returned by value and
    // also written through the pointer when there is one, so null is accepted.
    ui_canvas_layout_t layout = {1672.0f, 941.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    if (out) *out = layout;
    return layout;
}
STUB void ui_draw_text(const char* text, float x, float y, float size, uint32_t colour, int32_t align, int32_t layer) {
    (void)text, (void)x, (void)y, (void)size, (void)colour, (void)align, (void)layer;
}
STUB void ui_draw_panel(int32_t sprite, float x, float y, float w, float h, uint32_t colour, int32_t layer,
                        float corner) {
    (void)sprite, (void)x, (void)y, (void)w, (void)h, (void)colour, (void)layer, (void)corner;
}
STUB void ui_draw_sprite(int32_t sprite, float x, float y, float w, float h, uint32_t colour, int32_t layer) {
    (void)sprite, (void)x, (void)y, (void)w, (void)h, (void)colour, (void)layer;
}
STUB ui_text_size_t ui_text_width(const char* text, float size) {
    (void)text, (void)size;
    // Value-initialised, so any text measures zero.
    return {};
}
STUB void ui_world_widget_push(const float anchor[3], ui_world_widget_fn fn, const void* params, uint32_t size) {
    (void)anchor, (void)fn, (void)params, (void)size;
}
STUB const char* ui_prompt_text(int32_t kind) {
    (void)kind;
    // A string literal lives as long as the program, so the pointer is never null and needs no
    // freeing.
    return "";
}
