// The HUD snapshot from hand-filled HUD blocks; the HUD's pop-up feeds are recorders (redirected
// at link time, see CMakeLists.txt).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "game/app/app.h"
#include "game/app/game_context.h"
#include "game/app/flow_records.h"
#include "game/heist/level.h"

// The recorders below append here, each entry ending in a space, so one string comparison checks
// which feeds were called, with what and in what order. It outlives a test, hence the clearing in
// SetUp.
static std::string g_log;

extern "C" {
// The linker matches these by exact symbol: the prefix plus the C++ mangled name, kept literal by
// extern "C". The mangled part encodes the parameter types, so changing a feed's signature means
// renaming its recorder.
void __wrap__Z16hud_popups_resetv(void) { g_log += "reset "; }
// Height is logged in whole tenths, which keeps float formatting out of the expected strings.
void __wrap__Z16hud_popup_pickupiPKf(int32_t count, const float* p) {
    g_log += "pickup " + std::to_string(count) + "@" + std::to_string((int)(p[1] * 10)) + " ";
}
void __wrap__Z16hud_popup_rewardiPKf(int32_t amount, const float*) { g_log += "reward " + std::to_string(amount) + " "; }
}

class Hud : public ::testing::Test {
   protected:
    void SetUp() override {
        // Timers and the last seen run carry over from one snapshot to the next outside the
        // context, so a fresh context alone would not isolate the tests.
        hud_snapshot_reset();
        g_log.clear();
        ctx_ = std::make_unique<game_context_t>();
        *ctx_ = {};
        run().seed = 7;
        run().level = level_def(0);
        run().hud.bag_capacity = 5;
    }
    heist_run_t& run() { return ctx_->run; }
    hud_snapshot_t snap(float dt = 1.0f / 60) {
        hud_snapshot_t s;
        flow_hud_snapshot(ctx_.get(), dt, &s);
        return s;
    }
    // The fixed height of 2 is what the pick-up entry "@26" derives from: the pop-up starts 0.6
    // above the event.
    void event(uint8_t kind, int16_t arg, float value) {
        float pos[3] = {1, 2, 3};
        heist_push_event(&run(), kind, 0, arg, pos, value);
    }
    // The count only grows to cover slot i. Kind 0 leaves the slot in place but yields no marker
    // in the snapshot.
    void marker(int32_t i, uint8_t kind, float down = 0) {
        npc_hud_markers_t& m = run().hud.npc_markers;
        if (m.count <= i) m.count = i + 1;
        m.markers[i].marker = kind;
        m.markers[i].down_time = down;
    }
    std::unique_ptr<game_context_t> ctx_;
};

TEST_F(Hud, CopiesAndDerivedFields) {
    heist_hud_t& h = run().hud;
    h.health = 2.5f;
    h.health_max = 4.0f;
    h.heart_left = 30;
    h.heart_max = 50;
    h.heart_capacity = 60;
    h.at_home = 1;
    h.bag_count = 3;
    h.bag_cards[0] = 5;
    h.bag_cards[1] = 7;
    h.bag_cards[2] = 1;
    h.bag_capacity = 20;
    hud_snapshot_t s = snap();
    EXPECT_EQ(s.health_halves, 5);
    EXPECT_EQ(s.health_max, 4);
    // Comes from heart_capacity, not from heart_max, which is 50 here.
    EXPECT_EQ(s.heart_start_max, 60.0f);
    EXPECT_EQ(s.refilling, 1);
    EXPECT_EQ(s.bag_slots, 15);  // the capacity, capped
    EXPECT_EQ(s.bag_categories[0], 2);
    EXPECT_EQ(s.bag_categories[1], 3);
    EXPECT_EQ(s.bag_categories[2], 1);
    // Only three cards are in the bag, so the fourth slot reads 0, meaning empty.
    EXPECT_EQ(s.bag_categories[3], 0);
    const level_def_t* lv = level_def(0);
    const level_fixture_t& door = lv->fixtures[lv->start_fixture];
    EXPECT_FLOAT_EQ(s.exit_anchor.position[0], (door.x0 + door.x1) / 2);
    EXPECT_FLOAT_EQ(s.exit_anchor.position[1], 1.0f);
    EXPECT_EQ(s.bag_anchor.visible, 1);
    EXPECT_FLOAT_EQ(s.bag_anchor.position[0], lv->bag_x);
    EXPECT_FLOAT_EQ(s.bag_anchor.position[1], 0.95f);
}

