// Stand-ins until the screen and HUD builders land: they draw nothing and report no choice. Weak,
// so that the real definitions win wherever both are linked.
#include "game/app/stubs_screen_ui.h"

#define STUB __attribute__((weak))

STUB void screen_menu_settings_button_rect(ui_rect_t* out) { *out = {}; }
STUB void screen_summary_settings_button_rect(ui_rect_t* out) { *out = {}; }

STUB uint64_t screen_results(const screen_results_input_t* in) {
    (void)in;
    return 0;
}
STUB int32_t screen_lovers(const screen_lovers_input_t* in) {
    (void)in;
    return -1;
}
STUB int32_t screen_summary(const screen_summary_input_t* in) {
    (void)in;
    return 0;
}
STUB bool screen_ending(const screen_ending_input_t* in) {
    (void)in;
    return false;
}
STUB int32_t screen_pause(screen_pause_result_t* out, const screen_pause_input_t* in) {
    out->code = 0;
    out->sensitivity = in->sensitivity;
    out->second_value = in->second_value;
    return 0;
}
STUB bool screen_howto(void) { return false; }
STUB void screen_results_reset(void) {}
STUB void screen_summary_reset(void) {}
STUB void screen_lovers_reset(void) {}
STUB void screen_intro_skip_hint(float hold_fraction) { (void)hold_fraction; }
STUB void screen_click_to_play(void) {}
