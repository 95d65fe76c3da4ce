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
