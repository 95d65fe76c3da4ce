/*
 * Turns a level definition into wall, floor, ceiling, panel, light, zone and skylight records, has
 * meshes built from them, and hands the results to the renderer. levelgeo_build wipes the shared
 * static state, then runs walls, rooms, skylights, mesh building and extra lights in that order;
 * draw and the accessors read what it left behind. Records live in fixed arrays whose counters
 * double as the next free index, and scene records point straight into those arrays. Input beyond
 * an array's limit is dropped without an error, and a rebuild reuses the same storage, so earlier
 * pointers then show the new level.
 */
#include "game/scene/levelgeo.h"

#include <cmath>
#include <cstring>

#include "engine/core/trap.h"
#include "game/render/levelmesh.h"
#include "game/render/look.h"
#include "game/render/render.h"

namespace {

// One static instance holds everything, so a single level is current at a time. Walls keep
// pointers into openings and bands, so entries must not be moved once written.
struct levelgeo_state_t {
    levelgeo_scene_t scene;
    levelgeo_wall_t walls[LEVELGEO_MAX_WALLS];
    levelgeo_opening_t openings[LEVELGEO_MAX_OPENINGS];
    // Runs parallel to openings: entry i is the level fixture index that produced openings[i].
    uint16_t opening_fixture[LEVELGEO_MAX_OPENINGS];
    levelgeo_band_t bands[LEVELGEO_MAX_BANDS];
    levelgeo_slab_t floors[LEVELGEO_MAX_FLOOR_SLABS];
    levelgeo_slab_t ceilings[LEVELGEO_MAX_CEILINGS];
    levelgeo_panel_t panels[LEVELGEO_MAX_PANELS];
    render_light_t lights[LEVELGEO_MAX_LIGHTS];
    // Sized by the ceiling limit because build_rooms writes one zone and one ceiling for each room
    // rectangle.
    render_zone_t zones[LEVELGEO_MAX_CEILINGS];
    levelgeo_skylight_t skylights[LEVELGEO_MAX_SKYLIGHTS];
    render_skylight_t render_skylights[LEVELGEO_MAX_SKYLIGHTS];
    uint32_t wall_count, opening_count, band_count, floor_count, ceiling_count, panel_count, light_count;
    uint32_t zone_count, skylight_count;
    int32_t theme;
    int16_t groups[LEVELGEO_GROUP_COUNT];
    // Nonzero while groups holds registered meshes; free and draw do nothing without it. The
    // arrays above stay filled even after it is cleared.
    uint8_t built;
};

levelgeo_state_t s_geo;

const render_zone_t k_outside_zone = {
    0, 0, 0, 0, 0, {1.3f, 1.3f, 1.28f}, {0.4f, 0.48f, 0.58f}, {0.22f, 0.24f, 0.22f}, {0.5f, 0.6f, 0.68f},
    0.006f, 0, 0, 0};

void copy3(float out[3], const float in[3]) { std::memcpy(out, in, 3 * sizeof(float)); }
void set3(float out[3], float a, float b, float c) { out[0] = a, out[1] = b, out[2] = c; }

// The room index may be out of range, as for a wall with no room on either side; scene_room_style
// then answers 0 and the palette is that of style 0.
scene_room_palette_t palette_of(const level_def_t* level, int32_t room, int32_t theme) {
    scene_room_palette_t p;
    scene_room_surfaces(&p, scene_room_style(level, room), theme);
    return p;
}

bool room_exists(const level_def_t* level, uint8_t room) { return room != LEVEL_NONE8 && room < level->room_count; }

// Does no bounds check, so callers test light_count or panel_room() first. The scale is multiplied
// into the colour, while intensity is stored separately.
void add_light(float x, float y, float z, float radius, const float colour[3], float scale, float intensity,
               uint8_t kind) {
    render_light_t& l = s_geo.lights[s_geo.light_count++];
    set3(l.position, x, y, z);
    l.radius = radius;
    set3(l.colour, colour[0] * scale, colour[1] * scale, colour[2] * scale);
    l.intensity = intensity;
    l.kind = kind;
}

// Tests both arrays because a panel and its light are added together. No other lights exist during
// that stage, so panels[i] and lights[i] belong together.
bool panel_room() { return s_geo.panel_count < LEVELGEO_MAX_PANELS && s_geo.light_count < LEVELGEO_MAX_LIGHTS; }

// Appends the wall's openings as one unbroken run in the shared array, which the pointer already
// stored in w.openings relies on. The wall's end points, thickness and that pointer must be set
// before the call.
void build_openings(const level_def_t* level, const level_wall_t& src, levelgeo_wall_t& w) {
    float dx = w.x1 - w.x0, dz = w.z1 - w.z0;
    // The floor on the length keeps the divisions below finite for a wall whose ends coincide.
    float len = std::fmax(std::sqrt(dx * dx + dz * dz), 0.0001f);
    uint32_t first = s_geo.opening_count;
    for (uint32_t k = 0; k < src.fixture_ref_count; ++k) {
        uint32_t ref = src.first_fixture_ref + k;
        // Later references have higher indices still, so the loop can stop here; a bad fixture
        // index below costs just that one entry.
        if (ref >= (uint32_t)level->wall_fixture_ref_count) break;
        uint16_t fi = level->wall_fixture_refs[ref];
        if (fi >= level->fixture_count) continue;
        if (w.opening_count >= LEVELGEO_MAX_WALL_OPENINGS || s_geo.opening_count >= LEVELGEO_MAX_OPENINGS) break;
        const level_fixture_t& f = level->fixtures[fi];
        // Projects the fixture's ends onto the wall, giving distances from the wall's start. For a
        // wall from (0,0) to (4,0) and a fixture from x 1 to 2, t0 is 1 and t1 is 2, so centre is
        // 1.5 and width 1. A fixture drawn the other way round gives the same result through fabs.
        float t0 = ((f.x0 - w.x0) * dx + (f.z0 - w.z0) * dz) / len;
        float t1 = ((f.x1 - w.x0) * dx + (f.z1 - w.z0) * dz) / len;
        levelgeo_opening_t& o = s_geo.openings[s_geo.opening_count];
        s_geo.opening_fixture[s_geo.opening_count++] = fi;
        o = {};
        o.centre = 0.5f * (t0 + t1);
        o.width = std::fabs(t1 - t0);
        o.top = f.height;
        o.bottom = f.sill_height;
        o.kind = f.type == LEVEL_FIXTURE_GLASS    ? LEVELGEO_OPENING_GLASS
                 : f.type == LEVEL_FIXTURE_GATE   ? LEVELGEO_OPENING_GATE
                 : f.type == LEVEL_FIXTURE_WINDOW ? LEVELGEO_OPENING_WINDOW
                                                  : LEVELGEO_OPENING_DOOR;
        o.window_on_room = o.kind == LEVELGEO_OPENING_WINDOW && room_exists(level, src.room_a);
        // Needs bit 3 set and bit 0 clear: flags 8 qualifies, 9 does not.
        o.framed_glass = o.kind == LEVELGEO_OPENING_GLASS && (f.flags & 9) == 8;
        o.fixture_flag0 = f.flags & 1;
        ++w.opening_count;
    }
    // A second pass, because a door's depth depends on the glass beside it and that glass may come
    // later in the list. A fixture listed by two walls keeps the depth from the later one.
    for (uint32_t j = 0; j < w.opening_count; ++j) {
        uint16_t fi = s_geo.opening_fixture[first + j];
        if (fi < LEVELGEO_FIXTURE_DEPTHS) g_scene_fixture_depths[fi] = levelgeo_fixture_depth(&w, j);
    }
}

void build_walls(const level_def_t* level, int32_t theme) {
    for (int32_t i = 0; i < level->wall_count && s_geo.wall_count < LEVELGEO_MAX_WALLS; ++i) {
        const level_wall_t& src = level->walls[i];
        uint8_t ra = src.room_a, rb = src.room_b;
        // A side without a room borrows the palette of the room on the other side, so both faces
        // get a colour.
        scene_room_palette_t pa = palette_of(level, ra != LEVEL_NONE8 ? ra : rb, theme);
        scene_room_palette_t pb = palette_of(level, rb != LEVEL_NONE8 ? rb : ra, theme);
        levelgeo_wall_t& w = s_geo.walls[s_geo.wall_count++];
        w = {};
        w.x0 = src.x0, w.z0 = src.z0, w.x1 = src.x1, w.z1 = src.z1;
        w.top = src.top_height;
        w.thickness = level->wall_thickness;
        copy3(w.colour_a, pa.wall);
        copy3(w.colour_b, pb.wall);
        copy3(w.trim_a, pa.trim);
        copy3(w.trim_b, pb.trim);
        // Taken before anything is appended, so it marks the start of this wall's run;
        // build_openings then fills it. The bands pointer below works the same way.
        w.openings = &s_geo.openings[s_geo.opening_count];
        w.base = src.base_height;
        w.start_cover = src.start_cover;
        w.end_cover = src.end_cover;
        w.bands = &s_geo.bands[s_geo.band_count];
        for (uint32_t k = 0; k < src.panel_count && s_geo.band_count < LEVELGEO_MAX_BANDS; ++k) {
            uint32_t pi = src.first_panel + k;
            if (pi >= (uint32_t)level->wall_panel_count) break;
            const level_wall_panel_t& p = level->wall_panels[pi];
            s_geo.bands[s_geo.band_count++] = {p.start, p.end, p.bottom, p.top, {p.r, p.g, p.b}, p.flag};
            ++w.band_count;
        }
        // Accent stripe: the first room's heights lead; the second room's own heights become a band.
        const level_room_t* a = room_exists(level, ra) ? &level->rooms[ra] : nullptr;
        const level_room_t* b = room_exists(level, rb) ? &level->rooms[rb] : nullptr;
        const level_room_t* lead = a ? a : b;
        // With no room on either side the level's reference heights stand in.
        w.stripe_bottom = lead ? lead->band_bottom : level->ref_height[1];
        w.stripe_top = lead ? lead->band_top : level->ref_height[2];
        // An all-zero colour means the room has no stripe, and the field keeps the zero from the
        // reset above.
        if (a && (a->colour_r != 0 || a->colour_g != 0 || a->colour_b != 0))
            set3(w.stripe_a, a->colour_r, a->colour_g, a->colour_b);
        if (b && (b->colour_r != 0 || b->colour_g != 0 || b->colour_b != 0)) {
            // The wall has one pair of stripe heights for both sides. If only the second room
            // exists it is the lead, so its heights match and its colour goes into stripe_b.
            if (b->band_bottom == w.stripe_bottom && b->band_top == w.stripe_top) {
                set3(w.stripe_b, b->colour_r, b->colour_g, b->colour_b);
            } else if (s_geo.band_count < LEVELGEO_MAX_BANDS) {
                float len = std::sqrt((w.x1 - w.x0) * (w.x1 - w.x0) + (w.z1 - w.z0) * (w.z1 - w.z0));
                // Spans the full wall length, from 0 to len. Being appended right after the panel
                // bands, it stays inside this wall's run.
                s_geo.bands[s_geo.band_count++] = {0, len, b->band_bottom, b->band_top,
                                                   {b->colour_r, b->colour_g, b->colour_b}, 1};
                ++w.band_count;
            }
        }
        build_openings(level, src, w);
    }
    scene_room_palette_t p0;
    scene_room_surfaces(&p0, 0, theme);
    for (int32_t i = 0; i < level->box_count && s_geo.wall_count < LEVELGEO_MAX_WALLS; ++i) {
        const level_box_t& bx = level->boxes[i];
        // Boxes of kind 3 become plain walls without openings or bands.
        if (bx.kind != 3) continue;
        levelgeo_wall_t& w = s_geo.walls[s_geo.wall_count++];
        w = {};
        // The wall runs along x through the box's centre, with the box's depth as its thickness:
        // cx 5 and hx 2 give a wall from x 3 to 7.
        w.x0 = bx.cx - bx.hx, w.z0 = bx.cz, w.x1 = bx.cx + bx.hx, w.z1 = bx.cz;
        w.top = bx.cy + bx.hy;
        w.base = bx.cy - bx.hy;
        w.thickness = 2 * bx.hz;
        copy3(w.colour_a, p0.wall);
        copy3(w.colour_b, p0.wall);
        w.openings = &s_geo.openings[s_geo.opening_count];
        w.bands = &s_geo.bands[s_geo.band_count];
    }
}

// Lights one room rectangle, either with a single central lamp for style 0 or with a grid of
// panels. A null room is treated as style 1 with a 3.0 ceiling.
void build_panels(const level_room_t* room, float x0, float z0, float x1, float z1, const level_def_t* level) {
    float height = room ? room->ceiling_height : 3.0f;
    uint8_t style = room ? room->kind : 1;
    if (style == 0) {
        if (!panel_room()) return;
        float cx = 0.5f * (x0 + x1), cz = 0.5f * (z0 + z1);
        levelgeo_panel_t& p = s_geo.panels[s_geo.panel_count++];
        scene_light_init(&p, cx, cz, height, 0.9f, 0.9f);
        // Must come before the tint below, since the light takes its colour and emission from the
        // panel as they are now. The 0.81 is the panel's area, 0.9 by 0.9.
        add_light(cx, height - 0.05f, cz, 5.0f, p.colour, p.emission * 0.81f, 1.0f, 0);
        // A closet's lamp looks warmer than the light it gives.
        p.colour[1] *= 0.86f;
        p.colour[2] *= 0.68f;
        p.emission *= 0.75f;
        return;
    }
    bool tall = height >= 5.0f;
    float margin = tall ? 1.6f : 1.3f, sx = tall ? 1.8f : 1.25f, sz = tall ? 0.9f : 0.62f;
    float step_x = tall ? 4.2f : 3.0f, step_z = tall ? 4.2f : 2.4f;
    // The factor is the panel area sx times sz: 1.8 by 0.9 gives 1.62, and 1.25 by 0.62 gives
    // 0.775. Change the sizes and the factor together.
    float radius = tall ? 9.5f : 6.5f, factor = tall ? 1.62f : 0.775f;
    float W = (x1 - x0) - 2 * margin, D = (z1 - z0) - 2 * margin;
    // Columns are never closer than step_x. A room 10 wide with a low ceiling has W 7.4, and 7.4 /
    // 3.0 truncates to 2, so three columns stand 1.3, 5.0 and 8.7 from x0. Too little width gives
    // one column.
    int32_t nx = W > 0 ? (int32_t)(W / step_x) + 1 : 1;
    int32_t nz = D > 0 ? (int32_t)(D / step_z) + 1 : 1;
    for (int32_t ix = 0; ix < nx; ++ix) {
        for (int32_t iz = 0; iz < nz; ++iz) {
            // A single column or row is centred, which also avoids dividing by zero.
            float x = nx == 1 ? 0.5f * (x0 + x1) : x0 + margin + ix * W / (float)(nx - 1);
            float z = nz == 1 ? 0.5f * (z0 + z1) : z0 + margin + iz * D / (float)(nz - 1);
            bool near_sky = false;
            // Leaves out panels under a light zone or within 0.8 of it in plan. The level's zones
            // are tested whichever room they name.
            for (int32_t k = 0; k < level->light_zone_count && !near_sky; ++k) {
                const level_zone_t& s = level->light_zones[k];
                near_sky = x > s.x0 - 0.8f && x < s.x1 + 0.8f && z > s.z0 - 0.8f && z < s.z1 + 0.8f;
            }
            if (near_sky || !panel_room()) continue;
            levelgeo_panel_t& p = s_geo.panels[s_geo.panel_count++];
            scene_light_init(&p, x, z, height, sx, sz);
            add_light(x, height - 0.05f, z, radius, p.colour, p.emission * factor, 1.0f, 0);
        }
    }
}

// Each rectangle yields a floor, a ceiling, panels and a light zone, so a room made of several
// rectangles gets several of each. Rugs and outside ground follow in the same floor array.
void build_rooms(const level_def_t* level, int32_t theme) {
    int32_t rects = level->rect_count < (int32_t)LEVELGEO_MAX_CEILINGS ? level->rect_count : (int32_t)LEVELGEO_MAX_CEILINGS;
    for (int32_t i = 0; i < rects; ++i) {
        const level_room_rect_t& r = level->rects[i];
        int32_t kind = scene_room_style(level, r.room);
        const level_room_t* room = r.room < level->room_count ? &level->rooms[r.room] : nullptr;
        float height = room ? room->ceiling_height : 3.0f;
        scene_room_palette_t p;
        scene_room_surfaces(&p, kind, theme);
        levelgeo_slab_t& f = s_geo.floors[s_geo.floor_count++];
        f = {};
        f.x0 = r.x0, f.z0 = r.z0, f.x1 = r.x1, f.z1 = r.z1;
        copy3(f.colour, p.floor);
        f.group = p.floor_group;
        f.service = kind == 3;
        levelgeo_slab_t& c = s_geo.ceilings[s_geo.ceiling_count++];
        c = {};
        c.x0 = r.x0, c.z0 = r.z0, c.x1 = r.x1, c.z1 = r.z1;
        c.height = height;
        copy3(c.colour, p.ceiling);
        c.group = 4;
        build_panels(room, r.x0, r.z0, r.x1, r.z1, level);
        render_zone_t& z = s_geo.zones[s_geo.zone_count++];
        scene_theme_light_preset(&z, kind, theme, r.x0, r.z0, r.x1, r.z1);
        // Height and highlight are written after the preset, so these values stand whatever the
        // preset put there.
        z.ceiling_height = height;
        z.highlight = r.room == level->prize_room;
    }
    // This limit and the one for the ground below both stop at 149 slabs: one rug added at 148, or
    // three ground slabs at 146.
    for (int32_t i = 0; i < level->colour_zone_count && s_geo.floor_count <= 148; ++i) {
        const level_colour_zone_t& rug = level->colour_zones[i];
        levelgeo_slab_t& f = s_geo.floors[s_geo.floor_count++];
        f = {};
        f.x0 = rug.x0, f.z0 = rug.z0, f.x1 = rug.x1, f.z1 = rug.z1;
        // Lifts the rug just above the room floor, which lies at height 0, so the two surfaces do
        // not coincide.
        f.height = 0.003f;
        set3(f.colour, rug.r, rug.g, rug.b);
        f.group = rug.floor_kind == 1 ? 2 : rug.floor_kind == 2 ? 9 : 1;
    }
    if (level->rect_count > 0 && s_geo.floor_count <= 146) {
        float x0 = level->rects[0].x0, z0 = level->rects[0].z0, x1 = level->rects[0].x1, z1 = level->rects[0].z1;
        // Takes in all rectangles, including those past the ceiling limit that got no floor of
        // their own.
        for (int32_t i = 1; i < level->rect_count; ++i) {
            const level_room_rect_t& r = level->rects[i];
            x0 = std::fmin(x0, r.x0), z0 = std::fmin(z0, r.z0), x1 = std::fmax(x1, r.x1), z1 = std::fmax(z1, r.z1);
        }
        static const float k_base[3] = {-1.24f, -4.49f, -7.74f};
        // Relies on levelgeo_theme_of returning 0, 1 or 2; a new theme needs a new entry here.
        float base = k_base[theme];
        struct ground_t {
            float grow, dy, r, g, b;
        };
        // Listed from widest and lowest to narrowest and highest, so each smaller slab shows on
        // top. In theme 0 they lie at -1.32, -1.24 and -1.237. The ground goes in as a full set of
        // three or not at all.
        static const ground_t k_ground[3] = {{60, -0.08f, 0.18f, 0.25f, 0.13f},
                                             {32, 0, 0.39f, 0.37f, 0.31f},
                                             {4, 0.003f, 0.47f, 0.44f, 0.37f}};
        for (const ground_t& g : k_ground) {
            levelgeo_slab_t& f = s_geo.floors[s_geo.floor_count++];
            f = {};
            f.x0 = x0 - g.grow, f.z0 = z0 - g.grow, f.x1 = x1 + g.grow, f.z1 = z1 + g.grow;
            f.height = base + g.dy;
            set3(f.colour, g.r, g.g, g.b);
            f.group = 2;
            f.ground = 1;
        }
    }
}

// Writes two records per light zone at the same index, one for the scene's geometry and one for
// the renderer.
void build_skylights(const level_def_t* level) {
    for (int32_t i = 0; i < level->light_zone_count && s_geo.skylight_count < LEVELGEO_MAX_SKYLIGHTS; ++i) {
        const level_zone_t& z = level->light_zones[i];
        float height = z.room < level->room_count ? level->rooms[z.room].ceiling_height : 3.0f;
        uint32_t k = s_geo.skylight_count++;
        s_geo.skylights[k] = {z.x0, z.z0, z.x1, z.z1, height, 0.8f};
        render_skylight_t& r = s_geo.render_skylights[k];
        r = {};
        r.x0 = z.x0, r.z0 = z.z0, r.x1 = z.x1, r.z1 = z.z1;
        r.ceiling_height = height;
        // The renderer's record also carries a rectangle of the room, looked up from the zone's
        // centre because a room may have several.
        level_room_rect_t near = level_room_nearest_rect(level, z.room, 0.5f * (z.x0 + z.x1), 0.5f * (z.z0 + z.z1));
        r.room_x0 = near.x0, r.room_z0 = near.z0, r.room_x1 = near.x1, r.room_z1 = near.z1;
    }
}

// Adds lights that have no ceiling panel, for prize focus points and glowing props. They start at
// intensity 0, where panel lights start at 1.
void build_extra_lights(const level_def_t* level) {
    static const float k_marked[3] = {9.0f, 7.6f, 5.6f};
    for (int32_t i = 0; i < level->focus_point_count && s_geo.light_count < LEVELGEO_MAX_LIGHTS; ++i) {
        const level_focus_point_t& f = level->focus_points[i];
        if (f.prize == 1) add_light(f.x - 0.8f, 3.1f, f.z, 5.0f, k_marked, 1.0f, 0.0f, 1);
    }
    static const float k_glow[3] = {2.2f, 1.45f, 0.7f};
    for (int32_t i = 0; i < level->placement_count && s_geo.light_count < LEVELGEO_MAX_LIGHTS; ++i) {
        const level_placement_t& p = level->placements[i];
        // The range test has to come before level_prop_def is asked about the prop. Placements
        // with an option set get no glow.
        if (p.prop >= LEVEL_PROP_COUNT || p.option != LEVEL_NONE16) continue;
        if (level_prop_def(p.prop)->highlight > 0 || level_prop_glow_variant(p.prop) >= 0)
            add_light(p.x + 0.25f * std::sin(p.yaw), p.y, p.z + 0.25f * std::cos(p.yaw), 1.7f, k_glow, 1.0f, 0.0f,
                      0);
    }
}

}  // namespace

