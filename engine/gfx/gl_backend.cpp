// OpenGL 3.3 core backend: start-up, the state cache, passes, pipelines and draws.
#include "engine/gfx/gl_backend.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/app.h"
#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "engine/core/window.h"
#include "engine/gfx/gl_internal.h"

// Carries out the graphics layer's requests as OpenGL calls, with tables in g_gl that map slot
// numbers to GL names and pipeline settings. Start-up loads the entry points, allocates the tables
// and puts GL and g_gl.cache into the same known state. From then on most state setters compare
// with the cache and call GL only on a difference, so code that changes cached state directly must
// update the cache too. A frame runs as begin pass, apply pipeline, bind, draw and end pass.
// Pipelines are not GL objects but records of translated settings, replayed when applied.
gl_state_t g_gl;

// Indexed by the description's depth_compare, whose order is not GL's own: 2 is always and 7 is
// never. Reordering the entries would silently change existing pipelines.
static const GLenum k_depth_funcs[8] = {GL_LESS,   GL_LEQUAL, GL_ALWAYS,   GL_GEQUAL,
                                        GL_GREATER, GL_EQUAL,  GL_NOTEQUAL, GL_NEVER};
// Indexed by the description's factor codes 0..14. ov_gl_create_pipeline tests that range before
// it looks here.
static const GLenum k_blend_factors[15] = {GL_ZERO,
                                           GL_ONE,
                                           GL_SRC_COLOR,
                                           GL_ONE_MINUS_SRC_COLOR,
                                           GL_DST_COLOR,
                                           GL_ONE_MINUS_DST_COLOR,
                                           GL_SRC_ALPHA,
                                           GL_ONE_MINUS_SRC_ALPHA,
                                           GL_DST_ALPHA,
                                           GL_ONE_MINUS_DST_ALPHA,
                                           GL_CONSTANT_COLOR,
                                           GL_ONE_MINUS_CONSTANT_COLOR,
                                           GL_CONSTANT_ALPHA,
                                           GL_ONE_MINUS_CONSTANT_ALPHA,
                                           GL_SRC_ALPHA_SATURATE};
static const GLenum k_blend_ops[5] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};

// ---------------------------------------------------------------- helpers

void gl_check_slot(const char* call, uint32_t slot, uint32_t capacity) {
    OV_CHECK(slot >= 1 && slot <= capacity, "%s: slot %u outside 1..%u", call, slot, capacity);
}

[[noreturn]] void gl_creation_failed(const char* label, const char* name) {
    // The GL error is read first, so that it belongs to the failed call. The function then traps
    // and does not return.
    GLenum err = g_ov_gl.GetError();
    ov_log_printf(OV_LOG_ERROR, "gfx", "%s name: gl_error=0x%04X \"%s\"", label, err, name ? name : "");
    ov_trap("%s returned 0", label);
}

void gl_drain_errors(void) {
    // GL can hold several error flags, so one read may not clear them. The limit of 64 ends the
    // loop if GetError keeps returning an error, as it may without a working context.
    for (int i = 0; i < 64 && g_ov_gl.GetError() != GL_NO_ERROR; i++) {
    }
}

// The pattern for the four cached binds below: skip the call when the cache already holds the
// value, otherwise call GL and then record it.
void gl_bind_vertex_array(GLuint vao) {
    if (g_gl.cache.vertex_array == vao) return;
    g_ov_gl.BindVertexArray(vao);
    g_gl.cache.vertex_array = vao;
}

void gl_bind_array_buffer(GLuint buffer) {
    if (g_gl.cache.array_buffer == buffer) return;
    g_ov_gl.BindBuffer(GL_ARRAY_BUFFER, buffer);
    g_gl.cache.array_buffer = buffer;
}

void gl_active_texture(GLenum unit) {
    if (g_gl.cache.active_texture == unit) return;
    g_ov_gl.ActiveTexture(unit);
    g_gl.cache.active_texture = unit;
}

void gl_use_program(GLuint program) {
    if (g_gl.cache.program == program) return;
    g_ov_gl.UseProgram(program);
    g_gl.cache.program = program;
}

