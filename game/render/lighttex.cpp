/*
 * Turns lights and zones into float tables for lookup in textures, and redoes the work only when
 * the input bytes change. render_lighttex_update packs the lights with a grid of nearby lights per
 * cell, uploads them, and places a grid of candidate zones in another part of the same texture.
 * render_zone_bake_update instead samples the blended zone values over the floor and uploads them
 * to a texture given by its caller. Both work from CPU copies in file-level state that
 * render_lighttex_reset clears, so their calls must not overlap. render_near_lights and
 * render_zone_blend use only their arguments.
 */
#include "game/render/lighttex.h"

#include <cmath>
#include <cstring>

#include "engine/core/trap.h"
#include "engine/gfx/gfx.h"

namespace {

// A small nearest-first set: equal distances keep arrival order, a full set admits only a
// strictly nearer entry and drops its last one.
struct nearest_set_t {
    // Sorted in ascending order, in step with index. Both arrays have room for
    // RENDER_GRID_CELL_ENTRIES, so cap must lie between 1 and that number.
    float dist[RENDER_GRID_CELL_ENTRIES];
    uint32_t index[RENDER_GRID_CELL_ENTRIES];
    uint32_t count;
    uint32_t cap;
};

// Insertion from the back: larger entries move up one place until the slot for d is found. With
// cap 3 and distances 1, 4, 9, inserting 4 gives 1, 4, 4; the 9 is dropped and the older 4 stays
// first.
void nearest_insert(nearest_set_t* s, float d, uint32_t index) {
    if (s->count == s->cap && !(d < s->dist[s->cap - 1])) return;
    uint32_t at = s->count < s->cap ? s->count : s->cap - 1;
    while (at > 0 && d < s->dist[at - 1]) {
        s->dist[at] = s->dist[at - 1];
        s->index[at] = s->index[at - 1];
        --at;
    }
    s->dist[at] = d;
    s->index[at] = index;
    if (s->count < s->cap) ++s->count;
}

// Cell size and count for a grid over [lo, hi] on both axes, as the shaders expect.
void grid_fit(float min_x, float min_z, float max_x, float max_z, float* cell, uint32_t* nx, uint32_t* nz) {
    const float ex = max_x - min_x;
    const float ez = max_z - min_z;
    // The longer side sets a square cell so that it fits in the maximum count, but a cell is never
    // smaller than 0.5. At that minimum, an extent of 3 by 1.2 gives 6 by 3 cells.
    float c = (ex > ez ? ex : ez) / (float)RENDER_GRID_MAX_CELLS;
    if (c < 0.5f) c = 0.5f;
    float cx = std::ceil(ex / c);
    float cz = std::ceil(ez / c);
    // Rounding in the division can push ceil one past the maximum, hence the upper clamp. The
    // lower one keeps a single cell for an extent of zero.
    if (cx > (float)RENDER_GRID_MAX_CELLS) cx = (float)RENDER_GRID_MAX_CELLS;
    if (cz > (float)RENDER_GRID_MAX_CELLS) cz = (float)RENDER_GRID_MAX_CELLS;
    if (cx < 1.0f) cx = 1.0f;
    if (cz < 1.0f) cz = 1.0f;
    *cell = c;
    *nx = (uint32_t)cx;
    *nz = (uint32_t)cz;
}

// Rows 0 and 1 belong to the lights, so cells start at row 2. Each cell takes two texels of four
// floats: cell (3, 1) starts at texel (6, 3).
float* grid_cell(float* tex, uint32_t cx, uint32_t cz) {
    return tex + ((size_t)(2 + cz) * RENDER_LIGHTTEX_WIDTH + 2 * cx) * 4;
}

}  // namespace

