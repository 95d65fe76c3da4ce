/*
 * Declares the calls through which the graphics layer drives an OpenGL context, mostly by pool
 * slot; shaders and samplers are passed as the object their create call returned. A program takes
 * several steps: compile two shaders, create the program from them, then call ov_gl_link_program
 * until it stops reporting pending. Only then do the sampler lookup, the sampler mask and the
 * block sizes describe the program. After a context loss, ov_gl_restore_context has to succeed
 * before objects are created again.
 */
#pragma once
// The narrow interface between the graphics layer and the GPU. The layer has already
// validated every argument; slots are the 1-based slot indices of the layer's pools.
// Creates return 1 (or a non-zero object) on success; 0 means the context was lost.
#include <cstdint>

#include "engine/gfx/gfx.h"

// Answer of ov_gl_program_find_sampler. It is written only when the name is found, so read it only
// after a return of 1.
struct ov_gl_sampler_slot_t {
    // Zero-based, unlike the pool slots: the sampler's position in the program's list, which is
    // also the texture unit its uniform was set to after linking.
    uint8_t slot;
    uint8_t kind;  // 0 sampler2D, 1 sampler2DShadow, 2 usampler2D
};

// Link poll results.
enum { OV_GL_LINK_DONE = 1, OV_GL_LINK_LOST = 4, OV_GL_LINK_PENDING = 6 };

// Start-up, state, capabilities.
void ov_gl_init(const ov_gfx_desc_t* desc);
void ov_gl_shutdown(void);
void ov_gl_reset_state(void);
// Needs a loaded context, since it combines the loader's extension flags with live limit queries.
void ov_gl_query_caps(ov_gfx_caps_t* caps);
// Returns 0 at once when the reload fails, before the tables are cleared and the state is reset.
uint8_t ov_gl_restore_context(void);
uint8_t ov_gl_context_lost(void);
uint8_t ov_gl_context_lost_event(void);
// GL_VERSION text of the loaded context.
const char* ov_gl_version_text(void);
uint8_t ov_gl_timer_result(const char* name, uint64_t* nanoseconds);
void ov_gl_enable_timers(uint8_t flag);

// Replay.
void ov_gl_begin_pass(const ov_gfx_pass_desc_t* pass, uint32_t target_slot, uint32_t width, uint32_t height);
void ov_gl_end_pass(void);
void ov_gl_clear(const ov_gfx_clear_desc_t* clear);
void ov_gl_apply_pipeline(uint32_t pipeline_slot);
void ov_gl_bind_texture(uint32_t texture_slot, uint32_t sampler, uint32_t unit);
void ov_gl_bind_uniform_range(uint32_t buffer_slot, uint32_t block, uint32_t offset, uint32_t size);
void ov_gl_scissor(int32_t x, int32_t y, int32_t width, int32_t height);
void ov_gl_scissor_test(uint8_t enable);
void ov_gl_viewport(int32_t x, int32_t y, int32_t width, int32_t height);
void ov_gl_draw_arrays(uint32_t first, uint32_t count, uint32_t instances);
void ov_gl_draw_elements(uint32_t first, uint32_t count, uint32_t instances, uint32_t index_type);
void ov_gl_bind_vertex_array(uint32_t va_slot, uint32_t layout, uint32_t buffer_slot, uint32_t offset);
void ov_gl_flush(void);

// Pipelines.
uint8_t ov_gl_create_pipeline(const ov_gfx_pipeline_desc_t* desc, uint32_t program_slot, uint32_t pipeline_slot);
void ov_gl_destroy_pipeline(uint32_t pipeline_slot);

// Shaders and programs.
uint32_t ov_gl_compile_shader(const ov_gfx_shader_desc_t* desc);
// Ignores 0. A shader that a program still holds for its link is only marked, and is deleted when
// the last such program lets go of it.
void ov_gl_delete_shader(uint32_t shader);
// Starts the link without waiting for the outcome. The slot must be empty.
uint8_t ov_gl_create_program(uint32_t vs, uint32_t fs, uint32_t program_slot, const char* name);
// Reports pending only with parallel_compile set; otherwise it waits for the link. A compile, link
// or reflection error traps instead of returning a code.
uint32_t ov_gl_link_program(uint32_t program_slot, uint8_t parallel_compile);
void ov_gl_destroy_program(uint32_t program_slot);
// The hash is ov_hash32 of the uniform's name. Array elements are entered one by one, as
// "name[0]", "name[1]" and so on.
uint8_t ov_gl_program_find_sampler(uint32_t program_slot, uint32_t hash, ov_gl_sampler_slot_t* out);
uint32_t ov_gl_program_sampler_mask(uint32_t program_slot);
// Points into the program's record, indexed by binding point, with 0 for a block the program does
// not use. Destroying the program clears the values behind the pointer.
const uint32_t* ov_gl_program_block_sizes(uint32_t program_slot);

// Buffers, vertex arrays, textures, samplers, framebuffers, read-back.
uint8_t ov_gl_create_vertex_array(const ov_gfx_vertex_layout_desc_t* desc, uint32_t vbuf_slot, uint32_t ibuf_slot,
                                  uint32_t va_slot);
void ov_gl_destroy_vertex_array(uint32_t va_slot);
void ov_gl_set_instance_layout(uint32_t layout, const ov_gfx_vertex_layout_desc_t* desc);
uint8_t ov_gl_create_buffer(const ov_gfx_buffer_desc_t* desc, uint32_t buffer_slot);
void ov_gl_destroy_buffer(uint32_t buffer_slot);
void ov_gl_update_buffer(uint32_t buffer_slot, uint32_t offset, const void* data, uint32_t size);
uint8_t ov_gl_create_texture(const ov_gfx_texture_desc_t* desc, uint32_t texture_slot);
void ov_gl_update_texture(uint32_t texture_slot, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                          uint32_t format, const void* data);
void ov_gl_destroy_texture(uint32_t texture_slot);
uint8_t ov_gl_create_render_target(uint32_t color_slot, uint32_t depth_slot, uint32_t rt_slot, const char* name,
                                   uint32_t width, uint32_t height, uint32_t color_format, uint32_t depth_format);
void ov_gl_destroy_render_target(uint32_t rt_slot);
uint32_t ov_gl_create_sampler(const ov_gfx_sampler_desc_t* desc);
void ov_gl_destroy_sampler(uint32_t sampler);
void ov_gl_read_pixels(uint32_t rt_slot, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out);
void ov_gl_read_pixels_async(uint32_t rt_slot, int32_t x, int32_t y, int32_t width, int32_t height,
                             uint32_t buffer_slot);
const uint8_t* ov_gl_readback_wait(uint32_t buffer_slot);
