// Chain simulation: binding a preset to a skeleton, the per-frame step with
// fixed sub-steps, and the calls that hand the simulated joints back.
// Everything lives in the caller's state block; per-call scratch is on the
// stack. Invalid input is a silent no-op: the module never logs or stops.
#include <math.h>
#include <string.h>

#include "game/chars/lin_chains.h"
#include "game/chars/lin_chains_internal.h"
#include "game/chars/lin_chains_math.h"

namespace {

// The angles in this module are in radians; a full turn also converts the spring frequencies from
// cycles per second to angular rates.
constexpr float k_pi = 3.14159265358979323846f;
constexpr float k_two_pi = 2.0f * k_pi;

using namespace lin_chains_math;

// Rotates v about the unit axis k (Rodrigues).
v3 rotate(v3 v, v3 k, float angle) {
    // The terms are the part of v turned in the plane across k, the quarter-turn part, and the
    // part along k that the turn leaves alone. If k is not unit length the result is scaled as
    // well as turned.
    float c = cosf(angle);
    float s = sinf(angle);
    return v * c + cross(k, v) * s + k * (dot(k, v) * (1.0f - c));
}

// A unit vector perpendicular to the unit vector d.
v3 perpendicular(v3 d) {
    // The helper axis is swapped at 0.9 so that it is never nearly parallel to d. The cross
    // product then stays at least about 0.43 long and the division below is well conditioned.
    v3 helper = fabsf(d.x) < 0.9f ? v3{1.0f, 0.0f, 0.0f} : v3{0.0f, 1.0f, 0.0f};
    v3 p = cross(d, helper);
    return p * (1.0f / length(p));
}

// Direction of a segment; a vanishing one points down.
v3 segment_direction(v3 d) {
    float l = length(d);
    if (l >= 1e-9f) return d * (1.0f / l);
    v3 down = {d.x, -1.0f, d.z};
    return down * (1.0f / length(down));
}

// axis made perpendicular to the unit direction e and normalised.
v3 swing_axis(v3 axis, v3 e) {
    // Subtracting the part along e leaves the perpendicular part. If axis runs along e nothing is
    // left to normalise, so any perpendicular has to serve.
    v3 a = axis - e * dot(axis, e);
    float l = length(a);
    return l >= 1e-9f ? a * (1.0f / l) : perpendicular(e);
}

// Wraps an angle difference into [-pi, pi].
float wrap_angle(float a) {
    // fmodf keeps the sign and returns a value inside one full turn either way, so a single
    // correction is enough. A difference of 350 degrees comes out as -10 degrees.
    a = fmodf(a, k_two_pi);
    if (a > k_pi) a -= k_two_pi;
    if (a < -k_pi) a += k_two_pi;
    return a;
}

float sign_of(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }
// A zero or negative entry in a scale table means unscaled, so a table left at zero has no effect.
float scale_or_one(float v) { return v > 0.0f ? v : 1.0f; }

// Without a weights array, or with a group number above 3, the chain runs at full weight.
float group_weight(const lin_chain_def_t& def, const lin_chains_group_weights* weights) {
    return (weights && def.group <= 3) ? weights->weight[def.group] : 1.0f;
}

// Root matrix (column-major 4x4) to an orthonormal frame and translation.
void root_frame(const float* root, m3* r, v3* t) {
    // The indices are swapped because root is stored by columns and m3 by rows. Orthonormalising
    // then strips scale, which lets later code use the transpose as the inverse.
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c) r->m[3 * row + c] = root[4 * c + row];
    lin_chains_orthonormalize(r->m);
    *t = {root[12], root[13], root[14]};
}

// The heading is read from the third column, the model's z axis in world space: zero when it
// points along world z, positive when it leans toward world x.
float yaw_of(const m3& r) { return atan2f(r.m[2], r.m[8]); }

// The unsigned comparison rejects negative and too large indices in one test, which relies on
// joint_count being positive. A null name gives -1 without calling the resolver.
int32_t resolve_joint(lin_chains_resolve_fn resolve, void* user, const char* name, int32_t joint_count) {
    if (!name) return -1;
    int32_t index = resolve(user, name);
    return (uint32_t)index < (uint32_t)joint_count ? index : -1;
}

// Per-frame values of one chain, model space.
struct chain_frame_t {
    // Index 0 is the chain's first joint and index n its tip, so a chain of n joints fills n + 1
    // points and segment j runs from point j to point j + 1.
    v3 P[7];   // animated joints and tip
    v3 T0[7];  // hang targets
    v3 T[7];   // targets after the leg follow
    m3 parent;
};

// This lives on the stack and is not cleared. Chains with no joints and colliders whose first
// joint is unresolved leave their entries unset, so readers must test joint_count and
// collider_joints before using them.
struct step_frame_t {
    chain_frame_t chain[LIN_CHAINS_MAX_CHAINS];
    v3 ends[LIN_CHAINS_MAX_COLLIDERS][2];
    m3 R;
    v3 t;
    m3 R_prev;
    v3 t_prev;
};

// Finds the one rotation that takes the carried down direction to the real one, then turns each
// segment by its own weight's share of it. With the parent pitched 40 degrees and a weight of 0.5,
// that segment swings back by 20 degrees.
void build_hang_targets(const lin_chains_state_t* st, int c, int n, const m3& R, chain_frame_t* cf) {
    const lin_chain_def_t& def = st->preset->chains[c];
    bool hangs = false;
    for (int j = 0; j < n; ++j)
        if (def.hang_weight[j] > 0.0f) hangs = true;
    // With no hanging segment the animated points are copied as they are, including their animated
    // spacing; rest lengths come in only on the path below.
    if (!hangs) {
        for (int i = 0; i <= n; ++i) cf->T0[i] = cf->P[i];
        return;
    }
    // Turn by how far the bind-time down, carried by the parent, is from the world's down.
    v3 b = mul_transposed(R, {0.0f, -1.0f, 0.0f});
    b = b * (1.0f / length(b));
    v3 a = mul(cf->parent, load3(st->down_in_parent[c]));
    float a_length = length(a);
    a = a_length > 1e-9f ? a * (1.0f / a_length) : b;
    v3 axis = cross(a, b);
    float axis_length = length(axis);
    float ab = dot(a, b);
    float angle = 0.0f;
    v3 k = {1.0f, 0.0f, 0.0f};
    // The cross product's length is the sine and the dot product the cosine, so atan2f stays
    // accurate for small angles. Below this threshold the two directions are parallel or opposite
    // and the cross product gives no usable axis.
    if (axis_length > 1e-6f) {
        k = axis * (1.0f / axis_length);
        angle = atan2f(axis_length, clampf(ab, -1.0f, 1.0f));
    } else if (ab < 0.0f) {
        // Opposite directions need a half turn, and any axis perpendicular to a will do it.
        angle = k_pi;
        v3 h = fabsf(a.x) < 0.9f ? v3{1.0f, 0.0f, 0.0f} : v3{0.0f, 1.0f, 0.0f};
        v3 kk = cross(a, h);
        k = kk * (1.0f / length(kk));
    }
    cf->T0[0] = cf->P[0];
    for (int j = 0; j < n; ++j) {
        v3 d = cf->P[j + 1] - cf->P[j];
        float l = length(d);
        // A segment with no animated length has no direction of its own and hangs along the
        // world's down.
        d = l >= 1e-9f ? d * (1.0f / l) : b;
        float w = def.hang_weight[j];
        if (w > 0.0f && angle > 0.0f) d = rotate(d, k, w * angle);
        // Each point is built from the previous hang target, not from the animated one, so a turn
        // near the root carries the rest of the chain along while every segment has its rest
        // length.
        cf->T0[j + 1] = cf->T0[j] + d * st->rest_lengths[c][j];
    }
}

