// Stand-ins until the screen records and world prompts land: records carry the profile's basics,
// prompts draw nothing. Weak, so that the real definitions win wherever both are linked.
#include <cstring>

#include "game/app/game_context.h"
#include "game/app/stubs_screens.h"
#include "game/save/progress.h"
#include "game/scene/scene.h"

// Fills the HUD and screen records with a few values read straight from the run and the profile,
// and leaves the prompts, fade and touch controls as empty calls. Nothing is kept between calls.
#define STUB __attribute__((weak))

STUB void flow_hud_snapshot(game_context_t* ctx, float dt, hud_snapshot_t* out) {
    (void)dt;
    // Clears the fields not set here, prompt_kind among them.
    memset(out, 0, sizeof(*out));
    // Stores the pointer, not a copy of the matrix.
    out->view_projection = scene_view_projection();
    out->heart = ctx->run.meter.heart_left;
    out->heart_max = ctx->run.meter.heart_max;
    out->heart_start_max = ctx->run.meter.heart_capacity;
    out->score = ctx->run.score;
}
STUB void flow_results_input(const game_context_t* ctx, screen_results_input_t* out) {
    (void)ctx;
    memset(out, 0, sizeof(*out));
    out->wallet = progress_premium();
    out->outfit_count = (int32_t)progress_outfit_count();
    out->outfit_equipped = progress_outfit_equipped();
    out->preview_shown = scene_dressing_room_ready();
}
STUB void flow_lovers_input(const game_context_t* ctx, screen_lovers_input_t* out) {
    (void)ctx;
    out->floor_unlocked = progress_floor_unlocked();
}
// The record points into the context, so it must not outlive it, and later changes to the results
// show through it.
STUB void flow_summary_input(const game_context_t* ctx, screen_summary_input_t* out) { out->results = &ctx->results; }
STUB void flow_hack_prompt(const heist_run_t* run, const hud_snapshot_t* hud) { (void)run, (void)hud; }
STUB void flow_world_prompt(const heist_run_t* run, const hud_snapshot_t* hud) { (void)run, (void)hud; }
STUB void flow_intro_fade(float alpha) { (void)alpha; }
STUB void flow_touch_controls(const heist_run_t* run) { (void)run; }
