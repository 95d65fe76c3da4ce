/*
 * Owns the graphics layer's start-up, shutdown and long-lived objects, which callers see as
 * handles from fixed pools. All state sits in g_gfx: each pool has a parallel record array, and a
 * handle's slot number indexes both the record and the backend's own object. Shaders, programs,
 * pipelines, buffers and vertex arrays are created alike: the description is checked, a lost
 * context yields 0, a slot is taken, the backend builds the object, and a backend failure returns
 * the slot and flags the context as lost. ov_gfx_init must come first, and destruction is tied to
 * the frame state because the recorded stream still refers to objects.
 */
#include "engine/gfx/gfx.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "engine/gfx/gfx_internal.h"
#include "engine/gfx/gl_backend.h"

// Zeroed memory is the empty state here: the record arrays, the layout table and the flags all
// read 0 as "nothing there".
gfx_state_t g_gfx;
uint8_t g_ov_gfx_context_lost;
uint8_t g_ov_gfx_context_restored;

// Names that game_blocks may not use; the game's own uniform blocks start at slot 3.
static const char* const k_reserved_blocks[3] = {"Globals", "Material", "Draw"};
// Bytes per component, indexed by the OV_GFX_ATTR_ codes (F32, F16, U8, I8, U16, I16). The mesh
// stream formats are numbered in another order, so they must be translated before they can index
// this table.
static const uint32_t k_attr_size[6] = {4, 2, 1, 1, 2, 2};

// The zero fill matters: scans over the records take a zero key, state, object or live flag to
// mean an empty slot.
static void* gfx_calloc(size_t count, size_t size, const char* what) {
    void* p = calloc(count, size);
    OV_CHECK(p, "ov_gfx_init: out of memory for %s", what);
    return p;
}

// Logs only on the change from present to lost, so many failing creates in a row give a single
// message.
void gfx_lost(void) {
    if (!g_ov_gfx_context_lost) ov_log_printf(OV_LOG_ERROR, "gfx", "WebGL context lost");
    g_ov_gfx_context_lost = 1;
}

// Destroying is allowed outside a frame and in an open frame before its first pass. From then on
// recorded commands may name the object, and they are replayed only at frame end.
void gfx_check_destroy_allowed(const char* call) {
    uint8_t s = g_gfx.frame_state;
    OV_CHECK(s != OV_GFX_PASS_OPEN && s != OV_GFX_PASS_CLOSED,
             "%s: live object destroyed after the first pass of the frame began (the stream still refers to it)",
             call);
}

static void gfx_check_init(const char* call) { OV_CHECK(g_gfx.initialised, "%s: graphics layer not initialised", call); }

// ---------------------------------------------------------------- start-up

