/*
 * Builds a horizontal slab as a grid patch, then brightens the vertices that lie in front of
 * windows and lays a tape border. The grid exists for the light: levelgeo_window_spill is sampled
 * once per vertex, so cells of at most half a metre, up to the cell limit, are what let the glow
 * fade smoothly. Ground slabs skip the spill and stay a single quad.
 */
#include "game/render/slabs.h"

#include <cmath>

#include "engine/core/trap.h"

static const float k_tape_colour[3] = {0.95f, 0.72f, 0.05f};

// Cells of half a metre, rounded up and held to 1 to 256: a length of 3.2 gives 7. The upper limit
// matches the 257 row positions in levelgeo_build_slab, and the negated test sends NaN to 1.
static uint32_t cell_count(float length) {
    float c = std::ceil(2.0f * length);
    if (!(c >= 1.0f)) return 1;
    return c > 256.0f ? 256u : (uint32_t)c;
}

float levelgeo_window_spill(const levelgeo_scene_t* scene, float x, float z) {
    float best = 0.0f;
    if (!scene) return best;
    for (uint32_t i = 0; i < scene->wall_count; ++i) {
        const levelgeo_wall_t& w = scene->walls[i];
        if (w.opening_count == 0 || !w.openings) continue;
        float ex = w.x1 - w.x0, ez = w.z1 - w.z0;
        float len = std::sqrt(ex * ex + ez * ez);
        if (!(len >= 0.001f)) continue;
        float dx = ex / len, dz = ez / len;
        float px = x - w.x0, pz = z - w.z0;
        float along = px * dx + pz * dz;
        // Signed distance from the wall's centre line. For a wall running along +x it is positive
        // towards -z.
        float across = px * dz - pz * dx;
        for (uint32_t k = 0; k < w.opening_count; ++k) {
            const levelgeo_opening_t& o = w.openings[k];
            if (o.kind != LEVELGEO_OPENING_WINDOW) continue;
            // Distance from the wall face into the room the window lights.
            float d = (o.window_on_room == 1 ? across : -across) - w.thickness * 0.5f;
            if (!(d >= -0.05f && d <= 2.6f)) continue;
            // Soft 0.7 m edge centred 0.35 m outside the window edges, widening 0.25 m per metre.
            float e = (std::fabs(along - o.centre) - (o.width * 0.5f + 0.25f * d) + 0.35f) / 0.7f;
            if (e < 0.0f) e = 0.0f;
            // Falls linearly with distance and is scaled by the side fade. Straight in front of a
            // 1.2 m window at d = 0.65, e clamps to 0 and s is 0.75.
            float s = (1.0f - d / 2.6f) * (1.0f - std::fmin(e, 1.0f));
            if (s > best) best = s;
        }
    }
    return best;
}

static uint8_t warm_byte(uint8_t c, float gain) {
    // Adding 0.5 rounds to nearest, and the clamp must come before the cast because 200 * 1.75
    // would not fit a byte.
    float f = std::fmin((float)c * gain + 0.5f, 255.0f);
    return (uint8_t)f;
}

void levelgeo_build_slab(levelgeo_builder_t* ctx, const levelgeo_slab_t* slab, int flip) {
    OV_CHECK(ctx && slab, "levelgeo_build_slab: null argument");
    OV_CHECK(slab->group >= 0 && slab->group < LEVELGEO_GROUP_COUNT, "levelgeo_build_slab: group %d out of range",
             (int)slab->group);
    float w = slab->x1 - slab->x0, e = slab->z1 - slab->z0;
    bool ground = slab->ground != 0;
    uint32_t cols = ground ? 1u : cell_count(w);
    uint32_t m = ground ? 1u : cell_count(e);
    float rows[257];
    for (uint32_t k = 0; k <= m; ++k) rows[k] = (float)k * e / (float)m;
    const float origin[3] = {slab->x0, slab->height, slab->z0};
    const float u[3] = {w, 0.0f, 0.0f};
    const float v[3] = {0.0f, 0.0f, 1.0f};
    const float normal[3] = {0.0f, flip ? -1.0f : 1.0f, 0.0f};
    levelgeo_mesh_t* g = &ctx->groups[slab->group];
    // Marks where this slab's vertices begin, so the warming below leaves earlier slabs in the
    // same group alone.
    uint32_t first = g->vertex_count;
    levelgeo_mesh_patch(ctx, (uint32_t)slab->group, origin, u, v, cols, rows, m + 1, normal, slab->colour, -1, !ground);
    if (flip) return;

    if (!ground) {
        for (uint32_t i = first; i < g->vertex_count; ++i) {
            levelgeo_vertex_t& vx = g->vertices[i];
            float s = levelgeo_window_spill(ctx->scene, vx.pos[0], vx.pos[2]);
            if (!(s > 0.0f)) continue;
            vx.rgba[0] = warm_byte(vx.rgba[0], 1.0f + 0.75f * s);
            vx.rgba[1] = warm_byte(vx.rgba[1], 1.0f + 0.68f * s);
            vx.rgba[2] = warm_byte(vx.rgba[2], 1.0f + 0.55f * s);
        }
    }

    float inset = slab->marking_inset;
    if (inset > 0.0f) {
        float x0 = slab->x0 + inset, x1 = slab->x1 - inset, z0 = slab->z0 + inset, z1 = slab->z1 - inset;
        float y0 = slab->height, y1 = slab->height + 0.002f;
        const float along_x[2] = {1.0f, 0.0f}, along_z[2] = {0.0f, 1.0f};
        // The extra 0.1 equals the strips' half width, so the strips meet in full corners: centre
        // lines at 0.5 and 3.5 give strips from 0.4 to 3.6.
        float hx = (x1 - x0) * 0.5f + 0.1f, hz = (z1 - z0) * 0.5f + 0.1f;
        float cx = (x0 + x1) * 0.5f, cz = (z0 + z1) * 0.5f;
        levelgeo_mesh_box(ctx, 7, cx, z0, along_x, hx, 0.1f, y0, y1, k_tape_colour, true, false);
        levelgeo_mesh_box(ctx, 7, cx, z1, along_x, hx, 0.1f, y0, y1, k_tape_colour, true, false);
        levelgeo_mesh_box(ctx, 7, x0, cz, along_z, hz, 0.1f, y0, y1, k_tape_colour, true, false);
        levelgeo_mesh_box(ctx, 7, x1, cz, along_z, hz, 0.1f, y0, y1, k_tape_colour, true, false);
    }
}
