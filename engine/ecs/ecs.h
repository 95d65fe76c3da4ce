#pragma once
// Entities are generational 32-bit handles from one fixed pool; each component kind lives in
// its own store, a sparse set with its data packed in parallel columns; a registry of
// component types lets the pool strip a destroyed entity from every store.
#include <cstdint>

typedef uint32_t ov_ecs_entity_t;  // bits 0-15 index (1..capacity), bits 16-31 generation (never 0)

#define OV_ECS_ABSENT 0xFFFFu
#define OV_ECS_MAX_TYPES 128

struct ov_ecs_desc_t {
    uint16_t capacity;
};

typedef void (*ov_ecs_on_add_fn)(uint16_t position);
typedef void (*ov_ecs_on_move_fn)(uint16_t destination, uint16_t source);

struct ov_ecs_sparse_set_t {
    uint16_t* sparse;  // entity capacity + 1 entries: dense position or OV_ECS_ABSENT
    uint16_t* dense;   // set capacity entries: entity index at each position
    uint16_t count;
    uint16_t capacity;
    ov_ecs_on_add_fn on_add;
    ov_ecs_on_move_fn on_move;
    uint8_t initialised;
};

struct ov_ecs_component_type_t {
    const char* name;
    uint8_t (*has)(ov_ecs_entity_t entity);
    void (*remove)(ov_ecs_entity_t entity);  // removes the component if present
    void* reserved_a;                        // copied, never read
    void* reserved_b;
};

// Entity pool (also holds the registry: init and shutdown empty it).
uint32_t ov_ecs_entity_pool_init(const ov_ecs_desc_t* desc);  // 0 ok, 1 allocation, 2 bad description
void ov_ecs_entity_pool_shutdown(void);
ov_ecs_entity_t ov_ecs_entity_create(void);  // 0 when every index is in use
void ov_ecs_entity_destroy(ov_ecs_entity_t entity);
uint8_t ov_ecs_entity_alive(ov_ecs_entity_t entity);
void ov_ecs_entity_set_enabled(ov_ecs_entity_t entity, uint8_t value);
uint8_t ov_ecs_entity_enabled(ov_ecs_entity_t entity);
uint16_t ov_ecs_entity_capacity(void);
ov_ecs_entity_t ov_ecs_entity_handle(uint32_t index);

// Sparse set.
uint32_t ov_ecs_set_init(ov_ecs_sparse_set_t* set, uint16_t capacity, ov_ecs_on_add_fn on_add,
                         ov_ecs_on_move_fn on_move);  // 0 ok, 1 allocation, 2 capacity 0
void ov_ecs_set_free(ov_ecs_sparse_set_t* set);
uint16_t ov_ecs_set_add(ov_ecs_sparse_set_t* set, ov_ecs_entity_t entity);
void ov_ecs_set_remove(ov_ecs_sparse_set_t* set, ov_ecs_entity_t entity);
uint8_t ov_ecs_set_has(const ov_ecs_sparse_set_t* set, ov_ecs_entity_t entity);
uint16_t ov_ecs_set_index(const ov_ecs_sparse_set_t* set, ov_ecs_entity_t entity);
uint16_t ov_ecs_set_count(const ov_ecs_sparse_set_t* set);
const uint16_t* ov_ecs_set_dense(const ov_ecs_sparse_set_t* set);
const uint16_t* ov_ecs_set_sparse(const ov_ecs_sparse_set_t* set);

// Component type registry.
void ov_ecs_register_type(const ov_ecs_component_type_t* type);
uint8_t ov_ecs_type_count(void);
const ov_ecs_component_type_t* ov_ecs_type_get(uint8_t index);
uint8_t ov_ecs_type_find(const char* name);  // 255 when none
uint8_t ov_ecs_type_has(ov_ecs_entity_t entity, uint8_t index);
uint8_t ov_ecs_entity_types(ov_ecs_entity_t entity, uint8_t* out, uint8_t max);

// For stores: the dense position of a live entity in the set, or a stop naming the call.
uint16_t ov_ecs_store_position(const ov_ecs_sparse_set_t* set, ov_ecs_entity_t entity, const char* call);
