// Punch and throw: one small action state machine. With empty hands the punch
// winds up to the hit moment of her clip and strikes once (an NPC, else a
// loose prop, else a prop on a swinging mount); with something held it throws,
// aimed along the camera, with aim help toward standing NPCs for light things.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/trap.h"
#include "game/heist/player_internal.h"
#include "game/heist/props.h"
#include "game/heist/run.h"

// A press in player_punch_button only picks the punch or the throw branch. From then on
// player_action_step adds dt to one shared timer, restarts it as one state hands over to the next,
// and runs strike or throw_held when a windup ends. A strike offers the blow to its targets in
// order, and the first that takes it sets strike_resolved, which ends the search for that punch. A
// throw turns the camera direction into an aim point and then a launch velocity, and gives up the
// object through player_drop_held.
#define STRIKE_TIME 0.12f
#define RECOVER_TIME 0.45f
#define THROW_WINDUP 0.12f
// Half-angles in radians: 50 degrees to each side for a punch and 12 degrees around the aim line
// for a throw.
#define STRIKE_CONE 0.87266463f
#define AIM_HELP_CONE 0.20944f
#define THROW_MASK 283

// Negative means the clip table has not been searched yet; afterwards it holds the cached answer.
static float g_punch_time = -1;

// Searches the clip table once and caches the result. If several rows match, the last with a
// positive event time wins; with no match the hit moment stays at 0.35 s.
float player_punch_time(void) {
    if (g_punch_time >= 0) return g_punch_time;
    g_punch_time = 0.35f;
    for (int32_t i = 0; i < k_clip_param_count; i++) {
        const clip_param_t* c = &k_clip_params[i];
        if (c->group && c->clip && !strcmp(c->group, "lin") && !strcmp(c->clip, "punch") && c->event_time > 0)
            g_punch_time = c->event_time;
    }
    return g_punch_time;
}

// A press outside the idle state or during a stun is dropped, not queued. What she holds at the
// press decides between punch and throw, while the action itself happens later in
// player_action_step.
void player_punch_button(heist_run_t* run, const player_intent_t* in) {
    if (!in->punch || run->action_state != ACTION_IDLE || run->stun_timer > 0) return;
    run->action_timer = 0;
    if (run->held_kind != HELD_NONE) {
        run->action_state = ACTION_THROW;
        return;
    }
    run->action_state = ACTION_WINDUP;
    // Cleared for each new punch; a flag left over from the last one would stop the retries during
    // the strike window.
    run->strike_resolved = 0;
    phys_vec3_t p = player_position(run);
    heist_push_at(run, HEIST_EV_PUNCH, 0, 0, phys_vec3_t{p.x, p.y + 0.25f, p.z}, 0);
}

// Horizontal angle between the unit direction (s, -c) and q - p, 0 when q is right there.
static float cone_angle(phys_vec3_t p, phys_vec3_t q, float s, float c, float* out_distance) {
    float dx = q.x - p.x, dz = q.z - p.z, d = std::sqrt(dx * dx + dz * dz);
    *out_distance = d;
    // Within 5 cm the direction means little and the division nears zero, so the point counts as
    // dead ahead.
    if (d <= 0.05f) return 0;
    // The clamp keeps rounding from pushing the cosine past 1, where acos gives NaN. With facing 0
    // (s = 0, c = 1) a point 1 m toward -z gives cosine 1 and angle 0.
    return std::acos(std::clamp((dx * s - dz * c) / d, -1.0f, 1.0f));
}

