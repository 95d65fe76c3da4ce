#pragma once
// The engine's graphics layer: handles from fixed pools, validated recording into a
// word-coded command stream, per-frame arenas, replay into the OpenGL backend at frame end.
#include <cstdint>

#include "engine/core/pool.h"

#define OV_GFX_MAX_TEXTURE_SLOTS 8
#define OV_GFX_FRAME_ARENAS 10
#define OV_GFX_MAX_GAME_BLOCKS 5
#define OV_GFX_MAX_LAYOUTS 32
#define OV_GFX_MAX_SAMPLERS 128
#define OV_GFX_MAX_ATTRS 16

struct ov_gfx_desc_t {
    uint16_t max_shaders;
    uint16_t max_programs;
    uint16_t max_pipelines;
    uint16_t max_buffers;
    uint16_t max_textures;
    uint16_t max_meshes;
    uint16_t max_vertex_arrays;
    uint16_t max_render_targets;
    uint32_t stream_bytes;
    uint32_t frame_capacity[OV_GFX_FRAME_ARENAS];  // 0 = arena absent
    const char* game_blocks[OV_GFX_MAX_GAME_BLOCKS];  // uniform-block slots 3..7; ends at the first null
};

struct ov_gfx_caps_t {
    uint8_t astc;
    uint8_t bc7;
    uint8_t etc2;
    uint8_t float_rt;
    uint8_t float_linear;
    uint8_t parallel_compile;
    uint32_t max_texture_size;
    uint32_t ubo_align;
    uint32_t vary;
    uint32_t vs_uni;
    uint32_t fs_uni;
    uint32_t vs_ubo;
    uint32_t fs_ubo;
    uint32_t ubo_size;
};

struct ov_gfx_shader_desc_t {
    uint32_t stage;      // 0 vertex, anything else fragment
    const char* source;  // GLSL without a #version line
    const char* name;
};

enum { OV_GFX_BUFFER_VERTEX = 0, OV_GFX_BUFFER_INDEX = 1, OV_GFX_BUFFER_READBACK = 2 };
enum { OV_GFX_USAGE_STATIC = 0, OV_GFX_USAGE_DYNAMIC = 1, OV_GFX_USAGE_STREAM = 2 };
enum { OV_GFX_INDEX_NONE = 0, OV_GFX_INDEX_16 = 1, OV_GFX_INDEX_32 = 2 };

struct ov_gfx_buffer_desc_t {
    uint32_t type;
    uint32_t usage;
    const void* data;
    uint32_t size;
    uint8_t index_type;
    const char* name;
};

struct ov_gfx_pipeline_desc_t {
    uint32_t program;
    uint8_t depth_test;
    uint8_t depth_write;
    uint32_t depth_compare;  // 0 less .. 7 never
    uint8_t cull;            // 0 none, 1 back, 2 front
    float blend_color[4];
    uint8_t src_rgb, dst_rgb, src_alpha, dst_alpha;  // 0..14
    uint8_t op_rgb, op_alpha;                        // 0..4
    uint8_t blend;
    uint8_t polygon_offset;
    float offset_factor;
    float offset_units;
};

enum {
    OV_GFX_ATTR_F32 = 0,
    OV_GFX_ATTR_F16 = 1,
    OV_GFX_ATTR_U8 = 2,
    OV_GFX_ATTR_I8 = 3,
    OV_GFX_ATTR_U16 = 4,
    OV_GFX_ATTR_I16 = 5
};

struct ov_gfx_vertex_attr_t {
    uint32_t location;  // 0..15
    uint32_t format;
    uint8_t components;  // 1..4
    uint8_t normalized;
    uint16_t offset;
};

struct ov_gfx_vertex_layout_desc_t {
    ov_gfx_vertex_attr_t attrs[OV_GFX_MAX_ATTRS];
    uint8_t count;
    uint16_t stride;
    // vertex arrays only
    uint32_t vertex_buffer;
    uint32_t index_buffer;
    const char* name;
};

struct ov_gfx_texture_desc_t {
    uint16_t width;
    uint16_t height;
    const void* data;  // whole mip chain, level 0 first, or null
    uint32_t format;   // 1..21
    uint32_t min_filter;
    uint32_t mag_filter;
    uint32_t wrap_s;
    uint32_t wrap_t;
    uint8_t gen_mips;
    uint8_t mip_count;  // 0 counts as 1
    const char* name;
};

