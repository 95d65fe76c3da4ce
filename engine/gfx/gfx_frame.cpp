// Frame cycle, command stream, frame arenas and the replay into the backend.
#include <cstdlib>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gfx_internal.h"
#include "engine/gfx/gl_backend.h"

// Each arena pairs CPU memory, filled during the frame, with a GPU buffer that receives it at
// submit. Arena 0 holds indices, and 2..9 are the ones that get their own cache entries in a mesh.
ov_gfx_frame_arena_t g_ov_gfx_frame_arenas[OV_GFX_FRAME_ARENAS];
// Goes up by one per ov_gfx_begin_frame, also while the context is lost.
uint64_t g_ov_gfx_frame_index;

static const char* const k_arena_names[OV_GFX_FRAME_ARENAS] = {
    "frame_index",  "frame_uniform", "frame_vertex", "frame_vertex", "frame_vertex",
    "frame_vertex", "frame_vertex",  "frame_vertex", "frame_vertex", "frame_vertex"};

// A width of -1 belongs to no valid rectangle, so the stored one cannot equal a real scissor.
void gfx_reset_scissor_cache(void) {
    g_gfx.scissor[0] = 0;
    g_gfx.scissor[1] = 0;
    g_gfx.scissor[2] = -1;
    g_gfx.scissor[3] = 0;
}

// Reads its sizes from g_gfx.desc, which must be filled in before. GPU buffers are made separately
// by ov_gfx_frame_storage_create_buffers.
void ov_gfx_frame_storage_init(void) {
    const ov_gfx_desc_t* d = &g_gfx.desc;
    OV_CHECK(d->stream_bytes > 3, "ov_gfx_frame_storage_init: stream_bytes %u too small", d->stream_bytes);
    // Capacity counts 32-bit words and rounds down, so 10 bytes give 2 words. The check above
    // guarantees at least one.
    g_gfx.stream_capacity = d->stream_bytes / 4;
    g_gfx.stream = (uint32_t*)calloc(g_gfx.stream_capacity, sizeof(uint32_t));
    OV_CHECK(g_gfx.stream, "ov_gfx_frame_storage_init: out of memory for %u stream bytes", d->stream_bytes);
    g_gfx.stream_used = 0;
    g_gfx.merge_marker = UINT32_MAX;
    for (uint32_t i = 0; i < OV_GFX_FRAME_ARENAS; i++) {
        ov_gfx_frame_arena_t* a = &g_ov_gfx_frame_arenas[i];
        memset(a, 0, sizeof(*a));
        a->capacity = d->frame_capacity[i];
        // An arena of capacity 0 gets no memory and no GPU buffer; an allocation from it ends in
        // the overflow trap.
        if (!a->capacity) continue;
        a->data = (uint8_t*)calloc(a->capacity, 1);
        OV_CHECK(a->data, "ov_gfx_frame_storage_init: out of memory for frame_capacity[%u] = %u", i, a->capacity);
    }
}

// Frees the CPU side only; the arenas' GPU buffer handles are left as they are.
void ov_gfx_frame_storage_free(void) {
    free(g_gfx.stream);
    g_gfx.stream = nullptr;
    g_gfx.stream_capacity = 0;
    g_gfx.stream_used = 0;
    for (uint32_t i = 0; i < OV_GFX_FRAME_ARENAS; i++) {
        free(g_ov_gfx_frame_arenas[i].data);
        g_ov_gfx_frame_arenas[i].data = nullptr;
        g_ov_gfx_frame_arenas[i].used = 0;
    }
}

