/*
 * Fits a carried box to the heroine's body and bends her arms onto it. A table of how far her body
 * reaches forward, built at compile time, sets the gap that keeps a box clear of her. The fit
 * turns the box, picks its height and places the hand contacts; a second call then adjusts a few
 * named chairs, so it must run after the fit. The arm solver reads the finished grip and the
 * current joint matrices and returns local rotations, leaving the skeleton's pose untouched.
 * Matrices here are row-major 3x3 and quaternions are stored x, y, z, w.
 */
#include "game/pose/lin_pose.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/hash.h"

// How far forward of her root the heroine's body with carrying arms reaches, per table (0 heavy,
// 1 light), width band and 2 cm height sample. Built from a height curve per table (the middle
// band's values) scaled gently with the band, never beyond each table's largest reach; above her
// head (from 1.76 m) nothing is in the way.
static constexpr float k_profile_most[2] = {0.485f, 0.667f};
// Growth per band away from band 6. The heavy step is chosen so that seven bands up, at band 13,
// the curve's peak of 0.409 becomes exactly the 0.485 limit.
static constexpr float k_profile_band_scale[2] = {(0.485f / 0.409f - 1.0f) / 7.0f, 0.02f};
// One knot per 16 cm of height, that is, every eighth sample. The last entry is never blended in;
// heights from sample 88 up get their -1 directly in make_profile.
static constexpr float k_profile_curve[2][12] = {
    {0.351f, 0.409f, 0.355f, 0.289f, 0.205f, 0.163f, 0.111f, 0.126f, 0.162f, 0.117f, 0.188f, -1.0f},
    {0.351f, 0.455f, 0.667f, 0.435f, 0.386f, 0.373f, 0.229f, 0.319f, 0.334f, 0.117f, 0.188f, -1.0f},
};

static constexpr std::array<std::array<std::array<float, CARRY_BODY_HEIGHTS>, CARRY_BODY_BANDS>, 2> make_profile() {
    std::array<std::array<std::array<float, CARRY_BODY_HEIGHTS>, CARRY_BODY_BANDS>, 2> out{};
    for (int t = 0; t < 2; t++)
        for (int b = 0; b < (int)CARRY_BODY_BANDS; b++) {
            // Band 6 gives a scale of 1, so the curve is used as written there; lower bands shrink
            // it and higher ones enlarge it.
            float scale = 1.0f + k_profile_band_scale[t] * (float)(b - 6);
            for (int k = 0; k < (int)CARRY_BODY_HEIGHTS; k++) {
                // Sample 88 is 1.76 m. The -1 loses against any real reach when a maximum is
                // taken, so a box that rises past her head is still held off by the body below.
                if (k >= 88) {
                    out[t][b][k] = -1.0f;
                    continue;
                }
                int i = k / 8;
                float u = (float)(k % 8) / 8.0f;
                // The segment from sample 80 to 87 stays flat at knot 10, since blending towards
                // the -1 that follows would pull the head's reach below zero. Elsewhere the value
                // is linear: heavy, band 6, sample 12 lies halfway between 0.409 and 0.355, giving
                // 0.382.
                float a = k_profile_curve[t][i], c = i + 1 < 11 ? k_profile_curve[t][i + 1] : a;
                float v = a + (c - a) * u;
                out[t][b][k] = v * scale < k_profile_most[t] ? v * scale : k_profile_most[t];
            }
        }
    return out;
}

static constexpr auto k_carry_body_profile = make_profile();

// The indices are not checked: table must be 0 or 1, band 0 to 13 and sample 0 to 95.
float lin_pose_body_profile(int32_t table, int32_t band, int32_t sample) {
    return k_carry_body_profile[table][band][sample];
}

// Counts the thresholds that are strictly exceeded, which yields 0 to 13 and so always a valid
// band. A half width of 0.32 passes the seven values up to 0.30 and lands in band 7; one equal to
// a threshold stays in the lower band.
static int32_t band_of(float half_width) {
    static const float k_thresholds[13] = {0.06f, 0.10f, 0.14f, 0.18f, 0.22f, 0.26f, 0.30f,
                                           0.34f, 0.38f, 0.42f, 0.46f, 0.50f, 0.54f};
    int32_t n = 0;
    for (float t : k_thresholds)
        if (half_width > t) n++;
    return n;
}

