#pragma once
// Stand-in declarations of the two heist calls the flow makes that have no owner yet: the player's
// intent from the input snapshot, and the follow camera over a run. Their owners' headers replace
// this file; stubs_heist.cpp holds placeholder definitions meanwhile.
#include "game/app/game_input.h"
#include "game/heist/camera.h"
#include "game/heist/player.h"
#include "game/heist/run.h"

player_intent_t player_input_intent(player_intent_t* out, const input_snapshot_t* snapshot);
void camera_update(follow_camera_t* camera, heist_run_t* run, float dt);