// Fills the whole CPU copy of the light texture and returns the grid parameters needed to look
// into it. Lights past RENDER_LIGHTS_MAX are ignored.
render_grid_params_t render_lighttex_pack(float* tex, const render_light_t* lights, uint32_t count) {
    OV_CHECK(tex != nullptr, "render_lighttex_pack: null texture copy");
    OV_CHECK(count == 0 || lights != nullptr, "render_lighttex_pack: null lights with count %u", count);
    if (count > RENDER_LIGHTS_MAX) count = RENDER_LIGHTS_MAX;
    // Clears what a longer light list or a larger grid left behind from an earlier call.
    std::memset(tex, 0, sizeof(float) * RENDER_LIGHTTEX_FLOATS);
    for (uint32_t i = 0; i < count; ++i) {
        const render_light_t& l = lights[i];
        // Light i uses column i in two rows: position and radius in row 0, colour and intensity in
        // row 1. The grid can therefore store just the column number.
        float* p = tex + (size_t)i * 4;
        p[0] = l.position[0];
        p[1] = l.position[1];
        p[2] = l.position[2];
        p[3] = l.radius;
        float* c = tex + ((size_t)RENDER_LIGHTTEX_WIDTH + i) * 4;
        c[0] = l.colour[0];
        c[1] = l.colour[1];
        c[2] = l.colour[2];
        c[3] = l.intensity;
    }

    render_grid_params_t g = {};
    if (count == 0) {
        // One empty cell far from anything, so a lookup finds no light.
        float* cell = grid_cell(tex, 0, 0);
        for (int k = 0; k < RENDER_GRID_CELL_ENTRIES; ++k) cell[k] = -1.0f;
        g.origin_x = 1e30f;
        g.origin_z = 1e30f;
        g.inv_cell = 2.0f;
        g.cells_x = 1.0f;
        g.cells_z = 1.0f;
        return g;
    }

    // The grid covers the reach of all lights on the ground plane, not just their centres. Height
    // plays no part in it.
    float min_x = lights[0].position[0] - lights[0].radius, max_x = lights[0].position[0] + lights[0].radius;
    float min_z = lights[0].position[2] - lights[0].radius, max_z = lights[0].position[2] + lights[0].radius;
    for (uint32_t i = 1; i < count; ++i) {
        const render_light_t& l = lights[i];
        if (l.position[0] - l.radius < min_x) min_x = l.position[0] - l.radius;
        if (l.position[0] + l.radius > max_x) max_x = l.position[0] + l.radius;
        if (l.position[2] - l.radius < min_z) min_z = l.position[2] - l.radius;
        if (l.position[2] + l.radius > max_z) max_z = l.position[2] + l.radius;
    }
    float cell;
    uint32_t nx, nz;
    grid_fit(min_x, min_z, max_x, max_z, &cell, &nx, &nz);

    for (uint32_t cz = 0; cz < nz; ++cz) {
        for (uint32_t cx = 0; cx < nx; ++cx) {
            const float px = min_x + ((float)cx + 0.5f) * cell;
            const float pz = min_z + ((float)cz + 0.5f) * cell;
            nearest_set_t set = {};
            set.cap = RENDER_GRID_CELL_ENTRIES;
            for (uint32_t i = 0; i < count; ++i) {
                const float dx = lights[i].position[0] - px;
                const float dz = lights[i].position[2] - pz;
                const float d2 = dx * dx + dz * dz;
                // 0.71 is slightly more than half the diagonal of a unit square, so a light that
                // touches any corner of the cell passes the test made at its centre. With a cell
                // of 0.5 and a radius of 3, the reach is 3.355.
                const float reach = lights[i].radius + 0.71f * cell;
                if (d2 < reach * reach) nearest_insert(&set, d2, i);
            }
            float* out = grid_cell(tex, cx, cz);
            // Indices are stored as floats, nearest light first, and -1 fills the unused entries.
            for (uint32_t k = 0; k < RENDER_GRID_CELL_ENTRIES; ++k)
                out[k] = k < set.count ? (float)set.index[k] : -1.0f;
        }
    }
    g.origin_x = min_x;
    g.origin_z = min_z;
    g.inv_cell = 1.0f / cell;
    g.cells_x = (float)nx;
    g.cells_z = (float)nz;
    return g;
}

