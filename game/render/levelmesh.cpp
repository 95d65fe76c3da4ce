/*
 * Builds a floor's static geometry by feeding walls, slabs and smaller pieces from the level scene
 * into a builder's material groups, then turns each group that has indices into a registered mesh.
 * levelgeo_build_meshes owns the builder: it initialises it, lets levelgeo_fill_groups add the
 * geometry, packs the groups into blobs and frees the builder before returning. Several passes
 * write to the same group, so a step that edits vertices afterwards must touch only those it has
 * just added. The caller keeps the ids and later hands them to levelgeo_free_meshes.
 */
#include "game/render/levelmesh.h"

#include <cmath>
#include <cstdlib>

#include "engine/core/trap.h"
#include "game/render/meshtable.h"
#include "game/render/slabs.h"
#include "game/render/walls.h"

// Slots for the pieces of one ceiling slab. A piece that is cut keeps its slot as an empty entry,
// so one skylight in the middle of a slab already uses five.
enum { CEILING_PIECES_MAX = 32 };

static const float k_down[3] = {0.0f, -1.0f, 0.0f};
static const float k_up_axis[3] = {0.0f, 1.0f, 0.0f};
static const float k_z_axis[3] = {0.0f, 0.0f, 1.0f};
static const float k_axis_x[2] = {1.0f, 0.0f};
static const float k_axis_z[2] = {0.0f, 1.0f};

struct ceiling_piece_t {
    float x0, z0, x1, z1;
};

// Number of subdivisions for a length, at two per unit: 1.2 gives 3. The negated test also sends
// NaN, zero and negative lengths to 1, and the cap of 256 is what lets ceiling_piece_patch use a
// fixed array of 257 rows.
static uint32_t cells(float length) {
    float c = std::ceil(2.0f * length);
    if (!(c >= 1.0f)) return 1;
    return c > 256.0f ? 256u : (uint32_t)c;
}

// Encloses the floor in four inward-facing sides, placed at the bounding box of the wall end
// points grown by the scene's outer extent. Without walls there is no box to grow, so nothing is
// added.
static void sky_surround(levelgeo_builder_t* ctx) {
    const levelgeo_scene_t* s = ctx->scene;
    float e = s->outer_ground_extent;
    if (!(e > 0.0f) || s->wall_count == 0) return;
    float x0 = 1e30f, z0 = 1e30f, x1 = -1e30f, z1 = -1e30f;
    for (uint32_t i = 0; i < s->wall_count; ++i) {
        const levelgeo_wall_t& w = s->walls[i];
        x0 = std::fmin(x0, std::fmin(w.x0, w.x1));
        x1 = std::fmax(x1, std::fmax(w.x0, w.x1));
        z0 = std::fmin(z0, std::fmin(w.z0, w.z1));
        z1 = std::fmax(z1, std::fmax(w.z0, w.z1));
    }
    x0 -= e, z0 -= e, x1 += e, z1 += e;
    const float colour[3] = {0.82f, 0.88f, 0.95f};
    // Rows are offsets from the origin at y = -8, so the sides reach from -8 up to 60.
    const float rows[2] = {0.0f, 68.0f};
    struct side_t {
        float ox, oz, ux, uz, nx, nz;
    } sides[4] = {
        {x0, z0, x1 - x0, 0.0f, 0.0f, 1.0f},
        {x1, z1, x0 - x1, 0.0f, 0.0f, -1.0f},
        {x0, z1, 0.0f, z0 - z1, 1.0f, 0.0f},
        {x1, z0, 0.0f, z1 - z0, -1.0f, 0.0f},
    };
    levelgeo_mesh_t* g = &ctx->groups[10];
    for (const side_t& sd : sides) {
        const float origin[3] = {sd.ox, -8.0f, sd.oz};
        const float u[3] = {sd.ux, 0.0f, sd.uz};
        const float n[3] = {sd.nx, 0.0f, sd.nz};
        // Group 10 also receives the skylight tops, so the alpha change below starts at the first
        // vertex of this side.
        uint32_t first = g->vertex_count;
        levelgeo_mesh_patch(ctx, 10, origin, u, k_up_axis, 1, rows, 2, n, colour, -1, false);
        // Alpha 0 marks the surround for the sky shading.
        for (uint32_t i = first; i < g->vertex_count; ++i) g->vertices[i].rgba[3] = 0;
    }
}

