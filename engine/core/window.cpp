/*
 * Opens one GLFW window with an OpenGL 3.3 core context, keeps its size and pixel ratio in
 * g_ov_window and feeds its events to the input queue. The caller sets the size fields, then calls
 * ov_window_init; ov_window_poll runs the callbacks, which queue input or mark the size as
 * changed, and re-reads the size when marked. The queued events take effect at the next
 * ov_input_update. A null handle in s_window means no window, and the calls that cannot do without
 * one trap on it. GLFW wants window and event calls on the main thread.
 */
#include "engine/core/window.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "engine/core/input.h"
#include "engine/core/log.h"
#include "engine/core/trap.h"

// max_pixel_ratio, title and resizable are read from here, and width and height must be non-zero
// before init; afterwards the size fields hold the measured values.
ov_window_t g_ov_window = {
    2.0f,     // max_pixel_ratio
    nullptr,  // title
    1,        // resizable
    0, 0,     // width, height
    0, 0,     // framebuffer_width, framebuffer_height
    0.0f,     // pixel_ratio
    nullptr,  // native
};

static struct {
    GLFWwindow* handle;
    // The windowed rectangle to return to when leaving fullscreen.
    int windowed_x, windowed_y;
    int windowed_width, windowed_height;
    // Tracked here because the cursor callbacks carry no button state.
    uint8_t button_mask;  // bit 0 left, bit 1 right, bit 2 middle
    // Kept from GLFW's callbacks: asking the X server for them is a round trip, too dear per frame.
    uint8_t focused;
    uint8_t size_changed;  // a size or framebuffer callback came since the last refresh
} s_window;

// Maps a run of consecutive GLFW keys to a run of engine codes, so both sides must count up
// together.
struct ov_key_range_t {
    int32_t glfw_first;
    int32_t glfw_last;
    int32_t first_code;
};

// GLFW keys the engine knows; everything else (keypad, punctuation, F13 and up, Caps Lock, super keys) is dropped.
static const ov_key_range_t k_key_table[] = {
    {GLFW_KEY_A, GLFW_KEY_Z, OV_KEY_A},
    {GLFW_KEY_0, GLFW_KEY_9, OV_KEY_0},
    {GLFW_KEY_F1, GLFW_KEY_F12, OV_KEY_F1},
    {GLFW_KEY_SPACE, GLFW_KEY_SPACE, OV_KEY_SPACE},
    {GLFW_KEY_ESCAPE, GLFW_KEY_ESCAPE, OV_KEY_ESCAPE},
    {GLFW_KEY_ENTER, GLFW_KEY_ENTER, OV_KEY_ENTER},
    {GLFW_KEY_TAB, GLFW_KEY_TAB, OV_KEY_TAB},
    {GLFW_KEY_BACKSPACE, GLFW_KEY_BACKSPACE, OV_KEY_BACKSPACE},
    {GLFW_KEY_INSERT, GLFW_KEY_INSERT, OV_KEY_INSERT},
    {GLFW_KEY_DELETE, GLFW_KEY_DELETE, OV_KEY_DELETE},
    {GLFW_KEY_RIGHT, GLFW_KEY_RIGHT, OV_KEY_RIGHT},
    {GLFW_KEY_LEFT, GLFW_KEY_LEFT, OV_KEY_LEFT},
    {GLFW_KEY_DOWN, GLFW_KEY_DOWN, OV_KEY_DOWN},
    {GLFW_KEY_UP, GLFW_KEY_UP, OV_KEY_UP},
    {GLFW_KEY_PAGE_UP, GLFW_KEY_PAGE_UP, OV_KEY_PAGE_UP},
    {GLFW_KEY_PAGE_DOWN, GLFW_KEY_PAGE_DOWN, OV_KEY_PAGE_DOWN},
    {GLFW_KEY_HOME, GLFW_KEY_HOME, OV_KEY_HOME},
    {GLFW_KEY_END, GLFW_KEY_END, OV_KEY_END},
    {GLFW_KEY_LEFT_SHIFT, GLFW_KEY_LEFT_SHIFT, OV_KEY_LSHIFT},
    {GLFW_KEY_LEFT_CONTROL, GLFW_KEY_LEFT_CONTROL, OV_KEY_LCTRL},
    {GLFW_KEY_LEFT_ALT, GLFW_KEY_LEFT_ALT, OV_KEY_LALT},
    {GLFW_KEY_RIGHT_SHIFT, GLFW_KEY_RIGHT_SHIFT, OV_KEY_RSHIFT},
    {GLFW_KEY_RIGHT_CONTROL, GLFW_KEY_RIGHT_CONTROL, OV_KEY_RCTRL},
    {GLFW_KEY_RIGHT_ALT, GLFW_KEY_RIGHT_ALT, OV_KEY_RALT},
};

