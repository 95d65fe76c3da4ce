// The HUD's logic without a GPU: the heart and health texts, the pop-up feeds (merging, retiring and
// crediting the wallet over scripted frames) and cutting texts on character boundaries.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/window.h"
#include "game/render/render.h"
#include "game/ui/hud_internal.h"
#include "game/ui/touch_controls.h"
#include "game/ui/ui_frame_arena.h"

namespace {

// Backs g_ui_frame_arena for the HudFeeds tests. SetUp initialises the arena over this same block
// each time, so nothing allocated in one test may be kept for the next.
alignas(8) uint8_t g_arena_mem[64 * 1024];

// Heart time rounds up to whole seconds, so 61.2 s reads 1:02 and 59.01 s already carries into
// 1:00. Negative times show 0:00. Health comes in halves while its maximum is in whole hearts: 5
// halves of 3 read 2.5/3, 4 halves drop the decimal, and -1 clamps to 0.
TEST(HudText, HeartTimeAndHealth) {
    char b[32];
    struct {
        float s;
        const char* text;
    } times[] = {{61.2f, "1:02"}, {0, "0:00"}, {-3, "0:00"}, {59.01f, "1:00"}, {600, "10:00"}};
    for (auto& c : times) EXPECT_STREQ(hud_heart_time_text(c.s, b, sizeof b), c.text) << c.s;
    struct {
        int32_t halves, max;
        const char* text;
    } health[] = {{5, 3, "2.5/3"}, {4, 3, "2/3"}, {-1, 3, "0/3"}, {1, 3, "0.5/3"}, {0, 3, "0/3"}};
    for (auto& c : health) EXPECT_STREQ(hud_health_text(c.halves, c.max, b, sizeof b), c.text) << c.halves;
}

// The stick at rest puts the knob at (232, 218) and full deflection moves it 113.1 units. Stick y
// points up while canvas y grows downwards, so sy = 1 gives 218 - 113.1 = 104.9.
TEST(HudTouch, KnobFollowsTheStick) {
    struct {
        float sx, sy, x, y;
    } cases[] = {{0, 0, 232, 218}, {1, 0, 345.1f, 218}, {0, 1, 232, 104.9f}};
    for (auto& c : cases) {
        float x, y;
        touch_knob_centre(c.sx, c.sy, &x, &y);
        EXPECT_NEAR(x, c.x, 1e-3f);
        EXPECT_NEAR(y, c.y, 1e-3f);
    }
}

// The trim works in place and drops only an unfinished sequence at the end of the text; a complete
// last character stays, whatever its byte length.
TEST(HudText, CutsNeverSplitACharacter) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"+12k", "+12k"},
        {"+12\xD0", "+12"},                  // a two-byte lead left alone
        {"+12\xD0\xBA", "+12\xD0\xBA"},      // whole Cyrillic letter kept
        {"a\xE2\x88", "a"},                  // three-byte sign cut after two
        {"a\xE2\x88\x92", "a\xE2\x88\x92"},  // whole
        {"\xF0\x9F\x98", ""},
        {"", ""},
    };
    for (auto& c : cases) {
        char b[16];
        strcpy(b, c.in);
        hud_utf8_trim(b);
        EXPECT_STREQ(b, c.out) << c.in;
    }
}

