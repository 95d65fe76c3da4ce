#pragma once
// What the fixture, prop and particle draws read of the scene's state. The tables live here, with
// the draws; the scene fills them (its asset tables at start-up, the rest on floor changes and
// every play frame).
#include <cstdint>

struct prop_def_t;

enum : uint32_t {
    SCENE_MAX_PROP_MESHES = 1024,
    SCENE_MAX_ROOMS = 48,
    SCENE_MAX_PLACEMENTS = 420,
    SCENE_MAX_FIXTURES = 256,
};

// Depth and frame width of a door's leaf in its opening.
struct levelgeo_fixture_depth_t {
    float depth;
    float frame;
};

// The scene clock of the current play frame, seconds.
extern float g_scene_clock;
// Room visibility of the last play frame.
extern uint8_t g_scene_room_visible[SCENE_MAX_ROOMS];
// Per floor: the gate whose reader each placement is (-1 none), each fixture's smoothed open
// fraction (0 closed, 1 open) and each fixture's door depth.
extern int16_t g_scene_gate_of_placement[SCENE_MAX_PLACEMENTS];
extern float g_scene_gate_open[SCENE_MAX_FIXTURES];
extern levelgeo_fixture_depth_t g_scene_fixture_depths[SCENE_MAX_FIXTURES];
// The asset tables: a mesh id per prop row (0 none), the loot prop per card category 1 to 4 and
// the bag's prop row (-1 none).
extern uint16_t g_scene_prop_meshes[SCENE_MAX_PROP_MESHES];
extern int32_t g_scene_loot_props[5];
extern int32_t g_scene_bag_prop;

// Indices above 47 read as visible, negative ones as hidden.
uint8_t scene_room_visible(int32_t room);
// The depth record of a fixture; fixtures past the table get the default leaf.
levelgeo_fixture_depth_t scene_fixture_depth(uint32_t fixture);
// A prop's model matrix from its row's pivot, a position, a rotation quaternion (x, y, z, w) and a
// roll about the local z axis.
void scene_prop_transform(float out[16], const prop_def_t* row, const float position[3], const float rotation[4],
                          float roll);
