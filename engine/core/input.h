#pragma once
#include <cstdint>

// Engine key code, 0-68.
typedef int32_t ov_key_t;

enum {
    OV_KEY_A = 0,
    OV_KEY_B = 1,
    OV_KEY_C = 2,
    OV_KEY_D = 3,
    OV_KEY_E = 4,
    OV_KEY_F = 5,
    OV_KEY_G = 6,
    OV_KEY_H = 7,
    OV_KEY_I = 8,
    OV_KEY_J = 9,
    OV_KEY_K = 10,
    OV_KEY_L = 11,
    OV_KEY_M = 12,
    OV_KEY_N = 13,
    OV_KEY_O = 14,
    OV_KEY_P = 15,
    OV_KEY_Q = 16,
    OV_KEY_R = 17,
    OV_KEY_S = 18,
    OV_KEY_T = 19,
    OV_KEY_U = 20,
    OV_KEY_V = 21,
    OV_KEY_W = 22,
    OV_KEY_X = 23,
    OV_KEY_Y = 24,
    OV_KEY_Z = 25,
    OV_KEY_0 = 26,
    OV_KEY_1 = 27,
    OV_KEY_2 = 28,
    OV_KEY_3 = 29,
    OV_KEY_4 = 30,
    OV_KEY_5 = 31,
    OV_KEY_6 = 32,
    OV_KEY_7 = 33,
    OV_KEY_8 = 34,
    OV_KEY_9 = 35,
    OV_KEY_UP = 36,
    OV_KEY_DOWN = 37,
    OV_KEY_LEFT = 38,
    OV_KEY_RIGHT = 39,
    OV_KEY_SPACE = 40,
    OV_KEY_ENTER = 41,
    OV_KEY_ESCAPE = 42,
    OV_KEY_TAB = 43,
    OV_KEY_BACKSPACE = 44,
    OV_KEY_LSHIFT = 45,
    OV_KEY_RSHIFT = 46,
    OV_KEY_LCTRL = 47,
    OV_KEY_RCTRL = 48,
    OV_KEY_LALT = 49,
    OV_KEY_RALT = 50,
    OV_KEY_F1 = 51,
    OV_KEY_F2 = 52,
    OV_KEY_F3 = 53,
    OV_KEY_F4 = 54,
    OV_KEY_F5 = 55,
    OV_KEY_F6 = 56,
    OV_KEY_F7 = 57,
    OV_KEY_F8 = 58,
    OV_KEY_F9 = 59,
    OV_KEY_F10 = 60,
    OV_KEY_F11 = 61,
    OV_KEY_F12 = 62,
    OV_KEY_DELETE = 63,
    OV_KEY_INSERT = 64,
    OV_KEY_HOME = 65,
    OV_KEY_END = 66,
    OV_KEY_PAGE_UP = 67,
    OV_KEY_PAGE_DOWN = 68,
    OV_KEY_COUNT = 69,
};

enum { OV_MOUSE_LEFT = 0, OV_MOUSE_RIGHT = 1, OV_MOUSE_MIDDLE = 2, OV_POINTER_BUTTONS = 3 };
enum { OV_INPUT_POINTERS = 8, OV_INPUT_TEXT_RING = 32 };

struct ov_pointer_button_t {
    uint8_t down;
    uint8_t pressed;
    uint8_t released;
};

struct ov_pointer_t {
    int32_t id;  // platform touch id; 0 for the mouse
    float x, y;  // framebuffer pixels
    float dx, dy;
    float scroll_x, scroll_y;
    float pressure;
    uint8_t kind;  // 0 the mouse, non-zero a touch
    uint8_t active;
    uint8_t ended;  // left (mouse) or lifted (touch) this frame
    ov_pointer_button_t buttons[OV_POINTER_BUTTONS];  // left, right, middle; for a touch, left is the contact
};

struct ov_input_state_t {
    ov_pointer_t pointers[OV_INPUT_POINTERS];  // 0 the mouse, 1-7 touch points
    uint32_t active_pointer;
    uint8_t key_down[OV_KEY_COUNT];
    uint8_t key_pressed[OV_KEY_COUNT];
    uint8_t key_released[OV_KEY_COUNT];
    uint32_t text_write;
    uint32_t text_read;
    uint32_t text[OV_INPUT_TEXT_RING];
};

extern ov_input_state_t g_ov_input;

void ov_input_init(void);
void ov_input_shutdown(void);
// Once per frame after ov_window_poll: clears last frame's edges, replays the window events, picks the active pointer.
void ov_input_update(void);

uint8_t ov_input_key_down(ov_key_t key);
uint8_t ov_input_key_pressed(ov_key_t key);
uint8_t ov_input_key_released(ov_key_t key);
uint8_t ov_input_any_key_pressed(void);
// Writes the next unread code point and returns 1; 0 when nothing is left.
uint8_t ov_input_read_text(uint32_t* out_codepoint);
uint8_t ov_input_mouse_down(int32_t button);
uint8_t ov_input_mouse_pressed(int32_t button);
uint8_t ov_input_mouse_released(int32_t button);

// Applying single events to the state; the replay uses these, and a touch platform calls the touch ones.
void ov_input_apply_key(ov_key_t key, uint8_t down);
void ov_input_push_text(uint32_t codepoint);
void ov_input_mouse_event(float x, float y, uint8_t button_mask);
void ov_input_mouse_leave(void);
void ov_input_mouse_scroll(float x, float y);
void ov_input_touch_begin(int32_t id, float x, float y, float pressure, uint8_t kind, uint8_t button_mask);
void ov_input_touch_move(int32_t id, float x, float y, float pressure, uint8_t button_mask);
void ov_input_touch_end(int32_t id);
void ov_input_release_keys(void);
void ov_input_release_pointers(void);
void ov_input_release_all(void);
// The last step of ov_input_update; a touch platform that applies events after the update calls it again.
void ov_input_choose_active_pointer(void);

// The window-event buffer, filled by the window callbacks between two updates. Full lists drop new events.
void ov_winevent_push_key(ov_key_t key, uint8_t down);
void ov_winevent_push_char(uint32_t codepoint);
// Positions in window coordinates; mask bit 0 left, bit 1 right, bit 2 middle.
void ov_winevent_push_pointer(double x, double y, uint8_t button_mask);
void ov_winevent_push_leave(void);
void ov_winevent_push_scroll(float x, float y);
void ov_winevent_focus_lost(void);
// Replays and empties the buffer (step of ov_input_update).
void ov_input_flush_events(void);
