/*
 * Queues simple shapes on the CPU and draws them in batches, mostly as instances of small template
 * meshes. Drawing calls append records to per-type arrays in the static s_shape; ov_shape_flush
 * copies these into frame arenas and issues the draws, as does a push that finds its queue full.
 * The queued records share one matrix, viewport scale, depth mode and arena, so each setter
 * flushes before it changes one of them. ov_shape_init must come first, and a final flush is
 * needed for whatever is still queued. Template geometry and GPU objects are built at init and
 * again by ov_shape_restore.
 */
#include "engine/gfx/shape.h"

#include <cmath>
#include <cstring>

#include "engine/core/trap.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/shape_internal.h"

// The attribute offsets and strides below are written as plain numbers, so these sizes must hold.
// A fill record, for instance, is 12 bytes of centre, 12 of scale, 16 of rotation and 4 of colour,
// 44 in all.
static_assert(sizeof(ov_shape_fill_instance_t) == 44, "fill instance layout");
static_assert(sizeof(ov_shape_wire_instance_t) == 48, "wire instance layout");
static_assert(sizeof(ov_shape_line_instance_t) == 32, "line instance layout");
static_assert(sizeof(ov_shape_stroke_instance_t) == 56, "stroke instance layout");
static_assert(sizeof(ov_shape_batch_vertex_t) == 16, "batch vertex layout");
static_assert(sizeof(ov_shape_draw_block_t) == 96, "Draw block layout");
static_assert(sizeof(ov_shape_wire_vertex_t) == 56, "wire template vertex layout");

// These index vs, programs, pipelines and the name table in ov_shape_create_gpu_objects, so the
// orders must agree. Strokes and free lines both use PROG_LINE, which is why there are four
// programs for five kinds of queue.
enum { PROG_FILL = 0, PROG_BATCH = 1, PROG_WIRE = 2, PROG_LINE = 3 };
// Indexes both layouts and the second dimension of template_vas. The triangle batch has no entry
// because it is not instanced.
enum { LAYOUT_FILL = 0, LAYOUT_WIRE = 1, LAYOUT_LINE = 2, LAYOUT_STROKE = 3 };
enum { BUF_FILL_VB, BUF_FILL_IB, BUF_WIRE_VB, BUF_WIRE_IB, BUF_SEG_VB, BUF_SEG_IB, BUF_COUNT };

// Queue records at or beyond the matching count are stale: emptying a queue resets its count and
// leaves the data.
struct shape_state_t {
    ov_handle_t fs;
    ov_handle_t vs[4];  // fill, batch, wire, line
    ov_handle_t programs[4];
    // The second index is depth_mode itself, so that field must stay 0 or 1.
    ov_handle_t pipelines[4][2];  // [program][depth mode]
    ov_handle_t buffers[BUF_COUNT];
    // Arenas 2 to 9 map to rows 0 to 7. A row is filled when its arena is first selected and is
    // drawn with that arena's buffer only.
    ov_handle_t template_vas[8][4];  // [arena - 2][fill, wire, line, stroke]
    ov_handle_t batch_va;
    // Registered once at init. Destroying the GPU objects leaves these alone, so a restore goes on
    // using the same values.
    uint32_t layouts[4];

    ov_shape_range_t fill_ranges[OV_SHAPE_KIND_COUNT];
    ov_shape_range_t wire_ranges[OV_SHAPE_KIND_COUNT];

    ov_shape_fill_instance_t fill[OV_SHAPE_KIND_COUNT][OV_SHAPE_FILL_CAPACITY];
    uint32_t fill_count[OV_SHAPE_KIND_COUNT];
    ov_shape_batch_vertex_t batch[OV_SHAPE_BATCH_CAPACITY];
    uint32_t batch_count;
    ov_shape_wire_instance_t wire[OV_SHAPE_KIND_COUNT][OV_SHAPE_WIRE_CAPACITY];
    uint32_t wire_count[OV_SHAPE_KIND_COUNT];
    ov_shape_stroke_instance_t stroke[OV_SHAPE_STROKE_CAPACITY];
    uint32_t stroke_count;
    ov_shape_line_instance_t line[OV_SHAPE_LINE_CAPACITY];
    uint32_t line_count;

    // Uploaded whole with each draw. A u_pixel_scale of zero, the state after init, means that no
    // viewport is set.
    ov_shape_draw_block_t draw;
    uint8_t depth_mode;
    uint8_t arena;
    uint8_t initialised;

    float sines[17];
    float cosines[17];
};

static shape_state_t s_shape;
// Scratch for building the templates; only touched when GPU objects are created.
static ov_shape_templates_t s_templates;

// Strokes and free lines index the same segment template; a stroke draws all 12 indices, a line
// stops after the first 6.
static const ov_shape_range_t k_stroke_range = {0, 12, 7};
static const ov_shape_range_t k_line_range = {0, 6, 7};  // body quad only: free segments have no joins
// A quaternion with w last, used when the caller passes a null rotation.
static const float k_identity_rot[4] = {0, 0, 0, 1};

// ---------------------------------------------------------------- helpers

static ov_gfx_vertex_attr_t attr(uint32_t location, uint32_t format, uint8_t components, uint8_t normalized,
                                 uint16_t offset) {
    ov_gfx_vertex_attr_t a;
    a.location = location;
    a.format = format;
    a.components = components;
    a.normalized = normalized;
    a.offset = offset;
    return a;
}

// Four normalised bytes, so a packed 32-bit colour reaches the shader as four values from 0 to 1.
static ov_gfx_vertex_attr_t color_attr(uint32_t location, uint16_t offset) {
    return attr(location, OV_GFX_ATTR_U8, 4, 1, offset);
}

