/*
 * Hands out generational entity handles from one fixed pool and supplies the sparse set that
 * component stores build on. The pool record also holds the type registry, so destroying an entity
 * can walk each registered type and have its store drop the component. Sets check handles against
 * the pool and size their lookup array by its capacity, so the pool must be initialised before any
 * set or type registration. Shutting the pool down or initialising it again empties the registry.
 */
#include "engine/ecs/ecs.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/trap.h"

struct ecs_pool_t {
    uint16_t capacity;
    // Raised on create and again on destroy, so a handle kept from an earlier use of the index
    // stops matching.
    uint16_t* generations;  // capacity + 1; index 0 holds no entity
    uint8_t* alive;
    uint8_t* enabled;
    // Holds the unused indices in entries 0 to top - 1. An index is pushed back only when a live
    // entity is destroyed, so top cannot pass capacity.
    uint16_t* free_stack;
    uint16_t top;
    uint8_t initialised;
    ov_ecs_component_type_t types[OV_ECS_MAX_TYPES];
    uint8_t type_count;
};

static ecs_pool_t s_pool;

static void pool_free_arrays(void) {
    free(s_pool.generations);
    free(s_pool.alive);
    free(s_pool.enabled);
    free(s_pool.free_stack);
}

// ---------------------------------------------------------------- entity pool

uint32_t ov_ecs_entity_pool_init(const ov_ecs_desc_t* desc) {
    memset(&s_pool, 0, sizeof(s_pool));
    if (!desc || desc->capacity == 0) return 2;
    // Widened to 32 bits first: a capacity of 65535 needs 65536 entries, which would wrap to 0 in
    // 16 bits.
    const uint32_t n = (uint32_t)desc->capacity + 1;
    s_pool.generations = (uint16_t*)calloc(n, sizeof(uint16_t));
    s_pool.alive = (uint8_t*)calloc(n, 1);
    s_pool.enabled = (uint8_t*)calloc(n, 1);
    s_pool.free_stack = (uint16_t*)calloc(desc->capacity, sizeof(uint16_t));
    if (!s_pool.generations || !s_pool.alive || !s_pool.enabled || !s_pool.free_stack) {
        pool_free_arrays();
        memset(&s_pool, 0, sizeof(s_pool));
        return 1;
    }
    s_pool.capacity = desc->capacity;
    // Popping from the top hands out index 1 first, then 2, and so on.
    for (uint32_t k = 0; k < desc->capacity; k++) s_pool.free_stack[k] = (uint16_t)(desc->capacity - k);
    s_pool.top = desc->capacity;
    s_pool.initialised = 1;
    return 0;
}

void ov_ecs_entity_pool_shutdown(void) {
    pool_free_arrays();
    memset(&s_pool, 0, sizeof(s_pool));
}

// Accepts any value: the range test comes before the array reads, and a stale handle fails on its
// generation. With index 1 now at generation 3, 0x00030001 is live and 0x00010001 is not.
uint8_t ov_ecs_entity_alive(ov_ecs_entity_t entity) {
    const uint32_t index = entity & 0xFFFFu;
    if (!entity || !s_pool.initialised || index < 1 || index > s_pool.capacity) return 0;
    return s_pool.alive[index] == 1 && s_pool.generations[index] == (entity >> 16);
}

ov_ecs_entity_t ov_ecs_entity_create(void) {
    OV_CHECK(s_pool.initialised, "ov_ecs_entity_create: entity pool not initialised");
    if (s_pool.top == 0) return 0;
    const uint16_t index = s_pool.free_stack[--s_pool.top];
    uint16_t g = (uint16_t)(s_pool.generations[index] + 1);
    // Generation 0 is skipped when 65535 wraps, so no live handle has zero upper bits.
    if (g == 0) g = 1;
    s_pool.generations[index] = g;
    s_pool.alive[index] = 1;
    s_pool.enabled[index] = 1;
    // On a fresh pool the first handle is 0x00010001. Destroying it moves index 1 to generation 2
    // and the next create moves it to 3, giving 0x00030001.
    return ((uint32_t)g << 16) | index;
}

void ov_ecs_entity_destroy(ov_ecs_entity_t entity) {
    OV_CHECK(ov_ecs_entity_alive(entity), "ov_ecs_entity_destroy: entity 0x%08x is not live", entity);
    // The stores remove their components while the handle is still live.
    for (uint32_t t = 0; t < s_pool.type_count; t++) s_pool.types[t].remove(entity);
    const uint32_t index = entity & 0xFFFFu;
    uint16_t g = (uint16_t)(s_pool.generations[index] + 1);
    if (g == 0) g = 1;
    s_pool.generations[index] = g;
    s_pool.alive[index] = 0;
    s_pool.enabled[index] = 0;
    // The freed index goes on top of the stack, so the next create reuses it first.
    s_pool.free_stack[s_pool.top++] = (uint16_t)index;
}