// Picks the best liftable or openable prop in the cone, then either knocks a container open or
// pushes the prop away. Returns false only when no candidate was found, which lets strike go on to
// the swinging props.
static bool strike_loose_prop(heist_run_t* run, phys_vec3_t p, float s, float c, float power) {
    int32_t found = -1;
    float best = 1e9f;
    phys_vec3_t eye = {p.x, p.y + 0.25f, p.z};
    for (int32_t k = 0; k < run->prop_count; k++) {
        if (!player_slot_liftable(run, k) && !props_can_open(run, k)) continue;
        const heist_prop_slot_t* sl = &run->props[k];
        phys_vec3_t q = phys_body_position(sl->body);
        // Wide props can be hit from further off, since the distance runs to the body's position:
        // a size_x of 1 m gives a reach of 1.7 m.
        float reach = level_prop_def(sl->prop)->size_x * 0.3f + 1.4f, d;
        float a = cone_angle(p, q, s, c, &d);
        if (d > reach || std::fabs(q.y - p.y) > 1.6f || a > STRIKE_CONE) continue;
        // Lower is better, and an angle costs 1.2 m per radian. A prop 1 m away at 0.5 rad scores
        // 1.6 and loses to one 1.5 m away straight ahead.
        float score = 1.2f * a + d;
        // The sight test comes last, so it runs only for a prop that would beat the best one so
        // far.
        if (!(score < best) || !heist_sight_clear(run, eye, q)) continue;
        best = score;
        found = k;
    }
    if (found < 0) return false;
    heist_prop_slot_t* sl = &run->props[found];
    const prop_def_t* pd = level_prop_def(sl->prop);
    phys_vec3_t q = phys_body_position(sl->body);
    run->strike_resolved = 1;
    heist_push_at(run, HEIST_EV_PUNCH_HIT, pd->material, found, q, power);
    // The slot's current prop can differ from the one the level placed, so the punch-proof flag is
    // read from the placed row. The current row stands in when the placed index is out of range.
    uint16_t placed = run->level->placements[sl->placement].prop;
    const prop_def_t* row = placed < LEVEL_PROP_COUNT ? level_prop_def(placed) : pd;
    if (sl->mode == LEVEL_PLACE_CONTAINER && !(row->flags & PROP_FLAG_PUNCH_PROOF)) {
        // Fractional strike power: the sum in float, the stored count clamped to its byte.
        float left = (float)sl->hits_left - power;
        // The conversion drops the fraction: 3 hits less a power of 1.5 leaves 1.5, stored as 1,
        // and the next such blow goes below zero. The test below uses the unrounded value, so 0.5
        // left does not yet count as broken.
        sl->hits_left = (uint8_t)std::clamp(left, 0.0f, 255.0f);
        if (left <= 0 || sl->opened) {
            props_knock(run, found, phys_vec3_t{s, 0, -c});
            return true;
        }
    }
    // The push grows with the mass up to 6 kg and stays at 24 above it.
    float m = heist_prop_mass(run, found);
    // At 2 kg the impulse is 8, a speed gain of 4 m/s; at 12 kg it is 24, a gain of 2 m/s. A mass
    // of zero gives no push and avoids the division.
    float j = m > 0 ? 4 * m * std::min(6 / m, 1.0f) : 0;
    phys_body_set_awake(sl->body, true);
    phys_body_apply_impulse(sl->body, phys_vec3_t{j * s, 0.35f * j, -j * c}, true);
    return true;
}

// Takes the first match in slot order, not the nearest.
static bool strike_swinging_prop(heist_run_t* run, phys_vec3_t p, float s, float c, float power) {
    for (int32_t k = 0; k < run->prop_count; k++) {
        heist_prop_slot_t* sl = &run->props[k];
        if (sl->state == HEIST_PROP_GONE) continue;
        const prop_def_t* pd = level_prop_def(sl->prop);
        if (!(pd->flags & PROP_FLAG_SWINGS)) continue;
        const level_placement_t* pl = &run->level->placements[sl->placement];
        // Measured to the placement point from the level, not to the body's current position.
        phys_vec3_t q = {pl->x, pl->y, pl->z};
        float d, a = cone_angle(p, q, s, c, &d);
        if (d > 1.7f || a > STRIKE_CONE) continue;
        run->strike_resolved = 1;
        props_swing(run, k, 1.0f);
        heist_push_at(run, HEIST_EV_PUNCH_HIT, pd->material, k, q, power);
        return true;
    }
    return false;
}

