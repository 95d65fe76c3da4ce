// Draw submission: static, skinned and fx records copied into the frame's lists, ground decals
// and ground shadows, and the culling and batching of the sorted lists into instanced batches.
#include <cmath>
#include <cstring>

#include "engine/core/trap.h"
#include "engine/gfx/skin.h"
#include "game/render/anim_models.h"
#include "game/render/meshtable.h"
#include "game/render/render_internal.h"
#include "game/render/switches.h"

namespace {

// Indexed by surface kind. The value lands above bit 51 of the sort key, so it outranks kind and
// mesh: an ascending sort puts kind 3 (group 0) first and kind 8 (group 8) last. Kinds 1, 2 and 9
// share group 3 and are then ordered by kind.
const uint8_t k_groups[RENDER_SURFACE_KINDS] = {1, 3, 3, 0, 5, 2, 6, 4, 8, 3, 7};

// Used when a caller passes null params. All zeros mean a white tint, no decal, a floor at height
// 0 and shadows left on.
const render_draw_params_t k_no_params = {};

void require_scene(const char* op) { OV_CHECK(g_render.scene_open, "%s: no scene is open", op); }

// A kind beyond the table gets group 15, which sorts after each group in the table.
uint32_t key_group(uint32_t kind) { return kind < RENDER_SURFACE_KINDS ? k_groups[kind] : 15; }

// The input is column-major with its translation in m[12..14]. The output is three rows of four
// with the translation last in each row; the bottom row is dropped, so the matrix must be affine.
void transform_rows(const float m[16], float rows[12]) {
    for (int r = 0; r < 3; r++) {
        rows[4 * r + 0] = m[r];
        rows[4 * r + 1] = m[4 + r];
        rows[4 * r + 2] = m[8 + r];
        rows[4 * r + 3] = m[12 + r];
    }
}

float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Black with alpha in the top byte. The product is truncated, not rounded: 0.74 gives 188. Alpha
// must already lie in 0..1.
uint32_t shadow_colour(float alpha) { return (uint32_t)(alpha * 255.0f) << 24; }

// Every fx quad goes through here: the depth key comes from the scene's view matrix.
void push_quad(float x, float y, float z, float rotation, float w, float h, float mode, float a, uint32_t colour,
               float b) {
    render_state_t& s = g_render;
    // A full list drops the quad silently, so callers get no sign that it is missing.
    if (s.fx_count >= RENDER_MAX_FX) return;
    render_fx_quad_t& q = s.fxs[s.fx_count++];
    const float* v = s.view;
    // Negated view-space z: with a camera looking down negative z it grows with distance, which is
    // the order render_compare_depth sorts on.
    q.depth = -(v[2] * x + v[6] * y + v[10] * z + v[14]);
    q.position[0] = x;
    q.position[1] = y;
    q.position[2] = z;
    q.rotation = rotation;
    q.width = w;
    q.height = h;
    q.mode = mode;
    q.param_a = a;
    q.colour = colour;
    q.param_b = b;
}

// Colour 0 means no decal. The decal also disappears once the origin is more than 0.15 above the
// floor, so a lifted or jumping object leaves none behind.
void ground_decal(const float t[3], const render_draw_params_t* p) {
    if (p->decal_colour == 0 || t[1] - p->floor_height > 0.15f) return;
    // decal_size is a half extent: 0.4 gives a quad 0.8 wide, and an unset size gives 1.2.
    const float size = p->decal_size > 0 ? 2.0f * p->decal_size : 1.2f;
    // The 0.012 lift keeps the quad clear of the floor and above the shadow quads, which are
    // lifted by 0.008.
    push_quad(t[0], p->floor_height + 0.012f, t[2], 0, size, size, (float)RENDER_FX_DECAL,
              p->decal_strength > 0 ? p->decal_strength : 1.0f, p->decal_colour, p->decal_extra);
}

float largest_extent(const float mn[3], const float mx[3]) {
    return std::fmax(mx[0] - mn[0], std::fmax(mx[1] - mn[1], mx[2] - mn[2]));
}

void transform_point(const float m[16], const float p[3], float out[3]) {
    for (int i = 0; i < 3; i++) out[i] = m[i] * p[0] + m[4 + i] * p[1] + m[8 + i] * p[2] + m[12 + i];
}

// Selection scratch of the batchers (indices into the sorted lists).
uint16_t s_selected[RENDER_MAX_STATIC];

}  // namespace