void ov_ecs_entity_set_enabled(ov_ecs_entity_t entity, uint8_t value) {
    OV_CHECK(ov_ecs_entity_alive(entity), "ov_ecs_entity_set_enabled: entity 0x%08x is not live", entity);
    s_pool.enabled[entity & 0xFFFFu] = value;
}

uint8_t ov_ecs_entity_enabled(ov_ecs_entity_t entity) {
    OV_CHECK(ov_ecs_entity_alive(entity), "ov_ecs_entity_enabled: entity 0x%08x is not live", entity);
    return s_pool.enabled[entity & 0xFFFFu];
}

uint16_t ov_ecs_entity_capacity(void) { return s_pool.initialised ? s_pool.capacity : 0; }

// Rebuilds the current handle from an index, such as one read from a set's dense array. The mask
// drops any generation bits passed in, so a stale handle yields the index's present occupant, or 0
// when there is none.
ov_ecs_entity_t ov_ecs_entity_handle(uint32_t index) {
    index &= 0xFFFFu;
    if (!s_pool.initialised || index < 1 || index > s_pool.capacity || s_pool.alive[index] != 1) return 0;
    return ((uint32_t)s_pool.generations[index] << 16) | index;
}

// ---------------------------------------------------------------- sparse set

uint32_t ov_ecs_set_init(ov_ecs_sparse_set_t* set, uint16_t capacity, ov_ecs_on_add_fn on_add,
                         ov_ecs_on_move_fn on_move) {
    OV_CHECK(set && on_add && on_move, "ov_ecs_set_init: null set or callback");
    memset(set, 0, sizeof(*set));
    if (capacity == 0) return 2;
    // An uninitialised pool reports capacity 0 and fails the check below.
    const uint16_t pool = ov_ecs_entity_capacity();
    OV_CHECK(pool != 0 && pool >= capacity, "ov_ecs_set_init: capacity %u above the entity pool's %u", capacity, pool);
    set->capacity = capacity;
    set->on_add = on_add;
    set->on_move = on_move;
    // Sized by the pool and not by the set, because any live entity's index may be looked up here
    // even when the set holds few components.
    set->sparse = (uint16_t*)malloc(((size_t)pool + 1) * sizeof(uint16_t));
    set->dense = (uint16_t*)calloc(capacity, sizeof(uint16_t));
    if (!set->sparse || !set->dense) {
        free(set->sparse);
        free(set->dense);
        memset(set, 0, sizeof(*set));
        return 1;
    }
    // Filling both bytes with 0xFF makes each entry 0xFFFF, which is OV_ECS_ABSENT. Positions stop
    // at 65534 at most, so a real one cannot be mistaken for it.
    memset(set->sparse, 0xFF, ((size_t)pool + 1) * sizeof(uint16_t));
    set->initialised = 1;
    return 0;
}

void ov_ecs_set_free(ov_ecs_sparse_set_t* set) {
    if (!set) return;
    free(set->sparse);
    free(set->dense);
    memset(set, 0, sizeof(*set));
}

// Appends at the end of the dense array and returns that position. A duplicate or a full set fails
// a check before anything is written.
uint16_t ov_ecs_set_add(ov_ecs_sparse_set_t* set, ov_ecs_entity_t entity) {
    OV_CHECK(set && set->initialised, "ov_ecs_set_add: set not initialised");
    OV_CHECK(ov_ecs_entity_alive(entity), "ov_ecs_set_add: entity 0x%08x is not live", entity);
    const uint32_t index = entity & 0xFFFFu;
    OV_CHECK(set->sparse[index] == OV_ECS_ABSENT, "ov_ecs_set_add: entity 0x%08x already in the set", entity);
    OV_CHECK(set->count < set->capacity, "ov_ecs_set_add: set full (%u)", set->capacity);
    const uint16_t position = set->count;
    set->sparse[index] = position;
    set->dense[position] = (uint16_t)index;
    set->count++;
    // Runs once both arrays and the count include the new entry; the store uses it to reset its
    // data at that position.
    set->on_add(position);
    return position;
}

// Removes by swapping with the last entry. With dense {5, 8, 9}, removing index 5 gives p = 0 and
// last = 2: the store copies row 2 to row 0, dense[0] becomes 9, sparse[9] becomes 0, and the
// count drops to 2. An entity without the component is left alone.
void ov_ecs_set_remove(ov_ecs_sparse_set_t* set, ov_ecs_entity_t entity) {
    OV_CHECK(set, "ov_ecs_set_remove: null set");
    OV_CHECK(ov_ecs_entity_alive(entity), "ov_ecs_set_remove: entity 0x%08x is not live", entity);
    const uint32_t index = entity & 0xFFFFu;
    if (!set->initialised || set->count == 0 || set->sparse[index] == OV_ECS_ABSENT) return;
    const uint16_t p = set->sparse[index], last = (uint16_t)(set->count - 1);
    // The last component fills the hole, so dense order is not stable across removals.
    if (p != last) {
        // The store's columns must move in step with dense, or index 9 in the example would read
        // the removed entity's data.
        set->on_move(p, last);
        set->dense[p] = set->dense[last];
        set->sparse[set->dense[p]] = p;
    }
    set->sparse[index] = OV_ECS_ABSENT;
    set->count--;
}

