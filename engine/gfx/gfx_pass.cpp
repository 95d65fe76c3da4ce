// Pass recording: validated binds and draws appended to the command stream.
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gfx_internal.h"
#include "engine/gfx/gl_backend.h"

// Turns draw-API calls into words appended to the command stream `g_gfx.stream`; apart from
// creating a sampler object on first use, the work is validation and recording. Binding calls
// compare their arguments with what `g_gfx.pass` or longer-lived caches in `g_gfx` say is already
// set, and record a command only on a difference. The draw calls then read that same cached state
// to decide whether a draw is allowed. A pass therefore runs in order: begin, pipeline, then
// textures for that pipeline, with vertex array and uniform blocks bound before the first draw,
// then end. After context loss, pass opening and closing still update `frame_state`, while binds
// and draws return without recording.
static inline void gfx_require_pass(const char* call) {
    if (__builtin_expect(g_gfx.frame_state != OV_GFX_PASS_OPEN, 0)) ov_trap("%s: no pass open", call);
}

// Starts with an empty binding cache, so pipeline, textures, vertex array, uniform blocks and
// viewport must be set again in each pass. The scissor state and the uniform data cache live
// outside `g_gfx.pass` and are not cleared by this.
void ov_gfx_begin_pass(const ov_gfx_pass_desc_t* d) {
    OV_CHECK(g_gfx.frame_state == OV_GFX_FRAME_OPEN || g_gfx.frame_state == OV_GFX_PASS_CLOSED,
             "ov_gfx_begin_pass: %s",
             g_gfx.frame_state == OV_GFX_PASS_OPEN ? "a pass is already open" : "outside a frame");
    OV_CHECK(d, "ov_gfx_begin_pass: null description");
    OV_CHECK(!(d->render_target == 0 && d->discard_color == 1),
             "ov_gfx_begin_pass: the default framebuffer's colour cannot be discarded");
    memset(&g_gfx.pass, 0, sizeof(g_gfx.pass));
    // `ov_gfx_set_viewport` rejects negative widths, so -1 cannot equal a real request. The first
    // viewport of the pass is therefore recorded even if it is 0, 0, 0, 0.
    g_gfx.pass.viewport[2] = -1;
    // The pass still opens on a lost context, so the caller's matching `ov_gfx_end_pass` finds the
    // state it requires. The render target handle is not looked at on this path.
    if (g_ov_gfx_context_lost) {
        g_gfx.frame_state = OV_GFX_PASS_OPEN;
        return;
    }
    // The size stays 0 x 0 for the default framebuffer, which has no texture record to read it
    // from.
    uint32_t width = 0, height = 0;
    if (d->render_target) {
        OV_CHECK(ov_pool_valid(&g_gfx.render_targets, d->render_target),
                 "ov_gfx_begin_pass: render target 0x%08x not live", d->render_target);
        const gfx_rt_rec_t* rt = &g_gfx.rt_recs[gfx_slot(d->render_target)];
        // A target without a colour attachment takes its size from the depth texture.
        const gfx_texture_rec_t* t = &g_gfx.texture_recs[gfx_slot(rt->color ? rt->color : rt->depth)];
        width = t->width;
        height = t->height;
    }
    g_gfx.frame_state = OV_GFX_PASS_OPEN;
    g_gfx.pass.target = d->render_target;
    // Switches off a scissor test left on by an earlier pass. The command goes in ahead of
    // BEGIN_PASS because in GL an enabled scissor test also limits clears.
    if (g_gfx.scissor_test) {
        uint32_t* w = gfx_stream_push(2);
        w[0] = OV_GFX_CMD_SCISSOR_TEST;
        w[1] = 0;
        g_gfx.scissor_test = 0;
    }
    uint32_t* w = gfx_stream_push(10);
    w[0] = OV_GFX_CMD_BEGIN_PASS;
    w[1] = d->render_target;
    for (int k = 0; k < 4; k++) w[2 + k] = gfx_float_bits(d->clear_color[k]);
    w[6] = gfx_float_bits(d->clear_depth);
    // One byte per flag, lowest first: load colour, load depth, discard colour, discard depth.
    // With load_color and discard_depth at 1 and the others 0, the word is 0x01000001.
    w[7] = (uint32_t)d->load_color | (uint32_t)d->load_depth << 8 | (uint32_t)d->discard_color << 16 |
           (uint32_t)d->discard_depth << 24;
    w[8] = gfx_slot(d->render_target);
    // Width sits in the low half and height in the high half: 1280 x 720 becomes 0x02D00500.
    w[9] = (width & 0xFFFF) | (height << 16);
}

