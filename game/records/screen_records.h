#pragma once
// What the game's screens draw from: plain records the app's UI driver fills every frame from the
// profile, the run and the last run's results, and the world prompts floating over the current
// interaction target. Screens never read the game state themselves.
#include <cstdint>

#define SCREEN_OUTFIT_ROWS 32
#define SCREEN_SUMMARY_ROWS 10
#define SCREEN_TEXT_BYTES 96

// Stat kinds of the shop's upgrade rows.
enum screen_stat_kind_t : int32_t {
    SCREEN_STAT_HEART_SECONDS = 0,
    SCREEN_STAT_STRIKE = 1,
    SCREEN_STAT_CARRY_SPEED = 2,
    SCREEN_STAT_THROW_SPEED = 3,
    SCREEN_STAT_HEALTH = 4,
    SCREEN_STAT_BAG = 5,
    SCREEN_STAT_HACK_TIER1 = 6,
    SCREEN_STAT_HACK_TIER2 = 7,
};

struct screen_stat_t {
    int32_t kind;
    float now;
    float after;  // after buying the next level
    uint8_t shown;
    uint8_t available;
};
static_assert(sizeof(screen_stat_t) == 16, "a stat entry is 16 bytes");

struct screen_upgrade_row_t {
    int32_t level;
    int32_t max_level;
    int32_t cost;  // of the next level; -1 at the top
    int32_t stat_count;
    screen_stat_t stats[3];
};

struct screen_outfit_row_t {
    int32_t price;
    uint8_t owned;
    uint8_t valid;
};

// Results and shop. The upgrade rows run strike, life, capacity, beauty; the hacking row follows.
struct screen_results_input_t {
    int32_t wallet;
    screen_outfit_row_t outfits[SCREEN_OUTFIT_ROWS];
    int32_t outfit_count;
    int32_t outfit_equipped;
    screen_upgrade_row_t upgrades[4];
    screen_upgrade_row_t hacking;
    uint8_t preview_hidden;  // the dressing-room preview is not ready: draw the backdrop
    uint8_t preview_shown;
};

enum screen_floor_state_t : int32_t { SCREEN_FLOOR_OPEN = 0, SCREEN_FLOOR_LOCKED = 1, SCREEN_FLOOR_UNAVAILABLE = 2 };

// Lover (that is floor) selection.
struct screen_lovers_input_t {
    int32_t state[3];
    int32_t reserved[3];
    int32_t beauty_level;
    float area[3];  // square metres of the floor's rooms
    int32_t cards[3];  // card estimate
    uint8_t settings_open;
    int32_t floor;
};

enum screen_outcome_t : int32_t { SCREEN_COMPLETE = 0, SCREEN_CAUGHT = 1, SCREEN_TIME_UP = 2, SCREEN_ABORTED = 3 };
enum screen_loot_kind_t : int32_t { SCREEN_LOOT_CARD = 0, SCREEN_LOOT_BOX = 1, SCREEN_LOOT_RACK = 2, SCREEN_LOOT_CASH = 3 };

struct screen_loot_row_t {
    int32_t kind;
    const char* model_name;  // card rows only
    int32_t count;
    int32_t value;
    uint8_t trophy;
};

// Mission summary.
struct screen_summary_input_t {
    int32_t outcome;
    int32_t credited;
    int32_t wallet;
    int32_t loot_value;
    int32_t lost;
    screen_loot_row_t rows[SCREEN_SUMMARY_ROWS];
    int32_t row_count;
    float run_time;
    uint8_t top_card;
    int32_t unlocked_floor;  // newly unlocked floor number, 0 none
    uint8_t draw_backdrop;   // always 1
    uint8_t settings_open;   // the continue button waits while the window is up
    uint8_t capped;          // the wallet cap ate part of the payout
};

struct screen_ending_input_t {
    int32_t runs;
    int32_t money_total;
    float ending_time;  // scrolls the credits
};

struct screen_pause_input_t {
    float sensitivity;   // 0..1
    float second_value;  // handed back unchanged
};
struct screen_pause_result_t {
    int32_t code;  // 1 resume, 2 restart, 3 values changed, 4 how-to, 5 settings
    float sensitivity;
    float second_value;
};


// World prompt payloads, copied into the UI's world-widget queue.
struct hack_prompt_t {
    char text[SCREEN_TEXT_BYTES];
    float progress;  // hack time so far when this gate is being hacked, else 0
    float duration;  // the gate's hack time
};
struct world_prompt_t {
    char text[SCREEN_TEXT_BYTES];
};
