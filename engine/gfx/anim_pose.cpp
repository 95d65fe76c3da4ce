/*
 * Samples animation clips into joint poses, mixes poses, and turns them into model-space and
 * skinning matrices. A clip sample can go through the layer blend or the two-pose lerp, then
 * ov_anim_local_to_model chains it down the skeleton and ov_anim_skin_matrices builds the palette
 * from the result. No state is kept between calls: callers own the arrays, and
 * ov_anim_advance_players only moves playback times that can be fed to the sampler. Preconditions
 * are enforced with OV_CHECK, among them limits on overlap, because inputs are still being read
 * while outputs are written.
 */
#include "engine/gfx/anim_pose.h"

#include <cmath>
#include <cstring>

#include "engine/core/trap.h"

// Both ranges are half-open, so arrays that touch end to end count as separate: 40 bytes at 1000
// and 40 at 1040 pass, because 1040 < 1040 is false.
static bool ranges_overlap(const void* a, uint64_t a_bytes, const void* b, uint64_t b_bytes) {
    uintptr_t a0 = (uintptr_t)a, b0 = (uintptr_t)b;
    return a0 < b0 + b_bytes && b0 < a0 + a_bytes;
}

// Blends linearly and then normalises, which is cheaper than a true arc but does not turn at a
// perfectly even rate. The inputs are expected to be unit length.
static void quat_nlerp(const float* qa, const float* qb, float u, float* out) {
    float d = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
    // A negative zero dot counts as negative: take the short way round.
    float ub = std::signbit(d) ? -u : u;
    float q[4], len2 = 0.0f;
    for (int k = 0; k < 4; k++) {
        q[k] = qa[k] * (1.0f - u) + qb[k] * ub;
        len2 += q[k] * q[k];
    }
    // For unit inputs the short way keeps this away from zero: the worst case is a right angle at
    // u 0.5, where len2 is 0.25 + 0.25 = 0.5.
    float inv = 1.0f / sqrtf(len2);
    for (int k = 0; k < 4; k++) out[k] = q[k] * inv;
}

static void lerp3(const float* a, const float* b, float u, float* out) {
    for (int k = 0; k < 3; k++) out[k] = a[k] * (1.0f - u) + b[k] * u;
}

// The sampler writes through the returned index, so a track that names a joint beyond the pose has
// to stop here and not reach the write.
static uint16_t sample_target(const uint16_t* joints, uint32_t k, uint16_t joint_count) {
    uint16_t j = joints[k];
    OV_CHECK(j < joint_count, "ov_anim_sample_clip: track %u targets joint %u of %u", k, j, joint_count);
    return j;
}

// Writes frame i, or the lerp of frames i and i + 1 by u when lerp is set.
static void sample_frames(const ov_anim_clip_t* c, uint32_t i, float u, bool lerp, ov_anim_trs_t* out) {
    // A frame stores its translations first, then its rotations, then its scales, tightly packed.
    // With 2, 3 and 1 tracks that is 6 + 12 + 3 = 21 floats, so frame 5 starts at float 105.
    uint32_t per_frame = 3u * c->translation_count + 4u * c->rotation_count + 3u * c->scale_count;
    const float* fa = c->samples + (uint64_t)i * per_frame;
    // Without lerp the second pointer just shadows the first, so frame i may be the last one and
    // nothing past it is read.
    const float* fb = lerp ? fa + per_frame : fa;
    for (uint32_t k = 0; k < c->translation_count; k++, fa += 3, fb += 3) {
        float* t = out[sample_target(c->translation_joints, k, c->joint_count)].translation;
        if (lerp) lerp3(fa, fb, u, t); else memcpy(t, fa, 12);
    }
    for (uint32_t k = 0; k < c->rotation_count; k++, fa += 4, fb += 4) {
        float* r = out[sample_target(c->rotation_joints, k, c->joint_count)].rotation;
        if (lerp) quat_nlerp(fa, fb, u, r); else memcpy(r, fa, 16);
    }
    for (uint32_t k = 0; k < c->scale_count; k++, fa += 3, fb += 3) {
        float* s = out[sample_target(c->scale_joints, k, c->joint_count)].scale;
        if (lerp) lerp3(fa, fb, u, s); else memcpy(s, fa, 12);
    }
}

