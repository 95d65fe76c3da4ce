/*
 * Owns a run's record for the length of a test and supplies a small level to build it from.
 * HeistRun builds a numbered floor, while TinyRun has its TinyLevel finished and passed to the
 * build. finish() hands out raw pointers into the level's vectors, so placements, boxes and loot
 * go in before build(), and nothing may grow a vector afterwards. Tests reach the record through
 * the arrow operator or get().
 */
#pragma once
// A heist run on the heap (the record is large) that tears its world down.
#include <memory>

#include "game/heist/props.h"
#include "game/heist/run.h"

struct HeistRun {
    std::unique_ptr<heist_run_t> run{new heist_run_t()};
    HeistRun() = default;
    explicit HeistRun(int32_t floor, int32_t seed = 1234, upgrades_t up = {}) { build(floor, seed, up); }
    // The body runs before the unique_ptr member frees the record, so the world is torn down while
    // its record still exists. It also runs for a record that was not built.
    ~HeistRun() { heist_destroy_world(run.get()); }
    void build(int32_t floor, int32_t seed = 1234, upgrades_t up = {}) {
        heist_build(run.get(), floor, &up, seed, 0, true);
    }
    heist_run_t* operator->() { return run.get(); }
    heist_run_t* get() { return run.get(); }
};

// Steps the run n fixed steps with the given intent.
inline void heist_run_steps(heist_run_t* run, const player_intent_t& intent, int32_t n) {
    // Events are not emptied between steps here, so a caller that counts events clears the queue
    // itself.
    for (int32_t i = 0; i < n; i++) heist_step(run, &intent, 1.0f / 60.0f);
}

#include <vector>

// Two rooms on a floor slab: the start room (x 0..6) and an office (x 6..14),
// z -6..0, joined by the start door at x = 6. Tests add placements, fixtures,
// boxes and options before build().
struct TinyLevel {
    std::vector<level_room_t> rooms = std::vector<level_room_t>(2);
    // A row holds the outer bounds, then the same bounds drawn in by 0.1 m, half the wall
    // thickness that finish() sets. Row order matches the room index, as first_rect relies on.
    std::vector<level_room_rect_t> rects = {{0, -6, 6, 0, 0.1f, -5.9f, 5.9f, -0.1f, 0},
                                            {6, -6, 14, 0, 6.1f, -5.9f, 13.9f, -0.1f, 1}};
    std::vector<level_fixture_t> fixtures = {
        {"closet_door", LEVEL_FIXTURE_START_DOOR, 0, 0, 255, 0, 1, 6, -3.5f, 6, -2.5f, 1, 0, 0, 2.1f, 0, 0, 0, 0}};
    // Centre and half extents: 7 ± 7 spans x 0..14, -3 ± 3 spans z -6..0, and the top lies at -0.1
    // + 0.1 = 0, the height that props stand on.
    std::vector<level_box_t> boxes = {{7, -0.1f, -3, 7, 0.1f, 3, 1, LEVEL_NONE16}};
    std::vector<level_placement_t> placements;
    std::vector<level_gate_t> gates;
    std::vector<level_option_group_t> groups;
    std::vector<level_option_t> options;
    std::vector<level_option_fixture_t> option_fixtures;
    std::vector<level_loot_candidate_t> loot;
    std::vector<level_floor_point_t> floor_points = {{1, -1}, {3, -3}, {8, -1}, {10, -3}};
    level_def_t def = {};

    TinyLevel() {
        rooms[0] = level_room_t{};
        rooms[0].id = "home";
        rooms[0].kind = 0;
        rooms[1] = level_room_t{};
        rooms[1].id = "office";
        rooms[1].kind = 1;
        for (int r = 0; r < 2; r++) {
            rooms[r].ceiling_height = 3;
            rooms[r].first_rect = (uint16_t)r;
            rooms[r].rect_count = 1;
            // Room 0 owns points 0 and 1, room 1 owns points 2 and 3, so floor_points must stay
            // grouped by room.
            rooms[r].first_floor_point = (uint16_t)(2 * r);
            rooms[r].floor_point_count = 2;
        }
    }
    // A placement in a room, y the centre height (0: standing on the floor).
    int32_t place(const char* prop, uint8_t mode, uint8_t room, float x, float z, float y = 0) {
        int32_t id = level_prop_find(prop);
        level_placement_t p = {};
        p.prop = (uint16_t)id;
        p.mode = mode;
        p.has_body = 1;
        p.room = room;
        p.option = LEVEL_NONE16;
        p.x = x;
        p.z = z;
        p.y = y > 0 ? y : level_prop_def((uint16_t)id)->collider_y * 0.5f;
        placements.push_back(p);
        return (int32_t)placements.size() - 1;
    }
    uint16_t prize = LEVEL_NONE16;  // the floor's prize placement
    const level_def_t* finish() {
        def.name = "tiny";
        def.wall_thickness = 0.2f;
        def.bag_x = 2;
        def.bag_z = -3;
        // Written over whatever the def held, so a test names the prize through the prize field
        // above or changes the def after build().
        def.prize_placement = prize;
        // Room placement ranges cover every placement of the room, in order.
        for (int r = 0; r < 2; r++) {
            rooms[r].first_placement = 0;
            rooms[r].placement_count = 0;
        }
        int32_t first[2] = {-1, -1};
        for (size_t k = 0; k < placements.size(); k++) {
            int r = placements[k].room;
            if (first[r] < 0) first[r] = (int32_t)k;
            // Counts from the room's first placement to this one, so placements of the other room
            // in between fall inside the range: rooms 1, 0, 1 give room 1 the range 0..2, a count
            // of 3.
            rooms[r].placement_count = (uint16_t)(k + 1 - first[r]);
            rooms[r].first_placement = (uint16_t)first[r];
        }
        rooms[1].first_loot_candidate = 0;
        rooms[1].loot_candidate_count = (uint16_t)loot.size();
#define TINY_ARRAY(field, count, vec) \
    def.field = vec.empty() ? nullptr : vec.data(); \
    def.count = (int32_t)vec.size();
        TINY_ARRAY(rooms, room_count, rooms)
        TINY_ARRAY(rects, rect_count, rects)
        TINY_ARRAY(fixtures, fixture_count, fixtures)
        TINY_ARRAY(boxes, box_count, boxes)
        TINY_ARRAY(placements, placement_count, placements)
        TINY_ARRAY(gates, gate_count, gates)
        TINY_ARRAY(option_groups, option_group_count, groups)
        TINY_ARRAY(options, option_count, options)
        TINY_ARRAY(option_fixtures, option_fixture_count, option_fixtures)
        TINY_ARRAY(loot_candidates, loot_candidate_count, loot)
        TINY_ARRAY(floor_points, floor_point_count, floor_points)
#undef TINY_ARRAY
        return &def;
    }
};

struct TinyRun : HeistRun {
    TinyLevel lv;
    void build(int32_t seed = 1234, upgrades_t up = {}) {
        heist_build_level(run.get(), lv.finish(), 0, &up, seed, 0, true);
    }
};