// Picks the lights to use around the eye and returns how many were written. Up to two lights of
// kind 1 come first, in list order and whatever their distance; the remaining places go to the
// nearest lights of kind 0. Other kinds are skipped.
uint32_t render_near_lights(const render_light_t* lights, uint32_t count, const float eye[3],
                            uint32_t out_index[RENDER_NEAR_LIGHTS_MAX]) {
    OV_CHECK(count == 0 || lights != nullptr, "render_near_lights: null lights with count %u", count);
    OV_CHECK(eye != nullptr && out_index != nullptr, "render_near_lights: null eye or output");
    if (count > RENDER_LIGHTS_MAX) count = RENDER_LIGHTS_MAX;
    uint32_t marked = 0;
    for (uint32_t i = 0; i < count && marked < 2; ++i)
        if (lights[i].kind == 1) out_index[marked++] = i;
    nearest_set_t set = {};
    // The set gets only the places that the marked lights left, so the total stays within the
    // output array.
    set.cap = RENDER_NEAR_LIGHTS_MAX - marked;
    for (uint32_t i = 0; i < count; ++i) {
        if (lights[i].kind != 0) continue;
        const float dx = lights[i].position[0] - eye[0];
        const float dy = lights[i].position[1] - eye[1];
        const float dz = lights[i].position[2] - eye[2];
        nearest_insert(&set, dx * dx + dy * dy + dz * dz, i);
    }
    for (uint32_t k = 0; k < set.count; ++k) out_index[marked + k] = set.index[k];
    return marked + set.count;
}

float render_zone_margin(const render_zone_t* zone) {
    return zone->s0 > 0.05f ? zone->s0 : 0.05f;
}

// Gathers just the inputs that shape the zone grid, so a change to any other zone field does not
// cause a rebuild.
render_zone_key_t render_zone_key(const render_zone_t* zones, uint32_t count, int32_t outside_slot,
                                  uint8_t zone_loop) {
    OV_CHECK(count <= RENDER_ZONE_SLOTS, "render_zone_key: %u zones, at most %d", count, RENDER_ZONE_SLOTS);
    OV_CHECK(count == 0 || zones != nullptr, "render_zone_key: null zones with count %u", count);
    // Unused slots must be zero, because the caller compares the whole key with memcmp.
    render_zone_key_t key = {};
    key.v[0] = (float)count;
    key.v[1] = (float)outside_slot;
    key.v[2] = zone_loop ? 1.0f : 0.0f;
    for (uint32_t k = 0; k < count; ++k) {
        // Five floats per zone after the three header values: zone 2 starts at index 13.
        float* z = key.v + 3 + k * 5;
        z[0] = zones[k].x0;
        z[1] = zones[k].z0;
        z[2] = zones[k].x1;
        z[3] = zones[k].z1;
        z[4] = render_zone_margin(&zones[k]);
    }
    return key;
}

