/*
 * Advances a 32-bit random state and derives floats, start seeds and shuffled slot fillings from
 * it; a separate function steps the heart and health meter without randomness. The caller owns the
 * state, so equal states and an equal order of calls give equal results.
 */
#include "game/heist/rng.h"

#include <algorithm>
#include <cstring>

#include "engine/core/trap.h"

uint32_t rng_next(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}

// A float holds 24 bits exactly, so dropping the low 8 keeps the result from rounding up to 1.
float rng_float(uint32_t* state) { return (float)(rng_next(state) >> 8) * (1.0f / 16777216.0f); }

float rng_range(uint32_t* state, float a, float b) { return a + (b - a) * rng_float(state); }

uint32_t heist_run_seed_mix(int32_t seed, int32_t floor) {
    uint32_t h = ((uint32_t)floor + 1u) * 0x85EBCA6Bu ^ (uint32_t)seed * 0x9E3779B9u;
    // A zero state would stay zero forever. The mixing below is reversible, so a non-zero h cannot
    // turn into 0.
    if (h == 0) return 0x6D2B79F5u;
    uint32_t x = h ^ (h >> 16);
    x *= 0x7FEB352Du;
    return x ^ (x >> 15);
}

int32_t rng_shuffle_fill(uint32_t* state, int32_t n, const uint8_t* entries, int32_t entry_count, uint8_t* out) {
    if (n < 1) return 0;
    OV_CHECK(state && out && (entry_count <= 0 || entries), "rng_shuffle_fill: null state, entries or out");
    // The order table holds bytes, so at most 256 slots are dealt; slots beyond that stay 0.
    int32_t m = std::min(n, 256);
    memset(out, 0, (size_t)n);
    uint8_t order[256];
    for (int32_t i = 0; i < m; i++) order[i] = (uint8_t)i;
    if (n != 1) {
        uint32_t s = *state;
        // Fisher-Yates from the back. A single slot uses no draw.
        for (int32_t k = m; k >= 2; k--) {
            uint32_t x = rng_next(&s);
            std::swap(order[k - 1], order[x % (uint32_t)k]);
        }
        *state = s;
    }
    int32_t filled = 0;
    for (int32_t e = 0; e < entry_count; e++) {
        uint8_t value = entries[e * 4], count = entries[e * 4 + 1];
        if (count == 0 || filled >= m) continue;
        // With 4 slots, entries {7, 2} and {9, 1} fill three shuffled places and leave one at 0.
        for (int32_t c = 0; c < count && filled < m; c++) out[order[filled++]] = value;
    }
    return filled;
}

uint32_t heist_meter_step(heist_meter_t* m, bool on_date, float dt) {
    OV_CHECK(m, "heist_meter_step: meter is null");
    uint32_t flags = 0;
    if (on_date) {
        if (m->heart_left < m->heart_max || m->health < m->health_max) {
            if (!m->refilling) {
                m->refilling = 1;
                flags |= HEIST_METER_REFILL_STARTED;
            }
            // A third of the maximum per second, so an empty heart refills in 3 seconds.
            m->heart_left = std::min(m->heart_max, m->heart_left + m->heart_max / 3.0f * dt);
            m->health = std::min(m->health_max, m->health + 2.0f * dt);
            m->low = 0;
        }
        if (m->heart_left >= m->heart_max && m->health >= m->health_max && m->refilling) {
            m->refilling = 0;
            flags |= HEIST_METER_REFILL_DONE;
        }
        return flags;
    }
    m->refilling = 0;
    // The maximum shrinks first, because the time left is capped by the new value.
    m->heart_max = std::max(0.0f, m->heart_max - 0.25f * dt);
    m->heart_left = std::min(m->heart_max, std::max(0.0f, m->heart_left - dt));
    uint8_t low = m->heart_left < 6.0f;
    // LOW is reported once on crossing 6 seconds, EMPTY on each step at zero.
    if (low && !m->low) flags |= HEIST_METER_LOW;
    m->low = low;
    if (m->heart_left <= 0) flags |= HEIST_METER_EMPTY;
    return flags;
}
