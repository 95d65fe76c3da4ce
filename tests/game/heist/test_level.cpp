/*
 * Checks the built-in floor and prop tables and the lookups that read them. The first tests
 * compare chosen floor, marker and catalogue rows with known values and follow indices from one
 * table to another. Room lookups run on a tiny hand-built floor instead, where borders, hints and
 * absent data are easy to place. Bad input mostly yields a fallback or a not-found result, but a
 * bad id given to level_prop_def ends the process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "game/heist/level.h"

namespace {

TEST(Level, FloorsAndHeaderValues) {
    struct Case {
        int32_t floor;
        const char* name;
    } cases[] = {{0, "floor1"}, {1, "floor2"}, {2, "floor3"}, {3, "floor1"}, {-1, "floor1"}, {1000, "floor1"}};
    // Floor numbers outside 0 to 2 fall back to the first floor, so 3, -1 and 1000 all give floor1
    // rather than a null pointer.
    for (const Case& c : cases) EXPECT_STREQ(level_def(c.floor)->name, c.name) << c.floor;
    EXPECT_EQ(level_def(0)->prize_placement, 202);
    EXPECT_EQ(level_def(1)->prize_room, 12);
    EXPECT_EQ(level_def(2)->prize_card_model, 4);
    for (int f = 0; f < 3; f++) {
        const level_def_t* lv = level_def(f);
        EXPECT_FLOAT_EQ(lv->wall_thickness, 0.2f);
        // Reading the name through the stored row number catches a floor whose index no longer
        // matches the prop table.
        EXPECT_STREQ(k_prop_defs[lv->lover_prop].name, f == 0 ? "lover_guard" : f == 1 ? "lover_dev" : "lover_director");
        EXPECT_STREQ(k_prop_defs[lv->gate_reader_light_prop].name, "reader_post_led");
        ASSERT_NE(lv->marker, nullptr);
    }
}

// Each floor's marker lamp lights the floor around its prize, and the prize stands in the prize room
// under the lamp.
TEST(Level, MarkerLampStandsOverThePrize) {
    struct Case {
        float x, z, dir_x, dir_z, r, g, b;
    } cases[] = {{27.5f, -12.0f, -1.0f, 0.0f, 1.0f, 0.4508f, 0.063f},
                 {35.0f, -15.0f, -1.0f, 0.0f, 1.0f, 0.4508f, 0.063f},
                 {39.0f, -10.5f, -0.9903f, -0.1393f, 0.6867f, 0.3763f, 0.117f}};
    for (int32_t f = 0; f < 3; f++) {
        SCOPED_TRACE(f);
        const level_def_t* lv = level_def(f);
        const level_marker_t* m = lv->marker;
        ASSERT_NE(m, nullptr);
        const Case& c = cases[f];
        const float got[] = {m->x, m->y, m->z, m->dir_x, m->dir_z, m->lamp_height, m->beam_width, m->lamp_size,
                             m->r, m->g, m->b};
        const float want[] = {c.x, 0.0f, c.z, c.dir_x, c.dir_z, 0.0f, 0.0f, 0.0f, c.r, c.g, c.b};
        for (int k = 0; k < 11; k++) EXPECT_FLOAT_EQ(got[k], want[k]) << "field " << k;
        const level_placement_t& prize = lv->placements[lv->prize_placement];
        EXPECT_EQ(prize.room, lv->prize_room);
        // The hint of -1 names no room, so the marker's position alone must lead to the prize
        // room.
        EXPECT_EQ(level_zone_at(lv, m->x, m->z, -1), lv->prize_room);
        EXPECT_LT(std::hypot(prize.x - m->x, prize.z - m->z), 0.2f);
    }
}

TEST(Level, CatalogueNamesAndLookups) {
    struct Case {
        const char* name;
        int32_t id;
    } finds[] = {{"desk", 0},         {"metal_detector_frame", 91}, {"lamp_wall", 28}, {"lamp_wall_glow", 211},
                 {"card_4090", 43},   {"exterior_block_b", 239},    {"no_such_prop", -1}, {"", -1}};
    for (const Case& c : finds) EXPECT_EQ(level_prop_find(c.name), c.id) << c.name;
    EXPECT_EQ(level_prop_find(nullptr), -1);

    struct Glow {
        int32_t id, glow;
    } glows[] = {{28, 211}, {0, -1}, {240, -1}, {-1, -1}, {level_prop_find("vending_machine_broken"), level_prop_find("vending_machine_broken_glow")}};
    // Ids -1 and 240 lie outside the table and give -1 here, the same answer as prop 0, which has
    // no glow twin.
    for (const Glow& g : glows) EXPECT_EQ(level_prop_glow_variant(g.id), g.glow) << g.id;

    for (int i = 0; i < LEVEL_PROP_COUNT; i++) {
        const prop_def_t* p = level_prop_def((uint16_t)i);
        // Rows 229 to 237 must have no mesh path. Every other row needs "env/" followed by its own
        // name, so renaming a prop means changing its path too.
        bool character = i >= 229 && i <= 237;
        if (character) {
            EXPECT_EQ(p->mesh_path, nullptr) << p->name;
        } else {
            ASSERT_NE(p->mesh_path, nullptr);
            EXPECT_EQ(strncmp(p->mesh_path, "env/", 4), 0);
            EXPECT_STREQ(p->mesh_path + 4, p->name);
        }
    }
    const prop_def_t* desk = level_prop_def(0);
    EXPECT_FLOAT_EQ(desk->mass, 35.0f);
    EXPECT_EQ(desk->broken_variant, level_prop_find("desk_broken"));
    EXPECT_EQ(desk->drop_count, 3);
    EXPECT_EQ(level_prop_def(6)->open_variant, level_prop_find("pc_tower_open"));
    EXPECT_EQ(level_prop_def(11)->flags, PROP_FLAG_CONTAINER | PROP_FLAG_OPEN_BY_INTERACTION);
    EXPECT_EQ(level_prop_def(38)->hits_to_open, 3);
    for (int m = 0; m < 4; m++) EXPECT_EQ(level_prop_def((uint16_t)(40 + m))->loot_category, m + 1);
    EXPECT_EQ(level_prop_def((uint16_t)level_prop_find("door_glass_pane"))->surface, PROP_SURFACE_GLASS);

    const clip_param_t* punch = level_clip_find("lin", "punch");
    ASSERT_NE(punch, nullptr);
    EXPECT_FLOAT_EQ(punch->event_time, 0.133f);
    EXPECT_EQ(level_clip_find("lin", "fly"), nullptr);
}

// Two rooms side by side sharing the border x = 5; room 0 is the start room.
struct TwoRooms {
    level_room_t rooms[2] = {};
    // Each entry holds the outer edges, then the inner edges drawn in by 0.1, then the room index;
    // z runs from -5 up to 0.
    level_room_rect_t rects[2] = {{0, -5, 5, 0, 0.1f, -4.9f, 4.9f, -0.1f, 0}, {5, -5, 10, 0, 5.1f, -4.9f, 9.9f, -0.1f, 1}};
    level_floor_point_t points[3] = {{1, -1}, {2, -2}, {3, -3}};
    level_def_t def = {};
    // def keeps pointers into this object's own arrays, so a copied TwoRooms would still read the
    // original's; build it in place.
    TwoRooms() {
        rooms[0].kind = 0;
        rooms[0].first_rect = 0;
        rooms[0].rect_count = 1;
        rooms[0].first_floor_point = 0;
        rooms[0].floor_point_count = 3;
        rooms[1].kind = 2;
        rooms[1].first_rect = 1;
        rooms[1].rect_count = 1;
        def.name = "test";
        def.bounds_x0 = 0;
        def.bounds_z0 = -5;
        def.bounds_x1 = 10;
        def.bounds_z1 = 0;
        def.rooms = rooms;
        def.room_count = 2;
        def.rects = rects;
        def.rect_count = 2;
        def.floor_points = points;
        def.floor_point_count = 3;
    }
};

TEST(Level, RoomLookupWithHints) {
    TwoRooms t;
    struct Case {
        float x, z;
        int32_t hint, rect;
    } cases[] = {
        {2, -2, -1, 0},     {7, -2, -1, 1},      {5, -2, -1, 0},  // the border belongs to the first rectangle
        {5, -2, 1, 1},      {5.04f, -2, 0, 0},   // the hint keeps its room within 5 cm
        {5.06f, -2, 0, 1},  {5, -2, 7, 0},       // an out-of-range hint scans
        {11, -2, -1, -1},   {10.04f, -2, 1, 1},  {-1, 1, -1, -1},
    };
    for (const Case& c : cases) {
        // This lookup returns a rectangle index; the zone lookup gives its room. With hint 0, x =
        // 5.04 is 4 cm past the border and stays in rectangle 0, while 5.06 moves to 1. Hint 1
        // even holds 10.04, which is outside both.
        EXPECT_EQ(level_room_at(&t.def, c.x, c.z, c.hint), c.rect) << c.x << "," << c.hint;
        EXPECT_EQ(level_zone_at(&t.def, c.x, c.z, c.hint), c.rect < 0 ? -1 : t.rects[c.rect].room);
    }
    EXPECT_EQ(level_in_home_zone(&t.def, 2, -2), 1);
    EXPECT_EQ(level_in_home_zone(&t.def, 7, -2), 0);
    // -256 marks a point in no rectangle, distinct from 0, a point in another room.
    EXPECT_EQ(level_in_home_zone(&t.def, 20, -2), -256);
    level_def_t empty = {};
    EXPECT_EQ(level_in_home_zone(&empty, 1, -1), -256);  // a floor without rectangles
    EXPECT_EQ(level_room_flag(&t.def, 1), 2);
    EXPECT_EQ(level_room_flag(&t.def, 2), 1);
    EXPECT_EQ(level_room_flag(&t.def, -1), 1);

    level_room_rect_t r = level_room_nearest_rect(&t.def, 1, 0, 0);
    EXPECT_FLOAT_EQ(r.in_x0, 5.1f);
    r = level_room_nearest_rect(&t.def, 5, 0, 0);
    EXPECT_FLOAT_EQ(r.x1, 10.0f);  // the floor bounds

    level_floor_point_t p = {99, 99};
    // (2, -2) is about 0.22 away; (3, -3) and (1, -1) are about 1.2 and 1.6 away.
    EXPECT_TRUE(level_room_nearest_point(&t.def, 0, 2.2f, -2.1f, &p));
    EXPECT_FLOAT_EQ(p.x, 2);
    // Room 1 has no floor points, so the call must fail and leave this preset 99 in place.
    p = {99, 99};
    EXPECT_FALSE(level_room_nearest_point(&t.def, 1, 7, -2, &p));
    EXPECT_FLOAT_EQ(p.x, 99);  // untouched
    EXPECT_FALSE(level_room_nearest_point(&t.def, 9, 7, -2, &p));
    EXPECT_EQ(level_fixture_gate(&t.def, 0), nullptr);

    level_room_rect_t rect = t.rects[0];
    // The margin moves the edge at 5 out to 5.1, which still counts as inside; 5.2 does not.
    EXPECT_TRUE(level_rect_contains(&rect, 5.1f, -2, 0.1f));
    EXPECT_FALSE(level_rect_contains(&rect, 5.2f, -2, 0.1f));
}

TEST(Level, Fnv1a) {
    EXPECT_EQ(level_fnv1a(""), 2166136261u);
    // FNV-1a xors the byte in before multiplying: (2166136261 xor 0x61) * 16777619, kept to 32
    // bits. Swapping the two steps would give a different hash.
    EXPECT_EQ(level_fnv1a("a"), 0xE40C292Cu);
}

TEST(LevelDeathTest, PropIdOutOfRangeStops) {
    // The threadsafe style re-executes the test binary for the dying statement, so threads already
    // running here cannot upset the child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(level_prop_def(240), "level_prop_def: prop id 240 out of range");
}

}  // namespace
