/*
 * Turns the draw infos attached to elements into one record per element: an accumulated matrix,
 * opacity, depth and z. Infos come from a static table or the frame arena and reach the builder
 * through an element's user data pointers. The builder walks parents before children, writes each
 * record at the element's id-table slot and stamps that slot with the frame, which lookups by slot
 * then rely on. ui_draw_info_init must run before the static table is handed out, because until
 * then its scales and opacities are zero.
 */
#include <cmath>
#include <cstring>

#include "engine/core/trap.h"
#include "engine/ui/ui_internal.h"


// One entry per possible uint8_t key, so a batch key cannot index out of range. Callers with the
// same key share the entry, so a write through one pointer reaches all of them.
static ov_ui_draw_info_t s_static_infos[256];

// Leaves flags at zero, so the record builder applies neither transform nor opacity until a caller
// sets the bits.
static void info_identity(ov_ui_draw_info_t* d, uint8_t key, void* data) {
    memset(d, 0, sizeof(*d));
    d->data = data;
    d->batch_key = key;
    d->scale[0] = d->scale[1] = d->scale[2] = 1.0f;
    d->opacity = 1.0f;
}

void ui_draw_info_init(void) {
    for (int i = 0; i < 256; ++i) info_identity(&s_static_infos[i], (uint8_t)i, nullptr);
}

ov_ui_draw_info_t* ov_ui_draw_info(uint8_t batch_key, void* data) {
    // Without data the info depends on the key alone, so the shared entry serves and no arena
    // memory is used.
    if (!data) return &s_static_infos[batch_key];
    ov_ui_draw_info_t* d = (ov_ui_draw_info_t*)ov_arena_alloc(&g_ui_frame_arena, sizeof(ov_ui_draw_info_t), 8);
    info_identity(d, batch_key, data);
    return d;
}

// Allocates even when data is null, since the transform and opacity belong to this call and must
// not land in a shared table entry.
ov_ui_draw_info_t* ov_ui_draw_info_transform(uint8_t batch_key, void* data, const ov_ui_transform_t* t,
                                             float opacity) {
    OV_CHECK(t, "ov_ui_draw_info_transform: null transform");
    for (int i = 0; i < 3; ++i) {
        OV_CHECK(ui_finite(t->translation[i]) && ui_finite(t->rotation[i]),
                 "ov_ui_draw_info_transform: non-finite translation or rotation");
        // A zero scale would flatten an axis and leave the matrix without an inverse. Negative
        // values pass and mirror the element.
        OV_CHECK(ui_finite(t->scale[i]) && t->scale[i] != 0.0f, "ov_ui_draw_info_transform: scale %d is %g", i,
                 (double)t->scale[i]);
    }
    // NaN fails both comparisons, so it is rejected here without a separate finite test.
    OV_CHECK(opacity >= 0.0f && opacity <= 1.0f, "ov_ui_draw_info_transform: opacity %g outside 0..1",
             (double)opacity);
    ov_ui_draw_info_t* d = (ov_ui_draw_info_t*)ov_arena_alloc(&g_ui_frame_arena, sizeof(ov_ui_draw_info_t), 8);
    info_identity(d, batch_key, data);
    d->flags = OV_UI_DRAW_TRANSFORM | OV_UI_DRAW_OPACITY;
    memcpy(d->translation, t->translation, sizeof(d->translation));
    memcpy(d->rotation, t->rotation, sizeof(d->rotation));
    memcpy(d->scale, t->scale, sizeof(d->scale));
    d->opacity = opacity;
    return d;
}

// ---------------------------------------------------------------------------
// Element records