// Copies at most cap - 1 characters and always ends the text, so a long driver string is cut
// short. A null source gives an empty text, and line breaks become spaces so that the text stays
// on one line.
static void gl_copy_text(char* dst, size_t cap, const GLubyte* src) {
    size_t n = 0;
    if (src) {
        for (; src[n] && n + 1 < cap; n++) dst[n] = (src[n] == '\r' || src[n] == '\n') ? ' ' : (char)src[n];
    }
    dst[n] = 0;
}

// Loads the entry points and fills the GPU info texts.
uint8_t ov_gl_load(const ov_gfx_desc_t* desc) {
    (void)desc;  // every description asks for the same 3.3 core entry points
    if (!ov_gl_load_api()) {
        ov_log_printf(OV_LOG_ERROR, "gfx", "GL-load: failed requested=3.3-core");
        return 0;
    }
    // The strings can be read only once the entry points are loaded, because GetString is one of
    // them.
    ov_gpu_info_t* info = ov_engine_gpu_info();
    gl_copy_text(info->vendor, sizeof(info->vendor), g_ov_gl.GetString(GL_VENDOR));
    gl_copy_text(info->renderer, sizeof(info->renderer), g_ov_gl.GetString(GL_RENDERER));
    gl_copy_text(g_gl.version, sizeof(g_gl.version), g_ov_gl.GetString(GL_VERSION));
    return 1;
}

// The core profile has no usable default vertex array, so one is kept in g_gl until shutdown.
void gl_create_upload_vao(void) {
    GLuint vao = 0;
    g_ov_gl.GenVertexArrays(1, &vao);
    if (!vao) gl_creation_failed("glGenVertexArrays upload", "");
    g_gl.upload_vao = vao;
}

// Forgets the GL names without deleting them, so it fits only when the objects are already gone or
// handled elsewhere. The sizes must match the callocs in ov_gl_init.
void gl_zero_tables(void) {
    const ov_gfx_desc_t* d = &g_gl.desc;
    memset(g_gl.programs, 0, (d->max_programs + 1u) * sizeof(gl_program_rec_t));
    memset(g_gl.pipelines, 0, (d->max_pipelines + 1u) * sizeof(gl_pipeline_rec_t));
    memset(g_gl.vertex_arrays, 0, (d->max_vertex_arrays + 1u) * sizeof(gl_va_rec_t));
    memset(g_gl.buffers, 0, (d->max_buffers + 1u) * sizeof(gl_buffer_rec_t));
    memset(g_gl.textures, 0, (d->max_textures + 1u) * sizeof(GLuint));
    memset(g_gl.framebuffers, 0, (d->max_render_targets + 1u) * sizeof(GLuint));
}

// ---------------------------------------------------------------- start-up

void ov_gl_init(const ov_gfx_desc_t* desc) {
    OV_CHECK(desc, "ov_gl_init: null description");
    memset(&g_gl, 0, sizeof(g_gl));
    // The description is copied because later slot checks and table sizes read the capacities from
    // g_gl.desc after this call has returned.
    g_gl.desc = *desc;
    OV_CHECK(ov_gl_load(&g_gl.desc), "ov_gl_init: GL could not be loaded");
    const ov_gfx_desc_t* d = &g_gl.desc;
    // One entry more than the maximum, because slot 0 stays unused. calloc also makes the records
    // start as empty, which the tests for a 0 name or program depend on.
    g_gl.programs = (gl_program_rec_t*)calloc(d->max_programs + 1u, sizeof(gl_program_rec_t));
    g_gl.pipelines = (gl_pipeline_rec_t*)calloc(d->max_pipelines + 1u, sizeof(gl_pipeline_rec_t));
    g_gl.vertex_arrays = (gl_va_rec_t*)calloc(d->max_vertex_arrays + 1u, sizeof(gl_va_rec_t));
    g_gl.buffers = (gl_buffer_rec_t*)calloc(d->max_buffers + 1u, sizeof(gl_buffer_rec_t));
    g_gl.textures = (GLuint*)calloc(d->max_textures + 1u, sizeof(GLuint));
    g_gl.framebuffers = (GLuint*)calloc(d->max_render_targets + 1u, sizeof(GLuint));
    OV_CHECK(g_gl.programs && g_gl.pipelines && g_gl.vertex_arrays && g_gl.buffers && g_gl.textures &&
                 g_gl.framebuffers,
             "ov_gl_init: out of memory for the backend tables");
    // Needs the entry points loaded above. Clearing the errors comes next, so that a failure to
    // make the vertex array does not report an older error.
    ov_gl_reset_state();
    gl_drain_errors();
    gl_create_upload_vao();
}

