#pragma once
// Small vector and matrix helpers shared by the chain step and the body surface.
#include <math.h>

namespace lin_chains_math {

struct v3 {
    float x, y, z;
};

inline v3 operator+(v3 a, v3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline v3 operator-(v3 a, v3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline v3 operator*(v3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(v3 a, v3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline v3 cross(v3 a, v3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float length(v3 a) { return sqrtf(dot(a, a)); }
inline v3 lerp(v3 a, v3 b, float s) { return a + (b - a) * s; }
inline v3 load3(const float* p) { return {p[0], p[1], p[2]}; }
inline void store3(float* p, v3 v) {
    p[0] = v.x;
    p[1] = v.y;
    p[2] = v.z;
}
inline bool finite3(v3 v) { return isfinite(v.x) && isfinite(v.y) && isfinite(v.z); }
inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Scales v down to at most max_length.
inline v3 cap_length(v3 v, float max_length) {
    float l = length(v);
    return l > max_length ? v * (max_length / l) : v;
}

// Row-major 3x3; columns are axes.
struct m3 {
    float m[9];
};

inline v3 column(const m3& a, int c) { return {a.m[c], a.m[3 + c], a.m[6 + c]}; }
inline v3 mul(const m3& a, v3 v) {
    return {a.m[0] * v.x + a.m[1] * v.y + a.m[2] * v.z, a.m[3] * v.x + a.m[4] * v.y + a.m[5] * v.z,
            a.m[6] * v.x + a.m[7] * v.y + a.m[8] * v.z};
}
// a^T v: v expressed in the frame whose axes are a's columns.
inline v3 mul_transposed(const m3& a, v3 v) { return {dot(column(a, 0), v), dot(column(a, 1), v), dot(column(a, 2), v)}; }

inline m3 mat_mul(const m3& a, const m3& b) {
    m3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[3 * i + j] = a.m[3 * i] * b.m[j] + a.m[3 * i + 1] * b.m[3 + j] + a.m[3 * i + 2] * b.m[6 + j];
    return r;
}

inline m3 transposed(const m3& a) {
    return {{a.m[0], a.m[3], a.m[6], a.m[1], a.m[4], a.m[7], a.m[2], a.m[5], a.m[8]}};
}

// The joint's axes with each column normalised; a vanishing axis becomes the
// unit axis of the same index.
inline m3 joint_frame(const float* jm) {
    m3 f;
    for (int c = 0; c < 3; ++c) {
        v3 axis = {jm[c], jm[4 + c], jm[8 + c]};
        float l = length(axis);
        if (l < 1e-9f) axis = {c == 0 ? 1.0f : 0.0f, c == 1 ? 1.0f : 0.0f, c == 2 ? 1.0f : 0.0f};
        else axis = axis * (1.0f / l);
        f.m[c] = axis.x;
        f.m[3 + c] = axis.y;
        f.m[6 + c] = axis.z;
    }
    return f;
}

inline v3 joint_position(const float* jm) { return {jm[3], jm[7], jm[11]}; }

}  // namespace lin_chains_math
