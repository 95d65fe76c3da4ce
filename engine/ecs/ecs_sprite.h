#pragma once
// The "sprite" component store: each entry names an atlas region by name hash (resolved
// lazily, and again after the atlas is reloaded) or by index, and carries the sprite's
// size, nine-slice borders, border scale and flip flags.
#include <cstdint>

#include "engine/ecs/ecs.h"
#include "engine/resource/atlas.h"

enum {
    OV_ECS_SPRITE_FLIP_X = 1,
    OV_ECS_SPRITE_FLIP_Y = 2,
    OV_ECS_SPRITE_EXPLICIT_SIZE = 4,
    OV_ECS_SPRITE_RESOLVED = 8,
    OV_ECS_SPRITE_EXPLICIT_BORDERS = 16
};

struct ov_ecs_sprite_view_t {
    uint16_t count;
    const uint16_t* dense;
    const uint16_t* sparse;
    const uint32_t* atlas;
    const uint64_t* region_hash;
    const uint16_t* region_index;
    const ov_atlas_region_view_t* region;
    const float (*size)[2];
    const int16_t (*borders)[4];
    const float* border_scale;
    const uint8_t* flags;
};

uint32_t ov_ecs_sprite_init(const ov_ecs_desc_t* desc);
void ov_ecs_sprite_shutdown(void);
uint8_t ov_ecs_sprite_has(ov_ecs_entity_t e);
uint8_t ov_ecs_sprite_add(ov_ecs_entity_t e);
void ov_ecs_sprite_remove(ov_ecs_entity_t e);

void ov_ecs_sprite_set_region(ov_ecs_entity_t e, uint32_t atlas, uint64_t region_hash);
void ov_ecs_sprite_set_region_index(ov_ecs_entity_t e, uint32_t atlas, uint16_t region_index);
// Per-frame resolution pass; costs one counter comparison when nothing changed.
void ov_ecs_sprite_resolve(void);
uint8_t ov_ecs_sprite_resolved(ov_ecs_entity_t e);
void ov_ecs_sprite_set_size(ov_ecs_entity_t e, float width, float height);
void ov_ecs_sprite_clear_size(ov_ecs_entity_t e);
void ov_ecs_sprite_set_borders(ov_ecs_entity_t e, int16_t a, int16_t b, int16_t c, int16_t d);
void ov_ecs_sprite_clear_borders(ov_ecs_entity_t e);
int16_t* ov_ecs_sprite_borders(ov_ecs_entity_t e);
uint8_t ov_ecs_sprite_has_borders(ov_ecs_entity_t e);
void ov_ecs_sprite_set_border_scale(ov_ecs_entity_t e, float scale);
float ov_ecs_sprite_border_scale(ov_ecs_entity_t e);
// Any nonzero flip value counts as 1.
void ov_ecs_sprite_set_flip(ov_ecs_entity_t e, uint8_t flip_x, uint8_t flip_y);
uint32_t* ov_ecs_sprite_atlas(ov_ecs_entity_t e);
uint64_t* ov_ecs_sprite_region_hash(ov_ecs_entity_t e);
uint16_t* ov_ecs_sprite_region_index(ov_ecs_entity_t e);
float* ov_ecs_sprite_size(ov_ecs_entity_t e);
uint8_t* ov_ecs_sprite_flags(ov_ecs_entity_t e);
const ov_atlas_region_view_t* ov_ecs_sprite_region(ov_ecs_entity_t e);
ov_ecs_sprite_view_t* ov_ecs_sprite_view(ov_ecs_sprite_view_t* view);
