// Lighting of the world pass: shadow cascades, zones, near lights or the light grid, skylights,
// the character light rig and the grids into the light texture.
layout(std140) uniform Scene {
    mat4 s_light_rot;
    vec4 s_atlas_scale[4];
    vec4 s_atlas_offset[4];
    vec4 s_tile_rect[4];
    vec4 s_splits;
    vec4 s_texel;
    vec4 s_depth_scale;
    vec4 s_shadow_info;  // cascade count, shadows on, 1/atlas width, 1/atlas height
    vec4 s_sun;          // direction toward the sun, ground shadows on
    vec4 s_zone_rect[12];
    vec4 s_zone_c1[12];  // key light colour, blend margin
    vec4 s_zone_c2[12];  // ambient from above, its rise toward the ceiling
    vec4 s_zone_c3[12];  // floor bounce, ceiling height
    vec4 s_zone_c4[12];  // haze colour, haze density
    vec4 s_near_pos[8];
    vec4 s_near_col[8];
    vec4 s_counts;       // zones, near lights, sun strength, time
    vec4 s_warm;         // warm colour, pulse
    vec4 s_misc;         // haze distance, default ceiling, zones dropped, outside slot + 1
    vec4 s_switches_a;   // 0, skin, self shadow, split
    vec4 s_sky_rect[2];
    vec4 s_sky_room[2];
    vec4 s_sky_step[2];  // ceiling height, tile step x, tile step z
    vec4 s_sky_dir[2];   // direction; [0].w = skylight count
    vec4 s_sky_a[2];
    vec4 s_sky_b[2];
    vec4 s_rig_key;
    vec4 s_rig_fill;
    vec4 s_rig_ambient;
    vec4 s_rig_facing;
    vec4 s_actor_region;
    vec4 s_light_grid;   // origin x, origin z, 1 / cell, cells x
    vec4 s_grid_z;       // light grid cells z, zone grid cells z
    vec4 s_switches_b;   // rig, 0, 0, pcf9
    vec4 s_zone_grid;    // origin x, origin z, 1 / cell, cells x
};