// Swings the whole target chain about its first point by part of the leg's turn toward the rest
// axis. If the leg would carry the first segment 30 degrees that way and leg_follow is 0.5, the
// targets swing 15 degrees.
void apply_leg_follow(const lin_chains_state_t* st, int c, int n, const float* matrices, chain_frame_t* cf) {
    const lin_chain_def_t& def = st->preset->chains[c];
    int32_t leg = st->leg_joint[c];
    if (leg < 0) return;
    v3 u = cf->P[1] - cf->P[0];
    float ul = length(u);
    if (ul < 1e-9f) return;
    u = u * (1.0f / ul);
    v3 cc = mul(cf->parent, load3(st->axis_in_parent[c]));
    // Only the part of the axis across the segment defines the swing plane. With a vanishing
    // segment or an axis along it there is no plane, and the targets stay as they were.
    cc = cc - u * dot(cc, u);
    float cl = length(cc);
    if (cl < 1e-9f) return;
    cc = cc * (1.0f / cl);
    v3 k = cross(u, cc);
    float kl = length(k);
    if (kl < 1e-9f) return;
    k = k * (1.0f / kl);
    // The leg's turn since bind, seen from the parent, brought back to model space.
    m3 leg_frame = joint_frame(matrices + 12 * leg);
    // The stored relation is the leg's bind frame seen from the parent. If the leg has not moved
    // against the parent, turn is the identity, w equals u and the angle is zero.
    m3 relation;
    memcpy(relation.m, st->leg_relation[c], sizeof(relation.m));
    m3 turn = mat_mul(mat_mul(transposed(cf->parent), leg_frame), transposed(relation));
    m3 turn_model = mat_mul(mat_mul(cf->parent, turn), transposed(cf->parent));
    v3 w = mul(turn_model, u);
    // The turn is measured in the plane of u and cc, so twist and sideways motion of the leg add
    // nothing. A turn away from cc gives a negative angle, which fmaxf cuts to zero.
    float angle = fmaxf(0.0f, atan2f(dot(w, cc), dot(w, u))) * def.leg_follow;
    if (!(angle != 0.0f) || !isfinite(angle)) return;
    // Point 0 is the pivot and must stay put while the others are turned about it; the rotation
    // keeps the spacing of the points.
    for (int i = 1; i <= n; ++i) cf->T[i] = cf->T[0] + rotate(cf->T[i] - cf->T[0], k, angle);
}

// Gathers this frame's pose in model space. The previous root frame is not filled here: the step
// loads it from the state, and priming replaces it.
void build_frame(const lin_chains_state_t* st, const float* root, const float* matrices, step_frame_t* f) {
    const lin_chain_preset_t* preset = st->preset;
    root_frame(root, &f->R, &f->t);
    for (int c = 0; c < st->chain_count; ++c) {
        int n = st->joint_count[c];
        if (n <= 0) continue;
        chain_frame_t* cf = &f->chain[c];
        for (int j = 0; j < n; ++j) cf->P[j] = joint_position(matrices + 12 * st->chain_joints[c][j]);
        const float* last = matrices + 12 * st->chain_joints[c][n - 1];
        // The tip has no joint of its own, so it is carried by the last joint through the offset
        // stored at bind.
        cf->P[n] = cf->P[n - 1] + mul(joint_frame(last), load3(st->tip_offset[c]));
        cf->parent = joint_frame(matrices + 12 * st->parent_joint[c]);
        build_hang_targets(st, c, n, f->R, cf);
        // T starts as a copy because the two sets serve different ends: the springs pull toward T,
        // which includes the leg follow, while the swing limits are centred on T0, which does not.
        for (int i = 0; i <= n; ++i) cf->T[i] = cf->T0[i];
        apply_leg_follow(st, c, n, matrices, cf);
    }
    uint32_t colliders = preset->collider_count < 16 ? preset->collider_count : 16;
    for (uint32_t i = 0; i < colliders; ++i) {
        int32_t ja = st->collider_joints[i][0];
        if (ja < 0) continue;
        const float* ma = matrices + 12 * ja;
        f->ends[i][0] = joint_position(ma) + mul(joint_frame(ma), load3(st->collider_offsets[i][0]));
        int32_t jb = st->collider_joints[i][1];
        // A second bone that did not resolve falls back to the first joint's matrix. A sphere has
        // its first joint stored in both slots, so both its ends coincide.
        const float* mb = jb >= 0 ? matrices + 12 * jb : ma;
        f->ends[i][1] = joint_position(mb) + mul(joint_frame(mb), load3(st->collider_offsets[i][1]));
    }
}

// Every joint the step reads must lie inside the caller's matrix array.
bool joints_fit(const lin_chains_state_t* st, int32_t joint_count) {
    for (int c = 0; c < st->chain_count; ++c) {
        int n = st->joint_count[c];
        if (n <= 0) continue;
        // The joint count may differ from the one given at bind, so the stored indices are checked
        // again before any matrix is read through them.
        if (st->parent_joint[c] < 0 || st->parent_joint[c] >= joint_count) return false;
        // Only the upper bound is tested here because -1 is a valid value meaning the chain
        // follows no leg. The collider joints below are treated the same way.
        if (st->leg_joint[c] >= joint_count) return false;
        for (int j = 0; j < n; ++j)
            if (st->chain_joints[c][j] < 0 || st->chain_joints[c][j] >= joint_count) return false;
    }
    uint32_t colliders = st->preset->collider_count < 16 ? st->preset->collider_count : 16;
    for (uint32_t i = 0; i < colliders; ++i)
        if (st->collider_joints[i][0] >= joint_count || st->collider_joints[i][1] >= joint_count) return false;
    for (int v = 0; v < st->surface_vertex_count; ++v)
        for (int i = 0; i < LIN_CHAINS_MAX_INFLUENCES; ++i)
            if (st->influence_joint[v][i] >= joint_count) return false;
    return true;
}