// Lists for each cell the zones that can matter to a point inside it. The outside zone is never
// listed, and when no other zone exists the returned grid is all zero, so cells_x = 0 means there
// is no grid.
render_grid_params_t render_zone_grid_build(const render_zone_t* zones, uint32_t count, int32_t outside_slot,
                                            float* cells) {
    OV_CHECK(count <= RENDER_ZONE_SLOTS, "render_zone_grid_build: %u zones, at most %d", count,
             RENDER_ZONE_SLOTS);
    OV_CHECK(count == 0 || zones != nullptr, "render_zone_grid_build: null zones with count %u", count);
    OV_CHECK(cells != nullptr, "render_zone_grid_build: null cell output");
    render_grid_params_t g = {};
    float min_x = 0, min_z = 0, max_x = 0, max_z = 0;
    bool any = false;
    for (uint32_t k = 0; k < count; ++k) {
        if ((int32_t)k == outside_slot) continue;
        // A zone blends out to half its margin beyond its rectangle, so the bounds grow by that
        // much.
        const float h = 0.5f * render_zone_margin(&zones[k]);
        const float x0 = zones[k].x0 - h, x1 = zones[k].x1 + h, z0 = zones[k].z0 - h, z1 = zones[k].z1 + h;
        if (!any || x0 < min_x) min_x = x0;
        if (!any || x1 > max_x) max_x = x1;
        if (!any || z0 < min_z) min_z = z0;
        if (!any || z1 > max_z) max_z = z1;
        any = true;
    }
    if (!any) return g;
    float cell;
    uint32_t nx, nz;
    grid_fit(min_x, min_z, max_x, max_z, &cell, &nx, &nz);

    for (uint32_t cz = 0; cz < nz; ++cz) {
        for (uint32_t cx = 0; cx < nx; ++cx) {
            // The border cells reach out so that points beyond the grid still find their zones.
            const float rx0 = cx == 0 ? -1e6f : min_x + (float)cx * cell;
            const float rx1 = cx + 1 == nx ? 1e6f : min_x + (float)(cx + 1) * cell;
            const float rz0 = cz == 0 ? -1e6f : min_z + (float)cz * cell;
            const float rz1 = cz + 1 == nz ? 1e6f : min_z + (float)(cz + 1) * cell;
            float d[RENDER_ZONE_SLOTS];
            float m = 1e30f;
            for (uint32_t k = 0; k < count; ++k) {
                const render_zone_t& z = zones[k];
                const float ccx = 0.5f * (z.x0 + z.x1), ccz = 0.5f * (z.z0 + z.z1);
                // Clamping the zone's centre to the cell finds the point of the cell that lies
                // deepest in the zone, or closest to it. d[k] is its signed distance, negative
                // inside, and so the smallest that any point of the cell can have.
                const float px = ccx < rx0 ? rx0 : (ccx > rx1 ? rx1 : ccx);
                const float pz = ccz < rz0 ? rz0 : (ccz > rz1 ? rz1 : ccz);
                d[k] = std::fmax(std::fmax(z.x0 - px, px - z.x1), std::fmax(z.z0 - pz, pz - z.z1));
                if ((int32_t)k == outside_slot) continue;
                // e is the opposite bound, the largest signed distance within the cell. m keeps
                // the lowest e, so every point of the cell has some zone at distance m or less.
                const float e = std::fmax(std::fmax(z.x0 - rx0, rx1 - z.x1), std::fmax(z.z0 - rz0, rz1 - z.z1));
                if (e < m) m = e;
            }
            uint32_t cand[RENDER_ZONE_SLOTS];
            float order[RENDER_ZONE_SLOTS];
            uint32_t n = 0;
            for (uint32_t k = 0; k < count; ++k) {
                if ((int32_t)k == outside_slot) continue;
                const float h = 0.5f * render_zone_margin(&zones[k]);
                // A zone whose smallest distance exceeds m cannot be the nearest anywhere in the
                // cell, and it is kept only if its blend band reaches in. For an inner cell over x
                // 4 to 5, zones over 0 to 4.2 and 4.2 to 10 have d of -0.2 and -0.8 and give m =
                // 0.2, so both stay; one starting at x = 10 has d = 5 and is dropped unless its
                // half margin is larger.
                if (d[k] <= m || d[k] < h) {
                    cand[n] = k;
                    // The large offset sorts zones outside their blend band behind all those
                    // inside it, so the cut to the cell's capacity removes them first.
                    order[n] = d[k] >= h ? d[k] + 1e6f : d[k];
                    ++n;
                }
            }
            for (uint32_t i = 0; i < n; ++i)
                for (uint32_t j = i + 1; j < n; ++j)
                    if (order[i] > order[j]) {
                        const float t = order[i];
                        order[i] = order[j];
                        order[j] = t;
                        const uint32_t s = cand[i];
                        cand[i] = cand[j];
                        cand[j] = s;
                    }
            if (n > RENDER_GRID_CELL_ENTRIES) n = RENDER_GRID_CELL_ENTRIES;
            // After the cut the nearest-first order has done its work, and the survivors return to
            // ascending index, the order in which render_zone_blend walks the zones.
            for (uint32_t i = 0; i < n; ++i)
                for (uint32_t j = i + 1; j < n; ++j)
                    if (cand[i] > cand[j]) {
                        const uint32_t s = cand[i];
                        cand[i] = cand[j];
                        cand[j] = s;
                    }
            // Cells are packed with a stride of nx rather than the texture's width, which matches
            // the rectangle that upload_zone_grid sends.
            float* out = cells + ((size_t)cz * nx + cx) * RENDER_GRID_CELL_ENTRIES;
            for (uint32_t i = 0; i < RENDER_GRID_CELL_ENTRIES; ++i) out[i] = i < n ? (float)cand[i] : -1.0f;
        }
    }
    g.origin_x = min_x;
    g.origin_z = min_z;
    g.inv_cell = 1.0f / cell;
    g.cells_x = (float)nx;
    g.cells_z = (float)nz;
    return g;
}