// Also runs after a context restore, so a handle left from before is released first and then
// replaced.
void ov_gfx_frame_storage_create_buffers(void) {
    for (uint32_t i = 0; i < OV_GFX_FRAME_ARENAS; i++) {
        ov_gfx_frame_arena_t* a = &g_ov_gfx_frame_arenas[i];
        if (!a->capacity) continue;
        if (a->buffer) ov_gfx_release_buffer(a->buffer);
        ov_gfx_buffer_desc_t bd;
        memset(&bd, 0, sizeof(bd));
        bd.type = i == 0 ? OV_GFX_BUFFER_INDEX : OV_GFX_BUFFER_VERTEX;
        bd.usage = OV_GFX_USAGE_STREAM;
        bd.size = a->capacity;
        bd.index_type = i == 0 ? OV_GFX_INDEX_32 : OV_GFX_INDEX_NONE;
        bd.name = k_arena_names[i];
        a->buffer = ov_gfx_create_buffer(&bd);
        // The tag is the index plus one, which keeps arena 0 distinct from tag 0.
        // ov_gfx_mesh_vertex_array relies on this numbering.
        if (a->buffer) ov_gfx_buffer_set_arena(a->buffer, (uint8_t)(i + 1));
    }
}

// Logs before trapping, since the trap does not return. Sizes are counted in words and reported in
// bytes to match stream_bytes.
[[noreturn]] void ov_gfx_stream_overflow(uint32_t words) {
    const uint32_t free_words = g_gfx.stream_capacity - g_gfx.stream_used;
    ov_log_printf(OV_LOG_ERROR, "gfx", "gfx stream overflow: needed %u bytes, free %u of %u", words * 4, free_words * 4,
                  g_gfx.stream_capacity * 4);
    ov_trap("gfx stream overflow: needed %u bytes, free %u of %u -- increase stream_bytes", words * 4, free_words * 4,
            g_gfx.stream_capacity * 4);
}

[[noreturn]] void ov_gfx_frame_storage_overflow(uint32_t arena, uint32_t size, uint32_t alignment) {
    uint32_t cap = 0, used = 0;
    // An index outside the table is reported with zeros instead of being read.
    if (arena < OV_GFX_FRAME_ARENAS) {
        cap = g_ov_gfx_frame_arenas[arena].capacity;
        used = g_ov_gfx_frame_arenas[arena].used;
    }
    ov_log_printf(OV_LOG_ERROR, "gfx",
                  "gfx frame storage overflow: needed %u bytes aligned to %u, free %u of %u in frame_capacity[%u]", size,
                  alignment, cap - used, cap, arena);
    ov_trap("gfx frame storage overflow in frame_capacity[%u]", arena);
}

// Bump allocation: the offset is valid in the CPU memory and in the arena's GPU buffer alike,
// because the upload starts at 0. The space lasts until the next ov_gfx_begin_frame rewinds the
// arena. Running out traps, so callers get no null for it.
void* ov_gfx_frame_alloc(uint32_t arena, uint32_t size, uint32_t alignment, uint32_t* out_offset) {
    OV_CHECK(arena < OV_GFX_FRAME_ARENAS && size > 0 && out_offset,
             "ov_gfx_frame_alloc: arena %u, size %u or null out_offset", arena, size);
    OV_CHECK(alignment >= 1, "ov_gfx_frame_alloc: alignment 0");
    ov_gfx_frame_arena_t* a = &g_ov_gfx_frame_arenas[arena];
    // Rounds up by division, so the alignment need not be a power of two. With 10 bytes used,
    // alignment 16 gives offset 16, and a request of 20 leaves used at 36. 64 bits keep the sum
    // from wrapping.
    const uint64_t aligned = ((uint64_t)a->used + alignment - 1) / alignment * alignment;
    if (aligned + size > a->capacity) ov_gfx_frame_storage_overflow(arena, size, alignment);
    a->used = (uint32_t)(aligned + size);
    *out_offset = (uint32_t)aligned;
    return a->data + aligned;
}

// Points at the live stream; the count falls back to 0 once ov_gfx_submit has taken the commands.
const uint32_t* ov_gfx_stream_words(uint32_t* count) {
    if (count) *count = g_gfx.stream_used;
    return g_gfx.stream;
}

uint8_t ov_gfx_frame_state(void) { return g_gfx.frame_state; }