// Emits one rectangle of ceiling facing down. Ground slabs stay a single quad, while others are
// divided into cells of at most half a unit up to the limit in cells().
static void ceiling_piece_patch(levelgeo_builder_t* ctx, const levelgeo_slab_t& slab, const ceiling_piece_t& p) {
    float w = p.x1 - p.x0, d = p.z1 - p.z0;
    bool ground = slab.ground != 0;
    uint32_t cols = ground ? 1u : cells(w);
    uint32_t m = ground ? 1u : cells(d);
    float rows[257];
    for (uint32_t k = 0; k <= m; ++k) rows[k] = (float)k * d / (float)m;
    const float origin[3] = {p.x0, slab.height, p.z0};
    const float u[3] = {w, 0.0f, 0.0f};
    levelgeo_mesh_patch(ctx, (uint32_t)slab.group, origin, u, k_z_axis, cols, rows, m + 1, k_down, slab.colour, -1,
                        !ground);
}

// Cuts the skylights out of each ceiling slab. The slab starts as one rectangle, and each skylight
// at the same height replaces every piece it overlaps with up to four smaller ones, so later
// skylights cut what earlier ones left.
static void ceilings(levelgeo_builder_t* ctx) {
    const levelgeo_scene_t* s = ctx->scene;
    for (uint32_t c = 0; c < s->ceiling_slab_count; ++c) {
        const levelgeo_slab_t& slab = s->ceiling_slabs[c];
        OV_CHECK(slab.group >= 0 && slab.group < LEVELGEO_GROUP_COUNT,
                 "levelgeo_build_meshes: ceiling slab %u group %d out of range", c, (int)slab.group);
        ceiling_piece_t pieces[CEILING_PIECES_MAX];
        uint32_t count = 1;
        pieces[0] = {slab.x0, slab.z0, slab.x1, slab.z1};
        for (uint32_t k = 0; k < s->skylight_count; ++k) {
            const levelgeo_skylight_t& sky = s->skylights[k];
            if (!(std::fabs(sky.ceiling_height - slab.height) <= 0.01f)) continue;
            // Only pieces that existed before this skylight are tested. The parts added in the
            // loop already lie outside its hole.
            uint32_t existing = count;
            for (uint32_t i = 0; i < existing; ++i) {
                ceiling_piece_t p = pieces[i];
                float hx0 = std::fmax(p.x0, sky.x0), hx1 = std::fmin(p.x1, sky.x1);
                float hz0 = std::fmax(p.z0, sky.z0), hz1 = std::fmin(p.z1, sky.z1);
                if (!(hx1 - hx0 >= 0.001f && hz1 - hz0 >= 0.001f)) continue;
                // Zero width marks the piece as replaced: later overlap tests and the final emit
                // loop both pass over it. The copy in p still has the full rectangle for the split
                // below.
                pieces[i].x1 = pieces[i].x0;
                // Two full-width strips lie before and after the hole in z, and two short ones
                // fill the sides between them. A 10 by 10 slab with a hole from 4 to 6 on both
                // axes gives areas 40, 40, 8 and 8, which is 100 less the hole's 4.
                ceiling_piece_t parts[4] = {
                    {p.x0, p.z0, p.x1, hz0},
                    {p.x0, hz1, p.x1, p.z1},
                    {p.x0, hz0, hx0, hz1},
                    {hx1, hz0, p.x1, hz1},
                };
                for (const ceiling_piece_t& q : parts) {
                    if (count >= CEILING_PIECES_MAX) break;
                    // Drops slivers, such as the strip left when a skylight touches the edge of
                    // its piece.
                    if (!(q.x1 - q.x0 > 0.001f && q.z1 - q.z0 > 0.001f)) continue;
                    pieces[count++] = q;
                }
            }
        }
        for (uint32_t i = 0; i < count; ++i)
            if (pieces[i].x1 - pieces[i].x0 > 0.001f) ceiling_piece_patch(ctx, slab, pieces[i]);
    }
}

