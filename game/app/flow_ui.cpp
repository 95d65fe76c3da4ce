// The UI driver: one UI frame per drawn frame. Screens return results; the driver turns them into a
// pending action that the next flow step carries out. Windows that only open or close are handled here.
#include <cmath>
#include <cstdio>

#include "engine/core/app.h"
#include "engine/core/log.h"
#include "game/app/app.h"
#include "game/app/flow_records.h"
#include "game/app/game_context.h"
#include "game/audio/director.h"
#include "game/save/game_save.h"
#include "game/save/progress.h"
#include "game/ui/hud.h"
#include "game/ui/i18n_catalog.h"
#include "game/ui/touch_controls.h"
#include "game/ui/ui_runtime.h"
#include "game/ui/ui_screens.h"

// There is a single slot, so a later call in the same frame replaces an earlier one. The flow step
// reads it next time round. ui_action_value is left alone; the one action that needs it sets it
// separately.
static void flow_set_action(game_context_t* ctx, uint8_t action, int32_t arg) {
    ctx->ui_action = action;
    ctx->ui_action_arg = arg;
}

// Puts back the pause state from before the window opened. The return-focus flag gives the
// settings button the focus and keeps navigation from the screen beneath until a direction key is
// pressed.
static void flow_close_settings(game_context_t* ctx) {
    ctx->settings_open = 0;
    ctx->paused = ctx->settings_saved_paused;
    ctx->settings_return_focus = 1;
    audio_set_paused(ctx->paused);
    ui_close_modals();
}

static void flow_results_screen(game_context_t* ctx) {
    screen_results_input_t in;
    flow_results_input(ctx, &in);
    // The screen packs its result as index << 32 | code.
    uint64_t r = screen_results(&in);
    // The low half is the code and the high half the index: (2 << 32) | 1 buys upgrade 2.
    int32_t code = (int32_t)(uint32_t)r, index = (int32_t)(uint32_t)(r >> 32);
    switch (code) {
        case 1: flow_set_action(ctx, UI_ACTION_BUY_UPGRADE, index); break;
        case 2: flow_set_action(ctx, UI_ACTION_BUY_TIER, 0); break;
        case 3: flow_set_action(ctx, UI_ACTION_BUY_OUTFIT, index); break;
        case 4: flow_set_action(ctx, UI_ACTION_EQUIP_OUTFIT, index); break;
        case 5: flow_set_action(ctx, UI_ACTION_CONTINUE, 0); break;
        default: break;
    }
}

static void flow_lovers_screen(game_context_t* ctx) {
    screen_lovers_input_t in;
    flow_lovers_input(ctx, &in);
    int32_t r = screen_lovers(&in);
    // -2 goes back to the results. Other values outside the floor range, such as no choice yet,
    // set no action.
    if (r == -2) {
        flow_set_action(ctx, UI_ACTION_CONTINUE, 0);
    } else if (r >= 0 && r < PROGRESS_FLOOR_COUNT) {
        // A floor the player has not unlocked is never started.
        if (r <= progress_floor_unlocked())
            flow_set_action(ctx, UI_ACTION_START_LEVEL, r);
        else
            ov_log(1, "core", "lover selection: floor %d is locked, ignored", r);
    }
}

static void flow_run_screen(game_context_t* ctx, float dt) {
    const touch_controls_t* touch = input_touch_state();
    hud_snapshot_t hud;
    flow_hud_snapshot(ctx, dt, &hud);
    hud_draw(&hud);
    // The HUD itself stays visible while paused; only the prompts and touch labels disappear.
    if (!ctx->paused) {
        flow_hack_prompt(&ctx->run, &hud);
        flow_world_prompt(&ctx->run, &hud);
        flow_touch_controls(&ctx->run, &hud);
    }
    // Asks for a click only while the pointer is not yet ready, and not with touch controls, a
    // window, a pause or a finished run.
    if (!input_pointer_ready() && !touch->visible && !ctx->paused && !ctx->settings_open && !ctx->howto_open &&
        !ctx->run.run_over)
        screen_click_to_play();

    if (ctx->howto_open) {
        if (screen_howto()) {
            ctx->howto_open = 0;
            // The first closing is remembered in the profile, which stops flow_set_phase from
            // opening the how-to again.
            if (!g_progress.howto_seen) {
                g_progress.howto_seen = 1;
                game_save_mark_dirty();
            }
            ctx->paused = ctx->howto_saved_paused;
            audio_set_paused(ctx->paused);
        }
    } else if (ctx->paused && !ctx->settings_open) {
        screen_pause_input_t in = {(float)g_progress.mouse_sensitivity / 100.0f, (float)g_progress.volume / 100.0f};
        screen_pause_result_t out = {};
        screen_pause(&out, &in);
        switch (out.code) {
            case 1:
                flow_set_action(ctx, UI_ACTION_RESUME, 0);
                // Sound returns at once, while ctx->paused is cleared by the next flow step.
                audio_set_paused(0);
                break;
            case 2:
                flow_set_action(ctx, UI_ACTION_RESTART, 0);
                audio_set_paused(0);
                break;
            case 3:
                flow_set_action(ctx, UI_ACTION_APPLY_SETTINGS, 0);
                // A fraction from 0 to 1; the flow step clamps it before it reaches the profile.
                ctx->ui_action_value = out.sensitivity;
                break;
            // Saves paused as 1, so closing the how-to comes back to this window.
            case 4: flow_open_howto(ctx); break;
            case 5: flow_open_settings(ctx); break;
            default: break;
        }
    }
}

