#pragma once
// Placed props, debris items, loose graphics cards, the bag and the delivery
// of loot at the bag point.
#include <cstdint>

#include "game/heist/phys.h"

struct heist_run_t;

// A knock by a punch or an impact: opens a container, breaks a prop, removes a broken one.
void props_knock(heist_run_t* run, int32_t slot, phys_vec3_t push);
bool props_can_open(const heist_run_t* run, int32_t slot);
// Opening by interaction: the cards come out toward the heroine.
void props_open_container(heist_run_t* run, int32_t slot);
// Fires the prop's drop rows of one trigger (0 knock, 1 final break).
void props_drop_loot(heist_run_t* run, int32_t prop, uint8_t trigger, phys_vec3_t position, phys_vec3_t velocity);
// Debris of a broken door or pane along its span.
void props_fixture_debris(heist_run_t* run, int32_t fixture);
// One item into the ring of 192; the oldest is recycled, the held one skipped.
void props_spawn_items(heist_run_t* run, int32_t prop, phys_vec3_t position, phys_vec3_t velocity);
void props_swing(heist_run_t* run, int32_t slot, float strength);

// Build-time fill of the rooms' containers with card models.
void props_fill_rooms(heist_run_t* run);
// One loose card; its index, or -1.
int32_t props_spawn_card(heist_run_t* run, int32_t model, phys_vec3_t position, phys_vec3_t velocity,
                         int32_t origin_room);
// The random spill of a knocked container.
void props_spill_cards(heist_run_t* run, int32_t model, int32_t count, phys_vec3_t position, phys_vec3_t base_velocity,
                       int32_t origin_room);
// The heroine takes a loose card into the bag (or is told it is full).
void props_bag_card(heist_run_t* run, int32_t card);
// n cards leave the bag, the last taken first.
void props_bag_spill(heist_run_t* run, int32_t n, phys_vec3_t position);
// Per-step upkeep: lost cards, delivery at the bag point, prizes, flights.
void props_step(heist_run_t* run, float dt);
// Puts displaced prizes back when the heroine re-enters the start room.
void props_return_prizes(heist_run_t* run);