// A box along axis with a downward patch closing its underside.
static void hung_box(levelgeo_builder_t* ctx, float cx, float cz, const float axis[2], float half_len, float half_wid,
                     float y0, float y1, const float colour[3]) {
    levelgeo_mesh_box(ctx, 5, cx, cz, axis, half_len, half_wid, y0, y1, colour, false, false);
    // The patch always runs along x with its rows along z, so length and width swap roles with the
    // axis. This works only for the two axis-aligned directions used here.
    bool along_x = axis[0] != 0.0f;
    float origin[3], u[3], rows[2] = {0.0f, 0.0f};
    if (along_x) {
        origin[0] = cx - half_len, origin[1] = y0, origin[2] = cz - half_wid;
        u[0] = 2.0f * half_len, u[1] = 0.0f, u[2] = 0.0f;
        rows[1] = 2.0f * half_wid;
    } else {
        origin[0] = cx - half_wid, origin[1] = y0, origin[2] = cz - half_len;
        u[0] = 2.0f * half_wid, u[1] = 0.0f, u[2] = 0.0f;
        rows[1] = 2.0f * half_len;
    }
    levelgeo_mesh_patch(ctx, 5, origin, u, k_z_axis, 1, rows, 2, k_down, colour, -1, false);
}

// Builds the shaft above each skylight opening: four inner sides rising from the ceiling, a
// downward-facing top, a frame around the top and bars across it. A depth of 0 or less becomes
// 0.6.
static void skylight_wells(levelgeo_builder_t* ctx) {
    const levelgeo_scene_t* s = ctx->scene;
    const float frame_colour[3] = {0.8f, 0.81f, 0.8f};
    const float top_colour[3] = {0.8f, 0.87f, 0.96f};
    for (uint32_t k = 0; k < s->skylight_count; ++k) {
        const levelgeo_skylight_t& sky = s->skylights[k];
        float x0 = sky.x0, z0 = sky.z0, x1 = sky.x1, z1 = sky.z1, v = sky.ceiling_height;
        float r = sky.well_depth > 0.0f ? sky.well_depth : 0.6f;
        float t = v + r;
        float colour[3] = {0.75f, 0.77f, 0.76f};
        // The sides take the colour of a ceiling slab at the same height so that the shaft matches
        // it. With several matches the last one wins, and with none the grey above stays.
        for (uint32_t c = 0; c < s->ceiling_slab_count; ++c)
            if (std::fabs(s->ceiling_slabs[c].height - v) <= 0.01f)
                for (int i = 0; i < 3; ++i) colour[i] = s->ceiling_slabs[c].colour[i];
        const float rows[2] = {0.0f, r};
        struct side_t {
            float ox, oz, ux, uz, nx, nz;
        } sides[4] = {
            {x0, z0, 0.0f, z1 - z0, 1.0f, 0.0f},
            {x1, z0, 0.0f, z1 - z0, -1.0f, 0.0f},
            {x0, z0, x1 - x0, 0.0f, 0.0f, 1.0f},
            {x0, z1, x1 - x0, 0.0f, 0.0f, -1.0f},
        };
        for (const side_t& sd : sides) {
            const float origin[3] = {sd.ox, v, sd.oz};
            const float u[3] = {sd.ux, 0.0f, sd.uz};
            const float n[3] = {sd.nx, 0.0f, sd.nz};
            // One of ux and uz is always 0, so the absolute sum is the length of the side.
            levelgeo_mesh_patch(ctx, 3, origin, u, k_up_axis, cells(std::fabs(sd.ux + sd.uz)), rows, 2, n, colour, -1,
                                false);
        }
        const float top_origin[3] = {x0, t, z0};
        const float top_u[3] = {x1 - x0, 0.0f, 0.0f};
        const float top_rows[2] = {0.0f, z1 - z0};
        levelgeo_mesh_patch(ctx, 10, top_origin, top_u, k_z_axis, 1, top_rows, 2, k_down, top_colour, -1, false);

        float mx = (x0 + x1) * 0.5f, mz = (z0 + z1) * 0.5f;
        float hx = (x1 - x0) * 0.5f, hz = (z1 - z0) * 0.5f;
        // Each frame piece is 0.08 wide and its centre is moved in by half of that, which puts the
        // outer face on the side of the shaft.
        hung_box(ctx, mx, z0 + 0.04f, k_axis_x, hx, 0.04f, t - 0.05f, t, frame_colour);
        hung_box(ctx, mx, z1 - 0.04f, k_axis_x, hx, 0.04f, t - 0.05f, t, frame_colour);
        hung_box(ctx, x0 + 0.04f, mz, k_axis_z, hz, 0.04f, t - 0.05f, t, frame_colour);
        hung_box(ctx, x1 - 0.04f, mz, k_axis_z, hz, 0.04f, t - 0.05f, t, frame_colour);

        // Splits each span into equal bays no wider than 1.6. A span of 4 gives 3 bays and 2 bars
        // about 1.33 apart; a span of 1.6 or less gives no bar.
        int32_t nx = (int32_t)std::ceil((x1 - x0) / 1.6f), nz = (int32_t)std::ceil((z1 - z0) / 1.6f);
        for (int32_t i = 1; i < nx; ++i)
            hung_box(ctx, x0 + (float)i * (x1 - x0) / (float)nx, mz, k_axis_z, hz, 0.035f, t - 0.1f, t - 0.01f,
                     frame_colour);
        for (int32_t j = 1; j < nz; ++j)
            hung_box(ctx, mx, z0 + (float)j * (z1 - z0) / (float)nz, k_axis_x, hx, 0.035f, t - 0.1f, t - 0.01f,
                     frame_colour);
    }
}