void ov_gl_shutdown(void) {
    // The pointer test covers a shutdown where the entry points were not loaded.
    if (g_gl.upload_vao && g_ov_gl.DeleteVertexArrays) {
        // Unbinding through the helper keeps the cache in step with GL, which drops a bound vertex
        // array when it is deleted.
        if (g_gl.cache.vertex_array == g_gl.upload_vao) gl_bind_vertex_array(0);
        g_ov_gl.DeleteVertexArrays(1, &g_gl.upload_vao);
    }
    // This frees the tables alone, not the GL objects whose names they hold.
    free(g_gl.programs);
    free(g_gl.pipelines);
    free(g_gl.vertex_arrays);
    free(g_gl.buffers);
    free(g_gl.textures);
    free(g_gl.framebuffers);
    memset(&g_gl, 0, sizeof(g_gl));
}

void ov_gl_reset_state(void) {
    // The calls here go straight to GL, past the cached helpers, because the cache may not match
    // the context at this point. The values must stay equal to those written to the cache below.
    g_ov_gl.BindVertexArray(0);
    g_ov_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    g_ov_gl.UseProgram(0);
    g_ov_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    g_ov_gl.Disable(GL_DEPTH_TEST);
    g_ov_gl.DepthMask(GL_TRUE);
    g_ov_gl.DepthFunc(GL_LESS);
    g_ov_gl.Disable(GL_CULL_FACE);
    g_ov_gl.Disable(GL_BLEND);
    g_ov_gl.BlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
    g_ov_gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    g_ov_gl.BlendColor(0, 0, 0, 0);
    g_ov_gl.Disable(GL_POLYGON_OFFSET_FILL);
    g_ov_gl.PolygonOffset(0, 0);
    g_ov_gl.Disable(GL_SCISSOR_TEST);
    g_ov_gl.ActiveTexture(GL_TEXTURE0);
    for (GLuint u = 0; u < OV_GFX_MAX_TEXTURE_SLOTS; u++) g_ov_gl.BindSampler(u, 0);
    g_ov_gl.Viewport(0, 0, 0, 0);
    g_ov_gl.ClearColor(0, 0, 0, 0);
    g_ov_gl.ClearDepth(1.0);

    gl_cache_t* c = &g_gl.cache;
    // Zero is the right cached value for what was unbound or disabled above. Fields whose GL
    // default is not zero are set after it; leaving one out would make a later setter skip a
    // needed call or repeat one.
    memset(c, 0, sizeof(*c));
    c->depth_mask = 1;
    c->depth_func = GL_LESS;
    c->blend_factors[0] = GL_ONE;
    c->blend_factors[1] = GL_ZERO;
    c->blend_factors[2] = GL_ONE;
    c->blend_factors[3] = GL_ZERO;
    c->blend_eq[0] = GL_FUNC_ADD;
    c->blend_eq[1] = GL_FUNC_ADD;
    // Cached as the full GL enum and not as a unit number, since gl_active_texture compares enums.
    c->active_texture = GL_TEXTURE0;
    c->clear_depth = 1.0f;
}

const char* ov_gl_version_text(void) { return g_gl.version; }

// Both loss queries answer 0, so this backend does not report a lost context through them.
uint8_t ov_gl_context_lost(void) { return 0; }
uint8_t ov_gl_context_lost_event(void) { return 0; }

// There are no timings here: the result is 0 and the output is set to 0, so the caller does not
// read an unset value.
uint8_t ov_gl_timer_result(const char* name, uint64_t* nanoseconds) {
    (void)name;
    *nanoseconds = 0;
    return 0;
}

void ov_gl_enable_timers(uint8_t flag) { (void)flag; }

// ---------------------------------------------------------------- passes

static void gl_set_clear_color(const float* c4) {
    gl_cache_t* c = &g_gl.cache;
    if (memcmp(c->clear_color, c4, sizeof(c->clear_color)) == 0) return;
    g_ov_gl.ClearColor(c4[0], c4[1], c4[2], c4[3]);
    memcpy(c->clear_color, c4, sizeof(c->clear_color));
}