// Lays down the clip's rest pose and then overwrites only the channels that have tracks. The time
// is in the unit of the clip's duration, both ends included; wrapping or clamping is the caller's
// job.
void ov_anim_sample_clip(const ov_anim_clip_t* c, double time, ov_anim_trs_t* out) {
    OV_CHECK(c && c->rest && out, "ov_anim_sample_clip: null argument");
    OV_CHECK(c->joint_count && c->frame_count, "ov_anim_sample_clip: empty clip");
    // Written as a positive range test so that a NaN time fails it too.
    OV_CHECK(time >= 0.0 && time <= c->duration, "ov_anim_sample_clip: time %f outside 0..%f", time, c->duration);
    uint64_t pose_bytes = 40ull * c->joint_count;
    OV_CHECK(!ranges_overlap(out, pose_bytes, c->rest, pose_bytes), "ov_anim_sample_clip: output overlaps the rest pose");
    memcpy(out, c->rest, pose_bytes);
    uint32_t tracks = 3u * c->translation_count + 4u * c->rotation_count + 3u * c->scale_count;
    // A clip without tracks is complete with the rest pose, which is why its samples may be null
    // and it needs neither two frames nor a duration.
    if (tracks == 0) return;
    OV_CHECK(c->samples && (c->translation_count == 0 || c->translation_joints) &&
                 (c->rotation_count == 0 || c->rotation_joints) && (c->scale_count == 0 || c->scale_joints),
             "ov_anim_sample_clip: track arrays missing");
    OV_CHECK(c->frame_count >= 2 && c->duration > 0.0, "ov_anim_sample_clip: tracks need 2 frames and a duration");
    double last = (double)(c->frame_count - 1);
    // Maps time to a fractional frame: 31 frames over 2.0 at time 0.5 give 0.5 * 30 / 2 = 7.5, so
    // frame 7 with u 0.5. The fmin keeps rounding from passing the last frame.
    double e = fmin(last, time * last / c->duration);
    uint32_t i = (uint32_t)e;
    // At the very end e equals the last frame. Stepping back one keeps i + 1 in range: with 31
    // frames, i becomes 29 and u becomes 1, which copies frame 30 below.
    if (i > c->frame_count - 2) i = c->frame_count - 2;
    float u = (float)(e - (double)i);
    const float eps = 9.5367431640625e-07f;  // 2^-20
    // This close to a stored frame the values are copied bit for bit, with no lerp and no
    // renormalising.
    if (u < eps) {
        sample_frames(c, i, 0.0f, false, out);
    } else if (u > 1.0f - eps) {
        sample_frames(c, i + 1, 0.0f, false, out);
    } else {
        sample_frames(c, i, u, true, out);
    }
}

// The sign of a rotation on its own: w, else the largest of x, y, z (first on ties).
static float quat_own_sign(const float* q) {
    // q and -q are the same rotation, so a fixed rule has to pick one. A w of zero, of either
    // sign, falls through to the other components: (0, -1, 0, 0) yields -1.
    if (q[3] != 0.0f) return q[3] > 0.0f ? 1.0f : -1.0f;
    int big = 0;
    for (int k = 1; k < 3; k++) {
        if (fabsf(q[k]) > fabsf(q[big])) big = k;
    }
    return q[big] >= 0.0f ? 1.0f : -1.0f;
}

// Refuses negative, NaN and infinite weights as well. The limits keep a squared weight
// representable: 2^60 squared is 2^120, below the float maximum, and 2^-60 squared is still a
// normal float.
static bool blend_weight_ok(float w) {
    return w == 0.0f || (w >= 0x1p-60f && w <= 0x1p60f);
}

