#pragma once
#include <cstdint>

// The window metrics record the UI layer fills each frame (ui_get_window_metrics). The game UI does not
// define it yet; this is the least the input module needs, and the UI's own definition replaces this file.
struct ui_window_metrics_t {
    float window_width, window_height;
    float framebuffer_width, framebuffer_height;
    float safe_left, safe_right, safe_top, safe_bottom;  // window points; 0 on the desktop
    uint8_t touch_layout;
    uint8_t layout_b;     // a second layout byte; set, the touch controls go compact
    uint32_t layout_value;  // 0 on the desktop
};
