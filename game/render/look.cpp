/*
 * Fills caller-owned palette, scene look, zone, panel, description and camera structures from
 * constant tables and literal presets. Room colours are stored as 8-bit sRGB and decoded to linear
 * floats on the way out, while lighting zone numbers are copied as they stand. For a room, the
 * palette of its kind is taken first, the theme then replaces part of it, and the trim-like part
 * goes into the scene together with the theme's accents. Zones follow the same pattern of kind
 * first and theme on top. Nothing is remembered between calls.
 */
#include "game/render/look.h"

#include <cmath>
#include <cstring>

#include "engine/core/trap.h"

// Components are still sRGB encoded here and have to pass through decode before they reach a
// palette or a look block.
struct srgb3_t {
    uint8_t r, g, b;
};

// Rows are initialised by position, so a change in member order has to be repeated in each row of
// k_palettes.
struct palette_row_t {
    srgb3_t wall, floor, ceiling, trim, door_frame, third;
    int32_t floor_group;
};

// Base palettes by kind: offices, style-3 rooms, closets, service rooms, override-only, tall halls.
static const palette_row_t k_palettes[6] = {
    {{172, 190, 182}, {26, 90, 96}, {176, 182, 180}, {112, 126, 122}, {185, 122, 60}, {132, 136, 138}, 1},
    {{172, 190, 182}, {26, 90, 96}, {176, 182, 180}, {112, 126, 122}, {185, 122, 60}, {132, 136, 138}, 1},
    {{196, 190, 182}, {126, 121, 121}, {200, 192, 182}, {172, 140, 108}, {185, 122, 60}, {132, 136, 138}, 2},
    {{172, 190, 182}, {112, 116, 121}, {184, 190, 190}, {112, 126, 122}, {185, 122, 60}, {132, 136, 138}, 2},
    {{70, 92, 78}, {120, 82, 52}, {150, 146, 140}, {90, 62, 42}, {120, 82, 52}, {132, 136, 138}, 2},
    {{198, 212, 204}, {30, 102, 108}, {214, 218, 216}, {112, 126, 122}, {185, 122, 60}, {132, 136, 138}, 1},
};

// Unlike the palette rows, these numbers are already floats and reach the zone without sRGB
// decoding.
struct zone_row_t {
    float s0;
    float c1[3], c2[3], c3[3], c4[3];
    float s1, s2;
};

static const zone_row_t k_zone_defaults = {
    0.6f, {1.2f, 1.22f, 1.19f}, {0.26f, 0.29f, 0.28f}, {0.34f, 0.36f, 0.35f}, {0.3f, 0.35f, 0.34f}, 0.0f, 0.12f,
};

// Indexed by zoom - 1 for zooms 1 to 3, with the columns in the member order of
// scene_camera_rig_t. The last row must stay last, because the lookup falls back to index 3.
static const scene_camera_rig_t k_camera_rigs[4] = {
    {1.85f, 2.0f, 0.55f, 10.0f, 58.0f},
    {1.9f, 1.7f, 0.18f, 12.0f, 58.0f},
    {2.0f, 1.8f, 0.2f, 13.0f, 58.0f},
    {2.05f, 2.0f, 0.22f, 15.0f, 55.0f},  // any other zoom
};