// Last inputs and results of render_lighttex_update. Zone cells have their own buffer, so tex
// alone does not describe the full texture.
static struct {
    float tex[RENDER_LIGHTTEX_FLOATS];
    render_light_t lights[RENDER_LIGHTS_MAX];
    uint32_t light_count;
    render_grid_params_t light_grid;
    float zone_cells[RENDER_ZONE_GRID_FLOATS];
    render_grid_params_t zone_grid;
    render_zone_key_t zone_key;
    uint8_t zone_upload_pending;
} s_lighttex;

// The baked flag is needed because a cleared zones copy could compare equal to a real set of
// zeros.
static struct {
    float tex[RENDER_ZONE_BAKE_FLOATS];
    render_zone_set_t zones;
    uint32_t n;
    uint8_t baked;
} s_zone_bake;

void render_lighttex_reset(void) {
    std::memset(&s_lighttex, 0, sizeof s_lighttex);
    std::memset(&s_zone_bake, 0, sizeof s_zone_bake);
}

const float* render_lighttex_data(void) {
    return s_lighttex.tex;
}

// A texture rebuilt from render_lighttex_data has the lights but not the zone cells. The flag
// makes the next update that reaches the zone grid send them again, even if its key is unchanged.
void render_lighttex_mark_restored(void) {
    s_lighttex.zone_upload_pending = 1;
}

static void upload_zone_grid(ov_handle_t texture) {
    // The zone grid starts at column 256, row 2, and like the light grid it spends two texels on
    // each cell.
    update_texture(texture, 256, 2, (uint16_t)(2 * (uint32_t)s_lighttex.zone_grid.cells_x),
                   (uint16_t)s_lighttex.zone_grid.cells_z, s_lighttex.zone_cells);
}

// Repacks and uploads the lights if they changed, then does the same for the zone grid under its
// own key. The result reports which uploads took place and the parameters of both grids.
render_lighttex_frame_t render_lighttex_update(ov_handle_t texture, const render_light_t* lights,
                                               uint32_t light_count, const render_zone_t* zones,
                                               uint32_t zone_count, int32_t outside_slot, uint8_t zone_loop) {
    OV_CHECK(light_count == 0 || lights != nullptr, "render_lighttex_update: null lights with count %u",
             light_count);
    render_lighttex_frame_t f = {};
    if (light_count > RENDER_LIGHTS_MAX) light_count = RENDER_LIGHTS_MAX;
    // The byte comparison is strict: reordering the same lights counts as a change, which it must,
    // since the grids store list positions.
    if (light_count != s_lighttex.light_count ||
        (light_count > 0 && std::memcmp(lights, s_lighttex.lights, sizeof(render_light_t) * light_count) != 0)) {
        if (light_count > 0) std::memcpy(s_lighttex.lights, lights, sizeof(render_light_t) * light_count);
        s_lighttex.light_count = light_count;
        s_lighttex.light_grid = render_lighttex_pack(s_lighttex.tex, lights, light_count);
        update_texture(texture, 0, 0, RENDER_LIGHTTEX_WIDTH, RENDER_LIGHTTEX_HEIGHT, s_lighttex.tex);
        f.uploaded_texture = 1;
    }
    f.light_grid = s_lighttex.light_grid;

    // Without zones, or when they are looped over, no zone grid is needed and the returned
    // zone_grid stays zero.
    if (zone_count == 0 || zone_loop) return f;
    const render_zone_key_t key = render_zone_key(zones, zone_count, outside_slot, zone_loop);
    const bool same = std::memcmp(&key, &s_lighttex.zone_key, sizeof key) == 0;
    s_lighttex.zone_key = key;
    if (same && s_lighttex.zone_grid.cells_x > 0.0f) {
        // The light upload covers the full texture, and its copy has no zone cells, so an
        // unchanged zone grid must follow it again.
        if (f.uploaded_texture || s_lighttex.zone_upload_pending) {
            upload_zone_grid(texture);
            f.uploaded_zones = 1;
        }
    } else {
        s_lighttex.zone_grid = render_zone_grid_build(zones, zone_count, outside_slot, s_lighttex.zone_cells);
        if (s_lighttex.zone_grid.cells_x > 0.0f) {
            upload_zone_grid(texture);
            f.uploaded_zones = 1;
        }
    }
    s_lighttex.zone_upload_pending = 0;
    f.zone_grid = s_lighttex.zone_grid;
    return f;
}

