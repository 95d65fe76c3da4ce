#pragma once
// How the flow fills the records the screens and the HUD draw from, and the world prompts.
#include <cstdint>

#include "game/records/hud_snapshot.h"
#include "game/records/screen_records.h"

struct game_context_t;
struct heist_run_t;
struct level_def_t;

// Record builders.
void flow_results_input(const game_context_t* ctx, screen_results_input_t* out);
void flow_lovers_input(const game_context_t* ctx, screen_lovers_input_t* out);
void flow_summary_input(const game_context_t* ctx, screen_summary_input_t* out);
void flow_ending_input(const game_context_t* ctx, screen_ending_input_t* out);
// A floor's state for the lover selection (floors beyond the game's are unavailable).
int32_t flow_floor_state(int32_t floor);
// The number of cards a floor's first run would offer (layout picked with run seed 0).
int32_t flow_floor_card_estimate(const level_def_t* level);

// World prompts and the touch-controls label of the run frame.
void flow_hack_prompt(const heist_run_t* run, const hud_snapshot_t* hud);
void flow_world_prompt(const heist_run_t* run, const hud_snapshot_t* hud);
void flow_touch_controls(const heist_run_t* run, const hud_snapshot_t* hud);
// The level intro's black overlay: alpha x 255 on UI layer 40; nothing for 0 or less.
void flow_intro_fade(float alpha);
void hack_prompt_draw(const void* payload);
void world_prompt_draw(const void* payload);
// Copies text into out (capacity bytes with the terminator), cutting only between UTF-8 sequences.
// Returns the bytes copied.
uint32_t flow_copy_text(char* out, uint32_t capacity, const char* text);

// The prompt text kind of a run's prompt code.
int32_t hud_prompt_kind(uint8_t prompt_code);
void flow_hud_snapshot(game_context_t* ctx, float dt, hud_snapshot_t* out);
// Forgets the last run seen (tests; a new program life).
void hud_snapshot_reset(void);
