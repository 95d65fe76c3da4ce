/*
 * Turns one wall of the level scene into mesh pieces: faces, end caps, trim, stripes, door frames
 * and glazing. levelgeo_build_wall fills a wall_job_t, and each pass reads it and appends to the
 * same builder. The work is divided by position along the wall: solid_spans covers the stretches
 * between openings, while door and pane fill the openings themselves, including the wall left
 * above them. The passes find neighbouring openings independently, so their distance tolerances
 * have to agree or pieces would overlap or leave gaps.
 */
#include "game/render/walls.h"

#include <cmath>
#include <cstring>

#include "engine/core/trap.h"

static const float k_yellow[3] = {0.95f, 0.72f, 0.05f};
static const float k_gate_frame[3] = {0.05f, 0.058f, 0.068f};
static const float k_sides[2] = {1.0f, -1.0f};   // side A, then side B
static const float k_signs[2] = {-1.0f, 1.0f};   // before, then after along the wall

// The values are positional and must keep the order of the struct's fields. Only the framed dark
// style depends on the wall's thickness.
levelgeo_pane_style_t levelgeo_pane_style(int32_t style, float wall_thickness) {
    switch (style) {
    case LEVELGEO_PANE_FRAMED_DARK:
        return {0.12f, wall_thickness + 0.03f, 0.24f, 0.12f, {0.042f, 0.052f, 0.064f}, {0.42f, 0.7f, 0.72f}, 0.5f};
    case LEVELGEO_PANE_WINDOW:
        return {0.06f, 0.12f, 0.06f, 0.06f, {0.78f, 0.79f, 0.78f}, {0.82f, 0.9f, 0.94f}, 1.0f};
    default: return {0.05f, 0.1f, 0.05f, 0.035f, {0.53f, 0.565f, 0.59f}, {0.86f, 0.95f, 0.97f}, 1.0f};
    }
}

// What one wall build needs at hand.
struct wall_job_t {
    levelgeo_builder_t* ctx;
    levelgeo_wall_frame_t fr;
    const levelgeo_wall_t* w;
    // Length, half thickness, base height and top height of the wall, copied in by
    // levelgeo_build_wall.
    float L, h, b0, T;
    float axis[2];
};

// Black counts as unset, which makes callers use the look's trim or leave the stripe out.
static bool colour_set(const float c[3]) { return c[0] + c[1] + c[2] > 0.0f; }

// Height at which an opening stops. Glass and windows without a top run to the wall's top and are
// clamped to it; doors and gates default to 2.05 and are not clamped, so callers compare the
// result with T before adding wall above.
static float opening_reach(const levelgeo_opening_t& o, float T) {
    if (o.kind == LEVELGEO_OPENING_GLASS || o.kind == LEVELGEO_OPENING_WINDOW) return o.top > 0.0f ? std::fmin(o.top, T) : T;
    return o.top > 0.0f ? o.top : 2.05f;
}

static int32_t glass_style(const levelgeo_opening_t& o) {
    return (o.fixture_flag0 & 1) ? LEVELGEO_PANE_FRAMED_DARK : LEVELGEO_PANE_LIGHT;
}

static void faces(wall_job_t& j, float a0, float a1, float y0, float y1) {
    const levelgeo_wall_frame_t& f = j.fr;
    levelgeo_mesh_wall_strip(j.ctx, f.wall_index, &f, j.axis, a0, a1, j.h * f.nx, j.h * f.nz, y0, y1, f.normal_a,
                             j.w->colour_a);
    levelgeo_mesh_wall_strip(j.ctx, f.wall_index, &f, j.axis, a0, a1, -j.h * f.nx, -j.h * f.nz, y0, y1, f.normal_b,
                             j.w->colour_b);
}

