#pragma once
// NPC bodies of a run and the entry points the run build, the fixed step and
// the HUD block call.
#include <cstdint>

#include "game/heist/npc_ai.h"
#include "game/heist/phys.h"

#define HEIST_MAX_NPCS 64
#define HEIST_MAX_HIDING_SPOTS 32

struct heist_run_t;

enum : uint8_t {
    NPC_BODY_UP = 0,
    NPC_BODY_STAGGERED = 1,
    NPC_BODY_DOWN = 2,
    NPC_BODY_GETTING_UP = 3,
    NPC_BODY_CARRIED = 4,
    NPC_BODY_HIDDEN = 5,
};

struct npc_body_t {
    uint64_t body;
    uint16_t spawn;
    uint8_t kind;   // 0 worker, 1 guard, 2 senior guard
    uint8_t state;  // 0 up, 1 staggered, 2 down, 3 getting up, 4 carried, 5 hidden
    uint8_t alert;
    uint16_t prop_id;
    int8_t room;
    int8_t hide_spot;  // -1 none
    uint8_t takes_props;
    uint8_t lying;
    uint8_t carrying;
    uint8_t anim;
    uint8_t marker;
    float anim_time;
    float down_left;
    float height;
    float spawn_pos[2];
    float spawn_yaw;
    float yaw;  // pi - AI heading
    float toughness;
    float down_time;
    float thrown;  // seconds since thrown; 0 when not flying
    int16_t carried_prop;
    int16_t avoid_held_index;
    uint8_t avoid_held_kind;
    int8_t avoid_side;
    float avoid_dir[2];
};

// The body's yaw and the AI's heading are mirror angles (pi minus the other);
// this one conversion serves both ways, wrapped into [-pi, pi].
float npc_heading_yaw(float angle);

// The effective spawn of a spawn point after its active overrides.
struct npc_spawn_record_t {
    uint16_t spawn;
    int16_t option;  // -1 always, else the last override's option
    uint8_t room;
    float x, z;
    float yaw;
    uint16_t patrol_first, patrol_count;
};

// One NPC's pose after an AI tick, as the body sync reads it.
struct npc_pose_t {
    float vx, vz;
    float dvx, dvz;
    float speed;
    float yaw;  // pi - AI heading
    uint8_t state;
    uint8_t alert;
    uint8_t anim;
    uint8_t marker;
    float anim_time;
    float down_left;
    float toughness;
    uint8_t upright;
    uint8_t steered;
    uint8_t not_hidden;
    uint8_t carrying;
};

struct npc_tick_out_t {
    npc_pose_t poses[HEIST_MAX_NPCS];
    int32_t pose_count;
    npc_ai_command_t commands[NPC_AI_MAX_COMMANDS];
    int32_t command_count;
};

struct npc_hud_marker_t {
    float x, y, z;
    uint8_t kind;
    uint8_t state;
    uint8_t alert;
    uint8_t marker;
    float down_time;
};

struct npc_hud_markers_t {
    int32_t count;
    npc_hud_marker_t markers[HEIST_MAX_NPCS];
};

// Spawns the floor's NPCs and starts their AI; the run build calls it after the player body exists.
void npc_spawn_all(heist_run_t* run);
// One fixed step of every NPC, after the player step and before the physics step.
void npc_step(heist_run_t* run, float dt);
// Runs after the contact processing of every fixed step.
void npc_late_step(heist_run_t* run, float dt);
// A flying prop, card, item or thrown body struck this NPC.
void npc_body_impact(heist_run_t* run, int32_t npc, float mass, float speed, bool from_npc);
// Fills the HUD block's NPC markers.
void npc_hud_markers(heist_run_t* run);
// Teardown hook of the run's world; the bodies go with the world.
void npc_bodies_release(void);

void npc_spawn_point(npc_spawn_record_t* out, const heist_run_t* run, int32_t spawn);
// Replaces the capsule: standing, or lying along the body's x axis.
void npc_set_body_shape(heist_run_t* run, int32_t npc, bool lying);
phys_vec3_t npc_body_position(const heist_run_t* run, int32_t npc);
// Distance from a carrier's axis to the centre of the prop (catalogue row) it carries.
float npc_carry_reach(uint16_t prop);
// The heroine's punch along her facing; the struck NPC (-1 none) and the
// outcome (0 nothing, 1 staggered, 3 knocked down).
int32_t npc_punch(heist_run_t* run, phys_vec3_t facing, float damage, int32_t* outcome);
// The heroine lifts a knocked-out guard; false when the AI refuses.
bool npc_grab(heist_run_t* run, int32_t npc);
// Releases a carried NPC with a velocity (drop or throw).
void npc_drop(heist_run_t* run, int32_t npc, phys_vec3_t velocity);
// Puts a carried body into a hiding spot; a refusal drops it where it is.
void npc_hide(heist_run_t* run, int32_t npc, int32_t spot);
// A heavy hit along the heroine's facing.
void npc_knock_over(heist_run_t* run, int32_t npc);
// Exports the floor and the run into the AI's description and starts the AI.
void npc_build_ai_level(heist_run_t* run);
// One AI tick: feeds the AI, fills the poses and commands; returns the command count.
int32_t npc_ai_tick(heist_run_t* run, float dt, npc_tick_out_t* out);
// 1 when the line between the two points (at 1.2 m) is blocked; mode 1 tests walls only.
int32_t npc_sight_callback(heist_run_t* run, float from_x, float from_z, float to_x, float to_z, int32_t mode);
// Every guard gives chase (the prize was taken).
void npc_alert_all(heist_run_t* run);

// The held box and an NPC capsule, both in world space, for sweeps between the two.
struct npc_sweep_query_t {
    phys_proxy_t held;
    phys_proxy_t npc;
};
// Fraction 0-1 of the move the NPC capsule can make before touching the held prop.
float npc_sweep_test(const npc_sweep_query_t* query, phys_vec3_t move);
// Shape-cast callback: keeps the smallest hit fraction in the float the context points at.
bool npc_cast_clip_callback(phys_shape_id_t shape, phys_vec3_t point, phys_vec3_t normal, float fraction,
                            void* context);
// Turns the NPC toward a velocity the bridge chose and refreshes the pose from the AI.
void npc_ai_set_move(int32_t index, nav_vec2_t velocity, float dt, npc_pose_t* pose);
