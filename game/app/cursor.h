#pragma once
#include <cstdint>

// The narrow platform side of mouse capture. The default backend drives the GLFW window in g_ov_window.
struct input_cursor_backend_t {
    // 1 when the game window has the focus and its client area can be read; writes the client centre
    // (integer, window coordinates).
    uint8_t (*focus_centre)(int32_t* centre_x, int32_t* centre_y);
    // Hides the cursor, keeps it inside the window and puts it at the centre.
    void (*capture)(int32_t centre_x, int32_t centre_y);
    // Shows the cursor and lets it leave the window.
    void (*release)(void);
    // 1 and the cursor position in window coordinates, or 0 when it cannot be read.
    uint8_t (*read)(double* x, double* y);
    void (*move)(double x, double y);
};

const input_cursor_backend_t* input_cursor_glfw(void);
// Replaces the backend (tests drive a scripted one); null restores GLFW.
void input_set_cursor_backend(const input_cursor_backend_t* backend);
