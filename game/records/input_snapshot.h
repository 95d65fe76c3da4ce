#pragma once
// The game's input of one frame as the app's input layer fills it and the run reads it.
#include <cstdint>

#include "engine/core/input.h"

// One engine pointer as the game sees it: the engine layout with in_ui where the engine has ended.
struct input_pointer_t {
    int32_t id;
    float x, y;  // framebuffer pixels
    float dx, dy;
    float scroll_x, scroll_y;
    float pressure;
    uint8_t kind;
    uint8_t active;
    uint8_t in_ui;  // lies in one of the two UI rectangles
    ov_pointer_button_t buttons[OV_POINTER_BUTTONS];
};

// The game's input of one frame, whatever the device; zeroed and refilled every frame.
struct input_snapshot_t {
    uint8_t any_input;
    uint8_t escape_pressed;
    uint8_t a_down, d_down, w_down, s_down;
    uint8_t z_down, x_down;
    uint8_t jump_pressed;
    uint8_t interact_pressed;
    uint8_t interact_down;
    uint8_t punch_pressed;
    uint8_t enter_pressed;
    uint8_t r_pressed;
    float stick_forward, stick_right;  // -1..1
    float look_dx, look_dy;            // pixels; look_dy positive upwards
    uint8_t mouse_captured;
    input_pointer_t pointers[OV_INPUT_POINTERS];
};