struct ov_gfx_sampler_desc_t {
    uint32_t min_filter;
    uint32_t mag_filter;
    uint32_t wrap_s;
    uint32_t wrap_t;
    uint32_t compare;  // 0 off, 1..8 compare functions
    const char* name;
};

struct ov_gfx_render_target_desc_t {
    uint32_t color_texture;
    uint32_t depth_texture;
    const char* name;
};

struct ov_gfx_pass_desc_t {
    uint32_t render_target;  // 0 = default framebuffer
    float clear_color[4];
    float clear_depth;
    uint8_t load_color;
    uint8_t load_depth;
    uint8_t discard_color;
    uint8_t discard_depth;
};

struct ov_gfx_clear_desc_t {
    float clear_color[4];
    float clear_depth;
    uint8_t clear_color_flag;
    uint8_t clear_depth_flag;
};

struct ov_gfx_texture_binding_t {
    uint32_t sampler_hash;  // ov_hash32 of the sampler uniform's name
    uint32_t texture;
    uint32_t sampler;  // 0 = the texture's default sampler
};

struct ov_gfx_frame_arena_t {
    uint8_t* data;
    uint32_t used;
    uint32_t capacity;
    uint32_t buffer;
};

// Texture formats.
enum {
    OV_GFX_FMT_RGBA8 = 1,
    OV_GFX_FMT_RGB8 = 2,
    OV_GFX_FMT_RG8 = 3,
    OV_GFX_FMT_R8 = 4,
    OV_GFX_FMT_RGBA16F = 5,
    OV_GFX_FMT_RG16UI = 6,
    OV_GFX_FMT_RGBA32F = 7,
    OV_GFX_FMT_DEPTH16 = 8,
    OV_GFX_FMT_DEPTH24 = 9,
    OV_GFX_FMT_DEPTH32F = 10,
    OV_GFX_FMT_ETC2_RGB8 = 11,
    OV_GFX_FMT_ETC2_RGBA8 = 12,
    OV_GFX_FMT_BC7 = 13,
    OV_GFX_FMT_ASTC4X4 = 14,
    OV_GFX_FMT_ETC2_SRGB8 = 15,
    OV_GFX_FMT_ETC2_SRGB8_A8 = 16,
    OV_GFX_FMT_BC7_SRGB = 17,
    OV_GFX_FMT_ASTC4X4_SRGB = 18,
    OV_GFX_FMT_SRGB8_A8 = 19,
    OV_GFX_FMT_SRGB8 = 20,
    OV_GFX_FMT_R11G11B10F = 21
};

// Frame states.
enum { OV_GFX_OUTSIDE_FRAME = 0, OV_GFX_FRAME_OPEN = 1, OV_GFX_PASS_OPEN = 2, OV_GFX_PASS_CLOSED = 3 };

// Stream command codes.
enum {
    OV_GFX_CMD_BEGIN_PASS = 0,
    OV_GFX_CMD_END_PASS = 1,
    OV_GFX_CMD_CLEAR = 2,
    OV_GFX_CMD_PIPELINE = 3,
    OV_GFX_CMD_VERTEX_ARRAY = 4,
    OV_GFX_CMD_VERTEX_ARRAY_INSTANCED = 5,
    OV_GFX_CMD_TEXTURE = 6,
    OV_GFX_CMD_UNIFORM = 7,
    OV_GFX_CMD_SCISSOR = 8,
    OV_GFX_CMD_SCISSOR_TEST = 9,
    OV_GFX_CMD_VIEWPORT = 10,
    OV_GFX_CMD_DRAW = 11,
    OV_GFX_CMD_DRAW_INDEXED = 12,
    OV_GFX_CMD_MARK = 13,
    OV_GFX_CMD_FLUSH = 14,
    OV_GFX_CMD_COUNT = 15
};

// Words per stream command, its code word included, by code: what a reader of the stream steps by.
inline constexpr uint32_t ov_gfx_cmd_words[OV_GFX_CMD_COUNT] = {10, 1, 7, 2, 2, 4, 4, 5, 5, 2, 5, 4, 5, 2, 1};

// One vertex stream of a mesh: element format 0 uint8, 1 int8, 2 uint16, 3 int16, 4 float16,
// 5 float32; components 1..4; normalized 0/1; attribute location 0..15.
struct ov_gfx_mesh_stream_t {
    uint8_t format;
    uint8_t components;
    uint8_t normalized;
    uint8_t location;
};