// Bytes allocated outside a begin/end pair were never uploaded: that is misuse.
static void ov_gfx_frame_storage_reset(void) {
    for (uint32_t i = 0; i < OV_GFX_FRAME_ARENAS; i++) {
        ov_gfx_frame_arena_t* a = &g_ov_gfx_frame_arenas[i];
        // uploaded is what ov_gfx_submit last recorded. If it sent 256 bytes and 64 more were
        // allocated after the frame ended, used is 320 and this traps.
        OV_CHECK(a->used == g_gfx.uploaded[i],
                 "ov_gfx_begin_frame: frame_capacity[%u] holds %u bytes allocated outside a frame (uploaded %u)", i,
                 a->used, g_gfx.uploaded[i]);
        a->used = 0;
    }
}

// The backend lost its GPU objects: forget them so that nothing refers to them again.
static void gfx_forget_backend_objects(void) {
    for (uint32_t i = 1; i <= g_gfx.shaders.capacity; i++) g_gfx.shader_objs[i] = 0;
    // State 0 also takes the program out of the link polling in ov_gfx_begin_frame.
    for (uint32_t i = 1; i <= g_gfx.programs.capacity; i++) g_gfx.program_states[i] = 0;
    for (uint32_t i = 1; i <= g_gfx.pipelines.capacity; i++) {
        ov_pool_release(&g_gfx.pipelines, g_gfx.pipelines.slots[i]);
        memset(&g_gfx.pipeline_recs[i], 0, sizeof(gfx_pipeline_rec_t));
    }
    for (uint32_t i = 1; i <= g_gfx.vertex_arrays.capacity; i++) {
        ov_pool_release(&g_gfx.vertex_arrays, g_gfx.vertex_arrays.slots[i]);
        memset(&g_gfx.va_recs[i], 0, sizeof(gfx_va_rec_t));
    }
    for (uint32_t i = 1; i <= g_gfx.render_targets.capacity; i++) {
        ov_pool_release(&g_gfx.render_targets, g_gfx.render_targets.slots[i]);
        memset(&g_gfx.rt_recs[i], 0, sizeof(gfx_rt_rec_t));
    }
    for (uint32_t i = 1; i <= g_gfx.buffers.capacity; i++) g_gfx.buffer_recs[i].live = 0;
    for (uint32_t i = 1; i <= g_gfx.textures.capacity; i++) g_gfx.texture_recs[i].live = 0;
    for (uint32_t i = 0; i < g_gfx.sampler_count; i++) g_gfx.samplers[i].backend = 0;
    gfx_reset_scissor_cache();
}

