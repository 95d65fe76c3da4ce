#pragma once
// The play floor's small CPU particle system: cardboard chips, sparks, dust puffs and heart motes
// in one fixed pool of 512, advanced by the play frame and drawn as camera-facing fx quads.
#include <cstdint>

#include "game/heist/events.h"

enum : uint32_t { PARTICLE_MAX = 512 };
enum : int32_t { PARTICLE_CHIPS = 0, PARTICLE_DUST = 1, PARTICLE_SPARKS = 2, PARTICLE_HEART = 3 };

struct particle_t {
    float position[3];
    float velocity[3];
    float size;
    float growth;
    float angle;
    float spin;
    float age;
    float life;
    uint32_t colour;  // RGBA8, red in the low byte; alpha faded at draw time
    uint8_t look;     // fx mode: 0 dust, 1 chip, 2 spark, 3 heart
    uint8_t falls;
    uint8_t zero[2];
};

struct particle_pool_t {
    particle_t items[PARTICLE_MAX];
    uint32_t count;  // live ones first, in spawn order
    uint32_t rng;
};

// What decides the heart motes of one play frame (filled by the scene from the game context).
struct scene_heart_cue_t {
    uint8_t intro_date;       // the floor intro's date moment is showing
    float partner[3];         // the date partner's scripted intro position
    uint8_t refilling_home;   // the heart meter refills with the heroine in the home zone
    float spot_x, spot_z;     // the floor's date spot
};

extern particle_pool_t g_particles;
extern float g_scene_heart_timer;

// Empties the pool and seeds its random state.
void particles_reset(particle_pool_t* pool, uint32_t seed);
void particles_spawn(particle_pool_t* pool, int32_t kind, const float position[3], int32_t count);
void particles_update(particle_pool_t* pool, float dt, float ground);
void particles_draw(const particle_pool_t* pool);
// The bursts of this frame's world events, in queue order. A frame that does not advance
// (dt 0: paused) spawns nothing: its queue was already seen by the last frame that ran.
void scene_particle_bursts(particle_pool_t* pool, const heist_event_t* events, int32_t count, float dt);
// The heart pairs after the bursts: lowers the countdown by dt and spawns 2 motes when due.
void scene_heart_pairs(particle_pool_t* pool, float* timer, float dt, const scene_heart_cue_t* cue);
