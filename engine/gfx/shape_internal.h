#pragma once
// What the shape renderer's two source files share: the unit templates and the shader sources.
#include <cstdint>

#include "engine/gfx/shape.h"

#define OV_SHAPE_FILL_VERTICES 388
#define OV_SHAPE_FILL_INDICES 1914
#define OV_SHAPE_WIRE_SEGMENTS 184
#define OV_SHAPE_WIRE_VERTICES (OV_SHAPE_WIRE_SEGMENTS * 7)
#define OV_SHAPE_WIRE_INDICES 2112

// One corner of a wire segment: the point, its two neighbours and the corner role.
struct ov_shape_wire_vertex_t {
    float before[4];
    float p[4];
    float after[4];
    float corner[2];
};

struct ov_shape_templates_t {
    float fill_vertices[OV_SHAPE_FILL_VERTICES][4];
    uint16_t fill_indices[OV_SHAPE_FILL_INDICES];
    uint32_t fill_vertex_count;
    uint32_t fill_index_count;
    ov_shape_wire_vertex_t wire_vertices[OV_SHAPE_WIRE_VERTICES];
    uint16_t wire_indices[OV_SHAPE_WIRE_INDICES];
    uint32_t wire_segments;
    uint32_t wire_index_count;
    ov_shape_range_t fill_ranges[OV_SHAPE_KIND_COUNT];
    ov_shape_range_t wire_ranges[OV_SHAPE_KIND_COUNT];
};

// The constant segment template that every stroke instance expands.
extern const float k_ov_shape_segment_corners[14];
extern const uint16_t k_ov_shape_segment_indices[12];

// Sines and cosines of k * 22.5 degrees, k = 0..16; entry 16 repeats entry 0.
void ov_shape_fill_circle(float* sines, float* cosines);

// Builds every fill and wire template and their draw ranges into t.
void ov_shape_build_templates(ov_shape_templates_t* t, const float* sines, const float* cosines);

// Appends one polyline of n points (x, y, z, tag) to the wire templates being built.
void ov_shape_build_wire_polyline(uint32_t* segment_counter, uint32_t* index_counter, const float* points, uint32_t n,
                                  uint8_t closed);

extern const char* const k_ov_shape_fs;
extern const char* const k_ov_shape_fill_vs;
extern const char* const k_ov_shape_batch_vs;
extern const char* const k_ov_shape_wire_vs;
extern const char* const k_ov_shape_line_vs;
