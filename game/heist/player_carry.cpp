// Carrying: a held prop or item is a kinematic body that every step moves into
// a carry pose in front of the heroine, fitted by her arm grip, with sway,
// lean and bob. Picking up travels a short path (straight, or up, across and
// down over what is in the way). Every move is swept against the world and
// NPC capsules; when the object cannot move she is held back where it fitted.
#include <algorithm>
#include <cmath>

#include "engine/core/trap.h"
#include "game/heist/carry_grip.h"
#include "game/heist/player_internal.h"
#include "game/heist/run.h"

// A pick-up starts with player_fit_carry, which tests the path and chooses its lift height; once
// the held fields are set, player_capture_held_pose records where the path begins. After that
// player_carry_step computes a wanted pose each step, tests the move and writes the result to the
// body. World tests split a move into a sweep at fixed rotation and overlap checks for the turn,
// while NPCs are tested apart as capsules. The last_good fields hold her position and facing from
// the last accepted step, and hold_back returns her there. A held guard skips all this and is
// simply placed in front of her.
#define CARRY_QUERY_MASK 257
#define DROP_RAY_MASK 259
#define RELEASED_MASK 383
#define CARRY_TURN_STEP 0.1f
#define CARRY_LIFT_TIME 0.24f
#define CARRY_PATH_SAMPLES 12
#define NPC_CAPSULE_RADIUS 0.3f
#define NPC_BOX_RADIUS 0.025f

static const phys_query_filter_t k_carry_filter = {HEIST_CAT_PLAYER, CARRY_QUERY_MASK};

struct carry_pose_t {
    phys_vec3_t p;
    phys_quat_t q;
};

// ---- Shapes and queries ------------------------------------------------------------

phys_proxy_t heist_box_corners(const prop_def_t* row, phys_quat_t rotation) {
    OV_CHECK(row, "heist_box_corners: row is null");
    // The half extents shrink by 1 cm and the corner radius gives back 5 mm, so the box is 5 mm
    // smaller than the prop on each side and does not catch on surfaces it merely touches. A 0.4 m
    // side gives 0.19 + 0.005 = 0.195 m. The 5 mm floor keeps thin props from collapsing or
    // turning inside out.
    float hx = std::max(row->size_x * 0.5f - 0.01f, 0.005f);
    float hy = std::max(row->size_y * 0.5f - 0.01f, 0.005f);
    float hz = std::max(row->size_z * 0.5f - 0.01f, 0.005f);
    phys_vec3_t pts[8];
    // The three low bits of i pick the sign on x, y and z, which yields all eight corners.
    for (int32_t i = 0; i < 8; i++)
        pts[i] = pq_rotate(rotation, phys_vec3_t{i & 1 ? hx : -hx, i & 2 ? hy : -hy, i & 4 ? hz : -hz});
    return phys_make_proxy(pts, 8, 0.005f);
}

// Moves the corners into the world and replaces their radius, as the NPC tests need margins other
// than the 5 mm used against the world.
static phys_proxy_t box_at(const prop_def_t* row, carry_pose_t pose, float radius) {
    phys_proxy_t b = heist_box_corners(row, pose.q);
    for (int32_t i = 0; i < b.count; i++) b.points[i] = pv_add(b.points[i], pose.p);
    b.radius = radius;
    return b;
}

bool carry_cast_closest(phys_shape_id_t, phys_vec3_t, phys_vec3_t, float fraction, void* context) {
    float* best = static_cast<float*>(context);
    *best = std::min(*best, fraction);
    // Returning true keeps the cast going; hits need not arrive in order, so the minimum is taken
    // over all of them.
    return true;
}

bool carry_overlap_any(phys_shape_id_t, void* context) {
    *static_cast<uint8_t*>(context) = 1;
    return false;
}