// Cap across the thickness at along-wall position a; `at_end` faces +d, otherwise -d.
static void end_face(wall_job_t& j, float a, float y0, bool at_end) {
    if (!(j.T - y0 >= 0.001f)) return;
    const levelgeo_wall_frame_t& f = j.fr;
    float origin[3] = {j.w->x0 + f.dx * a - j.h * f.nx, y0, j.w->z0 + f.dz * a - j.h * f.nz};
    float u[3] = {2.0f * j.h * f.nx, 0.0f, 2.0f * j.h * f.nz};
    float v[3] = {0.0f, 1.0f, 0.0f};
    float n[3] = {at_end ? f.dx : -f.dx, 0.0f, at_end ? f.dz : -f.dz};
    float rows[LEVELGEO_MAX_BREAKPOINTS];
    uint32_t n_rows = levelgeo_wall_breakpoints(y0, j.T, j.ctx->default_ceiling, rows);
    levelgeo_mesh_patch(j.ctx, 3, origin, u, v, 1, rows, n_rows, n, j.w->colour_a, f.wall_index, true);
}

static void soffit(wall_job_t& j, float a0, float a1, float y) {
    levelgeo_mesh_strip(j.ctx, &j.fr, a0, a1, y, false, j.w->colour_a);
}

// Box centred at along-wall position a, pushed `offset` along the side A normal.
static void box(wall_job_t& j, uint32_t group, float a, float offset, float half_len, float half_wid, float y0,
                float y1, const float colour[3], bool ao) {
    const levelgeo_wall_frame_t& f = j.fr;
    float cx = j.w->x0 + f.dx * a + offset * f.nx, cz = j.w->z0 + f.dz * a + offset * f.nz;
    levelgeo_mesh_box(j.ctx, group, cx, cz, j.axis, half_len, half_wid, y0, y1, colour, ao, false);
}

// Closes the underside of a rail box so the gap below it never shows its inside.
static void underside(wall_job_t& j, float a, float half_len, float half_wid, float y, const float colour[3]) {
    const levelgeo_wall_frame_t& f = j.fr;
    float origin[3] = {j.w->x0 + f.dx * (a - half_len) - f.nx * half_wid, y,
                       j.w->z0 + f.dz * (a - half_len) - f.nz * half_wid};
    float u[3] = {f.dx * 2.0f * half_len, 0.0f, f.dz * 2.0f * half_len};
    float v[3] = {f.nx * 2.0f * half_wid, 0.0f, f.nz * 2.0f * half_wid};
    float n[3] = {0.0f, -1.0f, 0.0f};
    float rows[2] = {0.0f, 1.0f};
    levelgeo_mesh_patch(j.ctx, 5, origin, u, v, 1, rows, 2, n, colour, -1, false);
}

// The bottom needs its own quad because these rails can hang over open space, such as above a
// door.
static void rail_box(wall_job_t& j, const levelgeo_pane_style_t& s, float a0, float a1, float y0, float y1) {
    float mid = (a0 + a1) * 0.5f, half = (a1 - a0) * 0.5f;
    box(j, 5, mid, 0.0f, half, s.post_depth * 0.5f, y0, y1, s.mullion, false);
    underside(j, mid, half, s.post_depth * 0.5f, y0, s.mullion);
}

static void yellow_strips(wall_job_t& j, float a, float offset, float half_len) {
    box(j, 7, a, offset, half_len, 0.002f, 0.1f, 1.3f, k_yellow, false);
    box(j, 7, a, -offset, half_len, 0.002f, 0.1f, 1.3f, k_yellow, false);
}

// Height of the tallest slab containing the point, edges included, or 0 where there is none. The
// flag lets a slab below zero win: a lone slab at -0.5 returns -0.5 rather than the initial 0.
static float floor_height_at(const levelgeo_scene_t* scene, float x, float z) {
    float best = 0.0f;
    bool any = false;
    for (uint32_t i = 0; i < scene->floor_slab_count; ++i) {
        const levelgeo_slab_t& s = scene->floor_slabs[i];
        if (x < s.x0 || x > s.x1 || z < s.z0 || z > s.z1) continue;
        if (!any || s.height > best) best = s.height;
        any = true;
    }
    return best;
}

// One or more overlapping openings treated as a single hole; reach is the highest top among them,
// and glass is set if one of them is glass.
struct merged_t {
    float start, end, reach;
    bool glass;
};