// Adding 0.5 makes the cast round to nearest: 0.5 becomes 128. Input outside 0..1 saturates
// instead of wrapping.
uint8_t render_unit_byte(float v) { return (uint8_t)(clamp01(v) * 255.0f + 0.5f); }

// Writes 56 bytes: 48 of rows, 4 of tint, then four single bytes. The order is a contract with
// whatever reads the instance buffer, so change both together.
void render_write_static_instance(uint8_t* dst, const render_static_draw_t* d) {
    std::memcpy(dst, d->rows, 48);
    std::memcpy(dst + 48, &d->tint, 4);
    const uint8_t b[4] = {d->emission, d->outline, d->glow, d->flag};
    std::memcpy(dst + 52, b, 4);
}

// Writes 68 bytes: the palette coordinates and value sit between the rows and the tint, and the
// last byte is always 0 because skinned draws carry no flag.
void render_write_skinned_instance(uint8_t* dst, const render_skinned_draw_t* d) {
    std::memcpy(dst, d->rows, 48);
    std::memcpy(dst + 48, d->palette, 8);
    std::memcpy(dst + 56, &d->palette_value, 4);
    std::memcpy(dst + 60, &d->tint, 4);
    const uint8_t b[4] = {d->emission, d->outline, d->glow, 0};
    std::memcpy(dst + 64, b, 4);
}

