#pragma once
// Immediate-mode 3D and 2D shapes: each call appends one small instance record to a queue;
// ov_shape_flush streams every non-empty queue into a frame arena and draws it with one
// instanced draw over a unit template that lives in GPU buffers.
#include <cstdint>

#include "engine/core/pool.h"

enum ov_shape_kind_t {
    OV_SHAPE_RECT = 0,
    OV_SHAPE_BOX = 1,
    OV_SHAPE_DISC = 2,
    OV_SHAPE_SPHERE = 3,
    OV_SHAPE_CYLINDER = 4,
    OV_SHAPE_CAPSULE = 5,
    OV_SHAPE_KIND_COUNT = 6
};

#define OV_SHAPE_FILL_CAPACITY 512
#define OV_SHAPE_WIRE_CAPACITY 512
#define OV_SHAPE_BATCH_CAPACITY 16384
#define OV_SHAPE_STROKE_CAPACITY 1024
#define OV_SHAPE_LINE_CAPACITY 8192

// GPU instance and vertex records, read straight from a frame arena.
struct ov_shape_fill_instance_t {
    float center[3];
    float scale[3];
    float rot[4];
    uint32_t color;
};

struct ov_shape_wire_instance_t {
    float center[3];
    float scale[4];  // x, y, z and the stroke width
    float rot[4];
    uint32_t color;
};

struct ov_shape_line_instance_t {
    float a[3];
    float width;
    float b[3];
    uint32_t color;
};

struct ov_shape_stroke_instance_t {
    float prev[3];
    float width;
    float a[3];
    float b[3];
    float next[3];
    uint32_t color;
};

struct ov_shape_batch_vertex_t {
    float position[3];
    uint32_t color;
};

// The "Draw" uniform block (std140, slot 2).
struct ov_shape_draw_block_t {
    float u_vp[16];
    float u_eye[4];
    float u_pixel_scale[4];  // 2/width, 2/height, 0, 0; all zero = widths in world units
};

// One template's draw range; the vertex count only feeds the layer's statistics.
struct ov_shape_range_t {
    uint32_t first;
    uint32_t count;
    uint32_t vertices;
};

// Lifecycle. The game calls only these three.
void ov_shape_init(void);
void ov_shape_shutdown(void);
void ov_shape_restore(void);

// Draws and empties every queue; call inside a render pass whenever something is queued.
void ov_shape_flush(void);

// View state; every change flushes first, so queued shapes keep the state they were queued with.
void ov_shape_set_view_projection(const float* m);  // 16 floats, column-major
void ov_shape_set_viewport(uint32_t width, uint32_t height);
void ov_shape_clear_viewport(void);
void ov_shape_set_depth_test(uint8_t mode);
void ov_shape_set_arena(uint32_t arena);  // 2..9

// Filled primitives. A null rotation is the identity.
void ov_shape_rect(const float* center, const float* size2, const float* rot, uint32_t color);
void ov_shape_box(const float* center, const float* size3, const float* rot, uint32_t color);
void ov_shape_disc(const float* center, float radius, const float* rot, uint32_t color);
void ov_shape_sphere(const float* center, float radius, const float* rot, uint32_t color);
void ov_shape_cylinder(const float* center, float radius, float height, const float* rot, uint32_t color);
void ov_shape_capsule(const float* center, float radius, float height, const float* rot, uint32_t color);

// Outlines; width in world units or pixels depending on the view state.
void ov_shape_rect_wire(const float* center, const float* size2, const float* rot, float width, uint32_t color);
void ov_shape_box_wire(const float* center, const float* size3, const float* rot, float width, uint32_t color);
void ov_shape_disc_wire(const float* center, float radius, const float* rot, float width, uint32_t color);
void ov_shape_sphere_wire(const float* center, float radius, const float* rot, float width, uint32_t color);
void ov_shape_cylinder_wire(const float* center, float radius, float height, const float* rot, float width,
                            uint32_t color);
void ov_shape_capsule_wire(const float* center, float radius, float height, const float* rot, float width,
                           uint32_t color);

// Triangles, free segments and polylines.
void ov_shape_triangle(const float* a, const float* b, const float* c, uint32_t color);
void ov_shape_triangle_stroke(const float* a, const float* b, const float* c, float width, uint32_t color);
void ov_shape_line(const float* a, const float* b, float width, uint32_t color);
void ov_shape_stroke(const float* points, uint32_t count, uint8_t closed, float width, uint32_t color);

// Internal steps, public for tests and tools.
void ov_shape_create_gpu_objects(void);
void ov_shape_destroy_gpu_objects(void);
void ov_shape_ensure_vertex_arrays(uint32_t arena);
void ov_shape_draw_instances(ov_handle_t pipeline, ov_handle_t va, uint32_t layout, const void* records,
                             uint32_t size, const ov_shape_range_t* range, uint32_t instances);

// Read-only views of the renderer's state, for tests and debugging overlays.
struct ov_shape_queue_counts_t {
    uint32_t fill[OV_SHAPE_KIND_COUNT];
    uint32_t wire[OV_SHAPE_KIND_COUNT];
    uint32_t batch;
    uint32_t stroke;
    uint32_t line;
};
void ov_shape_queue_counts(ov_shape_queue_counts_t* out);
const ov_shape_draw_block_t* ov_shape_draw_block(void);
const ov_shape_stroke_instance_t* ov_shape_stroke_queue(void);
const ov_shape_wire_instance_t* ov_shape_wire_queue(uint32_t kind);
const ov_shape_fill_instance_t* ov_shape_fill_queue(uint32_t kind);
uint8_t ov_shape_initialised(void);
// 1 once all four programs have linked (until then a flush drops what is queued).
uint8_t ov_shape_ready(void);
