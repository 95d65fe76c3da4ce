#pragma once
// Stand-in declarations of the game UI calls the program makes (life cycle, UI frames, overlays,
// top-bar buttons, screens, HUD, language and options). The game UI's own headers replace this file;
// stubs_ui.cpp holds placeholders meanwhile: the UI never becomes ready, so no UI frame begins.
#include <cstdint>

#include "game/app/hud_snapshot.h"
#include "game/app/screen_records.h"
#include "game/app/ui_window_metrics.h"

struct ui_nav_input_t {
    uint8_t up, down, left, right, accept, back;
};

struct ui_rect_t {
    float x, y, w, h;
};

// Indices into the UI sprite table (the few the program names itself).
enum ui_sprite_t : int32_t { UI_SPRITE_PANEL = 5, UI_SPRITE_HEART_ICON = 14 };

struct ui_canvas_layout_t {
    float canvas_w, canvas_h;
    float ref_x, ref_y;  // the canvas origin on screen
    float scale;
    float margin_x, margin_y;
};

struct ui_text_size_t {
    float w, h;
};

// A world-anchored widget's drawing, given a copy of its parameter bytes.
typedef void (*ui_world_widget_fn)(const void* params);

extern ui_nav_input_t g_ui_nav;
extern uint8_t g_ui_settings_opened;

void ui_init(void);
void ui_shutdown(void);
void ui_on_context_lost(void);
bool ui_ensure_ready(void);
void ui_get_window_metrics(ui_window_metrics_t* out);
bool ui_load_screens_pack(const char* path);
void ui_read_nav_input(ui_nav_input_t* out);
bool ui_frame_begin(float dt, const ui_nav_input_t* nav);
bool ui_frame_begin_menu(float dt, const ui_nav_input_t* nav);
void ui_frame_end(void);

void ui_hints_reset(uint32_t seen_mask);
uint32_t ui_hints_seen(void);
void ui_set_screen_shake(uint8_t on);
uint8_t ui_screen_shake(void);
void ui_set_language(int32_t language);
bool ui_wants_pointer(void);
void ui_close_modals(void);
ui_rect_t ui_safe_rect(ui_rect_t rect);
void hud_settings_button_rect(ui_rect_t* out);
void screen_menu_settings_button_rect(ui_rect_t* out);
void screen_summary_settings_button_rect(ui_rect_t* out);
void ui_howto_button_rect(ui_rect_t* out, const ui_rect_t* settings, uint8_t touch_shown);
bool ui_settings_button(ui_rect_t rect, uint8_t keep_focus);
bool ui_howto_button(ui_rect_t rect);
void ui_set_key_badges(uint8_t shown);
ui_settings_state_t ui_settings_modal(const ui_settings_state_t* in);

// 5 for continue, else index << 32 | code (1 upgrade, 2 tier, 3 buy outfit, 4 equip outfit).
uint64_t screen_results(const screen_results_input_t* in);
int32_t screen_lovers(const screen_lovers_input_t* in);
int32_t screen_summary(const screen_summary_input_t* in);
bool screen_ending(const screen_ending_input_t* in);
int32_t screen_pause(screen_pause_result_t* out, const screen_pause_input_t* in);
bool screen_howto(void);
void screen_results_reset(void);
void screen_summary_reset(void);
void screen_lovers_reset(void);
void screen_intro_skip_hint(float hold_fraction);
void screen_click_to_play(void);
void screen_rotate_device(void);
void hud_draw(const hud_snapshot_t* hud);
void hud_popups_reset(void);
void hud_popup_pickup(int32_t count, const float position[3]);
void hud_popup_reward(int32_t amount, const float position[3]);
void screen_touch_controls(const char* label, uint8_t carrying, float progress);

ui_canvas_layout_t ui_canvas_layout(ui_canvas_layout_t* out);
void ui_draw_text(const char* text, float x, float y, float size, uint32_t colour, int32_t align, int32_t layer);
void ui_draw_panel(int32_t sprite, float x, float y, float w, float h, uint32_t colour, int32_t layer, float corner);
void ui_draw_sprite(int32_t sprite, float x, float y, float w, float h, uint32_t colour, int32_t layer);
ui_text_size_t ui_text_width(const char* text, float size);
void ui_world_widget_push(const float anchor[3], ui_world_widget_fn fn, const void* params, uint32_t size);
// The localized prompt of a prompt kind 1-9; empty for other kinds.
const char* ui_prompt_text(int32_t kind);
