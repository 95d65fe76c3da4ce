// Begin scene: camera matrices, the frame block, the "Scene" block and the cascade blocks, the
// light texture upkeep, the shadow cascades and the emptied draw lists.
#include <cmath>
#include <cstring>

#include "engine/core/trap.h"
#include "engine/core/window.h"
#include "engine/gfx/skin.h"
#include "game/render/lighttex.h"
#include "game/render/render_internal.h"
#include "game/render/switches.h"

namespace {

// Camera vectors shorter than this count as zero, which avoids a division by zero when eye and
// target coincide.
const float k_eps = 1.19e-7f;

// "Scene" block offsets.
enum : uint32_t {
    // Offsets are in bytes and must match the shader's block. Entries of an array lie 16 bytes
    // apart, so slot i of an array starts at its offset plus 16 * i.
    SB_LIGHT_ROT = 0,
    SB_ATLAS_SCALE = 64,
    SB_ATLAS_OFFSET = 128,
    SB_TILE_RECT = 192,
    SB_SPLITS = 256,
    SB_TEXEL = 272,
    SB_DEPTH_SCALE = 288,
    SB_CASCADE_COUNT = 304,
    SB_SHADOWS_ON = 308,
    SB_INV_ATLAS = 312,
    SB_SUN = 320,
    SB_GROUND_SHADOWS = 332,
    // Each zone array spans 192 bytes, room for 12 slots of 16. RENDER_MAX_ZONES cannot exceed
    // that without moving everything after it.
    SB_ZONE_RECT = 336,
    SB_ZONE_C1 = 528,
    SB_ZONE_C2 = 720,
    SB_ZONE_C3 = 912,
    // render_frame.cpp reads the first slot of this array by its literal offset for the clear
    // colour.
    SB_ZONE_C4 = 1104,
    // The two near-light arrays take 128 bytes each, which is 8 lights.
    SB_NEAR_POS = 1296,
    SB_NEAR_COL = 1424,
    SB_ZONE_COUNT = 1552,
    SB_NEAR_COUNT = 1556,
    SB_SCALAR_A = 1560,
    SB_TIME = 1564,
    SB_WARM = 1568,
    SB_PULSE = 1580,
    SB_SCALAR_B = 1584,
    SB_CEILING = 1588,
    SB_DROPPED = 1592,
    SB_OUTSIDE = 1596,
    SB_SKIN = 1604,
    SB_SELF_SHADOW = 1608,
    SB_SPLIT = 1612,
    SB_SKY_RECT = 1616,
    SB_SKY_ROOM = 1648,
    SB_SKY_STEP = 1680,
    SB_SKY_DIR = 1712,
    SB_SKY_A = 1744,
    SB_SKY_B = 1776,
    SB_RIG_KEY = 1808,
    SB_RIG_FILL = 1824,
    SB_RIG_AMBIENT = 1840,
    SB_RIG_FACING = 1856,
    // Filled in by render_end_scene, because the actors are not known when the scene begins. Until
    // then it holds zeros.
    SB_ACTOR_REGION = 1872,
    SB_LIGHT_GRID = 1888,
    SB_LIGHT_GRID_Z = 1904,
    SB_ZONE_GRID_Z = 1908,
    SB_SWITCHES = 1920,
    SB_ZONE_GRID = 1936,
};

// n counts floats, not bytes. Copying through memcpy keeps writes into the byte array well
// defined.
void put(uint8_t* block, uint32_t offset, const float* v, uint32_t n) { std::memcpy(block + offset, v, 4 * n); }
void put1(uint8_t* block, uint32_t offset, float v) { std::memcpy(block + offset, &v, 4); }
void put4(uint8_t* block, uint32_t offset, float a, float b, float c, float d) {
    const float v[4] = {a, b, c, d};
    put(block, offset, v, 4);
}

// A vector shorter than eps becomes exactly zero, so callers get no NaN or infinity from it.
void normalise_or_zero(float v[3], float eps) {
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len < eps) {
        v[0] = v[1] = v[2] = 0;
        return;
    }
    v[0] /= len;
    v[1] /= len;
    v[2] /= len;
}

void cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Column-major product a * b, applying b first. out must not overlap a or b, since its elements
// are written while the inputs are still being read.
void mul4(const float a[16], const float b[16], float out[16]) {
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++) {
            float v = 0;
            for (int k = 0; k < 4; k++) v += a[4 * k + r] * b[4 * c + k];
            out[4 * c + r] = v;
        }
}

