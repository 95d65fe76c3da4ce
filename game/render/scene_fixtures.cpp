// The fixture pass of the play frame, glass panes and the floor's marker lamp.
#include <cmath>
#include <initializer_list>

#include "engine/core/trap.h"
#include "game/heist/doors.h"
#include "game/heist/run.h"
#include "game/render/fixtures.h"

namespace {

constexpr uint32_t k_max_fixtures = 255;
constexpr uint32_t k_max_rooms = 48;
constexpr uint8_t k_target_door = 8;

// no_shadow keeps these parts out of the shadow casters and also stops them from pushing a ground
// shadow quad.
render_draw_params_t tinted(uint32_t tint, float emission = 0) {
    render_draw_params_t p = {};
    p.tint = tint;
    p.emission = emission;
    p.no_shadow = 1;
    return p;
}

// Passing 0 for a still draws at strength 1, because render_submit_fx replaces it.
void fx_quad(const float at[3], float w, float h, uint32_t colour, int32_t mode, float a, float b) {
    render_fx_t q = {{at[0], at[1], at[2]}, w, h, 0, colour, mode, a, b};
    render_submit_fx(&q);
}

// Room numbers from 48 up never count as hidden, so a fixture with such a number on either side
// passes the room test.
bool room_hidden(uint8_t room) { return room < k_max_rooms && !scene_room_visible(room); }

}  // namespace

// Builds the frame of a wall opening: unit direction u, unit normal n and midpoint c. From (0,0)
// to (3,4) with no normal: length 5, u (0.6, 0.8), n (-0.8, 0.6), centre (1.5, 2).
fixture_opening_t fixture_opening(float x0, float z0, float x1, float z1, float nx, float nz) {
    fixture_opening_t o;
    const float dx = x1 - x0, dz = z1 - z0;
    o.length = std::sqrt(dx * dx + dz * dz);
    // Zero-length input falls back to the X axis, which avoids a division by zero and keeps u a
    // unit vector.
    o.ux = o.length > 0 ? dx / o.length : 1.0f;
    o.uz = o.length > 0 ? dz / o.length : 0.0f;
    const float nl = std::sqrt(nx * nx + nz * nz);
    o.nx = nl > 0 ? nx / nl : -o.uz;
    o.nz = nl > 0 ? nz / nl : o.ux;
    o.cx = 0.5f * (x0 + x1);
    o.cz = 0.5f * (z0 + z1);
    return o;
}

// a, up and d become the images of the unit mesh's X, Y and Z axes, so their lengths are the
// part's size; t is where its origin lands.
void fixture_submit(uint16_t mesh, const float a[3], const float up[3], const float d[3], const float t[3],
                    const render_draw_params_t* params, bool opening) {
    const float m[16] = {a[0], a[1], a[2], 0, up[0], up[1], up[2], 0, d[0], d[1], d[2], 0, t[0], t[1], t[2], 1};
    if (opening)
        render_submit_static_opening(mesh, m, params);
    else
        render_submit_static(mesh, m, params);
}

void levelgeo_draw_pane(const fixture_pane_t* pane) {
    levelgeo_build_unit_meshes();
    const fixture_opening_t o = fixture_opening(pane->x0, pane->z0, pane->x1, pane->z1, pane->nx, pane->nz);
    // top is a height in the world, not a size: with a sill at 0.9 and no top given, the pane is
    // 2.1 high.
    const float top = pane->top > 0 ? pane->top : 3.0f;
    const float H = top - pane->bottom;
    uint32_t entry = FIXTURE_MESH_PANE;
    render_draw_params_t glass = {};
    glass.tint = fixture_rgb(219, 242, 247);
    // Broken is tested first, so a pane that is both broken and tinted is drawn shattered.
    if (pane->broken) {
        entry = FIXTURE_MESH_SHATTERED;
        glass.tint = fixture_rgb(204, 235, 242);
    } else if (pane->tinted) {
        entry = FIXTURE_MESH_HALF_PANE;
        glass.tint = fixture_rgb(107, 179, 184);
    }
    const float ca[3] = {o.length * o.ux, 0, o.length * o.uz};
    const float up[3] = {0, H, 0};
    const float cn[3] = {o.nx, 0, o.nz};
    const float base[3] = {o.cx, pane->bottom, o.cz};
    fixture_submit(g_fixture_unit_meshes[entry], ca, up, cn, base, &glass, true);
    // Shattered and half panes carry no sensor.
    if (entry != FIXTURE_MESH_PANE) return;

    // The sensor sits 0.2 m before the far end, at a fixed height whatever the sill.
    const float along = o.length / 2 - 0.2f;
    struct sensor_t {
        float size, y, b;
        uint32_t colour;
    };
    // A pale plate and a smaller red square on each face of the glass. The red one sits 3 mm
    // further out so that the plate does not hide it, and starts 0.025 higher, which centres 0.07
    // within 0.12.
    const sensor_t parts[4] = {{0.12f, 1.48f, -0.008f, fixture_rgb(235, 235, 230)},
                               {0.07f, 1.505f, -0.011f, fixture_rgb(204, 15, 10)},
                               {0.12f, 1.48f, 0.008f, fixture_rgb(235, 235, 230)},
                               {0.07f, 1.505f, 0.011f, fixture_rgb(204, 15, 10)}};
    for (const sensor_t& s : parts) {
        const float sa[3] = {s.size * o.ux, 0, s.size * o.uz};
        const float sh[3] = {0, s.size, 0};
        const float sd[3] = {0.004f * o.nx, 0, 0.004f * o.nz};
        const float at[3] = {o.cx + along * o.ux + s.b * o.nx, s.y, o.cz + along * o.uz + s.b * o.nz};
        const render_draw_params_t p = tinted(s.colour);
        fixture_submit(g_fixture_unit_meshes[FIXTURE_MESH_BOX], sa, sh, sd, at, &p, false);
    }
}