float lin_pose_clearance(int32_t table, float half_width, int32_t first, int32_t last) {
    const auto& row = k_carry_body_profile[table][band_of(half_width)];
    // Clamping comes before the empty test, so a range that ends below the feet or starts beyond
    // the last sample also counts as empty.
    if (first < 0) first = 0;
    if (last > (int32_t)CARRY_BODY_HEIGHTS - 1) last = CARRY_BODY_HEIGHTS - 1;
    if (first > last) return 0.012f;
    float best = row[first];
    for (int32_t k = first + 1; k <= last; k++) best = std::max(best, row[k]);
    return best + 0.012f;
}

static void set3(float* o, float x, float y, float z) { o[0] = x, o[1] = y, o[2] = z; }
static float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// The result is built in a local array first, so o may be the same memory as a or b. The matrix
// helpers below do the same.
static void cross3(const float* a, const float* b, float* o) {
    float r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    memcpy(o, r, sizeof r);
}
static float len3(const float* a) { return sqrtf(dot3(a, a)); }
// A vector of almost no length is left as it is instead of being divided by zero; callers that
// need a direction must test for that themselves.
static void normalize3(float* a) {
    float l = len3(a);
    if (l > 1e-9f) a[0] /= l, a[1] /= l, a[2] /= l;
}

// Turns a rotation matrix into a unit quaternion. The branch taken depends on the trace and the
// largest diagonal entry, which keeps the divisor s well away from zero. For a half turn about x
// the diagonal is 1, -1, -1 and the trace -1, so the second branch gets s = 4 and x = 1.
void lin_pose_relative_quat(const float m[9], float q[4]) {
    float tr = m[0] + m[4] + m[8];
    if (tr > 0.0f) {
        float s = sqrtf(tr + 1.0f) * 2.0f;
        q[3] = 0.25f * s;
        q[0] = (m[7] - m[5]) / s;
        q[1] = (m[2] - m[6]) / s;
        q[2] = (m[3] - m[1]) / s;
    } else if (m[0] > m[4] && m[0] > m[8]) {
        float s = sqrtf(1.0f + m[0] - m[4] - m[8]) * 2.0f;
        q[3] = (m[7] - m[5]) / s;
        q[0] = 0.25f * s;
        q[1] = (m[1] + m[3]) / s;
        q[2] = (m[2] + m[6]) / s;
    } else if (m[4] > m[8]) {
        float s = sqrtf(1.0f + m[4] - m[0] - m[8]) * 2.0f;
        q[3] = (m[2] - m[6]) / s;
        q[0] = (m[1] + m[3]) / s;
        q[1] = 0.25f * s;
        q[2] = (m[5] + m[7]) / s;
    } else {
        float s = sqrtf(1.0f + m[8] - m[0] - m[4]) * 2.0f;
        q[3] = (m[3] - m[1]) / s;
        q[0] = (m[2] + m[6]) / s;
        q[1] = (m[5] + m[7]) / s;
        q[2] = 0.25f * s;
    }
    // The matrix may be slightly off a pure rotation after several products, so the length is
    // brought back to 1 here.
    float l = sqrtf(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (l > 1e-9f)
        for (int k = 0; k < 4; k++) q[k] /= l;
}

// Expects a unit quaternion; any other length would add scale to the matrix. The layout matches
// what lin_pose_relative_quat reads.
static void quat_to_mat(const float q[4], float m[9]) {
    float x = q[0], y = q[1], z = q[2], w = q[3];
    float r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                  2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                  2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
    memcpy(m, r, sizeof r);
}

static void mat_mul(const float* a, const float* b, float* o) {
    float r[9];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
    memcpy(o, r, sizeof r);
}
// For a rotation the transpose is the inverse, so this expresses b in the frame of a. The arm
// solver uses it to turn model-space rotations into ones relative to the parent.
static void mat_tmul(const float* a, const float* b, float* o) {  // aT x b
    float r[9];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) r[i * 3 + j] = a[i] * b[j] + a[3 + i] * b[3 + j] + a[6 + i] * b[6 + j];
    memcpy(o, r, sizeof r);
}
static void mat_vec(const float* m, const float* v, float* o) {
    float r[3] = {dot3(m, v), dot3(m + 3, v), dot3(m + 6, v)};
    memcpy(o, r, sizeof r);
}

