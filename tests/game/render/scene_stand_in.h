#pragma once
// What the fixture, prop and particle draws read from the scene and the level build, faked for
// tests: five box-shaped unit meshes, a fixture depth table, room visibility and the scene state.
#include <cstdint>

#include "game/render/fixtures.h"
#include "game/render/scene_props.h"

extern uint8_t g_stand_in_room_visible[48];
extern levelgeo_fixture_depth_t g_stand_in_depth;
extern uint32_t g_stand_in_unit_builds;

