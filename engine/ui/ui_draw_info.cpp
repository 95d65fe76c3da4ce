#include <cmath>
#include <cstring>

#include "engine/core/trap.h"
#include "engine/ui/ui_internal.h"


static ov_ui_draw_info_t s_static_infos[256];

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
    if (!data) return &s_static_infos[batch_key];
    ov_ui_draw_info_t* d = (ov_ui_draw_info_t*)ov_arena_alloc(&g_ui_frame_arena, sizeof(ov_ui_draw_info_t), 8);
    info_identity(d, batch_key, data);
    return d;
}

ov_ui_draw_info_t* ov_ui_draw_info_transform(uint8_t batch_key, void* data, const ov_ui_transform_t* t,
                                             float opacity) {
    OV_CHECK(t, "ov_ui_draw_info_transform: null transform");
    for (int i = 0; i < 3; ++i) {
        OV_CHECK(ui_finite(t->translation[i]) && ui_finite(t->rotation[i]),
                 "ov_ui_draw_info_transform: non-finite translation or rotation");
        OV_CHECK(ui_finite(t->scale[i]) && t->scale[i] != 0.0f, "ov_ui_draw_info_transform: scale %d is %g", i,
                 (double)t->scale[i]);
    }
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
    float m[16], r[16];
    mat_identity(m);
    m[12] = cx + d->translation[0];
    m[13] = cy + d->translation[1];
    m[14] = d->translation[2];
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

struct walk_entry_t {
    int32_t element;
    int32_t child;
    float matrix[16];
    float opacity;
    int16_t depth;
    uint8_t visited;
};
static_assert(sizeof(walk_entry_t) * OV_UI_WALK_DEPTH <= OV_UI_WALK_SCRATCH, "walk stack exceeds its scratch area");

static const ov_ui_draw_info_t* element_info(const ov_lay_element_view_t* v) {
    const ov_ui_draw_info_t* shared = v->decl ? (const ov_ui_draw_info_t*)v->decl->user_data : nullptr;
    const ov_ui_draw_info_t* text = v->text_config ? (const ov_ui_draw_info_t*)v->text_config->user_data : nullptr;
    OV_CHECK(!(shared && text), "ov_ui_build_draw_records: element 0x%08x has shared and text user data", v->id);
    return shared ? shared : text;
}

void ov_ui_build_draw_records(ov_ui_context_t* ctx) {
    OV_CHECK(ctx && ctx->layout && ov_lay_get_current_context() == ctx->layout,
             "ov_ui_build_draw_records: the context's layout is not current");
    ov_lay_context_t* lay = ctx->layout;
    int32_t count = ov_lay_element_count(lay);
    for (int32_t i = 0; i < count; ++i) {
        ov_ui_element_record_t* r = &ctx->records[i];
        mat_identity(r->matrix);
        r->opacity = 1.0f;
        r->depth = 0;
        r->z = 0;
        ctx->root_index[i] = -1;
    }
    int32_t roots = ov_lay_tree_root_count(lay);
    if (roots == 0) {
        ctx->frame_stamp++;
        return;
    }
    for (int32_t r = 0; r < roots; ++r) {
        ov_lay_tree_root_t root = ov_lay_tree_root(lay, r);
        if (root.element_index >= 0 && root.element_index < count) ctx->root_index[root.element_index] = r;
    }
    walk_entry_t* stack = (walk_entry_t*)ctx->scratch;
    for (int32_t i = 0; i < count; ++i) {
        if (ctx->root_index[i] < 0) continue;
        ov_lay_tree_root_t root = ov_lay_tree_root(lay, ctx->root_index[i]);
        walk_entry_t* top = &stack[0];
        top->element = i;
        top->child = -1;
        top->visited = 0;
        if (root.parent_id != 0) {
            int32_t p = ov_lay_id_element_index(lay, root.parent_id);
            OV_CHECK(p >= 0 && p < i, "ov_ui_build_draw_records: floating root %d has no earlier parent", i);
            memcpy(top->matrix, ctx->records[p].matrix, sizeof(top->matrix));
            top->opacity = ctx->records[p].opacity;
            top->depth = (int16_t)(ctx->records[p].depth + 1);
        } else {
            mat_identity(top->matrix);
            top->opacity = 1.0f;
            top->depth = 0;
        }
        int32_t depth = 1;
        while (depth > 0) {
            walk_entry_t* e = &stack[depth - 1];
            ov_lay_element_view_t v;
            if (!e->visited) {
                e->visited = 1;
                ov_lay_element_view(lay, e->element, &v);
                const ov_ui_draw_info_t* d = element_info(&v);
                if (d && (d->flags & OV_UI_DRAW_TRANSFORM)) {
                    ov_lay_box_t b;
                    OV_CHECK(ov_lay_id_bounds(lay, v.id, &b), "ov_ui_build_draw_records: no bounds for 0x%08x",
                             v.id);
                    float local[16];
                    local_transform(d, b.x + b.width / 2, b.y + b.height / 2, local);
                    mat_mul(e->matrix, local, e->matrix);
                }
                if (d && (d->flags & OV_UI_DRAW_OPACITY)) e->opacity *= d->opacity;
                ov_ui_element_record_t* rec = &ctx->records[e->element];
                memcpy(rec->matrix, e->matrix, sizeof(rec->matrix));
                rec->opacity = e->opacity;
                rec->depth = e->depth;
                rec->z = root.z_index;
                e->child = v.first_child;
                continue;
            }
            if (e->child < 0) {
                --depth;
                continue;
            }
            int32_t c = e->child;
            ov_lay_element_view(lay, c, &v);
            e->child = v.next_sibling;
            OV_CHECK(depth < OV_UI_WALK_DEPTH, "ov_ui_build_draw_records: tree deeper than %d", OV_UI_WALK_DEPTH);
            walk_entry_t* n = &stack[depth++];
            n->element = c;
            n->child = -1;
            n->visited = 0;
            memcpy(n->matrix, e->matrix, sizeof(n->matrix));
            n->opacity = e->opacity;
            n->depth = (int16_t)(e->depth + 1);
        }
    }
    OV_CHECK(ov_lay_id_table_capacity(lay) == (int32_t)(2 * ctx->max_elements),
             "ov_ui_build_draw_records: id table holds %d items, not twice %u", ov_lay_id_table_capacity(lay),
             ctx->max_elements);
    ctx->frame_stamp++;
    for (int32_t i = 0; i < count; ++i) {
        ov_lay_element_view_t v;
        ov_lay_element_view(lay, i, &v);
        int32_t k = ov_lay_id_slot(lay, v.id);
        OV_CHECK(k >= 0, "ov_ui_build_draw_records: element 0x%08x missing from the id table", v.id);
        ctx->slot_records[k] = ctx->records[i];
        ctx->slot_clip[k] = v.clip_element_id;
        ctx->slot_stamp[k] = ctx->frame_stamp;
    }
    for (int32_t c = 0; c < ctx->commands.length; ++c) {
        ov_lay_render_command_t* cmd = &ctx->commands.items[c];
        if (cmd->type != OV_LAY_CMD_SCISSOR_START) continue;
        ov_lay_element_view_t v;
        if (!ov_lay_element_view(lay, cmd->element_index, &v) || v.id != cmd->id) cmd->element_index = -1;
    }
}

int32_t ui_laid_out_slot(ov_ui_context_t* ctx, uint32_t id) {
    if (!ctx->layout || id == 0) return -1;
    int32_t k = ov_lay_id_slot(ctx->layout, id);
    if (k < 0 || ctx->slot_stamp[k] != ctx->frame_stamp) return -1;
    return k;
}
