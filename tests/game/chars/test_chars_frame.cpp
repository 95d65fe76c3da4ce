/*
 * Drives the per-frame character update on a small rig and checks the clip slot, playback factor,
 * layer times, carry blend and recorded draws. The fixture rebuilds one run before each test; a
 * test edits that run or the frame input, calls frame(), and reads the result from g_chars and
 * g_draws. State in g_chars carries over from one frame to the next, so the order of the frame()
 * calls inside a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/core/log.h"
#include "tests/game/chars/chars_fakes.h"

static heist_run_t g_run;
static std::vector<std::string> g_log;
// Keeps the level as a one-letter prefix, so a test can tell an error from other messages by its
// text alone.
static void sink(int32_t level, const char*, const char* text, void*) {
    g_log.push_back(std::string(level == OV_LOG_ERROR ? "E " : "I ") + text);
}

class CharsFrame : public ::testing::Test {
  protected:
    chars_frame_input_t in = {};
    void SetUp() override {
        chars_fake_start();
        memset(&g_run, 0, sizeof g_run);
        g_run.seed = 1234;
        // The body number is an index into g_body_pos, so the position for body 1 below places the
        // player.
        g_run.player_body = 1;
        // Index 0 is a valid prop, so an empty hand needs -1 and the memset above is not enough.
        g_run.held_index = -1;
        g_run.facing = 3.14159265f;  // yaw 0
        g_body_pos[1] = {2.0f, 0.85f, 3.0f};
        in = {};
        in.run = &g_run;
        g_draws.clear();
    }
    const fake_draw_t& frame(float dt = 1.0f / 60.0f) {
        g_draws.clear();
        // A dt of 0 applies the new input without moving clip time, which the throw test relies
        // on.
        chars_update_and_draw(&in, dt);
        EXPECT_GE(g_draws.size(), 1u);
        return g_draws[0];
    }
};

TEST_F(CharsFrame, BindsOnceAndDrawsFromMatrices) {
    g_log.clear();
    ov_log_add_sink(sink, nullptr);
    g_run.seed = 99;  // a new run: reset and bind again
    const fake_draw_t& d = frame();
    frame();
    ov_log_remove_sink(sink, nullptr);
    EXPECT_EQ(d.kind, 'm');
    EXPECT_EQ(d.model, g_outfits[0].model);
    EXPECT_EQ(d.joints, (uint32_t)chars_rig::JOINTS);
    EXPECT_EQ(d.tint, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(d.transform[12], 2.0f);
    EXPECT_FLOAT_EQ(d.transform[13], 0.0f) << "feet 0.85 m below the body centre";
    // Two lines in total after two frames: the first frame logs both and the second must not try
    // to bind again.
    ASSERT_EQ(g_log.size(), 2u) << "the rig lacks the preset's joints";
    // rfind with position 0 matches just the start of the line, which leaves the numbers after the
    // prefix open.
    EXPECT_EQ(g_log[0].rfind("I lin chains: bound preset lin_office (", 0), 0u) << g_log[0];
    EXPECT_EQ(g_log[1].rfind("E lin chains: preset lin_office has ", 0), 0u) << g_log[1];
    EXPECT_GT(g_chars.bind_result, 0);
}

TEST_F(CharsFrame, DebugSnapshotNamesTheSlot) {
    g_run.planar_velocity[0] = 1.36f;
    frame();
    alignas(8) unsigned char buf[1024];
    chars_anim_debug_snapshot(buf);
    const char* slot;
    // The snapshot is raw bytes: a pointer to the slot name sits at offset 976 and the chain count
    // at offset 0. memcpy reads them without casting the buffer to another type.
    memcpy(&slot, buf + 976, sizeof slot);
    EXPECT_STREQ(slot, "walk");
    int32_t chains;
    memcpy(&chains, buf, 4);
    EXPECT_EQ(chains, 0) << "not bound: no chains listed";
}

// The rows also fix the priority: a stun beats a punch, a punch beats carrying a body, and
// carrying beats walking. The factor follows speed over the clip's reference speed within limits:
// 0.2 / 1.36 is about 0.15 but is raised to 0.35, while a fast carry stops at 1.1.
TEST_F(CharsFrame, SlotChoice) {
    struct {
        const char* what;
        float v;
        uint8_t home, action, held, stun;
        int32_t slot;
        float factor;
    } cases[] = {
        {"home idle", 0.14f, 1, 0, 0, 0, SLOT_IDLE_CLOSET, 1.0f},
        {"slow walk", 0.2f, 0, 0, 0, 0, SLOT_WALK, 0.35f},
        {"walk", 1.36f, 0, 0, 0, 0, SLOT_WALK, 1.0f},
        {"run", 3.6f, 0, 0, 0, 0, SLOT_RUN, 1.0f},
        {"punch while carrying", 0.0f, 0, 2, HELD_NPC, 0, SLOT_PUNCH, 0.133f / 0.133f},
        {"stunned", 3.0f, 0, 2, 0, 1, SLOT_HIT, 1.0f},
        {"carrying a body, standing", 0.1f, 0, 0, HELD_NPC, 0, SLOT_CARRY_BODY, 0.0f},
        {"carrying a body, fast", 3.0f, 0, 0, HELD_NPC, 0, SLOT_CARRY_BODY, 1.1f},
        {"throwing", 0.0f, 0, 4, 0, 0, SLOT_THROW, 1.0f},
    };
    for (const auto& c : cases) {
        // All five inputs are written for each row, so no input is left over from the row before.
        g_run.planar_velocity[0] = c.v;
        g_run.in_start_room = c.home;
        g_run.action_state = c.action;
        g_run.held_kind = c.held;
        g_run.stun_timer = c.stun ? 0.4f : 0.0f;
        frame();
        EXPECT_EQ(g_chars.slot, c.slot) << c.what;
        EXPECT_NEAR(g_chars.factor, c.factor, 1e-4f) << c.what;
    }
}

// A hit plays "hit" while more than half its timer is left.
TEST_F(CharsFrame, HitTimer) {
    // The switch lies between these two values: 0.6 still plays the hit, while 0.45 gives idle
    // although the timer has not run out.
    in.hit_timer = 0.6f;
    frame();
    EXPECT_EQ(g_chars.slot, SLOT_HIT);
    in.hit_timer = 0.45f;
    frame();
    EXPECT_EQ(g_chars.slot, SLOT_IDLE);
}

TEST_F(CharsFrame, ThrowStartsNearItsRelease) {
    // Gets another slot playing first, so that the next frame is a real change into the throw.
    frame();
    g_run.action_state = ACTION_THROW;
    frame(0.0f);
    const anim_player_t& p = g_chars.player;
    // The last layer is the clip started most recently. It begins 0.12 s before the release event
    // at 1.067 s, so at 0.947 s.
    EXPECT_NEAR(p.layers[p.layer_count - 1].time, 1.067 - 0.12, 1e-5);
    frame(0.0f);
    EXPECT_NEAR(p.layers[p.layer_count - 1].time, 1.067 - 0.12, 1e-5) << "staying in throw does not move it";
}

TEST_F(CharsFrame, PausedFreezesButDraws) {
    g_run.planar_velocity[0] = 1.36f;
    frame();
    frame(0.1f);
    // Taken after a frame with a real dt. The comparison below is exact, because a paused frame
    // must add nothing at all to the time.
    double t = g_chars.player.layers[g_chars.player.layer_count - 1].time;
    in.paused = 1;
    frame(0.1f);
    EXPECT_EQ(g_chars.player.layers[g_chars.player.layer_count - 1].time, t);
}

TEST_F(CharsFrame, CarryBlendRaisesTheArms) {
    g_run.level = level_def(0);
    int32_t box = level_prop_find("box_small");
    if (box < 0) box = 1;
    g_run.props[0].body = 5;
    g_run.props[0].prop = (uint16_t)box;
    g_run.prop_count = 1;
    // The prop sits 0.25 m above the body centre and 0.4 m in front of it along +z, where the
    // hands can hold it.
    g_body_pos[5] = {2.0f, 1.1f, 3.4f};
    g_body_rot[5] = {0, 0, 0, 1};
    frame();
    g_run.held_kind = HELD_PROP;
    g_run.held_index = 0;
    // 0.09 s moves the blend by 0.5, so a full fade takes 0.18 s in either direction.
    frame(0.09f);
    EXPECT_NEAR(g_chars.carry_blend, 0.5f, 1e-5f);
    frame(0.09f);
    EXPECT_NEAR(g_chars.carry_blend, 1.0f, 1e-5f);
    EXPECT_GE(g_chars.grip.hand_used[0] + g_chars.grip.hand_used[1], 1);
    EXPECT_TRUE(g_chars.hands.valid);
    for (int j = 0; j < chars_rig::JOINTS; j++)
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 4; c++) ASSERT_TRUE(std::isfinite(g_chars.posed[j].m[r][c]));
    // After the release there is no prop to grip, yet the blend must fall from 1 to 0.5 and not
    // drop straight to 0.
    g_run.held_kind = HELD_NONE;
    g_run.held_index = -1;
    frame(0.09f);
    EXPECT_NEAR(g_chars.carry_blend, 0.5f, 1e-5f) << "fades out on the last grip";
}

TEST_F(CharsFrame, PreviewRestartsOnlyOnAnOutfitChange) {
    float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    g_draws.clear();
    chars_draw_preview(t, 0.5f);
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].kind, 's');
    EXPECT_EQ(g_draws[0].clip, g_outfits[0].clip[SLOT_IDLE_CLOSET]);
    EXPECT_NEAR(g_draws[0].time, 0.1f, 1e-6f) << "dt clamped to 0.1 s";
    // With the outfit unchanged the clip carries on: 0.1 + 0.05 = 0.15 s.
    chars_draw_preview(t, 0.05f);
    // Starts at 1 so that the false result below proves the call wrote it.
    uint8_t ready = 1;
    const char* clip = nullptr;
    float time = 0.0f;
    chars_preview_status(&ready, &clip, &time);
    EXPECT_NEAR(time, 0.15f, 1e-6f);
    EXPECT_STREQ(clip, "idle_closet");
    EXPECT_FALSE(ready) << "the skin mesh and albedo never load here";
}

TEST_F(CharsFrame, LongSequenceStaysFinite) {
    g_run.level = level_def(0);
    g_run.props[0].body = 5;
    g_run.props[0].prop = 1;
    g_run.prop_count = 1;
    g_body_pos[5] = {2.0f, 1.1f, 3.4f};
    g_body_rot[5] = {0, 0.2f, 0, 0.98f};
    for (int f = 0; f < 600; f++) {
        // Six phases of 100 frames: walk, run, strike, two of carrying the prop, then carrying a
        // body. Frame 250 is in phase 2, the strike. The jumps between phases test the blends as
        // well as the steady poses.
        int phase = f / 100;
        g_run.planar_velocity[0] = phase == 0 ? 1.2f : phase == 1 ? 4.0f : 0.5f;
        g_run.action_state = phase == 2 ? ACTION_STRIKE : ACTION_IDLE;
        g_run.held_kind = phase >= 3 ? (phase == 5 ? HELD_NPC : HELD_PROP) : HELD_NONE;
        g_run.held_index = phase >= 3 ? 0 : -1;
        frame();
        for (int j = 0; j < chars_rig::JOINTS; j++)
            for (int r = 0; r < 3; r++)
                for (int c = 0; c < 4; c++) ASSERT_TRUE(std::isfinite(g_chars.posed[j].m[r][c])) << "frame " << f;
    }
}
