/*
 * Drives scroll containers frame by frame with a synthetic pointer and checks the numbers that
 * come out: drag distance, fling decay, edge spring, wheel routing, bar position and refused
 * input. The fixture declares its container afresh in each step from its own fields, so a test
 * changes a field or the pointer, steps, and then reads the kept state and the laid-out bounds.
 * Hits are found against bounds from an earlier frame, so a step has to come before a press or a
 * wheel turn can reach its target.
 */
#include <cmath>

#include "tests/engine/ui/ui_fixture.h"

namespace {

// A 300 x 300 container at (100, 100) holding a 280 x `content` column.
struct Scroll : UiFrames {
    ov_ui_scroll_style_t style;
    uint32_t id = ov_ui_id("list");
    // With 300 visible, a content of 1000 gives offsets from 0 down to 300 - 1000 = -700; moving
    // the content up makes the offset more negative.
    float content = 1000;
    // Called while the content column is open, so whatever it declares becomes a child of that
    // column and scrolls with it.
    std::function<void()> inside = [] {};

    void SetUp() override {
        UiFrames::SetUp();
        ov_ui_scroll_style_default(&style);
    }
    void container(uint32_t cid, float x, float y, float w, float h, float inner, const std::function<void()>& kids) {
        ov_lay_element_decl_t d = ui_at(x, y, w, h);
        ov_ui_scroll_begin(ctx, nullptr, cid, &style, &d);
        ov_lay_element_decl_t c;
        memset(&c, 0, sizeof(c));
        // The content's id is derived from the container's, which lets content_y() find the column
        // again without a name of its own.
        c.id.id = cid ^ 0xC0C0u;
        c.layout.sizing.width = ov_lay_fixed(w - 20);
        c.layout.sizing.height = ov_lay_fixed(inner);
        ov_ui_open();
        ov_ui_configure(&c);
        kids();
        ov_ui_close();
        ov_ui_scroll_end(ctx);
    }
    void step() {
        frame([&] { container(id, 100, 100, 300, 300, content, inside); });
    }
    // An id of 0 stands for the fixture's own container. The result is null until that container
    // has been declared once, so a test steps before it reads from it.
    ov_ui_scroll_state_t* state(uint32_t cid = 0) {
        return (ov_ui_scroll_state_t*)ov_ui_state_find(ctx, cid ? cid : id);
    }
    float content_y() { return bounds(id ^ 0xC0C0u).y; }
};

TEST_F(Scroll, DefaultsAreTheDocumentedOnes) {
    EXPECT_EQ(style.vertical, 1);
    EXPECT_EQ(style.horizontal, 0);
    EXPECT_FLOAT_EQ(style.friction, 0.92f);
    EXPECT_FLOAT_EQ(style.fade_delay, 1.2f);
    EXPECT_EQ(style.thumb_sprite.region, -1);
    EXPECT_EQ(style.thumb_color, 0xFFFFFFFFu);
}

TEST_F(Scroll, ADragMovesTheContentOnlyBeyondItsFirstEightUnits) {
    step();
    // A new container starts with a huge idle time, so it counts as long at rest and not as just
    // scrolled.
    EXPECT_GT(state()->idle, 1e8f);
    move(200, 250);
    press();
    step();
    // 250 - 243 = 7 units, still under the threshold of eight, so nothing moves yet.
    move(200, 243);
    step();
    EXPECT_EQ(state()->offset[1], 0.0f);
    EXPECT_FLOAT_EQ(content_y(), 100);
    // 12 units from the press, less the first 8, leave 4: the content starts from rest and does
    // not jump by the whole distance.
    move(200, 238);
    step();
    EXPECT_NEAR(state()->offset[1], -4, 1e-4);
    EXPECT_NEAR(content_y(), 96, 1e-4);
    EXPECT_EQ(ctx->capture[0].id, id);
    move(200, 228);
    step();
    EXPECT_NEAR(state()->offset[1], -14, 1e-4);
    EXPECT_LT(state()->velocity[1], 0);
    release();
    step();
    EXPECT_EQ(ctx->capture[0].id, 0u);
    EXPECT_FALSE(state()->flags & OV_UI_SCROLL_DRAGGING);
}

TEST_F(Scroll, AFlingSlowsByItsFrictionAndStopsAtHalfAUnit) {
    step();
    step();
    // The pointer is read again after many more steps, so this relies on the state slot staying
    // where it is between frames.
    ov_ui_scroll_state_t* s = state();
    s->velocity[1] = -2000;
    step();
    // The offset moves by the speed before friction is applied: -2000 / 60 = -33.33 in this frame,
    // and only then does the speed drop to -1840.
    EXPECT_NEAR(s->offset[1], -2000.0f / 60.0f, 1e-3);
    EXPECT_NEAR(s->velocity[1], -2000 * 0.92f, 1e-2);
    EXPECT_EQ(s->idle, 0.0f);
    int frames = 1;
    // The whole fling covers about 33.33 / (1 - 0.92) = 417 units, less than the 700 available, so
    // no edge cuts it short. The bound of 1000 frames ends the loop if the speed never reaches
    // exactly 0.
    while (s->velocity[1] != 0 && frames < 1000) {
        float v = s->velocity[1];
        step();
        ++frames;
        if (s->velocity[1] != 0) {
            EXPECT_NEAR(s->velocity[1], v * 0.92f, 1e-3);
        }
    }
    EXPECT_EQ(frames, 100);  // 2000 x 0.92^100 is the first speed at or below 0.5
    float rest = s->offset[1];
    step();
    EXPECT_EQ(s->offset[1], rest);
    EXPECT_GT(s->idle, 0.0f);
}

TEST_F(Scroll, OverscrollIsElasticAndSpringsBack) {
    step();
    move(200, 150);
    press();
    step();
    // Exactly 8 units are enough to take the capture, but they leave no movement over, so the
    // offset is still 0.
    move(200, 158);
    step();
    ASSERT_EQ(ctx->capture[0].id, id);
    EXPECT_EQ(state()->offset[1], 0.0f);
    move(200, 258);
    step();
    // 100 units past the edge are first cut to 55, then bent by the container's height: 55 x 300 /
    // 355 = 46.48. However far the pointer goes, the result stays below 300.
    float want = 100 * 0.55f * 300 / (100 * 0.55f + 300);
    EXPECT_NEAR(state()->offset[1], want, 1e-3);
    EXPECT_NEAR(content_y(), 100 + want, 1e-3);
    for (int i = 0; i < 40; ++i) step();  // holding still lets the velocity die out
    release();
    float last = state()->offset[1];
    int frames = 0;
    while (state()->offset[1] > 0 && frames < 200) {
        step();
        ++frames;
        // Each frame has to take off at least 12/60, a fifth of what is left: 46.48 falls to 37.18
        // or less.
        EXPECT_LE(state()->offset[1], last * (1 - 12.0f / 60.0f) + 1e-4);
        last = state()->offset[1];
    }
    // A plain decay by a fifth would still leave about 0.07 after 29 frames, so an exact 0 within
    // the limit needs a final snap to the edge.
    EXPECT_EQ(state()->offset[1], 0.0f);
    EXPECT_LT(frames, 30);
}

TEST_F(Scroll, TheWheelGoesToTheInnerContainerAndExternalAreasComeFirst) {
    uint32_t inner = ov_ui_id("inner");
    // Nests a 200 x 200 container with 800 of content at the top left of the outer one, so (150,
    // 150) lies in both and (150, 350) in the outer one alone.
    inside = [&] {
        ov_lay_element_decl_t d;
        memset(&d, 0, sizeof(d));
        d.layout.sizing.width = ov_lay_fixed(200);
        d.layout.sizing.height = ov_lay_fixed(200);
        ov_ui_scroll_begin(ctx, nullptr, inner, &style, &d);
        ov_lay_element_decl_t c;
        memset(&c, 0, sizeof(c));
        c.layout.sizing.width = ov_lay_fixed(180);
        c.layout.sizing.height = ov_lay_fixed(800);
        ov_ui_open();
        ov_ui_configure(&c);
        ov_ui_close();
        ov_ui_scroll_end(ctx);
    };
    move(150, 150);
    step();
    step();
    EXPECT_EQ(ctx->wheel_target[0], inner);
    ptr[0].scroll_y = 1;  // one notch down
    step();
    EXPECT_FLOAT_EQ(state(inner)->target[1], -40);
    // The wheel sets a target and the offset eases towards it by 18/60 of the distance per frame:
    // 0.3 x -40 = -12 after the first.
    EXPECT_NEAR(state(inner)->offset[1], -40 * 18.0f / 60.0f, 1e-4);
    EXPECT_EQ(state()->target[1], 0.0f);
    // Outside the inner one the outer one takes it.
    move(150, 350);
    step();
    ptr[0].scroll_y = 1;
    step();
    EXPECT_FLOAT_EQ(state()->target[1], -40);
    // An external area under the pointer outranks both, and moves at once.
    uint32_t ext = ov_ui_id("ext");
    ov_ui_point_t off = {0, 0};
    // The caller lays out an external area itself: it asks for the offset first and then puts it
    // into the clip's child offset before the element is configured.
    auto with_ext = [&] {
        container(id, 100, 100, 300, 300, content, [] {});
        ov_lay_element_decl_t d = ui_at(120, 300, 100, 80);
        d.id.id = ext;
        d.clip.vertical = 1;
        off = ov_ui_scroll_external(ctx, ext, ov_ui_tag("extr"), 0, 1);
        d.clip.child_offset = {0, off.y};
        ov_ui_open();
        ov_ui_configure(&d);
        ov_lay_element_decl_t c;
        memset(&c, 0, sizeof(c));
        c.layout.sizing.width = ov_lay_fixed(100);
        c.layout.sizing.height = ov_lay_fixed(500);
        ov_ui_open();
        ov_ui_configure(&c);
        ov_ui_close();
        ov_ui_close();
    };
    frame(with_ext);
    frame(with_ext);
    EXPECT_EQ(ctx->wheel_target[0], ext);
    ptr[0].scroll_y = 2;
    frame(with_ext);
    // Two notches of 40 show up in the returned offset in the same frame, with no easing in
    // between.
    EXPECT_FLOAT_EQ(off.y, -80);
    EXPECT_TRUE(ov_ui_state_tag_is(ctx, ext, ov_ui_tag("extr")));
}

TEST_F(Scroll, ScrollToEasesToAClampedTarget) {
    step();
    // An id without scroll state gives null; nothing is created for it.
    EXPECT_EQ(ov_ui_scroll_to(ctx, ov_ui_id("nothing"), 0, 0), nullptr);
    ASSERT_NE(ov_ui_scroll_to(ctx, id, 0, -100), nullptr);
    step();
    EXPECT_NEAR(state()->offset[1], -100 * 18.0f / 60.0f, 1e-3);
    for (int i = 0; i < 60; ++i) step();
    // The easing has to end exactly on the target, which is also what clears the programmatic
    // flag.
    EXPECT_EQ(state()->offset[1], -100.0f);
    EXPECT_FALSE(state()->flags & OV_UI_SCROLL_PROGRAMMATIC);
    // Far past the end, so the target is clamped to -700 and the content's top comes to rest at
    // 100 - 700 = -600.
    ov_ui_scroll_to(ctx, id, 0, -5000);
    for (int i = 0; i < 80; ++i) step();
    EXPECT_EQ(state()->offset[1], -700.0f);
    EXPECT_NEAR(content_y(), 100 - 700, 1e-3);
}

TEST_F(Scroll, ADragThatStartsOnAChildBecomesAScroll) {
    uint32_t row = ov_ui_id("row");
    ov_ui_pointer_state_t rs;
    inside = [&] {
        ov_lay_element_decl_t d;
        memset(&d, 0, sizeof(d));
        d.id.id = row;
        d.layout.sizing.width = ov_lay_fixed(200);
        d.layout.sizing.height = ov_lay_fixed(50);
        ov_ui_open();
        ov_ui_configure(&d);
        ov_ui_close();
        // The row asks for the pointer inside the container, so it takes the press first and the
        // container has to win it back.
        ov_ui_interact_no_margin(&rs, ctx, row);
    };
    step();
    move(150, 120);
    press();
    step();
    EXPECT_TRUE(rs.pressed);
    EXPECT_EQ(ctx->capture[0].id, row);
    move(150, 110);
    step();
    EXPECT_EQ(ctx->capture[0].id, id);
    EXPECT_TRUE(state()->flags & OV_UI_SCROLL_TAKEN_OVER);
    EXPECT_FALSE(rs.down);
    move(150, 100);
    step();
    // After a takeover the drag counts from where the pointer was at that moment: 110 to 100 gives
    // -10, not the 20 - 8 = 12 of a drag begun on the container itself.
    EXPECT_NEAR(state()->offset[1], -10, 1e-4);
    release();
    step();
    EXPECT_FALSE(rs.clicked);
}

TEST_F(Scroll, DragsOnAModalAboveDoNotScroll) {
    ov_ui_modal_style_t ms;
    ov_ui_modal_style_default(&ms);
    // Rate 0 opens the modal at once, so it covers the container from the first frame.
    ms.rate = 0;
    auto build = [&] {
        container(id, 100, 100, 300, 300, content, [] {});
        ov_ui_modal_result_t r;
        ov_ui_modal_begin(&r, ctx, ov_ui_id("dialog"), &ms, 1);
        ov_ui_modal_end(ctx);
    };
    frame(build);
    frame(build);
    move(200, 200);
    press();
    frame(build);
    // Drags 60 units in all, far beyond the threshold of eight, so only the modal can be what
    // keeps the container still.
    for (float y = 210; y <= 260; y += 10) {
        move(200, y);
        frame(build);
    }
    EXPECT_EQ(state()->offset[1], 0.0f);
    EXPECT_NE(ctx->capture[0].id, id);
    release();
    frame(build);
}

TEST_F(Scroll, APressCatchesAFastFling) {
    step();
    step();
    state()->velocity[1] = -2000;
    step();
    move(200, 200);
    press();
    step();
    // On a moving container the press itself takes the capture, without the eight units a resting
    // one asks for.
    EXPECT_EQ(ctx->capture[0].id, id);
    EXPECT_TRUE(state()->flags & OV_UI_SCROLL_DRAGGING);
    float held = state()->offset[1];
    step();
    EXPECT_EQ(state()->offset[1], held);
}

TEST_F(Scroll, TheBarJumpsOnAPressAndFollowsItsThumb) {
    uint32_t bar = id ^ 0x5CB00000u;
    style.thumb_sprite = {0x55, 6, -1};
    step();
    step();
    ov_ui_bounds_t b = bounds(bar);
    ASSERT_TRUE(b.found);
    EXPECT_FLOAT_EQ(b.x, 388);
    EXPECT_FLOAT_EQ(b.y, 100);
    EXPECT_FLOAT_EQ(b.h, 300);
    // Thumb: max(24, 300 x 300 / 1000) = 90 long, 210 units of room.
    move(394, 350);
    press();
    step();
    // The press centres the thumb on the pointer: 350 - 100 = 250 along the bar, less half a thumb
    // (45), is 205 of the 210 units of room, so the target is -683.33.
    EXPECT_NEAR(state()->target[1], -(205.0f / 210.0f) * 700, 1e-2);
    EXPECT_TRUE(state()->flags & OV_UI_SCROLL_PROGRAMMATIC);
    move(394, 250);
    step();
    // While dragging, the offset itself follows with no easing: 250 - 100 - 45 = 105, half of the
    // room, gives -350.
    EXPECT_NEAR(state()->offset[1], -(105.0f / 210.0f) * 700, 1e-2);
    EXPECT_EQ(state()->velocity[1], 0.0f);
    // A thin bar is hit a few units beside it.
    release();
    step();
    // 384 is 4 units left of the bar's edge at 388 and still hits it.
    move(384, 120);
    press();
    step();
    EXPECT_EQ(ctx->capture[0].id, bar);
    release();
    step();
}

TEST_F(Scroll, BarModesDecideWhetherABarIsShown) {
    uint32_t bar = id ^ 0x5CB00000u;
    struct Case {
        uint32_t mode;
        float content;
        bool shown;
    } cases[] = {{0, 200, true}, {1, 200, false}, {1, 1000, true}, {2, 1000, false}};
    for (const Case& c : cases) {
        style.scrollbar_mode = c.mode;
        content = c.content;
        // A new id for each case gives it fresh state, so no visibility carries over from the case
        // before.
        id = ov_ui_id_index(c.mode * 10000 + (uint32_t)c.content, "list");
        bar = id ^ 0x5CB00000u;
        step();
        step();
        EXPECT_EQ(ov_ui_clay_id_slot(ctx->layout, bar) >= 0 && bounds(bar).found, c.shown)
            << c.mode << " " << c.content;
    }
    // Mode 2 shows the bar while scrolling and fades it out after the delay.
    ov_ui_scroll_to(ctx, id, 0, -300);
    // A new container counts as long idle, so the idle time is reset here; 30 frames (0.5 s) then
    // stay within the 1.2 s delay, while the 240 after them (4 s) run well past it.
    state()->idle = 0;
    for (int i = 0; i < 30; ++i) step();
    EXPECT_GT(state()->bar_visibility[1], 0.9f);
    for (int i = 0; i < 240; ++i) step();
    EXPECT_LT(state()->bar_visibility[1], 0.01f);
}

using ScrollDeath = Scroll;

TEST_F(ScrollDeath, MisuseStops) {
    EXPECT_DEATH(ov_ui_scroll_begin(ctx, nullptr, id, &style, nullptr), "not inside its frame");
    EXPECT_DEATH(frame([&] { ov_ui_scroll_end(ctx); }), "no scroll container is open");
    EXPECT_DEATH(frame([&] {
                     // Each container is closed before the next one opens, so the limit is on how
                     // many a frame declares and not on how deep they nest. The 25th one stops.
                     for (uint32_t i = 1; i <= 25; ++i) {
                         ov_ui_scroll_begin(ctx, nullptr, i, &style, nullptr);
                         ov_ui_scroll_end(ctx);
                     }
                 }),
                 "more than 24");
    struct Case {
        const char* name;
        // Spoils one field of an otherwise default style, so the message can be matched to that
        // field.
        std::function<void(ov_ui_scroll_style_t&)> spoil;
        const char* message;
    } cases[] = {
        {"friction 0", [](ov_ui_scroll_style_t& s) { s.friction = 0; }, "friction"},
        {"friction 1.5", [](ov_ui_scroll_style_t& s) { s.friction = 1.5f; }, "friction"},
        {"spring", [](ov_ui_scroll_style_t& s) { s.spring_rate = 0; }, "spring rate"},
        {"thickness", [](ov_ui_scroll_style_t& s) { s.bar_thickness = -1; }, "bar thickness"},
        {"thumb", [](ov_ui_scroll_style_t& s) { s.min_thumb = 0; }, "minimum thumb"},
        {"wheel", [](ov_ui_scroll_style_t& s) { s.wheel_step = INFINITY; }, "wheel step"},
        {"delay", [](ov_ui_scroll_style_t& s) { s.fade_delay = -1; }, "fade delay"},
    };
    for (const Case& c : cases) {
        ov_ui_scroll_style_t s;
        ov_ui_scroll_style_default(&s);
        c.spoil(s);
        EXPECT_DEATH(frame([&] { ov_ui_scroll_begin(ctx, nullptr, id, &s, nullptr); }), c.message) << c.name;
    }
    ov_lay_element_decl_t clipped = ui_at(0, 0, 10, 10);
    // The container does its own clipping, so a declaration that already sets a clip is refused.
    clipped.clip.vertical = 1;
    EXPECT_DEATH(frame([&] { ov_ui_scroll_begin(ctx, nullptr, id, &style, &clipped); }), "declaration must");
    EXPECT_DEATH(ov_ui_scroll_to(nullptr, id, 0, 0), "null context");
    EXPECT_DEATH(ov_ui_scroll_to(ctx, 0, 0, 0), "id 0");
    EXPECT_DEATH(ov_ui_scroll_to(ctx, id, 0, NAN), "non-finite");
}

}  // namespace