// The attribute count must fit the descriptor's fixed array, as nothing here checks it. The memset
// leaves the buffer handles at 0, since a layout describes records and not where they are stored.
static uint32_t register_layout(uint16_t stride, const ov_gfx_vertex_attr_t* attrs, uint8_t count) {
    ov_gfx_vertex_layout_desc_t d;
    memset(&d, 0, sizeof(d));
    d.stride = stride;
    d.count = count;
    memcpy(d.attrs, attrs, count * sizeof(ov_gfx_vertex_attr_t));
    return ov_gfx_create_vertex_layout(&d);
}

static void register_layouts(void) {
    const ov_gfx_vertex_attr_t fill[4] = {attr(1, OV_GFX_ATTR_F32, 3, 0, 0), attr(2, OV_GFX_ATTR_F32, 3, 0, 12),
                                          attr(3, OV_GFX_ATTR_F32, 4, 0, 24), color_attr(4, 40)};
    // The line width travels as the fourth component of the scale, so the attribute at offset 12
    // has four floats and the rotation starts at 28.
    const ov_gfx_vertex_attr_t wire[4] = {attr(5, OV_GFX_ATTR_F32, 3, 0, 0), attr(6, OV_GFX_ATTR_F32, 4, 0, 12),
                                          attr(7, OV_GFX_ATTR_F32, 4, 0, 28), color_attr(8, 44)};
    // A free segment is read twice so that it is its own previous and next neighbour.
    const ov_gfx_vertex_attr_t line[5] = {attr(1, OV_GFX_ATTR_F32, 4, 0, 0), attr(2, OV_GFX_ATTR_F32, 3, 0, 0),
                                          attr(3, OV_GFX_ATTR_F32, 3, 0, 16), attr(4, OV_GFX_ATTR_F32, 3, 0, 16),
                                          color_attr(5, 28)};
    // Uses the same five locations as the line layout so that one shader reads both: neighbour
    // before with width, start, end, neighbour after, colour. In the stroke record these are
    // separate fields at 0, 16, 28, 40 and 52.
    const ov_gfx_vertex_attr_t stroke[5] = {attr(1, OV_GFX_ATTR_F32, 4, 0, 0), attr(2, OV_GFX_ATTR_F32, 3, 0, 16),
                                            attr(3, OV_GFX_ATTR_F32, 3, 0, 28), attr(4, OV_GFX_ATTR_F32, 3, 0, 40),
                                            color_attr(5, 52)};
    s_shape.layouts[LAYOUT_FILL] = register_layout(44, fill, 4);
    s_shape.layouts[LAYOUT_WIRE] = register_layout(48, wire, 4);
    s_shape.layouts[LAYOUT_LINE] = register_layout(32, line, 5);
    s_shape.layouts[LAYOUT_STROKE] = register_layout(56, stroke, 5);
}

static ov_handle_t make_shader(uint32_t stage, const char* source, const char* name) {
    ov_gfx_shader_desc_t d = {stage, source, name};
    return ov_gfx_create_shader(&d);
}

// Contents are fixed at creation, and index data is taken to be 16-bit, which limits a template to
// vertex indices below 65536.
static ov_handle_t make_buffer(uint32_t type, const void* data, uint32_t size, const char* name) {
    ov_gfx_buffer_desc_t d;
    memset(&d, 0, sizeof(d));
    d.type = type;
    d.usage = OV_GFX_USAGE_STATIC;
    d.data = data;
    d.size = size;
    d.index_type = type == OV_GFX_BUFFER_INDEX ? OV_GFX_INDEX_16 : OV_GFX_INDEX_NONE;
    d.name = name;
    return ov_gfx_create_buffer(&d);
}

// An index buffer of 0 makes a vertex array for non-indexed drawing, as the triangle batch needs.
static ov_handle_t make_vertex_array(const ov_gfx_vertex_attr_t* attrs, uint8_t count, uint16_t stride,
                                     ov_handle_t vb, ov_handle_t ib, const char* name) {
    ov_gfx_vertex_layout_desc_t d;
    memset(&d, 0, sizeof(d));
    memcpy(d.attrs, attrs, count * sizeof(ov_gfx_vertex_attr_t));
    d.count = count;
    d.stride = stride;
    d.vertex_buffer = vb;
    d.index_buffer = ib;
    d.name = name;
    return ov_gfx_create_vertex_array(&d);
}

// Lets a flush with nothing queued return before it looks at the programs, so setters can flush
// freely.
static uint8_t queues_empty(void) {
    for (uint32_t k = 0; k < OV_SHAPE_KIND_COUNT; k++)
        if (s_shape.fill_count[k] || s_shape.wire_count[k]) return 0;
    return !s_shape.batch_count && !s_shape.stroke_count && !s_shape.line_count;
}

static void clear_queues(void) {
    memset(s_shape.fill_count, 0, sizeof(s_shape.fill_count));
    memset(s_shape.wire_count, 0, sizeof(s_shape.wire_count));
    s_shape.batch_count = 0;
    s_shape.stroke_count = 0;
    s_shape.line_count = 0;
}

// ---------------------------------------------------------------- GPU objects

