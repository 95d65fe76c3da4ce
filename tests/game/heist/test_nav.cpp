#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "game/heist/level.h"
#include "game/heist/nav.h"
#include "game/heist/npc_ai.h"

namespace {

nav_vec2_t P(float x, float z) { return nav_vec2_t{x, z}; }

// Two 4 x 4 rooms side by side; one doorway at x = 4, z 1.5..2.5 (A = left, B = right).
struct two_rooms {
    npc_nav_t nav;
    explicit two_rooms(float z0 = 1.5f, float z1 = 2.5f, float clearance = 0.3f) {
        nav_init(&nav, 0.3f, 0.1f);
        nav_add_rect(&nav, {0, 0, 4, 4}, {0.1f, 0.1f, 3.9f, 3.9f}, 0);
        nav_add_rect(&nav, {4, 0, 8, 4}, {4.1f, 0.1f, 7.9f, 3.9f}, 1);
        nav_add_portal(&nav, 0, 1, P(4, z0), P(4, z1), clearance, 3);
    }
};

bool near(nav_vec2_t a, nav_vec2_t b, float eps = 1e-3f) {
    return std::fabs(a.x - b.x) < eps && std::fabs(a.z - b.z) < eps;
}

TEST(Nav, BuildAndCapacities) {
    static npc_nav_t nav;
    nav_init(&nav, 0.3f, 0.1f);
    EXPECT_FLOAT_EQ(nav.clearance_radius, 0.4f);
    EXPECT_EQ(nav.revision, 1u);
    EXPECT_EQ(nav.cache[5].target_rect, -1);
    EXPECT_EQ(nav_room_at(&nav, P(0, 0), -1), 0);  // no rectangles: 0, never -1
    for (int i = 0; i < NAV_MAX_RECTS; ++i) EXPECT_EQ(nav_add_rect(&nav, {float(i), 0, float(i + 1), 1}, {}, 0), i);
    EXPECT_EQ(nav_add_rect(&nav, {0, 0, 1, 1}, {}, 0), -1);
    EXPECT_FLOAT_EQ(nav.bx1, 96.0f);
    EXPECT_EQ(nav_add_portal(&nav, 0, 96, P(1, 0), P(1, 1), 0.3f, 3), -1);
    EXPECT_EQ(nav_add_portal(&nav, -1, 1, P(1, 0), P(1, 1), 0.3f, 3), -1);

    two_rooms f;
    const nav_portal_t& p = f.nav.portals[0];
    EXPECT_FLOAT_EQ(p.nx, 1.0f);  // into B
    EXPECT_FLOAT_EQ(p.nz, 0.0f);
    EXPECT_FLOAT_EQ(p.cz, 2.0f);
    nav_add_obstacle(&f.nav, {5, 1, 6, 2});
    EXPECT_FLOAT_EQ(f.nav.obstacles[0].x0, 4.6f);
    EXPECT_FLOAT_EQ(f.nav.obstacles[0].z1, 2.4f);
    EXPECT_EQ(f.nav.obstacles[0].rect, 1);
}

TEST(Nav, RoomLookup) {
    two_rooms f;
    struct {
        float x, z;
        int hint, want;
    } cases[] = {
        {1, 1, -1, 0},     {6, 1, -1, 1},   {4, 2, -1, 0},  // shared edge: first in order
        {4.03f, 2, 0, 0},                                  // hint keeps 5 cm past its border
        {4, 2, 1, 1},
        {4, 4.3f, 1, 1},   // outside everything, hint within 0.6 m
        {4, 4.3f, -1, 0},  // no hint: nearest, first on ties
        {-0.7f, 2, 1, 0},  // hint too far: nearest
        {9, 2, -1, 1},    {1, 1, 7, 0},                    // bad hint ignored
    };
    for (auto& c : cases) EXPECT_EQ(nav_room_at(&f.nav, P(c.x, c.z), c.hint), c.want) << c.x << "," << c.z;
}

TEST(Nav, WalkableClampAndDistances) {
    two_rooms f;
    nav_add_obstacle(&f.nav, {1.5f, 1.5f, 2.5f, 2.5f});
    EXPECT_TRUE(nav_walkable(&f.nav, 0, P(0.5f, 0.5f), 0.3f));
    EXPECT_FALSE(nav_walkable(&f.nav, 0, P(0.2f, 0.5f), 0.3f));  // too close to the wall
    EXPECT_FALSE(nav_walkable(&f.nav, 0, P(2, 2), 0));           // in the furniture
    EXPECT_FALSE(nav_walkable(&f.nav, 5, P(2, 2), 0));
    EXPECT_TRUE(near(nav_clamp(&f.nav, 0, P(-3, 9), 0.3f), P(0.4f, 3.6f)));
    EXPECT_TRUE(near(nav_clamp(&f.nav, 0, P(-3, 9), 5.0f), P(2.0f, 2.0f)));  // margin capped at half size
    EXPECT_TRUE(near(nav_clamp(&f.nav, 9, P(-3, 9), 0.3f), P(-3, 9)));
    EXPECT_FLOAT_EQ(nav_distance(P(0, 0), P(3, 4)), 5.0f);
    EXPECT_FLOAT_EQ(nav_segment_distance(P(0, 0), P(4, 0), P(2, 3)), 3.0f);
    EXPECT_FLOAT_EQ(nav_segment_distance(P(0, 0), P(4, 0), P(-3, 4)), 5.0f);
    EXPECT_FLOAT_EQ(nav_segment_distance(P(1, 1), P(1, 1.00001f), P(4, 5)), 5.0f);
    EXPECT_EQ(nav_node_portal(7), 3);
    EXPECT_EQ(nav_node_rect(&f.nav, 0), 1);
    EXPECT_EQ(nav_node_rect(&f.nav, 1), 0);
    EXPECT_TRUE(nav_point_in_rect(&f.nav.rects[0], P(0.5f, 0.5f), 0.5f));
    EXPECT_FALSE(nav_point_in_rect(&f.nav.rects[0], P(0.4f, 0.5f), 0.5f));
}

TEST(Nav, PassageStatesAndCache) {
    // state, A reaches B, B reaches A
    struct {
        uint8_t state;
        bool ab, ba;
    } cases[] = {{3, true, true}, {0, false, false}, {1, true, false}, {2, false, true}};
    for (auto& c : cases) {
        two_rooms f;
        nav_set_portal_state(&f.nav, 0, c.state);
        uint8_t flags[NAV_MAX_RECTS];
        nav_reachable(&f.nav, 0, flags);
        EXPECT_EQ(flags[1] != 0, c.ab) << int(c.state);
        nav_reachable(&f.nav, 1, flags);
        EXPECT_EQ(flags[0] != 0, c.ba) << int(c.state);
        EXPECT_EQ(nav_path_cost(&f.nav, 0, P(1, 2), 1, P(7, 2)) < NAV_FAR, c.ab);
        EXPECT_EQ(nav_path_cost(&f.nav, 1, P(7, 2), 0, P(1, 2)) < NAV_FAR, c.ba);
    }
    two_rooms f;
    EXPECT_FLOAT_EQ(nav_path_cost(&f.nav, 0, P(1, 2), 0, P(1, 5)), 3.0f);
    EXPECT_FLOAT_EQ(nav_path_cost(&f.nav, 0, P(1, 2), 1, P(7, 2)), 6.0f);
    EXPECT_EQ(nav_path_cost(&f.nav, 0, P(1, 2), 2, P(7, 2)), NAV_FAR);
    // A closing door invalidates the cached table; a repeated state does not.
    nav_set_portal_state(&f.nav, 0, 3);
    EXPECT_EQ(f.nav.revision, 1u);
    nav_set_portal_state(&f.nav, 4, 0);
    EXPECT_EQ(f.nav.revision, 1u);
    nav_set_portal_state(&f.nav, 0, 0);
    EXPECT_EQ(f.nav.revision, 2u);
    EXPECT_EQ(nav_path_cost(&f.nav, 0, P(1, 2), 1, P(7, 2)), NAV_FAR);
    // Chasers with the same target share one slot.
    int used = 0;
    for (auto& s : f.nav.cache) used += s.target_rect >= 0 && s.revision == 2;
    nav_path_cost(&f.nav, 0, P(3, 2), 1, P(7, 2));
    int used2 = 0;
    for (auto& s : f.nav.cache) used2 += s.target_rect >= 0 && s.revision == 2;
    EXPECT_EQ(used, used2);
}

TEST(Nav, NextWaypoint) {
    struct {
        float z0, z1, clearance;
        float px, pz;
        float wx, wz;
    } cases[] = {
        {1.5f, 2.5f, 0.3f, 1, 2, 4.3f, 2},        // straight through: beyond point
        {1.5f, 2.5f, 0.3f, 1, 0.5f, 3.7f, 1.85f},  // off to the side: line up in front first
        {1.5f, 2.5f, 0.75f, 3.98f, 1.0f, 4.75f, 1.85f},  // on the line already: beyond, door clearance
        {1.8f, 2.3f, 0.3f, 3.98f, 0.5f, 4.3f, 2.05f},    // short portal: its middle
    };
    for (auto& c : cases) {
        two_rooms f(c.z0, c.z1, c.clearance);
        int16_t node = -1;
        int32_t found = -1;
        nav_vec2_t w = nav_next_waypoint(&f.nav, 0, P(c.px, c.pz), 1, P(6, c.pz), &node, &found);
        EXPECT_EQ(found, 1);
        EXPECT_EQ(node, 0);
        EXPECT_TRUE(near(w, P(c.wx, c.wz))) << c.px << "," << c.pz << " got " << w.x << "," << w.z;
    }
    two_rooms f;
    int16_t node = 5;
    int32_t found = -1;
    EXPECT_TRUE(near(nav_next_waypoint(&f.nav, 1, P(5, 1), 1, P(6, 2), &node, &found), P(6, 2)));
    EXPECT_EQ(found, 1);
    nav_set_portal_state(&f.nav, 0, 0);
    EXPECT_TRUE(near(nav_next_waypoint(&f.nav, 0, P(1, 1), 1, P(6, 2), &node, &found), P(6, 2)));
    EXPECT_EQ(found, 0);
    EXPECT_EQ(node, -1);
}

TEST(Nav, PreviousPortalKeptWithinOneMetre) {
    two_rooms f(1.0f, 2.0f);
    nav_add_portal(&f.nav, 0, 1, P(4, 2.5f), P(4, 3.5f), 0.3f, 3);
    struct {
        float pz;
        int16_t prev, want;
    } cases[] = {{2.5f, -1, 2}, {2.5f, 0, 0}, {3.8f, 0, 2}};
    for (auto& c : cases) {
        int16_t node = c.prev;
        int32_t found;
        nav_next_waypoint(&f.nav, 0, P(3, c.pz), 1, P(6, 2.5f), &node, &found);
        EXPECT_EQ(node, c.want) << c.pz;
    }
}

// Does the straight segment enter the box?
bool crosses(nav_vec2_t a, nav_vec2_t b, nav_box_t box) {
    for (int i = 1; i < 200; ++i) {
        float t = i / 200.0f;
        float x = a.x + (b.x - a.x) * t, z = a.z + (b.z - a.z) * t;
        if (x > box.x0 && x < box.x1 && z > box.z0 && z < box.z1) return true;
    }
    return false;
}

TEST(Nav, AvoidObstacles) {
    two_rooms f;
    nav_add_obstacle(&f.nav, {1.5f, 1.5f, 2.5f, 2.5f});  // grown to 1.1..2.9
    nav_box_t grown{1.1f, 1.1f, 2.9f, 2.9f};
    nav_vec2_t w = nav_avoid_obstacles(&f.nav, 0, P(0.5f, 2.0f), P(3.5f, 2.0f));
    EXPECT_FALSE(near(w, P(3.5f, 2.0f)));
    EXPECT_FALSE(crosses(P(0.5f, 2.0f), w, grown));
    // A free line is left alone.
    EXPECT_TRUE(near(nav_avoid_obstacles(&f.nav, 0, P(0.5f, 0.5f), P(3.5f, 0.5f)), P(3.5f, 0.5f)));
    // Standing inside the margin (not deep inside) still finds a way out around it.
    nav_box_t shrunk{1.23f, 1.23f, 2.77f, 2.77f};
    w = nav_avoid_obstacles(&f.nav, 0, P(1.2f, 2.0f), P(3.5f, 2.0f));
    EXPECT_FALSE(near(w, P(3.5f, 2.0f)));
    EXPECT_FALSE(crosses(P(1.2f, 2.0f), w, shrunk));
    // Deep inside: no avoidance at all.
    EXPECT_TRUE(near(nav_avoid_obstacles(&f.nav, 0, P(2.0f, 2.0f), P(3.5f, 2.0f)), P(3.5f, 2.0f)));
}

TEST(Nav, PathClear) {
    two_rooms f;
    EXPECT_TRUE(nav_path_clear(&f.nav, 0, P(2, 2), P(6, 2)));
    EXPECT_TRUE(nav_path_clear(&f.nav, 0, P(1, 1), P(3, 3)));
    EXPECT_FALSE(nav_path_clear(&f.nav, 0, P(2, 0.5f), P(6, 0.5f)));  // through the wall
    nav_set_portal_state(&f.nav, 0, 2);                                // only B to A
    EXPECT_FALSE(nav_path_clear(&f.nav, 0, P(2, 2), P(6, 2)));
    EXPECT_TRUE(nav_path_clear(&f.nav, 1, P(6, 2), P(2, 2)));
}

// An AI instance over the two rooms with up to three NPCs standing at (1, 1).
struct crowd_fixture {
    std::unique_ptr<npc_ai_t> ai{new npc_ai_t()};
    npc_ai_npc_t* agents;
    crowd_fixture() {
        two_rooms f;
        ai->params = npc_ai_default_params();
        ai->nav = f.nav;
        ai->room_count = 2;
        ai->rooms[0].kind = ai->rooms[1].kind = 1;
        ai->npc_count = 1;
        agents = ai->npcs;
        for (int i = 0; i < 3; i++) agents[i].path_slot = -1, agents[i].pos[0] = 1, agents[i].pos[1] = 1;
    }
};

float length(nav_vec2_t v) { return std::sqrt(v.x * v.x + v.z * v.z); }

TEST(Nav, MoveToArrivalAndLimits) {
    struct {
        float tx, tz, speed, want_len;
    } cases[] = {
        {1.03f, 1, 2, 0},     // arrived
        {1.5f, 1, 2, 1.0f},   // slowed to 0.5 of its speed
        {1.1f, 1, 2, 0.5f},   // slowed, but not below a quarter
        {3.0f, 1, 2, 2.0f},   // full speed
    };
    for (auto& c : cases) {
        crowd_fixture cf;
        int32_t found;
        nav_vec2_t v = npc_ai_move_to(cf.ai.get(), 0, 0, P(c.tx, c.tz), c.speed, false, &found);
        EXPECT_NEAR(length(v), c.want_len, 1e-3f) << c.tx;
    }
    // Stuck: 90 percent of the sidestep plus 30 percent of the rest.
    crowd_fixture cf;
    cf.agents[0].unstick_timer = 0.5f;
    cf.agents[0].unstick_dir[1] = 1.0f;
    int32_t found;
    nav_vec2_t v = npc_ai_move_to(cf.ai.get(), 0, 0, P(3, 1), 2.0f, false, &found);
    EXPECT_NEAR(v.x, 0.6f, 1e-3f);
    EXPECT_NEAR(v.z, 1.8f, 1e-3f);
}

TEST(Nav, MoveToSeparationAndDoorway) {
    crowd_fixture cf;
    cf.ai->npc_count = 2;
    cf.agents[1].pos[0] = 1.0f, cf.agents[1].pos[1] = 1.4f;  // just beside, walking the same way
    int32_t found;
    nav_vec2_t v = npc_ai_move_to(cf.ai.get(), 0, 0, P(3, 1), 1.0f, false, &found);
    EXPECT_LT(v.z, -0.1f);  // pushed away
    EXPECT_LE(length(v), 1.2f + 1e-4f);
    cf.agents[1].state = NPC_DOWN;  // a downed NPC takes no part
    v = npc_ai_move_to(cf.ai.get(), 0, 0, P(3, 1), 1.0f, false, &found);
    EXPECT_NEAR(v.z, 0.0f, 1e-4f);

    // Doorway: the one coming through has the way; the other waits outside.
    crowd_fixture d;
    d.ai->npc_count = 2;
    d.agents[0].pos[0] = 3.3f, d.agents[0].pos[1] = 2.0f;
    d.agents[1].pos[0] = 4.1f, d.agents[1].pos[1] = 2.0f, d.agents[1].vel[0] = -1.0f;
    nav_vec2_t yielding = npc_ai_move_to(d.ai.get(), 0, 1, P(7, 2), 2.0f, false, &found);
    d.agents[1].vel[0] = 1.0f;  // walking away: no yielding
    d.agents[0].path_slot = -1;
    nav_vec2_t free_v = npc_ai_move_to(d.ai.get(), 0, 1, P(7, 2), 2.0f, false, &found);
    EXPECT_LT(yielding.x, free_v.x);
    EXPECT_LE(length(yielding), 2.0f * 0.25f * 1.1f + 0.1f + 1e-4f);
}

// A carrier's box rides ahead of it: a worker standing in front of the box, farther than the
// separation radius from the carrier's body, is still pushed off the box.
TEST(Nav, SeparationKeepsOffACarriedBox) {
    crowd_fixture cf;
    cf.ai->npc_count = 2;
    cf.agents[0].pos[0] = 2.0f, cf.agents[0].pos[1] = 2.0f;
    cf.agents[1].pos[0] = 1.0f, cf.agents[1].pos[1] = 2.0f;
    cf.agents[1].heading = 1.5707963f;  // facing +x, toward the first
    int32_t found;
    nav_vec2_t bare = npc_ai_move_to(cf.ai.get(), 0, 0, P(2.0f, 3.5f), 1.0f, false, &found);
    cf.agents[1].carrying = 1;
    nav_vec2_t laden = npc_ai_move_to(cf.ai.get(), 0, 0, P(2.0f, 3.5f), 1.0f, false, &found);
    EXPECT_NEAR(bare.x, 0.0f, 1e-4f);  // one metre from the body: no push
    EXPECT_GT(laden.x, 0.1f);          // 0.35 m from the box: pushed on along +x
}

TEST(Nav, SpreadInHallsOnly) {
    for (uint8_t kind : {1, 2}) {
        crowd_fixture cf;
        cf.ai->rooms[0].kind = kind;
        cf.agents[0].offset = 0.5f;
        cf.agents[0].pos[0] = 0.5f, cf.agents[0].pos[1] = 2.0f;
        int32_t found;
        nav_vec2_t v = npc_ai_move_to(cf.ai.get(), 0, 0, P(3.8f, 2.0f), 1.0f, true, &found);
        if (kind == 2)
            EXPECT_GT(v.z, 0.05f);  // to the left of travel along +x is +z
        else
            EXPECT_NEAR(v.z, 0.0f, 1e-4f);
    }
}

TEST(Nav, DoorsReachTheAttachedModel) {
    two_rooms f;
    npc_set_portal_state(nullptr, 0, 0);  // nothing attached: ignored
    EXPECT_EQ(f.nav.portals[0].state, 3);
    npc_nav_attach(&f.nav);
    npc_set_portal_state(nullptr, 0, 1);
    EXPECT_EQ(f.nav.portals[0].state, 1);
    EXPECT_EQ(f.nav.revision, 2u);
    npc_nav_attach(nullptr);
}

TEST(Nav, RealFloors) {
    static npc_ai_level_t desc;
    static npc_nav_t nav;
    for (int floor = 0; floor < LEVEL_FLOOR_COUNT; ++floor) {
        const level_def_t* lv = level_def(floor);
        npc_ai_level_from_def(lv, nullptr, &desc);
        EXPECT_EQ(desc.rect_count, lv->rect_count);
        EXPECT_EQ(desc.portal_count, lv->opening_count);
        EXPECT_GT(desc.obstacle_count, 0);
        nav_build(&nav, &desc, 0.3f, 0.1f);
        ASSERT_EQ(nav.portal_count, lv->opening_count) << "portal indices must follow the openings";
        const level_room_t* start = &lv->rooms[lv->start_room];
        const level_room_t* prize = &lv->rooms[lv->prize_room];
        int start_rect = start->first_rect, prize_rect = prize->first_rect;
        const nav_rect_t& sr = nav.rects[start_rect];
        const nav_rect_t& pr = nav.rects[prize_rect];
        nav_vec2_t sp = P((sr.in_x0 + sr.in_x1) / 2, (sr.in_z0 + sr.in_z1) / 2);
        nav_vec2_t pp = P((pr.in_x0 + pr.in_x1) / 2, (pr.in_z0 + pr.in_z1) / 2);

        // Doors as authored: closed fixtures close their openings (gates keep the prize room shut).
        int closed = 0;
        for (int p = 0; p < nav.portal_count; ++p) {
            const level_opening_t* op = &lv->openings[p];
            bool shut = op->fixture != LEVEL_NONE16 && lv->fixtures[op->fixture].initial_state == 1;
            EXPECT_EQ(nav.portals[p].state != 3, shut) << lv->name << " opening " << p;
            closed += shut;
        }

        // Every door open: every rectangle is reachable from the start room and the prize has a path.
        for (int p = 0; p < nav.portal_count; ++p) nav_set_portal_state(&nav, p, 3);
        EXPECT_EQ(nav.revision, 1u + closed);
        uint8_t flags[NAV_MAX_RECTS];
        nav_reachable(&nav, start_rect, flags);
        for (int r = 0; r < nav.rect_count; ++r) EXPECT_TRUE(flags[r]) << lv->name << " rect " << r;
        EXPECT_LT(nav_path_cost(&nav, start_rect, sp, prize_rect, pp), NAV_FAR) << lv->name;
        int16_t node = -1;
        int32_t found = 0;
        nav_vec2_t w = nav_next_waypoint(&nav, start_rect, sp, prize_rect, pp, &node, &found);
        EXPECT_EQ(found, 1) << lv->name;
        ASSERT_GE(node, 0);
        EXPECT_EQ(nav_node_rect(&nav, node ^ 1), start_rect) << "first portal leaves the start room";
        EXPECT_TRUE(std::isfinite(w.x) && std::isfinite(w.z));
        // Exit normal points out of the start room.
        nav_vec2_t out = P(desc.exit_x + desc.exit_nx, desc.exit_z + desc.exit_nz);
        EXPECT_NE(nav.rects[nav_room_at(&nav, out, -1)].room, lv->start_room) << lv->name;
    }
}

// The nav obstacles of a floor grown by the body radius: a guard's centre inside one stands in the furniture.
std::vector<nav_box_t> furniture(const npc_ai_level_t& desc) {
    std::vector<nav_box_t> out;
    for (int32_t i = 0; i < desc.obstacle_count; ++i) {
        const nav_box_t& b = desc.obstacles[i];
        out.push_back(nav_box_t{b.x0 - 0.3f, b.z0 - 0.3f, b.x1 + 0.3f, b.z1 + 0.3f});
    }
    return out;
}

// No guard's patrol point, patrol leg inside one room, or post before the exit lies in or passes
// through furniture that blocks (the fixed props the navigation walks around), on any floor.
TEST(Nav, GuardPointsAndPatrolLegsKeepOffFurniture) {
    static npc_ai_level_t desc;
    static npc_nav_t nav;
    for (int floor = 0; floor < LEVEL_FLOOR_COUNT; ++floor) {
        const level_def_t* lv = level_def(floor);
        npc_ai_level_from_def(lv, nullptr, &desc);
        nav_build(&nav, &desc, 0.3f, 0.1f);
        const std::vector<nav_box_t> boxes = furniture(desc);
        for (int32_t s = 0; s < lv->spawn_count; ++s) {
            const level_spawn_t* sp = &lv->spawns[s];
            if (sp->kind == 0 || sp->value_b < 2) continue;
            for (int32_t k = 0; k < sp->value_b; ++k) {
                const level_nav_point_t& a = lv->nav_points[sp->value_a + k];
                const level_nav_point_t& b = lv->nav_points[sp->value_a + (k + 1) % sp->value_b];
                const nav_vec2_t pa = P(a.x, a.z), pb = P(b.x, b.z);
                for (const nav_box_t& box : boxes) {
                    EXPECT_FALSE((pa.x > box.x0 && pa.x < box.x1 && pa.z > box.z0 && pa.z < box.z1))
                        << lv->name << " patrol point " << a.x << ", " << a.z;
                    if (nav_room_at(&nav, pa, -1) != nav_room_at(&nav, pb, -1)) continue;  // the leg goes by a doorway
                    EXPECT_FALSE(crosses(pa, pb, box)) << lv->name << " patrol leg " << a.x << ", " << a.z << " to " << b.x
                                                       << ", " << b.z << " through the box " << box.x0 << ", " << box.z0
                                                       << " - " << box.x1 << ", " << box.z1;
                }
            }
        }
    }
}

TEST(NavDeath, Misuse) {
    crowd_fixture cf;
    int32_t found;
    EXPECT_DEATH(npc_ai_move_to(cf.ai.get(), 3, 0, P(1, 1), 1, false, &found), "npc_ai_move_to");
    EXPECT_DEATH(npc_ai_level_from_def(nullptr, nullptr, nullptr), "npc_ai_level_from_def");
}

}  // namespace
