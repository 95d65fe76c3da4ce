/*
 * Drives whole frames through the step function and checks what comes out: time keeping, latched
 * input, impacts, breakage, the heart, repeatability and memory use. Most tests build a tiny
 * level, set the player, items or meter by hand, step with idle input and then read the run and
 * its events. Events stay queued across steps, so tests that look over several frames clear them
 * in between. The global allocation functions are replaced for the whole program, which lets the
 * last test compare counts taken before and after a stretch of steps.
 */
#include <gtest/gtest.h>

#include <LinearMath/btAlignedAllocator.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "run_fixture.h"

// The counting operator new hands out malloc'd memory on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Heap allocations of our code and the standard library, counted by operator new; the physics
// library's own reach the system heap only through its pool, which counts them itself.
static std::atomic<long> g_new_calls{0};

void* operator new(size_t n) {
    g_new_calls++;
    // malloc may return null for zero bytes, but operator new must return a usable pointer, so at
    // least one byte is requested.
    if (void* p = malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
// Forwards to the counting version, so an array allocation is counted exactly once.
void* operator new[](size_t n) { return operator new(n); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

namespace {

int32_t count_kind(const heist_run_t* run, uint8_t kind) {
    int32_t n = 0;
    for (int32_t i = 0; i < run->event_count; i++) n += run->events[i].kind == kind;
    return n;
}

// A loose item in the ring at a position, moving, optionally in flight.
int32_t add_item(heist_run_t* run, const char* prop, phys_vec3_t at, phys_vec3_t velocity, float flight) {
    int32_t id = level_prop_find(prop);
    const prop_def_t* pd = level_prop_def((uint16_t)id);
    // Takes the next ring slot without wrapping, so a test must not add more items than the ring
    // holds.
    int32_t index = run->item_next++;
    phys_vec3_t half = {pd->size_x * 0.5f, pd->size_y * 0.5f, pd->size_z * 0.5f};
    // The body's user data carries the body kind above bit 16 and the ring index below it, which
    // is how a contact can be traced back to this item.
    phys_body_id_t b = heist_create_box_body(run, PHYS_DYNAMIC, at, half, 0, HEIST_CAT_ITEM, 383,
                                             (uint64_t)HEIST_BODY_ITEM << 16 | (uint32_t)index, pd->mass, 0.7f, 0.1f, true);
    phys_body_set_velocity(b, velocity);
    // The slot is filled after the body exists, since it stores the handle. A flight time above
    // zero marks the item as thrown.
    run->items[index] = heist_item_t{b, (uint16_t)id, pd->material, 1, 1, flight};
    return index;
}

TEST(Step, FrameTimeIsClampedAndFixed) {
    TinyRun t;
    t.build();
    player_intent_t idle = {};
    // A frame of 0.25 s is cut to 0.1 s, so a long stall cannot trigger a burst of steps.
    heist_step(t.get(), &idle, 0.25f);
    EXPECT_NEAR(t->run_time, 0.1f, 1e-5f);
    int32_t queued = t->event_count;
    // Zero and negative frame times must neither move the clock nor touch the queue.
    heist_step(t.get(), &idle, 0.0f);
    heist_step(t.get(), &idle, -1.0f);
    EXPECT_NEAR(t->run_time, 0.1f, 1e-5f);
    EXPECT_EQ(t->event_count, queued);  // the frame's end empties the queue, not the step
}

TEST(Step, PressesWaitForTheNextStep) {
    TinyRun t;
    t.build();
    player_intent_t press = {};
    press.interact = press.punch = press.jump = 1;
    heist_step(t.get(), &press, 0.005f);
    // 5 ms is less than one step, so no step runs and the presses are held in latches.
    EXPECT_EQ(t->run_time, 0.0f);
    EXPECT_EQ(t->latch_interact & t->latch_punch & t->latch_jump, 1);
    player_intent_t idle = {};
    heist_step(t.get(), &idle, 1.0f / 60);
    // This frame brings enough time for a step. It uses the latched presses although its own
    // intent is idle, then clears them.
    EXPECT_EQ(t->latch_interact | t->latch_punch | t->latch_jump, 0);
    // A frozen frame keeps its press and runs no step.
    t->freeze_timer = 0.05f;
    float before = t->run_time;
    heist_step(t.get(), &press, 1.0f / 60);
    EXPECT_EQ(t->run_time, before);
    EXPECT_EQ(t->latch_punch, 1);
}

TEST(Step, ImpactsFromTwoMetresPerSecond) {
    // The threshold includes 2.0 itself: 1.9 stays silent and 2.0 reports one impact.
    for (float speed : {1.9f, 2.0f}) {
        TinyRun t;
        t.build();
        // Resting just above the slab, so the contact begins in the first tick.
        add_item(t.get(), "printer", phys_vec3_t{10, 0.2f + 0.002f, -3}, phys_vec3_t{0, -speed, 0}, 0);
        player_intent_t idle = {};
        heist_step(t.get(), &idle, 1.0f / 60);
        EXPECT_EQ(count_kind(t.get(), HEIST_EV_IMPACT), speed >= 2.0f ? 1 : 0) << speed;
    }
}

TEST(Step, AtMostEightImpactsPerStep) {
    TinyRun t;
    t.build();
    // Two rows of six, spaced so the printers do not touch. All twelve land in the same step, so
    // four impacts go unreported.
    for (int i = 0; i < 12; i++)
        add_item(t.get(), "printer", phys_vec3_t{7.0f + 0.6f * (i % 6), 0.202f, -4.0f + 1.0f * (i / 6)},
                 phys_vec3_t{0, -3, 0}, 0);
    player_intent_t idle = {};
    heist_step(t.get(), &idle, 1.0f / 60);
    EXPECT_EQ(count_kind(t.get(), HEIST_EV_IMPACT), 8);
}

TEST(Step, HeavyThrowBreaksAPaneOnce) {
    TinyRun t;
    t.lv.fixtures.push_back({"pane", LEVEL_FIXTURE_GLASS, LEVEL_FIXTURE_SEE_THROUGH | LEVEL_FIXTURE_BREAKABLE, 1, 255, 1,
                             1, 12, -4.2f, 12, -1.8f, 1, 0, 0, 3, 1, 1, 0, 0});
    t.lv.boxes.push_back({12, 1.5f, -3, 0.05f, 1.5f, 1.2f, 8, 1});
    t.build();
    ASSERT_NE(t->box_body[1], 0u);
    add_item(t.get(), "printer", phys_vec3_t{11.5f, 1.2f, -3}, phys_vec3_t{6, 0, 0}, 0.3f);
    // The second printer reaches the pane at the same time as the first, so both hits compete to
    // break it.
    add_item(t.get(), "printer", phys_vec3_t{11.5f, 1.2f, -2.4f}, phys_vec3_t{6, 0, 0}, 0.3f);
    player_intent_t idle = {};
    int32_t breaks = 0;
    for (int i = 0; i < 20; i++) {
        heist_step(t.get(), &idle, 1.0f / 60);
        breaks += count_kind(t.get(), HEIST_EV_FIXTURE_BROKEN);
        // Without this, a break would be counted again in each later frame.
        heist_events_clear(t.get());
    }
    EXPECT_EQ(breaks, 1);
    EXPECT_EQ(t->fixture_state[1], HEIST_FIXTURE_BROKEN);
    EXPECT_EQ(t->box_body[1], 0u);
    // Two groups of two shards along the 2.4 m span, and the heap in the middle.
    int32_t shards = 0;
    for (const heist_item_t& it : t->items)
        shards += it.active && strncmp(level_prop_def(it.prop)->name, "debris_glass", 12) == 0;
    // 2.4 m at a spacing of 1.2 m gives two groups; 2 x 2 shards plus the one in the middle make
    // 5. Comparing 12 characters accepts each glass variant.
    EXPECT_EQ(shards, 5);
}

TEST(Step, ANearBreakFreezesAndShakes) {
    TinyRun t;
    t.lv.fixtures.push_back({"pane", LEVEL_FIXTURE_GLASS, LEVEL_FIXTURE_BREAKABLE, 1, 255, 0, 0, 3, -1.2f, 3, -0.2f, 1, 0,
                             0, 3, 1, 1, 0, 0});
    t.lv.boxes.push_back({3, 1.5f, -0.7f, 0.05f, 1.5f, 0.5f, 8, 1});
    t.build();
    add_item(t.get(), "printer", phys_vec3_t{2.5f, 1.2f, -0.7f}, phys_vec3_t{6, 0, 0}, 0.3f);
    player_intent_t idle = {};
    // Stops on the very frame of the break, before a further frame can run down the freeze timer
    // or the shake.
    for (int i = 0; i < 20 && t->fixture_state[1] != HEIST_FIXTURE_BROKEN; i++) heist_step(t.get(), &idle, 1.0f / 60);
    ASSERT_EQ(t->fixture_state[1], HEIST_FIXTURE_BROKEN);
    phys_vec3_t me = player_position(t.get());
    float d2 = (3 - me.x) * (3 - me.x) + (1.2f - me.y) * (1.2f - me.y) + (-0.7f - me.z) * (-0.7f - me.z);
    // Falls with the squared distance and reaches zero at 5 m; a squared distance of 5 gives 0.8
    // and a shake of 0.44.
    float falloff = 1 - d2 / 25;
    // Guards the setup: the break must be within about 3.5 m of the player, or the freeze checked
    // next would not be a fair expectation.
    ASSERT_GE(falloff, 0.5f);
    EXPECT_FLOAT_EQ(t->freeze_timer, 0.065f);
    EXPECT_NEAR(t->screen_shake, 0.55f * falloff, 0.02f);
    // The frozen frame runs no step.
    float time = t->run_time;
    heist_step(t.get(), &idle, 1.0f / 60);
    EXPECT_EQ(t->run_time, time);
}

TEST(Step, FlyingThingsKnockProps) {
    struct Case {
        const char* target;
        float flight;  // of the thrown item; 0 means it is not in flight
        const char* after;
    };
    // The last case repeats the first throw at the same speed but not in flight, so the desk must
    // survive: speed alone does not knock a prop.
    for (Case c : {Case{"desk", 0.3f, "desk_broken"}, Case{"box_closed", 0.3f, "box_open"}, Case{"desk", 0, "desk"}}) {
        TinyRun t;
        int32_t k = t.lv.place(c.target, LEVEL_PLACE_CONTAINER, 1, 10, -3);
        t.build();
        // Half the collider height aims the throw at the middle of the target.
        float top = level_prop_def(t->props[k].prop)->collider_y * 0.5f;
        add_item(t.get(), "printer", phys_vec3_t{8.6f, top, -3}, phys_vec3_t{6, 0, 0}, c.flight);
        player_intent_t idle = {};
        heist_run_steps(t.get(), idle, 30);
        EXPECT_EQ(t->props[k].prop, level_prop_find(c.after)) << c.target << " " << c.flight;
    }
}

// Her date laughs while she is home and her heart fills back up, not otherwise.
TEST(Step, LoverCheersWhileTheHeartRefills) {
    struct Case {
        const char* name;
        float x;           // the start room ends at x = 6
        float heart_left;  // of a 60 s heart
        uint8_t want;
    } cases[] = {
        {"home, heart low", 4.8f, 20.0f, 1},
        {"home, heart full", 4.8f, 60.0f, 0},
        {"away, heart low", 10.0f, 20.0f, 0},
    };
    for (const Case& c : cases) {
        TinyRun t;
        t.build();
        phys_body_set_transform(t->player_body, phys_vec3_t{c.x, 0.87f, -3}, phys_quat_t{0, 0, 0, 1});
        // Fixes what counts as full, so 60 leaves nothing to refill and 20 does.
        t->meter.heart_max = t->meter.heart_capacity = 60.0f;
        t->meter.heart_left = c.heart_left;
        player_intent_t idle = {};
        heist_step(t.get(), &idle, 0.05f);
        EXPECT_EQ(t->lover_cheer, c.want) << c.name;
    }
}

TEST(Step, HeartRunsOutAndEndsTheRun) {
    TinyRun t;
    t.build();
    // Outside the start room the heart drains; at home it would refill and never run out.
    phys_body_set_transform(t->player_body, phys_vec3_t{10, 0.87f, -3}, phys_quat_t{0, 0, 0, 1});
    // Less than the 0.05 s frame takes away, so it empties within this one call.
    t->meter.heart_left = 0.02f;
    t->cards_by_model[1] = 3;
    player_intent_t idle = {};
    heist_step(t.get(), &idle, 0.05f);
    EXPECT_EQ(t->run_over, 1);
    EXPECT_EQ(t->end_reason, HEIST_END_HEART);
    EXPECT_EQ(count_kind(t.get(), HEIST_EV_HEART_EMPTY), 1);
    ASSERT_EQ(count_kind(t.get(), HEIST_EV_RUN_ENDED), 1);
    for (int32_t i = 0; i < t->event_count; i++) {
        if (t->events[i].kind != HEIST_EV_RUN_ENDED) continue;
        // Three cards are worth 3, and an empty heart pays half, rounded up to 2.
        EXPECT_EQ(t->events[i].value, 2.0f);
    }
    float time = t->run_time;
    heist_events_clear(t.get());
    // Once the run is over, a frame moves no time and queues nothing, so the ending cannot be
    // reported twice.
    heist_step(t.get(), &idle, 0.05f);
    EXPECT_EQ(t->run_time, time);
    EXPECT_EQ(t->event_count, 0);
}

// Input depends on the step number alone, so each replay gets the same script. The periods differ,
// which keeps changing how moves, turns and presses overlap.
player_intent_t scripted(int32_t step) {
    player_intent_t in = {};
    in.move_forward = step % 200 < 120 ? 1.0f : 0.0f;
    in.move_right = step % 90 < 30 ? 0.5f : -0.3f;
    in.turn = step % 150 < 40 ? 1.0f : 0.0f;
    in.look_dx = (float)(step % 7) - 3;
    in.punch = step % 45 == 0;
    in.interact = step % 61 == 0;
    return in;
}

uint64_t replay(int32_t seed) {
    HeistRun r(1, seed);
    for (int32_t i = 0; i < 600; i++) {
        player_intent_t in = scripted(i);
        heist_step(r.get(), &in, 1.0f / 60);
    }
    return heist_world_hash(r.get());
}

TEST(Step, SameSeedAndScriptGiveTheSameWorld) {
    uint64_t a = replay(77);
    EXPECT_EQ(a, replay(77));
    // Shows that the hash reacts to the seed; a constant hash would pass the line above.
    EXPECT_NE(a, replay(78));
}

// Calls the physics library's pool made to the system heap while work ran.
template <typename Work>
uint64_t physics_system_calls_of(Work work) {
    uint64_t before = phys_heap_stats().system_calls;
    work();
    return phys_heap_stats().system_calls - before;
}

TEST(Step, NoHeapAllocationPerStepAfterWarmUp) {
    HeistRun r(1, 5);
    // The first 120 frames let buffers and pools grow to their working size. The measured part
    // continues the script at 120 instead of starting over.
    for (int32_t i = 0; i < 120; i++) {
        player_intent_t in = scripted(i);
        heist_step(r.get(), &in, 1.0f / 60);
    }
    long news = g_new_calls.load();
    // The work is passed as a template argument, so wrapping it needs no allocation that would
    // spoil the count.
    uint64_t physics = physics_system_calls_of([&] {
        for (int32_t i = 120; i < 420; i++) {
            player_intent_t in = scripted(i);
            heist_step(r.get(), &in, 1.0f / 60);
            // Included in the measured loop, so the HUD update has to manage without allocating
            // too.
            heist_update_hud_state(r.get(), 0);
        }
    });
    EXPECT_EQ(g_new_calls.load() - news, 0);
    EXPECT_EQ(physics, 0u);
    // The count sees the library reaching the system heap: a request beyond the pool's largest
    // size goes there, and shows.
    EXPECT_EQ(physics_system_calls_of([&] { btAlignedFree(btAlignedAlloc((size_t)32 << 20, 16)); }), 1u);
}

}  // namespace
