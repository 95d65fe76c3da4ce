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

// An NPC capsule of a kind and body state, its centre at (x, y, z), as the NPC module leaves one.
inline int32_t add_npc_body(heist_run_t* run, uint8_t kind, uint8_t state, float x, float y, float z) {
    int32_t n = run->npc_count++;
    npc_body_t* b = &run->npcs[n];
    *b = npc_body_t{};
    b->kind = kind;
    b->state = state;
    b->height = 1.75f;
    b->hide_spot = -1;
    b->carried_prop = -1;
    phys_body_def_t bd = phys_default_body_def();
    bd.type = PHYS_STATIC;
    bd.position = {x, y, z};
    bd.user_data = (uint64_t)HEIST_BODY_NPC << 16 | (uint32_t)n;
    b->body = phys_create_body(run->world, &bd);
    phys_shape_def_t sd = phys_default_shape_def();
    sd.filter = {HEIST_CAT_NPC, 351};
    phys_capsule_t c = {{0, -0.575f, 0}, {0, 0.575f, 0}, 0.3f};
    phys_create_capsule_shape(b->body, &sd, &c);
    return n;
}
