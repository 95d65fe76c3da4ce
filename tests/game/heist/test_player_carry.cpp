/*
 * Checks how a picked-up thing travels to the carry pose, what it may not pass through on the way
 * or while she moves, and where it would be dropped. Some tests call the geometry functions
 * directly with poses worked out by hand; the others place a prop, build, settle, press interact
 * for one frame and then follow the body. That order matters, since a press acts on the target
 * found by an earlier frame. The lift then runs over the following frames until lift_progress
 * reaches 1.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "player_fixture.h"

namespace {

const float kStep = 1.0f / 60.0f;

void settle(heist_run_t* run, int32_t steps = 20) { frames(run, player_intent_t{}, steps); }

player_intent_t press() {
    player_intent_t in = {};
    in.interact = 1;
    return in;
}

float dist(phys_vec3_t a, phys_vec3_t b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)); }

TEST(PlayerCarry, PathPoses) {
    const phys_vec3_t s = {0, 0, 0}, e = {2, 1, 0};
    const phys_quat_t q0 = {0, 0, 0, 1}, q1 = {0, 1, 0, 0};
    struct Case {
        float lift, t;
        phys_vec3_t want;
        bool start_rotation, end_rotation;
    } cases[] = {
        {0, 0.5f, {1, 0.5f, 0}, false, false},
        {2, 0.125f, {0, 1, 0}, true, false},
        {2, 0.5f, {1, 2, 0}, false, false},
        {2, 0.875f, {2, 1.5f, 0}, false, true},
        {2, 1.0f, {2, 1, 0}, false, true},
    };
    for (const Case& c : cases) {
        phys_vec3_t p;
        phys_quat_t q;
        carry_path_pose(s, q0, e, q1, c.lift, c.t, &p, &q);
        EXPECT_NEAR(dist(p, c.want), 0, 1e-5f) << c.lift << " " << c.t;
        if (c.start_rotation) {
            EXPECT_EQ(q.w, 1.0f);
        }
        if (c.end_rotation) {
            // The sign is dropped because q and -q are the same rotation.
            EXPECT_NEAR(std::fabs(q.y), 1.0f, 1e-6f);
        }
    }
}

// The corners are drawn in by the 5 mm radius that rounds them, so the mug reaches 0.035 + 0.005 =
// 0.04 m from its centre in x. A quarter turn about y swaps the box's x and z extents.
TEST(PlayerCarry, BoxCornersShrinkAndTurn) {
    const prop_def_t* mug = level_prop_def((uint16_t)level_prop_find("mug"));
    phys_proxy_t b = heist_box_corners(mug, phys_quat_t{0, 0, 0, 1});
    ASSERT_EQ(b.count, 8);
    EXPECT_NEAR(b.radius, 0.005f, 1e-7f);
    EXPECT_NEAR(std::fabs(b.points[0].x), 0.035f, 1e-6f);
    const prop_def_t* box = level_prop_def((uint16_t)level_prop_find("box_closed"));
    const float s = 0.70710678f;
    phys_proxy_t t = heist_box_corners(box, phys_quat_t{0, s, 0, s});  // a quarter turn about y
    EXPECT_NEAR(std::fabs(t.points[0].x), 0.19f, 1e-5f);
    EXPECT_NEAR(std::fabs(t.points[0].z), 0.24f, 1e-5f);
}

// The heroine at (4.8, -3) facing +x picks up what lies ahead.
// A mug a metre ahead of her, taken with E; its placement.
int32_t take_mug_ahead(TinyRun& t) {
    // Returns right after the press frame, with the lift barely begun. The timing test therefore
    // starts its step count at 1, and tests that need the carry pose settle first.
    int32_t k = t.lv.place("mug", LEVEL_PLACE_LOOSE, 0, 5.8f, -3.0f);
    t.build();
    settle(t.get());
    player_intent_t e = press();
    frame(t.get(), e);
    return k;
}

TEST(PlayerCarry, StraightPickUpReachesTheCarryPose) {
    TinyRun t;
    int32_t k = take_mug_ahead(t);
    ASSERT_EQ(t->held_kind, HELD_PROP);
    EXPECT_EQ(t->lift_height, 0.0f);
    EXPECT_EQ(t->pickup_refusal_timer, 0.0f);
    int32_t steps = 1;
    while (t->lift_progress < 1 && steps < 60) {
        settle(t.get(), 1);
        steps++;
    }
    // 0.24 s is about 14 steps; the tolerance allows two steps either way.
    EXPECT_NEAR(steps * kStep, 0.24f, 2 * kStep);
    phys_vec3_t at = phys_body_position(t->props[k].body), me = player_position(t.get());
    EXPECT_GT(at.x, me.x + 0.1f);  // in front of her, lifted off the floor
    EXPECT_GT(at.y, 0.6f);
    // She walks away and the mug comes along.
    player_intent_t walk = {};
    walk.move_forward = 1;
    t->camera_yaw = 0;  // -z
    frames(t.get(), walk, 30);
    settle(t.get(), 10);
    EXPECT_LT(phys_body_position(t->props[k].body).z, -4.0f);
    EXPECT_LE(std::fabs(t->sway_offset[0]), 0.025f);
    EXPECT_LE(std::fabs(t->sway_offset[1]), 0.025f);
}

phys_quat_t yaw_q(float a) { return phys_quat_t{0, std::sin(a * 0.5f), 0, std::cos(a * 0.5f)}; }

// Hamilton product: the result turns by b first and then by a.
phys_quat_t mul(phys_quat_t a, phys_quat_t b) {
    return phys_quat_t{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                       a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Carrying a mug she turns from +x towards -z (left) or +z (right): mid-turn the mug is turned by the
// lean on top of her facing, ahead of the turn, never trailing it.
TEST(PlayerCarry, LeansIntoATurn) {
    struct Case {
        const char* name;
        float forward;
    } cases[] = {{"left", 1}, {"right", -1}};
    for (const Case& c : cases) {
        TinyRun t;
        int32_t k = take_mug_ahead(t);
        ASSERT_EQ(t->held_kind, HELD_PROP) << c.name;
        settle(t.get(), 30);
        ASSERT_EQ(t->lift_progress, 1.0f) << c.name;
        // The grip's own rotation, seen while she stands still (no lean).
        phys_quat_t still = yaw_q(3.14159265f - t->facing);
        // The conjugate undoes her facing, which leaves the rotation of the mug relative to her.
        // Multiplying a facing by this grip gives the expected rotation again further down.
        phys_quat_t grip = mul(phys_quat_t{-still.x, -still.y, -still.z, still.w}, phys_body_rotation(t->props[k].body));
        player_intent_t walk = {};
        walk.move_forward = c.forward;
        t->camera_yaw = 0;
        float facing0 = t->facing;
        // Four frames end in the middle of the turn, while there is still a lean to measure.
        frames(t.get(), walk, 4);
        float turned = t->facing - facing0;
        EXPECT_GT(std::fabs(turned), 0.3f) << c.name;
        EXPECT_GT(std::fabs(t->carry_lean), 0.01f) << c.name;
        EXPECT_LT(turned * t->carry_lean, 0) << c.name;  // the lean opposes the change of facing
        phys_quat_t want = mul(yaw_q(3.14159265f - t->facing + t->carry_lean), grip);
        phys_quat_t got = phys_body_rotation(t->props[k].body);
        float dot = want.x * got.x + want.y * got.y + want.z * got.z + want.w * got.w;
        // A dot product of 0.99999 allows an error of about 0.009 rad between the rotations. The
        // lean was checked to exceed 0.01 rad, so a mug that ignored it would fail here.
        EXPECT_GT(std::fabs(dot), 0.99999f) << c.name;
    }
}

// A box behind a low barrier: the straight path hits the barrier.
struct BarrierRun : TinyRun {
    int32_t k = -1;
    // Boxes are given as centre and half extents. The barrier spans x 5.85 to 5.95 and is 0.4 m
    // high, between her and the box at 6.3. The optional shelf spans y 0.45 to 0.55 above the box,
    // so the way up is closed as well.
    void build_barrier(bool shelf_above) {
        k = lv.place("box_closed", LEVEL_PLACE_LOOSE, 0, 6.3f, -3.0f);
        lv.boxes.push_back({5.9f, 0.2f, -3, 0.05f, 0.2f, 1.0f, 3, LEVEL_NONE16});
        if (shelf_above) lv.boxes.push_back({6.46f, 0.5f, -3, 0.5f, 0.05f, 1.0f, 3, LEVEL_NONE16});
        build();
        settle(get());
    }
};

TEST(PlayerCarry, LiftsOverWhatIsInTheWayInThreeStages) {
    BarrierRun t;
    t.build_barrier(false);
    ASSERT_EQ(t->interaction_kind, INTERACT_TAKE_PROP);
    player_intent_t e = press();
    frame(t.get(), e);
    ASSERT_EQ(t->held_kind, HELD_PROP);
    ASSERT_GT(t->lift_height, 1.4f);
    // The exact comparisons below work because 0.25 and 0.75 have exact float values and the
    // progress has to halt on each stage end. A step that ran past the end would never equal it.
    bool stopped_at_top = false, stopped_above_target = false;
    float top = 0;
    for (int32_t i = 0; i < 120 && t->lift_progress < 1; i++) {
        settle(t.get(), 1);
        stopped_at_top |= t->lift_progress == 0.25f;
        stopped_above_target |= t->lift_progress == 0.75f;
        top = std::max(top, phys_body_position(t->props[t.k].body).y);
    }
    EXPECT_TRUE(stopped_at_top);
    EXPECT_TRUE(stopped_above_target);
    EXPECT_EQ(t->lift_progress, 1.0f);
    EXPECT_NEAR(top, t->lift_height, 0.01f);
}

TEST(PlayerCarry, AWedgedBoxIsRefused) {
    BarrierRun t;
    t.build_barrier(true);
    ASSERT_EQ(t->interaction_kind, INTERACT_TAKE_PROP);
    phys_vec3_t before = phys_body_position(t->props[t.k].body);
    player_intent_t e = press();
    frame(t.get(), e);
    EXPECT_EQ(t->held_kind, HELD_NONE);
    EXPECT_EQ(t->props[t.k].state, HEIST_PROP_PRESENT);
    EXPECT_EQ(t->interaction_hint, HINT_REFUSED);
    EXPECT_NEAR(t->pickup_refusal_timer, 1.5f, 1e-6f);
    // 95 steps are 1.58 s, just past the 1.5 s of the refusal.
    settle(t.get(), 95);
    EXPECT_EQ(t->interaction_hint, HINT_CARRY);  // the refusal shows for 1.5 s
    EXPECT_NEAR(dist(phys_body_position(t->props[t.k].body), before), 0, 1e-3f);
}

TEST(PlayerCarry, AWallHoldsHerBackWithTheBox) {
    TinyRun t;
    int32_t k = t.lv.place("box_closed", LEVEL_PLACE_LOOSE, 0, 5.6f, -3.0f);
    t.lv.boxes.push_back({3.0f, 1.2f, -0.95f, 1.5f, 1.2f, 0.05f, 3, LEVEL_NONE16});  // wall face at z = -1
    t.build();
    settle(t.get());
    player_intent_t e = press();
    frame(t.get(), e);
    ASSERT_EQ(t->held_kind, HELD_PROP);
    settle(t.get(), 30);
    // Turn to +z while standing (the box swings round) and walk into the wall.
    player_intent_t walk = {};
    walk.move_forward = 1;
    t->camera_yaw = 3.14159265f;
    player_teleport(t.get(), 3.0f, -2.6f, 3.14159265f);
    // She is moved while carrying, so the remembered position is set to the same spot by hand.
    t->last_good_position[0] = 3.0f;
    t->last_good_position[2] = -2.6f;
    t->camera_yaw = 3.14159265f;
    float box_front = -100, her = -100;
    for (int32_t i = 0; i < 90; i++) {
        frame(t.get(), walk);
        // The box's reach along +z, whichever way the grip turned it.
        const prop_def_t* row = level_prop_def(t->props[k].prop);
        phys_quat_t q = phys_body_rotation(t->props[k].body);
        // These are the z row of the rotation matrix. Their absolute values, each times a half
        // extent, add up to how far the turned box reaches along z. After a quarter turn about y,
        // r20 is -1 and the other two are 0, so the reach is half of collider_x.
        const float r20 = 2 * (q.x * q.z - q.w * q.y), r21 = 2 * (q.y * q.z + q.w * q.x),
                    r22 = 1 - 2 * (q.x * q.x + q.y * q.y);
        const float reach = std::fabs(r20) * row->collider_x * 0.5f + std::fabs(r21) * row->collider_y * 0.5f +
                            std::fabs(r22) * row->collider_z * 0.5f;
        box_front = std::max(box_front, phys_body_position(t->props[k].body).z + reach);
        her = std::max(her, player_position(t.get()).z);
    }
    EXPECT_LE(box_front, -0.99f);  // never into the wall
    EXPECT_LT(her, -1.3f);         // she is held back behind the box
    EXPECT_EQ(t->held_kind, HELD_PROP);
}

TEST(PlayerCarry, TurningBesideAWallKeepsTheBoxOutOfIt) {
    TinyRun t;
    int32_t k = t.lv.place("box_closed", LEVEL_PLACE_LOOSE, 0, 4.0f, -1.6f);
    t.lv.boxes.push_back({3.0f, 1.2f, -0.95f, 1.5f, 1.2f, 0.05f, 3, LEVEL_NONE16});  // wall face at z = -1
    t.build();
    player_teleport(t.get(), 3.2f, -1.6f, 3.14159265f / 2);
    settle(t.get());
    player_intent_t e = press();
    frame(t.get(), e);
    ASSERT_EQ(t->held_kind, HELD_PROP);
    settle(t.get(), 40);
    ASSERT_EQ(t->lift_progress, 1.0f);
    // The camera swings round toward the wall and she turns with it on the spot.
    float reach = -100, turned = 0;
    for (int32_t i = 0; i < 60; i++) {
        t->camera_yaw = 3.14159265f / 2 + 0.025f * (float)i;
        // Renewed each step so that she keeps turning with the camera although no move is given.
        // The yaw ends near 3.05, and her facing has to stop short of 2.9 because the box would
        // enter the wall.
        t->aim_face_timer = 1;
        settle(t.get(), 1);
        turned = std::max(turned, t->facing);
        phys_proxy_t b = heist_box_corners(level_prop_def(t->props[k].prop), phys_body_rotation(t->props[k].body));
        float z = phys_body_position(t->props[k].body).z;
        for (int32_t c = 0; c < b.count; c++) reach = std::max(reach, z + b.points[c].z + b.radius);
    }
    EXPECT_LE(reach, -0.995f);
    EXPECT_GT(turned, 1.7f);     // she turned while the box fitted
    EXPECT_LT(t->facing, 2.9f);  // and no further
}

TEST(PlayerCarry, DropPointStaysOffTheWall) {
    TinyRun t;
    t.lv.place("mug", LEVEL_PLACE_LOOSE, 0, 5.4f, -3.0f);
    t.build();
    settle(t.get());
    player_intent_t e = press();
    frame(t.get(), e);
    ASSERT_EQ(t->held_kind, HELD_PROP);
    phys_vec3_t me = player_position(t.get());
    phys_vec3_t open = player_held_target(t.get());
    EXPECT_NEAR(open.x, me.x + 0.42f, 1e-4f);
    EXPECT_NEAR(open.y, me.y + 0.16f, 1e-4f);
    EXPECT_NEAR(open.z, me.z + 0.05f, 1e-4f);  // 5 cm to her right

    TinyRun w;
    w.lv.place("mug", LEVEL_PLACE_LOOSE, 0, 5.4f, -3.0f);
    w.lv.boxes.push_back({5.2f, 1.2f, -3.0f, 0.05f, 1.2f, 1.0f, 3, LEVEL_NONE16});  // face at x = 5.15
    w.build();
    settle(w.get());
    player_teleport(w.get(), 4.8f, -3.0f, 3.14159265f / 2);
    settle(w.get(), 2);
    // The hold is forged without a pick-up and undone again at the end of the test.
    w->held_kind = HELD_PROP;  // holding it is enough for the drop point
    w->held_index = 0;
    phys_vec3_t p = player_position(w.get());
    phys_vec3_t near_wall = player_held_target(w.get());
    float along = (near_wall.x - p.x) / 0.42f;  // fraction of the offset travelled
    float hit = (5.15f - p.x) / 0.42f;
    float off_len = std::sqrt(0.42f * 0.42f + 0.16f * 0.16f + 0.05f * 0.05f);
    // The drop point stops 0.25 m before the wall, measured along the slanted offset of 0.452 m.
    // With her at x 4.8 the wall is hit at 0.35 / 0.42 = 0.83 of the offset, so the point ends at
    // 0.83 - 0.55 = 0.28 of it.
    EXPECT_NEAR(along, hit - 0.25f / off_len, 0.01f);
    w->held_kind = HELD_NONE;
    w->held_index = -1;
}


TEST(PlayerCarry, NpcCapsulesBlockMovesIntoThem) {
    TinyRun t;
    t.build();
    add_npc_body(t.get(), 1, 0, 10, 0.875f, -3);
    const prop_def_t* box = level_prop_def((uint16_t)level_prop_find("box_closed"));
    const phys_quat_t q = {0, 0, 0, 1};
    // The man stands at x 10. Going through him starts and ends clear of him, so the whole sweep
    // has to be tested and not just its end. A box that already overlaps him may move out but not
    // further in, or it could never be freed.
    struct Case {
        const char* name;
        float from_x, to_x;
        bool blocked;
    } cases[] = {
        {"into him", 9.0f, 9.6f, true},
        {"through him", 9.0f, 11.0f, true},
        {"short of him", 8.5f, 9.2f, false},
        {"out of him", 9.7f, 9.2f, false},
        {"deeper in", 9.7f, 9.8f, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(carry_hits_npc(t.get(), box, phys_vec3_t{c.from_x, 1.0f, -3}, q, phys_vec3_t{c.to_x, 1.0f, -3}, q),
                  c.blocked)
            << c.name;
}

}  // namespace
