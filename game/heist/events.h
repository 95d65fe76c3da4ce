#pragma once
// The run's world events: a per-frame log that producers append to and the
// audio director, scene particles, NPC hearing and HUD read. The frame empties
// it once, after every reader has seen it.
#include <cstdint>

#define HEIST_MAX_EVENTS 128

struct heist_event_t {
    uint8_t kind;
    uint8_t sub;
    int16_t arg;
    float pos[3];
    float value;
};
static_assert(sizeof(heist_event_t) == 20, "heist_event_t is 20 bytes");

enum : uint8_t {
    HEIST_EV_PUNCH = 1,
    HEIST_EV_PUNCH_HIT = 2,
    HEIST_EV_THROW = 3,
    HEIST_EV_IMPACT = 4,
    HEIST_EV_PROP_KNOCKED = 5,
    HEIST_EV_CARDS_SPILLED = 6,
    HEIST_EV_CARD_BAGGED = 7,
    HEIST_EV_BAG_FULL = 8,
    HEIST_EV_CARD_DELIVERED = 9,
    HEIST_EV_PRIZE_DELIVERED = 10,
    HEIST_EV_REFILL_STARTED = 11,
    HEIST_EV_REFILL_DONE = 12,
    HEIST_EV_HEART_LOW = 13,
    HEIST_EV_HEART_EMPTY = 14,
    HEIST_EV_PLAYER_HIT = 15,
    HEIST_EV_SPOTTED = 16,
    HEIST_EV_WIND_UP = 17,
    HEIST_EV_NPC_DOWN = 18,
    HEIST_EV_NPC_GETTING_UP = 19,
    HEIST_EV_NPC_HIDDEN = 20,
    HEIST_EV_HIDING_KNOCK = 21,
    HEIST_EV_ALARM = 22,
    HEIST_EV_FOOTSTEP = 23,
    HEIST_EV_PICK_UP = 24,
    HEIST_EV_DROP = 25,
    HEIST_EV_RUN_STARTED = 26,
    HEIST_EV_RUN_ENDED = 27,
    HEIST_EV_NPC_STAGGERED = 30,
    HEIST_EV_CARD_RETURNED = 31,
    HEIST_EV_GATE_UNLOCKED = 32,
    HEIST_EV_PROP_RETURNED = 33,
    HEIST_EV_EMPTY_CONTAINER = 34,
    HEIST_EV_FIXTURE_BROKEN = 35,
    HEIST_EV_PRIZE_TAKEN = 37,
    HEIST_EV_OPENED = 38,
};

// Event sub-kinds that are not catalogue materials.
enum : uint8_t { HEIST_SUB_DOOR = 2, HEIST_SUB_BODY = 5, HEIST_SUB_CARD = 6, HEIST_SUB_GLASS = 9 };

struct heist_run_t;

// Appends one event while fewer than 128 are queued; later ones are dropped.
// Returns true when the event was kept.
bool heist_event_append(heist_event_t* events, int32_t* count, uint8_t kind, uint8_t sub, int16_t arg,
                        const float pos[3], float value);
bool heist_push_event(heist_run_t* run, uint8_t kind, uint8_t sub, int16_t arg, const float pos[3], float value);
// Empties the queue and restarts the NPC hearing cursor with it.
void heist_events_clear(heist_run_t* run);
// The struck surface of a beginning contact between two shapes' user data:
// the first when it is static geometry (kinds 1, 2, 8), else the second.
// Writes its user-data kind and returns its impact material (the event's sub-kind).
uint8_t heist_impact_material(const heist_run_t* run, uint64_t user_a, uint64_t user_b, uint8_t* out_kind);