void ov_shape_create_gpu_objects(void) {
    // Shared by init and restore. One fragment shader serves all four programs, and only the
    // vertex stage differs.
    s_shape.fs = make_shader(1, k_ov_shape_fs, "shape_fs");
    s_shape.vs[PROG_FILL] = make_shader(0, k_ov_shape_fill_vs, "shape_fill_vs");
    s_shape.vs[PROG_BATCH] = make_shader(0, k_ov_shape_batch_vs, "shape_batch_vs");
    s_shape.vs[PROG_WIRE] = make_shader(0, k_ov_shape_wire_vs, "shape_wire_vs");
    s_shape.vs[PROG_LINE] = make_shader(0, k_ov_shape_line_vs, "shape_line_vs");
    // A lost context hands out no objects; the restore after it builds everything again.
    if (g_ov_gfx_context_lost) return;

    static const char* const names[4] = {"shape/fill", "shape/batch", "shape/wire", "shape/line"};
    for (uint32_t p = 0; p < 4; p++) {
        s_shape.programs[p] = ov_gfx_create_program(s_shape.vs[p], s_shape.fs, names[p]);
        for (uint8_t mode = 0; mode < 2; mode++) {
            ov_gfx_pipeline_desc_t d;
            memset(&d, 0, sizeof(d));
            d.program = s_shape.programs[p];
            // The mode number doubles as the flag: 0 turns both depth test and depth write off, 1
            // turns both on.
            d.depth_test = mode;
            d.depth_write = mode;
            d.depth_compare = 1;  // less-or-equal
            // Filled faces step back so outlines drawn at the same place stay on top.
            if (mode == 1 && (p == PROG_FILL || p == PROG_BATCH)) {
                // Applied only with depth testing on, because the offset changes the depth value
                // and has no effect where depth is neither tested nor written.
                d.polygon_offset = 1;
                d.offset_factor = 1.0f;
                d.offset_units = 1.0f;
            }
            s_shape.pipelines[p][mode] = ov_gfx_create_pipeline(&d);
        }
    }

    ov_shape_build_templates(&s_templates, s_shape.sines, s_shape.cosines);
    // The uploads below pass the size of the whole arrays, not the built counts, so anything but
    // an exact fit would send unused entries or break the ranges.
    OV_CHECK(s_templates.fill_vertex_count == OV_SHAPE_FILL_VERTICES &&
                 s_templates.fill_index_count == OV_SHAPE_FILL_INDICES &&
                 s_templates.wire_segments == OV_SHAPE_WIRE_SEGMENTS &&
                 s_templates.wire_index_count == OV_SHAPE_WIRE_INDICES,
             "ov_shape_create_gpu_objects: templates built %u/%u fill, %u/%u wire", s_templates.fill_vertex_count,
             s_templates.fill_index_count, s_templates.wire_segments, s_templates.wire_index_count);
    // Flushing needs the ranges long after the build, so they are kept in the state and the
    // scratch is not consulted again.
    memcpy(s_shape.fill_ranges, s_templates.fill_ranges, sizeof(s_shape.fill_ranges));
    memcpy(s_shape.wire_ranges, s_templates.wire_ranges, sizeof(s_shape.wire_ranges));
    s_shape.buffers[BUF_FILL_VB] = make_buffer(OV_GFX_BUFFER_VERTEX, s_templates.fill_vertices,
                                               sizeof(s_templates.fill_vertices), "shape_fill_templates");
    s_shape.buffers[BUF_FILL_IB] = make_buffer(OV_GFX_BUFFER_INDEX, s_templates.fill_indices,
                                               sizeof(s_templates.fill_indices), "shape_fill_templates");
    s_shape.buffers[BUF_WIRE_VB] = make_buffer(OV_GFX_BUFFER_VERTEX, s_templates.wire_vertices,
                                               sizeof(s_templates.wire_vertices), "shape_wire_templates");
    s_shape.buffers[BUF_WIRE_IB] = make_buffer(OV_GFX_BUFFER_INDEX, s_templates.wire_indices,
                                               sizeof(s_templates.wire_indices), "shape_wire_templates");
    // The segment corners and indices are constant tables, so they skip the template build.
    s_shape.buffers[BUF_SEG_VB] = make_buffer(OV_GFX_BUFFER_VERTEX, k_ov_shape_segment_corners,
                                              sizeof(k_ov_shape_segment_corners), "shape_line_template");
    s_shape.buffers[BUF_SEG_IB] = make_buffer(OV_GFX_BUFFER_INDEX, k_ov_shape_segment_indices,
                                              sizeof(k_ov_shape_segment_indices), "shape_line_template");

    const ov_gfx_vertex_attr_t batch[2] = {attr(0, OV_GFX_ATTR_F32, 3, 0, 0), color_attr(2, 12)};
    // This vertex array points straight at arena 2's buffer. Batched triangles therefore go
    // through arena 2 whatever ov_shape_set_arena has selected.
    s_shape.batch_va = make_vertex_array(batch, 2, 16, g_ov_gfx_frame_arenas[2].buffer, 0, "shape_batch_vi");
    // Only the selected arena gets its vertex arrays now. After a restore the other rows are empty
    // and are filled again when ov_shape_set_arena switches to them.
    ov_shape_ensure_vertex_arrays(s_shape.arena);
}

