// The phase flow and the run results, headless. The run, audio, intro and UI calls the flow makes are
// redirected at link time to the recorders below (see CMakeLists.txt); the progress record is the
// real one, so purchases, unlocks and payouts follow the real economy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/input.h"
#include "game/app/game_context.h"
#include "game/heist/camera.h"
#include "game/heist/player.h"
#include "game/app/intro.h"
#include "game/audio/director.h"
#include "game/save/game_state.h"
#include "game/save/progress.h"

static std::string g_log;
// Appends one call to the log, with a space between entries and none at either end. Tests compare
// the whole string, so it checks which calls were made, how often and in what order; an empty
// string means no recorded call.
static void rec(const std::string& name) {
    if (!g_log.empty()) g_log += ' ';
    g_log += name;
}

static touch_controls_t g_touch;
static bool g_space_down, g_h_pressed, g_wants_pointer, g_touch_enabled, g_capture_allowed;
static int32_t g_loot;
static player_intent_t g_step_intent;
// -1 means no value has arrived yet, which keeps that apart from a real 0. The director stub also
// stores -1 when it is handed a null queue.
static int32_t g_director_events = -1;
static int32_t g_audio_paused = -1;
static uint32_t g_seed;

extern "C" {
// The linker redirects by mangled name, which encodes the parameter types, so a changed signature
// needs its stub renamed to match. This one clears the whole run, so an earlier run_over is gone
// after a build, then puts the floor back and keeps the seed.
void __wrap__Z11heist_buildP11heist_run_tiP10upgrades_tiib(heist_run_t* run, int32_t floor, upgrades_t*,
                                                          int32_t seed, int32_t, bool) {
    rec("build(" + std::to_string(floor) + ")");
    g_seed = (uint32_t)seed;
    memset(run, 0, sizeof(*run));
    run->floor = floor;
}
void __wrap__Z19heist_destroy_worldP11heist_run_t(heist_run_t*) {}
void __wrap__Z10heist_stepP11heist_run_tPK15player_intent_tf(heist_run_t*, const player_intent_t* intent, float) {
    rec("step");
    g_step_intent = *intent;
}
void __wrap__Z13heist_end_runP11heist_run_th(heist_run_t* run, uint8_t reason) {
    rec("end(" + std::to_string(reason) + ")");
    run->run_over = 1;
    run->end_reason = reason;
}
int32_t __wrap__Z16heist_loot_valuePK11heist_run_t(const heist_run_t*) { return g_loot; }
void __wrap__Z22heist_update_hud_stateP11heist_run_ti(heist_run_t*, int32_t) {}
// Fills both the out parameter and the return value, as the signature offers both. Only look and
// punch are carried over, the inputs the tests check; the rest of the intent stays zero.
player_intent_t __wrap__Z19player_input_intentP15player_intent_tPK16input_snapshot_t(player_intent_t* out,
                                                                                    const input_snapshot_t* s) {
    player_intent_t i = {};
    i.look_dx = s->look_dx;
    i.look_dy = s->look_dy;
    i.punch = s->punch_pressed;
    *out = i;
    return i;
}
void __wrap__Z13camera_updateP15follow_camera_tP11heist_run_tf(follow_camera_t*, heist_run_t*, float) {}
// Uses the real flow_set_phase, so leaving a screen still runs its reset. That is why a start from
// the lovers screen logs intro(1) before lovers_reset.
void __wrap__Z16flow_begin_introP14game_context_th(game_context_t* ctx, uint8_t first) {
    rec("intro(" + std::to_string(first) + ")");
    ctx->intro = {};
    ctx->intro_first_time = first;
    ctx->intro_length = 6.65f;
    flow_set_phase(ctx, GAME_PHASE_INTRO);
}
void __wrap__Z17flow_intro_cameraP14game_context_t(game_context_t*) {}
void __wrap__Z17flow_route_cameraP14game_context_t(game_context_t*) {}
void __wrap__Z12audio_unlockv(void) { rec("unlock"); }
void __wrap__Z16audio_set_pausedh(uint8_t paused) { g_audio_paused = paused; }
void __wrap__Z17audio_play_ui_buyv(void) { rec("buy"); }
void __wrap__Z21audio_director_updatePK19audio_event_queue_tPK13audio_frame_t(const audio_event_queue_t* q,
                                                                            const audio_frame_t*) {
    g_director_events = q ? q->count : -1;
}
void __wrap__Z14ui_hints_resetj(uint32_t) {}
void __wrap__Z15ui_close_modalsv(void) {}
uint8_t __wrap__Z15ui_screen_shakev(void) { return 1; }
void __wrap__Z15ui_set_languagei(int32_t) {}
void __wrap__Z19ui_set_screen_shakeh(uint8_t) {}
bool __wrap__Z16ui_wants_pointerv(void) { return g_wants_pointer; }
void __wrap__Z19screen_lovers_resetv(void) { rec("lovers_reset"); }
void __wrap__Z20screen_results_resetv(void) { rec("results_reset"); }
void __wrap__Z20screen_summary_resetv(void) { rec("summary_reset"); }
const touch_controls_t* __wrap__Z17input_touch_statev(void) { return &g_touch; }
void __wrap__Z23input_set_touch_enabledh(uint8_t on) { g_touch_enabled = on; }
void __wrap__Z25input_set_capture_allowedh(uint8_t on) { g_capture_allowed = on; }
uint8_t __wrap__Z17ov_input_key_downi(int32_t key) { return key == OV_KEY_SPACE && g_space_down; }
uint8_t __wrap__Z20ov_input_key_pressedi(int32_t key) { return key == OV_KEY_H && g_h_pressed; }
}

