#pragma once
// The heroine: her input for one step, the controller entry points the run
// calls, her interactions, punch and throw, and the carrying of held objects.
#include <cstdint>

#include "game/heist/phys.h"

struct heist_run_t;
struct input_snapshot_t;
struct prop_def_t;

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

// What the interact key would use now.
enum interaction_kind_t : uint8_t {
    INTERACT_NONE = 0,
    INTERACT_TAKE_PROP = 1,
    INTERACT_GRAB_GUARD = 2,
    INTERACT_HIDE_BODY = 3,
    INTERACT_LEAVE = 4,
    INTERACT_HACK_GATE = 5,
    INTERACT_BAG_CARD = 6,
    INTERACT_OPEN_CONTAINER = 7,
    INTERACT_DOOR = 8,
    INTERACT_TAKE_ITEM = 9,
};

// The prompt the HUD shows.
enum interaction_hint_t : uint8_t {
    HINT_NONE = 0,
    HINT_TAKE = 1,
    HINT_CARRY = 2,
    HINT_HOLDING = 3,
    HINT_HIDE = 4,
    HINT_LEAVE = 5,
    HINT_REFUSED = 6,
    HINT_ONE_WAY_DOOR = 7,
    HINT_DISPLAY_CASE = 8,
};

// ---- Controller ------------------------------------------------------------------

// Fills out (when given) from the frame's input snapshot and returns it.
player_intent_t player_input_intent(player_intent_t* out, const input_snapshot_t* snapshot);
// Turns the camera; runs once per frame, also while the step is frozen.
void player_look(heist_run_t* run, const player_intent_t* intent, float dt);
// The heroine's capsule, 1.2 m inside the start door; called once by the run build.
void player_create_body(heist_run_t* run);
// One fixed step of the heroine.
void player_step(heist_run_t* run, const player_intent_t* intent, float dt);
// A blow of damage health points from an attacker at from.
void player_hit(heist_run_t* run, float damage, const float from[3]);
void player_teleport(heist_run_t* run, float x, float z, float yaw);

// ---- Interaction -----------------------------------------------------------------

// Recomputes the run's interaction block: the one thing E would use now.
void player_find_target(heist_run_t* run);

// ---- Punch and throw -------------------------------------------------------------

// Seconds from the start of the heroine's punch clip to its hit moment.
float player_punch_time(void);
// Breaks or opens a placed prop outright; true when it did.
bool props_try_break(heist_run_t* run, int32_t slot);

// ---- Carrying --------------------------------------------------------------------

// True when the object can travel to the carry pose; sets lift_height and the refusal timer.
bool player_fit_carry(heist_run_t* run, const prop_def_t* row, phys_body_id_t body, bool heavy);
// Records the start pose of a successful pick-up and resets the carry state.
void player_capture_held_pose(heist_run_t* run);
bool player_carry_path_clear(heist_run_t* run, const prop_def_t* row, phys_vec3_t start_position,
                             phys_quat_t start_rotation, phys_vec3_t target_position, phys_quat_t target_rotation,
                             float lift_height, float reach);
// A pose on the pick-up path at t in 0..1: straight, or up, across and down when lift_height > 0.
void carry_path_pose(phys_vec3_t start_position, phys_quat_t start_rotation, phys_vec3_t target_position,
                     phys_quat_t target_rotation, float lift_height, float t, phys_vec3_t* out_position,
                     phys_quat_t* out_rotation);
// True when moving the row's box between the two poses runs into an NPC.
bool carry_hits_npc(heist_run_t* run, const prop_def_t* row, phys_vec3_t from_position, phys_quat_t from_rotation,
                    phys_vec3_t to_position, phys_quat_t to_rotation);
// Releases whatever she holds with the given velocity.
void player_drop_held(heist_run_t* run, phys_vec3_t velocity);
// Where a dropped object goes: in front of her, pulled back from a wall.
phys_vec3_t player_held_target(heist_run_t* run);
// Catalogue row of the held prop or item; null for a guard or nothing.
const prop_def_t* player_held_prop_def(const heist_run_t* run);
// Body of the held prop, guard or item; 0 when nothing is held.
phys_body_id_t player_held_body(const heist_run_t* run);
// The row's carried box: 8 corners about the origin, rotated, corner radius 0.005.
phys_proxy_t heist_box_corners(const prop_def_t* row, phys_quat_t rotation);
// Shape-cast callback: keeps the smallest fraction in a float context.
bool carry_cast_closest(phys_shape_id_t shape, phys_vec3_t point, phys_vec3_t normal, float fraction, void* context);
// Overlap callback: sets a byte context to 1 and stops.
bool carry_overlap_any(phys_shape_id_t shape, void* context);
