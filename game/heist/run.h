#pragma once
// The heist run record: one floor attempt, rebuilt from nothing for every run.
// This holds the groups the physics, rules, doors and events work on; the
// player, NPC, deposit, interaction and HUD groups join it with their modules.
#include <cstdint>

#include "game/heist/events.h"
#include "game/heist/level.h"
#include "game/heist/phys.h"
#include "game/heist/rng.h"
#include "game/heist/upgrades.h"

#define HEIST_MAX_PROPS 420
#define HEIST_MAX_CARDS 96
#define HEIST_MAX_ITEMS 192
#define HEIST_BAG_SLOTS 16
#define HEIST_MAX_OPTIONS 128
#define HEIST_MAX_FIXTURES 256
#define HEIST_MAX_BOXES 1024

// Physics user data: kind << 16 | index.
enum : uint32_t {
    HEIST_BODY_STATIC = 1,
    HEIST_BODY_PROP = 3,
    HEIST_BODY_CARD = 4,
    HEIST_BODY_ITEM = 5,
    HEIST_BODY_NPC = 6,
    HEIST_BODY_PLAYER = 7,
    HEIST_BODY_PANEL = 8,
};

// Collision categories.
enum : uint64_t {
    HEIST_CAT_STATIC = 1,
    HEIST_CAT_FIXED_PROP = 2,
    HEIST_CAT_PLAYER = 4,
    HEIST_CAT_NPC = 8,
    HEIST_CAT_PROP = 16,
    HEIST_CAT_CARD = 32,
    HEIST_CAT_ITEM = 64,
    HEIST_CAT_CARRIED = 128,
    HEIST_CAT_GLASS = 256,
};

enum : uint8_t { HEIST_FIXTURE_OPEN = 0, HEIST_FIXTURE_CLOSED = 1, HEIST_FIXTURE_BROKEN = 2 };

enum heist_end_reason_t : uint8_t {
    HEIST_END_LEFT = 0,
    HEIST_END_HEART = 1,
    HEIST_END_HEALTH = 2,
    HEIST_END_ABORTED = 3,
};

struct heist_prop_slot_t {
    uint64_t body;
    uint16_t placement;
    uint16_t prop;  // current row: changes to the open, broken or occupied variant
    uint8_t mode;
    uint8_t state;  // 0 present, 3 gone
    uint8_t card_model;
    uint8_t card_count;
    uint8_t room;
    int8_t npc;  // -1 none
    uint8_t opened;
    uint8_t hits_left;
    float flight_time;
    float swing_angle;
    uint8_t held_in_case;
};

struct heist_card_t {
    uint64_t body;
    uint8_t model;
    uint8_t active;
    int8_t origin_room;
    float rest_time;
};

struct heist_item_t {
    uint64_t body;
    uint16_t prop;
    uint8_t material;
    uint8_t active;
    uint8_t big;
    float flight_time;
};

struct heist_run_t {
    // Run header.
    const level_def_t* level;
    int32_t floor;
    int32_t seed;
    uint32_t rng;
    upgrades_t upgrades;
    phys_world_id_t world;
    float step_accumulator;
    float run_time;
    uint8_t latch_interact, latch_punch, latch_jump;
    float freeze_timer;
    float screen_shake;

    heist_meter_t meter;

    heist_prop_slot_t props[HEIST_MAX_PROPS];
    int32_t prop_count;

    heist_card_t cards[HEIST_MAX_CARDS];

    heist_item_t items[HEIST_MAX_ITEMS];
    int32_t item_next;

    uint8_t bag[HEIST_BAG_SLOTS];
    int32_t bag_count;
    int32_t bag_capacity;
    float bag_full_message_time;
    float bag_full_cooldown;

    uint8_t prev_in_start_room;
    uint8_t option_active[HEIST_MAX_OPTIONS];
    int32_t cards_banked;
    int32_t hack_gate;  // -1 none
    float hack_time;

    // Doors.
    uint8_t fixture_state[HEIST_MAX_FIXTURES];
    uint64_t box_body[HEIST_MAX_BOXES];
    int32_t fixture_revision;

    // Loot counters.
    uint8_t prize_taken;
    int32_t empty_containers;
    int32_t cards_by_model[8];
    int32_t prize_boxes;
    int32_t server_racks;
    uint8_t top_card;
    int32_t best_card_model;
    float bag_deposit_timer;

    // End of run.
    uint8_t run_over;
    uint8_t end_reason;
    int32_t score;
    int32_t npc_event_cursor;

    heist_event_t events[HEIST_MAX_EVENTS];
    int32_t event_count;
};
