// The game as the player meets it, on a real OpenGL context with the built packs: the program's own
// start-up, Space held through the film and the level intro, then W held from the closet. Frames go
// through app_frame's steps with a fixed 60 Hz step, drawn only before a picture; keys go in through
// the window event queue the way GLFW feeds them. Pictures of the level intro and of play are written under artifacts/,
// then each scripted floor's level intro at five moments and its lover on his sofa (lover_seat_floorN.png), each
// taken once the lover's model and clips are in, as a player sees him.
#include "engine/core/hash.h"
#include "engine/resource/resource.h"
#include "game/app/intro.h"
#include "game/chars/chars.h"
#include "game/heist/run.h"
#include "game/save/game_save.h"
#include "game/save/progress.h"
#include "tests/game/app/play_harness.h"

namespace {

using play::frame;
using play::key;
using play::shoot;
using play::step;

// The follow camera set on the floor's lover seat: 2 m in front of it and 1.1 m to his left, at eye
// height, looking at his lap.
void look_at_the_lover_seat() {
    const level_def_t* lv = g_game.run.level;
    const float fx = std::sin(lv->lover_seat_yaw), fz = std::cos(lv->lover_seat_yaw);
    follow_camera_t& cam = g_game.camera;
    cam.eye_x = lv->lover_seat_x + 2.0f * fx + 1.1f * fz;
    cam.eye_y = 1.45f;
    cam.eye_z = lv->lover_seat_z + 2.0f * fz - 1.1f * fx;
    cam.target_x = lv->lover_seat_x + 0.2f * fx;
    cam.target_y = 0.75f;
    cam.target_z = lv->lover_seat_z + 0.2f * fz;
}

// The program's whole start-up and shutdown twice in one process, as a host that starts the game
// again would: every engine and game module must come up again after its shutdown, and the second
// life draws the film like the first. The first life either just shows the film or plays into the
// first floor through its drawn level intro: nothing a played floor leaves behind outlives the
// shutdown (the second film once came out black).
void starts_again(const char* tag, bool play_a_floor) {
    play::fs::path storage = play::empty_storage(tag);
    for (int life = 0; life < 2; ++life) {
        SCOPED_TRACE(life);
        play::start_game();
        if (::testing::Test::HasFatalFailure()) return;
        // The second life loads the save with one "game" fragment, not two.
        EXPECT_EQ(game_save_fragment_count(), 1);
        ASSERT_TRUE(play::wait_for_film_pictures());
        char name[64];
        if (life == 0 && play_a_floor) {
            // Straight through the film, then drawn frames of the level intro and of play: the
            // intro's skip hint is the first text drawn, and the text batcher's handles must not
            // reach into the next life.
            ASSERT_TRUE(play::hold_space([] { return app_film_progress(nullptr, nullptr) == 0; }, 240));
            step(34);
            frame(6);
            ASSERT_TRUE(play::hold_space([] { return g_game.phase != GAME_PHASE_INTRO; }, 240));
            ASSERT_EQ(g_game.phase, GAME_PHASE_RUN);
            step(4);
            frame(5);
            snprintf(name, sizeof name, "%s_life1_floor.png", tag);
        } else {
            frame(3);
            snprintf(name, sizeof name, "%s_life%d_film.png", tag, life + 1);
        }
        EXPECT_GT(shoot(name), 8.0f);
        play::stop_game();
    }
    play::fs::remove_all(storage);
}

TEST(PlayGL, StartsAgainAfterShutdown) { starts_again("play_restart", false); }

TEST(PlayGL, StartsAgainAfterAPlayedFloor) { starts_again("play_restart_played", true); }

TEST(PlayGL, FromTheFilmIntoTheKitchen) {
    play::fs::path storage = play::empty_storage("corvessa_play");
    play::start_game();
    if (HasFatalFailure()) return;
    // Start-up only opens the game pack: the first frame reaches the screen while the pack is still
    // coming in, and shows the black the film fades in from. One piece a frame makes the order
    // certain however fast the machine reads.
    ov_res_set_read_budget(1e-6f);
    EXPECT_LT(shoot("play_first_frame.png"), 1.0f);
    EXPECT_EQ(ov_res_pack_state(ov_hash32("vess/game")), OV_PACK_RECEIVING);
    ov_res_set_read_budget(8.0f);
    // A returning player: the first play's how-to screen is not what this walks through.
    g_progress.howto_seen = 1;

    // The film: frames until its pictures are in (the packs load and activate over many frames, more
    // on a busy machine), then Space held until it gives way.
    ASSERT_TRUE(play::wait_for_film_pictures());
    key(OV_KEY_SPACE, true);
    for (int i = 0; i < 240 && app_film_progress(nullptr, nullptr); ++i) step();
    key(OV_KEY_SPACE, false);
    ASSERT_EQ(app_film_progress(nullptr, nullptr), 0) << "the film never gave way";
    ASSERT_EQ(g_game.phase, GAME_PHASE_INTRO);

    // The level intro shows the floor, then Space hands over to play. Only the frames before a
    // picture are drawn: the first drawn ones upload the floor.
    step(34);
    frame(6);
    EXPECT_GT(shoot("play_level_intro.png"), 8.0f);
    key(OV_KEY_SPACE, true);
    for (int i = 0; i < 240 && g_game.phase == GAME_PHASE_INTRO; ++i) step();
    key(OV_KEY_SPACE, false);
    ASSERT_EQ(g_game.phase, GAME_PHASE_RUN);
    step(4);
    frame(6);
    ASSERT_EQ(g_game.paused, 0);
    // The screens pack (portraits, tower, outfit pictures) was mounted after the first frame and its
    // atlas goes live while she waits in the closet.
    while (!ui_screens_atlas_ready()) step();
    EXPECT_TRUE(ui_screens_atlas_ready());

    // The camera follows her: it hangs near her, not at the origin.
    heist_run_t* run = &g_game.run;
    phys_vec3_t start = player_position(run);
    const follow_camera_t& cam = g_game.camera;
    EXPECT_LT(std::hypot(cam.eye_x - start.x, cam.eye_z - start.z), 4.0f);
    EXPECT_GT(shoot("play_start.png"), 8.0f);

    // She faces the closet door from inside: W takes her out into the kitchen.
    EXPECT_EQ(run->room, run->level->start_room);
    key(OV_KEY_W, true);
    step(90);
    key(OV_KEY_W, false);
    step(1);
    frame(4);
    phys_vec3_t now = player_position(run);
    EXPECT_GT(std::hypot(now.x - start.x, now.z - start.z), 2.0f);
    EXPECT_NE(run->room, run->level->start_room);
    EXPECT_GT(shoot("play_kitchen.png"), 8.0f);

    // Each scripted floor's level intro at fixed moments: the walk, the meeting, the fade over the
    // cut, the second shot on the heroine and its turn into the follow camera. The first drawn frames
    // of a floor upload it; each picture's frame then advances the intro to its moment.
    const float moments[] = {1.0f, 3.0f, 4.2f, 5.0f, 6.0f};
    for (int32_t floor = 0; floor < 3; ++floor) {
        flow_start_level(&g_game, floor);
        // The lover's first drawn frame asks for his model and clips; they come in over the next
        // frames. Without them he is missing from the pictures while the game draws him.
        frame(1);
        for (int i = 0; i < 6000 && !chars_lover_ready(g_game.run.level); ++i) step();
        ASSERT_TRUE(chars_lover_ready(g_game.run.level)) << "floor " << floor + 1 << ": the lover never came in";
        // Seen from the front and a little to the side, as she comes in from the closet.
        char seat_name[64];
        snprintf(seat_name, sizeof seat_name, "lover_seat_floor%d.png", (int)floor + 1);
        EXPECT_GT(shoot(seat_name, nullptr, look_at_the_lover_seat), 8.0f);
        flow_begin_intro(&g_game, 1);
        ASSERT_EQ(g_game.phase, GAME_PHASE_INTRO);
        frame(6);
        for (float t : moments) {
            g_game.time_in_phase = t - 1.0f / 60.0f;
            char name[64];
            snprintf(name, sizeof name, "intro_floor%d_t%.1f.png", (int)floor + 1, (double)t);
            float spread = shoot(name);
            ASSERT_EQ(g_game.phase, GAME_PHASE_INTRO);
            EXPECT_NEAR(g_game.time_in_phase, t, 1e-4f);
            // The fade is black over the cut; every other moment shows the floor.
            if (g_game.intro.fade < 0.5f) {
                EXPECT_GT(spread, 8.0f) << name;
            }
        }
    }

    play::stop_game();
    play::fs::remove_all(storage);
}

}  // namespace
