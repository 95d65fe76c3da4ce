/*
 * Checks how the heroine punches and throws by running small levels step by step and reading back
 * her action state, the events and the velocities of bodies. Both actions start from the same
 * punch intent: with empty hands it winds up a punch, with something held it starts a throw, so
 * pick_up has to run before throw_now. Props are placed before build, and idle frames settle the
 * run before the tested intent.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "player_fixture.h"

namespace {

const float kStep = 1.0f / 60.0f;
const float kPi = 3.14159265f;

// Callers have to count before they run another frame: the punch cycle test finds 1 event right
// after the press and 0 a frame later.
int32_t count_kind(const heist_run_t* run, uint8_t kind) {
    int32_t n = 0;
    for (int32_t i = 0; i < run->event_count; i++) n += run->events[i].kind == kind;
    return n;
}

void settle(heist_run_t* run, int32_t steps = 20) { frames(run, player_intent_t{}, steps); }

player_intent_t punch() {
    player_intent_t in = {};
    in.punch = 1;
    return in;
}


TEST(PlayerAction, PunchTimeFromTheClipTable) { EXPECT_NEAR(player_punch_time(), 0.133f, 1e-6f); }

// One cycle is 0.133 + 0.12 + 0.45 = 0.703 s, about 42 steps. The punch intent stays set
// throughout, to show that it restarts nothing until she is idle again.
TEST(PlayerAction, APunchCycleAndItsLockout) {
    TinyRun t;
    t.build();
    settle(t.get());
    player_intent_t p = punch();
    frame(t.get(), p);
    EXPECT_EQ(t->action_state, ACTION_WINDUP);
    EXPECT_EQ(count_kind(t.get(), HEIST_EV_PUNCH), 1);
    int32_t steps = 1;
    int32_t seen_strike = 0, seen_recover = 0;
    while (t->action_state != ACTION_IDLE && steps < 120) {
        frame(t.get(), p);  // held presses do nothing mid-punch
        EXPECT_EQ(count_kind(t.get(), HEIST_EV_PUNCH), 0);
        seen_strike += t->action_state == ACTION_STRIKE;
        seen_recover += t->action_state == ACTION_RECOVER;
        steps++;
    }
    EXPECT_NEAR(steps * kStep, 0.133f + 0.12f + 0.45f, 3 * kStep);
    EXPECT_GT(seen_strike, 0);
    EXPECT_GT(seen_recover, 0);
    frame(t.get(), p);
    EXPECT_EQ(t->action_state, ACTION_WINDUP);
}

// Punches what stands right in front of her (at x 4.8 facing +x) and returns
// the prop's velocity just after the strike.
phys_vec3_t punch_prop(TinyRun& t, int32_t k) {
    settle(t.get());
    player_intent_t p = punch();
    // Stops on the step that reaches ACTION_STRIKE, after about 8 steps of windup, so the velocity
    // is read before later steps can change it.
    for (int32_t i = 0; i < 20 && t->action_state != ACTION_STRIKE; i++) {
        player_step(t.get(), &p, kStep);
        p.punch = 0;
    }
    return t->props[k].body ? phys_body_velocity(t->props[k].body) : phys_vec3_t{0, 0, 0};
}

TEST(PlayerAction, PunchedPropsArePushedByMass) {
    // The mug leaves at 4 m/s and the chair at 24 / 9 = 2.67 m/s; the upward part is 0.35 of that,
    // so 1.4 and 0.93 m/s.
    struct Case {
        const char* prop;
        float speed;  // horizontal, m/s
    } cases[] = {{"mug", 4.0f}, {"chair_office", 24.0f / 9.0f}};
    for (const Case& c : cases) {
        TinyRun t;
        int32_t k = t.lv.place(c.prop, LEVEL_PLACE_LOOSE, 0, 5.9f, -3.0f);
        t.build();
        phys_vec3_t v = punch_prop(t, k);
        EXPECT_NEAR(v.x, c.speed, 0.05f) << c.prop;
        EXPECT_NEAR(v.y, 0.35f * c.speed, 0.05f) << c.prop;
        EXPECT_EQ(t->strike_resolved, 1);
    }
}

TEST(PlayerAction, ContainersBreakOpenByStrikePower) {
    // The crate needs two punches at strike 0 and 3 but one at 4 and 10, so the threshold lies
    // above 3. The box opens at the first punch without any upgrade.
    struct Case {
        const char* prop;
        int32_t strike;
        int32_t punches;
    } cases[] = {{"box_closed", 0, 1}, {"crate_esd", 0, 2}, {"crate_esd", 3, 2}, {"crate_esd", 4, 1},
                 {"crate_esd", 10, 1}};
    for (const Case& c : cases) {
        TinyRun t;
        int32_t k = t.lv.place(c.prop, LEVEL_PLACE_CONTAINER, 0, 5.9f, -3.0f);
        upgrades_t up = {};
        up.strike = c.strike;
        t.build(1234, up);
        int32_t n = 0;
        while (!t->props[k].opened && n < 4) {
            punch_prop(t, k);
            // Back in place and still, so the next punch reaches it and no landing knocks it.
            if (t->props[k].body) {
                phys_body_set_transform(t->props[k].body, phys_vec3_t{5.9f, 0.175f, -3.0f}, phys_quat_t{0, 0, 0, 1});
                phys_body_set_velocity(t->props[k].body, phys_vec3_t{0, 0, 0});
            }
            // 40 steps are 0.67 s, longer than the 0.57 s of strike and recovery, so she is idle
            // again for the next punch.
            settle(t.get(), 40);
            n++;
            if (!t->props[k].opened) {
                EXPECT_LE(t->props[k].hits_left, 2) << c.prop;
            }
        }
        EXPECT_EQ(n, c.punches) << c.prop << " at strike " << c.strike;
        EXPECT_EQ(t->props[k].hits_left, 0) << c.prop << " at strike " << c.strike;  // never wraps below 0
    }
}

TEST(PlayerAction, ASwingingPropSwings) {
    TinyRun t;
    int32_t k = t.lv.place("wall_clock", LEVEL_PLACE_FIXED, 0, 6.0f, -3.2f, 1.6f);
    t.build();
    punch_prop(t, k);
    EXPECT_EQ(count_kind(t.get(), HEIST_EV_PUNCH_HIT), 1);
    EXPECT_NE(t->props[k].swing_angle, 0.0f);
}

// Picks up the mug (or box) in front of her and waits until it is carried.
void pick_up(TinyRun& t) {
    settle(t.get());
    player_intent_t e = {};
    e.interact = 1;
    frame(t.get(), e);
    // A fatal assertion returns from this helper only; the calling test carries on.
    ASSERT_NE(t->held_kind, HELD_NONE);
    settle(t.get(), 30);
}

phys_vec3_t throw_now(TinyRun& t) {
    player_intent_t p = punch();
    frame(t.get(), p);
    EXPECT_EQ(t->action_state, ACTION_THROW);
    // Fetched while she still holds it, because her hands are empty by the time the velocity is
    // read.
    phys_body_id_t body = player_held_body(t.get());
    p.punch = 0;
    for (int32_t i = 0; i < 20 && t->held_kind != HELD_NONE; i++) player_step(t.get(), &p, kStep);
    EXPECT_EQ(t->held_kind, HELD_NONE);
    EXPECT_EQ(count_kind(t.get(), HEIST_EV_THROW), 1);
    EXPECT_EQ(t->aim_face_timer, 0.15f);
    return phys_body_velocity(body);
}

TEST(PlayerAction, HeavyThrowStraightAhead) {
    TinyRun t;
    t.lv.place("box_closed", LEVEL_PLACE_LOOSE, 0, 5.9f, -3.0f);
    t.build();
    pick_up(t);
    t->camera_yaw = kPi;  // the throw follows the camera, not her facing
    phys_vec3_t v = throw_now(t);
    EXPECT_NEAR(v.x, 0, 1e-3f);
    EXPECT_NEAR(v.z, 5.0f, 1e-3f);
    EXPECT_NEAR(v.y, 2.0f, 1e-3f);
    EXPECT_EQ(t->facing, t->camera_yaw);
}

TEST(PlayerAction, LightThrowAimHelpWithinTwelveDegrees) {
    struct Case {
        float degrees;
        bool helped;
    } cases[] = {{10, true}, {13, false}};
    for (const Case& c : cases) {
        TinyRun t;
        t.lv.place("mug", LEVEL_PLACE_LOOSE, 0, 5.4f, -3.0f);
        t.build();
        pick_up(t);
        // The camera looks level along +x; a guard stands 10 m away, off the line.
        t->camera_pitch = -t->camera_rig.cam_pitch_offset;
        phys_vec3_t h = phys_body_position(player_held_body(t.get()));
        float a = c.degrees * kPi / 180;
        // The angle is taken from the held mug, not from her. At 10 degrees the guard is 9.85 m
        // ahead and 1.74 m aside, and the throw must turn fully onto him; at 13 degrees it stays
        // on the camera's line.
        add_npc_body(t.get(), 1, 0, h.x + 10 * std::cos(a), 0.9f, h.z + 10 * std::sin(a));
        phys_vec3_t v = throw_now(t);
        float off = std::atan2(v.z, v.x) * 180 / kPi;
        EXPECT_NEAR(off, c.helped ? c.degrees : 0.0f, 0.5f);
        EXPECT_NEAR(std::hypot(v.x, v.z), 11.5f, 0.2f);
        EXPECT_GT(v.y, 1.2f);  // the lob
    }
}

}  // namespace
