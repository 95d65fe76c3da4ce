#pragma once
// The single game record g_game and the phase flow that drives it: phases, overlays, pending UI
// actions, the level intro fields, the run results and the per-frame flow step.
#include <cstdint>

#include "game/app/game_input.h"
#include "game/heist/camera.h"
#include "game/heist/run.h"

enum game_phase_t : uint8_t {
    GAME_PHASE_INTRO = 0,
    GAME_PHASE_RUN = 1,
    GAME_PHASE_RESULTS = 2,
    GAME_PHASE_LOVERS = 3,
    GAME_PHASE_ENDING = 4,
    GAME_PHASE_SUMMARY = 5,
};

// What a screen asked for; carried out by the next flow step.
enum ui_action_t : uint8_t {
    UI_ACTION_NONE = 0,
    UI_ACTION_BUY_UPGRADE = 1,
    UI_ACTION_BUY_TIER = 2,
    UI_ACTION_BUY_OUTFIT = 3,
    UI_ACTION_EQUIP_OUTFIT = 4,
    UI_ACTION_CONTINUE = 5,
    UI_ACTION_START_LEVEL = 6,
    UI_ACTION_RESUME = 7,
    UI_ACTION_RESTART = 8,
    UI_ACTION_QUIT_RUN = 9,
    UI_ACTION_APPLY_SETTINGS = 10,
    UI_ACTION_ENDING_SEEN = 11,
};

// The level-intro camera state, written by the intro phase every frame.
struct level_intro_t {
    uint8_t uses_table;  // scripted per-floor intro
    uint8_t second_shot;
    uint8_t middle_beat;
    uint8_t reserved;
    float fade;  // black overlay alpha 0..1
    float actor1_x, actor1_z, actor1_yaw, actor1_speed_x;
    float actor2_x, actor2_z, actor2_yaw, actor2_speed_x;
};

// The finished run as the summary shows it; committed once per run.
struct run_results_t {
    uint8_t committed;
    uint8_t prize_taken;
    uint8_t top_card;
    uint8_t capped;  // the wallet cap ate part of the payout
    int32_t end_reason;
    int32_t floor;
    int32_t unlocked_floor;  // new highest unlocked floor + 1 when this run raised it, else 0
    int32_t cards_by_model[8];
    int32_t prize_boxes, server_racks;
    int32_t empty_containers;
    int32_t loot_value;
    int32_t credited;
    int32_t lost;
    int32_t wallet;
    float run_time;
};
static_assert(sizeof(run_results_t) == 80, "run_results_t is 80 bytes");

struct game_context_t {
    float clock;
    heist_run_t run;
    follow_camera_t camera;
    // Flow fields: flow_init zeroes everything from phase to ui_screens_mounted.
    uint8_t phase;
    uint8_t paused;
    uint8_t settings_open;
    uint8_t settings_saved_paused;
    uint8_t settings_return_focus;
    uint8_t howto_open;
    uint8_t howto_saved_paused;
    float time_in_phase;
    float intro_length;
    uint8_t intro_first_time;
    level_intro_t intro;
    float run_over_time;
    float ending_time;
    int32_t floor;
    uint32_t restarts;  // of the floor's current run, each of which gets a seed of its own
    uint8_t ui_action;
    int32_t ui_action_arg;
    float ui_action_value;
    uint8_t ui_screens_mounted;
    uint8_t results_committed;
    run_results_t results;
};

extern game_context_t g_game;

// Life of the record.
void game_context_reset(game_context_t* ctx);
void flow_init(game_context_t* ctx);
void game_clock_advance(game_context_t* ctx, float dt);

// The per-frame flow step and its phase changes.
void flow_update(game_context_t* ctx, const input_snapshot_t* snapshot, float dt);
void flow_set_phase(game_context_t* ctx, uint8_t phase);
void flow_start_level(game_context_t* ctx, int32_t floor);
void flow_restart_level(game_context_t* ctx);
void flow_begin_play(game_context_t* ctx);
void flow_open_howto(game_context_t* ctx);
void flow_open_settings(game_context_t* ctx);
const char* flow_phase_name(const game_context_t* ctx);
void flow_screen_command(game_context_t* ctx, const char* name);
// Master, music and sound volumes and the language from the profile.
void flow_apply_settings(void);
// Skip input of the film and the level intro: Space, or on touch screens any finger down.
bool flow_skip_held(const input_snapshot_t* snapshot);
// The intro skip hold in seconds, for the skip hint.
float flow_intro_skip_hold(void);

// The UI of the frame (after the scene draw) and the one-time UI-screens pack mount.
void flow_ui_driver(game_context_t* ctx, float dt);
void flow_ui_frame(game_context_t* ctx, const input_snapshot_t* snapshot);
void flow_mount_ui_screens(game_context_t* ctx);
void flow_ui_screens(game_context_t* ctx);

// Results and audio, once per frame after the flow step.
void flow_audio_update(game_context_t* ctx, float dt);
// 1 when it committed now, 0 when the record was already committed.
uint8_t flow_commit_results(run_results_t* results, const run_results_t* source);

// Destroys the run's physics world (at exit).
void game_release_run(game_context_t* ctx);
