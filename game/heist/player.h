#pragma once
// The heroine: her input for one step and the controller entry points the run calls.
#include <cstdint>

#include "game/heist/phys.h"

struct heist_run_t;

// The input of one simulation step.
struct player_intent_t {
    float move_forward;  // -1..1
    float move_right;    // -1..1
    float look_dx;       // pixels
    float look_dy;       // pixels, positive upward
    float turn;          // -1, 0 or 1
    uint8_t jump;
    uint8_t interact;
    uint8_t interact_held;
    uint8_t punch;
};

enum held_kind_t : uint8_t { HELD_NONE = 0, HELD_PROP = 1, HELD_NPC = 2, HELD_ITEM = 3 };

enum player_action_t : uint8_t {
    ACTION_IDLE = 0,
    ACTION_WINDUP = 1,
    ACTION_STRIKE = 2,
    ACTION_RECOVER = 3,
    ACTION_THROW = 4,
};

// Turns the camera; runs once per frame, also while the step is frozen.
void player_look(heist_run_t* run, const player_intent_t* intent, float dt);
// The heroine's capsule, 1.2 m inside the start door; called once by the run build.
void player_create_body(heist_run_t* run);
// One fixed step of the heroine.
void player_step(heist_run_t* run, const player_intent_t* intent, float dt);
// A blow of damage health points from an attacker at from.
void player_hit(heist_run_t* run, float damage, const float from[3]);
// Releases whatever she holds with the given velocity.
void player_drop_held(heist_run_t* run, phys_vec3_t velocity);
