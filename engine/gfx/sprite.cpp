// Sprite batcher: region polygons, tinted meshes and nine-slices into the frame arenas.
#include "engine/gfx/sprite.h"

#include <cmath>
#include <cstring>

#include "engine/core/hash.h"
#include "engine/core/trap.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/material.h"
#include "engine/resource/atlas.h"
#include "engine/resource/resource.h"

// One vertex array for one arrangement of material parameters, shared by materials whose
// signatures match.
struct sprite_cache_entry_t {
    uint64_t signature;
    uint32_t vertex_array;
};

// State of the current material, valid for the gfx frame in which ov_sprite_begin ran. A zero
// pipeline means draws return 0 without drawing.
static struct {
    uint32_t material;
    ov_material_t* record;
    uint32_t program;
    uint32_t pipeline;
    uint32_t vertex_array;
    uint32_t stride;
    uint64_t frame;
    uint8_t begun;
    uint32_t texture_hash;
    sprite_cache_entry_t cache[OV_SPRITE_CACHE_SIZE];
    uint32_t cache_count;
} g_sprite;

// ---------------------------------------------------------------- setup

static uint32_t sprite_vertex_array(const ov_material_t* m) {
    // The count takes the low four bits and each location the next four: two parameters at
    // locations 4 and 5 give 2 + 64 + 1280 = 1346, or 0x542.
    uint64_t sig = m->param_count;
    for (uint32_t k = 0; k < m->param_count; k++) sig += (uint64_t)m->param_location[k] << (4 + 4 * k);
    // Picks a dead entry to refill in case no live one matches. The first dead entry is taken, but
    // one that already carried this signature is preferred, which avoids leaving two entries for
    // the same layout.
    int32_t reuse = -1;
    for (uint32_t i = 0; i < g_sprite.cache_count; i++) {
        sprite_cache_entry_t* e = &g_sprite.cache[i];
        if (ov_gfx_vertex_array_valid(e->vertex_array)) {
            if (e->signature == sig) return e->vertex_array;
        } else if (reuse < 0 || (e->signature == sig && g_sprite.cache[reuse].signature != sig)) {
            reuse = (int32_t)i;
        }
    }
    if (reuse < 0) {
        OV_CHECK(g_sprite.cache_count < OV_SPRITE_CACHE_SIZE,
                 "ov_sprite_begin: more than %d sprite vertex layouts in use", OV_SPRITE_CACHE_SIZE);
        reuse = (int32_t)g_sprite.cache_count++;
    }
    ov_gfx_vertex_layout_desc_t l;
    memset(&l, 0, sizeof l);
    // These three attributes mirror write_vertex: position at byte 0, texture coordinates at 12 as
    // normalised 16-bit values, colour at 16.
    l.attrs[0] = {0, OV_GFX_ATTR_F32, 3, 0, 0};
    l.attrs[1] = {3, OV_GFX_ATTR_U16, 2, 1, 12};
    l.attrs[2] = {2, OV_GFX_ATTR_U8, 4, 1, 16};
    l.count = 3;
    for (uint32_t k = 0; k < m->param_count; k++) {
        uint8_t loc = m->param_location[k];
        OV_CHECK(loc != 0 && loc != 2 && loc != 3, "ov_sprite_begin: parameter %u uses reserved location %u", k, loc);
        for (uint32_t j = 0; j < k; j++)
            OV_CHECK(m->param_location[j] != loc, "ov_sprite_begin: parameters %u and %u share location %u", j, k, loc);
        OV_CHECK(l.count < OV_GFX_MAX_ATTRS, "ov_sprite_begin: more than %d attributes", OV_GFX_MAX_ATTRS);
        // Each parameter is four floats, so parameter k starts 16 * k bytes after the fixed part,
        // where write_params puts it.
        l.attrs[l.count++] = {loc, OV_GFX_ATTR_F32, 4, 0, (uint16_t)(OV_SPRITE_VERTEX_BASE + 16 * k)};
    }
    l.stride = (uint16_t)g_sprite.stride;
    // The buffers must be those of the arenas prepare allocates from: 2 for vertices, 0 for
    // indices.
    l.vertex_buffer = g_ov_gfx_frame_arenas[2].buffer;
    l.index_buffer = g_ov_gfx_frame_arenas[0].buffer;
    l.name = "sprite_vi";
    uint32_t va = 0;
    // Without both buffers the result is 0, and sprite_setup then leaves the pipeline at 0 too.
    if (l.vertex_buffer && l.index_buffer) va = ov_gfx_create_vertex_array(&l);
    g_sprite.cache[reuse].signature = sig;
    g_sprite.cache[reuse].vertex_array = va;
    return va;
}