static void flow_settings_window(game_context_t* ctx, const ui_nav_input_t* nav) {
    // On the frame after opening, the navigation input is withheld, because the press that opened
    // the window may still be in it.
    if (g_ui_settings_opened)
        g_ui_nav = {};
    else
        g_ui_nav = *nav;
    g_ui_settings_opened = 0;
    ui_settings_state_t in = {};
    in.music_volume = (float)g_progress.music_volume / 100.0f;
    in.sound_volume = (float)g_progress.sound_volume / 100.0f;
    in.language = g_progress.language;
    // Quitting is offered only during a live run, the same condition under which the flow step
    // accepts it.
    in.abort_allowed = ctx->phase == GAME_PHASE_RUN && !ctx->run.run_over;
    ui_settings_state_t out = ui_settings_modal(&in);
    if (out.changed) {
        // Values from the window are clamped: the profile holds 0..100 and language 0..1.
        float music = std::isfinite(out.music_volume) ? fminf(fmaxf(out.music_volume, 0.0f), 1.0f) : in.music_volume;
        // A NaN or infinite value keeps the stored volume instead of being clamped.
        float sound = std::isfinite(out.sound_volume) ? fminf(fmaxf(out.sound_volume, 0.0f), 1.0f) : in.sound_volume;
        g_progress.music_volume = (int32_t)lroundf(music * 100.0f);
        g_progress.sound_volume = (int32_t)lroundf(sound * 100.0f);
        g_progress.language = out.language == 1 ? 1 : 0;
        game_save_mark_dirty();
        flow_apply_settings();
    }
    if (out.abort_confirmed) {
        flow_close_settings(ctx);
        // The driver has already put back the earlier action, so setting the quit here lets it
        // survive to the next flow step.
        flow_set_action(ctx, UI_ACTION_QUIT_RUN, 0);
    } else if (out.closed) {
        flow_close_settings(ctx);
    }
}

static void flow_top_bar(game_context_t* ctx, const ui_nav_input_t* nav) {
    // The driver may have emptied the navigation for the screen beneath; the bar gets the real
    // input back, so its focused button can still be pressed.
    g_ui_nav = *nav;
    ui_rect_t settings;
    if (ctx->phase == GAME_PHASE_RUN)
        hud_settings_button_rect(&settings);
    else if (ctx->phase == GAME_PHASE_SUMMARY)
        screen_summary_settings_button_rect(&settings);
    else
        screen_menu_settings_button_rect(&settings);
    ui_set_key_badges(ctx->phase == GAME_PHASE_RUN);
    // The safe-area shift comes before the rectangle goes to the input code, so the area reported
    // there is the one drawn.
    settings = ui_safe_rect(settings);
    input_set_ui_rect_a(settings.x, settings.y, settings.w, settings.h);
    if (ui_settings_button(settings, ctx->settings_return_focus)) {
        flow_open_settings(ctx);
    } else if (ctx->phase == GAME_PHASE_RUN && !ctx->paused && !ctx->run.run_over) {
        ui_rect_t howto;
        ui_howto_button_rect(&howto, &settings, input_touch_state()->visible);
        howto = ui_safe_rect(howto);
        input_set_ui_rect_b(howto.x, howto.y, howto.w, howto.h);
        if (ui_howto_button(howto)) flow_open_howto(ctx);
    }
}

// A run whose progress does not reach the save says so once, for a few seconds of shown time.
static void flow_save_notice(float dt) {
    static float shown = -1.0f;  // seconds on screen; -1 until the notice is due
    const float length = 6.0f;
    // Once started, the notice runs to its end even if the held state clears. After six seconds
    // shown stays at the limit, so it does not come back.
    if (shown < 0.0f && !game_save_progress_held()) return;
    if (shown >= length) return;
    shown = fmaxf(shown, 0.0f) + dt;
    // Fades in over a quarter second and out over the last half: 0.1 s gives 0.4, 3 s gives 1, and
    // 5.75 s gives 0.5.
    float alpha = fminf(1.0f, fminf(shown * 4.0f, (length - shown) * 2.0f));
    if (alpha <= 0.0f) return;
    const char* text = i18n_hint_progress_not_saved();
    float cw = g_ui_frame.canvas_w;
    float w = ui_text_width(text, 28).w + 48;
    // Alpha goes in the top byte. At most 235 of 255, the panel stays slightly see-through, while
    // the text reaches full strength.
    uint32_t a = (uint32_t)lroundf(alpha * 235.0f) << 24;
    // Top centre: between the heart and the top-bar buttons, clear of the bag row and the prompts.
    ui_draw_panel(UI_SPRITE_PANEL, cw / 2 - w / 2, 30, w, 60, a | 0x120a18u, 28, 0.6f);
    ui_draw_text(text, cw / 2, 60, 28, ((uint32_t)lroundf(alpha * 255.0f) << 24) | 0x9cd8ffu, 1, 29);
}