// order[k] names the box's own axis that ends up along held axis k (0 across, 1 up, 2 forward).
// With order 2, 1, 0 and size 0.2, 0.1, 0.4 the half extents are 0.2, 0.05, 0.1 and the rotation
// is a quarter turn about y. order must be a permutation of 0, 1, 2.
void lin_pose_grip_axes(const int32_t order[3], const float size[3], float he[3], float rotation[4]) {
    float m[9] = {};
    for (int k = 0; k < 3; k++) {
        he[k] = size[order[k]] * 0.5f;
        m[k * 3 + order[k]] = 1.0f;
    }
    float det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                m[2] * (m[3] * m[7] - m[4] * m[6]);
    // Swapping two axes gives a mirror image, which no quaternion can express. Negating the third
    // row makes it a true rotation, and the half extents still hold because a box is symmetric
    // about its centre.
    if (det < 0.0f)
        for (int c = 0; c < 3; c++) m[6 + c] = -m[6 + c];
    lin_pose_relative_quat(m, rotation);
}

// Builds the shortest rotation that carries the direction of a onto that of b, from the axis a x b
// with sine s and cosine c. Lengths don't matter, but both vectors must have one.
void lin_pose_rotation_between(const float a_in[3], const float b_in[3], float out[9]) {
    float a[3] = {a_in[0], a_in[1], a_in[2]}, b[3] = {b_in[0], b_in[1], b_in[2]};
    normalize3(a);
    normalize3(b);
    float axis[3];
    cross3(a, b, axis);
    float s = len3(axis), c = dot3(a, b);
    static const float k_id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // With no sine the cross product gives no usable axis: the vectors are either aligned, which
    // needs no turn, or opposite.
    if (s < 1e-6f) {
        if (c > 0.0f) {
            memcpy(out, k_id, sizeof k_id);
            return;
        }
        // Opposite: half turn about a perpendicular.
        float ref[3] = {fabsf(a[0]) < 0.9f ? 1.0f : 0.0f, fabsf(a[0]) < 0.9f ? 0.0f : 1.0f, 0.0f};
        // The reference is x unless a already lies close to x, in which case it is y, so this
        // cross product can't vanish for a unit a.
        cross3(a, ref, axis);
        normalize3(axis);
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) out[i * 3 + j] = 2.0f * axis[i] * axis[j] - (i == j ? 1.0f : 0.0f);
        return;
    }
    for (int k = 0; k < 3; k++) axis[k] /= s;
    float t = 1.0f - c, x = axis[0], y = axis[1], z = axis[2];
    float r[9] = {t * x * x + c,     t * x * y - s * z, t * x * z + s * y, t * x * y + s * z, t * y * y + c,
                  t * y * z - s * x, t * x * z - s * y, t * y * z + s * x, t * z * z + c};
    memcpy(out, r, sizeof r);
}

// Side 0 is her left hand and 1 her right. The normal points out of the box at the contact; up is
// the direction from the wrist towards the contact, which the arm solver relies on.
static void hand(carry_grip_t* g, int side, const float p[3], const float n[3], const float up[3]) {
    g->hand_used[side] = 1;
    memcpy(g->hand_point[side], p, 12);
    memcpy(g->hand_normal[side], n, 12);
    memcpy(g->hand_up[side], up, 12);
}

static int32_t sample_floor(float h) { return (int32_t)floorf(h / 0.02f); }

