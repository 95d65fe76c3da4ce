#pragma once
// NPC bodies of a run and the entry points the run build, the fixed step and
// the HUD block call.
#include <cstdint>

#include "game/heist/phys.h"

#define HEIST_MAX_NPCS 64
#define HEIST_MAX_HIDING_SPOTS 32

struct heist_run_t;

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

// Spawns the floor's NPCs; the run build calls it after the player body exists.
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

phys_vec3_t npc_body_position(const heist_run_t* run, int32_t npc);
// The heroine's punch along her facing; the struck NPC (-1 none) and the
// outcome (0 nothing, 1 staggered, 3 knocked down).
int32_t npc_punch(heist_run_t* run, phys_vec3_t facing, float damage, int32_t* outcome);
// The heroine lifts a knocked-out guard; false when the AI refuses.
bool npc_grab(heist_run_t* run, int32_t npc);
// Releases a carried NPC with a velocity (drop or throw).
void npc_drop(heist_run_t* run, int32_t npc, phys_vec3_t velocity);
// Puts a carried body into a hiding spot; a refusal drops it where it is.
void npc_hide(heist_run_t* run, int32_t npc, int32_t spot);
// Every guard gives chase (the prize was taken).
void npc_alert_all(heist_run_t* run);
