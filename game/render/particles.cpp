// Particle pool: a linear congruential generator makes every burst reproducible from the
// pool's state; nothing is allocated, update and draw are single passes.
#include "game/render/particles.h"

#include <cmath>
#include <cstring>

#include "game/render/render.h"

particle_pool_t g_particles = {{}, 0, 7};
float g_scene_heart_timer = 0;

namespace {

// Catalogue materials.
constexpr uint8_t k_metal = 3, k_cardboard = 5, k_paper = 8;

// Returns a value in [0, 1). The top 24 bits of the state fit a float exactly, so the result never
// rounds up to 1. From state 0 the next state is 1013904223, which gives 3960563 / 16777216, about
// 0.236.
float draw(particle_pool_t* pool) {
    pool->rng = pool->rng * 1664525u + 1013904223u;
    return (float)(pool->rng >> 8) * (1.0f / 16777216.0f);
}

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | (g << 8) | (b << 16) | (a << 24); }

// Does not check for room: the caller must ensure count is below PARTICLE_MAX. Each draw advances
// the shared state, so adding, removing or reordering one changes every later particle of the same
// seed.
void spawn_one(particle_pool_t* pool, int32_t kind, const float position[3]) {
    particle_t& p = pool->items[pool->count++];
    std::memset(&p, 0, sizeof p);
    std::memcpy(p.position, position, sizeof p.position);
    // Heading in radians. It is drawn for every kind, even hearts, which ignore it.
    const float a = draw(pool) * 6.2831855f;
    switch (kind) {
        case PARTICLE_CHIPS: {
            const float speed = draw(pool) * 2.2f + 1.4f;
            p.velocity[0] = std::cos(a) * speed;
            p.velocity[2] = std::sin(a) * speed;
            p.velocity[1] = draw(pool) * 2.5f + 1.5f;
            p.size = draw(pool) * 0.1f + 0.1f;
            p.spin = (draw(pool) - 0.5f) * 18.0f;
            p.life = draw(pool) + 2.2f;
            // One brightness drives all three channels, so chips vary in shade but keep a brown
            // hue: 200 gives 200, 148, 94.
            const uint32_t s = (uint32_t)(draw(pool) * 50.0f + 170.0f);
            p.colour = rgba(s, (uint32_t)((float)s * 0.74f), (uint32_t)((float)s * 0.47f), 255);
            p.look = 1;
            p.falls = 1;
            break;
        }
        case PARTICLE_DUST:
            // The two axes are scaled by separate draws, so the puff spreads unevenly, with each
            // component below 0.6 in size.
            p.velocity[0] = draw(pool) * (std::cos(a) * 0.6f);
            p.velocity[2] = draw(pool) * (std::sin(a) * 0.6f);
            p.velocity[1] = draw(pool) * 0.3f + 0.2f;
            p.size = draw(pool) * 0.3f + 0.45f;
            p.growth = 0.6f;
            p.life = draw(pool) * 0.4f + 0.8f;
            p.colour = rgba(214, 206, 192, 170);
            break;
        case PARTICLE_SPARKS: {
            const float speed = draw(pool) * 3.0f + 3.0f;
            p.velocity[0] = std::cos(a) * speed;
            p.velocity[2] = std::sin(a) * speed;
            p.velocity[1] = draw(pool) * 3.0f + 1.0f;
            p.size = 0.03f;
            // Sparks have no spin, so they keep this angle for their whole life.
            p.angle = a;
            p.life = draw(pool) * 0.2f + 0.25f;
            p.colour = rgba(255, 214, 120, 255);
            p.look = 2;
            p.falls = 1;
            break;
        }
        case PARTICLE_HEART:
            // Shifts each heart by up to 0.25 either way on x and z, so a pair from one point does
            // not overlap exactly.
            p.position[0] += (draw(pool) - 0.5f) * 0.5f;
            p.position[2] += (draw(pool) - 0.5f) * 0.5f;
            p.velocity[1] = draw(pool) * 0.3f + 0.45f;
            p.size = draw(pool) * 0.08f + 0.14f;
            p.spin = (draw(pool) - 0.5f) * 1.5f;
            p.life = draw(pool) * 0.6f + 1.4f;
            p.colour = rgba(255, 105, 150, 255);
            p.look = 3;
            break;
        default:
            break;  // zero life: gone at the next update
    }
}

}  // namespace

void particles_reset(particle_pool_t* pool, uint32_t seed) {
    pool->count = 0;
    pool->rng = seed;
}

void particles_spawn(particle_pool_t* pool, int32_t kind, const float position[3], int32_t count) {
    // A zero state is replaced before the first draw, so a reset with seed 0 gives the same bursts
    // as one with seed 2654435769.
    if (pool->rng == 0) pool->rng = 2654435769u;
    // Once the pool is full the rest of the burst is dropped; live particles are not replaced.
    for (int32_t i = 0; i < count && pool->count < PARTICLE_MAX; i++) spawn_one(pool, kind, position);
}

