// Stand-ins until the screen and HUD builders land: they draw nothing and report no choice. Weak,
// so that the real definitions win wherever both are linked.
#include "game/app/stubs_screen_ui.h"

#define STUB __attribute__((weak))

STUB void screen_intro_skip_hint(float hold_fraction) { (void)hold_fraction; }
STUB void screen_click_to_play(void) {}