uint8_t ov_ecs_set_has(const ov_ecs_sparse_set_t* set, ov_ecs_entity_t entity) {
    if (!set || !set->initialised) return 0;
    OV_CHECK(entity != 0, "ov_ecs_set_has: entity 0");
    // A stale handle just answers 0 here, while add, remove and index treat it as an error.
    if (!ov_ecs_entity_alive(entity)) return 0;
    return set->sparse[entity & 0xFFFFu] != OV_ECS_ABSENT;
}

uint16_t ov_ecs_set_index(const ov_ecs_sparse_set_t* set, ov_ecs_entity_t entity) {
    OV_CHECK(set && set->initialised, "ov_ecs_set_index: set not initialised");
    OV_CHECK(ov_ecs_entity_alive(entity), "ov_ecs_set_index: entity 0x%08x is not live", entity);
    // Yields OV_ECS_ABSENT when the entity is not in the set; ov_ecs_store_position checks for
    // that case instead.
    return set->sparse[entity & 0xFFFFu];
}

uint16_t ov_ecs_set_count(const ov_ecs_sparse_set_t* set) { return set ? set->count : 0; }
const uint16_t* ov_ecs_set_dense(const ov_ecs_sparse_set_t* set) { return set ? set->dense : nullptr; }
const uint16_t* ov_ecs_set_sparse(const ov_ecs_sparse_set_t* set) { return set ? set->sparse : nullptr; }

uint16_t ov_ecs_store_position(const ov_ecs_sparse_set_t* set, ov_ecs_entity_t entity, const char* call) {
    OV_CHECK(set->initialised, "%s: store not initialised", call);
    OV_CHECK(ov_ecs_entity_alive(entity), "%s: entity 0x%08x is not live", call, entity);
    const uint16_t p = set->sparse[entity & 0xFFFFu];
    OV_CHECK(p != OV_ECS_ABSENT, "%s: entity 0x%08x is not in the store", call, entity);
    return p;
}

// ---------------------------------------------------------------- registry

void ov_ecs_register_type(const ov_ecs_component_type_t* type) {
    OV_CHECK(type && type->name && type->has && type->remove, "ov_ecs_register_type: null record, name or callback");
    for (uint32_t t = 0; t < s_pool.type_count; t++)
        OV_CHECK(strcmp(s_pool.types[t].name, type->name) != 0, "ov_ecs_register_type: \"%s\" already registered",
                 type->name);
    OV_CHECK(s_pool.type_count < OV_ECS_MAX_TYPES, "ov_ecs_register_type: registry full (%u types)", OV_ECS_MAX_TYPES);
    // Copies the record but only the pointer to the name, so the string must outlive the registry.
    s_pool.types[s_pool.type_count++] = *type;
}

uint8_t ov_ecs_type_count(void) { return s_pool.type_count; }

const ov_ecs_component_type_t* ov_ecs_type_get(uint8_t index) {
    return index < s_pool.type_count ? &s_pool.types[index] : nullptr;
}

uint8_t ov_ecs_type_find(const char* name) {
    OV_CHECK(name, "ov_ecs_type_find: null name");
    for (uint32_t t = 0; t < s_pool.type_count; t++)
        if (strcmp(s_pool.types[t].name, name) == 0) return (uint8_t)t;
    // Cannot clash with a real index, which stays below OV_ECS_MAX_TYPES.
    return 255;
}

uint8_t ov_ecs_type_has(ov_ecs_entity_t entity, uint8_t index) {
    OV_CHECK(index < s_pool.type_count, "ov_ecs_type_has: type %u not below the count %u", index, s_pool.type_count);
    return s_pool.types[index].has(entity);
}

// Returns how many types the entity has, even beyond max: with three types and max 2, two are
// written and 3 is returned. Passing a null out with max 0 only counts them.
uint8_t ov_ecs_entity_types(ov_ecs_entity_t entity, uint8_t* out, uint8_t max) {
    OV_CHECK(out || max == 0, "ov_ecs_entity_types: null out with max %u", max);
    uint8_t n = 0;
    for (uint32_t t = 0; t < s_pool.type_count; t++) {
        if (!s_pool.types[t].has(entity)) continue;
        if (n < max) out[n] = (uint8_t)t;
        n++;
    }
    return n;
}