// GLFW_KEY_C lies 2 past the start of the A-Z row and so gives OV_KEY_A + 2 = 2. Keys outside the
// table give -1.
int32_t ov_window_translate_key(int32_t glfw_key) {
    for (const ov_key_range_t& r : k_key_table) {
        if (glfw_key >= r.glfw_first && glfw_key <= r.glfw_last) return r.first_code + (glfw_key - r.glfw_first);
    }
    return -1;
}

static void window_on_key(GLFWwindow*, int key, int, int action, int) {
    int32_t code = ov_window_translate_key(key);
    if (code < 0) return;
    // Repeats are sent as down; ov_input_apply_key sets no new edge for a key already held.
    ov_winevent_push_key(code, (action == GLFW_PRESS || action == GLFW_REPEAT) ? 1 : 0);
}

static void window_on_char(GLFWwindow*, unsigned int codepoint) { ov_winevent_push_char(codepoint); }

static void window_on_cursor_pos(GLFWwindow*, double x, double y) {
    ov_winevent_push_pointer(x, y, s_window.button_mask);
}

static void window_on_cursor_enter(GLFWwindow* window, int entered) {
    if (entered) {
        double x = 0.0, y = 0.0;
        // The enter callback has no position, so it is asked for. Pushing it brings back a pointer
        // that a leave has ended.
        glfwGetCursorPos(window, &x, &y);
        ov_winevent_push_pointer(x, y, s_window.button_mask);
    } else {
        ov_winevent_push_leave();
    }
}

static void window_on_mouse_button(GLFWwindow* window, int button, int action, int) {
    if (button < 0 || button > 2) return;
    // GLFW numbers left, right and middle 0, 1 and 2, so the button number is the mask bit: middle
    // gives 4.
    uint8_t bit = (uint8_t)(1u << button);
    if (action == GLFW_PRESS) s_window.button_mask |= bit;
    if (action == GLFW_RELEASE) s_window.button_mask &= (uint8_t)~bit;
    double x = 0.0, y = 0.0;
    glfwGetCursorPos(window, &x, &y);
    // The release must be queued before the leave, since ov_input_mouse_leave does nothing while a
    // button is held.
    ov_winevent_push_pointer(x, y, s_window.button_mask);
    // A drag released outside the window: the pointer is gone now, not at the next move.
    if (s_window.button_mask == 0 && !glfwGetWindowAttrib(window, GLFW_HOVERED)) ov_winevent_push_leave();
}

static void window_on_scroll(GLFWwindow* window, double x, double y) {
    // A scroll is dropped when no mouse pointer is active, so a position goes into the queue with
    // it. The flush replays positions before scrolls.
    if (glfwGetWindowAttrib(window, GLFW_HOVERED)) {
        double cx = 0.0, cy = 0.0;
        glfwGetCursorPos(window, &cx, &cy);
        ov_winevent_push_pointer(cx, cy, s_window.button_mask);
    }
    // Wheel up is a negative engine scroll.
    ov_winevent_push_scroll((float)x, (float)-y);
}

static void window_on_focus(GLFWwindow*, int focused) {
    s_window.focused = focused ? 1 : 0;
    if (focused) return;
    // A bit left set would show the button as held at the next cursor move.
    s_window.button_mask = 0;
    ov_winevent_focus_lost();
}

static void window_on_size(GLFWwindow*, int, int) { s_window.size_changed = 1; }

static uint32_t window_round_size(float value) {
    // Half away from zero; out-of-range values are held to what the field can store.
    float r = roundf(value);
    // Written as a negation so that NaN also ends up as 0.
    if (!(r > 0.0f)) return 0;
    // The bound is 2^32 because UINT32_MAX has no exact float; a product that overflowed to
    // infinity lands here as well.
    if (r >= 4294967296.0f) return UINT32_MAX;
    return (uint32_t)r;
}

// The ratio is limited to max_pixel_ratio first and raised to 1 last, so 1 wins even over a
// smaller maximum. With a maximum of 2 and a ratio of 3, a width of 800 gives a framebuffer width
// of 1600; a ratio of 1.5 turns 801 into 1201.5 and so 1202.
void ov_window_update_metrics(float width, float height, float ratio) {
    OV_CHECK(std::isfinite(width) && std::isfinite(height) && width >= 0.0f && height >= 0.0f,
             "ov_window_update_metrics: invalid size %fx%f", (double)width, (double)height);
    float max_ratio = g_ov_window.max_pixel_ratio;
    OV_CHECK(std::isfinite(max_ratio), "ov_window_update_metrics: invalid max_pixel_ratio %f", (double)max_ratio);
    float r = std::isnan(ratio) ? max_ratio : fminf(max_ratio, ratio);
    r = fmaxf(1.0f, r);
    g_ov_window.pixel_ratio = r;
    g_ov_window.width = window_round_size(width);
    g_ov_window.height = window_round_size(height);
    g_ov_window.framebuffer_width = window_round_size(width * r);
    g_ov_window.framebuffer_height = window_round_size(height * r);
}

