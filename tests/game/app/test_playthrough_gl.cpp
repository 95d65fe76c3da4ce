// The whole game played through the way a player does, on a real OpenGL context with the built packs
// and an empty save folder: the film skipped, floor 1's intro and how-to, a run that punches the closet
// box open and bags its card, opens the lobby's box and the lounge's fridge, delivers the cards and
// leaves; the mission summary, a purchase in the shop, the lover selection, a second run that ends when
// the heart meter runs dry, the settings window's language switch, and a restart from the save. Input goes in only through the window event queue (keys and the pointer); the game
// state is read to steer and to check every phase change. Only the photographed frames and the menu
// frames are drawn; the rest run the whole update at the fixed 60 Hz step.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

#include "game/heist/level.h"
#include "game/heist/run.h"
#include "game/save/progress.h"
#include "tests/game/app/play_harness.h"

// A fixed seed: the save's seed base is taken from the clock on a fresh profile; this one is not.
extern "C" {
uint32_t __real__Z18progress_seed_basej(uint32_t fallback);
uint32_t __wrap__Z18progress_seed_basej(uint32_t) { return __real__Z18progress_seed_basej(0x5eedf00du); }
}

namespace {

using play::frame;
using play::hold_space;
using play::key;
using play::shoot;
using play::step;
using play::tap;

constexpr float kPi = 3.14159265f;

struct stopwatch_t {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last = start;
    void lap(const char* what) {
        auto now = std::chrono::steady_clock::now();
        printf("[playthrough] %-28s %6.1f s (total %6.1f s)\n", what,
               std::chrono::duration<double>(now - last).count(), std::chrono::duration<double>(now - start).count());
        fflush(stdout);
        last = now;
    }
};

// Keys held by the steering, pushed only when they change.
struct held_keys_t {
    bool w = false, z = false, x = false;
    void set(ov_key_t k, bool& state, bool down) {
        if (state != down) key(k, down);
        state = down;
    }
    void release() {
        set(OV_KEY_W, w, false);
        set(OV_KEY_Z, z, false);
        set(OV_KEY_X, x, false);
    }
};

float wrap(float a) { return std::remainder(a, 2 * kPi); }

heist_run_t* run() { return &g_game.run; }

// The camera yaw that looks from her towards (x, z): forward is (sin yaw, -cos yaw).
float yaw_to(float x, float z) {
    phys_vec3_t p = player_position(run());
    return std::atan2(x - p.x, -(z - p.z));
}

float distance_to(float x, float z) {
    phys_vec3_t p = player_position(run());
    return std::hypot(x - p.x, z - p.z);
}

// Turns the camera with X and Z until it looks at (x, z) within tol radians.
bool face(float x, float z, float tol = 0.06f, int max_frames = 240) {
    held_keys_t keys;
    bool ok = false;
    for (int i = 0; i < max_frames && g_game.phase == GAME_PHASE_RUN; ++i) {
        float d = wrap(yaw_to(x, z) - run()->camera_yaw);
        if (std::fabs(d) <= tol) {
            ok = true;
            break;
        }
        keys.set(OV_KEY_X, keys.x, d > 0);
        keys.set(OV_KEY_Z, keys.z, d < 0);
        step();
    }
    keys.release();
    step();
    return ok;
}

// Walks with W towards (x, z), steering with X and Z, until she is within reach of it.
bool walk_to(float x, float z, float reach, int max_frames = 600) {
    held_keys_t keys;
    bool ok = false;
    for (int i = 0; i < max_frames && g_game.phase == GAME_PHASE_RUN && !run()->run_over; ++i) {
        if (distance_to(x, z) <= reach) {
            ok = true;
            break;
        }
        float d = wrap(yaw_to(x, z) - run()->camera_yaw);
        keys.set(OV_KEY_X, keys.x, d > 0.05f);
        keys.set(OV_KEY_Z, keys.z, d < -0.05f);
        keys.set(OV_KEY_W, keys.w, std::fabs(d) < 0.5f);
        step();
    }
    keys.release();
    step(8);
    return ok;
}

// The nearest card lying loose, or -1.
int nearest_card() {
    int best = -1;
    float best_d = 1e9f;
    for (int i = 0; i < HEIST_MAX_CARDS; ++i) {
        const heist_card_t& c = run()->cards[i];
        if (!c.active || !phys_body_is_valid(c.body)) continue;
        phys_vec3_t q = phys_body_position(c.body);
        float d = distance_to(q.x, q.z);
        if (d < best_d) best = i, best_d = d;
    }
    return best;
}

// A free spot in the start room 0.9 m from (x, z) and more than 1.3 m from the bag point.
bool stand_point(float x, float z, float bag_x, float bag_z, float* out_x, float* out_z) {
    const level_def_t* lv = run()->level;
    const level_room_rect_t& r = lv->rects[lv->rooms[lv->start_room].first_rect];
    float best = 1e9f;
    for (float radius : {0.8f, 1.1f, 1.4f}) {
        for (int k = 0; k < 24 && best == 1e9f; ++k) {
            float a = 2 * kPi * (float)k / 24;
            float px = x + radius * std::sin(a), pz = z + radius * std::cos(a);
            if (px < r.in_x0 + 0.35f || px > r.in_x1 - 0.35f || pz < r.in_z0 + 0.35f || pz > r.in_z1 - 0.35f) continue;
            if (std::hypot(px - bag_x, pz - bag_z) < 1.3f) continue;
            float d = distance_to(px, pz);
            if (d < best) best = d, *out_x = px, *out_z = pz;
        }
    }
    return best < 1e9f;
}

// The prop slot placed at (x, z) in the start room.
int start_room_container() {
    const level_def_t* lv = run()->level;
    for (int k = 0; k < run()->prop_count; ++k) {
        const heist_prop_slot_t& s = run()->props[k];
        if (s.mode == LEVEL_PLACE_CONTAINER && s.room == lv->start_room && s.state == HEIST_PROP_PRESENT) return k;
    }
    return -1;
}

// The container placed nearest (x, z), or -1.
int container_near(float x, float z) {
    int best = -1;
    float best_d = 0.6f;
    for (int k = 0; k < run()->prop_count; ++k) {
        const heist_prop_slot_t& s = run()->props[k];
        if (s.mode != LEVEL_PLACE_CONTAINER || !s.body) continue;
        phys_vec3_t q = phys_body_position(s.body);
        float d = std::hypot(q.x - x, q.z - z);
        if (d < best_d) best = k, best_d = d;
    }
    return best;
}

// Faces a container from where she stands and punches until it is open.
bool punch_open(int slot) {
    phys_vec3_t at = phys_body_position(run()->props[slot].body);
    face(at.x, at.z);
    for (int i = 0; i < 4 && !run()->props[slot].opened; ++i) {
        tap(OV_KEY_F);
        step(40);
    }
    return run()->props[slot].opened;
}

// Picks up the nearest loose card into the bag with E; false when none went in. In the start room,
// within 1.2 m of the bag point with an empty bag, E means "leave": she reaches from further off.
bool bag_nearest_card() {
    const level_def_t* lv = run()->level;
    int32_t before = run()->bag_count + run()->cards_banked;
    for (int tries = 0; tries < 6 && run()->bag_count + run()->cards_banked == before; ++tries) {
        int card = nearest_card();
        if (card < 0) return false;
        phys_vec3_t at = phys_body_position(run()->cards[card].body);
        float sx = at.x, sz = at.z, reach = 0.8f;
        if (run()->in_start_room && run()->bag_count == 0) {
            if (!stand_point(at.x, at.z, lv->bag_x, lv->bag_z, &sx, &sz)) return false;
            reach = 0.15f;
        }
        walk_to(sx, sz, reach, 300);
        face(at.x, at.z, 0.1f);
        tap(OV_KEY_E);
        step(5);
    }
    return run()->bag_count + run()->cards_banked > before;
}

// Walks through the points in turn.
bool walk_path(std::initializer_list<std::pair<float, float>> points, float reach = 0.35f) {
    for (auto [x, z] : points)
        if (!walk_to(x, z, reach)) return false;
    return true;
}

// Frames drawn until the named element is laid out, then the screens' settle time (their buttons
// wake a quarter to a third of a second after they open).
bool wait_for(const char* id, int settle = 24, int max_frames = 30) {
    float x, y;
    for (int i = 0; i < max_frames; ++i) {
        if (play::element_centre(id, &x, &y)) {
            frame(settle);
            return true;
        }
        frame();
    }
    return false;
}

TEST(PlaythroughGL, FromAnEmptySaveToARestart) {
    stopwatch_t clock;
    play::fs::path storage = play::empty_storage("corvessa_playthrough");
    play::start_game();
    if (HasFatalFailure()) return;
    clock.lap("start-up");

    // ---- The film: frames until its pictures are in, a picture, then Space held until it gives way.
    ASSERT_EQ(app_film_progress(nullptr, nullptr), 1);
    ASSERT_TRUE(play::wait_for_film_pictures());
    frame(40);
    EXPECT_GT(shoot("playthrough_01_film.png"), 5.0f);
    ASSERT_TRUE(hold_space([] { return app_film_progress(nullptr, nullptr) == 0; }, 240)) << "the film never gave way";
    ASSERT_EQ(g_game.phase, GAME_PHASE_INTRO);
    EXPECT_EQ(g_game.floor, 0);
    EXPECT_EQ(g_game.intro_first_time, 1);
    clock.lap("film");

    // ---- Floor 1's level intro, photographed in its first shot, then skipped.
    step(34);
    frame(6);  // the scene's first drawn frames upload the floor
    EXPECT_EQ(g_game.phase, GAME_PHASE_INTRO);
    int32_t intro_elements = 0;
    EXPECT_GT(shoot("playthrough_02_intro.png", &intro_elements), 8.0f);
    EXPECT_LT(intro_elements, 20) << "no HUD over the intro";
    ASSERT_TRUE(hold_space([] { return g_game.phase != GAME_PHASE_INTRO; }, 240));
    ASSERT_EQ(g_game.phase, GAME_PHASE_RUN);
    EXPECT_TRUE(progress_intro_seen());
    clock.lap("level intro");

    // ---- A first play opens the how-to over the paused run: its button closes it.
    frame(3);
    ASSERT_EQ(g_game.howto_open, 1);
    EXPECT_EQ(g_game.paused, 1);
    EXPECT_GT(shoot("playthrough_03_howto.png"), 8.0f);
    ASSERT_TRUE(wait_for("howto/ok"));
    ASSERT_TRUE(play::click("howto/ok"));
    frame(2);
    ASSERT_EQ(g_game.howto_open, 0);
    ASSERT_EQ(g_game.paused, 0);
    EXPECT_EQ(g_progress.howto_seen, 1);

    // ---- Run 1: the closet's box punched open and its card bagged, then the lobby and the lounge.
    const level_def_t* lv = run()->level;
    ASSERT_EQ(run()->room, lv->start_room);
    int32_t ui_elements = 0;
    EXPECT_GT(shoot("playthrough_04_run_start.png", &ui_elements), 8.0f);
    EXPECT_GT(ui_elements, 20) << "the HUD was not laid out";
    int box = start_room_container();
    ASSERT_GE(box, 0) << "no container in the start room";
    phys_vec3_t box_at = phys_body_position(run()->props[box].body);
    ASSERT_TRUE(walk_to(box_at.x, box_at.z, 1.1f)) << "never reached the box";
    ASSERT_TRUE(punch_open(box)) << "the punch did not open the box";
    step(60);  // the cards land
    EXPECT_GT(shoot("playthrough_05_box_open.png", &ui_elements), 8.0f);
    EXPECT_GT(ui_elements, 20);
    ASSERT_TRUE(bag_nearest_card()) << "the closet box's card never reached the bag";
    EXPECT_EQ(run()->bag_count, 1);

    // Then out: the lobby's box behind the reception desk (an empty box still pays) and the lounge's
    // fridge, opened with E, with a card inside.
    // The closet opens into the kitchen; its door to the corridor leads on to the lobby's arch.
    ASSERT_TRUE(walk_path({{2.1f, -13.5f}, {2.1f, -11.9f}, {8.0f, -11.9f}, {8.0f, -13.6f}, {5.0f, -14.4f},
                           {5.0f, -16.6f}, {4.0f, -17.6f}, {3.9f, -20.0f}}));
    int lobby_box = container_near(4.6f, -20.6f);
    ASSERT_GE(lobby_box, 0);
    EXPECT_TRUE(punch_open(lobby_box));
    step(60);
    EXPECT_GT(shoot("playthrough_06_lobby.png"), 8.0f);
    ASSERT_TRUE(walk_path({{4.0f, -17.6f}, {5.0f, -16.6f}, {5.0f, -14.4f}, {8.0f, -13.6f}, {8.0f, -11.9f}, {6.0f, -10.0f},
                           {3.4f, -2.2f}, {2.6f, -1.4f}}));
    int fridge = container_near(2.6f, -0.4f);
    ASSERT_GE(fridge, 0);
    face(2.6f, -0.4f);
    for (int i = 0; i < 3 && !run()->props[fridge].opened; ++i) {
        tap(OV_KEY_E);
        step(30);
    }
    EXPECT_EQ(run()->props[fridge].opened, 1);
    step(60);
    EXPECT_GT(shoot("playthrough_07_fridge.png"), 8.0f);
    ASSERT_TRUE(bag_nearest_card()) << "the fridge's card never reached the bag";

    // Home to the bag: the cards are counted, then E held there leaves the floor.
    ASSERT_TRUE(walk_path({{3.4f, -2.2f}, {6.0f, -10.0f}, {5.0f, -11.9f}, {2.1f, -11.9f}, {2.1f, -13.4f}}));
    ASSERT_TRUE(walk_to(lv->bag_x, lv->bag_z, 0.6f)) << "never reached the bag point";
    for (int i = 0; i < 120 && run()->bag_count > 0; ++i) step();
    step(30);
    EXPECT_EQ(run()->bag_count, 0);
    EXPECT_EQ(run()->cards_banked, 2);
    EXPECT_EQ(run()->empty_containers, 1);
    EXPECT_EQ(run()->interaction_kind, INTERACT_LEAVE);
    key(OV_KEY_E, true);
    step(30);
    EXPECT_GT(shoot("playthrough_08_leaving.png"), 8.0f);
    for (int i = 0; i < 60 && !run()->run_over; ++i) step();
    key(OV_KEY_E, false);
    ASSERT_EQ(run()->run_over, 1) << "holding E at the bag never left the floor";
    EXPECT_EQ(run()->end_reason, HEIST_END_LEFT);
    clock.lap("run 1");

    // ---- The mission summary after the run's closing beat.
    for (int i = 0; i < 120 && g_game.phase == GAME_PHASE_RUN; ++i) step();
    ASSERT_EQ(g_game.phase, GAME_PHASE_SUMMARY);
    ASSERT_EQ(g_game.results.committed, 1);
    EXPECT_EQ(g_game.results.end_reason, HEIST_END_LEFT);
    EXPECT_EQ(g_game.results.loot_value, 3);  // two cheapest cards and an empty box
    EXPECT_EQ(g_game.results.credited, g_game.results.loot_value);
    EXPECT_EQ(g_progress.premium, g_game.results.wallet);
    EXPECT_EQ(progress_floor_runs(0), 1);
    ASSERT_TRUE(wait_for("mission-summary/continue"));
    EXPECT_GT(shoot("playthrough_09_summary.png"), 8.0f);
    ASSERT_TRUE(play::click("mission-summary/continue"));
    frame(2);
    ASSERT_EQ(g_game.phase, GAME_PHASE_RESULTS);
    clock.lap("summary");

    // ---- Results and shop: the first strength level bought with the run's pay.
    ASSERT_TRUE(wait_for("results/missions"));
    EXPECT_GT(shoot("playthrough_10_shop.png"), 8.0f);
    int32_t wallet = g_progress.premium, strike = g_progress.upgrade_strike;
    int32_t price = progress_upgrade_cost(0);
    ASSERT_TRUE(play::click("results/strength/buy"));
    frame(2);
    ASSERT_GE(wallet, price) << "the run paid too little for the cheapest upgrade";
    EXPECT_EQ(g_progress.upgrade_strike, strike + 1);
    EXPECT_EQ(g_progress.premium, wallet - price);
    EXPECT_GT(shoot("playthrough_11_bought.png"), 8.0f);
    ASSERT_TRUE(play::click("results/missions"));
    frame(2);
    ASSERT_EQ(g_game.phase, GAME_PHASE_LOVERS);
    clock.lap("shop");

    // ---- The lover selection: floor 2 stays locked until floor 1's prize is out; floor 1 again.
    ASSERT_TRUE(wait_for("lovers/1"));
    EXPECT_GT(shoot("playthrough_12_lovers.png"), 8.0f);
    int32_t next = progress_floor_unlocked() >= 1 ? 1 : 0;
    if (next == 0) {
        // Floor 2 opens only when floor 1's prize is carried out: its card starts nothing.
        ASSERT_TRUE(play::click("lovers/2"));
        frame(2);
        EXPECT_EQ(g_game.phase, GAME_PHASE_LOVERS);
    }
    ASSERT_TRUE(play::click(next == 1 ? "lovers/2" : "lovers/1"));
    frame(2);
    ASSERT_EQ(g_game.phase, GAME_PHASE_INTRO);
    EXPECT_EQ(g_game.floor, next);
    EXPECT_EQ(g_game.intro_first_time, 0);
    step(60);
    frame(6);
    EXPECT_GT(shoot("playthrough_13_intro_again.png"), 8.0f);
    ASSERT_TRUE(hold_space([] { return g_game.phase != GAME_PHASE_INTRO; }, 240));
    ASSERT_EQ(g_game.phase, GAME_PHASE_RUN);
    frame(3);
    EXPECT_EQ(g_game.howto_open, 0);
    EXPECT_EQ(run()->upgrades.strike, g_progress.upgrade_strike);
    clock.lap("lovers and intro");

    // ---- Run 2: out of the closet, where the heart meter drains, until it is empty.
    lv = run()->level;
    const level_fixture_t& door = lv->fixtures[lv->start_fixture];
    float side = door.room_a == lv->start_room ? 1.0f : -1.0f;
    float out_x = (door.x0 + door.x1) / 2 + 1.0f * side * door.normal_x;
    float out_z = (door.z0 + door.z1) / 2 + 1.0f * side * door.normal_z;
    ASSERT_TRUE(walk_to(out_x, out_z, 0.3f)) << "never left the closet";
    EXPECT_EQ(run()->in_start_room, 0);
    float heart = run()->meter.heart_left;
    step(120);
    EXPECT_LT(run()->meter.heart_left, heart - 1.5f) << "the heart meter does not drain outside the closet";
    EXPECT_GT(shoot("playthrough_14_heart_draining.png", &ui_elements), 8.0f);
    EXPECT_GT(ui_elements, 20);
    for (int i = 0; i < 60 * 90 && !run()->run_over; ++i) {
        step();
        if (i == 60 * 40) {
            EXPECT_GT(shoot("playthrough_15_heart_low.png"), 8.0f);
        }
    }
    ASSERT_EQ(run()->run_over, 1) << "the heart meter never ran dry";
    EXPECT_EQ(run()->end_reason, HEIST_END_HEART) << "health " << run()->meter.health;
    for (int i = 0; i < 120 && g_game.phase == GAME_PHASE_RUN; ++i) step();
    ASSERT_EQ(g_game.phase, GAME_PHASE_SUMMARY);
    EXPECT_EQ(g_game.results.end_reason, HEIST_END_HEART);
    EXPECT_EQ(g_game.results.credited, (g_game.results.loot_value + 1) / 2) << "a run not left by the bag pays half";
    ASSERT_TRUE(wait_for("mission-summary/continue"));
    EXPECT_GT(shoot("playthrough_16_summary_heart.png"), 8.0f);
    clock.lap("run 2");

    // ---- Settings from the summary's gear: the language to English and back.
    ASSERT_EQ(g_progress.language, 0);
    ASSERT_TRUE(play::click("settings/open"));
    frame(2);
    ASSERT_EQ(g_game.settings_open, 1);
    ASSERT_TRUE(wait_for("settings/en", 6));
    ASSERT_TRUE(play::click("settings/en"));
    frame(2);
    EXPECT_EQ(g_progress.language, 1);
    EXPECT_EQ(ui_language(), 1);
    EXPECT_GT(shoot("playthrough_17_settings_english.png"), 8.0f);
    ASSERT_TRUE(play::click("settings/ru"));
    frame(2);
    EXPECT_EQ(g_progress.language, 0);
    EXPECT_EQ(ui_language(), 0);
    ASSERT_TRUE(play::click("settings/close"));
    frame(2);
    EXPECT_EQ(g_game.settings_open, 0);
    EXPECT_EQ(g_game.phase, GAME_PHASE_SUMMARY);
    ASSERT_TRUE(wait_for("mission-summary/continue"));
    ASSERT_TRUE(play::click("mission-summary/continue"));
    frame(2);
    EXPECT_EQ(g_game.phase, GAME_PHASE_RESULTS);
    clock.lap("settings");

    // ---- Closed, and started again in a new process of this program: the save brings the progress back.
    char expected[160];
    snprintf(expected, sizeof expected, "%d %d %d %d %u", g_progress.premium, g_progress.runs, g_progress.upgrade_strike,
             g_progress.floor1_banked_cards, g_progress.seed_base);
    play::stop_game();
    clock.lap("shutdown");
    setenv("PLAYTHROUGH_RESTART_EXPECT", expected, 1);
    std::string again = "'" + play::fs::read_symlink("/proc/self/exe").string() +
                        "' --gtest_filter=PlaythroughGL.RestartFromTheSave";
    EXPECT_EQ(system(again.c_str()), 0) << "the restarted game did not find its progress";
    unsetenv("PLAYTHROUGH_RESTART_EXPECT");
    clock.lap("restart");
    play::fs::remove_all(storage);
}

// The second half of the playthrough, run by it in a process of its own with the same save folder.
TEST(PlaythroughGL, RestartFromTheSave) {
    const char* expect = getenv("PLAYTHROUGH_RESTART_EXPECT");
    if (!expect) GTEST_SKIP() << "run by FromAnEmptySaveToARestart";
    int32_t premium = 0, runs = 0, strike = 0, banked = 0;
    uint32_t seed = 0;
    ASSERT_EQ(sscanf(expect, "%d %d %d %d %u", &premium, &runs, &strike, &banked, &seed), 5);
    play::start_game();
    if (HasFatalFailure()) return;
    EXPECT_EQ(g_progress.premium, premium);
    EXPECT_EQ(g_progress.runs, runs);
    EXPECT_EQ(g_progress.runs, 2);
    EXPECT_EQ(g_progress.upgrade_strike, strike);
    EXPECT_EQ(g_progress.floor1_runs, 2);
    EXPECT_EQ(g_progress.floor1_banked_cards, banked);
    EXPECT_EQ(g_progress.seed_base, seed);
    EXPECT_EQ(g_progress.language, 0);
    EXPECT_TRUE(progress_intro_seen());
    EXPECT_EQ(g_progress.howto_seen, 1);
    ASSERT_TRUE(play::wait_for_film_pictures());
    ASSERT_TRUE(hold_space([] { return app_film_progress(nullptr, nullptr) == 0; }, 240));
    ASSERT_EQ(g_game.phase, GAME_PHASE_INTRO);
    EXPECT_EQ(g_game.intro_first_time, 0);
    ASSERT_TRUE(hold_space([] { return g_game.phase != GAME_PHASE_INTRO; }, 240));
    ASSERT_EQ(g_game.phase, GAME_PHASE_RUN);
    frame(6);
    EXPECT_EQ(g_game.howto_open, 0);
    int32_t ui_elements = 0;
    EXPECT_GT(shoot("playthrough_18_restarted.png", &ui_elements), 8.0f);
    EXPECT_GT(ui_elements, 20);
    play::stop_game();
}

}  // namespace
