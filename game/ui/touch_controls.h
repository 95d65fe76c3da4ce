#pragma once
// Touch controls drawn from the input layer's touch state (nothing unless the touch layout shows),
// the zones they cover for the input layer, and the portrait overlay.
#include <cstdint>

#include "game/app/game_input.h"
#include "game/ui/ui_runtime.h"

// The controls draw (and publish zones) only on a visible, enabled, unblocked touch layout of real size.
bool touch_controls_shown(const touch_controls_t* t);
void touch_controls_draw(const touch_controls_t* t, const char* label, uint8_t carrying, float progress);
// Zones {centre x, centre y from the bottom, radius} in window points of the move, jump, strike and
// interact buttons of this frame's layout; zero for any not laid out.
void touch_controls_zones(const touch_controls_t* t, input_touch_circle_t out[4]);
void touch_knob_centre(float stick_x, float stick_y, float* x, float* y);
void rotate_device_draw(void);

void screen_touch_controls(const char* label, uint8_t carrying, float progress);
// Publishes the four zones from this frame's layout; run from the UI frame's end.
void screen_touch_controls_input(void);
void screen_rotate_device(void);
