/*
 * Drives buttons, text, material images, sliders and a modal through simulated UI frames and
 * checks both what the widget calls return and what they declare. Most tests wrap the widget calls
 * in a lambda, pass it to frame, and change the pointer between frames, so an input shows up only
 * in the frame built after it. Clicks and values are read from the calls themselves, while looks,
 * text and images are read back from the layout through view or ov_lay_element_view. The last test
 * breaks the widgets' rules one at a time and expects the process to stop with a given message.
 */
#include <cmath>
#include <string>

#include "engine/ui/ui_internal.h"
#include "tests/engine/ui/ui_fixture.h"

namespace {

// Builds the plainest style the button accepts. The zeroed rate means looks change without easing,
// so tests can compare exact values; inset_scale and each look's scale have to be raised from
// zero, because the misuse test shows zero being refused.
ov_ui_button_style_t button_style() {
    ov_ui_button_style_t s;
    memset(&s, 0, sizeof(s));
    // This order matches the look numbers in the misuse messages: normal is 0, hover 1, pressed 2
    // and disabled 3.
    ov_ui_button_look_t* looks[4] = {&s.normal, &s.hover, &s.pressed, &s.disabled};
    for (ov_ui_button_look_t* l : looks) {
        // A region of -1 marks a look without a sprite. Zero would not do, since it would read as
        // a real region.
        l->sprite.region = -1;
        l->tint = 0xFFFFFFFFu;
        l->scale = 1;
        l->opacity = 1;
    }
    s.inset_scale = 1;
    return s;
}

// The button covers x 100 to 180 and y 100 to 140, so a pointer at (120, 120) is on it and one at
// (300, 300) or (400, 400) is off it. The id is the same in every frame, which lets a press in one
// frame and a release in a later one belong to the same button.
struct Widgets : UiFrames {
    ov_ui_button_style_t style = button_style();
    uint32_t id = ov_ui_id("ok");
    ov_lay_element_decl_t at = ui_at(100, 100, 80, 40);