void ov_shape_ensure_vertex_arrays(uint32_t arena) {
    // Can be called repeatedly: an entry is built only when its handle is not valid, so a complete
    // row costs four checks. The template buffers must exist by then.
    OV_CHECK(arena >= 2 && arena <= 9, "ov_shape_ensure_vertex_arrays: arena %u outside 2..9", arena);
    if (g_ov_gfx_context_lost) return;
    ov_handle_t* vas = s_shape.template_vas[arena - 2];
    if (!ov_gfx_vertex_array_valid(vas[LAYOUT_FILL])) {
        const ov_gfx_vertex_attr_t a[1] = {attr(0, OV_GFX_ATTR_F32, 4, 0, 0)};
        vas[LAYOUT_FILL] =
            make_vertex_array(a, 1, 16, s_shape.buffers[BUF_FILL_VB], s_shape.buffers[BUF_FILL_IB], "shape_fill_vi");
    }
    if (!ov_gfx_vertex_array_valid(vas[LAYOUT_WIRE])) {
        // The wire vertex is three 4-float groups at 0, 16 and 32 followed by a 2-float corner at
        // 48, 56 bytes in all. The corner takes location 0 although it is stored last.
        const ov_gfx_vertex_attr_t a[4] = {attr(0, OV_GFX_ATTR_F32, 2, 0, 48), attr(1, OV_GFX_ATTR_F32, 4, 0, 0),
                                           attr(2, OV_GFX_ATTR_F32, 4, 0, 16), attr(3, OV_GFX_ATTR_F32, 4, 0, 32)};
        vas[LAYOUT_WIRE] =
            make_vertex_array(a, 4, 56, s_shape.buffers[BUF_WIRE_VB], s_shape.buffers[BUF_WIRE_IB], "shape_wire_vi");
    }
    // Lines and strokes read the same 8-byte corners but keep separate vertex arrays, because each
    // is bound with a different instance layout.
    const ov_gfx_vertex_attr_t corner[1] = {attr(0, OV_GFX_ATTR_F32, 2, 0, 0)};
    if (!ov_gfx_vertex_array_valid(vas[LAYOUT_LINE]))
        vas[LAYOUT_LINE] =
            make_vertex_array(corner, 1, 8, s_shape.buffers[BUF_SEG_VB], s_shape.buffers[BUF_SEG_IB], "shape_line_vi");
    if (!ov_gfx_vertex_array_valid(vas[LAYOUT_STROKE]))
        vas[LAYOUT_STROKE] = make_vertex_array(corner, 1, 8, s_shape.buffers[BUF_SEG_VB], s_shape.buffers[BUF_SEG_IB],
                                               "shape_stroke_vi");
}

// Leaves queues, layouts, view state and the selected arena as they are. The handles are zeroed
// even when the graphics layer is gone, so nothing stale can be picked up by a later create.
void ov_shape_destroy_gpu_objects(void) {
    // After the layer itself shut down there is nothing left to release.
    if (ov_gfx_initialised()) {
        // Needs its own call: its vertex buffer belongs to the frame arena and is not among the
        // buffers released below.
        ov_gfx_destroy_vertex_array(s_shape.batch_va);
        // Releasing the template buffers also releases the vertex arrays built on them.
        for (uint32_t i = 0; i < BUF_COUNT; i++)
            if (s_shape.buffers[i]) ov_gfx_release_buffer(s_shape.buffers[i]);
        // Programs go first, while the shaders they were built from still exist.
        for (uint32_t p = 0; p < 4; p++) ov_gfx_destroy_program(s_shape.programs[p]);
        destroy_shader(s_shape.fs);
        for (uint32_t p = 0; p < 4; p++) destroy_shader(s_shape.vs[p]);
    }
    s_shape.fs = 0;
    memset(s_shape.vs, 0, sizeof(s_shape.vs));
    memset(s_shape.programs, 0, sizeof(s_shape.programs));
    memset(s_shape.pipelines, 0, sizeof(s_shape.pipelines));
    memset(s_shape.buffers, 0, sizeof(s_shape.buffers));
    memset(s_shape.template_vas, 0, sizeof(s_shape.template_vas));
    s_shape.batch_va = 0;
}

// ---------------------------------------------------------------- lifecycle

void ov_shape_init(void) {
    // Arena 2 is both the default for instances and the fixed home of the triangle batch, so it
    // must have room even if the caller later selects another arena.
    OV_CHECK(ov_gfx_initialised() && g_ov_gfx_frame_arenas[2].capacity,
             "ov_shape_init: frame arena 2 has no capacity (frame_capacity[2] is 0)");
    memset(&s_shape, 0, sizeof(s_shape));
    ov_shape_fill_circle(s_shape.sines, s_shape.cosines);
    // Must be set before the GPU objects are created: creation builds vertex arrays for the
    // selected arena, and the 0 left by the memset would fail the 2..9 check.
    s_shape.depth_mode = 1;
    s_shape.arena = 2;
    register_layouts();
    ov_shape_create_gpu_objects();
    s_shape.initialised = 1;
}

// Shapes still queued are discarded without being drawn. A second call, or one before init, does
// nothing.
void ov_shape_shutdown(void) {
    if (!s_shape.initialised) return;
    ov_shape_destroy_gpu_objects();
    memset(&s_shape, 0, sizeof(s_shape));
}

// Queued shapes are lost, but the matrix, viewport scale, depth mode and arena survive, so the
// caller need not set them again.
void ov_shape_restore(void) {
    if (!s_shape.initialised) return;
    clear_queues();
    ov_shape_destroy_gpu_objects();
    ov_shape_create_gpu_objects();
}

uint8_t ov_shape_initialised(void) { return s_shape.initialised; }

// All four programs must be ready, even if only one kind of shape is in use. A flush therefore
// draws every queue or none.
uint8_t ov_shape_ready(void) {
    if (!s_shape.initialised) return 0;
    for (uint32_t p = 0; p < 4; p++)
        if (!ov_gfx_program_ready(s_shape.programs[p])) return 0;
    return 1;
}

// ---------------------------------------------------------------- flush

