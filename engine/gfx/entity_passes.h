#pragma once
// Draw passes over the entity-component stores: instanced meshes, plain and skinned. (The
// sprite pass is ov_sprite_draw_entities in sprite.h.) Items come sorted by their key; a run
// of equal keys takes its material and mesh from its first entity.
#include <cstdint>

struct ov_skin_draw_item_t {
    uint8_t reserved[8];
    uint32_t entity;
    uint32_t sort_key;
};
static_assert(sizeof(ov_skin_draw_item_t) == 16, "draw item layout");

// arena: the frame arena (2..9) whose buffer receives the instance records.
void ov_skin_draw_entities(uint32_t arena, const ov_skin_draw_item_t* items, uint32_t count);
void ov_skin_draw_skinned_entities(uint32_t arena, const ov_skin_draw_item_t* items, uint32_t count);
