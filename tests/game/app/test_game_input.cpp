/*
 * Drives the game's input layer with hand-set engine state and checks the flags, look, stick and
 * touch controls that come out. A frame here is begin_frame, then changes to keys, pointers or
 * touches, then an update; the engine update goes first because it clears the last frame's press
 * and release edges. Cursor capture runs against a fake backend that keeps its state in s_cursor,
 * and the touch tests add a second step that reads window metrics. Engine, cursor and module state
 * are all global, so SetUp rebuilds them for each test and again within some tables.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/input.h"
#include "game/app/cursor.h"
#include "game/app/game_input.h"

// A scripted cursor: the window's focus, the cursor position and what the module did with it.
static struct {
    uint8_t focused;
    int32_t centre_x, centre_y;
    uint8_t read_ok;
    double x, y;
    int32_t captures, releases, moves;
    // Set by capture and cleared by release, so it tells whether the cursor is captured at the
    // moment; the counters tell how often that changed.
    uint8_t hidden;
} s_cursor;

static uint8_t fake_focus_centre(int32_t* cx, int32_t* cy) {
    // An unfocused window answers 0 and leaves the outputs unwritten, so the module has to check
    // the answer before using the centre.
    if (!s_cursor.focused) return 0;
    *cx = s_cursor.centre_x;
    *cy = s_cursor.centre_y;
    return 1;
}
static void fake_capture(int32_t cx, int32_t cy) {
    s_cursor.captures++;
    s_cursor.hidden = 1;
    // Capturing puts the cursor on the centre. The next read is measured from there, so without
    // this the first captured frame would turn the view by the whole distance from the click to
    // the centre.
    s_cursor.x = cx;
    s_cursor.y = cy;
}
static void fake_release(void) {
    s_cursor.releases++;
    s_cursor.hidden = 0;
}
static uint8_t fake_read(double* x, double* y) {
    // A failed read writes nothing, which lets a test show that a leftover position is not used as
    // movement.
    if (!s_cursor.read_ok) return 0;
    *x = s_cursor.x;
    *y = s_cursor.y;
    return 1;
}
static void fake_move(double x, double y) {
    s_cursor.moves++;
    s_cursor.x = x;
    s_cursor.y = y;
}
// The entries are matched by position, so they must stay in the order in which the backend struct
// declares its functions.
static const input_cursor_backend_t s_fake = {fake_focus_centre, fake_capture, fake_release, fake_read, fake_move};

// Starts a frame of engine input: clears last frame's edges as the engine update does.
static void begin_frame(void) { ov_input_update(); }

static void mouse_at(float x, float y) {
    // Slot 0 with kind 0 stands for the mouse. This sets the position but no movement; tests that
    // need dx or dy write them separately.
    ov_pointer_t* m = &g_ov_input.pointers[0];
    m->active = 1;
    m->kind = 0;
    m->x = x;
    m->y = y;
}

static void mouse_button(int32_t b, uint8_t down) {
    ov_pointer_button_t* btn = &g_ov_input.pointers[0].buttons[b];
    // A press edge needs a change from up to down. Setting a held button down again gives no new
    // press, so tests let go in one frame and click in a later one.
    if (down && !btn->down) btn->pressed = 1;
    if (!down && btn->down) btn->released = 1;
    btn->down = down;
}

static void key(ov_key_t k, uint8_t down) { ov_input_apply_key(k, down); }

// Base for all tests here. It starts with a focused window whose centre is (400, 300) and a cursor
// that can be read, and each test spoils the one condition it is about.
struct GameInput : ::testing::Test {
    input_snapshot_t snap;
    void SetUp() override {
        ov_input_init();
        input_startup();
        memset(&s_cursor, 0, sizeof(s_cursor));
        s_cursor.focused = 1;
        s_cursor.read_ok = 1;
        s_cursor.centre_x = 400;
        s_cursor.centre_y = 300;
        input_set_cursor_backend(&s_fake);
        memset(&snap, 0, sizeof(snap));
    }
    // Takes the fake backend out again, so later code does not keep calling into it.
    void TearDown() override { input_set_cursor_backend(nullptr); }
    void update() { input_snapshot_update(&snap); }
    // A left click in the world while capture is allowed: the cursor is captured.
    void click_to_capture() {
        input_set_capture_allowed(1);
        begin_frame();
        mouse_at(100, 100);
        mouse_button(OV_MOUSE_LEFT, 1);
        update();
    }
};

TEST_F(GameInput, KeysBecomeNamedFlags) {
    struct Case {
        // The field is a pointer to a member of the snapshot, so one loop can check any flag. E
        // appears twice because it feeds two flags: one for the press and one for being held.
        ov_key_t key;
        uint8_t input_snapshot_t::*field;
        uint8_t held;  // 1: the flag follows the held state, 0: only the press frame
    };
    const Case cases[] = {
        {OV_KEY_ESCAPE, &input_snapshot_t::escape_pressed, 0}, {OV_KEY_A, &input_snapshot_t::a_down, 1},
        {OV_KEY_D, &input_snapshot_t::d_down, 1},              {OV_KEY_W, &input_snapshot_t::w_down, 1},
        {OV_KEY_S, &input_snapshot_t::s_down, 1},              {OV_KEY_Z, &input_snapshot_t::z_down, 1},
        {OV_KEY_X, &input_snapshot_t::x_down, 1},              {OV_KEY_SPACE, &input_snapshot_t::jump_pressed, 0},
        {OV_KEY_E, &input_snapshot_t::interact_pressed, 0},    {OV_KEY_E, &input_snapshot_t::interact_down, 1},
        {OV_KEY_F, &input_snapshot_t::punch_pressed, 0},       {OV_KEY_ENTER, &input_snapshot_t::enter_pressed, 0},
        {OV_KEY_R, &input_snapshot_t::r_pressed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Starts each row with no key held, so the key of the previous row cannot take part.
        ov_input_init();
        begin_frame();
        key(c.key, 1);
        update();
        EXPECT_EQ(snap.*c.field, 1);
        EXPECT_EQ(snap.any_input, 1);
        begin_frame();  // still held, no new press
        update();
        EXPECT_EQ(snap.*c.field, c.held);
        // A held key is not new input: any_input follows the press frame even for keys whose own
        // flag stays set.
        EXPECT_EQ(snap.any_input, 0);
    }
}

TEST_F(GameInput, AnyInputFromActivePointers) {
    begin_frame();
    update();
    EXPECT_EQ(snap.any_input, 0);

    begin_frame();
    g_ov_input.pointers[3].scroll_y = 1.0f;  // not active: ignored
    update();
    EXPECT_EQ(snap.any_input, 0);

    // The scroll from above is still there, since no new frame was begun. Making the pointer
    // active is the one thing that changed, so it alone turns the flag on.
    g_ov_input.pointers[3].active = 1;
    update();
    EXPECT_EQ(snap.any_input, 1);

    begin_frame();
    g_ov_input.pointers[5].active = 1;
    // A button press counts on any active slot tried here, not just on the mouse's slot 0.
    g_ov_input.pointers[5].buttons[OV_MOUSE_MIDDLE].pressed = 1;
    update();
    EXPECT_EQ(snap.any_input, 1);
}

TEST_F(GameInput, PointersCopiedWithUiFlag) {
    // Given as left, top, width and height in the coordinates of the pointers. This one covers x
    // from 10 up to 110 and y from 20 up to 70.
    input_set_ui_rect_a(10, 20, 100, 50);
    input_set_ui_rect_b(500, 500, 10, 10);
    begin_frame();
    ov_pointer_t* p = &g_ov_input.pointers[2];
    *p = {};
    p->id = 77;
    p->x = 10;
    p->y = 20;
    p->dx = 1.5f;
    p->dy = -2.5f;
    p->scroll_x = 3;
    p->pressure = 0.25f;
    p->kind = 1;
    p->active = 1;
    p->ended = 1;
    p->buttons[OV_MOUSE_LEFT] = {1, 1, 0};
    update();
    const input_pointer_t& s = snap.pointers[2];
    EXPECT_EQ(s.id, 77);
    EXPECT_EQ(s.x, 10);
    // The copy keeps the engine's sign, with y growing downwards. The sign is turned when look
    // values are made, not here.
    EXPECT_EQ(s.dy, -2.5f);
    EXPECT_EQ(s.scroll_x, 3);
    EXPECT_EQ(s.pressure, 0.25f);
    EXPECT_EQ(s.kind, 1);
    EXPECT_EQ(s.active, 1);
    EXPECT_EQ(s.in_ui, 1);  // top-left corner is inside
    EXPECT_EQ(s.buttons[OV_MOUSE_LEFT].pressed, 1);

    struct Pt {
        float x, y;
        uint8_t in;
    };
    // The left and top edges belong to a rectangle, the right and bottom edges do not: (109.9,
    // 69.9) is inside, while x = 110 or y = 70 is outside. The point (505, 505) shows that the
    // second rectangle counts as well.
    const Pt pts[] = {{109.9f, 69.9f, 1}, {110, 30, 0}, {50, 70, 0}, {9.9f, 30, 0}, {505, 505, 1}, {510, 505, 0}};
    for (const Pt& pt : pts) EXPECT_EQ(input_point_in_ui(pt.x, pt.y), pt.in) << pt.x << "," << pt.y;
}

TEST_F(GameInput, ClickCapturesThenLooks) {
    input_set_capture_allowed(1);
    begin_frame();
    mouse_at(100, 100);
    mouse_button(OV_MOUSE_LEFT, 1);
    update();
    EXPECT_EQ(s_cursor.captures, 1);
    EXPECT_EQ(snap.punch_pressed, 0);  // the capturing click is not a punch
    // The capture was made during this update, so the snapshot still reports the state the frame
    // began with. The flag and the look values start with the next frame.
    EXPECT_EQ(snap.mouse_captured, 0);
    EXPECT_EQ(snap.look_dx, 0.0f);
    EXPECT_EQ(s_cursor.x, 400);
    EXPECT_EQ(s_cursor.y, 300);

    begin_frame();
    // Look is the distance from the centre: 405 - 400 gives 5 to the right, and 300 - 297 gives 3
    // upwards.
    s_cursor.x = 405;
    s_cursor.y = 297;
    update();
    EXPECT_EQ(snap.mouse_captured, 1);
    EXPECT_EQ(snap.look_dx, 5.0f);
    EXPECT_EQ(snap.look_dy, 3.0f);  // up is positive
    EXPECT_EQ(s_cursor.x, 400);     // recentred
    EXPECT_EQ(s_cursor.y, 300);

    // Clicking while captured punches.
    begin_frame();
    // The button is still down from the capturing click and has to come up first, or the next
    // click would have no press edge.
    mouse_button(OV_MOUSE_LEFT, 0);
    update();
    begin_frame();
    mouse_button(OV_MOUSE_LEFT, 1);
    update();
    EXPECT_EQ(snap.punch_pressed, 1);
    EXPECT_EQ(s_cursor.captures, 1);

    // A failed read gives no look but still recentres.
    begin_frame();
    // The position is set far away at 999 so that any use of it after the failed read would show
    // as a large look value.
    s_cursor.read_ok = 0;
    s_cursor.x = 999;
    update();
    EXPECT_EQ(snap.look_dx, 0.0f);
    EXPECT_EQ(snap.mouse_captured, 1);
    EXPECT_EQ(s_cursor.x, 400);
}

// Captured at centre (400, 300), the cursor then at (405, 297); the window may change size before the read.
TEST_F(GameInput, FirstReadAfterAResizeGivesNoLook) {
    struct Case {
        const char* name;
        int32_t centre_x, centre_y;  // the window's centre at the read
        float want_dx, want_dy;
    } cases[] = {
        {"same size", 400, 300, 5.0f, 3.0f},
        {"grown", 960, 540, 0.0f, 0.0f},
        {"shrunk", 320, 240, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SetUp();
        click_to_capture();
        begin_frame();
        s_cursor.centre_x = c.centre_x;
        s_cursor.centre_y = c.centre_y;
        s_cursor.x = 405;
        s_cursor.y = 297;
        update();
        EXPECT_EQ(snap.look_dx, c.want_dx) << c.name;
        EXPECT_EQ(snap.look_dy, c.want_dy) << c.name;
        // The recentring uses the present centre even though the look was dropped; otherwise the
        // next read would be wrong as well.
        EXPECT_EQ(s_cursor.x, c.centre_x) << c.name;  // recentred on the window as it is now
        // The next read measures from the new centre.
        begin_frame();
        s_cursor.x = c.centre_x + 2;
        update();
        EXPECT_EQ(snap.look_dx, 2.0f) << c.name;
    }
}

TEST_F(GameInput, CaptureReleases) {
    struct Case {
        const char* name;
        void (*cause)(void);
    };
    // Three independent reasons to let the cursor go. The lambdas capture nothing, so they can be
    // stored as plain function pointers.
    const Case cases[] = {
        {"escape", [] { key(OV_KEY_ESCAPE, 1); }},
        {"focus lost", [] { s_cursor.focused = 0; }},
        {"not allowed", [] { input_set_capture_allowed(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        click_to_capture();
        ASSERT_EQ(s_cursor.hidden, 1);
        begin_frame();
        c.cause();
        // Ten units from the centre would be a look of 10 if the capture were still in force.
        // Releasing must also drop the movement of that same frame.
        s_cursor.x = 410;
        update();
        EXPECT_EQ(s_cursor.hidden, 0);
        EXPECT_EQ(s_cursor.releases, 1);
        EXPECT_EQ(snap.mouse_captured, 0);
        EXPECT_EQ(snap.look_dx, 0.0f);
        // Lets the key go, so that escape does not stay held into the frames that follow.
        key(OV_KEY_ESCAPE, 0);
        // Coming back needs a new click.
        s_cursor.focused = 1;
        input_set_capture_allowed(1);
        begin_frame();
        update();
        // Focus and permission are back and the left button is still held from the first click,
        // but a held button does not capture again.
        EXPECT_EQ(s_cursor.hidden, 0);
        begin_frame();
        mouse_button(OV_MOUSE_LEFT, 0);
        update();
        begin_frame();
        mouse_button(OV_MOUSE_LEFT, 1);
        update();
        EXPECT_EQ(s_cursor.hidden, 1);
        // The second capture comes from the new click, after the button was let go and pressed
        // again.
        EXPECT_EQ(s_cursor.captures, 2);
    }
}

TEST_F(GameInput, EscapeSetsFlagWhileReleasing) {
    input_set_capture_allowed(1);
    begin_frame();
    mouse_at(100, 100);
    mouse_button(OV_MOUSE_LEFT, 1);
    update();
    begin_frame();
    key(OV_KEY_ESCAPE, 1);
    update();
    // One key press does two things: it frees the cursor and is still reported, so the game can
    // react to it in the same frame.
    EXPECT_EQ(snap.escape_pressed, 1);
    EXPECT_EQ(s_cursor.hidden, 0);
}

TEST_F(GameInput, ClickInUiNeitherCapturesNorPunches) {
    input_set_capture_allowed(1);
    input_set_ui_rect_b(0, 0, 200, 200);
    begin_frame();
    mouse_at(100, 100);
    mouse_button(OV_MOUSE_LEFT, 1);
    update();
    // The click lies inside the UI rectangle, so it belongs to the UI. Capture is allowed and the
    // window is focused, which leaves the rectangle as the only reason to refuse.
    EXPECT_EQ(s_cursor.captures, 0);
    EXPECT_EQ(snap.punch_pressed, 0);
}

TEST_F(GameInput, ClickWithoutCaptureOrFocusPunches) {
    for (int32_t unfocused = 0; unfocused < 2; unfocused++) {
        SetUp();
        // With 0 the window is focused but capture is not allowed; with 1 it is the other way
        // round. Either one missing turns the click into a punch.
        input_set_capture_allowed((uint8_t)unfocused);  // allowed but unfocused, or focused but not allowed
        s_cursor.focused = (uint8_t)!unfocused;
        begin_frame();
        mouse_at(100, 100);
        mouse_button(OV_MOUSE_LEFT, 1);
        update();
        EXPECT_EQ(s_cursor.captures, 0);
        EXPECT_EQ(snap.punch_pressed, 1);
    }
}

TEST_F(GameInput, RightDragLooksWithoutCapture) {
    input_set_ui_rect_a(0, 0, 50, 50);
    begin_frame();
    mouse_at(100, 100);
    mouse_button(OV_MOUSE_RIGHT, 1);
    g_ov_input.pointers[0].dx = 7;
    g_ov_input.pointers[0].dy = 4;
    update();
    EXPECT_EQ(snap.look_dx, 7.0f);
    // Here the movement comes from the pointer's dx and dy and not from the cursor backend. A dy
    // of 4 is downwards, so the look is -4.
    EXPECT_EQ(snap.look_dy, -4.0f);

    begin_frame();
    // The right button is still down, so the drag goes on, but it gives no look while the pointer
    // is over the UI.
    mouse_at(10, 10);  // over the UI
    g_ov_input.pointers[0].dx = 7;
    update();
    EXPECT_EQ(snap.look_dx, 0.0f);

    begin_frame();
    mouse_at(100, 100);
    mouse_button(OV_MOUSE_RIGHT, 0);
    g_ov_input.pointers[0].dx = 7;
    update();
    EXPECT_EQ(snap.look_dx, 0.0f);
}

// Touch controls: a 1000x500 window over a 2000x1000 framebuffer, so window = framebuffer / 2.
struct TouchControls : GameInput {
    ui_window_metrics_t metrics;
    void SetUp() override {
        GameInput::SetUp();
        memset(&metrics, 0, sizeof(metrics));
        metrics.window_width = 1000;
        metrics.window_height = 500;
        metrics.framebuffer_width = 2000;
        metrics.framebuffer_height = 1000;
        metrics.safe_top = 10;
        // Shows the controls from the start. Later touches and mouse presses can change that, as
        // the visibility test checks.
        metrics.touch_layout = 1;
        input_set_touch_enabled(1);
        frame();  // the first metrics count as a change
        // Has to come after the first frame, because a change of metrics clears the zones and
        // these would be lost.
        place_zones();
    }
    void place_zones() {
        // A zone is a circle given as centre x, centre y and radius in window coordinates, with y
        // growing upwards.
        input_set_touch_zone(INPUT_TOUCH_STICK, {150, 150, 100});
        input_set_touch_zone(INPUT_TOUCH_JUMP, {900, 100, 40});
        input_set_touch_zone(INPUT_TOUCH_STRIKE, {800, 100, 40});
        input_set_touch_zone(INPUT_TOUCH_INTERACT, {900, 200, 40});
    }
    void frame() {
        input_snapshot_update(&snap);
        // Runs second on the same snapshot: it adds stick, look and button values to the one just
        // filled from keys and mouse.
        input_touch_update(&snap, &metrics);
    }
    // Touch positions in window coordinates, y up from the bottom.
    static void touch_down(int32_t id, float u, float v) {
        // Engine touches are in framebuffer pixels with y growing downwards, so y is flipped
        // before scaling. Window (900, 100) becomes (1800, 800).
        ov_input_touch_begin(id, u * 2.0f, (500.0f - v) * 2.0f, 1.0f, 1, 1);
    }
    static void touch_move(int32_t id, float u, float v) {
        ov_input_touch_move(id, u * 2.0f, (500.0f - v) * 2.0f, 1.0f, 1);
    }
    const touch_controls_t* tc() { return input_touch_state(); }
};

TEST_F(TouchControls, LookAreaStartsRightOfFortyTwoPercent) {
    struct Case {
        float u, v;
        uint8_t look;
    };
    // The left limit is 42% of 1000, which is 420, so 400 is outside and 500 inside. The upper
    // limit is also 420, so a touch at 419 looks and one at 421 does not.
    const Case cases[] = {
        {400, 250, 0},  // 40% of the width
        {500, 250, 1},  // 50%
        {500, 419, 1},  // just below the top band (500 - 10 - 70)
        {500, 421, 0},  // in the band
    };
    int32_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.u);
        begin_frame();
        touch_down(id, c.u, c.v);
        frame();
        EXPECT_EQ(tc()->control_held[INPUT_TOUCH_LOOK], c.look);
        for (int32_t k = 0; k < INPUT_TOUCH_CONTROLS; k++) {
            if (k != INPUT_TOUCH_LOOK) {
                EXPECT_EQ(tc()->control_held[k], 0);
            }
        }
        EXPECT_EQ(snap.look_dx, 0.0f);  // the press frame does not look
        begin_frame();
        touch_move(id, c.u + 10, c.v);
        frame();
        // Ten window units are 20 framebuffer pixels. Half of that is 10 window units again, and
        // the look speed of 2 makes it 20.
        EXPECT_FLOAT_EQ(snap.look_dx, c.look ? 2.0f * 20.0f * 0.5f : 0.0f);
        begin_frame();
        ov_input_touch_end(id);
        frame();
        EXPECT_EQ(tc()->control_held[INPUT_TOUCH_LOOK], 0);
        id++;
    }
}

TEST_F(TouchControls, StickDeadZoneAndFullDeflection) {
    struct Case {
        float fraction;  // of the radius, straight up
        float forward;
    };
    // The first 18% of the radius gives nothing, and the rest is stretched to the full range:
    // (0.59 - 0.18) / 0.82 = 0.5. Beyond the circle the value stays at 1, as 2.5 shows.
    const Case cases[] = {{0.1f, 0.0f}, {0.18f, 0.0f}, {0.59f, 0.5f}, {1.0f, 1.0f}, {2.5f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        begin_frame();
        touch_down(9, 150, 150);  // the centre
        frame();
        EXPECT_EQ(tc()->control_held[INPUT_TOUCH_STICK], 1);
        begin_frame();
        touch_move(9, 150, 150 + 100 * c.fraction);  // dragging past the circle keeps the claim
        frame();
        EXPECT_NEAR(snap.stick_forward, c.forward, 1e-4f);
        EXPECT_NEAR(snap.stick_right, 0.0f, 1e-6f);
        EXPECT_NEAR(tc()->stick_y, c.forward, 1e-4f);
        begin_frame();
        ov_input_touch_end(9);
        frame();
        EXPECT_EQ(snap.stick_forward, 0.0f);
    }
    // Right and down, inside the circle: the press frame already steers.
    begin_frame();
    touch_down(3, 150 + 50, 150 - 50);
    frame();
    // The offset is half a radius on each axis, so its length is 0.7071. The dead zone is taken
    // off the length and not off each axis: (0.7071 - 0.18) / 0.82 = 0.643, and 0.7071 of that is
    // about 0.4545 per axis.
    const float len = 0.70710678f, part = (len - 0.18f) / 0.82f * 0.70710678f;
    EXPECT_NEAR(snap.stick_right, part, 1e-4f);
    EXPECT_NEAR(snap.stick_forward, -part, 1e-4f);
    EXPECT_NEAR(tc()->stick_x, part, 1e-4f);
    EXPECT_NEAR(tc()->stick_y, -part, 1e-4f);
}

TEST_F(TouchControls, ButtonsPressOnceAndHold) {
    struct Case {
        float u, v;
        int32_t control;
        uint8_t input_snapshot_t::*pressed;
    };
    const Case cases[] = {
        {900, 100, INPUT_TOUCH_JUMP, &input_snapshot_t::jump_pressed},
        {800, 130, INPUT_TOUCH_STRIKE, &input_snapshot_t::punch_pressed},
        {900, 200, INPUT_TOUCH_INTERACT, &input_snapshot_t::interact_pressed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        begin_frame();
        touch_down(1, c.u, c.v);
        frame();
        EXPECT_EQ(snap.*c.pressed, 1);
        EXPECT_EQ(tc()->control_held[c.control], 1);
        // Interact is the one of the three buttons that also reports being held.
        EXPECT_EQ(snap.interact_down, c.control == INPUT_TOUCH_INTERACT);

        // A second finger on the held button is ignored.
        begin_frame();
        touch_down(2, c.u, c.v);
        frame();
        EXPECT_EQ(snap.*c.pressed, 0);
        EXPECT_EQ(tc()->control_held[c.control], 1);

        // The first lifts; the second, already down, does not take over.
        begin_frame();
        ov_input_touch_end(1);
        frame();
        EXPECT_EQ(tc()->control_held[c.control], 0);
        EXPECT_EQ(snap.interact_down, 0);

        // The second finger has to lift and come down again before it can press, since a button is
        // claimed at the start of a touch.
        begin_frame();
        ov_input_touch_end(2);
        frame();
        begin_frame();
        touch_down(2, c.u, c.v);
        frame();
        EXPECT_EQ(snap.*c.pressed, 1);
        begin_frame();
        ov_input_touch_end(2);
        frame();
    }
}

TEST_F(TouchControls, TouchOverUiIsIgnored) {
    input_set_ui_rect_a(1700, 700, 200, 200);  // framebuffer pixels around the jump button
    begin_frame();
    // In framebuffer pixels this is (1800, 800), the middle of the rectangle. The UI is checked in
    // those pixels, not in the window coordinates of the zones.
    touch_down(1, 900, 100);
    frame();
    EXPECT_EQ(snap.jump_pressed, 0);
    EXPECT_EQ(tc()->control_held[INPUT_TOUCH_JUMP], 0);
}

TEST_F(TouchControls, ResetsClearZonesAndClaims) {
    struct Case {
        const char* name;
        void (*change)(TouchControls*);
    };
    // Each row makes a single change while a finger holds the jump button. Every one must clear
    // the zones, since circles placed for the old layout could lie in the wrong place on the new
    // one.
    const Case cases[] = {
        {"resize", [](TouchControls* t) { t->metrics.window_width = 1100; }},
        {"safe inset", [](TouchControls* t) { t->metrics.safe_left = 4; }},
        {"layout value", [](TouchControls* t) { t->metrics.layout_value = 2; }},
        {"compact", [](TouchControls* t) { t->metrics.layout_b = 1; }},
        {"portrait", [](TouchControls* t) { t->metrics.window_height = 1200; }},
        {"disabled", [](TouchControls*) { input_set_touch_enabled(0); }},
        {"keyboard", [](TouchControls*) { key(OV_KEY_W, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        begin_frame();
        touch_down(1, 900, 100);
        frame();
        ASSERT_EQ(tc()->control_held[INPUT_TOUCH_JUMP], 1);
        begin_frame();
        c.change(this);
        frame();
        EXPECT_EQ(tc()->control_held[INPUT_TOUCH_JUMP], 0);
        // A radius of 0 means that the zone is gone. Whoever places the zones has to do so again
        // after each such change.
        EXPECT_EQ(tc()->zones[INPUT_TOUCH_JUMP].radius, 0.0f);
        // The claim is gone too: with zones placed again, the held finger does nothing.
        place_zones();
        begin_frame();
        frame();
        EXPECT_EQ(tc()->control_held[INPUT_TOUCH_JUMP], 0);
    }
}

TEST_F(TouchControls, VisibilityFollowsLastDevice) {
    EXPECT_EQ(tc()->visible, 1);
    EXPECT_EQ(tc()->enabled, 1);
    metrics.touch_layout = 0;
    begin_frame();
    frame();
    // No device was used in between, so the layout value alone decides and the controls are
    // hidden.
    EXPECT_EQ(tc()->visible, 0);
    begin_frame();
    touch_down(4, 500, 250);
    frame();
    EXPECT_EQ(tc()->visible, 1);
    begin_frame();
    mouse_at(10, 10);
    // A mouse press is enough to hide the controls again after a touch had shown them.
    mouse_button(OV_MOUSE_RIGHT, 1);
    frame();
    EXPECT_EQ(tc()->visible, 0);
    // A tall window shows the rotate request only while the controls are visible.
    metrics.window_height = 1200;
    begin_frame();
    frame();
    // The window is now taller than wide, but the mouse was used last and the controls are hidden,
    // so nobody is asked to turn the device.
    EXPECT_EQ(tc()->portrait, 0);
    EXPECT_EQ(tc()->compact, 0);
    begin_frame();
    touch_down(5, 500, 250);
    frame();
    EXPECT_EQ(tc()->portrait, 1);
    EXPECT_EQ(tc()->compact, 1);
}

TEST_F(TouchControls, ZoneIndexIsBounded) {
    // Setting a zone with an index outside the range is quietly ignored, both above and below it,
    // and the zones set before keep their values.
    input_set_touch_zone(5, {1, 2, 3});
    input_set_touch_zone(-1, {1, 2, 3});
    input_set_touch_zone(INPUT_TOUCH_LOOK, {1, 2, 3});
    EXPECT_EQ(tc()->zones[INPUT_TOUCH_LOOK].radius, 3.0f);
    EXPECT_EQ(tc()->zones[INPUT_TOUCH_STICK].radius, 100.0f);
    EXPECT_EQ(input_pointer_ready(), 1);
}

TEST_F(TouchControls, StickSwitchedOffWhileHeldGivesNoMovement) {
    begin_frame();
    touch_down(1, 150, 150);
    frame();
    // A stick switched off in the middle of a drag has no radius to measure the offset against, so
    // the module must give 0 instead of dividing by it. The finger keeps its claim all the same.
    input_set_touch_zone(INPUT_TOUCH_STICK, {150, 150, 0});
    begin_frame();
    touch_move(1, 150, 300);
    frame();
    EXPECT_EQ(snap.stick_forward, 0.0f);
    EXPECT_EQ(tc()->control_held[INPUT_TOUCH_STICK], 1);
}

using GameInputDeathTest = GameInput;

// Here a bad index or a null argument ends the program, unlike setting a zone, which ignores a bad
// index. Each statement runs in a child process, so this one goes on, and the text is matched
// against the error output. GoogleTest runs suites whose names end in DeathTest before the others.
TEST_F(GameInputDeathTest, MisuseStops) {
    ui_window_metrics_t m = {};
    EXPECT_DEATH(input_touch_zone(&snap, 5), "input_touch_zone");
    EXPECT_DEATH(input_touch_zone(&snap, -1), "input_touch_zone");
    EXPECT_DEATH(input_snapshot_update(nullptr), "input_snapshot_update");
    EXPECT_DEATH(input_touch_update(&snap, nullptr), "input_touch_update");
    EXPECT_DEATH(input_touch_update(nullptr, &m), "input_touch_update");
}
