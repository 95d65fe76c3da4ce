/*
 * Checks an allocator that hands out consecutive aligned pieces of a caller's buffer. The offset
 * grows with each piece and falls on reset or rewind, while the high-water mark stays; misuse must
 * end the process with a message.
 */
#include <gtest/gtest.h>

#include "engine/core/arena.h"

alignas(8) static uint8_t g_mem[64];

TEST(Arena, AlignsAndFills) {
    ov_arena_t a;
    ov_arena_init(&a, g_mem, 16);
    EXPECT_EQ(ov_arena_alloc(&a, 1, 1), g_mem);
    // Offset 1 is rounded up to 8, and 8 more bytes fill all 16.
    EXPECT_EQ(ov_arena_alloc(&a, 8, 8), g_mem + 8);
    EXPECT_EQ(a.offset, 16u);
    EXPECT_EQ(a.high_water, 16u);
    ov_arena_reset(&a);
    EXPECT_EQ(ov_arena_alloc(&a, 16, 4), g_mem);  // exactly fills
    ov_arena_reset(&a);
    EXPECT_EQ(ov_arena_alloc(&a, 2, 2), g_mem);
    EXPECT_EQ(a.high_water, 16u);
    uint64_t mark = a.offset;
    ov_arena_alloc_array(&a, 3, 2, 2);
    ov_arena_rewind(&a, mark);
    EXPECT_EQ(a.offset, mark);
}

TEST(ArenaDeathTest, MisuseStops) {
    ov_arena_t a;
    EXPECT_DEATH(ov_arena_init(&a, nullptr, 16), "ov_arena_init");
    EXPECT_DEATH(ov_arena_init(&a, g_mem, 0), "capacity 0");
    EXPECT_DEATH(ov_arena_init(&a, g_mem + 1, 16), "aligned");
    ov_arena_init(&a, g_mem, 16);
    // 0 and 3 are not powers of two; 16 is more than the 8-byte alignment of the buffer.
    for (uint64_t align : {0ull, 3ull, 16ull}) EXPECT_DEATH(ov_arena_alloc(&a, 1, align), "bad alignment");
    EXPECT_DEATH(ov_arena_alloc(&a, 0, 1), "zero size");
    EXPECT_DEATH(ov_arena_alloc(&a, 17, 1), "arena full");
    EXPECT_DEATH(
        {
            ov_arena_alloc(&a, 1, 1);
            ov_arena_alloc(&a, 8, 8);
            ov_arena_alloc(&a, 1, 1);
        },
        "arena full");
    EXPECT_DEATH(ov_arena_alloc_array(&a, 0, 4, 4), "zero count");
    // 2^33 * 2^32 is 2^65, which wraps to 0 in 64 bits, so the product must be checked before it
    // is used.
    EXPECT_DEATH(ov_arena_alloc_array(&a, 1ull << 33, 1ull << 32, 8), "overflows");
    EXPECT_DEATH(ov_arena_rewind(&a, 1), "ov_arena_rewind");
    // An offset just below 2^64 cannot be rounded up to the next multiple of 8.
    ov_arena_t huge = {g_mem, UINT64_MAX, UINT64_MAX - 2, 0};
    EXPECT_DEATH(ov_arena_alloc(&huge, 1, 8), "overflows 64 bits");
}