void ov_gfx_init(const ov_gfx_desc_t* desc) {
    OV_CHECK(desc, "ov_gfx_init: null description");
    OV_CHECK(!g_gfx.initialised, "ov_gfx_init: already initialised");
    OV_CHECK(desc->max_shaders && desc->max_programs && desc->max_pipelines && desc->max_buffers &&
                 desc->max_textures && desc->max_meshes && desc->max_vertex_arrays && desc->max_render_targets,
             "ov_gfx_init: every pool capacity must be at least 1");
    // The list ends at the first null, so an entry after a gap is not looked at.
    for (uint32_t i = 0; i < OV_GFX_MAX_GAME_BLOCKS && desc->game_blocks[i]; i++) {
        const char* name = desc->game_blocks[i];
        for (uint32_t r = 0; r < 3; r++)
            OV_CHECK(strcmp(name, k_reserved_blocks[r]) != 0, "ov_gfx_init: game_blocks[%u] \"%s\" is a reserved block",
                     i, name);
        // Comparing with earlier entries only still covers each pair once.
        for (uint32_t j = 0; j < i; j++)
            OV_CHECK(strcmp(name, desc->game_blocks[j]) != 0, "ov_gfx_init: game_blocks[%u] \"%s\" repeats entry %u", i,
                     name, j);
    }

    // Wiped only after the checks above have read the old initialised flag and the description.
    memset(&g_gfx, 0, sizeof(g_gfx));
    memset(g_ov_gfx_frame_arenas, 0, sizeof(g_ov_gfx_frame_arenas));
    g_ov_gfx_context_lost = 0;
    g_ov_gfx_context_restored = 0;
    // A shallow copy: the block names remain the caller's strings, and only their pointers are
    // kept.
    g_gfx.desc = *desc;
    gfx_reset_scissor_cache();
    ov_gfx_frame_storage_init();
    g_ov_gfx_frame_index = 1;

    ov_pool_init(&g_gfx.shaders, desc->max_shaders);
    ov_pool_init(&g_gfx.programs, desc->max_programs);
    ov_pool_init(&g_gfx.pipelines, desc->max_pipelines);
    ov_pool_init(&g_gfx.buffers, desc->max_buffers);
    ov_pool_init(&g_gfx.textures, desc->max_textures);
    ov_pool_init(&g_gfx.meshes, desc->max_meshes);
    ov_pool_init(&g_gfx.vertex_arrays, desc->max_vertex_arrays);
    ov_pool_init(&g_gfx.render_targets, desc->max_render_targets);
    // Pool slots run from 1 to capacity and handle 0 means none, so every array has one extra
    // entry: 64 shaders need 65, with index 0 left unused.
    g_gfx.shader_objs = (uint32_t*)gfx_calloc(desc->max_shaders + 1u, sizeof(uint32_t), "shaders");
    g_gfx.program_states = (uint8_t*)gfx_calloc(desc->max_programs + 1u, sizeof(uint8_t), "programs");
    g_gfx.pipeline_recs =
        (gfx_pipeline_rec_t*)gfx_calloc(desc->max_pipelines + 1u, sizeof(gfx_pipeline_rec_t), "pipelines");
    g_gfx.buffer_recs = (gfx_buffer_rec_t*)gfx_calloc(desc->max_buffers + 1u, sizeof(gfx_buffer_rec_t), "buffers");
    g_gfx.texture_recs =
        (gfx_texture_rec_t*)gfx_calloc(desc->max_textures + 1u, sizeof(gfx_texture_rec_t), "textures");
    g_gfx.va_recs = (gfx_va_rec_t*)gfx_calloc(desc->max_vertex_arrays + 1u, sizeof(gfx_va_rec_t), "vertex arrays");
    g_gfx.rt_recs = (gfx_rt_rec_t*)gfx_calloc(desc->max_render_targets + 1u, sizeof(gfx_rt_rec_t), "render targets");
    g_gfx.mesh_recs = (ov_gfx_mesh_t*)gfx_calloc(desc->max_meshes + 1u, sizeof(ov_gfx_mesh_t), "meshes");
    g_gfx.frame_state = OV_GFX_OUTSIDE_FRAME;

    // The backend gets the copy in g_gfx, not the caller's description, which may go away after
    // this call.
    ov_gl_init(&g_gfx.desc);
    ov_gl_query_caps(&g_gfx.caps);
    // The context can be gone already at start-up; start-up still completes, and later creates
    // return 0.
    if (ov_gl_context_lost()) gfx_lost();

    // Must precede the frame storage's buffer creation, since ov_gfx_create_buffer fails its check
    // while this flag is 0.
    g_gfx.initialised = 1;
    ov_gfx_frame_storage_create_buffers();
}

uint8_t ov_gfx_initialised(void) { return g_gfx.initialised; }

// Points into g_gfx, so the values read as zero after shutdown.
const ov_gfx_caps_t* ov_gfx_caps(void) { return &g_gfx.caps; }

// Does nothing when not initialised, so a second call is harmless. Objects that refer to others go
// first: render targets before textures, vertex arrays before buffers, pipelines before programs.
// The backend is called directly rather than through the public destroy functions, so the
// frame-state check does not apply here.
void ov_gfx_shutdown(void) {
    if (!g_gfx.initialised) return;
    ov_gfx_frame_storage_free();
    // slots[i] holds the slot's current handle, and ov_pool_valid on it tells whether the slot is
    // in use.
    for (uint32_t i = 1; i <= g_gfx.render_targets.capacity; i++)
        if (ov_pool_valid(&g_gfx.render_targets, g_gfx.render_targets.slots[i]))
            ov_gl_destroy_render_target(i);
    for (uint32_t i = 0; i < g_gfx.sampler_count; i++)
        if (g_gfx.samplers[i].backend) ov_gl_destroy_sampler(g_gfx.samplers[i].backend);
    for (uint32_t i = 1; i <= g_gfx.vertex_arrays.capacity; i++)
        if (ov_pool_valid(&g_gfx.vertex_arrays, g_gfx.vertex_arrays.slots[i])) ov_gl_destroy_vertex_array(i);
    for (uint32_t i = 1; i <= g_gfx.pipelines.capacity; i++)
        if (ov_pool_valid(&g_gfx.pipelines, g_gfx.pipelines.slots[i])) ov_gl_destroy_pipeline(i);
    // Programs and shaders are found by their state or object number instead of the pool, as a
    // nonzero value means the backend holds something.
    for (uint32_t i = 1; i <= g_gfx.programs.capacity; i++)
        if (g_gfx.program_states[i]) ov_gl_destroy_program(i);
    for (uint32_t i = 1; i <= g_gfx.shaders.capacity; i++)
        if (g_gfx.shader_objs[i]) ov_gl_delete_shader(g_gfx.shader_objs[i]);
    for (uint32_t i = 1; i <= g_gfx.buffers.capacity; i++)
        if (ov_pool_valid(&g_gfx.buffers, g_gfx.buffers.slots[i]) && g_gfx.buffer_recs[i].live)
            ov_gl_destroy_buffer(i);
    for (uint32_t i = 1; i <= g_gfx.textures.capacity; i++)
        if (ov_pool_valid(&g_gfx.textures, g_gfx.textures.slots[i]) && g_gfx.texture_recs[i].live)
            ov_gl_destroy_texture(i);
    // The backend is closed only after its objects are gone, and the pools are freed after that
    // because the loops above read them.
    ov_gl_shutdown();
    ov_pool_free(&g_gfx.shaders);
    ov_pool_free(&g_gfx.programs);
    ov_pool_free(&g_gfx.pipelines);
    ov_pool_free(&g_gfx.buffers);
    ov_pool_free(&g_gfx.textures);
    ov_pool_free(&g_gfx.meshes);
    ov_pool_free(&g_gfx.vertex_arrays);
    ov_pool_free(&g_gfx.render_targets);
    free(g_gfx.shader_objs);
    free(g_gfx.program_states);
    free(g_gfx.pipeline_recs);
    free(g_gfx.buffer_recs);
    free(g_gfx.texture_recs);
    free(g_gfx.va_recs);
    free(g_gfx.rt_recs);
    free(g_gfx.mesh_recs);
    free(g_gfx.staging);
    // Clears the freed pointers and the initialised flag, so that ov_gfx_init can run again from
    // an empty state.
    memset(&g_gfx, 0, sizeof(g_gfx));
    memset(g_ov_gfx_frame_arenas, 0, sizeof(g_ov_gfx_frame_arenas));
    g_ov_gfx_context_lost = 0;
    g_ov_gfx_context_restored = 0;
    g_ov_gfx_frame_index = 0;
}