void ov_gfx_end_pass(void) {
    gfx_require_pass("ov_gfx_end_pass");
    // The state changes before the context check, so a lost context still leaves the frame ready
    // for another `ov_gfx_begin_pass`.
    g_gfx.frame_state = OV_GFX_PASS_CLOSED;
    if (g_ov_gfx_context_lost) return;
    gfx_stream_push(1)[0] = OV_GFX_CMD_END_PASS;
}

void ov_gfx_clear(const ov_gfx_clear_desc_t* d) {
    gfx_require_pass("ov_gfx_clear");
    OV_CHECK(d, "ov_gfx_clear: null description");
    if (g_ov_gfx_context_lost) return;
    if (d->clear_color_flag == 0 && d->clear_depth_flag != 1) return;
    uint32_t* w = gfx_stream_push(7);
    w[0] = OV_GFX_CMD_CLEAR;
    for (int k = 0; k < 4; k++) w[1 + k] = gfx_float_bits(d->clear_color[k]);
    w[5] = gfx_float_bits(d->clear_depth);
    // The colour flag takes the low byte and the depth flag the next one, so both set to 1 gives
    // 0x0101.
    w[6] = (uint32_t)d->clear_color_flag | (uint32_t)d->clear_depth_flag << 8;
}

// Unlike the other binds, a bad handle here is logged and leaves no pipeline bound rather than
// trapping. A draw that follows without a valid bind then stops in `gfx_draw_checks`.
void bind_pipeline(ov_handle_t pipeline) {
    gfx_require_pass("bind_pipeline");
    if (g_ov_gfx_context_lost) return;
    gfx_pass_rec_t* p = &g_gfx.pass;
    // The test for a nonzero handle matters when nothing is bound: handle 0 would otherwise match
    // the empty cache and return without the error log.
    if (pipeline && pipeline == p->pipeline) return;
    if (!ov_pool_valid(&g_gfx.pipelines, pipeline)) {
        p->pipeline = 0;
        p->textures_applied = 0;
        ov_log_printf(OV_LOG_ERROR, "gfx", "bind_pipeline: invalid handle");
        return;
    }
    // The low 32 bits of the pipeline key are the program handle.
    const uint32_t program = (uint32_t)g_gfx.pipeline_recs[gfx_slot(pipeline)].key;
    // A failed bind clears `pipeline` and `textures_applied` but keeps `program`. Testing
    // `pipeline` as well makes the next good bind set the texture state afresh even when the
    // program is the same. Switching between two pipelines of one program skips this block, so
    // applied textures and the finished uniform check carry over.
    if (!p->pipeline || p->program != program) {
        OV_CHECK(ov_pool_valid(&g_gfx.programs, program) && g_gfx.program_states[gfx_slot(program)] == 2,
                 "bind_pipeline: program 0x%08x is not linked yet (check ov_gfx_program_ready)", program);
        // A program without samplers counts as applied at once; any other needs
        // `apply_texture_bindings` before it can draw.
        p->textures_applied = ov_gl_program_sampler_mask(gfx_slot(program)) == 0;
        p->uniform_check_done = 0;
        p->program = program;
    }
    p->pipeline = pipeline;
    uint32_t* w = gfx_stream_push(2);
    w[0] = OV_GFX_CMD_PIPELINE;
    w[1] = gfx_slot(pipeline);
}

