// The shattered pane: the hash, teeth that run edge to edge in order, 28 shards on the floor,
// and the same glass on every build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "game/render/fixtures.h"

namespace {

TEST(Shatter, Hash) {
    // By hand: s = 11 -> x = (11 ^ 61) ^ 0 = 54; 486; 486 ^ 30 = 504; * 668265261; ^ >> 15.
    uint32_t x = 504u * 668265261u;
    x ^= x >> 15;
    EXPECT_FLOAT_EQ(fixture_shatter_hash(11), (float)(x & 0xFFFF) / 65535.0f);
    for (uint32_t s : {0u, 1u, 0xFFFFFFFFu, 123456789u}) {
        EXPECT_GE(fixture_shatter_hash(s), 0.0f);
        EXPECT_LE(fixture_shatter_hash(s), 1.0f);
    }
}

TEST(Shatter, TeethThenShardsEveryBuildAlike) {
    std::vector<fixture_shard_vertex_t> a(FIXTURE_SHATTER_VERTICES), b(FIXTURE_SHATTER_VERTICES);
    const uint32_t n = fixture_shattered_pane(a.data(), (uint32_t)a.size());
    ASSERT_EQ(fixture_shattered_pane(b.data(), (uint32_t)b.size()), n);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), n * sizeof a[0]));
    ASSERT_EQ(n % 3, 0u);
    const uint32_t teeth = n / 3 - FIXTURE_SHARDS;
    ASSERT_GE(teeth, 4 * 5u);  // at most 0.24 wide: five or more per edge
    // The first tooth starts the bottom edge at the corner with the width of H(11).
    EXPECT_FLOAT_EQ(a[0].pos[0], -0.5f);
    EXPECT_FLOAT_EQ(a[1].pos[0], -0.5f + 0.08f + 0.16f * fixture_shatter_hash(11));
    // Each edge is covered without gaps: a tooth starts where the last one ended, the last ends at 1.
    int edge_ends = 0;
    for (uint32_t t = 0; t < teeth; t++) {
        const fixture_shard_vertex_t* v = &a[3 * t];
        EXPECT_EQ(v[0].normal[2], 1.0f);
        for (int k = 0; k < 3; k++) {
            EXPECT_GE(v[k].pos[0], -0.5f - 1e-6f);
            EXPECT_LE(v[k].pos[0], 0.5f + 1e-6f);
            EXPECT_GE(v[k].pos[1], -1e-6f);
            EXPECT_LE(v[k].pos[1], 1.0f + 1e-6f);
        }
        const bool vertical = v[0].pos[0] == v[1].pos[0];
        const float end = vertical ? v[1].pos[1] : v[1].pos[0] + 0.5f;
        if (end == 1.0f) {
            edge_ends++;
        } else if (t + 1 < teeth) {
            const fixture_shard_vertex_t* w = &a[3 * (t + 1)];
            EXPECT_FLOAT_EQ(vertical ? w[0].pos[1] : w[0].pos[0] + 0.5f, end) << t;
        }
    }
    EXPECT_EQ(edge_ends, 4);
    for (uint32_t i = 3 * teeth; i < n; i++) {
        EXPECT_EQ(a[i].pos[1], 0.001f);
        EXPECT_EQ(a[i].normal[1], 1.0f);
        EXPECT_LE(std::fabs(a[i].pos[2]), 0.7f + 0.1f);
    }
    // A short buffer is never overrun.
    fixture_shard_vertex_t few[5];
    EXPECT_EQ(fixture_shattered_pane(few, 5), 5u);
}

}  // namespace
