/*
 * Checks the upgrade rules: levels are clamped to their ranges, then mapped to strike, speed,
 * heart, health and hacking values, while cards map to a model's value, category and name and add
 * up to a score. Each test calls plain functions on small local structs and compares the results
 * with literal tables, so a balance change needs the matching rows changed here. The tests share
 * no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "game/heist/upgrades.h"

namespace {

TEST(Upgrades, ClampAndValues) {
    // The order is strike, life, capacity, hacking, beauty. The call clamps u in place and also
    // returns the clamped copy: 14 becomes 10 for life, but 9 becomes 5 for hacking, whose limit
    // is lower.
    upgrades_t u = {-3, 14, 11, 9, -1};
    upgrades_t c = upgrades_clamp(&u);
    EXPECT_EQ(u.strike, 0);
    EXPECT_EQ(u.life, 10);
    EXPECT_EQ(u.capacity, 10);
    EXPECT_EQ(u.hacking, 5);
    EXPECT_EQ(u.beauty, 0);
    EXPECT_EQ(c.life, 10);

    // Levels outside 0 to 10 repeat the nearest end: -4 expects the row of 0, and 12 the row of
    // 10.
    struct Case {
        int32_t strike;
        float power, carry, throw_target, throw_ahead;
    } cases[] = {
        {0, 1.0f, 2.0f, 11.5f, 5.0f},   {-4, 1.0f, 2.0f, 11.5f, 5.0f}, {1, 1.5f, 2.12f, 11.75f, 5.2f},
        {5, 2.2f, 2.6f, 12.75f, 6.0f},  {8, 3.0f, 2.96f, 13.5f, 6.6f}, {10, 4.0f, 3.2f, 14.0f, 7.0f},
        {12, 4.0f, 3.2f, 14.0f, 7.0f},
    };
    for (const Case& k : cases) {
        upgrades_t x = {k.strike, 0, 0, 0, 0};
        EXPECT_FLOAT_EQ(upgrades_strike_power(&x), k.power) << k.strike;
        EXPECT_NEAR(upgrades_carry_speed(&x), k.carry, 1e-5f);
        EXPECT_NEAR(upgrades_throw_speed(&x, 0), k.throw_target, 1e-5f);
        EXPECT_NEAR(upgrades_throw_speed(&x, 1), k.throw_ahead, 1e-5f);
        EXPECT_FLOAT_EQ(upgrades_run_speed(&x), 3.6f);
    }

    upgrades_t v = {0, 4, 3, 0, 6};
    EXPECT_EQ(upgrades_beauty_level(&v), 6);
    EXPECT_FLOAT_EQ(upgrades_heart_capacity(6), 90.0f);
    EXPECT_FLOAT_EQ(upgrades_heart_capacity(-2), 60.0f);
    EXPECT_FLOAT_EQ(upgrades_max_health(&v), 7.0f);
    EXPECT_EQ(upgrades_bag_capacity(&v), 8);
    heist_meter_t m = {};
    // Set beforehand so that the final check shows upgrades_stats clearing it, not just the zero
    // initialiser.
    m.low = 1;
    upgrades_stats(&m, &v);
    EXPECT_FLOAT_EQ(m.heart_capacity, 90.0f);
    EXPECT_FLOAT_EQ(m.heart_max, 90.0f);
    EXPECT_FLOAT_EQ(m.heart_left, 90.0f);
    EXPECT_FLOAT_EQ(m.health, 7.0f);
    EXPECT_FLOAT_EQ(m.health_max, 7.0f);
    EXPECT_EQ(m.low, 0);
}

TEST(Upgrades, HackTimes) {
    // A time of 0 means the tier can't be hacked at that level, and the loop derives the expected
    // upgrades_can_hack answer from it.
    const float want[7][4] = {
        // tier 0, 1, 2, 3
        {0, 0, 0, 0}, {0, 5.0f, 0, 0}, {0, 3.0f, 5.0f, 0}, {0, 2.5f, 4.0f, 0},
        {0, 2.0f, 3.0f, 0}, {0, 1.5f, 2.0f, 0}, {0, 1.5f, 2.0f, 0},  // level 6 acts as 5
    };
    for (int level = 0; level < 7; level++)
        for (int tier = 0; tier < 4; tier++) {
            EXPECT_FLOAT_EQ(upgrades_hack_time(level, tier), want[level][tier]) << level << "," << tier;
            EXPECT_EQ(upgrades_can_hack(level, tier), want[level][tier] > 0);
        }
    EXPECT_FLOAT_EQ(upgrades_hack_time(-1, 1), 0.0f);
}

TEST(Upgrades, CardModelsAndScore) {
    struct Case {
        int32_t model, value, category;
        const char* name;
    } cases[] = {{0, 0, 0, nullptr},      {1, 1, 1, "4060"},         {2, 3, 2, "4070"},
                 {3, 8, 3, "4080"},       {4, 100, 4, "4090"},       {5, 5, 2, "4070 Ti"},
                 {6, 14, 3, "4080 Super"}, {7, 30, 3, "6000 Ada"},   {8, 0, 8, nullptr}};
    for (const Case& c : cases) {
        EXPECT_EQ(upgrades_gpu_value(c.model), c.value);
        EXPECT_EQ(props_gpu_category(c.model), c.category);
        if (c.name) {
            EXPECT_STREQ(upgrades_gpu_name(c.model), c.name);
        } else {
            EXPECT_EQ(upgrades_gpu_name(c.model), nullptr);
        }
    }
    int32_t cards[8] = {0, 0, 0, 0, 3, 0, 0, 0};
    // Three cards of model 4 at 100 each make 300, and the last argument adds 40.
    EXPECT_EQ(upgrades_score(cards, 0, 1), 340);
    int32_t all[8] = {99, 1, 1, 1, 1, 1, 1, 1};  // index 0 is unused
    // The seven models sum to 161; the 2 adds 30 and the 1 adds 40, for 231. The 99 at index 0
    // adds nothing.
    EXPECT_EQ(upgrades_score(all, 2, 1), 1 + 3 + 8 + 100 + 5 + 14 + 30 + 30 + 40);
}

}  // namespace
