// The entity sprite pass over the sprite, transform, drawable and material stores. Each entity
// goes through the ordinary sprite calls; with the same material and page their indices follow
// on in the arena, so the graphics layer merges a run into one indexed draw.
#include <cmath>

#include "engine/core/trap.h"
#include "engine/ecs/ecs_sprite.h"
#include "engine/ecs/ecs_stores.h"
#include "engine/gfx/sprite.h"

static void draw_entity(ov_ecs_entity_t e) {
    OV_CHECK(ov_ecs_entity_alive(e) && ov_ecs_sprite_has(e) && ov_ecs_transform_has(e) && ov_ecs_drawable_has(e),
             "ov_sprite_draw_entities: entity 0x%08x is not in the sprite, transform and drawable stores", e);
    const uint8_t flags = *ov_ecs_sprite_flags(e);
    OV_CHECK(flags & OV_ECS_SPRITE_RESOLVED, "ov_sprite_draw_entities: entity 0x%08x has no resolved region", e);
    const ov_atlas_region_view_t* view = ov_ecs_sprite_region(e);
    const ov_atlas_region_t* region = view->region;
    const uint32_t atlas = *ov_ecs_sprite_atlas(e);
    const uint32_t index = *ov_ecs_sprite_region_index(e);
    const float* world = ov_ecs_transform_world(e);
    const float* pivot = ov_ecs_sprite_size(e);
    const uint32_t color = ov_ecs_drawable_color(e);
    const uint8_t flips = flags & (OV_ECS_SPRITE_FLIP_X | OV_ECS_SPRITE_FLIP_Y);
    uint16_t insets[4];
    const int16_t* own = ov_ecs_sprite_borders(e);
    for (int k = 0; k < 4; k++) insets[k] = (flags & OV_ECS_SPRITE_EXPLICIT_BORDERS) ? (uint16_t)own[k] : region->insets[k];
    if (insets[0] | insets[1] | insets[2] | insets[3]) {
        const float scale = ov_ecs_sprite_border_scale(e);
        OV_CHECK(scale > 0.0f && std::isfinite(scale), "ov_sprite_draw_entities: entity 0x%08x border scale %g", e,
                 (double)scale);
        ov_sprite_draw_nine_slice(atlas, index, world, region->pixel_width * view->scale,
                                  region->pixel_height * view->scale, pivot[0], pivot[1], insets, scale, color, flips,
                                  nullptr, 0);
    } else {
        ov_sprite_draw(atlas, index, world, pivot[0], pivot[1], color, flips, nullptr, 0);
    }
}

void ov_sprite_draw_entities(const ov_sprite_draw_item_t* items, uint32_t count) {
    OV_CHECK(items || count == 0, "ov_sprite_draw_entities: null items with count %u", count);
    uint32_t material = 0;
    for (uint32_t i = 0; i < count;) {
        uint32_t j = i + 1;
        while (j < count && items[j].sort_key == items[i].sort_key) j++;
        const uint32_t m = *ov_ecs_material_get(items[i].entity);
        // A begin with the material already begun this frame costs nothing.
        if (i == 0 || m != material) ov_sprite_begin(m);
        material = m;
        for (uint32_t k = i; k < j; k++) draw_entity(items[k].entity);
        i = j;
    }
}
