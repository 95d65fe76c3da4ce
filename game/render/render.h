#pragma once
// The game renderer: twelve programs, their materials, the shadow atlases, the light texture,
// the bloom chain and three draw lists. A frame is render_begin_scene, submissions, then
// render_end_scene, which leaves the main pass open for the caller to finish.
#include <cstdint>

#include "engine/core/pool.h"
#include "engine/gfx/gfx.h"
#include "game/render/scene_types.h"
#include "game/render/shadow.h"

enum : uint32_t {
    RENDER_PROGRAM_COUNT = 12,
    RENDER_SURFACE_KINDS = 11,
    RENDER_SURFACE_GLASS = 8,
    RENDER_MAX_STATIC = 4096,
    RENDER_MAX_SKINNED = 96,
    RENDER_MAX_FX = 2048,
    RENDER_MAX_BATCHES = 512,
    RENDER_SKINNED_CACHE = 64,
    RENDER_STATIC_STRIDE = 56,
    RENDER_SKINNED_STRIDE = 68,
    RENDER_FX_STRIDE = 40,
    RENDER_FRAME_BLOCK_BYTES = 256,
    RENDER_SCENE_BLOCK_BYTES = 1952,
    RENDER_CASCADE_BLOCK_BYTES = 256,
    RENDER_QUAD_BLOB_BYTES = 116,
    RENDER_MAX_ZONES = 12,
};

// Program rows.
enum : uint32_t {
    RENDER_PROG_LIT_STATIC = 0,
    RENDER_PROG_LIT_SKINNED = 1,
    RENDER_PROG_LIT_SKINNED_TEX = 2,
    RENDER_PROG_SHADOW_STATIC = 3,
    RENDER_PROG_SHADOW_SKINNED = 4,
    RENDER_PROG_FX = 5,
    RENDER_PROG_BLOOM_STATIC = 6,
    RENDER_PROG_BLOOM_SKINNED = 7,
    RENDER_PROG_COMPOSITE = 8,
    RENDER_PROG_DEPTH_STATIC = 9,
    RENDER_PROG_OUTLINE_STATIC = 10,
    RENDER_PROG_OUTLINE_SKINNED = 11,
};

struct render_program_t {
    uint32_t vs_request;
    uint32_t fs_request;
    uint32_t fs_reference_request;  // the reference shading's fragment shader, 0 for the same
    const char* name;
    uint32_t program;  // 0 until linked
};

// Surface parameters of one part of a skinned model.
struct render_surface_params_t {
    float tint[3];
    int32_t kind;  // 0 plain, 1 skin, 2 cloth, 3 legwear, 4 accent
    float value;
};

struct render_skinned_material_t {
    uint32_t material;
    uint8_t textured;
    uint32_t albedo;
    float uniforms[8];
};

struct render_draw_params_t {
    uint32_t tint;  // RGBA8, r in the low byte; 0 = opaque white
    float emission;
    float outline;
    uint8_t no_shadow;
    uint8_t glass;
    float glow;
    uint32_t decal_colour;  // 0 = no ground decal
    float decal_size;
    float decal_strength;
    float decal_extra;
    float floor_height;
};

struct render_static_draw_t {
    uint64_t key;
    float rows[12];
    uint32_t tint;
    uint8_t emission, outline, glow, flag;
    float min[3];
    float max[3];
    uint8_t has_bounds;
};

struct render_skinned_draw_t {
    uint64_t key;
    float rows[12];
    uint16_t palette[4];
    float palette_value;
    uint32_t tint;
    uint8_t emission, outline, glow, zero;
    float min[3];
    float max[3];
};

struct render_fx_t {
    float position[3];
    float width, height;
    float rotation;
    uint32_t colour;
    int32_t mode;
    float param_a;
    float param_b;
};

struct render_fx_quad_t {
    float depth;
    float position[3];
    float rotation;
    float width, height;
    float mode;
    float param_a;
    uint32_t colour;
    float param_b;
};

struct render_batch_t {
    uint16_t mesh;  // mesh id, or model id for skinned batches
    uint8_t kind;
    uint8_t glow;
    uint32_t offset;
    uint32_t count;
};

struct render_batch_list_t {
    render_batch_t batches[RENDER_MAX_BATCHES];
    uint32_t batch_count;
    uint32_t instance_count;
    uint32_t buffer;
};

struct render_stats_t {
    uint32_t static_draws, skinned_draws, fx_quads, draw_calls;
    uint32_t static_instances, skinned_instances, shadow_instances;
    float shadow_ms, world_ms, bloom_ms, glass_ms;
};

// Fx modes made by the renderer itself.
enum : int32_t { RENDER_FX_DECAL = 5, RENDER_FX_CONTACT_SHADOW = 6, RENDER_FX_BLOB_SHADOW = 9 };

struct anim_pose_request_t;
struct ov_anim_mat3x4_t;

// Set-up and lifetime.
void render_configure_gfx(ov_gfx_desc_t* desc);
void render_init(void);
void render_prepare(void);
void render_link_programs(void);
uint32_t render_skinned_material(uint32_t albedo, const render_surface_params_t* params);
void render_create_targets(void);
uint8_t render_ensure_bloom_targets(void);
void render_destroy_programs(void);
void render_destroy_bloom_targets(void);
uint32_t render_restore(void);
void render_shutdown(void);
void render_release_anim_pool(void);