class HudFeeds : public ::testing::Test {
   protected:
    void SetUp() override {
        g_ov_window.width = g_ov_window.framebuffer_width = 1672;
        g_ov_window.height = g_ov_window.framebuffer_height = 941;
        // The frame is cleared before its canvas size and scale are filled in; the other way round
        // would wipe them.
        ui_frame_reset_state();
        g_ui_frame = {};
        g_ui_frame.canvas_w = 1672, g_ui_frame.canvas_h = 941, g_ui_frame.scale = 1;
        render_camera_t cam = {{0, 3, 6}, {0, 1, 0}, 50.0f, 0.1f, 70.0f};
        render_camera_matrices(&cam, 1672.0f / 941.0f, view, proj, vp);
        ov_arena_init(&g_ui_frame_arena, g_arena_mem, sizeof g_arena_mem);
        ui_set_language(1);
        hud_popups_reset();
        snap = {};
        // The snapshot holds a pointer to the fixture's own matrix, not a copy. Tests set it to
        // null to play a HUD without a camera.
        snap.view_projection = vp;
    }
    // One frame of the pop-up part of the HUD.
    void frame(float dt) {
        // The wallet steps before the animation, so whatever hud_money_animate changes in the
        // pending sum reaches the displayed money in the next call at the earliest.
        g_ui_frame.dt = dt;
        g_ui_frame.time += dt;
        hud_money_place(snap.view_projection);
        hud_pickups_update(&snap, dt);
        hud_wallet(&snap, dt);
        hud_money_animate(&snap, dt);
    }
    int32_t active_money() {
        int32_t n = 0;
        for (auto& p : hud_state()->money) n += p.active;
        return n;
    }
    float view[16], proj[16], vp[16];
    hud_snapshot_t snap;
};

TEST_F(HudFeeds, NearbyRewardsMergeAndFarOnesStayApart) {
    // One world unit at this distance is well over 100 canvas units, so 0.1 apart merges and 3 apart does not.
    const float a[3] = {0, 1, 0}, near[3] = {0.1f, 1, 0}, far[3] = {3, 1, 0};
    // The camera is about 6.3 units from this point, which makes a world unit roughly 160 canvas
    // units: the near reward is about 16 away and the far one about 480. A frame runs after each
    // reward so that it has a place on the canvas before the next arrives.
    hud_popup_reward(5, a);
    frame(0.1f);
    hud_popup_reward(7, near);
    frame(0.1f);
    EXPECT_EQ(active_money(), 1);
    EXPECT_EQ(hud_state()->money[0].amount, 12);
    hud_popup_reward(3, far);
    frame(0.016f);
    EXPECT_EQ(active_money(), 2);
    hud_popup_reward(0, a);  // ignored
    // Nothing has landed after about 0.2 s, so all three rewards are still pending: 5 + 7 + 3.
    EXPECT_EQ(hud_state()->pending, 15);
}

// The displayed money heads for the score less what is still flying. With 140 scored and 40
// pending it must stay at 100, and it climbs only once the pop-up lands.
TEST_F(HudFeeds, WalletCountsOnlyLandedMoney) {
    snap.score = 100;
    const float a[3] = {0, 1, 0};
    frame(0.016f);
    EXPECT_FLOAT_EQ(hud_state()->displayed_money, 100);
    snap.score = 140;
    hud_popup_reward(40, a);
    float t = 0;
    while (t < 1.0f) {
        frame(0.05f), t += 0.05f;
        ASSERT_LE(hud_state()->displayed_money, 100.0f) << t;  // still flying
    }
    for (int i = 0; i < 4; i++) frame(0.05f);
    EXPECT_EQ(hud_state()->pending, 0);
    EXPECT_LT(hud_state()->money_bump, 0.5f);
    float before = hud_state()->displayed_money;
    frame(0.1f);
    // At least 9 times the gap per second, never past the target.
    EXPECT_GE(hud_state()->displayed_money, before + 0.9f * (140 - before) - 0.01f);
    // Three more seconds are ample for the remaining gap to close, and the exact comparison also
    // catches an overshoot.
    for (int i = 0; i < 60; i++) frame(0.05f);
    EXPECT_FLOAT_EQ(hud_state()->displayed_money, 140);
}

TEST_F(HudFeeds, WithoutACameraRewardsLandAtOnce) {
    snap.view_projection = nullptr;
    const float a[3] = {0, 1, 0};
    hud_popup_reward(9, a);
    frame(0.016f);
    EXPECT_EQ(active_money(), 0);
    EXPECT_EQ(hud_state()->pending, 0);
}

