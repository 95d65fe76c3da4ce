#pragma once
// The game's side of the engine UI layer: the two UI contexts, the UI programs, materials, font and
// atlases, the sprite table, the UI frame over the 1672 x 941 reference canvas, world-anchored
// widgets, tutorial hints, the widget primitives, the top-bar buttons and the settings window.
#include <cstddef>
#include <cstdint>

#include "engine/ui/ui.h"

// ---------------------------------------------------------------------------
// Set-up, sprite table, window metrics, menu keys

enum ui_sprite_t : int32_t {
    UI_SPRITE_OUTFIT_OFFICE, UI_SPRITE_OUTFIT_GALA, UI_SPRITE_OUTFIT_ASSISTANT, UI_SPRITE_OUTFIT_LOBBY,
    UI_SPRITE_OUTFIT_PEONY, UI_SPRITE_PANEL, UI_SPRITE_SLOT_FILL, UI_SPRITE_SLOT_RING, UI_SPRITE_DOT,
    UI_SPRITE_DOT_RING, UI_SPRITE_HEART_BODY, UI_SPRITE_HEART_FILL, UI_SPRITE_HEART_RING, UI_SPRITE_HEART_DASH,
    UI_SPRITE_HEART_ICON, UI_SPRITE_LOCK, UI_SPRITE_UNLOCK, UI_SPRITE_HAND, UI_SPRITE_STRONG_ARM, UI_SPRITE_FIST,
    UI_SPRITE_DOOR_OPEN, UI_SPRITE_XMARK, UI_SPRITE_EXCLAIM, UI_SPRITE_SNOWFLAKE, UI_SPRITE_CHECK, UI_SPRITE_PLAY,
    UI_SPRITE_QUESTION, UI_SPRITE_SOUND, UI_SPRITE_SETTINGS_GEAR, UI_SPRITE_MOUSE, UI_SPRITE_EYE,
    UI_SPRITE_ARROWS_MOVE, UI_SPRITE_LOOP, UI_SPRITE_GUARD_CAP, UI_SPRITE_HANDCUFFS, UI_SPRITE_CRATE,
    UI_SPRITE_GATE, UI_SPRITE_SHAKE, UI_SPRITE_ALERT, UI_SPRITE_STAR, UI_SPRITE_CHEVRONS, UI_SPRITE_ARROW,
    UI_SPRITE_LIPSTICK, UI_SPRITE_LIPSTICK_SPENT, UI_SPRITE_HANDBAG, UI_SPRITE_DUFFEL, UI_SPRITE_COINS,
    UI_SPRITE_BANKNOTES, UI_SPRITE_HEALTH_CROSS, UI_SPRITE_CARD, UI_SPRITE_CARD_GOLD, UI_SPRITE_VIGNETTE,
    UI_SPRITE_DIAMOND, UI_SPRITE_DIAMOND_RING, UI_SPRITE_HEELS, UI_SPRITE_CORSET, UI_SPRITE_BAG_ITEM,
    UI_SPRITE_LIPS, UI_SPRITE_TAPE, UI_SPRITE_LIN_POSE, UI_SPRITE_PORTRAIT_GUARD, UI_SPRITE_PORTRAIT_DEV,
    UI_SPRITE_PORTRAIT_DIRECTOR, UI_SPRITE_PORTRAIT_GUARD_LOCKED, UI_SPRITE_PORTRAIT_DEV_LOCKED,
    UI_SPRITE_PORTRAIT_DIRECTOR_LOCKED, UI_SPRITE_TOWER, UI_SPRITE_CLOSET_BLUR, UI_SPRITE_CHAIR,
    UI_SPRITE_FIST_LP, UI_SPRITE_WALLET,
    UI_SPRITE_COUNT
};

extern ov_atlas_ref_t g_ui_sprites[UI_SPRITE_COUNT];
const char* ui_sprite_name(int32_t id);

struct ui_window_metrics_t {
    float window_width, window_height;          // points
    float framebuffer_width, framebuffer_height;  // pixels
    float safe_left, safe_right, safe_top, safe_bottom;  // window points; 0 on the desktop
    uint8_t touch_layout;
    uint8_t layout_b;    // set, the touch controls go compact
    float layout_value;  // 0 on the desktop
};

struct ui_nav_input_t {
    uint8_t up, down, left, right, accept, back;
};

enum { UI_SCREEN_CONTEXT_BYTES = 4u << 20, UI_WORLD_CONTEXT_BYTES = 8u << 20, UI_FRAME_ARENA_BYTES = 512u << 10 };