namespace {

// Eased step from 0 at e0 to 1 at e1, clamped outside. e0 and e1 must differ, as their difference
// is the divisor.
float smooth_step(float e0, float e1, float x) {
    float t = (x - e0) / (e1 - e0);
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    return t * t * (3.0f - 2.0f * t);
}

// Adds one zone to the sum of four groups of four floats. The fourth value of c1 is the blend
// margin and is not blended, so the fourth values of c2, c3 and c4 each move one group forward and
// out[15] receives nothing.
void add_weighted(const render_zone_set_t* zs, uint32_t k, float w, float out[16]) {
    for (int i = 0; i < 3; ++i) {
        out[i] += zs->c1[k][i] * w;
        out[4 + i] += zs->c2[k][i] * w;
        out[8 + i] += zs->c3[k][i] * w;
        out[12 + i] += zs->c4[k][i] * w;
    }
    out[3] += zs->c2[k][3] * w;   // rise
    out[7] += zs->c3[k][3] * w;   // ceiling height
    out[11] += zs->c4[k][3] * w;  // haze density
}

// The bounds the blend varies over: every zone but the outside one, grown by half its margin.
bool blend_bounds(const render_zone_set_t* zs, float* x0, float* z0, float* x1, float* z1) {
    const uint32_t count = zs->count > 0.0f ? (uint32_t)(zs->count + 0.5f) : 0;
    // The slot is stored plus one, so 0 gives -1, meaning no outside zone, and 3 gives slot 2.
    // Adding 0.5 rounds the float before the cast.
    const int32_t outside = (int32_t)(zs->outside_plus_one + 0.5f) - 1;
    bool any = false;
    for (uint32_t k = 0; k < count && k < RENDER_ZONE_SLOTS; ++k) {
        if ((int32_t)k == outside) continue;
        const float h = 0.5f * zs->c1[k][3];
        const float a = zs->rect[k][0] - h, b = zs->rect[k][1] - h, c = zs->rect[k][2] + h, d = zs->rect[k][3] + h;
        if (!any || a < *x0) *x0 = a;
        if (!any || b < *z0) *z0 = b;
        if (!any || c > *x1) *x1 = c;
        if (!any || d > *z1) *z1 = d;
        any = true;
    }
    return any;
}

}  // namespace

// Computes the zone values at one point as a weighted mean of the zones around it, with the
// outside zone filling whatever they leave uncovered.
void render_zone_blend(const render_zone_set_t* zs, float x, float z, float out[16]) {
    OV_CHECK(zs && out, "render_zone_blend: null argument");
    std::memset(out, 0, 16 * sizeof(float));
    const uint32_t count = zs->count > 0.0f ? (uint32_t)(zs->count + 0.5f) : 0;
    const int32_t outside = (int32_t)(zs->outside_plus_one + 0.5f) - 1;
    float total = 0.0f;
    for (uint32_t k = 0; k < count && k < RENDER_ZONE_SLOTS; ++k) {
        if ((int32_t)k == outside) continue;
        const float m = zs->c1[k][3];
        const float dx = std::fmax(zs->rect[k][0] - x, x - zs->rect[k][2]);
        const float dz = std::fmax(zs->rect[k][1] - z, z - zs->rect[k][3]);
        // The weight falls from 1 at half a margin inside the edge, through 0.5 on it, to 0 at
        // half a margin outside. With a margin of 1, a point 0.25 outside gets about 0.16, and a
        // neighbour with the same margin sharing that edge gets about 0.84, so the two add up to
        // 1.
        const float w = 1.0f - smooth_step(-0.5f * m, 0.5f * m, std::fmax(dx, dz));
        if (w <= 0.0f) continue;
        add_weighted(zs, k, w, out);
        total += w;
    }
    // Has to wait until every other zone has been added, since the outside zone takes exactly the
    // missing share.
    if (total < 1.0f && outside >= 0 && outside < RENDER_ZONE_SLOTS) {
        add_weighted(zs, (uint32_t)outside, 1.0f - total, out);
        total = 1.0f;
    }
    if (total > 0.0f) {
        // Overlapping zones can total more than 1, and without an outside zone the total can be
        // below 1. Dividing turns both cases into a proper mean.
        const float inv = 1.0f / total;
        for (int i = 0; i < 16; ++i) out[i] *= inv;
        return;
    }
    // Nothing covers the point: a neutral light.
    for (int i = 0; i < 3; ++i) {
        out[i] = 1.0f;
        out[4 + i] = 0.3f;
        out[8 + i] = 0.25f;
    }
    // The entries not set here keep the zeros from the start of the function.
    out[7] = zs->default_ceiling;
}

