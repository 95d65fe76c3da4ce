#pragma once
#include <cstdint>

// The application fills max_pixel_ratio, title, resizable, width and height before ov_window_init;
// the module keeps the sizes current.
struct ov_window_t {
    float max_pixel_ratio;
    const char* title;  // null means "Orvane"
    uint8_t resizable;
    uint32_t width, height;                           // screen coordinates
    uint32_t framebuffer_width, framebuffer_height;   // window size times pixel_ratio, rounded
    float pixel_ratio;                                // clamped to 1..max_pixel_ratio
    void* native;                                     // the GLFW window
};

extern ov_window_t g_ov_window;

// Opens the window with an OpenGL 3.3 core context current; every failure stops the program.
void ov_window_init(void);
// Runs the window callbacks for pending events, then refreshes the sizes when they changed.
void ov_window_poll(void);
// 1 while the window has the keyboard focus (as GLFW last reported it); 0 without a window.
uint8_t ov_window_focused(void);
void ov_window_refresh_size(void);
void ov_window_update_metrics(float width, float height, float ratio);
// 1 when the window should close; also 1 when there is no window.
uint8_t ov_window_should_close(void);
void ov_window_request_close(void);
void ov_window_swap_buffers(void);
// 0 off, 2 adaptive where the driver has it (else on), anything else on.
void ov_window_set_vsync(int32_t mode);
void ov_window_set_fullscreen(uint8_t on);
void ov_window_shutdown(void);

// Safe-area insets in window points; a desktop window has none.
float ov_window_safe_area_left(void);
float ov_window_safe_area_right(void);
float ov_window_safe_area_top(void);
float ov_window_safe_area_bottom(void);

// Engine key code for a GLFW key, or -1 for keys the engine does not know.
int32_t ov_window_translate_key(int32_t glfw_key);