// Makes the history equal to the current pose, so the first step after a start or a teleport sees
// no root motion, no target motion and no offset from the targets.
void prime(lin_chains_state_t* st, const float* root, step_frame_t* f, uint32_t colliders) {
    memset(st->joint_accumulators, 0, sizeof(st->joint_accumulators));
    st->surface_counter = 0;
    memset(st->root_velocity, 0, sizeof(st->root_velocity));
    memset(st->lagged_root_velocity, 0, sizeof(st->lagged_root_velocity));
    st->yaw_rate = 0.0f;
    st->lagged_yaw_rate = 0.0f;
    memset(st->offset, 0, sizeof(st->offset));
    memset(st->prev_offset, 0, sizeof(st->prev_offset));
    memset(st->velocity, 0, sizeof(st->velocity));
    memset(st->prev_body_velocity, 0, sizeof(st->prev_body_velocity));
    memset(st->target_velocity, 0, sizeof(st->target_velocity));
    for (int c = 0; c < st->chain_count; ++c) {
        int n = st->joint_count[c];
        for (int i = 0; i <= n && n > 0; ++i) {
            store3(st->prev_targets[c][i], f->chain[c].T[i]);
            store3(st->prev_hang_targets[c][i], f->chain[c].T0[i]);
        }
        // Per-segment arrays are indexed by the segment's end, so entry j belongs to target j + 1.
        for (int j = 0; j < n; ++j) store3(st->prev_substep_targets[c][j], f->chain[c].T[j + 1]);
    }
    for (uint32_t i = 0; i < colliders; ++i) {
        if (st->collider_joints[i][0] < 0) continue;
        store3(st->prev_collider_ends[i][0], f->ends[i][0]);
        store3(st->prev_collider_ends[i][1], f->ends[i][1]);
    }
    memcpy(st->root, root, sizeof(st->root));
    st->yaw = yaw_of(f->R);
    st->accumulator = 0.0f;
    // Counts down in simulated seconds; until it reaches zero the inertia kicks in the sub-step
    // are held off.
    st->warm_up = st->preset->params.warm_up;
    st->primed = 1;
    // The step has already loaded the old root into these. Without overwriting them, the jump that
    // caused the priming would be taken as root velocity.
    f->R_prev = f->R;
    f->t_prev = f->t;
}

// ---- one sub-step -------------------------------------------------------------

struct substep_chain_t {
    v3 X[7];  // targets, world space
    v3 Y[7];  // hang targets, world space
    v3 axis;  // rest axis, world space
    v3 gravity;
    // Entry j is the end of segment j and pairs with target X[j + 1]. The integrated copy is taken
    // before links and constraints, so the difference at the end shows how far they moved the
    // point.
    v3 point[6];
    v3 integrated[6];
};