// Runs when the windup ends and again on later steps of the strike window while nothing has been
// hit, so a target that moves into range slightly late still takes the blow.
static void strike(heist_run_t* run) {
    float s = std::sin(run->facing), c = std::cos(run->facing);
    float power = upgrades_strike_power(&run->upgrades);
    int32_t outcome = 0;
    // A negative index means no NPC took the punch, and only then are the props tried.
    int32_t n = npc_punch(run, phys_vec3_t{s, 0, -c}, power, &outcome);
    if (n >= 0) {
        run->strike_resolved = 1;
        phys_vec3_t q = npc_body_position(run, n);
        heist_push_at(run, HEIST_EV_PUNCH_HIT, HEIST_SUB_BODY, n, phys_vec3_t{q.x, q.y + 0.4f, q.z}, power);
        return;
    }
    phys_vec3_t p = player_position(run);
    if (strike_loose_prop(run, p, s, c, power)) return;
    strike_swinging_prop(run, p, s, c, power);
}

// Nudges a light throw's aim point onto a standing NPC within 12 degrees.
static phys_vec3_t aim_help(heist_run_t* run, phys_vec3_t h, phys_vec3_t u, phys_vec3_t target) {
    // Doubles as the limit and the best angle so far, so each accepted NPC narrows the cone and
    // the one closest to the aim line wins.
    float best = AIM_HELP_CONE;
    for (int32_t n = 0; n < run->npc_count; n++) {
        const npc_body_t* b = &run->npcs[n];
        if (b->state == 2 || b->state == 4 || b->state == 5 || !phys_body_is_valid(b->body)) continue;
        phys_vec3_t q = pv_add(phys_body_position(b->body), phys_vec3_t{0, 0.25f, 0});
        phys_vec3_t d = pv_sub(q, h);
        float len = pv_len(d);
        if (len > 14 || len < 0.3f) continue;
        // A zero aim direction gives a right angle here, far outside the cone, so it gets no aim
        // help.
        float a = std::acos(std::clamp(pv_dot(u, d) / len, -1.0f, 1.0f));
        if (!(a < best) || !heist_sight_clear(run, h, q)) continue;
        target = q;
        best = a;
    }
    return target;
}

// Heavy objects and guards get a flat push along the camera yaw with a fixed 2 m/s upward. Light
// ones are aimed from the object's own position h at the point the camera looks at.
static phys_vec3_t throw_velocity(heist_run_t* run, phys_vec3_t h) {
    float y = run->camera_yaw, sy = std::sin(y), cy = std::cos(y);
    if (run->held_heavy || run->held_kind == HELD_NPC) {
        float speed = upgrades_throw_speed(&run->upgrades, 1);
        return phys_vec3_t{speed * sy, 2, -speed * cy};
    }
    float e = run->camera_pitch + run->camera_rig.cam_pitch_offset;
    // A positive pitch looks down, hence the minus on the vertical part.
    phys_vec3_t g = {sy * std::cos(e), -std::sin(e), -cy * std::cos(e)};
    phys_vec3_t from = pv_add(pv_add(player_position(run), phys_vec3_t{0, 0.7f, 0}), pv_scale(g, 0.6f));
    phys_ray_result_t r =
        phys_world_cast_ray_closest(run->world, from, pv_scale(g, 30), phys_query_filter_t{HEIST_CAT_PLAYER, THROW_MASK});
    // When the ray meets nothing, the aim point is its far end, 30 m out.
    phys_vec3_t t = r.hit ? r.point : pv_add(from, pv_scale(g, 30));
    phys_vec3_t u = pv_sub(t, h);
    float u2 = pv_dot(u, u);
    // If the aim point coincides with the object, the direction stays zero instead of dividing by
    // zero.
    u = u2 > 1.17549435e-35f ? pv_scale(u, 1 / std::sqrt(u2)) : phys_vec3_t{0, 0, 0};
    t = aim_help(run, h, u, t);
    float speed = upgrades_throw_speed(&run->upgrades, 0);
    phys_vec3_t d = pv_sub(t, h);
    float dist = std::max(pv_len(d), 0.1f);
    // f is the straight-line flight time in seconds, capped at 1. At 5 m and 10 m/s it is 0.5,
    // which adds 3 + 0.6 = 3.6 m/s upward.
    float k = speed / dist, f = std::min(dist / speed, 1.0f);
    // A lob that grows with the flight time.
    return phys_vec3_t{k * d.x, k * d.y + 6 * f + 1.2f * (1 - f), k * d.z};
}

