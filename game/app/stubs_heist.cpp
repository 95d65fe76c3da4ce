// Stand-ins until the player's input mapping and the run's follow camera land. Weak, so that the
// real definitions win wherever both are linked.
#include "game/app/stubs_heist.h"

#define STUB __attribute__((weak))

static float stub_axis(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

STUB player_intent_t player_input_intent(player_intent_t* out, const input_snapshot_t* snapshot) {
    player_intent_t intent = {};
    intent.move_forward = stub_axis((float)(snapshot->w_down - snapshot->s_down) + snapshot->stick_forward);
    intent.move_right = stub_axis((float)(snapshot->d_down - snapshot->a_down) + snapshot->stick_right);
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