// Fraction of the move of the box (turned by rotation) from a to b before it meets the world; 1 when free.
static float sweep_box(const heist_run_t* run, const prop_def_t* row, phys_vec3_t a, phys_quat_t rotation,
                       phys_vec3_t b) {
    phys_proxy_t box = box_at(row, carry_pose_t{a, rotation}, 0.005f);
    // Starts at the full move, so a cast without hits reports 1.
    float fraction = 1;
    phys_world_cast_shape(run->world, &box, pv_sub(b, a), k_carry_filter, carry_cast_closest, &fraction);
    return fraction;
}

static bool box_overlaps(const heist_run_t* run, const prop_def_t* row, carry_pose_t pose) {
    phys_proxy_t box = box_at(row, pose, 0.005f);
    uint8_t hit = 0;
    phys_world_overlap_shape(run->world, &box, k_carry_filter, carry_overlap_any, &hit);
    return hit != 0;
}

// How many 0.1 rad steps a turn from a to b takes (at least 1).
static int32_t turn_steps(phys_quat_t a, phys_quat_t b) {
    // The absolute value treats q and -q as the same rotation, and the cap at 1 keeps acos valid
    // after rounding. A quarter turn is 1.571 rad and takes 16 steps.
    float angle = 2 * std::acos(std::min(std::fabs(pq_dot(a, b)), 1.0f));
    return std::max(1, (int32_t)std::ceil(angle / CARRY_TURN_STEP));
}

// ---- Poses -------------------------------------------------------------------------

void carry_path_pose(phys_vec3_t sp, phys_quat_t sq, phys_vec3_t tp, phys_quat_t tq, float h, float t,
                     phys_vec3_t* out_p, phys_quat_t* out_q) {
    OV_CHECK(out_p && out_q, "carry_path_pose: null output");
    // A lift height of zero or less selects the straight path. Otherwise the first quarter of t
    // rises, the middle half crosses at height h, and the last quarter descends. The rotation
    // changes only while crossing, when the object is clear of what lies below. From y 0.5 with h
    // 1.5, t = 0.125 gives y 1.0.
    if (h <= 0) {
        *out_p = pv_lerp(sp, tp, t);
        *out_q = pq_nlerp(sq, tq, t);
    } else if (t < 0.25f) {
        *out_p = phys_vec3_t{sp.x, sp.y + 4 * t * (h - sp.y), sp.z};
        *out_q = sq;
    } else if (t < 0.75f) {
        float s = 2 * (t - 0.25f);
        *out_p = phys_vec3_t{sp.x + (tp.x - sp.x) * s, h, sp.z + (tp.z - sp.z) * s};
        *out_q = pq_nlerp(sq, tq, s);
    } else {
        *out_p = phys_vec3_t{tp.x, h + 4 * (t - 0.75f) * (tp.y - h), tp.z};
        *out_q = tq;
    }
}

// The grip is fitted from size, collider, mass and weight class, then adjusted by the prop's name.
// It is recomputed on demand and not stored, so the fit test and the carry steps agree as long as
// both pass the same heavy flag.
static carry_grip_t fit_grip(const prop_def_t* row, bool heavy) {
    carry_grip_t g;
    float size[3] = {row->size_x, row->size_y, row->size_z};
    float collider[3] = {row->collider_x, row->collider_y, row->collider_z};
    lin_pose_fit_carry_grip(size, collider, row->mass, !heavy, &g);
    lin_pose_carry_offset(row->name, &g);
    return g;
}

// The grip placed on the heroine at p turned to yaw (body yaw plus lean), with the hold point moved by bob.
static carry_pose_t grip_pose(const carry_grip_t* g, phys_vec3_t p, float yaw, phys_vec3_t bob, float sway_x,
                              float sway_z) {
    // Her body's rotation for this yaw. The hold point and bob are given in her own frame and turn
    // with her, while sway is added along the world axes.
    phys_quat_t body = pq_yaw(PLAYER_PI - yaw);
    phys_quat_t hold = {g->rotation[0], g->rotation[1], g->rotation[2], g->rotation[3]};
    phys_vec3_t point = {g->hold_offset[0] + bob.x, g->hold_offset[1] + bob.y, g->hold_offset[2] + bob.z};
    carry_pose_t c;
    c.q = pq_mul(body, hold);
    // Hold offsets are measured from a level 0.85 m below her body position.
    c.p = pv_add(phys_vec3_t{p.x + sway_x, p.y - 0.85f, p.z + sway_z}, pq_rotate(body, point));
    return c;
}

