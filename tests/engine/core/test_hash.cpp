/*
 * Pins both string hashes to fixed values, shows that letter case changes the result, and expects
 * a null string to end the process.
 */
#include <gtest/gtest.h>

#include "engine/core/hash.h"

TEST(Hash, KnownVectors) {
    EXPECT_EQ(ov_hash32("vess/game"), 0x1e8de304u);
    EXPECT_EQ(ov_hash64("vess/game"), 0x491c2dca0a7062edull);
    EXPECT_EQ(ov_hash32(""), 0x02cc5d05u);
    EXPECT_NE(ov_hash64("Assets/a"), ov_hash64("assets/a"));
    EXPECT_NE(ov_hash32("Assets/a"), ov_hash32("assets/a"));
}

TEST(HashDeathTest, NullStops) {
    EXPECT_DEATH(ov_hash32(nullptr), "ov_hash32");
    EXPECT_DEATH(ov_hash64(nullptr), "ov_hash64");
}
