// The run's touch controls and portrait overlay, fed from the input layer's touch state. The zones
// are read from each finished layout at the UI frame's end, so they match the buttons just drawn and
// go to zero on a frame that does not draw them.
#include "game/app/game_input.h"
#include "game/ui/touch_controls.h"

void screen_touch_controls(const char* label, uint8_t carrying, float progress) {
    const touch_controls_t* t = input_touch_state();
    touch_controls_draw(t, label, carrying, progress);
}

void screen_touch_controls_input(void) {
    const touch_controls_t* t = input_touch_state();
    if (!touch_controls_shown(t)) return;
    input_touch_circle_t zones[4];
    touch_controls_zones(t, zones);
    static const int32_t numbers[4] = {INPUT_TOUCH_STICK, INPUT_TOUCH_JUMP, INPUT_TOUCH_STRIKE, INPUT_TOUCH_INTERACT};
    for (int i = 0; i < 4; i++) input_set_touch_zone(numbers[i], zones[i]);
}

void screen_rotate_device(void) { rotate_device_draw(); }
