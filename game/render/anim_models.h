#pragma once
// The skinned-model table as the draw code reads it: the animation layer (anim.h) owns it, the
// characters module registers and poses its models; the draw code only reads the parts' meshes
// and materials and asks for a frame's palette. A model whose assets are not ready is skipped.
#include <cstdint>

#include "engine/gfx/skin.h"

enum : uint32_t { ANIM_MODEL_ROWS = 18, ANIM_MODEL_PARTS = 4 };

struct anim_model_part_t {
    uint32_t mesh;      // mesh request (asset type 1)
    uint32_t albedo;    // texture request, 0 = none
    uint32_t material;  // from render_skinned_material
    float tint[3];
};

struct anim_model_t {
    uint32_t skeleton;  // request, asset type 7
    uint32_t binding;   // request, asset type 8
    anim_model_part_t parts[ANIM_MODEL_PARTS];
    uint32_t part_count;
};

struct anim_pose_request_t;

extern anim_model_t g_anim_models[ANIM_MODEL_ROWS];

bool anim_model_ready(uint16_t model);
// Empties the skinned-model and clip tables (the renderer's shutdown); ids handed out before are no
// longer valid, and a later start-up registers from row 1 again.
void anim_tables_reset(void);
// This frame's palette of a model posed from a request; false when nothing was posed.
bool anim_pose_and_palette(uint16_t model, const anim_pose_request_t* request, ov_skin_palette_slot_t* out);
// This frame's palette from model-space joint matrices already computed by the caller.
bool anim_upload_palette(uint16_t model, const ov_anim_mat3x4_t* matrices, uint32_t count,
                         ov_skin_palette_slot_t* out);
