#pragma once
// Where a worker's carried loot sits relative to its root, frame by frame at 30 Hz over the
// worker's "run_carry" and "carry_loot" clips: between its hands, turned with its chest. Baked
// from those clips by the character content builder, with the clips' travel taken out as the
// pose compositor takes it out.
enum { CHARS_WORKER_KINDS = 4, CHARS_RUN_CARRY_SAMPLES = 22, CHARS_CARRY_LOOT_SAMPLES = 57 };

struct chars_carry_sample_t {
    float position[3];
    float rotation[4];  // x, y, z, w
};

// worker_a to worker_d.
extern const chars_carry_sample_t k_worker_run_carry[CHARS_WORKER_KINDS][CHARS_RUN_CARRY_SAMPLES];
extern const chars_carry_sample_t k_worker_carry_loot[CHARS_WORKER_KINDS][CHARS_CARRY_LOOT_SAMPLES];
