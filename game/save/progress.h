#pragma once
// The player's persistent progress and the economy rules applied to it.
// Every accessor that changes the record marks the save dirty; code that writes a
// settings field directly calls game_save_mark_dirty itself afterwards.
#include <cstdint>

enum {
    PROGRESS_OUTFIT_COUNT = 5,
    PROGRESS_UPGRADE_COUNT = 4,  // strike, life, capacity, beauty
    PROGRESS_UPGRADE_MAX = 10,
    PROGRESS_HACKING_MAX = 5,
    PROGRESS_FLOOR_COUNT = 3,
    PROGRESS_MONEY_CAP = 1000000000,
};

// Field order is the save order (fragment "game"); each field's name is its save key.
// Flags are one byte, 0 or 1.
struct progress_t {
    uint32_t outfits_owned;  // bit n: outfit n owned; outfit 0 always counts as owned
    int32_t outfit_equipped;
    int32_t premium;  // the wallet
    int32_t upgrade_strike;
    int32_t upgrade_life;
    int32_t upgrade_capacity;
    int32_t upgrade_hacking;
    int32_t upgrade_beauty;
    int32_t runs;
    int32_t premium_total;
    int32_t mouse_sensitivity;
    int32_t volume;  // legacy single volume, read only by the save migration
    int32_t music_volume;
    int32_t sound_volume;
    int32_t language;  // 0 Russian, 1 English
    uint8_t ending_seen;
    int32_t floor_unlocked;
    uint8_t intro_seen;
    uint8_t floor1_intro_seen;
    uint8_t floor2_intro_seen;
    uint8_t floor3_intro_seen;
    uint8_t howto_seen;
    int32_t floor1_banked_cards;
    int32_t floor2_banked_cards;
    int32_t floor3_banked_cards;
    uint32_t hints_seen;  // bits assigned by the game UI
    uint8_t screen_shake;
    uint32_t seed_base;  // 0: not chosen yet
    int32_t floor1_runs;
    int32_t floor2_runs;
    int32_t floor3_runs;
};

extern progress_t g_progress;

// Outfits.
uint32_t progress_outfit_count(void);
bool progress_outfit_valid(uint32_t index);
int32_t progress_outfit_price(uint32_t index);  // -1 above the last outfit
bool progress_outfit_owned(uint32_t index);
// The equipped outfit when it exists and is owned, else 0; the stored value is kept.
int32_t progress_outfit_equipped(void);
bool progress_buy_outfit(uint32_t index);
bool progress_equip_outfit(uint32_t index);

// Money and runs.
int32_t progress_run_payout(int32_t amount, bool halve);
void progress_credit_run(int32_t amount, bool halve);
bool progress_spend_premium(int32_t amount);
int32_t progress_premium(void);
int32_t progress_premium_total(void);
int32_t progress_runs(void);

// Upgrades: index 0 strike, 1 life, 2 capacity, 3 beauty.
int32_t progress_upgrade_level(uint32_t index);
int32_t progress_beauty_level(void);
int32_t progress_upgrade_cost(uint32_t index);  // -1 at the top level
bool progress_buy_upgrade(uint32_t index);
bool progress_raise_upgrade(uint32_t index);
int32_t progress_hacking_level(void);
int32_t progress_hacking_cost(void);
bool progress_buy_hacking(void);

// Floors: index 0..2.
int32_t progress_floor_runs(uint32_t floor);
void progress_add_floor_run(uint32_t floor);
int32_t progress_floor_banked_cards(uint32_t floor);
void progress_add_banked_cards(uint32_t floor, int32_t count);
int32_t progress_floor_unlocked(void);
void progress_unlock_floor(int32_t floor);
bool progress_intro_seen(void);
void progress_mark_intro_seen(void);
bool progress_floor_intro_seen(uint32_t floor);
void progress_mark_floor_intro_seen(uint32_t floor);

// Seeds.
uint32_t progress_seed_base(uint32_t fallback);
uint32_t progress_run_seed(uint32_t seed, uint32_t floor, uint32_t run);