void ov_shape_draw_instances(ov_handle_t pipeline, ov_handle_t va, uint32_t layout, const void* records,
                             uint32_t size, const ov_shape_range_t* range, uint32_t instances) {
    // Appends the records to the selected arena and draws them at once. size is in bytes and must
    // cover the given number of instances of that layout.
    OV_CHECK(size && s_shape.arena <= 9, "ov_shape_draw_instances: size %u or arena %u invalid", size,
             s_shape.arena);
    ov_gfx_frame_arena_t* a = &g_ov_gfx_frame_arenas[s_shape.arena];
    // Rounds up to a multiple of 4, so a used count of 45 becomes 48. All four instance records
    // have sizes divisible by 4, which keeps consecutive appends tight.
    const uint32_t offset = (a->used + 3u) & ~3u;
    // The sum is taken in 64 bits; in 32 bits a large size could wrap round and appear to fit.
    if ((uint64_t)offset + size > a->capacity) ov_gfx_frame_storage_overflow(s_shape.arena, size, 4);
    a->used = offset + size;
    memcpy(a->data + offset, records, size);
    bind_pipeline(pipeline);
    // The records start at offset in the arena's buffer, so instance 0 of this draw is the first
    // record just copied.
    ov_gfx_bind_vertex_array_instanced(va, layout, a->buffer, offset);
    ov_gfx_set_uniform_block(2, &s_shape.draw, sizeof(s_shape.draw));
    ov_gfx_draw_indexed_instanced(range->first, range->count, range->vertices, instances);
}

static void draw_batch(void) {
    const uint32_t count = s_shape.batch_count;
    uint32_t offset = 0;
    // The alignment equals the vertex size, which makes the division in the draw call exact: an
    // offset of 4096 becomes first vertex 256.
    void* dst = ov_gfx_frame_alloc(2, count * (uint32_t)sizeof(ov_shape_batch_vertex_t), 16, &offset);
    memcpy(dst, s_shape.batch, count * sizeof(ov_shape_batch_vertex_t));
    bind_pipeline(s_shape.pipelines[PROG_BATCH][s_shape.depth_mode]);
    ov_gfx_bind_vertex_array(s_shape.batch_va);
    ov_gfx_set_uniform_block(2, &s_shape.draw, sizeof(s_shape.draw));
    ov_gfx_draw(offset / 16, count);
}

// Draws by type, not in call order: fills, triangles, wires, strokes, then lines, and within fills
// and wires by kind. With depth off, a fill queued after a line still ends up beneath it. A caller
// who needs another order must flush in between.
void ov_shape_flush(void) {
    OV_CHECK(s_shape.initialised, "ov_shape_flush: shape renderer not initialised");
    if (queues_empty()) return;
    if (!ov_shape_ready()) {
        // Still linking (or failed): these shapes are dropped, the next frame's draw.
        clear_queues();
        return;
    }
    const uint8_t mode = s_shape.depth_mode;
    // Read once for the whole flush; the setters change mode and arena only after their own flush
    // has finished, so the two always match the queued records.
    const ov_handle_t* vas = s_shape.template_vas[s_shape.arena - 2];
    for (uint32_t k = 0; k < OV_SHAPE_KIND_COUNT; k++) {
        const uint32_t n = s_shape.fill_count[k];
        if (!n) continue;
        ov_shape_draw_instances(s_shape.pipelines[PROG_FILL][mode], vas[LAYOUT_FILL], s_shape.layouts[LAYOUT_FILL],
                                s_shape.fill[k], n * (uint32_t)sizeof(ov_shape_fill_instance_t),
                                &s_shape.fill_ranges[k], n);
        s_shape.fill_count[k] = 0;
    }
    if (s_shape.batch_count) {
        draw_batch();
        s_shape.batch_count = 0;
    }
    for (uint32_t k = 0; k < OV_SHAPE_KIND_COUNT; k++) {
        const uint32_t n = s_shape.wire_count[k];
        if (!n) continue;
        ov_shape_draw_instances(s_shape.pipelines[PROG_WIRE][mode], vas[LAYOUT_WIRE], s_shape.layouts[LAYOUT_WIRE],
                                s_shape.wire[k], n * (uint32_t)sizeof(ov_shape_wire_instance_t),
                                &s_shape.wire_ranges[k], n);
        s_shape.wire_count[k] = 0;
    }
    if (s_shape.stroke_count) {
        const uint32_t n = s_shape.stroke_count;
        ov_shape_draw_instances(s_shape.pipelines[PROG_LINE][mode], vas[LAYOUT_STROKE],
                                s_shape.layouts[LAYOUT_STROKE], s_shape.stroke,
                                n * (uint32_t)sizeof(ov_shape_stroke_instance_t), &k_stroke_range, n);
        s_shape.stroke_count = 0;
    }
    if (s_shape.line_count) {
        const uint32_t n = s_shape.line_count;
        ov_shape_draw_instances(s_shape.pipelines[PROG_LINE][mode], vas[LAYOUT_LINE], s_shape.layouts[LAYOUT_LINE],
                                s_shape.line, n * (uint32_t)sizeof(ov_shape_line_instance_t), &k_line_range, n);
        s_shape.line_count = 0;
    }
}

// ---------------------------------------------------------------- view state