void ov_gfx_bind_vertex_array(ov_handle_t va) {
    gfx_require_pass("ov_gfx_bind_vertex_array");
    if (g_ov_gfx_context_lost) return;
    gfx_pass_rec_t* p = &g_gfx.pass;
    OV_CHECK(ov_pool_valid(&g_gfx.vertex_arrays, va), "ov_gfx_bind_vertex_array: vertex array 0x%08x not live", va);
    const gfx_va_rec_t* r = &g_gfx.va_recs[gfx_slot(va)];
    // Once a vertex array has been bound with a per-instance layout, `last_layout` is nonzero and
    // a plain bind is refused. This runs before the cache test below, so a matching handle there
    // can only mean a plain binding.
    OV_CHECK(r->last_layout == 0,
             "ov_gfx_bind_vertex_array: vertex array 0x%08x was used with a per-instance layout; bind it instanced", va);
    if (va == p->va) return;
    p->va = va;
    // Layout 0 marks the binding as having no per-instance data, which makes `gfx_check_instances`
    // skip its size check.
    p->layout = 0;
    p->instance_buffer = 0;
    p->instance_offset = 0;
    p->index_type = r->index_type;
    uint32_t* w = gfx_stream_push(2);
    w[0] = OV_GFX_CMD_VERTEX_ARRAY;
    w[1] = gfx_slot(va);
}

// Binds a vertex array together with a per-instance buffer range. Changing any one of the four
// arguments records the whole command again, but the checks on the vertex array, the attribute
// overlap and the buffer are repeated only for the parts that changed.
void ov_gfx_bind_vertex_array_instanced(ov_handle_t va, uint32_t layout, ov_handle_t buffer, uint32_t offset) {
    gfx_require_pass("ov_gfx_bind_vertex_array_instanced");
    if (g_ov_gfx_context_lost) return;
    gfx_pass_rec_t* p = &g_gfx.pass;
    if (va == p->va && layout == p->layout && buffer == p->instance_buffer && offset == p->instance_offset && va)
        return;
    if (va != p->va) {
        OV_CHECK(ov_pool_valid(&g_gfx.vertex_arrays, va), "ov_gfx_bind_vertex_array_instanced: vertex array 0x%08x not live",
                 va);
        p->va = va;
        // The instance fields described the previous vertex array; clearing the buffer also forces
        // the instance buffer to be validated again below.
        p->layout = 0;
        p->instance_buffer = 0;
        p->instance_offset = 0;
        p->index_type = g_gfx.va_recs[gfx_slot(va)].index_type;
    }
    gfx_va_rec_t* r = &g_gfx.va_recs[gfx_slot(va)];
    OV_CHECK(layout >= 1 && layout <= g_gfx.layout_count, "ov_gfx_bind_vertex_array_instanced: layout %u unknown", layout);
    const gfx_layout_t* l = &g_gfx.layouts[layout];
    // The layout and the vertex array must not both supply the same attribute location. If this
    // layout was the last one used with the array, the pair has already passed.
    if (layout != r->last_layout)
        OV_CHECK((l->mask & r->mask) == 0,
                 "ov_gfx_bind_vertex_array_instanced: layout %u locations 0x%04x overlap the vertex array's 0x%04x",
                 layout, l->mask, r->mask);
    if (buffer != p->instance_buffer || !p->instance_buffer) {
        OV_CHECK(ov_pool_valid(&g_gfx.buffers, buffer) &&
                     g_gfx.buffer_recs[gfx_slot(buffer)].type == OV_GFX_BUFFER_VERTEX &&
                     g_gfx.buffer_recs[gfx_slot(buffer)].live,
                 "ov_gfx_bind_vertex_array_instanced: instance buffer 0x%08x is not a live vertex buffer", buffer);
    }
    OV_CHECK(offset % 4 == 0, "ov_gfx_bind_vertex_array_instanced: offset %u not a multiple of 4", offset);
    r->last_layout = (uint8_t)layout;
    p->layout = layout;
    p->instance_buffer = buffer;
    p->instance_offset = offset;
    // Room for one instance is required here, since the instance count is not known until the
    // draw. Offset 64 with extent 48 needs 112 bytes. The sum is 64-bit so that a large offset
    // cannot wrap to a small one.
    const uint64_t need = (uint64_t)offset + l->extent;
    OV_CHECK(gfx_buffer_bytes(buffer) >= need,
             "ov_gfx_bind_vertex_array_instanced: buffer holds %u bytes, layout needs %llu", gfx_buffer_bytes(buffer),
             (unsigned long long)need);
    uint32_t* w = gfx_stream_push(4);
    w[0] = OV_GFX_CMD_VERTEX_ARRAY_INSTANCED;
    // Slots fit in 16 bits, leaving the high half for the layout: slot 5 with layout 2 gives
    // 0x00020005.
    w[1] = gfx_slot(va) | (layout << 16);
    w[2] = gfx_slot(buffer);
    w[3] = offset;
}

