// Stand-ins until the heist run module lands: a run that builds nothing and never ends by itself.
// Weak, so that the real definitions win wherever both are linked.
#include <cstring>

#include "game/app/stubs_heist.h"

#define STUB __attribute__((weak))

STUB void heist_build(heist_run_t* run, int32_t floor, upgrades_t* upgrades, uint32_t seed, int32_t banked_cards,
                      uint8_t first_run) {
    (void)upgrades, (void)banked_cards, (void)first_run;
    memset(run, 0, sizeof(*run));
    run->floor = floor;
    run->seed = (int32_t)seed;
    run->level = level_def(floor);
}
STUB void heist_destroy_world(heist_run_t* run) { run->world = {}; }
STUB void heist_step(heist_run_t* run, const player_intent_t* intent, float dt) {
    (void)intent;
    run->run_time += dt;
}
STUB void heist_end_run(heist_run_t* run, uint8_t reason) {
    if (run->run_over) return;
    run->run_over = 1;
    run->end_reason = reason;
}
STUB int32_t heist_loot_value(const heist_run_t* run) { return run->score + run->empty_containers; }
STUB void heist_update_hud_state(heist_run_t* run, int32_t wallet) { (void)run, (void)wallet; }
STUB uint8_t heist_at_home(const heist_run_t* run) { return run->prev_in_start_room; }
STUB player_intent_t player_input_intent(player_intent_t* out, const input_snapshot_t* snapshot) {
    player_intent_t intent = {};
    intent.move_forward = (float)(snapshot->w_down - snapshot->s_down) + snapshot->stick_forward;
    intent.move_right = (float)(snapshot->d_down - snapshot->a_down) + snapshot->stick_right;
    intent.look_dx = snapshot->look_dx;
    intent.look_dy = snapshot->look_dy;
    intent.turn = (float)(snapshot->x_down - snapshot->z_down);
    intent.jump = snapshot->jump_pressed;
    intent.interact = snapshot->interact_pressed;
    intent.interact_held = snapshot->interact_down;
    intent.punch = snapshot->punch_pressed;
    if (out) *out = intent;
    return intent;
}
STUB void camera_update(follow_camera_t* camera, heist_run_t* run, float dt) { (void)camera, (void)run, (void)dt; }
