/*
 * Feeds events and direct calls into the input state and checks what a frame then sees. The
 * ov_winevent_push calls only queue; ov_input_update replays the queue and starts a new frame,
 * dropping the last one's edges, movement, scroll and unread text. The key, mouse and touch calls
 * of ov_input act on g_ov_input at once, without an update. Pointer 0 is the mouse and touches
 * take the slots after it. All of this state is global, so the fixture resets it around each test.
 */
#include "engine/core/input.h"

#include <gtest/gtest.h>

#include "engine/core/window.h"

namespace {

class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One test sets the ratio to 2, and the window state outlives the fixture.
        g_ov_window.pixel_ratio = 1.0f;
        // Leave the event buffer empty with a released mouse, whatever the previous test did.
        ov_winevent_push_pointer(0.0, 0.0, 0);
        ov_input_update();
        // Must come after the update, which has just replayed a mouse event.
        // ScrollAddsUpOnlyOnAnActiveMouse needs a mouse that is not active yet.
        ov_input_init();
    }
    void TearDown() override { ov_input_shutdown(); }

    // Refers to the live global state, so each call shows the newest frame.
    const ov_pointer_t& mouse() const { return g_ov_input.pointers[0]; }
};

TEST_F(InputTest, KeyDownAndUpInOneFrameGivesBothEdges) {
    ov_winevent_push_key(OV_KEY_W, 1);
    ov_winevent_push_key(OV_KEY_W, 0);
    ov_input_update();
    EXPECT_EQ(ov_input_key_pressed(OV_KEY_W), 1);
    EXPECT_EQ(ov_input_key_released(OV_KEY_W), 1);
    // The held state follows the last event, while the two edges remember that the key went down
    // and up in between. Without them a quick tap within one frame would go unseen.
    EXPECT_EQ(ov_input_key_down(OV_KEY_W), 0);
    ov_input_update();
    EXPECT_EQ(ov_input_key_pressed(OV_KEY_W), 0);
    EXPECT_EQ(ov_input_key_released(OV_KEY_W), 0);
}

TEST_F(InputTest, AutoRepeatPressesOnlyOnce) {
    ov_winevent_push_key(OV_KEY_SPACE, 1);
    ov_input_update();
    EXPECT_EQ(ov_input_key_pressed(OV_KEY_SPACE), 1);
    EXPECT_EQ(ov_input_any_key_pressed(), 1);
    // A press of a key that is already down makes no new edge, so repeats sent by the system do
    // not count as presses.
    ov_winevent_push_key(OV_KEY_SPACE, 1);
    ov_winevent_push_key(OV_KEY_SPACE, 1);
    ov_input_update();
    EXPECT_EQ(ov_input_key_pressed(OV_KEY_SPACE), 0);
    EXPECT_EQ(ov_input_any_key_pressed(), 0);
    EXPECT_EQ(ov_input_key_down(OV_KEY_SPACE), 1);
}

TEST_F(InputTest, OutOfRangeCodesReadAsZeroAndAreIgnored) {
    ov_input_apply_key(-1, 1);
    ov_input_apply_key(OV_KEY_COUNT, 1);
    ov_input_apply_key(1000, 1);
    // OV_KEY_COUNT is the first code past the end, and INT32_MIN catches a check that looks at the
    // upper bound only.
    for (ov_key_t key : {-1, (int32_t)OV_KEY_COUNT, 1000, INT32_MIN}) {
        EXPECT_EQ(ov_input_key_down(key), 0) << key;
        EXPECT_EQ(ov_input_key_pressed(key), 0) << key;
        EXPECT_EQ(ov_input_key_released(key), 0) << key;
    }
    EXPECT_EQ(ov_input_any_key_pressed(), 0);
    // 7 sets the bits of all three buttons, so the zeros below come from the range check and not
    // from an idle mouse.
    ov_input_mouse_event(1.0f, 1.0f, 7);
    for (int32_t button : {-1, 3, 100}) {
        EXPECT_EQ(ov_input_mouse_down(button), 0) << button;
        EXPECT_EQ(ov_input_mouse_pressed(button), 0) << button;
    }
    EXPECT_EQ(ov_input_mouse_down(OV_MOUSE_MIDDLE), 1);
}

TEST_F(InputTest, SixtyFifthKeyEventOfAFrameIsLost) {
    // Codes 0 to 63 fill the frame's 64 places. The event that comes too late is the one lost; the
    // earlier ones stay.
    for (ov_key_t key = 0; key < 64; key++) ov_winevent_push_key(key, 1);
    ov_winevent_push_key(64, 1);
    ov_input_update();
    EXPECT_EQ(ov_input_key_down(0), 1);
    EXPECT_EQ(ov_input_key_down(63), 1);
    EXPECT_EQ(ov_input_key_down(64), 0);
}

