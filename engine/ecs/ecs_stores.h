#pragma once
// The "transform", "drawable", "material" and "mesh" component stores. Every getter and
// setter stops the program for an entity that is not live or not in the store; pointers
// stay valid until a removal from that store moves another entry into the slot.
#include <cstdint>

#include "engine/ecs/ecs.h"

struct ov_ecs_transform_t {
    float position[3];
    float rotation[4];  // quaternion x, y, z, w
    float scale[3];
};

struct ov_ecs_transform_view_t {
    uint16_t count;
    const uint16_t* sparse;
    const float* world;  // 16 floats per entry, column-major
};

struct ov_ecs_drawable_view_t {
    uint16_t count;
    const uint16_t* sparse;
    const uint32_t* color;
    const uint8_t* flag;
};

// transform
uint32_t ov_ecs_transform_init(const ov_ecs_desc_t* desc);
void ov_ecs_transform_shutdown(void);
uint8_t ov_ecs_transform_has(ov_ecs_entity_t e);
uint8_t ov_ecs_transform_add(ov_ecs_entity_t e);
void ov_ecs_transform_remove(ov_ecs_entity_t e);
ov_ecs_transform_t* ov_ecs_transform_get(ov_ecs_entity_t e);
float* ov_ecs_transform_rotation(ov_ecs_entity_t e);
float* ov_ecs_transform_scale(ov_ecs_entity_t e);
uint8_t* ov_ecs_transform_dirty(ov_ecs_entity_t e);
float* ov_ecs_transform_world(ov_ecs_entity_t e);
void ov_ecs_transform_set_position(ov_ecs_entity_t e, float x, float y, float z);
void ov_ecs_transform_set_scale(ov_ecs_entity_t e, float x, float y, float z);
void ov_ecs_transform_set_rotation(ov_ecs_entity_t e, const float* q);
void ov_ecs_transform_update(void);
ov_ecs_transform_view_t* ov_ecs_transform_view(ov_ecs_transform_view_t* view);

// drawable
uint32_t ov_ecs_drawable_init(const ov_ecs_desc_t* desc);
void ov_ecs_drawable_shutdown(void);
uint8_t ov_ecs_drawable_has(ov_ecs_entity_t e);
uint8_t ov_ecs_drawable_add(ov_ecs_entity_t e);
void ov_ecs_drawable_remove(ov_ecs_entity_t e);
int32_t* ov_ecs_drawable_value(ov_ecs_entity_t e);
uint8_t* ov_ecs_drawable_flag(ov_ecs_entity_t e);
uint32_t ov_ecs_drawable_color(ov_ecs_entity_t e);
void ov_ecs_drawable_set_color(ov_ecs_entity_t e, uint32_t color);
void ov_ecs_drawable_set_flag(ov_ecs_entity_t e, uint8_t flag);
ov_ecs_drawable_view_t* ov_ecs_drawable_view(ov_ecs_drawable_view_t* view);

// material (one material handle per entity)
uint32_t ov_ecs_material_init(const ov_ecs_desc_t* desc);
void ov_ecs_material_shutdown(void);
uint8_t ov_ecs_material_has(ov_ecs_entity_t e);
uint8_t ov_ecs_material_add(ov_ecs_entity_t e);
void ov_ecs_material_remove(ov_ecs_entity_t e);
uint32_t* ov_ecs_material_get(ov_ecs_entity_t e);

// mesh (one mesh handle per entity)
uint32_t ov_ecs_mesh_init(const ov_ecs_desc_t* desc);
void ov_ecs_mesh_shutdown(void);
uint8_t ov_ecs_mesh_has(ov_ecs_entity_t e);
uint8_t ov_ecs_mesh_add(ov_ecs_entity_t e);
void ov_ecs_mesh_remove(ov_ecs_entity_t e);
uint32_t* ov_ecs_mesh_get(ov_ecs_entity_t e);