void ov_shape_set_view_projection(const float* m) {
    OV_CHECK(m, "ov_shape_set_view_projection: null matrix");
    // A comparison of bytes, not values: a matrix that differs only in the sign of a zero counts
    // as new, which costs a flush and nothing more.
    if (memcmp(m, s_shape.draw.u_vp, 64) == 0) return;
    // What is queued was meant for the old matrix and has to be drawn before it is overwritten.
    ov_shape_flush();
    memcpy(s_shape.draw.u_vp, m, 64);
    // The camera centre: the homogeneous point that rows 0, 1 and 3 send to zero.
    const float t1 = m[9] * m[15] - m[11] * m[13];
    // The matrix is column-major, so m[1], m[5], m[9], m[13] form row 1 and m[3], m[7], m[11],
    // m[15] row 3. t1 to t6 are the 2x2 determinants of those two rows for each pair of columns.
    const float t2 = m[5] * m[15] - m[7] * m[13];
    const float t3 = m[1] * m[15] - m[3] * m[13];
    const float t4 = m[1] * m[11] - m[3] * m[9];
    const float t5 = m[5] * m[11] - m[7] * m[9];
    const float t6 = m[1] * m[7] - m[3] * m[5];
    // Expands along row 0 to get the point by cofactors. Row 2 is left out, so the depth mapping
    // does not matter. With m[0] = m[5] = 1, m[11] = -1, m[15] = 5 and the rest of the three rows
    // 0, t2 is 5 and t5 is -1, giving (0, 0, 5, 1): a camera at z = 5.
    const float hx = m[12] * t5 + m[4] * t1 - m[8] * t2;
    const float hy = -(m[12] * t4 + m[0] * t1 - m[8] * t3);
    const float hz = m[12] * t6 + m[0] * t2 - m[4] * t3;
    const float hw = -(m[8] * t6 + m[0] * t5 - m[4] * t4);
    float* eye = s_shape.draw.u_eye;
    if (hw != 0.0f) {  // perspective (a NaN lands here too)
        eye[0] = hx / hw;
        eye[1] = hy / hw;
        eye[2] = hz / hw;
        eye[3] = 1.0f;
    } else {
        // Orthographic: a direction, turned to point toward the viewer.
        const float sign = (m[2] * hx + m[6] * hy + m[10] * hz > 0.0f) ? -1.0f : 1.0f;
        // Row 2 tells whether depth grows along the direction; if it does, the direction leads
        // away from the viewer and is reversed. With m[0] = m[5] = m[15] = 1 and m[10] = -1, the
        // vector (0, 0, 1) gives -1 and is kept. The w of 0 marks it as a direction and not a
        // position.
        eye[0] = sign * hx;
        eye[1] = sign * hy;
        eye[2] = sign * hz;
        eye[3] = 0.0f;
    }
}

void ov_shape_set_viewport(uint32_t width, uint32_t height) {
    OV_CHECK(width && height, "ov_shape_set_viewport: zero size %ux%u", width, height);
    // Size of a pixel in clip units, which span 2 across the screen: a width of 800 gives 0.0025.
    const float x = 2.0f / (float)width, y = 2.0f / (float)height;
    if (x == s_shape.draw.u_pixel_scale[0] && y == s_shape.draw.u_pixel_scale[1]) return;
    ov_shape_flush();
    s_shape.draw.u_pixel_scale[0] = x;
    s_shape.draw.u_pixel_scale[1] = y;
}

void ov_shape_clear_viewport(void) {
    // Testing x alone is enough, because ov_shape_set_viewport stores both scales together and
    // neither can be 0 for a 32-bit size.
    if (s_shape.draw.u_pixel_scale[0] == 0.0f) return;
    ov_shape_flush();
    memset(s_shape.draw.u_pixel_scale, 0, sizeof(s_shape.draw.u_pixel_scale));
}

void ov_shape_set_depth_test(uint8_t mode) {
    // Reduced to 0 or 1 because it is used as an array index, and so that 1 and 2 do not count as
    // a change.
    const uint8_t m = mode ? 1 : 0;  // any nonzero value means on
    if (m == s_shape.depth_mode) return;
    ov_shape_flush();
    s_shape.depth_mode = m;
}

void ov_shape_set_arena(uint32_t arena) {
    OV_CHECK(arena >= 2 && arena <= 9 && g_ov_gfx_frame_arenas[arena].capacity,
             "ov_shape_set_arena: arena %u outside 2..9 or without capacity", arena);
    if (arena == s_shape.arena) return;
    // Must run while the old arena is still selected, since the flush takes both its storage and
    // its vertex arrays from that field.
    ov_shape_flush();
    s_shape.arena = (uint8_t)arena;
    ov_shape_ensure_vertex_arrays(arena);
}

// ---------------------------------------------------------------- drawing operations

static void check_width(float width, const char* call) {
    // NaN fails the first comparison, so isfinite is needed only for infinity.
    OV_CHECK(width > 0.0f && std::isfinite(width), "%s: width %g must be positive and finite", call, (double)width);
}

// Capacity is counted per kind, but a full queue flushes all of them. The flush leaves the count
// at 0 whether it drew or dropped the shapes, so there is a free slot afterwards. Centre and
// rotation are copied, and the caller's arrays can be reused at once.
static void push_fill(uint32_t kind, const float* center, float sx, float sy, float sz, const float* rot,
                      uint32_t color) {
    if (s_shape.fill_count[kind] == OV_SHAPE_FILL_CAPACITY) ov_shape_flush();
    ov_shape_fill_instance_t* r = &s_shape.fill[kind][s_shape.fill_count[kind]++];
    memcpy(r->center, center, 12);
    r->scale[0] = sx;
    r->scale[1] = sy;
    r->scale[2] = sz;
    memcpy(r->rot, rot ? rot : k_identity_rot, 16);
    r->color = color;
}