// ---------------------------------------------------------------- shaders and programs

ov_handle_t ov_gfx_create_shader(const ov_gfx_shader_desc_t* desc) {
    gfx_check_init("ov_gfx_create_shader");
    OV_CHECK(desc && desc->source, "ov_gfx_create_shader: null description or source");
    // Returns before a slot is taken, so repeated attempts on a lost context do not fill the pool.
    if (g_ov_gfx_context_lost) return 0;
    ov_handle_t h = ov_pool_alloc(&g_gfx.shaders);
    OV_CHECK(h, "ov_gfx_create_shader: pool full -- increase max_shaders");
    uint32_t obj = ov_gl_compile_shader(desc);
    // A zero object is handled as a lost context: the slot goes back to the pool, and from here on
    // creates return 0 without reaching the backend.
    if (!obj) {
        ov_pool_release(&g_gfx.shaders, h);
        gfx_lost();
        return 0;
    }
    g_gfx.shader_objs[gfx_slot(h)] = obj;
    return h;
}

// A null handle is ignored and a stale one is logged, whereas ov_gfx_destroy_program checks its
// handle with OV_CHECK. Clearing the object number keeps shutdown from deleting it a second time.
void destroy_shader(ov_handle_t shader) {
    if (!shader) return;
    if (!g_gfx.initialised || !ov_pool_valid(&g_gfx.shaders, shader)) {
        ov_log_printf(OV_LOG_ERROR, "gfx", "destroy_shader: invalid handle");
        return;
    }
    gfx_check_destroy_allowed("destroy_shader");
    uint32_t s = gfx_slot(shader);
    if (g_gfx.shader_objs[s]) ov_gl_delete_shader(g_gfx.shader_objs[s]);
    g_gfx.shader_objs[s] = 0;
    ov_pool_release(&g_gfx.shaders, shader);
}

uint8_t ov_gfx_shader_valid(ov_handle_t shader) {
    if (!g_gfx.initialised || !ov_pool_valid(&g_gfx.shaders, shader)) return 0;
    return g_gfx.shader_objs[gfx_slot(shader)] != 0;
}

// Both shaders need a live handle and a backend object. The name is only for messages and the
// backend, and may be null in the messages.
ov_handle_t ov_gfx_create_program(ov_handle_t vs, ov_handle_t fs, const char* name) {
    gfx_check_init("ov_gfx_create_program");
    OV_CHECK(ov_pool_valid(&g_gfx.shaders, vs) && ov_pool_valid(&g_gfx.shaders, fs),
             "ov_gfx_create_program: vertex or fragment shader is not live (\"%s\")", name ? name : "");
    if (g_ov_gfx_context_lost) return 0;
    uint32_t vobj = g_gfx.shader_objs[gfx_slot(vs)], fobj = g_gfx.shader_objs[gfx_slot(fs)];
    OV_CHECK(vobj && fobj, "ov_gfx_create_program: shader without a backend object (\"%s\")", name ? name : "");
    ov_handle_t h = ov_pool_alloc(&g_gfx.programs);
    OV_CHECK(h, "ov_gfx_create_program: pool full -- increase max_programs");
    if (!ov_gl_create_program(vobj, fobj, gfx_slot(h), name)) {
        ov_pool_release(&g_gfx.programs, h);
        gfx_lost();
        return 0;
    }
    // 1 marks a program that exists; ov_gfx_program_ready asks for 2, so a program can be valid
    // and not yet ready.
    g_gfx.program_states[gfx_slot(h)] = 1;
    return h;
}