// The order matters: arenas are rewound, a context loss is handled, a restore is attempted, the
// arena buffers are rebuilt, and only then are pending programs polled.
void ov_gfx_begin_frame(void) {
    OV_CHECK(g_gfx.initialised, "ov_gfx_begin_frame: graphics layer not initialised");
    OV_CHECK(g_gfx.frame_state == OV_GFX_OUTSIDE_FRAME, "ov_gfx_begin_frame: frame already begun");
    // Set before the context is examined, so a frame begun on a lost context is still open and
    // must be ended as usual.
    g_gfx.frame_state = OV_GFX_FRAME_OPEN;

    if (g_gfx.staging) {
        // Staging memory is given back when the idle count passes 60; counting from 0, that is the
        // 61st begin.
        if (++g_gfx.staging_idle > 60) {
            free(g_gfx.staging);
            g_gfx.staging = nullptr;
            g_gfx.staging_size = 0;
            g_gfx.staging_idle = 0;
        }
    }

    ov_gfx_frame_storage_reset();

    // The cached ranges belong to the previous frame's arena contents, which the reset above has
    // just discarded.
    memset(g_gfx.ub_cache_offset, 0, sizeof(g_gfx.ub_cache_offset));
    memset(g_gfx.ub_cache_size, 0, sizeof(g_gfx.ub_cache_size));
    // The restored flag is thus visible for one frame only, the one whose begin brought the
    // context back.
    g_ov_gfx_context_restored = 0;

    if (ov_gl_context_lost_event()) {
        // The records are forgotten before the layer is marked lost, so old backend objects are
        // not used again after a restore.
        gfx_forget_backend_objects();
        gfx_lost();
    }
    g_ov_gfx_frame_index++;

    if (g_ov_gfx_context_lost && !ov_gl_context_lost()) {
        if (ov_gl_restore_context()) {
            ov_gl_query_caps(&g_gfx.caps);
            // The context can be lost again during the restore. The lost flag then stays set, and
            // a later begin tries again.
            if (!ov_gl_context_lost()) {
                g_ov_gfx_context_lost = 0;
                g_gfx.scissor_test = 0;
                g_ov_gfx_context_restored = 1;
                ov_log_printf(OV_LOG_INFO, "gfx", "WebGL context restored -- game must re-create resources");
            }
        } else {
            ov_log_printf(OV_LOG_ERROR, "gfx", "context restore failed");
        }
    }
    // The layer rebuilds its own arena buffers here; the game's resources are left to the game.
    if (g_ov_gfx_context_restored) ov_gfx_frame_storage_create_buffers();
    if (g_ov_gfx_context_lost) return;

    const uint8_t parallel = g_gfx.caps.parallel_compile;
    for (uint32_t i = 1; i <= g_gfx.programs.capacity; i++) {
        // State 1 marks a link still to be finished, and 2 one that is done. A program reported as
        // pending stays at 1 and is polled again next frame.
        if (g_gfx.program_states[i] != 1) continue;
        uint32_t r = ov_gl_link_program(i, parallel);
        if (r == OV_GL_LINK_DONE) {
            g_gfx.program_states[i] = 2;
        } else if (r == OV_GL_LINK_PENDING) {
            continue;
        } else if (r == OV_GL_LINK_LOST) {
            gfx_lost();
            // Stops polling, as the remaining programs belong to the same lost context.
            break;
        } else {
            ov_trap("ov_gfx_begin_frame: link poll of program slot %u returned %u", i, r);
        }
    }
}