// Sorts the openings, merges those that overlap, then builds each stretch of wall left between
// them. A door at 2 to 3 inside glass at 1 to 4 becomes one hole from 1 to 4, so no solid wall is
// drawn beside the door.
static void solid_spans(wall_job_t& j) {
    const levelgeo_wall_t* w = j.w;
    const levelgeo_look_t& look = j.ctx->scene->look;
    merged_t list[16];
    uint32_t n = 0;
    // The cap matches the fixed list; door, pane and levelgeo_build_wall use the same 16, so
    // openings beyond it are ignored by all of them.
    uint32_t count = w->opening_count < 16 ? w->opening_count : 16;
    for (uint32_t i = 0; i < count; ++i) {
        const levelgeo_opening_t& o = w->openings[i];
        merged_t m = {o.centre - o.width * 0.5f, o.centre + o.width * 0.5f, opening_reach(o, j.T),
                      o.kind == LEVELGEO_OPENING_GLASS};
        // Insertion sort by start, which the merge below relies on since it compares each opening
        // only with the last merged one.
        uint32_t k = n++;
        while (k > 0 && list[k - 1].start > m.start) {
            list[k] = list[k - 1];
            --k;
        }
        list[k] = m;
    }
    uint32_t m = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // Openings that merely touch stay separate, and the empty span between them is skipped
        // below.
        if (m > 0 && list[i].start < list[m - 1].end - 0.0001f) {
            merged_t& cur = list[m - 1];
            cur.end = std::fmax(cur.end, list[i].end);
            cur.reach = std::fmax(cur.reach, list[i].reach);
            cur.glass = cur.glass || list[i].glass;
        } else {
            list[m++] = list[i];
        }
    }

    // m holes leave up to m + 1 spans. With a length of 6 and holes at 1 to 2 and 3 to 5, the
    // spans are 0 to 1, 2 to 3 and 5 to 6.
    for (uint32_t k = 0; k <= m; ++k) {
        float t = k == 0 ? 0.0f : list[k - 1].end;
        float o = k == m ? j.L : list[k].start;
        if (o - t < 0.001f) continue;
        bool at_start = k == 0 && t < 0.001f;
        bool at_end = k == m && o > j.L - 0.001f;
        bool glass_before = k > 0 && list[k - 1].glass;
        bool glass_after = k < m && list[k].glass;
        float mid = (t + o) * 0.5f, half = (o - t) * 0.5f;

        // A pier no wider than 0.35 next to glass is drawn as a mullion post instead of wall, up
        // to the taller neighbouring hole, with ordinary wall above it.
        if ((k < m || at_end) && o - t <= 0.35f && (glass_before || glass_after) && (k > 0 || t < 0.001f)) {
            float q = -1e9f;
            if (glass_before) q = std::fmax(q, list[k - 1].reach);
            if (glass_after) q = std::fmax(q, list[k].reach);
            int32_t style = LEVELGEO_PANE_LIGHT;
            for (uint32_t i = 0; i < count; ++i) {
                const levelgeo_opening_t& g = w->openings[i];
                if (g.kind != LEVELGEO_OPENING_GLASS || !(g.fixture_flag0 & 1)) continue;
                float gs = g.centre - g.width * 0.5f, ge = g.centre + g.width * 0.5f;
                // The pier turns dark when a flagged pane starts where the pier ends or ends where
                // it starts.
                if (std::fabs(gs - o) <= 0.001f || std::fabs(ge - t) <= 0.001f) style = LEVELGEO_PANE_FRAMED_DARK;
            }
            levelgeo_pane_style_t s = levelgeo_pane_style(style, w->thickness);
            // At a wall end the post takes the full wall thickness, so it fills the end rather
            // than standing narrower than the wall.
            float half_wid = at_start || at_end ? j.h : s.post_depth * 0.5f;
            box(j, 5, mid, 0.0f, half, half_wid, j.b0, q, s.mullion, true);
            if (q < j.T - 0.001f) {
                faces(j, t, o, q, j.T);
                soffit(j, t, o, q);
            }
            if (at_start) end_face(j, t, std::fmax(std::fmax(q, j.b0), w->start_cover), false);
            if (at_end) end_face(j, o, std::fmax(std::fmax(q, j.b0), w->end_cover), true);
            continue;
        }

        faces(j, t, o, j.b0, j.T);
        // Trim belongs only to walls that stand at floor level; a raised wall has its exposed
        // bottom closed instead.
        if (j.b0 < 0.01f) {
            if (look.wainscot_height > 0.0f)
                for (float side : k_sides)
                    box(j, 5, mid, side * (j.h + 0.006f), half, 0.006f, 0.0f, look.wainscot_height, look.wainscot,
                        true);
            // The rail shares the wainscot's centre but is 0.003 thicker each way, so it stands
            // proud where the two overlap.
            if (look.rail_bottom < look.rail_top)
                for (float side : k_sides)
                    box(j, 5, mid, side * (j.h + 0.006f), half, 0.009f, look.rail_bottom, look.rail_top, look.rail,
                        false);
            float skirting = look.skirting_height > 0.0f ? look.skirting_height : 0.1f;
            const float* trim_a = colour_set(w->trim_a) ? w->trim_a : look.trim;
            const float* trim_b = colour_set(w->trim_b) ? w->trim_b : look.trim;
            // Offset and half width are both 0.008, so the skirting's back lies on the wall face
            // and its front 0.016 out.
            box(j, 5, mid, j.h + 0.008f, half, 0.008f, 0.0f, skirting, trim_a, true);
            box(j, 5, mid, -(j.h + 0.008f), half, 0.008f, 0.0f, skirting, trim_b, true);
        } else {
            soffit(j, t, o, j.b0);
        }
        // Ends beside an opening are capped from the base, while true wall ends start no lower
        // than their cover height.
        end_face(j, t, at_start ? std::fmax(j.b0, w->start_cover) : j.b0, false);
        end_face(j, o, at_end ? std::fmax(j.b0, w->end_cover) : j.b0, true);
    }

    // Wall ends standing above an opening that starts or stops at the wall's end.
    for (uint32_t k = 0; k < m; ++k) {
        // A hole flush with the wall's end leaves no span to cap there. Glass from 0 to 2 reaching
        // 2.1 in a wall 3 high needs a cap from 2.1 to 3, or from the cover height if that is
        // greater.
        if (list[k].start < 0.001f)
            end_face(j, 0.0f, std::fmax(std::fmax(list[k].reach, j.b0), w->start_cover), false);
        if (list[k].end > j.L - 0.001f)
            end_face(j, j.L, std::fmax(std::fmax(list[k].reach, j.b0), w->end_cover), true);
    }
}