// The record must be cleared with the slot: ov_gfx_create_pipeline searches the records without
// asking the pool, and a leftover key would make it hand out a dead handle.
static void gfx_destroy_pipeline_slot(uint32_t i) {
    ov_gl_destroy_pipeline(i);
    memset(&g_gfx.pipeline_recs[i], 0, sizeof(gfx_pipeline_rec_t));
    ov_pool_release(&g_gfx.pipelines, g_gfx.pipelines.slots[i]);
}

void ov_gfx_destroy_program(ov_handle_t program) {
    if (!program) return;
    OV_CHECK(g_gfx.initialised && ov_pool_valid(&g_gfx.programs, program),
             "ov_gfx_destroy_program: invalid handle 0x%08x", program);
    gfx_check_destroy_allowed("ov_gfx_destroy_program");
    // Pipelines built on the program go first, as their keys and backend objects refer to it.
    // Counting down to 1 ends the unsigned loop at 0 without wrapping.
    for (uint32_t i = g_gfx.pipelines.capacity; i >= 1; i--) {
        // The low 32 bits of a pipeline key are the whole program handle, so the cast recovers it.
        if (ov_pool_valid(&g_gfx.pipelines, g_gfx.pipelines.slots[i]) &&
            (uint32_t)g_gfx.pipeline_recs[i].key == program)
            gfx_destroy_pipeline_slot(i);
    }
    uint32_t s = gfx_slot(program);
    if (g_gfx.program_states[s]) ov_gl_destroy_program(s);
    g_gfx.program_states[s] = 0;
    ov_pool_release(&g_gfx.programs, program);
}

uint8_t ov_gfx_program_valid(ov_handle_t program) {
    return g_gfx.initialised && ov_pool_valid(&g_gfx.programs, program);
}

uint8_t ov_gfx_program_ready(ov_handle_t program) {
    return ov_gfx_program_valid(program) && g_gfx.program_states[gfx_slot(program)] == 2;
}

// ---------------------------------------------------------------- pipelines

ov_handle_t ov_gfx_create_pipeline(const ov_gfx_pipeline_desc_t* d) {
    OV_CHECK(d, "ov_gfx_create_pipeline: null description");
    OV_CHECK(d->program, "ov_gfx_create_pipeline: program is 0");
    // These range checks also protect the key below: a value too large for its field would spill
    // into the next one and make different pipelines look equal.
    OV_CHECK(d->cull <= 2, "ov_gfx_create_pipeline: cull %u above 2", d->cull);
    OV_CHECK(d->depth_compare <= 7, "ov_gfx_create_pipeline: depth_compare %u above 7", d->depth_compare);
    OV_CHECK(d->src_rgb <= 14 && d->dst_rgb <= 14 && d->src_alpha <= 14 && d->dst_alpha <= 14,
             "ov_gfx_create_pipeline: blend factor above 14");
    OV_CHECK(d->op_rgb <= 4 && d->op_alpha <= 4, "ov_gfx_create_pipeline: blend operation above 4");
    gfx_check_init("ov_gfx_create_pipeline");
    if (g_ov_gfx_context_lost) return 0;

    // With blending or polygon offset off, their parameters are left out of the key and record, so
    // descriptions that differ only in those unused values share one pipeline.
    const uint8_t blend = d->blend == 1;
    const uint8_t offset = d->polygon_offset != 0;
    // Packs the state into 64 bits: program in 0 to 31, four flags in 32 to 35, depth compare in
    // 36 to 38, cull in 39 and 40, four blend factors of 4 bits from 41, two operations of 3 bits
    // from 57. For example depth test and write on, compare 1, cull 1 and no blending give an
    // upper word of 0x01 + 0x02 + 0x10 + 0x80 = 0x93.
    uint64_t key = (uint64_t)d->program;
    key |= (uint64_t)(d->depth_test ? 1 : 0) << 32;
    key |= (uint64_t)(d->depth_write ? 1 : 0) << 33;
    key |= (uint64_t)offset << 34;
    key |= (uint64_t)blend << 35;
    key |= (uint64_t)d->depth_compare << 36;
    key |= (uint64_t)d->cull << 39;
    if (blend) {
        key |= (uint64_t)d->src_rgb << 41;
        key |= (uint64_t)d->dst_rgb << 45;
        key |= (uint64_t)d->src_alpha << 49;
        key |= (uint64_t)d->dst_alpha << 53;
        key |= (uint64_t)d->op_rgb << 57;
        key |= (uint64_t)d->op_alpha << 60;
    }
    gfx_pipeline_rec_t rec;
    // Zeroes padding and unused fields too, because the search below compares whole records byte
    // by byte.
    memset(&rec, 0, sizeof(rec));
    rec.key = key;
    // Floats do not fit in the key and are compared through the record. The comparison is bitwise,
    // so 0.0 and -0.0 count as different.
    if (blend) memcpy(rec.blend_color, d->blend_color, sizeof(rec.blend_color));
    if (offset) {
        rec.offset_factor = d->offset_factor;
        rec.offset_units = d->offset_units;
    }
    const uint32_t cap = g_gfx.pipelines.capacity;
    const gfx_pipeline_rec_t* recs = g_gfx.pipeline_recs;
    // An equal pipeline is returned as the same handle, with no reference count, so its users
    // share it. Empty slots have key 0 and cannot match, since the program is nonzero. A hit needs
    // none of the checks below: it passed them when created, and destroying a program removes its
    // pipelines.
    for (uint32_t i = 1; i <= cap; i++) {
        if (recs[i].key == key && memcmp(&recs[i], &rec, sizeof(rec)) == 0) return g_gfx.pipelines.slots[i];
    }

    OV_CHECK(ov_pool_valid(&g_gfx.programs, d->program) && g_gfx.program_states[gfx_slot(d->program)] != 0,
             "ov_gfx_create_pipeline: program 0x%08x is not live", d->program);
    if (blend) {
        for (int k = 0; k < 4; k++)
            OV_CHECK(d->blend_color[k] >= 0.0f && d->blend_color[k] <= 1.0f,
                     "ov_gfx_create_pipeline: blend_color[%d] outside [0, 1]", k);
        // Factor 14 is source alpha saturate, accepted as a source factor only.
        OV_CHECK(d->dst_rgb != 14 && d->dst_alpha != 14,
                 "ov_gfx_create_pipeline: source alpha saturate used as a destination factor");
        // Factors 10 and 11 use the constant colour, 12 and 13 the constant alpha. WebGL rejects
        // one kind as source with the other as destination in the RGB factors: 10 with 12 fails
        // the check, 10 with 11 passes.
        const uint8_t sc = d->src_rgb == 10 || d->src_rgb == 11, sa = d->src_rgb == 12 || d->src_rgb == 13;
        const uint8_t dc = d->dst_rgb == 10 || d->dst_rgb == 11, da = d->dst_rgb == 12 || d->dst_rgb == 13;
        OV_CHECK(!((sc && da) || (sa && dc)), "ov_gfx_create_pipeline: constant colour and constant alpha mixed");
    }
    ov_handle_t h = ov_pool_alloc(&g_gfx.pipelines);
    OV_CHECK(h, "ov_gfx_create_pipeline: pool full -- increase max_pipelines");
    if (!ov_gl_create_pipeline(d, gfx_slot(d->program), gfx_slot(h))) {
        ov_pool_release(&g_gfx.pipelines, h);
        gfx_lost();
        return 0;
    }
    // Stored only once the backend has succeeded, so a failed create leaves nothing for the search
    // to find.
    g_gfx.pipeline_recs[gfx_slot(h)] = rec;
    return h;
}