void ov_window_refresh_size(void) {
    OV_CHECK(s_window.handle, "ov_window_refresh_size: no window");
    int w = 0, h = 0, fw = 0, fh = 0;
    // The window size is in screen coordinates and the framebuffer size in pixels; 2560 over 1280
    // gives a ratio of 2.
    glfwGetWindowSize(s_window.handle, &w, &h);
    glfwGetFramebufferSize(s_window.handle, &fw, &fh);
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    // A minimised window reports width 0; its ratio is 1.
    float ratio = w > 0 ? (float)fw / (float)w : 1.0f;
    if ((uint32_t)w == g_ov_window.width && (uint32_t)h == g_ov_window.height && ratio == g_ov_window.pixel_ratio) {
        return;
    }
    ov_window_update_metrics((float)w, (float)h, ratio);
}

// The last GLFW error's code and description; a missing description reads as empty.
static int window_last_error(const char** description) {
    const char* text = nullptr;
    // glfwGetError also clears the error, so it can be read only once.
    int code = glfwGetError(&text);
    *description = text ? text : "";
    return code;
}

// The machine cannot give the program a window: one clear line, then exit status 1.
[[noreturn]] static void window_environment_exit(const char* why) {
    ov_log_printf(OV_LOG_ERROR, "window", "cannot start: %s", why);
    fflush(stdout);
    fflush(stderr);
    exit(1);
}

void ov_window_init(void) {
    OV_CHECK(!s_window.handle, "ov_window_init: window already open");
    // A missing size is the caller's mistake and traps, unlike the environment failures below,
    // which exit with status 1.
    if (g_ov_window.width == 0 || g_ov_window.height == 0) {
        ov_log_printf(OV_LOG_ERROR, "window", "g_ov_window width/height must be set before ov_window_init()");
        ov_trap("ov_window_init: no window size");
    }
    if (!glfwInit()) {
        // No display to open a window on is the machine's state, not a fault of ours: say so and
        // end with status 1, without a core dump.
        const char* text = nullptr;
        int code = window_last_error(&text);
        ov_log_printf(OV_LOG_ERROR, "window", "GLFW-init: code=0x%08X \"%s\"", (unsigned)code, text);
        window_environment_exit("no display to open the window on (is DISPLAY or WAYLAND_DISPLAY set?)");
    }
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_RESIZABLE, g_ov_window.resizable ? GLFW_TRUE : GLFW_FALSE);
    const char* title = g_ov_window.title ? g_ov_window.title : "Orvane";
    uint32_t width = g_ov_window.width, height = g_ov_window.height;
    // GLFW takes int sizes; anything beyond that cannot be a window.
    int w = width > 0x7FFFFFFFu ? 0x7FFFFFFF : (int)width;
    int h = height > 0x7FFFFFFFu ? 0x7FFFFFFF : (int)height;
    GLFWwindow* window = glfwCreateWindow(w, h, title, nullptr, nullptr);
    if (!window) {
        const char* text = nullptr;
        // The text belongs to GLFW and does not outlive glfwTerminate, so it is logged before that
        // call.
        int code = window_last_error(&text);
        ov_log_printf(OV_LOG_ERROR, "window",
                      "context-create: GLFW code=0x%08X requested=3.3-core debug=%d size=%ux%u \"%s\"",
                      (unsigned)code, 0, width, height, text);
        glfwTerminate();
        window_environment_exit("the display offers no OpenGL 3.3 core context");
    }
    s_window.handle = window;
    s_window.button_mask = 0;
    s_window.size_changed = 0;
    // The focus callback reports only changes, so the starting value is read here.
    s_window.focused = glfwGetWindowAttrib(window, GLFW_FOCUSED) ? 1 : 0;
    glfwMakeContextCurrent(window);
    // The granted size can differ from the requested one, so g_ov_window takes over what GLFW
    // reports.
    ov_window_refresh_size();
    glfwGetWindowPos(window, &s_window.windowed_x, &s_window.windowed_y);
    s_window.windowed_width = (int)g_ov_window.width;
    s_window.windowed_height = (int)g_ov_window.height;
    g_ov_window.native = window;
    glfwSetKeyCallback(window, window_on_key);
    glfwSetCharCallback(window, window_on_char);
    glfwSetCursorPosCallback(window, window_on_cursor_pos);
    glfwSetCursorEnterCallback(window, window_on_cursor_enter);
    glfwSetMouseButtonCallback(window, window_on_mouse_button);
    glfwSetScrollCallback(window, window_on_scroll);
    glfwSetWindowFocusCallback(window, window_on_focus);
    glfwSetWindowSizeCallback(window, window_on_size);
    glfwSetFramebufferSizeCallback(window, window_on_size);
    // Acts on the current context, so it must follow glfwMakeContextCurrent.
    glfwSwapInterval(1);
}

