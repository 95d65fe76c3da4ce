// Stand-ins for the NPC calls the heroine makes, until the NPC bodies land.
// They are weak: the real NPC module's definitions replace them at link time.
// Delete this file when the NPC modules arrive.
#include <cmath>

#include "engine/core/trap.h"
#include "game/heist/run.h"

// Moves an NPC through a few numbered states: below 2 it stands, 2 is down, 4 is carried and 5 is
// hidden. A punch takes it to 2, a grab from 2 to 4, a drop back to 2, and hiding to 5. Grab and
// drop also switch the body between kinematic and dynamic, so state and body type must change
// together.
#define NPC_STUB_WEAK __attribute__((weak))

// A bad index traps, while an NPC without a valid body is reported at the origin.
NPC_STUB_WEAK phys_vec3_t npc_body_position(const heist_run_t* run, int32_t n) {
    OV_CHECK(run && n >= 0 && n < run->npc_count, "npc_body_position: bad NPC %d", n);
    phys_body_id_t b = run->npcs[n].body;
    return phys_body_is_valid(b) ? phys_body_position(b) : phys_vec3_t{0, 0, 0};
}

// The nearest standing NPC within 1.4 m and 50 degrees of her facing goes down.
NPC_STUB_WEAK int32_t npc_punch(heist_run_t* run, phys_vec3_t facing, float damage, int32_t* outcome) {
    OV_CHECK(run, "npc_punch: run is null");
    (void)damage;
    phys_vec3_t me = player_position(run);
    int32_t best = -1;
    float best_d = 1e9f;
    for (int32_t n = 0; n < run->npc_count; n++) {
        const npc_body_t* b = &run->npcs[n];
        // Those already down, carried or hidden cannot be hit again.
        if (b->state >= 2 || !phys_body_is_valid(b->body)) continue;
        phys_vec3_t p = phys_body_position(b->body);
        float dx = p.x - me.x, dz = p.z - me.z, d = std::sqrt(dx * dx + dz * dz);
        // The tiny-distance test must precede the division. The facing is taken as unit length:
        // the cosine of 50 degrees is about 0.64, so 0.7 is a hit and 0.6 a miss.
        if (d > 1.4f || d < 1e-4f || (dx * facing.x + dz * facing.z) / d < std::cos(0.8726646f) || d >= best_d) continue;
        best = n;
        best_d = d;
    }
    // The caller may pass null when it needs only the returned index, which is -1 on a miss.
    if (outcome) *outcome = best >= 0 ? 3 : 0;
    if (best >= 0) {
        run->npcs[best].state = 2;
        run->npcs[best].lying = 1;
    }
    return best;
}

// Refusal changes nothing, so grab_guard can leave her hands empty on false.
NPC_STUB_WEAK bool npc_grab(heist_run_t* run, int32_t n) {
    OV_CHECK(run && n >= 0 && n < run->npc_count, "npc_grab: bad NPC %d", n);
    npc_body_t* b = &run->npcs[n];
    if (b->state != 2 || b->kind == 0 || !phys_body_is_valid(b->body)) return false;
    b->state = 4;
    phys_body_set_type(b->body, PHYS_KINEMATIC);
    heist_set_body_filter(b->body, HEIST_CAT_CARRIED, 0);
    return true;
}

NPC_STUB_WEAK void npc_drop(heist_run_t* run, int32_t n, phys_vec3_t velocity) {
    OV_CHECK(run && n >= 0 && n < run->npc_count, "npc_drop: bad NPC %d", n);
    npc_body_t* b = &run->npcs[n];
    if (b->state != 4 || !phys_body_is_valid(b->body)) return;
    b->state = 2;
    phys_body_set_type(b->body, PHYS_DYNAMIC);
    heist_set_body_filter(b->body, HEIST_CAT_NPC, 351);
    // Set after the body is dynamic again and followed by a wake, so the throw takes effect at
    // once.
    phys_body_set_velocity(b->body, velocity);
    phys_body_set_awake(b->body, true);
}

// Accepts an NPC in any state, since press_interact has already emptied her hands.
NPC_STUB_WEAK void npc_hide(heist_run_t* run, int32_t n, int32_t spot) {
    OV_CHECK(run && n >= 0 && n < run->npc_count, "npc_hide: bad NPC %d", n);
    npc_body_t* b = &run->npcs[n];
    b->state = 5;
    b->hide_spot = (int8_t)spot;
    // find_hiding_spot compares this count with the spot's capacity. A spot outside the array is
    // stored but not counted.
    if (spot >= 0 && spot < HEIST_MAX_HIDING_SPOTS) run->hidden_per_spot[spot]++;
    if (phys_body_is_valid(b->body)) phys_body_disable(b->body);
}

NPC_STUB_WEAK void npc_alert_all(heist_run_t* run) {
    OV_CHECK(run, "npc_alert_all: run is null");
    for (int32_t n = 0; n < run->npc_count; n++)
        if (run->npcs[n].kind != 0) run->npcs[n].alert = 1;
}