// Works in two phases: the first loop resolves and validates each binding into per-unit arrays,
// and the last loop records the units that changed. Nothing reaches the stream unless the whole
// set is valid and covers every sampler of the program.
void apply_texture_bindings(const ov_gfx_texture_binding_t* b, uint8_t count) {
    gfx_pass_rec_t* p = &g_gfx.pass;
    // Cleared first so that each early return below leaves the textures marked as not applied.
    p->textures_applied = 0;
    gfx_require_pass("apply_texture_bindings");
    OV_CHECK(b || count == 0, "apply_texture_bindings: null bindings with count %u", count);
    if (g_ov_gfx_context_lost) return;
    OV_CHECK(p->pipeline, "apply_texture_bindings: no pipeline bound");
    const uint32_t program = p->program;
    const uint32_t pslot = gfx_slot(program);
    const uint32_t mask = ov_gl_program_sampler_mask(pslot);
    uint32_t covered = 0;
    uint32_t slot_tex[OV_GFX_MAX_TEXTURE_SLOTS] = {0};
    uint32_t slot_smp[OV_GFX_MAX_TEXTURE_SLOTS] = {0};
    for (uint32_t i = 0; i < count; i++) {
        ov_gl_sampler_slot_t ss;
        // Entries whose sampler the program lacks are skipped before their texture is checked, so
        // one binding list can serve several programs.
        if (!ov_gl_program_find_sampler(pslot, b[i].sampler_hash, &ss)) continue;
        OV_CHECK(!(covered & (1u << ss.slot)), "apply_texture_bindings: sampler %08x bound twice", b[i].sampler_hash);
        const ov_handle_t tex = b[i].texture;
        if (!ov_pool_valid(&g_gfx.textures, tex)) {
            ov_log(OV_LOG_ERROR, "gfx",
                   "apply_texture_bindings: program=%08x sampler=%08x has no texture; register an explicit placeholder "
                   "for async resources",
                   program, b[i].sampler_hash);
            ov_trap("apply_texture_bindings: texture 0x%08x not live", tex);
        }
        // Sampling a texture while rendering into it is undefined in GL. The default framebuffer,
        // target 0, has no attachment textures to compare.
        if (p->target) {
            const gfx_rt_rec_t* rt = &g_gfx.rt_recs[gfx_slot(p->target)];
            OV_CHECK(tex != rt->color && tex != rt->depth,
                     "apply_texture_bindings: texture 0x%08x is an attachment of the current pass target", tex);
        }
        const gfx_texture_rec_t* t = &g_gfx.texture_recs[gfx_slot(tex)];
        OV_CHECK(t->live, "apply_texture_bindings: texture 0x%08x has no GPU object", tex);
        // Sampler 0 in a binding selects the texture's own sampler. Indices start at 1, so index 1
        // is entry 0 of the table.
        const uint32_t si = b[i].sampler ? b[i].sampler : t->sampler;
        OV_CHECK(si >= 1 && si <= g_gfx.sampler_count, "apply_texture_bindings: sampler index %u unknown", si);
        gfx_sampler_entry_t* se = &g_gfx.samplers[si - 1];
        const ov_gfx_sampler_desc_t* sd = &se->desc;
        const uint8_t depth = gfx_format_is_depth(t->format);
        const uint8_t nearest = sd->min_filter == 0 && sd->mag_filter == 0;
        OV_CHECK(!(sd->compare && !depth), "apply_texture_bindings: compare sampler on a non-depth texture");
        // Integer textures, and depth textures read without comparison, cannot be filtered
        // linearly. A depth texture with a compare sampler may use linear filters.
        OV_CHECK(!((t->format == OV_GFX_FMT_RG16UI || (depth && !sd->compare)) && !nearest),
                 "apply_texture_bindings: format %u needs nearest filters", t->format);
        if (t->format == OV_GFX_FMT_RGBA32F && !g_gfx.caps.float_linear)
            OV_CHECK((sd->min_filter == 0 || sd->min_filter == 2) && sd->mag_filter == 0,
                     "apply_texture_bindings: RGBA32F without float_linear needs nearest filters");
        // The shader's sampler kind must agree with both the format and the compare mode. A depth
        // texture is accepted by a plain sampler as long as comparison is off, and the check above
        // then holds it to nearest filters.
        if (ss.kind == 0)
            OV_CHECK(t->format != OV_GFX_FMT_RG16UI && !sd->compare,
                     "apply_texture_bindings: plain sampler %08x given an integer texture or a compare sampler",
                     b[i].sampler_hash);
        else if (ss.kind == 1)
            OV_CHECK(sd->compare && depth, "apply_texture_bindings: shadow sampler %08x needs a depth texture with compare",
                     b[i].sampler_hash);
        else
            OV_CHECK(t->format == OV_GFX_FMT_RG16UI && !sd->compare,
                     "apply_texture_bindings: unsigned sampler %08x needs an RG16UI texture", b[i].sampler_hash);
        // Sampler objects are created on first use and kept in the table for later bindings. If
        // creation fails, the function leaves before recording any unit.
        if (!se->backend) {
            se->backend = ov_gl_create_sampler(sd);
            if (!se->backend) {
                gfx_lost();
                return;
            }
        }
        slot_tex[ss.slot] = gfx_slot(tex);
        slot_smp[ss.slot] = se->backend;
        covered |= 1u << ss.slot;
    }
    // Every sampler bit must be covered. With mask 0x07 and covered 0x05, the reported missing set
    // is 0x02.
    if (covered != mask) {
        ov_log(OV_LOG_ERROR, "gfx", "apply_texture_bindings: program=%08x sampler coverage missing=%02x", program,
               mask & ~covered);
        ov_trap("apply_texture_bindings: program=%08x sampler coverage missing=%02x", program, mask & ~covered);
    }
    for (uint32_t s = 0; s < OV_GFX_MAX_TEXTURE_SLOTS; s++) {
        if (!(mask & (1u << s))) continue;
        // A unit keeps its texture across pipeline changes within a pass, so only real changes are
        // recorded. Backend sampler names are nonzero by this point, so a unit still zeroed by
        // `ov_gfx_begin_pass` does not match.
        if (p->unit_texture[s] == slot_tex[s] && p->unit_sampler[s] == slot_smp[s]) continue;
        uint32_t* w = gfx_stream_push(4);
        w[0] = OV_GFX_CMD_TEXTURE;
        w[1] = slot_tex[s];
        w[2] = slot_smp[s];
        w[3] = s;
        p->unit_texture[s] = slot_tex[s];
        p->unit_sampler[s] = slot_smp[s];
    }
    p->textures_applied = 1;
}