// Samples render_zone_blend on an n by n grid and returns n. If no zone has bounds, one sample at
// the origin stands for the whole floor.
uint32_t render_zone_bake(const render_zone_set_t* zs, float* tex) {
    OV_CHECK(zs && tex, "render_zone_bake: null argument");
    float x0 = 0, z0 = 0, x1 = 0, z1 = 0;
    uint32_t n = 1;
    float step = 1.0f;
    if (blend_bounds(zs, &x0, &z0, &x1, &z1)) {
        // Quarter-metre samples resolve the blend margins (half a metre and more) to well under a
        // percent of the difference between two zones; larger floors spread the 256 samples.
        const float extent = std::fmax(x1 - x0, z1 - z0);
        // An extent of 10 keeps the step at 0.25 and needs 41 samples, both ends included. The
        // later clamp catches a quotient that rounds up past the last sample on large floors.
        step = std::fmax(extent / (float)(RENDER_ZONE_BAKE_MAX - 1), 0.25f);
        n = (uint32_t)std::ceil(extent / step) + 1;
        if (n > RENDER_ZONE_BAKE_MAX) n = RENDER_ZONE_BAKE_MAX;
    }
    for (uint32_t j = 0; j < n; ++j) {
        for (uint32_t i = 0; i < n; ++i) {
            float v[16];
            render_zone_blend(zs, x0 + (float)i * step, z0 + (float)j * step, v);
            // The 16 values become four layers stacked downwards, each n rows high: with n = 41,
            // row 5 of layer 2 is texture row 87. A reader therefore needs n to find a layer.
            for (uint32_t layer = 0; layer < 4; ++layer)
                std::memcpy(tex + (((size_t)layer * n + j) * RENDER_ZONE_BAKE_WIDTH + i) * 4, v + 4 * layer,
                            4 * sizeof(float));
        }
    }
    // The last row holds the origin, the inverse step and n. The four layers must end above it, or
    // the parameters would overwrite samples.
    float* params = tex + (size_t)(RENDER_ZONE_BAKE_HEIGHT - 1) * RENDER_ZONE_BAKE_WIDTH * 4;
    params[0] = x0;
    params[1] = z0;
    params[2] = 1.0f / step;
    params[3] = (float)n;
    return n;
}

const float* render_zone_bake_data(void) {
    return s_zone_bake.tex;
}

void render_zone_bake_update(ov_handle_t texture, const render_zone_set_t* zones) {
    OV_CHECK(zones, "render_zone_bake_update: null zones");
    // A re-created texture starts from the kept copy, so only a change needs an upload.
    if (s_zone_bake.baked && std::memcmp(zones, &s_zone_bake.zones, sizeof *zones) == 0) return;
    s_zone_bake.zones = *zones;
    s_zone_bake.n = render_zone_bake(zones, s_zone_bake.tex);
    s_zone_bake.baked = 1;
    // Without a texture the bake still stays in the CPU copy, available through
    // render_zone_bake_data.
    if (!texture) return;
    // Sends just the rows in use, then the single parameter texel in the last row. Both are
    // needed, because n and the step can change with the samples.
    update_texture(texture, 0, 0, RENDER_ZONE_BAKE_WIDTH, (uint16_t)(4 * s_zone_bake.n), s_zone_bake.tex);
    update_texture(texture, 0, RENDER_ZONE_BAKE_HEIGHT - 1, 1, 1,
                   s_zone_bake.tex + (size_t)(RENDER_ZONE_BAKE_HEIGHT - 1) * RENDER_ZONE_BAKE_WIDTH * 4);
}