static void sprite_setup(uint32_t material, ov_material_t* m) {
    OV_CHECK(g_ov_gfx_frame_arenas[0].capacity && g_ov_gfx_frame_arenas[2].capacity,
             "ov_sprite_begin: frame arenas 0 and 2 need capacity");
    g_sprite.material = material;
    g_sprite.record = m;
    g_sprite.program = m->program;
    // Set before sprite_vertex_array runs, because that function reads the stride from the shared
    // state.
    g_sprite.stride = OV_SPRITE_VERTEX_BASE + 16u * m->param_count;
    g_sprite.pipeline = 0;
    g_sprite.vertex_array = 0;
    if (m->program && ov_gfx_program_ready(m->program)) {
        ov_gfx_pipeline_desc_t pd;
        ov_material_pipeline_desc(material, &pd);
        // Overrides whatever depth comparison the material description supplied.
        pd.depth_compare = 0;
        g_sprite.vertex_array = sprite_vertex_array(m);
        // A pipeline is made only when there is a vertex array, so prepare can test the pipeline
        // alone.
        g_sprite.pipeline = g_sprite.vertex_array ? ov_gfx_create_pipeline(&pd) : 0;
    }
    g_sprite.texture_hash = ov_hash32("u_texture");
    g_sprite.frame = g_ov_gfx_frame_index;
    g_sprite.begun = 1;
}

void ov_sprite_begin(uint32_t material) {
    ov_material_t* m = material ? ov_material_get(material) : nullptr;
    OV_CHECK(m, "ov_sprite_begin: stale material 0x%08X", material);
    OV_CHECK(m->program || g_ov_gfx_context_lost, "ov_sprite_begin: material 0x%08X has no program", material);
    // Repeated calls in a frame are cheap when nothing has changed. A zero pipeline counts as
    // unchanged, so a program that was still linking is tried again in the next frame, or sooner
    // if another material is begun in between.
    if (g_sprite.begun && g_sprite.material == material && g_sprite.program == m->program &&
        g_sprite.frame == g_ov_gfx_frame_index && (!g_sprite.pipeline || ov_gfx_pipeline_valid(g_sprite.pipeline)))
        return;
    sprite_setup(material, m);
}

// Destroys the cached arrays that are still valid before the memset drops their handles. If the
// graphics layer is already down, only the state is cleared.
void ov_sprite_shutdown(void) {
    if (ov_gfx_initialised())
        for (uint32_t i = 0; i < g_sprite.cache_count; i++)
            if (ov_gfx_vertex_array_valid(g_sprite.cache[i].vertex_array))
                ov_gfx_destroy_vertex_array(g_sprite.cache[i].vertex_array);
    memset(&g_sprite, 0, sizeof g_sprite);
}

// ---------------------------------------------------------------- draw preparation

struct sprite_target_t {
    uint8_t* vertices;
    uint32_t* indices;
    // Position of the allocation counted in whole vertices, added to local indices because the
    // draw addresses the shared buffer from its start.
    uint32_t first_vertex;
    uint32_t first_index;
};

// Binds the state for one draw and reserves its arena space. It returns 0, with nothing bound or
// reserved, when the pipeline or the texture page is missing; callers pass that 0 on.
static uint8_t prepare(const char* call, uint32_t page_request, uint32_t v, uint32_t n, sprite_target_t* out) {
    OV_CHECK(g_sprite.begun && g_sprite.frame == g_ov_gfx_frame_index,
             "%s: called outside the frame of the last ov_sprite_begin", call);
    uint32_t page = page_request ? ov_res_handle(page_request) : 0;
    if (!g_sprite.pipeline || !page) return 0;
    bind_pipeline(g_sprite.pipeline);
    ov_gfx_texture_binding_t b = {g_sprite.texture_hash, page, 0};
    ov_material_apply(g_sprite.material, &b, 1);
    ov_gfx_bind_vertex_array(g_sprite.vertex_array);
    OV_CHECK(v && n, "%s: %u vertices and %u indices", call, v, n);
    uint32_t voff, ioff;
    // Aligning to a multiple of the stride makes the division below exact: with a stride of 36,
    // byte offset 288 is vertex 8.
    out->vertices = (uint8_t*)ov_gfx_frame_alloc(2, v * g_sprite.stride, 4 * g_sprite.stride, &voff);
    out->indices = (uint32_t*)ov_gfx_frame_alloc(0, 4 * n, 4, &ioff);
    out->first_vertex = voff / g_sprite.stride;
    out->first_index = ioff / 4;
    return 1;
}