// The frame.
void render_begin_scene(const render_camera_t* camera, const render_scene_desc_t* desc);
void render_end_scene(void);
render_stats_t* render_stats(render_stats_t* out);

// Where each pass of the frame ends, as graphics-layer marks (recorded only while a profiler has
// set a mark hook): the mark carries the id of the pass that just ended. RENDER_MARK_SCENE_BEGIN
// opens the scene's commands; what follows RENDER_MARK_COMPOSITE until the frame's end is the UI.
enum : uint32_t {
    RENDER_MARK_SCENE_BEGIN = 0x52000000u,
    RENDER_MARK_SHADOW_STATIC,
    RENDER_MARK_SHADOW_ACTOR,
    RENDER_MARK_BLOOM_DRAW,
    RENDER_MARK_BLOOM_BLUR,
    RENDER_MARK_MAIN_CLEAR,
    RENDER_MARK_PREPASS,
    RENDER_MARK_OPAQUE,
    RENDER_MARK_SKINNED,
    RENDER_MARK_OUTLINES,
    RENDER_MARK_GLASS,
    RENDER_MARK_FX,
    RENDER_MARK_COMPOSITE
};

// Submission.
void render_submit_static(uint16_t mesh, const float transform[16], const render_draw_params_t* params);
void render_submit_static_opening(uint16_t mesh, const float transform[16], const render_draw_params_t* params);
void render_submit_static_plain(uint16_t mesh, const float transform[16], uint32_t tint);
void render_submit_static_ex(uint16_t mesh, const float transform[16], const render_draw_params_t* params,
                             uint8_t flag);
void levelgeo_draw_groups(const int16_t groups[11]);
void render_submit_skinned(uint16_t model, const float transform[16], const anim_pose_request_t* pose,
                           const render_draw_params_t* params);
void render_submit_skinned_matrices(uint16_t model, const float transform[16], const ov_anim_mat3x4_t* joints,
                                    uint32_t joint_count, const render_draw_params_t* params);
void render_submit_skinned_pose(uint16_t model, const float transform[16], const anim_pose_request_t* pose,
                                uint32_t tint);
void render_push_skinned(uint16_t model, const float transform[16], const render_draw_params_t* params,
                         const void* palette_slot);
void render_submit_fx(const render_fx_t* fx);
void render_push_contact_shadow(float x, float z, float hx, float hz, float yaw, float height);
void render_push_blob_shadow(float x, float z, float radius, float strength, float height, float falloff);
int render_compare_key(const void* a, const void* b);
int render_compare_depth(const void* a, const void* b);
void render_batch_static(render_batch_list_t* out, const render_planes_t* planes, uint8_t casters_only);
void render_batch_skinned(render_batch_list_t* out, const render_planes_t* planes, uint8_t casters_only,
                          int32_t only_index);
void render_draw_skinned_list(const render_batch_list_t* list, int32_t purpose);

// The camera's matrices, shared by the renderer and everything that projects world points
// onto the screen (one epsilon, one convention). aspect = width / height.
void render_camera_matrices(const render_camera_t* camera, float aspect, float view[16], float proj[16],
                            float view_proj[16]);
// Byte of a 0..1 value: trunc(v * 255 + 0.5) after clamping.
uint8_t render_unit_byte(float v);

// The lit surfaces' reference shading (full shadow filter, one program for every kind) instead of
// the cheaper default; the programs relink over the next frames.
void render_set_reference_lighting(uint8_t on);

// Read-only views for tests, tools and the benchmark.
const render_program_t* render_program_row(uint32_t row);
uint32_t render_surface_material(uint32_t kind);
uint32_t render_bloom_material(uint32_t kind);
uint32_t render_named_material(const char* which);  // "actor_bloom", "shadow_static", ...
uint32_t render_outline_material(uint32_t index);
uint32_t render_skinned_cache_count(void);
const render_skinned_material_t* render_skinned_cache(uint32_t index);
uint32_t render_layout(uint32_t which);  // 0 static, 1 skinned, 2 fx
uint16_t render_quad_mesh_id(void);
uint32_t render_texture(const char* which);  // "shadow_atlas", "actor_shadow_atlas", "lights", "white"
uint32_t render_target(const char* which);   // "shadow_atlas", "actor_shadow_atlas", "bloom_scene", ...
uint32_t render_shadow_sampler(void);
void render_bloom_size(uint32_t* width, uint32_t* height);
uint32_t render_bloom_good_frames(void);
const uint8_t* render_frame_block(void);
const uint8_t* render_scene_block(void);
const uint8_t* render_cascade_block(uint32_t cascade);
uint32_t render_static_count(void);
const render_static_draw_t* render_static_list(void);
uint32_t render_skinned_count(void);
const render_skinned_draw_t* render_skinned_list(void);
uint32_t render_fx_count(void);
const render_fx_quad_t* render_fx_list(void);
uint8_t render_scene_open(void);
// Writes the unit quad's "MESH" blob (RENDER_QUAD_BLOB_BYTES).
void render_quad_blob(uint8_t out[RENDER_QUAD_BLOB_BYTES]);