float rect_distance_sq(const render_zone_t& z, float x, float zz) {
    // Distance is 0 inside the rectangle and on its edge. With x0 = 2 and x1 = 5, a point at x = 7
    // within the z range gives 2 * 2 = 4.
    const float dx = x < z.x0 ? z.x0 - x : (x > z.x1 ? x - z.x1 : 0);
    const float dz = zz < z.z0 ? z.z0 - zz : (zz > z.z1 ? zz - z.z1 : 0);
    return dx * dx + dz * dz;
}

struct zone_pick_t {
    // Points into the caller's scene description, so a pick is good only while that description is
    // alive.
    const render_zone_t* zones[RENDER_MAX_ZONES];
    uint32_t count;
    int32_t outside_slot;
    uint8_t dropped;
};

void select_zones(const render_scene_desc_t* d, const float eye[3], zone_pick_t* out) {
    const uint32_t limit = render_switch(RENDER_SWITCH_ZONES) ? 4u : (uint32_t)RENDER_MAX_ZONES;
    out->count = 0;
    out->outside_slot = -1;
    out->dropped = 0;
    const uint32_t n = d->zones ? d->zone_count : 0;
    // When the zones fit, they keep the description's order and distance plays no part.
    if (n <= limit) {
        for (uint32_t i = 0; i < n; i++) out->zones[out->count++] = &d->zones[i];
    } else {
        // Only the first 64 zones are considered, to match the size of the taken array.
        const uint32_t m = n < 64 ? n : 64;
        uint8_t taken[64] = {};
        // Slots fill by priority: zones containing the eye, then highlighted zones, then the
        // nearest of the rest. The taken flags stop a zone from being picked twice.
        for (uint32_t i = 0; i < m && out->count < limit; i++)
            if (rect_distance_sq(d->zones[i], eye[0], eye[2]) == 0) {
                taken[i] = 1;
                out->zones[out->count++] = &d->zones[i];
            }
        for (uint32_t i = 0; i < m && out->count < limit; i++)
            if (!taken[i] && d->zones[i].highlight) {
                taken[i] = 1;
                out->zones[out->count++] = &d->zones[i];
            }
        while (out->count < limit) {
            int32_t best = -1;
            float best_d = 0;
            for (uint32_t i = 0; i < m; i++) {
                if (taken[i]) continue;
                const float dd = rect_distance_sq(d->zones[i], eye[0], eye[2]);
                // The strict comparison lets the earlier zone win when two are equally near.
                if (best < 0 || dd < best_d) {
                    best = (int32_t)i;
                    best_d = dd;
                }
            }
            if (best < 0) break;
            taken[best] = 1;
            out->zones[out->count++] = &d->zones[best];
        }
    }
    out->dropped = n > out->count ? 1 : 0;
    // The outside zone is added only if nothing was dropped and a slot is free. With a limit of 4,
    // three zones put it in slot 3, while four zones leave no room for it.
    if (d->outside_zone && !out->dropped && out->count < limit) {
        out->outside_slot = (int32_t)out->count;
        out->zones[out->count++] = d->outside_zone;
    }
}

void pack_zone(uint8_t* b, uint32_t slot, const render_zone_t& z, float default_ceiling) {
    const uint32_t o = 16 * slot;
    put4(b, SB_ZONE_RECT + o, z.x0, z.z0, z.x1, z.z1);
    // The fourth component of each vector carries a scalar of the zone; s0 is kept at 0.05 or
    // more.
    put4(b, SB_ZONE_C1 + o, z.c1[0], z.c1[1], z.c1[2], std::fmax(z.s0, 0.05f));
    put4(b, SB_ZONE_C2 + o, z.c2[0], z.c2[1], z.c2[2], z.s2);
    // A ceiling height of zero or less means unset and takes the scene's default.
    put4(b, SB_ZONE_C3 + o, z.c3[0], z.c3[1], z.c3[2], z.ceiling_height > 0 ? z.ceiling_height : default_ceiling);
    // A highlighted zone passes on a quarter of its s1, so 0.8 is stored as 0.2.
    put4(b, SB_ZONE_C4 + o, z.c4[0], z.c4[1], z.c4[2], z.highlight ? z.s1 * 0.25f : z.s1);
}

