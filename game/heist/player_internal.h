#pragma once
// What the heroine's modules (controller, interaction, punch and throw,
// carrying) share: small vector and quaternion maths and the hand-offs between
// the stages of one step.
#include <cmath>
#include <cstdint>

#include "game/heist/phys.h"
#include "game/heist/player.h"

struct heist_run_t;
struct prop_def_t;

#define PLAYER_PI 3.14159265358979f

static inline phys_vec3_t pv_add(phys_vec3_t a, phys_vec3_t b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
static inline phys_vec3_t pv_sub(phys_vec3_t a, phys_vec3_t b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
static inline phys_vec3_t pv_scale(phys_vec3_t a, float s) { return {a.x * s, a.y * s, a.z * s}; }
static inline float pv_dot(phys_vec3_t a, phys_vec3_t b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
static inline float pv_len(phys_vec3_t a) { return std::sqrt(pv_dot(a, a)); }
static inline phys_vec3_t pv_lerp(phys_vec3_t a, phys_vec3_t b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

static inline float player_wrap_angle(float a) {
    while (a > PLAYER_PI) a -= 2 * PLAYER_PI;
    while (a < -PLAYER_PI) a += 2 * PLAYER_PI;
    return a;
}

// The rotation by a about +y.
static inline phys_quat_t pq_yaw(float a) { return {0, std::sin(a * 0.5f), 0, std::cos(a * 0.5f)}; }
static inline phys_quat_t pq_mul(phys_quat_t a, phys_quat_t b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
static inline float pq_dot(phys_quat_t a, phys_quat_t b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
static inline phys_vec3_t pq_rotate(phys_quat_t q, phys_vec3_t v) {
    float tx = 2 * (q.y * v.z - q.z * v.y), ty = 2 * (q.z * v.x - q.x * v.z), tz = 2 * (q.x * v.y - q.y * v.x);
    return {v.x + q.w * tx + (q.y * tz - q.z * ty), v.y + q.w * ty + (q.z * tx - q.x * tz),
            v.z + q.w * tz + (q.x * ty - q.y * tx)};
}
// Normalised linear blend, taking the short way round.
static inline phys_quat_t pq_nlerp(phys_quat_t a, phys_quat_t b, float t) {
    if (pq_dot(a, b) < 0) a = {-a.x, -a.y, -a.z, -a.w};
    phys_quat_t r = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
    float n = std::sqrt(pq_dot(r, r));
    if (!(n > 0)) return b;
    return {r.x / n, r.y / n, r.z / n, r.w / n};
}

// A prop slot she could lift: present, loose, not in a case, a moving body, not a display case.
bool player_slot_liftable(const heist_run_t* run, int32_t slot);
// Heavy rows are carried in both hands, slowly, with no jump.
bool player_row_heavy(const prop_def_t* row);

// Stages of player_step that live in the other modules.
void player_interact_step(heist_run_t* run, const player_intent_t* intent, float dt);
void player_refine_prompt(heist_run_t* run);
void player_punch_button(heist_run_t* run, const player_intent_t* intent);
void player_action_step(heist_run_t* run, float dt);
void player_carry_step(heist_run_t* run, float dt);
