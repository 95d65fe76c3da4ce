// The phase flow: overlays, pending UI actions, phase timers, the run and the level intro.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <ctime>

#include "engine/core/input.h"
#include "engine/core/log.h"
#include "game/app/game_context.h"
#include "game/heist/camera.h"
#include "game/heist/player.h"
#include "game/app/intro.h"
#include "game/ui/ui_screens.h"
#include "game/audio/director.h"
#include "game/save/game_save.h"
#include "game/save/progress.h"

// The one context that the flow step and the UI driver share. The driver draws a frame and leaves
// at most one pending action in it; the next flow_update carries that action out, then steps the
// current phase. Opening a window saves the paused flag and closing it restores that value, so
// windows can open over a paused run. Phases change through flow_set_phase, which runs the leave
// hooks, or flow_goto, whose callers reset the old screen themselves.
game_context_t g_game;

// Step state kept outside the context: the rotation hold as last seen, and the seconds the skip
// input has been held. flow_init clears both.
static struct {
    uint8_t last_compact;
    float skip_hold;
} s_flow;

// Seconds a finished run goes on being stepped and shown before the summary, about 84 frames at 60
// per second.
static const float k_run_to_summary = 1.4f;
// Seconds of unbroken holding that skip the intro. The UI driver divides by its own 0.7 to fill
// the hint, so the two must change together.
static const float k_skip_hold = 0.7f;

// The zeroing also wipes ctx->run without destroying its world, so a context that holds a run must
// go through game_release_run first.
void game_context_reset(game_context_t* ctx) {
    memset(ctx, 0, sizeof(*ctx));
    flow_init(ctx);
}

void game_clock_advance(game_context_t* ctx, float dt) { ctx->clock += dt; }

float flow_intro_skip_hold(void) { return s_flow.skip_hold; }

// Volumes and language from the profile, as the player last set them.
void flow_apply_settings(void) {
    audio_set_master_volume(1.0f);
    audio_set_music_volume((float)g_progress.music_volume / 100.0f);
    audio_set_sound_volume((float)g_progress.sound_volume / 100.0f);
    ui_set_language(g_progress.language);
}

// Restarts the flow on floor 0. The profile must be loaded by now, since hints, settings, seeds
// and the choice of intro are all read from it. The clearing has to come before flow_start_level,
// which fills the run again.
void flow_init(game_context_t* ctx) {
    size_t from = offsetof(game_context_t, phase);
    // The cleared span runs from phase through ui_screens_mounted, both included. It follows the
    // declaration order in game_context_t: a field moved into or out of that span changes whether
    // it survives.
    size_t to = offsetof(game_context_t, ui_screens_mounted) + sizeof(ctx->ui_screens_mounted);
    memset((uint8_t*)ctx + from, 0, to - from);
    s_flow = {};
    ui_hints_reset(g_progress.hints_seen);
    ui_set_screen_shake(g_progress.screen_shake);
    flow_apply_settings();
    flow_start_level(ctx, 0);
    flow_begin_intro(ctx, !progress_intro_seen());
}

// Used while something covers the game. Nothing has to undo it, because flow_update sets both
// switches afresh on its first step without a window or a rotation hold.
static void flow_inputs_off(void) {
    input_set_touch_enabled(0);
    input_set_capture_allowed(0);
}

// Enters a phase with its leave hooks. Pause, windows and phase time start from zero, so a phase
// never inherits an open window from the one before.
void flow_set_phase(game_context_t* ctx, uint8_t phase) {
    uint8_t left = ctx->phase;
    // Entering results from results keeps that screen's state; the summary and lovers screens are
    // reset even when the phase stays the same.
    if (left == GAME_PHASE_RESULTS && phase != GAME_PHASE_RESULTS) screen_results_reset();
    if (left == GAME_PHASE_SUMMARY) screen_summary_reset();
    if (left == GAME_PHASE_LOVERS) screen_lovers_reset();
    ctx->phase = phase;
    ctx->time_in_phase = 0.0f;
    ctx->paused = 0;
    ctx->settings_open = 0;
    ctx->settings_return_focus = 0;
    ui_close_modals();
    ctx->howto_open = 0;
    // The how-to shows before the first play.
    if (phase == GAME_PHASE_RUN && !g_progress.howto_seen) {
        ctx->howto_open = 1;
        // Zero makes closing the how-to start play. Saving the flag after the next line had set it
        // would leave the player on the pause window.
        ctx->howto_saved_paused = 0;
        ctx->paused = 1;
    }
}

