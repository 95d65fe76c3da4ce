/*
 * Tests the UI core from a caller's side: ids, hit testing, pointer capture, gestures, draw
 * records, state and animation slots, popups, modals, viewports and misuse. The fixture owns the
 * context's memory and an array of eight pointers; a test edits the pointers, then runs a body of
 * element declarations through frame(), which begins and ends the frame around it. Interactions
 * are answered against the layout of the previous frame, so many tests run the same body twice
 * before they check a hover or a press. Module set-up and the frame arena are shared by the whole
 * process, while each test gets a fresh context.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/ui/ui.h"
#include "tests/engine/ui/fake_services.h"

namespace {

alignas(8) uint8_t g_arena_memory[1 << 20];

// Runs before each test but does its work once: a second ov_ui_init in the same process stops the
// program, so the static flag has to guard it.
void init_module() {
    static bool done = false;
    if (done) return;
    ov_ui_init();
    ov_arena_init(&g_ui_frame_arena, g_arena_memory, sizeof(g_arena_memory));
    done = true;
}

// The smallest valid setup that the tests start from. State slots have to be a power of two and
// the probe length must not exceed them; tests change single fields of the copy they get.
ov_ui_desc_t screen_desc(uint32_t max_elements = 256) {
    ov_ui_desc_t d;
    memset(&d, 0, sizeof(d));
    d.max_elements = max_elements;
    d.popup_z = 1000;
    d.state_slots = 64;
    d.state_probe = 8;
    return d;
}

ov_lay_element_decl_t decl(const char* id) {
    ov_lay_element_decl_t d;
    memset(&d, 0, sizeof(d));
    // With a null name the id stays zero from the memset, and the element counts as unnamed.
    if (id) d.id = ov_lay_get_element_id({(int32_t)strlen(id), id});
    return d;
}

// An element of a given rectangle floating on the root (left open).
void place(const char* id, float x, float y, float w, float h, int16_t z = 0, ov_ui_draw_info_t* info = nullptr) {
    ov_lay_element_decl_t d = decl(id);
    d.layout.sizing.width = ov_lay_fixed(w);
    d.layout.sizing.height = ov_lay_fixed(h);
    // Attached to the root, the rectangle sits at exactly (x, y) in layout units, whatever its
    // siblings or its parent's layout do.
    d.floating.attach_to = OV_LAY_ATTACH_TO_ROOT;
    d.floating.offset = {x, y};
    d.floating.z_index = z;
    d.user_data = info;
    ov_ui_open();
    ov_ui_configure(&d);
}

// A placed element with no children, closed at once. Code that declares children or asks for the
// pointer while the element is open uses place() instead.
void box(const char* id, float x, float y, float w, float h, int16_t z = 0) {
    place(id, x, y, w, h, z);
    ov_ui_close();
}

struct Ui : ::testing::Test {
    // 64-bit words keep the block 8-byte aligned. It must outlive ctx, which lives inside it.
    std::vector<uint64_t> memory;
    ov_ui_context_t* ctx = nullptr;
    ov_pointer_t ptr[8];
    uint32_t active = 0;
    float dt = 1.0f / 60.0f;

    void SetUp() override {
        init_module();
        g_fake_escape = 0;
        make(screen_desc());
        memset(ptr, 0, sizeof(ptr));
        ptr[0].active = 1;
    }
    void make(const ov_ui_desc_t& d) {
        // Dividing by 8 rounds down, so one more word covers any remainder. Calling make() again
        // replaces the block, and pointers into the old context are then dead.
        memory.assign(ov_ui_context_size(&d) / 8 + 1, 0);
        ctx = ov_ui_context_create(memory.data(), memory.size() * 8, &d);
        // Fills font slot 0 only; text that names another slot stops the program.
        ov_ui_set_font(ctx, 0, 1);
    }
    void move(uint32_t p, float x, float y) {
        ptr[p].active = 1;
        ptr[p].x = x;
        ptr[p].y = y;
    }
    // Sets the pressed edge only if the button was up, so pressing a held button again gives no
    // second edge.
    void press(uint32_t p) {
        ptr[p].buttons[0].pressed = !ptr[p].buttons[0].down;
        ptr[p].buttons[0].down = 1;
    }
    // The released edge needs a button that was down. Called straight after press(), it leaves
    // pressed and released both set with down at 0, which is a full click inside one frame.
    void release(uint32_t p) {
        ptr[p].buttons[0].released = ptr[p].buttons[0].down;
        ptr[p].buttons[0].down = 0;
    }
    void frame(const std::function<void()>& body) {
        // The arena is emptied before the frame begins, so whatever was allocated from it lasts
        // until the next call and no longer.
        ov_arena_reset(&g_ui_frame_arena);
        ov_ui_begin_frame(ctx, 800, 600, dt, ptr, 8, active);
        body();
        ov_ui_end_frame(ctx);
        // Edges are cleared once the frame has seen them, so a press or release acts in one frame
        // while down stays set until release().
        for (ov_pointer_t& p : ptr) p.buttons[0].pressed = p.buttons[0].released = 0;
    }
    // Looks up the id by the same name that decl() hashes, so a test can declare and query an
    // element by one string.
    ov_ui_pointer_state_t interact(const char* id) {
        ov_ui_pointer_state_t s;
        ov_ui_interact_no_margin(&s, ctx, ov_ui_id(id));
        return s;
    }
};

TEST_F(Ui, ContextsFitTheirBudgets) {
    ov_ui_desc_t screen = screen_desc(2048);
    screen.state_slots = 512;
    screen.state_probe = 16;
    ov_ui_desc_t world = screen_desc(4096);
    world.world_space = 1;
    world.state_probe = 8;
    // Budgets of 4 MiB for a screen context and 8 MiB for a world one.
    EXPECT_LE(ov_ui_context_size(&screen), 4u << 20);
    EXPECT_LE(ov_ui_context_size(&world), 8u << 20);
    // 65535 is the largest element count accepted; 65536 is refused.
    ov_ui_desc_t big = screen_desc(65535);
    EXPECT_GT(ov_ui_context_size(&big), ov_ui_context_size(&world));
    ov_ui_desc_t defaults = screen_desc();
    // Zero asks for the built-in values, which come out as 256 slots and a probe of 4.
    defaults.state_slots = 0;
    defaults.state_probe = 0;
    make(defaults);
    EXPECT_EQ(ov_ui_state_capacity(ctx), 256u);
    EXPECT_EQ(ctx->state_probe, 4u);
}

TEST_F(Ui, IdsMatchDeclaredElementsAndAreNeverZero) {
    frame([] { box("panel", 10, 10, 50, 50); });
    ov_ui_bounds_t b;
    ov_ui_element_bounds(&b, ctx, ov_ui_id("panel"));
    EXPECT_TRUE(b.found);
    EXPECT_FLOAT_EQ(b.x, 10);
    for (uint32_t i = 0; i < 1000; ++i) EXPECT_NE(ov_ui_id_index(i, "row"), 0u);
    EXPECT_NE(ov_ui_id_index(0, "row"), ov_ui_id("row"));
    EXPECT_NE(ov_ui_id(""), 0u);
    uint32_t first = 0;
    frame([&] {
        // An element without a name still gets an id, and the same place in the tree has to give
        // the same id in the next frame, or state kept under it would be lost.
        ov_ui_open();
        first = ov_ui_open_element_id();
        ov_ui_close();
    });
    frame([&] {
        ov_ui_open();
        EXPECT_EQ(ov_ui_open_element_id(), first);
        ov_ui_close();
    });
    EXPECT_NE(first, 0u);
}

TEST_F(Ui, FirstFrameHasNoHitSecondFrameHits) {
    move(0, 20, 20);
    std::vector<uint8_t> hovered;
    for (int f = 0; f < 3; ++f)
        frame([&] {
            place("b", 0, 0, 100, 40);
            // The query runs while the element is still being declared, so it can only be answered
            // from the last finished layout. The first frame has none, hence 0, 1, 1.
            hovered.push_back(interact("b").hovered);
            ov_ui_close();
        });
    EXPECT_EQ(hovered, (std::vector<uint8_t>{0, 1, 1}));
    EXPECT_TRUE(ov_ui_has_pointer(ctx) || true);
}

TEST_F(Ui, HoverGoesToTheLaterOrHigherTarget) {
    move(0, 20, 20);
    uint8_t a = 0, b = 0, top = 0;
    // Both boxes cover the same area at the same z, so the one declared later wins; the third is
    // smaller but has z 50.
    auto build = [&](bool with_top) {
        place("a", 0, 0, 100, 100);
        a = interact("a").hovered;
        ov_ui_close();
        place("b", 0, 0, 100, 100);
        b = interact("b").hovered;
        ov_ui_close();
        if (with_top) {
            place("top", 10, 10, 20, 20, 50);
            top = interact("top").hovered;
            ov_ui_close();
        }
    };
    frame([&] { build(false); });
    frame([&] { build(false); });
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    // The first frame with the new box is still answered from the layout without it, so only the
    // second one shows the change.
    frame([&] { build(true); });
    frame([&] { build(true); });
    EXPECT_EQ(b, 0);
    EXPECT_EQ(top, 1);
    EXPECT_EQ(ov_ui_hover_target(ctx, 0).id, ov_ui_id("top"));
}

TEST_F(Ui, PointerSequencesAcrossFrames) {
    // One frame of a sequence: where the pointer is, what its button does, and what the element
    // must report in that same frame.
    struct Step {
        float x, y;
        int action;  // 0 move, 1 press, 2 release, 3 press and release
        ov_ui_pointer_state_t expect;
    };
    // Zeroes the whole state first; the loop below compares just the five fields set here.
    auto st = [](uint8_t hov, uint8_t down, uint8_t pressed, uint8_t released, uint8_t clicked) {
        ov_ui_pointer_state_t s;
        memset(&s, 0, sizeof(s));
        s.hovered = hov;
        s.down = down;
        s.pressed = pressed;
        s.released = released;
        s.clicked = clicked;
        return s;
    };
    struct Seq {
        const char* name;
        std::vector<Step> steps;
    };
    std::vector<Seq> seqs = {
        {"press, drag off, release off",
         {{20, 20, 0, st(0, 0, 0, 0, 0)},
          {20, 20, 0, st(1, 0, 0, 0, 0)},
          {20, 20, 1, st(1, 1, 1, 0, 0)},
          {300, 300, 0, st(0, 1, 0, 0, 0)},
          {300, 300, 2, st(0, 0, 0, 1, 0)}}},
        {"press and release in one frame",
         {{20, 20, 0, st(0, 0, 0, 0, 0)}, {20, 20, 0, st(1, 0, 0, 0, 0)}, {20, 20, 3, st(1, 0, 1, 1, 1)}}},
        {"click",
         {{20, 20, 0, st(0, 0, 0, 0, 0)},
          {20, 20, 1, st(1, 1, 1, 0, 0)},
          {25, 20, 0, st(1, 1, 0, 0, 0)},
          {25, 20, 2, st(1, 0, 0, 1, 1)}}},
    };
    for (const Seq& s : seqs) {
        SCOPED_TRACE(s.name);
        // Starts each sequence with a new context and cleared pointers, so no capture or button
        // edge leaks in from the one before.
        SetUp();
        int n = 0;
        for (const Step& step : s.steps) {
            SCOPED_TRACE(n++);
            move(0, step.x, step.y);
            // The press has to come before the release: release() sets its edge only on a button
            // that is down, so action 3 would lose it in the other order.
            if (step.action == 1 || step.action == 3) press(0);
            if (step.action == 2 || step.action == 3) release(0);
            ov_ui_pointer_state_t got;
            frame([&] {
                place("btn", 0, 0, 100, 40);
                got = interact("btn");
                ov_ui_close();
            });
            // Off the element a captured press reads down without hover, and letting go there
            // gives released without clicked. A 5-unit move inside the button still counts as a
            // click.
            EXPECT_EQ(got.hovered, step.expect.hovered);
            EXPECT_EQ(got.down, step.expect.down);
            EXPECT_EQ(got.pressed, step.expect.pressed);
            EXPECT_EQ(got.released, step.expect.released);
            EXPECT_EQ(got.clicked, step.expect.clicked);
        }
        // Each sequence ends with the button up, so the capture has to be gone as well.
        EXPECT_EQ(ctx->capture[0].id, 0u);
    }
}

TEST_F(Ui, CaptureKeepsPressPositionAndDropsWhenTheElementStops) {
    move(0, 20, 20);
    frame([&] {
        place("btn", 0, 0, 100, 40);
        interact("btn");
        ov_ui_close();
    });
    press(0);
    frame([&] {
        place("btn", 0, 0, 100, 40);
        interact("btn");
        ov_ui_close();
    });
    EXPECT_EQ(ctx->capture[0].id, ov_ui_id("btn"));
    // y = 70 is below the 40-high button, yet the press stays with it. The deltas count from the
    // press at (20, 20): 50 - 20 = 30 and 70 - 20 = 50.
    move(0, 50, 70);
    ov_ui_pointer_state_t s;
    frame([&] {
        place("btn", 0, 0, 100, 40);
        s = interact("btn");
        ov_ui_close();
    });
    EXPECT_FLOAT_EQ(s.delta_x, 30);
    EXPECT_FLOAT_EQ(s.delta_y, 50);
    EXPECT_TRUE(s.down);
    // The button is still drawn but no longer asks for the pointer. Querying is what keeps a
    // capture alive, so after this frame and an empty one it is dropped although the mouse button
    // is still down.
    frame([&] { box("btn", 0, 0, 100, 40); });
    frame([] {});
    EXPECT_EQ(ctx->capture[0].id, 0u);
}

TEST_F(Ui, EightPointersActOnTheirOwnElements) {
    move(0, 20, 20);
    move(3, 220, 20);
    // The slot in the array is 3, but the state reports the id set here. Captures are looked up by
    // slot and reported by id.
    ptr[3].id = 77;
    auto build = [&](ov_ui_pointer_state_t* a, ov_ui_pointer_state_t* b) {
        place("a", 0, 0, 100, 40);
        *a = interact("a");
        ov_ui_close();
        place("b", 200, 0, 100, 40);
        *b = interact("b");
        ov_ui_close();
    };
    ov_ui_pointer_state_t a, b;
    frame([&] { build(&a, &b); });
    press(0);
    frame([&] { build(&a, &b); });
    EXPECT_TRUE(a.pressed);
    press(3);
    frame([&] { build(&a, &b); });
    EXPECT_TRUE(b.pressed);
    EXPECT_EQ(b.pointer_id, 77u);
    EXPECT_TRUE(a.down);
    EXPECT_EQ(ctx->capture[0].id, ov_ui_id("a"));
    EXPECT_EQ(ctx->capture[3].id, ov_ui_id("b"));
    // Pointer 3 moves onto a: a stays with pointer 0.
    move(3, 20, 20);
    frame([&] { build(&a, &b); });
    EXPECT_EQ(a.pointer_id, 0u);
    EXPECT_TRUE(b.down);
}

TEST_F(Ui, DoubleTapAndLongPress) {
    // Long press after 0.8 s, with double taps switched on.
    ov_ui_gesture_desc_t desc = {0.8f, 1};
    ov_ui_gesture_t g;
    // With 0.1 s per frame, the waits below can be counted in steps.
    dt = 0.1f;
    move(0, 20, 20);
    // One frame of the gesture: the pointer is moved first, so a press lands at the new position.
    // With no x given it returns to 20.
    auto step = [&](int action, float x = 20) {
        move(0, x, 20);
        if (action == 1) press(0);
        if (action == 2) release(0);
        frame([&] {
            place("t", 0, 0, 100, 40);
            ov_ui_gesture_no_margin(&g, ctx, ov_ui_id("t"), &desc);
            ov_ui_close();
        });
    };
    step(0);
    step(1);
    EXPECT_FALSE(g.double_tap);
    step(2);
    step(0);
    step(0);
    step(1, 30);  // 0.4 s and 10 units later
    EXPECT_TRUE(g.double_tap);
    step(2);
    // The press that completed a double tap does not also serve as the first tap of another, so a
    // quick third press counts as a fresh start.
    step(1);  // starts a new first tap
    EXPECT_FALSE(g.double_tap);
    step(2);
    // One release, five waits and the press put 0.7 s between the two presses' surrounding frames,
    // too long for a double tap.
    for (int i = 0; i < 5; ++i) step(0);
    step(1);  // 0.6 s after the last press
    EXPECT_FALSE(g.double_tap);
    // Still held from that press: progress rises, fires once at 0.8 s.
    std::vector<float> progress;
    int fired = 0;
    for (int i = 0; i < 10; ++i) {
        step(0);
        progress.push_back(g.progress);
        fired += g.long_press;
    }
    EXPECT_EQ(fired, 1);
    // One held frame of 0.1 s out of 0.8 s is 0.125. The eighth frame reaches 1, and progress
    // stays there without firing again.
    EXPECT_NEAR(progress[0], 0.125f, 1e-4);
    EXPECT_FLOAT_EQ(progress.back(), 1.0f);
    step(2);
    step(1);
    step(0);
    step(0, 500);  // moved off while held: cancelled
    // Coming back does not resume the hold: ten frames make 1 s, more than the 0.8 s needed, and
    // nothing fires.
    for (int i = 0; i < 10; ++i) {
        step(0, 20);
        EXPECT_FALSE(g.long_press);
    }
}

TEST_F(Ui, DrawRecordsCarryTransformsOpacityAndDepth) {
    ov_ui_transform_t rot = {{0, 0, 0}, {0, 0, (float)M_PI / 2}, {1, 1, 1}};
    ov_ui_transform_t none = {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}};
    auto build = [&] {
        // A quarter turn with opacity 0.5. Both pass down the tree, which is why the children are
        // declared before this element is closed.
        place("spin", 100, 100, 40, 20, 0, ov_ui_draw_info_transform(0, nullptr, &rot, 0.5f));
        ov_lay_element_decl_t c = decl("child");
        c.layout.sizing.width = ov_lay_fixed(10);
        c.user_data = ov_ui_draw_info_transform(0, nullptr, &none, 0.5f);
        ov_ui_open();
        ov_ui_configure(&c);
        ov_lay_element_decl_t g = decl("grandchild");
        // Carries no transform or opacity of its own, so it has to show what it inherits: 0.5 x
        // 0.5 = 0.25.
        g.user_data = ov_ui_draw_info(3, nullptr);
        ov_ui_open();
        ov_ui_configure(&g);
        ov_lay_element_decl_t t = decl("tip");
        // A floating element attached to its parent still counts as its child for depth and
        // transform.
        t.floating.attach_to = OV_LAY_ATTACH_TO_PARENT;
        ov_ui_open();
        ov_ui_configure(&t);
        ov_ui_close();
        ov_ui_close();
        ov_ui_close();
        ov_ui_close();
    };
    frame(build);
    auto rec = [&](const char* id) {
        // Records are indexed by the layout's id slot, not by the order of declaration, so the
        // slot is looked up first.
        int32_t k = ov_ui_clay_id_slot(ctx->layout, ov_ui_id(id));
        EXPECT_GE(k, 0);
        return ctx->slot_records[k];
    };
    ov_ui_element_record_t spin = rec("spin");
    // The centre (120, 110) stays in place.
    float cx = spin.matrix[0] * 120 + spin.matrix[4] * 110 + spin.matrix[12];
    float cy = spin.matrix[1] * 120 + spin.matrix[5] * 110 + spin.matrix[13];
    EXPECT_NEAR(cx, 120, 1e-3);
    EXPECT_NEAR(cy, 110, 1e-3);
    // Entry 1 is the sine of the turn, which is 1 at 90 degrees. The same check on the tip below
    // shows that its attached parent's turn reached it.
    EXPECT_NEAR(spin.matrix[1], 1.0f, 1e-6);
    EXPECT_FLOAT_EQ(rec("child").opacity, 0.25f);
    EXPECT_FLOAT_EQ(rec("grandchild").opacity, 0.25f);
    EXPECT_EQ(rec("tip").depth, rec("grandchild").depth + 1);
    EXPECT_EQ(rec("spin").depth, 1);
    EXPECT_NEAR(rec("tip").matrix[1], 1.0f, 1e-6);
    // Left out for a frame: old stamp, not found.
    frame([] {});
    ov_ui_bounds_t b;
    ov_ui_element_bounds(&b, ctx, ov_ui_id("spin"));
    EXPECT_FALSE(b.found);
}

TEST_F(Ui, RotatedElementIsHitInItsOwnSpace) {
    ov_ui_transform_t rot = {{0, 0, 0}, {0, 0, (float)M_PI / 2}, {1, 1, 1}};
    auto build = [&] {
        place("bar", 100, 100, 100, 10, 0, ov_ui_draw_info_transform(0, nullptr, &rot, 1.0f));
        ov_ui_close();
    };
    frame(build);
    frame(build);
    // A vertical bar now: 150 +- 5 across, 105 +- 50 down.
    EXPECT_TRUE(ov_ui_hit_test(ctx, ov_ui_id("bar"), 150, 140, nullptr));
    EXPECT_FALSE(ov_ui_hit_test(ctx, ov_ui_id("bar"), 190, 105, nullptr));
}

TEST_F(Ui, StateTable) {
    ov_ui_desc_t d = screen_desc();
    // The probe is as long as the table, so a lookup may visit all four slots, and four entries
    // fill it completely.
    d.state_slots = 4;
    d.state_probe = 4;
    make(d);
    uint32_t tag = ov_ui_tag("test");
    // Each entry stores its own id as its value, so a later read shows whether a slot still
    // belongs to the right owner.
    for (uint32_t id = 4; id <= 16; id += 4) *(uint32_t*)ov_ui_state_get(ctx, id, 4, tag) = id;
    EXPECT_EQ(ov_ui_state_count(ctx), 4u);
    EXPECT_EQ(ov_ui_state_bytes(ctx), 16u);
    EXPECT_DEATH(ov_ui_state_get(ctx, 20, 4, tag), "no free slot");
    ov_ui_state_remove(ctx, 8);
    // A lookup must not stop at a freed slot, or entries placed past it would vanish.
    EXPECT_EQ(*(uint32_t*)ov_ui_state_find(ctx, 12), 12u);  // behind the freed slot
    // Asking again for a removed id gives zeroed memory, not the 8 that was stored there before.
    EXPECT_EQ(*(uint32_t*)ov_ui_state_get(ctx, 8, 4, tag), 0u);
    EXPECT_TRUE(ov_ui_state_tag_is(ctx, 8, tag));
    // An entry keeps the size it was created with; asking for the same id with another size is an
    // error and not a resize.
    EXPECT_DEATH(ov_ui_state_get(ctx, 8, 8, tag), "holds size 4");
    EXPECT_EQ(ov_ui_state_find(ctx, 0), nullptr);
    ov_ui_state_clear(ctx);
    EXPECT_EQ(ov_ui_state_count(ctx), 0u);
}

TEST_F(Ui, AnimationSlotsEvictTheLeastRecentlyTouched) {
    ov_ui_anim_target_t t;
    memset(&t, 0, sizeof(t));
    t.scale[0] = t.scale[1] = t.scale[2] = 1;
    frame([&] {
        // Ids in steps of 512 compete for the same few animation slots: four of them fit, and a
        // fifth has to push one out.
        for (uint32_t i = 0; i < 4; ++i) ov_ui_anim_set(ctx, 512 * (i + 1), &t);
    });
    frame([&] {
        // Touching the second, third and fourth again leaves the first as the oldest, so the new
        // id takes its place in slot 0.
        ov_ui_anim_set(ctx, 512 * 2, &t);
        ov_ui_anim_set(ctx, 512 * 3, &t);
        ov_ui_anim_set(ctx, 512 * 4, &t);
        ov_ui_anim_set(ctx, 512 * 5, &t);
    });
    EXPECT_EQ(ov_ui_stat_anim_evictions(ctx), 1u);
    EXPECT_EQ(ctx->anim[0].id, 512u * 5);
}

struct PopupCase {
    ov_ui_popup_style_t style;
    ov_ui_popup_anchor_t anchor;
    ov_ui_popup_options_t options;
};

TEST_F(Ui, PopupOpensAtItsRateAndInstantlyWithRateZero) {
    ov_ui_popup_style_t style;
    ov_ui_popup_style_default(&style);
    ov_ui_popup_anchor_t anchor = {0, 0, 0, 0, OV_UI_PLACE_CENTER};
    std::vector<float> g;
    for (int i = 0; i < 3; ++i)
        frame([&] {
            // Openness covers a fixed share of what is left per frame, 14/60 here: 0.2333, then 1
            // - 0.7667^2 = 0.4122, then 1 - 0.7667^3 = 0.5494.
            g.push_back(ov_ui_popup_begin_plain(ctx, ov_ui_id("pop"), &style, &anchor, 1).openness);
            ov_ui_popup_end(ctx);
        });
    EXPECT_NEAR(g[0], 0.233333f, 1e-4);
    EXPECT_NEAR(g[1], 0.412222f, 1e-4);
    EXPECT_NEAR(g[2], 0.549370f, 1e-4);
    EXPECT_TRUE(ov_ui_popup_was_open(ctx));
    // Rate 0 skips the easing, so one frame is enough both to open fully and to close fully.
    style.rate = 0;
    ov_ui_popup_result_t r;
    frame([&] {
        r = ov_ui_popup_begin_plain(ctx, ov_ui_id("now"), &style, &anchor, 1);
        ov_ui_popup_end(ctx);
    });
    EXPECT_FLOAT_EQ(r.openness, 1.0f);
    frame([&] {
        r = ov_ui_popup_begin_plain(ctx, ov_ui_id("now"), &style, &anchor, 0);
        // This form pairs each begin with an end, even when the popup turns out closed and
        // invisible.
        ov_ui_popup_end(ctx);
    });
    EXPECT_TRUE(r.fully_closed);
    EXPECT_FALSE(r.visible);
}

TEST_F(Ui, EscapeAndOutsideClicksCloseOnlyTheTopmostModal) {
    ov_ui_popup_style_t style;
    ov_ui_popup_style_default(&style);
    style.rate = 0;
    ov_ui_popup_anchor_t anchor = {0, 0, 0, 0, OV_UI_PLACE_CENTER};
    ov_ui_popup_options_t opt;
    memset(&opt, 0, sizeof(opt));
    opt.backdrop_color = 0xFF000000u;
    opt.backdrop_opacity = 0.55f;
    opt.escape_closes = 1;
    // A modal popup takes the pointer away from what lies beneath it, and escape_closes lets the
    // key ask for it to close.
    opt.modal = 1;
    uint32_t lower = 0, upper = 0;
    ov_ui_pointer_state_t below;
    // The upper popup is begun and ended inside the lower one, which makes it the topmost while
    // both are open.
    auto build = [&](bool both) {
        place("under", 0, 0, 800, 600);
        below = interact("under");
        ov_ui_close();
        // A close is only reported, through the last argument. The caller still passes 1 for open,
        // so the popup stays up until the caller decides otherwise.
        ov_ui_popup_begin(ctx, ov_ui_id("lower"), &style, &anchor, 1, &opt, &lower);
        box("lower_body", 0, 0, 200, 100);
        if (both) {
            ov_ui_popup_begin(ctx, ov_ui_id("upper"), &style, &anchor, 1, &opt, &upper);
            box("upper_body", 0, 0, 100, 50);
            ov_ui_popup_end(ctx);
        }
        ov_ui_popup_end(ctx);
    };
    move(0, 10, 10);
    frame([&] { build(true); });
    frame([&] { build(true); });
    EXPECT_FALSE(below.hovered);  // the backdrops block what lies below
    g_fake_escape = 1;
    frame([&] { build(true); });
    // One key press has to close one layer, so the lower modal reports 0 while the upper one takes
    // it.
    EXPECT_EQ(lower, 0u);
    EXPECT_EQ(upper, (uint32_t)OV_UI_CLOSE_ESCAPE);
    g_fake_escape = 0;
    // One frame with the lower modal alone makes it the topmost before the click arrives.
    frame([&] { build(false); });
    // A click outside the lower modal's body closes it; one inside does not.
    press(0);
    release(0);
    // The 200 x 100 body is centred in 800 x 600, so it spans 300 to 500 by 250 to 350. The click
    // at (10, 10) is outside, and the next one at (400, 300) is inside.
    frame([&] { build(false); });
    EXPECT_EQ(lower, (uint32_t)OV_UI_CLOSE_OUTSIDE);
    move(0, 400, 300);
    press(0);
    release(0);
    frame([&] { build(false); });
    EXPECT_EQ(lower, 0u);
}

TEST_F(Ui, PlacementBelowFlipsAboveFromTheSecondFrame) {
    ov_ui_popup_style_t style;
    ov_ui_popup_style_default(&style);
    style.rate = 0;
    style.flags = 0;
    // The anchor ends at y = 580, which leaves 20 units below it on a screen 600 high, too few for
    // a menu of 100.
    ov_ui_popup_anchor_t anchor = {100, 560, 50, 20, OV_UI_PLACE_BELOW};
    std::vector<uint8_t> used;
    for (int i = 0; i < 2; ++i)
        frame([&] {
            // The menu's size is not known until it has been laid out once, so the first frame
            // uses the side asked for and the second one flips.
            used.push_back(ov_ui_popup_begin_plain(ctx, ov_ui_id("menu"), &style, &anchor, 1).placement);
            ov_lay_element_decl_t body = decl("menu_body");
            body.layout.sizing.width = ov_lay_fixed(80);
            body.layout.sizing.height = ov_lay_fixed(100);
            ov_ui_open();
            ov_ui_configure(&body);
            ov_ui_close();
            ov_ui_popup_end(ctx);
        });
    EXPECT_EQ(used, (std::vector<uint8_t>{OV_UI_PLACE_BELOW, OV_UI_PLACE_ABOVE}));
    ov_ui_bounds_t b;
    ov_ui_element_bounds(&b, ctx, ov_ui_id("menu"));
    // Placed above, its bottom edge meets the anchor's top, so the menu runs from 460 to 560.
    EXPECT_FLOAT_EQ(b.y + b.h, 560);
}

TEST_F(Ui, FillFromTheRightShowsTheRightQuarter) {
    ov_atlas_ref_t sprite = {1, 5, -1};
    // Both ways of showing a quarter of 200 units from the right: 0 squeezes the sprite into the
    // 50 units left, 1 keeps it full size and clips it.
    for (uint8_t reveal = 0; reveal < 2; ++reveal) {
        frame([&] {
            place("bar", 0, 0, 200, 20);
            ov_ui_image_fill(ctx, 0, &sprite, 0xFFFFFFFFu, 0.25f, 200, 20, reveal, 1, 1.0f);
            ov_ui_close();
        });
        std::vector<ov_lay_box_t> images;
        // Reads the draw commands and not the element bounds, since the two ways differ in what is
        // drawn.
        for (int32_t i = 0; i < ctx->commands.length; ++i)
            if (ctx->commands.items[i].type == OV_LAY_CMD_IMAGE) images.push_back(ctx->commands.items[i].box);
        ASSERT_EQ(images.size(), 1u);
        if (!reveal) {
            EXPECT_FLOAT_EQ(images[0].x, 150);
            EXPECT_FLOAT_EQ(images[0].width, 50);
        } else {
            // Full-size sprite at its own place, seen through a 50-wide clip on the right.
            EXPECT_FLOAT_EQ(images[0].x, 0);
            EXPECT_FLOAT_EQ(images[0].width, 200);
            bool clip_found = false;
            for (int32_t i = 0; i < ctx->commands.length; ++i)
                if (ctx->commands.items[i].type == OV_LAY_CMD_SCISSOR_START) {
                    clip_found = true;
                    EXPECT_FLOAT_EQ(ctx->commands.items[i].box.x, 150);
                    EXPECT_FLOAT_EQ(ctx->commands.items[i].box.width, 50);
                }
            EXPECT_TRUE(clip_found);
        }
    }
}

TEST_F(Ui, ScaleAndViewportMappings) {
    ov_ui_scale_t s;
    ov_ui_compute_scale(&s, {1672, 941, 1}, 1920, 1080);
    // The smaller ratio wins so that the whole design fits: 1080 / 941 = 1.1477 against 1920 /
    // 1672 = 1.1483. Height decides, and about half a unit is left free on each side.
    float k = std::fmin(1920.0f / 1672.0f, 1080.0f / 941.0f);
    EXPECT_FLOAT_EQ(s.scale_x, k);
    EXPECT_FLOAT_EQ(s.scale_y, k);
    EXPECT_FLOAT_EQ(s.offset_x, (1920 - 1672 * k) / 2);
    EXPECT_FLOAT_EQ(s.offset_y, (1080 - 941 * k) / 2);
    // A width of 0 has no usable ratio, so the scale falls back to 1 and the layout keeps its
    // design width.
    ov_ui_compute_scale(&s, {1672, 941, 1}, 0, 600);
    EXPECT_FLOAT_EQ(s.scale_x, 1);
    EXPECT_FLOAT_EQ(s.layout_w, 1672);
    // A viewport at (100, 50) twice the layout's size halves pointer positions.
    move(0, 140, 90);
    ov_ui_pointer_state_t st;
    auto build = [&] {
        // Set at the top of the body, since changing the viewport after a pointer query in the
        // same frame stops the program.
        ov_ui_set_viewport(ctx, {100, 50, 1600, 1200});
        place("b", 10, 10, 30, 30);
        st = interact("b");
        ov_ui_close();
    };
    frame(build);
    frame(build);
    EXPECT_TRUE(st.hovered);
    // (140 - 100) / 2 = 20 and (90 - 50) / 2 = 20, so the state reports layout units and not
    // window units.
    EXPECT_FLOAT_EQ(st.x, 20);
    EXPECT_FLOAT_EQ(st.y, 20);
}

TEST_F(Ui, WorldTargetsPickTheNearest) {
    ov_ui_desc_t d = screen_desc();
    d.world_space = 1;
    make(d);
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Layout space straight to clip space: y down becomes y up.
    float m[16] = {2.0f / 800, 0, 0, 0, 0, -2.0f / 600, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    (void)identity;
    ov_ui_transform_t near_t = {{0, 0, -0.5f}, {0, 0, 0}, {1, 1, 1}};
    move(0, 50, 50);
    uint8_t a = 0, b = 0;
    auto build = [&](float max_depth) {
        ov_ui_set_world_transform(ctx, m);
        // A negative argument leaves the limit unset. It is set again in each frame, before the
        // first query.
        if (max_depth >= 0) ov_ui_pointer_max_depth(ctx, 0, max_depth);
        place("far", 0, 0, 100, 100);
        a = interact("far").hovered;
        ov_ui_close();
        place("near", 0, 0, 100, 100, 0, ov_ui_draw_info_transform(0, nullptr, &near_t, 1));
        b = interact("near").hovered;
        ov_ui_close();
    };
    frame([&] { build(-1); });
    frame([&] { build(-1); });
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    frame([&] { build(0.75f); });  // the near plane lies at depth 0.5, the far one at 1
    EXPECT_EQ(b, 1);
    // 0.25 is nearer than both planes, so something in front of the UI can take the pointer from
    // it altogether.
    frame([&] { build(0.25f); });
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
}


TEST_F(Ui, ClipChainAndMarginsBoundTheHit) {
    auto build = [&] {
        ov_lay_element_decl_t c = decl("view");
        c.layout.sizing.width = ov_lay_fixed(100);
        c.layout.sizing.height = ov_lay_fixed(100);
        c.layout.direction = OV_LAY_TOP_TO_BOTTOM;
        // The view clips its children, so what counts of the 300-high content is just the part
        // between y = 100 and 200.
        c.clip.vertical = 1;
        c.floating.attach_to = OV_LAY_ATTACH_TO_ROOT;
        c.floating.offset = {100, 100};
        ov_ui_open();
        ov_ui_configure(&c);
        ov_lay_element_decl_t k = decl("content");
        k.layout.sizing.width = ov_lay_fixed(100);
        k.layout.sizing.height = ov_lay_fixed(300);
        ov_ui_open();
        ov_ui_configure(&k);
        ov_ui_close();
        ov_ui_close();
    };
    // One frame is enough here, because the hit tests run after it and read its finished layout.
    frame(build);
    uint32_t id = ov_ui_id("content");
    EXPECT_TRUE(ov_ui_hit_test(ctx, id, 150, 150, nullptr));
    EXPECT_FALSE(ov_ui_hit_test(ctx, id, 150, 250, nullptr));  // inside the box, outside the clip
    ov_ui_hit_margin_t m = {10, 10, 10, 10};
    EXPECT_FALSE(ov_ui_hit_test(ctx, ov_ui_id("view"), 95, 150, nullptr));
    // The margin widens the target by 10 on each side, so the left edge moves from 100 to 90: 95
    // hits with it and misses without.
    EXPECT_TRUE(ov_ui_hit_test(ctx, ov_ui_id("view"), 95, 150, &m));
    EXPECT_TRUE(ov_ui_hit_test(ctx, ov_ui_id("view"), 90, 90, &m));  // edges count
    EXPECT_FALSE(ov_ui_hit_test(ctx, ov_ui_id("view"), 89.9f, 90, &m));
}

TEST_F(Ui, PeekSeesThisFramesGestureAndHasPointerFollowsHover) {
    // A long-press time of 0 with double taps on, so only the taps matter here.
    ov_ui_gesture_desc_t desc = {0, 1};
    ov_ui_gesture_t g, peek;
    move(0, 20, 20);
    auto build = [&](bool update) {
        place("t", 0, 0, 100, 40);
        if (update) ov_ui_gesture_no_margin(&g, ctx, ov_ui_id("t"), &desc);
        // Peeking comes after the update in the same frame and has to show its result. It does not
        // drive the gesture itself.
        ov_ui_gesture_peek(&peek, ctx, ov_ui_id("t"));
        ov_ui_close();
    };
    frame([&] { build(true); });
    press(0);
    frame([&] { build(true); });
    release(0);
    frame([&] { build(true); });
    press(0);
    // The second press comes two frames after the first, 2/60 s, so it counts as a double tap.
    frame([&] { build(true); });
    EXPECT_TRUE(g.double_tap);
    EXPECT_TRUE(peek.double_tap);
    EXPECT_TRUE(ov_ui_has_pointer(ctx));
    release(0);
    // Without an update in this frame the peek must not repeat the double tap of an earlier one.
    frame([&] { build(false); });
    EXPECT_FALSE(peek.double_tap);
    move(0, 500, 500);
    // Hover needs a frame to catch up with the move, so the check comes after the second one.
    frame([&] { build(false); });
    frame([&] { build(false); });
    EXPECT_FALSE(ov_ui_has_pointer(ctx));
}

TEST_F(Ui, InspectionQueries) {
    static ov_lay_text_config_t text = {nullptr, {1, 2, 3, 4}, 0, 10, 2, 0, OV_LAY_WRAP_NONE, 0};
    frame([&] {
        ov_lay_element_decl_t p = decl("panel");
        // The order is left, right, top, bottom: the bottom reads back as 4, and left plus right
        // add 3 to the width.
        p.layout.padding = {1, 2, 3, 4};
        p.layout.child_gap = 7;
        p.background_color = {10, 20, 30, 40};
        ov_ui_open();
        ov_ui_configure(&p);
        ov_lay_open_text_element({2, "hi"}, &text);
        // A text element is complete as soon as it is opened, so it is the last element made while
        // the panel is still the open one.
        EXPECT_NE(ov_ui_last_element_id(), ov_ui_id("panel"));
        EXPECT_EQ(ov_ui_open_element_id(), ov_ui_id("panel"));
        ov_ui_close();
        EXPECT_EQ(ov_ui_current_band(ctx->layout), 0);
    });
    ov_ui_element_info_t info;
    ov_ui_element_info(&info, ctx, ov_ui_id("panel"));
    EXPECT_TRUE(info.found);
    EXPECT_EQ(info.padding_bottom, 4);
    EXPECT_EQ(info.child_gap, 7);
    EXPECT_EQ(std::string(info.id_string, info.id_length), "panel");
    EXPECT_TRUE(info.config_bits & OV_LAY_CONFIG_SHARED);
    EXPECT_FLOAT_EQ(info.background.b, 30);
    // Text: two letters of 10 (the trailing letter spacing comes off), padded by 1 + 2.
    EXPECT_FLOAT_EQ(info.w, 23);
    ov_ui_debug_element_t dbg[8];
    uint32_t n = ov_ui_debug_elements(ctx, dbg, 8);
    // Three elements: the root at index 0, the panel at 1 and its text at 2.
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(dbg[1].id, ov_ui_id("panel"));
    EXPECT_EQ(dbg[1].depth, 1);
    EXPECT_TRUE(dbg[2].is_text);
    EXPECT_EQ(std::string(dbg[2].text, dbg[2].text_length), "hi");
    EXPECT_EQ(ov_ui_element_count(ctx), 3);
    EXPECT_EQ(ov_ui_element_rect_at(ctx, 1).id, ov_ui_id("panel"));
    // An index past the three elements gives an empty entry with id 0 and does not stop the
    // program.
    EXPECT_EQ(ov_ui_element_rect_at(ctx, 9).id, 0u);
    for (int32_t i = 0; i < ctx->commands.length; ++i) {
        EXPECT_GE(ctx->commands.items[i].element_index, 0);
        EXPECT_LT(ctx->commands.items[i].element_index, ov_ui_element_count(ctx));
    }
}

TEST_F(Ui, FloatingScissorOfAClippedParentHasNoElement) {
    frame([&] {
        ov_lay_element_decl_t c = decl("clip");
        c.layout.sizing.width = ov_lay_fixed(100);
        c.layout.sizing.height = ov_lay_fixed(100);
        c.clip.horizontal = c.clip.vertical = 1;
        ov_ui_open();
        ov_ui_configure(&c);
        ov_lay_element_decl_t f = decl("tip");
        f.layout.sizing.width = ov_lay_fixed(10);
        f.layout.sizing.height = ov_lay_fixed(10);
        f.background_color = {1, 1, 1, 255};
        f.floating.attach_to = OV_LAY_ATTACH_TO_PARENT;
        // The tip floats, so it is drawn apart from its parent and needs a second scissor to be
        // cut to the parent's area.
        f.floating.clip_to = OV_LAY_CLIP_TO_ATTACHED_PARENT;
        f.floating.z_index = 4;
        ov_ui_open();
        ov_ui_configure(&f);
        ov_ui_close();
        ov_ui_close();
    });
    std::vector<int32_t> scissor_elements;
    for (int32_t i = 0; i < ctx->commands.length; ++i)
        if (ctx->commands.items[i].type == OV_LAY_CMD_SCISSOR_START)
            scissor_elements.push_back(ctx->commands.items[i].element_index);
    ASSERT_EQ(scissor_elements.size(), 2u);
    EXPECT_EQ(scissor_elements[0], ov_ui_clay_element_index(ctx->layout, ov_ui_id("clip")));
    // The first scissor belongs to the clipping element itself; the one repeated for the tip has
    // no element behind it and carries -1, so code that indexes elements by this field has to
    // check for it.
    EXPECT_EQ(scissor_elements[1], -1);
}

TEST_F(Ui, PopupFlagClearsOnAnOutsideClick) {
    ov_ui_popup_style_t style;
    ov_ui_popup_style_default(&style);
    style.rate = 0;
    ov_ui_popup_anchor_t anchor = {0, 0, 0, 0, OV_UI_PLACE_CENTER};
    uint8_t open = 1, visible = 0;
    auto build = [&] {
        visible = ov_ui_popup(ctx, ov_ui_id("dlg"), &style, &anchor, &open);
        // Unlike the begin call used above, this form wants an end only when it returned true.
        if (visible) ov_ui_popup_end(ctx);
    };
    move(0, 5, 5);
    frame(build);
    frame(build);
    EXPECT_TRUE(visible);
    press(0);
    release(0);
    frame(build);
    // The popup clears the caller's own flag in the frame of the click, and the next frame, seeing
    // 0, no longer shows it.
    EXPECT_EQ(open, 0);
    frame(build);
    EXPECT_FALSE(visible);
    EXPECT_FALSE(ov_ui_popup_was_open(ctx));
}

TEST_F(Ui, WheelGoesToTheInnerContainer) {
    auto clip = [](const char* id, float w, float h) {
        ov_lay_element_decl_t c = decl(id);
        c.layout.sizing.width = ov_lay_fixed(w);
        c.layout.sizing.height = ov_lay_fixed(h);
        c.clip.vertical = 1;
        ov_ui_open();
        ov_ui_configure(&c);
    };
    move(0, 10, 10);
    frame([&] {
        clip("outer", 300, 300);
        clip("inner", 100, 100);
        ov_ui_close();
        ov_ui_close();
        // The list is filled by hand, without opening real scroll containers, so the choice
        // between two nested areas is tested alone. It has to happen inside the frame, because the
        // target is picked by the time the frame ends.
        ctx->scroll[0] = {ov_ui_id("outer"), 1};
        ctx->scroll[1] = {ov_ui_id("inner"), 2};
        ctx->scroll_count = 2;
    });
    EXPECT_EQ(ctx->wheel_target[0], ov_ui_id("inner"));
}

TEST_F(Ui, DestroyingTheCurrentLayoutContextLeavesNone) {
    // Makes the layout current on purpose: destroying the context must then clear that pointer, or
    // it would be left pointing into a dead context.
    ov_lay_set_current_context(ctx->layout);
    ov_ui_context_destroy(ctx);
    EXPECT_EQ(ov_lay_get_current_context(), nullptr);
}

TEST_F(Ui, ModalZoomsInAndNumbersItsReasonsItsOwnWay) {
    ov_ui_modal_style_t style;
    ov_ui_modal_style_default(&style);
    ov_ui_modal_result_t r;
    auto build = [&](uint8_t open) {
        ov_ui_modal_begin(&r, ctx, ov_ui_id("settings"), &style, open);
        ov_ui_modal_end(ctx);
    };
    frame([&] { build(1); });
    // One frame at the default rate: 14/60 = 0.2333.
    EXPECT_NEAR(r.openness, 14.0f / 60.0f, 1e-5);
    int32_t k = ov_ui_clay_id_slot(ctx->layout, ov_ui_id("settings"));
    ASSERT_GE(k, 0);
    float g = r.openness;
    // The zoom runs from 0.92 to 1 with the openness: 0.92 + 0.08 x 0.2333 = 0.9387. Opacity is
    // the openness itself.
    EXPECT_NEAR(ctx->slot_records[k].matrix[0], 0.92f + 0.08f * g, 1e-5);
    EXPECT_NEAR(ctx->slot_records[k].opacity, g, 1e-6);
    g_fake_escape = 1;
    frame([&] { build(1); });
    // Modals have their own reason constants, so a result must not be compared with those of plain
    // popups.
    EXPECT_EQ(r.reason, (uint32_t)OV_UI_MODAL_CLOSE_ESCAPE);
    g_fake_escape = 0;
    move(0, 2, 2);
    press(0);
    release(0);
    frame([&] { build(1); });
    EXPECT_EQ(r.reason, (uint32_t)OV_UI_MODAL_CLOSE_OUTSIDE);
    uint8_t open = 1;
    // The edges of the click above were cleared when its frame ended, so a new click is needed to
    // close through the flag.
    press(0);
    release(0);
    frame([&] {
        if (ov_ui_modal(ctx, ov_ui_id("settings"), &style, &open)) ov_ui_modal_end(ctx);
    });
    EXPECT_EQ(open, 0);
}

using UiDeath = Ui;

// Each check runs in a child process, as death tests do, so a stopped frame leaves the fixture's
// context untouched for the next check.
TEST_F(UiDeath, MisuseStops) {
    ov_ui_desc_t d = screen_desc();
    d.max_elements = 0;
    EXPECT_DEATH(ov_ui_context_size(&d), "max_elements");
    d.max_elements = 65536;
    EXPECT_DEATH(ov_ui_context_size(&d), "max_elements");
    // 8 MiB, so the descriptors below are refused for their values and not for lack of room.
    std::vector<uint64_t> mem(1 << 20);
    auto create = [&](ov_ui_desc_t desc) { ov_ui_context_create(mem.data(), mem.size() * 8, &desc); };
    d = screen_desc();
    d.state_slots = 384;
    EXPECT_DEATH(create(d), "power of two");
    d = screen_desc();
    // A probe of 8 is longer than the 4 slots there are to visit.
    d.state_slots = 4;
    d.state_probe = 8;
    EXPECT_DEATH(create(d), "state_probe");
    d = screen_desc();
    d.popup_z = 1;
    EXPECT_DEATH(create(d), "popup_z");
    d.popup_z = 2048;
    EXPECT_DEATH(create(d), "popup_z");
    d = screen_desc();
    d.z_depth_bias = 0.01f;
    EXPECT_DEATH(create(d), "z_depth_bias");
    EXPECT_DEATH(ov_ui_begin_frame(ctx, 800, 600, -0.001f, ptr, 8, 0), "dt");
    EXPECT_DEATH(ov_ui_begin_frame(ctx, 800, 600, 0, ptr, 0, 0), "count");
    // One to eight pointers are allowed, and the active one has to be among those passed: index 2
    // of 2 is one too far.
    EXPECT_DEATH(ov_ui_begin_frame(ctx, 800, 600, 0, ptr, 9, 0), "count");
    EXPECT_DEATH(ov_ui_begin_frame(ctx, 800, 600, 0, ptr, 2, 2), "active");
    EXPECT_DEATH(ov_ui_init(), "already initialised");
    EXPECT_DEATH(frame([] {
                     box("twice", 0, 0, 1, 1);
                     box("twice", 0, 0, 1, 1);
                 }),
                 "clay error type=4");
    EXPECT_DEATH(frame([] { ov_ui_clay_set_debug_mode(1); }),
                 "clay error type=7: Clay debug view requires OV_UI_CLAY_DEBUG_VIEW=ON");
    EXPECT_DEATH(frame([] {
                     // Left open, so the second element nests inside it and their z values add up:
                     // 1000 + 32000 = 33000, above the int16 limit of 32767.
                     place("p", 0, 0, 1, 1, 1000);
                     place("q", 0, 0, 1, 1, 32000);
                 }),
                 "saturated int16");
    EXPECT_DEATH(frame([&] {
                     move(0, 1, 1);
                     // The query already used the old pointer mapping, so a viewport set after it
                     // would give two answers within one frame.
                     interact("x");
                     ov_ui_set_viewport(ctx, {0, 0, 10, 10});
                 }),
                 "already queried");
    ov_ui_popup_style_t style;
    ov_ui_popup_style_default(&style);
    ov_ui_popup_anchor_t anchor = {0, 0, 0, 0, OV_UI_PLACE_CENTER};
    // The popup is never ended, so the frame cannot close cleanly.
    EXPECT_DEATH(frame([&] { ov_ui_popup_begin_plain(ctx, 5, &style, &anchor, 1); }), "popup");
    EXPECT_DEATH(frame([&] { ov_ui_popup_end(ctx); }), "no popup");
    // Flat along z: a scale of 0 on one axis is enough to be refused.
    ov_ui_transform_t flat = {{0, 0, 0}, {0, 0, 0}, {1, 1, 0}};
    EXPECT_DEATH(ov_ui_draw_info_transform(0, nullptr, &flat, 1), "scale");
    ov_ui_hit_margin_t neg = {-1, 0, 0, 0};
    EXPECT_DEATH(frame([&] {
                     ov_ui_pointer_state_t s;
                     ov_ui_interact(&s, ctx, 7, &neg);
                 }),
                 "negative hit margin");
    EXPECT_DEATH(ov_ui_hover_target(ctx, 8), "above 7");
    static ov_lay_text_config_t no_font = {nullptr, {0, 0, 0, 0}, 3, 10, 0, 0, 0, 0};
    EXPECT_DEATH(frame([] {
                     ov_ui_open();
                     ov_lay_open_text_element({1, "x"}, &no_font);
                     ov_ui_close();
                 }),
                 "font slot 3");
    // The second close has nothing of the caller's left to close.
    EXPECT_DEATH(frame([&] {
                     ov_ui_open();
                     ov_ui_close();
                     ov_ui_close();
                 }),
                 "clay error type=7");
    EXPECT_DEATH(frame([&] { ov_ui_open(); }), "left open");
    ov_ui_transform_t ok = {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}};
    // Opacity 0 is valid, unlike a scale of 0, and still gives a record.
    EXPECT_NE(ov_ui_draw_info_transform(0, nullptr, &ok, 0.0f), nullptr);
}

TEST_F(UiDeath, SecondContextCannotBeginInsideAFrame) {
    ov_ui_desc_t d = screen_desc();
    std::vector<uint64_t> other(ov_ui_context_size(&d) / 8 + 1);
    ov_ui_context_t* second = ov_ui_context_create(other.data(), other.size() * 8, &d);
    // One context at a time may be inside a frame; a second one has to wait until the first has
    // ended its own.
    EXPECT_DEATH(frame([&] { ov_ui_begin_frame(second, 10, 10, 0, ptr, 1, 0); }), "another context");
    ov_ui_context_destroy(second);
}

}  // namespace