// Clips the stripe to the wall's height, then lays thin boxes over the intervals that remain clear
// of openings, on each side whose colour is set.
static void accent_stripe(wall_job_t& j) {
    const levelgeo_wall_t* w = j.w;
    float y0 = std::fmax(w->stripe_bottom, j.b0), y1 = std::fmin(w->stripe_top, j.T);
    if (y1 - y0 < 0.001f) return;
    bool a = colour_set(w->stripe_a), b = colour_set(w->stripe_b);
    if (!a && !b) return;
    // Start and end pairs: 16 openings can leave at most 17 intervals, hence 34 values.
    float pairs[34];
    uint32_t n = levelgeo_opening_intervals(&j.fr, y0, y1, 0.0f, j.L, pairs);
    for (uint32_t i = 0; i < n; ++i) {
        float mid = (pairs[2 * i] + pairs[2 * i + 1]) * 0.5f, half = (pairs[2 * i + 1] - pairs[2 * i]) * 0.5f;
        if (b) box(j, 5, mid, -(j.h + 0.006f), half, 0.006f, y0, y1, w->stripe_b, true);
        if (a) box(j, 5, mid, j.h + 0.006f, half, 0.006f, y0, y1, w->stripe_a, true);
    }
}

static void colour_bands(wall_job_t& j) {
    const levelgeo_wall_t* w = j.w;
    const levelgeo_wall_frame_t& f = j.fr;
    for (uint32_t bi = 0; bi < w->band_count; ++bi) {
        const levelgeo_band_t& band = w->bands[bi];
        float y0 = std::fmax(band.bottom, j.b0), y1 = std::fmin(band.top, j.T);
        if (y1 - y0 < 0.001f) continue;
        float pairs[34];
        uint32_t n = levelgeo_opening_intervals(&f, y0, y1, band.start, band.end, pairs);
        float side = band.kind != 0 ? -1.0f : 1.0f;
        // Bands are flat strips, so they sit 0.003 off the face to avoid depth fighting with the
        // wall behind.
        float off = side * (j.h + 0.003f);
        const float* normal = band.kind != 0 ? f.normal_b : f.normal_a;
        for (uint32_t i = 0; i < n; ++i) {
            if (!(pairs[2 * i + 1] - pairs[2 * i] > 0.001f)) continue;
            levelgeo_mesh_wall_strip(j.ctx, f.wall_index, &f, j.axis, pairs[2 * i], pairs[2 * i + 1], off * f.nx,
                                     off * f.nz, y0, y1, normal, band.colour);
        }
    }
}