// Advances the chains by L seconds at fraction s of the frame. All chains are integrated first,
// because the links read points of two chains; links come next, and the constraints run last so
// that lengths and limits hold over what the links did.
void substep(lin_chains_state_t* st, const step_frame_t* f, float s, float L, float warm_up) {
    const lin_chain_preset_t* preset = st->preset;
    const lin_chain_params_t& params = preset->params;
    m3 Rk;
    // An element-wise blend of two rotations is not itself a rotation, so it is orthonormalised
    // before use.
    for (int i = 0; i < 9; ++i) Rk.m[i] = f->R_prev.m[i] + s * (f->R.m[i] - f->R_prev.m[i]);
    lin_chains_orthonormalize(Rk.m);
    v3 tk = lerp(f->t_prev, f->t, s);
    // Without an explicit height the ground lies at the root's own height, interpolated like
    // everything else in the sub-step.
    float ground = st->ground_on ? st->ground_height : tk.y;
    // The rate is halved because the constraint loop makes two passes. At a rate of 3 and L of
    // 1/60, one collider can push a point 0.025 per pass and 0.05 per sub-step.
    float push_limit = (params.push_rate > 0.0f ? params.push_rate : 3.0f) * L * 0.5f;
    v3 vl = load3(st->lagged_root_velocity);
    float yl = st->lagged_yaw_rate;
    // The exponential form keeps a 25 ms time constant whatever the sub-step length: about 0.49 at
    // 1/60 s and 0.28 at 1/120 s.
    float filter = 1.0f - expf(-L / 0.025f);
    bool inertia_on = warm_up <= 0.0f;

    substep_chain_t sc[LIN_CHAINS_MAX_CHAINS];
    for (int c = 0; c < st->chain_count; ++c) {
        int n = st->joint_count[c];
        if (n <= 0) continue;
        const lin_chain_def_t& def = preset->chains[c];
        const chain_frame_t& cf = f->chain[c];
        substep_chain_t& ch = sc[c];
        v3 model_targets[7];
        for (int i = 0; i <= n; ++i) {
            model_targets[i] = lerp(load3(st->prev_targets[c][i]), cf.T[i], s);
            ch.X[i] = mul(Rk, model_targets[i]) + tk;
            ch.Y[i] = mul(Rk, lerp(load3(st->prev_hang_targets[c][i]), cf.T0[i], s)) + tk;
        }
        ch.axis = mul(Rk, mul(cf.parent, load3(st->axis_in_parent[c])));
        v3 down = mul(Rk, mul(cf.parent, load3(st->down_in_parent[c])));
        // Only the difference from the down direction carried since bind acts, as the targets
        // already hold the bind-time hang. With the parent turned as at bind this is zero; tipped
        // by 90 degrees it is about 1.41 times 9.81 times the scale.
        ch.gravity = (v3{0.0f, -1.0f, 0.0f} - down) * (def.gravity_scale * 9.81f);
        float side = sign_of(def.side);
        for (int j = 0; j < n; ++j) {
            v3 target = ch.X[j + 1];
            v3 e = segment_direction(ch.X[j + 1] - ch.X[j]);
            v3 a = swing_axis(ch.axis, e);
            v3 b = cross(e, a);
            // The body's velocity at the point: the root's motion plus its turn.
            v3 r = mul(Rk, model_targets[j + 1]);
            // The turn part is the cross product of a yaw rate about world y with the arm r, so it
            // has no vertical component and grows with distance from the root.
            v3 u = {vl.x + yl * r.z, vl.y, vl.z - yl * r.x};
            u = cap_length(u, params.speed_limit);
            // The target's own speed is taken from model-space differences and only then rotated,
            // so root motion is not counted twice. The stored target must be replaced after this
            // line, not before.
            v3 q = mul(Rk, model_targets[j + 1] - load3(st->prev_substep_targets[c][j])) * (1.0f / L);
            q = cap_length(q, 6.0f);
            store3(st->prev_substep_targets[c][j], model_targets[j + 1]);
            v3 f_old = load3(st->target_velocity[c][j]);
            v3 f_new = f_old + (q - f_old) * filter;
            store3(st->target_velocity[c][j], f_new);
            v3 v = load3(st->velocity[c][j]);
            v3 o = load3(st->offset[c][j]);
            // The offset is measured from a moving target, so a gain in the target's speed shows
            // up as an opposite kick. If the body gains 2 units per second and root_inertia is
            // 0.5, the point's velocity loses 1 in that direction.
            if (inertia_on)
                v = v - ((u - load3(st->prev_body_velocity[c][j])) * def.root_inertia +
                         (f_new - f_old) * def.anim_inertia);
            // Stored even while inertia is off; otherwise the first sub-step after warm-up would
            // receive the whole accumulated speed change in one kick.
            store3(st->prev_body_velocity[c][j], u);
            // Chains with opposite side signs get different frequencies: an asymmetry of 0.1 gives
            // factors of 1.1 and 0.9. A side of zero leaves the frequency alone.
            float fs = scale_or_one(def.frequency_scale[j]) * (1.0f + side * def.frequency_asymmetry);
            float ds = scale_or_one(def.damping_scale[j]);
            // The floor of 0.1 cycles per second keeps some spring force, so a zero frequency
            // cannot let the point drift freely.
            float w0 = k_two_pi * fmaxf(def.frequency[0] * fs, 0.1f);
            float w1 = k_two_pi * fmaxf(def.frequency[1] * fs, 0.1f);
            float z0 = def.damping[0] * ds;
            float z1 = def.damping[1] * ds;
            // A damped spring with its own rate per direction: the first frequency and damping act
            // along a and along the segment e, the second pair acts sideways along b.
            v3 acc = a * -(w0 * w0 * dot(o, a) + 2.0f * z0 * w0 * dot(v, a)) -
                     b * (w1 * w1 * dot(o, b) + 2.0f * z1 * w1 * dot(v, b)) -
                     e * (w0 * w0 * dot(o, e) + 2.0f * z0 * w0 * dot(v, e)) + ch.gravity - u * def.air_drag;
            // Velocity is advanced first and the offset then uses the new velocity. This
            // semi-implicit order is much more stable for springs than using the old velocity.
            v = v + acc * L;
            o = o + v * L;
            store3(st->velocity[c][j], v);
            store3(st->offset[c][j], o);
            ch.point[j] = target + o;
            ch.integrated[j] = ch.point[j];
        }
    }

    // Links pull neighbouring chains toward their targets' spacing.
    uint32_t links = preset->link_count < 64 ? preset->link_count : 64;
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t l = 0; l < links; ++l) {
            const lin_chain_link_t& link = preset->links[l];
            int32_t ia = link.chain_a;
            int32_t ib = link.chain_b;
            if (ia < 0 || ib < 0 || ia >= st->chain_count || ib >= st->chain_count) continue;
            int count = st->joint_count[ia] < st->joint_count[ib] ? st->joint_count[ia] : st->joint_count[ib];
            // Keeping stiffness below 1 leaves the base of the power positive; a non-finite value
            // turns the link off.
            float stiffness = isfinite(link.stiffness) ? clampf(link.stiffness, 0.0f, 0.999f) : 0.0f;
            // Stiffness is expressed per 1/120 s, and the power converts it to the actual
            // sub-step. A stiffness of 0.5 gives 0.5 at L of 1/120 and 0.75 at 1/60.
            float strength = 1.0f - powf(1.0f - stiffness, 120.0f * L);
            for (int m = 0; m < count; ++m) {
                v3 d = sc[ib].point[m] - sc[ia].point[m];
                float dl = length(d);
                if (dl < 1e-6f) continue;
                float rest = length(sc[ib].X[m + 1] - sc[ia].X[m + 1]);
                // Each end takes half the correction. Points 0.12 apart with targets 0.10 apart
                // give g of about 0.083 at full strength, so each moves 0.01 toward the other;
                // points too close together are pushed apart the same way.
                float g = (dl - rest) / dl * 0.5f * strength;
                sc[ia].point[m] = sc[ia].point[m] + d * g;
                sc[ib].point[m] = sc[ib].point[m] - d * g;
            }
        }
    }

    uint32_t colliders = preset->collider_count < 16 ? preset->collider_count : 16;
    v3 ends[LIN_CHAINS_MAX_COLLIDERS][2];
    // A sphere round each collider that holds every point it can push (its
    // radius plus a rounding margin; a joint's own radius is added per joint).
    v3 centre[LIN_CHAINS_MAX_COLLIDERS];
    float reach[LIN_CHAINS_MAX_COLLIDERS];
    for (uint32_t i = 0; i < colliders; ++i) {
        if (st->collider_joints[i][0] < 0) continue;
        for (int e = 0; e < 2; ++e) ends[i][e] = mul(Rk, lerp(load3(st->prev_collider_ends[i][e]), f->ends[i][e], s)) + tk;
        const lin_chain_collider_t& col = preset->colliders[i];
        const bool sphere = col.bone_b == nullptr;
        const v3 B = sphere ? ends[i][0] : ends[i][1];
        const float rb = sphere ? col.radius_a : col.radius_b;
        centre[i] = (ends[i][0] + B) * 0.5f;
        // Half the axis length plus the larger radius covers the whole capsule. Ends 0.4 apart
        // with radii 0.1 and 0.05 give a reach of 0.3001.
        reach[i] = 0.5f * length(B - ends[i][0]) + fmaxf(fmaxf(col.radius_a, rb), 0.0f) + 1e-4f;
    }

    // Constraints: colliders, ground, rest length and swing limits.
    for (int c = 0; c < st->chain_count; ++c) {
        int n = st->joint_count[c];
        if (n <= 0) continue;
        const lin_chain_def_t& def = preset->chains[c];
        substep_chain_t& ch = sc[c];
        for (int j = 0; j < n; ++j) {
            // The segment starts at the previous point after its constraints have run, so this
            // loop must go from root to tip.
            v3 S = j == 0 ? ch.X[0] : ch.point[j - 1];
            // The swing limits are measured from the hang direction h, with i_axis toward the rest
            // axis and k to the side. The three form the frame used for the rest of the joint.
            v3 h = segment_direction(ch.Y[j + 1] - ch.Y[j]);
            v3 i_axis = swing_axis(ch.axis, h);
            v3 k = cross(h, i_axis);
            float rho = def.radius * scale_or_one(def.radius_scale[j]);
            float lam = scale_or_one(def.limit_scale[j]);
            float rest = st->rest_lengths[c][j];
            v3 p = ch.point[j];
            // Restoring the length can move the point back into a collider, so push and length are
            // applied twice.
            for (int pass = 0; pass < 2; ++pass) {
                float side_before = dot(p - S, k);
                for (uint32_t ci = 0; ci < colliders; ++ci) {
                    if (!(def.collider_mask & (1u << ci)) || st->collider_joints[ci][0] < 0) continue;
                    const v3 off = p - centre[ci];
                    const float far = reach[ci] + fmaxf(rho, 0.0f);
                    // The small factor on the squared reach absorbs rounding, so a point that
                    // would be pushed is not skipped. Negative joint radii count as zero here,
                    // which only makes the test more cautious.
                    if (dot(off, off) > far * far * 1.0001f) continue;  // out of its reach: no push
                    const lin_chain_collider_t& col = preset->colliders[ci];
                    bool sphere = col.bone_b == nullptr;
                    v3 A = ends[ci][0];
                    v3 B = sphere ? A : ends[ci][1];
                    v3 ab = B - A;
                    float ab2 = dot(ab, ab);
                    // Finds the nearest place on the collider's axis as a fraction from A to B. An
                    // axis with no length uses end A.
                    float t = ab2 > 1e-9f ? clampf(dot(p - A, ab) / ab2, 0.0f, 1.0f) : 0.0f;
                    if (!isfinite(t)) t = 0.0f;
                    float rb = sphere ? col.radius_a : col.radius_b;
                    // The radius tapers along the axis. With end radii 0.10 and 0.06, t of 0.5 and
                    // a joint radius of 0.01, the point must stay 0.09 from the axis.
                    float radius = col.radius_a + t * (rb - col.radius_a) + rho;
                    v3 away = p - (A + ab * t);
                    float dist = length(away);
                    // A point on the axis itself has no direction to be pushed in and is left
                    // alone. The negated comparison also skips a radius or distance that is not a
                    // number.
                    if (!(radius > dist) || dist < 1e-6f) continue;
                    v3 nrm = away * (1.0f / dist);
                    // For a one-sided chain a normal facing away from the rest axis is mirrored,
                    // so a component of -0.6 along i_axis becomes 0.6. The reflection keeps the
                    // normal at unit length.
                    if (def.one_sided && dot(nrm, i_axis) < 0.0f) nrm = nrm + i_axis * (-2.0f * dot(nrm, i_axis));
                    // The cap spreads a deep overlap over several sub-steps instead of throwing
                    // the point out at once.
                    p = p + nrm * fminf(push_limit, radius - dist);
                }
                if (params.ground && p.y < ground + rho) p.y = ground + rho;
                // Puts the sideways component back to what it was before the pushes, so colliders
                // move a one-sided chain only within the plane of h and i_axis.
                if (def.one_sided) p = p + k * (side_before - dot(p - S, k));
                v3 d = p - S;
                float dl = length(d);
                // A point lying on the segment's start has no direction to scale; leaving the loop
                // lets the code below fall back to h.
                if (dl <= 1e-9f) break;
                p = S + d * (rest / dl);
            }
            v3 d = p - S;
            float dl = length(d);
            v3 dir = dl > 1e-9f ? d * (1.0f / dl) : h;
            // The direction is split into a swing toward the rest axis and a sideways swing, both
            // measured from h. atan2f also reports swings past a quarter turn, which are then
            // brought back by the clamp.
            float alpha = atan2f(dot(dir, i_axis), dot(dir, h));
            float beta = atan2f(dot(dir, k), dot(dir, h));
            if (!isfinite(alpha)) alpha = 0.0f;
            if (!isfinite(beta)) beta = 0.0f;
            alpha = clampf(alpha, -lam * def.limit_away, lam * def.limit_toward);
            beta = clampf(beta, -lam * def.limit_side, lam * def.limit_side);
            // Inside the limits this rebuilds the same direction. It depends on the scaled limits
            // staying below a quarter turn, where the tangent is still finite and increasing.
            v3 swung = h + i_axis * tanf(alpha) + k * tanf(beta);
            p = S + swung * (rest / length(swung));
            // The ground has the last word here, so a point lifted by it may no longer be at its
            // rest length from S.
            if (params.ground && p.y < ground + rho) p.y = ground + rho;
            // Drop the velocity that would carry the point back into what pushed it.
            v3 pushed = p - ch.integrated[j];
            float pl = length(pushed);
            if (pl > 1e-9f) {
                v3 nrm = pushed * (1.0f / pl);
                v3 v = load3(st->velocity[c][j]);
                float vn = dot(v, nrm);
                // Only the part of the velocity against the correction is removed. A point falling
                // at 2 that was lifted straight up loses that fall but keeps its horizontal speed.
                if (vn < 0.0f) store3(st->velocity[c][j], v - nrm * vn);
            }
            memcpy(st->prev_offset[c][j], st->offset[c][j], sizeof(st->offset[c][j]));
            // The corrected position is stored as an offset from the target, so the next sub-step
            // starts from the constrained point.
            store3(st->offset[c][j], p - ch.X[j + 1]);
            ch.point[j] = p;
        }
    }
}

