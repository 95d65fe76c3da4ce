#pragma once
// CPU packing of point lights and lighting zones into the float texture the lit shaders read:
// rows 0-1 the light list, rows 2-129 the light grid (texels 0-255) and the zone grid
// (texels 256-511). Pure functions over caller memory; the renderer keeps the copies.
#include <cstdint>

#include "engine/core/pool.h"
#include "game/render/scene_types.h"

enum {
    RENDER_LIGHTTEX_WIDTH = 512,
    RENDER_LIGHTTEX_HEIGHT = 130,
    RENDER_LIGHTTEX_FLOATS = RENDER_LIGHTTEX_WIDTH * RENDER_LIGHTTEX_HEIGHT * 4,
    RENDER_LIGHTS_MAX = 512,
    RENDER_GRID_MAX_CELLS = 128,  // per axis
    RENDER_GRID_CELL_ENTRIES = 8,
    RENDER_ZONE_SLOTS = 12,
    RENDER_NEAR_LIGHTS_MAX = 8,
    // The zone grid's cell data: 8 floats per cell, cells packed row by row.
    RENDER_ZONE_GRID_FLOATS = RENDER_GRID_MAX_CELLS * RENDER_GRID_MAX_CELLS * RENDER_GRID_CELL_ENTRIES,
};

// Grid parameters as the "Scene" block carries them; cells_x of 0 means no grid.
struct render_grid_params_t {
    float origin_x, origin_z;
    float inv_cell;
    float cells_x, cells_z;
};

// Clears the whole texture copy, writes the first min(count, 512) lights into rows 0 and 1
// and builds the light grid into rows 2-129. Returns the grid parameters; an empty list gives
// one cell of empty entries far away so that shaders find no light.
render_grid_params_t render_lighttex_pack(float* tex, const render_light_t* lights, uint32_t count);

// The near-light selection: up to two marked lights (kind 1) in list order, then the kind-0
// lights nearest to the eye (3D) up to eight in all. Writes light indices; returns the count.
uint32_t render_near_lights(const render_light_t* lights, uint32_t count, const float eye[3],
                            uint32_t out_index[RENDER_NEAR_LIGHTS_MAX]);

// Builds the zone grid for the selected zones (slot order, at most 12). outside_slot is the
// slot of the outside zone or -1. cells receives cells_x * cells_z * 8 floats (zone slots,
// ascending, -1 for empty). Returns the parameters; cells_x is 0 when no grid is needed.
render_grid_params_t render_zone_grid_build(const render_zone_t* zones, uint32_t count, int32_t outside_slot,
                                            float* cells);

// The zone grid's change key: count, outside slot, zone_loop flag, then per slot the
// rectangle and the blend margin, zero beyond the selected zones.
struct render_zone_key_t {
    float v[3 + RENDER_ZONE_SLOTS * 5];
};
render_zone_key_t render_zone_key(const render_zone_t* zones, uint32_t count, int32_t outside_slot,
                                  uint8_t zone_loop);

// A zone's blend margin as the shaders see it.
float render_zone_margin(const render_zone_t* zone);

// The renderer's kept copy of the light texture and the per-frame upkeep of begin scene: the
// texture is repacked and uploaded whole only when the light list changes, the zone grid only
// when its key changes, after a whole upload (which zeroes its area) or after a restore.
struct render_lighttex_frame_t {
    render_grid_params_t light_grid;
    render_grid_params_t zone_grid;  // cells_x 0: no zone grid this frame
    uint8_t uploaded_texture;
    uint8_t uploaded_zones;
};

// Clears every kept copy, list, grid and key (renderer start-up).
void render_lighttex_reset(void);
// The kept texture copy (512 x 130 RGBA floats) to create or re-create the texture from.
const float* render_lighttex_data(void);
// After the texture was re-created from the kept copy: its zone-grid area is zero again.
void render_lighttex_mark_restored(void);
render_lighttex_frame_t render_lighttex_update(ov_handle_t texture, const render_light_t* lights,
                                               uint32_t light_count, const render_zone_t* zones,
                                               uint32_t zone_count, int32_t outside_slot, uint8_t zone_loop);

// The zone blend baked over the floor plan, so that lit surfaces fetch it instead of blending the
// zones per pixel. A float texture of RENDER_ZONE_BAKE_WIDTH texels per row: four layers of n x n
// samples stacked from row 0 (layer k starts at row k n; sample (i, j) lies at origin + (i, j) step
// in world x and z), and texel 0 of the last row holding (origin x, origin z, 1 / step, n).
// Layers: 0 key colour and rise, 1 ambient from above and ceiling height, 2 floor bounce and haze
// density, 3 haze colour.
enum {
    RENDER_ZONE_BAKE_MAX = 256,  // samples per axis
    RENDER_ZONE_BAKE_WIDTH = RENDER_ZONE_BAKE_MAX,
    RENDER_ZONE_BAKE_HEIGHT = 4 * RENDER_ZONE_BAKE_MAX + 1,
    RENDER_ZONE_BAKE_FLOATS = RENDER_ZONE_BAKE_WIDTH * RENDER_ZONE_BAKE_HEIGHT * 4,
};

// The selected zones exactly as the "Scene" block hands them to the shaders.
struct render_zone_set_t {
    float rect[RENDER_ZONE_SLOTS][4];  // x0, z0, x1, z1
    float c1[RENDER_ZONE_SLOTS][4];    // key colour, blend margin
    float c2[RENDER_ZONE_SLOTS][4];    // ambient from above, rise
    float c3[RENDER_ZONE_SLOTS][4];    // floor bounce, ceiling height
    float c4[RENDER_ZONE_SLOTS][4];    // haze colour, haze density
    float count;
    float outside_plus_one;
    float default_ceiling;
};

// The blended zone light at world (x, z): 15 floats in the layer order above.
void render_zone_blend(const render_zone_set_t* zones, float x, float z, float out[16]);

// Bakes the blend into tex (RENDER_ZONE_BAKE_FLOATS floats); returns n, the samples per axis.
uint32_t render_zone_bake(const render_zone_set_t* zones, float* tex);

// Keeps the baked texture current: rebakes and uploads when the zones differ from the last bake
// or after a restore. The kept copy also seeds a re-created texture.
void render_zone_bake_update(ov_handle_t texture, const render_zone_set_t* zones);
const float* render_zone_bake_data(void);