void pack_skylights(uint8_t* b, const render_scene_desc_t* d) {
    // The block has room for two skylights; further ones are ignored.
    const uint32_t n = d->skylights ? (d->skylight_count < 2 ? d->skylight_count : 2) : 0;
    for (uint32_t i = 0; i < n; i++) {
        const render_skylight_t& s = d->skylights[i];
        const uint32_t o = 16 * i;
        put4(b, SB_SKY_RECT + o, s.x0, s.z0, s.x1, s.z1);
        put4(b, SB_SKY_ROOM + o, s.room_x0, s.room_z0, s.room_x1, s.room_z1);
        const float ex = s.x1 - s.x0, ez = s.z1 - s.z0;
        // Splits each side into equal steps no longer than 1.6. A side of 4 gives 4 / 1.6 = 2.5,
        // rounded up to 3 steps of about 1.33. The lower limit of 1 avoids dividing by zero for an
        // empty side.
        const float sx = ex / std::fmax(std::ceil(ex / 1.6f), 1.0f), sz = ez / std::fmax(std::ceil(ez / 1.6f), 1.0f);
        put4(b, SB_SKY_STEP + o, s.ceiling_height, sx, sz, 0);
        float dir[3] = {s.direction[0], s.direction[1], s.direction[2]};
        // An all-zero direction means unset and gets a default, which is normalised below like a
        // given one.
        if (dir[0] == 0 && dir[1] == 0 && dir[2] == 0) {
            dir[0] = 0.42f;
            dir[1] = 0.86f;
            dir[2] = 0.3f;
        }
        normalise_or_zero(dir, 1e-6f);
        put(b, SB_SKY_DIR + o, dir, 3);
        const float def_a[3] = {3.0f, 1.5f, 0.55f}, def_b[3] = {0.62f, 0.57f, 0.48f};
        // A colour whose components do not add up to more than zero is also treated as unset.
        const float* ca = s.colour_a[0] + s.colour_a[1] + s.colour_a[2] > 0 ? s.colour_a : def_a;
        const float* cb = s.colour_b[0] + s.colour_b[1] + s.colour_b[2] > 0 ? s.colour_b : def_b;
        put(b, SB_SKY_A + o, ca, 3);
        put(b, SB_SKY_B + o, cb, 3);
    }
    // The count sits in the unused fourth float of the first direction slot. It is written even
    // when there are no skylights.
    put1(b, SB_SKY_DIR + 12, (float)n);
}

void pack_rig(uint8_t* b, const float view[16]) {
    // Heading used while the rig switch is off, so the lights then keep fixed directions.
    float fx = 0, fz = 1;
    if (render_switch(RENDER_SWITCH_RIG)) {
        // up is the view's second row, forward the negated third row.
        const float hx = view[1] - view[2], hz = view[9] - view[10];
        const float len = std::sqrt(hx * hx + hz * hz);
        if (len < 1e-4f) {
            fx = 0;
            fz = -1;
        } else {
            fx = hx / len;
            fz = hz / len;
        }
    }
    const float k = 0.5416385f;
    // The key direction turns with the heading and stays at about unit length: 2 * 0.5416 * 0.5416
    // + 0.643 * 0.643 is 1. The fill below is built the same way with a different angle.
    put4(b, SB_RIG_KEY, k * (fz - fx), 0.643f, -k * (fx + fz), 1.2f);
    put4(b, SB_RIG_FILL, -0.85301f * fz - 0.4925f * fx, 0.174f, 0.85301f * fx - 0.4925f * fz, 0.15f);
    put4(b, SB_RIG_AMBIENT, 0.4f, 0.8f, 0.6f, 0);
    put4(b, SB_RIG_FACING, fx, fz, g_render.rig[0], g_render.rig[1]);
}

