#pragma once
// Stand-in declarations of the screen and HUD builders the UI driver calls each frame (results,
// lovers, summary, ending, pause, how-to, the in-run HUD and small overlays). Their owning modules
// replace this file and stubs_screen_ui.cpp.
#include <cstdint>

#include "game/app/hud_snapshot.h"
#include "game/app/screen_records.h"
#include "game/ui/hud.h"
#include "game/ui/touch_controls.h"
#include "game/ui/ui_runtime.h"

void screen_menu_settings_button_rect(ui_rect_t* out);
void screen_summary_settings_button_rect(ui_rect_t* out);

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
