// The scene state the object draws read, and the prop transform they share with the scene.
#include "game/render/scene_inputs.h"

#include <cmath>

#include "game/heist/level.h"

float g_scene_clock;
uint8_t g_scene_room_visible[SCENE_MAX_ROOMS];
int16_t g_scene_gate_of_placement[SCENE_MAX_PLACEMENTS];
float g_scene_gate_open[SCENE_MAX_FIXTURES];
levelgeo_fixture_depth_t g_scene_fixture_depths[SCENE_MAX_FIXTURES];
uint16_t g_scene_prop_meshes[SCENE_MAX_PROP_MESHES];
int32_t g_scene_loot_props[5];
int32_t g_scene_bag_prop = -1;

uint8_t scene_room_visible(int32_t room) {
    if (room >= (int32_t)SCENE_MAX_ROOMS) return 1;
    return room >= 0 ? g_scene_room_visible[room] : 0;
}

levelgeo_fixture_depth_t scene_fixture_depth(uint32_t fixture) {
    // The leaf of a 0.2 m wall, as the floor build fills every entry before its openings.
    return fixture < SCENE_MAX_FIXTURES ? g_scene_fixture_depths[fixture] : levelgeo_fixture_depth_t{0.212f, 0.02f};
}

void scene_prop_transform(float out[16], const prop_def_t* row, const float position[3], const float q[4],
                          float roll) {
    float x = q[0], y = q[1], z = q[2], w = q[3];
    float len = std::sqrt(x * x + y * y + z * z + w * w);
    // 2 / |q|^2 keeps a quaternion that drifted off unit length a pure rotation.
    float s = len > 0 ? 2.0f / (len * len) : 0.0f;
    float c0[3] = {1 - s * (y * y + z * z), s * (x * y + z * w), s * (x * z - y * w)};
    float c1[3] = {s * (x * y - z * w), 1 - s * (x * x + z * z), s * (y * z + x * w)};
    float c2[3] = {s * (x * z + y * w), s * (y * z - x * w), 1 - s * (x * x + y * y)};
    if (roll != 0.0f || roll != roll) {
        float c = std::cos(roll), n = std::sin(roll);
        for (int k = 0; k < 3; ++k) {
            float a = c0[k], b = c1[k];
            c0[k] = c * a + n * b;
            c1[k] = -n * a + c * b;
        }
    }
    float p[3] = {position[0], position[1], position[2]};
    uint8_t pivot = row ? row->pivot_kind : 1;
    for (int k = 0; k < 3; ++k) {
        if (pivot == 0 || pivot == 2) p[k] += c1[k] * (-0.5f * row->size_y);
        else if (pivot == 3) p[k] += c1[k] * (0.5f * row->size_y);
        else if (pivot == 4) p[k] -= c0[k] * row->pivot_x + c1[k] * row->pivot_y + c2[k] * row->pivot_z;
    }
    for (int k = 0; k < 3; ++k) out[k] = c0[k], out[4 + k] = c1[k], out[8 + k] = c2[k], out[12 + k] = p[k];
    out[3] = out[7] = out[11] = 0;
    out[15] = 1;
}