// Draws one UI frame in layers: the phase's screen, then the settings window or the top bar, then
// the save notice. It changes no phase itself; screens only leave actions, so the phase read at
// the start holds for the whole frame.
void flow_ui_driver(game_context_t* ctx, float dt) {
    ui_nav_input_t nav;
    ui_read_nav_input(&nav);
    uint8_t phase = ctx->phase;
    bool menu_phase = phase == GAME_PHASE_RESULTS || phase == GAME_PHASE_LOVERS || phase == GAME_PHASE_SUMMARY;
    bool began = (ctx->settings_open || ctx->howto_open || menu_phase) ? ui_frame_begin_menu(dt, &nav)
                                                                        : ui_frame_begin(dt, &nav);
    // No frame was begun, so ui_frame_end must not be called either.
    if (!began) return;
    // Emptied each frame, so a button that is not drawn this time leaves no rectangle behind to
    // catch input.
    input_set_ui_rect_a(0, 0, 0, 0);
    input_set_ui_rect_b(0, 0, 0, 0);
    if (input_touch_state()->portrait) {
        screen_rotate_device();
        // The early return still has to close the frame begun above.
        ui_frame_end();
        return;
    }
    // The key that closed the settings window must not also act on the screen beneath.
    if (ctx->settings_return_focus && (nav.up || nav.down || nav.left || nav.right)) ctx->settings_return_focus = 0;
    if (ctx->settings_open || (ctx->settings_return_focus && !ctx->howto_open)) g_ui_nav = {};
    // Taken before the screens run: one restores the action under an open settings window, the
    // other keeps the top bar away on the very frame the how-to closes.
    uint8_t action_before = ctx->ui_action;
    uint8_t howto_before = ctx->howto_open;

    switch (phase) {
        case GAME_PHASE_INTRO:
            // The black overlay belongs to the table-driven intro; the route camera has none.
            if (ctx->intro.uses_table) flow_intro_fade(ctx->intro.fade);
            // The divisor is the skip time of the flow step, so the hint is full at the moment the
            // intro ends.
            screen_intro_skip_hint(flow_intro_skip_hold() / 0.7f);
            break;
        case GAME_PHASE_ENDING: {
            screen_ending_input_t in;
            flow_ending_input(ctx, &in);
            if (screen_ending(&in)) flow_set_action(ctx, UI_ACTION_ENDING_SEEN, 0);
            break;
        }
        case GAME_PHASE_RESULTS: flow_results_screen(ctx); break;
        case GAME_PHASE_LOVERS: flow_lovers_screen(ctx); break;
        case GAME_PHASE_SUMMARY: {
            screen_summary_input_t in;
            flow_summary_input(ctx, &in);
            if (screen_summary(&in) == 1) flow_set_action(ctx, UI_ACTION_CONTINUE, 0);
            break;
        }
        case GAME_PHASE_RUN: flow_run_screen(ctx, dt); break;
        default: break;
    }

    if (ctx->settings_open) {
        // A screen result produced under the open window is discarded.
        ctx->ui_action = action_before;
        flow_settings_window(ctx, &nav);
    } else if ((phase == GAME_PHASE_RUN || menu_phase) && !howto_before && !ctx->howto_open) {
        flow_top_bar(ctx, &nav);
    }
    flow_save_notice(dt);
    ui_frame_end();
    // Hints are marked during drawing, so they are compared after the frame ends and the save is
    // touched only when something changed.
    uint32_t seen = ui_hints_seen();
    if (seen != g_progress.hints_seen) {
        g_progress.hints_seen = seen;
        game_save_mark_dirty();
    }
}

void flow_ui_frame(game_context_t* ctx, const input_snapshot_t* snapshot) {
    (void)snapshot;
    flow_ui_driver(ctx, g_ov_app.dt);
    // The per-frame play hook of touch-free play has nothing to do in this game.
}

// Does its work once; later calls return at the flag until flow_init clears it.
void flow_mount_ui_screens(game_context_t* ctx) {
    if (ctx->ui_screens_mounted) return;
    ctx->ui_screens_mounted = 1;
    audio_enable_music();
    char path[1024];
    // When the asset path cannot be resolved, the plain relative path is tried, which depends on
    // the working directory.
    if (!app_asset_path("assets/ui_screens.ovpack", path, sizeof(path))) snprintf(path, sizeof(path), "%s", "assets/ui_screens.ovpack");
    ui_load_screens_pack(path);
}

void flow_ui_screens(game_context_t* ctx) { flow_mount_ui_screens(ctx); }
