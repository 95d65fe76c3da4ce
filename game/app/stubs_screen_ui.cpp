// Stand-ins until the screen and HUD builders land: they draw nothing and report no choice. Weak,
// so that the real definitions win wherever both are linked.
#include "game/app/stubs_screen_ui.h"

#define STUB __attribute__((weak))

STUB void screen_intro_skip_hint(float hold_fraction) { (void)hold_fraction; }
STUB void screen_click_to_play(void) {}
STUB void screen_rotate_device(void) {}
STUB void hud_draw(const hud_snapshot_t* hud) { (void)hud; }
STUB void hud_popups_reset(void) {}
STUB void hud_popup_pickup(int32_t count, const float position[3]) { (void)count, (void)position; }
STUB void hud_popup_reward(int32_t amount, const float position[3]) { (void)amount, (void)position; }
STUB void screen_touch_controls(const char* label, uint8_t carrying, float progress) {
    (void)label, (void)carrying, (void)progress;
}
