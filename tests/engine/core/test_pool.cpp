/*
 * Checks a fixed-size pool that hands out 32-bit handles, with the generation in the high 16 bits
 * and a 1-based index in the low 16, so that 0 can mean no handle. The tests drive allocation and
 * release through reuse, stale handles, generation wrap and the largest capacity. Misuse is
 * expected to end the process, and a short test covers the auxiliary init and shutdown pair.
 */
#include <gtest/gtest.h>

#include "engine/core/pool.h"

TEST(Pool, HandlesCarryIndexAndGeneration) {
    ov_pool_t pool;
    ov_pool_init(&pool, 3);
    EXPECT_EQ(ov_pool_alloc(&pool), 0x10001u);
    EXPECT_EQ(ov_pool_alloc(&pool), 0x10002u);
    EXPECT_EQ(ov_pool_alloc(&pool), 0x10003u);
    EXPECT_EQ(ov_pool_alloc(&pool), 0u);

    ov_pool_release(&pool, 0x10002u);
    EXPECT_FALSE(ov_pool_valid(&pool, 0x10002u));
    // Release stepped the generation of index 2 from 1 to 2 and this allocation steps it to 3,
    // hence 0x30002.
    EXPECT_EQ(ov_pool_alloc(&pool), 0x30002u);
    EXPECT_FALSE(ov_pool_valid(&pool, 0x10002u));
    ov_pool_release(&pool, 0x10002u);  // stale: ignored
    EXPECT_TRUE(ov_pool_valid(&pool, 0x30002u));

    // Zero, index 0 and indices 4 and 9 lie outside 1 to 3. Had one been pushed onto the free
    // stack, top would no longer be 0.
    for (ov_handle_t h : {0u, 0x10000u, 0x10004u, 0xFFFF0009u}) ov_pool_release(&pool, h);
    EXPECT_EQ(pool.top, 0u);
    EXPECT_FALSE(ov_pool_valid(&pool, 0));
    ov_pool_free(&pool);
    EXPECT_EQ(pool.slots, nullptr);
    EXPECT_EQ(pool.capacity, 0);
}

TEST(Pool, ReleasedIndicesComeBackLastInFirstOut) {
    ov_pool_t pool;
    ov_pool_init(&pool, 4);
    ov_handle_t h[4];
    for (ov_handle_t& x : h) x = ov_pool_alloc(&pool);
    ov_pool_release(&pool, h[0]);
    ov_pool_release(&pool, h[2]);
    EXPECT_EQ(ov_handle_index(ov_pool_alloc(&pool)), 3);
    EXPECT_EQ(ov_handle_index(ov_pool_alloc(&pool)), 1);
    ov_pool_free(&pool);
}

TEST(Pool, GenerationWrapsToOneNeverZero) {
    ov_pool_t pool;
    ov_pool_init(&pool, 1);
    // Every allocation and every release steps the generation; after 0xFFFF comes 1.
    uint32_t expect = 1;
    bool wrapped = false;
    // 65536 rounds of two steps make 131072, so the 65535-value cycle wraps twice. The first lap
    // allocates on odd generations, the second on even ones.
    for (int i = 0; i < 0x10000; i++) {
        ov_handle_t h = ov_pool_alloc(&pool);
        ASSERT_EQ(h, (expect << 16) | 1u) << i;
        ov_pool_release(&pool, h);
        for (int step = 0; step < 2; step++) {
            if (expect == 0xFFFF) wrapped = true;
            expect = expect == 0xFFFF ? 1 : expect + 1;
        }
    }
    EXPECT_TRUE(wrapped);
    ov_pool_free(&pool);
}

TEST(Pool, LargestCapacity) {
    ov_pool_t pool;
    ov_pool_init(&pool, 65535);
    ov_handle_t last = 0;
    for (int i = 0; i < 65535; i++) last = ov_pool_alloc(&pool);
    // Generation 1 with index 65535, the highest index 16 bits can hold.
    EXPECT_EQ(last, 0x1FFFFu);
    EXPECT_TRUE(ov_pool_valid(&pool, last));
    EXPECT_EQ(ov_pool_alloc(&pool), 0u);
    ov_pool_free(&pool);
    ov_pool_free(nullptr);
}

TEST(Aux, InitShutdown) {
    ov_aux_desc_t desc = {};
    EXPECT_EQ(ov_aux_init(&desc), 0);
    // A second init reports 1, and a single shutdown is still enough for the next init to return
    // 0.
    EXPECT_EQ(ov_aux_init(&desc), 1);
    ov_aux_shutdown();
    EXPECT_EQ(ov_aux_init(&desc), 0);
    ov_aux_shutdown();
}

TEST(PoolDeathTest, MisuseStops) {
    ov_pool_t pool;
    EXPECT_DEATH(ov_pool_init(nullptr, 4), "ov_pool_init");
    EXPECT_DEATH(ov_pool_init(&pool, 0), "capacity 0");
    // The block runs in the death test's child process, so the damaged pool does not exist in the
    // parent.
    EXPECT_DEATH(
        {
            ov_pool_init(&pool, 2);
            ov_handle_t a = ov_pool_alloc(&pool);
            pool.top = 2;  // corrupt: the stack claims every index is free
            ov_pool_release(&pool, a);
        },
        "pool corrupt");
}