// Call after the vertices and indices have been written, since it issues the draw.
static void finish(const char* call, const sprite_target_t* t, uint32_t v, uint32_t n, uint32_t counter) {
    OV_CHECK(n % 3 == 0, "%s: %u indices is not a whole number of triangles", call, n);
    ov_gfx_draw_indexed(t->first_index, n, v);
    ov_sprite_count_draw(counter);
}

// Copies the per-vertex parameters into vertex i.
static void write_params(const char* call, uint8_t* vtx, const void* params, uint8_t bytes) {
    const ov_material_t* m = g_sprite.record;
    uint32_t p = m->param_count;
    if (!p) return;
    uint8_t* dst = vtx + OV_SPRITE_VERTEX_BASE;
    // Zero bytes selects the material's defaults, even if params is not null. Otherwise the size
    // must match exactly, for instance 32 bytes for two parameters. A material without parameters
    // ignores both arguments.
    if (bytes == 0) {
        OV_CHECK(m->has_param_defaults, "%s: material has no parameter defaults and no values were given", call);
        memcpy(dst, m->param_default, 16 * p);
        return;
    }
    OV_CHECK(bytes == 16 * p, "%s: %u parameter bytes for %u parameters", call, bytes, p);
    OV_CHECK(params, "%s: null parameter values", call);
    memcpy(dst, params, bytes);
}

static void write_vertex(uint8_t* vtx, const float pos[3], uint16_t u, uint16_t v, uint32_t color) {
    memcpy(vtx, pos, 12);
    memcpy(vtx + 12, &u, 2);
    memcpy(vtx + 14, &v, 2);
    memcpy(vtx + 16, &color, 4);
}

static void ready_atlas(const char* call, uint32_t atlas) {
    OV_CHECK(atlas, "%s: atlas 0", call);
    OV_CHECK(ov_res_is_ready(atlas), "%s: atlas request %u is not ready", call, atlas);
}

// ---------------------------------------------------------------- draws

uint8_t ov_sprite_draw(uint32_t atlas, uint32_t region, const float* m, float pivot_x, float pivot_y, uint32_t color,
                       uint8_t flags, const void* params, uint8_t param_bytes) {
    static const char* call = "ov_sprite_draw";
    OV_CHECK(m, "%s: null transform", call);
    ready_atlas(call, atlas);
    ov_atlas_region_view_t view;
    ov_atlas_region_info(atlas, region, &view);
    const ov_atlas_region_t* r = view.region;
    // A region without triangles has nothing to draw.
    if (!r->vertex_count || !r->index_count) return 0;
    sprite_target_t t;
    if (!prepare(call, view.page_texture, r->vertex_count, r->index_count, &t)) return 0;
    // The pivot is a fraction of the region's size, turned into the units of the positions: 0.5 of
    // 200 pixels at scale 0.5 is 50.
    float px = pivot_x * (float)r->pixel_width * view.scale, py = pivot_y * (float)r->pixel_height * view.scale;
    float fx = (flags & OV_SPRITE_FLIP_X) ? -1.0f : 1.0f, fy = (flags & OV_SPRITE_FLIP_Y) ? -1.0f : 1.0f;
    // The pivot is mirrored along with the vertices, so it still lands on the transform's origin.
    // With pivot 50, a vertex at 100 ends at 50 unflipped and at -100 + 50 = -50 flipped.
    px *= fx;
    py *= fy;
    for (uint32_t i = 0; i < r->vertex_count; i++) {
        float x = view.positions[2 * i] * fx, y = view.positions[2 * i + 1] * fy;
        float pos[3];
        // The matrix is column-major and the sprite lies at z = 0, so the third column is not
        // needed. The transformed pivot is subtracted from the transformed vertex.
        for (int c = 0; c < 3; c++) pos[c] = m[c] * x + m[4 + c] * y + m[12 + c] - (m[c] * px + m[4 + c] * py);
        uint8_t* vtx = t.vertices + i * g_sprite.stride;
        write_vertex(vtx, pos, view.uvs[2 * i], view.uvs[2 * i + 1], color);
        write_params(call, vtx, params, param_bytes);
    }
    // Rebases the region's own indices: index 2 with first_vertex 8 becomes 10.
    for (uint32_t k = 0; k < r->index_count; k++) t.indices[k] = t.first_vertex + view.indices[k];
    finish(call, &t, r->vertex_count, r->index_count, OV_SPRITE_COUNTER_SPRITE);
    return 1;
}