void ui_init(void);
void ui_shutdown(void);
void ui_on_context_lost(void);
bool ui_ensure_ready(void);
uint32_t ui_ready_bits(void);
bool ui_load_screens_pack(const char* path);
bool ui_screens_atlas_ready(void);
bool ui_sprite_ready(int32_t sprite);
const char* ui_credits_text(void);
void ui_get_window_metrics(ui_window_metrics_t* out);
void ui_read_nav_input(ui_nav_input_t* out);
void ui_set_reserved_insets(float x, float y);
void ui_set_time_scale(float scale);
ov_ui_context_t* ui_screen_context(void);
ov_ui_context_t* ui_world_context(void);
// The context primitives build into: the world context while a world widget is laid out.
ov_ui_context_t* ui_current_context(void);
uint32_t ui_font(void);

// Language: 0 Russian, 1 English.
void ui_set_language(int32_t language);
int32_t ui_language(void);

// ---------------------------------------------------------------------------
// UI frame and world-anchored widgets

enum { UI_WORLD_WIDGET_MAX = 96, UI_WORLD_PARAM_BYTES = 24576 };
#define UI_REF_W 1672.0f
#define UI_REF_H 941.0f

struct ui_canvas_t {
    float width, height;
    float ref_x, ref_y;
    float scale;
    float margin_x, margin_y;
};

struct ui_frame_t {
    float canvas_w, canvas_h;
    float ref_x, ref_y;
    float reserved_x, reserved_y;
    float scale;
    float margin_x, margin_y;
    ov_ui_scale_t target;
    float dt, time, time_unscaled;
    uint32_t frame;
    uint8_t clip_to_parent, menu_mode, in_world_widget;
    int16_t world_band;
    uint8_t frame_open;
};

typedef void (*ui_world_widget_fn)(const void* params);

extern ui_nav_input_t g_ui_nav;
extern ui_frame_t g_ui_frame;
// Set by the driver when the settings window opens: its first frame ignores the key that opened it.
extern uint8_t g_ui_settings_opened;

ui_canvas_t ui_canvas_layout(void);
bool ui_frame_begin(float dt, const ui_nav_input_t* nav);
bool ui_frame_begin_menu(float dt, const ui_nav_input_t* nav);
bool ui_frame_begin_ex(float dt, const ui_nav_input_t* nav, uint8_t margins);
int32_t ui_frame_end(void);
// What reads this frame's finished screen layout at the frame end (the program's touch controls
// publish their zones there: screen_touch_controls_input); null for none.
void ui_set_frame_end_reader(void (*reader)(void));
void ui_world_set_camera(const float view_proj[16]);
bool ui_world_project(float ax, float ay, float az, float ox, float oy, float out[3]);
void ui_world_widget_push(float ax, float ay, float az, ui_world_widget_fn fn, const void* params, uint32_t size);
uint32_t ui_world_widget_count(void);
// Back to the state at program start (shutdown and tests).
void ui_frame_reset_state(void);
bool ui_wants_pointer(void);
// Frame-arena bytes used at the last frame end, and the most ever used.
uint64_t ui_frame_arena_high_water(void);

// ---------------------------------------------------------------------------
// Tutorial hints (bits 1, 2, 4, 8; 256 << k for learned prompt kinds) and the screen-shake option

void ui_hints_reset(uint32_t seen_mask);
uint32_t ui_hints_seen(void);
bool ui_hint_seen(uint32_t bits);
void ui_hint_mark_seen(uint32_t bits);
float ui_hint_alpha(uint32_t bit);
void ui_set_screen_shake(uint8_t on);
uint8_t ui_screen_shake(void);

// ---------------------------------------------------------------------------
// Widget primitives and the top bar (canvas units unless said; colours 0xAABBGGRR)

struct ui_rect_t {
    float x, y, w, h;
};
struct ui_size_t {
    float w, h;
};

ui_size_t ui_text_width(const char* text, float size);
float ui_font_size(float size);
float ui_sprite_aspect(int32_t sprite);
void ui_draw_sprite(int32_t sprite, float x, float y, float w, float h, uint32_t color, int16_t z);
// With a draw-batch key of its own (ui_draw_sprite uses 2).
void ui_draw_sprite_keyed(int32_t sprite, float x, float y, float w, float h, uint32_t color, int16_t z,
                          uint8_t batch_key);