uint8_t ov_gfx_pipeline_valid(ov_handle_t pipeline) {
    return g_gfx.initialised && ov_pool_valid(&g_gfx.pipelines, pipeline);
}

ov_handle_t ov_gfx_pipeline_program(ov_handle_t pipeline) {
    if (!ov_gfx_pipeline_valid(pipeline)) return 0;
    // The cast drops the state bits and leaves the program handle.
    return (ov_handle_t)g_gfx.pipeline_recs[gfx_slot(pipeline)].key;
}

// ---------------------------------------------------------------- buffers

ov_handle_t ov_gfx_create_buffer(const ov_gfx_buffer_desc_t* d) {
    gfx_check_init("ov_gfx_create_buffer");
    OV_CHECK(d, "ov_gfx_create_buffer: null description");
    OV_CHECK(d->type <= 2 && d->usage <= 2 && d->index_type <= 2,
             "ov_gfx_create_buffer: type %u, usage %u or index type %u out of range (\"%s\")", d->type, d->usage,
             d->index_type, d->name ? d->name : "");
    if (g_ov_gfx_context_lost) return 0;
    ov_handle_t h = ov_pool_alloc(&g_gfx.buffers);
    OV_CHECK(h, "ov_gfx_create_buffer: pool full -- increase max_buffers");
    if (!ov_gl_create_buffer(d, gfx_slot(h))) {
        ov_pool_release(&g_gfx.buffers, h);
        gfx_lost();
        return 0;
    }
    gfx_buffer_rec_t* r = &g_gfx.buffer_recs[gfx_slot(h)];
    r->type = (uint8_t)d->type;
    r->usage = (uint8_t)d->usage;
    r->index_type = d->index_type;
    // 0 means the buffer is not tied to a frame arena; ov_gfx_buffer_set_arena changes that
    // afterwards.
    r->arena_tag = 0;
    r->live = 1;
    r->size = d->size;
    return h;
}

