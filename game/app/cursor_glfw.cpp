#include "game/app/cursor.h"

#include <GLFW/glfw3.h>

#include "engine/core/window.h"

static GLFWwindow* cursor_window(void) { return (GLFWwindow*)g_ov_window.native; }

// From what the window's callbacks keep: asking GLFW for focus and size each frame would be two
// round trips to the X server.
static uint8_t cursor_focus_centre(int32_t* centre_x, int32_t* centre_y) {
    if (!cursor_window() || !ov_window_focused()) return 0;
    if (g_ov_window.width == 0 || g_ov_window.height == 0 || g_ov_window.width > 0x7FFFFFFFu ||
        g_ov_window.height > 0x7FFFFFFFu)
        return 0;
    *centre_x = (int32_t)(g_ov_window.width / 2);
    *centre_y = (int32_t)(g_ov_window.height / 2);
    return 1;
}

static void cursor_capture(int32_t centre_x, int32_t centre_y) {
    GLFWwindow* w = cursor_window();
    if (!w) return;
    // Disabled mode hides the cursor and keeps it in the window; we still recentre ourselves each frame.
    glfwSetInputMode(w, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
    glfwSetCursorPos(w, (double)centre_x, (double)centre_y);
}

static void cursor_release(void) {
    GLFWwindow* w = cursor_window();
    if (w) glfwSetInputMode(w, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
}

static uint8_t cursor_read(double* x, double* y) {
    GLFWwindow* w = cursor_window();
    if (!w) return 0;
    glfwGetCursorPos(w, x, y);
    return 1;
}

static void cursor_move(double x, double y) {
    GLFWwindow* w = cursor_window();
    if (w) glfwSetCursorPos(w, x, y);
}

static const input_cursor_backend_t s_glfw_backend = {
    cursor_focus_centre, cursor_capture, cursor_release, cursor_read, cursor_move,
};

const input_cursor_backend_t* input_cursor_glfw(void) { return &s_glfw_backend; }
