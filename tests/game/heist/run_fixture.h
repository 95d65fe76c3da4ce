#pragma once
// A heist run on the heap (the record is large) that tears its world down.
#include <memory>

#include "game/heist/run.h"

struct HeistRun {
    std::unique_ptr<heist_run_t> run{new heist_run_t()};
    HeistRun() = default;
    explicit HeistRun(int32_t floor, int32_t seed = 1234, upgrades_t up = {}) { build(floor, seed, up); }
    ~HeistRun() { heist_destroy_world(run.get()); }
    void build(int32_t floor, int32_t seed = 1234, upgrades_t up = {}) {
        heist_build(run.get(), floor, &up, seed, 0, true);
    }
    heist_run_t* operator->() { return run.get(); }
    heist_run_t* get() { return run.get(); }
};

// Steps the run n fixed steps with the given intent.
inline void heist_run_steps(heist_run_t* run, const player_intent_t& intent, int32_t n) {
    for (int32_t i = 0; i < n; i++) heist_step(run, &intent, 1.0f / 60.0f);
}