void pack_lights(uint8_t* b, const render_scene_desc_t* d, const float eye[3], const zone_pick_t& zones) {
    render_state_t& s = g_render;
    static render_zone_t selected[RENDER_MAX_ZONES];
    // The picked zones are scattered pointers, while the light texture update takes them as one
    // contiguous array.
    for (uint32_t i = 0; i < zones.count; i++) selected[i] = *zones.zones[i];
    const uint32_t light_count = d->lights ? d->light_count : 0;
    // Stays zero when there is no lights texture, so both grids then read as having no cells.
    render_lighttex_frame_t f = {};
    if (s.lights_tex)
        f = render_lighttex_update(s.lights_tex, d->lights, light_count, selected, zones.count, zones.outside_slot,
                                   render_switch(RENDER_SWITCH_ZONE_LOOP));
    // With the switch on, the nearest lights go straight into the block; otherwise the grid's
    // parameters do. Whichever is not written stays zero from the clearing in render_begin_scene.
    if (render_switch(RENDER_SWITCH_LIGHTS)) {
        uint32_t idx[RENDER_NEAR_LIGHTS_MAX];
        const uint32_t n = render_near_lights(d->lights, light_count < (uint32_t)RENDER_LIGHTS_MAX ? light_count : (uint32_t)RENDER_LIGHTS_MAX,
                                              eye, idx);
        for (uint32_t i = 0; i < n; i++) {
            const render_light_t& l = d->lights[idx[i]];
            put4(b, SB_NEAR_POS + 16 * i, l.position[0], l.position[1], l.position[2], l.radius);
            put4(b, SB_NEAR_COL + 16 * i, l.colour[0], l.colour[1], l.colour[2], l.intensity);
        }
        put1(b, SB_NEAR_COUNT, (float)n);
    } else {
        const render_grid_params_t& g = f.light_grid;
        put4(b, SB_LIGHT_GRID, g.origin_x, g.origin_z, g.inv_cell, g.cells_x);
        put1(b, SB_LIGHT_GRID_Z, g.cells_z);
    }
    const render_grid_params_t& z = f.zone_grid;
    // Without a zone grid its fields are left at zero.
    if (z.cells_x > 0) {
        put4(b, SB_ZONE_GRID, z.origin_x, z.origin_z, z.inv_cell, z.cells_x);
        put1(b, SB_ZONE_GRID_Z, z.cells_z);
    }
}

// The zone blend as the lit surfaces fetch it, from the zones just packed into the block.
void bake_zones(const uint8_t* b) {
    static render_zone_set_t set;
    // The set's arrays must have the same size and slot layout as the block's, because whole
    // arrays are copied, unused slots included.
    std::memcpy(set.rect, b + SB_ZONE_RECT, sizeof set.rect);
    std::memcpy(set.c1, b + SB_ZONE_C1, sizeof set.c1);
    std::memcpy(set.c2, b + SB_ZONE_C2, sizeof set.c2);
    std::memcpy(set.c3, b + SB_ZONE_C3, sizeof set.c3);
    std::memcpy(set.c4, b + SB_ZONE_C4, sizeof set.c4);
    // These values are stored in the block as floats and copied bit for bit, so the set's fields
    // must be floats too.
    std::memcpy(&set.count, b + SB_ZONE_COUNT, 4);
    std::memcpy(&set.outside_plus_one, b + SB_OUTSIDE, 4);
    std::memcpy(&set.default_ceiling, b + SB_CEILING, 4);
    render_zone_bake_update(g_render.zone_light_tex, &set);
}

}  // namespace

void render_camera_matrices(const render_camera_t* c, float aspect, float view[16], float proj[16],
                            float view_proj[16]) {
    OV_CHECK(c && view && proj && view_proj, "render_camera_matrices: null argument");
    // The view looks along its negative z axis, with world y as up. If the camera looks straight
    // up or down, the cross product vanishes and the side and up rows become zero.
    float f[3] = {c->target[0] - c->eye[0], c->target[1] - c->eye[1], c->target[2] - c->eye[2]};
    normalise_or_zero(f, k_eps);
    const float up[3] = {0, 1, 0};
    float s[3], u[3];
    cross(f, up, s);
    normalise_or_zero(s, k_eps);
    cross(s, f, u);
    std::memset(view, 0, 64);
    for (int i = 0; i < 3; i++) {
        view[4 * i + 0] = s[i];
        view[4 * i + 1] = u[i];
        view[4 * i + 2] = -f[i];
    }
    // Moves the eye to the origin: each entry is minus the eye's position along that row's axis.
    // Forward is stored negated, so its sign flips back here.
    view[12] = -dot(s, c->eye);
    view[13] = -dot(u, c->eye);
    view[14] = dot(f, c->eye);
    view[15] = 1;
    // Half the vertical angle sets the scale: 90 degrees gives 1, 60 degrees about 1.73.
    const float cot = 1.0f / std::tan(c->fov_degrees * 3.14159265358979f / 180.0f * 0.5f);
    const float n = c->near_plane, fa = c->far_plane;
    std::memset(proj, 0, 64);
    proj[0] = cot / aspect;
    proj[5] = cot;
    // Together with the -1 below, this maps the near plane to depth -1 and the far plane to 1.
    // Equal planes would divide by zero.
    proj[10] = (fa + n) / (n - fa);
    proj[11] = -1;
    proj[14] = 2 * fa * n / (n - fa);
    mul4(proj, view, view_proj);
}

