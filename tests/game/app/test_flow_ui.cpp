// The UI driver, headless: screens and windows are scripted recorders (redirected at link time, see
// CMakeLists.txt); the test reads back which action the driver left pending and what it changed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "game/app/flow_records.h"
#include "game/app/game_context.h"
#include "game/save/game_state.h"
#include "game/save/progress.h"
#include "game/ui/hud.h"
#include "game/ui/ui_screens.h"

// Names of the recorded calls in the order they came, separated by spaces, so a test can compare a
// whole sequence as one string. Some fakes below answer without logging, so a name missing from
// the log says nothing about those.
static std::string g_log;
static void rec(const char* name) {
    if (!g_log.empty()) g_log += ' ';
    g_log += name;
}

static bool g_ui_can_draw;
static ui_nav_input_t g_nav;
static touch_controls_t g_touch;
// The results screen's answer as one packed number: the code in the low 32 bits, the index in the
// high 32 bits. A plain 5 therefore means code 5 with index 0.
static uint64_t g_results;
static int32_t g_lovers = -1, g_pause_code;
static float g_pause_sensitivity;
static bool g_howto_closes, g_settings_click;
static ui_settings_state_t g_settings_out, g_settings_in;
// Stays -1 until the driver sets the audio pause, then holds the last value passed, so "not
// touched" can be told from "unpaused".
static int32_t g_audio_paused = -1;
// The navigation keys as the results screen found them. The driver can clear keys between
// beginning the frame and building the screen, so g_nav alone cannot show what the screen
// received.
static ui_nav_input_t g_nav_at_screen;

extern "C" {
// The part after __wrap_ is the mangled C++ name, which encodes the parameter types. If the real
// function's parameters change, this name must change with them or the call is no longer
// redirected.
void __wrap__Z17ui_read_nav_inputP14ui_nav_input_t(ui_nav_input_t* out) { *out = g_nav; }
// Beginning a frame takes the frame's keys as the UI's navigation copy, as the game UI does.
bool __wrap__Z14ui_frame_beginfPK14ui_nav_input_t(float, const ui_nav_input_t* nav) {
    rec("hud_frame");
    g_ui_nav = *nav;
    return g_ui_can_draw;
}
bool __wrap__Z19ui_frame_begin_menufPK14ui_nav_input_t(float, const ui_nav_input_t* nav) {
    rec("menu_frame");
    g_ui_nav = *nav;
    return g_ui_can_draw;
}
void __wrap__Z12ui_frame_endv(void) { rec("end"); }
void __wrap__Z19input_set_ui_rect_affff(float, float, float, float) {}
void __wrap__Z19input_set_ui_rect_bffff(float, float, float, float) {}
const touch_controls_t* __wrap__Z17input_touch_statev(void) { return &g_touch; }
uint8_t __wrap__Z19input_pointer_readyv(void) { return 1; }
void __wrap__Z23input_set_touch_enabledh(uint8_t) {}
void __wrap__Z25input_set_capture_allowedh(uint8_t) {}
uint64_t __wrap__Z14screen_resultsPK22screen_results_input_t(const screen_results_input_t*) {
    rec("results");
    g_nav_at_screen = g_ui_nav;
    return g_results;
}
int32_t __wrap__Z13screen_loversPK21screen_lovers_input_t(const screen_lovers_input_t*) { return g_lovers; }
int32_t __wrap__Z14screen_summaryPK22screen_summary_input_t(const screen_summary_input_t*) { return 0; }
bool __wrap__Z13screen_endingPK21screen_ending_input_t(const screen_ending_input_t*) { return false; }
int32_t __wrap__Z12screen_pauseP21screen_pause_result_tPK20screen_pause_input_t(screen_pause_result_t* out,
                                                                                const screen_pause_input_t* in) {
    rec("pause");
    // The code goes back both in the result struct and as the return value, so the two agree
    // whichever one the driver reads.
    out->code = g_pause_code;
    out->sensitivity = g_pause_sensitivity;
    out->second_value = in->second_value;
    return g_pause_code;
}
bool __wrap__Z12screen_howtov(void) {
    rec("howto");
    return g_howto_closes;
}
ui_settings_state_t __wrap__Z17ui_settings_modalPK19ui_settings_state_t(const ui_settings_state_t* in) {
    rec("settings");
    // Keeps what the driver offered the window, because the answer below is scripted and does not
    // depend on it.
    g_settings_in = *in;
    return g_settings_out;
}
bool __wrap__Z18ui_settings_button9ui_rect_th(ui_rect_t, uint8_t) { return g_settings_click; }
bool __wrap__Z15ui_howto_button9ui_rect_t(ui_rect_t) { return false; }
void __wrap__Z17flow_hud_snapshotP14game_context_tfP14hud_snapshot_t(game_context_t*, float, hud_snapshot_t* out) {
    memset(out, 0, sizeof(*out));
}
void __wrap__Z8hud_drawPK14hud_snapshot_t(const hud_snapshot_t*) { rec("hud"); }
void __wrap__Z20screen_rotate_devicev(void) { rec("rotate"); }
void __wrap__Z16audio_set_pausedh(uint8_t paused) { g_audio_paused = paused; }
void __wrap__Z15ui_close_modalsv(void) {}
void __wrap__Z19flow_apply_settingsv(void) { rec("apply"); }
uint32_t __wrap__Z13ui_hints_seenv(void) { return g_progress.hints_seen; }
}

