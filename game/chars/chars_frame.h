#pragma once
// The character pass's inputs: what it reads of the game each frame, gathered in one record so
// the pass itself depends on the run record and nothing else of the program.
#include <cstdint>

#include "game/chars/chars.h"
#include "game/heist/run.h"

// Physics reads of the pass; the physics kit's by default.
struct chars_world_t {
    phys_vec3_t (*position)(phys_body_id_t body);
    phys_vec3_t (*velocity)(phys_body_id_t body);
    phys_quat_t (*rotation)(phys_body_id_t body);
};
extern chars_world_t g_chars_world;

struct chars_frame_input_t {
    heist_run_t* run;
    uint8_t paused;
    float hit_timer;       // seconds left of a hit (1.0 on a hit)
    uint8_t lover_cheer;   // the lover cheers while she is home
    uint8_t intro_active;  // the intro scene is playing
    uint8_t intro_seated;  // ... and has reached its seated part
    float intro_heroine[4];  // x, z, yaw, speed
    float intro_lover[4];
};

// The whole character pass on an input.
void chars_update_and_draw(const chars_frame_input_t* in, float dt);
// The NPC and lover half of the pass.
void chars_draw_npcs(const chars_frame_input_t* in, float dt);

// A 4x4 column-major transform: rotation by yaw about +y, uniform scale, then translation.
void chars_yaw_transform(float x, float y, float z, float yaw, float scale, float out[16]);
float chars_punch_time(void);
const prop_def_t* chars_held_prop_def(const heist_run_t* run);
uint64_t chars_held_body(const heist_run_t* run);

// The scene's services the pass uses.
uint8_t scene_room_visible(int32_t room);
void scene_draw_carried_prop(const heist_run_t* run, int32_t placement, const float position[3],
                             const float rotation[4]);