    uint8_t button(uint8_t interactive = 1) {
        return ov_ui_button(ctx, nullptr, id, &style, &at, interactive, nullptr);
    }
};

TEST_F(Widgets, ButtonClicksOnlyWhenReleasedOnIt) {
    uint8_t clicked = 0;
    auto build = [&] { clicked = button(); };
    frame(build);
    move(120, 120);
    press();
    frame(build);
    EXPECT_FALSE(clicked);
    release();
    frame(build);
    EXPECT_TRUE(clicked);
    // A click lasts for one frame: building again without new input must report nothing.
    frame(build);
    EXPECT_FALSE(clicked);
    // Pressed on it, released off it: no click.
    press();
    frame(build);
    move(400, 400);
    frame(build);
    release();
    frame(build);
    EXPECT_FALSE(clicked);
}

TEST_F(Widgets, DisabledButtonNeverClicksButBlocksWhatLiesBelow) {
    ov_ui_pointer_state_t below;
    uint8_t clicked = 0;
    // The large element spans 0 to 400 both ways and is declared first, so the button lies on top
    // of it. Its pointer state is asked for before the button is declared in the same build, which
    // is why a frame without input goes first to make the button known.
    auto build = [&] {
        ui_place("below", 0, 0, 400, 400);
        ov_ui_close();
        ov_ui_interact_no_margin(&below, ctx, ov_ui_id("below"));
        clicked = button(0);
    };
    frame(build);
    move(120, 120);
    press();
    frame(build);
    EXPECT_FALSE(below.hovered);
    EXPECT_FALSE(below.pressed);
    release();
    frame(build);
    EXPECT_FALSE(clicked);
    EXPECT_FALSE(below.clicked);
    // Off the button the element below answers.
    move(300, 300);
    frame(build);
    EXPECT_TRUE(below.hovered);
}

TEST_F(Widgets, LooksFollowThePointerAndFallBackToTheNormalSprite) {
    style.normal.sprite = {0x1234, 3, -1};
    // Tints keep alpha in the highest byte and red in the lowest, so 0xFF0000FF becomes r 255, g
    // 0, b 0, a 255 in the hover case.
    style.hover.tint = 0xFF0000FFu;  // red, no sprite of its own
    style.pressed.sprite = {0x99, 5, -1};
    style.pressed.scale = 0.5f;
    style.disabled.opacity = 0.25f;
    // Atlas 3 is expected in all three rows because neither hover nor disabled has a sprite and
    // both fall back to the normal one. A white tint leaves the background at zero, so only hover
    // shows a colour. The disabled row keeps the pointer on the button to prove that hover does
    // not win over disabled.
    struct Case {
        const char* name;
        float x;
        uint8_t interactive;
        uint32_t atlas;
        ov_lay_color_t bg;
        float scale, opacity;
    } cases[] = {
        {"normal", 500, 1, 3, {0, 0, 0, 0}, 1, 1},
        {"hover", 120, 1, 3, {255, 0, 0, 255}, 1, 1},
        {"disabled", 120, 0, 3, {0, 0, 0, 0}, 1, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        move(c.x, 120);
        frame([&] { button(c.interactive); });
        frame([&] { button(c.interactive); });
        ov_lay_element_view_t v = view(id);
        ASSERT_NE(v.decl, nullptr);
        const ov_ui_image_payload_t* p = (const ov_ui_image_payload_t*)v.decl->image_data;
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->atlas, c.atlas);
        EXPECT_EQ(v.decl->background_color.r, c.bg.r);
        EXPECT_EQ(v.decl->background_color.a, c.bg.a);
        const ov_ui_draw_info_t* di = (const ov_ui_draw_info_t*)v.decl->user_data;
        EXPECT_FLOAT_EQ(di->scale[0], c.scale);
        EXPECT_FLOAT_EQ(di->opacity, c.opacity);
    }
    // Held on the button: pressed look with its own sprite.
    move(120, 120);
    press();
    frame([&] { button(); });
    ov_lay_element_view_t v = view(id);
    EXPECT_EQ(((const ov_ui_image_payload_t*)v.decl->image_data)->atlas, 5u);
    EXPECT_FLOAT_EQ(((const ov_ui_draw_info_t*)v.decl->user_data)->scale[0], 0.5f);
}

// The unhovered frame makes the scale start from 1. One hovered frame then moves the look by rate
// times frame time, 6 / 60 = 0.1 of the way from 1 to 2, giving 1.1. The tolerance is tight enough
// to reject an exponential blend, which would give about 1.095.
TEST_F(Widgets, ButtonLookAnimatesAtItsRate) {
    style.rate = 6;
    style.hover.scale = 2;
    frame([&] { button(); });
    move(120, 120);
    frame([&] { button(); });
    float s = ((const ov_ui_draw_info_t*)view(id).decl->user_data)->scale[0];
    EXPECT_NEAR(s, 1 + (2 - 1) * 6.0f / 60.0f, 1e-5);
}

TEST_F(Widgets, ButtonChildrenSitInsideAndTheClickComesAtTheEnd) {
    uint8_t clicked = 0;
    ov_ui_text_desc_t t;
    memset(&t, 0, sizeof(t));
    t.size = 10;
    t.color = 0xFFFFFFFFu;
    auto build = [&] {
        // Whatever is declared between begin and end becomes a child of the button. The click is
        // returned by end, so code between the two calls cannot yet know about it.
        ov_ui_button_begin(ctx, nullptr, id, &style, &at, 1, nullptr);
        ov_ui_text(ctx, nullptr, "Go", &t);
        clicked = ov_ui_button_end(ctx);
    };
    frame(build);
    move(120, 120);
    press();
    frame(build);
    release();
    frame(build);
    EXPECT_TRUE(clicked);
    // The first child is an index, so zero or more means the text was attached under the button.
    EXPECT_GE(view(id).first_child, 0);
}

TEST_F(Widgets, TextCopiesItsStringAndCarriesEffects) {
    ov_ui_text_desc_t t;
    memset(&t, 0, sizeof(t));
    t.size = 12.4f;
    t.color = 0xFFFFFFFFu;
    t.letter_spacing = 2;
    t.wrap = OV_LAY_WRAP_NONE;
    t.align = 1;
    char buffer[16] = "Hello";
    uint32_t plain = 0, fx = 0, big = 0;
    frame([&] {
        ov_ui_open();
        plain = ov_ui_text(ctx, nullptr, buffer, &t);
        // Changing the buffer after the call, but inside the frame, shows that the text was
        // copied: the layout must still hold "Hello", not "Jello".
        buffer[0] = 'J';
        ov_ui_text_desc_t e = t;
        e.outline_width = 1.5f;
        fx = ov_ui_text(ctx, ov_ui_draw_info(9, nullptr), "Out", &e);
        // This is the largest size allowed. It rounds up to 65535, the top of the 16-bit range,
        // while 12.4 above rounds down to 12.
        big = ov_ui_text_styled(ctx, nullptr, "B", &t, 65534.5f);
        ov_ui_close();
    });
    ov_lay_element_view_t v = view(plain);
    ASSERT_NE(v.text_config, nullptr);
    // The text is a pointer with a length, so the string is built from both and does not count on
    // a terminating zero.
    EXPECT_EQ(std::string(v.text.chars, v.text.length), "Hello");
    EXPECT_EQ(v.text_config->font_size, 12);
    EXPECT_EQ(v.text_config->letter_spacing, 2);
    EXPECT_EQ(v.text_config->text_alignment, 1);
    EXPECT_EQ(v.text_config->text_color.a, 255);  // white text stays white
    EXPECT_EQ(v.text_config->user_data, nullptr);
    ov_lay_element_view_t f = view(fx);
    // An outline needs a draw info to travel in. The caller's batch key 9 must survive next to the
    // added effects, which extension kind 1 identifies, whereas text without effects or a draw
    // info keeps user_data null.
    const ov_ui_draw_info_t* di = (const ov_ui_draw_info_t*)f.text_config->user_data;
    ASSERT_NE(di, nullptr);
    EXPECT_EQ(di->batch_key, 9);
    EXPECT_EQ(di->extension_kind, 1);
    EXPECT_FLOAT_EQ(((const ov_ui_text_effects_t*)di->extension)->outline_width, 1.5f);
    EXPECT_EQ(view(big).text_config->font_size, 65535);
    EXPECT_NE(plain, fx);
}

TEST_F(Widgets, MaterialImageCopiesItsParameters) {
    float params[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const char* names[] = {"a_tint", "a_glow", nullptr};
    ov_ui_material_image_desc_t m;
    memset(&m, 0, sizeof(m));
    m.atlas = 2;
    m.region = 11;
    m.material = 7;
    m.params = params;
    // Eight floats of 4 bytes each. The misuse test shows that this material refuses a size of 16
    // and a name list that does not match.
    m.params_size = 32;
    m.quad_mode = 1;
    m.inset_scale = 1;
    m.color = 0x80FFFFFFu;
    m.param_names = names;
    ov_lay_element_decl_t d = ui_at(0, 0, 50, 50);
    int32_t count_live = 0, count_dead = 0;
    frame([&] {
        ov_ui_material_image(ctx, nullptr, &m, &d);
        // The array is overwritten while the frame is still being built, so reading 1 from the
        // stored block later proves the parameters were copied during the call.
        params[0] = 99;
        count_live = ov_ui_element_count(ctx);
        ov_ui_material_image_desc_t dead = m;
        dead.material = 8;
        ov_ui_material_image(ctx, nullptr, &dead, &d);
        count_dead = ov_ui_element_count(ctx);
    });
    EXPECT_EQ(count_dead, count_live);  // a material that is not live declares nothing
    ov_lay_element_view_t e;
    // The image was the last element declared when count_live was taken, so its index is
    // count_live - 1.
    ASSERT_TRUE(ov_lay_element_view(ctx->layout, count_live - 1, &e));
    const ov_ui_image_payload_t* p = (const ov_ui_image_payload_t*)e.decl->image_data;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->region, 11);
    EXPECT_EQ(p->material, 7u);
    const ov_ui_material_params_t* block = (const ov_ui_material_params_t*)p->params;
    EXPECT_EQ(block->size, 32);
    EXPECT_EQ(block->quad_mode, 1);
    float first;
    memcpy(&first, block->data, 4);
    EXPECT_EQ(first, 1.0f);
}

// ---------------------------------------------------------------------------
// Sliders

struct Sliders : UiFrames {
    ov_ui_slider_style_t style;
    uint32_t id = ov_ui_id("volume");
    ov_lay_element_decl_t at = ui_at(100, 100);
    void SetUp() override {
        UiFrames::SetUp();
        ov_ui_slider_style_default(&style);
        style.normal.thumb = {0x77, 4, -1};
    }
    // Returns the position of the thumb's centre, not its corner: at value 0.5 the x is 100 + 10 +
    // 0.5 * 180 = 200.
    ov_ui_slider_thumb_t thumb() {
        ov_ui_slider_thumb_t t;
        ov_ui_slider_thumb_position(&t, ctx, id);
        return t;
    }
};

TEST_F(Sliders, DefaultsAreTheDocumentedOnes) {
    EXPECT_EQ(style.track_w, 200);
    EXPECT_EQ(style.thumb_h, 24);
    EXPECT_EQ(style.disabled.opacity, 0.5f);
    EXPECT_EQ(style.hover.fill_tint, 0xFFFFFFFFu);
    EXPECT_EQ(style.active.track.region, -1);
    EXPECT_EQ(style.value_rate, 12);
}

TEST_F(Sliders, PressLeftOfTheThumbJumpsItsCentreToThePointerThenDrags) {
    float value = 0.5f;
    uint8_t changed = 0;
    // The caller owns the value: each frame passes the last result in and stores what comes back.
    // The three numbers after it are minimum, maximum and step, and a step of 0 means no snapping.
    auto build = [&] { value = ov_ui_slider(ctx, nullptr, 0, id, nullptr, value, 0, 1, 0, &style, &at, 1, &changed); };
    frame(build);
    EXPECT_NEAR(thumb().x, 100 + 0.5f * 180 + 10, 1e-4);
    // The thumb spans x 190 to 210 here, so 130 hits the bare track. The centre jumps to the
    // pointer and the value becomes (130 - 110) / 180 = 20 / 180.
    move(130, 108);
    press();
    frame(build);
    EXPECT_TRUE(changed);
    EXPECT_NEAR(value, 20.0f / 180.0f, 1e-5);
    EXPECT_NEAR(thumb().x, 130, 1e-3);
    move(160, 108);
    frame(build);
    EXPECT_NEAR(thumb().x, 160, 1e-3);
    EXPECT_NEAR(value, 50.0f / 180.0f, 1e-5);
    // Far past the end the value stays at 1.
    move(900, 300);
    frame(build);
    EXPECT_FLOAT_EQ(value, 1.0f);
    release();
    frame(build);
    EXPECT_FALSE(changed);
    // The state kept under the slider's id for the drag must be gone after the release, or a later
    // press would start from old data.
    EXPECT_EQ(ov_ui_state_find(ctx, ov_ui_state_id(id, 0x510D3201u)), nullptr);
}

TEST_F(Sliders, PressOnTheThumbKeepsTheValueAndItsGrabOffset) {
    float value = 0.5f;
    uint8_t changed = 0;
    auto build = [&] { value = ov_ui_slider(ctx, nullptr, 0, id, nullptr, value, 0, 1, 0, &style, &at, 1, &changed); };
    frame(build);
    move(195, 97);  // 5 units into the thumb, on its overhang above the track
    press();
    frame(build);
    EXPECT_FALSE(changed);
    EXPECT_FLOAT_EQ(value, 0.5f);
    // The pointer moves 18 units from 195 to 213, which adds 18 / 180 = 0.1 to the value. Centring
    // the thumb on the pointer instead would give 103 / 180, about 0.57.
    move(213, 100);
    frame(build);
    EXPECT_NEAR(value, 0.6f, 1e-5);
}

TEST_F(Sliders, VerticalFromTheBottomShowsOneAtTheTop) {
    style.axis = 1;
    // Direction 2 fills from the bottom, so value 1 sits at the smallest y. The centre runs from y
    // 110 to y 290: pressing at 290 gives 0, and dragging to 200 gives 1 - 90 / 180 = 0.5.
    style.fill_direction = 2;
    style.track_w = 16;
    style.track_h = 200;
    style.thumb_w = 24;
    style.thumb_h = 20;
    float value = 1;
    auto build = [&] { value = ov_ui_slider(ctx, nullptr, 0, id, nullptr, value, 0, 1, 0, &style, &at, 1, nullptr); };
    frame(build);
    EXPECT_NEAR(thumb().y, 100 + 10, 1e-4);
    EXPECT_NEAR(thumb().x, 108, 1e-4);
    move(108, 100 + 190);  // near the bottom: value near 0
    press();
    frame(build);
    EXPECT_NEAR(value, 1 - 180.0f / 180.0f, 1e-5);
    move(108, 100 + 100);
    frame(build);
    EXPECT_NEAR(value, 0.5f, 1e-5);
}

TEST_F(Sliders, StepsAndTypedValues) {
    // With step 0.25, 0.3 snaps down to 0.25, and 0.375, halfway between two steps, goes up to
    // 0.5. The maximum stays reachable with step 0.4 although 1 is not a multiple of it, and step
    // 0 leaves 0.33 alone.
    struct Case {
        float step, input, want;
    } steps[] = {{0.25f, 0.3f, 0.25f}, {0.25f, 0.375f, 0.5f}, {0.4f, 1.0f, 1.0f}, {0, 0.33f, 0.33f}};
    for (const Case& c : steps) {
        float got = -1;
        frame(
            [&] { got = ov_ui_slider(ctx, nullptr, 0, id, nullptr, c.input, 0, 1, c.step, &style, &at, 1, nullptr); });
        EXPECT_NEAR(got, c.want, 1e-6) << c.step << " " << c.input;
    }
    // The typed sliders write through the pointer and return whether they changed it. 15 is pulled
    // to 10 and reported once; the next frame finds it in range and reports nothing.
    float f = 15;
    uint8_t ch = 0;
    frame([&] { ch = ov_ui_slider_float(ctx, nullptr, 0, id, "Gain", &f, -10, 10, 0, &style, &at, 1); });
    EXPECT_TRUE(ch);
    EXPECT_FLOAT_EQ(f, 10);
    frame([&] { ch = ov_ui_slider_float(ctx, nullptr, 0, id, "Gain", &f, -10, 10, 0, &style, &at, 1); });
    EXPECT_FALSE(ch);
    int32_t n = -3;
    frame([&] { ch = ov_ui_slider_int(ctx, nullptr, 0, id, nullptr, &n, 0, 10, 0, &style, &at, 1); });
    EXPECT_TRUE(ch);
    EXPECT_EQ(n, 0);
    // Not interactive: an outside value is still clamped into the range.
    f = 15;
    frame([&] { ch = ov_ui_slider_float(ctx, nullptr, 0, id, nullptr, &f, -10, 10, 0, &style, &at, 0); });
    EXPECT_TRUE(ch);
    EXPECT_EQ(f, 10);
    // A drag on an integer slider lands on whole steps.
    n = 0;
    auto build = [&] { ov_ui_slider_int(ctx, nullptr, 0, id, nullptr, &n, 0, 10, 2, &style, &at, 1); };
    frame(build);
    // The thumb stands at 0 and ends at x 120, so this press at 169.4 makes it jump. The raw value
    // is 3.3, and the nearest multiple of the step 2 is 4.
    move(100 + 10 + 0.33f * 180, 108);
    press();
    frame(build);
    EXPECT_EQ(n, 4);
    release();
    frame(build);
}

TEST_F(Sliders, DisabledSliderFadesAndBlocks) {
    float value = 0.25f;
    ov_ui_pointer_state_t below;
    auto build = [&] {
        ui_place("under", 0, 0, 800, 600);
        ov_ui_close();
        ov_ui_interact_no_margin(&below, ctx, ov_ui_id("under"));
        value = ov_ui_slider(ctx, nullptr, 0, id, nullptr, value, 0, 1, 0, &style, &at, 0, nullptr);
    };
    // A rate of 0 makes the look take its disabled opacity without easing, so 0.5 can be compared
    // directly.
    style.rate = 0;
    frame(build);
    move(110, 108);
    press();
    frame(build);
    EXPECT_FALSE(below.pressed);
    EXPECT_FLOAT_EQ(value, 0.25f);
    const ov_ui_draw_info_t* di = (const ov_ui_draw_info_t*)view(id).decl->user_data;
    EXPECT_FLOAT_EQ(di->opacity, 0.5f);
}

TEST_F(Sliders, FillTakesTheTrackOpacityOnce) {
    // Guards against multiplying the opacity in twice, once for the track and again for the fill:
    // that would show 0.25 instead of 0.5 in the first row and 0.64 instead of 0.8 in the second.
    // The last row is the neutral case.
    struct Case {
        uint8_t interactive;
        float normal_opacity;
        float want;  // the disabled look's opacity is 0.5
    } cases[] = {{0, 1.0f, 0.5f}, {1, 0.8f, 0.8f}, {1, 1.0f, 1.0f}};
    style.normal.fill = {0x66, 3, -1};
    style.rate = 0;
    for (const Case& c : cases) {
        style.normal.opacity = c.normal_opacity;
        frame([&] { ov_ui_slider(ctx, nullptr, 0, id, nullptr, 0.5f, 0, 1, 0, &style, &at, c.interactive, nullptr); });
        float fill = -1, thumb = -1;
        // Fill and thumb are found by atlas, 3 and 4, because their ids are not at hand. The
        // records use the same index as the layout's elements. The starting value of -1 makes the
        // test fail if either one is not drawn.
        for (int32_t i = 0; i < ov_ui_element_count(ctx); ++i) {
            ov_lay_element_view_t v;
            if (!ov_lay_element_view(ctx->layout, i, &v) || !v.decl || !v.decl->image_data) continue;
            uint32_t atlas = ((const ov_ui_image_payload_t*)v.decl->image_data)->atlas;
            if (atlas == 3) fill = ctx->records[i].opacity;
            if (atlas == 4) thumb = ctx->records[i].opacity;
        }
        EXPECT_FLOAT_EQ(fill, c.want) << int(c.interactive) << " " << c.normal_opacity;
        EXPECT_FLOAT_EQ(thumb, c.want);
    }
}

TEST_F(Sliders, JumpWithAThumbAsLongAsTheTrackLandsAtTheNearEnd) {
    // With the thumb filling the track from x 100 to 300 there is no travel to divide by, so the
    // side of the press decides the value. The margins of 20 let presses at 90 and 310 reach the
    // slider without touching the thumb.
    style.thumb_w = style.track_w;  // no travel
    style.margins = {20, 20, 0, 0};
    struct Case {
        float x;
        float want;
    } cases[] = {{90, 0.0f}, {310, 1.0f}};
    for (const Case& c : cases) {
        float value = 0.5f;
        auto build = [&] { value = ov_ui_slider(ctx, nullptr, 0, id, nullptr, value, 0, 1, 0, &style, &at, 1, nullptr); };
        frame(build);
        move(c.x, 108);
        press();
        frame(build);
        EXPECT_FLOAT_EQ(value, c.want) << c.x;
        // Ends the drag so that the next case starts with a fresh press.
        release();
        frame(build);
    }
}

// ---------------------------------------------------------------------------
// Modal

TEST_F(Widgets, ModalSlidesInFromItsAxis) {
    ov_ui_modal_style_t ms;
    ov_ui_modal_style_default(&ms);
    ms.opening = {OV_UI_MODAL_SLIDE, 2, 50, 1};
    ov_ui_modal_result_t r;
    uint32_t mid = ov_ui_id("dialog");
    frame([&] {
        ov_ui_modal_begin(&r, ctx, mid, &ms, 1);
        ov_ui_modal_end(ctx);
    });
    const ov_ui_draw_info_t* di = (const ov_ui_draw_info_t*)view(mid).decl->user_data;
    // The offset shrinks as the modal opens: 50 units to the left at openness 0, 40 at 0.2 and
    // none at 1.
    EXPECT_NEAR(di->translation[0], -50 * (1 - r.openness), 1e-4);
    EXPECT_TRUE(ov_ui_popup_was_open(ctx));
    // Resetting the popup must also drop the modal's own state, so that nothing of the old opening
    // remains for this id.
    ov_ui_popup_reset(ctx, mid);
    EXPECT_EQ(ov_ui_state_find(ctx, ov_ui_state_id(mid, 0x500B7E00u)), nullptr);
}

// ---------------------------------------------------------------------------
// Misuse

using WidgetsDeath = Widgets;

// Each death check runs its statement in a child process, so a frame cut short there leaves this
// test's context as it was. The messages are regular expressions, which is why the brackets around
// the text size range are escaped.
TEST_F(WidgetsDeath, MisuseStops) {
    EXPECT_DEATH(button(), "not inside its frame");
    EXPECT_DEATH(frame([&] {
                     ov_ui_button_begin(ctx, nullptr, id, &style, &at, 1, nullptr);
                     ov_ui_button_begin(ctx, nullptr, id, &style, &at, 1, nullptr);
                 }),
                 "already open");
    EXPECT_DEATH(frame([&] { ov_ui_button_end(ctx); }), "no button is open");
    struct StyleCase {
        const char* name;
        // Each entry breaks one field of an otherwise valid style, so the message can come only
        // from that field's check.
        std::function<void(ov_ui_button_style_t&)> spoil;
        const char* message;
    } styles[] = {
        {"rate", [](ov_ui_button_style_t& s) { s.rate = -1; }, "animation rate"},
        {"inset", [](ov_ui_button_style_t& s) { s.inset_scale = 0; }, "inset scale"},
        {"scale", [](ov_ui_button_style_t& s) { s.hover.scale = 0; }, "look 1 scale"},
        {"offset", [](ov_ui_button_style_t& s) { s.pressed.offset_y = NAN; }, "look 2 offset"},
        {"opacity", [](ov_ui_button_style_t& s) { s.disabled.opacity = 2; }, "look 3 opacity"},
        {"tint", [](ov_ui_button_style_t& s) { s.normal.tint = 0x00FFFFFFu; }, "look 0 tint alpha"},
    };
    for (const StyleCase& c : styles) {
        ov_ui_button_style_t s = button_style();
        c.spoil(s);
        EXPECT_DEATH(frame([&] { ov_ui_button(ctx, nullptr, id, &s, nullptr, 1, nullptr); }), c.message) << c.name;
    }
    ov_lay_element_decl_t with_id = at;
    // The button takes its id as a separate argument, so a declaration that carries one as well is
    // refused.
    with_id.id.id = 5;
    EXPECT_DEATH(frame([&] { ov_ui_button(ctx, nullptr, id, &style, &with_id, 1, nullptr); }), "declaration must");
    // Even a transform that changes nothing is refused, because the button writes the scale of its
    // current look into the draw info itself.
    ov_ui_transform_t ident = {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}};
    EXPECT_DEATH(frame([&] {
                     ov_ui_button(ctx, ov_ui_draw_info_transform(0, nullptr, &ident, 1), id, &style, &at, 1, nullptr);
                 }),
                 "must not carry a transform");