// Sets only the rectangle; it takes effect through `ov_gfx_set_scissor_test`. The cached rectangle
// outlives the pass, so repeating it in the next pass records nothing.
void ov_gfx_set_scissor(int32_t x, int32_t y, int32_t width, int32_t height) {
    gfx_require_pass("ov_gfx_set_scissor");
    OV_CHECK(width >= 0 && height >= 0, "ov_gfx_set_scissor: negative size %dx%d", width, height);
    if (g_ov_gfx_context_lost) return;
    int32_t* s = g_gfx.scissor;
    if (s[0] == x && s[1] == y && s[2] == width && s[3] == height) return;
    s[0] = x;
    s[1] = y;
    s[2] = width;
    s[3] = height;
    uint32_t* w = gfx_stream_push(5);
    w[0] = OV_GFX_CMD_SCISSOR;
    w[1] = (uint32_t)x;
    w[2] = (uint32_t)y;
    w[3] = (uint32_t)width;
    w[4] = (uint32_t)height;
}

void ov_gfx_set_scissor_test(uint8_t enable) {
    gfx_require_pass("ov_gfx_set_scissor_test");
    if (g_ov_gfx_context_lost) return;
    // Normalised to 0 or 1 so that the comparison with the cached value works: enabling with 2 and
    // then with 1 is no change.
    const uint8_t on = enable ? 1 : 0;
    if (on == g_gfx.scissor_test) return;
    g_gfx.scissor_test = on;
    uint32_t* w = gfx_stream_push(2);
    w[0] = OV_GFX_CMD_SCISSOR_TEST;
    w[1] = on;
}

