/*
 * Hands out 32-bit handles for a fixed number of slots and recognises stale ones by a generation
 * that changes on alloc and on release. A stack holds the free indices, so both operations take
 * constant time; the caller owns the storage the handles stand for. A small auxiliary module with
 * only an initialised flag follows.
 */
#include "engine/core/pool.h"

#include <cstdlib>

#include "engine/core/trap.h"

// The step after 0xFFFF is 1: generation 0 is skipped.
static uint16_t pool_next_generation(uint32_t entry) {
    uint16_t g = (uint16_t)((entry >> 16) + 1);
    return g == 0 ? 1 : g;
}

void ov_pool_init(ov_pool_t* pool, uint16_t capacity) {
    OV_CHECK(pool, "ov_pool_init: null pool");
    OV_CHECK(capacity > 0, "ov_pool_init: capacity 0");
    uint32_t* slots = (uint32_t*)calloc((size_t)capacity + 1, sizeof(uint32_t));
    OV_CHECK(slots, "ov_pool_init: out of memory (%u slots)", capacity);
    uint32_t* stack = (uint32_t*)malloc((size_t)capacity * sizeof(uint32_t));
    if (!stack) {
        free(slots);
        ov_trap("ov_pool_init: out of memory (%u slots)", capacity);
    }
    // Capacity 3 gives 3, 2, 1, so index 1 is popped first.
    for (uint32_t k = 0; k < capacity; k++) stack[k] = capacity - k;
    pool->slots = slots;
    pool->free_stack = stack;
    pool->top = capacity;
    pool->capacity = capacity;
}

void ov_pool_free(ov_pool_t* pool) {
    if (!pool) return;
    free(pool->slots);
    free(pool->free_stack);
    pool->slots = nullptr;
    pool->free_stack = nullptr;
    pool->top = 0;
    pool->capacity = 0;
}

ov_handle_t ov_pool_alloc(ov_pool_t* pool) {
    if (pool->top == 0) return 0;
    uint32_t i = pool->free_stack[--pool->top];
    // Slot 1 first yields 0x00010001; after a release it stores 0x00020000 and next yields
    // 0x00030001.
    ov_handle_t h = ((uint32_t)pool_next_generation(pool->slots[i]) << 16) | i;
    pool->slots[i] = h;
    return h;
}

void ov_pool_release(ov_pool_t* pool, ov_handle_t h) {
    uint32_t i = h & 0xFFFFu;
    // A second release fails this comparison, so an index cannot be pushed twice.
    if (i == 0 || i > pool->capacity || pool->slots[i] != h) return;
    pool->slots[i] = (uint32_t)pool_next_generation(h) << 16;
    OV_CHECK(pool->top < pool->capacity, "ov_pool_release: free stack overflow (pool corrupt)");
    pool->free_stack[pool->top++] = i;
}

uint8_t ov_pool_valid(const ov_pool_t* pool, ov_handle_t h) {
    uint32_t i = h & 0xFFFFu;
    if (h == 0 || i == 0 || i > pool->capacity) return 0;
    return pool->slots[i] == h;
}

static uint8_t s_aux_initialized;

int32_t ov_aux_init(const ov_aux_desc_t* desc) {
    (void)desc;
    if (s_aux_initialized) return 1;
    s_aux_initialized = 1;
    return 0;
}

void ov_aux_shutdown(void) { s_aux_initialized = 0; }
void ov_aux_begin_frame(void) {}
void ov_aux_end_frame(void) {}
int32_t ov_aux_query(void) { return 0; }
int32_t ov_aux_status(void) { return 0; }