// A phase change made by an action: no leave hooks and no how-to rule.
static void flow_goto(game_context_t* ctx, uint8_t phase) {
    ctx->phase = phase;
    ctx->paused = 0;
    ctx->time_in_phase = 0.0f;
    ctx->settings_open = 0;
    ctx->settings_return_focus = 0;
    ui_close_modals();
    ctx->howto_open = 0;
}

// A restart does not count as a run, but for everything keyed on the seed (pop-ups, timers, the
// characters' state) it is a new one: its seed is the floor's run seed mixed once more per restart.
static void flow_build_run(game_context_t* ctx, int32_t floor, uint32_t restarts) {
    // The old world goes before heist_build writes the new one into the same record.
    heist_destroy_world(&ctx->run);
    ctx->floor = floor;
    ctx->restarts = restarts;
    // Finished runs are counted when results are committed, so the next start on the floor gets
    // another seed. With 3 finished runs on floor 1 the seed comes from (base, 1, 3); a second
    // restart mixes that result again with (1, 2).
    int32_t runs = progress_floor_runs((uint32_t)floor);
    uint32_t base = progress_seed_base((uint32_t)time(nullptr));
    uint32_t seed = progress_run_seed(base, (uint32_t)floor, (uint32_t)runs);
    if (restarts > 0) seed = progress_run_seed(seed, (uint32_t)floor, restarts);
    // The hacking level, bought through its own action, sits fourth, ahead of upgrade 3. The order
    // must match the fields of upgrades_t.
    upgrades_t upgrades = {progress_upgrade_level(0), progress_upgrade_level(1), progress_upgrade_level(2),
                           progress_hacking_level(), progress_upgrade_level(3)};
    heist_build(&ctx->run, floor, &upgrades, (int32_t)seed, progress_floor_banked_cards((uint32_t)floor), runs == 0);
    // Both the flag here and the one inside results must be cleared, or the new run's results
    // would never be committed and paid.
    ctx->results_committed = 0;
    ctx->results = {};
    ctx->run_over_time = 0.0f;
    heist_update_hud_state(&ctx->run, progress_premium());
    // A zero time step hands the camera the new run before the first step moves anything.
    camera_update(&ctx->camera, &ctx->run, 0.0f);
}

void flow_start_level(game_context_t* ctx, int32_t floor) { flow_build_run(ctx, floor, 0); }

void flow_restart_level(game_context_t* ctx) {
    flow_build_run(ctx, ctx->floor, ctx->restarts + 1);
    flow_begin_intro(ctx, !progress_intro_seen());
}

// The intro marks are written when play begins, whether the intro ran out or was skipped. They
// come before the phase change, which may put the how-to over the new run.
void flow_begin_play(game_context_t* ctx) {
    if (ctx->intro_first_time) progress_mark_intro_seen();
    progress_mark_floor_intro_seen((uint32_t)ctx->floor);
    flow_set_phase(ctx, GAME_PHASE_RUN);
}

void flow_open_howto(game_context_t* ctx) {
    // Saved before paused is set; the other way round, closing the window would always leave the
    // game paused.
    ctx->howto_saved_paused = ctx->paused;
    ctx->paused = 1;
    ctx->howto_open = 1;
    ctx->settings_return_focus = 0;
    flow_inputs_off();
    audio_set_paused(1);
}

// Opens the window over any state: from the pause window the saved flag is 1, so closing returns
// there. The pending action is dropped here, which is why flow_update checks for a pending quit
// before it lets Escape in.
void flow_open_settings(game_context_t* ctx) {
    ctx->settings_saved_paused = ctx->paused;
    ctx->settings_open = 1;
    // Tells the settings window to ignore navigation on its first frame, so the key press that
    // opened it does not also act inside it.
    g_ui_settings_opened = 1;
    ctx->settings_return_focus = 0;
    ctx->paused = 1;
    ctx->ui_action = UI_ACTION_NONE;
    flow_inputs_off();
    audio_set_paused(1);
    ui_close_modals();
}