// The width is checked before a slot is taken, and call puts the public function's name into the
// message.
static void push_wire(uint32_t kind, const float* center, float sx, float sy, float sz, const float* rot,
                      float width, uint32_t color, const char* call) {
    check_width(width, call);
    if (s_shape.wire_count[kind] == OV_SHAPE_WIRE_CAPACITY) ov_shape_flush();
    ov_shape_wire_instance_t* r = &s_shape.wire[kind][s_shape.wire_count[kind]++];
    memcpy(r->center, center, 12);
    r->scale[0] = sx;
    r->scale[1] = sy;
    r->scale[2] = sz;
    r->scale[3] = width;
    memcpy(r->rot, rot ? rot : k_identity_rot, 16);
    r->color = color;
}

// A rectangle has no depth, so the third scale is a neutral 1.
void ov_shape_rect(const float* center, const float* size2, const float* rot, uint32_t color) {
    push_fill(OV_SHAPE_RECT, center, size2[0], size2[1], 1.0f, rot, color);
}

void ov_shape_box(const float* center, const float* size3, const float* rot, uint32_t color) {
    push_fill(OV_SHAPE_BOX, center, size3[0], size3[1], size3[2], rot, color);
}

// The radius scales x and z while y stays 1, so an unrotated disc lies in the xz plane.
void ov_shape_disc(const float* center, float radius, const float* rot, uint32_t color) {
    push_fill(OV_SHAPE_DISC, center, radius, 1.0f, radius, rot, color);
}

void ov_shape_sphere(const float* center, float radius, const float* rot, uint32_t color) {
    push_fill(OV_SHAPE_SPHERE, center, radius, radius, radius, rot, color);
}

void ov_shape_cylinder(const float* center, float radius, float height, const float* rot, uint32_t color) {
    push_fill(OV_SHAPE_CYLINDER, center, radius, height, radius, rot, color);
}

// The y scale is half the straight part between the caps, not the full height as for a cylinder.
// Height 4 with radius 1 gives 1; height 1.5 with radius 1 gives -0.25, which is clamped to 0 so
// that the caps meet.
void ov_shape_capsule(const float* center, float radius, float height, const float* rot, uint32_t color) {
    const float half = (height - 2.0f * radius) / 2.0f;
    push_fill(OV_SHAPE_CAPSULE, center, radius, half > 0.0f ? half : 0.0f, radius, rot, color);
}

// The outline calls pass the same scales as their filled counterparts, so both versions of a shape
// line up when given the same arguments.
void ov_shape_rect_wire(const float* center, const float* size2, const float* rot, float width, uint32_t color) {
    push_wire(OV_SHAPE_RECT, center, size2[0], size2[1], 1.0f, rot, width, color, "ov_shape_rect_wire");
}

void ov_shape_box_wire(const float* center, const float* size3, const float* rot, float width, uint32_t color) {
    push_wire(OV_SHAPE_BOX, center, size3[0], size3[1], size3[2], rot, width, color, "ov_shape_box_wire");
}

void ov_shape_disc_wire(const float* center, float radius, const float* rot, float width, uint32_t color) {
    push_wire(OV_SHAPE_DISC, center, radius, 1.0f, radius, rot, width, color, "ov_shape_disc_wire");
}

void ov_shape_sphere_wire(const float* center, float radius, const float* rot, float width, uint32_t color) {
    push_wire(OV_SHAPE_SPHERE, center, radius, radius, radius, rot, width, color, "ov_shape_sphere_wire");
}

void ov_shape_cylinder_wire(const float* center, float radius, float height, const float* rot, float width,
                            uint32_t color) {
    push_wire(OV_SHAPE_CYLINDER, center, radius, height, radius, rot, width, color, "ov_shape_cylinder_wire");
}

void ov_shape_capsule_wire(const float* center, float radius, float height, const float* rot, float width,
                           uint32_t color) {
    // Height 2 with radius 1 leaves 0 here and goes to the sphere queue. Anyone looking at the
    // queues will then find it under that kind and not under capsules.
    const float half = (height - 2.0f * radius) * 0.5f;
    // Without a straight part the outline is the sphere's, not two collapsed profiles.
    if (half > 0.0f)
        push_wire(OV_SHAPE_CAPSULE, center, radius, half, radius, rot, width, color, "ov_shape_capsule_wire");
    else
        push_wire(OV_SHAPE_SPHERE, center, radius, radius, radius, rot, width, color, "ov_shape_capsule_wire");
}

// Corners are stored in world space with no instance transform. Room is checked for all three at
// once, so a flush never splits a triangle.
void ov_shape_triangle(const float* a, const float* b, const float* c, uint32_t color) {
    if (s_shape.batch_count + 3 > OV_SHAPE_BATCH_CAPACITY) ov_shape_flush();
    ov_shape_batch_vertex_t* v = s_shape.batch + s_shape.batch_count;
    memcpy(v[0].position, a, 12);
    memcpy(v[1].position, b, 12);
    memcpy(v[2].position, c, 12);
    v[0].color = v[1].color = v[2].color = color;
    s_shape.batch_count += 3;
}

// Gathers the corners into the flat array that ov_shape_stroke expects and closes it. If a and b
// coincide, the duplicate is skipped and a single open segment from a to c remains.
void ov_shape_triangle_stroke(const float* a, const float* b, const float* c, float width, uint32_t color) {
    float pts[9];
    memcpy(pts, a, 12);
    memcpy(pts + 3, b, 12);
    memcpy(pts + 6, c, 12);
    ov_shape_stroke(pts, 3, 1, width, color);
}