static bool is_door(const levelgeo_opening_t& o) {
    return o.kind == LEVELGEO_OPENING_DOOR || o.kind == LEVELGEO_OPENING_GATE;
}

// Frames a door or gate in one of three ways: posts only when it stands inside a glass pane, a
// transom when it fills the gap beside one, and otherwise wall above with a full frame. Gates also
// get yellow strips and floor markings.
static void door(wall_job_t& j, const levelgeo_opening_t& op) {
    const levelgeo_wall_t* w = j.w;
    const levelgeo_look_t& look = j.ctx->scene->look;
    bool gate = op.kind == LEVELGEO_OPENING_GATE;
    float c = op.centre, half = op.width * 0.5f, r = opening_reach(op, j.T);
    float s = c - half, e = c + half;

    const levelgeo_opening_t* containing = nullptr;
    const levelgeo_opening_t* left = nullptr;
    const levelgeo_opening_t* right = nullptr;
    uint32_t count = w->opening_count < 16 ? w->opening_count : 16;
    for (uint32_t i = 0; i < count; ++i) {
        const levelgeo_opening_t& g = w->openings[i];
        if (g.kind != LEVELGEO_OPENING_GLASS || &g == &op) continue;
        float gs = g.centre - g.width * 0.5f, ge = g.centre + g.width * 0.5f;
        // The same one-millimetre containment test as in pane, so the pane that leaves a gap for
        // this door is the one that supplies its post style. A containing pane ends the search and
        // outranks neighbours.
        if (s >= gs - 0.001f && e <= ge + 0.001f) {
            containing = &g;
            break;
        }
        // The reach of 0.35 plus a millimetre matches the widest pier that solid_spans turns into
        // a post.
        if (ge <= s + 0.001f && ge >= s - 0.351f) left = &g;
        if (gs >= e - 0.001f && gs <= e + 0.351f) right = &g;
    }

    if (containing) {
        int32_t style = glass_style(*containing);
        levelgeo_pane_style_t ps = levelgeo_pane_style(style, w->thickness);
        float p = style == LEVELGEO_PANE_FRAMED_DARK ? 0.06f : 0.025f;
        float half_wid = ps.post_depth * 0.5f;
        float top = opening_reach(*containing, j.T) - ps.head_rail;
        for (float sign : k_signs) {
            // p is half the post's width, so the post's inner edge meets the opening. A door 1.0
            // wide centred at 2 with p = 0.025 has posts centred at 1.475 and 2.525. Glass above
            // the door is left to pane.
            float a = c + sign * (half + p);
            box(j, 5, a, 0.0f, p, half_wid, 0.0f, top, ps.mullion, true);
            if (gate) yellow_strips(j, a, half_wid + 0.002f, p);
        }
    } else if ((left || s <= 0.351f) && (right || e >= j.L - 0.351f) && (left || right)) {
        const levelgeo_opening_t* pane = left ? left : right;
        levelgeo_pane_style_t ps = levelgeo_pane_style(glass_style(*pane), w->thickness);
        float g = opening_reach(*pane, j.T);
        if (g < j.T - 0.001f) {
            faces(j, s, e, g, j.T);
            soffit(j, s, e, g);
        }
        // Glass above the door needs more than 0.05 of height between two rails. With a 0.05 head
        // rail, a door at 2.05 under a pane at 2.6 gets glass from 2.10 to 2.55; a smaller gap is
        // filled by a single solid rail.
        if (r < g - ps.head_rail - 0.05f) {
            rail_box(j, ps, s, e, r, r + ps.head_rail);
            rail_box(j, ps, s, e, g - ps.head_rail, g);
            levelgeo_mesh_segmented_strip(j.ctx, &j.fr, &ps, s, e, r + ps.head_rail, g - ps.head_rail, true);
        } else if (r < g - 0.001f) {
            rail_box(j, ps, s, e, r, g);
        }
    } else {
        if (r < j.T - 0.001f) {
            faces(j, s, e, r, j.T);
            soffit(j, s, e, r);
        }
        float f = gate ? 0.12f : (look.door_frame_width > 0.0f ? look.door_frame_width : 0.08f);
        const float* colour = gate ? k_gate_frame : look.door_frame;
        for (float sign : k_signs) {
            // The jambs cover the opening's edge by 0.02. For a half width of 0.5 and f = 0.08
            // each runs from 0.48 to 0.56 off the centre, and the lintel's half length of 0.56
            // ends flush with them.
            float a = c + sign * (half + f * 0.5f - 0.02f);
            box(j, 5, a, 0.0f, f * 0.5f, j.h + 0.006f, 0.0f, r + f - 0.02f, colour, true);
            if (gate) yellow_strips(j, a, j.h + 0.008f, 0.04f);
        }
        box(j, 5, c, 0.0f, half + f - 0.02f, j.h + 0.006f, r - 0.02f, r + f - 0.02f, colour, true);
    }

    if (gate) {
        for (float sign : k_signs) {
            // Each marking is centred 0.3 beyond its wall face, and the floor is looked up per
            // side because the two sides may stand at different heights.
            float off = sign * (j.h + 0.3f);
            float x = w->x0 + j.fr.dx * c + off * j.fr.nx, z = w->z0 + j.fr.dz * c + off * j.fr.nz;
            float fl = floor_height_at(j.ctx->scene, x, z);
            box(j, 7, c, off, half, 0.1f, fl, fl + 0.002f, k_yellow, true);
        }
    }
}