static void gl_set_clear_depth(float depth) {
    if (g_gl.cache.clear_depth == depth) return;
    g_ov_gl.ClearDepth(depth);
    g_gl.cache.clear_depth = depth;
}

void ov_gl_begin_pass(const ov_gfx_pass_desc_t* pass, uint32_t target_slot, uint32_t width, uint32_t height) {
    // Slot 0 draws to the window, and the width and height passed in are then replaced by the
    // window's current framebuffer size. Other slots must have a framebuffer made for them.
    GLuint fb = 0;
    if (target_slot) {
        gl_check_slot("ov_gl_begin_pass", target_slot, g_gl.desc.max_render_targets);
        fb = g_gl.framebuffers[target_slot];
        OV_CHECK(fb, "ov_gl_begin_pass: render target slot %u has no framebuffer", target_slot);
    } else {
        width = g_ov_window.framebuffer_width;
        height = g_ov_window.framebuffer_height;
    }
    gl_cache_t* c = &g_gl.cache;
    if (c->framebuffer != fb) {
        g_ov_gl.BindFramebuffer(GL_FRAMEBUFFER, fb);
        c->framebuffer = fb;
    }
    // GL does not change the viewport when another framebuffer is bound, so it is set to the whole
    // target for each pass.
    ov_gl_viewport(0, 0, (int32_t)width, (int32_t)height);
    // Noted now and acted on in ov_gl_end_pass, when the contents are no longer needed.
    c->discard_color = pass->discard_color == 1;
    c->discard_depth = pass->discard_depth != 0;
    GLbitfield bits = 0;
    if (!pass->load_color) {
        gl_set_clear_color(pass->clear_color);
        bits |= GL_COLOR_BUFFER_BIT;
    }
    if (!pass->load_depth) {
        gl_set_clear_depth(pass->clear_depth);
        // A depth clear obeys the depth mask, so with writes left off by the last pipeline it
        // would do nothing. The mask stays open and the cache says so, which lets the next
        // ov_gl_apply_pipeline close it if needed.
        if (!c->depth_mask) {
            g_ov_gl.DepthMask(GL_TRUE);
            c->depth_mask = 1;
        }
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    // Colour and depth are cleared in one call, and a pass that loads both makes no call.
    if (bits) g_ov_gl.Clear(bits);
}

void ov_gl_end_pass(void) {
    gl_cache_t* c = &g_gl.cache;
    // The entry point is not part of 3.3 core and may be missing. Discarding is only a hint that
    // saves memory traffic, so leaving it out does not alter the picture.
    if ((c->discard_color || c->discard_depth) && g_ov_gl.InvalidateFramebuffer) {
        GLenum att[3];
        GLsizei n = 0;
        // The window's framebuffer names its buffers GL_COLOR, GL_DEPTH and GL_STENCIL, while a
        // framebuffer object uses attachment names. The wrong kind is a GL error.
        const uint8_t fbo = c->framebuffer != 0;
        if (c->discard_color) att[n++] = fbo ? GL_COLOR_ATTACHMENT0 : GL_COLOR;
        if (c->discard_depth) {
            att[n++] = fbo ? GL_DEPTH_ATTACHMENT : GL_DEPTH;
            att[n++] = fbo ? GL_STENCIL_ATTACHMENT : GL_STENCIL;
        }
        // Works on the framebuffer still bound, so it must come before the unbind below.
        g_ov_gl.InvalidateFramebuffer(GL_FRAMEBUFFER, n, att);
    }
    c->discard_color = 0;
    c->discard_depth = 0;
    if (c->framebuffer) {
        g_ov_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        c->framebuffer = 0;
    }
}

void ov_gl_clear(const ov_gfx_clear_desc_t* clear) {
    gl_cache_t* c = &g_gl.cache;
    GLbitfield bits = 0;
    if (clear->clear_color_flag == 1) {
        gl_set_clear_color(clear->clear_color);
        bits = GL_COLOR_BUFFER_BIT;
        if (clear->clear_depth_flag) bits |= GL_DEPTH_BUFFER_BIT;
    } else if (clear->clear_depth_flag == 1) {
        bits = GL_DEPTH_BUFFER_BIT;
    }
    // With no flag that asks for a clear, GL is left alone.
    if (!bits) return;
    // Unlike ov_gl_begin_pass, this runs with a pipeline possibly in use, so the mask is closed
    // again and the cached value of 0 stays true without being written.
    if (bits & GL_DEPTH_BUFFER_BIT) {
        gl_set_clear_depth(clear->clear_depth);
        if (!c->depth_mask) {
            // Depth writes are off for the current pipeline; open them just for the clear.
            g_ov_gl.DepthMask(GL_TRUE);
            g_ov_gl.Clear(bits);
            g_ov_gl.DepthMask(GL_FALSE);
            return;
        }
    }
    // Reached for a colour-only clear, or when depth writes are already on.
    g_ov_gl.Clear(bits);
}

// ---------------------------------------------------------------- pipelines

uint8_t ov_gl_create_pipeline(const ov_gfx_pipeline_desc_t* d, uint32_t program_slot, uint32_t pipeline_slot) {
    // Translates the description's codes to GL enums once, so that applying the pipeline needs no
    // lookups. No GL call is made here.
    gl_check_slot("ov_gl_create_pipeline", pipeline_slot, g_gl.desc.max_pipelines);
    gl_check_slot("ov_gl_create_pipeline", program_slot, g_gl.desc.max_programs);
    gl_pipeline_rec_t* p = &g_gl.pipelines[pipeline_slot];
    // A program of 0 marks a free slot. A pipeline must be destroyed before its slot is filled
    // again.
    OV_CHECK(p->program == 0, "ov_gl_create_pipeline: slot %u already holds a pipeline", pipeline_slot);
    memset(p, 0, sizeof(*p));
    p->depth_test = d->depth_test ? 1 : 0;
    p->depth_write = d->depth_write ? 1 : 0;
    // An unknown code falls back to GL_LESS, the GL default; unknown culling, factor and
    // blend-operation codes get similar fallbacks.
    p->depth_func = d->depth_compare <= 7 ? k_depth_funcs[d->depth_compare] : GL_LESS;
    p->cull = d->cull <= 2 ? d->cull : 0;
    p->blend = d->blend == 1;
    // With blending off these fields stay 0, and ov_gl_apply_pipeline does not read them in that
    // case.
    if (p->blend) {
        p->src_rgb = d->src_rgb <= 14 ? k_blend_factors[d->src_rgb] : GL_ONE;
        p->dst_rgb = d->dst_rgb <= 14 ? k_blend_factors[d->dst_rgb] : GL_ONE;
        p->src_alpha = d->src_alpha <= 14 ? k_blend_factors[d->src_alpha] : GL_ONE;
        p->dst_alpha = d->dst_alpha <= 14 ? k_blend_factors[d->dst_alpha] : GL_ONE;
        p->eq_rgb = d->op_rgb <= 4 ? k_blend_ops[d->op_rgb] : GL_FUNC_ADD;
        p->eq_alpha = d->op_alpha <= 4 ? k_blend_ops[d->op_alpha] : GL_FUNC_ADD;
        memcpy(p->blend_color, d->blend_color, sizeof(p->blend_color));
    }
    p->polygon_offset = d->polygon_offset != 0;
    if (p->polygon_offset) {
        p->offset_factor = d->offset_factor;
        p->offset_units = d->offset_units;
    }
    // Holds the program's slot, not its GL name, which is looked up at each apply.
    p->program = program_slot;
    return 1;
}

// Zeroing the record frees the slot. The program is left alone, since other pipelines may use it.
void ov_gl_destroy_pipeline(uint32_t pipeline_slot) {
    if (!pipeline_slot) return;
    gl_check_slot("ov_gl_destroy_pipeline", pipeline_slot, g_gl.desc.max_pipelines);
    memset(&g_gl.pipelines[pipeline_slot], 0, sizeof(gl_pipeline_rec_t));
}

void ov_gl_apply_pipeline(uint32_t pipeline_slot) {
    gl_check_slot("ov_gl_apply_pipeline", pipeline_slot, g_gl.desc.max_pipelines);
    const gl_pipeline_rec_t* p = &g_gl.pipelines[pipeline_slot];
    // Catches an empty pipeline slot, and also one whose program slot no longer holds a GL
    // program.
    OV_CHECK(p->program >= 1 && p->program <= g_gl.desc.max_programs && g_gl.programs[p->program].program,
             "ov_gl_apply_pipeline: pipeline slot %u has no program", pipeline_slot);
    gl_cache_t* c = &g_gl.cache;
    gl_use_program(g_gl.programs[p->program].program);
    if (c->depth_test != p->depth_test) {
        if (p->depth_test) g_ov_gl.Enable(GL_DEPTH_TEST);
        else g_ov_gl.Disable(GL_DEPTH_TEST);
        c->depth_test = p->depth_test;
    }
    // The function has no effect while the test is off, so it is left as it is. The cache still
    // holds what GL has, and the next pipeline that tests depth compares against that.
    if (p->depth_test && c->depth_func != p->depth_func) {
        g_ov_gl.DepthFunc(p->depth_func);
        c->depth_func = p->depth_func;
    }
    if (c->depth_mask != p->depth_write) {
        g_ov_gl.DepthMask(p->depth_write ? GL_TRUE : GL_FALSE);
        c->depth_mask = p->depth_write;
    }
    if (c->cull != p->cull) {
        if (p->cull == 0) {
            g_ov_gl.Disable(GL_CULL_FACE);
        } else {
            // Going from back to front culling finds culling already enabled, so only the face
            // changes.
            if (c->cull == 0) g_ov_gl.Enable(GL_CULL_FACE);
            g_ov_gl.CullFace(p->cull == 1 ? GL_BACK : GL_FRONT);
        }
        c->cull = p->cull;
    }
    if (c->blend != p->blend) {
        if (p->blend) g_ov_gl.Enable(GL_BLEND);
        else g_ov_gl.Disable(GL_BLEND);
        c->blend = p->blend;
    }
    // Skipped when blending is off because the record then holds zeros, not chosen settings. GL
    // and the cache keep their old values together.
    if (p->blend) {
        if (c->blend_factors[0] != p->src_rgb || c->blend_factors[1] != p->dst_rgb ||
            c->blend_factors[2] != p->src_alpha || c->blend_factors[3] != p->dst_alpha) {
            g_ov_gl.BlendFuncSeparate(p->src_rgb, p->dst_rgb, p->src_alpha, p->dst_alpha);
            c->blend_factors[0] = p->src_rgb;
            c->blend_factors[1] = p->dst_rgb;
            c->blend_factors[2] = p->src_alpha;
            c->blend_factors[3] = p->dst_alpha;
        }
        if (c->blend_eq[0] != p->eq_rgb || c->blend_eq[1] != p->eq_alpha) {
            g_ov_gl.BlendEquationSeparate(p->eq_rgb, p->eq_alpha);
            c->blend_eq[0] = p->eq_rgb;
            c->blend_eq[1] = p->eq_alpha;
        }
        if (memcmp(c->blend_color, p->blend_color, sizeof(c->blend_color)) != 0) {
            g_ov_gl.BlendColor(p->blend_color[0], p->blend_color[1], p->blend_color[2], p->blend_color[3]);
            memcpy(c->blend_color, p->blend_color, sizeof(c->blend_color));
        }
    }
    if (c->polygon_offset != p->polygon_offset) {
        if (p->polygon_offset) g_ov_gl.Enable(GL_POLYGON_OFFSET_FILL);
        else g_ov_gl.Disable(GL_POLYGON_OFFSET_FILL);
        c->polygon_offset = p->polygon_offset;
    }
    // Compared only when offset is on, for the same reason as the blend settings.
    if (p->polygon_offset && (c->offset_factor != p->offset_factor || c->offset_units != p->offset_units)) {
        g_ov_gl.PolygonOffset(p->offset_factor, p->offset_units);
        c->offset_factor = p->offset_factor;
        c->offset_units = p->offset_units;
    }
}

// ---------------------------------------------------------------- binds and draws

void ov_gl_bind_texture(uint32_t texture_slot, uint32_t sampler, uint32_t unit) {
    // The sampler here is the GL name, since it goes straight to BindSampler, not the cache id
    // that ov_gfx_create_sampler returns.
    OV_CHECK(unit < OV_GFX_MAX_TEXTURE_SLOTS, "ov_gl_bind_texture: unit %u", unit);
    gl_check_slot("ov_gl_bind_texture", texture_slot, g_gl.desc.max_textures);
    GLuint tex = g_gl.textures[texture_slot];
    OV_CHECK(tex, "ov_gl_bind_texture: texture slot %u has no GL texture", texture_slot);
    OV_CHECK(sampler, "ov_gl_bind_texture: sampler 0");
    gl_cache_t* c = &g_gl.cache;
    // The unit is made active only when the texture changes, because BindTexture acts on the
    // active unit. BindSampler takes the unit as an argument and does not need it.
    if (c->unit_texture[unit] != tex) {
        gl_active_texture(GL_TEXTURE0 + unit);
        g_ov_gl.BindTexture(GL_TEXTURE_2D, tex);
        c->unit_texture[unit] = tex;
    }
    if (c->unit_sampler[unit] != sampler) {
        g_ov_gl.BindSampler(unit, sampler);
        c->unit_sampler[unit] = sampler;
    }
}

void ov_gl_bind_uniform_range(uint32_t buffer_slot, uint32_t block, uint32_t offset, uint32_t size) {
    gl_check_slot("ov_gl_bind_uniform_range", buffer_slot, g_gl.desc.max_buffers);
    // Keeps the block index inside the cached binding arrays.
    OV_CHECK(block < 8, "ov_gl_bind_uniform_range: block %u", block);
    GLuint buf = g_gl.buffers[buffer_slot].buffer;
    OV_CHECK(buf, "ov_gl_bind_uniform_range: buffer slot %u has no GL buffer", buffer_slot);
    gl_cache_t* c = &g_gl.cache;
    // Buffer, offset and size must all match to skip the call. Moving through one buffer changes
    // only the offset and still needs a new bind.
    if (c->ub_buffer[block] == buf && c->ub_offset[block] == offset && c->ub_size[block] == size) return;
    g_ov_gl.BindBufferRange(GL_UNIFORM_BUFFER, block, buf, offset, size);
    c->ub_buffer[block] = buf;
    c->ub_offset[block] = offset;
    c->ub_size[block] = size;
}

void ov_gl_scissor(int32_t x, int32_t y, int32_t width, int32_t height) { g_ov_gl.Scissor(x, y, width, height); }

void ov_gl_flush(void) { g_ov_gl.Flush(); }

// Neither this nor the rectangle is cached, so each call reaches GL. The test also limits clears,
// not just draws.
void ov_gl_scissor_test(uint8_t enable) {
    if (enable) g_ov_gl.Enable(GL_SCISSOR_TEST);
    else g_ov_gl.Disable(GL_SCISSOR_TEST);
}

// The cache starts as 0, 0, 0, 0, matching the viewport that ov_gl_reset_state sets, so the first
// real size goes through.
void ov_gl_viewport(int32_t x, int32_t y, int32_t width, int32_t height) {
    int32_t* v = g_gl.cache.viewport;
    if (v[0] == x && v[1] == y && v[2] == width && v[3] == height) return;
    g_ov_gl.Viewport(x, y, width, height);
    v[0] = x;
    v[1] = y;
    v[2] = width;
    v[3] = height;
}

// Counts are in vertices, not triangles. Any instance count other than 1, including 0, takes the
// instanced call, and with 0 nothing is drawn.
void ov_gl_draw_arrays(uint32_t first, uint32_t count, uint32_t instances) {
    if (instances == 1) g_ov_gl.DrawArrays(GL_TRIANGLES, (GLint)first, (GLsizei)count);
    else g_ov_gl.DrawArraysInstanced(GL_TRIANGLES, (GLint)first, (GLsizei)count, (GLsizei)instances);
}

void ov_gl_draw_elements(uint32_t first, uint32_t count, uint32_t instances, uint32_t index_type) {
    // An index_type of 2 means 32-bit indices, and other values mean 16-bit.
    const GLenum type = index_type == 2 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
    // GL wants a byte offset into the bound index buffer, passed as a pointer. Starting at index 6
    // is byte 12 with 16-bit indices and byte 24 with 32-bit ones.
    const uintptr_t offset = (uintptr_t)first * (index_type == 2 ? 4u : 2u);
    if (instances == 1) g_ov_gl.DrawElements(GL_TRIANGLES, (GLsizei)count, type, (const void*)offset);
    else g_ov_gl.DrawElementsInstanced(GL_TRIANGLES, (GLsizei)count, type, (const void*)offset, (GLsizei)instances);
}