// Uploads the arenas and replays the stream into the backend.
static void ov_gfx_submit(void) {
    for (uint32_t i = 0; i < OV_GFX_FRAME_ARENAS; i++) {
        ov_gfx_frame_arena_t* a = &g_ov_gfx_frame_arenas[i];
        // Remembered even when 0: the next frame's begin compares against it.
        g_gfx.uploaded[i] = a->used;
        if (a->used > 0 && a->buffer) update_buffer(a->buffer, 0, a->data, a->used);
    }
    const uint32_t n = g_gfx.stream_used;
    // An empty stream ends here, so the mark hook is not called for such a frame.
    if (!n) return;
    // The stream is marked empty before the replay; the loop works on the local copies n and w,
    // and the words themselves stay in place.
    g_gfx.stream_used = 0;
    g_gfx.merge_marker = UINT32_MAX;
    const uint32_t* w = g_gfx.stream;
    uint32_t p = 0, draws = 0;
    while (p < n) {
        const uint32_t* c = w + p;
        switch (c[0]) {
            case OV_GFX_CMD_BEGIN_PASS: {
                ov_gfx_pass_desc_t pd;
                pd.render_target = c[1];
                for (int k = 0; k < 4; k++) pd.clear_color[k] = gfx_bits_float(c[2 + k]);
                pd.clear_depth = gfx_bits_float(c[6]);
                // Four byte-sized fields share this word, lowest first: 0x01000201 gives
                // load_color 1, load_depth 2, discard_color 0 and discard_depth 1.
                pd.load_color = (uint8_t)(c[7] & 0xFF);
                pd.load_depth = (uint8_t)((c[7] >> 8) & 0xFF);
                pd.discard_color = (uint8_t)((c[7] >> 16) & 0xFF);
                pd.discard_depth = (uint8_t)((c[7] >> 24) & 0xFF);
                // Word 9 carries two 16-bit values: 0x02D00500 splits into 1280 from the low half
                // and 720 from the high half.
                ov_gl_begin_pass(&pd, c[8], c[9] & 0xFFFF, c[9] >> 16);
                break;
            }
            case OV_GFX_CMD_END_PASS:
                ov_gl_end_pass();
                break;
            case OV_GFX_CMD_CLEAR: {
                ov_gfx_clear_desc_t cd;
                for (int k = 0; k < 4; k++) cd.clear_color[k] = gfx_bits_float(c[1 + k]);
                cd.clear_depth = gfx_bits_float(c[5]);
                cd.clear_color_flag = (uint8_t)(c[6] & 0xFF);
                cd.clear_depth_flag = (uint8_t)((c[6] >> 8) & 0xFF);
                ov_gl_clear(&cd);
                break;
            }
            case OV_GFX_CMD_PIPELINE:
                ov_gl_apply_pipeline(c[1]);
                break;
            case OV_GFX_CMD_VERTEX_ARRAY:
                ov_gl_bind_vertex_array(c[1], 0, 0, 0);
                break;
            case OV_GFX_CMD_VERTEX_ARRAY_INSTANCED:
                // Two 16-bit values share the first word, so 0x00030007 passes 7 and then 3. The
                // plain command above passes zeros in place of the last three arguments.
                ov_gl_bind_vertex_array(c[1] & 0xFFFF, c[1] >> 16, c[2], c[3]);
                break;
            case OV_GFX_CMD_TEXTURE:
                ov_gl_bind_texture(c[1], c[2], c[3]);
                break;
            case OV_GFX_CMD_UNIFORM:
                ov_gl_bind_uniform_range(c[1], c[2], c[3], c[4]);
                break;
            case OV_GFX_CMD_SCISSOR:
                // The stream stores unsigned words; the casts bring back negative coordinates,
                // 0xFFFFFFF6 becoming -10.
                ov_gl_scissor((int32_t)c[1], (int32_t)c[2], (int32_t)c[3], (int32_t)c[4]);
                break;
            case OV_GFX_CMD_SCISSOR_TEST:
                ov_gl_scissor_test((uint8_t)c[1]);
                break;
            case OV_GFX_CMD_VIEWPORT:
                ov_gl_viewport((int32_t)c[1], (int32_t)c[2], (int32_t)c[3], (int32_t)c[4]);
                break;
            case OV_GFX_CMD_DRAW:
                ov_gl_draw_arrays(c[1], c[2], c[3]);
                draws++;
                break;
            case OV_GFX_CMD_DRAW_INDEXED:
                ov_gl_draw_elements(c[1], c[2], c[3], c[4]);
                draws++;
                break;
            case OV_GFX_CMD_FLUSH:
                ov_gl_flush();
                break;
            case OV_GFX_CMD_MARK:
                // The hook gets the number of draws since the previous mark, or since the start of
                // the stream for the first one.
                if (g_gfx.mark_hook) g_gfx.mark_hook(c[1], draws);
                draws = 0;
                break;
            // Trapping here also keeps an unknown command from being used as an index into the
            // length table below.
            default: ov_trap("ov_gfx_submit: unknown command %u at word %u (stream corrupt)", c[0], p);
        }
        // Each command's length, its opcode word included, comes from the table, so it must match
        // what the recording side wrote or the next opcode is read from the wrong word.
        p += ov_gfx_cmd_words[c[0]];
    }
    // Reports the draws after the last mark, so the counts passed to the hook add up to the
    // frame's total.
    if (g_gfx.mark_hook) g_gfx.mark_hook(OV_GFX_MARK_END, draws);
}

void ov_gfx_end_frame(void) {
    OV_CHECK(g_gfx.initialised, "ov_gfx_end_frame: graphics layer not initialised");
    // A frame without any pass may end as well; only an open pass or a missing begin traps.
    OV_CHECK(g_gfx.frame_state == OV_GFX_FRAME_OPEN || g_gfx.frame_state == OV_GFX_PASS_CLOSED,
             "ov_gfx_end_frame: %s", g_gfx.frame_state == OV_GFX_PASS_OPEN ? "a pass is still open" : "no frame begun");
    ov_gfx_submit();
    // Changed only after the submit, so the mark hook still sees the frame as begun.
    g_gfx.frame_state = OV_GFX_OUTSIDE_FRAME;
}