const char* flow_phase_name(const game_context_t* ctx) {
    // The order must follow the phase codes, which index this table directly; codes past the
    // summary give "?".
    static const char* const names[] = {"intro", "run", "results", "lovers", "ending", "summary"};
    return ctx->phase <= GAME_PHASE_SUMMARY ? names[ctx->phase] : "?";
}

// Arguments come from screen results: a bad one is refused here, before an accessor that would
// stop the program sees it.
static bool flow_arg_ok(const char* what, int32_t arg, int32_t max) {
    // The upper bound is itself allowed: shop callers pass their count minus one, and the level
    // start passes the highest unlocked floor.
    if (arg >= 0 && arg <= max) return true;
    ov_log(1, "core", "ui action %s: argument %d out of range 0..%d, ignored", what, arg, max);
    return false;
}

// Walks the menus after a run: summary to results, results to lovers, and lovers back to results.
// The ending is slipped in before lovers the first time the player leaves the building with the
// top card.
static void flow_continue(game_context_t* ctx) {
    if (ctx->phase == GAME_PHASE_LOVERS) {
        screen_lovers_reset();
        flow_goto(ctx, GAME_PHASE_RESULTS);
        return;
    }
    if (ctx->phase == GAME_PHASE_SUMMARY) {
        screen_summary_reset();
        flow_goto(ctx, GAME_PHASE_RESULTS);
        return;
    }
    // ctx->run still holds the finished run here, since only building a new one replaces it.
    if (ctx->run.top_card && ctx->run.end_reason == HEIST_END_LEFT && !g_progress.ending_seen) {
        flow_set_phase(ctx, GAME_PHASE_ENDING);
        ctx->ending_time = 0.0f;
        return;
    }
    // flow_goto runs no leave hooks, so the reset is made by hand. The ending branch above needs
    // none, as flow_set_phase does it.
    if (ctx->phase == GAME_PHASE_RESULTS) screen_results_reset();
    flow_goto(ctx, GAME_PHASE_LOVERS);
}

static void flow_take_action(game_context_t* ctx) {
    uint8_t action = ctx->ui_action;
    int32_t arg = ctx->ui_action_arg;
    // Cleared before the action runs, so one press is carried out once.
    ctx->ui_action = UI_ACTION_NONE;
    switch (action) {
        case UI_ACTION_BUY_UPGRADE:
            if (flow_arg_ok("buy upgrade", arg, PROGRESS_UPGRADE_COUNT - 1) && progress_buy_upgrade((uint32_t)arg))
                audio_play_ui_buy();
            break;
        case UI_ACTION_BUY_TIER:
            if (progress_buy_hacking()) audio_play_ui_buy();
            break;
        case UI_ACTION_BUY_OUTFIT:
            if (flow_arg_ok("buy outfit", arg, PROGRESS_OUTFIT_COUNT - 1) && progress_buy_outfit((uint32_t)arg))
                audio_play_ui_buy();
            break;
        case UI_ACTION_EQUIP_OUTFIT:
            if (flow_arg_ok("equip outfit", arg, PROGRESS_OUTFIT_COUNT - 1)) progress_equip_outfit((uint32_t)arg);
            break;
        case UI_ACTION_CONTINUE:
            flow_continue(ctx);
            break;
        case UI_ACTION_START_LEVEL:
            if (!flow_arg_ok("start level", arg, progress_floor_unlocked())) break;
            flow_start_level(ctx, arg);
            flow_begin_intro(ctx, !progress_intro_seen());
            break;
        case UI_ACTION_RESUME:
            ctx->paused = 0;
            break;
        case UI_ACTION_RESTART:
            flow_restart_level(ctx);
            break;
        case UI_ACTION_QUIT_RUN:
            // A run that is already over keeps its end reason and reaches the summary on its own
            // timer.
            if (ctx->phase != GAME_PHASE_RUN || ctx->run.run_over) break;
            // This reason differs from HEIST_END_LEFT, so flow_commit_results pays only half of
            // the loot.
            heist_end_run(&ctx->run, HEIST_END_ABORTED);
            flow_goto(ctx, GAME_PHASE_SUMMARY);
            break;
        case UI_ACTION_APPLY_SETTINGS: {
            float value = ctx->ui_action_value;
            if (!(value >= 0.0f)) value = 0.0f;  // also a NaN
            if (value > 1.0f) value = 1.0f;
            // The profile holds whole percent, rounded rather than cut: 0.456 becomes 46, not 45.
            g_progress.mouse_sensitivity = (int32_t)lroundf(value * 100.0f);
            g_progress.screen_shake = ui_screen_shake() ? 1 : 0;
            game_save_mark_dirty();
            flow_apply_settings();
            break;
        }
        // Marks the ending as seen before moving on, so the next continue goes straight to lovers.
        case UI_ACTION_ENDING_SEEN:
            g_progress.ending_seen = 1;
            game_save_mark_dirty();
            if (ctx->phase == GAME_PHASE_RESULTS) screen_results_reset();
            if (ctx->phase == GAME_PHASE_SUMMARY) screen_summary_reset();
            flow_goto(ctx, GAME_PHASE_LOVERS);
            break;
        default:
            break;
    }
}