void render_begin_scene(const render_camera_t* camera, const render_scene_desc_t* desc) {
    OV_CHECK(camera && desc, "render_begin_scene: null camera or description");
    render_state_t& st = g_render;
    OV_CHECK(!st.scene_open, "render_begin_scene: a scene is already open");

    // 1. Camera and the frame block.
    const float w = g_ov_window.framebuffer_width ? (float)g_ov_window.framebuffer_width : 1.0f;
    const float h = g_ov_window.framebuffer_height ? (float)g_ov_window.framebuffer_height : 1.0f;
    const float aspect = w / h;
    float proj[16];
    render_camera_matrices(camera, aspect, st.view, proj, st.view_proj);
    std::memcpy(st.eye, camera->eye, sizeof st.eye);
    st.viewport[0] = w;
    st.viewport[1] = h;
    uint8_t* fb = st.frame_block;
    std::memset(fb, 0, RENDER_FRAME_BLOCK_BYTES);
    put(fb, 0, st.view_proj, 16);
    put(fb, 64, st.view, 16);
    put(fb, 128, proj, 16);
    put(fb, 192, camera->eye, 3);
    put1(fb, 208, desc->time);
    put4(fb, 224, w, h, 1.0f / w, 1.0f / h);
    put1(fb, 240, camera->near_plane);
    put1(fb, 244, camera->far_plane);

    // 2-3. Scene block, sun and flags.
    uint8_t* sb = st.scene_block;
    // Later steps rely on this clearing, because they leave out the slots and fields that do not
    // apply this frame.
    std::memset(sb, 0, RENDER_SCENE_BLOCK_BYTES);
    float sun[3] = {desc->sun_dir[0], desc->sun_dir[1], desc->sun_dir[2]};
    const float sun_len = std::sqrt(dot(sun, sun));
    // A near-zero sun vector is passed on as it is, not divided by its tiny length.
    if (sun_len > 1e-6f)
        for (float& v : sun) v /= sun_len;
    // A negative override defers to the description; 0 or 1 forces the setting.
    st.shadows_on = st.shadow_override < 0 ? (desc->shadows_on ? 1 : 0) : (uint8_t)st.shadow_override;
    st.ground_shadows_on =
        st.ground_shadow_override < 0 ? (desc->ground_shadows_on ? 1 : 0) : (uint8_t)st.ground_shadow_override;
    st.want_prepass = desc->no_depth_prepass ? 0 : 1;

    // 4. Zones.
    const float default_ceiling = desc->default_ceiling > 0 ? desc->default_ceiling : 3.0f;
    zone_pick_t zones;
    select_zones(desc, camera->eye, &zones);
    for (uint32_t i = 0; i < zones.count; i++) pack_zone(sb, i, *zones.zones[i], default_ceiling);
    put1(sb, SB_ZONE_COUNT, (float)zones.count);
    put1(sb, SB_DROPPED, zones.dropped ? 1.0f : 0.0f);
    // Stored plus one so that 0 can mean no outside zone: slot 3 is written as 4.
    put1(sb, SB_OUTSIDE, (float)(zones.outside_slot + 1));

    // 5-7. Light texture, near lights or light grid, zone grid.
    pack_lights(sb, desc, camera->eye, zones);

    // 8. Skylights.
    pack_skylights(sb, desc);

    // 9. Shadow cascades.
    std::memcpy(st.shadow_config.light_dir, sun, sizeof sun);
    render_shadow_camera_t sc = {};
    std::memcpy(sc.eye, camera->eye, sizeof sc.eye);
    std::memcpy(sc.target, camera->target, sizeof sc.target);
    // The shadow camera takes radians, while the scene camera holds degrees.
    sc.fov = camera->fov_degrees * 3.14159265358979f / 180.0f;
    sc.aspect = aspect;
    sc.near_plane = camera->near_plane;
    render_shadow_cascades(&st.shadow_config, &sc, &st.cascades);
    const render_cascades_t& cs = st.cascades;
    put(sb, SB_LIGHT_ROT, cs.light_rotation, 16);
    for (uint32_t c = 0; c < cs.cascade_count && c < RENDER_CASCADES_MAX; c++) {
        put(sb, SB_ATLAS_SCALE + 16 * c, cs.atlas_scale[c], 3);
        put(sb, SB_ATLAS_OFFSET + 16 * c, cs.atlas_offset[c], 3);
        put(sb, SB_TILE_RECT + 16 * c, cs.tile_rect[c], 4);
        put1(sb, SB_SPLITS + 4 * c, cs.split_far[c]);
        put1(sb, SB_TEXEL + 4 * c, cs.texel_world[c]);
        // A half range of 20 gives 0.025, so a depth offset across the full range of 40 scales to
        // 1. Without a range the scale is 0.
        put1(sb, SB_DEPTH_SCALE + 4 * c, cs.depth_half_range[c] > 0 ? 0.5f / cs.depth_half_range[c] : 0.0f);
    }
    put1(sb, SB_CASCADE_COUNT, (float)cs.cascade_count);
    put1(sb, SB_SHADOWS_ON, st.shadows_on ? 1.0f : 0.0f);
    put1(sb, SB_INV_ATLAS, 1.0f / (float)render_shadow_atlas_width(&st.shadow_config));
    put1(sb, SB_INV_ATLAS + 4, 1.0f / (float)render_shadow_atlas_height(&st.shadow_config));
    put(sb, SB_SUN, sun, 3);
    put1(sb, SB_GROUND_SHADOWS, st.ground_shadows_on ? 1.0f : 0.0f);
    // Blocks past this frame's cascade count are cleared as well, so no matrix from an earlier
    // frame survives.
    for (uint32_t c = 0; c < RENDER_CASCADES_MAX; c++) {
        std::memset(st.cascade_block[c], 0, RENDER_CASCADE_BLOCK_BYTES);
        if (c < cs.cascade_count) put(st.cascade_block[c], 0, cs.view_proj[c], 16);
    }

    // 10. Light rig.
    pack_rig(sb, st.view);

    // 11. Remaining values.
    put1(sb, SB_SCALAR_A, desc->scene_scalar_a > 0 ? desc->scene_scalar_a : 1.0f);
    put1(sb, SB_TIME, desc->time);
    put(sb, SB_WARM, desc->warm_colour, 3);
    // Swings between 0 and 1, repeating about every 1.05 units of time.
    put1(sb, SB_PULSE, 0.5f + 0.5f * std::sin(6.0f * desc->time));
    put1(sb, SB_SCALAR_B, desc->scene_scalar_b);
    put1(sb, SB_CEILING, default_ceiling);
    put1(sb, SB_SKIN, render_switch(RENDER_SWITCH_SKIN) ? 1.0f : 0.0f);
    put1(sb, SB_SELF_SHADOW, render_switch(RENDER_SWITCH_SELF_SHADOW) ? 1.0f : 0.0f);
    put1(sb, SB_SPLIT, render_switch(RENDER_SWITCH_SPLIT) ? 1.0f : 0.0f);
    put4(sb, SB_SWITCHES, render_switch(RENDER_SWITCH_RIG) ? 1.0f : 0.0f, 0, 0,
         render_switch(RENDER_SWITCH_PCF9) ? 1.0f : 0.0f);
    // Must follow the zones, zone count, outside slot and default ceiling, since it reads them
    // back from the block. The ceiling is written just above.
    bake_zones(sb);

    // 12. Bloom.
    st.bloom_strength = desc->bloom_strength;
    // render_end_scene checks the targets again before it draws bloom.
    if (st.bloom_enabled && st.bloom_strength > 0) render_ensure_bloom_targets();

    // 13. Camera planes.
    render_frustum_planes(&st.camera_planes, st.view_proj);
    render_cull_set_camera(&st.camera_planes, st.eye);

    // 14. Lists.
    st.static_count = 0;
    st.skinned_count_frame = 0;
    st.fx_count = 0;
    // While this is 0 the skinned draw functions return early, so actors appear only once a
    // palette texture is set for this frame.
    st.palette_texture = 0;
    ov_skin_begin_frame();
    st.scene_open = 1;
}

// Points at the live block, which the next render_begin_scene overwrites. The scene block also
// changes in render_end_scene, when the actor region is written.
const uint8_t* render_frame_block(void) { return g_render.frame_block; }
const uint8_t* render_scene_block(void) { return g_render.scene_block; }
const uint8_t* render_cascade_block(uint32_t cascade) {
    OV_CHECK(cascade < RENDER_CASCADES_MAX, "render_cascade_block: cascade %u", cascade);
    // A cascade the current scene does not use yields a block of zeros.
    return g_render.cascade_block[cascade];
}