static void ceiling_panels(levelgeo_builder_t* ctx) {
    const levelgeo_scene_t* s = ctx->scene;
    const float frame_colour[3] = {0.86f, 0.87f, 0.86f};
    for (uint32_t k = 0; k < s->panel_count; ++k) {
        const levelgeo_panel_t& p = s->panels[k];
        // The panel hangs 0.012 below the ceiling to keep the two surfaces from sharing a plane.
        // The frame reaches down 0.03, so the panel sits recessed inside it.
        const float origin[3] = {p.x - p.size_x * 0.5f, p.height - 0.012f, p.z - p.size_z * 0.5f};
        const float u[3] = {p.size_x, 0.0f, 0.0f};
        const float rows[2] = {0.0f, p.size_z};
        levelgeo_mesh_patch(ctx, 6, origin, u, k_z_axis, 1, rows, 2, k_down, p.colour, -1, false);
        float y0 = p.height - 0.03f, y1 = p.height;
        float oz = p.size_z * 0.5f + 0.035f, ox = p.size_x * 0.5f + 0.035f;
        // The pieces along x are longer by the frame width of 0.07 at both ends and fill the
        // corners. Those along z keep the panel's length, so the pieces meet without overlapping.
        // For a panel 0.6 wide, both reach 0.37 from the centre.
        float hx = p.size_x * 0.5f + 0.07f, hz = p.size_z * 0.5f;
        levelgeo_mesh_box(ctx, 5, p.x, p.z - oz, k_axis_x, hx, 0.035f, y0, y1, frame_colour, false, false);
        levelgeo_mesh_box(ctx, 5, p.x, p.z + oz, k_axis_x, hx, 0.035f, y0, y1, frame_colour, false, false);
        levelgeo_mesh_box(ctx, 5, p.x - ox, p.z, k_axis_z, hz, 0.035f, y0, y1, frame_colour, false, false);
        levelgeo_mesh_box(ctx, 5, p.x + ox, p.z, k_axis_z, hz, 0.035f, y0, y1, frame_colour, false, false);
    }
}