// Shared by both public calls; returns 1 when the buffer was released and 5 when the handle was
// null or invalid.
static uint32_t gfx_buffer_destroy(ov_handle_t buffer, uint8_t through_release) {
    if (!buffer) return 5;
    if (!g_gfx.initialised || !ov_pool_valid(&g_gfx.buffers, buffer)) {
        ov_log_printf(OV_LOG_ERROR, "gfx", "destroy_buffer: invalid handle");
        return 5;
    }
    uint32_t s = gfx_slot(buffer);
    gfx_buffer_rec_t* r = &g_gfx.buffer_recs[s];
    // Only ov_gfx_release_buffer may free a read-back buffer after the passes have begun. Such a
    // buffer cannot be in a vertex array, which accepts only vertex and index buffers, so the loop
    // below finds nothing for it.
    if (!(through_release && r->type == OV_GFX_BUFFER_READBACK)) gfx_check_destroy_allowed("destroy_buffer");
    // Vertex arrays that use the buffer as vertex or index source are destroyed before it, so none
    // is left pointing at a slot that a new buffer may take over.
    for (uint32_t i = 1; i <= g_gfx.vertex_arrays.capacity; i++) {
        ov_handle_t va = g_gfx.vertex_arrays.slots[i];
        if (!ov_pool_valid(&g_gfx.vertex_arrays, va)) continue;
        if (g_gfx.va_recs[i].vertex_buffer == buffer || g_gfx.va_recs[i].index_buffer == buffer)
            ov_gfx_destroy_vertex_array(va);
    }
    if (r->live) ov_gl_destroy_buffer(s);
    memset(r, 0, sizeof(*r));
    ov_pool_release(&g_gfx.buffers, buffer);
    return 1;
}

uint32_t destroy_buffer(ov_handle_t buffer) { return gfx_buffer_destroy(buffer, 0); }

uint32_t ov_gfx_release_buffer(ov_handle_t buffer) { return gfx_buffer_destroy(buffer, 1); }

// On a lost context the call is dropped silently, before the handle is looked at.
void update_buffer(ov_handle_t buffer, uint32_t offset, const void* data, uint32_t size) {
    if (g_ov_gfx_context_lost) return;
    if (!g_gfx.initialised || !ov_pool_valid(&g_gfx.buffers, buffer)) {
        ov_log_printf(OV_LOG_ERROR, "gfx", "update_buffer: invalid handle");
        return;
    }
    uint32_t s = gfx_slot(buffer);
    const gfx_buffer_rec_t* r = &g_gfx.buffer_recs[s];
    OV_CHECK(r->type != OV_GFX_BUFFER_READBACK, "update_buffer: readback buffers cannot be written");
    OV_CHECK(r->usage != OV_GFX_USAGE_STATIC, "update_buffer: static buffer");
    OV_CHECK(data || size == 0, "update_buffer: null data with size %u", size);
    // Written as a subtraction because offset + size could wrap round 32 bits and pass. With a
    // buffer of 100 bytes, offset 90 and size 20, 100 - 90 = 10 is less than 20 and the check
    // fails.
    OV_CHECK(offset <= r->size && r->size - offset >= size,
             "update_buffer: range %u+%u beyond the buffer's %u bytes", offset, size, r->size);
    // An empty update is legal, even at the very end of the buffer, and stops here.
    if (size == 0 || !r->live) return;
    ov_gl_update_buffer(s, offset, data, size);
}

// For a buffer tied to a frame arena the answer is the bytes used in the arena so far, not the
// size it was created with. The tag is the arena index plus one, so tag 3 reads arena 2. The
// handle is not checked here.
uint32_t gfx_buffer_bytes(uint32_t buffer) {
    const gfx_buffer_rec_t* r = &g_gfx.buffer_recs[gfx_slot(buffer)];
    if (r->arena_tag) return g_ov_gfx_frame_arenas[r->arena_tag - 1].used;
    return r->size;
}

void ov_gfx_buffer_set_arena(ov_handle_t buffer, uint8_t tag) {
    OV_CHECK(ov_pool_valid(&g_gfx.buffers, buffer), "ov_gfx_buffer_set_arena: invalid handle 0x%08x", buffer);
    // Tags run from 0, which unties the buffer, to the arena count for the last arena.
    OV_CHECK(tag <= OV_GFX_FRAME_ARENAS, "ov_gfx_buffer_set_arena: tag %u above %u", tag, OV_GFX_FRAME_ARENAS);
    g_gfx.buffer_recs[gfx_slot(buffer)].arena_tag = tag;
}

// ---------------------------------------------------------------- vertex layouts and arrays