static carry_pose_t body_pose(phys_body_id_t body) { return carry_pose_t{phys_body_position(body), phys_body_rotation(body)}; }

// ---- NPC capsules --------------------------------------------------------------------

static phys_proxy_t npc_segment(const npc_body_t* b, float radius) {
    phys_vec3_t c = phys_body_position(b->body);
    phys_quat_t q = phys_body_rotation(b->body);
    float half = std::max(b->height * 0.5f - NPC_CAPSULE_RADIUS, 0.0f);
    phys_vec3_t axis = b->lying ? phys_vec3_t{half, 0, 0} : phys_vec3_t{0, half, 0};
    axis = pq_rotate(q, axis);
    phys_vec3_t pts[2] = {pv_sub(c, axis), pv_add(c, axis)};
    return phys_make_proxy(pts, 2, radius);
}

// Distance between the box and the capsule's surface (negative inside), with the direction from capsule to box.
static float npc_separation(const prop_def_t* row, carry_pose_t pose, const phys_proxy_t* segment, phys_vec3_t centre,
                            phys_vec3_t* direction) {
    // Segment and box are measured bare and both radii are taken off afterwards, so shallow
    // overlaps still give a graded depth: a bare distance of 0.40 m gives 0.075 clear, and 0.30
    // gives -0.025.
    phys_proxy_t box = box_at(row, pose, 0);
    phys_distance_output_t d = phys_shape_distance(segment, &box);
    phys_vec3_t n = d.normal;
    // When the shapes touch or cross, the distance query has no usable normal, so the line from
    // the capsule's centre to the box stands in.
    if (!(d.distance > 1e-6f) || !(pv_len(n) > 0.5f)) n = pv_sub(pose.p, centre);
    float len = pv_len(n);
    *direction = len > 1e-6f ? pv_scale(n, 1 / len) : phys_vec3_t{0, 0, 0};
    return d.distance - NPC_CAPSULE_RADIUS - NPC_BOX_RADIUS;
}

// A box that starts clear is swept along the straight move and then sampled along the turn. One
// that already overlaps an NPC is judged by the samples alone, which allow only a move that leads
// out.
bool carry_hits_npc(heist_run_t* run, const prop_def_t* row, phys_vec3_t fp, phys_quat_t fq, phys_vec3_t tp,
                    phys_quat_t tq) {
    OV_CHECK(run && row, "carry_hits_npc: null run or row");
    float reach_box = std::sqrt(row->size_x * row->size_x + row->size_y * row->size_y + row->size_z * row->size_z) * 0.5f;
    phys_vec3_t move = pv_sub(tp, fp);
    float move_len = pv_len(move);
    phys_vec3_t move_dir = move_len > 1e-6f ? pv_scale(move, 1 / move_len) : phys_vec3_t{0, 0, 0};
    int32_t steps = turn_steps(fq, tq);
    for (int32_t n = 0; n < run->npc_count; n++) {
        const npc_body_t* b = &run->npcs[n];
        if (!phys_body_is_valid(b->body) || b->state == 4 || b->state == 5) continue;
        phys_vec3_t c = phys_body_position(b->body);
        // Cheap rejection: beyond the move length plus both half sizes and a 0.1 m margin, no
        // contact is possible.
        if (pv_len(pv_sub(c, fp)) > move_len + b->height * 0.5f + reach_box + 0.1f) continue;
        phys_proxy_t segment = npc_segment(b, 0);
        phys_vec3_t dir;
        float start = npc_separation(row, carry_pose_t{fp, fq}, &segment, c, &dir);
        bool clear = start >= 0;
        // The cast covers the translation at the starting rotation only; the samples below add the
        // turning.
        if (clear && move_len > 0) {
            phys_proxy_t capsule = npc_segment(b, NPC_CAPSULE_RADIUS);
            phys_proxy_t box = box_at(row, carry_pose_t{fp, fq}, NPC_BOX_RADIUS);
            if (phys_shape_cast_pair(&capsule, &box, move, 1.0f).hit) return true;
        }
        for (int32_t i = 1; i <= steps; i++) {
            float t = (float)i / (float)steps;
            carry_pose_t pose = {pv_lerp(fp, tp, t), pq_nlerp(fq, tq, t)};
            float sep = npc_separation(row, pose, &segment, c, &dir);
            if (sep >= 0) continue;
            // An overlapping box may only move out of the capsule.
            if (clear || sep <= start + 1e-6f || pv_dot(dir, move_dir) < 0.5f) return true;
        }
    }
    return false;
}

