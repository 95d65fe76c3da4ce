#include <gtest/gtest.h>

#include <cmath>

#include "game/app/game_input.h"
#include "game/heist/doors.h"
#include "player_fixture.h"

namespace {

const float kStep = 1.0f / 60.0f;

int32_t count_kind(const heist_run_t* run, uint8_t kind, int32_t sub = -1) {
    int32_t n = 0;
    for (int32_t i = 0; i < run->event_count; i++)
        n += run->events[i].kind == kind && (sub < 0 || run->events[i].sub == sub);
    return n;
}

float planar_speed(heist_run_t* run) { return std::hypot(run->planar_velocity[0], run->planar_velocity[1]); }

// Walks the tiny level's heroine (at x 4.8 facing +x) for n steps.
player_intent_t walk(float forward, float right = 0) {
    player_intent_t in = {};
    in.move_forward = forward;
    in.move_right = right;
    return in;
}

TEST(Player, IntentFromTheSnapshot) {
    struct Case {
        uint8_t w, s, a, d;
        float stick_f, stick_r;
        float forward, right;
    } cases[] = {
        {1, 0, 0, 1, 0, 0, 1, 1},
        {1, 1, 0, 0, 0, 0, 0, 0},
        {1, 0, 1, 0, 0.8f, -0.9f, 1, -1},
        {0, 1, 0, 0, -0.5f, 0.25f, -1, 0.25f},
        {0, 0, 0, 0, NAN, -NAN, 1, 1},
    };
    for (const Case& c : cases) {
        input_snapshot_t s = {};
        s.w_down = c.w, s.s_down = c.s, s.a_down = c.a, s.d_down = c.d;
        s.stick_forward = c.stick_f, s.stick_right = c.stick_r;
        s.x_down = 1;
        s.look_dx = 3, s.look_dy = -2;
        s.jump_pressed = s.interact_down = 1;
        player_intent_t in = {}, copy = player_input_intent(&in, &s);
        EXPECT_EQ(copy.move_forward, in.move_forward);
        EXPECT_FLOAT_EQ(in.move_forward, c.forward);
        EXPECT_FLOAT_EQ(in.move_right, c.right);
        EXPECT_EQ(in.turn, 1.0f);
        EXPECT_EQ(in.look_dx, 3.0f);
        EXPECT_EQ(in.jump + in.interact_held, 2);
        EXPECT_EQ(in.interact + in.punch, 0);
    }
}

TEST(Player, LookTurnsWrapsAndClamps) {
    TinyRun t;
    t.build();
    player_intent_t in = {};
    t->camera_yaw = 3.1f;
    in.turn = 1;
    player_look(t.get(), &in, 0.1f);
    EXPECT_NEAR(t->camera_yaw, 3.1f + 0.24f - 2 * 3.14159265f, 1e-5f);
    in = {};
    in.look_dy = -1e6f;
    player_look(t.get(), &in, 0.016f);
    EXPECT_EQ(t->camera_pitch, 0.7f);
    in.look_dy = 1e6f;
    player_look(t.get(), &in, 0.016f);
    EXPECT_EQ(t->camera_pitch, -0.5f);
    in = {};
    in.look_dx = 100;
    float yaw = t->camera_yaw;
    player_look(t.get(), &in, 0.016f);
    EXPECT_NEAR(t->camera_yaw, yaw + 0.38f, 1e-5f);  // mouse right turns right
}

TEST(Player, StartsInsideTheStartDoorFacingIt) {
    TinyRun t;
    t.build();
    phys_vec3_t p = player_position(t.get());
    EXPECT_NEAR(p.x, 4.8f, 1e-4f);
    EXPECT_NEAR(p.z, -3.0f, 1e-4f);
    EXPECT_NEAR(p.y, 0.87f, 1e-4f);
    EXPECT_NEAR(t->facing, 3.14159265f / 2, 1e-5f);
    EXPECT_EQ(t->camera_yaw, t->facing);
    EXPECT_EQ(t->room, 0);
    EXPECT_EQ(t->in_start_room, 1);
    EXPECT_EQ(t->held_index, -1);
}

TEST(Player, WalksAtFullSpeedInATenthOfASecond) {
    TinyRun t;
    t.build();
    frames(t.get(), walk(1), 5);
    EXPECT_LT(planar_speed(t.get()), 3.5f);
    frames(t.get(), walk(1), 1);
    EXPECT_NEAR(planar_speed(t.get()), 3.6f, 1e-4f);
    frames(t.get(), walk(1, 1), 30);
    EXPECT_NEAR(planar_speed(t.get()), 3.6f, 1e-4f);  // diagonal is no faster
    frames(t.get(), walk(0), 6);
    EXPECT_NEAR(planar_speed(t.get()), 0.0f, 1e-4f);
    EXPECT_GT(player_position(t.get()).x, 6.0f);
    EXPECT_EQ(t->room, 1);
    EXPECT_EQ(t->in_start_room, 0);
}

TEST(Player, FacingTurnsAtFourteenRadiansASecond) {
    TinyRun t;
    t.build();
    float start = t->facing;
    frames(t.get(), walk(0, -1), 1);  // walk to the left: target facing 0
    EXPECT_NEAR(t->facing, start - 14.0f / 60, 1e-4f);
    frames(t.get(), walk(0, -1), 10);
    EXPECT_NEAR(t->facing, 0.0f, 1e-5f);
}

TEST(Player, JumpsFromTheGroundOnly) {
    TinyRun t;
    t.build();
    frames(t.get(), player_intent_t{}, 30);  // settle on the floor
    player_intent_t jump = {};
    jump.jump = 1;
    float base = player_position(t.get()).y, top = base;
    frame(t.get(), jump);
    EXPECT_GT(phys_body_velocity(t->player_body).y, 3.5f);
    int32_t air = 1;
    player_intent_t idle = {};
    for (int32_t i = 0; i < 120 && player_position(t.get()).y > base + 0.01f; i++, air++) {
        frame(t.get(), i == 10 ? jump : idle);  // a press in mid-air does nothing
        top = std::max(top, player_position(t.get()).y);
    }
    EXPECT_NEAR(top - base, 0.67f, 0.08f);
    EXPECT_NEAR(air * kStep, 0.67f, 0.1f);

    // Refused while stunned or with something heavy.
    for (int32_t c = 0; c < 2; c++) {
        frames(t.get(), player_intent_t{}, 30);
        if (c == 0) t->stun_timer = 0.3f;
        else t->held_heavy = 1;
        frame(t.get(), jump);
        EXPECT_LT(phys_body_velocity(t->player_body).y, 0.5f) << c;
        t->stun_timer = 0;
        t->held_heavy = 0;
    }
}

TEST(Player, FootstepsEveryThreeQuartersOfAMetre) {
    TinyRun t;
    t.lv.rooms[1].staff_only = 0;
    t.build();
    frames(t.get(), walk(1), 6);
    int32_t home = 0, office = 0;
    for (int32_t i = 0; i < 60; i++) {
        frames(t.get(), walk(1), 1);
        home += count_kind(t.get(), HEIST_EV_FOOTSTEP, 8);
        office += count_kind(t.get(), HEIST_EV_FOOTSTEP, 7);
    }
    EXPECT_NEAR(home + office, 4.8f, 1.0f);  // one second at 3.6 m/s
    EXPECT_GT(home, 0);                      // the start room is a quiet floor
    EXPECT_GT(office, 0);
    int32_t standing = 0;
    frames(t.get(), walk(0), 10);
    for (int32_t i = 0; i < 30; i++) {
        frames(t.get(), walk(0), 1);
        standing += count_kind(t.get(), HEIST_EV_FOOTSTEP);
    }
    EXPECT_EQ(standing, 0);
}

TEST(Player, BlowsStunKnockBackSpillAndEnd) {
    TinyRun t;
    t.build();
    t->meter.health = 25;
    t->bag_count = 5;
    for (int32_t i = 0; i < 5; i++) t->bag[i] = 1;
    phys_vec3_t p = player_position(t.get());
    float from[3] = {p.x - 1, p.y, p.z};
    player_hit(t.get(), 10, from);
    EXPECT_EQ(t->meter.health, 15);
    EXPECT_EQ(t->bag_count, 2);  // 5 cards: 3 spill
    EXPECT_EQ(count_kind(t.get(), HEIST_EV_PLAYER_HIT, HEIST_SUB_BODY), 1);
    EXPECT_NEAR(t->planar_velocity[0], 3.0f, 1e-5f);
    EXPECT_EQ(t->stun_timer, 0.4f);
    player_hit(t.get(), 10, from);  // ignored while invulnerable
    EXPECT_EQ(t->meter.health, 15);

    player_intent_t in = walk(-1);
    frame(t.get(), in);
    EXPECT_NEAR(t->planar_velocity[0], 2.7f, 1e-4f);  // the keys do nothing, the push fades
    frames(t.get(), in, 60);
    EXPECT_LT(t->planar_velocity[0], 0.0f);  // control is back

    t->bag_count = 0;
    t->invulnerability_timer = 0;
    player_hit(t.get(), 30, from);
    EXPECT_EQ(t->meter.health, 0);
    EXPECT_EQ(count_kind(t.get(), HEIST_EV_CARDS_SPILLED), 0);
    EXPECT_EQ(t->run_over, 1);
    EXPECT_EQ(t->end_reason, HEIST_END_HEALTH);
}

TEST(Player, BlowFromRightOnTopPushesHerBackward) {
    TinyRun t;
    t.build();
    phys_vec3_t p = player_position(t.get());
    float from[3] = {p.x, p.y, p.z};
    player_hit(t.get(), 1, from);
    // Facing +x: backward is -x.
    EXPECT_NEAR(t->planar_velocity[0], -3.0f, 1e-4f);
    EXPECT_NEAR(t->planar_velocity[1], 0.0f, 1e-4f);
}

TEST(Player, TeleportPlacesAndFaces) {
    TinyRun t;
    t.build();
    player_teleport(t.get(), 10, -2, 1.0f);
    phys_vec3_t p = player_position(t.get());
    EXPECT_NEAR(p.x, 10, 1e-5f);
    EXPECT_NEAR(p.z, -2, 1e-5f);
    EXPECT_EQ(t->facing, 1.0f);
    EXPECT_EQ(t->camera_yaw, 1.0f);
}

// ---- Floor 1 with scripted intents ---------------------------------------------------

// Turns the camera toward (x, z) and walks there; false when not reached in time.
bool walk_to(heist_run_t* run, float x, float z, int32_t max_steps = 600) {
    for (int32_t i = 0; i < max_steps; i++) {
        phys_vec3_t p = player_position(run);
        float dx = x - p.x, dz = z - p.z;
        if (dx * dx + dz * dz < 0.15f * 0.15f) {
            player_intent_t stop = {};
            frames(run, stop, 8);
            return true;
        }
        run->camera_yaw = std::atan2(dx, -dz);
        player_intent_t in = {};
        in.move_forward = std::min(1.0f, std::sqrt(dx * dx + dz * dz) * 2);
        frame(run, in);
    }
    return false;
}

// Turns the camera toward (x, z) from where she stands, for one still step.
void look_at(heist_run_t* run, float x, float z) {
    phys_vec3_t p = player_position(run);
    run->camera_yaw = std::atan2(x - p.x, -(z - p.z));
    frames(run, player_intent_t{}, 1);
}

int32_t run_counting(heist_run_t* run, const player_intent_t& in, int32_t steps, uint8_t kind, int32_t sub = -1) {
    int32_t n = 0;
    for (int32_t i = 0; i < steps; i++) {
        frame(run, in);
        n += count_kind(run, kind, sub);
    }
    return n;
}

// The floor's static boxes are its walls, lintels and panels; the slab she
// walks on is laid here, level with the floor, over the whole floor plan.
void lay_floor_slab(heist_run_t* run) {
    const level_def_t* lv = run->level;
    float hx = (lv->bounds_x1 - lv->bounds_x0) * 0.5f, hz = (lv->bounds_z1 - lv->bounds_z0) * 0.5f;
    heist_create_box_body(run, PHYS_STATIC, phys_vec3_t{lv->bounds_x0 + hx, -0.1f, lv->bounds_z0 + hz},
                          phys_vec3_t{hx, 0.1f, hz}, 0, HEIST_CAT_STATIC, PHYS_FILTER_ALL,
                          (uint64_t)HEIST_BODY_STATIC << 16, 0, 0.5f, 0, false);
}

TEST(PlayerFloor1, ScriptedRunOutToTheCorridorAndHome) {
    HeistRun r(0);
    heist_run_t* run = r.get();
    const level_def_t* lv = run->level;
    lay_floor_slab(run);
    ASSERT_EQ(run->fixture_state[lv->start_fixture], HEIST_FIXTURE_OPEN);  // the closet door lets her out
    ASSERT_EQ(run->room, lv->start_room);
    frames(run, player_intent_t{}, 10);

    // The closet's box (away from the bag point, which would offer the way out):
    // E opens it or takes it, whichever it offers.
    ASSERT_TRUE(walk_to(run, 1.2f, -13.3f));
    look_at(run, 0.4f, -13.1f);
    ASSERT_TRUE(run->interaction_kind == INTERACT_OPEN_CONTAINER || run->interaction_kind == INTERACT_TAKE_PROP);
    int32_t box = run->interaction_target;
    bool opens = run->interaction_kind == INTERACT_OPEN_CONTAINER;
    player_intent_t press = {};
    press.interact = 1;
    frame(run, press);
    if (opens) {
        EXPECT_EQ(run->props[box].opened, 1);
    } else {
        EXPECT_EQ(run->held_index, box);
        frame(run, press);  // put it down again
        EXPECT_EQ(run->held_kind, HELD_NONE);
    }

    // Out of the closet through the kitchen into the corridor: quiet steps at home, ordinary ones
    // outside.
    ASSERT_TRUE(walk_to(run, 2.1f, -13.4f));
    player_intent_t ahead = {};
    ahead.move_forward = 1;
    look_at(run, 2.1f, -11.8f);
    int32_t quiet = run_counting(run, ahead, 25, HEIST_EV_FOOTSTEP, 8);
    ASSERT_TRUE(walk_to(run, 2.1f, -11.8f));
    EXPECT_GT(quiet, 0);
    EXPECT_NE(run->room, lv->start_room);
    ASSERT_TRUE(walk_to(run, 8.0f, -11.8f));
    ASSERT_TRUE(walk_to(run, 8.0f, -14.2f));
    EXPECT_STREQ(lv->rooms[run->room].id, "corridor");
    look_at(run, 12.0f, -14.2f);
    EXPECT_GT(run_counting(run, ahead, 40, HEIST_EV_FOOTSTEP, 7), 0);
    ASSERT_TRUE(walk_to(run, 6.8f, -14.7f));

    // A jump from the corridor floor.
    player_intent_t jump = {};
    jump.jump = 1;
    frame(run, jump);
    EXPECT_NEAR(phys_body_velocity(run->player_body).y, 4.0f, 0.3f);
    frames(run, player_intent_t{}, 60);

    // Punch the trash can by the water cooler.
    look_at(run, 7.8f, -15.4f);
    frames(run, player_intent_t{}, 15);  // she turns to the camera when the punch starts
    player_intent_t punch = {};
    punch.punch = 1;
    frame(run, punch);
    EXPECT_EQ(run_counting(run, player_intent_t{}, 20, HEIST_EV_PUNCH_HIT), 1);

    // A guard's blow from the east: pushed west, stunned, hurt.
    float health = run->meter.health;
    phys_vec3_t p = player_position(run);
    float from[3] = {p.x + 1, p.y, p.z};
    player_hit(run, 1, from);
    EXPECT_EQ(run->meter.health, health - 1);
    EXPECT_EQ(run->run_over, 0);
    EXPECT_LT(run->planar_velocity[0], -2.5f);
    frames(run, player_intent_t{}, 60);

    // The lounge door: the target when she faces it from the corridor; E swings it, and again
    // swings it back for the way home.
    ASSERT_TRUE(walk_to(run, 8.0f, -13.5f));
    run->camera_yaw = 3.14159265f;  // +z
    frames(run, player_intent_t{}, 1);
    ASSERT_EQ(run->interaction_kind, INTERACT_DOOR);
    int32_t door = run->interaction_target;
    uint8_t before = run->fixture_state[door];
    frame(run, press);
    EXPECT_NE(run->fixture_state[door], before);
    frames(run, player_intent_t{}, 30);
    ASSERT_EQ(run->interaction_kind, INTERACT_DOOR);
    frame(run, press);
    EXPECT_EQ(run->fixture_state[door], before);

    // Home to the bag point: the way out, and a held E leaves after 0.8 s.
    ASSERT_TRUE(walk_to(run, 8.0f, -11.8f));
    ASSERT_TRUE(walk_to(run, 2.1f, -11.8f));
    ASSERT_TRUE(walk_to(run, 2.1f, -13.4f));
    ASSERT_TRUE(walk_to(run, lv->bag_x + 0.3f, lv->bag_z));
    frames(run, player_intent_t{}, 1);
    ASSERT_EQ(run->interaction_kind, INTERACT_LEAVE);
    EXPECT_EQ(run->interaction_hint, HINT_LEAVE);
    player_intent_t hold = {};
    hold.interact_held = 1;
    frames(run, hold, 30);
    frames(run, player_intent_t{}, 1);  // let go: starts again
    EXPECT_EQ(run->exit_hold_time, 0.0f);
    frames(run, hold, 47);
    EXPECT_EQ(run->run_over, 0);
    frames(run, hold, 2);
    EXPECT_EQ(run->run_over, 1);
    EXPECT_EQ(run->end_reason, HEIST_END_LEFT);
}

}  // namespace
