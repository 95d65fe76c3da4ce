#pragma once
// Layout options picked per run, fixture states (doors, panes, windows, gates)
// with their panel bodies, and gate hacking times.
#include <cstdint>

struct heist_run_t;
struct level_def_t;

// Navigation code of an opening: 3 passable, 0 closed, 1 or 2 closed one way.
enum : uint8_t { HEIST_NAV_CLOSED = 0, HEIST_NAV_FROM_A = 1, HEIST_NAV_FROM_B = 2, HEIST_NAV_OPEN = 3 };

// Receives every recomputed opening code (the NPC navigation installs it).
typedef void (*heist_nav_sink_fn)(int32_t opening, uint8_t code, void* context);
void heist_door_set_nav_sink(heist_nav_sink_fn fn, void* context);

// 1 for 0xFFFF (always), 0 above 127, else the option's active byte.
uint8_t heist_option_active(const heist_run_t* run, int32_t option);
// Deterministic for a (floor, seed, first run) triple.
void heist_pick_layout(const level_def_t* level, int32_t seed, bool first_run, uint8_t out_active[128]);
uint8_t heist_opening_nav_code(const heist_run_t* run, int32_t opening);
// Ignores a bad index and an unchanged state; otherwise counts a revision,
// creates or removes the panel bodies and tells the navigation.
void heist_door_set_state(heist_run_t* run, int32_t fixture, uint8_t state);
void heist_door_create_panel(heist_run_t* run, int32_t box);
// The player's use of a door; a close is refused while something stands in the doorway.
void heist_door_toggle(heist_run_t* run, int32_t fixture);
int32_t heist_gate_tier(const heist_run_t* run, int32_t gate);
int32_t heist_hack_level(const heist_run_t* run);
float heist_gate_hack_time(const heist_run_t* run, int32_t gate);
