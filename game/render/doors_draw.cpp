// Doors and sliding gates, assembled every frame from the shared unit meshes. A piece is placed
// in a horizontal frame (origin, an along axis e, an across axis n) and sized by its transform.
#include <cmath>
#include <initializer_list>

#include "game/render/fixtures.h"

namespace {

constexpr uint32_t k_steel = fixture_rgb(140, 143, 148);
constexpr uint32_t k_black = fixture_rgb(20, 20, 23);
constexpr uint32_t k_housing = fixture_rgb(13, 15, 17);
constexpr uint32_t k_hazard = fixture_rgb(242, 184, 13);

// The three vectors stay in the ground plane: origin, e along the opening and n across it. Turning
// e and n together swings everything placed through the frame.
struct frame_t {
    float ox, oz;
    float ex, ez;
    float nx, nz;
};

// Offsets a and b run along e and n. They place the middle of a box's footprint while y is its
// underside, so a box of height sh fills y to y + sh.
void piece(const frame_t& f, uint16_t mesh, float a, float y, float b, float sa, float sh, float sd,
           const render_draw_params_t& p, bool opening = false) {
    const float ca[3] = {sa * f.ex, 0, sa * f.ez};
    const float up[3] = {0, sh, 0};
    const float cd[3] = {sd * f.nx, 0, sd * f.nz};
    const float t[3] = {f.ox + a * f.ex + b * f.nx, y, f.oz + a * f.ez + b * f.nz};
    fixture_submit(mesh, ca, up, cd, t, &p, opening);
}

render_draw_params_t plain(uint32_t tint, float emission = 0) {
    render_draw_params_t p = {};
    p.tint = tint;
    p.emission = emission;
    p.no_shadow = 1;
    return p;
}

uint32_t pack(float r, float g, float b) {
    return fixture_rgb(render_unit_byte(r), render_unit_byte(g), render_unit_byte(b));
}

// Reads the shared mesh table at draw time, which is why both draw functions call
// levelgeo_build_unit_meshes before their first lookup.
uint16_t unit(uint32_t entry) { return g_fixture_unit_meshes[entry]; }

void fx_quad(float x, float y, float z, float w, float h, float rotation, uint32_t colour, int32_t mode, float a,
             float b) {
    render_fx_t q = {{x, y, z}, w, h, rotation, colour, mode, a, b};
    render_submit_fx(&q);
}

// Derived sizes shared by the leaf and its hinges: h is half the wall depth, H and w the leaf's
// height and width, bl its centre across the wall, (ah, bh) the hinge axis and y the undersides of
// the three hinges.
struct door_dims_t {
    float h, H, w, bl, ah, bh, y[3];
    float r, g, b;
};

void leaf_group(const fixture_door_t* d, const door_dims_t& k, const frame_t& f) {
    const uint16_t box = unit(FIXTURE_MESH_BOX);
    // Positions below are relative to the hinge axis (the frame's origin).
    const float ah = k.ah, bh = k.bh;
    // Callers pass coordinates measured from the hinge jamb as if the door were shut. Subtracting
    // the axis position here lets the same numbers serve at every swing angle.
    auto at = [&](uint16_t mesh, float a, float y, float b, float sa, float sh, float sd,
                  const render_draw_params_t& p) { piece(f, mesh, a - ah, y, b - bh, sa, sh, sd, p); };
    render_draw_params_t leaf = {};
    leaf.tint = pack(k.r, k.g, k.b);
    leaf.outline = d->targeted ? 1.0f : 0.0f;
    at(unit(FIXTURE_MESH_SHADED_BOX), ah + k.w / 2, 0.01f, k.bl, k.w, k.H, 0.04f, leaf);
    for (float y : k.y) at(box, d->frame + 0.047f, y, k.h + 0.025f, 0.09f, 0.14f, 0.012f, plain(k_steel));
    // Two equal panels with 0.18 below the lower one and 0.12 between them. For H = 2.03, P is
    // 0.775, giving 0.18 to 0.955 and 1.075 to 1.85.
    const float P = (k.H - 0.48f) / 2;
    const render_draw_params_t panel = plain(pack(0.8f * k.r, 0.76f * k.g, 0.72f * k.b));
    for (float side : {-1.0f, 1.0f}) {
        at(box, ah + k.w / 2, 0.18f, k.bl + side * 0.024f, k.w - 0.26f, P, 0.008f, panel);
        at(box, ah + k.w / 2, 0.3f + P, k.bl + side * 0.024f, k.w - 0.26f, P, 0.008f, panel);
    }
    const float ha = ah + k.w - 0.09f;
    // Style 0 has a handle on both faces and ends here. Other styles keep the +n handle, but get a
    // wide bar on the -n face and a glowing sign on both.
    if (d->style == 0) {
        at(box, ha, 0.98f, k.bl - 0.045f, 0.12f, 0.05f, 0.04f, plain(k_steel));
        at(box, ha, 0.98f, k.bl + 0.045f, 0.12f, 0.05f, 0.04f, plain(k_steel));
        return;
    }
    at(box, ha, 0.98f, k.bl + 0.045f, 0.12f, 0.05f, 0.04f, plain(k_steel));
    at(box, ah + k.w / 2, 0.98f, k.bl - 0.07f, 0.76f * k.w, 0.06f, 0.04f, plain(k_steel));
    at(box, ah + k.w / 2 - 0.36f * k.w, 0.97f, k.bl - 0.045f, 0.06f, 0.08f, 0.06f, plain(k_black));
    at(box, ah + k.w / 2 + 0.36f * k.w, 0.97f, k.bl - 0.045f, 0.06f, 0.08f, 0.06f, plain(k_black));
    // Layers stack outward from the leaf's centre without overlapping: leaf to 0.020, panel to
    // 0.028, sign plate to 0.036, bright strip to 0.040.
    for (float side : {-1.0f, 1.0f}) {
        at(box, ah + k.w / 2, 1.32f, k.bl + side * 0.032f, 0.42f, 0.24f, 0.008f, plain(fixture_rgb(10, 140, 36), 1.2f));
        at(box, ah + k.w / 2, 1.42f, k.bl + side * 0.038f, 0.24f, 0.04f, 0.004f,
           plain(fixture_rgb(230, 242, 235), 1.0f));
    }
}

// Draws the leaf lying on the +n side, yawed by phi and tilted so its far end is raised, with a
// block beneath that end, two floor shadows and splinters left at the jamb.
void forced_leaf(const door_dims_t& k, const fixture_opening_t& o, const frame_t& f) {
    const float phi = 0.14f, cp = std::cos(phi), sp = std::sin(phi);
    // Sine and cosine of the tilt, about 0.12 radians. They must change together, or the leaf's
    // length and thickness columns stop being unit directions scaled by size.
    const float sb = 0.119712f, cb = 0.992809f;
    const float n2x = cp * f.nx + sp * f.ex, n2z = cp * f.nz + sp * f.ez;
    const float e2x = cp * f.ex - sp * f.nx, e2z = cp * f.ez - sp * f.nz;
    const float cx = o.cx - 0.1f * f.ex + (k.h + 0.15f + k.H / 2) * f.nx;
    const float cz = o.cz - 0.1f * f.ez + (k.h + 0.15f + k.H / 2) * f.nz;
    const float bx = cx - (k.H / 2) * n2x, bz = cz - (k.H / 2) * n2z;

    render_draw_params_t leaf = {};
    leaf.tint = pack(0.8f * k.r, 0.8f * k.g, 0.8f * k.b);
    const float ca[3] = {k.w * e2x, 0, k.w * e2z};
    const float cl[3] = {k.H * cb * n2x, k.H * sb, k.H * cb * n2z};
    const float ct[3] = {-0.04f * sb * n2x, 0.04f * cb, -0.04f * sb * n2z};
    // The box is centred through its thickness, so lifting the base by 0.024 keeps the lower face
    // of the 0.04 thick leaf about 0.004 above the floor.
    const float base[3] = {bx, 0.024f, bz};
    fixture_submit(unit(FIXTURE_MESH_BOX), ca, cl, ct, base, &leaf, false);

    const frame_t fallen = {bx + (k.H - 0.25f) * n2x, bz + (k.H - 0.25f) * n2z, e2x, e2z, n2x, n2z};
    piece(fallen, unit(FIXTURE_MESH_BOX), 0, 0, 0, 0.6f, k.H * sb - 0.02f, 0.24f, plain(fixture_rgb(84, 51, 26)));

    // The opening direction turned by the yaw that turns n into n'.
    const float turn = std::atan2(n2z, n2x) - std::atan2(f.nz, f.nx);
    const float rho = std::atan2(o.uz, o.ux) + turn;
    // Wraps the summed angles back into -pi to pi; 3.24, for example, becomes about -3.04.
    const float rot = std::atan2(std::sin(rho), std::cos(rho));
    // The two shadows sit 0.001 apart in height so they don't share a plane: a broad one under the
    // whole leaf, and a narrow one where its low end meets the floor.
    fx_quad(cx, 0.008f, cz, k.w + 0.5f, k.H + 0.5f, rot, 150u << 24, RENDER_FX_CONTACT_SHADOW, 0, 0.8f);
    fx_quad(bx - 0.02f * n2x, 0.009f, bz - 0.02f * n2z, k.w + 0.35f, 0.6f, rot, 255u << 24, RENDER_FX_CONTACT_SHADOW,
            0, 0.55f);

    const render_draw_params_t splinter = plain(pack(k.r, k.g, k.b));
    piece(f, unit(FIXTURE_MESH_BOX), 0.03f, 0.25f, 0, 0.03f, 0.15f, 0.06f, splinter);
    piece(f, unit(FIXTURE_MESH_BOX), 0.03f, 1.55f, 0, 0.03f, 0.15f, 0.06f, splinter);
}

}  // namespace

