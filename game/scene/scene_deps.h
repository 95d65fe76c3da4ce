#pragma once
// Calls the scene makes into the character and screen modules. Weak stand-ins in
// scene_fallbacks.cpp keep the scene linkable wherever those modules are absent.
#include <cstdint>

#include "game/ui/ui_runtime.h"

struct game_context_t;

void chars_load_assets(void);
void chars_update_and_draw(game_context_t* ctx, float dt);
uint8_t chars_heroine_ready(void);
void chars_draw_preview(const float transform[16], float dt);
// Ready flag, clip name and clip time of the preview animation.
void chars_preview_status(uint8_t* ready, const char** clip, float* clip_time);
// The shop's preview rectangle: x, y, width, height in framebuffer pixels; returns the shown flag.
uint8_t screen_outfit_preview_rect(float rect[4]);
