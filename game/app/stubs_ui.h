#pragma once
// Stand-in declarations of the game UI calls the program makes (life cycle, UI frames, overlays,
// top-bar buttons, screens, HUD, language and options). The game UI's own headers replace this file;
// stubs_ui.cpp holds placeholders meanwhile: the UI never becomes ready, so no UI frame begins.
#include <cstdint>

#include "game/app/stubs_screens.h"
#include "game/app/ui_window_metrics.h"

struct ui_nav_input_t {
    uint8_t up, down, left, right, accept, back;
};

struct ui_rect_t {
    float x, y, w, h;
};

struct ui_settings_state_t {
    float music, sound;  // 0..1
    int32_t language;
    uint8_t changed, close, abort;  // out
    uint8_t abort_allowed;          // in
};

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

screen_results_result_t screen_results(const screen_results_input_t* in);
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