void ov_gfx_set_viewport(int32_t x, int32_t y, int32_t width, int32_t height) {
    gfx_require_pass("ov_gfx_set_viewport");
    OV_CHECK(width >= 0 && height >= 0, "ov_gfx_set_viewport: negative size %dx%d", width, height);
    if (g_ov_gfx_context_lost) return;
    int32_t* v = g_gfx.pass.viewport;
    if (v[0] == x && v[1] == y && v[2] == width && v[3] == height) return;
    v[0] = x;
    v[1] = y;
    v[2] = width;
    v[3] = height;
    uint32_t* w = gfx_stream_push(5);
    w[0] = OV_GFX_CMD_VIEWPORT;
    w[1] = (uint32_t)x;
    w[2] = (uint32_t)y;
    w[3] = (uint32_t)width;
    w[4] = (uint32_t)height;
}

// Copies the data into frame arena 1 and records a bind of that range, so the caller may reuse its
// memory after the call. Only the latest copy per slot is remembered.
void ov_gfx_set_uniform_block(uint32_t slot, const void* data, uint32_t size) {
    OV_CHECK(slot <= 7, "ov_gfx_set_uniform_block: slot %u above 7", slot);
    OV_CHECK(data, "ov_gfx_set_uniform_block: null data");
    OV_CHECK(size > 0 && size % 16 == 0, "ov_gfx_set_uniform_block: size %u not a positive multiple of 16", size);
    gfx_require_pass("ov_gfx_set_uniform_block");
    if (g_ov_gfx_context_lost) return;
    gfx_pass_rec_t* p = &g_gfx.pass;
    ov_gfx_frame_arena_t* a = &g_ov_gfx_frame_arenas[1];
    OV_CHECK(a->capacity, "ov_gfx_set_uniform_block: no frame_uniform arena (frame_capacity[1] is 0)");
    const uint8_t bit = (uint8_t)(1u << slot);
    // If the slot's last upload has the same size and bytes, it is reused without a copy. When the
    // slot is also bound in this pass there is nothing to do; otherwise, as in a new pass or after
    // an unbind, only the bind is recorded with the old offset.
    if (g_gfx.ub_cache_size[slot] == size && memcmp(a->data + g_gfx.ub_cache_offset[slot], data, size) == 0) {
        if (p->ub_mask & bit) return;
    } else {
        const uint32_t align = g_gfx.caps.ubo_align;
        OV_CHECK(align, "ov_gfx_set_uniform_block: ubo_align is 0");
        // Rounds the used size up to the next multiple of the alignment. With 100 bytes used and
        // alignment 256 the offset is 256, and a 64-byte block then leaves `used` at 320. The
        // 64-bit arithmetic keeps the capacity test below free of wraparound.
        const uint64_t off = ((uint64_t)a->used + align - 1) / align * align;
        if (off + size > a->capacity) ov_gfx_frame_storage_overflow(1, size, align);
        memcpy(a->data + off, data, size);
        a->used = (uint32_t)(off + size);
        g_gfx.ub_cache_offset[slot] = (uint32_t)off;
        g_gfx.ub_cache_size[slot] = size;
    }
    p->ub_mask |= bit;
    // The new block may be smaller than the one checked before, so the next draw has to compare
    // sizes again.
    p->uniform_check_done = 0;
    uint32_t* w = gfx_stream_push(5);
    w[0] = OV_GFX_CMD_UNIFORM;
    w[1] = gfx_slot(a->buffer);
    w[2] = slot;
    w[3] = g_gfx.ub_cache_offset[slot];
    w[4] = size;
}