class FlowUi : public ::testing::Test {
   protected:
    // Table tests also call this by hand at the start of each row, so an action or open window
    // left by one row cannot decide the next.
    void SetUp() override {
        game_state_init(&g_progress);
        memset(&ctx_, 0, sizeof(ctx_));
        g_log.clear();
        g_ui_can_draw = true;
        g_nav = {};
        g_touch = {};
        g_results = {};
        g_lovers = -1;
        g_pause_code = 0;
        g_howto_closes = g_settings_click = false;
        g_settings_out = {};
        g_audio_paused = -1;
        g_ui_nav = {};
        g_ui_settings_opened = 0;
    }
    void frame() { flow_ui_driver(&ctx_, 0.016f); }
    game_context_t ctx_;
};

TEST_F(FlowUi, ResultsCodesBecomeActions) {
    // Code 2 drops its index: the row passes 9 and expects argument 0. Code 6 matches no action
    // and must leave nothing pending.
    const struct {
        int32_t code, index;
        uint8_t action;
        int32_t arg;
    } rows[] = {{1, 2, UI_ACTION_BUY_UPGRADE, 2}, {2, 9, UI_ACTION_BUY_TIER, 0}, {3, 4, UI_ACTION_BUY_OUTFIT, 4},
                {4, 1, UI_ACTION_EQUIP_OUTFIT, 1},  {5, 0, UI_ACTION_CONTINUE, 0}, {6, 0, UI_ACTION_NONE, 0}};
    for (auto r : rows) {
        SetUp();
        ctx_.phase = GAME_PHASE_RESULTS;
        // Going through uint32_t keeps a negative code from sign-extending over the index half.
        // Code 1 with index 2 packs to 0x200000001.
        g_results = (uint64_t)(uint32_t)r.index << 32 | (uint32_t)r.code;
        frame();
        EXPECT_EQ(ctx_.ui_action, r.action) << r.code;
        EXPECT_EQ(ctx_.ui_action_arg, r.arg) << r.code;
    }
}

TEST_F(FlowUi, LoverChoiceIsCheckedAgainstTheUnlockedFloor) {
    // -2 means continue, and 0 or more names a floor that may start if it is not above the
    // unlocked one: 2 of 2 starts, 2 of 1 does not. -1 is no choice.
    const struct {
        int32_t result, unlocked;
        uint8_t action;
        int32_t arg;
    } rows[] = {{-2, 0, UI_ACTION_CONTINUE, 0}, {0, 0, UI_ACTION_START_LEVEL, 0}, {2, 2, UI_ACTION_START_LEVEL, 2},
                {2, 1, UI_ACTION_NONE, 0},      {3, 2, UI_ACTION_NONE, 0},       {-1, 2, UI_ACTION_NONE, 0}};
    for (auto r : rows) {
        SetUp();
        ctx_.phase = GAME_PHASE_LOVERS;
        g_progress.floor_unlocked = r.unlocked;
        g_lovers = r.result;
        frame();
        EXPECT_EQ(ctx_.ui_action, r.action) << r.result << " of " << r.unlocked;
        EXPECT_EQ(ctx_.ui_action_arg, r.arg) << r.result;
    }
}

TEST_F(FlowUi, NothingIsBuiltWhileTheUiCannotDraw) {
    ctx_.phase = GAME_PHASE_RESULTS;
    // Code 5 would leave a continue action pending if the results screen were built, so the empty
    // action below proves that it was not.
    g_results = 5;
    g_ui_can_draw = false;
    frame();
    // There is no "end" in the log: a frame whose begin answered false is not ended.
    EXPECT_EQ(g_log, "menu_frame");
    EXPECT_EQ(ctx_.ui_action, UI_ACTION_NONE);
}

TEST_F(FlowUi, PortraitShowsOnlyTheRotateScreen) {
    ctx_.phase = GAME_PHASE_RUN;
    g_touch.portrait = 1;
    frame();
    // The frame is still begun and ended as a pair, but neither the HUD nor a screen is built
    // inside it.
    EXPECT_EQ(g_log, "hud_frame rotate end");
}