// Computes a weighted average per joint and divides by the weight total, so weights need not add
// up to 1: x values 0 and 10 with weights 1 and 3 give 30 / 4 = 7.5. The base is not mixed in; it
// only fills joints or rotations the layers leave undefined.
void ov_anim_blend_layers(const ov_anim_layer_t* layers, uint32_t layer_count, const ov_anim_trs_t* base,
                          uint16_t joint_count, ov_anim_trs_t* out) {
    OV_CHECK(layers || layer_count == 0, "ov_anim_blend_layers: null layers");
    OV_CHECK(base && out, "ov_anim_blend_layers: null base or output");
    uint64_t bytes = 40ull * joint_count;
    OV_CHECK(!ranges_overlap(out, bytes, base, bytes), "ov_anim_blend_layers: output overlaps the base pose");
    for (uint32_t l = 0; l < layer_count; l++) {
        OV_CHECK(layers[l].pose, "ov_anim_blend_layers: layer %u has no pose", l);
        OV_CHECK(!ranges_overlap(out, bytes, layers[l].pose, bytes), "ov_anim_blend_layers: output overlaps layer %u", l);
        OV_CHECK(blend_weight_ok(layers[l].weight), "ov_anim_blend_layers: layer %u weight %g out of range", l,
                 (double)layers[l].weight);
    }
    for (uint32_t j = 0; j < joint_count; j++) {
        float t[3] = {0, 0, 0}, s[3] = {0, 0, 0}, c[4] = {0, 0, 0, 0}, total = 0.0f;
        for (uint32_t l = 0; l < layer_count; l++) {
            float k = layers[l].weight;
            if (layers[l].joint_weights) {
                float jw = layers[l].joint_weights[j];
                // Joint weights have no upper limit here, but a NaN fails this test just as a
                // negative value does.
                OV_CHECK(jw >= 0.0f, "ov_anim_blend_layers: layer %u joint %u weight negative", l, j);
                k *= jw;
            }
            // A layer without weight on this joint must not take part in the sign choice below
            // either.
            if (k == 0.0f) continue;
            const ov_anim_trs_t* p = &layers[l].pose[j];
            const float* q = p->rotation;
            float d = c[0] * q[0] + c[1] * q[1] + c[2] * q[2] + c[3] * q[3];
            // The first contributor sets the hemisphere by its own sign, and later ones are
            // flipped to agree with the running sum. Without this, q and -q from two layers would
            // cancel although they mean the same rotation.
            float sign = (total == 0.0f || d == 0.0f) ? quat_own_sign(q) : (d > 0.0f ? 1.0f : -1.0f);
            for (int a = 0; a < 4; a++) c[a] += sign * k * q[a];
            for (int a = 0; a < 3; a++) {
                t[a] += k * p->translation[a];
                s[a] += k * p->scale[a];
            }
            total += k;
        }
        if (total == 0.0f) {
            out[j] = base[j];
            continue;
        }
        for (int a = 0; a < 3; a++) {
            out[j].translation[a] = t[a] / total;
            out[j].scale[a] = s[a] / total;
        }
        float l2 = c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3];
        // Extreme weights leave a length that squares badly: a single layer of weight 2^-60 gives
        // about 7.5e-37. Dividing by the total brings the sum back near unit size; the negated
        // test lets NaN in as well.
        if (!(l2 > 1e-30f && l2 < 1e30f)) {
            float inv_w = 1.0f / total;
            for (int a = 0; a < 4; a++) c[a] *= inv_w;
            l2 = c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3];
        }
        if (!(l2 > 0.0f) || !std::isfinite(l2)) {
            // Rotations that cancel exactly have no direction: keep the base pose's.
            memcpy(out[j].rotation, base[j].rotation, 16);
            // Translation and scale were stored above and stay blended; only the rotation falls
            // back.
            continue;
        }
        float inv = 1.0f / sqrtf(l2);
        for (int a = 0; a < 4; a++) out[j].rotation[a] = c[a] * inv;
    }
}