// An eighth of a second is exact in binary, so sums of a few steps carry no rounding error and
// times can be compared with EXPECT_EQ.
static const float k_dt = 0.125f;

class Flow : public ::testing::Test {
   protected:
    // Table tests call this again for each row, so state that a row may change has to be reset
    // here. howto_seen starts at 1 to keep the howto window from opening when play begins; the
    // first intro test sets it back to 0.
    void SetUp() override {
        game_state_init(&g_progress);
        g_progress.howto_seen = 1;
        memset(&ctx_, 0, sizeof(ctx_));
        snapshot_ = {};
        g_touch = {};
        g_space_down = g_h_pressed = g_wants_pointer = false;
        g_touch_enabled = g_capture_allowed = false;
        g_loot = 0;
        g_director_events = -1;
        g_audio_paused = -1;
        g_log.clear();
    }
    void step() { flow_update(&ctx_, &snapshot_, k_dt); }
    game_context_t ctx_;
    input_snapshot_t snapshot_;
};

// One pending action carried out from a given phase: where the flow goes and what it does.
struct action_case_t {
    const char* name;
    // action is a plain number rather than a UI_ACTION_ name, which lets the last row try 12, a
    // value the flow does not know.
    uint8_t phase, paused, action;
    int32_t arg;
    float value;
    void (*setup)(game_context_t*);
    uint8_t want_phase, want_paused;
    const char* want_calls;
    bool (*check)(void);
};

static void wallet_10(game_context_t*) { g_progress.premium = 10; }
static void wallet_2(game_context_t*) { g_progress.premium = 2; }
static void rich(game_context_t*) { g_progress.premium = 1000000; }
// Ownership is a bit mask by outfit index: 1 << 1 is 2, so this adds outfit 1 and keeps those
// already set.
static void owns_outfit_1(game_context_t*) { g_progress.outfits_owned |= 2; }
// A finished run with the top card. end_reason stays 0 from SetUp, which does not count as caught,
// so continuing leads to the ending. The two variants below each block that, one with the ending
// already seen, the other with HEIST_END_HEART.
static void top_card_left(game_context_t* c) {
    c->run.top_card = 1;
    c->run.run_over = 1;
}
static void top_card_seen(game_context_t* c) {
    top_card_left(c);
    g_progress.ending_seen = 1;
}
static void top_card_caught(game_context_t* c) {
    top_card_left(c);
    c->run.end_reason = HEIST_END_HEART;
}
// floor_unlocked is the highest open floor, so 1 lets floor 1 start and keeps floor 2 locked.
static void floor_1_unlocked(game_context_t*) { g_progress.floor_unlocked = 1; }
static void on_floor_1(game_context_t* c) { c->floor = 1; }
static void run_over(game_context_t* c) { c->run.run_over = 1; }

