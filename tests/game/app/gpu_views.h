#pragma once
// Fixed views of the three floors for the GPU benchmark and the reference-shading test: the real
// game started against an empty save with a fixed seed, its window at 1280x720, played to each view
// in turn and then frozen there (drawn without updates, so every frame shows the same picture).
#include "game/app/intro.h"
#include "game/heist/player.h"
#include "game/heist/run.h"
#include "game/save/progress.h"
#include "tests/game/app/play_harness.h"

namespace gpu_views {

using play::frame;
using play::key;
using play::step;

// One frame of the frozen world: drawn, not updated, so every frame shows the same picture; read
// back into *picture when asked.
inline void draw_frozen(gl_image_t* picture = nullptr) {
    app_draw_result_t result;
    app_frame_begin(&g_input_snapshot);
    app_draw(&result, &g_game, &g_input_snapshot);
    if (picture) *picture = gl_read_back();
    app_frame_present(&result);
    app_frame_end(&g_game);
}

struct view_t {
    const char* name;
    int stage;  // the views are reached in this order along one play
};

inline const view_t k_views[] = {{"f1_intro", 0}, {"f1_start_room", 1}, {"f1_corridor", 2}, {"f2_open_plan", 3},
                          {"f3_lab", 4}};
inline int s_stage = -1;
inline bool s_started = false;
inline play::fs::path s_storage;

// Brings the game to a start room on floor f (0-based), playing, with the floor uploaded.
inline void enter_floor(int32_t f) {
    flow_start_level(&g_game, f);
    flow_begin_intro(&g_game, 0);
    flow_begin_play(&g_game);
    step(4);
    frame(30);
}

inline void settle_at(float x, float z, float yaw) {
    player_teleport(&g_game.run, x, z, yaw);
    step(60);
    frame(10);
}

// Moves the play on to the view's stage; false when the game did not get there.
inline bool reach(int stage, std::string* error) {
    if (!s_started) {
        s_storage = play::empty_storage("corvessa_gpu_views");
        play::start_game();
        g_progress.howto_seen = 1;
        g_progress.seed_base = 0x5eed1234u;  // the same NPCs and loot every run
        if (GLFWwindow* window = (GLFWwindow*)g_ov_window.native) glfwSetWindowSize(window, 1280, 720);
        for (int i = 0; i < 20 && g_ov_window.framebuffer_width != 1280; ++i) frame(1, false);
        s_started = true;
        if (g_ov_window.framebuffer_width != 1280 || g_ov_window.framebuffer_height != 720) {
            *error = "the window would not take 1280x720";
            return false;
        }
        if (!play::wait_for_film_pictures()) {
            *error = "the film's pictures never came";
            return false;
        }
        key(OV_KEY_SPACE, true);
        for (int i = 0; i < 240 && app_film_progress(nullptr, nullptr); ++i) step();
        key(OV_KEY_SPACE, false);
    }
    while (s_stage < stage) {
        switch (++s_stage) {
            case 0:  // the level intro's first shot
                step(34);
                frame(6);
                break;
            case 1:  // the closet, close behind her
                key(OV_KEY_SPACE, true);
                for (int i = 0; i < 240 && g_game.phase == GAME_PHASE_INTRO; ++i) step();
                key(OV_KEY_SPACE, false);
                step(4);
                frame(6);
                break;
            case 2:  // out into the corridor
                key(OV_KEY_W, true);
                step(90);
                key(OV_KEY_W, false);
                step(1);
                frame(4);
                break;
            case 3:
                enter_floor(1);
                settle_at(22.0f, -4.0f, 3.14159265f);
                break;
            case 4:
                enter_floor(2);
                settle_at(25.0f, -7.0f, 3.14159265f);
                break;
        }
    }
    if (g_game.phase != GAME_PHASE_INTRO && g_game.phase != GAME_PHASE_RUN) {
        *error = "the play left the floor before the view";
        return false;
    }
    return true;
}

inline constexpr int k_view_count = (int)(sizeof k_views / sizeof *k_views);

inline void stop() {
    if (s_started) play::stop_game();
    s_started = false;
    if (!s_storage.empty()) play::fs::remove_all(s_storage);
}

}  // namespace gpu_views
