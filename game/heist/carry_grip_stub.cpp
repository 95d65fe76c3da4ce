// Stand-in for the heroine's arm posing until the character code lands: a
// plain one-hand grip at her right side for small light things and a two-hand
// grip in front of her for the rest, at a fixed clearance from her body, with
// the longer horizontal side pointing forward. No per-row corrections.
// Delete this file when the character code provides these calls.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/heist/carry_grip.h"

#define GRIP_ONE_HAND_CLEARANCE 0.12f
#define GRIP_TWO_HAND_CLEARANCE 0.30f

void lin_pose_fit_carry_grip(const float size[3], const float collider[3], float mass, int32_t one_hand,
                             carry_grip_t* g) {
    memset(g, 0, sizeof *g);
    bool turn = size[0] > size[2];
    // A quarter turn about y points the object's x axis forward.
    const float s = 0.70710678f;
    g->rotation[1] = turn ? -s : 0;
    g->rotation[3] = turn ? s : 1;
    int ax = turn ? 2 : 0, az = turn ? 0 : 2;
    float h[3] = {size[ax] * 0.5f, size[1] * 0.5f, size[az] * 0.5f};
    float hc[3] = {collider[ax] * 0.5f, collider[1] * 0.5f, collider[az] * 0.5f};
    memcpy(g->half_extents, h, sizeof h);
    memcpy(g->collider_half_extents, hc, sizeof hc);
    if (one_hand && mass <= 2.0f && std::max(size[0], size[2]) <= 0.46f && size[1] <= 0.25f) {
        g->mode = 0;
        g->hold_offset[0] = -0.2f;
        g->hold_offset[1] = h[1] + 1.0f;
        g->hold_offset[2] = GRIP_ONE_HAND_CLEARANCE + h[2];
        g->hand_used[1] = 1;
        return;
    }
    float f = one_hand ? 0.9f : 0.7f;
    g->mode = 1;
    g->hold_offset[1] = std::max(f + h[1], std::min(1.34f - h[1], 1.12f));
    g->hold_offset[2] = GRIP_TWO_HAND_CLEARANCE + h[2];
    g->hand_used[0] = g->hand_used[1] = 1;
}

void lin_pose_carry_offset(const char* name, carry_grip_t* grip) {
    (void)name;
    (void)grip;
}