// ---- output ----------------------------------------------------------------------

bool dynamics_finite(const lin_chains_state_t* st) {
    for (int c = 0; c < st->chain_count; ++c)
        for (int j = 0; j < st->joint_count[c]; ++j)
            if (!finite3(load3(st->offset[c][j])) || !finite3(load3(st->velocity[c][j]))) return false;
    return true;
}

// The rotation taking unit a to unit o, smallest turn.
m3 rotation_between(v3 a, v3 o) {
    float c = dot(a, o);
    m3 r;
    if (c >= -0.9999f) {
        v3 v = cross(a, o);
        // This factor grows without bound as the vectors become opposite; at the limit of -0.9999
        // it is already about 10000, hence the separate branch below.
        float s = 1.0f / (1.0f + c);
        // I + [v] + [v]^2 / (1 + c), with [v]^2 = v v^T - |v|^2 I
        float vv = dot(v, v);
        r.m[0] = 1.0f + (v.x * v.x - vv) * s;
        r.m[1] = -v.z + v.x * v.y * s;
        r.m[2] = v.y + v.x * v.z * s;
        r.m[3] = v.z + v.y * v.x * s;
        r.m[4] = 1.0f + (v.y * v.y - vv) * s;
        r.m[5] = -v.x + v.y * v.z * s;
        r.m[6] = -v.y + v.z * v.x * s;
        r.m[7] = v.x + v.z * v.y * s;
        r.m[8] = 1.0f + (v.z * v.z - vv) * s;
        return r;
    }
    v3 helper = fabsf(a.x) > 0.9f ? v3{0.0f, 1.0f, 0.0f} : v3{1.0f, 0.0f, 0.0f};
    v3 k = cross(a, helper);
    k = k * (1.0f / length(k));
    const float kk[3] = {k.x, k.y, k.z};
    // A half turn about k, 2kk^T - I, takes a to -a. That is within the small tolerance of o,
    // since this branch is reached only when the two are almost opposite.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[3 * i + j] = 2.0f * kk[i] * kk[j] - (i == j ? 1.0f : 0.0f);
    return r;
}

