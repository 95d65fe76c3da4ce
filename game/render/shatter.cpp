// The shattered pane's glass, baked once into its unit mesh: jagged teeth left in the frame
// along the four edges and shards lying on the floor, all from one hash so every build matches.
#include <cmath>
#include <initializer_list>

#include "game/render/fixtures.h"

// Mixes the seed with wrapping unsigned arithmetic and keeps the low 16 bits, so the result runs
// from 0 to 1 with both ends possible.
float fixture_shatter_hash(uint32_t s) {
    uint32_t x = (s ^ 61u) ^ (s >> 16);
    x *= 9u;
    x ^= x >> 4;
    x *= 668265261u;
    x ^= x >> 15;
    return (float)(x & 0xFFFFu) / 65535.0f;
}

uint32_t fixture_shattered_pane(fixture_shard_vertex_t* out, uint32_t capacity) {
    uint32_t n = 0;
    auto put = [&](float x, float y, float z, float ny) {
        // Vertices past the capacity are dropped, so the returned count never exceeds it.
        if (n >= capacity) return;
        out[n++] = {{x, y, z}, {0, ny, ny > 0 ? 0.0f : 1.0f}};
    };
    uint32_t s = 11;
    for (int edge = 0; edge < 4; edge++) {  // bottom, top, left, right
        float t = 0;
        do {
            const float width = 0.08f + 0.16f * fixture_shatter_hash(s);
            const float depth = 0.04f + 0.22f * fixture_shatter_hash(s + 1);
            // The end is clamped to 1 while t advances by the full width, so the last tooth stops
            // at the corner and the loop ends. Widths of at least 0.08 give at most 13 teeth an
            // edge.
            const float a = t, b = std::fmin(t + width, 1.0f);
            const float p = a + (b - a) * fixture_shatter_hash(s + 2);
            // The seed runs on through all four edges into the shards, so one more draw here
            // changes everything generated after it.
            s += 3;
            t += width;
            switch (edge) {
                case 0:
                    put(a - 0.5f, 0, 0, 0), put(b - 0.5f, 0, 0, 0), put(p - 0.5f, 0.6f * depth, 0, 0);
                    break;
                case 1:
                    put(a - 0.5f, 1, 0, 0), put(b - 0.5f, 1, 0, 0), put(p - 0.5f, 1 - 0.5f * depth, 0, 0);
                    break;
                case 2:
                    put(-0.5f, a, 0, 0), put(-0.5f, b, 0, 0), put(-0.5f + 0.35f * depth, p, 0, 0);
                    break;
                default:
                    put(0.5f, a, 0, 0), put(0.5f, b, 0, 0), put(0.5f - 0.35f * depth, p, 0, 0);
                    break;
            }
        } while (t < 1.0f);
    }
    for (uint32_t i = 0; i < FIXTURE_SHARDS; i++) {
        const float cx = fixture_shatter_hash(s) - 0.5f;
        const float cz = (fixture_shatter_hash(s + 1) - 0.5f) * 1.4f;
        const float r = 0.012f + 0.02f * fixture_shatter_hash(s + 2);
        const float theta = 6.2831855f * fixture_shatter_hash(s + 3);
        s += 4;
        // Uneven angles of 0, 2.2 and 4.1 radians make an irregular triangle, stretched twofold in
        // z and lifted 0.001 off y = 0.
        for (float phi : {theta, theta + 2.2f, theta + 4.1f})
            put(cx + r * std::cos(phi), 0.001f, cz + 2 * r * std::sin(phi), 1);
    }
    return n;
}