// The order of tests decides: an override beats everything, and a tall room of kind 2 gets 5 even
// when it is staff only. A null level or bad index gives 0.
int32_t scene_room_style(const level_def_t* level, int32_t room) {
    if (!level || room < 0 || room >= level->room_count) return 0;
    const level_room_t& r = level->rooms[room];
    // Stored one higher than the style so that 0 can mean no override; 4 selects style 3.
    if (r.style_override != 0) return r.style_override - 1;
    if (r.kind == 0) return 2;
    if (r.kind == 2 && r.ceiling_height >= 5.0f) return 5;
    if (r.staff_only == 1) return 3;
    return r.kind == 3 ? 1 : 0;
}

// Compares addresses, not contents, so a copy of the first level gets theme 2.
int32_t levelgeo_theme_of(const level_def_t* level) {
    if (level == &k_level_defs[0]) return 0;
    if (level == &k_level_defs[1]) return 1;
    return 2;
}

void levelgeo_build(const level_def_t* level) {
    OV_CHECK(level, "levelgeo_build: null floor");
    // Must precede the memset, which would wipe the group ids and the built flag needed to release
    // the old meshes.
    levelgeo_free();
    std::memset(&s_geo, 0, sizeof(s_geo));
    int32_t theme = levelgeo_theme_of(level);
    s_geo.theme = theme;
    // Defaults for fixtures that no wall refers to. build_walls overwrites entries, so this has to
    // run first.
    for (levelgeo_fixture_depth_t& d : g_scene_fixture_depths) d = {level->wall_thickness + 0.012f, 0.02f};
    build_walls(level, theme);
    build_rooms(level, theme);
    build_skylights(level);
    levelgeo_scene_t& sc = s_geo.scene;
    sc.walls = s_geo.walls;
    sc.wall_count = s_geo.wall_count;
    sc.floor_slabs = s_geo.floors;
    sc.floor_slab_count = s_geo.floor_count;
    sc.ceiling_slabs = s_geo.ceilings;
    sc.ceiling_slab_count = s_geo.ceiling_count;
    sc.panels = s_geo.panels;
    sc.panel_count = s_geo.panel_count;
    sc.skylights = s_geo.skylights;
    sc.skylight_count = s_geo.skylight_count;
    scene_room_look(0, theme, &sc);
    // Set after scene_room_look so that this value stands. Being above zero, it makes
    // levelgeo_scene_desc supply the outside zone.
    sc.outer_ground_extent = 60.0f;
    // Mesh building sees the count of panel lights alone; the extra lights are added afterwards
    // and the count is written again.
    sc.light_count = s_geo.light_count;
    s_geo.built = (uint8_t)levelgeo_build_meshes(&sc, s_geo.groups);
    // A half-registered floor is never drawn, so give back what did register now.
    if (!s_geo.built) levelgeo_free_meshes(s_geo.groups);
    build_extra_lights(level);
    sc.light_count = s_geo.light_count;
}