// Each row is one pending action and one step. The first strike upgrade costs 3: a wallet of 10
// falls to 7, while 2 is too little and stays 2. Bad upgrade and outfit indexes are refused
// without charge, and a locked floor keeps the phase. Resume unpauses and steps the run in the
// same frame. The sensitivity is stored as a clamped percentage, so 0.7 gives 70, 5.0 gives 100
// and NaN gives 0. A quit counts only in a run that is not over.
static const action_case_t k_actions[] = {
    {"buy upgrade", GAME_PHASE_RESULTS, 0, 1, 0, 0, wallet_10, GAME_PHASE_RESULTS, 0, "buy",
     [] { return g_progress.upgrade_strike == 1 && g_progress.premium == 7; }},
    {"buy upgrade short of money", GAME_PHASE_RESULTS, 0, 1, 0, 0, wallet_2, GAME_PHASE_RESULTS, 0, "",
     [] { return g_progress.upgrade_strike == 0 && g_progress.premium == 2; }},
    {"buy upgrade index 4", GAME_PHASE_RESULTS, 0, 1, 4, 0, wallet_10, GAME_PHASE_RESULTS, 0, "",
     [] { return g_progress.premium == 10; }},
    {"buy upgrade index -1", GAME_PHASE_RESULTS, 0, 1, -1, 0, wallet_10, GAME_PHASE_RESULTS, 0, "",
     [] { return g_progress.premium == 10; }},
    {"buy tier", GAME_PHASE_RESULTS, 0, 2, 0, 0, wallet_10, GAME_PHASE_RESULTS, 0, "buy",
     [] { return g_progress.upgrade_hacking == 1; }},
    {"buy outfit", GAME_PHASE_RESULTS, 0, 3, 1, 0, rich, GAME_PHASE_RESULTS, 0, "buy",
     [] { return progress_outfit_owned(1) && progress_outfit_equipped() == 1; }},
    {"buy outfit index 5", GAME_PHASE_RESULTS, 0, 3, 5, 0, rich, GAME_PHASE_RESULTS, 0, "",
     [] { return g_progress.premium == 1000000; }},
    {"equip outfit", GAME_PHASE_RESULTS, 0, 4, 1, 0, owns_outfit_1, GAME_PHASE_RESULTS, 0, "",
     [] { return progress_outfit_equipped() == 1; }},
    {"equip outfit index -3", GAME_PHASE_RESULTS, 0, 4, -3, 0, nullptr, GAME_PHASE_RESULTS, 0, "", nullptr},
    {"continue from lovers", GAME_PHASE_LOVERS, 0, 5, 0, 0, nullptr, GAME_PHASE_RESULTS, 0, "lovers_reset", nullptr},
    {"continue from summary", GAME_PHASE_SUMMARY, 0, 5, 0, 0, nullptr, GAME_PHASE_RESULTS, 0, "summary_reset",
     nullptr},
    {"continue to the ending", GAME_PHASE_RESULTS, 0, 5, 0, 0, top_card_left, GAME_PHASE_ENDING, 0, "results_reset",
     nullptr},
    {"continue, ending seen", GAME_PHASE_RESULTS, 0, 5, 0, 0, top_card_seen, GAME_PHASE_LOVERS, 0, "results_reset",
     nullptr},
    {"continue, caught with the top card", GAME_PHASE_RESULTS, 0, 5, 0, 0, top_card_caught, GAME_PHASE_LOVERS, 0,
     "results_reset", nullptr},
    {"start level", GAME_PHASE_LOVERS, 0, 6, 1, 0, floor_1_unlocked, GAME_PHASE_INTRO, 0,
     "build(1) intro(1) lovers_reset", nullptr},
    {"start a locked floor", GAME_PHASE_LOVERS, 0, 6, 2, 0, floor_1_unlocked, GAME_PHASE_LOVERS, 0, "", nullptr},
    {"start floor -1", GAME_PHASE_LOVERS, 0, 6, -1, 0, nullptr, GAME_PHASE_LOVERS, 0, "", nullptr},
    {"resume", GAME_PHASE_RUN, 1, 7, 0, 0, nullptr, GAME_PHASE_RUN, 0, "step", nullptr},
    {"restart", GAME_PHASE_RUN, 1, 8, 0, 0, on_floor_1, GAME_PHASE_INTRO, 0, "build(1) intro(1)", nullptr},
    {"quit run", GAME_PHASE_RUN, 0, 9, 0, 0, nullptr, GAME_PHASE_SUMMARY, 0, "end(3)", nullptr},
    {"quit a run already over", GAME_PHASE_RUN, 0, 9, 0, 0, run_over, GAME_PHASE_RUN, 0, "step", nullptr},
    {"quit outside a run", GAME_PHASE_RESULTS, 0, 9, 0, 0, nullptr, GAME_PHASE_RESULTS, 0, "", nullptr},
    {"apply settings", GAME_PHASE_RUN, 1, 10, 0, 0.7f, nullptr, GAME_PHASE_RUN, 1, "",
     [] { return g_progress.mouse_sensitivity == 70 && g_progress.screen_shake == 1; }},
    {"apply settings above 1", GAME_PHASE_RUN, 1, 10, 0, 5.0f, nullptr, GAME_PHASE_RUN, 1, "",
     [] { return g_progress.mouse_sensitivity == 100; }},
    {"apply settings NaN", GAME_PHASE_RUN, 1, 10, 0, NAN, nullptr, GAME_PHASE_RUN, 1, "",
     [] { return g_progress.mouse_sensitivity == 0; }},
    {"ending seen", GAME_PHASE_ENDING, 0, 11, 0, 0, nullptr, GAME_PHASE_LOVERS, 0, "",
     [] { return g_progress.ending_seen == 1; }},
    {"ending seen from results", GAME_PHASE_RESULTS, 0, 11, 0, 0, nullptr, GAME_PHASE_LOVERS, 0, "results_reset",
     nullptr},
    {"unknown action", GAME_PHASE_RESULTS, 0, 12, 0, 0, nullptr, GAME_PHASE_RESULTS, 0, "", nullptr},
};

