/*
 * Checks fixture states, doorway blocking, gate hacking and the seeded choice of layout options.
 * DoorRun sets up a physics world and panels by hand instead of calling the level build, and a
 * NavLog records what the doors report to navigation. A state change shows in three places that
 * must agree: the fixture state with its revision count, the panel body in the world, and the code
 * sent for the opening. The layout tests need only option tables and no run.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "game/heist/doors.h"
#include "game/heist/run.h"

namespace {

// Two rooms split by the wall x = 5: a door, a one-way door, a gate and a see-through pane.
struct DoorLevel {
    level_room_t rooms[2] = {};
    level_room_rect_t rects[2] = {{0, -5, 5, 0, 0.1f, -4.9f, 4.9f, -0.1f, 0}, {5, -5, 10, 0, 5.1f, -4.9f, 9.9f, -0.1f, 1}};
    // Boxes, openings and gates refer to these rows by index: 1 the door, 2 the one-way door, 3
    // the gate, 4 the pane. Of the five, the pane alone starts closed, so it alone begins with a
    // panel.
    level_fixture_t fixtures[5] = {
        {"closet_door", LEVEL_FIXTURE_START_DOOR, 0, 0, 255, 0, 1, 0, -0.5f, 0, -0.1f, 0, 1, 0, 2.1f, 0, 0, 0, 0},
        {"door", LEVEL_FIXTURE_DOOR, 0, 0, 255, 0, 1, 5, -2, 5, -1, 1, 0, 0, 2.1f, 0, 1, 0, 1},
        {"one_way", LEVEL_FIXTURE_DOOR, LEVEL_FIXTURE_DIRECTIONAL, 0, 255, 0, 1, 5, -4, 5, -3, 1, 0, 0, 2.1f, 1, 1, 1, 1},
        {"gate", LEVEL_FIXTURE_GATE, 0, 0, 0, 0, 1, 5, -0.9f, 5, -0.2f, 1, 0, 0, 2.1f, 2, 1, 0, 0},
        {"pane", LEVEL_FIXTURE_GLASS, LEVEL_FIXTURE_SEE_THROUGH | LEVEL_FIXTURE_BREAKABLE, 1, 255, 0, 1, 5, -5, 5, -4.5f,
         1, 0, 0, 3, 3, 1, 0, 0},
    };
    // The last number is the fixture a box belongs to, so boxes 0 to 3 are the panels of fixtures
    // 1 to 4. The door from z -2 to -1, 2.1 high, gives the centre (5, 1.05, -1.5).
    level_box_t boxes[5] = {
        {5, 1.05f, -1.5f, 0.05f, 1.05f, 0.5f, 8, 1}, {5, 1.05f, -3.5f, 0.05f, 1.05f, 0.5f, 8, 2},
        {5, 1.05f, -0.55f, 0.05f, 1.05f, 0.35f, 8, 3}, {5, 1.5f, -4.75f, 0.05f, 1.5f, 0.25f, 8, 4},
        {2, 1.5f, -4.9f, 2, 1.5f, 0.1f, 3, LEVEL_NONE16},
    };
    level_opening_t openings[2] = {{5, -2, 5, -1, 0, 1, 1}, {5, -4, 5, -3, 1, 0, 2}};
    level_gate_t gates[1] = {{3, 3, 9, 0}};
    level_def_t def = {};
    DoorLevel() {
        rooms[0].first_rect = 0;
        rooms[0].rect_count = 1;
        rooms[1].first_rect = 1;
        rooms[1].rect_count = 1;
        rooms[1].kind = 1;
        def.name = "doors";
        def.wall_thickness = 0.2f;
        def.rooms = rooms;
        def.room_count = 2;
        def.rects = rects;
        def.rect_count = 2;
        def.fixtures = fixtures;
        def.fixture_count = 5;
        def.boxes = boxes;
        def.box_count = 5;
        def.openings = openings;
        def.opening_count = 2;
        def.gates = gates;
        def.gate_count = 1;
    }
};

struct NavLog {
    std::vector<std::pair<int32_t, uint8_t>> calls;
    static void sink(int32_t opening, uint8_t code, void* ctx) {
        static_cast<NavLog*>(ctx)->calls.push_back({opening, code});
    }
};

struct DoorRun {
    DoorLevel lv;
    std::unique_ptr<heist_run_t> run{new heist_run_t()};
    NavLog nav;
    DoorRun() {
        phys_world_def_t wd = phys_default_world_def();
        wd.gravity = {0, -12, 0};
        run->world = phys_create_world(&wd);
        run->level = &lv.def;
        // States go first, because the panel loop below reads them to decide which boxes get a
        // body.
        for (int i = 0; i < lv.def.fixture_count; i++) run->fixture_state[i] = lv.fixtures[i].initial_state;
        for (int b = 0; b < lv.def.box_count; b++) {
            uint16_t f = lv.boxes[b].fixture;
            if (f == LEVEL_NONE16 || run->fixture_state[f] == HEIST_FIXTURE_CLOSED) heist_door_create_panel(run.get(), b);
        }
        heist_door_set_nav_sink(NavLog::sink, &nav);
    }
    ~DoorRun() {
        // The sink is set without naming a run and holds a pointer to this object's log, so it is
        // cleared before the log goes away.
        heist_door_set_nav_sink(nullptr, nullptr);
        phys_destroy_world(run->world);
    }
    phys_body_id_t put_in_doorway(uint64_t category) {
        phys_body_def_t bd = phys_default_body_def();
        bd.type = PHYS_KINEMATIC;
        // With half size 0.2 the box spans x 4.9..5.3 and z -1.7..-1.3, across the closed panel's
        // x 4.95..5.05.
        bd.position = {5.1f, 1.0f, -1.5f};
        phys_body_id_t b = phys_create_body(run->world, &bd);
        phys_shape_def_t sd = phys_default_shape_def();
        // A carried body has a mask of 0 and collides with nothing, yet the doorway check must
        // still find it by its category.
        sd.filter = {category, category == HEIST_CAT_CARRIED ? 0 : PHYS_FILTER_ALL};
        phys_hull_t h = phys_make_box(0.2f, 0.2f, 0.2f);
        phys_create_hull_shape(b, &sd, &h);
        return b;
    }
};

TEST(Doors, StateChangesCountRevisionsAndMovePanels) {
    DoorRun t;
    heist_run_t* run = t.run.get();
    EXPECT_EQ(run->box_body[0], 0u);  // the open door has no panel
    EXPECT_NE(run->box_body[3], 0u);  // the closed pane has one
    EXPECT_NE(run->box_body[4], 0u);  // plain walls always exist

    phys_shape_id_t s;
    ASSERT_EQ(phys_body_shapes(run->box_body[3], &s, 1), 1);
    EXPECT_EQ(phys_shape_filter(s).category, HEIST_CAT_GLASS);
    // The body kind sits from bit 16 up and the fixture index below it. Box 3 is the panel of
    // fixture 4, and it is the 4 that is stored.
    EXPECT_EQ(phys_shape_user_data(s), (uint64_t)HEIST_BODY_PANEL << 16 | 4);
    ASSERT_EQ(phys_body_shapes(run->box_body[4], &s, 1), 1);
    EXPECT_EQ(phys_shape_filter(s).category, HEIST_CAT_STATIC);
    EXPECT_EQ(phys_shape_user_data(s), (uint64_t)HEIST_BODY_STATIC << 16);

    heist_door_set_state(run, 1, HEIST_FIXTURE_CLOSED);
    EXPECT_EQ(run->fixture_revision, 1);
    phys_body_id_t panel = run->box_body[0];
    ASSERT_TRUE(phys_body_is_valid(panel));
    ASSERT_EQ(t.nav.calls.size(), 1u);
    EXPECT_EQ(t.nav.calls[0], std::make_pair(0, (uint8_t)HEIST_NAV_CLOSED));

    heist_door_set_state(run, 1, HEIST_FIXTURE_CLOSED);  // unchanged: nothing happens
    heist_door_set_state(run, -1, HEIST_FIXTURE_CLOSED);
    heist_door_set_state(run, 5, HEIST_FIXTURE_CLOSED);
    heist_door_set_state(run, 300, HEIST_FIXTURE_CLOSED);
    EXPECT_EQ(run->fixture_revision, 1);
    EXPECT_EQ(t.nav.calls.size(), 1u);

    heist_door_set_state(run, 1, HEIST_FIXTURE_BROKEN);
    EXPECT_EQ(run->fixture_revision, 2);
    // The old handle must turn invalid and box_body go back to 0, or a reader would take the
    // broken door's panel for a standing one.
    EXPECT_FALSE(phys_body_is_valid(panel));
    EXPECT_EQ(run->box_body[0], 0u);
    EXPECT_EQ(t.nav.calls.back(), std::make_pair(0, (uint8_t)HEIST_NAV_OPEN));
    heist_door_toggle(run, 1);  // a broken door never closes again
    EXPECT_EQ(run->fixture_state[1], HEIST_FIXTURE_BROKEN);

    // A closed one-way door rates its opening by side.
    heist_door_set_state(run, 2, HEIST_FIXTURE_CLOSED);
    EXPECT_EQ(t.nav.calls.back(), std::make_pair(1, (uint8_t)HEIST_NAV_FROM_B));
    EXPECT_EQ(heist_opening_nav_code(run, 1), HEIST_NAV_FROM_B);
    // A toggle carries no side, and it leaves a closed one-way door closed.
    heist_door_toggle(run, 2);
    EXPECT_EQ(run->fixture_state[2], HEIST_FIXTURE_CLOSED);
    heist_door_toggle(run, 3);  // gates open by hacking only
    EXPECT_EQ(run->fixture_state[3], HEIST_FIXTURE_OPEN);
    EXPECT_EQ(run->event_count, 0);
}

TEST(Doors, DoorwayCloseIsRefusedByBodiesButNotItems) {
    struct Case {
        uint64_t category;
        bool blocks;
    } cases[] = {
        {0, false},  // empty doorway
        {HEIST_CAT_PROP, true},     {HEIST_CAT_CARRIED, true}, {HEIST_CAT_PLAYER, true},
        {HEIST_CAT_NPC, true},      {HEIST_CAT_CARD, true},    {HEIST_CAT_ITEM, false},
        {HEIST_CAT_GLASS, false},   {HEIST_CAT_STATIC, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.category);
        DoorRun t;
        heist_run_t* run = t.run.get();
        if (c.category) t.put_in_doorway(c.category);
        heist_door_toggle(run, 1);
        EXPECT_EQ(run->fixture_state[1], c.blocks ? HEIST_FIXTURE_OPEN : HEIST_FIXTURE_CLOSED);
        EXPECT_EQ(run->event_count, c.blocks ? 0 : 1);
        EXPECT_EQ(run->fixture_revision, c.blocks ? 0 : 1);
        if (!c.blocks) {
            const heist_event_t& e = run->events[0];
            // Closing is reported with HEIST_EV_OPENED too. The position is the middle of the
            // doorway, with z halfway between -2 and -1.
            EXPECT_EQ(e.kind, HEIST_EV_OPENED);
            EXPECT_EQ(e.sub, HEIST_SUB_DOOR);
            EXPECT_EQ(e.arg, 1);
            EXPECT_FLOAT_EQ(e.pos[0], 5.0f);
            EXPECT_FLOAT_EQ(e.pos[1], 1.0f);
            EXPECT_FLOAT_EQ(e.pos[2], -1.5f);
            // Opening always succeeds, whatever stands there.
            t.put_in_doorway(HEIST_CAT_PROP);
            heist_door_toggle(run, 1);
            EXPECT_EQ(run->fixture_state[1], HEIST_FIXTURE_OPEN);
            EXPECT_EQ(run->event_count, 2);
        }
    }
}

TEST(Doors, GatesAndHacking) {
    DoorRun t;
    heist_run_t* run = t.run.get();
    // In these rows the level is hacking minus floor: hacking 5 on floor 2 gives 3. The tier is 1
    // on floor 0 and 2 above it. Level 0 gives a time of 0; otherwise it is 5 s less 1 s for every
    // level over the tier, so level 4 at tier 2 takes 3 s.
    struct Case {
        int32_t floor, hacking;
        int32_t tier, level;
        float time;
    } cases[] = {
        {0, 0, 1, 0, 0},    {0, 1, 1, 1, 5.0f}, {1, 1, 2, 0, 0},  // hacking 1 on the second floor: no gate
        {1, 3, 2, 2, 5.0f}, {2, 5, 2, 3, 4.0f}, {1, 5, 2, 4, 3.0f},
    };
    for (const Case& c : cases) {
        run->floor = c.floor;
        run->upgrades.hacking = c.hacking;
        EXPECT_EQ(heist_gate_tier(run, 0), c.tier);
        EXPECT_EQ(heist_hack_level(run), c.level);
        EXPECT_FLOAT_EQ(heist_gate_hack_time(run, 0), c.time);
    }
    // A security level of 2 keeps the gate at tier 1 even on floor 2, so the floor alone does not
    // raise it.
    t.lv.gates[0].security_level = 2;
    run->floor = 2;
    EXPECT_EQ(heist_gate_tier(run, 0), 1);
}

// Three groups: a first-run group, a two-pick group and one that follows the first.
struct LayoutLevel {
    level_option_group_t groups[4] = {
        {"fat_target", 0, 1, 1, 0, 3, 0, 0},
        {"people_open", 0, 2, 0, 3, 3, 0, 0},
        {"bypass", 0, 1, 0, 6, 2, 0, 1},
        {"people_closed", 0, 3, 0, 8, 2, 0, 0},  // weights of 0: never picks
    };
    // The third column is the weight. The option vents outweighs plain by 100 to 1, so plain
    // turning up in every seed where the group falls back cannot be luck.
    level_option_t options[10] = {
        {"openspace", 0, 1, 0, 0}, {"meeting", 0, 2, 0, 0}, {"coffee", 0, 3, 0, 0},
        {"day", 1, 1, 0, 0},       {"busy", 1, 1, 0, 0},    {"night", 1, 5, 0, 0},
        {"plain", 2, 1, 0, 0},     {"vents", 2, 100, 0, 0},
        {"a", 3, 0, 0, 0},         {"b", 3, 0, 0, 0},
    };
    uint16_t deps[1] = {0};
    level_def_t def = {};
    LayoutLevel() {
        for (auto& g : groups) g.name_hash = level_fnv1a(g.name);
        def.option_groups = groups;
        def.option_group_count = 4;
        def.options = options;
        def.option_count = 10;
        def.option_dependencies = deps;
        def.option_dependency_count = 1;
    }
};

TEST(Doors, LayoutPicks) {
    LayoutLevel lv;
    int g0_default = 0, g0_other = 0;
    for (int32_t seed = 0; seed < 200; seed++) {
        // Left uninitialised: the comparison and the zero check can be relied on only if the call
        // writes all 128 entries.
        uint8_t a[128], b[128];
        heist_pick_layout(&lv.def, seed, false, a);
        heist_pick_layout(&lv.def, seed, false, b);
        ASSERT_EQ(memcmp(a, b, 128), 0);
        EXPECT_EQ(a[0] + a[1] + a[2], 1);
        EXPECT_EQ(a[3] + a[4] + a[5], 2);
        EXPECT_EQ(a[6] + a[7], 1);
        // Three picks are asked for, but with a total weight of 0 the group picks nothing.
        EXPECT_EQ(a[8] + a[9], 0);
        for (int i = 10; i < 128; i++) ASSERT_EQ(a[i], 0);
        if (a[0]) {
            g0_default++;
        } else {
            g0_other++;
            EXPECT_EQ(a[6], 1) << seed;  // the dependant group falls back to its first option
        }
        uint8_t first[128];
        heist_pick_layout(&lv.def, seed, true, first);
        EXPECT_EQ(first[0], 1);
        EXPECT_EQ(first[1] + first[2], 0);
        // Forcing the first group's default leaves the second group's picks as they were, so one
        // group's draw does not shift another's.
        EXPECT_EQ(memcmp(first + 3, a + 3, 3), 0);
    }
    // Weight 1 of 6 gives option 0 about 33 of the 200 seeds and the other two about 167, so both
    // bounds leave wide room.
    EXPECT_GT(g0_default, 10);
    EXPECT_GT(g0_other, 50);
}

TEST(Doors, OptionActiveTakesBothAlwaysForms) {
    heist_run_t* run = new heist_run_t();
    run->option_active[7] = 1;
    // Both LEVEL_NONE16 and -1 mean that no option is needed. 128 and -2 fall outside the table
    // and count as inactive, as does the unset 6.
    const struct {
        int32_t option;
        uint8_t want;
    } cases[] = {{LEVEL_NONE16, 1}, {-1, 1}, {7, 1}, {6, 0}, {128, 0}, {-2, 0}};
    for (const auto& c : cases) EXPECT_EQ(heist_option_active(run, c.option), c.want) << c.option;
    delete run;
}

TEST(Doors, LayoutPickMatchesTheHashWalk) {
    // One pick from weights {1, 2, 3} worked by hand.
    LayoutLevel lv;
    lv.def.option_group_count = 1;
    auto lowbias = [](uint32_t x) {
        x ^= x >> 16;
        x *= 0x7FEB352Du;
        x ^= x >> 15;
        x *= 0x846CA68Bu;
        x ^= x >> 16;
        return x;
    };
    for (int32_t seed : {1, 77, -5, 123456}) {
        uint32_t h = lowbias(lowbias(lv.groups[0].name_hash ^ (uint32_t)seed) + 0x9E3779B9u);
        int r = (int)(h % 6);
        // A remainder of 0 falls to option 0, 1 and 2 to option 1, and 3 to 5 to option 2, in
        // proportion to the weights.
        int want = r < 1 ? 0 : r < 3 ? 1 : 2;
        uint8_t a[128];
        heist_pick_layout(&lv.def, seed, false, a);
        EXPECT_EQ(a[want], 1) << seed;
    }
}

}  // namespace