// Can be called repeatedly or before the first build. It releases the meshes and leaves the scene
// records readable.
void levelgeo_free(void) {
    if (!s_geo.built) return;
    levelgeo_free_meshes(s_geo.groups);
    s_geo.built = 0;
}

void levelgeo_draw(void) {
    if (s_geo.built) levelgeo_draw_groups(s_geo.groups);
}

// Lends pointers into the static state but copies the counts, so a description must be filled
// again after a rebuild.
void levelgeo_scene_desc(render_scene_desc_t* desc) {
    OV_CHECK(desc, "levelgeo_scene_desc: null description");
    desc->zones = s_geo.zones;
    desc->zone_count = s_geo.zone_count;
    desc->outside_zone = s_geo.scene.outer_ground_extent > 0 ? &k_outside_zone : nullptr;
    desc->lights = s_geo.lights;
    desc->light_count = s_geo.light_count;
    desc->skylights = s_geo.render_skylights;
    desc->skylight_count = s_geo.skylight_count;
}

// Doors and gates set in or between glass take their depth from that glass; other openings get the
// plain depth. The wall's openings must be complete before the call.
levelgeo_fixture_depth_t levelgeo_fixture_depth(const levelgeo_wall_t* wall, uint32_t j) {
    OV_CHECK(wall && j < wall->opening_count, "levelgeo_fixture_depth: opening out of range");
    const levelgeo_fixture_depth_t plain = {wall->thickness + 0.012f, 0.02f};
    const levelgeo_opening_t& o = wall->openings[j];
    if (o.kind != LEVELGEO_OPENING_DOOR && o.kind != LEVELGEO_OPENING_GATE) return plain;
    float s = o.centre - 0.5f * o.width, e = o.centre + 0.5f * o.width;
    float len = std::sqrt((wall->x1 - wall->x0) * (wall->x1 - wall->x0) + (wall->z1 - wall->z0) * (wall->z1 - wall->z0));
    const levelgeo_opening_t *inside = nullptr, *left = nullptr, *right = nullptr;
    uint32_t panes = 0;
    for (uint32_t k = 0; k < wall->opening_count && panes < 16 && !inside; ++k) {
        const levelgeo_opening_t& p = wall->openings[k];
        if (k == j || p.kind != LEVELGEO_OPENING_GLASS) continue;
        ++panes;
        float ps = p.centre - 0.5f * p.width, pe = p.centre + 0.5f * p.width;
        // Glass that encloses the door wins at once and ends the search. Otherwise a pane counts
        // as a neighbour when the gap to the door is at most 0.35, with 0.001 of tolerance.
        if (s >= ps - 0.001f && e <= pe + 0.001f) inside = &p;
        else if (pe <= s + 0.001f && pe >= s - 0.351f) left = &p;
        else if (ps >= e - 0.001f && ps <= e + 0.351f) right = &p;
    }
    const levelgeo_opening_t* match = inside;
    // Both sides must be closed by a pane or a nearby wall end. A door from 0.3 to 1.3 with glass
    // starting at 1.5 matches: the wall's start covers the left, the glass the right. With wall
    // ends on both sides and no pane, match stays null and the plain depth is used.
    if (!match && (left || s <= 0.351f) && (right || e >= len - 0.351f)) match = left ? left : right;
    if (!match) return plain;
    return match->fixture_flag0 ? levelgeo_fixture_depth_t{wall->thickness + 0.03f, 0} : levelgeo_fixture_depth_t{0.1f, 0};
}

