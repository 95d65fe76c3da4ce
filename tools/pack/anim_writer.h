#pragma once
// Builds the payload bytes of skeleton ("OSKL"), skin ("OSKN") and clip ("OANM") assets for the
// pack writer. The builders lay out exactly what they are given, so tests can also make assets
// the engine must refuse; the writer refuses only descriptions it cannot lay out (arrays whose
// lengths disagree, counts beyond their fields).
#include <cstdint>
#include <string>
#include <vector>

#include "engine/gfx/anim.h"

struct ov_skeleton_src_t {
    uint64_t skeleton_id;
    std::vector<uint16_t> parent;       // OV_ANIM_NO_PARENT for a root
    std::vector<uint16_t> subtree_end;  // empty: computed from parent (joints in depth-first pre-order)
    std::vector<uint32_t> name_hash;    // empty: all 0
    std::vector<ov_anim_trs_t> rest;    // empty: identity poses
};

struct ov_skin_src_t {
    uint64_t skeleton_id;
    uint64_t aux64;
    std::vector<uint16_t> joint_index;              // skeleton joint driving each skin joint
    std::vector<ov_anim_mat3x4_t> inverse_bind;     // empty: identity matrices
};

struct ov_clip_src_t {
    uint64_t skeleton_id;
    uint64_t aux64;
    uint32_t aux32;
    uint16_t joint_count;
    uint32_t frame_count;
    float duration;
    std::vector<ov_anim_trs_t> rest;  // empty: identity poses
    std::vector<uint16_t> translation_joints, rotation_joints, scale_joints;
    // Frame after frame: the translations (3 floats each), the rotations (x, y, z, w), the scales.
    std::vector<float> samples;
};

extern const ov_anim_trs_t k_ov_anim_identity_trs;

// Subtree ends of joints given parent-first; false when a parent does not come before its child.
bool ov_anim_subtree_ends(const std::vector<uint16_t>& parent, std::vector<uint16_t>* out, std::string* error);

bool ov_anim_build_skeleton(const ov_skeleton_src_t& src, std::vector<uint8_t>* out, std::string* error);
bool ov_anim_build_skin(const ov_skin_src_t& src, std::vector<uint8_t>* out, std::string* error);
bool ov_anim_build_clip(const ov_clip_src_t& src, std::vector<uint8_t>* out, std::string* error);
// Index of the first float of a track's value in frame f of src.samples (kind 't', 'r' or 's').
size_t ov_anim_clip_sample_index(const ov_clip_src_t& src, uint32_t frame, char kind, uint32_t track);
