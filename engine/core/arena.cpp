/*
 * Hands out memory from one caller-provided block by moving an offset forward; blocks are not
 * freed singly, only a rewind or reset gives space back, and high_water keeps the largest offset
 * reached through both.
 */
#include "engine/core/arena.h"

#include "engine/core/trap.h"

void ov_arena_init(ov_arena_t* arena, void* base, uint64_t capacity) {
    OV_CHECK(arena && base, "ov_arena_init: null arena or memory");
    OV_CHECK(capacity > 0, "ov_arena_init: capacity 0");
    // Allocation aligns offsets, not addresses, so the base must itself meet the largest alignment
    // allowed, 8.
    OV_CHECK(((uintptr_t)base & 7u) == 0, "ov_arena_init: base not 8-byte aligned");
    arena->base = (uint8_t*)base;
    arena->capacity = capacity;
    arena->offset = 0;
    arena->high_water = 0;
}

void* ov_arena_alloc(ov_arena_t* arena, uint64_t size, uint64_t align) {
    OV_CHECK(arena && arena->base, "ov_arena_alloc: arena not initialised");
    OV_CHECK(align == 1 || align == 2 || align == 4 || align == 8, "ov_arena_alloc: bad alignment %llu",
             (unsigned long long)align);
    OV_CHECK(size > 0, "ov_arena_alloc: zero size");
    // The rounding step itself must not wrap past 2^64 (an arena spanning nearly the
    // whole address range would otherwise hand out its start again).
    uint64_t rounded = 0;
    OV_CHECK(!__builtin_add_overflow(arena->offset, align - 1, &rounded),
             "ov_arena_alloc: alignment step overflows 64 bits (offset %llu)", (unsigned long long)arena->offset);
    // Clears the low bits: offset 5 with align 8 was raised to 12 and becomes 8.
    uint64_t aligned = rounded & ~(align - 1);
    // Comparing size with the space left, not adding it to aligned, keeps a huge size from
    // wrapping; the first test keeps the subtraction from going below zero.
    OV_CHECK(aligned <= arena->capacity && arena->capacity - aligned >= size,
             "ov_arena_alloc: arena full (%llu of %llu bytes used, %llu asked)", (unsigned long long)arena->offset,
             (unsigned long long)arena->capacity, (unsigned long long)size);
    arena->offset = aligned + size;
    if (arena->offset > arena->high_water) arena->high_water = arena->offset;
    return arena->base + aligned;
}

void* ov_arena_alloc_array(ov_arena_t* arena, uint64_t count, uint64_t elem_size, uint64_t align) {
    OV_CHECK(count > 0 && elem_size > 0, "ov_arena_alloc_array: zero count or element size");
    uint64_t bytes = 0;
    // Without this, 2^61 + 1 elements of 8 bytes would wrap to a request for 8 bytes.
    OV_CHECK(!__builtin_mul_overflow(count, elem_size, &bytes), "ov_arena_alloc_array: size overflows 64 bits");
    return ov_arena_alloc(arena, bytes, align);
}

void ov_arena_reset(ov_arena_t* arena) { arena->offset = 0; }

// The mark is an earlier value of offset; later allocations reuse the memory of blocks handed out
// after it.
void ov_arena_rewind(ov_arena_t* arena, uint64_t mark) {
    OV_CHECK(mark <= arena->offset, "ov_arena_rewind: mark %llu beyond offset %llu", (unsigned long long)mark,
             (unsigned long long)arena->offset);
    arena->offset = mark;
}
