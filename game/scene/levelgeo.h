#pragma once
// The floor's render description: walls with openings and bands, floor and ceiling slabs, ceiling
// panels, point lights, one lighting zone per room rectangle, skylights and the fixture depth
// table, all in static tables rebuilt on every floor change, plus the eleven group meshes.
#include <cstdint>

#include "game/heist/level.h"
#include "game/render/scene_inputs.h"
#include "game/render/scene_types.h"

enum : uint32_t {
    LEVELGEO_MAX_WALLS = 320,
    LEVELGEO_MAX_OPENINGS = 512,
    LEVELGEO_MAX_WALL_OPENINGS = 16,
    LEVELGEO_MAX_BANDS = 384,
    LEVELGEO_MAX_FLOOR_SLABS = 150,
    LEVELGEO_MAX_CEILINGS = 96,
    LEVELGEO_MAX_PANELS = 400,
    LEVELGEO_MAX_LIGHTS = 480,
    LEVELGEO_MAX_SKYLIGHTS = 4,
    LEVELGEO_FIXTURE_DEPTHS = SCENE_MAX_FIXTURES,
};

// Room palette code 0..5 of a room (0 for an index outside the room table).
int32_t scene_room_style(const level_def_t* level, int32_t room);
// Look theme of a floor: 0 and 1 for the first two shipped floors, 2 for anything else.
int32_t levelgeo_theme_of(const level_def_t* level);

void levelgeo_build(const level_def_t* level);
void levelgeo_free(void);
void levelgeo_draw(void);
void levelgeo_scene_desc(render_scene_desc_t* desc);
levelgeo_fixture_depth_t levelgeo_fixture_depth(const levelgeo_wall_t* wall, uint32_t opening);
uint32_t levelgeo_copy_lights(const levelgeo_scene_t* scene, float radius, render_light_t* out, uint32_t max);

// Read-only views for tests and tools (the fixture pass reads scene_fixture_depth).
const levelgeo_scene_t* levelgeo_scene(void);
uint8_t levelgeo_built(void);
int32_t levelgeo_theme(void);
const int16_t* levelgeo_group_ids(void);
uint32_t levelgeo_zone_count(void);
const render_zone_t* levelgeo_zones(void);
const render_light_t* levelgeo_lights(void);