// Walks each chain from its animated first joint, blends simulated points with the animation,
// restores segment lengths and turns the animated joint matrices to match. The results stay in the
// state until lin_chains_pose or lin_chains_offsets hands them out.
void write_output(lin_chains_state_t* st, const step_frame_t* f, const float* matrices,
                  const lin_chains_group_weights* weights) {
    const lin_chain_preset_t* preset = st->preset;
    // One non-finite value would spread through the springs for good, so all offsets and
    // velocities are cleared. This frame then shows the targets themselves, and the next step with
    // a positive dt primes again.
    if (!dynamics_finite(st)) {
        st->primed = 0;
        st->surface_counter = 0;
        memset(st->offset, 0, sizeof(st->offset));
        memset(st->prev_offset, 0, sizeof(st->prev_offset));
        memset(st->velocity, 0, sizeof(st->velocity));
    }
    // Must be the same length the step uses, because the accumulator's remainder is measured
    // against it.
    float L = 1.0f / fmaxf(preset->params.substep_rate, 30.0f);
    float fraction = clampf(st->accumulator / L, 0.0f, 1.0f);
    if (!isfinite(fraction)) fraction = 0.0f;
    const m3& R = f->R;
    // The second row of R is the world's y axis seen from the model, so its dot product with a
    // model point plus the root's y gives that point's world height.
    v3 up = {R.m[3], R.m[4], R.m[5]};  // world up in model space
    float ground = st->ground_on ? st->ground_height : f->t.y;
    for (int c = 0; c < st->chain_count; ++c) {
        int n = st->joint_count[c];
        if (n <= 0) continue;
        const lin_chain_def_t& def = preset->chains[c];
        const chain_frame_t& cf = f->chain[c];
        // A blend that is not finite falls back to zero, which follows the animation.
        float blend = clampf(group_weight(def, weights) * def.blend, 0.0f, 1.0f);
        if (!isfinite(blend)) blend = 0.0f;
        v3 S = cf.P[0];
        for (int j = 0; j < n; ++j) {
            float rest = st->rest_lengths[c][j];
            v3 prev = load3(st->prev_offset[c][j]);
            v3 world_offset = prev + (load3(st->offset[c][j]) - prev) * fraction;
            // Targets are in model space and offsets in world space, so the offset is turned back
            // by the transposed root rotation before they are added.
            v3 simulated = cf.T[j + 1] + mul_transposed(R, world_offset);
            v3 E = cf.P[j + 1] + (simulated - cf.P[j + 1]) * blend;
            v3 bone = cf.P[j + 1] - cf.P[j];
            float bone_length = length(bone);
            v3 a = bone_length > 1e-9f ? bone * (1.0f / bone_length) : v3{0.0f, 0.0f, 0.0f};
            v3 d = E - S;
            float dl = length(d);
            // The rest length is applied even at zero blend. A point that falls on S is placed
            // along the animated bone instead.
            E = dl < 1e-9f ? S + a * rest : S + d * (rest / dl);
            float stretch = 1.0f;
            if (preset->params.ground) {
                float min_height = ground + def.radius * scale_or_one(def.radius_scale[j]);
                // The ground is tested again because blending and the length correction above can
                // take a point below the height the sub-steps enforced.
                float height = dot(up, E) + f->t.y;
                if (height < min_height) {
                    E = E + up * (min_height - height);
                    d = E - S;
                    float q = dot(d, up);
                    // If lifting made the segment too long but its rise still fits the rest
                    // length, the point slides horizontally to restore the length. With a rest
                    // length of 0.10 and q of -0.06, the horizontal distance becomes 0.08.
                    if (length(d) > rest && q <= rest) {
                        v3 horizontal = d - up * q;
                        float hl = length(horizontal);
                        v3 e = hl >= 1e-9f ? horizontal * (1.0f / hl) : perpendicular(up);
                        E = S + up * q + e * sqrtf(fmaxf(rest * rest - q * q, 0.0f));
                    }
                    // The ratio stays at 1 when the slide kept the length. It is above 1 when the
                    // rise alone exceeds the rest length and below 1 when the lift shortened the
                    // segment.
                    stretch = length(E - S) / rest;
                }
            }
            d = E - S;
            dl = length(d);
            v3 o = dl > 1e-9f ? d * (1.0f / dl) : a;
            // A bone with no animated length has no direction to turn from, so a is set to o and
            // the rotation becomes the identity.
            if (bone_length <= 1e-9f) a = dl > 1e-9f ? o : v3{0.0f, 1.0f, 0.0f};
            if (dl <= 1e-9f) o = a;
            m3 M = rotation_between(a, o);
            const float* anim = matrices + 12 * st->chain_joints[c][j];
            m3 A3 = {{anim[0], anim[1], anim[2], anim[4], anim[5], anim[6], anim[8], anim[9], anim[10]}};
            // Applying the turn on the left, in model space, keeps the twist and scale that the
            // animated matrix already has.
            m3 out = mat_mul(M, A3);
            if (fabsf(stretch - 1.0f) > 1e-6f) {
                for (int col = 0; col < 3; ++col) {
                    v3 m = column(out, col);
                    // Scales each column only along the segment direction, so the joint's shape
                    // follows the changed length without getting thicker. At a stretch of 1.2 the
                    // part along o grows by a fifth and the rest is unchanged.
                    m = m + o * ((stretch - 1.0f) * dot(o, m));
                    out.m[col] = m.x;
                    out.m[3 + col] = m.y;
                    out.m[6 + col] = m.z;
                }
            }
            float* dst = st->output[c][j];
            // The joint sits at the start of its segment, so its translation is S; the end E
            // becomes the next joint's place.
            const float translation[3] = {S.x, S.y, S.z};
            for (int row = 0; row < 3; ++row) {
                dst[4 * row + 0] = out.m[3 * row + 0];
                dst[4 * row + 1] = out.m[3 * row + 1];
                dst[4 * row + 2] = out.m[3 * row + 2];
                dst[4 * row + 3] = translation[row];
            }
            // Stored for the far end of the segment, relative to the animated point, so the last
            // entry of a chain describes its tip.
            store3(st->displacements[c][j], E - cf.P[j + 1]);
            S = E;
        }
    }
}

}  // namespace

// Solves for out so that the 3x3 part of m times out equals v, using cofactors, which also holds
// for scaled or sheared matrices. The translation in m is not used, so a point must have it
// subtracted first. out must not overlap v, as v is still read after out[0] is written.
bool lin_chains_to_local(const float* m, const float* v, float* out) {
    // Cofactors of A = rows (m0 m1 m2), (m4 m5 m6), (m8 m9 m10).
    float c00 = m[5] * m[10] - m[6] * m[9];
    float c01 = m[6] * m[8] - m[4] * m[10];
    float c02 = m[4] * m[9] - m[5] * m[8];
    float det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    // The determinant goes with the cube of the scale: a uniform scale of 0.0005 passes at
    // 1.25e-10, while 0.0004 fails at 6.4e-11. On failure out is left untouched.
    if (!isfinite(det) || fabsf(det) < 1e-10f) return false;
    float c10 = m[2] * m[9] - m[1] * m[10];
    float c11 = m[0] * m[10] - m[2] * m[8];
    float c12 = m[1] * m[8] - m[0] * m[9];
    float c20 = m[1] * m[6] - m[2] * m[5];
    float c21 = m[2] * m[4] - m[0] * m[6];
    float c22 = m[0] * m[5] - m[1] * m[4];
    float inv = 1.0f / det;
    out[0] = (c00 * v[0] + c10 * v[1] + c20 * v[2]) * inv;
    out[1] = (c01 * v[0] + c11 * v[1] + c21 * v[2]) * inv;
    out[2] = (c02 * v[0] + c12 * v[1] + c22 * v[2]) * inv;
    return true;
}

// Keeps the direction of the first column, straightens the second against it and takes the third
// from their cross product. The result is therefore right-handed, and a mirrored input loses its
// mirroring.
void lin_chains_orthonormalize(float* m) {
    v3 col0 = {m[0], m[3], m[6]};
    v3 col1 = {m[1], m[4], m[7]};
    float l0 = length(col0);
    // Written as a negated comparison so that a length that is not a number also counts as
    // degenerate.
    bool degenerate = !(l0 > 1e-9f);
    v3 c0 = degenerate ? v3{1.0f, 0.0f, 0.0f} : col0 * (1.0f / l0);
    v3 c1 = col1 - c0 * dot(col1, c0);
    float l1 = length(c1);
    if (l1 > 1e-9f) {
        c1 = c1 * (1.0f / l1);
    } else {
        // The second column is missing or parallel to the first, so a replacement is made from an
        // axis that is not close to c0.
        v3 h = (fabsf(c0.y) < 0.9f || degenerate) ? v3{0.0f, 1.0f, 0.0f} : v3{0.0f, 0.0f, 1.0f};
        c1 = cross(h, c0);
        float l = length(c1);
        if (l > 1e-9f) c1 = c1 * (1.0f / l);
    }
    v3 c2 = cross(c0, c1);
    const v3 cols[3] = {c0, c1, c2};
    for (int c = 0; c < 3; ++c) {
        m[c] = cols[c].x;
        m[3 + c] = cols[c].y;
        m[6 + c] = cols[c].z;
    }
}

