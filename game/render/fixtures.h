#pragma once
// Fixtures drawn every play frame from five shared unit meshes: glass panes, the floor's marker
// lamp, doors and sliding gates, and the pass that walks the floor's fixtures.
#include <cstdint>

#include "game/render/levelmesh.h"
#include "game/render/render.h"
#include "game/render/scene_inputs.h"

struct heist_run_t;
struct level_def_t;

enum : int32_t { DOOR_LOOK_CLOSED = 0, DOOR_LOOK_OPEN = 1, DOOR_LOOK_OPENED = 2, DOOR_LOOK_FORCED = 3 };

// Entries of g_fixture_unit_meshes.
enum : uint32_t {
    FIXTURE_MESH_BOX = 0,
    FIXTURE_MESH_PANE = 1,
    FIXTURE_MESH_HALF_PANE = 2,
    FIXTURE_MESH_SHATTERED = 3,
    FIXTURE_MESH_SHADED_BOX = 4,
    FIXTURE_MESH_COUNT = 5,
};

struct fixture_pane_t {
    float x0, z0, x1, z1;
    float nx, nz;
    float bottom;
    float top;  // 0 or less: 3.0
    int32_t broken;
    uint8_t tinted;
};

struct fixture_marker_t {
    float x, y, z;
    float dx, dz;
    float lamp_height;  // 0 or less: 3.0
    float beam_width;   // 0 or less: 2.6
    float lamp_size;    // 0 or less: 0.34
    float r, g, b;      // all 0: warm amber
    float time;
};

struct fixture_door_t {
    float x0, z0, x1, z1;
    float nx, nz;
    float top;    // 0 or less: leaf 2.03 high
    float depth;  // 0 or less: 0.2
    float frame;
    int32_t look;
    uint8_t style;  // 1: exit door
    uint8_t hinge_side;
    float angle;  // degrees; 0 or less: 100
    uint8_t targeted;
    float r, g, b;  // all 0: the default door colour
};

struct fixture_gate_t {
    float x0, z0, x1, z1;
    float nx, nz;
    float top;             // 0 or less: 2.1
    float wall_thickness;  // 0 or less: half thickness 0.1
    float open;
    uint8_t see_through;
    uint8_t not_closed;
    uint8_t bars;
    uint8_t lamps;
    uint8_t lit_lamps;
};

static_assert((uint32_t)FIXTURE_MESH_COUNT == (uint32_t)LEVELGEO_UNIT_MESHES, "one entry per unit mesh");

void levelgeo_draw_pane(const fixture_pane_t* pane);
void levelgeo_draw_marker(const fixture_marker_t* marker);
void levelgeo_draw_door(const fixture_door_t* door);
void levelgeo_draw_gate(const fixture_gate_t* gate);

// The fixture pass of the play frame (gate smoothing, panes, doors, gates), then the floor's
// marker lamp.
void scene_draw_fixtures(const heist_run_t* run, float dt);

// An opening's length, unit direction u, unit normal n and centre; u falls back to (1, 0) and
// n to u turned left when the record is degenerate.
struct fixture_opening_t {
    float length;
    float ux, uz;
    float nx, nz;
    float cx, cz;
};
fixture_opening_t fixture_opening(float x0, float z0, float x1, float z1, float nx, float nz);

// The shattered pane's glass as triangles (three vertices each, in order): teeth along the
// bottom, top, left and right edges of the unit pane (normal +z), then FIXTURE_SHARDS shards
// lying on the floor (normal +y). At most 4 x 13 teeth, so FIXTURE_SHATTER_VERTICES suffice.
enum : uint32_t { FIXTURE_SHARDS = 28, FIXTURE_SHATTER_VERTICES = 3 * (4 * 13 + 28) };
struct fixture_shard_vertex_t {
    float pos[3];
    float normal[3];
};
// H(s) in [0, 1] of a 32-bit seed.
float fixture_shatter_hash(uint32_t s);
// Writes up to capacity vertices; returns how many.
uint32_t fixture_shattered_pane(fixture_shard_vertex_t* out, uint32_t capacity);

// One piece: the mesh under the transform whose axis columns are a, up and d, based at t.
void fixture_submit(uint16_t mesh, const float a[3], const float up[3], const float d[3], const float t[3],
                    const render_draw_params_t* params, bool opening);
// RGBA8 with alpha 255.
constexpr uint32_t fixture_rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16) | 0xFF000000u; }
