#pragma once
#include <cstdint>

// Frame-consistent keyboard, mouse and touch state, rebuilt once per frame.

enum { OV_KEY_ESCAPE = 42, OV_KEY_COUNT = 69, OV_INPUT_MAX_POINTERS = 8, OV_INPUT_TEXT_RING = 32 };

typedef int32_t ov_key_t;

struct ov_pointer_button_t {
    uint8_t down;
    uint8_t pressed;
    uint8_t released;
};

struct ov_pointer_t {
    int32_t id;  // touch identifier, 0 for the mouse
    float x, y;  // framebuffer pixels
    float dx, dy;
    float scroll_x, scroll_y;
    float pressure;
    uint8_t kind;  // 0 mouse
    uint8_t active;
    uint8_t ended;
    ov_pointer_button_t buttons[3];  // left, right, middle
};

struct ov_input_state_t {
    ov_pointer_t pointers[OV_INPUT_MAX_POINTERS];  // 0 the mouse, 1-7 touch points
    uint32_t active_pointer;
    uint8_t key_down[OV_KEY_COUNT];
    uint8_t key_pressed[OV_KEY_COUNT];
    uint8_t key_released[OV_KEY_COUNT];
    uint32_t text_write, text_read;
    uint32_t text[OV_INPUT_TEXT_RING];
};

extern ov_input_state_t g_ov_input;