// Per-slot record of a mesh (filled by mesh activation); the cached vertex arrays are keyed
// by the instance buffer's frame arena.
struct ov_gfx_mesh_t {
    uint32_t vertex_buffer;
    uint32_t index_buffer;  // 0 = none
    uint32_t vertex_count;
    uint32_t index_count;
    uint8_t stream_count;
    uint8_t index_type;
    ov_gfx_mesh_stream_t streams[8];
    uint16_t stride;
    uint32_t vertex_arrays[9];
};

extern ov_gfx_frame_arena_t g_ov_gfx_frame_arenas[OV_GFX_FRAME_ARENAS];
extern uint64_t g_ov_gfx_frame_index;
extern uint8_t g_ov_gfx_context_lost;
extern uint8_t g_ov_gfx_context_restored;

// Start-up and shutdown.
void ov_gfx_init(const ov_gfx_desc_t* desc);
void ov_gfx_shutdown(void);
const ov_gfx_caps_t* ov_gfx_caps(void);
uint8_t ov_gfx_initialised(void);

// Shaders, programs, pipelines.
ov_handle_t ov_gfx_create_shader(const ov_gfx_shader_desc_t* desc);
void destroy_shader(ov_handle_t shader);
uint8_t ov_gfx_shader_valid(ov_handle_t shader);
ov_handle_t ov_gfx_create_program(ov_handle_t vs, ov_handle_t fs, const char* name);
void ov_gfx_destroy_program(ov_handle_t program);
uint8_t ov_gfx_program_valid(ov_handle_t program);
uint8_t ov_gfx_program_ready(ov_handle_t program);
ov_handle_t ov_gfx_create_pipeline(const ov_gfx_pipeline_desc_t* desc);
uint8_t ov_gfx_pipeline_valid(ov_handle_t pipeline);
ov_handle_t ov_gfx_pipeline_program(ov_handle_t pipeline);

// Buffers, vertex arrays, per-instance layouts.
ov_handle_t ov_gfx_create_buffer(const ov_gfx_buffer_desc_t* desc);
uint32_t ov_gfx_release_buffer(ov_handle_t buffer);
// 1 when released, 5 when nothing was done.
uint32_t destroy_buffer(ov_handle_t buffer);
void update_buffer(ov_handle_t buffer, uint32_t offset, const void* data, uint32_t size);
ov_handle_t ov_gfx_create_vertex_array(const ov_gfx_vertex_layout_desc_t* desc);
void ov_gfx_destroy_vertex_array(ov_handle_t va);
uint8_t ov_gfx_vertex_array_valid(ov_handle_t va);
// Returns the per-instance layout index 1..32; equal layouts share an index.
uint32_t ov_gfx_create_vertex_layout(const ov_gfx_vertex_layout_desc_t* desc);

// Meshes: the pool and its per-slot records, filled by the mesh assets.
ov_pool_t* ov_gfx_mesh_pool(void);
ov_gfx_mesh_t* ov_gfx_mesh_record(ov_handle_t mesh);

// Staging memory shared by asset activators; null when it cannot grow to size bytes.
uint8_t* ov_gfx_staging(uint32_t size);

// GPU timers: this backend has none; the calls only check their frame state.
void ov_gfx_begin_timer(const char* name);
void ov_gfx_end_timer(void);
uint8_t ov_gfx_timer_result(const char* name, uint64_t* nanoseconds);
void ov_gfx_enable_timers(uint8_t flag);
uint8_t ov_gfx_timers_supported(void);

// Frame marks for profiling: with a hook set, ov_gfx_mark records a mark in the stream, and the
// replay calls the hook there with the mark's id and the draw calls replayed since the previous
// mark; OV_GFX_MARK_END comes after the frame's last command. Without a hook nothing is recorded.
enum : uint32_t { OV_GFX_MARK_END = 0xFFFFFFFFu };
typedef void (*ov_gfx_mark_hook_t)(uint32_t id, uint32_t draws);
void ov_gfx_set_mark_hook(ov_gfx_mark_hook_t hook);
void ov_gfx_mark(uint32_t id);

// Hands the commands recorded before it to the GPU at this point of the replay, so that it can
// start on them while the rest of the frame is still being submitted. A software rasterizer draws
// nothing of a target until it is flushed, and every flush starts a new batch of its work with its
// own set-up: worth it after a pass with heavy shading and before much vertex work, not per draw.
void ov_gfx_flush(void);

