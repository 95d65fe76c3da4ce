#pragma once
// Shared between the HUD's own files.
#include "game/ui/hud.h"

extern hud_state_t g_hud;

// Cuts a NUL-terminated text back so it never ends inside a UTF-8 sequence.
void hud_utf8_trim(char* text);
void hud_money_place(const float* camera);
void hud_money_animate(const hud_snapshot_t* hud, float dt);
void hud_pickups_update(const hud_snapshot_t* hud, float dt);
void hud_wallet(const hud_snapshot_t* hud, float dt);
void hud_draw_money_label(const char* text, float x, float y, float icon, float size, float alpha,
                          float text_alpha, int16_t z);
void hud_draw_heart(float x, float y, float size, float scale, float level, uint8_t pulse, int16_t z);
void hud_draw_heart_fill(float x, float y, float w, float h, float level, uint32_t color, int16_t z);
// The height of a sprite drawn w wide, from its atlas region's proportions.
float hud_sprite_height(int32_t sprite, float w);
void hud_clip_sprite(int32_t sprite, float x, float y, float w, float h, float top, float bottom, uint32_t color,
                     int16_t z);
// World-widget parameters of a prompt: drawn at the anchor with a tail, or at x, y in screen space.
struct hud_prompt_t {
    int32_t kind;
    float progress;
    const char* text;
    float x, y;
    uint8_t screen;
};
struct hud_exit_marker_t {
    float bob;
};
// World-widget callbacks: a hud_marker_t, a hud_prompt_t, the exit marker, the pop-up labels and the wallet badge.
void hud_world_marker(const void* params);
void hud_draw_prompt(const void* params);
void hud_exit_marker(const void* params);
void hud_pickup_label(const void* params);
void hud_money_popup_label(const void* params);
void hud_wallet_badge(const void* params);
// The heart meter at the HUD's insets, its cap line, and the health panel at x.
void hud_draw_heart_meter(const hud_snapshot_t* hud, float hl, float ht);
void hud_draw_heart_level_line(float cx, float top, float size, float level);
void hud_draw_health(const hud_snapshot_t* hud, float x, float ht);
// Small widgets: a row of card pips after a lock dot (and its full-alpha form), a lock dot, a hide icon.
void hud_draw_pip_row(float x, float y, int32_t filled, int32_t need, float pulse, float glow, uint8_t complete,
                      float alpha, int16_t z);
void hud_draw_pip_row_simple(float x, float y, int32_t filled, int32_t need, float pulse, float glow,
                             uint8_t complete, int16_t z);
void hud_draw_lock_dot(float x, float y, float size, uint8_t open, int16_t z);
void hud_draw_hide_icon(float x, float y, float size, uint8_t hidden, int16_t z);
// Review hooks over the feeds: the age of every live pickup; the banner time and the live money
// pop-ups' ages (base, base + step, ...), returning how many pop-ups were set.
void hud_popup_pickups_set_age(float age);
int32_t hud_popups_set_times(float banner_time, float base_age, float age_step);
// The inventory and event panels.
void hud_cards_bookkeeping(const hud_snapshot_t* hud, float dt);
void hud_draw_backdrop(int32_t need);
void hud_draw_cards(int32_t have, int32_t need);
void hud_draw_slots(const hud_snapshot_t* hud);
void hud_draw_status(int32_t status);
void hud_draw_banner(float dt);
bool hud_banner_younger_than(float seconds);