// ---- Pick-up -------------------------------------------------------------------------

bool player_carry_path_clear(heist_run_t* run, const prop_def_t* row, phys_vec3_t sp, phys_quat_t sq, phys_vec3_t tp,
                             phys_quat_t tq, float lift, float reach) {
    OV_CHECK(run && row, "player_carry_path_clear: null run or row");
    carry_pose_t prev = {sp, sq};
    for (int32_t i = 1; i <= CARRY_PATH_SAMPLES; i++) {
        // With a reach of 0.75 each piece covers 0.0625, so samples fall exactly on the corners of
        // a lifted path at 0.25 and 0.75.
        float t = (float)i * reach / CARRY_PATH_SAMPLES;
        carry_pose_t cur;
        carry_path_pose(sp, sq, tp, tq, lift, t, &cur.p, &cur.q);
        if (sweep_box(run, row, prev.p, prev.q, cur.p) < 1) return false;
        int32_t n = turn_steps(prev.q, cur.q) + 1;
        for (int32_t j = 1; j <= n; j++) {
            carry_pose_t turned = {cur.p, pq_nlerp(prev.q, cur.q, (float)j / (float)n)};
            if (box_overlaps(run, row, turned)) return false;
        }
        if (carry_hits_npc(run, row, prev.p, prev.q, cur.p, cur.q)) return false;
        prev = cur;
    }
    return true;
}

// Tries the straight path first and falls back to lifting over the obstacle. The chosen
// lift_height outlives this call: player_carry_step follows the path it selects.
bool player_fit_carry(heist_run_t* run, const prop_def_t* row, phys_body_id_t body, bool heavy) {
    OV_CHECK(run && row && phys_body_is_valid(body), "player_fit_carry: bad run, row or body");
    carry_grip_t g = fit_grip(row, heavy);
    // Tested against a still pose without sway, bob or lean.
    carry_pose_t target = grip_pose(&g, player_position(run), run->facing, phys_vec3_t{0, 0, 0}, 0, 0);
    carry_pose_t start = body_pose(body);
    run->lift_height = 0;
    bool ok = player_carry_path_clear(run, row, start.p, start.q, target.p, target.q, 0, 1.0f);
    if (!ok) {
        float diagonal = std::sqrt(row->size_x * row->size_x + row->size_y * row->size_y + row->size_z * row->size_z);
        // High enough for the box to clear the higher end in any rotation: half the diagonal plus
        // 3 cm. A 0.3 x 0.4 x 1.2 m prop has a 1.3 m diagonal, so with ends at 0.5 and 1.0 m the
        // height is 1.68 m.
        float h = std::max(target.p.y, start.p.y) + diagonal * 0.5f + 0.03f;
        // Only rise and crossing are tested here. The descent is left to the per-step checks,
        // which can stop the object on the way down.
        ok = player_carry_path_clear(run, row, start.p, start.q, target.p, target.q, h, 0.75f);
        if (ok) run->lift_height = h;
    }
    run->pickup_refusal_timer = ok ? 0 : 1.5f;
    return ok;
}