// Fills a glass or window opening: wall above and below, a post at each end, a head rail, then
// glazing that skips the doors inside. Windows add a sill.
static void pane(wall_job_t& j, const levelgeo_opening_t& op) {
    const levelgeo_wall_t* w = j.w;
    bool window = op.kind == LEVELGEO_OPENING_WINDOW;
    levelgeo_pane_style_t ps = levelgeo_pane_style(window ? LEVELGEO_PANE_WINDOW : glass_style(op), w->thickness);
    float y = std::fmax(op.bottom, j.b0), r = opening_reach(op, j.T);
    float c = op.centre, half = op.width * 0.5f;
    // An opening that overhangs the wall is cut to its length, while the door test below still
    // uses the uncut edges.
    float x0 = std::fmax(c - half, 0.0f), x1 = std::fmin(c + half, j.L);
    bool glazed = window || !op.framed_glass;

    if (r < j.T - 0.001f) {
        faces(j, x0, x1, r, j.T);
        soffit(j, x0, x1, r);
    }
    if (y > j.b0 + 0.001f) {
        faces(j, x0, x1, j.b0, y);
        levelgeo_mesh_strip(j.ctx, &j.fr, x0, x1, y, true, w->colour_a);
    }
    // A post at the wall's end becomes a square the size of the wall's thickness, matching the end
    // posts solid_spans draws.
    float pl = x0 < 0.001f ? 2.0f * j.h : ps.post_width;
    float pr = x1 > j.L - 0.001f ? 2.0f * j.h : ps.post_width;
    box(j, 5, x0 + pl * 0.5f, 0.0f, pl * 0.5f, x0 < 0.001f ? j.h : ps.post_depth * 0.5f, y, r, ps.mullion, true);
    box(j, 5, x1 - pr * 0.5f, 0.0f, pr * 0.5f, x1 > j.L - 0.001f ? j.h : ps.post_depth * 0.5f, y, r, ps.mullion,
        true);
    float inner0 = x0 + pl, inner1 = x1 - pr;
    if (inner1 > inner0) rail_box(j, ps, inner0, inner1, r - ps.head_rail, r);

    // Doors standing inside the pane, sorted by start.
    float ds[16], de[16], dr[16];
    uint32_t nd = 0;
    uint32_t count = w->opening_count < 16 ? w->opening_count : 16;
    for (uint32_t i = 0; i < count; ++i) {
        const levelgeo_opening_t& d = w->openings[i];
        if (!is_door(d)) continue;
        float s = d.centre - d.width * 0.5f, e = d.centre + d.width * 0.5f;
        if (s < c - half - 0.001f || e > c + half + 0.001f) continue;
        uint32_t k = nd++;
        while (k > 0 && ds[k - 1] > s) {
            ds[k] = ds[k - 1];
            de[k] = de[k - 1];
            dr[k] = dr[k - 1];
            --k;
        }
        ds[k] = s;
        de[k] = e;
        dr[k] = opening_reach(d, j.T);
    }
    for (uint32_t k = 0; k < nd; ++k) {
        // A door too close to the head rail gets no glass above it, by the same 0.05 margin that
        // door uses.
        if (!(dr[k] < r - ps.head_rail - 0.05f)) continue;
        rail_box(j, ps, ds[k], de[k], dr[k], dr[k] + ps.head_rail);
        levelgeo_mesh_segmented_strip(j.ctx, &j.fr, &ps, ds[k], de[k], dr[k] + ps.head_rail, r - ps.head_rail, glazed);
    }
    // Glazing between the posts and around the doors (each widened by its frame).
    float from = inner0;
    // nd doors leave up to nd + 1 glazed stretches. With the inside running 0.05 to 3.95, a door
    // at 1.5 to 2.5 and posts of 0.05, glass covers 0.05 to 1.45 and 2.55 to 3.95.
    for (uint32_t k = 0; k <= nd; ++k) {
        float to = k < nd ? ds[k] - ps.post_width : inner1;
        if (to - from > 0.001f) {
            box(j, 5, (from + to) * 0.5f, 0.0f, (to - from) * 0.5f, ps.post_depth * 0.5f, y, y + ps.bottom_rail,
                ps.mullion, true);
            levelgeo_mesh_segmented_strip(j.ctx, &j.fr, &ps, from, to, y + ps.bottom_rail, r - ps.head_rail, glazed);
        }
        // The maximum keeps a door that overlaps a longer earlier one from moving the start
        // backwards.
        if (k < nd) from = std::fmax(from, de[k] + ps.post_width);
    }
    if (window) {
        float side = op.window_on_room == 1 ? 1.0f : -1.0f;
        // The sill runs from 0.02 inside the wall face to 0.08 out on the room side, and 0.05 past
        // the opening at each end.
        box(j, 5, (x0 + x1) * 0.5f, side * (j.h + 0.03f), (x1 - x0) * 0.5f + 0.05f, 0.05f, y - 0.03f, y, ps.mullion,
            true);
    }
}

