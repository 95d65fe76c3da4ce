#pragma once
// Skinning palettes and instanced mesh draws. Every posed character takes a run of texels in
// one row of the float palette texture each frame and writes its skinning matrices there; the
// used rows go up once before the draws, and the skinned vertex shader finds a character's
// matrices through the palette location in its instance data.
#include <cstdint>

#include "engine/gfx/anim.h"

struct ov_skin_palette_desc_t {
    uint16_t width;  // texels per row; 0 = the GPU's maximum texture size, capped at 2048
    uint16_t rows;   // at least 1
};

// Copied by the caller into its instance data.
struct ov_skin_palette_slot_t {
    uint32_t texture;
    uint16_t x, y;    // first texel of the slot
    uint16_t x2, y2;  // the same again
    float value;      // 0.0
};
static_assert(sizeof(ov_skin_palette_slot_t) == 16, "palette slot layout");

enum {
    OV_SKIN_PLAIN_STRIDE = 52,
    OV_SKIN_SKINNED_STRIDE = 64,
};

// Returns the palette texture handle (0 while the GPU context is lost).
uint32_t ov_skin_init(const ov_skin_palette_desc_t* desc);
void ov_skin_shutdown(void);
void ov_skin_restore(void);
void ov_skin_begin_frame(void);
// CPU memory for joint_count joint matrices (3 texels each), valid for this frame.
ov_anim_mat3x4_t* ov_skin_alloc_palette(uint16_t joint_count, ov_skin_palette_slot_t* out);
void ov_skin_upload(void);
uint32_t ov_skin_palette_texture(void);
// Rows used so far this frame (what ov_skin_upload sends).
uint16_t ov_skin_used_rows(void);

// The engine's plain (52-byte) and skinned (64-byte) per-instance layouts.
void ov_skin_init_layouts(void);
void ov_skin_shutdown_layouts(void);
uint32_t ov_skin_plain_layout(void);
uint32_t ov_skin_skinned_layout(void);
uint32_t ov_skin_sampler_hash(void);  // ov_hash32("u_skin_matrices")

// Instanced draws of a mesh with a material (per-vertex parameters are not allowed), inside an
// open pass; the layout, buffer and offset of the instance data are the caller's. Nothing is
// drawn while the context is lost or the material's program is still linking.
void ov_skin_draw_mesh(uint32_t mesh, uint32_t material, uint32_t layout, uint32_t buffer, uint32_t offset,
                       uint32_t instances);
// The same with the palette texture bound to "u_skin_matrices".
void ov_skin_draw_skinned(uint32_t mesh, uint32_t material, uint32_t palette, uint32_t layout, uint32_t buffer,
                          uint32_t offset, uint32_t instances);