// Needs held_kind and held_index already set, since the body is found through them. It leaves
// lift_height alone, as that comes from player_fit_carry.
void player_capture_held_pose(heist_run_t* run) {
    OV_CHECK(run, "player_capture_held_pose: run is null");
    phys_body_id_t body = player_held_body(run);
    OV_CHECK(phys_body_is_valid(body), "player_capture_held_pose: nothing is held");
    carry_pose_t c = body_pose(body);
    phys_vec3_t p = player_position(run);
    run->carry_start_position[0] = c.p.x;
    run->carry_start_position[1] = c.p.y;
    run->carry_start_position[2] = c.p.z;
    run->carry_start_rotation[0] = c.q.x;
    run->carry_start_rotation[1] = c.q.y;
    run->carry_start_rotation[2] = c.q.z;
    run->carry_start_rotation[3] = c.q.w;
    run->lift_progress = 0;
    // The previous facing and velocity start at the current values, so the first step sees no turn
    // and no acceleration and the object does not jerk.
    run->previous_facing = run->facing;
    // Where she stands now becomes the first position she can be held back to.
    run->last_good_position[0] = p.x;
    run->last_good_position[1] = p.y;
    run->last_good_position[2] = p.z;
    run->last_good_facing = run->facing;
    run->carry_lean = 0;
    run->carry_speed_factor = 0;
    run->sway_offset[0] = run->sway_offset[1] = 0;
    run->sway_velocity[0] = run->sway_velocity[1] = 0;
    run->previous_velocity[0] = run->planar_velocity[0];
    run->previous_velocity[1] = run->planar_velocity[1];
    phys_body_set_angular_velocity(body, phys_vec3_t{0, 0, 0});
}

// ---- Per-step carry --------------------------------------------------------------------

static phys_vec3_t last_good(const heist_run_t* run) {
    return phys_vec3_t{run->last_good_position[0], run->last_good_position[1], run->last_good_position[2]};
}

static void store_last_good(heist_run_t* run, phys_vec3_t p) {
    run->last_good_position[0] = p.x;
    run->last_good_position[1] = p.y;
    run->last_good_position[2] = p.z;
    run->last_good_facing = run->facing;
}

// The object cannot follow: she goes back to where it last fitted. Returns her new position.
static phys_vec3_t hold_back(heist_run_t* run) {
    phys_vec3_t at = last_good(run);
    phys_body_set_transform(run->player_body, at, phys_body_rotation(run->player_body));
    phys_body_set_velocity(run->player_body, phys_vec3_t{0, 0, 0});
    // Both facings are set together; otherwise the jump back would read as a fast turn and tilt
    // the object.
    run->facing = run->previous_facing = run->last_good_facing;
    run->planar_velocity[0] = run->planar_velocity[1] = 0;
    return at;
}

// Places the guard directly at the drop position each step, with no pick-up path or NPC test; only
// the wall pull-back of player_held_target applies.
static void carry_guard(heist_run_t* run) {
    phys_body_id_t body = player_held_body(run);
    if (!phys_body_is_valid(body)) return;
    phys_body_set_transform(body, player_held_target(run), pq_yaw(1.5f * PLAYER_PI - run->facing));
    phys_body_set_velocity(body, phys_vec3_t{0, 0, 0});
    phys_body_set_angular_velocity(body, phys_vec3_t{0, 0, 0});
}

