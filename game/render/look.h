#pragma once
// Look presets: room surface palettes by palette kind and floor theme, lighting zone values,
// the level look block, ceiling panels, scene description defaults and the follow-camera rig.
#include "game/render/scene_types.h"

struct scene_room_palette_t {
    float wall[3];
    float floor[3];
    float ceiling[3];
    float trim[3];
    float door_frame[3];
    float third[3];
    int32_t floor_group;
    float skirting_height;
    float door_frame_width;
    float ao_strength;
};

struct scene_camera_rig_t {
    float height;  // the eye rises height - 1.55 over the pivot
    float distance;
    float side_offset;
    float pitch_degrees;
    float fov_degrees;
};

// The standard sRGB decoding of one 8-bit component.
float scene_srgb_to_linear(uint8_t c);

scene_room_palette_t* scene_room_palette(scene_room_palette_t* out, int32_t kind);
scene_room_palette_t* scene_room_surfaces(scene_room_palette_t* out, int32_t kind, int32_t theme);
void scene_apply_room_palette(const scene_room_palette_t* palette, levelgeo_scene_t* scene);
void scene_room_look(int32_t kind, int32_t theme, levelgeo_scene_t* scene);
void scene_theme_accents(levelgeo_scene_t* out, int32_t unused, int32_t theme);
void scene_light_preset(render_zone_t* out, int32_t kind, float x0, float z0, float x1, float z1);
void scene_theme_light_preset(render_zone_t* out, int32_t kind, int32_t theme, float x0, float z0, float x1,
                              float z1);
void scene_light_init(levelgeo_panel_t* out, float x, float z, float height, float size_x, float size_z);
void scene_desc_init(render_scene_desc_t* desc);
void scene_camera_rig(scene_camera_rig_t* out, int32_t zoom);
void scene_orbit_camera(render_camera_t* out, const scene_camera_rig_t* rig, const float target[3],
                        float yaw_degrees);