// Derives lights afresh from a given scene's panels, up to max, and returns how many were written.
// The output may be null only when max is 0.
uint32_t levelgeo_copy_lights(const levelgeo_scene_t* scene, float radius, render_light_t* out, uint32_t max) {
    OV_CHECK(scene && (out || max == 0), "levelgeo_copy_lights: null input");
    uint32_t n = scene->panel_count < max ? scene->panel_count : max;
    for (uint32_t i = 0; i < n; ++i) {
        const levelgeo_panel_t& p = scene->panels[i];
        render_light_t& l = out[i];
        set3(l.position, p.x, p.height - 0.05f, p.z);
        l.radius = radius;
        // Scales by emission and panel area: emission 2 on a 1.25 by 0.62 panel gives 1.55. Closet
        // lamps differ from the built lights, because their panels were tinted and dimmed after
        // the light was made.
        float k = p.emission * p.size_x * p.size_z;
        set3(l.colour, p.colour[0] * k, p.colour[1] * k, p.colour[2] * k);
        l.intensity = 1.0f;
        l.kind = 0;
    }
    return n;
}

// Not null even before the first build, when its counts are still zero.
const levelgeo_scene_t* levelgeo_scene(void) { return &s_geo.scene; }
uint8_t levelgeo_built(void) { return s_geo.built; }
int32_t levelgeo_theme(void) { return s_geo.theme; }
const int16_t* levelgeo_group_ids(void) { return s_geo.groups; }
uint32_t levelgeo_zone_count(void) { return s_geo.zone_count; }
const render_zone_t* levelgeo_zones(void) { return s_geo.zones; }
const render_light_t* levelgeo_lights(void) { return s_geo.lights; }
