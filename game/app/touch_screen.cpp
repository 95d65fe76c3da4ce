// The run's touch controls and portrait overlay, fed from the input layer's touch state. Zones come
// from the last finished layout, so they follow the drawn buttons one frame behind.
#include "game/app/game_input.h"
#include "game/ui/touch_controls.h"

void screen_touch_controls(const char* label, uint8_t carrying, float progress) {
    const touch_controls_t* t = input_touch_state();
    touch_controls_draw(t, label, carrying, progress);
    if (!t->visible) return;
    input_touch_circle_t zones[4];
    touch_controls_zones(t, zones);
    static const int32_t numbers[4] = {INPUT_TOUCH_STICK, INPUT_TOUCH_JUMP, INPUT_TOUCH_STRIKE, INPUT_TOUCH_INTERACT};
    for (int i = 0; i < 4; i++) input_set_touch_zone(numbers[i], zones[i]);
}

void screen_rotate_device(void) { rotate_device_draw(); }