// Expects a unit quaternion, since the matrix formula does not normalise. A quarter turn about z
// has z = w = 0.7071, which sends the x axis to y: the first column becomes (0, 1, 0).
static void trs_to_matrix(const ov_anim_trs_t* p, ov_anim_mat3x4_t* m) {
    float x = p->rotation[0], y = p->rotation[1], z = p->rotation[2], w = p->rotation[3];
    float r[3][3] = {
        {1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
        {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
        {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)},
    };
    for (int row = 0; row < 3; row++) {
        // Scaling the columns applies the scale in the joint's own axes, before the rotation.
        for (int col = 0; col < 3; col++) m->m[row][col] = r[row][col] * p->scale[col];
        m->m[row][3] = p->translation[row];
    }
}

void ov_anim_mat_mul(const ov_anim_mat3x4_t* a, const ov_anim_mat3x4_t* b, ov_anim_mat3x4_t* out) {
    // Built in a local so that out may be the same matrix as a or b.
    ov_anim_mat3x4_t r;
    for (int row = 0; row < 3; row++) {
        for (int col = 0; col < 4; col++) {
            float v = a->m[row][0] * b->m[0][col] + a->m[row][1] * b->m[1][col] + a->m[row][2] * b->m[2][col];
            // The missing fourth row is taken as 0 0 0 1, so only the last column picks up the
            // translation of a.
            r.m[row][col] = col == 3 ? v + a->m[row][3] : v;
        }
    }
    *out = r;
}

// Recomputes joints first to first + count - 1. When first has a parent, that parent's matrix must
// already be up to date in out, because it is read and not rebuilt.
void ov_anim_local_to_model(const ov_anim_skeleton_t* sk, const ov_anim_trs_t* pose, ov_anim_mat3x4_t* out,
                            uint16_t first, uint16_t count) {
    OV_CHECK(sk && sk->parent && sk->subtree_end && pose && out, "ov_anim_local_to_model: null argument");
    OV_CHECK(count > 0, "ov_anim_local_to_model: count 0");
    OV_CHECK((uint32_t)first + count <= sk->joint_count, "ov_anim_local_to_model: range %u+%u beyond %u joints", first,
             count, sk->joint_count);
    // subtree_end is exclusive: joint 4 with an end of 9 allows a count of up to 5. A range that
    // starts at a root is exempt from this limit.
    OV_CHECK(sk->parent[first] == OV_ANIM_NO_PARENT || (uint32_t)sk->subtree_end[first] >= (uint32_t)first + count,
             "ov_anim_local_to_model: range %u+%u leaves the subtree of joint %u", first, count, first);
    OV_CHECK(!ranges_overlap(pose, 40ull * sk->joint_count, out, 48ull * sk->joint_count),
             "ov_anim_local_to_model: pose and output overlap");
    for (uint32_t i = first; i < (uint32_t)first + count; i++) {
        ov_anim_mat3x4_t local;
        trs_to_matrix(&pose[i], &local);
        uint16_t p = sk->parent[i];
        if (p == OV_ANIM_NO_PARENT) {
            out[i] = local;
        } else {
            // Parents must come before their children, so the matrix used below is finished. This
            // also rules out a joint being its own parent.
            OV_CHECK(p < i, "ov_anim_local_to_model: joint %u has parent %u after it", i, p);
            ov_anim_mat_mul(&out[p], &local, &out[i]);
        }
    }
}

// The inverse bind takes a vertex into joint space and the model matrix takes it back out in the
// current pose. The palette follows the skin's joint order, not the skeleton's.
void ov_anim_skin_matrices(const ov_anim_skin_t* skin, const ov_anim_mat3x4_t* model, uint16_t model_count,
                           ov_anim_mat3x4_t* out, uint16_t capacity) {
    OV_CHECK(skin && skin->joint_index && skin->inverse_bind && model && out, "ov_anim_skin_matrices: null argument");
    OV_CHECK(skin->joint_count <= capacity, "ov_anim_skin_matrices: %u skin joints exceed palette capacity %u",
             skin->joint_count, capacity);
    OV_CHECK(!ranges_overlap(out, 48ull * skin->joint_count, model, 48ull * model_count),
             "ov_anim_skin_matrices: output overlaps the model matrices");
    // Writing there would replace the bind matrices with products, and the next call would start
    // from those.
    OV_CHECK(skin->joint_count == 0 || out != skin->inverse_bind, "ov_anim_skin_matrices: output is the inverse binds");
    for (uint32_t i = 0; i < skin->joint_count; i++) {
        uint16_t k = skin->joint_index[i];
        OV_CHECK(k < model_count, "ov_anim_skin_matrices: skin joint %u uses joint %u of %u", i, k, model_count);
        ov_anim_mat_mul(&model[k], &skin->inverse_bind[i], &out[i]);
    }
}

// The per-joint weight scales t, so t 0.5 with weight 0.5 moves that joint a quarter of the way.
// Null weights mean t applies unchanged. Working in place is allowed on pose a but not on pose b.
void ov_anim_lerp_poses(const ov_anim_trs_t* a, const ov_anim_trs_t* b, const float* weights, float t,
                        uint16_t joint_count, ov_anim_trs_t* out) {
    OV_CHECK(t >= 0.0f && t <= 1.0f, "ov_anim_lerp_poses: t %g outside 0..1", (double)t);
    OV_CHECK(a && b && out, "ov_anim_lerp_poses: null argument");
    uint64_t bytes = 40ull * joint_count;
    OV_CHECK(out == a || !ranges_overlap(out, bytes, a, bytes), "ov_anim_lerp_poses: output overlaps pose a partly");
    OV_CHECK(!ranges_overlap(out, bytes, b, bytes), "ov_anim_lerp_poses: output overlaps pose b");
    for (uint32_t j = 0; j < joint_count; j++) {
        float w = t;
        if (weights) {
            OV_CHECK(weights[j] >= 0.0f && weights[j] <= 1.0f, "ov_anim_lerp_poses: joint %u weight outside 0..1", j);
            w *= weights[j];
        }
        // Both ends copy the stored joint exactly, so an unweighted joint does not drift through
        // repeated renormalising.
        if (w == 0.0f) {
            out[j] = a[j];
        } else if (w == 1.0f) {
            out[j] = b[j];
        } else {
            ov_anim_trs_t r;
            lerp3(a[j].translation, b[j].translation, w, r.translation);
            lerp3(a[j].scale, b[j].scale, w, r.scale);
            quat_nlerp(a[j].rotation, b[j].rotation, w, r.rotation);
            out[j] = r;
        }
    }
}

// The source is column-major, so the translation comes from elements 12, 13 and 14. Its bottom row
// is dropped, so the result matches only for affine matrices.
void ov_anim_mat4_to_3x4(const float* m4, ov_anim_mat3x4_t* out) {
    OV_CHECK(m4 && out, "ov_anim_mat4_to_3x4: null argument");
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 4; c++) out->m[r][c] = m4[4 * c + r];
    }
}