void ov_window_poll(void) {
    OV_CHECK(s_window.handle, "ov_window_poll: no window");
    // The callbacks run inside this call; several size changes in one poll lead to a single
    // refresh.
    glfwPollEvents();
    // Asked again only when GLFW said the size changed, never in a steady frame.
    if (s_window.size_changed) {
        s_window.size_changed = 0;
        ov_window_refresh_size();
    }
}

uint8_t ov_window_focused(void) { return s_window.handle ? s_window.focused : 0; }

uint8_t ov_window_should_close(void) {
    // Without a window there is nothing to run a frame in.
    if (!s_window.handle) return 1;
    return glfwWindowShouldClose(s_window.handle) ? 1 : 0;
}

void ov_window_request_close(void) {
    if (!s_window.handle) return;
    // Sets the flag that ov_window_should_close reads; the window itself stays open until
    // shutdown.
    glfwSetWindowShouldClose(s_window.handle, GLFW_TRUE);
}

void ov_window_swap_buffers(void) {
    OV_CHECK(s_window.handle, "ov_window_swap_buffers: no window");
    glfwSwapBuffers(s_window.handle);
}

// 0 turns vsync off, 2 asks for the adaptive kind and any other value turns it on.
void ov_window_set_vsync(int32_t mode) {
    OV_CHECK(s_window.handle, "ov_window_set_vsync: no window");
    if (mode == 0) {
        glfwSwapInterval(0);
        return;
    }
    if (mode == 2) {
        if (glfwExtensionSupported("WGL_EXT_swap_control_tear") ||
            glfwExtensionSupported("GLX_EXT_swap_control_tear")) {
            // -1 lets a late frame swap at once instead of waiting for the next refresh; it needs
            // one of these extensions.
            glfwSwapInterval(-1);
            return;
        }
        ov_log_printf(OV_LOG_INFO, "window", "adaptive vsync not supported, falling back to vsync on");
    }
    glfwSwapInterval(1);
}

void ov_window_set_fullscreen(uint8_t on) {
    OV_CHECK(s_window.handle, "ov_window_set_fullscreen: no window");
    uint8_t is_fullscreen = glfwGetWindowMonitor(s_window.handle) ? 1 : 0;
    // on may be any non-zero value, so it is reduced to 0 or 1 before the comparison. Returning
    // here also keeps a repeated request from overwriting the saved windowed rectangle with the
    // fullscreen one.
    if ((on ? 1 : 0) == is_fullscreen) return;
    if (on) {
        GLFWmonitor* monitor = glfwGetPrimaryMonitor();
        const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
        if (!mode) {
            ov_log_printf(OV_LOG_WARN, "window", "set_fullscreen: no primary monitor, staying windowed");
            return;
        }
        glfwGetWindowPos(s_window.handle, &s_window.windowed_x, &s_window.windowed_y);
        glfwGetWindowSize(s_window.handle, &s_window.windowed_width, &s_window.windowed_height);
        glfwSetWindowMonitor(s_window.handle, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
    } else {
        glfwSetWindowMonitor(s_window.handle, nullptr, s_window.windowed_x, s_window.windowed_y,
                             s_window.windowed_width, s_window.windowed_height, GLFW_DONT_CARE);
    }
}

// Also works with no window open, as glfwTerminate does nothing when GLFW is not initialised. The
// sizes in g_ov_window stay as they were.
void ov_window_shutdown(void) {
    if (s_window.handle) glfwDestroyWindow(s_window.handle);
    s_window.handle = nullptr;
    s_window.button_mask = 0;
    s_window.focused = 0;
    g_ov_window.native = nullptr;
    glfwTerminate();
}

// No edge is reserved on this platform, so all four insets are 0.
float ov_window_safe_area_left(void) { return 0.0f; }
float ov_window_safe_area_right(void) { return 0.0f; }
float ov_window_safe_area_top(void) { return 0.0f; }
float ov_window_safe_area_bottom(void) { return 0.0f; }