// Sway (a spring driven by her acceleration), lean into turns and the walking bob.
static carry_pose_t desired_pose(heist_run_t* run, const carry_grip_t* grip, phys_vec3_t p, float dt) {
    // Heavy objects get 45% of the sway, lean and bob. The smoothing share a is capped at 1 so a
    // long step cannot overshoot.
    float g = run->held_heavy ? 0.45f : 1.0f, a = std::min(10 * dt, 1.0f);
    float speed = std::sqrt(run->planar_velocity[0] * run->planar_velocity[0] +
                            run->planar_velocity[1] * run->planar_velocity[1]);
    // Walking strength for the bob, which reaches full at 2 m/s.
    run->carry_speed_factor += (std::min(0.5f * speed, 1.0f) - run->carry_speed_factor) * a;
    float dts = std::max(dt, 0.001f);
    for (int32_t i = 0; i < 2; i++) {
        // Acceleration is limited to 20 m/s² so sudden stops do not fling the object.
        float acc = std::clamp((run->planar_velocity[i] - run->previous_velocity[i]) / dts, -20.0f, 20.0f);
        run->previous_velocity[i] = run->planar_velocity[i];
        // A damped spring pulls the offset back to zero while acceleration pushes it the other
        // way. A steady 20 m/s² with a light object settles at 0.12 * 20 / 100 = 0.024 m, just
        // inside the 0.025 limit.
        run->sway_velocity[i] += (-0.12f * g * acc - 100 * run->sway_offset[i] - 18 * run->sway_velocity[i]) * dt;
        run->sway_offset[i] = std::clamp(run->sway_offset[i] + run->sway_velocity[i] * dt, -0.025f, 0.025f);
    }
    float d = player_wrap_angle(run->facing - run->previous_facing);
    // Turning at 3 rad/s gives a light object 0.036 rad of lean; the 0.06 limit is reached at 5
    // rad/s.
    float lean = std::clamp(-d / dts * 0.012f * g, -0.06f, 0.06f);
    run->previous_facing = run->facing;
    run->carry_lean += (lean - run->carry_lean) * a;
    float k = run->carry_speed_factor * g, phase = run->footstep_phase;
    // The vertical bob runs at twice the rate of the sideways one, so the object dips twice per
    // side-to-side cycle.
    phys_vec3_t bob = {0.008f * k * std::sin(PLAYER_PI * phase), 0.012f * k * std::sin(2 * PLAYER_PI * phase), 0};
    return grip_pose(grip, p, run->facing - run->carry_lean, bob, run->sway_offset[0], run->sway_offset[1]);
}

static bool poses_differ(carry_pose_t a, carry_pose_t b) {
    phys_vec3_t d = pv_sub(a.p, b.p);
    return std::fabs(d.x) > 1e-5f || std::fabs(d.y) > 1e-5f || std::fabs(d.z) > 1e-5f ||
           std::fabs(pq_dot(a.q, b.q)) < 0.99999f;
}

