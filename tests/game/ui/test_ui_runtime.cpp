// The UI runtime's logic without a GPU: canvas fitting, hint timing, focus stepping, the world-widget
// camera and queue against the renderer's view-projection, the top-bar placement, text pickers and
// splitting, and the menu keys.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/input.h"
#include "engine/core/window.h"
#include "game/render/render.h"
#include "game/ui/ui_runtime.h"

namespace {

// The layout calls under test take no size; they read this global window. Logical and framebuffer
// sizes are separate so that a test can set a pixel density: 1000x599 with 2000x1198 gives 2.
void set_window(uint32_t w, uint32_t h, uint32_t fw, uint32_t fh) {
    g_ov_window.width = w, g_ov_window.height = h;
    g_ov_window.framebuffer_width = fw, g_ov_window.framebuffer_height = fh;
}

TEST(UiCanvas, FitsTheReferenceAreaGrowingOneAxis) {
    struct Case {
        uint32_t fw, fh;
        float canvas_w, canvas_h;
    } cases[] = {
        {0, 0, 1280.0f / (720.0f / 941.0f), 941},  // unknown size lays out as 1280 x 720
        {1672, 941, 1672, 941},
        {1920, 800, 1920.0f / (800.0f / 941.0f), 941},    // wider: height stays
        {1000, 1000, 1672, 1672},                         // taller: width stays
    };
    for (const Case& c : cases) {
        set_window(c.fw, c.fh, c.fw, c.fh);
        // The scale is the smaller of fw/1672 and fh/941, so the whole reference area fits and the
        // other axis gets the spare room. For 1920x800 that is 800/941 = 0.850: the height stays
        // 941, the width grows to 2258.4, and ref_x centres the reference area at 293.2.
        ui_canvas_t k = ui_canvas_layout();
        EXPECT_NEAR(k.width, c.canvas_w, 0.5f) << c.fw << "x" << c.fh;
        EXPECT_NEAR(k.height, c.canvas_h, 0.5f) << c.fw << "x" << c.fh;
        EXPECT_NEAR(k.ref_x, (k.width - 1672) / 2, 0.01f);
        EXPECT_NEAR(k.ref_y, (k.height - 941) / 2, 0.01f);
        EXPECT_EQ(k.margin_x, 0.0f);
    }
}

// One UI frame of time for the hint clock.
void tick(float dt) {
    // No frame is begun in the hint tests, so both the step and the running time are moved by
    // hand; they must advance together.
    g_ui_frame.dt = dt;
    g_ui_frame.time += dt;
}

TEST(UiHints, ShowOnceForFourSecondsOneGroupAtATime) {
    g_ui_frame = {};
    ui_hints_reset(0);
    const float dt = 0.05f;
    tick(dt);
    // The first query starts the hint at 0.4 and fades it in by 3 a second: 0.55 after one step of
    // 0.05.
    EXPECT_NEAR(ui_hint_alpha(2), 0.4f + 3 * dt, 1e-4f);
    // Another group waits and its clock does not run.
    EXPECT_EQ(ui_hint_alpha(8), 0.0f);
    float t = dt, alpha = 0;
    // The small tolerance absorbs the rounding of 74 additions of 0.05, which could otherwise let
    // one more step through and move the sample off 3.75 s.
    while (t < 3.75f - 1e-4f) {
        tick(dt);
        t += dt;
        alpha = ui_hint_alpha(2);
        if (fabsf(t - 1.0f) < 1e-3f) {
            EXPECT_EQ(alpha, 1.0f);
        }
    }
    // Half strength a quarter of a second before the four seconds are up: the hint is already
    // fading out.
    EXPECT_NEAR(alpha, 0.5f, 0.01f);
    while (alpha > 0) {
        tick(dt);
        alpha = ui_hint_alpha(2);
    }
    EXPECT_TRUE(ui_hint_seen(2));
    EXPECT_EQ(ui_hint_alpha(2), 0.0f);
    // A second's pause before the next hint, then it starts from the beginning.
    for (int i = 0; i < 19; i++) {
        // Nineteen steps make 0.95 s, still inside the pause. The double step below brings it to
        // 1.05 s, clear of rounding at the one-second edge.
        tick(dt);
        EXPECT_EQ(ui_hint_alpha(8), 0.0f) << i;
    }
    tick(dt * 2);
    EXPECT_GT(ui_hint_alpha(8), 0.4f);
    // Group 8 is showing now, so 16 has to wait in turn; a mask of 0 names no hint.
    EXPECT_EQ(ui_hint_alpha(16), 0.0f);
    EXPECT_EQ(ui_hint_alpha(0), 0.0f);
    ui_hint_mark_seen(256 << 3);
    EXPECT_EQ(ui_hints_seen() & (256u << 3), 256u << 3);
    EXPECT_TRUE(ui_hint_seen(2 | (256 << 3)));
}

TEST(UiHints, ScreenShakeStartsOn) {
    EXPECT_EQ(ui_screen_shake(), 1);
    ui_set_screen_shake(0);
    EXPECT_EQ(ui_screen_shake(), 0);
    // The setting is global, so it is put back for the tests that follow.
    ui_set_screen_shake(1);
}

TEST(UiWidgets, FocusStepWraps) {
    struct Case {
        int32_t index, count;
        uint8_t horizontal, up, down, left, right;
        int32_t want;
    } cases[] = {
        {0, 3, 0, 1, 0, 0, 0, 2}, {2, 3, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 0},
        {1, 4, 1, 0, 0, 0, 1, 2}, {0, 4, 1, 0, 0, 1, 0, 3}, {1, 4, 1, 1, 0, 0, 0, 1},
        {-3, 4, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // ui_focus_step gets the keys from this global, not from an argument. Up from 0 of 3 wraps
        // to 2; a horizontal row ignores up and down; an empty list gives 0; an index of -3 is
        // brought back to 0 even with no key down.
        g_ui_nav = {c.up, c.down, c.left, c.right, 0, 0};
        EXPECT_EQ(ui_focus_step(c.index, c.count, c.horizontal), c.want) << c.index << "/" << c.count;
    }
    g_ui_nav = {};
}

TEST(UiWidgets, TextPickers) {
    ui_set_language(1);
    // Numbers without a prompt give an empty string and not null, so callers can draw the result
    // unchecked.
    EXPECT_STREQ(ui_prompt_text(0), "");
    EXPECT_STREQ(ui_prompt_text(10), "");
    EXPECT_STRNE(ui_prompt_text(1), "");
    EXPECT_STREQ(ui_hint_text(16), "");
    EXPECT_STREQ(ui_game_title(), "CORVESSA");
    ui_set_language(0);
    EXPECT_EQ(ui_language(), 0);
    EXPECT_STRNE(ui_game_title(), "CORVESSA");
}

TEST(UiWidgets, SplitsAtTheMiddleBlank) {
    struct Case {
        const char* text;
        const char* first;
        const char* rest;  // null: not split
    } cases[] = {
        {"RTX Very Long Graphics Card Model Name", "RTX Very Long Graphics", "Card Model Name"},
        {"RTX 4090", "RTX", "4090"},
        {"Unsplittable", "Unsplittable", nullptr},
        {" edge", " edge", nullptr},  // a leading or trailing blank is no place to break
        {"", "", nullptr},
    };
    for (const Case& c : cases) {
        char buf[64];
        // The blank nearest the middle is chosen and dropped. The first case has 38 characters, so
        // the middle is 19; the blank at 22 is closer than the one at 13. The first part is copied
        // to buf and the rest returned; with no split, buf holds the whole text and the result is
        // null.
        const char* rest = ui_text_split_middle(c.text, buf, sizeof buf);
        EXPECT_STREQ(buf, c.first) << c.text;
        if (c.rest)
            EXPECT_STREQ(rest, c.rest) << c.text;
        else
            EXPECT_EQ(rest, nullptr) << c.text;
    }
}

TEST(UiWidgets, TopBarPlacement) {
    // One unit below the height of 600 where the button grows from 52 to 64. The rectangle is in
    // framebuffer pixels, so at density 2 the width is 52 * 2 = 104.
    set_window(1000, 599, 2000, 1198);
    ui_rect_t r;
    hud_settings_button_rect(&r);
    EXPECT_FLOAT_EQ(r.w, 104.0f);
    EXPECT_FLOAT_EQ(r.x, 2.0f * (1000 - 14 - 52));
    EXPECT_FLOAT_EQ(r.y, 24.0f);
    set_window(1000, 600, 1000, 600);
    hud_settings_button_rect(&r);
    EXPECT_FLOAT_EQ(r.w, 64.0f);
    ui_rect_t h;
    ui_howto_button_rect(&h, &r, 0);
    EXPECT_FLOAT_EQ(h.x, r.x);
    EXPECT_FLOAT_EQ(h.y, r.y + r.h + 8);
    ui_rect_t safe = ui_safe_rect(r);  // no touch layout on the desktop
    EXPECT_EQ(safe.x, r.x);
    EXPECT_EQ(safe.w, r.w);
    ui_window_metrics_t m;
    ui_get_window_metrics(&m);
    EXPECT_EQ(m.safe_left + m.safe_right + m.safe_top + m.safe_bottom, 0.0f);
    EXPECT_EQ(m.touch_layout, 0);
    EXPECT_EQ(m.framebuffer_width, 1000.0f);
}

TEST(UiWidgets, MenuKeys) {
    g_ov_input = {};
    // Two keys for one direction must still give 1: the result is a flag, not a count.
    g_ov_input.key_pressed[OV_KEY_W] = g_ov_input.key_pressed[OV_KEY_UP] = 1;
    g_ov_input.key_pressed[OV_KEY_SPACE] = 1;
    ui_nav_input_t nav;
    ui_read_nav_input(&nav);
    EXPECT_EQ(nav.up, 1);
    EXPECT_EQ(nav.accept, 1);
    EXPECT_EQ(nav.back + nav.down + nav.left + nav.right, 0);
    // Key states stay in the global until cleared; without this, W, Up and Space would still count
    // in the Escape check.
    g_ov_input = {};
    g_ov_input.key_pressed[OV_KEY_ESCAPE] = 1;
    ui_read_nav_input(&nav);
    EXPECT_EQ(nav.back, 1);
    EXPECT_EQ(nav.up + nav.down + nav.left + nav.right + nav.accept, 0);
    g_ov_input = {};
}

// Sets up by hand the frame state that projection reads, with no frame begun. The window equals
// the reference area, so canvas units and pixels match, and the tests share the view_proj of one
// camera that looks at (0, 1, 0).
class UiWorld : public ::testing::Test {
   protected:
    void SetUp() override {
        set_window(1672, 941, 1672, 941);
        ui_canvas_t c = ui_canvas_layout();
        ui_frame_reset_state();
        // Filled in after the reset, so that the reset cannot undo it.
        g_ui_frame.canvas_w = c.width, g_ui_frame.canvas_h = c.height;
        g_ui_frame.scale = c.scale;
        render_camera_t cam = {{0, 3, 6}, {0, 1, 0}, 50.0f, 0.1f, 70.0f};
        render_camera_matrices(&cam, c.width / c.height, view, proj, view_proj);
    }
    float view[16], proj[16], view_proj[16];
};

// The queue tests only count what was pushed, so the callback has nothing to draw.
void noop_widget(const void*) {}

// Markers placed through the world camera land where the scene's own projection puts them.
TEST_F(UiWorld, ProjectionMatchesTheScene) {
    ui_world_set_camera(view_proj);
    float x, y, p[3] = {0, 1, 0};
    ASSERT_TRUE(ui_project_to_screen(view_proj, p, &x, &y));
    // The point is the camera's target, so it must land in the centre of the canvas.
    EXPECT_NEAR(x, g_ui_frame.canvas_w / 2, 0.5f);
    EXPECT_NEAR(y, g_ui_frame.canvas_h / 2, 0.5f);
    float right[3], down[3], rx, ry, dx, dy;
    // The result is a world point, so projecting it again shows how far the 40 units really moved
    // it on the canvas.
    ASSERT_TRUE(ui_world_project(0, 1, 0, 40, 0, right));
    ASSERT_TRUE(ui_world_project(0, 1, 0, 0, 40, down));
    ASSERT_TRUE(ui_project_to_screen(view_proj, right, &rx, &ry));
    ASSERT_TRUE(ui_project_to_screen(view_proj, down, &dx, &dy));
    // An offset in canvas units stays that size within the depth clamp (0.6..1.3).
    EXPECT_GT(rx - x, 0.6f * 40 - 1);
    EXPECT_LT(rx - x, 1.3f * 40 + 1);
    EXPECT_NEAR(ry, y, 0.5f);
    EXPECT_GT(dy - y, 0.6f * 40 - 1);
    EXPECT_NEAR(dx, x, 0.5f);
    // Too close to the camera: no widget.
    float out[3];
    // This point is 0.3 from the camera, beyond the near plane at 0.1, so it is the widgets' own
    // distance limit that refuses it.
    EXPECT_FALSE(ui_world_project(0, 3 - 0.3f * 0.447f, 6 - 0.3f * 0.894f, 0, 0, out));
    float behind[3] = {0, 3, 8};
    // Dividing by a negative depth would give a mirrored but plausible position, so the call has
    // to report failure.
    EXPECT_FALSE(ui_project_to_screen(view_proj, behind, &x, &y));
}

TEST_F(UiWorld, QueueHoldsAtMost96WidgetsAnd24KiBOfParameters) {
    uint8_t params[400] = {};
    ui_world_widget_push(0, 1, 0, noop_widget, params, 16);
    EXPECT_EQ(ui_world_widget_count(), 0u);  // no frame open
    g_ui_frame.frame_open = 1;
    ui_world_widget_push(0, 1, 0, noop_widget, params, 16);
    EXPECT_EQ(ui_world_widget_count(), 0u);  // no camera
    ui_world_set_camera(view_proj);
    // One byte each keeps the parameter store nearly empty, so only the count limit can stop the
    // 97th.
    for (int i = 0; i < 97; i++) ui_world_widget_push(0, 1, 0, noop_widget, params, 1);
    EXPECT_EQ(ui_world_widget_count(), 96u);
    ui_frame_reset_state();
    g_ui_frame.frame_open = 1;
    ui_world_set_camera(view_proj);
    // Here the bytes run out first: 70 * 400 = 28000 exceeds 24576, while 70 is under 96. 61
    // blocks take 24400, and the 176 bytes left cannot hold another.
    for (int i = 0; i < 70; i++) ui_world_widget_push(0, 1, 0, noop_widget, params, 400);
    EXPECT_EQ(ui_world_widget_count(), 24576u / 400u);
    // A degenerate matrix leaves world widgets off.
    float zero[16] = {};
    ui_world_set_camera(zero);
    float out[3];
    EXPECT_FALSE(ui_world_project(0, 1, 0, 0, 0, out));
    ui_frame_reset_state();
}

}  // namespace