// Textures, samplers, render targets, read-back.
ov_handle_t ov_gfx_create_texture(const ov_gfx_texture_desc_t* desc);
void destroy_texture(ov_handle_t texture);
uint8_t ov_gfx_texture_valid(ov_handle_t texture);
uint8_t ov_gfx_texture_size(ov_handle_t texture, uint16_t* width, uint16_t* height);
uint32_t ov_gfx_texture_format(ov_handle_t texture);
uint32_t ov_gfx_texture_sampler(ov_handle_t texture);
uint8_t ov_gfx_texture_mip_count(ov_handle_t texture);
void update_texture(ov_handle_t texture, uint16_t x, uint16_t y, uint16_t width, uint16_t height, const void* data);
uint32_t ov_gfx_create_sampler(const ov_gfx_sampler_desc_t* desc);
ov_handle_t ov_gfx_create_render_target(const ov_gfx_render_target_desc_t* desc);
void ov_gfx_destroy_render_target(ov_handle_t rt);
uint8_t ov_gfx_render_target_valid(ov_handle_t rt);
ov_handle_t ov_gfx_render_target_color(ov_handle_t rt);
uint8_t ov_gfx_read_pixels(ov_handle_t rt, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out,
                           uint32_t out_size);
uint8_t ov_gfx_read_pixels_async(ov_handle_t rt, int32_t x, int32_t y, int32_t width, int32_t height,
                                 ov_handle_t readback);
const uint8_t* ov_gfx_readback_wait(ov_handle_t readback);
// Byte size of mip level `level` of a format (depth formats count 0).
uint32_t ov_gfx_level_size(uint32_t format, uint32_t width, uint32_t height, uint32_t level);
// Levels of a full mip chain down to 1 x 1.
uint32_t ov_gfx_chain_length(uint32_t width, uint32_t height);
// The mip level below a width x height level of an 8-bit format that ov_gfx_can_halve, rows packed:
// each texel the rounded mean of the 2 x 2 above it (1 x 2 or 2 x 1 where a side is 1), sRGB colour
// averaged in linear light; an odd side's last row or column is left out. dst holds
// max(1, width / 2) x max(1, height / 2) texels.
void ov_gfx_halve_level(const uint8_t* src, uint32_t width, uint32_t height, uint32_t format, uint8_t* dst);
uint8_t ov_gfx_can_halve(uint32_t format);

// Frame cycle and arenas.
void ov_gfx_begin_frame(void);
void ov_gfx_end_frame(void);
uint8_t ov_gfx_frame_state(void);
void* ov_gfx_frame_alloc(uint32_t arena, uint32_t size, uint32_t alignment, uint32_t* out_offset);
[[noreturn]] void ov_gfx_frame_storage_overflow(uint32_t arena, uint32_t size, uint32_t alignment);
[[noreturn]] void ov_gfx_stream_overflow(uint32_t words);
void ov_gfx_buffer_set_arena(ov_handle_t buffer, uint8_t tag);
// The recorded words of the current frame (for tools and tests).
const uint32_t* ov_gfx_stream_words(uint32_t* count);

// Pass recording.
void ov_gfx_begin_pass(const ov_gfx_pass_desc_t* desc);
void ov_gfx_end_pass(void);
void ov_gfx_clear(const ov_gfx_clear_desc_t* desc);
void bind_pipeline(ov_handle_t pipeline);
void ov_gfx_bind_vertex_array(ov_handle_t va);
void ov_gfx_bind_vertex_array_instanced(ov_handle_t va, uint32_t layout, ov_handle_t instance_buffer,
                                        uint32_t offset);
void apply_texture_bindings(const ov_gfx_texture_binding_t* bindings, uint8_t count);
void ov_gfx_set_scissor(int32_t x, int32_t y, int32_t width, int32_t height);
void ov_gfx_set_scissor_test(uint8_t enable);
void ov_gfx_set_viewport(int32_t x, int32_t y, int32_t width, int32_t height);
void ov_gfx_set_uniform_block(uint32_t slot, const void* data, uint32_t size);
void ov_gfx_unbind_uniform_block(uint32_t slot);
void ov_gfx_draw(uint32_t first, uint32_t count);
void ov_gfx_draw_instanced(uint32_t first, uint32_t count, uint32_t instances);
void ov_gfx_draw_indexed(uint32_t first, uint32_t count, uint32_t vertex_count);
void ov_gfx_draw_indexed_instanced(uint32_t first, uint32_t count, uint32_t vertex_count, uint32_t instances);
