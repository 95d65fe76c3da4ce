/*
 * Keeps one palette slot per entity in an array that runs parallel to a sparse set, whose
 * callbacks clear a slot on add and copy it on removal. Initialisation needs a running entity pool
 * and registers the type, so destroying an entity also drops its slot.
 */
#include "engine/ecs/ecs_skin.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/trap.h"

struct skin_store_t {
    ov_ecs_sparse_set_t set;
    ov_skin_palette_slot_t* slots;
};

static skin_store_t s_skin;

static void skin_on_add(uint16_t p) { memset(&s_skin.slots[p], 0, sizeof(s_skin.slots[p])); }
static void skin_on_move(uint16_t dst, uint16_t src) { s_skin.slots[dst] = s_skin.slots[src]; }
static void skin_remove_if_present(ov_ecs_entity_t e) {
    if (ov_ecs_skin_has(e)) ov_ecs_skin_remove(e);
}

uint32_t ov_ecs_skin_init(const ov_ecs_desc_t* desc) {
    OV_CHECK(desc && desc->capacity, "ov_ecs_skin_init: null description or capacity 0");
    uint32_t r = ov_ecs_set_init(&s_skin.set, desc->capacity, skin_on_add, skin_on_move);
    if (r) return r;
    s_skin.slots = (ov_skin_palette_slot_t*)calloc(desc->capacity, sizeof(ov_skin_palette_slot_t));
    if (!s_skin.slots) {
        ov_ecs_set_free(&s_skin.set);
        return 1;
    }
    // Registered only after both allocations succeeded, so a failed init leaves no record behind.
    ov_ecs_component_type_t t = {"skin", ov_ecs_skin_has, skin_remove_if_present, nullptr, nullptr};
    ov_ecs_register_type(&t);
    return 0;
}

// The registry keeps its "skin" record, but the zeroed set makes the has callback answer 0, so
// later entity destruction skips this store.
void ov_ecs_skin_shutdown(void) {
    free(s_skin.slots);
    s_skin.slots = nullptr;
    ov_ecs_set_free(&s_skin.set);
}

uint8_t ov_ecs_skin_has(ov_ecs_entity_t e) { return ov_ecs_set_has(&s_skin.set, e); }

uint8_t ov_ecs_skin_add(ov_ecs_entity_t e) {
    ov_ecs_set_add(&s_skin.set, e);
    return 1;
}

void ov_ecs_skin_remove(ov_ecs_entity_t e) { ov_ecs_set_remove(&s_skin.set, e); }

// The pointer belongs to a position, not to the entity: removing a component may move another
// entity's slot, so fetch it again afterwards.
ov_skin_palette_slot_t* ov_ecs_skin_get(ov_ecs_entity_t e) {
    return &s_skin.slots[ov_ecs_store_position(&s_skin.set, e, "ov_ecs_skin_get")];
}

ov_ecs_skin_view_t* ov_ecs_skin_view(ov_ecs_skin_view_t* view) {
    OV_CHECK(view, "ov_ecs_skin_view: null view");
    view->count = s_skin.set.count;
    view->sparse = s_skin.set.sparse;
    view->slots = s_skin.slots;
    return view;
}