TEST_F(Flow, PendingActions) {
    for (const action_case_t& c : k_actions) {
        SetUp();
        ctx_.phase = c.phase;
        ctx_.paused = c.paused;
        ctx_.ui_action = c.action;
        ctx_.ui_action_arg = c.arg;
        ctx_.ui_action_value = c.value;
        if (c.setup) c.setup(&ctx_);
        step();
        EXPECT_EQ(ctx_.phase, c.want_phase) << c.name;
        EXPECT_EQ(ctx_.paused, c.want_paused) << c.name;
        EXPECT_EQ(g_log, c.want_calls) << c.name;
        // The action is used up whether it was carried out or refused, so it cannot fire again on
        // the next frame.
        EXPECT_EQ(ctx_.ui_action, UI_ACTION_NONE) << c.name;
        EXPECT_EQ(ctx_.time_in_phase, k_dt) << c.name;  // a new phase starts its clock this frame
        if (c.check) {
            EXPECT_TRUE(c.check()) << c.name;
        }
    }
}

TEST_F(Flow, EscapeOpensSettingsOnlyInRunAndMenuPhases) {
    const uint8_t opens[] = {0, 1, 1, 1, 0, 1};  // intro, run, results, lovers, ending, summary
    for (uint8_t phase = 0; phase <= GAME_PHASE_SUMMARY; phase++) {
        SetUp();
        ctx_.phase = phase;
        // SetUp leaves the intro length at 0; a long one keeps the intro from ending within this
        // single step.
        ctx_.intro_length = 100.0f;
        ctx_.ui_action = UI_ACTION_CONTINUE;
        snapshot_.escape_pressed = 1;
        step();
        EXPECT_EQ(ctx_.settings_open, opens[phase]) << (int)phase;
        if (ctx_.settings_open) {
            EXPECT_EQ(ctx_.paused, 1);
            EXPECT_EQ(ctx_.ui_action, UI_ACTION_NONE);  // opening the window drops what was pending
        }
    }
}

TEST_F(Flow, OpenWindowHoldsThePendingActionUntilItCloses) {
    ctx_.phase = GAME_PHASE_RESULTS;
    ctx_.settings_open = 1;
    ctx_.paused = 1;
    ctx_.ui_action = UI_ACTION_CONTINUE;
    step();
    step();
    EXPECT_EQ(ctx_.phase, GAME_PHASE_RESULTS);
    EXPECT_EQ(ctx_.ui_action, UI_ACTION_CONTINUE);
    EXPECT_FALSE(g_touch_enabled || g_capture_allowed);
    // Only settings_open is cleared. paused is still 1, so it is the open window, not the pause,
    // that holds the action back.
    ctx_.settings_open = 0;
    step();
    EXPECT_EQ(ctx_.phase, GAME_PHASE_LOVERS);
}

