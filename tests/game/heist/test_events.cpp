/*
 * Checks the bounded event queue and the material reported for an impact. The first test fills the
 * queue, sees a further push refused, then empties it. The second looks up pairs of packed body
 * tags against a small fixture table and hand-set slots.
 */
#include <gtest/gtest.h>

#include <memory>

#include "game/heist/run.h"

namespace {

std::unique_ptr<heist_run_t> make_run() {
    std::unique_ptr<heist_run_t> run(new heist_run_t());
    run->level = level_def(0);
    return run;
}

TEST(Events, QueueKeeps128AndDropsTheRest) {
    auto run = make_run();
    float pos[3] = {1, 2, 3};
    for (int i = 0; i < 128; i++) EXPECT_TRUE(heist_push_event(run.get(), HEIST_EV_IMPACT, 1, (int16_t)i, pos, (float)i));
    // A full queue refuses the new event whatever its kind: the count stays 128 and slot 127 keeps
    // arg 127, not 999.
    EXPECT_FALSE(heist_push_event(run.get(), HEIST_EV_RUN_ENDED, 0, 999, pos, 0));
    EXPECT_EQ(run->event_count, 128);
    EXPECT_EQ(run->events[127].arg, 127);
    EXPECT_EQ(run->events[127].kind, HEIST_EV_IMPACT);
    EXPECT_FLOAT_EQ(run->events[5].pos[2], 3.0f);

    // Clearing must rewind the reader too: a cursor left at 40 would lie beyond the emptied queue.
    run->ai_event_cursor = 40;
    heist_events_clear(run.get());
    EXPECT_EQ(run->event_count, 0);
    EXPECT_EQ(run->ai_event_cursor, 0);
    EXPECT_TRUE(heist_push_event(run.get(), HEIST_EV_PUNCH, 0, 0, pos, 0));

    // The same rule for producers that hold only the array and its count.
    heist_event_t local[HEIST_MAX_EVENTS];
    int32_t count = 127;
    EXPECT_TRUE(heist_event_append(local, &count, HEIST_EV_ALARM, 0, 1, pos, 0));
    EXPECT_FALSE(heist_event_append(local, &count, HEIST_EV_ALARM, 0, 1, pos, 0));
    EXPECT_EQ(count, 128);
}

TEST(Events, ImpactMaterialOfTheStruckSurface) {
    static const level_fixture_t fixtures[2] = {
        {"door", LEVEL_FIXTURE_DOOR, 0, 1, 255, 0, 1, 0, 0, 1, 0, 0, 1, 0, 2.1f, 0, 0, 0, 0},
        {"pane", LEVEL_FIXTURE_GLASS, 8, 1, 255, 0, 1, 0, 0, 1, 0, 0, 1, 0, 3.0f, 0, 0, 0, 0},
    };
    // A copy, so the fixture table can be swapped without changing the shared level; declared
    // before the run, it outlives the pointer stored there.
    level_def_t lv = *level_def(0);
    lv.fixtures = fixtures;
    lv.fixture_count = 2;
    auto run = make_run();
    run->level = &lv;
    run->prop_count = 2;
    run->props[1].prop = 6;  // pc_tower, metal
    run->items[4].material = 7;

    // ud(4, 3) gives 0x40003: the kind from bit 16 up, the index below it.
    auto ud = [](uint32_t kind, uint32_t index) { return (uint64_t)kind << 16 | index; };
    // Argument order matters: of kinds 4 and 7 the second is reported, while kind 8 wins even from
    // first place.
    struct Case {
        uint64_t a, b;
        uint8_t material, kind;
    } cases[] = {
        {ud(1, 0), ud(3, 1), 0, 1},  // static world first
        {ud(3, 1), ud(1, 0), 0, 1},  // else the second
        {ud(4, 3), ud(3, 1), 3, 3},  // a prop's current catalogue material
        {ud(6, 2), ud(8, 0), 2, 8},  // a door panel
        {ud(8, 1), ud(4, 0), 9, 8},  // a pane
        {ud(7, 0), ud(4, 3), 6, 4},  // a card
        {ud(4, 3), ud(5, 4), 7, 5},  // an item's own material
        {ud(4, 3), ud(6, 1), 5, 6},  // bodies
        {ud(4, 3), ud(7, 0), 5, 7},
        {ud(4, 3), ud(3, 300), 0, 3},  // a slot beyond the props
    };
    for (const Case& c : cases) {
        // No case expects 0xEE, so a call that leaves kind unwritten fails.
        uint8_t kind = 0xEE;
        EXPECT_EQ(heist_impact_material(run.get(), c.a, c.b, &kind), c.material);
        EXPECT_EQ(kind, c.kind);
    }
}

}  // namespace
