// Instanced mesh passes over the transform, drawable, material, mesh and skin stores.
#include <cstring>

#include "engine/core/trap.h"
#include "engine/ecs/ecs_skin.h"
#include "engine/ecs/ecs_stores.h"
#include "engine/gfx/entity_passes.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/skin.h"

// Transposes while copying: row 0 is m[0], m[4], m[8], m[12], which puts the translation in the
// fourth float of each row. The 12 floats fill bytes 0 to 47 of the record.
static void write_rows(uint8_t* dst, ov_ecs_entity_t e) {
    // The instance carries the first three rows of the column-major world matrix.
    const float* m = ov_ecs_transform_world(e);
    float rows[12];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) rows[4 * r + c] = m[4 * c + r];
    memcpy(dst, rows, sizeof(rows));
}

// Cuts the item list into runs, writes one instance record per item into the frame arena and
// issues one draw per run. Only neighbours are merged, so sorted items give the fewest draws.
static void entity_pass(const char* call, uint8_t skinned, uint32_t arena, const ov_skin_draw_item_t* items,
                        uint32_t count) {
    if (g_ov_gfx_context_lost) return;
    OV_CHECK(arena >= 2 && arena <= 9, "%s: arena %u outside 2..9", call, arena);
    OV_CHECK(items || count == 0, "%s: null items with count %u", call, count);
    const uint32_t layout = skinned ? ov_skin_skinned_layout() : ov_skin_plain_layout();
    OV_CHECK(layout, "%s: instance layouts not registered", call);
    const uint32_t stride = skinned ? OV_SKIN_SKINNED_STRIDE : OV_SKIN_PLAIN_STRIDE;
    ov_gfx_frame_arena_t* a = &g_ov_gfx_frame_arenas[arena];
    for (uint32_t i = 0; i < count;) {
        const ov_ecs_entity_t first = items[i].entity;
        const uint32_t palette = skinned ? ov_ecs_skin_get(first)->texture : 0;
        uint32_t j = i + 1;
        // Keys 5, 5, 7 give runs of two and one. A skinned run also ends where the palette texture
        // changes, as one draw binds a single palette.
        while (j < count && items[j].sort_key == items[i].sort_key &&
               (!skinned || ov_ecs_skin_get(items[j].entity)->texture == palette))
            j++;
        // Read from the first entity alone, so items with equal sort keys must share material and
        // mesh.
        const uint32_t material = *ov_ecs_material_get(first);
        const uint32_t mesh = *ov_ecs_mesh_get(first);
        const uint32_t n = j - i, size = n * stride;
        // Rounds up to a multiple of four: 53 used bytes give offset 56.
        const uint32_t offset = (a->used + 3u) & ~3u;
        // The sum is made in 64 bits so that it cannot wrap past the capacity test.
        if ((uint64_t)offset + size > a->capacity) ov_gfx_frame_storage_overflow(arena, size, 4);
        a->used = offset + size;
        for (uint32_t k = 0; k < n; k++) {
            const ov_ecs_entity_t e = items[i + k].entity;
            uint8_t* rec = a->data + offset + k * stride;
            write_rows(rec, e);
            const uint32_t color = ov_ecs_drawable_color(e);
            if (skinned) {
                const ov_skin_palette_slot_t* slot = ov_ecs_skin_get(e);
                // Copies x, y, x2 and y2 in one go, relying on them being adjacent in the slot.
                memcpy(rec + 48, &slot->x, 8);
                memcpy(rec + 56, &slot->value, 4);
                memcpy(rec + 60, &color, 4);
            } else {
                memcpy(rec + 48, &color, 4);
            }
        }
        if (skinned) ov_skin_draw_skinned(mesh, material, palette, layout, a->buffer, offset, n);
        else ov_skin_draw_mesh(mesh, material, layout, a->buffer, offset, n);
        i = j;
    }
}

void ov_skin_draw_entities(uint32_t arena, const ov_skin_draw_item_t* items, uint32_t count) {
    entity_pass("ov_skin_draw_entities", 0, arena, items, count);
}

void ov_skin_draw_skinned_entities(uint32_t arena, const ov_skin_draw_item_t* items, uint32_t count) {
    entity_pass("ov_skin_draw_skinned_entities", 1, arena, items, count);
}
