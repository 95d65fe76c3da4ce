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
void hud_clip_sprite(int32_t sprite, float x, float y, float w, float h, float top, float bottom, uint32_t color,
                     int16_t z);
// The inventory and event panels.
void hud_cards_bookkeeping(const hud_snapshot_t* hud, float dt);
void hud_draw_backdrop(int32_t need);
void hud_draw_cards(int32_t have, int32_t need);
void hud_draw_slots(const hud_snapshot_t* hud);
void hud_draw_status(int32_t status);
void hud_draw_banner(float dt);
bool hud_banner_younger_than(float seconds);
