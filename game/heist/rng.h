#pragma once
// Seeded randomness of a run (xorshift32) and the heart meter step.
#include <cstdint>

// One xorshift32 step; the state is never 0 and never becomes 0.
uint32_t rng_next(uint32_t* state);
// [0, 1) from the top 24 bits of one step.
float rng_float(uint32_t* state);
float rng_range(uint32_t* state, float a, float b);
// The initial random state of a run on a floor; never 0.
uint32_t heist_run_seed_mix(int32_t seed, int32_t floor);
// Deals entries ({value, count, ..} records of 4 bytes) into n slots in a
// seeded order; returns the number of slots filled.
int32_t rng_shuffle_fill(uint32_t* state, int32_t n, const uint8_t* entries, int32_t entry_count, uint8_t* out);

// Heart meter and health, seconds and hit points.
struct heist_meter_t {
    float heart_capacity;
    float heart_max;
    float heart_left;
    float health;
    float health_max;
    uint8_t low;
    uint8_t refilling;
};

enum : uint32_t {
    HEIST_METER_LOW = 1,
    HEIST_METER_EMPTY = 2,
    HEIST_METER_REFILL_STARTED = 4,
    HEIST_METER_REFILL_DONE = 8,
};

// One step: refills on a date, drains (and shrinks the maximum) away. Returns HEIST_METER_* flags.
uint32_t heist_meter_step(heist_meter_t* meter, bool on_date, float dt);