// The static submits end up here. It pushes the decal and ground shadow quads first, then fills
// the next free record. The flag goes unchanged into the instance bytes.
void render_submit_static_ex(uint16_t mesh, const float transform[16], const render_draw_params_t* params,
                             uint8_t flag) {
    require_scene("render_submit_static");
    OV_CHECK(transform, "render_submit_static: null transform");
    render_state_t& s = g_render;
    // Mesh 0 means nothing to draw. Testing it before the slot lookup lets callers pass an unset
    // id, while a bad non-zero id traps below.
    if (mesh == 0 || s.static_count >= RENDER_MAX_STATIC) return;
    const render_draw_params_t* p = params ? params : &k_no_params;
    const render_mesh_slot_t* slot = render_mesh_slot(mesh);
    OV_CHECK(slot, "render_submit_static: mesh id %u out of range", mesh);
    // The glass parameter changes only the kind stored in the key; the shadow tests still look at
    // the mesh's own kind.
    const uint32_t kind = p->glass ? (uint32_t)RENDER_SURFACE_GLASS : (uint32_t)slot->kind;
    const bool contact = render_switch(RENDER_SWITCH_CONTACT);
    const uint32_t index = s.static_count;
    // Only kind 0 meshes that are not drawn as glass may cast; the size and height tests below can
    // still withdraw that.
    uint64_t no_shadow = (p->no_shadow || p->glass || slot->kind != 0) ? 1 : 0;
    const float t[3] = {transform[12], transform[13], transform[14]};

    ground_decal(t, p);

    float wmin[3] = {0, 0, 0}, wmax[3] = {0, 0, 0};
    if (slot->has_bounds) render_transform_aabb(transform, slot->min, slot->max, wmin, wmax);
    // With the contact switch off, only objects whose largest world edge is under 0.25 get a quad
    // here. Those same objects are barred from casting further down, so the blob takes the place
    // of a cast shadow.
    if (!p->no_shadow && !p->glass && slot->kind == 0 && slot->has_bounds &&
        (contact || largest_extent(wmin, wmax) < 0.25f)) {
        // Both push functions read ground_level instead of taking a floor argument, so it has to
        // be set before either call.
        s.ground_level = p->floor_height;
        const float h = wmin[1] - p->floor_height;
        // The shadow is centred under the middle of the box's bottom face, not under the mesh
        // origin, which may lie off to one side.
        const float local[3] = {0.5f * (slot->min[0] + slot->max[0]), slot->min[1], 0.5f * (slot->min[2] + slot->max[2])};
        float anchor[3];
        transform_point(transform, local, anchor);
        // Half the local width times the ground-plane length of the X axis. A box 2 wide at scale
        // 0.5 gives 0.5, and an axis tilted upwards shortens the footprint.
        const float hx = 0.5f * (slot->max[0] - slot->min[0]) * std::sqrt(transform[0] * transform[0] + transform[2] * transform[2]);
        const float hz = 0.5f * (slot->max[2] - slot->min[2]) * std::sqrt(transform[8] * transform[8] + transform[10] * transform[10]);
        if (contact)
            render_push_contact_shadow(anchor[0], anchor[2], hx, hz, std::atan2(transform[2], transform[0]), h);
        else
            render_push_blob_shadow(anchor[0], anchor[2], std::fmax(hx, hz) + 0.05f, 0.5f, h, 0.15f);
    }

    render_static_draw_t& d = s.statics[index];
    transform_rows(transform, d.rows);
    // Tint 0 counts as unset and becomes opaque white.
    d.tint = p->tint ? p->tint : 0xFFFFFFFFu;
    // Emission is stored in eighths, so the byte covers 0..8: an emission of 2.2 is stored as 70.
    // Glow is stored in quarters and covers 0..4. A reader must scale them back by the same
    // factors.
    d.emission = render_unit_byte(p->emission * 0.125f);
    d.outline = render_unit_byte(p->outline);
    d.glow = render_unit_byte(p->glow * 0.25f);
    d.flag = flag;
    d.has_bounds = slot->has_bounds;
    if (slot->has_bounds) {
        std::memcpy(d.min, wmin, sizeof wmin);
        std::memcpy(d.max, wmax, sizeof wmax);
        // Small objects never cast. Objects whose underside is more than 2 above the floor stop
        // casting too, but only while the contact switch is off.
        if (largest_extent(wmin, wmax) < 0.25f || (wmin[1] > p->floor_height + 2.0f && !contact)) no_shadow = 1;
    } else {
        std::memset(d.min, 0, sizeof d.min);
        std::memset(d.max, 0, sizeof d.max);
    }
    // From the low end: index in bits 0..30, no-shadow in bit 31, mesh in 32..47, kind in 48..51,
    // group from 52. Sorting therefore brings equal meshes together, casters first, then in
    // submission order. Index 5, mesh 12, kind 0 and casting gives 0x0010000C00000005.
    d.key = (uint64_t)index | (no_shadow << 31) | ((uint64_t)mesh << 32) | ((uint64_t)(kind & 0xF) << 48) |
            ((uint64_t)key_group(kind) << 52);
    s.static_count++;
}

void render_submit_static(uint16_t mesh, const float transform[16], const render_draw_params_t* params) {
    render_submit_static_ex(mesh, transform, params, 0);
}

// Differs from render_submit_static only in the flag byte, 255 instead of 0.
void render_submit_static_opening(uint16_t mesh, const float transform[16], const render_draw_params_t* params) {
    render_submit_static_ex(mesh, transform, params, 255);
}

// Floor height stays 0 here, so ground shadows are placed for a floor at height 0.
void render_submit_static_plain(uint16_t mesh, const float transform[16], uint32_t tint) {
    render_draw_params_t p = {};
    p.tint = tint;
    render_submit_static_ex(mesh, transform, &p, 0);
}

// The group meshes are drawn with an identity transform, so their vertices must already be in
// world space. An id of 0 marks an empty group, and group 8 gets the same flag as openings.
void levelgeo_draw_groups(const int16_t groups[11]) {
    OV_CHECK(groups, "levelgeo_draw_groups: null groups");
    static const float k_identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const render_draw_params_t white = {0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t g = 0; g < 11; g++) {
        if (groups[g] == 0) continue;
        if (g == 8)
            render_submit_static_ex((uint16_t)groups[g], k_identity, &k_no_params, 255);
        else
            render_submit_static_ex((uint16_t)groups[g], k_identity, &white, 0);
    }
}