// Stops the program on a missing scene or a wall index out of range, and adds nothing for a wall
// shorter than a millimetre. That check comes before the passes because a wall without length has
// no usable direction.
void levelgeo_build_wall(levelgeo_builder_t* ctx, uint32_t wall) {
    OV_CHECK(ctx && ctx->scene, "levelgeo_build_wall: builder without a level scene");
    OV_CHECK(wall < ctx->scene->wall_count, "levelgeo_build_wall: wall %u out of range", wall);
    wall_job_t j;
    j.ctx = ctx;
    levelgeo_wall_frame(&j.fr, ctx->scene, (int32_t)wall);
    j.w = j.fr.wall;
    j.L = j.fr.length;
    if (!(j.L >= 0.001f)) return;
    j.h = j.fr.half_thickness;
    j.b0 = j.w->base;
    j.T = j.w->top;
    j.axis[0] = j.fr.dx;
    j.axis[1] = j.fr.dz;

    solid_spans(j);
    accent_stripe(j);
    colour_bands(j);
    uint32_t count = j.w->opening_count < 16 ? j.w->opening_count : 16;
    for (uint32_t i = 0; i < count; ++i) {
        const levelgeo_opening_t& o = j.w->openings[i];
        if (is_door(o)) door(j, o);
        else if (o.kind == LEVELGEO_OPENING_GLASS || o.kind == LEVELGEO_OPENING_WINDOW) pane(j, o);
    }
}