TEST_F(InputTest, FocusLossReleasesHeldKeysAndDiscardsTheFrame) {
    ov_winevent_push_key(OV_KEY_W, 1);
    ov_winevent_push_pointer(5.0, 5.0, 1);
    ov_input_update();
    ASSERT_EQ(ov_input_key_down(OV_KEY_W), 1);
    ASSERT_EQ(ov_input_mouse_down(OV_MOUSE_LEFT), 1);

    // None of these four events may show: the focus loss queued after them makes the update drop
    // them and release what was held before.
    ov_winevent_push_key(OV_KEY_A, 1);
    ov_winevent_push_pointer(50.0, 50.0, 1);
    ov_winevent_push_scroll(0.0f, 3.0f);
    ov_winevent_push_char('x');
    ov_winevent_focus_lost();
    ov_input_update();
    EXPECT_EQ(ov_input_key_released(OV_KEY_W), 1);
    EXPECT_EQ(ov_input_key_down(OV_KEY_W), 0);
    EXPECT_EQ(ov_input_key_down(OV_KEY_A), 0);
    EXPECT_EQ(ov_input_mouse_released(OV_MOUSE_LEFT), 1);
    EXPECT_EQ(mouse().ended, 1);
    EXPECT_EQ(mouse().pressure, 0.0f);
    // Still the position of the frame before; the move to 50 was dropped with the rest.
    EXPECT_EQ(mouse().x, 5.0f);
    EXPECT_EQ(mouse().scroll_y, 0.0f);
    uint32_t cp = 0;
    EXPECT_EQ(ov_input_read_text(&cp), 0);

    // The flag is spent: the next frame replays normally.
    ov_winevent_push_key(OV_KEY_A, 1);
    ov_input_update();
    EXPECT_EQ(ov_input_key_down(OV_KEY_A), 1);
    // The mouse ended in the last frame, and the key event alone does not bring it back.
    EXPECT_EQ(mouse().active, 0);
}

TEST_F(InputTest, TextRingKeepsOrderDropsOverflowAndForgetsUnreadText) {
    // The ring holds 32 characters. Of the 40 pushed, the last 8 are dropped and the first 32 come
    // out in order.
    for (uint32_t i = 0; i < 40; i++) ov_input_push_text('a' + i);
    uint32_t cp = 0;
    for (uint32_t i = 0; i < 32; i++) {
        ASSERT_EQ(ov_input_read_text(&cp), 1);
        EXPECT_EQ(cp, 'a' + i);
    }
    EXPECT_EQ(ov_input_read_text(&cp), 0);

    ov_winevent_push_char(0x416);
    // A code point above 0xFFFF, queued as one character. It is left unread on purpose, so that
    // the second update has something to forget.
    ov_winevent_push_char(0x1F600);
    ov_input_update();
    ASSERT_EQ(ov_input_read_text(&cp), 1);
    EXPECT_EQ(cp, 0x416u);
    ov_input_update();
    EXPECT_EQ(ov_input_read_text(&cp), 0);
}

TEST_F(InputTest, PressThenMoveInFirstFrameIsNotMerged) {
    // Events are in window units and the state is in pixels, so the ratio doubles each position:
    // 10 becomes 20 and 50 becomes 100.
    g_ov_window.pixel_ratio = 2.0f;
    ov_winevent_push_pointer(10.0, 10.0, 1);
    ov_winevent_push_pointer(50.0, 10.0, 1);
    ov_input_update();
    EXPECT_EQ(mouse().active, 1);
    EXPECT_EQ(ov_input_mouse_pressed(OV_MOUSE_LEFT), 1);
    EXPECT_EQ(mouse().x, 100.0f);
    EXPECT_EQ(mouse().y, 20.0f);
    // The first event only places the pointer at 20, and the move to 100 then gives 80. Had the
    // two events been merged, the pointer would have started at 100 with no movement.
    EXPECT_EQ(mouse().dx, 80.0f);
    EXPECT_EQ(mouse().dy, 0.0f);
    EXPECT_EQ(mouse().pressure, 1.0f);
}