// Traps on a full list, where the submit functions below return quietly; they test the count
// first, and a direct caller must do the same.
void render_push_skinned(uint16_t model, const float transform[16], const render_draw_params_t* params,
                         const void* palette_slot) {
    require_scene("render_push_skinned");
    OV_CHECK(transform && palette_slot, "render_push_skinned: null transform or palette");
    render_state_t& s = g_render;
    OV_CHECK(s.skinned_count_frame < RENDER_MAX_SKINNED, "render_push_skinned: skinned list full");
    const render_draw_params_t* p = params ? params : &k_no_params;
    const ov_skin_palette_slot_t* pal = (const ov_skin_palette_slot_t*)palette_slot;
    // One texture is kept for the whole list and the last push wins, so the palettes of a scene
    // have to share a texture.
    s.palette_texture = pal->texture;
    const uint32_t index = s.skinned_count_frame++;
    render_skinned_draw_t& d = s.skinneds[index];
    // Same layout as the static key but with kind and group left at 0, so the skinned list sorts
    // by model, then shadow bit, then index.
    d.key = (uint64_t)index | ((uint64_t)(p->no_shadow ? 1 : 0) << 31) | ((uint64_t)model << 32);
    transform_rows(transform, d.rows);
    d.palette[0] = pal->x;
    d.palette[1] = pal->y;
    d.palette[2] = pal->x2;
    d.palette[3] = pal->y2;
    d.palette_value = pal->value;
    d.tint = p->tint ? p->tint : 0xFFFFFFFFu;
    d.emission = render_unit_byte(p->emission * 0.125f);
    d.outline = render_unit_byte(p->outline);
    d.glow = render_unit_byte(p->glow * 0.25f);
    d.zero = 0;
    const float t[3] = {transform[12], transform[13], transform[14]};
    // Only the X axis is measured, so the transform is taken to be uniformly scaled.
    const float sc = std::sqrt(transform[0] * transform[0] + transform[1] * transform[1] + transform[2] * transform[2]);
    // The culling box is a fixed body size, not derived from the pose: 2.4 wide, from 0.3 below
    // the origin to 2.3 above, times the scale. A pose reaching further can be culled while still
    // partly in view.
    d.min[0] = t[0] - 1.2f * sc;
    d.max[0] = t[0] + 1.2f * sc;
    d.min[2] = t[2] - 1.2f * sc;
    d.max[2] = t[2] + 1.2f * sc;
    d.min[1] = t[1] - 0.3f * sc;
    d.max[1] = t[1] + 2.3f * sc;

    ground_decal(t, p);
    if (p->no_shadow) return;
    s.ground_level = p->floor_height;
    if (render_switch(RENDER_SWITCH_CONTACT)) {
        render_push_contact_shadow(t[0], t[2], 0.2f, 0.2f, 0, t[1] - p->floor_height);
    } else if (s.ground_shadows_on) {
        const float radius = s.blob_radius_factor * sc;
        // The blob fades by half for about every 0.35 of height above the floor; below 0.02 it is
        // not worth a quad.
        const float strength = s.blob_strength * std::exp(-2.0f * std::fmax(t[1] - p->floor_height, 0.0f));
        if (strength >= 0.02f)
            push_quad(t[0], p->floor_height + 0.008f, t[2], 0, 2 * radius, 2 * radius, (float)RENDER_FX_BLOB_SHADOW, 1.0f,
                      shadow_colour(strength), 0);
    }
}

void render_submit_skinned(uint16_t model, const float transform[16], const anim_pose_request_t* pose,
                           const render_draw_params_t* params) {
    require_scene("render_submit_skinned");
    // Capacity is tested before posing, so no palette is made for a draw that would be dropped.
    if (model == 0 || g_render.skinned_count_frame >= RENDER_MAX_SKINNED) return;
    ov_skin_palette_slot_t slot;
    if (!anim_pose_and_palette(model, pose, &slot)) return;
    render_push_skinned(model, transform, params, &slot);
}