// Does nothing if the object was lost during the windup.
static void throw_held(heist_run_t* run) {
    phys_body_id_t body = player_held_body(run);
    if (run->held_kind == HELD_NONE || !phys_body_is_valid(body)) return;
    run->facing = run->camera_yaw;
    phys_vec3_t h = phys_body_position(body);
    phys_vec3_t v = throw_velocity(run, h);
    // Kind and index are copied first because player_drop_held clears both.
    uint8_t kind = run->held_kind;
    int32_t index = run->held_index;
    heist_push_at(run, HEIST_EV_THROW, 0, kind, h, pv_len(v));
    const phys_vec3_t spin = {2.5f, 3.0f, 1.5f};
    if (kind == HELD_PROP) {
        // A non-zero flight time marks the prop as thrown, starting at one step.
        run->props[index].flight_time = HEIST_STEP;
        player_drop_held(run, v);
        // The spin follows the release, once player_drop_held has made the body dynamic.
        phys_body_set_angular_velocity(body, spin);
    } else if (kind == HELD_ITEM) {
        run->items[index].flight_time = HEIST_STEP;
        player_drop_held(run, v);
        phys_body_set_angular_velocity(body, spin);
    } else {
        player_drop_held(run, v);
        run->npcs[index].thrown = HEIST_STEP;
    }
    run->aim_face_timer = 0.15f;
}

// Steps the action by at most one state per call. Time left over at a change is discarded, because
// the timer restarts at zero.
void player_action_step(heist_run_t* run, float dt) {
    if (run->action_state == ACTION_IDLE) return;
    run->action_timer += dt;
    switch (run->action_state) {
    case ACTION_WINDUP:
        if (run->action_timer >= player_punch_time()) {
            run->action_state = ACTION_STRIKE;
            run->action_timer = 0;
            strike(run);
        }
        break;
    case ACTION_STRIKE:
        if (run->action_timer >= STRIKE_TIME) {
            run->action_state = ACTION_RECOVER;
            run->action_timer = 0;
        } else if (!run->strike_resolved) {
            strike(run);
        }
        break;
    case ACTION_RECOVER:
        if (run->action_timer >= RECOVER_TIME) {
            run->action_state = ACTION_IDLE;
            run->action_timer = 0;
        }
        break;
    case ACTION_THROW:
        if (run->action_timer >= THROW_WINDUP) {
            run->action_state = ACTION_IDLE;
            run->action_timer = 0;
            throw_held(run);
        }
        break;
    default:
        run->action_state = ACTION_IDLE;
        break;
    }
}

// Skips the hit count and the punch-proof flag that strike_loose_prop honours. Containers qualify
// only while unopened and placed as containers; other props qualify by kind, placement mode, or
// having a broken variant or drops.
bool props_try_break(heist_run_t* run, int32_t slot) {
    OV_CHECK(run && run->level, "props_try_break: bad run");
    if (slot < 0 || slot >= run->prop_count) return false;
    const heist_prop_slot_t* s = &run->props[slot];
    if (s->state != HEIST_PROP_PRESENT) return false;
    const prop_def_t* cur = level_prop_def(s->prop);
    if (cur->kind == 2) return false;
    uint16_t placed = run->level->placements[s->placement].prop;
    // Both the placed and the current row are consulted, so a prop that has changed since
    // placement still qualifies through its original row.
    const prop_def_t* row = placed < LEVEL_PROP_COUNT ? level_prop_def(placed) : cur;
    bool ok;
    if (cur->flags & PROP_FLAG_CONTAINER)
        ok = s->mode == LEVEL_PLACE_CONTAINER && !s->opened;
    else
        ok = cur->kind == 3 || s->mode == LEVEL_PLACE_CONTAINER || s->mode == LEVEL_PLACE_PRIZE ||
             cur->broken_variant >= 0 || cur->drop_count > 0 || row->broken_variant >= 0 || row->drop_count > 0;
    if (!ok) return false;
    // A zero direction: the prop is broken or opened without being pushed to any side.
    props_knock(run, slot, phys_vec3_t{0, 0, 0});
    return true;
}
