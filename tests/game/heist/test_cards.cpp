/*
 * Checks cards and prizes from spawning to delivery, mainly by calling the props functions
 * directly on a built TinyRun. Cards move from the world table to the bag, and from there back
 * into the world in a spill or on to the bag point to be counted. Placements and loot have to be
 * set before build(). Setting event_count to 0 starts a new count, since events stay queued until
 * something clears them.
 */
#include <gtest/gtest.h>

#include "run_fixture.h"

namespace {

int32_t count_kind(const heist_run_t* run, uint8_t kind) {
    int32_t n = 0;
    for (int32_t i = 0; i < run->event_count; i++) n += run->events[i].kind == kind;
    return n;
}

int32_t spawn(heist_run_t* run, int32_t model, phys_vec3_t at = {9, 0.3f, -3}) {
    return props_spawn_card(run, model, at, phys_vec3_t{}, 1);
}

TEST(Cards, SpawnRefusesBadModelsAndAFullTable) {
    TinyRun t;
    t.build();
    EXPECT_EQ(spawn(t.get(), 0), -1);
    EXPECT_EQ(spawn(t.get(), 8), -1);
    // Slots fill in order from 0, so slot 4 holds model 1 + 4 % 7 = 5, and the full table then
    // refuses with -1.
    for (int i = 0; i < HEIST_MAX_CARDS; i++) ASSERT_EQ(spawn(t.get(), 1 + i % 7), i);
    EXPECT_EQ(spawn(t.get(), 1), -1);
    EXPECT_EQ(t->cards[4].model, 5);
}

TEST(Cards, FullBagRefusesWithACooldown) {
    TinyRun t;
    t.build();
    ASSERT_EQ(t->bag_capacity, 5);
    for (int i = 0; i < 5; i++) props_bag_card(t.get(), spawn(t.get(), 2));
    EXPECT_EQ(t->bag_count, 5);
    int32_t sixth = spawn(t.get(), 2);
    t->event_count = 0;
    props_bag_card(t.get(), sixth);
    // The second refusal falls inside the cooldown and adds no event. The card stays in the world
    // both times.
    props_bag_card(t.get(), sixth);
    EXPECT_EQ(count_kind(t.get(), HEIST_EV_BAG_FULL), 1);
    EXPECT_FLOAT_EQ(t->bag_full_message_time, 0.8f);
    EXPECT_EQ(t->cards[sixth].active, 1);
    // 60 steps are 1 s, longer than the 0.8 s cooldown, and the timer stops at exactly 0.
    for (int i = 0; i < 60; i++) props_step(t.get(), 1.0f / 60);
    EXPECT_EQ(t->bag_full_message_time, 0.0f);
    t->event_count = 0;
    props_bag_card(t.get(), sixth);
    EXPECT_EQ(count_kind(t.get(), HEIST_EV_BAG_FULL), 1);
}

TEST(Cards, BagSpillsTheLastTakenFirst) {
    TinyRun t;
    t.build();
    for (int m = 1; m <= 4; m++) props_bag_card(t.get(), spawn(t.get(), m));
    t->event_count = 0;
    // Models 1 to 4 went in, so 4 and then 3 come out, while 1 and 2 stay. Bagging had freed the
    // slots, so the spilled cards land in slots 0 and 1.
    props_bag_spill(t.get(), 2, phys_vec3_t{9, 1, -3});
    EXPECT_EQ(t->bag_count, 2);
    EXPECT_EQ(t->cards[0].model, 4);
    EXPECT_EQ(t->cards[1].model, 3);
    ASSERT_EQ(t->event_count, 1);
    EXPECT_EQ(t->events[0].arg, 2);
    t->bag_count = 0;
    t->event_count = 0;
    props_bag_spill(t.get(), 3, phys_vec3_t{9, 1, -3});
    EXPECT_EQ(t->event_count, 0);
}

TEST(Cards, DeliveryAtTheBagPoint) {
    TinyRun t;
    t.build();
    for (int m : {1, 4, 2}) props_bag_card(t.get(), spawn(t.get(), m));
    // props_step runs alone here, so the heroine's place 0.5 m from the bag point, her room flag
    // and the deposit timer are set by hand.
    phys_body_set_transform(t->player_body, phys_vec3_t{2.5f, 0.87f, -3}, phys_quat_t{0, 0, 0, 1});
    t->in_start_room = 1;
    // Starting at the full interval lets the first card leave in step 1. The others follow 0.15 s
    // apart, which is 9 steps of 1/60 s.
    t->bag_deposit_timer = 0.15f;
    int32_t left_at[3], counted_at[3], left = 0, counted = 0;
    for (int step = 1; step <= 60; step++) {
        int32_t before = t->bag_count;
        t->event_count = 0;
        props_step(t.get(), 1.0f / 60);
        if (t->bag_count < before) left_at[left++] = step;
        for (int32_t i = 0; i < t->event_count; i++)
            if (t->events[i].kind == HEIST_EV_CARD_DELIVERED) counted_at[counted++] = step;
    }
    ASSERT_EQ(left, 3);
    ASSERT_EQ(counted, 3);
    EXPECT_EQ(left_at[0], 1);
    EXPECT_EQ(left_at[1] - left_at[0], 9);
    EXPECT_EQ(left_at[2] - left_at[1], 9);
    // A record ages from the step it leaves the bag in: 18 steps of 1/60 s.
    for (int i = 0; i < 3; i++) EXPECT_EQ(counted_at[i] - left_at[i], 17);
    EXPECT_EQ(t->cards_by_model[4], 1);
    EXPECT_EQ(t->top_card, 1);
    EXPECT_EQ(t->cards_banked, 3);
    EXPECT_EQ(heist_loot_value(t.get()), 104);
}

TEST(Cards, LostCardsGoBackToTheirRoom) {
    TinyRun t;
    t.lv.boxes.push_back({12, 1.95f, -5, 0.5f, 0.05f, 0.5f, 1, LEVEL_NONE16});  // a shelf top at 2 m
    t.build();
    int32_t fell = spawn(t.get(), 1, phys_vec3_t{9, -2, -3});
    int32_t high = spawn(t.get(), 1, phys_vec3_t{12, 2.05f, -5});
    // Spin could carry the card off the shelf before it counts as lost for lying too high.
    phys_body_set_angular_velocity(t->cards[high].body, phys_vec3_t{});
    t->event_count = 0;
    props_step(t.get(), 1.0f / 60);
    EXPECT_EQ(count_kind(t.get(), HEIST_EV_CARD_RETURNED), 1);
    phys_vec3_t p = phys_body_position(t->cards[fell].body);
    // From (9, -3) the point (10, -3) is 1 m away and (8, -1) about 2.24 m.
    EXPECT_FLOAT_EQ(p.x, 10);  // the office's floor point nearest to where it fell
    EXPECT_FLOAT_EQ(p.y, 0.25f);
    player_intent_t idle = {};
    int32_t returned = 0;
    heist_events_clear(t.get());
    // Up to 5 s of full steps, stopping at the first return. The queue is emptied after every
    // step, so a count covers that step alone.
    for (int i = 0; i < 300 && !returned; i++) {
        heist_step(t.get(), &idle, 1.0f / 60);
        returned = count_kind(t.get(), HEIST_EV_CARD_RETURNED);
        heist_events_clear(t.get());
    }
    EXPECT_EQ(returned, 1);
    EXPECT_LT(phys_body_position(t->cards[high].body).y, 1.0f);
}

TEST(Cards, PrizesDeliveredAtTheBagPoint) {
    struct Case {
        const char* prop;
        int32_t racks, boxes, top_cards;
        float points;
    };
    for (Case c : {Case{"server_rack", 1, 0, 0, 40}, Case{"big_box", 0, 1, 0, 15}, Case{"card_4090", 0, 0, 1, 100}}) {
        TinyRun t;
        int32_t k = t.lv.place(c.prop, LEVEL_PLACE_PRIZE, 0, 2.3f, -3);
        t.lv.def.prize_placement = 0;
        t.build();
        // build() had finish() write lv.prize, still LEVEL_NONE16, into the def, so the slot is
        // named here afterwards.
        t.lv.def.prize_placement = (uint16_t)k;
        t->event_count = 0;
        props_step(t.get(), 1.0f / 60);
        EXPECT_EQ(t->server_racks, c.racks) << c.prop;
        EXPECT_EQ(t->prize_boxes, c.boxes) << c.prop;
        EXPECT_EQ(t->cards_by_model[4], c.top_cards) << c.prop;
        EXPECT_EQ(t->props[k].state, HEIST_PROP_GONE);
        EXPECT_EQ(t->prize_taken, 1);
        ASSERT_EQ(count_kind(t.get(), HEIST_EV_PRIZE_DELIVERED), 1);
        EXPECT_EQ(t->events[t->event_count - 1].value, c.points);
    }
}

TEST(Cards, FillFromPresetsAndCandidates) {
    TinyRun t;
    int32_t preset = t.lv.place("box_closed", LEVEL_PLACE_CONTAINER, 1, 7, -1);
    t.lv.placements[preset].card_model = 6;
    t.lv.placements[preset].card_count = 2;
    for (int i = 0; i < 4; i++) t.lv.place("box_closed", LEVEL_PLACE_CONTAINER, 1, 8.0f + i, -2);
    // Two cards of model 3, which end up singly in two of the four empty boxes. The next entry has
    // a count of 0 and fills none.
    t.lv.loot.push_back({3, 2, LEVEL_NONE16});
    t.lv.loot.push_back({1, 0, LEVEL_NONE16});
    t.build();
    EXPECT_EQ(t->props[preset].card_model, 6);
    EXPECT_EQ(t->props[preset].card_count, 2);
    int32_t filled = 0;
    for (int k = 1; k <= 4; k++) {
        if (!t->props[k].card_count) continue;
        filled++;
        EXPECT_EQ(t->props[k].card_model, 3);
        EXPECT_EQ(t->props[k].card_count, 1);
    }
    EXPECT_EQ(filled, 2);
    EXPECT_EQ(t->best_card_model, 6);
}

// The best hidden model is taken over the containers holding cards; the prize slot is not one.
TEST(Cards, BestModelAmongContainerSlots) {
    struct Case {
        const char* name;
        uint8_t container_model, prize_model, want;
    } cases[] = {
        {"a container", 3, 0, 3},
        {"a container and the prize", 3, 4, 3},
        {"the prize alone", 0, 4, 0},
    };
    for (const Case& c : cases) {
        TinyRun t;
        if (c.prize_model) {
            int32_t k = t.lv.place("big_box", LEVEL_PLACE_PRIZE, 1, 10, -3);
            // The slot goes through lv.prize because finish() overwrites the def's field, while
            // the card model and count below are left as set.
            t.lv.prize = (uint16_t)k;
            t.lv.def.prize_card_model = c.prize_model;
            t.lv.def.prize_card_count = 1;
        }
        if (c.container_model) {
            int32_t k = t.lv.place("box_closed", LEVEL_PLACE_CONTAINER, 1, 7, -1);
            t.lv.placements[k].card_model = c.container_model;
            t.lv.placements[k].card_count = 1;
        }
        t.build();
        EXPECT_EQ(t->best_card_model, c.want) << c.name;
    }
}

TEST(Cards, DisplacedPrizeReturnsWhenSheComesHome) {
    TinyRun t;
    // lv.prize stays unset, so the placement mode alone marks this box as a prize.
    int32_t k = t.lv.place("big_box", LEVEL_PLACE_PRIZE, 1, 10, -3);
    t.build();
    phys_body_set_transform(t->props[k].body, phys_vec3_t{12, 0.5f, -1}, phys_quat_t{0, 0, 0, 1});
    t->event_count = 0;
    props_return_prizes(t.get());
    ASSERT_EQ(count_kind(t.get(), HEIST_EV_PROP_RETURNED), 1);
    phys_vec3_t p = phys_body_position(t->props[k].body);
    EXPECT_FLOAT_EQ(p.x, 10);
    EXPECT_FLOAT_EQ(p.z, -3);
}

}  // namespace