// For callers that already hold joint matrices: it skips posing and only uploads them, then joins
// the same path as render_submit_skinned.
void render_submit_skinned_matrices(uint16_t model, const float transform[16], const ov_anim_mat3x4_t* joints,
                                    uint32_t joint_count, const render_draw_params_t* params) {
    require_scene("render_submit_skinned_matrices");
    if (model == 0 || g_render.skinned_count_frame >= RENDER_MAX_SKINNED) return;
    ov_skin_palette_slot_t slot;
    if (!anim_upload_palette(model, joints, joint_count, &slot)) return;
    render_push_skinned(model, transform, params, &slot);
}

void render_submit_skinned_pose(uint16_t model, const float transform[16], const anim_pose_request_t* pose,
                                uint32_t tint) {
    render_draw_params_t p = {};
    p.tint = tint;
    render_submit_skinned(model, transform, pose, &p);
}

void render_submit_fx(const render_fx_t* fx) {
    require_scene("render_submit_fx");
    OV_CHECK(fx, "render_submit_fx: null fx");
    // param_a of 0 or less becomes 1, so a zeroed field means full strength and cannot mean none.
    push_quad(fx->position[0], fx->position[1], fx->position[2], fx->rotation, fx->width, fx->height, (float)fx->mode,
              fx->param_a > 0 ? fx->param_a : 1.0f, fx->colour, fx->param_b);
}

void render_push_contact_shadow(float x, float z, float hx, float hz, float yaw, float height) {
    render_state_t& s = g_render;
    if (!s.ground_shadows_on) return;
    const float h = std::fmax(height, 0.0f);
    // 0.74 at floor level, falling with height; the cut-off at 0.03 is reached about 4.5 above the
    // floor.
    const float alpha = 0.74f * std::exp(-h / 1.4f);
    if (alpha < 0.03f) return;
    // The quad widens with height while param_b, the footprint's share of the quad, shrinks. With
    // hx and hz 0.2 at height 0, grow is 0.3, the quad is 1.0 wide and param_b is 0.4.
    const float sh = std::exp(-h / 0.6f), grow = 0.35f * h + 0.3f;
    push_quad(x, s.ground_level + 0.008f, z, yaw, 2 * (hx + grow), 2 * (hz + grow), (float)RENDER_FX_CONTACT_SHADOW, 1.0f,
              shadow_colour(alpha), std::fmin(hx / (hx + grow), hz / (hz + grow)) * sh);
}

// falloff is the height over which the alpha drops to about 37%. With strength 0.5 and falloff
// 0.15 the quad vanishes about 0.48 above the floor.
void render_push_blob_shadow(float x, float z, float radius, float strength, float height, float falloff) {
    render_state_t& s = g_render;
    if (!s.ground_shadows_on) return;
    const float alpha = strength * std::exp(-std::fmax(height, 0.0f) / falloff);
    if (alpha < 0.02f) return;
    push_quad(x, s.ground_level + 0.008f, z, 0, 2 * radius, 2 * radius, (float)RENDER_FX_BLOB_SHADOW, 1.0f,
              shadow_colour(alpha), 0);
}

