#pragma once
// CPU mesh builder shared by the level geometry and the procedural fixtures: eleven growable
// groups of 20-byte vertices with baked ambient occlusion, a few primitives, the wall sampling
// helpers and the in-memory "MESH" version 5 blob a finished group is handed over as.
#include <cstdint>

#include "game/render/scene_types.h"

enum { LEVELGEO_GROUP_COUNT = 11, LEVELGEO_BLOB_HEADER = 64, LEVELGEO_MAX_BREAKPOINTS = 12 };

// Vertex as stored in the groups and written into the blob.
struct levelgeo_vertex_t {
    float pos[3];
    int8_t normal[3];
    uint8_t pad;
    uint8_t rgba[4];  // alpha: ambient occlusion (255 open), glass opacity, or 0 for sky surfaces
};
static_assert(sizeof(levelgeo_vertex_t) == 20, "vertex layout");

struct levelgeo_mesh_t {
    levelgeo_vertex_t* vertices;
    uint32_t vertex_count;
    uint32_t vertex_capacity;
    uint32_t* indices;
    uint32_t index_count;
    uint32_t index_capacity;
    float min[3];
    float max[3];
};

struct levelgeo_builder_t {
    const levelgeo_scene_t* scene;  // may be null when nothing asks for ambient occlusion
    levelgeo_mesh_t groups[LEVELGEO_GROUP_COUNT];
    float default_ceiling;
};

// One wall as the wall primitives see it.
struct levelgeo_wall_frame_t {
    const levelgeo_wall_t* wall;
    int32_t wall_index;
    float length;
    float half_thickness;
    float dx, dz;        // unit direction
    float nx, nz;        // side A normal (dz, -dx)
    float normal_a[3];   // (dz, 0, -dx)
    float normal_b[3];   // (-dz, 0, dx)
};

struct levelgeo_pane_style_t {
    float post_width;  // also the mullion width
    float post_depth;  // also the mullion depth
    float bottom_rail;
    float head_rail;
    float mullion[3];
    float glass[3];
    float opacity;
};

// Empty groups with inverted bounds; the scene may be null.
void levelgeo_builder_init(levelgeo_builder_t* ctx, const levelgeo_scene_t* scene, float default_ceiling);
// Frees every group's arrays and leaves them empty.
void levelgeo_builder_free(levelgeo_builder_t* ctx);
// Frame of wall `index` of the builder's scene.
void levelgeo_wall_frame(levelgeo_wall_frame_t* out, const levelgeo_scene_t* scene, int32_t index);

void levelgeo_mesh_vertex(levelgeo_builder_t* ctx, uint32_t group, const float pos[3], const float normal[3],
                          const float colour[3], int32_t skip_wall, bool ao);
void levelgeo_mesh_patch(levelgeo_builder_t* ctx, uint32_t group, const float origin[3], const float u[3],
                         const float v[3], uint32_t n_cols, const float* rows, uint32_t n_rows, const float normal[3],
                         const float colour[3], int32_t skip_wall, bool ao);
void levelgeo_mesh_strip(levelgeo_builder_t* ctx, const levelgeo_wall_frame_t* frame, float along0, float along1,
                         float height, bool up, const float colour[3]);
void levelgeo_mesh_wall_strip(levelgeo_builder_t* ctx, int32_t skip_wall, const levelgeo_wall_frame_t* frame,
                              const float axis[2], float along0, float along1, float ox, float oz, float y0, float y1,
                              const float normal[3], const float colour[3]);
// Rows relative to y0 at the heights where lighting changes; returns the count (at most 12).
uint32_t levelgeo_wall_breakpoints(float y0, float y1, float ceiling, float out[LEVELGEO_MAX_BREAKPOINTS]);
void levelgeo_mesh_box(levelgeo_builder_t* ctx, uint32_t group, float cx, float cz, const float axis[2],
                       float half_len, float half_wid, float y0, float y1, const float colour[3], bool ao, bool fine);
// Solid (start, end) pairs of the wall inside the band [y0, y1] and [lo, hi]; hi may be NaN.
// out_pairs holds at least 2 x 17 floats. Returns the number of pairs.
uint32_t levelgeo_opening_intervals(const levelgeo_wall_frame_t* frame, float y0, float y1, float lo, float hi,
                                    float* out_pairs);
void levelgeo_mesh_segmented_strip(levelgeo_builder_t* ctx, const levelgeo_wall_frame_t* frame,
                                   const levelgeo_pane_style_t* style, float along0, float along1, float y0, float y1,
                                   bool glass);

// Bytes of the group's blob, 0 for a group without indices (no blob).
uint32_t levelgeo_mesh_blob_size(const levelgeo_mesh_t* mesh);
// Writes the blob into out (levelgeo_mesh_blob_size bytes). Returns the bytes written, 0 when none.
uint32_t levelgeo_mesh_write_blob(const levelgeo_mesh_t* mesh, uint8_t* out, uint32_t capacity);
// The blob in memory from malloc (the caller frees it), null for a group without indices.
uint8_t* levelgeo_mesh_blob(const levelgeo_mesh_t* mesh, uint32_t* out_size);
