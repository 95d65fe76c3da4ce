/*
 * Checks how a run is built from level data, torn down, ended and shown on the HUD. Some tests
 * build the real floors and count what ended up in the physics world; others add placements,
 * fixtures, gates or options to a tiny level and look at the result. Level data has to be in place
 * before the build, because that is when slots, bodies and fixture states are made from it. After
 * that the tests change the run directly or step it with idle input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "run_fixture.h"

namespace {

// What the build made, counted from the world itself.
struct BuildCounts {
    int static_boxes = 0, present = 0, gone = 0, no_body = 0, asleep = 0, dynamic = 0, fixed = 0, shelved = 0,
        case_walls = 0, detector_posts = 0, in_case = 0, card_slots = 0, cards = 0;
};

// Sorts each prop slot by state and then by the type of its physics body. It also asserts that a
// removed prop has no body, so a failure can come from here and not only from the calling test.
BuildCounts count(heist_run_t* run) {
    BuildCounts c;
    for (int32_t b = 0; b < HEIST_MAX_BOXES; b++) c.static_boxes += run->box_body[b] != 0;
    for (int32_t k = 0; k < run->prop_count; k++) {
        const heist_prop_slot_t* s = &run->props[k];
        if (s->state == HEIST_PROP_GONE) {
            c.gone++;
            EXPECT_EQ(s->body, 0u) << k;
            continue;
        }
        c.present++;
        c.card_slots += s->card_count > 0;
        c.cards += s->card_count;
        // A present prop may have no body: it is there to be drawn but nothing collides with it.
        if (!s->body) {
            c.no_body++;
            continue;
        }
        phys_shape_id_t shapes[8];
        int32_t n = phys_body_shapes(s->body, shapes, 8);
        const prop_def_t* pd = level_prop_def(s->prop);
        switch (phys_body_type(s->body)) {
        case PHYS_DYNAMIC:
            c.dynamic++;
            c.asleep += !phys_body_is_awake(s->body);
            break;
        case PHYS_KINEMATIC:
            // Kinematic bodies are counted only when their slot is marked as held in a case;
            // others would show up as a shortfall against the present total.
            c.in_case += s->held_in_case;
            break;
        case PHYS_STATIC:
            // Display cases are tallied by shape, not by body, so one case can add several walls.
            // The detector frame leaves its first shape out of the count, and other static props
            // with more than one shape are those that gained shelves.
            if (pd->kind == 3) c.case_walls += n;
            else if (strcmp(pd->name, "metal_detector_frame") == 0) c.detector_posts += n - 1;
            else if (n > 1) c.shelved++;
            else c.fixed++;
            break;
        }
    }
    return c;
}

// Per floor with seed 1234 on a first run: the authored content as built.
TEST(Run, BuildsEachFloor) {
    struct Case {
        int32_t floor, boxes, present, no_body, dynamic, fixed, case_walls, posts, in_case;
    };
    // The lover's sofa on each floor is fixed.
    const Case cases[] = {
        {0, 91, 203, 1, 169, 32, 5, 0, 0},
        {1, 188, 369, 1, 306, 62, 0, 0, 0},
        {2, 115, 169, 1, 111, 53, 10, 2, 1},
    };
    // The columns can be checked against each other: on floor 1, 1 without a body + 306 dynamic +
    // 62 fixed = 369 present.
    for (const Case& k : cases) {
        HeistRun r(k.floor);
        BuildCounts c = count(r.get());
        SCOPED_TRACE(k.floor);
        EXPECT_EQ(c.static_boxes, k.boxes);
        EXPECT_EQ(c.present, k.present);
        EXPECT_EQ(c.no_body, k.no_body);
        EXPECT_EQ(c.dynamic, k.dynamic);
        EXPECT_EQ(c.asleep, k.dynamic);  // loose props wait asleep
        EXPECT_EQ(c.fixed, k.fixed);
        EXPECT_EQ(c.case_walls, k.case_walls);
        EXPECT_EQ(c.detector_posts, k.posts);
        EXPECT_EQ(c.in_case, k.in_case);
        EXPECT_GT(c.cards, 0);
        EXPECT_GT(r->best_card_model, 0);
        const level_def_t* lv = level_def(k.floor);
        // Whatever state a floor's options choose for a gate's fixture, it has to be closed once
        // the build is done.
        for (int32_t g = 0; g < lv->gate_count; g++) EXPECT_EQ(r->fixture_state[lv->gates[g].fixture], HEIST_FIXTURE_CLOSED);
        ASSERT_GE(r->event_count, 1);
        EXPECT_EQ(r->events[0].kind, HEIST_EV_RUN_STARTED);
        EXPECT_EQ(r->events[0].arg, k.floor);
        EXPECT_TRUE(phys_body_is_valid(r->player_body));
        EXPECT_GT(r->npc_count, 0);
        EXPECT_EQ(r->hack_gate, -1);
        EXPECT_FLOAT_EQ(r->camera_rig.cam_fov, 58.0f);
    }
}

TEST(Run, BuildTakesUpgradesAndSeed) {
    HeistRun r(1, 99, upgrades_t{3, 2, 20, 1, 4});
    EXPECT_EQ(r->upgrades.capacity, 10);
    EXPECT_EQ(r->bag_capacity, 15);
    EXPECT_FLOAT_EQ(r->meter.heart_left, 80.0f);
    EXPECT_FLOAT_EQ(r->meter.health_max, 5.0f);
    EXPECT_EQ(r->floor, 1);
    // A floor number outside the table falls back to floor 0 and its level definition.
    HeistRun bad(7);
    EXPECT_EQ(bad->floor, 0);
    EXPECT_EQ(bad->level, level_def(0));
}

TEST(Run, DestroyWorldTwiceAndRebuild) {
    HeistRun r(0);
    phys_world_id_t first = r->world;
    heist_destroy_world(r.get());
    EXPECT_EQ(r->world, 0u);
    EXPECT_FALSE(phys_world_is_valid(first));
    // The first call zeroed the world handle, so the second finds nothing to destroy.
    heist_destroy_world(r.get());
    r.build(1);
    EXPECT_TRUE(phys_world_is_valid(r->world));
    // Building over a live world tears the old one down instead of leaking it.
    phys_world_id_t second = r->world;
    r.build(2);
    // The old handle had to be saved, since the build overwrites the one in the run.
    EXPECT_FALSE(phys_world_is_valid(second));
}

TEST(Run, PlacementsOptionsAndGates) {
    TinyRun t;
    t.lv.groups.push_back({"mode", level_fnv1a("mode"), 1, 1, 0, 2, 0, 0});
    t.lv.options.push_back({"on", 0, 1, 0, 1});
    t.lv.options.push_back({"off", 0, 1, 1, 0});
    // The first option opens the gate's fixture; gates are closed last all the same.
    t.lv.fixtures.push_back({"gate", LEVEL_FIXTURE_GATE, 0, 1, 0, 0, 1, 6, -1, 6, -0.2f, 1, 0, 0, 2.1f, 1, 1, 0, 0});
    t.lv.boxes.push_back({6, 1.05f, -0.6f, 0.05f, 1.05f, 0.4f, 8, 1});
    // The tiny level already has one fixture and one box, so those added here land at index 1, the
    // index used by the gate, the option and the checks below.
    t.lv.gates.push_back({1, 2, 3, 0});
    t.lv.option_fixtures.push_back({1, 0});
    int32_t shown = t.lv.place("box_closed", LEVEL_PLACE_LOOSE, 1, 8, -2);
    int32_t hidden = t.lv.place("box_closed", LEVEL_PLACE_LOOSE, 1, 9, -2);
    int32_t drawn = t.lv.place("mug", LEVEL_PLACE_LOOSE, 1, 10, -2);
    t.lv.placements[shown].option = 0;
    // A placement tied to an option exists only while that option is active. The group picks one
    // of its two options, so this box is left out when the first is taken.
    t.lv.placements[hidden].option = 1;
    t.lv.placements[drawn].has_body = 0;
    t.build();
    EXPECT_EQ(t->option_active[0], 1);  // first run takes the first option
    EXPECT_EQ(t->props[shown].state, HEIST_PROP_PRESENT);
    EXPECT_NE(t->props[shown].body, 0u);
    EXPECT_EQ(t->props[hidden].state, HEIST_PROP_GONE);
    EXPECT_EQ(t->props[hidden].body, 0u);
    EXPECT_EQ(t->props[drawn].state, HEIST_PROP_PRESENT);
    EXPECT_EQ(t->props[drawn].body, 0u);
    EXPECT_EQ(t->fixture_state[1], HEIST_FIXTURE_CLOSED);
    // A closed gate must still block the way, so its box keeps a body.
    EXPECT_NE(t->box_body[1], 0u);
}

TEST(Run, ShelvesUnderLoosePropsOfAFixedProp) {
    TinyRun t;
    int32_t shelf = t.lv.place("shelf_metal", LEVEL_PLACE_FIXED, 1, 8, -3);
    // Boxes resting at 0.6 and 0.62 (merged, the lower kept) and 1.2 m; one on top is not a shelf.
    t.lv.place("box_closed", LEVEL_PLACE_LOOSE, 1, 8.2f, -3, 0.6f + 0.2f);
    t.lv.place("box_closed", LEVEL_PLACE_LOOSE, 1, 7.8f, -3, 0.62f + 0.2f);
    t.lv.place("box_closed", LEVEL_PLACE_LOOSE, 1, 8, -3, 1.2f + 0.2f);
    t.lv.place("box_closed", LEVEL_PLACE_LOOSE, 1, 8, -3, 1.9f + 0.2f);
    t.build();
    phys_shape_id_t shapes[8];
    // Each box is 0.4 m high, so the added 0.2 puts its base at the stated height. Bases at 0.6
    // and 0.62 count as one level, 1.2 is the second, and 1.9 adds none, which leaves two shapes.
    ASSERT_EQ(phys_body_shapes(t->props[shelf].body, shapes, 8), 2);
    phys_aabb_t low = phys_shape_aabb(shapes[0]), slab = phys_shape_aabb(shapes[1]);
    EXPECT_NEAR(low.lower.y, 0.0f, 1e-3f);
    // The lowest level is solid from the floor up to 0.6, so there is no gap beneath it.
    EXPECT_NEAR(low.upper.y, 0.6f, 1e-3f);
    EXPECT_NEAR(slab.upper.y, 1.2f, 1e-3f);
    // Higher levels are thin slabs, here 0.03 m thick, with the top face where the boxes rest and
    // open space below.
    EXPECT_NEAR(slab.lower.y, 1.17f, 1e-3f);
}

TEST(Run, PrizeInADisplayCaseWaitsForTheCaseToBreak) {
    TinyRun t;
    int32_t vitrine = t.lv.place("vitrine", LEVEL_PLACE_FIXED, 1, 10, -3);
    int32_t prize = t.lv.place("card_4090", LEVEL_PLACE_PRIZE, 1, 10.1f, -3, 0.5f);
    t.build();
    phys_body_id_t body = t->props[prize].body;
    EXPECT_EQ(t->props[prize].held_in_case, 1);
    EXPECT_EQ(phys_body_type(body), PHYS_KINEMATIC);
    player_intent_t idle = {};
    heist_run_steps(t.get(), idle, 30);
    // A kinematic body ignores gravity, so the prize hangs at its placed height however long the
    // run is stepped.
    EXPECT_NEAR(phys_body_position(body).y, 0.5f, 1e-4f);
    // The push is zero, so it is the breaking of the case, not a shove, that frees the prize.
    props_knock(t.get(), vitrine, phys_vec3_t{0, 0, 0});
    EXPECT_EQ(phys_body_type(body), PHYS_DYNAMIC);
    // Changing the type is not enough: a sleeping dynamic body would stay in the air until
    // something touched it.
    EXPECT_TRUE(phys_body_is_awake(body));
    heist_run_steps(t.get(), idle, 30);
    EXPECT_LT(phys_body_position(body).y, 0.4f);
}

TEST(Run, EndRunKeepsTheFirstReasonAndHalvesUp) {
    struct Case {
        uint8_t reason;
        int32_t score;
    };
    // 3 x "4060" + 2 empty containers = 5 before the payout rule.
    for (Case c : {Case{HEIST_END_LEFT, 5}, Case{HEIST_END_HEART, 3}, Case{HEIST_END_ABORTED, 3}}) {
        TinyRun t;
        t.build();
        t->cards_by_model[1] = 3;
        t->empty_containers = 2;
        EXPECT_EQ(heist_loot_value(t.get()), 5);
        t->event_count = 0;
        heist_end_run(t.get(), c.reason);
        // A second reason must change nothing: no new event, and no second halving of the score. A
        // heart or aborted ending pays half of 5, rounded up to 3, while leaving pays all 5.
        heist_end_run(t.get(), HEIST_END_HEALTH);
        EXPECT_EQ(t->end_reason, c.reason);
        EXPECT_EQ(t->score, c.score);
        ASSERT_EQ(t->event_count, 1);
        EXPECT_EQ(t->events[0].kind, HEIST_EV_RUN_ENDED);
        EXPECT_EQ(t->events[0].value, (float)c.score);
    }
}

TEST(Run, HudBlock) {
    TinyRun t;
    t.build();
    // Gives models 1 to 7 in turn, so neighbouring slots differ and a shifted copy would be
    // noticed.
    for (int i = 0; i < 16; i++) t->bag[i] = (uint8_t)(i % 7 + 1);
    t->bag_count = 15;
    t->cards_by_model[4] = 1;
    t->server_racks = 1;
    t->prize_boxes = 2;
    // Half of the 0.8 s hold, hence a progress of 0.5.
    t->exit_hold_time = 0.4f;
    heist_update_hud_state(t.get(), 321);
    const heist_hud_t& h = t->hud;
    EXPECT_FLOAT_EQ(h.exit_progress, 0.5f);
    EXPECT_EQ(h.bag_cards[14], t->bag[14]);
    EXPECT_EQ(h.bag_count, 15);
    // Worth comes from the collected counters, not from the bag list, whose fifteen cards add
    // nothing to this sum.
    EXPECT_EQ(h.score_preview, 100 + 40 + 30);
    // One server rack and two prize boxes.
    EXPECT_EQ(h.prizes_collected, 3);
    EXPECT_EQ(h.wallet, 321);
    EXPECT_EQ(h.at_home, 1);
    EXPECT_EQ(h.npc_markers.count, t->npc_count);
    t->exit_hold_time = 0.8f;
    heist_end_run(t.get(), HEIST_END_LEFT);
    heist_update_hud_state(t.get(), 0);
    EXPECT_FLOAT_EQ(t->hud.exit_progress, 1.0f);
    EXPECT_EQ(t->hud.run_over, 1);
    // The run ended by leaving, so the preview of 170 is paid in full.
    EXPECT_EQ(t->hud.final_score, 170);
}

// Indices in authored data that point past their tables are cut, never trusted.
TEST(Run, BadIndicesInDataAreBounded) {
    TinyRun t;
    int32_t bad_prop = t.lv.place("mug", LEVEL_PLACE_LOOSE, 1, 8, -2);
    t.lv.placements[bad_prop].prop = 999;
    int32_t link = t.lv.place("card_4090", LEVEL_PLACE_PRIZE, 1, 9, -2);
    t.lv.placements[link].container_link = 500;
    // The last number ties the box to fixture 77, which does not exist, so the box gets no body.
    t.lv.boxes.push_back({8, 1, -1, 0.1f, 1, 0.1f, 8, 77});
    t.lv.gates.push_back({300, 2, 3, 0});
    t.lv.groups.push_back({"mode", level_fnv1a("mode"), 1, 1, 0, 1, 0, 0});
    t.lv.options.push_back({"on", 0, 1, 40, 9});
    t.lv.loot.push_back({3, 1, 0xFFFF});
    t.build();
    // The counts are inflated only after the build, then the rooms are filled again, so this pass
    // has to stop at the end of the tables by itself.
    t.lv.rooms[1].loot_candidate_count = 50;
    t.lv.rooms[1].placement_count = 400;
    props_fill_rooms(t.get());
    EXPECT_EQ(t->props[bad_prop].state, HEIST_PROP_GONE);
    EXPECT_EQ(t->box_body[1], 0u);
    EXPECT_EQ(heist_prop_mass(t.get(), 5000), 0.0f);
    player_intent_t idle = {};
    // Nothing is asserted after these steps; they make the simulation walk over the bad records,
    // and coming through is the check.
    heist_run_steps(t.get(), idle, 5);
}

}  // namespace
