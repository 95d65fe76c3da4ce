#pragma once
// Materials: a program, up to four textures named by resource request, up to 256 bytes for the
// "Material" uniform block, up to eight per-vertex parameters and the fixed-function state from
// which draws build their pipeline. Fixed pool, ov_handle_t handles.
#include <cstdint>

#include "engine/core/pool.h"
#include "engine/gfx/gfx.h"

#define OV_MATERIAL_MAX_TEXTURES 4
#define OV_MATERIAL_MAX_PARAMS 8
#define OV_MATERIAL_MAX_UNIFORMS 256

struct ov_material_pool_desc_t {
    uint16_t max_materials;
};

struct ov_material_texture_desc_t {
    const char* sampler_name;  // required
    uint32_t texture;          // resource request id of a texture asset
    uint32_t sampler;          // 0 = the texture's default
};

struct ov_material_param_desc_t {
    const char* name;  // null gives name hash 0
    uint8_t location;  // 0..15
    float default_value[4];
};

struct ov_material_desc_t {
    uint32_t program;
    ov_material_texture_desc_t textures[OV_MATERIAL_MAX_TEXTURES];
    uint8_t texture_count;
    const void* uniforms;
    uint16_t uniform_size;  // 0..256, a multiple of 16
    ov_material_param_desc_t params[OV_MATERIAL_MAX_PARAMS];
    uint8_t param_count;
    uint8_t has_param_defaults;
    uint8_t depth_test, depth_write;
    float blend_color[4];
    uint8_t src_rgb, dst_rgb, src_alpha, dst_alpha;
    uint8_t op_rgb, op_alpha;
    uint8_t blend;
    uint32_t cull;  // 0 none, 1 back, 2 front
    const char* name;  // kept as a pointer: the text must outlive the material
    // Depth bias of the pipeline; off by default.
    uint8_t polygon_offset;
    float offset_factor;
    float offset_units;
    // Depth compare of the pipeline (0 less, 1 less-or-equal, as the pipeline description).
    uint8_t depth_compare;
};

struct ov_material_texture_t {
    uint32_t texture;       // resource request id
    uint32_t sampler_hash;  // ov_hash32 of the sampler name
    uint32_t sampler;
};

struct ov_material_t {
    uint32_t program;
    uint32_t param_hash[OV_MATERIAL_MAX_PARAMS];
    uint8_t param_location[OV_MATERIAL_MAX_PARAMS];
    float param_default[OV_MATERIAL_MAX_PARAMS][4];
    uint8_t param_count;
    uint8_t has_param_defaults;
    float blend_color[4];
    uint8_t src_rgb, dst_rgb, src_alpha, dst_alpha, op_rgb, op_alpha, blend;
    uint8_t depth_test;
    uint8_t depth_write;
    uint32_t cull;
    const char* name;
    ov_material_texture_t textures[OV_MATERIAL_MAX_TEXTURES];
    uint8_t texture_count;
    uint16_t uniform_size;
    uint8_t uniforms[OV_MATERIAL_MAX_UNIFORMS];
    uint8_t polygon_offset;
    float offset_factor;
    float offset_units;
    uint8_t depth_compare;
};

void ov_material_init(const ov_material_pool_desc_t* desc);
void ov_material_shutdown(void);
// 0 when the pool is full (logged).
ov_handle_t ov_material_create(const ov_material_desc_t* desc);
void ov_material_destroy(ov_handle_t material);
uint8_t ov_material_valid(ov_handle_t material);
ov_material_t* ov_material_get(ov_handle_t material);
void ov_material_set_program(ov_handle_t material, uint32_t program);
void ov_material_set_uniforms(ov_handle_t material, const void* data, uint32_t size);
// Binds the "Material" block and the textures (resolved through their requests now), then the
// caller's extra bindings, for the next draws of the open pass.
void ov_material_apply(ov_handle_t material, const ov_gfx_texture_binding_t* extra, uint8_t extra_count);
// The pipeline description draws build from a material (depth compare less).
void ov_material_pipeline_desc(ov_handle_t material, ov_gfx_pipeline_desc_t* out);