// Ages, moves and compacts in one pass. Survivors slide down over expired entries and keep their
// order; kept never passes i, so no unread particle is overwritten.
void particles_update(particle_pool_t* pool, float dt, float ground) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < pool->count; i++) {
        particle_t& p = pool->items[i];
        p.age += dt;
        if (p.age >= p.life) continue;
        if (p.falls == 1) p.velocity[1] += -9.0f * dt;
        for (int k = 0; k < 3; k++) p.position[k] += p.velocity[k] * dt;
        p.angle += p.spin * dt;
        p.size += p.growth * dt;
        // A resting particle is pulled below this height again by gravity on the next step, so the
        // clamp and the damping repeat and its slide dies out within a few updates.
        if (p.falls && p.position[1] < ground + 0.01f) {
            p.position[1] = ground + 0.01f;
            p.velocity[0] *= 0.3f;
            p.velocity[2] *= 0.3f;
            // Only chips bounce, and only when falling faster than 1.5: -4 becomes +1. Slower
            // landings stop dead, which ends the series of bounces.
            p.velocity[1] = (p.look == 1 && p.velocity[1] < -1.5f) ? -0.25f * p.velocity[1] : 0.0f;
            p.spin *= 0.4f;
        }
        if (kept != i) pool->items[kept] = p;
        kept++;
    }
    pool->count = kept;
}

void particles_draw(const particle_pool_t* pool) {
    for (uint32_t i = 0; i < pool->count; i++) {
        const particle_t& p = pool->items[i];
        const float fade = 1.0f - p.age / p.life;
        // Full strength until the last quarter of life, then a linear fade to zero. At age 1.75 of
        // 2, fade is 0.125 and factor 0.5, so alpha 255 is drawn as 127.
        const float factor = fade < 0.25f ? fade * 4.0f : 1.0f;
        const uint32_t alpha = (uint32_t)((float)(p.colour >> 24) * factor);
        render_fx_t fx = {};
        std::memcpy(fx.position, p.position, sizeof fx.position);
        // Sparks are streaks that shorten as they fade, while their height stays at p.size.
        fx.width = p.look == 2 ? 0.22f * factor : p.size;
        fx.height = p.look == 1 ? p.size * 0.7f : p.size;
        fx.rotation = p.angle;
        fx.colour = (p.colour & 0x00FFFFFFu) | (alpha << 24);
        fx.mode = p.look;
        render_submit_fx(&fx);
    }
}

void scene_particle_bursts(particle_pool_t* pool, const heist_event_t* events, int32_t count, float dt) {
    // Written as a negation so that a NaN step is rejected along with zero and negative ones.
    if (!(dt > 0)) return;
    for (int32_t i = 0; i < count; i++) {
        const heist_event_t& e = events[i];
        switch (e.kind) {
            case HEIST_EV_PUNCH_HIT:
                particles_spawn(pool, PARTICLE_DUST, e.pos, 2);
                break;
            case HEIST_EV_IMPACT:
                // Impacts below 4 raise no dust.
                if (e.value >= 4.0f) particles_spawn(pool, PARTICLE_DUST, e.pos, 3);
                break;
            case HEIST_EV_PROP_KNOCKED:  // a prop broken: its catalogue material picks the debris
                if (e.sub == k_cardboard || e.sub == k_paper) particles_spawn(pool, PARTICLE_CHIPS, e.pos, 24);
                if (e.sub == k_metal) particles_spawn(pool, PARTICLE_SPARKS, e.pos, 12);
                // Dust comes with every material, so a broken cardboard prop makes 24 chips and 9
                // puffs, and one of another material may make puffs alone.
                particles_spawn(pool, PARTICLE_DUST, e.pos, 9);
                break;
            case HEIST_EV_NPC_DOWN: {
                // Takes only x and z from the event and puts the dust just above height 0,
                // whatever height the event carries.
                const float at[3] = {e.pos[0], 0.1f, e.pos[2]};
                particles_spawn(pool, PARTICLE_DUST, at, 7);
                break;
            }
            case HEIST_EV_FIXTURE_BROKEN:
                particles_spawn(pool, PARTICLE_SPARKS, e.pos, 18);
                particles_spawn(pool, PARTICLE_DUST, e.pos, 12);
                break;
            default:
                break;
        }
    }
}

void scene_heart_pairs(particle_pool_t* pool, float* timer, float dt, const scene_heart_cue_t* cue) {
    if (!(dt > 0)) return;  // paused: no countdown, no motes
    *timer -= dt;
    float at[3];
    // The intro date wins when both cues are set, so one call feeds a single spot.
    if (cue->intro_date) {
        at[0] = cue->partner[0];
        at[1] = 1.7f;
        at[2] = cue->partner[2];
    } else if (cue->refilling_home) {
        at[0] = cue->spot_x;
        at[1] = 1.35f;
        at[2] = cue->spot_z;
    } else {
        return;
    }
    // The timer also runs down while no cue is active, so a new cue can spawn at once. It restarts
    // at 0.35 without carrying over the overshoot, so a long step still gives one pair: with steps
    // of 0.1, a pair appears every fourth call.
    if (*timer > 0) return;
    *timer = 0.35f;
    particles_spawn(pool, PARTICLE_HEART, at, 2);
}