// Space counts on every device. A held pointer counts only while the touch controls are shown, so
// a mouse button does not skip the intro.
bool flow_skip_held(const input_snapshot_t* snapshot) {
    if (ov_input_key_down(OV_KEY_SPACE)) return true;
    if (!input_touch_state()->visible) return false;
    for (int32_t i = 0; i < OV_INPUT_POINTERS; i++) {
        const input_pointer_t* p = &snapshot->pointers[i];
        if (p->active && p->buttons[0].down) return true;
    }
    return false;
}

static void flow_run_frame(game_context_t* ctx, const input_snapshot_t* snapshot, float dt) {
    // Returns straight after the restart: the input of this frame belongs to the old run and must
    // not step the new one.
    if (snapshot->r_pressed && !ctx->paused) {
        flow_restart_level(ctx);
        return;
    }
    if (ctx->paused) return;
    player_intent_t intent;
    player_input_intent(&intent, snapshot);
    // A click on a UI element must not also throw a punch. With the touch controls shown the
    // intent is left as it came.
    if (ui_wants_pointer() && !input_touch_state()->visible) intent.punch = 0;
    // 1.0 at 50 %, about 0.35 at 0 % and 2.83 at 100 %.
    float factor = exp2f(((float)g_progress.mouse_sensitivity / 100.0f - 0.5f) * 3.0f);
    intent.look_dx *= factor;
    intent.look_dy *= factor;
    // The run moves first, so the camera follows this frame's positions and not the last one's.
    heist_step(&ctx->run, &intent, dt);
    camera_update(&ctx->camera, &ctx->run, dt);
    // Stepping goes on after the end, which lets the last moments play out until the timer reaches
    // the summary.
    if (ctx->run.run_over) {
        ctx->run_over_time += dt;
        if (ctx->run_over_time >= k_run_to_summary) flow_set_phase(ctx, GAME_PHASE_SUMMARY);
    }
}

static void flow_intro_frame(game_context_t* ctx, const input_snapshot_t* snapshot, float dt) {
    // Letting go drops the hold to zero: 0.5 s, a release and another 0.3 s do not add up to a
    // skip.
    s_flow.skip_hold = flow_skip_held(snapshot) ? s_flow.skip_hold + dt : 0.0f;
    if (ctx->time_in_phase >= ctx->intro_length || s_flow.skip_hold >= k_skip_hold) {
        // Cleared so that the next intro does not begin with a hold already counted.
        s_flow.skip_hold = 0.0f;
        flow_begin_play(ctx);
        // The intro has been steering the camera; this gives it back to the run without letting
        // time pass.
        camera_update(&ctx->camera, &ctx->run, 0.0f);
        return;
    }
    if (ctx->intro.uses_table)
        flow_intro_camera(ctx);
    else
        flow_route_camera(ctx);
}

