/*
 * Exercises the GLFW cursor backend in two settings. With no native window the two queries must
 * return 0 and the other calls must do no harm; with a real 640x360 window, capture, read, move
 * and release are followed through GLFW's own cursor mode. Both tests fetch the same function
 * table and depend on the state of the shared g_ov_window.
 */
#include <gtest/gtest.h>

#include "engine/core/window.h"
#include "game/app/cursor.h"
#include "tests/support/gl_test_context.h"

TEST(CursorNoWindow, EverythingIsANoOp) {
    const input_cursor_backend_t* c = input_cursor_glfw();
    int32_t cx = -1, cy = -1;
    double x = 0, y = 0;
    EXPECT_EQ(c->focus_centre(&cx, &cy), 0);
    EXPECT_EQ(c->read(&x, &y), 0);
    c->capture(1, 2);
    c->move(1, 2);
    c->release();
}

TEST(CursorGl, CaptureHidesAndRecentres) {
    // The global window is saved here and put back at the end, so tests that follow find it
    // unchanged.
    ov_window_t saved = g_ov_window;
    g_ov_window.width = 640;
    g_ov_window.height = 360;
    g_ov_window.title = "Corvessa";
    {
        OV_TEST_IGNORE_DRIVER_LEAKS;
        ov_window_init();
    }
    GLFWwindow* w = (GLFWwindow*)g_ov_window.native;
    ASSERT_NE(w, nullptr);
    const input_cursor_backend_t* c = input_cursor_glfw();

    int32_t cx = -1, cy = -1;
    if (c->focus_centre(&cx, &cy)) {  // a bare X server may not hand out the focus
        EXPECT_EQ(cx, 320);
        EXPECT_EQ(cy, 180);
    }
    c->capture(320, 180);
    EXPECT_EQ(glfwGetInputMode(w, GLFW_CURSOR), GLFW_CURSOR_DISABLED);
    double x = 0, y = 0;
    ASSERT_EQ(c->read(&x, &y), 1);
    EXPECT_NEAR(x, 320.0, 1.0);
    EXPECT_NEAR(y, 180.0, 1.0);
    c->move(100, 50);
    ASSERT_EQ(c->read(&x, &y), 1);
    EXPECT_NEAR(x, 100.0, 1.0);
    EXPECT_NEAR(y, 50.0, 1.0);
    c->release();
    EXPECT_EQ(glfwGetInputMode(w, GLFW_CURSOR), GLFW_CURSOR_NORMAL);

    {
        OV_TEST_IGNORE_DRIVER_LEAKS;
        ov_window_shutdown();
    }
    g_ov_window = saved;
}