static void mat_identity(float m[16]) {
    memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// Column-major product a * b, with row and column stored at column * 4 + row. Summing into r first
// lets out be the same array as a or b, which the callers below depend on.
static void mat_mul(const float a[16], const float b[16], float out[16]) {
    float r[16];
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
            r[c * 4 + row] = a[0 * 4 + row] * b[c * 4 + 0] + a[1 * 4 + row] * b[c * 4 + 1] +
                             a[2 * 4 + row] * b[c * 4 + 2] + a[3 * 4 + row] * b[c * 4 + 3];
    memcpy(out, r, sizeof(r));
}

// T(c + t) * Rx * Ry * Rz * S * T(-c), column vectors.
static void local_transform(const ov_ui_draw_info_t* d, float cx, float cy, float out[16]) {
    // Each product appends a factor on the right, so the last one appended acts on a point first.
    // With center (50, 20), scale 2 and no rotation or translation, point (60, 20) becomes (10,
    // 0), then (20, 0), then (70, 20).
    float m[16], r[16];
    mat_identity(m);
    m[12] = cx + d->translation[0];
    m[13] = cy + d->translation[1];
    m[14] = d->translation[2];
    // Angles are in radians, as sinf and cosf expect.
    float sx = sinf(d->rotation[0]), cxr = cosf(d->rotation[0]);
    mat_identity(r);
    r[5] = cxr;
    r[6] = sx;
    r[9] = -sx;
    r[10] = cxr;
    mat_mul(m, r, m);
    float sy = sinf(d->rotation[1]), cyr = cosf(d->rotation[1]);
    mat_identity(r);
    r[0] = cyr;
    r[2] = -sy;
    r[8] = sy;
    r[10] = cyr;
    mat_mul(m, r, m);
    float sz = sinf(d->rotation[2]), czr = cosf(d->rotation[2]);
    mat_identity(r);
    r[0] = czr;
    r[1] = sz;
    r[4] = -sz;
    r[5] = czr;
    mat_mul(m, r, m);
    mat_identity(r);
    r[0] = d->scale[0];
    r[5] = d->scale[1];
    r[10] = d->scale[2];
    mat_mul(m, r, m);
    mat_identity(r);
    r[12] = -cx;
    r[13] = -cy;
    mat_mul(m, r, out);
}

// Returns null for an element with neither pointer, which then just inherits its parent's record.
static const ov_ui_draw_info_t* element_info(const ov_lay_element_brief_t* b) {
    const ov_ui_draw_info_t* shared = (const ov_ui_draw_info_t*)b->user_data;
    const ov_ui_draw_info_t* text = (const ov_ui_draw_info_t*)b->text_user_data;
    OV_CHECK(!(shared && text), "ov_ui_build_draw_records: element 0x%08x has shared and text user data", b->id);
    return shared ? shared : text;
}

// Elements are numbered in declaration order, so an element's parent (and a
// floating root's attach element) always comes before it: one pass in element
// order places every element from its parent's finished record.
void ov_ui_build_draw_records(ov_ui_context_t* ctx) {
    OV_CHECK(ctx && ctx->layout && ov_lay_get_current_context() == ctx->layout,
             "ov_ui_build_draw_records: the context's layout is not current");
    ov_lay_context_t* lay = ctx->layout;
    int32_t count = ov_lay_element_count(lay);
    int32_t roots = ov_lay_tree_root_count(lay);
    // Nothing is laid out, but the stamp still advances so that slots from the previous frame stop
    // counting as current.
    if (roots == 0) {
        ctx->frame_stamp++;
        return;
    }
    // Bytes of 0xFF make each int32_t -1, which marks an element as not being a root.
    if (count > 0) memset(ctx->root_index, 0xFF, (size_t)count * sizeof(int32_t));
    for (int32_t r = 0; r < roots; ++r) {
        ov_lay_tree_root_t root = ov_lay_tree_root(lay, r);
        if (root.element_index >= 0 && root.element_index < count) ctx->root_index[root.element_index] = r;
    }
    OV_CHECK(ov_lay_id_table_capacity(lay) == (int32_t)(2 * ctx->max_elements),
             "ov_ui_build_draw_records: id table holds %d items, not twice %u", ov_lay_id_table_capacity(lay),
             ctx->max_elements);
    // Raised before the loop so slots written below get the new value, while slots of vanished
    // elements keep an older one.
    ctx->frame_stamp++;
    for (int32_t i = 0; i < count; ++i) {
        ov_lay_element_brief_t b;
        ov_lay_element_brief(lay, i, &b);
        OV_CHECK(b.slot >= 0, "ov_ui_build_draw_records: element 0x%08x missing from the id table", b.id);
        ov_ui_element_record_t* rec = &ctx->slot_records[b.slot];
        if (ctx->root_index[i] >= 0) {
            ov_lay_tree_root_t root = ov_lay_tree_root(lay, ctx->root_index[i]);
            if (root.parent_id != 0) {
                int32_t p = ov_lay_id_element_index(lay, root.parent_id);
                OV_CHECK(p >= 0 && p < i, "ov_ui_build_draw_records: floating root %d has no earlier parent", i);
                *rec = ctx->slot_records[ov_lay_element_slot(lay, p)];
                rec->depth = (int16_t)(rec->depth + 1);
            } else {
                mat_identity(rec->matrix);
                rec->opacity = 1.0f;
                rec->depth = 0;
            }
            // Replaces any z copied from the attach element. Descendants receive this value
            // through their parent's record.
            rec->z = root.z_index;
        } else {
            OV_CHECK(b.parent >= 0 && b.parent < i, "ov_ui_build_draw_records: element %d has no earlier parent", i);
            *rec = ctx->slot_records[b.parent_slot];
            rec->depth = (int16_t)(rec->depth + 1);
        }
        const ov_ui_draw_info_t* d = element_info(&b);
        if (d && (d->flags & OV_UI_DRAW_TRANSFORM)) {
            ov_lay_box_t box;
            OV_CHECK(ov_lay_id_bounds(lay, b.id, &box), "ov_ui_build_draw_records: no bounds for 0x%08x", b.id);
            float local[16];
            // The pivot is the center of the laid-out box: x 10 and width 100 give 60.
            local_transform(d, box.x + box.width / 2, box.y + box.height / 2, local);
            // The parent's matrix stays on the left, so the element's own transform acts first, in
            // layout coordinates.
            mat_mul(rec->matrix, local, rec->matrix);
        }
        // Opacity multiplies down the tree: 0.5 inside 0.5 gives 0.25.
        if (d && (d->flags & OV_UI_DRAW_OPACITY)) rec->opacity *= d->opacity;
        ctx->slot_clip[b.slot] = b.clip_element_id;
        ctx->slot_stamp[b.slot] = ctx->frame_stamp;
    }
    for (int32_t c = 0; c < ctx->commands.length; ++c) {
        ov_lay_render_command_t* cmd = &ctx->commands.items[c];
        if (cmd->type != OV_LAY_CMD_SCISSOR_START) continue;
        ov_lay_element_brief_t b;
        // A scissor command whose index does not lead to an element with the command's id gets -1,
        // so the index cannot select another element's record.
        if (!ov_lay_element_brief(lay, cmd->element_index, &b) || b.id != cmd->id) cmd->element_index = -1;
    }
}

// Converts an element index to a slot. The frame stamp is not consulted, so the reference shows
// whatever was last written there.
const ov_ui_element_record_t& ov_ui_element_records_t::operator[](int32_t index) const {
    int32_t k = ov_lay_element_slot(layout, index);
    OV_CHECK(k >= 0, "ov_ui_element_records: element %d has no id-table item", index);
    return by_slot[k];
}

// Returns a slot only if the latest build stamped it; an id left in the table from an earlier
// frame gives -1.
int32_t ui_laid_out_slot(ov_ui_context_t* ctx, uint32_t id) {
    if (!ctx->layout || id == 0) return -1;
    int32_t k = ov_lay_id_slot(ctx->layout, id);
    if (k < 0 || ctx->slot_stamp[k] != ctx->frame_stamp) return -1;
    return k;
}