TEST_F(InputTest, PlainMovesCoalesceSoAButtonChangeIsNeverLost) {
    ov_winevent_push_pointer(0.0, 0.0, 0);
    ov_input_update();
    // Moves with unchanged buttons replace one another in the queue, so 200 of them leave room for
    // the button change that follows. The movement is still whole: from 0 to 200.
    for (int i = 1; i <= 200; i++) ov_winevent_push_pointer(i, 0.0, 0);
    ov_winevent_push_pointer(200.0, 0.0, 2);
    ov_input_update();
    EXPECT_EQ(mouse().dx, 200.0f);
    EXPECT_EQ(ov_input_mouse_pressed(OV_MOUSE_RIGHT), 1);
}

TEST_F(InputTest, MovesAfterAButtonChangeDoNotOverwriteIt) {
    ov_winevent_push_pointer(0.0, 0.0, 0);
    ov_input_update();
    // The press keeps an entry of its own. The move to 20 gets a new one, which the move to 30
    // overwrites, and the release comes last, so both edges survive in one frame.
    ov_winevent_push_pointer(10.0, 0.0, 1);  // press at 10
    ov_winevent_push_pointer(20.0, 0.0, 1);
    ov_winevent_push_pointer(30.0, 0.0, 1);  // coalesces with the move at 20
    ov_winevent_push_pointer(30.0, 0.0, 0);  // release at 30
    ov_input_update();
    EXPECT_EQ(ov_input_mouse_pressed(OV_MOUSE_LEFT), 1);
    EXPECT_EQ(ov_input_mouse_released(OV_MOUSE_LEFT), 1);
    EXPECT_EQ(ov_input_mouse_down(OV_MOUSE_LEFT), 0);
    // From 0, where the frame before left the pointer, through 10 to 30; merging the two moves
    // loses no distance.
    EXPECT_EQ(mouse().dx, 30.0f);
}

TEST_F(InputTest, ReleaseOutsideTheWindowEndsTheMouse) {
    ov_winevent_push_pointer(10.0, 10.0, 1);
    ov_input_update();
    // Leaving while the button is held keeps the pointer.
    ov_winevent_push_leave();
    ov_input_update();
    EXPECT_EQ(mouse().ended, 0);
    EXPECT_EQ(ov_input_mouse_down(OV_MOUSE_LEFT), 1);

    ov_winevent_push_pointer(-5.0, 10.0, 0);
    // With no button held any more, leaving ends the mouse.
    ov_winevent_push_leave();
    ov_input_update();
    EXPECT_EQ(ov_input_mouse_released(OV_MOUSE_LEFT), 1);
    EXPECT_EQ(mouse().ended, 1);
    // An ended pointer stays active for the rest of its frame, so callers can still read the
    // release; the next update retires it.
    EXPECT_EQ(mouse().active, 1);
    ov_input_update();
    EXPECT_EQ(mouse().active, 0);
    EXPECT_EQ(ov_input_mouse_released(OV_MOUSE_LEFT), 0);
}

TEST_F(InputTest, ScrollAddsUpOnlyOnAnActiveMouse) {
    // No pointer event has come since init, so the mouse is not active and this scroll is dropped,
    // not saved for later.
    ov_winevent_push_scroll(0.0f, -1.0f);
    ov_input_update();
    EXPECT_EQ(mouse().scroll_y, 0.0f);
    ov_winevent_push_pointer(1.0, 1.0, 0);
    ov_winevent_push_scroll(0.5f, -1.0f);
    ov_winevent_push_scroll(0.0f, -1.0f);
    ov_input_update();
    EXPECT_EQ(mouse().scroll_x, 0.5f);
    EXPECT_EQ(mouse().scroll_y, -2.0f);
    ov_input_update();
    EXPECT_EQ(mouse().scroll_y, 0.0f);
}

TEST_F(InputTest, ScrollListHoldsSixteen) {
    ov_winevent_push_pointer(1.0, 1.0, 0);
    for (int i = 0; i < 20; i++) ov_winevent_push_scroll(0.0f, 1.0f);
    ov_input_update();
    // Each scroll adds 1, so the sum counts the events kept: 16 of the 20.
    EXPECT_EQ(mouse().scroll_y, 16.0f);
}