// Draws the fixed hinge halves for every look, then either the fallen leaf or a leaf turned about
// the hinge axis.
void levelgeo_draw_door(const fixture_door_t* d) {
    levelgeo_build_unit_meshes();
    const fixture_opening_t o = fixture_opening(d->x0, d->z0, d->x1, d->z1, d->nx, d->nz);
    const bool flip = d->hinge_side != 0;
    // A non-zero hinge side starts from the other end and reverses e, so distances still grow from
    // the hinge jamb into the opening. n is unchanged, so the door swings to the same side.
    frame_t f = {flip ? d->x1 : d->x0, flip ? d->z1 : d->z0, flip ? -o.ux : o.ux, flip ? -o.uz : o.uz, o.nx, o.nz};

    door_dims_t k;
    const float depth = d->depth > 0 ? d->depth : 0.2f;
    k.h = depth / 2;
    // The leaf starts at y 0.01, so taking 0.02 off the top leaves 0.01 clear above and below.
    k.H = d->top > 0 ? d->top - 0.02f : 2.03f;
    // With the leaf starting at ah, the 0.012 splits into a 0.004 gap at the hinge jamb and 0.008
    // at the far one.
    k.w = o.length - 2 * d->frame - 0.012f;
    k.bl = k.h + 0.002f;
    k.ah = d->frame + 0.004f;
    // This is the leaf's +n face (bl plus half its 0.04 thickness), so the axis runs along the
    // leaf's corner, which stays put as it swings.
    k.bh = k.h + 0.022f;
    k.y[0] = 0.17f;
    k.y[1] = (k.H - 0.14f) / 2;
    k.y[2] = k.H - 0.31f;
    // All-zero colour means unset and selects the default brown, so pure black can't be requested.
    const bool default_colour = !(d->r + d->g + d->b > 0);
    k.r = default_colour ? 0.606f : d->r;
    k.g = default_colour ? 0.244f : d->g;
    k.b = default_colour ? 0.056f : d->b;

    const uint16_t box = unit(FIXTURE_MESH_BOX);
    for (float y : k.y) {
        piece(f, box, d->frame - 0.036f, y, k.h + 0.004f, 0.09f, 0.14f, 0.012f, plain(k_steel));
        piece(f, box, k.ah, y - 0.005f, k.bh, 0.044f, 0.15f, 0.044f, plain(k_black));
        piece(f, box, k.ah, y + 0.045f, k.bh, 0.046f, 0.05f, 0.046f, plain(k_steel));
    }

    if (d->look == DOOR_LOOK_FORCED) {
        forced_leaf(k, o, f);
        return;
    }
    float alpha = 0;
    // Angles are in degrees; zero or less opens to 100. Any other look keeps alpha at 0, which
    // draws the leaf shut.
    if (d->look == DOOR_LOOK_OPEN || d->look == DOOR_LOOK_OPENED)
        alpha = d->angle > 0 ? d->angle * 0.017453292f : 1.7453293f;
    const float c = std::cos(alpha), s = std::sin(alpha);
    // Rotates e towards +n about the hinge axis. At 90 degrees the new e is n and the new n is -e,
    // so the leaf stands straight out from the wall.
    const frame_t leaf = {f.ox + k.ah * f.ex + k.bh * f.nx, f.oz + k.ah * f.ez + k.bh * f.nz,
                          c * f.ex + s * f.nx,             c * f.ez + s * f.nz,
                          -s * f.ex + c * f.nx,            -s * f.ez + c * f.nz};
    leaf_group(d, k, leaf);
}