// A pending quit wins over Escape: the same step carries it out and the window stays shut. A
// pending continue is dropped instead, as the Escape test above shows.
TEST_F(Flow, EscapeWaitsWhileAQuitIsPending) {
    ctx_.phase = GAME_PHASE_RUN;
    ctx_.ui_action = UI_ACTION_QUIT_RUN;
    snapshot_.escape_pressed = 1;
    step();
    EXPECT_EQ(ctx_.settings_open, 0);
    EXPECT_EQ(ctx_.phase, GAME_PHASE_SUMMARY);
}

TEST_F(Flow, HOpensTheHowtoOnlyDuringLivePlay) {
    g_h_pressed = true;
    ctx_.phase = GAME_PHASE_RUN;
    ctx_.run.run_over = 1;
    step();
    EXPECT_EQ(ctx_.howto_open, 0);
    ctx_.run.run_over = 0;
    step();
    EXPECT_EQ(ctx_.howto_open, 1);
    EXPECT_EQ(ctx_.paused, 1);
    EXPECT_EQ(ctx_.howto_saved_paused, 0);
    EXPECT_EQ(g_audio_paused, 1);
}

TEST_F(Flow, RRestartsTheFloorUnlessPaused) {
    ctx_.phase = GAME_PHASE_RUN;
    ctx_.floor = 2;
    snapshot_.r_pressed = 1;
    ctx_.paused = 1;
    step();
    EXPECT_EQ(g_log, "");
    ctx_.paused = 0;
    step();
    EXPECT_EQ(g_log, "build(2) intro(1)");
    EXPECT_EQ(ctx_.phase, GAME_PHASE_INTRO);
}

TEST_F(Flow, RotateHoldFreezesEverything) {
    ctx_.phase = GAME_PHASE_RUN;
    ctx_.ui_action = UI_ACTION_QUIT_RUN;
    g_touch.compact = 1;
    // While the hold lasts, the phase clock stays at 0 and the quit stays pending. The first step
    // after it lifts the audio pause and carries the quit out at once.
    step();
    step();
    EXPECT_EQ(g_log, "");
    EXPECT_EQ(ctx_.time_in_phase, 0.0f);
    EXPECT_EQ(ctx_.ui_action, UI_ACTION_QUIT_RUN);
    EXPECT_EQ(g_audio_paused, 1);
    g_touch.compact = 0;
    step();
    EXPECT_EQ(g_audio_paused, 0);
    EXPECT_EQ(ctx_.phase, GAME_PHASE_SUMMARY);
}

TEST_F(Flow, FinishedRunShowsTheSummaryAfterOnePointFourSeconds) {
    ctx_.phase = GAME_PHASE_RUN;
    ctx_.run.run_over = 1;
    for (int i = 0; i < 11; i++) step();  // 1.375 s
    EXPECT_EQ(ctx_.phase, GAME_PHASE_RUN);
    step();
    EXPECT_EQ(ctx_.phase, GAME_PHASE_SUMMARY);
    // Starting a level has to clear the wait, or the next run to end would begin with it already
    // used up and skip straight to its summary.
    flow_start_level(&ctx_, 0);
    EXPECT_EQ(ctx_.run_over_time, 0.0f);
}