// Small values take the linear toe and the rest the power curve: 10 gives 0.0392 and is divided by
// 12.92 to about 0.003, 11 gives 0.0431 and takes the curve, and 255 comes out as 1. The work is
// done in double and narrowed at the end.
float scene_srgb_to_linear(uint8_t c) {
    double v = c / 255.0;
    return (float)(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

static void decode(float out[3], srgb3_t c) {
    out[0] = scene_srgb_to_linear(c.r);
    out[1] = scene_srgb_to_linear(c.g);
    out[2] = scene_srgb_to_linear(c.b);
}

static void set3(float out[3], float x, float y, float z) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

static void copy3(float out[3], const float in[3]) { set3(out, in[0], in[1], in[2]); }

// Returns out itself, so the call can be nested in an expression. The sizes and the occlusion
// strength are the same for each kind; the colours and the floor group come from the kind's row.
scene_room_palette_t* scene_room_palette(scene_room_palette_t* out, int32_t kind) {
    OV_CHECK(out, "scene_room_palette: null output");
    std::memset(out, 0, sizeof(*out));
    // Row 0 is written first so that a kind outside 0 to 5 still gets usable trim, door frame and
    // third colours. A valid kind overwrites them below.
    const palette_row_t& def = k_palettes[0];
    decode(out->trim, def.trim);
    decode(out->door_frame, def.door_frame);
    decode(out->third, def.third);
    out->floor_group = 1;
    out->skirting_height = 0.1f;
    out->door_frame_width = 0.05f;
    out->ao_strength = 0.7f;
    if (kind < 0 || kind > 5) return out;  // unknown kinds keep black surfaces
    const palette_row_t& row = k_palettes[kind];
    decode(out->wall, row.wall);
    decode(out->floor, row.floor);
    decode(out->ceiling, row.ceiling);
    decode(out->trim, row.trim);
    decode(out->door_frame, row.door_frame);
    decode(out->third, row.third);
    out->floor_group = row.floor_group;
    return out;
}

// Themes 1 and 2 replace wall, floor, ceiling, trim and door frame, so under them the kind matters
// through the service test and the third colour. Any other theme leaves the kind's palette as it
// is, and the sizes never change here.
scene_room_palette_t* scene_room_surfaces(scene_room_palette_t* out, int32_t kind, int32_t theme) {
    scene_room_palette(out, kind);
    bool service = kind == 3;
    if (theme == 1) {
        decode(out->wall, {222, 228, 232});
        decode(out->ceiling, service ? srgb3_t{170, 174, 178} : srgb3_t{196, 202, 206});
        decode(out->floor, service ? srgb3_t{104, 110, 118} : srgb3_t{146, 150, 156});
        decode(out->trim, {150, 160, 170});
        decode(out->door_frame, {128, 132, 138});
        out->floor_group = 9;
    } else if (theme == 2) {
        decode(out->wall, {226, 214, 190});
        decode(out->ceiling, {196, 188, 172});
        decode(out->trim, {70, 46, 30});
        decode(out->door_frame, {96, 62, 38});
        decode(out->floor, service ? srgb3_t{66, 66, 70} : srgb3_t{30, 70, 46});
        out->floor_group = 1;
    }
    return out;
}

// Wall, floor and ceiling colours and the floor group are not copied. Code that needs them has to
// take them from the palette.
void scene_apply_room_palette(const scene_room_palette_t* palette, levelgeo_scene_t* scene) {
    OV_CHECK(palette && scene, "scene_apply_room_palette: null argument");
    levelgeo_look_t& look = scene->look;
    copy3(look.trim, palette->trim);
    look.skirting_height = palette->skirting_height;
    copy3(look.door_frame, palette->door_frame);
    look.door_frame_width = palette->door_frame_width;
    copy3(look.third, palette->third);
    look.ao_strength = palette->ao_strength;
}

// The accents are zeroed before the theme is looked at, so a scene that had a theme before does
// not keep its rail or wainscot. Theme 2 starts the rail at 1.0, exactly where its wainscot ends,
// and the two bands meet without a gap. The kind argument is ignored.
void scene_theme_accents(levelgeo_scene_t* out, int32_t, int32_t theme) {
    OV_CHECK(out, "scene_theme_accents: null output");
    levelgeo_look_t& look = out->look;
    look.wainscot_height = 0.0f;
    set3(look.wainscot, 0, 0, 0);
    look.rail_bottom = look.rail_top = 0.0f;
    set3(look.rail, 0, 0, 0);
    if (theme == 1) {
        look.rail_bottom = 1.05f;
        look.rail_top = 1.2f;
        decode(look.rail, {40, 110, 200});
    } else if (theme == 2) {
        look.wainscot_height = 1.0f;
        decode(look.wainscot, {92, 58, 36});
        look.rail_bottom = 1.0f;
        look.rail_top = 1.03f;
        decode(look.rail, {196, 156, 72});
    }
}

// Look members that neither helper writes keep their values, so this can run on a scene that is
// already partly filled.
void scene_room_look(int32_t kind, int32_t theme, levelgeo_scene_t* scene) {
    OV_CHECK(scene, "scene_room_look: null scene");
    scene_room_palette_t palette;
    scene_room_surfaces(&palette, kind, theme);
    scene_apply_room_palette(&palette, scene);
    scene_theme_accents(scene, kind, theme);
}

// The whole zone is cleared and given the defaults, then the kind overrides what differs: kinds 1
// and 3 change one number, kinds 2, 4 and 5 replace the four colour triples. Kind 0 and unknown
// kinds keep the defaults. The ceiling height stays 0 except for kind 5.
void scene_light_preset(render_zone_t* out, int32_t kind, float x0, float z0, float x1, float z1) {
    OV_CHECK(out, "scene_light_preset: null output");
    std::memset(out, 0, sizeof(*out));
    out->x0 = x0;
    out->z0 = z0;
    out->x1 = x1;
    out->z1 = z1;
    const zone_row_t& d = k_zone_defaults;
    out->s0 = d.s0;
    copy3(out->c1, d.c1);
    copy3(out->c2, d.c2);
    copy3(out->c3, d.c3);
    copy3(out->c4, d.c4);
    out->s1 = d.s1;
    out->s2 = d.s2;
    switch (kind) {
    case 1: out->s1 = 0.02f; break;
    case 2:
        set3(out->c1, 1.05f, 0.9f, 0.7f);
        set3(out->c2, 0.46f, 0.41f, 0.34f);
        set3(out->c3, 0.54f, 0.47f, 0.39f);
        set3(out->c4, 0.4f, 0.35f, 0.29f);
        out->s2 = 0.1f;
        break;
    case 3: out->s1 = 0.012f; break;
    case 4:
        set3(out->c1, 0.85f, 0.72f, 0.55f);
        set3(out->c2, 0.24f, 0.22f, 0.19f);
        set3(out->c3, 0.27f, 0.22f, 0.17f);
        set3(out->c4, 0.12f, 0.12f, 0.14f);
        out->s2 = 0.15f;
        break;
    case 5:
        set3(out->c1, 1.45f, 1.48f, 1.5f);
        set3(out->c2, 0.42f, 0.47f, 0.52f);
        set3(out->c3, 0.4f, 0.43f, 0.42f);
        set3(out->c4, 0.55f, 0.62f, 0.66f);
        out->s2 = 0.05f;
        out->ceiling_height = 6.0f;  // the level build writes the room's own height over this
        break;
    default: break;
    }
}

// The kind's preset must run first because it clears the zone. The themes then leave c4, s1 and
// the ceiling height as the kind set them.
void scene_theme_light_preset(render_zone_t* out, int32_t kind, int32_t theme, float x0, float z0, float x1,
                              float z1) {
    scene_light_preset(out, kind, x0, z0, x1, z1);
    bool service = kind == 3;
    if (theme == 1) {
        if (service) set3(out->c1, 0.75f, 0.85f, 0.9f);
        else set3(out->c1, 1.15f, 1.22f, 1.3f);
        set3(out->c2, 0.24f, 0.29f, 0.33f);
        if (service) set3(out->c3, 0.2f, 0.23f, 0.25f);
        else set3(out->c3, 0.3f, 0.34f, 0.38f);
    } else if (theme == 2) {
        // Service rooms get the same tint at three quarters strength: the first component of c1
        // becomes 1.15 * 0.75 = 0.8625.
        float e = service ? 0.75f : 1.0f;
        set3(out->c1, 1.15f * e, 0.98f * e, 0.76f * e);
        set3(out->c2, 0.3f * e, 0.26f * e, 0.2f * e);
        set3(out->c3, 0.3f * e, 0.24f * e, 0.18f * e);
        out->s2 = 0.15f;
    }
}

// There is no clearing here, unlike the zone preset: a member not assigned below keeps the
// caller's value.
void scene_light_init(levelgeo_panel_t* out, float x, float z, float height, float size_x, float size_z) {
    OV_CHECK(out, "scene_light_init: null output");
    out->x = x;
    out->z = z;
    out->height = height;
    out->size_x = size_x;
    out->size_z = size_z;
    set3(out->colour, 1.0f, 1.0f, 0.97f);
    out->emission = 6.0f;
}

// Clears the description before setting the non-zero defaults, so it has to run before the caller
// fills in anything of its own.
void scene_desc_init(render_scene_desc_t* desc) {
    OV_CHECK(desc, "scene_desc_init: null description");
    std::memset(desc, 0, sizeof(*desc));
    set3(desc->sun_dir, 0.04f, 1.0f, 0.08f);
    desc->scene_scalar_a = 0.8f;
    desc->scene_scalar_b = 7.0f;
    desc->default_ceiling = 3.0f;
    set3(desc->warm_colour, 1.0f, 0.78f, 0.35f);
    desc->bloom_strength = 0.85f;
    desc->shadows_on = 1;
    desc->ground_shadows_on = 1;
}

// Zooms outside 1 to 3, negative ones included, get the last row, so the index stays within the
// table.
void scene_camera_rig(scene_camera_rig_t* out, int32_t zoom) {
    OV_CHECK(out, "scene_camera_rig: null output");
    *out = k_camera_rigs[zoom >= 1 && zoom <= 3 ? zoom - 1 : 3];
}

// The eye sits behind the target along the yaw direction (sin, cos in x and z), shifted sideways
// and raised by the rig height. With the first rig at yaw 0 it lies at target + (-0.55, 1.85,
// -2.0).
void scene_orbit_camera(render_camera_t* out, const scene_camera_rig_t* rig, const float target[3],
                        float yaw_degrees) {
    OV_CHECK(out && rig && target, "scene_orbit_camera: null argument");
    const float deg = 3.14159265358979f / 180.0f;
    float yaw = yaw_degrees * deg, pitch = rig->pitch_degrees * deg;
    float sy = std::sin(yaw), cy = std::cos(yaw);
    out->eye[0] = target[0] - rig->distance * sy - rig->side_offset * cy;
    out->eye[1] = target[1] + rig->height;
    out->eye[2] = target[2] - rig->distance * cy + rig->side_offset * sy;
    // The look-at point is derived from the eye, so the eye must be final by now. It lies 10 units
    // along the view direction, not at the followed target, which therefore appears off centre. A
    // positive pitch looks down: 10 degrees puts the point about 1.74 below the eye.
    out->target[0] = out->eye[0] + 10.0f * std::cos(pitch) * sy;
    out->target[1] = out->eye[1] - 10.0f * std::sin(pitch);
    out->target[2] = out->eye[2] + 10.0f * std::cos(pitch) * cy;
    out->fov_degrees = rig->fov_degrees;
    out->near_plane = 0.1f;
    out->far_plane = 70.0f;
}
