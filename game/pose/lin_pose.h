#pragma once
// How the heroine holds what she carries: the carry grip (hand or hands, box orientation, hold
// height and clearance in front of her body, contact points) fitted from a prop's size and mass,
// per-prop corrections, and the two-arm reach solver that bends her arms onto the grip. The
// player code uses the grip to place the held body; the character pass poses the arms from it.
// Model space throughout: x to her left, y up from her feet, z forward.
#include <cstdint>

#include "engine/gfx/anim.h"

struct lin_pose_arm_bones_t {
    int32_t spine2;
    int32_t shoulder[2];  // left, right
    int32_t arm[2];
    int32_t forearm[2];
    int32_t hand[2];
};

struct carry_grip_t {
    uint32_t mode;  // 0 one hand at her side, 1 hands on the side faces, 2 hands on the near face
    float hold_offset[3];
    float rotation[4];
    float half_extents[3];
    float collider_half_extents[3];
    uint8_t hand_used[2];
    float hand_point[2][3];
    float hand_normal[2][3];
    float hand_up[2][3];
};

struct lin_pose_ik_result_t {
    int32_t joint[6];
    float rotation[6][4];
    int32_t count;
};

enum : uint32_t { CARRY_BODY_BANDS = 14, CARRY_BODY_HEIGHTS = 96 };
// The body profile: how far forward of her root her body with carrying arms reaches, per table
// (0 heavy, 1 light), width band and 2 cm height sample; -1 above her head.
float lin_pose_body_profile(int32_t table, int32_t band, int32_t sample);

bool lin_pose_find_arm_bones(const ov_anim_skeleton_t* skeleton, lin_pose_arm_bones_t* out);
void lin_pose_fit_carry_grip(const float size[3], const float collider_size[3], float mass, bool light,
                             carry_grip_t* out);
void lin_pose_carry_offset(const char* name, carry_grip_t* grip);
void lin_pose_grip_axes(const int32_t order[3], const float size[3], float half_extents[3], float rotation[4]);
void lin_pose_relative_quat(const float m[9], float out[4]);
void lin_pose_rotation_between(const float a[3], const float b[3], float out[9]);
void lin_pose_joint_rotation(int32_t joint, const ov_anim_mat3x4_t* a, const ov_anim_mat3x4_t* b, float out_q[4],
                             float out_v[3]);
void lin_pose_arm_ik(const carry_grip_t* grip, const float error_q[4], const float error_p[3],
                     const lin_pose_arm_bones_t* bones, const ov_anim_skeleton_t* skeleton,
                     const ov_anim_mat3x4_t* model, const ov_anim_trs_t* local, float weight,
                     lin_pose_ik_result_t* out);

// Clearance in front of her body: the largest profile value over heights first..last of a band,
// plus 12 mm; an empty range gives 12 mm.
float lin_pose_clearance(int32_t table, float half_width, int32_t first, int32_t last);
