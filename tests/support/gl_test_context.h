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
class TestGlContext : public ::testing::Environment {
   public:
    explicit TestGlContext(const char* title) : title_(title) {}
    void SetUp() override {
        ASSERT_TRUE(glfwInit());
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        g_test_gl_window = glfwCreateWindow(64, 64, title_, nullptr, nullptr);
        ASSERT_NE(g_test_gl_window, nullptr);
        glfwMakeContextCurrent(g_test_gl_window);
        // The window module is not started here; passes on the default framebuffer read its size.
        g_ov_window.framebuffer_width = 64;
        g_ov_window.framebuffer_height = 64;
    }

   private:
    const char* title_;
};
