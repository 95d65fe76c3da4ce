/*
 * Checks how props break, open, spill and swing by calling the prop functions directly and then
 * reading the run's slots, items, cards and event queue. Placements go into a tiny level before it
 * is built, and the index that placing returns is later used to find the same prop in the built
 * run. The simulation is not stepped in these tests, so each change seen comes from the build or
 * from the call just made. Events pile up in one queue, and tests that count them exactly after a
 * build with other activity reset it first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "run_fixture.h"

namespace {

int32_t count_kind(const heist_run_t* run, uint8_t kind) {
    int32_t n = 0;
    // The comparison yields 0 or 1, so the sum is the number of matching events still queued;
    // anything cleared earlier is not counted.
    for (int32_t i = 0; i < run->event_count; i++) n += run->events[i].kind == kind;
    return n;
}

int32_t active_items(const heist_run_t* run) {
    int32_t n = 0;
    for (const heist_item_t& it : run->items) n += it.active;
    return n;
}

int32_t active_cards(const heist_run_t* run) {
    int32_t n = 0;
    for (const heist_card_t& c : run->cards) n += c.active;
    return n;
}

const phys_vec3_t k_push = {1, 0, 0};

TEST(Props, DropTableIsCompiledIn) {
    EXPECT_EQ(k_prop_drops[0].item, level_prop_find("debris_wood_a"));
    EXPECT_EQ(k_prop_drops[17].item, level_prop_find("debris_cardboard_a"));
    EXPECT_EQ(k_prop_drops[17].alt, level_prop_find("debris_cardboard_b"));
    EXPECT_EQ(k_prop_drops[18].chance, 50);
    EXPECT_EQ(k_prop_drops[9].trigger, 1);  // monitor debris on the final break only
    const fixture_debris_t& door = k_fixture_debris[LEVEL_FIXTURE_DOOR];
    // Fixture drops share one table with prop drops. The door's rows start at 37 and there are 2
    // of them, so the glass rows must start at 39; inserting a row earlier shifts all of these
    // numbers.
    EXPECT_EQ(door.first_drop, 37);
    EXPECT_EQ(door.drop_count, 2);
    EXPECT_EQ(door.centre_item, LEVEL_NONE16);
    const fixture_debris_t& glass = k_fixture_debris[LEVEL_FIXTURE_GLASS];
    EXPECT_EQ(glass.first_drop, 39);
    EXPECT_FLOAT_EQ(glass.spacing, 1.2f);
    EXPECT_EQ(glass.centre_item, level_prop_find("debris_glass_c"));
    EXPECT_EQ(k_fixture_debris[LEVEL_FIXTURE_WINDOW].drop_count, 0);
}

TEST(Props, BreakThenRemove) {
    struct Case {
        const char* prop;
        const char* broken;
        int32_t first_items, second_items;
    };
    // The desk drops 3 items when it turns into its broken form and none when removed; the monitor
    // drops none at first and 2 at the end.
    for (Case c : {Case{"desk", "desk_broken", 3, 0}, Case{"monitor", "monitor_broken", 0, 2}}) {
        TinyRun t;
        int32_t k = t.lv.place(c.prop, LEVEL_PLACE_LOOSE, 1, 9, -3);
        t.build();
        props_knock(t.get(), k, k_push);
        EXPECT_EQ(t->props[k].prop, level_prop_find(c.broken)) << c.prop;
        EXPECT_EQ(t->props[k].state, HEIST_PROP_PRESENT);
        EXPECT_EQ(active_items(t.get()), c.first_items) << c.prop;
        props_knock(t.get(), k, k_push);
        EXPECT_EQ(t->props[k].state, HEIST_PROP_GONE);
        EXPECT_EQ(t->props[k].body, 0u);
        // Items from the first knock stay active, so the total is the sum of both breaks: 3 + 0
        // for the desk, 0 + 2 for the monitor.
        EXPECT_EQ(active_items(t.get()), c.first_items + c.second_items) << c.prop;
        EXPECT_EQ(count_kind(t.get(), HEIST_EV_PROP_KNOCKED), 2);
    }
}

TEST(Props, ContainersSpillOrCountEmpty) {
    TinyRun t;
    int32_t full = t.lv.place("pc_tower", LEVEL_PLACE_CONTAINER, 1, 8, -3);
    int32_t empty = t.lv.place("box_closed", LEVEL_PLACE_CONTAINER, 1, 10, -3);
    t.lv.placements[full].card_model = 3;
    t.lv.placements[full].card_count = 2;
    t.build();
    // The build queues events of its own; dropping them leaves only what the knock causes.
    t->event_count = 0;
    props_knock(t.get(), full, k_push);
    EXPECT_EQ(active_cards(t.get()), 2);
    EXPECT_EQ(count_kind(t.get(), HEIST_EV_CARDS_SPILLED), 1);
    EXPECT_EQ(count_kind(t.get(), HEIST_EV_EMPTY_CONTAINER), 0);
    EXPECT_EQ(t->props[full].prop, level_prop_find("pc_tower_open"));
    // Opening swaps the prop for its open form, which must still have a body, unlike a prop that
    // is gone.
    EXPECT_NE(t->props[full].body, 0u);
    // An opened container takes no further knocks.
    t->event_count = 0;
    props_knock(t.get(), full, k_push);
    EXPECT_EQ(t->event_count, 0);
    props_knock(t.get(), empty, k_push);
    EXPECT_EQ(t->empty_containers, 1);
    EXPECT_EQ(count_kind(t.get(), HEIST_EV_EMPTY_CONTAINER), 1);
}

TEST(Props, OpeningByInteraction) {
    TinyRun t;
    int32_t box = t.lv.place("box_closed", LEVEL_PLACE_CONTAINER, 1, 8, -3);
    int32_t tower = t.lv.place("pc_tower", LEVEL_PLACE_CONTAINER, 1, 10, -3);
    t.lv.placements[box].card_model = 1;
    t.lv.placements[box].card_count = 3;
    t.build();
    EXPECT_FALSE(props_can_open(t.get(), tower));  // not opened by interaction
    ASSERT_TRUE(props_can_open(t.get(), box));
    t->event_count = 0;
    props_open_container(t.get(), box);
    EXPECT_EQ(active_cards(t.get()), 3);
    EXPECT_EQ(t->props[box].opened, 1);
    EXPECT_EQ(t->props[box].prop, level_prop_find("box_open"));
    EXPECT_EQ(count_kind(t.get(), HEIST_EV_OPENED), 1);
    EXPECT_FALSE(props_can_open(t.get(), box));
}

TEST(Props, ItemRingRecyclesTheOldestButNotTheHeldOne) {
    TinyRun t;
    t.build();
    int32_t mug = level_prop_find("mug");
    // Fills every slot, so the next spawn has to recycle one.
    for (int i = 0; i < HEIST_MAX_ITEMS; i++) props_spawn_items(t.get(), mug, phys_vec3_t{10, 1, -3}, phys_vec3_t{});
    EXPECT_EQ(active_items(t.get()), HEIST_MAX_ITEMS);
    phys_body_id_t oldest = t->items[0].body, second = t->items[1].body;
    t->held_kind = HELD_ITEM;
    // Slot 0 is next in line for recycling, but it is now held. The spawn must pass over it and
    // reuse slot 1, which leaves the cursor at 2.
    t->held_index = 0;
    props_spawn_items(t.get(), mug, phys_vec3_t{10, 1, -3}, phys_vec3_t{});
    EXPECT_EQ(t->items[0].body, oldest);
    EXPECT_TRUE(phys_body_is_valid(oldest));
    EXPECT_FALSE(phys_body_is_valid(second));
    EXPECT_EQ(t->item_next, 2);
    // This id must spawn nothing, so the cursor stays where it was.
    props_spawn_items(t.get(), 240, phys_vec3_t{}, phys_vec3_t{});
    EXPECT_EQ(t->item_next, 2);
}

TEST(Props, SwingStaysWithinItsLimit) {
    TinyRun t;
    int32_t clock = t.lv.place("wall_clock", LEVEL_PLACE_FIXED, 1, 9, -5.9f, 2.0f);
    t.build();
    if (!(level_prop_def(t->props[clock].prop)->flags & PROP_FLAG_SWINGS)) GTEST_SKIP() << "wall_clock does not swing";
    float limit = level_prop_def(t->props[clock].prop)->swing_limit;
    // The limit is stored in degrees and the angle is in radians: 90 becomes about 1.571, while
    // 360 or more is cut to half a turn, pi.
    limit = limit >= 360 ? 3.14159265f : limit * 3.14159265f / 180;
    for (int i = 0; i < 50; i++) {
        props_swing(t.get(), clock, 5.0f);
        // Checked after each push, not only at the end, so an overshoot that later swings back
        // still fails.
        EXPECT_LE(std::fabs(t->props[clock].swing_angle), limit + 1e-6f);
    }
}

}  // namespace