// Records no command. It clears the slot's bit so that the next draw counts the slot as holding 0
// bytes, which fails if the program needs it. The cached copy stays available for a later set with
// the same data.
void ov_gfx_unbind_uniform_block(uint32_t slot) {
    OV_CHECK(slot <= 7, "ov_gfx_unbind_uniform_block: slot %u above 7", slot);
    gfx_require_pass("ov_gfx_unbind_uniform_block");
    if (g_ov_gfx_context_lost) return;
    gfx_pass_rec_t* p = &g_gfx.pass;
    if (p->ub_mask & (1u << slot)) {
        p->ub_mask &= (uint8_t)~(1u << slot);
        p->uniform_check_done = 0;
    }
}

// Compares each slot's bound size with what the program needs; a slot it does not use needs 0 and
// passes. The result holds until a program change, a newly recorded uniform bind or an unbind
// clears `uniform_check_done`, so repeated draws skip the loop.
static void ov_gfx_check_uniform_blocks(const char* call) {
    gfx_pass_rec_t* p = &g_gfx.pass;
    if (p->uniform_check_done) return;
    const uint32_t* need = ov_gl_program_block_sizes(gfx_slot(p->program));
    for (uint32_t s = 0; s < 8; s++) {
        const uint32_t have = (p->ub_mask & (1u << s)) ? g_gfx.ub_cache_size[s] : 0;
        OV_CHECK(have >= need[s], "%s: uniform block slot %u has %u bytes bound, the program needs %u", call, s, have,
                 need[s]);
    }
    p->uniform_check_done = 1;
}

// Common draw checks; returns 0 when nothing is to be recorded (lost context).
static inline uint8_t gfx_draw_checks(const char* call, uint32_t count, uint8_t indexed) {
    // Checked ahead of the context test, so a bad count is caught even when nothing would be
    // recorded. A count of 0 passes.
    OV_CHECK(count % 3 == 0, "%s: count %u is not a multiple of 3", call, count);
    gfx_require_pass(call);
    if (g_ov_gfx_context_lost) return 0;
    const gfx_pass_rec_t* p = &g_gfx.pass;
    OV_CHECK(p->pipeline, "%s: no pipeline bound", call);
    OV_CHECK(p->textures_applied, "%s: the program's textures are not applied", call);
    OV_CHECK(p->va, "%s: no vertex array bound", call);
    if (indexed) OV_CHECK(p->index_type, "%s: the vertex array has no index buffer", call);
    // Comes after the pipeline check because it looks up block sizes through `program`, which is
    // set by a successful pipeline bind.
    ov_gfx_check_uniform_blocks(call);
    return 1;
}

// Extends the previous plain draw when the new range follows it directly: first 0 count 6, then
// first 6 count 3, becomes one draw of 9.
static inline void gfx_record_plain(uint32_t code, uint32_t first, uint32_t count) {
    // Any push moves `stream_used` past the marker, so a bind, mark, flush or instanced draw in
    // between prevents merging. That is also why the index type needs no comparison: changing it
    // takes a vertex array command.
    if (g_gfx.merge_marker == g_gfx.stream_used && g_gfx.merge_code == code) {
        uint32_t* last = g_gfx.stream + g_gfx.stream_used - (code == OV_GFX_CMD_DRAW ? 4 : 5);
        // The merged count stays below 2^31 because GL takes draw counts as signed 32-bit values.
        if (last[1] + last[2] == first && (uint64_t)last[2] + count < 0x80000000ull) {
            last[2] += count;
            return;
        }
    }
    if (code == OV_GFX_CMD_DRAW) {
        uint32_t* w = gfx_stream_push(4);
        w[0] = code;
        w[1] = first;
        w[2] = count;
        w[3] = 1;
    } else {
        uint32_t* w = gfx_stream_push(5);
        w[0] = code;
        w[1] = first;
        w[2] = count;
        w[3] = 1;
        w[4] = g_gfx.pass.index_type;
    }
    g_gfx.merge_marker = g_gfx.stream_used;
    g_gfx.merge_code = code;
}