uint8_t ov_sprite_draw_mesh(uint32_t atlas, uint32_t region, const float* positions, uint32_t vertex_count,
                            const uint16_t* indices, uint32_t index_count, const float* m, uint32_t color,
                            const void* params, uint8_t param_bytes) {
    static const char* call = "ov_sprite_draw_mesh";
    OV_CHECK(positions && indices && m, "%s: null positions, indices or transform", call);
    // 65536 vertices is the most that 16-bit indices can reach.
    OV_CHECK(vertex_count >= 1 && vertex_count <= 65536, "%s: vertex count %u outside 1..65536", call, vertex_count);
    // The upper bound keeps the 4 * n bytes in prepare within 32 bits. A count of 0 passes here
    // but traps in prepare once a pipeline and page exist.
    OV_CHECK(index_count % 3 == 0 && index_count < (1u << 30), "%s: index count %u", call, index_count);
    ready_atlas(call, atlas);
    ov_atlas_region_view_t view;
    ov_atlas_region_info(atlas, region, &view);
    const ov_atlas_region_t* r = view.region;
    // The mesh is filled from a single point of the page, the average of the region's texture
    // coordinates, so its look comes from that sample and the colour. Coordinates 0, 65535, 0,
    // 65535 average to 32767; a region without vertices uses 0.
    uint64_t su = 0, sv = 0;
    for (uint32_t i = 0; i < r->vertex_count; i++) {
        su += view.uvs[2 * i];
        sv += view.uvs[2 * i + 1];
    }
    uint16_t u = r->vertex_count ? (uint16_t)(su / r->vertex_count) : 0;
    uint16_t v = r->vertex_count ? (uint16_t)(sv / r->vertex_count) : 0;
    // Checked before anything is reserved. An index beyond the mesh would pick up vertices of
    // another draw in the shared arena.
    for (uint32_t k = 0; k < index_count; k++)
        OV_CHECK(indices[k] < vertex_count, "%s: index %u is %u, beyond %u vertices", call, k, indices[k],
                 vertex_count);
    sprite_target_t t;
    if (!prepare(call, view.page_texture, vertex_count, index_count, &t)) return 0;
    for (uint32_t i = 0; i < vertex_count; i++) {
        float x = positions[2 * i], y = positions[2 * i + 1];
        float pos[3];
        for (int c = 0; c < 3; c++) pos[c] = m[c] * x + m[4 + c] * y + m[12 + c];
        uint8_t* vtx = t.vertices + i * g_sprite.stride;
        write_vertex(vtx, pos, u, v, color);
        write_params(call, vtx, params, param_bytes);
    }
    for (uint32_t k = 0; k < index_count; k++) t.indices[k] = t.first_vertex + indices[k];
    finish(call, &t, vertex_count, index_count, OV_SPRITE_COUNTER_MESH);
    return 1;
}