// Checks the attributes; returns the location mask and writes the extent.
static uint16_t gfx_check_attrs(const ov_gfx_vertex_layout_desc_t* d, uint32_t* extent, const char* call) {
    // One bit per location, which is why locations stop at 15. Without attributes both mask and
    // extent come back as 0.
    uint16_t mask = 0;
    uint32_t ext = 0;
    for (uint32_t i = 0; i < d->count; i++) {
        const ov_gfx_vertex_attr_t* a = &d->attrs[i];
        OV_CHECK(a->location <= 15, "%s: attribute %u location %u above 15", call, i, a->location);
        OV_CHECK(a->components >= 1 && a->components <= 4, "%s: attribute %u has %u components", call, i,
                 a->components);
        OV_CHECK(a->format <= 5, "%s: attribute %u format %u above 5", call, i, a->format);
        // Formats 0 and 1 are the float formats; normalizing applies only to integers.
        OV_CHECK(!(a->format <= 1 && a->normalized), "%s: attribute %u is a normalized float", call, i);
        uint32_t es = k_attr_size[a->format];
        // WebGL requires offset and stride to be multiples of the component size, so a 2-byte
        // format cannot sit at offset 3.
        OV_CHECK(a->offset % es == 0, "%s: attribute %u offset %u not a multiple of %u", call, i, a->offset, es);
        OV_CHECK(d->stride % es == 0, "%s: stride %u not a multiple of attribute %u's element size %u", call,
                 d->stride, i, es);
        OV_CHECK(!(mask & (1u << a->location)), "%s: location %u used twice", call, a->location);
        mask |= (uint16_t)(1u << a->location);
        // The extent is the furthest byte any attribute reaches within one element: three 32-bit
        // floats at offset 12 end at 12 + 3 * 4 = 24.
        uint32_t end = a->offset + a->components * es;
        if (end > ext) ext = end;
    }
    *extent = ext;
    return mask;
}

ov_handle_t ov_gfx_create_vertex_array(const ov_gfx_vertex_layout_desc_t* d) {
    gfx_check_init("ov_gfx_create_vertex_array");
    OV_CHECK(d, "ov_gfx_create_vertex_array: null description");
    // Must come before gfx_check_attrs, which reads count entries of the fixed attrs array.
    OV_CHECK(d->count <= OV_GFX_MAX_ATTRS, "ov_gfx_create_vertex_array: %u attributes", d->count);
    OV_CHECK(d->stride < 256, "ov_gfx_create_vertex_array: stride %u", d->stride);
    uint32_t extent = 0;
    uint16_t mask = gfx_check_attrs(d, &extent, "ov_gfx_create_vertex_array");
    // An array without attributes is allowed, for shaders that make their own vertices, but then
    // it may not name a vertex buffer.
    if (d->count) {
        OV_CHECK(ov_pool_valid(&g_gfx.buffers, d->vertex_buffer) &&
                     g_gfx.buffer_recs[gfx_slot(d->vertex_buffer)].type == OV_GFX_BUFFER_VERTEX &&
                     g_gfx.buffer_recs[gfx_slot(d->vertex_buffer)].live,
                 "ov_gfx_create_vertex_array: vertex buffer 0x%08x is not a live vertex buffer", d->vertex_buffer);
    } else {
        OV_CHECK(d->vertex_buffer == 0, "ov_gfx_create_vertex_array: vertex buffer given without attributes");
    }
    uint8_t index_type = 0;
    if (d->index_buffer) {
        OV_CHECK(ov_pool_valid(&g_gfx.buffers, d->index_buffer), "ov_gfx_create_vertex_array: index buffer not live");
        const gfx_buffer_rec_t* ib = &g_gfx.buffer_recs[gfx_slot(d->index_buffer)];
        OV_CHECK(ib->type == OV_GFX_BUFFER_INDEX && ib->index_type != 0,
                 "ov_gfx_create_vertex_array: index buffer 0x%08x is not an index buffer with an index type",
                 d->index_buffer);
        // Copied from the buffer so that the record alone tells whether the array is indexed and
        // how wide its indices are; 0 stands for no indices.
        index_type = ib->index_type;
    }
    if (g_ov_gfx_context_lost) return 0;
    ov_handle_t h = ov_pool_alloc(&g_gfx.vertex_arrays);
    OV_CHECK(h, "ov_gfx_create_vertex_array: pool full -- increase max_vertex_arrays");
    if (!ov_gl_create_vertex_array(d, gfx_slot(d->vertex_buffer), gfx_slot(d->index_buffer), gfx_slot(h))) {
        ov_pool_release(&g_gfx.vertex_arrays, h);
        gfx_lost();
        return 0;
    }
    gfx_va_rec_t* r = &g_gfx.va_recs[gfx_slot(h)];
    r->vertex_buffer = d->vertex_buffer;
    r->index_buffer = d->index_buffer;
    r->mask = mask;
    r->index_type = index_type;
    // Layout indices start at 1, so 0 equals none of them.
    r->last_layout = 0;
    return h;
}

// Null or stale handles are ignored without a message. The record is cleared so that
// gfx_buffer_destroy finds no old buffer handles in it.
void ov_gfx_destroy_vertex_array(ov_handle_t va) {
    if (!g_gfx.initialised || !ov_pool_valid(&g_gfx.vertex_arrays, va)) return;
    gfx_check_destroy_allowed("ov_gfx_destroy_vertex_array");
    uint32_t s = gfx_slot(va);
    ov_gl_destroy_vertex_array(s);
    memset(&g_gfx.va_recs[s], 0, sizeof(gfx_va_rec_t));
    ov_pool_release(&g_gfx.vertex_arrays, va);
}

