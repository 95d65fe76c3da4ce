#pragma once
#include <cstdint>

// Linear arena over caller memory; a full arena stops the program.
struct ov_arena_t {
    uint8_t* base;
    uint64_t capacity;
    uint64_t offset;
    uint64_t high_water;
};

void ov_arena_init(ov_arena_t* arena, void* base, uint64_t capacity);
void* ov_arena_alloc(ov_arena_t* arena, uint64_t size, uint64_t align);
void* ov_arena_alloc_array(ov_arena_t* arena, uint64_t count, uint64_t elem_size, uint64_t align);
void ov_arena_reset(ov_arena_t* arena);
void ov_arena_rewind(ov_arena_t* arena, uint64_t mark);
