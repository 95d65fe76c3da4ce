#pragma once
#include <cstdint>

#include "engine/core/input.h"
#include "game/ui/ui_runtime.h"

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

extern input_snapshot_t g_input_snapshot;

enum {
    INPUT_TOUCH_STICK = 0,
    INPUT_TOUCH_LOOK = 1,
    INPUT_TOUCH_JUMP = 2,
    INPUT_TOUCH_STRIKE = 3,
    INPUT_TOUCH_INTERACT = 4,
    INPUT_TOUCH_CONTROLS = 5,
};

// Window coordinates, y measured up from the bottom edge; a radius of 0 disables the circle.
struct input_touch_circle_t {
    float x, y, radius;
};

struct touch_controls_t {
    ui_window_metrics_t metrics;
    input_touch_circle_t zones[INPUT_TOUCH_CONTROLS];
    float stick_x, stick_y;  // stick output for display (right, forward)
    uint8_t control_held[INPUT_TOUCH_CONTROLS];
    uint8_t visible;
    uint8_t enabled;
    uint8_t portrait;
    uint8_t compact;  // the flow asks for a device rotation and holds the game
};

extern touch_controls_t g_touch_controls;

// Start-up hook; clears the module state (already clear at program start).
void input_startup(void);

// After ov_input_update: fills the snapshot from the engine input and runs mouse capture.
void input_snapshot_update(input_snapshot_t* snapshot);
void input_set_ui_rect_a(float x, float y, float width, float height);
void input_set_ui_rect_b(float x, float y, float width, float height);
uint8_t input_point_in_ui(float x, float y);
void input_set_capture_allowed(uint8_t allowed);

// Runs the on-screen touch controls and writes their effect into the snapshot.
void input_touch_update(input_snapshot_t* snapshot, const ui_window_metrics_t* metrics);
void input_set_touch_enabled(uint8_t enabled);
void input_touch_clear(void);
const touch_controls_t* input_touch_state(void);
// Zones outside 0-4 are ignored with one log line (the index comes from screen code).
void input_set_touch_zone(int32_t index, input_touch_circle_t circle);
// The snapshot slot holding a claimed control, or null; a claim whose touch is gone is dropped.
input_pointer_t* input_touch_zone(input_snapshot_t* snapshot, int32_t control);
// The game view may use the pointer without a click-to-play step; always so on the desktop.
uint8_t input_pointer_ready(void);
