#include "tests/game/render/scene_stand_in.h"

#include <cstring>

#include "game/render/meshtable.h"

uint16_t g_fixture_unit_meshes[FIXTURE_MESH_COUNT];
float g_scene_clock;
float g_scene_gate_open[256];
uint8_t g_stand_in_room_visible[48];
levelgeo_fixture_depth_t g_stand_in_depth = {0.212f, 0.02f};
uint32_t g_stand_in_unit_builds;

void levelgeo_build_unit_meshes(void) {
    if (g_fixture_unit_meshes[0] != 0) return;
    g_stand_in_unit_builds++;
    static const uint8_t kinds[FIXTURE_MESH_COUNT] = {5, 8, 8, 8, 0};
    uint8_t blob[RENDER_QUAD_BLOB_BYTES];
    render_quad_blob(blob);
    const float mn[3] = {-0.5f, 0, -0.5f}, mx[3] = {0.5f, 1, 0.5f};
    std::memcpy(blob + 28, mn, 12);
    std::memcpy(blob + 40, mx, 12);
    for (uint32_t e = 0; e < FIXTURE_MESH_COUNT; e++)
        g_fixture_unit_meshes[e] = render_register_mesh_blob(blob, sizeof blob, kinds[e]);
}

void levelgeo_free_unit_meshes(void) {
    for (uint16_t& id : g_fixture_unit_meshes) {
        render_release_mesh(id);
        id = 0;
    }
}

levelgeo_fixture_depth_t scene_fixture_depth(uint32_t) { return g_stand_in_depth; }

bool scene_room_visible(uint32_t room) { return room < 48 && g_stand_in_room_visible[room]; }