static void floor_strips(levelgeo_builder_t* ctx) {
    const levelgeo_scene_t* s = ctx->scene;
    const float colour[3] = {0.95f, 0.72f, 0.05f};
    for (uint32_t k = 0; k < s->floor_strip_count; ++k) {
        const levelgeo_strip_t& st = s->floor_strips[k];
        float ex = st.x1 - st.x0, ez = st.z1 - st.z0;
        float len = std::sqrt(ex * ex + ez * ez);
        // Must come before the division by len. It also rejects a NaN length.
        if (!(len >= 0.001f)) continue;
        const float axis[2] = {ex / len, ez / len};
        float half_wid = st.width > 0.0f ? st.width * 0.5f : 0.1f;
        levelgeo_mesh_box(ctx, 7, (st.x0 + st.x1) * 0.5f, (st.z0 + st.z1) * 0.5f, axis, len * 0.5f, half_wid,
                          st.height, st.height + 0.002f, colour, true, false);
    }
}

// Adds geometry only and keeps no state of its own, so calling it twice on one builder would add
// everything twice.
void levelgeo_fill_groups(levelgeo_builder_t* ctx) {
    OV_CHECK(ctx && ctx->scene, "levelgeo_fill_groups: null builder or scene");
    const levelgeo_scene_t* s = ctx->scene;
    for (uint32_t i = 0; i < s->wall_count; ++i) levelgeo_build_wall(ctx, i);
    sky_surround(ctx);
    for (uint32_t i = 0; i < s->floor_slab_count; ++i) levelgeo_build_slab(ctx, &s->floor_slabs[i], 0);
    ceilings(ctx);
    skylight_wells(ctx);
    ceiling_panels(ctx);
    floor_strips(ctx);
}

int levelgeo_build_meshes(const levelgeo_scene_t* scene, int16_t ids[LEVELGEO_GROUP_COUNT]) {
    OV_CHECK(scene && ids, "levelgeo_build_meshes: null scene or ids");
    // The builder gets the height of the last ceiling slab in the list as its ceiling, or 3.0 when
    // the scene has none.
    float ceiling = scene->ceiling_slab_count ? scene->ceiling_slabs[scene->ceiling_slab_count - 1].height : 3.0f;
    levelgeo_builder_t ctx;
    levelgeo_builder_init(&ctx, scene, ceiling);
    levelgeo_fill_groups(&ctx);
    int result = 1;
    for (uint32_t g = 0; g < LEVELGEO_GROUP_COUNT; ++g) {
        ids[g] = 0;
        if (ctx.groups[g].index_count > 0) {
            uint32_t size = 0;
            uint8_t* blob = levelgeo_mesh_blob(&ctx.groups[g], &size);
            uint16_t id = blob ? render_register_mesh_blob(blob, size, (uint8_t)g) : 0;
            // The blob is released whether or not registration succeeded; free accepts null.
            std::free(blob);
            // The id is stored as signed and cast back on release, so values above 32767 survive:
            // 40000 is held as -25536 and becomes 40000 again.
            ids[g] = (int16_t)id;
            // A failed group does not undo the others. Their ids stay valid in the array, and the
            // caller still has to release them.
            if (id == 0) result = 0;
        }
    }
    levelgeo_builder_free(&ctx);
    return result;
}

void levelgeo_free_meshes(int16_t ids[LEVELGEO_GROUP_COUNT]) {
    OV_CHECK(ids, "levelgeo_free_meshes: null ids");
    for (uint32_t g = 0; g < LEVELGEO_GROUP_COUNT; ++g) {
        render_release_mesh((uint16_t)ids[g]);
        ids[g] = 0;
    }
}