    ov_ui_text_desc_t t;
    memset(&t, 0, sizeof(t));
    // One half above the limit of 65534.5, so it is refused even though 65535 is a font size that
    // rounding can produce.
    t.size = 65535;
    EXPECT_DEATH(frame([&] { ov_ui_text(ctx, nullptr, "x", &t); }), "outside \\(0, 65534.5\\]");
    t.size = 10;
    t.font_slot = 3;
    EXPECT_DEATH(frame([&] { ov_ui_text(ctx, nullptr, "x", &t); }), "font slot 3 holds no live font");

    ov_ui_slider_style_t ss;
    ov_ui_slider_style_default(&ss);
    // Only the axis changes; the default fill direction stays and belongs to a horizontal track.
    // The vertical slider test sets direction 2 along with the axis for this reason.
    ss.axis = 1;
    EXPECT_DEATH(frame([&] { ov_ui_slider(ctx, nullptr, 0, id, nullptr, 0, 0, 1, 0, &ss, nullptr, 1, nullptr); }),
                 "does not suit axis");
    ov_ui_slider_style_default(&ss);
    ss.track_w = 0;
    EXPECT_DEATH(frame([&] { ov_ui_slider(ctx, nullptr, 0, id, nullptr, 0, 0, 1, 0, &ss, nullptr, 1, nullptr); }),
                 "track size");
    ov_ui_slider_style_default(&ss);
    // Minimum and maximum are both 1 here: an empty range is refused as well as a reversed one.
    EXPECT_DEATH(frame([&] { ov_ui_slider(ctx, nullptr, 0, id, nullptr, 0, 1, 1, 0, &ss, nullptr, 1, nullptr); }),
                 "not above min");
    EXPECT_DEATH(frame([&] { ov_ui_slider_float(ctx, nullptr, 0, id, nullptr, nullptr, 0, 1, 0, &ss, nullptr, 1); }),
                 "null value");

    float params[4] = {0, 0, 0, 0};
    const char* wrong[] = {"a_tint", "a_other", nullptr};
    ov_ui_material_image_desc_t m;
    memset(&m, 0, sizeof(m));
    m.atlas = 1;
    m.material = 7;
    m.params = params;
    m.params_size = 16;
    m.inset_scale = 1;
    EXPECT_DEATH(frame([&] { ov_ui_material_image(ctx, nullptr, &m, nullptr); }), "parameter size 16");
    m.params_size = 32;
    m.param_names = wrong;
    EXPECT_DEATH(frame([&] { ov_ui_material_image(ctx, nullptr, &m, nullptr); }), "a_other");
    m.param_names = nullptr;
    m.params_size = 65;
    EXPECT_DEATH(frame([&] { ov_ui_material_image(ctx, nullptr, &m, nullptr); }), "outside 1..64");
}

}  // namespace
