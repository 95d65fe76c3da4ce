#pragma once
// The game's animation layer over the engine's skeletal runtime: the skinned-model and clip
// tables (fixed, program-long, holding resource requests only), the pose compositor, palette
// upload and the four-layer crossfading player every character owns one of.
#include <cstdint>

#include "engine/gfx/anim.h"
#include "game/render/anim_models.h"

enum : uint32_t {
    ANIM_MAX_MODELS = 17,
    ANIM_CLIP_ROWS = 256,
    ANIM_MAX_CLIPS = 255,
    ANIM_MAX_JOINTS = 128,
    ANIM_MAX_LAYERS = 4,
};

enum : uint8_t { ANIM_ASSET_MESH = 1, ANIM_ASSET_TEXTURE = 2, ANIM_ASSET_SKELETON = 7, ANIM_ASSET_SKIN = 8,
                 ANIM_ASSET_CLIP = 9 };

struct anim_model_part_desc_t {
    const char* mesh;
    const char* albedo;  // null: untextured
    float tint[3];       // all zero: white
    int32_t surface_kind;  // 0 plain, 1 skin, 2 cloth, 3 legwear, 4 accent
    float surface_value;
};

struct anim_model_desc_t {
    const char* skeleton;
    const char* binding;
    anim_model_part_desc_t parts[ANIM_MODEL_PARTS];
    uint32_t part_count;
};

struct anim_root_motion_t {
    uint8_t computed;
    uint16_t root_joint;  // 0xFFFF none
    float delta[3];
};

struct anim_joint_offset_t {
    uint32_t joint_hash;
    float offset[3];
};

struct anim_joint_rotation_t {
    uint32_t joint_hash;
    float rotation[4];
};

struct anim_pose_layer_t {
    uint16_t clip;
    float time;
    float weight;
};

// Callers zero the whole record before filling it.
struct anim_pose_request_t {
    anim_pose_layer_t layers[ANIM_MAX_LAYERS];
    uint32_t layer_count;
    uint8_t keep_root_motion;
    const anim_joint_offset_t* offsets;
    uint32_t offset_count;
    const anim_joint_rotation_t* rotations;
    uint32_t rotation_count;
};

struct anim_player_layer_t {
    uint16_t clip;
    double time;
    float speed;
    float weight;
    uint8_t loop;
};

// All zero is an empty player.
struct anim_player_t {
    anim_player_layer_t layers[ANIM_MAX_LAYERS];
    uint32_t layer_count;  // layer 0 oldest
    float fade_duration;
    float fade_remaining;
};

extern uint32_t g_anim_clips[ANIM_CLIP_ROWS];
extern anim_root_motion_t g_anim_root_motion[ANIM_CLIP_ROWS];

uint16_t anim_model_register(const anim_model_desc_t* desc);
uint16_t anim_clip_register(const char* name);
uint16_t anim_model_count(void);  // registered models, not counting row 0
uint16_t anim_clip_count(void);
float anim_clip_length(uint16_t clip);
// The clip view when the id is registered and its asset is active, else null.
const ov_anim_clip_t* anim_clip_view(uint16_t clip);
// The model's skeleton view once skeleton and binding are active and fit each other, else null.
const ov_anim_skeleton_t* anim_model_skeleton(uint16_t model);

uint16_t anim_compose_pose(uint16_t model, const anim_pose_request_t* request, ov_anim_mat3x4_t* out,
                           uint32_t capacity);
// Moves one joint by a model-space offset and recomposes its subtree in the given pose/matrices.
void anim_offset_joint(const ov_anim_skeleton_t* skeleton, ov_anim_trs_t* pose, ov_anim_mat3x4_t* model,
                       uint16_t joint, const float offset[3]);
// The same on the compositor's own scratch.
void anim_offset_bone(const ov_anim_skeleton_t* skeleton, uint16_t joint, const float offset[3]);
// The root-motion record of a clip, computed on first use.
const anim_root_motion_t* anim_clip_root_motion(uint16_t clip);
// The horizontal travel the request's clips (those `accept` takes, all when null) have made so far,
// in proportion to how far each has played: the joint that carries it and the model-space offset,
// y 0, that cancels it under `model`. False when no clip travels.
bool anim_root_drift(const ov_anim_skeleton_t* skeleton, const anim_pose_request_t* request,
                     const ov_anim_mat3x4_t* model, bool (*accept)(uint16_t clip), uint16_t* root, float offset[3]);
// Fills a record for a clip view (two full samples of the clip).
void anim_compute_root_motion(const ov_anim_clip_t* clip, anim_root_motion_t* out);
// True when the clip can drive this skeleton.
bool anim_clip_fits(const ov_anim_clip_t* clip, const ov_anim_skeleton_t* skeleton);

void anim_player_play(anim_player_t* player, uint16_t clip, float fade, bool loop, float speed);
void anim_player_advance(anim_player_t* player, float dt);
float anim_player_phase(const anim_player_t* player);
void anim_player_layers(const anim_player_t* player, anim_pose_request_t* request);

// Quaternion helpers shared by the character code.
void anim_quat_mul(const float a[4], const float b[4], float out[4]);
void anim_quat_rotate(const float q[4], const float v[3], float out[3]);
