#pragma once
// Stand-in declarations of the screen and HUD builders the UI driver calls each frame (results,
// lovers, summary, ending, pause, how-to, the in-run HUD and small overlays). Their owning modules
// replace this file and stubs_screen_ui.cpp.
#include <cstdint>

#include "game/app/hud_snapshot.h"
#include "game/app/screen_records.h"
#include "game/ui/ui_runtime.h"
#include "game/ui/ui_screens.h"

void screen_intro_skip_hint(float hold_fraction);
void screen_click_to_play(void);
void screen_rotate_device(void);
void hud_draw(const hud_snapshot_t* hud);
void hud_popups_reset(void);
void hud_popup_pickup(int32_t count, const float position[3]);
void hud_popup_reward(int32_t amount, const float position[3]);
void screen_touch_controls(const char* label, uint8_t carrying, float progress);
