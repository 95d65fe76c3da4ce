#pragma once
// The carry grip the heroine's arm posing fits to an object: where the object
// sits in her frame (origin at her feet, +z forward, +x to her left) and how
// it is turned. The carrying code reads the hold offset and the rotation.
#include <cstdint>

struct carry_grip_t {
    uint32_t mode;  // 0 one hand at her side, 1 two hands on the sides, 2 two hands on the near face
    float hold_offset[3];
    float rotation[4];  // x, y, z, w: the object's axes into the grip frame
    float half_extents[3];
    float collider_half_extents[3];
    uint8_t hand_used[2];
    float hand_point[2][3];
    float hand_normal[2][3];
    float hand_up[2][3];
};

// Clears the grip and fits a one- or two-hand grip to the object.
void lin_pose_fit_carry_grip(const float size[3], const float collider_size[3], float mass, int32_t one_hand,
                             carry_grip_t* grip);
// Hand-placed corrections of a few catalogue rows, by name.
void lin_pose_carry_offset(const char* name, carry_grip_t* grip);