// Sixteen pop-ups fill the feed. No frame runs, so they are all equally young and the first slot
// takes the extra reward: 1 + 5 = 6, with 16 + 5 = 21 pending.
TEST_F(HudFeeds, SeventeenthRewardJoinsTheYoungest) {
    snap.view_projection = nullptr;  // keep them unplaced
    for (int i = 0; i < 16; i++) hud_popup_add(1, 1, 100.0f * i, 100, 0);
    hud_popup_add(5, 1, 0, 0, 0);
    EXPECT_EQ(hud_state()->money[0].amount, 6);
    EXPECT_EQ(hud_state()->pending, 21);
}

TEST_F(HudFeeds, PickupsCloseInTimeAddUp) {
    const float a[3] = {0, 1, 0};
    hud_popup_pickup(1, a);
    frame(0.2f);
    hud_popup_pickup(2, a);
    EXPECT_EQ(hud_state()->pickups[0].count, 3);
    for (int i = 0; i < 4; i++) frame(0.1f);  // 0.4 s later: a new slot
    hud_popup_pickup(1, a);
    EXPECT_EQ(hud_state()->pickups[1].active, 1);
    // The first of these follows the previous pickup with no frame between; the others come 0.4 s
    // apart, too late to merge, so the feed has to stay within six live entries by itself.
    for (int i = 0; i < 7; i++) hud_popup_pickup(1, a), frame(0.4f);
    int n = 0;
    for (auto& p : hud_state()->pickups) n += p.active;
    EXPECT_LE(n, 6);
}

// The setters that put the feeds at chosen times (for review pictures): live slots only.
TEST_F(HudFeeds, SettersPutTheFeedsAtGivenTimes) {
    struct Case {
        const char* name;
        int32_t rewards;
        uint8_t banner;
        float banner_time, base, step;
        int32_t want;
    } cases[] = {
        {"no pop-ups", 0, 0, 1.0f, 0.1f, 0.2f, 0},
        {"three pop-ups", 3, 0, 1.0f, 0.1f, 0.2f, 3},
        {"with a banner", 2, 1, 1.25f, 0.3f, 0.1f, 2},
    };
    for (const Case& c : cases) {
        // The cases share one fixture, so each resets the feeds by hand. This also restores the
        // camera pointer, which is why it is cleared again on the next line.
        SetUp();
        snap.view_projection = nullptr;
        // Spacing the rewards 300 canvas units apart keeps each in its own slot, so slot i can be
        // checked against its own age: with base 0.1 and step 0.2 the three ages are 0.1, 0.3 and
        // 0.5.
        for (int32_t i = 0; i < c.rewards; i++) hud_popup_add(5, 1, 300.0f * i, 100, 0);
        const float p[3] = {0, 1, 0};
        hud_popup_pickup(1, p);
        if (c.banner) {
            snap.gate_popup = 1;
            hud_cards_bookkeeping(&snap, 0.016f);
        }
        // The result counts live money pop-ups only; the pickup added above is left out, so the
        // first case expects 0.
        EXPECT_EQ(hud_popups_set_times(c.banner_time, c.base, c.step), c.want) << c.name;
        for (int32_t i = 0; i < c.rewards; i++) {
            EXPECT_FLOAT_EQ(hud_state()->money[i].age, c.base + c.step * i) << c.name;
            EXPECT_FLOAT_EQ(hud_state()->money[i].bump, 10) << c.name;
        }
        EXPECT_FALSE(hud_state()->money[c.rewards].active) << c.name;
        // Without a live banner the setter leaves the timer at its resting value of 10 and ignores
        // the requested time.
        EXPECT_FLOAT_EQ(hud_state()->banner_timer, c.banner ? c.banner_time : 10.0f) << c.name;
        hud_popup_pickups_set_age(0.9f);
        EXPECT_FLOAT_EQ(hud_state()->pickups[0].age, 0.9f) << c.name;
        EXPECT_FLOAT_EQ(hud_state()->pickups[1].age, 0.0f) << c.name;  // not live
    }
}

}  // namespace
