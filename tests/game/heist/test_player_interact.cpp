/*
 * Checks which single target the interaction scan offers for what surrounds the heroine, and what
 * pressing or holding interact then does to it. A frame leaves the kind, the target index and the
 * hint in the run, and the next press acts on them, so the tests run at least one frame before
 * they press. Taking and dropping use the one-frame interact flag, while hacking a gate needs
 * interact_held in every frame.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "player_fixture.h"

namespace {

const float kStep = 1.0f / 60.0f;

int32_t count_kind(const heist_run_t* run, uint8_t kind) {
    int32_t n = 0;
    for (int32_t i = 0; i < run->event_count; i++) n += run->events[i].kind == kind;
    return n;
}

player_intent_t press() {
    player_intent_t in = {};
    in.interact = 1;
    return in;
}

void settle(heist_run_t* run, int32_t steps = 20) { frames(run, player_intent_t{}, steps); }


// The heroine stands at (4.8, -3) facing +x; the start room ends at x = 6.
TEST(PlayerInteract, ClosestInTheConeAndInSight) {
    // The mug ahead is 1.7 m away and the one out of reach 2.5 m. The one off the cone is about as
    // near as the first, 1.75 m, but lies some 66 degrees to her side. The wall case repeats the
    // first position with a box in between.
    struct Case {
        const char* name;
        bool wall;
        float ax, az;  // first mug
        int32_t want;  // placement index or -1
        bool worker_holds = false;
    } cases[] = {
        {"ahead", false, 6.5f, -3.0f, 0},
        {"behind a wall", true, 6.5f, -3.0f, -1},
        {"off the cone", false, 5.5f, -4.6f, -1},
        {"out of reach", false, 7.3f, -3.0f, -1},
        {"in a worker's arms", false, 6.5f, -3.0f, -1, true},
    };
    for (const Case& c : cases) {
        TinyRun t;
        t.lv.place("mug", LEVEL_PLACE_LOOSE, 0, c.ax, c.az);
        if (c.wall) t.lv.boxes.push_back({5.6f, 1.2f, -3, 0.05f, 1.2f, 1.0f, 3, LEVEL_NONE16});
        t.build();
        if (c.worker_holds) {
            int32_t n = add_npc_body(t.get(), 0, 0, 9.0f, 0.875f, -3.0f);
            // The link is set on both sides, worker to prop and prop to worker. He stands at x 9
            // while the mug still lies in front of her, so the link alone has to rule it out.
            t->npcs[n].carried_prop = 0;
            t->props[0].npc = (int8_t)n;
        }
        settle(t.get());
        if (c.want < 0) {
            EXPECT_EQ(t->interaction_kind, INTERACT_NONE) << c.name;
        } else {
            EXPECT_EQ(t->interaction_kind, INTERACT_TAKE_PROP) << c.name;
            EXPECT_EQ(t->interaction_target, c.want) << c.name;
            EXPECT_EQ(t->interaction_hint, HINT_TAKE) << c.name;
        }
    }
}

// The mug is 0.7 m away and the card 1.5 m, so the card wins by its kind and not by distance.
TEST(PlayerInteract, CardsComeBeforePropsAndGoIntoTheBag) {
    TinyRun t;
    t.lv.place("mug", LEVEL_PLACE_LOOSE, 0, 5.5f, -3.0f);
    t.build();
    int32_t card = props_spawn_card(t.get(), 1, phys_vec3_t{6.3f, 0.1f, -3.0f}, phys_vec3_t{0, 0, 0}, 0);
    ASSERT_GE(card, 0);
    settle(t.get(), 40);
    EXPECT_EQ(t->interaction_kind, INTERACT_BAG_CARD);
    EXPECT_EQ(t->interaction_target, card);
    player_intent_t e = press();
    frame(t.get(), e);
    EXPECT_EQ(t->bag_count, 1);
    EXPECT_EQ(t->interaction_kind, INTERACT_TAKE_PROP);  // rescanned after the action
}

TEST(PlayerInteract, WayOutOnlyWithAnEmptyBag) {
    TinyRun t;
    t.build();
    player_teleport(t.get(), 2.5f, -3.0f, 0);
    settle(t.get());
    EXPECT_EQ(t->interaction_kind, INTERACT_LEAVE);
    EXPECT_EQ(t->interaction_hint, HINT_LEAVE);
    EXPECT_NEAR(t->interaction_marker[1], 1.75f, 1e-6f);
    t->bag[0] = 1;
    t->bag_count = 1;
    t->bag_deposit_timer = -100;  // keep the card in the bag for this step
    settle(t.get(), 1);
    EXPECT_NE(t->interaction_kind, INTERACT_LEAVE);
}

TEST(PlayerInteract, TakingThePrizeAlertsOnce) {
    TinyRun t;
    int32_t k = t.lv.place("box_closed", LEVEL_PLACE_LOOSE, 0, 5.9f, -3.0f);
    t.build();
    t.lv.def.prize_placement = (uint16_t)k;
    settle(t.get());
    ASSERT_EQ(t->interaction_kind, INTERACT_TAKE_PROP);
    EXPECT_EQ(t->interaction_hint, HINT_CARRY);  // a box is carried in both hands
    int32_t prize_events = 0, pick_ups = 0, drops = 0;
    // Takes and drops the box twice. Both rounds give a pick-up and a drop event, but the prize
    // event comes just once, so the sums are 2, 2 and 1. The 60 frames after a drop let the box
    // come to rest and be offered again.
    for (int32_t round = 0; round < 2; round++) {
        player_intent_t e = press();
        frame(t.get(), e);
        prize_events += count_kind(t.get(), HEIST_EV_PRIZE_TAKEN);
        pick_ups += count_kind(t.get(), HEIST_EV_PICK_UP);
        ASSERT_EQ(t->held_kind, HELD_PROP) << round;
        EXPECT_EQ(t->held_heavy, 1);
        EXPECT_EQ(t->props[k].state, HEIST_PROP_HELD);
        EXPECT_EQ(phys_body_type(t->props[k].body), PHYS_KINEMATIC);
        EXPECT_EQ(t->interaction_hint, HINT_HOLDING);
        settle(t.get(), 30);
        frame(t.get(), e);
        drops += count_kind(t.get(), HEIST_EV_DROP);
        EXPECT_EQ(t->held_kind, HELD_NONE);
        EXPECT_EQ(phys_body_type(t->props[k].body), PHYS_DYNAMIC);
        settle(t.get(), 60);
    }
    EXPECT_EQ(prize_events, 1);
    EXPECT_EQ(t->prize_taken, 1);
    EXPECT_EQ(pick_ups, 2);
    EXPECT_EQ(drops, 2);
}

// The same box as in the prize test, but placed as a container: the press opens it instead of
// lifting it.
TEST(PlayerInteract, OpensAContainerByHand) {
    TinyRun t;
    int32_t k = t.lv.place("box_closed", LEVEL_PLACE_CONTAINER, 0, 5.9f, -3.0f);
    t.build();
    settle(t.get());
    ASSERT_EQ(t->interaction_kind, INTERACT_OPEN_CONTAINER);
    player_intent_t e = press();
    frame(t.get(), e);
    EXPECT_EQ(t->props[k].opened, 1);
}

TEST(PlayerInteract, OnlyDownGuardsCanBeGrabbed) {
    TinyRun t;
    t.build();
    add_npc_body(t.get(), 0, 2, 6.0f, 0.4f, -3.0f);
    settle(t.get(), 1);
    EXPECT_EQ(t->interaction_kind, INTERACT_NONE);  // a worker
    // The guard is farther off than the worker, 1.49 m against 1.2 m, and is still chosen, because
    // workers are left out altogether.
    int32_t guard = add_npc_body(t.get(), 1, 2, 6.2f, 0.4f, -3.5f);
    settle(t.get(), 1);
    EXPECT_EQ(t->interaction_kind, INTERACT_GRAB_GUARD);
    EXPECT_EQ(t->interaction_target, guard);
    EXPECT_EQ(t->interaction_hint, HINT_CARRY);
}

TEST(PlayerInteract, TakesAndDropsABigLooseItem) {
    TinyRun t;
    t.build();
    // Read before the spawn, since this is the slot the new item will take.
    int32_t slot = t->item_next;
    props_spawn_items(t.get(), level_prop_find("chair_office_broken"), phys_vec3_t{6.0f, 0.5f, -3.0f},
                      phys_vec3_t{0, 0, 0});
    ASSERT_EQ(t->items[slot].big, 1);
    // Still and back in front of her wherever the spawn tossed it.
    phys_body_set_transform(t->items[slot].body, phys_vec3_t{6.0f, 0.3f, -3.0f}, phys_quat_t{0, 0, 0, 1});
    phys_body_set_velocity(t->items[slot].body, phys_vec3_t{0, 0, 0});
    phys_body_set_angular_velocity(t->items[slot].body, phys_vec3_t{0, 0, 0});
    settle(t.get(), 60);
    ASSERT_EQ(t->interaction_kind, INTERACT_TAKE_ITEM);
    EXPECT_EQ(t->interaction_target, slot);
    frame(t.get(), press());
    ASSERT_EQ(t->held_kind, HELD_ITEM);
    EXPECT_EQ(t->held_heavy, 1);  // 8 kg
    EXPECT_EQ(count_kind(t.get(), HEIST_EV_PICK_UP), 1);
    EXPECT_EQ(phys_body_type(t->items[slot].body), PHYS_KINEMATIC);
    settle(t.get(), 30);
    frame(t.get(), press());
    EXPECT_EQ(t->held_kind, HELD_NONE);
    EXPECT_EQ(phys_body_type(t->items[slot].body), PHYS_DYNAMIC);
    phys_shape_id_t shape;
    ASSERT_EQ(phys_body_shapes(t->items[slot].body, &shape, 1), 1);
    // Dropping must leave the shape with the category and mask of a loose item, so that having
    // been held does not change what it collides with.
    EXPECT_EQ(phys_shape_filter(shape).category, HEIST_CAT_ITEM);
    EXPECT_EQ(phys_shape_filter(shape).mask, 383u);
}

struct GateRun : TinyRun {
    int32_t gate_fixture = 0;
    void build_gate(int32_t hacking) {
        int32_t reader = lv.place("mug", LEVEL_PLACE_FIXED, 0, 5.8f, -3.0f);
        // Taken before the push, so it is the index of the gate about to be added. The gate entry
        // refers to it and to the reader's placement, and all of this has to be in the level
        // before build.
        gate_fixture = (int32_t)lv.fixtures.size();
        lv.fixtures.push_back({"gate", LEVEL_FIXTURE_GATE, 0, 1, 0, 0, 1, 6, -1.0f, 6, -0.2f, 1, 0, 0, 2.1f, 0, 0, 0, 0});
        lv.gates.push_back({(uint16_t)gate_fixture, 2, 0, (uint16_t)reader});
        upgrades_t up = {};
        up.hacking = hacking;
        build(1234, up);
    }
};

TEST(PlayerInteract, HackingNeedsAStillHold) {
    GateRun t;
    t.build_gate(1);
    settle(t.get(), 1);
    ASSERT_EQ(t->interaction_kind, INTERACT_HACK_GATE);
    player_intent_t hold = {};
    hold.interact_held = 1;
    // 200 steps are 3.33 s, well into the hack but short of the 5 s it takes.
    frames(t.get(), hold, 200);
    EXPECT_NEAR(t->hack_time, 200 * kStep, 1e-3f);
    player_intent_t fidget = hold;
    fidget.move_right = 0.01f;
    frame(t.get(), fidget);
    EXPECT_EQ(t->hack_time, 0.0f);
    EXPECT_EQ(t->hack_gate, -1);
    // The slightest movement has cleared the progress, so the full 5 s are due again, and the 300
    // steps of the loop are just that. Had the earlier 3.33 s been kept, the gate would open after
    // about 100 steps and miss the expected time.
    int32_t unlocked = 0;
    for (int32_t i = 0; i < 300 && !unlocked; i++) {
        frame(t.get(), hold);
        unlocked += count_kind(t.get(), HEIST_EV_GATE_UNLOCKED);
        if (unlocked) {
            EXPECT_NEAR((i + 1) * kStep, 5.0f, 0.02f);
        }
    }
    EXPECT_EQ(unlocked, 1);
    EXPECT_EQ(t->fixture_state[t.gate_fixture], HEIST_FIXTURE_OPEN);
}

TEST(PlayerInteract, UnhackableGateStaysTheTarget) {
    GateRun t;
    t.build_gate(0);
    player_intent_t hold = {};
    hold.interact_held = 1;
    // Two seconds of holding must neither open the gate nor make the scan give it up as a target.
    frames(t.get(), hold, 120);
    EXPECT_EQ(t->interaction_kind, INTERACT_HACK_GATE);
    EXPECT_EQ(t->fixture_state[t.gate_fixture], HEIST_FIXTURE_CLOSED);
}

TEST(PlayerInteract, DisplayCaseNearbyPrompt) {
    TinyRun t;
    // The case stands about 2 m away, behind her and to the side. It gives a hint without becoming
    // a target, so the kind stays INTERACT_NONE.
    t.lv.place("vitrine", LEVEL_PLACE_FIXED, 0, 3.5f, -4.5f);
    t.build();
    settle(t.get(), 1);
    EXPECT_EQ(t->interaction_kind, INTERACT_NONE);
    EXPECT_EQ(t->interaction_hint, HINT_DISPLAY_CASE);
}

}  // namespace