// Tries three holds in order: a small light item in one hand at her side, a tall heavy box kept
// upright with hands on its near face, then a general two-handed hold that may turn the box. s is
// the visible size that sets clearance and placement, c the collider size that mostly sets the
// hand contacts. The grip is cleared first, so unused hands stay marked unused.
void lin_pose_fit_carry_grip(const float s[3], const float c[3], float mass, bool light, carry_grip_t* g) {
    memset(g, 0, sizeof *g);
    float x = s[0], y = s[1], z = s[2];
    float* h = g->half_extents;
    float* hc = g->collider_half_extents;
    float unused[4];
    if (light && mass <= 2.0f && std::max(x, z) <= 0.46f && y <= 0.25f) {
        int32_t order[3] = {0, 1, 2};
        // The longer horizontal side is turned to point forward, which keeps the item narrow
        // beside her.
        if (x > z) order[0] = 2, order[2] = 0;
        lin_pose_grip_axes(order, s, h, g->rotation);
        // The same order gives the same rotation for the collider, so this second quaternion is
        // dropped.
        lin_pose_grip_axes(order, c, hc, unused);
        int32_t top = std::min(sample_floor(2.0f * h[1] + 1.0f), 95);
        // The item's centre is 0.2 m to her right, so its outer edge is h[0] + 0.2 from the middle
        // and that width selects the band. The body is tested from sample 47 (0.94 m), a little
        // below the item's underside at 1.0 m, up to its top.
        float cl = top < 47 ? 0.012f : lin_pose_clearance(1, h[0] + 0.2f, 47, top);
        g->mode = 0;
        set3(g->hold_offset, -0.2f, h[1] + 1.0f, cl + h[2]);
        // The hand lies flat under the collider, up to 5 cm in from its near edge, or at its
        // centre depth if the collider is shallower than 10 cm.
        float p[3] = {-0.2f, g->hold_offset[1] - hc[1], g->hold_offset[2] - hc[2] + std::min(hc[2], 0.05f)};
        float n[3] = {0, -1, 0}, up[3] = {0, 0, 1};
        hand(g, 1, p, n, up);
        return;
    }
    if (!light && y > 0.65f && y <= 1.25f && x <= 0.85f) {
        int32_t order[3] = {0, 1, 2};
        lin_pose_grip_axes(order, s, h, g->rotation);
        lin_pose_grip_axes(order, c, hc, unused);
        // The box is centred at 1.02 m, so the body is tested over that height plus and minus
        // h[1], cut to the table's range.
        float cl = lin_pose_clearance(0, h[0], std::max(sample_floor(1.02f - h[1]), 0),
                                      std::min(sample_floor(h[1] + 1.02f), 95));
        g->mode = 2;
        set3(g->hold_offset, 0.0f, 1.02f, cl + h[2]);
        // Hands go 5 cm below the collider's top but no higher than 1.25 m. With a collider 1.2 m
        // tall the top rule gives 1.57, so 1.25 is used.
        float px = std::min(0.7f * hc[0], 0.16f), py = std::min(hc[1] + 1.02f - 0.05f, 1.25f);
        float n[3] = {0, 0, -1}, up[3] = {0, 1, 0};
        float pl[3] = {px, py, cl}, pr[3] = {-px, py, cl};
        hand(g, 0, pl, n, up);
        hand(g, 1, pr, n, up);
        return;
    }
    // f is the lowest height allowed for the box's underside, higher for light things than for
    // heavy ones.
    float f = light ? 0.9f : 0.7f;
    int32_t order[3] = {0, 1, 2};
    // As it stands the box must fit between f and 1.34 m and be at most 0.8 m wide; a heavy one
    // may thus be 0.64 m tall, a light one 0.44 m. Otherwise its axes are reassigned by size.
    if (y > 1.34f - f || x > 0.8f) {
        int32_t idx[3] = {0, 1, 2};
        // A stable insertion sort of three: no temporary buffer in the per-step path.
        for (int32_t i = 1; i < 3; i++)
            for (int32_t j = i; j > 0 && s[idx[j]] < s[idx[j - 1]]; j--) std::swap(idx[j], idx[j - 1]);
        int32_t small = idx[0], mid = idx[1], large = idx[2];
        // The smallest side always goes up. The largest goes across when it is at most 0.8 m and
        // the smallest fits the height; otherwise it points forward. A heavy box of 1.2 x 0.3 x
        // 0.5 is therefore held 0.5 across, 0.3 up and 1.2 forward.
        if (s[small] <= 1.34f - f && s[large] <= 0.8f) order[0] = large, order[1] = small, order[2] = mid;
        else order[0] = mid, order[1] = small, order[2] = large;
    }
    lin_pose_grip_axes(order, s, h, g->rotation);
    lin_pose_grip_axes(order, c, hc, unused);
    // Aims for a centre at 1.12 m, lowered so that the top stays under 1.34 m, but the floor f
    // wins if both can't hold. A heavy box 0.6 m tall gets min(1.04, 1.12) = 1.04, above its
    // minimum of 1.0.
    float Y = std::max(f + h[1], std::min(1.34f - h[1], 1.12f));
    float cl = lin_pose_clearance(light ? 1 : 0, h[0], std::max(sample_floor(Y - h[1]), 0),
                                  std::min(sample_floor(Y + h[1]), 95));
    set3(g->hold_offset, 0.0f, Y, cl + h[2]);
    g->mode = 1;
    // The visible box starts at cl; the collider shares its centre, so its near face lies at this
    // depth instead, and the hands follow the collider.
    float back = cl + h[2] - hc[2];
    float depth = back + std::min(hc[2], 0.06f);
    static const float k_shoulder[3] = {0.143f, 1.33f, -0.021f};
    // Climbs from the centre in 2 cm steps and takes the first height on the side face within 0.47
    // m of the left shoulder. The right side needs no test because the grip is mirrored. A
    // collider less than 8 cm tall ends the search at once, as the limit 4 cm below its top is
    // already under the centre.
    for (int i = 0;; i++) {
        float B = Y + 0.02f * (float)i;
        if (B > Y + hc[1] - 0.04f) break;
        float d[3] = {hc[0] - k_shoulder[0], B - k_shoulder[1], depth - k_shoulder[2]};
        if (len3(d) <= 0.47f) {
            float up[3] = {0, 0.3f, 0.954f};
            float pl[3] = {hc[0], B, depth}, pr[3] = {-hc[0], B, depth};
            float nl[3] = {1, 0, 0}, nr[3] = {-1, 0, 0};
            hand(g, 0, pl, nl, up);
            hand(g, 1, pr, nr, up);
            return;
        }
    }
    // No side point was within reach, so the hands go on the near face instead, at most 6 cm above
    // the centre and 5 cm below the top.
    g->mode = 2;
    float px = std::min(hc[0] - 0.04f, 0.16f), py = std::min(Y + hc[1] - 0.05f, Y + 0.06f);
    float n[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    float pl[3] = {px, py, back}, pr[3] = {-px, py, back};
    hand(g, 0, pl, n, up);
    hand(g, 1, pr, n, up);
}

// Changes the grip of four named chairs and leaves other names alone. Call it once per fit: it
// swaps the extents in place for the debris chairs, so a second call would swap them back.
void lin_pose_carry_offset(const char* name, carry_grip_t* g) {
    if (!name) return;
    bool chair_a = strcmp(name, "debris_chair_a") == 0, chair_b = strcmp(name, "debris_chair_b") == 0;
    if (chair_a || chair_b) {
        // The quarter turn about x set below exchanges the height and depth of the box, so the
        // extents must be exchanged too before the clearance is measured.
        std::swap(g->half_extents[1], g->half_extents[2]);
        std::swap(g->collider_half_extents[1], g->collider_half_extents[2]);
        const float k = 0.7071f;
        g->rotation[0] = k, g->rotation[1] = 0, g->rotation[2] = 0, g->rotation[3] = k;
        const float* h = g->half_extents;
        float cl = lin_pose_clearance(1, h[0], std::max(sample_floor(1.18f - h[1]), 0),
                                      std::min(sample_floor(h[1] + 1.18f), 95));
        set3(g->hold_offset, 0.0f, 1.18f, cl + h[2]);
        g->mode = 2;
        float a = chair_a ? 0.2348f : 0.252f, b = chair_a ? 1.2597f : 1.368f, d = chair_a ? -0.045f : 0.0f;
        float pl[3] = {a, b, g->hold_offset[2] + d}, pr[3] = {-a, b, g->hold_offset[2] + d};
        float nl[3] = {1, 0, 0}, nr[3] = {-1, 0, 0}, up[3] = {0, 1, 0};
        hand(g, 0, pl, nl, up);
        hand(g, 1, pr, nr, up);
        return;
    }
    bool office = strcmp(name, "chair_office") == 0, meeting = strcmp(name, "chair_meeting") == 0;
    // Only the contact points move; normals and finger directions from the near-face hold stay,
    // which is why this applies to mode 2 alone.
    if ((office || meeting) && g->mode == 2) {
        float e = office ? -0.38093f : -0.36302f;
        const float* o = g->hold_offset;
        set3(g->hand_point[0], o[0] + 0.16f, o[1] + 0.32f, o[2] + e);
        set3(g->hand_point[1], o[0] - 0.16f, o[1] + 0.32f, o[2] + e);
    }
}

// Looks joints up by name hash and returns true when the spine and all eight arm joints exist.
// Missing joints are stored as -1, and lin_pose_arm_ik skips an arm that has one.
bool lin_pose_find_arm_bones(const ov_anim_skeleton_t* sk, lin_pose_arm_bones_t* out) {
    auto find = [&](const char* name) -> int32_t {
        uint32_t h = ov_hash32(name);
        for (uint32_t j = 0; j < sk->joint_count; j++)
            if (sk->name_hash[j] == h) return (int32_t)j;
        return -1;
    };
    out->spine2 = find("mixamorig:Spine2");
    static const char* const k_sides[2] = {"Left", "Right"};
    bool ok = out->spine2 >= 0;
    for (int s = 0; s < 2; s++) {
        char name[64];
        int32_t* slots[4] = {&out->shoulder[s], &out->arm[s], &out->forearm[s], &out->hand[s]};
        static const char* const k_bones[4] = {"Shoulder", "Arm", "ForeArm", "Hand"};
        for (int b = 0; b < 4; b++) {
            snprintf(name, sizeof name, "mixamorig:%s%s", k_sides[s], k_bones[b]);
            *slots[b] = find(name);
            ok = ok && *slots[b] >= 0;
        }
    }
    return ok;
}

// 3x3 rotation of a joint's model matrix with each axis (column) normalised.
static void joint_rotation(const ov_anim_mat3x4_t* m, float r[9]) {
    for (int c = 0; c < 3; c++) {
        float col[3] = {m->m[0][c], m->m[1][c], m->m[2][c]};
        float l = len3(col);
        // An axis scaled down to nothing stays near zero here instead of turning into infinities.
        if (l < 1e-8f) l = 1.0f;
        for (int k = 0; k < 3; k++) r[k * 3 + c] = col[k] / l;
    }
}
static void joint_position(const ov_anim_mat3x4_t* m, float p[3]) { set3(p, m->m[0][3], m->m[1][3], m->m[2][3]); }

// Finds the rigid motion that carries the joint's placement in pose b onto its placement in pose
// a: a point p maps to q applied to p, plus v. Scale is taken out first, so the result has none.
// The joint index must be valid for both poses.
void lin_pose_joint_rotation(int32_t joint, const ov_anim_mat3x4_t* a, const ov_anim_mat3x4_t* b, float q[4],
                             float v[3]) {
    float ra[9], rb[9], r[9];
    joint_rotation(&a[joint], ra);
    joint_rotation(&b[joint], rb);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) r[i * 3 + j] = dot3(&ra[i * 3], &rb[j * 3]);  // ra x rbT
    lin_pose_relative_quat(r, q);
    float pa[3], pb[3], rpb[3];
    joint_position(&a[joint], pa);
    joint_position(&b[joint], pb);
    mat_vec(r, pb, rpb);
    // Rotating about the origin has already moved b's joint to rpb, so the shift has to cover just
    // the rest of the way.
    for (int k = 0; k < 3; k++) v[k] = pa[k] - rpb[k];
}

