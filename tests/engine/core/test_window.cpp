/*
 * Tests the window layer over GLFW, from pure functions up to a live window. The first tests need
 * no window: key translation, pixel ratio and framebuffer size arithmetic, and the answers and
 * fatal stops when no window is open. The later ones open a real window and follow events from
 * GLFW callbacks through the poll into the window's size fields, or into the input buffer, which
 * ov_input_update then turns into key, text and pointer state. The window's state lives in the
 * global g_ov_window, so tests that change it save it first and put it back.
 */
#include "engine/core/window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/input.h"
#include "engine/core/log.h"
#include "tests/support/gl_test_context.h"

namespace {

TEST(WindowKeys, TranslationCoversExactlyTheEngineKeys) {
    std::vector<int> hits(OV_KEY_COUNT, 0);
    int total = 0;
    // The range starts at GLFW_KEY_UNKNOWN, which is -1, and ends one past the last key, so the
    // lookup's bounds are tried on both sides.
    for (int key = GLFW_KEY_UNKNOWN; key <= GLFW_KEY_LAST + 1; key++) {
        int32_t code = ov_window_translate_key(key);
        if (code < 0) continue;
        ASSERT_LT(code, OV_KEY_COUNT) << key;
        hits[code]++;
        total++;
    }
    // 69 hits in total with exactly one per code make the mapping one to one: two GLFW keys
    // sharing a code would fail here or in the loop below.
    EXPECT_EQ(total, 69);
    for (int code = 0; code < OV_KEY_COUNT; code++) EXPECT_EQ(hits[code], 1) << code;
}

TEST(WindowKeys, TableMatchesTheEngineCodes) {
    struct Case {
        int glfw;
        int32_t code;
    };
    // The codes form runs: letters 0 to 25, digits 26 to 35, arrows 36 to 39, F1 to F12 at 51 to
    // 62. Checking both ends of a run catches a shift that the one-to-one test above would miss.
    const Case cases[] = {
        {GLFW_KEY_A, 0},           {GLFW_KEY_E, 4},          {GLFW_KEY_W, 22},          {GLFW_KEY_Z, 25},
        {GLFW_KEY_0, 26},          {GLFW_KEY_9, 35},         {GLFW_KEY_UP, 36},         {GLFW_KEY_DOWN, 37},
        {GLFW_KEY_LEFT, 38},       {GLFW_KEY_RIGHT, 39},     {GLFW_KEY_SPACE, 40},      {GLFW_KEY_ENTER, 41},
        {GLFW_KEY_ESCAPE, 42},     {GLFW_KEY_TAB, 43},       {GLFW_KEY_BACKSPACE, 44},  {GLFW_KEY_LEFT_SHIFT, 45},
        {GLFW_KEY_RIGHT_SHIFT, 46}, {GLFW_KEY_LEFT_CONTROL, 47}, {GLFW_KEY_RIGHT_CONTROL, 48},
        {GLFW_KEY_LEFT_ALT, 49},   {GLFW_KEY_RIGHT_ALT, 50}, {GLFW_KEY_F1, 51},         {GLFW_KEY_F12, 62},
        {GLFW_KEY_DELETE, 63},     {GLFW_KEY_INSERT, 64},    {GLFW_KEY_HOME, 65},       {GLFW_KEY_END, 66},
        {GLFW_KEY_PAGE_UP, 67},    {GLFW_KEY_PAGE_DOWN, 68},
        // Dropped keys.
        {GLFW_KEY_KP_0, -1},       {GLFW_KEY_KP_ENTER, -1},  {GLFW_KEY_COMMA, -1},      {GLFW_KEY_F13, -1},
        {GLFW_KEY_CAPS_LOCK, -1},  {GLFW_KEY_LEFT_SUPER, -1}, {GLFW_KEY_RIGHT_SUPER, -1}, {GLFW_KEY_MENU, -1},
        {GLFW_KEY_UNKNOWN, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(ov_window_translate_key(c.glfw), c.code) << c.glfw;
}

// Saves the global window state around each test, because ov_window_update_metrics writes its
// results there and the tests also change the ratio limit in it.
class WindowMetrics : public ::testing::Test {
protected:
    void SetUp() override { saved_ = g_ov_window; }
    void TearDown() override { g_ov_window = saved_; }
    ov_window_t saved_;
};

TEST_F(WindowMetrics, RatioIsClampedAndSizesRounded) {
    struct Case {
        float max_ratio, width, height, ratio;
        float want_ratio;
        uint32_t want_fb_width, want_fb_height;
    };
    // The ratio is held between 1 and max_ratio, and each framebuffer side is the window side
    // times that ratio, rounded: 101 * 1.5 = 151.5 gives 152, and 10 * 1.24 = 12.4 gives 12. In
    // the last row the limit itself is below 1, and the lower bound of 1 wins.
    const Case cases[] = {
        {2.0f, 1672, 941, 1.0f, 1.0f, 1672, 941},
        {2.0f, 800, 600, 3.0f, 2.0f, 1600, 1200},  // display scale above the limit
        {2.0f, 800, 600, 0.5f, 1.0f, 800, 600},    // below 1
        {2.0f, 800, 600, NAN, 2.0f, 1600, 1200},   // NaN counts as the limit
        {2.0f, 800, 600, INFINITY, 2.0f, 1600, 1200},
        {2.0f, 800, 600, -3.0f, 1.0f, 800, 600},
        {2.0f, 0, 0, 1.0f, 1.0f, 0, 0},  // minimised
        {2.0f, 0, 600, 2.0f, 2.0f, 0, 1200},
        {3.0f, 101, 51, 1.5f, 1.5f, 152, 77},  // halves round away from zero
        {1.25f, 10, 10, 1.24f, 1.24f, 12, 12},
        {0.5f, 10, 10, 2.0f, 1.0f, 10, 10},
    };
    for (const Case& c : cases) {
        // The limit is not an argument: the update reads it from the global, so it has to be set
        // before the call.
        g_ov_window.max_pixel_ratio = c.max_ratio;
        ov_window_update_metrics(c.width, c.height, c.ratio);
        EXPECT_FLOAT_EQ(g_ov_window.pixel_ratio, c.want_ratio) << c.width << " " << c.ratio;
        EXPECT_EQ(g_ov_window.width, (uint32_t)c.width);
        EXPECT_EQ(g_ov_window.height, (uint32_t)c.height);
        EXPECT_EQ(g_ov_window.framebuffer_width, c.want_fb_width) << c.width << " " << c.ratio;
        EXPECT_EQ(g_ov_window.framebuffer_height, c.want_fb_height) << c.height << " " << c.ratio;
    }
}

TEST(WindowNoWindow, ShouldCloseWithoutAWindow) {
    // With no window the answer is already 1, so a loop that runs until close ends at once. A
    // close request changes nothing, and the safe area insets read 0.
    EXPECT_EQ(ov_window_should_close(), 1);
    ov_window_request_close();
    EXPECT_EQ(ov_window_should_close(), 1);
    EXPECT_EQ(ov_window_safe_area_left(), 0.0f);
    EXPECT_EQ(ov_window_safe_area_bottom(), 0.0f);
}

TEST(WindowDeathTest, FailuresAndMisuseStop) {
    // The death statements run in child processes, but the assignments between them happen in this
    // one and would leak into later tests without the restore further down.
    ov_window_t saved = g_ov_window;
    // One zero side is enough to be refused, even though the height is valid.
    g_ov_window.width = 0;
    g_ov_window.height = 941;
    EXPECT_DEATH(ov_window_init(),
                 "ERROR \\[window\\] g_ov_window width/height must be set before ov_window_init\\(\\)");
    g_ov_window.width = 1672;
    g_ov_window.height = 941;
    // Clearing the display variables inside the statement affects the child alone. The parent
    // keeps them, which the tests that open a window under X depend on.
    EXPECT_DEATH(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            ov_window_init();
        },
        "ERROR \\[window\\] GLFW-init: code=0x000100[0-9A-F][0-9A-F] \"[^\"]+\"");
    EXPECT_DEATH(ov_window_update_metrics(NAN, 10.0f, 1.0f), "ov_window_update_metrics: invalid size");
    EXPECT_DEATH(ov_window_update_metrics(-1.0f, 10.0f, 1.0f), "ov_window_update_metrics: invalid size");
    // An infinite limit is fatal, whereas an infinite ratio passed as the argument is just clamped
    // to the limit.
    g_ov_window.max_pixel_ratio = INFINITY;
    EXPECT_DEATH(ov_window_update_metrics(1.0f, 1.0f, 1.0f), "ov_window_update_metrics: invalid max_pixel_ratio");
    // The saved state comes back before the last two checks, which expect it to hold no window.
    g_ov_window = saved;
    EXPECT_DEATH(ov_window_swap_buffers(), "ov_window_swap_buffers: no window");
    EXPECT_DEATH(ov_window_poll(), "ov_window_poll: no window");
}

// Under the virtual X server from here on.
class WindowGl : public ::testing::Test {
protected:
    // Width and height must be set before ov_window_init, which stops the process if they are 0.
    // Input starts after the window, and one update then empties its queue.
    void SetUp() override {
        saved_ = g_ov_window;
        g_ov_window.width = 1672;
        g_ov_window.height = 941;
        g_ov_window.title = "Corvessa";
        g_ov_window.resizable = 1;
        OV_TEST_IGNORE_DRIVER_LEAKS;
        ov_window_init();
        ov_input_init();
        // Whatever an earlier window queued (its focus loss, say) is not this test's.
        ov_input_update();
    }
    // Input goes down before the window, the reverse of SetUp. The saved state is copied back
    // last, because ov_window_shutdown still needs the fields of the open window.
    void TearDown() override {
        ov_input_shutdown();
        {
            OV_TEST_IGNORE_DRIVER_LEAKS;
            ov_window_shutdown();
        }
        g_ov_window = saved_;
    }
    GLFWwindow* native() const { return (GLFWwindow*)g_ov_window.native; }
    ov_window_t saved_;
};

TEST_F(WindowGl, OpensTheGameWindowAndClosesOnRequest) {
    ASSERT_NE(native(), nullptr);
    EXPECT_EQ(g_ov_window.width, 1672u);
    EXPECT_EQ(g_ov_window.height, 941u);
    // At a ratio of exactly 1 the framebuffer has the same size as the window, which the next two
    // checks rely on.
    EXPECT_EQ(g_ov_window.pixel_ratio, 1.0f);
    EXPECT_EQ(g_ov_window.framebuffer_width, 1672u);
    EXPECT_EQ(g_ov_window.framebuffer_height, 941u);
    // Major times ten plus minor gives one comparable number: 3.3 becomes 33 and 4.6 becomes 46.
    int version = glfwGetWindowAttrib(native(), GLFW_CONTEXT_VERSION_MAJOR) * 10 +
                  glfwGetWindowAttrib(native(), GLFW_CONTEXT_VERSION_MINOR);
    EXPECT_GE(version, 33);  // drivers may hand out a newer core context
    EXPECT_EQ(glfwGetWindowAttrib(native(), GLFW_OPENGL_PROFILE), GLFW_OPENGL_CORE_PROFILE);
    EXPECT_EQ(glfwGetWindowAttrib(native(), GLFW_RESIZABLE), GLFW_TRUE);
    EXPECT_EQ(glfwGetCurrentContext(), native());

    ov_window_poll();
    ov_window_swap_buffers();
    EXPECT_EQ(ov_window_should_close(), 0);
    ov_window_request_close();
    EXPECT_EQ(ov_window_should_close(), 1);
}

TEST_F(WindowGl, VsyncResizeAndFullscreen) {
    std::vector<std::string> lines;
    // The lambda captures nothing, so it converts to a plain function pointer, and the vector
    // travels through the user pointer. Lines from other channels are filtered out, as they would
    // upset the count below.
    auto sink = [](int32_t, const char* channel, const char* text, void* user) {
        if (std::string(channel) == "window") ((std::vector<std::string>*)user)->push_back(text);
    };
    ov_log_add_sink(sink, &lines);
    ov_window_set_vsync(0);
    ov_window_set_vsync(1);
    // Mode 2 asks for adaptive vsync. Modes 0 and 1 are expected to log nothing, so a single line
    // in the list can come only from this call.
    ov_window_set_vsync(2);
    ov_log_remove_sink(sink, &lines);
    // GLFW needs a current context for this query; the fixture's window provides it.
    bool tear = glfwExtensionSupported("GLX_EXT_swap_control_tear");
    if (tear) {
        EXPECT_TRUE(lines.empty());
    } else {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "adaptive vsync not supported, falling back to vsync on");
    }

    // The X server resizes in its own time, so the loop waits for the event, at most 50 times 0.02
    // s, or about one second. If the size does not arrive, the checks after the loop fail rather
    // than hang.
    glfwSetWindowSize(native(), 800, 600);
    for (int i = 0; i < 50 && g_ov_window.width != 800; i++) {
        glfwWaitEventsTimeout(0.02);
        ov_window_poll();
    }
    EXPECT_EQ(g_ov_window.width, 800u);
    EXPECT_EQ(g_ov_window.height, 600u);
    EXPECT_EQ(g_ov_window.framebuffer_width, 800u);
    EXPECT_EQ(g_ov_window.framebuffer_height, 600u);

    // Fullscreen and back returns to the windowed rectangle.
    ov_window_set_fullscreen(0);  // already windowed: nothing happens
    EXPECT_EQ(glfwGetWindowMonitor(native()), nullptr);
    ov_window_set_fullscreen(1);
    // GLFW returns a monitor only for a fullscreen window, so non-null here means the switch took
    // place.
    ASSERT_NE(glfwGetWindowMonitor(native()), nullptr);
    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
    for (int i = 0; i < 50 && g_ov_window.width != (uint32_t)mode->width; i++) {
        glfwWaitEventsTimeout(0.02);
        ov_window_poll();
    }
    EXPECT_EQ(g_ov_window.width, (uint32_t)mode->width);
    // Asking again while already fullscreen must not store the fullscreen rectangle as the
    // windowed one, or the way back would miss 800 x 600.
    ov_window_set_fullscreen(1);
    ov_window_set_fullscreen(0);
    EXPECT_EQ(glfwGetWindowMonitor(native()), nullptr);
    for (int i = 0; i < 50 && g_ov_window.width != 800; i++) {
        glfwWaitEventsTimeout(0.02);
        ov_window_poll();
    }
    EXPECT_EQ(g_ov_window.width, 800u);
    EXPECT_EQ(g_ov_window.height, 600u);
}

// Size and focus come from GLFW's callbacks: a poll with no size event asks the X server nothing
// (a size written behind the window's back stays), and one after a size event reads it once.
TEST_F(WindowGl, SizeAndFocusFollowTheCallbacks) {
    // GLFW's setters return the callback they replace, which gives the test the functions that
    // ov_window_init installed.
    GLFWwindowsizefun size = glfwSetWindowSizeCallback(native(), nullptr);
    GLFWframebuffersizefun fb = glfwSetFramebufferSizeCallback(native(), nullptr);
    GLFWwindowfocusfun focus = glfwSetWindowFocusCallback(native(), nullptr);
    ASSERT_TRUE(size && fb && focus);
    // Taken off GLFW, the callbacks run only when the test calls them.
    ov_window_poll();
    // 5 is a deliberately wrong width. It survives the next poll because no size event has come
    // in, and the size callback followed by a poll then brings back 1672.
    g_ov_window.width = 5;
    ov_window_poll();
    EXPECT_EQ(g_ov_window.width, 5u);
    size(native(), 1672, 941);
    ov_window_poll();
    EXPECT_EQ(g_ov_window.width, 1672u);
    // The framebuffer callback alone must also trigger a fresh read: the wrong height of 7 is
    // corrected without any window size event.
    g_ov_window.height = 7;
    fb(native(), 1672, 941);
    ov_window_poll();
    EXPECT_EQ(g_ov_window.height, 941u);

    focus(native(), GLFW_TRUE);
    EXPECT_EQ(ov_window_focused(), 1);
    focus(native(), GLFW_FALSE);
    EXPECT_EQ(ov_window_focused(), 0);
    ov_input_update();  // the focus loss is this test's
    glfwSetWindowSizeCallback(native(), size);
    glfwSetFramebufferSizeCallback(native(), fb);
    glfwSetWindowFocusCallback(native(), focus);
}

// Raw GLFW events are fed in through the callbacks and read back through the input API. Events are
// only queued until ov_input_update, so each group of calls is followed by one update before its
// checks.
TEST_F(WindowGl, CallbacksFeedTheEventBuffer) {
    g_ov_window.pixel_ratio = 1.0f;
    // The installed callbacks, taken back from GLFW and called as it would.
    GLFWkeyfun key = glfwSetKeyCallback(native(), nullptr);
    GLFWcharfun chr = glfwSetCharCallback(native(), nullptr);
    GLFWmousebuttonfun button = glfwSetMouseButtonCallback(native(), nullptr);
    GLFWscrollfun scroll = glfwSetScrollCallback(native(), nullptr);
    GLFWwindowfocusfun focus = glfwSetWindowFocusCallback(native(), nullptr);
    ASSERT_TRUE(key && chr && button && scroll && focus);
    glfwSetCursorPos(native(), 40.0, 30.0);

    key(native(), GLFW_KEY_W, 0, GLFW_PRESS, 0);
    key(native(), GLFW_KEY_KP_1, 0, GLFW_PRESS, 0);
    // 0x436 is a Cyrillic letter, outside ASCII, so a code point cut down to one byte would not
    // match below.
    chr(native(), 0x436);
    button(native(), GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    // The fourth mouse button must not turn up as one of the known ones; the check on the middle
    // button watches for that.
    button(native(), GLFW_MOUSE_BUTTON_4, GLFW_PRESS, 0);
    ov_input_update();
    EXPECT_EQ(ov_input_key_pressed(OV_KEY_W), 1);
    EXPECT_EQ(ov_input_any_key_pressed(), 1);
    uint32_t cp = 0;
    EXPECT_EQ(ov_input_read_text(&cp), 1);
    EXPECT_EQ(cp, 0x436u);
    EXPECT_EQ(ov_input_mouse_pressed(OV_MOUSE_LEFT), 1);
    EXPECT_EQ(g_ov_input.pointers[0].buttons[OV_MOUSE_MIDDLE].down, 0);

    // A repeat is not a new press: after this update W still counts as down but no longer as
    // pressed.
    key(native(), GLFW_KEY_W, 0, GLFW_REPEAT, 0);
    scroll(native(), 0.0, 1.0);
    ov_input_update();
    EXPECT_EQ(ov_input_key_pressed(OV_KEY_W), 0);
    EXPECT_EQ(ov_input_key_down(OV_KEY_W), 1);
    // GLFW reports a wheel turned up as +1, and the engine's scroll_y has the opposite sign.
    EXPECT_EQ(g_ov_input.pointers[0].scroll_y, -1.0f);  // wheel up

    // No release event came for W or the left button. Losing focus has to release both, or they
    // would stay stuck down while another window takes the input.
    focus(native(), GLFW_FALSE);
    ov_input_update();
    EXPECT_EQ(ov_input_key_released(OV_KEY_W), 1);
    EXPECT_EQ(ov_input_mouse_released(OV_MOUSE_LEFT), 1);
    // The window forgot its buttons too: the next move carries none.
    glfwSetCursorPos(native(), 41.0, 30.0);
    // The left button got no release of its own, so a button state remembered from before the
    // focus loss would show up here as left down again.
    button(native(), GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, 0);
    ov_input_update();
    EXPECT_EQ(g_ov_input.pointers[0].buttons[OV_MOUSE_LEFT].down, 0);
}

}  // namespace