// Advances the pick-up, builds the wanted pose and cuts it back in order: turning against the
// world, moving against the world, then NPCs. Each stage works on the result of the one before,
// and c, the body's pose at the start, is the fallback.
void player_carry_step(heist_run_t* run, float dt) {
    if (run->held_kind == HELD_NPC) {
        carry_guard(run);
        return;
    }
    phys_body_id_t body = player_held_body(run);
    const prop_def_t* row = player_held_prop_def(run);
    if (!row || !phys_body_is_valid(body)) return;
    carry_grip_t grip = fit_grip(row, run->held_heavy);
    phys_vec3_t p = player_position(run);
    carry_pose_t want = desired_pose(run, &grip, p, dt);

    // A pick-up takes 0.24 s, so a dt of 0.02 adds about 0.083. On a lifted path a step from 0.2
    // stops at 0.25 instead of cutting the corner to 0.283.
    float p0 = run->lift_progress, prog = std::min(p0 + dt / CARRY_LIFT_TIME, 1.0f), param = prog;
    if (run->lift_height > 0) {
        // A lift pauses at the top and above the target so each stage is checked on its own.
        if (p0 < 0.25f)
            prog = std::min(prog, 0.25f);
        else if (p0 < 0.75f)
            prog = std::min(prog, 0.75f);
        param = prog;
    } else {
        // Eases the straight path in and out: progress 0.25 becomes about 0.156, and 0.5 stays
        // 0.5.
        param = (3 - 2 * prog) * prog * prog;
    }
    run->lift_progress = prog;
    bool carrying = prog >= 1;
    carry_pose_t start = {{run->carry_start_position[0], run->carry_start_position[1], run->carry_start_position[2]},
                          {run->carry_start_rotation[0], run->carry_start_rotation[1], run->carry_start_rotation[2],
                           run->carry_start_rotation[3]}};
    carry_pose_t w, path;
    // The end of the path is the current wanted pose, so the pick-up follows her as she walks. At
    // full progress this is the wanted pose itself.
    carry_path_pose(start.p, start.q, want.p, want.q, run->lift_height, param, &w.p, &w.q);
    // Keeps the pose before any correction, to tell at the end whether the object got there.
    path = w;
    carry_pose_t c = body_pose(body);

    // Turning: keep the old rotation while the new one would reach into the world.
    for (int32_t i = 1; i <= 4; i++) {
        if (!box_overlaps(run, row, carry_pose_t{w.p, pq_nlerp(c.q, w.q, 0.25f * (float)i)})) continue;
        w.q = c.q;
        if (carrying) {
            run->facing = run->previous_facing = run->last_good_facing;
            // With the turn refused and her facing restored, the object only shifts by as much as
            // she has moved since the last accepted step.
            w.p = pv_add(c.p, pv_sub(p, last_good(run)));
        }
        break;
    }

    // Swept with the old rotation, as the new one was tested at the destination just above.
    float f = sweep_box(run, row, c.p, c.q, w.p);
    // Already touching at the start: it may move out, never further in.
    if (f == 0 && !(!box_overlaps(run, row, c) && box_overlaps(run, row, carry_pose_t{w.p, c.q}))) f = 1;
    if (f < 1) {
        if (!carrying) {
            float span = std::max(pv_len(pv_sub(w.p, c.p)), 0.01f);
            // Stops 8 mm short of the contact: with a 0.1 m move blocked at 0.5, the object covers
            // 0.42 of it.
            float part = std::max(f - 0.008f / span, 0.0f);
            w.p = pv_lerp(c.p, w.p, part);
            w.q = c.q;
        } else {
            // Once fully carried, object and heroine must stay together, so the block applies to
            // her as well.
            p = hold_back(run);
            w = c;
        }
    }

    // Only a move that hits no NPC updates the last good position; p may already be the held-back
    // one.
    if (!carry_hits_npc(run, row, c.p, c.q, w.p, w.q)) {
        store_last_good(run, p);
    } else if (!carrying) {
        p = hold_back(run);
        w = c;
    } else {
        // Second try after an NPC hit: drop the turn and the sway and just carry the object along
        // with her own movement.
        carry_pose_t r = {pv_add(c.p, pv_sub(p, last_good(run))), c.q};
        bool same = r.p.x == c.p.x && r.p.y == c.p.y && r.p.z == c.p.z;
        bool blocked = false;
        // If that leaves the object where it is, there is no move to test.
        if (!same) {
            blocked = sweep_box(run, row, c.p, c.q, r.p) < 1 || box_overlaps(run, row, r) ||
                      carry_hits_npc(run, row, c.p, c.q, r.p, r.q);
        }
        if (blocked) {
            p = hold_back(run);
            w = c;
        } else {
            w = r;
            run->facing = run->previous_facing = run->last_good_facing;
            store_last_good(run, p);
        }
    }

    // A pick-up step that was cut short does not count as progress, so the same stretch of path is
    // tried again next step.
    if (p0 < 1 && poses_differ(w, path)) run->lift_progress = p0;
    phys_body_set_transform(body, w.p, w.q);
    // The pose is set outright each step; any velocity left on the body would let the physics step
    // move it further.
    phys_body_set_velocity(body, phys_vec3_t{0, 0, 0});
    phys_body_set_angular_velocity(body, phys_vec3_t{0, 0, 0});
}

// ---- Release and accessors -------------------------------------------------------------

