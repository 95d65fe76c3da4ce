/*
 * Declares the pose functions, which work on views and caller-owned arrays, with the layer records
 * that the blend reads and the cursors that the player update moves.
 */
#pragma once
#include <cstdint>

#include "engine/gfx/anim.h"

struct ov_anim_layer_t {
    const ov_anim_trs_t* pose;
    const float* joint_weights;  // optional, one per joint
    // Multiplied by the joint weight when there is one; must be 0 or lie within 2^-60..2^60.
    float weight;
};

struct ov_anim_cursor_t {
    // Kept within 0..length while playing, so it suits ov_anim_sample_clip when length is the
    // clip's duration.
    double time;
    double length;
    float speed;
    uint32_t flags;  // bit 0 playing, bit 1 looping
};

enum { OV_ANIM_CURSOR_PLAYING = 1u, OV_ANIM_CURSOR_LOOPING = 2u };

// Pure pose maths over views and caller arrays; misuse stops the program.
void ov_anim_sample_clip(const ov_anim_clip_t* clip, double time, ov_anim_trs_t* out);
void ov_anim_blend_layers(const ov_anim_layer_t* layers, uint32_t layer_count, const ov_anim_trs_t* base,
                          uint16_t joint_count, ov_anim_trs_t* out);
void ov_anim_local_to_model(const ov_anim_skeleton_t* skeleton, const ov_anim_trs_t* pose, ov_anim_mat3x4_t* out,
                            uint16_t first, uint16_t count);
void ov_anim_skin_matrices(const ov_anim_skin_t* skin, const ov_anim_mat3x4_t* model, uint16_t model_count,
                           ov_anim_mat3x4_t* out, uint16_t capacity);
void ov_anim_lerp_poses(const ov_anim_trs_t* a, const ov_anim_trs_t* b, const float* weights, float t,
                        uint16_t joint_count, ov_anim_trs_t* out);
void ov_anim_mat4_to_3x4(const float* m4, ov_anim_mat3x4_t* out);
void ov_anim_advance_players(ov_anim_cursor_t* cursors, uint32_t count, double dt);
// a x b for affine 3x4 matrices.
void ov_anim_mat_mul(const ov_anim_mat3x4_t* a, const ov_anim_mat3x4_t* b, ov_anim_mat3x4_t* out);
