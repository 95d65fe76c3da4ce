#pragma once
// Stand-in declarations of the heist run calls the flow makes (run build and teardown, the frame
// step, the end of a run, the HUD block, the player's intent and the camera over a run). The heist
// module's own headers replace this file; stubs_heist.cpp holds do-nothing definitions meanwhile.
#include <cstdint>

#include "game/app/game_input.h"
#include "game/heist/camera.h"
#include "game/heist/run.h"

struct player_intent_t {
    float move_forward, move_right;
    float look_dx, look_dy;
    float turn;
    uint8_t jump;
    uint8_t interact;
    uint8_t interact_held;
    uint8_t punch;
};

void heist_build(heist_run_t* run, int32_t floor, upgrades_t* upgrades, uint32_t seed, int32_t banked_cards,
                 uint8_t first_run);
void heist_destroy_world(heist_run_t* run);
void heist_step(heist_run_t* run, const player_intent_t* intent, float dt);
void heist_end_run(heist_run_t* run, uint8_t reason);
int32_t heist_loot_value(const heist_run_t* run);
void heist_update_hud_state(heist_run_t* run, int32_t wallet);
uint8_t heist_at_home(const heist_run_t* run);
player_intent_t player_input_intent(player_intent_t* out, const input_snapshot_t* snapshot);
void camera_update(follow_camera_t* camera, heist_run_t* run, float dt);