// Width sits directly after the first endpoint, so the layout can read both as one 4-float
// attribute. The endpoints are queued as given, without the duplicate test that strokes have.
void ov_shape_line(const float* a, const float* b, float width, uint32_t color) {
    check_width(width, "ov_shape_line");
    if (s_shape.line_count == OV_SHAPE_LINE_CAPACITY) ov_shape_flush();
    ov_shape_line_instance_t* r = &s_shape.line[s_shape.line_count++];
    memcpy(r->a, a, 12);
    r->width = width;
    memcpy(r->b, b, 12);
    r->color = color;
}

// Exact equality with no tolerance: points that differ by the smallest step still make a segment.
static inline uint8_t same_point(const float* p, const float* q) { return p[0] == q[0] && p[1] == q[1] && p[2] == q[2]; }

// Each record carries both neighbours, so a flush in the middle of a long polyline loses no join.
static void push_stroke(const float* prev, float width, const float* a, const float* b, const float* next,
                        uint32_t color) {
    if (s_shape.stroke_count == OV_SHAPE_STROKE_CAPACITY) ov_shape_flush();
    ov_shape_stroke_instance_t* r = &s_shape.stroke[s_shape.stroke_count++];
    memcpy(r->prev, prev, 12);
    r->width = width;
    memcpy(r->a, a, 12);
    memcpy(r->b, b, 12);
    memcpy(r->next, next, 12);
    r->color = color;
}

// Turns a polyline into one record per segment, skipping repeated points. Open A, B, C gives A-B
// with neighbours A and C, then B-C with neighbours A and C. Closed, it gives A-B with neighbours
// C and C, B-C with A and A, and C-A with B and B.
void ov_shape_stroke(const float* points, uint32_t count, uint8_t closed, float width, uint32_t color) {
    OV_CHECK(!(count > 0 && !points), "ov_shape_stroke: null points with count %u", count);
    // Runs before the early return for short input, so even a single non-finite point traps
    // although nothing would be drawn.
    for (uint32_t i = 0; i < 3 * count; i++)
        OV_CHECK(std::isfinite(points[i]), "ov_shape_stroke: point %u has a non-finite coordinate", i / 3);
    check_width(width, "ov_shape_stroke");
    if (count < 2) return;
#define P(i) (points + 3 * (i))
    uint32_t n = count;
    // Drops trailing copies of the first point, since the closing segment leads back there anyway:
    // closed A, B, C, A is treated as A, B, C.
    if (closed) {
        while (n >= 2 && same_point(P(n - 1), P(0))) n--;
        if (n < 2) return;
    }
    // f becomes the first point that differs from point 0. If there is none, all the points
    // coincide and there is no segment to draw.
    uint32_t f = 1;
    while (f < n && same_point(P(f), P(0))) f++;
    if (f == n) return;
    // Closing needs a point after f that differs from it. With just two distinct ends the closing
    // segment would retrace the first, so such input is drawn as an open line.
    uint8_t drawn_closed = 0;
    if (closed)
        for (uint32_t k = f + 1; k < n && !drawn_closed; k++) drawn_closed = !same_point(P(k), P(f));

    // An open line starts with its first point as its own predecessor, so there is no real
    // neighbour to join; a closed one looks back to the last point.
    uint32_t a = 0, b = f, prev = drawn_closed ? n - 1 : 0;
    for (;;) {
        uint32_t next = b + 1;
        while (next < n && same_point(P(next), P(b))) next++;
        const uint8_t has_next = next < n;
        // After the last point a closed line continues to point 0, while an open one repeats its
        // end point.
        if (!has_next) next = drawn_closed ? 0 : b;
        push_stroke(P(prev), width, P(a), P(b), P(next), color);
        if (!has_next) break;
        prev = a;
        a = b;
        b = next;
    }
    // The loop ends with a and b on the last segment, so this one runs from b back to the start.
    // Its following neighbour is f and not point 1, which may be a copy of point 0.
    if (drawn_closed) push_stroke(P(a), width, P(b), P(0), P(f), color);
#undef P
}

// ---------------------------------------------------------------- views for tests

void ov_shape_queue_counts(ov_shape_queue_counts_t* out) {
    // Gives what is waiting at this moment; a flush, including one set off by a setter or a full
    // queue, brings the counts back to 0.
    OV_CHECK(out, "ov_shape_queue_counts: null out");
    memcpy(out->fill, s_shape.fill_count, sizeof(out->fill));
    memcpy(out->wire, s_shape.wire_count, sizeof(out->wire));
    out->batch = s_shape.batch_count;
    out->stroke = s_shape.stroke_count;
    out->line = s_shape.line_count;
}

// This and the queue views below return pointers into the live state, not copies, so later calls
// change what they show. Only entries below the counts from ov_shape_queue_counts are current.
const ov_shape_draw_block_t* ov_shape_draw_block(void) { return &s_shape.draw; }
const ov_shape_stroke_instance_t* ov_shape_stroke_queue(void) { return s_shape.stroke; }

const ov_shape_wire_instance_t* ov_shape_wire_queue(uint32_t kind) {
    OV_CHECK(kind < OV_SHAPE_KIND_COUNT, "ov_shape_wire_queue: kind %u", kind);
    return s_shape.wire[kind];
}

const ov_shape_fill_instance_t* ov_shape_fill_queue(uint32_t kind) {
    OV_CHECK(kind < OV_SHAPE_KIND_COUNT, "ov_shape_fill_queue: kind %u", kind);
    return s_shape.fill[kind];
}
