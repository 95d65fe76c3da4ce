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
#include "game/ui/ui_screens.h"

void screen_intro_skip_hint(float hold_fraction);
void screen_click_to_play(void);
