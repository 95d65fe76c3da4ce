// Test-only: one hidden window with an OpenGL 3.3 core context for a whole test program
// (Mesa llvmpipe under Xvfb), and the leak-check switch for code that loads the GL driver.
#pragma once

#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "engine/core/window.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// The GL driver keeps (and on unload loses) allocations of its own; they are not ours to report.
#define OV_TEST_IGNORE_DRIVER_LEAKS __lsan::ScopedDisabler no_leak_checks
#else
#define OV_TEST_IGNORE_DRIVER_LEAKS
#endif

// The window and context stay until the program ends: the GL driver is loaded once and stays
// loaded, so its own start-up allocations are not reported as leaks.
inline GLFWwindow* g_test_gl_window = nullptr;

// Register once per program:
//   ::testing::AddGlobalTestEnvironment(new TestGlContext("gfx test"));
// Tests whose main pass draws into the window itself give the picture's size: the window is then
// mapped, since an unmapped window's framebuffer keeps the size it was created with.
class TestGlContext : public ::testing::Environment {
   public:
    explicit TestGlContext(const char* title, int width = 0, int height = 0)
        : title_(title), width_(width), height_(height) {}
    void SetUp() override {
        ASSERT_TRUE(glfwInit());
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        const bool sized = width_ > 0 && height_ > 0;
        glfwWindowHint(GLFW_VISIBLE, sized ? GLFW_TRUE : GLFW_FALSE);
        g_test_gl_window = glfwCreateWindow(sized ? width_ : 64, sized ? height_ : 64, title_, nullptr, nullptr);
        ASSERT_NE(g_test_gl_window, nullptr);
        glfwMakeContextCurrent(g_test_gl_window);
        // The window module is not started here; passes on the default framebuffer read its size.
        int w = 64, h = 64;
        if (sized) glfwGetFramebufferSize(g_test_gl_window, &w, &h);
        g_ov_window.framebuffer_width = (uint32_t)w;
        g_ov_window.framebuffer_height = (uint32_t)h;
    }

   private:
    const char* title_;
    int width_, height_;
};