void levelgeo_draw_marker(const fixture_marker_t* mk) {
    levelgeo_build_unit_meshes();
    const float Y = mk->lamp_height > 0 ? mk->lamp_height : 3.0f;
    const float W = mk->beam_width > 0 ? mk->beam_width : 2.6f;
    const float s = mk->lamp_size > 0 ? mk->lamp_size : 0.34f;
    // Colours that do not add up to more than 0 count as unset and give the warm orange.
    const bool warm = !(mk->r + mk->g + mk->b > 0);
    const float r = warm ? 1.0f : mk->r, g = warm ? 0.55f : mk->g, b = warm ? 0.18f : mk->b;
    const float dl = std::sqrt(mk->dx * mk->dx + mk->dz * mk->dz);
    // Without a direction the lamp faces negative X; p below is the horizontal perpendicular,
    // along which parts are shifted sideways.
    const float dx = dl > 0 ? mk->dx / dl : -1.0f, dz = dl > 0 ? mk->dz / dl : 0.0f;
    const float px = -dz, pz = dx;
    const uint16_t box = g_fixture_unit_meshes[FIXTURE_MESH_BOX];

    // Places one box by its base, turned to the lamp's direction: off shifts it sideways, and
    // across, high and deep are its full sizes.
    auto part = [&](float off, float across, float high, float deep, float base, const render_draw_params_t& p) {
        const float ca[3] = {across * px, 0, across * pz};
        const float up[3] = {0, high, 0};
        const float cd[3] = {deep * dx, 0, deep * dz};
        const float at[3] = {mk->x + off * px, base, mk->z + off * pz};
        fixture_submit(box, ca, up, cd, at, &p, false);
    };
    part(0, s, 0.8f * s, s, Y + 0.04f, tinted(fixture_rgb(9, 9, 10)));
    // The band is 0.02 wider than the housing, so it stands out 0.01 on each side instead of
    // sharing its surfaces.
    part(0, s + 0.02f, 0.07f * s, s + 0.02f, Y + 0.04f + 0.55f * s, tinted(fixture_rgb(140, 92, 31)));
    // The glowing plate fills the 0.04 between the lamp height and the underside of the housing.
    part(0, 0.84f * s, 0.04f, 0.84f * s, Y,
         tinted(fixture_rgb(render_unit_byte(r), render_unit_byte(g), render_unit_byte(b)), 2.2f));
    // The rods start on top of the housing and end 1.6 above the lamp height whatever its size,
    // since the 0.8 * s in the base cancels the one in the length.
    for (float side : {-0.3f, 0.3f})
        part(side * s, 0.012f, 1.56f - 0.8f * s, 0.012f, Y + 0.04f + 0.8f * s, tinted(fixture_rgb(13, 13, 15)));

    // Red goes in the low byte and the top byte stays free for each quad's alpha. Green and blue
    // are shifted a little; the default orange packs as 255, 146, 76. The cap at 1 keeps a channel
    // from spilling into the next.
    const uint32_t glow = (uint32_t)(255.0f * std::fmin(r, 1.0f)) |
                          ((uint32_t)(255.0f * std::fmin(0.9f * g + 0.08f, 1.0f)) << 8) |
                          ((uint32_t)(255.0f * std::fmin(b + 0.12f, 1.0f)) << 16);
    const float halo[3] = {mk->x + 0.15f * dx, Y - 0.02f, mk->z + 0.15f * dz};
    fx_quad(halo, 1.4f, 0.9f, glow | (150u << 24), 2, 0, 0);
    const float spot[3] = {mk->x, mk->y, mk->z};
    // The beam breathes between 0.68 and 0.85.
    fx_quad(spot, W, Y - mk->y, glow | (255u << 24), 8, 0.85f * (0.9f + 0.1f * std::sin(1.6f * mk->time)), 0);
    // Lifted off the floor by the same 0.012 as other decals; with the default beam width the pool
    // of light is 3.9 across.
    const float floor_spot[3] = {mk->x, mk->y + 0.012f, mk->z};
    fx_quad(floor_spot, 1.5f * W, 1.5f * W, glow | (255u << 24), RENDER_FX_DECAL, 1.0f, 0.8f);
}