void player_drop_held(heist_run_t* run, phys_vec3_t v) {
    OV_CHECK(run, "player_drop_held: run is null");
    int32_t i = run->held_index;
    switch (run->held_kind) {
    case HELD_ITEM:
        if (i >= 0 && i < HEIST_MAX_ITEMS && phys_body_is_valid(run->items[i].body)) {
            phys_body_id_t b = run->items[i].body;
            phys_body_set_type(b, PHYS_DYNAMIC);
            heist_set_body_filter(b, HEIST_CAT_ITEM, RELEASED_MASK);
            phys_body_set_velocity(b, v);
            phys_body_set_awake(b, true);
        }
        break;
    case HELD_PROP:
        if (i >= 0 && i < run->prop_count) {
            heist_prop_slot_t* s = &run->props[i];
            // The slot counts as present again even when its body is no longer valid.
            s->state = HEIST_PROP_PRESENT;
            if (phys_body_is_valid(s->body)) {
                carry_pose_t c = body_pose(s->body);
                phys_body_set_transform(s->body, c.p, c.q);
                phys_body_set_type(s->body, PHYS_DYNAMIC);
                heist_set_body_filter(s->body, HEIST_CAT_PROP, RELEASED_MASK);
                phys_body_set_velocity(s->body, v);
                phys_body_set_awake(s->body, true);
            }
        }
        break;
    case HELD_NPC:
        if (i >= 0 && i < run->npc_count) {
            phys_body_id_t b = run->npcs[i].body;
            if (phys_body_is_valid(b)) {
                carry_pose_t c = body_pose(b);
                phys_body_set_transform(b, c.p, c.q);
            }
            // Guards are released through npc_drop, not by changing the body's type and filter
            // here.
            npc_drop(run, i, v);
        }
        break;
    default:
        break;
    }
    run->held_kind = HELD_NONE;
    run->held_index = -1;
    run->held_heavy = 0;
}

phys_vec3_t player_held_target(heist_run_t* run) {
    OV_CHECK(run, "player_held_target: run is null");
    phys_vec3_t a = player_position(run);
    float s = std::sin(run->facing), c = std::cos(run->facing);
    const prop_def_t* row = player_held_prop_def(run);
    phys_vec3_t off;
    if (run->held_kind == HELD_NPC) {
        off = {0.55f * s, 0.2f, -0.55f * c};
    } else if (run->held_heavy && row) {
        // Half the depth plus a 12 cm gap keeps a heavy object's back clear of her centre.
        float e = row->size_z * 0.5f + 0.12f;
        off = {e * s, -0.09f, -e * c};
    } else {
        // Light objects sit 0.42 m ahead and 5 cm to her right.
        off = {0.42f * s + 0.05f * c, 0.16f, -0.42f * c + 0.05f * s};
    }
    phys_ray_result_t r =
        phys_world_cast_ray_closest(run->world, a, off, phys_query_filter_t{HEIST_CAT_PLAYER, DROP_RAY_MASK});
    if (!r.hit) return pv_add(a, off);
    float len = std::max(pv_len(off), 0.01f);
    // The position backs off 0.25 m from the wall along the ray, but never behind her. The light
    // offset is about 0.45 m long, so a hit at fraction 0.8 leaves roughly 0.25 of it, or 0.11 m.
    return pv_add(a, pv_scale(off, std::max(r.fraction - 0.25f / len, 0.0f)));
}

const prop_def_t* player_held_prop_def(const heist_run_t* run) {
    OV_CHECK(run, "player_held_prop_def: run is null");
    int32_t i = run->held_index;
    if (run->held_kind == HELD_PROP && i >= 0 && i < run->prop_count) return level_prop_def(run->props[i].prop);
    // An item's prop index is checked against the catalogue before use, so an item without a valid
    // row returns null.
    if (run->held_kind == HELD_ITEM && i >= 0 && i < HEIST_MAX_ITEMS && run->items[i].prop < LEVEL_PROP_COUNT)
        return level_prop_def(run->items[i].prop);
    return nullptr;
}

// An index out of range for its kind also returns 0, so callers can hand the result straight to
// phys_body_is_valid.
phys_body_id_t player_held_body(const heist_run_t* run) {
    OV_CHECK(run, "player_held_body: run is null");
    int32_t i = run->held_index;
    switch (run->held_kind) {
    case HELD_PROP:
        return i >= 0 && i < run->prop_count ? run->props[i].body : 0;
    case HELD_NPC:
        return i >= 0 && i < run->npc_count ? run->npcs[i].body : 0;
    case HELD_ITEM:
        return i >= 0 && i < HEIST_MAX_ITEMS ? run->items[i].body : 0;
    default:
        return 0;
    }
}