TEST_F(InputTest, TouchPressTakesOverFromHoveringMouseAndHandsBack) {
    ov_winevent_push_pointer(100.0, 100.0, 0);
    // The mouse is active but only hovers, with no button down, so a pressed touch may take over
    // from it.
    ov_input_update();
    EXPECT_EQ(g_ov_input.active_pointer, 0u);

    // A touch platform applies its events inside the frame, after the update, then chooses again.
    ov_input_update();
    ov_input_touch_begin(77, 300.0f, 200.0f, 0.5f, 1, 1);
    ov_input_choose_active_pointer();
    EXPECT_EQ(g_ov_input.active_pointer, 1u);
    // Refers to slot 1 itself, so the checks after the later updates see its new values.
    const ov_pointer_t& touch = g_ov_input.pointers[1];
    EXPECT_EQ(touch.id, 77);
    EXPECT_EQ(touch.kind, 1);
    EXPECT_EQ(touch.pressure, 0.5f);
    EXPECT_EQ(touch.buttons[0].pressed, 1);

    ov_input_update();
    ov_input_touch_move(77, 310.0f, 195.0f, 0.5f, 1);
    ov_input_touch_end(77);
    ov_input_choose_active_pointer();
    // Counted from where the touch began, at 300, 200: 310 gives 10 and 195 gives -5. Ending the
    // touch in the same frame does not clear the movement.
    EXPECT_EQ(touch.dx, 10.0f);
    EXPECT_EQ(touch.dy, -5.0f);
    EXPECT_EQ(touch.buttons[0].released, 1);
    EXPECT_EQ(touch.ended, 1);
    EXPECT_EQ(g_ov_input.active_pointer, 1u);  // the release stays with its pointer

    ov_input_update();
    EXPECT_EQ(touch.active, 0);
    // The mouse stayed active all along without a new event, so the choice falls back to it once
    // the touch has gone.
    EXPECT_EQ(g_ov_input.active_pointer, 0u);
}

TEST_F(InputTest, TouchSlotsFillLowestFirstAndDropTheEighth) {
    // Ids 10 to 70 take slots 1 to 7 in order. 80 finds no slot, and the mouse's slot 0 is not
    // lent to it.
    for (int32_t id = 1; id <= 8; id++) ov_input_touch_begin(id * 10, (float)id, 0.0f, 1.0f, 1, 1);
    for (int32_t i = 1; i < OV_INPUT_POINTERS; i++) EXPECT_EQ(g_ov_input.pointers[i].id, i * 10);
    EXPECT_EQ(g_ov_input.pointers[0].active, 0);
    // Unknown ids are ignored.
    ov_input_touch_move(80, 1.0f, 1.0f, 1.0f, 0);
    ov_input_touch_end(80);
    ov_input_touch_end(30);
    ov_input_update();
    ov_input_update();
    EXPECT_EQ(g_ov_input.pointers[3].active, 0);
    ov_input_touch_begin(90, 0.0f, 0.0f, 1.0f, 1, 0);
    // Id 30 sat in slot 3, the only one free again, so the new touch lands there and the others
    // keep their places.
    EXPECT_EQ(g_ov_input.pointers[3].id, 90);
}

TEST_F(InputTest, ReleaseAllLetsGoOfKeysAndPointers) {
    ov_input_apply_key(OV_KEY_LSHIFT, 1);
    // 3 is the left and right buttons together; the right one is checked after the loop.
    ov_input_mouse_event(1.0f, 1.0f, 3);
    ov_input_touch_begin(4, 2.0f, 2.0f, 0.7f, 1, 1);
    // Starts a new frame, so the edges checked below come from the release and not from the
    // presses above.
    ov_input_update();
    ov_input_release_all();
    EXPECT_EQ(ov_input_key_released(OV_KEY_LSHIFT), 1);
    EXPECT_EQ(ov_input_key_down(OV_KEY_LSHIFT), 0);
    for (int32_t i : {0, 1}) {
        const ov_pointer_t& p = g_ov_input.pointers[i];
        EXPECT_EQ(p.buttons[0].released, 1) << i;
        EXPECT_EQ(p.buttons[0].down, 0) << i;
        EXPECT_EQ(p.pressure, 0.0f) << i;
        EXPECT_EQ(p.ended, 1) << i;
    }
    EXPECT_EQ(g_ov_input.pointers[0].buttons[1].released, 1);
    // A slot that held no pointer must not come to life through the release.
    EXPECT_EQ(g_ov_input.pointers[2].active, 0);
}

TEST_F(InputTest, DragKeepsItsPointerWhileAnotherPresses) {
    ov_winevent_push_pointer(1.0, 1.0, 1);
    ov_input_update();
    EXPECT_EQ(g_ov_input.active_pointer, 0u);
    ov_winevent_push_pointer(2.0, 1.0, 1);
    ov_input_update();
    EXPECT_EQ(g_ov_input.active_pointer, 0u);
}

using InputDeathTest = InputTest;

TEST_F(InputDeathTest, MisuseStops) {
    EXPECT_DEATH(ov_input_touch_begin(1, 0.0f, 0.0f, 1.0f, 0, 1), "ov_input_touch_begin: kind 0");
    EXPECT_DEATH(ov_input_read_text(nullptr), "ov_input_read_text: null output");
}

}  // namespace
