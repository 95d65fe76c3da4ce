#pragma once
// The heist run record: one floor attempt, rebuilt from nothing for every run,
// with the build, the fixed step, the end of the run and the HUD block.
#include <cstdint>

#include "game/heist/camera.h"
#include "game/heist/events.h"
#include "game/heist/level.h"
#include "game/heist/npc.h"
#include "game/heist/phys.h"
#include "game/heist/player.h"
#include "game/heist/rng.h"
#include "game/heist/upgrades.h"

#define HEIST_MAX_PROPS 420
#define HEIST_MAX_CARDS 96
#define HEIST_MAX_ITEMS 192
#define HEIST_BAG_SLOTS 16
#define HEIST_MAX_OPTIONS 128
#define HEIST_MAX_FIXTURES 256
#define HEIST_MAX_BOXES 1024
#define HEIST_MAX_DEPOSITS 16
#define HEIST_HUD_BAG_SLOTS 15
#define HEIST_STEP (1.0f / 60.0f)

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

enum : uint8_t { HEIST_PROP_PRESENT = 0, HEIST_PROP_HELD = 1, HEIST_PROP_GONE = 3 };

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

// A card leaving the bag at the bag point, shown while it is counted.
struct heist_deposit_t {
    uint8_t model;
    uint8_t active;
    float time;
    float pos[3];
};

// What the HUD shows, copied once per frame.
struct heist_hud_t {
    float heart_max;
    float heart_capacity;
    float heart_left;
    uint8_t heart_low;
    float health;
    float health_max;
    uint8_t bag_cards[HEIST_HUD_BAG_SLOTS];
    int32_t bag_count;
    int32_t bag_capacity;
    float bag_full_message_time;
    int32_t score_preview;
    int32_t cards_by_model[8];
    int32_t prizes_collected;
    int32_t wallet;
    uint8_t prompt;
    float prompt_position[3];
    float exit_progress;
    uint8_t at_home;
    npc_hud_markers_t npc_markers;
    uint8_t run_over;
    uint8_t end_reason;
    int32_t final_score;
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

    // Player block.
    float camera_yaw;
    float camera_pitch;
    camera_rig_state_t camera_rig;
    uint64_t player_body;
    float facing;
    float planar_velocity[2];
    uint8_t held_kind;
    int16_t held_index;  // -1 none
    uint8_t held_heavy;
    float lift_progress;
    float lift_height;
    float pickup_refusal_timer;
    float carry_start_position[3];
    float carry_start_rotation[4];
    float sway_offset[2];
    float sway_velocity[2];
    float previous_velocity[2];
    float previous_facing;
    float carry_lean;
    float carry_speed_factor;
    float last_good_position[3];
    float last_good_facing;
    uint8_t action_state;
    float action_timer;
    uint8_t strike_resolved;
    float invulnerability_timer;
    float stun_timer;
    float exit_hold_time;
    float footstep_phase;
    float aim_face_timer;
    int32_t room;
    int32_t room_rect_hint;
    uint8_t in_start_room;

    heist_meter_t meter;
    uint8_t lover_cheer;  // her date laughs while the heart fills back up

    heist_prop_slot_t props[HEIST_MAX_PROPS];
    int32_t prop_count;

    heist_card_t cards[HEIST_MAX_CARDS];

    heist_item_t items[HEIST_MAX_ITEMS];
    int32_t item_next;

    heist_deposit_t deposits[HEIST_MAX_DEPOSITS];

    npc_body_t npcs[HEIST_MAX_NPCS];
    int32_t npc_count;
    int32_t hidden_per_spot[HEIST_MAX_HIDING_SPOTS];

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

    // Interaction target.
    uint8_t interaction_kind;
    int16_t interaction_target;
    uint8_t interaction_hint;
    float interaction_marker[3];

    // End of run.
    uint8_t run_over;
    uint8_t end_reason;
    int32_t score;
    int32_t ai_event_cursor;

    heist_event_t events[HEIST_MAX_EVENTS];
    int32_t event_count;

    heist_hud_t hud;
};

// Builds a run on a floor (outside 0..2: floor 0). The caller destroys the
// previous world first; the upgrade levels are clamped in place.
void heist_build(heist_run_t* run, int32_t floor, upgrades_t* upgrades, int32_t seed, int32_t banked_cards,
                 bool first_run);
// The same on any floor definition (tools and tests build small floors).
void heist_build_level(heist_run_t* run, const level_def_t* level, int32_t floor, upgrades_t* upgrades, int32_t seed,
                       int32_t banked_cards, bool first_run);
void heist_destroy_world(heist_run_t* run);
// Ends the run once; later calls keep the first reason and score.
void heist_end_run(heist_run_t* run, uint8_t reason);
// Loot score plus empty containers, before any halving.
int32_t heist_loot_value(const heist_run_t* run);
// One frame: clamps dt to 0.1 s and runs fixed steps of 1/60 s.
void heist_step(heist_run_t* run, const player_intent_t* intent, float dt);
// Copies what the HUD shows into run->hud.
void heist_update_hud_state(heist_run_t* run, int32_t wallet);

phys_body_id_t heist_create_box_body(heist_run_t* run, phys_body_type_t type, phys_vec3_t position,
                                     phys_vec3_t half_extents, float yaw, uint64_t category, uint64_t mask,
                                     uint64_t user_data, float mass, float friction, float restitution,
                                     bool contact_events);
void heist_set_body_filter(phys_body_id_t body, uint64_t category, uint64_t mask);
// Walls only: glass does not block.
bool heist_ray_clear(const heist_run_t* run, phys_vec3_t from, phys_vec3_t to);
// Walls and glass block.
bool heist_sight_clear(const heist_run_t* run, phys_vec3_t from, phys_vec3_t to);
phys_vec3_t player_position(const heist_run_t* run);
float heist_prop_mass(const heist_run_t* run, int32_t slot);
int32_t heist_prize_slot(const heist_run_t* run);
void heist_add_banked(heist_run_t* run, int32_t n);
void heist_release_props(heist_run_t* run, int32_t slot);
// The run's score from its loot and end reason (halved unless she left).
int32_t heist_run_score(const heist_run_t* run);
// heist_push_event with the position as a vector.
bool heist_push_at(heist_run_t* run, uint8_t kind, uint8_t sub, int32_t arg, phys_vec3_t pos, float value);
// A placement's own rotation (normalised) when it has one, else its yaw about +y.
phys_quat_t heist_placement_rotation(const level_placement_t* placement);
// A stable hash of the run's state and every body's pose (replay checks).
uint64_t heist_world_hash(const heist_run_t* run);