// Starts on floor 0: S a start from the lovers screen, R a restart (the key), P a restart from the pause
// menu, C a committed run. Every build gets a seed no earlier build had; a start after a committed run
// gets the floor's plain run seed, as before.
TEST_F(Flow, EveryRunGetsANewSeed) {
    struct Case {
        const char* name;
        const char* script;
    } cases[] = {
        {"restart by key", "SR"},
        {"restart from the pause menu", "SP"},
        {"restarts in a row", "SRPR"},
        {"restart, commit, start", "SRCS"},
    };
    for (const Case& c : cases) {
        SetUp();
        g_progress.seed_base = 1234;
        std::vector<uint32_t> seeds;
        for (const char* a = c.script; *a; a++) {
            // A commit builds nothing, so it skips the seed checks. It raises the floor's run
            // count, which changes the seed of the next start: in SRCS the first S is checked
            // against count 0 and the second against count 1.
            if (*a == 'C') {
                progress_add_floor_run(0);
                continue;
            }
            if (*a == 'S') {
                flow_start_level(&ctx_, 0);
                EXPECT_EQ(g_seed, progress_run_seed(1234, 0, (uint32_t)progress_floor_runs(0))) << c.name;
            } else if (*a == 'R') {
                // The previous build left the context in the intro, so the run is set up again by
                // hand. paused must be 0, as R is ignored while paused.
                ctx_.phase = GAME_PHASE_RUN;
                ctx_.paused = 0;
                snapshot_.r_pressed = 1;
                step();
                snapshot_.r_pressed = 0;
            } else {
                ctx_.phase = GAME_PHASE_RUN;
                ctx_.paused = 1;
                ctx_.ui_action = UI_ACTION_RESTART;
                step();
            }
            // Compared with all earlier seeds of the script, not just the last. Without a commit
            // the run count stays the same, so a restart needs something besides that count to get
            // a new seed.
            for (uint32_t s : seeds) EXPECT_NE(g_seed, s) << c.name << " at " << (a - c.script);
            seeds.push_back(g_seed);
        }
    }
}

TEST_F(Flow, FirstIntroEndsInPlayWithTheHowtoOpen) {
    g_progress.howto_seen = 0;
    flow_begin_intro(&ctx_, 1);
    // Input on every frame must not shorten the first intro; the count of 54 shows that it plays
    // in full.
    snapshot_.any_input = 1;
    int frames = 0;
    while (ctx_.phase == GAME_PHASE_INTRO && frames < 100) {
        step();
        frames++;
    }
    EXPECT_EQ(frames, 54);  // 6.65 / 0.125 rounded up
    EXPECT_EQ(ctx_.phase, GAME_PHASE_RUN);
    EXPECT_EQ(ctx_.howto_open, 1);
    EXPECT_EQ(ctx_.paused, 1);
    EXPECT_TRUE(progress_intro_seen());
    EXPECT_TRUE(progress_floor_intro_seen(0));
    // The howto opens in the same frame as play begins, so the run has not had a single step
    // before the player sees it.
    EXPECT_EQ(g_log.find("step"), std::string::npos);
}

TEST_F(Flow, HoldingSpaceSkipsTheIntro) {
    flow_begin_intro(&ctx_, 0);
    g_space_down = true;
    for (int i = 0; i < 5; i++) step();
    EXPECT_EQ(ctx_.phase, GAME_PHASE_INTRO);
    step();  // 0.75 s held
    EXPECT_EQ(ctx_.phase, GAME_PHASE_RUN);
    EXPECT_FALSE(progress_intro_seen());  // only the first-time intro marks it
}

TEST_F(Flow, SensitivityScalesLookAndTheUiSwallowsPunches) {
    // The factors fit 8 to the power of (sensitivity / 100 - 0.5): 50 gives 1, 0 gives about 0.354
    // and 100 about 2.828, so the ends of the range are a factor of 8 apart. At 100 a look_dx of
    // 10 reaches the run as about 28.3.
    const struct {
        int32_t sensitivity;
        float factor;
    } rows[] = {{50, 1.0f}, {0, 0.35355f}, {100, 2.82843f}};
    for (auto row : rows) {
        SetUp();
        ctx_.phase = GAME_PHASE_RUN;
        g_progress.mouse_sensitivity = row.sensitivity;
        snapshot_.look_dx = 10.0f;
        snapshot_.look_dy = -4.0f;
        step();
        EXPECT_NEAR(g_step_intent.look_dx, 10.0f * row.factor, 1e-3f);
        EXPECT_NEAR(g_step_intent.look_dy, -4.0f * row.factor, 1e-3f);
    }
    // Continues from the last row without a reset. When the UI wants the pointer, the punch is
    // removed from the intent and mouse capture is refused, but touch stays enabled.
    snapshot_.punch_pressed = 1;
    g_wants_pointer = true;
    step();
    EXPECT_EQ(g_step_intent.punch, 0);
    EXPECT_TRUE(g_touch_enabled);
    EXPECT_FALSE(g_capture_allowed);
}