// Meant to run once per frame inside an open scene, since dt advances the gates as well as drawing
// them.
void scene_draw_fixtures(const heist_run_t* run, float dt) {
    OV_CHECK(run && run->level, "scene_draw_fixtures: the run holds no floor");
    const level_def_t* level = run->level;
    // The share of the remaining distance a gate covers this frame: about 0.042 at 60 frames per
    // second. The cap makes a frame of 0.4 s or longer land on the target instead of overshooting.
    const float k_gate = std::fmin(2.5f * dt, 1.0f);
    const uint32_t count = level->fixture_count > 0 ? (uint32_t)level->fixture_count : 0;
    for (uint32_t k = 0; k < count && k < k_max_fixtures; k++) {
        const level_fixture_t& fx = level->fixtures[k];
        const uint8_t state = run->fixture_state[k];
        // Gates keep sliding while out of sight, so smoothing comes before the room test.
        if (fx.type == LEVEL_FIXTURE_GATE) {
            const float target = state == HEIST_FIXTURE_CLOSED ? 0.0f : 1.0f;
            g_scene_gate_open[k] += (target - g_scene_gate_open[k]) * k_gate;
        }
        // Skipped only when both sides are hidden, so a fixture stays drawn while either of its
        // rooms is visible.
        if (room_hidden(fx.room_a) && room_hidden(fx.room_b)) continue;

        // Matches only when the breakable bit is set and the unbreakable bit is clear; glass with
        // both bits or neither is not drawn here.
        if (fx.type == LEVEL_FIXTURE_GLASS &&
            (fx.flags & (LEVEL_FIXTURE_UNBREAKABLE | LEVEL_FIXTURE_BREAKABLE)) == LEVEL_FIXTURE_BREAKABLE) {
            // The sill height becomes the pane's bottom and the fixture height its top. The final
            // 0 leaves tinted off, so panes from this pass are whole or shattered.
            const fixture_pane_t pane = {fx.x0,          fx.z0,     fx.x1, fx.z1, fx.normal_x, fx.normal_z,
                                         fx.sill_height, fx.height, state == HEIST_FIXTURE_BROKEN, 0};
            levelgeo_draw_pane(&pane);
        } else if (fx.type == LEVEL_FIXTURE_DOOR) {
            const levelgeo_fixture_depth_t depth = scene_fixture_depth(k);
            fixture_door_t door = {};
            door.x0 = fx.x0;
            door.z0 = fx.z0;
            door.x1 = fx.x1;
            door.z1 = fx.z1;
            door.nx = fx.normal_x;
            door.nz = fx.normal_z;
            door.top = fx.height;
            door.depth = depth.depth;
            door.frame = depth.frame;
            door.look = state == 1 ? DOOR_LOOK_CLOSED
                                   : (state == 2 ? DOOR_LOOK_FORCED : (state == 3 ? DOOR_LOOK_OPENED : DOOR_LOOK_OPEN));
            door.style = (fx.flags & LEVEL_FIXTURE_EXIT_DOOR_STYLE) ? 1 : 0;
            // Both parts are needed: the target number is compared with this fixture's index only
            // when the current interaction is with a door.
            door.targeted = run->interaction_kind == k_target_door && run->interaction_target == (int32_t)k;
            levelgeo_draw_door(&door);
        } else if (fx.type == LEVEL_FIXTURE_GATE && (int32_t)fx.gate < level->gate_count) {
            const int32_t tier = heist_gate_tier(run, fx.gate);
            // Clamped before narrowing, so a tier of 256 becomes 255 and does not wrap to 0.
            const uint8_t t = (uint8_t)(tier < 0 ? 0 : (tier > 255 ? 255 : tier));
            fixture_gate_t gate = {};
            gate.x0 = fx.x0;
            gate.z0 = fx.z0;
            gate.x1 = fx.x1;
            gate.z1 = fx.z1;
            gate.nx = fx.normal_x;
            gate.nz = fx.normal_z;
            gate.top = fx.height;
            gate.wall_thickness = level->wall_thickness;
            gate.open = g_scene_gate_open[k];
            gate.see_through = (fx.flags & LEVEL_FIXTURE_SEE_THROUGH) ? 1 : 0;
            gate.not_closed = state != HEIST_FIXTURE_CLOSED;
            // On floor 0 the bars follow the run's tier; on other floors they come from the
            // level's own security level. The lamp count follows the tier on both.
            gate.bars = run->floor == 0 ? t : level->gates[fx.gate].security_level;
            gate.lamps = t;
            gate.lit_lamps = state == HEIST_FIXTURE_CLOSED ? 0 : t;
            levelgeo_draw_gate(&gate);
        }
    }
    // The marker is optional and has no room test, so it is drawn whenever the level has one.
    if (level->marker) {
        const level_marker_t& m = *level->marker;
        const fixture_marker_t mk = {m.x,         m.y,        m.z, m.dir_x, m.dir_z, m.lamp_height, m.beam_width,
                                     m.lamp_size, m.r,        m.g, m.b,     g_scene_clock};
        levelgeo_draw_marker(&mk);
    }
}
