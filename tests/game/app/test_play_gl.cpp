// The game as the player meets it, on a real OpenGL context with the built packs: the program's own
// start-up, Space held through the film and the level intro, then W held from the closet. Frames go
// through app_frame's steps with a fixed 60 Hz step; keys go in through the window event queue the
// way GLFW feeds them. Pictures of the level intro and of play are written under artifacts/.
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "engine/core/input.h"
#include "engine/core/window.h"
#include "engine/gfx/gfx.h"
#include "game/app/app.h"
#include "game/app/film.h"
#include "game/app/game_context.h"
#include "game/heist/run.h"
#include "game/save/progress.h"
#include "game/ui/ui_runtime.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace fs = std::filesystem;

namespace {

// Keys the test holds. Other tests' windows on the same X server take the focus now and then, and
// a focus loss lets go of every key; holding means saying "down" again before every frame.
bool s_held[OV_KEY_COUNT];

void push_held_keys(void) {
    for (int k = 0; k < OV_KEY_COUNT; ++k)
        if (s_held[k]) ov_winevent_push_key((ov_key_t)k, 1);
}

void frame(int n = 1) {
    for (int i = 0; i < n; ++i) {
        push_held_keys();
        g_ov_app.dt = 1.0f / 60.0f;
        g_ov_app.total_time += g_ov_app.dt;
        app_frame(g_ov_app.total_time);
    }
}

void key(ov_key_t k, bool down) {
    s_held[k] = down;
    ov_winevent_push_key(k, down ? 1 : 0);
}

// One frame whose picture is read back before it is shown, and written as a PNG.
float shoot(const char* name) {
    app_draw_result_t result;
    push_held_keys();
    g_ov_app.dt = 1.0f / 60.0f;
    g_ov_app.total_time += g_ov_app.dt;
    app_frame_begin(&g_input_snapshot);
    app_update(&g_game, &g_input_snapshot);
    app_draw(&result, &g_game, &g_input_snapshot);
    int w = (int)g_ov_window.framebuffer_width, h = (int)g_ov_window.framebuffer_height;
    std::vector<uint8_t> px((size_t)w * h * 4);
    EXPECT_TRUE(ov_gfx_read_pixels(0, 0, 0, w, h, px.data(), (uint32_t)px.size()));
    app_frame_present(&result);
    app_frame_end(&g_game);
    const char* bin = getenv("OV_BINARY_DIR");
    fs::path dir = fs::path(bin ? bin : ".") / "artifacts";
    fs::create_directories(dir);
    stbi_write_png((dir / name).string().c_str(), w, h, 4, px.data(), w * 4);
    // Spread of the luma: a blank or flat picture has almost none.
    double sum = 0, sq = 0;
    for (size_t i = 0; i < (size_t)w * h; ++i) {
        double y = 0.3 * px[i * 4] + 0.59 * px[i * 4 + 1] + 0.11 * px[i * 4 + 2];
        sum += y, sq += y * y;
    }
    double n = (double)w * h, mean = sum / n;
    return (float)std::sqrt(std::fmax(sq / n - mean * mean, 0.0));
}

TEST(PlayGL, FromTheFilmIntoTheCorridor) {
#if defined(__SANITIZE_ADDRESS__)
    // The GL driver and the system libraries keep what they allocate at start-up; our modules'
    // leaks are checked by their own unit tests.
    __lsan_disable();
#endif
    fs::path storage = fs::temp_directory_path() / ("corvessa_play_" + std::to_string(getpid()));
    fs::remove_all(storage);
    fs::create_directories(storage);
    setenv("GAME_STORAGE_ROOT", storage.c_str(), 1);

    ov_engine_config_t engine = {"Corvessa"};
    ASSERT_EQ(ov_engine_init(&engine), 0);
    g_ov_window.title = "Corvessa";
    app_startup();
    app_boot(&g_game);
    ASSERT_TRUE(app_can_run());
    // A returning player: the first play's how-to screen is not what this walks through.
    g_progress.howto_seen = 1;

    // The film: frames until its pictures are in (the packs load and activate over many frames, more
    // on a busy machine), then Space held until it gives way.
    for (int i = 0; i < 6000 && film_resources_state() == FILM_LOADING; ++i) frame();
    ASSERT_EQ(film_resources_state(), FILM_READY);
    key(OV_KEY_SPACE, true);
    for (int i = 0; i < 240 && app_film_progress(nullptr, nullptr); ++i) frame();
    key(OV_KEY_SPACE, false);
    ASSERT_EQ(app_film_progress(nullptr, nullptr), 0) << "the film never gave way";
    ASSERT_EQ(g_game.phase, GAME_PHASE_INTRO);

    // The level intro shows the floor, then Space hands over to play.
    frame(40);
    EXPECT_GT(shoot("play_level_intro.png"), 8.0f);
    key(OV_KEY_SPACE, true);
    for (int i = 0; i < 240 && g_game.phase == GAME_PHASE_INTRO; ++i) frame();
    key(OV_KEY_SPACE, false);
    ASSERT_EQ(g_game.phase, GAME_PHASE_RUN);
    frame(10);
    ASSERT_EQ(g_game.paused, 0);
    // The screens pack (portraits, tower, outfit pictures) was mounted after the first frame and its
    // atlas goes live while she waits in the closet.
    for (int i = 0; i < 3000 && !ui_screens_atlas_ready(); ++i) frame();
    EXPECT_TRUE(ui_screens_atlas_ready());

    // The camera follows her: it hangs near her, not at the origin.
    heist_run_t* run = &g_game.run;
    phys_vec3_t start = player_position(run);
    const follow_camera_t& cam = g_game.camera;
    EXPECT_LT(std::hypot(cam.eye_x - start.x, cam.eye_z - start.z), 4.0f);
    EXPECT_GT(shoot("play_start.png"), 8.0f);

    // She faces the closet door from inside: W takes her out into the corridor.
    EXPECT_EQ(run->room, run->level->start_room);
    key(OV_KEY_W, true);
    frame(90);
    key(OV_KEY_W, false);
    frame(5);
    phys_vec3_t now = player_position(run);
    EXPECT_GT(std::hypot(now.x - start.x, now.z - start.z), 2.0f);
    EXPECT_NE(run->room, run->level->start_room);
    EXPECT_GT(shoot("play_corridor.png"), 8.0f);

    app_pre_shutdown(&g_game);
    app_shutdown();
    ov_engine_shutdown();
    fs::remove_all(storage);
}

}  // namespace