extern "C" {

// The caller allocates the state block and needs this size to do so.
int32_t lin_chains_size(void) { return (int32_t)sizeof(lin_chains_state_t); }

// Returns the number of problems found, zero when everything resolved. Refused arguments also
// return 1, but then the bound flag stays clear and later steps do nothing. The preset is kept by
// pointer and must outlive the state.
int32_t lin_chains_bind(lin_chains_state_t* state, const lin_chain_preset_t* preset, lin_chains_resolve_fn resolve,
                        void* user, const float* bind_matrices, int32_t joint_count) {
    if (!state) return 1;
    memset(state, 0, sizeof(*state));
    if (joint_count < 1 || !bind_matrices || !resolve || !preset || preset->chain_count > 48 ||
        preset->collider_count > 16 || preset->link_count > 64)
        return 1;
    state->preset = preset;
    // Joint 0 is a valid index, so the zeros from the memset cannot stand for unresolved and are
    // replaced by -1.
    for (int c = 0; c < LIN_CHAINS_MAX_CHAINS; ++c) {
        state->parent_joint[c] = -1;
        state->leg_joint[c] = -1;
        for (int j = 0; j < LIN_CHAINS_MAX_JOINTS; ++j) state->chain_joints[c][j] = -1;
    }
    for (int i = 0; i < LIN_CHAINS_MAX_COLLIDERS; ++i) state->collider_joints[i][0] = state->collider_joints[i][1] = -1;

    int32_t problems = 0;
    const int chains = (int)preset->chain_count;
    for (int c = 0; c < chains; ++c) {
        const lin_chain_def_t& def = preset->chains[c];
        int32_t parent = resolve_joint(resolve, user, def.parent, joint_count);
        state->parent_joint[c] = parent;
        bool valid = parent >= 0;
        int n = 0;
        // The list of joints ends at the first null name or at the maximum count. An unresolved
        // name marks the chain as invalid but the scan goes on.
        while (n < LIN_CHAINS_MAX_JOINTS && def.joints[n]) {
            int32_t joint = resolve_joint(resolve, user, def.joints[n], joint_count);
            state->chain_joints[c][n] = joint;
            float w = def.hang_weight[n];
            if (joint < 0 || !isfinite(w) || w < 0.0f || w > 1.0f) valid = false;
            ++n;
        }
        // A chain without a leg name is fine and simply does not follow one; a name that fails to
        // resolve disables the chain.
        if (def.leg) {
            state->leg_joint[c] = resolve_joint(resolve, user, def.leg, joint_count);
            if (state->leg_joint[c] < 0) valid = false;
        }
        if (!valid || n == 0) {
            // A rejected chain keeps its slot with no joints, so the chain indices used by the
            // links still match the preset. The other chains run normally.
            state->joint_count[c] = 0;
            ++problems;
            continue;
        }
        state->joint_count[c] = n;

        v3 positions[LIN_CHAINS_MAX_JOINTS];
        for (int j = 0; j < n; ++j) positions[j] = joint_position(bind_matrices + 12 * state->chain_joints[c][j]);
        v3 tip = load3(def.bind_tip);
        for (int j = 0; j < n; ++j) {
            v3 next = j + 1 < n ? positions[j + 1] : tip;
            // The floor keeps rest lengths above zero, since the output divides by them to get the
            // stretch.
            state->rest_lengths[c][j] = fmaxf(length(next - positions[j]), 0.001f);
        }
        m3 last = joint_frame(bind_matrices + 12 * state->chain_joints[c][n - 1]);
        // Bind-time positions and directions are stored relative to their joints so that the
        // animated matrices can carry them later. The transpose undoes a frame only when that
        // frame is orthonormal.
        store3(state->tip_offset[c], mul_transposed(last, tip - positions[n - 1]));
        m3 parent_frame = joint_frame(bind_matrices + 12 * parent);
        v3 axis = load3(def.rest_axis);
        float axis_length = length(axis);
        // A missing rest axis is replaced by straight up.
        if (axis_length < 1e-9f) axis.y = 1.0f;
        else axis = axis * (1.0f / axis_length);
        store3(state->axis_in_parent[c], mul_transposed(parent_frame, axis));
        store3(state->down_in_parent[c], mul_transposed(parent_frame, {0.0f, -1.0f, 0.0f}));
        if (state->leg_joint[c] >= 0) {
            m3 leg_frame = joint_frame(bind_matrices + 12 * state->leg_joint[c]);
            // This is the transposed parent frame times the leg frame, in the row order that
            // apply_leg_follow copies back.
            for (int r = 0; r < 3; ++r)
                for (int col = 0; col < 3; ++col)
                    state->leg_relation[c][3 * r + col] = dot(column(parent_frame, r), column(leg_frame, col));
        }
    }
    state->chain_count = chains;

    for (uint32_t i = 0; i < preset->collider_count; ++i) {
        const lin_chain_collider_t& col = preset->colliders[i];
        int32_t a = resolve_joint(resolve, user, col.bone_a, joint_count);
        state->collider_joints[i][0] = a;
        // A first end at -1 disables the whole collider: the later loops test this slot and skip
        // it.
        if (a < 0) ++problems;
        else store3(state->collider_offsets[i][0], mul_transposed(joint_frame(bind_matrices + 12 * a), load3(col.offset_a)));
        if (col.bone_b) {
            int32_t b = resolve_joint(resolve, user, col.bone_b, joint_count);
            state->collider_joints[i][1] = b;
            if (b < 0) ++problems;
            else store3(state->collider_offsets[i][1], mul_transposed(joint_frame(bind_matrices + 12 * b), load3(col.offset_b)));
        } else {
            // A sphere: end B is end A.
            state->collider_joints[i][1] = a;
            memcpy(state->collider_offsets[i][1], state->collider_offsets[i][0], sizeof(state->collider_offsets[i][1]));
        }
    }

    if (preset->surface) problems += lin_chains_surface_bind(state, resolve, user, bind_matrices, joint_count);
    // Set even when problems were counted, so the parts that did resolve are simulated.
    state->bound = 1;
    return problems;
}

// Only drops the motion history. The binding and the ground setting stay, and the next accepted
// step primes from its own pose.
void lin_chains_reset(lin_chains_state_t* state) {
    if (!state) return;
    state->primed = 0;
    state->surface_counter = 0;
    memset(state->joint_accumulators, 0, sizeof(state->joint_accumulators));
}

// A height that is not finite switches the fixed ground off, and the root's height is used again.
void lin_chains_set_ground(lin_chains_state_t* state, float height) {
    if (!state) return;
    if (isfinite(height)) {
        state->ground_on = 1;
        // Turns a negative zero into a plain zero.
        state->ground_height = height == 0.0f ? 0.0f : height;
    } else {
        state->ground_on = 0;
        state->ground_height = 0.0f;
    }
}

// Checks all input before touching the state, builds the frame, primes if needed, runs the
// sub-steps, saves the history and writes the output. A refused call leaves the previous output in
// place.
void lin_chains_step(lin_chains_state_t* state, const float* root, const float* matrices, int32_t joint_count,
                     float dt, const lin_chains_group_weights* weights) {
    if (!state || !state->bound || !state->preset) return;
    if (!isfinite(dt)) return;
    // A zero dt is accepted only for an unprimed state, which then produces a first output without
    // simulating.
    if (!(dt > 0.0f) && state->primed) return;
    if (!root || !matrices || joint_count < 1) return;
    for (int i = 0; i < 16; ++i)
        if (!isfinite(root[i])) return;
    // The count is widened before multiplying so that a large joint_count cannot overflow.
    for (int64_t i = 0; i < (int64_t)joint_count * 12; ++i)
        if (!isfinite(matrices[i])) return;
    if (!joints_fit(state, joint_count)) return;

    const lin_chain_preset_t* preset = state->preset;
    const lin_chain_params_t& params = preset->params;
    if (!isfinite(state->accumulator)) state->primed = 0;

    step_frame_t frame;
    build_frame(state, root, matrices, &frame);
    uint32_t colliders = preset->collider_count < 16 ? preset->collider_count : 16;
    // Has to come before priming, which replaces the stored root and sets these two to the current
    // frame.
    root_frame(state->root, &frame.R_prev, &frame.t_prev);
    float yaw = yaw_of(frame.R);

    if (dt > 0.0f && state->primed) {
        // A root that moved or turned too far in one frame is treated as a teleport, so the chains
        // restart at the new place instead of being whipped across.
        bool jumped = length(frame.t - frame.t_prev) > params.teleport_distance;
        bool turned = fabsf(wrap_angle(yaw - state->yaw)) > params.teleport_turn;
        if (jumped || turned) state->primed = 0;
    }
    if (!state->primed) prime(state, root, &frame, colliders);

    if (dt > 0.0f) {
        // At most a quarter of a second is simulated per call, however long the frame was.
        float h = fminf(dt, 0.25f);
        float alpha = 1.0f - expf(-h / 0.035f);
        v3 vr = load3(state->root_velocity);
        v3 vl = load3(state->lagged_root_velocity);
        // Two smoothing filters in a row, the second fed by the fresh result of the first. The
        // sub-steps read the lagged pair, so a sudden change in root speed reaches the chains
        // gradually.
        vr = vr + ((frame.t - frame.t_prev) * (1.0f / h) - vr) * alpha;
        vl = vl + (vr - vl) * alpha;
        store3(state->root_velocity, vr);
        store3(state->lagged_root_velocity, vl);
        float turn = wrap_angle(yaw - state->yaw);
        state->yaw_rate += alpha * (turn / h - state->yaw_rate);
        state->lagged_yaw_rate += alpha * (state->yaw_rate - state->lagged_yaw_rate);
        state->yaw = yaw;

        float L = 1.0f / fmaxf(params.substep_rate, 30.0f);
        // A limit of zero means 8 sub-steps.
        uint32_t max_substeps = params.max_substeps < 1 ? 8 : params.max_substeps;
        float before = state->accumulator;
        state->accumulator += h;
        if (state->accumulator >= L) {
            for (uint32_t k = 1;; ++k) {
                // Time left from the last frame brings the first sub-step forward. With L of 16.7
                // ms, 10 ms left over and a 33.3 ms frame, sub-steps end 6.7 and 23.3 ms in, at
                // fractions 0.2 and 0.7, and 10 ms remain.
                float tk = clampf((float)k * L - before, 0.0f, h);
                if (!isfinite(tk)) tk = 0.0f;
                float warm_up = state->warm_up;
                substep(state, &frame, tk / h, L, warm_up);
                if (warm_up > 0.0f) state->warm_up -= L;
                state->accumulator -= L;
                if (state->accumulator < L) break;
                if (k >= max_substeps) {
                    // A long frame drops the rest instead of cascading.
                    state->accumulator = fmodf(state->accumulator, L);
                    break;
                }
            }
        }
        // Saved only after the sub-steps, which interpolate from the old values, and also on
        // frames too short to run one.
        for (int c = 0; c < state->chain_count; ++c) {
            int n = state->joint_count[c];
            for (int i = 0; i <= n && n > 0; ++i) {
                store3(state->prev_targets[c][i], frame.chain[c].T[i]);
                store3(state->prev_hang_targets[c][i], frame.chain[c].T0[i]);
            }
        }
        for (uint32_t i = 0; i < colliders; ++i) {
            if (state->collider_joints[i][0] < 0) continue;
            store3(state->prev_collider_ends[i][0], frame.ends[i][0]);
            store3(state->prev_collider_ends[i][1], frame.ends[i][1]);
        }
        memcpy(state->root, root, sizeof(state->root));
    }

    write_output(state, &frame, matrices, weights);
    const float translation[3] = {frame.t.x, frame.t.y, frame.t.z};
    // The collider ends are passed on as a flat float array, which is valid only if v3 is three
    // floats without padding.
    static_assert(sizeof(frame.ends) == sizeof(float) * LIN_CHAINS_MAX_COLLIDERS * 2 * 3);
    lin_chains_surface_stage(state, matrices, joint_count, dt, frame.R.m, translation, &frame.ends[0][0].x,
                             weights);
}

// Overwrites just the matrices of simulated joints, 12 floats each, in model space. Call it after
// a step: until one has written output, the block still holds the zeros from bind.
void lin_chains_pose(const lin_chains_state_t* state, float* matrices, int32_t joint_count) {
    if (!state || !matrices) return;
    for (int c = 0; c < state->chain_count && c < LIN_CHAINS_MAX_CHAINS; ++c) {
        for (int j = 0; j < state->joint_count[c]; ++j) {
            int32_t index = state->chain_joints[c][j];
            // The caller's array may be shorter than the one used at bind, so joints outside it
            // are skipped.
            if (index >= 0 && index < joint_count) memcpy(matrices + 12 * index, state->output[c][j], 48);
        }
    }
}

// Each entry pairs a joint with the model-space displacement of its segment's far end. capacity
// counts entries, so positions needs room for three floats per entry; when it runs out the list is
// cut short and the number written is returned.
int32_t lin_chains_offsets(const lin_chains_state_t* state, int32_t* joints, float* positions, int32_t capacity) {
    if (!state || !joints || !positions || capacity <= 0) return 0;
    int32_t count = 0;
    for (int c = 0; c < state->chain_count && c < LIN_CHAINS_MAX_CHAINS; ++c) {
        for (int j = 0; j < state->joint_count[c]; ++j) {
            if (count >= capacity) return count;
            joints[count] = state->chain_joints[c][j];
            memcpy(positions + 3 * count, state->displacements[c][j], sizeof(float) * 3);
            ++count;
        }
    }
    return count;
}

int32_t lin_chains_surface_invalid(const lin_chains_state_t* state) { return state ? state->surface_invalid : 0; }

}  // extern "C"