// Blends from the posed local rotation q at weight 0 to the solved one at weight 1 and appends the
// result. The output has six slots, enough for three joints on each of two arms.
static void blend_into(lin_pose_ik_result_t* out, int32_t joint, const float rot[9], const float q[4], float w) {
    float r[4];
    lin_pose_relative_quat(rot, r);
    // A quaternion and its negative are the same rotation; flipping the sign makes the blend take
    // the short way and keeps the sum from cancelling out.
    if (r[0] * q[0] + r[1] * q[1] + r[2] * q[2] + r[3] * q[3] < 0.0f)
        for (float& v : r) v = -v;
    float* o = out->rotation[out->count];
    float l = 0.0f;
    for (int k = 0; k < 4; k++) {
        o[k] = (1.0f - w) * q[k] + w * r[k];
        l += o[k] * o[k];
    }
    l = sqrtf(l);
    if (l > 1e-9f)
        for (int k = 0; k < 4; k++) o[k] /= l;
    out->joint[out->count++] = joint;
}

// Solves each used arm as a triangle of upper arm, forearm and the line from shoulder joint to
// wrist. eq and ep move the grip into the space of the model matrices. The output lists upper arm,
// forearm and hand, and stays empty when no arm can be solved.
void lin_pose_arm_ik(const carry_grip_t* grip, const float eq[4], const float ep[3], const lin_pose_arm_bones_t* bones,
                     const ov_anim_skeleton_t* sk, const ov_anim_mat3x4_t* model, const ov_anim_trs_t* local,
                     float weight, lin_pose_ik_result_t* out) {
    memset(out, 0, sizeof *out);
    float R[9];
    quat_to_mat(eq, R);
    for (int side = 0; side < 2; side++) {
        if (!grip->hand_used[side]) continue;
        int32_t js = bones->shoulder[side], ja = bones->arm[side], jf = bones->forearm[side], jh = bones->hand[side];
        if (js < 0 || ja < 0 || jf < 0 || jh < 0 || ja >= sk->joint_count || jf >= sk->joint_count ||
            jh >= sk->joint_count || js >= sk->joint_count)
            continue;
        float sgn = side == 0 ? 1.0f : -1.0f;
        float a_hat[3] = {side == 0 ? -1.0f : 1.0f, 0, 0}, y_hat[3] = {0, 1, 0};
        float n[3], u[3], c[3], tmp[3];
        mat_vec(R, grip->hand_normal[side], n);
        normalize3(n);
        mat_vec(R, grip->hand_up[side], u);
        float un = dot3(u, n);
        // Removes the part of u along n, so that the two are perpendicular and can serve as axes
        // of the hand's rotation.
        for (int k = 0; k < 3; k++) u[k] -= un * n[k];
        normalize3(u);
        for (int k = 0; k < 3; k++) tmp[k] = grip->hand_point[side][k] + 0.01f * grip->hand_normal[side][k];
        mat_vec(R, tmp, c);
        float w[3];
        for (int k = 0; k < 3; k++) {
            c[k] += ep[k];
            // c already sits 1 cm off the surface; the wrist goes another 2.4 cm out and 7.5 cm
            // back against the finger direction, so that the palm rather than the wrist meets the
            // contact.
            w[k] = c[k] + 0.024f * n[k] - 0.075f * u[k];
        }
        float pa[3], pf[3], ph[3];
        joint_position(&model[ja], pa);
        joint_position(&model[jf], pf);
        joint_position(&model[jh], ph);
        float v1[3] = {pf[0] - pa[0], pf[1] - pa[1], pf[2] - pa[2]};
        float v2[3] = {ph[0] - pf[0], ph[1] - pf[1], ph[2] - pf[2]};
        float l1 = len3(v1), l2 = len3(v2);
        // Bones without length have no direction to rotate, and l1 is also a divisor below.
        if (l1 < 1e-5f || l2 < 1e-5f) continue;
        float d[3] = {w[0] - pa[0], w[1] - pa[1], w[2] - pa[2]};
        float L = len3(d);
        float dh[3] = {1, 0, 0};
        if (L > 1e-9f) dh[0] = d[0] / L, dh[1] = d[1] / L, dh[2] = d[2] / L;
        // Keeps the triangle solvable and the elbow slightly bent. With bones of 0.28 and 0.26 a
        // target 0.7 away is cut to about 0.539, and the hand stops short on the line towards it.
        float M = std::clamp(L, fabsf(l1 - l2) + 0.001f, 0.999f * (l1 + l2));
        // Elbows out to the side, down and back relative to the held object.
        float Rx[3] = {R[0], R[3], R[6]}, Ry[3] = {R[1], R[4], R[7]}, Rz[3] = {R[2], R[5], R[8]};
        float hb[3];
        for (int k = 0; k < 3; k++) hb[k] = sgn * Rx[k] - 0.7f * Ry[k] - 0.2f * Rz[k];
        float hd = dot3(hb, dh);
        // The elbow hint must be perpendicular to the shoulder-to-wrist line, or the elbow would
        // miss its bone lengths. If the hint lies along that line, any perpendicular is taken
        // instead.
        for (int k = 0; k < 3; k++) hb[k] -= hd * dh[k];
        if (len3(hb) < 1e-5f) {
            float ax[3] = {1, 0, 0}, ay[3] = {0, 1, 0};
            cross3(dh, fabsf(dh[0]) < 0.9f ? ax : ay, hb);
        }
        normalize3(hb);
        // The law of cosines gives the angle at the shoulder joint. With both bones and M at 0.3
        // it is 0.5, or 60 degrees, placing the elbow 0.15 along the line and 0.26 out towards the
        // hint.
        float cosa = std::clamp((l1 * l1 + M * M - l2 * l2) / (2.0f * l1 * M), -1.0f, 1.0f);
        float sina = sqrtf(std::max(0.0f, 1.0f - cosa * cosa));
        float e[3], wr[3];
        for (int k = 0; k < 3; k++) {
            e[k] = pa[k] + l1 * (cosa * dh[k] + sina * hb[k]);
            wr[k] = pa[k] + M * dh[k];
        }
        float Rs[9], Ra[9], Rf[9];
        joint_rotation(&model[js], Rs);
        joint_rotation(&model[ja], Ra);
        joint_rotation(&model[jf], Rf);
        float S1[9], S2[9], ea[3] = {e[0] - pa[0], e[1] - pa[1], e[2] - pa[2]};
        lin_pose_rotation_between(v1, ea, S1);
        float s1v2[3], we[3] = {wr[0] - e[0], wr[1] - e[1], wr[2] - e[2]};
        // The forearm is carried along by the upper arm's swing, so its own correction S2 has to
        // start from the direction it has after S1.
        mat_vec(S1, v2, s1v2);
        lin_pose_rotation_between(s1v2, we, S2);
        float Ra2[9], Rf2[9], Rh2[9], S21[9];
        mat_mul(S1, Ra, Ra2);
        mat_mul(S2, S1, S21);
        mat_mul(S21, Rf, Rf2);
        float nu[3], ay[3];
        cross3(n, u, nu);
        cross3(a_hat, y_hat, ay);
        float A[9] = {n[0], u[0], nu[0], n[1], u[1], nu[1], n[2], u[2], nu[2]};
        float Bm[9] = {a_hat[0], y_hat[0], ay[0], a_hat[1], y_hat[1], ay[1], a_hat[2], y_hat[2], ay[2]};
        // Maps the hand joint's own x axis (reversed on the left) onto the contact normal and its
        // y axis onto the finger direction.
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) Rh2[i * 3 + j] = dot3(&A[i * 3], &Bm[j * 3]);  // A x BT
        float lu[9], lf[9], lh[9];
        // Local rotations are taken against the new parent rotations, since the arm and forearm
        // have just moved; the shoulder has not. This needs shoulder, arm, forearm and hand to be
        // a direct parent chain.
        mat_tmul(Rs, Ra2, lu);
        mat_tmul(Ra2, Rf2, lf);
        mat_tmul(Rf2, Rh2, lh);
        blend_into(out, ja, lu, local[ja].rotation, weight);
        blend_into(out, jf, lf, local[jf].rotation, weight);
        blend_into(out, jh, lh, local[jh].rotation, weight);
    }
}