// A window at (x, y, w, h) that cuts what is drawn until ui_clip_end; inside, positions are relative to
// its corner. id 0 picks a fresh one. Returns the clip flag that ui_clip_end restores.
uint8_t ui_clip_begin(uint32_t id, float x, float y, float w, float h, int16_t z);
void ui_clip_end(uint8_t saved);
void ui_draw_sprite_flipped(int32_t sprite, float x, float y, float w, float h, uint32_t color, int16_t z);
void ui_draw_sprite_rotated(int32_t sprite, float x, float y, float w, float h, uint32_t color, int16_t z,
                            float rotation, float scale);
void ui_draw_panel(int32_t sprite, float x, float y, float w, float h, uint32_t color, int16_t z, float inset_scale);
void ui_draw_text_anchored(const char* text, float x, float y, float size, uint32_t color, int32_t anchor, int16_t z);
void ui_draw_text(const char* text, float x, float y, float size, uint32_t color, int32_t align, int16_t z);
// Shrunk to max_w canvas units when wider.
void ui_draw_text_fit(const char* text, float x, float y, float size, float max_w, uint32_t color, int32_t align,
                      int16_t z);
// Copies text into buf (n bytes) and breaks it at the blank nearest its middle; returns the second
// part, or null when there is no inner blank (buf then holds the whole text).
const char* ui_text_split_middle(const char* text, char* buf, size_t n);
// The same at the first blank.
const char* ui_text_split_first(const char* text, char* buf, size_t n);
// A text wider than width at size goes onto two lines, broken at its first blank, or at its middle one
// when the first would leave a line wider than width; returns the second line (buf holds the first),
// or null for one line.
const char* ui_text_break_two(const char* text, float size, float width, char* buf, size_t n);
void ui_draw_text_top(const char* text, float x, float y, float size, uint32_t color, int32_t align, int16_t z);
bool ui_button(const char* id, float x, float y, float w, float h, uint8_t focused, uint8_t enabled, int16_t z);
bool ui_button_ex(const char* id, float x, float y, float w, float h, uint8_t focused, uint8_t enabled, int16_t z,
                  const ov_ui_hit_margin_t* margins);
bool ui_is_hovered(const char* id);
int32_t ui_focus_step(int32_t index, int32_t count, uint8_t horizontal);
bool ui_project_to_screen(const float m[16], const float p[3], float* out_x, float* out_y);
void ui_draw_focus_frame(float x, float y, float w, float h, float inset_scale, uint32_t color, int16_t z);
bool ui_big_button(const char* id, const char* label, float x, float y, float w, float h, uint32_t color,
                   uint8_t focused, uint8_t enabled, int16_t z);
void ui_draw_hint_pill(uint32_t bit, float x, float y, float alpha, int16_t z);
float ui_draw_key_badge(const char* key, float x, float y, float h, int16_t z);
bool ui_toggle_button(const char* id, const char* label, float w, float h, float font_size, uint8_t focused,
                      uint8_t active, uint8_t danger);
bool ui_round_button(const char* id, int32_t sprite, const char* key, uint8_t focused, ui_rect_t rect);
bool ui_settings_button(ui_rect_t rect, uint8_t focused);
bool ui_settings_button_hud(uint8_t focused);
bool ui_howto_button(ui_rect_t rect);
void hud_settings_button_rect(ui_rect_t* out);
void ui_howto_button_rect(ui_rect_t* out, const ui_rect_t* settings, uint8_t touch_shown);
ui_rect_t ui_safe_rect(ui_rect_t rect);
void ui_set_key_badges(uint8_t shown);
const char* ui_game_title(void);
const char* ui_hint_text(uint32_t bit);
const char* ui_prompt_text(int32_t kind);

// ---------------------------------------------------------------------------
// Settings and abort windows

struct ui_settings_state_t {
    float music_volume, sound_volume;  // 0..1
    int32_t language;                  // 0 Russian, 1 English
    uint8_t abort_allowed;             // in
    uint8_t changed, closed, abort_confirmed;  // out, this frame
};

ui_settings_state_t ui_settings_modal(const ui_settings_state_t* in);
void ui_close_modals(void);
void ui_modal_title(const char* text, float row_h, float size);
// The game's slider look (panel track and fill in the accent colour, a white dot thumb, rate 12) with
// vertical hit margins.
void ui_slider_style(ov_ui_slider_style_t* style, float track_w, float track_h, float thumb, uint32_t track_tint,
                     int16_t margin_y);
bool ui_percent_slider(const char* id, const char* label, float* value, uint8_t focused);
