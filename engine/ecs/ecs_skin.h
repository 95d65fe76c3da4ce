#pragma once
// The "skin" component store: one skinning palette slot per entity, written by the caller
// through the returned pointer each frame.
#include <cstdint>

#include "engine/ecs/ecs.h"
#include "engine/gfx/skin.h"

struct ov_ecs_skin_view_t {
    uint16_t count;
    const uint16_t* sparse;
    const ov_skin_palette_slot_t* slots;
};

uint32_t ov_ecs_skin_init(const ov_ecs_desc_t* desc);
void ov_ecs_skin_shutdown(void);
uint8_t ov_ecs_skin_has(ov_ecs_entity_t e);
uint8_t ov_ecs_skin_add(ov_ecs_entity_t e);
void ov_ecs_skin_remove(ov_ecs_entity_t e);
ov_skin_palette_slot_t* ov_ecs_skin_get(ov_ecs_entity_t e);
ov_ecs_skin_view_t* ov_ecs_skin_view(ov_ecs_skin_view_t* view);
