/*
 * Turns upgrade levels into the numbers used in play, and prices the loot. Nothing is remembered
 * between calls: the tables are constant, and only upgrades_clamp and upgrades_stats write to the
 * records they are given. The level lookups clamp their input themselves, so a record that never
 * went through upgrades_clamp still cannot index past a table.
 */
#include "game/heist/upgrades.h"

#include <algorithm>

#include "engine/core/trap.h"

struct upgrades_card_model_t {
    const char* name;
    int32_t value;
    int32_t category;
};

// Row 0 is a placeholder, so a model number indexes the table directly.
static const upgrades_card_model_t k_card_models[UPGRADES_CARD_MODELS + 1] = {
    {nullptr, 0, 0}, {"4060", 1, 1},       {"4070", 3, 2},        {"4080", 8, 3},
    {"4090", 100, 4}, {"4070 Ti", 5, 2},   {"4080 Super", 14, 3}, {"6000 Ada", 30, 3},
};

// One entry for each strike level from 0 to 10.
static const float k_strike_power[11] = {1.0f, 1.5f, 1.65f, 1.8f, 2.0f, 2.2f, 2.4f, 2.6f, 3.0f, 3.5f, 4.0f};

// Hack seconds by effective level (0..5) and gate tier (1, 2).
static const float k_hack_time[6][2] = {
    {0, 0}, {5.0f, 0}, {3.0f, 5.0f}, {2.5f, 4.0f}, {2.0f, 3.0f}, {1.5f, 2.0f},
};

static int32_t clampi(int32_t v, int32_t hi) { return std::max(0, std::min(v, hi)); }

upgrades_t upgrades_clamp(upgrades_t* u) {
    OV_CHECK(u, "upgrades_clamp: record is null");
    u->strike = clampi(u->strike, 10);
    u->life = clampi(u->life, 10);
    u->capacity = clampi(u->capacity, 10);
    u->hacking = clampi(u->hacking, 5);
    u->beauty = clampi(u->beauty, 10);
    return *u;
}

int32_t upgrades_beauty_level(const upgrades_t* u) { return clampi(u->beauty, 10); }

float upgrades_heart_capacity(int32_t beauty_level) { return 60.0f + 5.0f * (float)clampi(beauty_level, 10); }

float upgrades_max_health(const upgrades_t* u) { return 3.0f + (float)clampi(u->life, 10); }

int32_t upgrades_bag_capacity(const upgrades_t* u) { return 5 + clampi(u->capacity, 10); }

float upgrades_strike_power(const upgrades_t* u) { return k_strike_power[clampi(u->strike, 10)]; }

float upgrades_run_speed(const upgrades_t*) { return 3.6f; }

// Linear in strike, from 2.0 to 3.2; level 5 gives 2.6.
float upgrades_carry_speed(const upgrades_t* u) { return 2.0f + 1.2f * (float)clampi(u->strike, 10) / 10.0f; }

float upgrades_throw_speed(const upgrades_t* u, int32_t mode) {
    float x = (float)clampi(u->strike, 10) / 10.0f;
    // At strike 5, mode 0 throws at 12.75 and any other mode at 6.0.
    return mode == 0 ? 11.5f + 2.5f * x : 5.0f + 2.0f * x;
}

float upgrades_hack_time(int32_t hack_level, int32_t gate_tier) {
    // Also keeps the column index below within the table.
    if (gate_tier != 1 && gate_tier != 2) return 0;
    // Zero means the gate cannot be hacked, not that it opens at once: level 1 takes 5 s on tier 1
    // but gets 0 on tier 2. upgrades_can_hack relies on this.
    return k_hack_time[clampi(hack_level, 5)][gate_tier - 1];
}

bool upgrades_can_hack(int32_t hack_level, int32_t gate_tier) { return upgrades_hack_time(hack_level, gate_tier) > 0; }

void upgrades_stats(heist_meter_t* m, const upgrades_t* u) {
    OV_CHECK(m && u, "upgrades_stats: null meter or record");
    float heart = upgrades_heart_capacity(u->beauty);
    // Starts the meter full; beauty 4 gives 80 for all three values.
    m->heart_capacity = m->heart_max = m->heart_left = heart;
    m->health = m->health_max = upgrades_max_health(u);
    m->low = 0;
    m->refilling = 0;
}

int32_t upgrades_gpu_value(int32_t model) {
    return model >= 1 && model <= UPGRADES_CARD_MODELS ? k_card_models[model].value : 0;
}

const char* upgrades_gpu_name(int32_t model) {
    return model >= 1 && model <= UPGRADES_CARD_MODELS ? k_card_models[model].name : nullptr;
}

int32_t props_gpu_category(int32_t model) {
    // Models 5 to 7 fold into a base model: 5 becomes 2, 6 and 7 become 3. Other numbers come back
    // unchanged, even invalid ones.
    if (model >= 5 && model <= 7) return k_card_models[model].category;
    return model;
}

int32_t upgrades_score(const int32_t cards[8], int32_t prize_boxes, int32_t server_racks) {
    OV_CHECK(cards, "upgrades_score: cards is null");
    // Summed in 64 bits so the clamp below sees the true total. Two cards of model 3 and one prize
    // box give 16 + 15 = 31; cards[0] is ignored.
    int64_t s = 15 * (int64_t)prize_boxes + 40 * (int64_t)server_racks;
    for (int32_t m = 1; m <= UPGRADES_CARD_MODELS; m++) s += (int64_t)k_card_models[m].value * cards[m];
    // Counters are bounded in play; saturate rather than wrap if they ever are not.
    return (int32_t)std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, s));
}
