/*
 * Pins down the arithmetic that runs depend on: the random generator, the seed mix, the shuffled
 * fill and the heart meter. The generator's state is a plain integer passed by pointer, so the
 * tests can start from a known state, replay it and see whether a call drew from it. The meter
 * tests feed a state and a time step in and compare the returned flags and the new values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "game/heist/rng.h"

namespace {

uint32_t inverse(uint32_t a) {  // modular inverse of an odd number
    uint32_t x = a;
    // Newton's iteration doubles the number of correct low bits. An odd number is its own inverse
    // modulo 8, so 3 bits are right at the start, then 6, 12, 24 and 48, which covers all 32. An
    // even number has no inverse here.
    for (int i = 0; i < 5; i++) x *= 2 - a * x;
    return x;
}

TEST(Rng, XorshiftAndFloats) {
    uint32_t s = 1;
    // Traced by hand: 1 xor 1<<13 is 8193, the right shift by 17 adds nothing, and 8193 xor
    // 8193<<5 is 270369.
    EXPECT_EQ(rng_next(&s), 270369u);
    EXPECT_EQ(s, 270369u);
    s = 0x12345678;
    for (int i = 0; i < 10000; i++) {
        float f = rng_float(&s);
        ASSERT_GE(f, 0.0f);
        ASSERT_LT(f, 1.0f);
        // Zero is a dead end for xorshift: shifting and xoring it gives zero again.
        ASSERT_NE(s, 0u);
        float r = rng_range(&s, -2.0f, 3.0f);
        ASSERT_GE(r, -2.0f);
        ASSERT_LT(r, 3.0f);
    }
}

TEST(Rng, SeedMix) {
    auto mix = [](uint32_t h) {
        uint32_t x = h ^ (h >> 16);
        x *= 0x7FEB352Du;
        return x ^ (x >> 15);
    };
    EXPECT_EQ(heist_run_seed_mix(0, 0), mix(0x85EBCA6Bu));
    EXPECT_EQ(heist_run_seed_mix(0, 2), mix(3u * 0x85EBCA6Bu));
    for (int32_t floor = 0; floor < 3; floor++) {
        // The one seed whose product cancels the floor term.
        int32_t seed = (int32_t)(((uint32_t)floor + 1u) * 0x85EBCA6Bu * inverse(0x9E3779B9u));
        // With the two terms cancelled the mix would return zero, a state the generator cannot
        // leave, so a fixed nonzero constant is expected in its place.
        EXPECT_EQ(heist_run_seed_mix(seed, floor), 0x6D2B79F5u);
        EXPECT_NE(heist_run_seed_mix(seed + 1, floor), 0x6D2B79F5u);
    }
    for (int32_t seed = -50; seed < 50; seed++) EXPECT_NE(heist_run_seed_mix(seed, 1), 0u);
}

TEST(Rng, ShuffleFill) {
    const uint8_t entries[] = {3, 0, 0, 0, 7, 2, 0, 0, 9, 1, 0, 0, 4, 5, 0, 0};  // {value, count}
    // The counts add up to 0 + 2 + 1 + 5 = 8, so 20 slots get 8 values and 12 zeros.
    struct Case {
        int32_t n, filled;
    } cases[] = {{1, 1}, {2, 2}, {3, 3}, {8, 8}, {20, 8}};
    for (const Case& c : cases) {
        uint32_t s = 0xABCDEF01, before = s;
        uint8_t out[32];
        memset(out, 0xEE, sizeof out);
        EXPECT_EQ(rng_shuffle_fill(&s, c.n, entries, 4, out), c.filled);
        int counts[10] = {};
        for (int i = 0; i < c.n; i++) counts[out[i]]++;
        EXPECT_EQ(out[c.n], 0xEE);  // nothing written past n
        EXPECT_EQ(counts[3], 0);    // a zero count is skipped
        if (c.n == 1) {
            EXPECT_EQ(s, before);  // a single slot draws nothing
            // Entries are taken in order until the slots run out; 3 has count zero, so the first
            // value placed is 7.
            EXPECT_EQ(out[0], 7);
        } else {
            EXPECT_NE(s, before);
            EXPECT_EQ(counts[0], c.n - c.filled);
            EXPECT_EQ(counts[7], std::min(2, c.n));
        }
        uint32_t s2 = before;
        uint8_t again[32];
        rng_shuffle_fill(&s2, c.n, entries, 4, again);
        // The same starting state must give the same order.
        EXPECT_EQ(memcmp(out, again, (size_t)c.n), 0);
    }
    uint32_t s = 5;
    uint8_t out[4];
    EXPECT_EQ(rng_shuffle_fill(&s, 0, entries, 4, out), 0);
}

heist_meter_t meter(float max, float left, float health = 3, float health_max = 3) {
    heist_meter_t m = {};
    m.heart_capacity = 60;
    m.heart_max = max;
    m.heart_left = left;
    m.health = health;
    m.health_max = health_max;
    return m;
}

TEST(Rng, HeartMeter) {
    struct Case {
        heist_meter_t m;
        bool on_date;
        float dt;
        uint32_t flags;
        float left, max;
    } cases[] = {
        {meter(60, 60), true, 0.1f, 0, 60, 60},                      // full on a date: nothing
        {meter(60, 30), true, 0.1f, HEIST_METER_REFILL_STARTED, 32, 60},
        {meter(60, 59.9f), true, 0.1f, HEIST_METER_REFILL_STARTED | HEIST_METER_REFILL_DONE, 60, 60},
        {meter(60, 60, 2, 3), true, 0.25f, HEIST_METER_REFILL_STARTED, 60, 60},
        {meter(60, 7.0f), false, 1.0f, 0, 6.0f, 59.75f},              // 6.0 is not low
        {meter(60, 7.0f), false, 1.01f, HEIST_METER_LOW, 5.99f, 59.7475f},
        {meter(60, 0.5f), false, 1.0f, HEIST_METER_LOW | HEIST_METER_EMPTY, 0, 59.75f},
        {meter(0.1f, 0.1f), false, 1.0f, HEIST_METER_LOW | HEIST_METER_EMPTY, 0, 0},
    };
    for (Case& c : cases) {
        // On a date the heart regains 20 per second, so 30 becomes 32 in 0.1 s. Away it loses 1
        // per second and its maximum 0.25 per second, both stopping at zero. Missing health alone
        // is enough to start a refill.
        EXPECT_EQ(heist_meter_step(&c.m, c.on_date, c.dt), c.flags);
        EXPECT_NEAR(c.m.heart_left, c.left, 1e-4f);
        EXPECT_NEAR(c.m.heart_max, c.max, 1e-4f);
    }
    // Low comes once until the meter leaves the low band.
    heist_meter_t m = meter(60, 5.0f);
    EXPECT_EQ(heist_meter_step(&m, false, 0.1f), HEIST_METER_LOW);
    EXPECT_EQ(heist_meter_step(&m, false, 0.1f), 0u);
    EXPECT_EQ(heist_meter_step(&m, true, 1.0f), HEIST_METER_REFILL_STARTED);
    EXPECT_EQ(m.low, 0);
    // The refill was already under way, so only its end is reported.
    EXPECT_EQ(heist_meter_step(&m, true, 3.0f), HEIST_METER_REFILL_DONE);
    EXPECT_EQ(heist_meter_step(&m, false, 0.1f), 0u);
    // A full refill takes 3 s.
    m = meter(60, 0);
    int steps = 0;
    while (!(heist_meter_step(&m, true, 1.0f / 60.0f) & HEIST_METER_REFILL_DONE)) steps++;
    // 180 steps of 1/60 s make 3 s; the margin of one allows for float rounding and for the
    // finishing step, which is not counted.
    EXPECT_NEAR(steps, 180, 1);
}

}  // namespace