void ov_anim_advance_players(ov_anim_cursor_t* cursors, uint32_t count, double dt) {
    OV_CHECK(std::isfinite(dt) && dt >= 0.0, "ov_anim_advance_players: dt %f invalid", dt);
    OV_CHECK(cursors || count == 0, "ov_anim_advance_players: null cursors");
    for (uint32_t i = 0; i < count; i++) {
        ov_anim_cursor_t* c = &cursors[i];
        // Paused cursors are skipped before validation and keep their time.
        if (!(c->flags & OV_ANIM_CURSOR_PLAYING)) continue;
        OV_CHECK(c->length >= 0.0 && std::isfinite(c->speed), "ov_anim_advance_players: cursor %u invalid", i);
        // Without this case the wrap below would divide by zero.
        if (c->length == 0.0) {
            c->time = 0.0;
            continue;
        }
        double t = c->time + (double)c->speed * dt;
        if (c->flags & OV_ANIM_CURSOR_LOOPING) {
            // An infinite or NaN quotient fails here too, before it can reach floor.
            OV_CHECK(fabs(t / c->length) < 9.2e18, "ov_anim_advance_players: cursor %u time too large", i);
            // floor also wraps backwards play: length 2 and t -0.5 give floor(-0.25) = -1, so t
            // becomes 1.5.
            t -= floor(t / c->length) * c->length;
            // Rounding can still land on the length itself; looping times stay below it.
            if (t >= c->length || t < 0.0) t = 0.0;
        } else {
            // A cursor that reaches an end rests there with its playing flag still set.
            t = fmin(fmax(t, 0.0), c->length);
        }
        c->time = t;
    }
}