// Draws two leaves sliding apart from the centre along the -n side of the wall, then a status
// board above the opening on both sides.
void levelgeo_draw_gate(const fixture_gate_t* g) {
    levelgeo_build_unit_meshes();
    const fixture_opening_t o = fixture_opening(g->x0, g->z0, g->x1, g->z1, g->nx, g->nz);
    const frame_t f = {o.cx, o.cz, o.ux, o.uz, o.nx, o.nz};
    const float L = o.length;
    const float T = g->top > 0 ? g->top : 2.1f;
    const float hw = g->wall_thickness > 0 ? g->wall_thickness / 2 : 0.1f;
    const float b0 = -(hw + 0.06f);
    const float open = g->open < 0 ? 0.0f : (g->open > 1 ? 1.0f : g->open);
    // Fully open still leaves 0.08 of each leaf showing. With L = 2 the leaves move from 0 to 1
    // out to 0.92 to 1.92, within the 2L housing that reaches 2.
    const float slide = open * (L / 2 - 0.08f);
    const uint16_t box = unit(FIXTURE_MESH_BOX);

    piece(f, box, 0, T, b0, 2 * L, 0.1f, 0.09f, plain(k_housing));
    for (float side : {-1.0f, 1.0f}) {
        const float lc = side * (L / 4 + slide);
        if (!g->see_through) {
            piece(f, box, lc, 0, b0, L / 2, T - 0.01f, 0.05f, plain(fixture_rgb(51, 56, 61)));
            piece(f, box, lc, 0.95f, b0 - 0.027f, L / 2 - 0.08f, 0.2f, 0.004f, plain(k_hazard));
            piece(f, box, lc, 0.95f, b0 + 0.027f, L / 2 - 0.08f, 0.2f, 0.004f, plain(k_hazard));
            continue;
        }
        piece(f, box, lc, 0, b0, L / 2, 0.14f, 0.05f, plain(k_housing));
        piece(f, box, lc, T - 0.1f, b0, L / 2, 0.09f, 0.05f, plain(k_housing));
        // Outer edge lies away from the opening's centre.
        piece(f, box, lc + side * (L / 4 - 0.04f), 0.14f, b0, 0.08f, T - 0.24f, 0.05f, plain(k_housing));
        piece(f, box, lc - side * (L / 4 - 0.008f), 0.14f, b0, 0.016f, T - 0.24f, 0.05f, plain(k_housing));
        render_draw_params_t glass = {};
        glass.tint = fixture_rgb(107, 179, 184);
        piece(f, unit(FIXTURE_MESH_HALF_PANE), lc, 0.14f, b0, L / 2 - 0.16f, T - 0.24f, 1.0f, glass, true);
        piece(f, box, lc, 0.03f, b0 - 0.027f, L / 2 - 0.08f, 0.08f, 0.004f, plain(k_hazard));
        piece(f, box, lc, 0.03f, b0 + 0.027f, L / 2 - 0.08f, 0.08f, 0.004f, plain(k_hazard));
    }

    const int32_t bars = g->bars < 4 ? g->bars : 4;
    const int32_t m = g->lamps < 16 ? g->lamps : 16;
    const int32_t q = m < 6 ? m : 6;
    // Rounds up to rows of six: 8 lamps take 2 rows, and none take 0.
    const int32_t rows = (m + 5) / 6;
    // The board fits the widest of its minimum, the light with its bars, and a lamp row: 4 bars
    // need 1.0 and 6 lamps need 1.48.
    const float W = std::fmax(0.9f, std::fmax(0.56f + 0.11f * (float)bars, 0.16f + 0.22f * (float)q));
    const float P = 0.46f + 0.22f * (float)rows;
    const float Y = T + 0.12f + P;
    // Sigma picks the wall side and also mirrors positions along e, so the board reads the same
    // from both sides.
    for (float sigma : {1.0f, -1.0f}) {
        const float face = -sigma * (hw + 0.18f);
        piece(f, box, 0, T + 0.12f, -sigma * (hw + 0.14f), W, P, 0.06f, plain(fixture_rgb(3, 3, 4)));
        piece(f, box, sigma * (W / 2 - 0.22f), Y - 0.34f, face, 0.28f, 0.28f, 0.024f,
              plain(g->not_closed ? fixture_rgb(20, 255, 51) : fixture_rgb(255, 20, 10), 2.2f));
        for (int32_t i = 0; i < bars; i++)
            piece(f, box, sigma * (W / 2 - 0.51f - 0.11f * (float)i), Y - 0.34f, face, 0.06f, 0.28f, 0.024f,
                  plain(fixture_rgb(230, 235, 242), 1.0f));
        for (int32_t i = 0; i < m; i++) {
            const int32_t row = i / 6, col = i % 6;
            // Centres a short last row on its own count. With 8 lamps the first row spans 0.55 to
            // -0.55 and the second holds two at 0.11 and -0.11.
            const int32_t in_row = m - 6 * row < 6 ? m - 6 * row : 6;
            const float a = sigma * ((float)(in_row - 1) / 2 - (float)col) * 0.22f;
            // Row 0 is the top one, so lamps light from the top row down.
            const float y = T + 0.21f + 0.22f * (float)(rows - 1 - row);
            const bool lit = i < (int32_t)g->lit_lamps;
            const uint32_t colour = !lit ? fixture_rgb(77, 38, 8)
                                         : (g->not_closed ? fixture_rgb(20, 255, 51) : fixture_rgb(255, 143, 15));
            piece(f, box, a, y, face, 0.16f, 0.16f, 0.024f, plain(colour, lit ? 1.8f : 0.5f));
        }
    }
}
