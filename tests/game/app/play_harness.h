#pragma once
// What the GL play tests share: the program's own start-up and shutdown against an empty save folder,
// frames through app_frame's steps at a fixed 60 Hz step (drawn or not), keys and the mouse through the
// window event queue the way GLFW feeds them, clicks on UI elements found by id, and pictures read back
// before they are shown and written as PNGs under artifacts/. Include it from one file per test program.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "engine/core/input.h"
#include "engine/core/window.h"
#include "engine/gfx/gfx.h"
#include "engine/ui/ui.h"
#include "game/app/app.h"
#include "game/app/film.h"
#include "game/app/game_context.h"
#include "game/ui/ui_runtime.h"
#include "tests/support/gl_readback.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace play {

namespace fs = std::filesystem;

// A fresh, empty save folder for this process.
inline fs::path empty_storage(const char* tag) {
    fs::path storage = fs::temp_directory_path() / (std::string(tag) + "_" + std::to_string(getpid()));
    fs::remove_all(storage);
    fs::create_directories(storage);
    setenv("GAME_STORAGE_ROOT", storage.c_str(), 1);
    return storage;
}

// The program's start-up as main runs it.
inline void start_game() {
#if defined(__SANITIZE_ADDRESS__)
    // The GL driver and the system libraries keep what they allocate at start-up; our modules'
    // leaks are checked by their own unit tests.
    __lsan_disable();
#endif
    ov_engine_config_t engine = {"Corvessa"};
    ASSERT_EQ(ov_engine_init(&engine), 0);
    g_ov_window.title = "Corvessa";
    app_startup();
    // Other test programs open and close windows on the same X server: they take the focus (which lets
    // go of every key and button) and the real pointer enters and leaves ours. This test is the only
    // player: its keys and pointer go in through the event queue, so the server's are not listened to.
    if (GLFWwindow* window = (GLFWwindow*)g_ov_window.native) {
        glfwSetWindowFocusCallback(window, nullptr);
        glfwSetCursorPosCallback(window, nullptr);
        glfwSetCursorEnterCallback(window, nullptr);
        glfwSetMouseButtonCallback(window, nullptr);
        glfwSetScrollCallback(window, nullptr);
    }
    app_boot(&g_game);
    ASSERT_TRUE(app_can_run());
}

inline void stop_game() {
    app_pre_shutdown(&g_game);
    app_shutdown();
    ov_engine_shutdown();
}

// n frames; undrawn ones still run the whole update (the simulation, the flow, the save clock).
inline void frame(int n = 1, bool draw = true) {
    ov_app_set_render_enabled(draw ? 1 : 0);
    for (int i = 0; i < n; ++i) {
        g_ov_app.dt = 1.0f / 60.0f;
        g_ov_app.total_time += g_ov_app.dt;
        app_frame(g_ov_app.total_time);
    }
    ov_app_set_render_enabled(1);
}

inline void step(int n = 1) { frame(n, false); }

// Undrawn frames until the film's pictures are in: the packs load and activate over many frames, more
// on a busy machine. False when they never came.
inline bool wait_for_film_pictures() {
    for (int i = 0; i < 6000 && film_resources_state() == FILM_LOADING; ++i) step();
    return film_resources_state() == FILM_READY;
}

inline void key(ov_key_t k, bool down) { ov_winevent_push_key(k, down ? 1 : 0); }

// A key pressed and let go over two frames.
inline void tap(ov_key_t k, bool draw = false) {
    key(k, true);
    frame(1, draw);
    key(k, false);
    frame(1, draw);
}


// One drawn frame whose picture is read back before it is shown, and written as a PNG; returns the
// luma spread. The screen UI's element count of that frame goes to *ui_elements when asked; a test
// that frames its own view sets it in before_draw, between the frame's update and its draw.
inline float shoot(const char* name, int32_t* ui_elements = nullptr, void (*before_draw)() = nullptr) {
    app_draw_result_t result;
    g_ov_app.dt = 1.0f / 60.0f;
    g_ov_app.total_time += g_ov_app.dt;
    app_frame_begin(&g_input_snapshot);
    app_update(&g_game, &g_input_snapshot);
    if (before_draw) before_draw();
    app_draw(&result, &g_game, &g_input_snapshot);
    gl_image_t img = gl_read_back();
    if (ui_elements) *ui_elements = ui_screen_context() ? ov_ui_element_count(ui_screen_context()) : 0;
    app_frame_present(&result);
    app_frame_end(&g_game);
    gl_save_png(img, name);
    float mean, spread;
    gl_luma_stats(img, &mean, &spread);
    return spread;
}

// Space held, undrawn frames, until the phase or the film gives way.
template <typename Done>
bool hold_space(Done done, int max_frames) {
    key(OV_KEY_SPACE, true);
    bool ok = false;
    for (int i = 0; i < max_frames; ++i) {
        if (done()) {
            ok = true;
            break;
        }
        step();
    }
    key(OV_KEY_SPACE, false);
    step();
    return ok;
}

// The window point at the centre of a screen-UI element laid out in the last drawn frame.
inline bool element_centre(const char* id, float* x, float* y) {
    ov_ui_context_t* ctx = ui_screen_context();
    if (!ctx) return false;
    ov_ui_bounds_t b;
    ov_ui_element_bounds(&b, ctx, ov_ui_id(id));
    if (!b.found) return false;
    ov_ui_point_t p;
    ov_ui_layout_to_screen(ctx, ov_ui_point_t{b.x + b.w / 2, b.y + b.h / 2}, &p);
    *x = p.x, *y = p.y;
    return true;
}

// The pointer moved onto the element, pressed and let go, one drawn frame each.
inline bool click(const char* id) {
    float x, y;
    if (!element_centre(id, &x, &y)) return false;
    ov_winevent_push_pointer(x, y, 0);
    frame();
    ov_winevent_push_pointer(x, y, 1);
    frame();
    ov_winevent_push_pointer(x, y, 0);
    frame();
    return true;
}

}  // namespace play
