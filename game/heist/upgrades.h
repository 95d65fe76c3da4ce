#pragma once
// Upgrade levels turned into play values, the graphics-card models and the loot score.
#include <cstdint>

#include "game/heist/rng.h"

struct upgrades_t {
    int32_t strike;    // 0-10
    int32_t life;      // 0-10
    int32_t capacity;  // 0-10
    int32_t hacking;   // 0-5
    int32_t beauty;    // 0-10
};

#define UPGRADES_CARD_MODELS 7

// Clamps every level into its range in place and returns the result.
upgrades_t upgrades_clamp(upgrades_t* u);
int32_t upgrades_beauty_level(const upgrades_t* u);
float upgrades_heart_capacity(int32_t beauty_level);
float upgrades_max_health(const upgrades_t* u);
int32_t upgrades_bag_capacity(const upgrades_t* u);
float upgrades_strike_power(const upgrades_t* u);
float upgrades_run_speed(const upgrades_t* u);
float upgrades_carry_speed(const upgrades_t* u);
// Mode 0 throws at a target; any other mode throws straight ahead.
float upgrades_throw_speed(const upgrades_t* u, int32_t mode);
// Seconds to hack a gate of tier 1 or 2 at an effective hacking level; 0 when impossible.
float upgrades_hack_time(int32_t hack_level, int32_t gate_tier);
bool upgrades_can_hack(int32_t hack_level, int32_t gate_tier);
// Fills the run's meter from the upgrades.
void upgrades_stats(heist_meter_t* meter, const upgrades_t* u);
int32_t upgrades_gpu_value(int32_t model);
const char* upgrades_gpu_name(int32_t model);
// Loot category of a model (5, 6, 7 share the catalogue rows of 2, 3, 3).
int32_t props_gpu_category(int32_t model);
// cards[m] is the number of model-m cards delivered (index 1..7 used).
int32_t upgrades_score(const int32_t cards[8], int32_t prize_boxes, int32_t server_racks);
