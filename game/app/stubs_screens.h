#pragma once
// Stand-in declarations of what the UI driver builds for the screens each frame: the HUD snapshot,
// the screens' input records and the world prompts. Their owning module replaces this file and
// stubs_screens.cpp; the records here hold only the fields the driver itself fills.
#include <cstdint>

struct game_context_t;
struct heist_run_t;

struct hud_snapshot_t {
    const float* view_projection;
    float heart, heart_max, heart_start_max;
    int32_t score;
    int32_t prompt_kind;
};

struct screen_results_input_t {
    int32_t wallet;
    int32_t outfit_count;
    int32_t outfit_equipped;
    uint8_t preview_shown;
};
struct screen_results_result_t {
    int32_t code;  // 1 upgrade, 2 tier, 3 buy outfit, 4 equip outfit, 5 continue
    int32_t index;
};
struct screen_lovers_input_t {
    int32_t floor_unlocked;
};
struct screen_summary_input_t {
    const void* results;  // the context's run_results_t
};
struct screen_ending_input_t {
    int32_t runs;
    int32_t money_total;
    float ending_time;
};
struct screen_pause_input_t {
    float sensitivity;   // 0..1
    float second_value;  // handed back unchanged
};
struct screen_pause_result_t {
    int32_t code;  // 1 resume, 2 restart, 3 values changed, 4 how-to, 5 settings
    float sensitivity;
    float second_value;
};

void flow_hud_snapshot(game_context_t* ctx, float dt, hud_snapshot_t* out);
void flow_results_input(const game_context_t* ctx, screen_results_input_t* out);
void flow_lovers_input(const game_context_t* ctx, screen_lovers_input_t* out);
void flow_summary_input(const game_context_t* ctx, screen_summary_input_t* out);
void flow_hack_prompt(const heist_run_t* run, const hud_snapshot_t* hud);
void flow_world_prompt(const heist_run_t* run, const hud_snapshot_t* hud);
void flow_intro_fade(float alpha);
// The touch-controls screen with the label, carrying flag and progress of the current interaction.
void flow_touch_controls(const heist_run_t* run);