// One step of the game, in a fixed order: rotation hold, keys that open windows, the pending
// action, then the phase itself. The hold and an open window both return early, so neither phase
// time nor the run advances under them.
void flow_update(game_context_t* ctx, const input_snapshot_t* snapshot, float dt) {
    // The rotate-device hold freezes everything.
    uint8_t compact = input_touch_state()->compact;
    if (compact != s_flow.last_compact) {
        s_flow.last_compact = compact;
        // Turning the device back restores the paused flag rather than plain sound, so a paused
        // game stays silent.
        audio_set_paused(compact ? 1 : ctx->paused);
    }
    if (compact) {
        flow_inputs_off();
        return;
    }
    if (snapshot->any_input) audio_unlock();
    // Opened before the window check below, so the run is already frozen in this same step.
    if (ctx->phase == GAME_PHASE_RUN && !ctx->paused && !ctx->run.run_over && ov_input_key_pressed(OV_KEY_H))
        flow_open_howto(ctx);
    uint8_t phase = ctx->phase;
    bool escape_phase = phase == GAME_PHASE_RUN || phase == GAME_PHASE_RESULTS || phase == GAME_PHASE_LOVERS ||
                        phase == GAME_PHASE_SUMMARY;
    // Opening settings clears the pending action, so Escape is ignored while a quit waits to be
    // carried out.
    if (!ctx->settings_open && !ctx->howto_open && ctx->ui_action != UI_ACTION_QUIT_RUN && snapshot->escape_pressed &&
        escape_phase)
        flow_open_settings(ctx);
    // An open window holds the pending action until it closes.
    if (ctx->settings_open || ctx->howto_open) {
        flow_inputs_off();
        return;
    }
    flow_take_action(ctx);
    // Counted after the action, so a phase entered by it starts with this step's dt rather than
    // zero.
    ctx->time_in_phase += dt;

    // Worked out after the action, which may have changed the phase or the pause. A change made by
    // the phase step below shows in these switches one step later.
    bool playing = ctx->phase == GAME_PHASE_RUN && !ctx->paused;
    input_set_touch_enabled(playing && !ctx->run.run_over);
    input_set_capture_allowed(playing && !ctx->run.run_over && !ui_wants_pointer());

    switch (ctx->phase) {
        case GAME_PHASE_ENDING:
            // The ending's clock runs 1.2 times as fast as real time: 10 seconds shown count as
            // 12.
            ctx->ending_time += 1.2f * dt;
            break;
        case GAME_PHASE_RUN:
            flow_run_frame(ctx, snapshot, dt);
            break;
        case GAME_PHASE_INTRO:
            flow_intro_frame(ctx, snapshot, dt);
            break;
        default:
            break;
    }
}

// A named command interface for tools; nothing in the game calls it.
void flow_screen_command(game_context_t* ctx, const char* name) {
    if (!name) return;
    if (!strcmp(name, "settings")) {
        flow_open_settings(ctx);
    } else if (!strcmp(name, "settings_close")) {
        // The same closing steps as flow_close_settings in the UI driver; keep the two alike.
        ctx->settings_open = 0;
        ctx->paused = ctx->settings_saved_paused;
        ctx->settings_return_focus = 1;
        audio_set_paused(ctx->paused);
        ui_close_modals();
    } else if (!strcmp(name, "run") || !strcmp(name, "howto")) {
        flow_start_level(ctx, ctx->floor);
        flow_set_phase(ctx, GAME_PHASE_RUN);
        // The first letter tells the two commands apart. On a first play flow_set_phase has
        // already opened the how-to; opening it again would save paused as 1, and closing it would
        // then leave the run paused.
        if (name[0] == 'h' && !ctx->howto_open) flow_open_howto(ctx);
    } else if (!strcmp(name, "pause")) {
        ctx->paused = 1;
        // The run screen prefers the how-to over the pause window, so it must be closed for the
        // pause to show.
        ctx->howto_open = 0;
    } else if (!strcmp(name, "summary")) {
        flow_set_phase(ctx, GAME_PHASE_SUMMARY);
    } else if (!strcmp(name, "results")) {
        flow_set_phase(ctx, GAME_PHASE_RESULTS);
    } else if (!strcmp(name, "lovers")) {
        flow_set_phase(ctx, GAME_PHASE_LOVERS);
    } else if (!strcmp(name, "ending")) {
        flow_set_phase(ctx, GAME_PHASE_ENDING);
        ctx->ending_time = 0.0f;
    } else if (!strcmp(name, "intro")) {
        flow_start_level(ctx, ctx->floor);
        // Asks for the first-time intro whatever the profile says.
        flow_begin_intro(ctx, 1);
    }
}

void game_release_run(game_context_t* ctx) { heist_destroy_world(&ctx->run); }