// Reads the first eight bytes of a record, so key must stay the first member of the draw structs.
// It compares instead of subtracting because a 64-bit difference does not fit an int.
int render_compare_key(const void* a, const void* b) {
    const uint64_t ka = *(const uint64_t*)a, kb = *(const uint64_t*)b;
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// Larger depth first, so quads come out back to front for blending.
int render_compare_depth(const void* a, const void* b) {
    const float da = ((const render_fx_quad_t*)a)->depth, db = ((const render_fx_quad_t*)b)->depth;
    return da > db ? -1 : (da < db ? 1 : 0);
}

// Expects the list sorted by key: each draw is compared only with the last batch, so an unsorted
// list splits one mesh over many batches. Null planes turn culling off.
void render_batch_static(render_batch_list_t* out, const render_planes_t* planes, uint8_t casters_only) {
    OV_CHECK(out, "render_batch_static: null list");
    render_state_t& s = g_render;
    out->batch_count = 0;
    out->instance_count = 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < s.static_count; i++) {
        const render_static_draw_t& d = s.statics[i];
        if (casters_only && (d.key >> 31 & 1)) continue;
        // A mesh without bounds has a zeroed box, so it is kept rather than tested.
        if (d.has_bounds && planes && !render_aabb_in_frustum(planes, d.min, d.max, 0.0f)) continue;
        // The skinned batcher uses the same scratch, so the two must not run at the same time.
        s_selected[n++] = (uint16_t)i;
    }
    // Leaves before allocating; buffer is not set, so readers must look at the counts first.
    if (n == 0) return;
    uint32_t offset = 0;
    uint8_t* dst = (uint8_t*)ov_gfx_frame_alloc(2, n * RENDER_STATIC_STRIDE, 4, &offset);
    out->buffer = g_ov_gfx_frame_arenas[2].buffer;
    out->instance_count = n;
    for (uint32_t k = 0; k < n; k++) {
        const render_static_draw_t& d = s.statics[s_selected[k]];
        render_write_static_instance(dst + k * RENDER_STATIC_STRIDE, &d);
        const uint16_t mesh = render_key_mesh(d.key);
        const uint8_t kind = (uint8_t)render_key_kind(d.key);
        const uint8_t glow = (d.emission || d.glow) ? 1 : 0;
        if (out->batch_count && out->batches[out->batch_count - 1].mesh == mesh &&
            out->batches[out->batch_count - 1].kind == kind) {
            render_batch_t& b = out->batches[out->batch_count - 1];
            b.count++;
            // One glowing instance marks the whole batch.
            b.glow |= glow;
        } else if (out->batch_count < RENDER_MAX_BATCHES) {
            // The offset is that of the batch's first instance; the rest follow contiguously. Past
            // the batch limit a new mesh gets no batch, though instance_count still includes its
            // instances.
            out->batches[out->batch_count++] = {mesh, kind, glow, offset + k * RENDER_STATIC_STRIDE, 1};
        }
    }
}

// A negative only_index takes the whole list. Otherwise it is a position in the list as it now
// stands, which after sorting is not the submission order.
void render_batch_skinned(render_batch_list_t* out, const render_planes_t* planes, uint8_t casters_only,
                          int32_t only_index) {
    OV_CHECK(out, "render_batch_skinned: null list");
    render_state_t& s = g_render;
    out->batch_count = 0;
    out->instance_count = 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < s.skinned_count_frame; i++) {
        if (only_index >= 0 && (uint32_t)only_index != i) continue;
        const render_skinned_draw_t& d = s.skinneds[i];
        if (casters_only && (d.key >> 31 & 1)) continue;
        if (planes && !render_aabb_in_frustum(planes, d.min, d.max, 0.0f)) continue;
        s_selected[n++] = (uint16_t)i;
    }
    if (n == 0) return;
    uint32_t offset = 0;
    uint8_t* dst = (uint8_t*)ov_gfx_frame_alloc(2, n * RENDER_SKINNED_STRIDE, 4, &offset);
    out->buffer = g_ov_gfx_frame_arenas[2].buffer;
    out->instance_count = n;
    for (uint32_t k = 0; k < n; k++) {
        const render_skinned_draw_t& d = s.skinneds[s_selected[k]];
        render_write_skinned_instance(dst + k * RENDER_SKINNED_STRIDE, &d);
        const uint16_t model = render_key_mesh(d.key);
        if (out->batch_count && out->batches[out->batch_count - 1].mesh == model) {
            out->batches[out->batch_count - 1].count++;
        } else if (out->batch_count < RENDER_MAX_BATCHES) {
            // Skinned batches always carry kind 0 and glow 0, so only the model decides where a
            // batch ends.
            out->batches[out->batch_count++] = {model, 0, 0, offset + k * RENDER_SKINNED_STRIDE, 1};
        }
    }
}

uint32_t render_static_count(void) { return g_render.static_count; }
// Points straight into the live list: pair it with the count, and expect later submits or sorting
// to change what it shows.
const render_static_draw_t* render_static_list(void) { return g_render.statics; }
uint32_t render_skinned_count(void) { return g_render.skinned_count_frame; }
const render_skinned_draw_t* render_skinned_list(void) { return g_render.skinneds; }
uint32_t render_fx_count(void) { return g_render.fx_count; }
const render_fx_quad_t* render_fx_list(void) { return g_render.fxs; }
uint8_t render_scene_open(void) { return g_render.scene_open; }
