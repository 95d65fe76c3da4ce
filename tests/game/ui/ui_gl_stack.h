#pragma once
// Test-only: the engine services the game UI needs on a current GL context (graphics, files,
// resources with the mesh, texture, shader and animation handlers, materials, atlases, fonts,
// input), then ui_init and the game and UI-screens packs from <binary dir>/bin/assets.
#include <cstdlib>
#include <string>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "engine/core/file_slots.h"
#include "engine/core/hash.h"
#include "engine/core/input.h"
#include "engine/core/window.h"
#include "engine/gfx/anim.h"
#include "engine/gfx/font.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gfx_assets.h"
#include "engine/gfx/material.h"
#include "engine/resource/atlas.h"
#include "engine/resource/resource.h"
#include "game/ui/ui_runtime.h"
#include "tests/engine/gfx/gfx_game_desc.h"

// A hidden window of w x h with an OpenGL 3.3 core context made current; the window record gets
// its sizes. False when there is no display.
inline bool ui_gl_window_open(int w, int h, const char* title) {
    if (!glfwInit()) return false;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(w, h, title, nullptr, nullptr);
    if (!window) return false;
    glfwMakeContextCurrent(window);
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(window, &fw, &fh);
    g_ov_window.width = g_ov_window.framebuffer_width = (uint32_t)fw;
    g_ov_window.height = g_ov_window.framebuffer_height = (uint32_t)fh;
    return true;
}

// The test program's window as a test environment: register once with
//   ::testing::AddGlobalTestEnvironment(new UiGlWindow(W, H, "title"));
#ifdef GTEST_API_
class UiGlWindow : public ::testing::Environment {
   public:
    UiGlWindow(int w, int h, const char* title) : w_(w), h_(h), title_(title) {}
    void SetUp() override { ASSERT_TRUE(ui_gl_window_open(w_, h_, title_)); }

   private:
    int w_, h_;
    const char* title_;
};
#endif

// The build folder the test runs for (OV_BINARY_DIR), where bin/assets holds the packs.
inline std::string ui_gl_binary_dir(void) {
    const char* b = getenv("OV_BINARY_DIR");
    return b ? b : ".";
}

// Empty graphics frames that let the resource system load and activate, and fonts build.
inline void ui_gl_pump(int frames = 1) {
    for (int i = 0; i < frames; i++) {
        ov_gfx_begin_frame();
        ov_gfx_end_frame();
        ov_res_update();
        ov_font_update();
    }
}

inline void ui_gl_stack_start(void) {
    ov_gfx_desc_t d = gfx_game_desc();
    ov_gfx_init(&d);
    ov_file_init();
    ov_res_init(nullptr);
    gfx_register_asset_handlers();
    ov_material_pool_desc_t mp = {16};
    ov_material_init(&mp);
    ov_atlas_init();
    ov_font_pool_desc_t fp = {4};
    ov_font_init(&fp);
    ov_anim_init(512);
    ov_input_init();
    ui_init();
}

// 1 when both loads started.
inline bool ui_gl_stack_load_packs(const std::string& binary_dir) {
    uint32_t game = ov_hash32("vess/game");
    if (ov_res_mount(game, 10) != 0) return false;
    if (ov_res_load_pack(game, (binary_dir + "/bin/assets/game.ovpack").c_str()) != 0) return false;
    return ui_load_screens_pack((binary_dir + "/bin/assets/ui_screens.ovpack").c_str());
}

inline void ui_gl_stack_stop(void) {
    ui_shutdown();
    ov_font_shutdown();
    ov_material_shutdown();
    ov_atlas_shutdown();
    // The resource system deactivates the pack's live skeletons, skins and clips on the way out.
    ov_res_shutdown();
    ov_anim_shutdown();
    ov_file_shutdown();
    ov_gfx_shutdown();
    ov_input_shutdown();
}
