/*
 * Holds plain aggregates without functions: a camera and a scene description for the renderer, and
 * the walls, slabs, panels, strips and skylights of a level for the geometry build. The two top
 * records, render_scene_desc_t and levelgeo_scene_t, gather the others through raw pointers paired
 * with counts. The records free nothing, so whoever fills them must keep the arrays alive while
 * they are read.
 */
#pragma once
// Plain records shared by the renderer's scene input and the level geometry build.
// Units are metres with y up; colours are linear RGB floats.
#include <cstdint>

struct render_camera_t {
    float eye[3];
    float target[3];
    // The cascade and caster volume functions in shadow.cpp take the tangent of half their angle
    // directly and so need radians. A value of 60 here has to reach them as about 1.047.
    float fov_degrees;  // vertical
    float near_plane;
    float far_plane;
};

struct render_zone_t {
    float x0, z0, x1, z1;
    float s0;  // blend margin
    float c1[3];
    float c2[3];
    float c3[3];
    float c4[3];
    float s1;
    float s2;
    float ceiling_height;
    uint8_t highlight;
};

struct render_light_t {
    float position[3];
    float radius;
    float colour[3];
    float intensity;
    uint8_t kind;  // 0 ordinary, 1 marked point
};

struct render_skylight_t {
    float x0, z0, x1, z1;
    float ceiling_height;
    float room_x0, room_z0, room_x1, room_z1;
    float direction[3];  // zero: the renderer's defaults
    float colour_a[3];
    float colour_b[3];
};

// Each array is read together with its count, while outside_zone points to a single zone that
// zone_count does not cover.
struct render_scene_desc_t {
    float sun_dir[3];
    const render_zone_t* zones;
    uint32_t zone_count;
    const render_zone_t* outside_zone;
    const render_light_t* lights;
    uint32_t light_count;
    float scene_scalar_a;  // 0 or less means 1.0
    float scene_scalar_b;
    float default_ceiling;  // 0 or less means 3.0
    float warm_colour[3];
    float bloom_strength;
    float time;
    uint8_t shadows_on;
    uint8_t ground_shadows_on;
    const render_skylight_t* skylights;
    uint32_t skylight_count;
    uint8_t no_depth_prepass;
};

// The values have gaps, so they cannot serve as indices into a packed table.
enum {
    LEVELGEO_OPENING_DOOR = 0,
    LEVELGEO_OPENING_GLASS = 3,
    LEVELGEO_OPENING_WINDOW = 4,
    LEVELGEO_OPENING_GATE = 5,
};

struct levelgeo_opening_t {
    float centre;  // along the wall from its start
    float width;
    float top;
    int32_t kind;
    uint8_t window_on_room;
    uint8_t framed_glass;
    float bottom;
    uint8_t fixture_flag0;
};

struct levelgeo_band_t {
    float start, end;
    float bottom, top;
    float colour[3];
    uint8_t kind;
};

// The order of the end points matters, because openings are measured from the wall's start.
struct levelgeo_wall_t {
    float x0, z0, x1, z1;
    float top;
    float thickness;
    float colour_a[3];
    float colour_b[3];
    float trim_a[3];
    float trim_b[3];
    const levelgeo_opening_t* openings;
    uint32_t opening_count;  // at most 16
    float base;
    float start_cover;
    float end_cover;
    float stripe_bottom, stripe_top;
    float stripe_a[3];
    float stripe_b[3];
    const levelgeo_band_t* bands;
    uint32_t band_count;
};

// One record type serves both lists in levelgeo_scene_t, floor slabs and ceiling slabs.
struct levelgeo_slab_t {
    float x0, z0, x1, z1;
    float height;
    float colour[3];
    int32_t group;
    float marking_inset;
    uint8_t service;
    uint8_t ground;
};

struct levelgeo_panel_t {
    float x, z;
    float height;
    float size_x, size_z;
    float colour[3];
    float emission;
};

struct levelgeo_strip_t {
    float x0, z0, x1, z1;
    float width;
    float height;
};

struct levelgeo_skylight_t {
    float x0, z0, x1, z1;
    float ceiling_height;
    float well_depth;
};

// The level's look: trims, frames and the theme's wainscot and rail.
struct levelgeo_look_t {
    float trim[3];
    float skirting_height;
    float door_frame[3];
    float door_frame_width;
    float third[3];
    float ao_strength;
    float wainscot_height;
    float wainscot[3];
    float rail_bottom, rail_top;
    float rail[3];
};

struct levelgeo_scene_t {
    const levelgeo_wall_t* walls;
    uint32_t wall_count;
    const levelgeo_slab_t* floor_slabs;
    uint32_t floor_slab_count;
    const levelgeo_slab_t* ceiling_slabs;
    uint32_t ceiling_slab_count;
    const levelgeo_panel_t* panels;
    uint32_t panel_count;
    const levelgeo_strip_t* floor_strips;
    uint32_t floor_strip_count;
    levelgeo_look_t look;
    const levelgeo_skylight_t* skylights;
    uint32_t skylight_count;
    float outer_ground_extent;
    // Unlike the other counts here, this one has no array beside it.
    uint32_t light_count;
};
