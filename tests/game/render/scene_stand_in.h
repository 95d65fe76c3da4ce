#pragma once
// The fixtures' unit meshes faked for tests: five box-shaped meshes counted by builds. The scene
// state the draws read (g_scene_*) is the real table set, filled by each test.
#include <cstdint>

#include "game/render/fixtures.h"
#include "game/render/scene_props.h"

extern uint32_t g_stand_in_unit_builds;