uint8_t ov_sprite_draw_nine_slice(uint32_t atlas, uint32_t region, const float* m, float width, float height,
                                  float pivot_x, float pivot_y, const uint16_t* insets, float inset_scale,
                                  uint32_t color, uint8_t flags, const void* params, uint8_t param_bytes) {
    static const char* call = "ov_sprite_draw_nine_slice";
    ready_atlas(call, atlas);
    OV_CHECK(m, "%s: null transform", call);
    OV_CHECK(std::isfinite(width) && std::isfinite(height) && std::isfinite(pivot_x) && std::isfinite(pivot_y) &&
                 std::isfinite(inset_scale),
             "%s: width, height, pivots or inset scale not finite", call);
    OV_CHECK(width >= 0.0f && height >= 0.0f, "%s: negative size %g x %g", call, (double)width, (double)height);
    OV_CHECK(inset_scale > 0.0f, "%s: inset scale %g is not above 0", call, (double)inset_scale);
    ov_atlas_region_view_t view;
    ov_atlas_region_info(atlas, region, &view);
    const ov_atlas_region_t* r = view.region;
    OV_CHECK(!r->aux_a && !r->aux_b && !r->aux_flag, "%s: region %u is not a plain region", call, region);
    const uint32_t W = r->pixel_width, H = r->pixel_height;
    OV_CHECK(W && H, "%s: region %u has no pixel size", call, region);
    // The caller's insets replace the region's own. The order is left, right, top, bottom, in
    // region pixels.
    const uint16_t* in = insets ? insets : r->insets;
    const float left = in[0], right = in[1], top = in[2], bottom = in[3];
    // The strict comparison leaves at least one pixel for the middle column and row.
    OV_CHECK(in[0] + in[1] < W && in[2] + in[3] < H, "%s: insets %u,%u,%u,%u do not fit %ux%u", call, in[0], in[1],
             in[2], in[3], W, H);
    if (!r->vertex_count) return 0;
    const float b = inset_scale * view.scale;
    float cl = left * b, cr = right * b, rb = bottom * b, rt = top * b;
    // Borders wider than the target shrink in proportion. Insets 20 and 30 with b = 1 and width 25
    // give k = 0.5, so 10 and 15, and the middle column has no width. The divisor is above 0 here
    // because it exceeds a width that is not negative.
    if ((left + right) * b > width) {
        float k = width / ((left + right) * b);
        cl *= k;
        cr *= k;
    }
    if ((top + bottom) * b > height) {
        float k = height / ((top + bottom) * b);
        rb *= k;
        rt *= k;
    }
    const float xs[4] = {0.0f, cl, width - cr, width};
    // Runs from the bottom edge upwards, hence the bottom inset first.
    const float ys[4] = {0.0f, rb, height - rt, height};
    // The bounding box of the region's texture coordinates stands for the whole pixel rectangle.
    uint32_t umin = 65535, umax = 0, vmin = 65535, vmax = 0;
    for (uint32_t i = 0; i < r->vertex_count; i++) {
        uint32_t u = view.uvs[2 * i], v = view.uvs[2 * i + 1];
        umin = u < umin ? u : umin;
        umax = u > umax ? u : umax;
        vmin = v < vmin ? v : vmin;
        vmax = v > vmax ? v : vmax;
    }
    const uint32_t du = umax - umin, dv = vmax - vmin;
    // Converts pixel insets to texture units: 10 of 100 pixels over a span of 6000 is 600. The
    // product of two 16-bit values fits in 32 bits. Insets here are not shrunk by k, so tight
    // borders are squeezed rather than cropped.
    const uint16_t us[4] = {(uint16_t)umin, (uint16_t)(umin + in[0] * du / W), (uint16_t)(umax - in[1] * du / W),
                            (uint16_t)umax};
    // Goes from vmax down to vmin so that vs[j] pairs with ys[j], which rises from the bottom.
    const uint16_t vs[4] = {(uint16_t)vmax, (uint16_t)(vmax - in[3] * dv / H), (uint16_t)(vmin + in[2] * dv / H),
                            (uint16_t)vmin};
    const float fx = (flags & OV_SPRITE_FLIP_X) ? -1.0f : 1.0f, fy = (flags & OV_SPRITE_FLIP_Y) ? -1.0f : 1.0f;
    float O[3];
    // Where the slice's corner lands after the pivot is taken off. The pivot is a fraction of the
    // requested size, not of the region's, and is mirrored with the grid.
    for (int c = 0; c < 3; c++) O[c] = m[12 + c] - m[c] * (pivot_x * width * fx) - m[4 + c] * (pivot_y * height * fy);
    sprite_target_t t;
    // A 4 x 4 grid has 16 vertices, and its nine cells take six indices each, 54 in all.
    if (!prepare(call, view.page_texture, 16, 54, &t)) return 0;
    for (uint32_t j = 0; j < 4; j++)
        for (uint32_t k = 0; k < 4; k++) {
            float pos[3];
            for (int c = 0; c < 3; c++) pos[c] = m[c] * (fx * xs[k]) + m[4 + c] * (fy * ys[j]) + O[c];
            uint8_t* vtx = t.vertices + (4 * j + k) * g_sprite.stride;
            write_vertex(vtx, pos, us[k], vs[j], color);
            write_params(call, vtx, params, param_bytes);
        }
    uint32_t* o = t.indices;
    for (uint32_t j = 0; j < 3; j++)
        for (uint32_t k = 0; k < 3; k++) {
            // Lower-left corner of the cell before flipping; i + 4 is the vertex one grid row up.
            // With first_vertex 0, the first cell gives triangles 4, 0, 5 and 0, 1, 5.
            uint32_t i = t.first_vertex + 4 * j + k;
            *o++ = i + 4;
            *o++ = i;
            *o++ = i + 5;
            *o++ = i;
            *o++ = i + 1;
            *o++ = i + 5;
        }
    finish(call, &t, 16, 54, OV_SPRITE_COUNTER_NINE_SLICE);
    return 1;
}
