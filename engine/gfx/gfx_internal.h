#pragma once
// State shared by the layer's source files (objects, textures, frame cycle, recording).
#include <cstdint>

#include "engine/core/pool.h"
#include "engine/gfx/gfx.h"

struct gfx_pipeline_rec_t {
    uint64_t key;
    float blend_color[4];
    float offset_factor;
    float offset_units;
};

struct gfx_buffer_rec_t {
    uint8_t type;
    uint8_t usage;
    uint8_t index_type;
    uint8_t arena_tag;  // 0 ordinary buffer, else frame arena index + 1
    uint8_t live;
    uint32_t size;
};

struct gfx_texture_rec_t {
    uint16_t width;
    uint16_t height;
    uint8_t format;
    uint8_t mips;
    uint8_t live;
    uint32_t sampler;
};

struct gfx_va_rec_t {
    uint32_t vertex_buffer;
    uint32_t index_buffer;
    uint16_t mask;
    uint8_t index_type;
    uint8_t last_layout;  // 0 = never bound with a per-instance layout
};

struct gfx_rt_rec_t {
    uint32_t color;
    uint32_t depth;
};

struct gfx_layout_t {
    ov_gfx_vertex_attr_t attrs[OV_GFX_MAX_ATTRS];
    uint32_t extent;
    uint16_t stride;
    uint16_t mask;
    uint8_t count;
};

struct gfx_sampler_entry_t {
    uint32_t key;
    uint32_t backend;  // 0 = to be created on first use
    ov_gfx_sampler_desc_t desc;
};

// What the open pass has recorded so far.
struct gfx_pass_rec_t {
    uint32_t pipeline;
    uint32_t program;
    uint32_t va;
    uint32_t layout;
    uint32_t instance_buffer;
    uint32_t instance_offset;
    uint8_t index_type;
    uint8_t textures_applied;
    uint8_t uniform_check_done;
    uint8_t ub_mask;
    uint32_t unit_texture[OV_GFX_MAX_TEXTURE_SLOTS];
    uint32_t unit_sampler[OV_GFX_MAX_TEXTURE_SLOTS];
    int32_t viewport[4];
    uint32_t target;
};

struct gfx_state_t {
    uint8_t initialised;
    uint8_t frame_state;
    ov_gfx_desc_t desc;
    ov_gfx_caps_t caps;

    ov_pool_t shaders, programs, pipelines, vertex_arrays, buffers, textures, render_targets, meshes;
    uint32_t* shader_objs;
    uint8_t* program_states;  // 0 none, 1 linking, 2 linked
    gfx_pipeline_rec_t* pipeline_recs;
    gfx_buffer_rec_t* buffer_recs;
    gfx_texture_rec_t* texture_recs;
    gfx_va_rec_t* va_recs;
    gfx_rt_rec_t* rt_recs;
    ov_gfx_mesh_t* mesh_recs;

    gfx_layout_t layouts[OV_GFX_MAX_LAYOUTS + 1];  // 1-based
    uint32_t layout_count;
    gfx_sampler_entry_t samplers[OV_GFX_MAX_SAMPLERS];  // index i+1
    uint32_t sampler_count;

    // Command stream.
    uint32_t* stream;
    uint32_t stream_capacity;  // words
    uint32_t stream_used;
    uint32_t merge_marker;  // used count right after the last plain draw
    uint32_t merge_code;
    ov_gfx_mark_hook_t mark_hook;
    uint32_t uploaded[OV_GFX_FRAME_ARENAS];

    // Staging memory for asset activation.
    uint8_t* staging;
    uint32_t staging_size;
    uint32_t staging_idle;

    // Recording.
    gfx_pass_rec_t pass;
    int32_t scissor[4];  // survives passes and frames
    uint8_t scissor_test;  // survives passes: the next pass turns it off
    uint32_t ub_cache_offset[8];
    uint32_t ub_cache_size[8];
    uint8_t apply_logged_missing;
    uint8_t apply_logged_coverage;
};

extern gfx_state_t g_gfx;

// Slot index of a handle (the stream and the backend use slots, not handles).
static inline uint32_t gfx_slot(uint32_t h) { return h & 0xFFFFu; }
void gfx_destroy_render_target_object(uint32_t h);
void gfx_check_destroy_allowed(const char* call);
void gfx_lost(void);
void ov_gfx_frame_storage_init(void);
void ov_gfx_frame_storage_free(void);
void ov_gfx_frame_storage_create_buffers(void);
void gfx_reset_scissor_cache(void);
uint32_t gfx_buffer_bytes(uint32_t buffer);
uint8_t gfx_format_is_depth(uint32_t format);
uint8_t gfx_format_is_compressed(uint32_t format);

// Reserves n words at the end of the stream; a full stream stops the program.
static inline uint32_t* gfx_stream_push(uint32_t n) {
    if (g_gfx.stream_capacity - g_gfx.stream_used < n) ov_gfx_stream_overflow(n);
    uint32_t* p = g_gfx.stream + g_gfx.stream_used;
    g_gfx.stream_used += n;
    return p;
}

static inline uint32_t gfx_float_bits(float f) {
    uint32_t u;
    __builtin_memcpy(&u, &f, 4);
    return u;
}

static inline float gfx_bits_float(uint32_t u) {
    float f;
    __builtin_memcpy(&f, &u, 4);
    return f;
}