uint8_t ov_gfx_vertex_array_valid(ov_handle_t va) {
    return g_gfx.initialised && ov_pool_valid(&g_gfx.vertex_arrays, va);
}

uint32_t ov_gfx_create_vertex_layout(const ov_gfx_vertex_layout_desc_t* d) {
    gfx_check_init("ov_gfx_create_vertex_layout");
    OV_CHECK(d, "ov_gfx_create_vertex_layout: null description");
    OV_CHECK(d->count >= 1 && d->count <= OV_GFX_MAX_ATTRS, "ov_gfx_create_vertex_layout: %u attributes", d->count);
    OV_CHECK(d->stride >= 1 && d->stride <= 255, "ov_gfx_create_vertex_layout: stride %u", d->stride);
    uint32_t extent = 0;
    uint16_t mask = gfx_check_attrs(d, &extent, "ov_gfx_create_vertex_layout");
    // Looks for an equal layout first. Attributes are compared position by position, so the same
    // set in another order gets its own index; buffers and name play no part.
    for (uint32_t i = 1; i <= g_gfx.layout_count; i++) {
        const gfx_layout_t* l = &g_gfx.layouts[i];
        if (l->stride != d->stride || l->count != d->count) continue;
        uint8_t same = 1;
        for (uint32_t k = 0; k < d->count && same; k++) {
            const ov_gfx_vertex_attr_t *a = &l->attrs[k], *b = &d->attrs[k];
            same = a->location == b->location && a->format == b->format && a->components == b->components &&
                   a->normalized == b->normalized && a->offset == b->offset;
        }
        if (same) return i;
    }
    // Layouts are not freed one by one, so the table must hold every distinct layout used between
    // start-up and shutdown.
    OV_CHECK(g_gfx.layout_count < OV_GFX_MAX_LAYOUTS, "ov_gfx_create_vertex_layout: table full (%u layouts)",
             OV_GFX_MAX_LAYOUTS);
    // Incremented before use, so the first layout gets index 1 and 0 stays free to mean none.
    uint32_t index = ++g_gfx.layout_count;
    gfx_layout_t* l = &g_gfx.layouts[index];
    // Copies the whole array; entries past count may hold anything, since the search stops at
    // count.
    memcpy(l->attrs, d->attrs, sizeof(l->attrs));
    l->count = d->count;
    l->stride = d->stride;
    l->mask = mask;
    l->extent = extent;
    ov_gl_set_instance_layout(index, d);
    return index;
}

// ---------------------------------------------------------------- meshes and staging

ov_pool_t* ov_gfx_mesh_pool(void) { return &g_gfx.meshes; }

// Returns null for a stale handle. The record array is not moved while the layer runs, but the
// slot may be reused after its mesh is released, so look the record up again rather than keep the
// pointer.
ov_gfx_mesh_t* ov_gfx_mesh_record(ov_handle_t mesh) {
    if (!g_gfx.initialised || !ov_pool_valid(&g_gfx.meshes, mesh)) return nullptr;
    return &g_gfx.mesh_recs[gfx_slot(mesh)];
}

// One block shared by all callers, which only grows here. Growing frees the old block first, so
// earlier pointers and contents are lost; finish with one request before making the next.
uint8_t* ov_gfx_staging(uint32_t size) {
    if (size > g_gfx.staging_size || !g_gfx.staging) {
        free(g_gfx.staging);
        // A request of 0 bytes still allocates 1, so null means only that memory ran out. After a
        // failure the size is 0 and the next call tries again.
        g_gfx.staging = (uint8_t*)malloc(size ? size : 1);
        g_gfx.staging_size = g_gfx.staging ? size : 0;
    }
    g_gfx.staging_idle = 0;
    return g_gfx.staging;
}

// ---------------------------------------------------------------- timers

void ov_gfx_begin_timer(const char* name) {
    OV_CHECK(name, "ov_gfx_begin_timer: null name");
    OV_CHECK(g_gfx.frame_state != OV_GFX_OUTSIDE_FRAME, "ov_gfx_begin_timer: outside a frame");
}

void ov_gfx_end_timer(void) {
    OV_CHECK(g_gfx.frame_state != OV_GFX_OUTSIDE_FRAME, "ov_gfx_end_timer: outside a frame");
}

uint8_t ov_gfx_timer_result(const char* name, uint64_t* nanoseconds) {
    OV_CHECK(name && nanoseconds, "ov_gfx_timer_result: null argument");
    *nanoseconds = 0;
    // The output is zeroed beforehand, so the caller reads 0 if the backend writes no result.
    return ov_gl_timer_result(name, nanoseconds);
}

void ov_gfx_enable_timers(uint8_t flag) {
    // Timers can be switched only between frames, so the setting stays the same throughout a
    // frame.
    OV_CHECK(g_gfx.frame_state == OV_GFX_OUTSIDE_FRAME, "ov_gfx_enable_timers: inside a frame");
    ov_gl_enable_timers(flag);
}

uint8_t ov_gfx_timers_supported(void) { return 0; }
