#pragma once
// Frames of the heroine's tests: one fixed step each, with the event queue
// emptied first (the game's frame empties it after its readers).
#include "run_fixture.h"

inline void frame(heist_run_t* run, const player_intent_t& in) {
    heist_events_clear(run);
    heist_step(run, &in, 1.0f / 60.0f);
}

inline void frames(heist_run_t* run, const player_intent_t& in, int32_t n) {
    for (int32_t i = 0; i < n; i++) frame(run, in);
}
