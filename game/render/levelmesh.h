#pragma once
// The floor's static geometry: eleven material-group meshes with baked ambient occlusion, built
// on the CPU from the level scene once per floor change and registered with the mesh table.
#include <cstdint>

#include "game/render/meshbuild.h"

// Builds and registers every group; ids[g] is 0 for a group without indices. Returns 1 when
// every group with indices got a mesh id, else 0 (all groups are still processed).
int levelgeo_build_meshes(const levelgeo_scene_t* scene, int16_t ids[LEVELGEO_GROUP_COUNT]);
// The five unit meshes every fixture piece is drawn from: 0 unit box, 1 pane, 2 half pane,
// 3 shattered pane, 4 shaded box. Built on first use (a no-op while entry 0 is set).
enum : uint32_t { LEVELGEO_UNIT_MESHES = 5 };
extern uint16_t g_fixture_unit_meshes[LEVELGEO_UNIT_MESHES];
void levelgeo_build_unit_meshes(void);
// Releases the fixtures' unit meshes so they are rebuilt on next use.
void levelgeo_free_unit_meshes(void);
// Releases each id (0 is ignored) and zeroes them all.
void levelgeo_free_meshes(int16_t ids[LEVELGEO_GROUP_COUNT]);
// Geometry only, without registration: fills the builder (already initialised for the scene)
// with walls, sky surround, floors, ceilings, skylight wells, panels and floor strips.
void levelgeo_fill_groups(levelgeo_builder_t* ctx);
