#pragma once
#include <cstdint>

// Slot index in bits 0-15 (1-based), generation in bits 16-31 (never 0). 0 is none.
typedef uint32_t ov_handle_t;

struct ov_pool_t {
    uint32_t* slots;       // capacity + 1 entries; live handle, or next generation << 16 while free
    uint32_t* free_stack;  // capacity entries
    uint32_t top;
    uint16_t capacity;
};

static inline uint16_t ov_handle_index(ov_handle_t h) { return (uint16_t)(h & 0xFFFFu); }

void ov_pool_init(ov_pool_t* pool, uint16_t capacity);
void ov_pool_free(ov_pool_t* pool);
// Returns 0 when the pool is full; the caller reports its own capacity message.
ov_handle_t ov_pool_alloc(ov_pool_t* pool);
// Stale, null and foreign handles are ignored.
void ov_pool_release(ov_pool_t* pool, ov_handle_t h);
uint8_t ov_pool_valid(const ov_pool_t* pool, ov_handle_t h);

// The auxiliary module only records that it was initialised on this platform.
struct ov_aux_desc_t {
    uint8_t unused;
};
int32_t ov_aux_init(const ov_aux_desc_t* desc);
void ov_aux_shutdown(void);
void ov_aux_begin_frame(void);
void ov_aux_end_frame(void);
int32_t ov_aux_query(void);
int32_t ov_aux_status(void);
