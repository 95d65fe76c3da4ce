/*
 * Defines the single record g_gl, which maps the layer's slots to GL object names and remembers
 * what was last set on the context. The tables are indexed by slot, while the cache mirrors
 * context state. Code that calls GL directly must put the cached value back, as reflection does
 * with the current program.
 */
#pragma once
// State shared by the OpenGL backend's source files.
#include <cstdint>

#include "engine/gfx/gfx.h"
#include "engine/gfx/gl_loader.h"

// One reflected sampler. Its index in the program's samplers array is the texture unit given to
// its uniform.
struct gl_sampler_rec_t {
    uint32_t hash;
    int32_t location;
    uint8_t kind;
};

struct gl_program_rec_t {
    GLuint program;
    // Both shader names stay set from creation until the link is done or the program is destroyed,
    // then become 0. The link failure report reads compile status and logs through them.
    GLuint vs;
    GLuint fs;
    gl_sampler_rec_t samplers[OV_GFX_MAX_TEXTURE_SLOTS];
    uint8_t sampler_count;
    uint8_t deferred;  // bit 0 vertex, bit 1 fragment shader destroyed while held
    // Sizes in bytes by binding point: 0 to 2 for the reserved blocks, from 3 on for game_blocks
    // in their order.
    uint32_t block_sizes[8];
    // Longer names are cut to 63 characters.
    char name[64];
};

struct gl_pipeline_rec_t {
    uint8_t depth_test;
    uint8_t depth_write;
    GLenum depth_func;
    uint8_t cull;
    uint8_t blend;
    GLenum src_rgb, dst_rgb, src_alpha, dst_alpha;
    GLenum eq_rgb, eq_alpha;
    float blend_color[4];
    uint8_t polygon_offset;
    float offset_factor;
    float offset_units;
    uint32_t program;  // program slot; 0 = free
};

struct gl_va_rec_t {
    GLuint vao;
    GLuint instance_buffer;
    uint32_t instance_offset;
    uint8_t layout;
};

struct gl_buffer_rec_t {
    GLuint buffer;
    GLenum target;
    uint8_t* mapped;
    GLsync fence;
};

struct gl_layout_rec_t {
    ov_gfx_vertex_attr_t attrs[OV_GFX_MAX_ATTRS];
    uint16_t stride;
    uint16_t mask;
    uint8_t count;
};

struct gl_cache_t {
    GLuint framebuffer;
    int32_t viewport[4];
    float clear_color[4];
    float clear_depth;
    uint8_t depth_mask;
    // Reflection binds another program for a moment and returns to this one, so it must match the
    // context.
    GLuint program;
    uint8_t depth_test;
    GLenum depth_func;
    uint8_t cull;
    uint8_t blend;
    GLenum blend_factors[4];
    GLenum blend_eq[2];
    float blend_color[4];
    uint8_t polygon_offset;
    float offset_factor;
    float offset_units;
    GLenum active_texture;
    GLuint unit_texture[OV_GFX_MAX_TEXTURE_SLOTS];
    GLuint unit_sampler[OV_GFX_MAX_TEXTURE_SLOTS];
    GLuint array_buffer;
    GLuint vertex_array;
    GLuint ub_buffer[8];
    uint32_t ub_offset[8];
    uint32_t ub_size[8];
    uint8_t discard_color;
    uint8_t discard_depth;
};

struct gl_state_t {
    // Restoring a lost context loads again from this stored description.
    ov_gfx_desc_t desc;
    // Indexed directly by the 1-based slot, and loops run up to and including max_programs, so it
    // needs max_programs + 1 entries.
    gl_program_rec_t* programs;
    gl_pipeline_rec_t* pipelines;
    gl_va_rec_t* vertex_arrays;
    gl_buffer_rec_t* buffers;
    GLuint* textures;
    GLuint* framebuffers;
    gl_layout_rec_t layouts[OV_GFX_MAX_LAYOUTS + 1];
    GLuint upload_vao;
    gl_cache_t cache;
    char version[128];
};

extern gl_state_t g_gl;

void gl_check_slot(const char* call, uint32_t slot, uint32_t capacity);
[[noreturn]] void gl_creation_failed(const char* label, const char* name);
void gl_drain_errors(void);
void gl_bind_vertex_array(GLuint vao);
void gl_bind_array_buffer(GLuint buffer);
void gl_active_texture(GLenum unit);
void gl_use_program(GLuint program);
void gl_zero_tables(void);
uint8_t ov_gl_load(const ov_gfx_desc_t* desc);
void gl_create_upload_vao(void);
GLenum gl_attr_type(uint32_t format);