TEST_F(Hud, PromptKindsAndExitStyles) {
    const int32_t kinds[10] = {0, 1, 4, 2, 5, 6, 7, 8, 9, 0};
    for (uint8_t code = 0; code < 10; code++) EXPECT_EQ(hud_prompt_kind(code), kinds[code]) << (int)code;
    heist_hud_t& h = run().hud;
    h.prompt = 5;
    h.heart_low = 1;
    EXPECT_EQ(snap().exit_anchor.style, 2);
    // heart_low is still set, so this shows that the bag-full message outranks it.
    h.bag_full_message_time = 0.5f;
    EXPECT_EQ(snap().exit_anchor.style, 1);
    const struct {
        uint8_t reason;
        int32_t style;
    } ends[] = {{HEIST_END_HEART, 3}, {HEIST_END_HEALTH, 4}, {HEIST_END_LEFT, 0}, {HEIST_END_ABORTED, 0}};
    // The prompt, low heart and bag-full message all stay set, so the loop also proves that the
    // end of a run overrides them.
    h.run_over = 1;
    for (auto e : ends) {
        h.end_reason = e.reason;
        hud_snapshot_t s = snap();
        EXPECT_EQ(s.exit_anchor.style, e.style) << (int)e.reason;
        EXPECT_EQ(s.prompt_kind, 0);
    }
}

TEST_F(Hud, EventsFeedThePopUpsOncePerFrame) {
    // The pick-up count is the event's value truncated, 3.7 to 3, while the reward below takes its
    // amount from arg. The impact event must log nothing.
    event(HEIST_EV_CARD_DELIVERED, 0, 3.7f);
    event(HEIST_EV_EMPTY_CONTAINER, 5, 0);
    event(HEIST_EV_IMPACT, 0, 9);
    snap();
    EXPECT_EQ(g_log, "reset pickup 3@26 reward 5 ");
    app_frame_end(ctx_.get());  // the frame's end empties the queue
    g_log.clear();
    snap();
    EXPECT_EQ(g_log, "");
}

TEST_F(Hud, GatePopUpLastsOneSecond) {
    event(HEIST_EV_GATE_UNLOCKED, 0, 3.0f);
    // The popup shows the event value less one. This snapshot's own 0.5 s already counts: 0.9 s
    // after the next one is still shown, 1.1 s after the third is over.
    EXPECT_EQ(snap(0.5f).gate_popup, 2);
    app_frame_end(ctx_.get());
    EXPECT_EQ(snap(0.4f).gate_popup, 2);
    EXPECT_EQ(snap(0.2f).gate_popup, 0);
    event(HEIST_EV_GATE_UNLOCKED, 0, 2.0f);
    EXPECT_EQ(snap().gate_popup, 1);
}

TEST_F(Hud, MarkersAndSpottedTimes) {
    marker(0, 1);
    hud_snapshot_t s;
    for (int i = 0; i < 180; i++) s = snap();
    ASSERT_EQ(s.marker_count, 1);
    EXPECT_EQ(s.markers[0].kind, HUD_MARKER_SPOTTED);
    EXPECT_NEAR(s.markers[0].spotted_time, 3.0f, 1e-3);
    marker(0, 0);
    EXPECT_EQ(snap().marker_count, 0);
    marker(0, 1);
    EXPECT_NEAR(snap().markers[0].spotted_time, 1.0f / 60, 1e-6);  // restarted

    // A new run starts from zero and resets the pop-up feeds.
    for (int i = 0; i < 30; i++) snap();
    g_log.clear();
    // A changed seed is what marks a new run here; the marker itself stays spotted throughout.
    run().seed = 8;
    EXPECT_NEAR(snap().markers[0].spotted_time, 1.0f / 60, 1e-6);
    EXPECT_EQ(g_log, "reset ");

    // Down time is divided by 20 and capped at 1: 10 gives 0.5, 25 gives 1.
    marker(1, 2, 10.0f);
    marker(2, 2, 25.0f);
    marker(3, 3);
    // Fills slots up to 19, making 20 markers, to reach the snapshot's limit of 16.
    for (int i = 4; i < 20; i++) marker(i, 1);
    s = snap();
    EXPECT_EQ(s.marker_count, 16);
    EXPECT_EQ(s.markers[1].kind, HUD_MARKER_DOWN);
    EXPECT_FLOAT_EQ(s.markers[1].down_fraction, 0.5f);
    EXPECT_FLOAT_EQ(s.markers[2].down_fraction, 1.0f);
    EXPECT_EQ(s.markers[3].kind, HUD_MARKER_HIDDEN);
}