struct commit_case_t {
    const char* name;
    int32_t end_reason, floor, prize, loot, wallet;
    // want_unlocked counts from 1, with 0 for nothing, while want_floor_unlocked is a floor index:
    // leaving floor 0 with the prize gives 2 and 1, both meaning the second floor.
    int32_t want_credited, want_lost, want_capped, want_unlocked, want_floor_unlocked;
};

// Leaving keeps all the loot; an aborted or caught run pays half, with the odd unit going to the
// player: 9 becomes 5 credited and 4 lost. With only 10 of room under the cap, loot of 20 credits
// 10 and the other 10 counts as lost. The prize opens the next floor only if the player left with
// it, and floor 2 opens none.
static const commit_case_t k_commits[] = {
    {"aborted pays half", HEIST_END_ABORTED, 0, 0, 9, 0, 5, 4, 0, 0, 0},
    {"caught with nothing", HEIST_END_HEART, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"left floor 0 with the prize", HEIST_END_LEFT, 0, 1, 12, 0, 12, 0, 0, 2, 1},
    {"left floor 2 with the prize", HEIST_END_LEFT, 2, 1, 12, 0, 12, 0, 0, 0, 0},
    {"caught on floor 0 with the prize", HEIST_END_HEALTH, 0, 1, 12, 0, 6, 6, 0, 0, 0},
    {"wallet cap", HEIST_END_LEFT, 1, 0, 20, PROGRESS_MONEY_CAP - 10, 10, 10, 1, 0, 0},
};

TEST_F(Flow, ResultsAreCommittedOnce) {
    for (const commit_case_t& c : k_commits) {
        SetUp();
        g_progress.premium = c.wallet;
        run_results_t results = {}, source = {};
        source.end_reason = c.end_reason;
        source.floor = c.floor;
        source.prize_taken = (uint8_t)c.prize;
        source.loot_value = c.loot;
        EXPECT_EQ(flow_commit_results(&results, &source), 1) << c.name;
        EXPECT_EQ(results.credited, c.want_credited) << c.name;
        EXPECT_EQ(results.lost, c.want_lost) << c.name;
        EXPECT_EQ(results.capped, c.want_capped) << c.name;
        EXPECT_EQ(results.unlocked_floor, c.want_unlocked) << c.name;
        EXPECT_EQ(results.wallet, g_progress.premium) << c.name;
        EXPECT_EQ(progress_floor_unlocked(), c.want_floor_unlocked) << c.name;
        EXPECT_EQ(progress_runs(), 1) << c.name;
        EXPECT_EQ(progress_floor_runs((uint32_t)c.floor), 1) << c.name;
        EXPECT_EQ(flow_commit_results(&results, &source), 0) << c.name;
        EXPECT_EQ(progress_runs(), 1) << c.name;
    }
}

// Two calls stand for two frames after the run has ended. The stubbed loot of 9 pays 5 once; a
// second commit would leave 10 in the wallet. The events are still handed over on the second call.
TEST_F(Flow, AudioUpdateCommitsTheFinishedRunOnceAndHandsOverTheEvents) {
    ctx_.phase = GAME_PHASE_RUN;
    ctx_.run.run_over = 1;
    ctx_.run.end_reason = HEIST_END_ABORTED;
    ctx_.run.event_count = 3;
    g_loot = 9;
    flow_audio_update(&ctx_, k_dt);
    flow_audio_update(&ctx_, k_dt);
    EXPECT_EQ(ctx_.results.credited, 5);
    EXPECT_EQ(g_progress.premium, 5);
    EXPECT_EQ(progress_runs(), 1);
    EXPECT_EQ(g_director_events, 3);
}

// With fresh progress a reset builds floor 0 and gives it the first-time intro.
TEST_F(Flow, ResetStartsFloorZeroInItsIntro) {
    game_context_reset(&ctx_);
    EXPECT_EQ(g_log, "build(0) intro(1)");
    EXPECT_EQ(ctx_.phase, GAME_PHASE_INTRO);
    EXPECT_EQ(ctx_.floor, 0);
    EXPECT_STREQ(flow_phase_name(&ctx_), "intro");
}
