// Once per frame after the flow step: commit a finished run's results, keep the banked cards and
// the HUD block current, and give the audio director the frame's listener, heart and music state.
#include "game/app/game_context.h"
#include "game/heist/camera.h"
#include "game/heist/player.h"
#include "game/audio/director.h"
#include "game/save/progress.h"

// Pays a finished run into the profile and fills in what the results screen shows. The committed
// flag inside results makes a second call return 0 without paying again.
uint8_t flow_commit_results(run_results_t* results, const run_results_t* source) {
    if (results->committed) return 0;
    *results = *source;
    // Set after the copy, which would otherwise overwrite it with the source's flag.
    results->committed = 1;
    int32_t before = progress_premium();
    // A run that did not end by leaving the building pays half.
    bool halve = results->end_reason != HEIST_END_LEFT;
    int32_t payout = progress_run_payout(results->loot_value, halve);
    progress_credit_run(results->loot_value, halve);
    // Read back from the profile, so the credit is what the wallet really gained. Loot of 1000 at
    // half pays 500; if the wallet has room for 300, credited is 300, lost is 700 and capped is
    // set.
    results->wallet = progress_premium();
    results->credited = results->wallet - before;
    results->lost = results->loot_value - results->credited;
    results->capped = results->credited < payout;
    progress_add_floor_run((uint32_t)results->floor);
    // Only floors 0 and 1 open the one above, and only when the prize was carried out.
    if (results->end_reason == HEIST_END_LEFT && results->prize_taken && results->floor <= 1) {
        int32_t was = progress_floor_unlocked();
        progress_unlock_floor(results->floor + 1);
        int32_t now = progress_floor_unlocked();
        // Stored counting from one: when floor index 1 opens, the value is 2. A floor that was
        // already open leaves the field alone.
        if (now > was) results->unlocked_floor = now + 1;
    }
    return 1;
}

// Results, summary and ending share mode 2.
static int32_t flow_music_mode(const game_context_t* ctx) {
    switch (ctx->phase) {
        case GAME_PHASE_INTRO: return 0;
        case GAME_PHASE_RUN: return 1;
        case GAME_PHASE_LOVERS: return 3;
        default: return 2;
    }
}

void flow_audio_update(game_context_t* ctx, float dt) {
    heist_run_t* run = &ctx->run;
    // The run stays over for many frames, so the flag lets only the first of them commit.
    if (run->run_over && !ctx->results_committed) {
        ctx->results_committed = 1;
        run_results_t source = {};
        source.prize_taken = run->prize_taken;
        source.top_card = run->top_card;
        source.end_reason = run->end_reason;
        source.floor = run->floor;
        for (int32_t i = 0; i < 8; i++) source.cards_by_model[i] = run->cards_by_model[i];
        source.prize_boxes = run->prize_boxes;
        source.server_racks = run->server_racks;
        source.empty_containers = run->empty_containers;
        int32_t loot = heist_loot_value(run);
        source.loot_value = loot > 0 ? loot : 0;  // a payout is never negative
        source.run_time = run->run_time;
        flow_commit_results(&ctx->results, &source);
    }
    if (run->floor >= 0 && run->floor < PROGRESS_FLOOR_COUNT) {
        int32_t banked = progress_floor_banked_cards((uint32_t)run->floor);
        // cards_banked is the run's total, so only the difference is added: 5 against a stored 3
        // adds 2, and the next frame adds nothing.
        if (run->cards_banked > banked) progress_add_banked_cards((uint32_t)run->floor, run->cards_banked - banked);
    }
    // Comes after the commit, so the HUD shows the wallet with the payout in it.
    heist_update_hud_state(run, progress_premium());

    audio_frame_t frame = {};
    frame.dt = dt;
    const follow_camera_t* cam = &ctx->camera;
    frame.listener_position[0] = cam->eye_x;
    frame.listener_position[1] = cam->eye_y;
    frame.listener_position[2] = cam->eye_z;
    // Eye to target, not scaled to length 1.
    frame.listener_forward[0] = cam->target_x - cam->eye_x;
    frame.listener_forward[1] = cam->target_y - cam->eye_y;
    frame.listener_forward[2] = cam->target_z - cam->eye_z;
    // A run without a heart meter gives 0 instead of dividing by zero.
    frame.heart_fraction = run->meter.heart_max > 0.0f ? run->meter.heart_left / run->meter.heart_max : 0.0f;
    frame.heart_low = run->meter.low;
    frame.at_home = run->in_start_room;
    frame.gameplay_active = ctx->phase == GAME_PHASE_RUN && !run->run_over && !ctx->paused &&
                            !input_touch_state()->compact;
    frame.music_mode = flow_music_mode(ctx);
    // The queue points at the run's own events and holds no copy, so the director must read them
    // while the run still exists.
    audio_event_queue_t queue = {run->events, run->event_count};
    audio_director_update(&queue, &frame);
}