// The last instance needs only the layout's extent, not a full stride. Ten instances with stride
// 32, offset 64 and extent 28 need 9 * 32 + 64 + 28 = 380 bytes. Returning early on 0 instances
// keeps `instances - 1` from wrapping.
static void gfx_check_instances(const char* call, uint32_t instances) {
    const gfx_pass_rec_t* p = &g_gfx.pass;
    if (!p->layout || instances == 0) return;
    const gfx_layout_t* l = &g_gfx.layouts[p->layout];
    const uint64_t need = (uint64_t)(instances - 1) * l->stride + p->instance_offset + l->extent;
    OV_CHECK(gfx_buffer_bytes(p->instance_buffer) >= need, "%s: %u instances need %llu bytes, the buffer holds %u", call,
             instances, (unsigned long long)need, gfx_buffer_bytes(p->instance_buffer));
}

void ov_gfx_set_mark_hook(ov_gfx_mark_hook_t hook) { g_gfx.mark_hook = hook; }

// Allowed anywhere inside a frame, also between passes. With no hook set nothing is pushed, so
// marks then do not split draws that could merge.
void ov_gfx_mark(uint32_t id) {
    OV_CHECK(g_gfx.frame_state != OV_GFX_OUTSIDE_FRAME, "ov_gfx_mark: outside a frame");
    if (!g_gfx.mark_hook) return;
    uint32_t* w = gfx_stream_push(2);
    w[0] = OV_GFX_CMD_MARK;
    w[1] = id;
}

// Needs an open frame but not an open pass, and does not test for a lost context.
void ov_gfx_flush(void) {
    OV_CHECK(g_gfx.frame_state != OV_GFX_OUTSIDE_FRAME, "ov_gfx_flush: outside a frame");
    gfx_stream_push(1)[0] = OV_GFX_CMD_FLUSH;
}

void ov_gfx_draw(uint32_t first, uint32_t count) {
    if (!gfx_draw_checks("ov_gfx_draw", count, 0)) return;
    gfx_record_plain(OV_GFX_CMD_DRAW, first, count);
}

void ov_gfx_draw_indexed(uint32_t first, uint32_t count, uint32_t vertex_count) {
    (void)vertex_count;
    if (!gfx_draw_checks("ov_gfx_draw_indexed", count, 1)) return;
    gfx_record_plain(OV_GFX_CMD_DRAW_INDEXED, first, count);
}

// Writes its command directly and leaves the merge marker alone, so it is not merged with
// neighbouring draws even for a single instance. An instance count of 0 is still recorded.
void ov_gfx_draw_instanced(uint32_t first, uint32_t count, uint32_t instances) {
    if (!gfx_draw_checks("ov_gfx_draw_instanced", count, 0)) return;
    gfx_check_instances("ov_gfx_draw_instanced", instances);
    uint32_t* w = gfx_stream_push(4);
    w[0] = OV_GFX_CMD_DRAW;
    w[1] = first;
    w[2] = count;
    w[3] = instances;
}

void ov_gfx_draw_indexed_instanced(uint32_t first, uint32_t count, uint32_t vertex_count, uint32_t instances) {
    (void)vertex_count;
    if (!gfx_draw_checks("ov_gfx_draw_indexed_instanced", count, 1)) return;
    gfx_check_instances("ov_gfx_draw_indexed_instanced", instances);
    uint32_t* w = gfx_stream_push(5);
    w[0] = OV_GFX_CMD_DRAW_INDEXED;
    w[1] = first;
    w[2] = count;
    w[3] = instances;
    // The index type is copied into the command at record time, so a later vertex array bind does
    // not affect this draw.
    w[4] = g_gfx.pass.index_type;
}