TEST_F(FlowUi, APurchaseUnderTheSettingsWindowIsDiscarded) {
    ctx_.phase = GAME_PHASE_RESULTS;
    ctx_.settings_open = 1;
    // Code 1 with index 0 would be an upgrade purchase. The screen under the window is still
    // built, as the log shows, but its answer is dropped.
    g_results = 1;
    g_settings_out.music_volume = 0.3f;
    frame();
    EXPECT_EQ(ctx_.ui_action, UI_ACTION_NONE);
    EXPECT_EQ(g_log, "menu_frame results settings end");
}

TEST_F(FlowUi, SettingsChangesAreClampedIntoTheProfile) {
    ctx_.phase = GAME_PHASE_RESULTS;
    ctx_.settings_open = 1;
    // Volumes come back as fractions and are stored as percentages: 1.7 would be 170 and is held
    // at 100, 0.25 becomes 25. Language 5 is out of range and becomes 0.
    g_settings_out = {1.7f, 0.25f, 5, 0, 1, 0, 0};
    frame();
    EXPECT_EQ(g_progress.music_volume, 100);
    EXPECT_EQ(g_progress.sound_volume, 25);
    EXPECT_EQ(g_progress.language, 0);
    EXPECT_NE(g_log.find("apply"), std::string::npos);
    EXPECT_EQ(ctx_.settings_open, 1);
}

TEST_F(FlowUi, AbortClosesTheWindowAndQuitsTheRun) {
    ctx_.phase = GAME_PHASE_RUN;
    ctx_.settings_open = 1;
    ctx_.paused = 1;
    // The pause state from before the window opened. Closing the window puts it back, which is why
    // paused goes from 1 to 0 below.
    ctx_.settings_saved_paused = 0;
    g_settings_out.abort_confirmed = 1;
    frame();
    EXPECT_EQ(g_settings_in.abort_allowed, 1);
    EXPECT_EQ(ctx_.settings_open, 0);
    EXPECT_EQ(ctx_.paused, 0);
    EXPECT_EQ(ctx_.settings_return_focus, 1);
    EXPECT_EQ(ctx_.ui_action, UI_ACTION_QUIT_RUN);
}

TEST_F(FlowUi, TheKeyThatClosedSettingsDoesNotReachTheScreen) {
    ctx_.phase = GAME_PHASE_RESULTS;
    ctx_.settings_return_focus = 1;
    g_nav.accept = 1;
    frame();
    // The accept key is still down from closing the window, so the screen must not see it, and the
    // guard flag stays set for the next frame.
    EXPECT_EQ(g_nav_at_screen.accept, 0);
    EXPECT_EQ(ctx_.settings_return_focus, 1);
    g_nav = {};
    // With accept up and another key down, the guard ends in the same frame and the new key
    // already reaches the screen.
    g_nav.down = 1;
    frame();
    EXPECT_EQ(ctx_.settings_return_focus, 0);
    EXPECT_EQ(g_nav_at_screen.down, 1);
}

TEST_F(FlowUi, FirstHowtoCloseMarksItSeenAndRestoresThePause) {
    ctx_.phase = GAME_PHASE_RUN;
    ctx_.howto_open = 1;
    ctx_.paused = 1;
    ctx_.howto_saved_paused = 0;
    g_howto_closes = true;
    frame();
    EXPECT_EQ(ctx_.howto_open, 0);
    EXPECT_EQ(ctx_.paused, 0);
    EXPECT_EQ(g_progress.howto_seen, 1);
    // Audio follows the restored pause state: the saved value was 0, so the sound is switched back
    // on.
    EXPECT_EQ(g_audio_paused, 0);
}

TEST_F(FlowUi, PauseMenuCodes) {
    const struct {
        int32_t code;
        uint8_t action;
        int32_t audio_paused;
        uint8_t settings_open, howto_open;
    } rows[] = {{1, UI_ACTION_RESUME, 0, 0, 0},
                {2, UI_ACTION_RESTART, 0, 0, 0},
                {3, UI_ACTION_APPLY_SETTINGS, -1, 0, 0},
                {4, UI_ACTION_NONE, 1, 0, 1},
                {5, UI_ACTION_NONE, 1, 1, 0}};
    for (auto r : rows) {
        SetUp();
        ctx_.phase = GAME_PHASE_RUN;
        ctx_.paused = 1;
        g_pause_code = r.code;
        g_pause_sensitivity = 0.4f;
        frame();
        EXPECT_EQ(ctx_.ui_action, r.action) << r.code;
        EXPECT_EQ(g_audio_paused, r.audio_paused) << r.code;
        EXPECT_EQ(ctx_.settings_open, r.settings_open) << r.code;
        EXPECT_EQ(ctx_.howto_open, r.howto_open) << r.code;
        if (r.code == 3) {
            // The slider value travels with the pending action, and the row for code 3 is where it
            // is checked.
            EXPECT_FLOAT_EQ(ctx_.ui_action_value, 0.4f);
        }
    }
}
