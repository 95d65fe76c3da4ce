#pragma once
#include <cstdint>

#include "engine/core/pool.h"

// One joint pose in parent space; 40 bytes in files and in memory.
struct ov_anim_trs_t {
    float translation[3];
    float rotation[4];  // x, y, z, w
    float scale[3];
};
static_assert(sizeof(ov_anim_trs_t) == 40, "joint pose layout");

// Affine 3x4 row-major joint matrix; translation in the fourth column.
struct ov_anim_mat3x4_t {
    float m[3][4];
};
static_assert(sizeof(ov_anim_mat3x4_t) == 48, "joint matrix layout");

struct ov_anim_skeleton_t {
    uint64_t skeleton_id;
    const uint16_t* parent;  // 0xFFFF for a root
    const uint16_t* subtree_end;
    const uint32_t* name_hash;
    const ov_anim_trs_t* rest;
    uint16_t joint_count;
};

struct ov_anim_skin_t {
    uint64_t skeleton_id;
    const uint16_t* joint_index;
    const ov_anim_mat3x4_t* inverse_bind;
    uint64_t aux64;
    uint16_t joint_count;
};

struct ov_anim_clip_t {
    uint64_t skeleton_id;
    double duration;
    const ov_anim_trs_t* rest;
    const float* samples;  // null when the clip has no tracks
    const uint16_t* translation_joints;
    const uint16_t* rotation_joints;
    const uint16_t* scale_joints;
    uint64_t aux64;
    uint32_t aux32;
    uint32_t frame_count;
    uint16_t joint_count;
    uint16_t translation_count;
    uint16_t rotation_count;
    uint16_t scale_count;
};

enum { OV_ANIM_NO_PARENT = 0xFFFF };

void ov_anim_init(uint16_t capacity);
void ov_anim_shutdown(void);
uint8_t ov_anim_initialized(void);

// Activators validate the bytes and keep their own copy. A malformed asset is
// refused with one ERROR line and handle 0; asset bytes are outside input.
// Their signatures are the asset-type handler's, so they register as they are.
ov_handle_t ov_anim_activate_skeleton(const uint8_t* bytes, uint32_t size);
ov_handle_t ov_anim_activate_skin(const uint8_t* bytes, uint32_t size);
ov_handle_t ov_anim_activate_clip(const uint8_t* bytes, uint32_t size);
void ov_anim_deactivate_skeleton(ov_handle_t h);
void ov_anim_deactivate_skin(ov_handle_t h);
void ov_anim_deactivate_clip(ov_handle_t h);
// Registers the six functions above for types 7, 8 and 9 with mode 0.
void ov_anim_register_handlers(void);

// Views by resource request id. Callers test ov_res_is_ready first: a request of
// another type or one without a live asset stops the program.
const ov_anim_skeleton_t* ov_anim_skeleton(uint32_t request);
const ov_anim_skin_t* ov_anim_skin(uint32_t request);
const ov_anim_clip_t* ov_anim_clip(uint32_t request);

// Where a skin meets the skeleton that drives it: 1 when every skin joint names a
// joint of the skeleton, else 0 with one ERROR line (the skin must not be posed).
uint8_t ov_anim_skin_fits_skeleton(const ov_anim_skin_t* skin, const ov_anim_skeleton_t* skeleton);

// Views by pool handle (the request-id views sit on top of these).
const ov_anim_skeleton_t* ov_anim_skeleton_view(ov_handle_t h);
const ov_anim_skin_t* ov_anim_skin_view(ov_handle_t h);
const ov_anim_clip_t* ov_anim_clip_view(ov_handle_t h);

// Fills a clip view from 4-byte-aligned clip bytes whose size was checked.
void ov_anim_parse_clip(const void* bytes, ov_anim_clip_t* out);
// Exact byte size of a clip with these counts, in 64 bits.
uint64_t ov_anim_clip_size(uint32_t joints, uint32_t frames, uint32_t t, uint32_t r, uint32_t s);

// Writes the "ORIG" rig blob and returns its XXH64; stops on bad input.
uint64_t ov_anim_write_rig_blob(const ov_anim_skeleton_t* skeleton, void* out, uint32_t capacity);
