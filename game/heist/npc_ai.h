#pragma once
// The NPC AI: a self-contained 2D model of the floor's people. It sees the
// floor through the level description the bridge exports, the world through a
// line-of-sight callback, writes world events straight into the run's queue
// and leaves physical consequences (blows, falls, props taken) as commands.
// Guards patrol, spot, chase and strike; workers raise the alarm and flee.
#include <cstdint>

#include "game/heist/nav.h"

struct heist_run_t;
struct heist_event_t;

#define NPC_AI_MAX_NPCS 64
#define NPC_AI_MAX_SPOTS 32
#define NPC_AI_MAX_PATROL 256
#define NPC_AI_MAX_COMMANDS 64
#define NPC_AI_MAX_NOISES 32
#define NPC_AI_NO_SPOT 255
// The farthest a carried prop's centre rides ahead of its carrier (the largest box a worker takes).
#define NPC_CARRY_REACH 0.655f

// Tunables, in this order; angles in degrees.
struct npc_ai_params_t {
    float radius;
    float clearance_margin;
    float spot_time;
    float notice_delay;
    float guard_chase_speed;
    float senior_chase_speed;
    float return_speed;
    float chase_lead;
    float windup_range;
    float windup_time;
    float strike_reach;
    float strike_cone_deg;
    float strike_time;
    float recover_time;
    float backstep_speed;
    float backstep_time;
    float exit_guard_distance;
    float exit_hold_time;
    float exit_far_distance;
    float arrive_radius;
    float guard_toughness;
    float senior_toughness;
    float guard_damage;
    float senior_damage;
    float guard_knockout_time;
    float senior_knockout_time;
    float getup_time;
    float fall_time;
    float stagger_time_hit;
    float stagger_time_punch;
    float heavy_knock_speed;
    float min_hit_speed;
    float punch_knock_force;
    float knockback_per_force;
    float knockback_max;
    float spread;
    float spot_knock_min;
    float spot_knock_max;
    float worker_sight_range;
    float flee_speed;
    float flee_speed_carrying;
    float cower_distance;
    float calm_distance;
    float replan_interval;
    float replan_margin;
    float refuge_inset;
    float threat_radius;
    float refuge_min_player_distance;
    float refuge_min_exit_distance;
    float patrol_speed;
    float refuge_arrive_radius;
    float acceleration;
    float turn_rate_deg;
    float separation_radius;
    float separation_weight;
    float portal_yield_factor;
    float stuck_limit;
    float progress_ratio;
    float unstick_time;
    float walk_threshold;
    float run_threshold;
    float event_height;
};
static_assert(sizeof(npc_ai_params_t) == 62 * 4, "62 parameters");

npc_ai_params_t npc_ai_default_params(void);

enum npc_ai_state_t : uint8_t {
    NPC_PATROL = 0,
    NPC_SPOTTED = 1,
    NPC_CHASE = 2,
    NPC_WINDUP = 3,
    NPC_STRIKE = 4,
    NPC_GUARD_POINT = 5,
    NPC_RETURN = 6,
    NPC_STAGGERED = 7,
    NPC_DOWN = 8,
    NPC_GETTING_UP = 9,
    NPC_CARRIED = 10,
    NPC_HIDDEN = 11,
    NPC_IDLE = 12,
    NPC_ALARMED = 13,
    NPC_COWERING = 14,
};

enum npc_ai_anim_t : uint8_t {
    NPC_ANIM_IDLE = 0,
    NPC_ANIM_WALK = 1,
    NPC_ANIM_RUN = 2,
    NPC_ANIM_WINDUP = 3,
    NPC_ANIM_BLOW = 4,
    NPC_ANIM_STAGGERED = 5,
    NPC_ANIM_FALLING = 6,
    NPC_ANIM_LYING = 7,
    NPC_ANIM_GETTING_UP = 8,
    NPC_ANIM_COWERING = 9,
    NPC_ANIM_FLEEING = 10,
    NPC_ANIM_FLEEING_PROP = 11,
    NPC_ANIM_CARRIED = 12,
    NPC_ANIM_ALERT = 13,
};

enum : uint8_t {
    NPC_NOISE_PUNCH = 0,
    NPC_NOISE_THROW = 1,
    NPC_NOISE_IMPACT = 2,
    NPC_NOISE_PROP = 3,
    NPC_NOISE_NPC_DOWN = 4,
};

enum : uint8_t {
    NPC_CMD_STRIKE = 0,
    NPC_CMD_TAKE_PROP = 1,
    NPC_CMD_DROP_PROP = 2,
    NPC_CMD_KNOCKED_DOWN = 3,
    NPC_CMD_ESCAPE = 4,
};

struct npc_noise_t {
    float x, z;
    uint8_t type;
};

struct npc_ai_command_t {
    uint8_t kind;
    uint8_t zero;
    int16_t npc;
    int16_t room;
    int16_t zero16;
    float value;
    float x, z;
    float vx, vz;
};

// 1 when the line between the two points is blocked. Mode 1 tests walls only.
typedef int32_t (*npc_ai_sight_fn)(void* user, nav_vec2_t from, nav_vec2_t to, int32_t mode);

struct npc_ai_input_t {
    float dt;
    float player_x, player_z;
    float player_vx, player_vz;
    uint8_t player_in_start;
    uint8_t player_heavy;
    const float* positions;  // x, z per NPC; may be null
    npc_ai_sight_fn sight;
    void* sight_user;
    const npc_noise_t* noises;
    int32_t noise_count;
};

struct npc_ai_npc_t {
    float pos[2], vel[2], desired_vel[2];
    float speed;
    float home_pos[2];
    float target_pos[2];
    float unstick_dir[2], prev_pos[2];
    float heading, home_heading;
    float toughness;
    float timer;
    float state_time;
    float anim_time;
    float notice_timer;
    float stuck_time;
    float unstick_timer;
    float replan_timer;
    float offset;
    float patrol_wait;
    uint8_t kind, state, prev_state, anim, takes_props, carrying, took_prop, target_set, target_far;
    int16_t post_room, rect, target_rect, path_slot;
    uint8_t hide_spot;
    uint16_t patrol_first, patrol_count, patrol_index;
};

struct npc_ai_out_t {
    float x, z;
    float vx, vz;
    float dvx, dvz;
    float speed;
    float heading;
    uint8_t kind, state, anim, marker;
    float anim_time;
    float down_left;
    uint8_t upright, steered, not_hidden, carrying;
};

struct npc_ai_results_t {
    npc_ai_out_t out[NPC_AI_MAX_NPCS];
    int32_t count;
    npc_ai_command_t commands[NPC_AI_MAX_COMMANDS];
    int32_t command_count;
};

// Where the AI writes its world events (the run's queue).
struct npc_ai_events_t {
    heist_event_t* events;
    int32_t* count;
};

struct npc_ai_t {
    npc_ai_params_t params;
    npc_nav_t nav;
    npc_ai_level_room_t rooms[NPC_AI_MAX_ROOMS];
    int32_t room_count;
    int32_t start_room;
    float exit_x, exit_z, exit_nx, exit_nz;
    float spots[NPC_AI_MAX_SPOTS][2];
    int32_t spot_count;
    float spot_timers[NPC_AI_MAX_SPOTS];
    npc_ai_level_patrol_t patrol[NPC_AI_MAX_PATROL];
    int32_t patrol_count;
    npc_ai_npc_t npcs[NPC_AI_MAX_NPCS];
    int32_t npc_count;
    npc_ai_command_t commands[NPC_AI_MAX_COMMANDS];
    int32_t command_count;
    npc_noise_t noises[NPC_AI_MAX_NOISES];
    int32_t noise_count;
    int32_t player_rect;
    int32_t player_room;
    float player_x, player_z;
    uint8_t all_alerted;
    npc_ai_sight_fn sight;
    void* sight_user;
    uint32_t rng;
    // This tick's player input (read by the state rules).
    float player_vx, player_vz;
    uint8_t player_in_start;
};

// The single instance of a run.
extern npc_ai_t g_npc_ai;

// 1 on success; 0 (instance cleared, one log line) when the description is over a capacity.
int32_t npc_ai_init(npc_ai_t* ai, const npc_ai_level_t* level, const npc_ai_params_t* params, uint32_t seed);
void npc_ai_update(npc_ai_t* ai, const npc_ai_input_t* input, npc_ai_results_t* results,
                   const npc_ai_events_t* events);
int32_t npc_ai_count(const npc_ai_t* ai);
npc_ai_npc_t* npc_ai_npc(npc_ai_t* ai, int32_t index);
npc_nav_t* npc_ai_nav(npc_ai_t* ai);
void npc_ai_set_carrying(npc_ai_t* ai, int32_t index, uint8_t flag);
// Where guard i holds the exit while the heroine is in the start room: before the exit door, spread
// sideways by the guard's offset, moved to the nearest walkable point.
nav_vec2_t npc_ai_exit_post(npc_ai_t* ai, int32_t i);
void npc_ai_knock_down(npc_ai_t* ai, int32_t index, nav_vec2_t dir, float force, const npc_ai_events_t* events);
void npc_ai_alert_all(npc_ai_t* ai);
void npc_ai_apply_move(npc_ai_t* ai, int32_t index, nav_vec2_t velocity, float dt);
void npc_ai_turn_toward(float rate_deg, npc_ai_npc_t* npc, float target_heading, float dt);
void npc_ai_spot_player(npc_ai_t* ai, int32_t index, const npc_ai_events_t* events);
// Desired velocity of one patrol or post-keeping step; moving tells whether it walks.
nav_vec2_t npc_ai_patrol_step(npc_ai_t* ai, int32_t index, float speed, float dt, bool* moving);

// A refuge being searched for: the best spot so far.
struct npc_ai_refuge_t {
    float x, z;
    int32_t rect;
    float score;
    uint8_t exposed;
};
npc_ai_refuge_t npc_ai_refuge_none(void);
// Scores a columns x rows grid of spots in one rectangle and improves the candidate.
void npc_ai_sample_refuge(npc_ai_t* ai, int32_t worker, int32_t rect, int32_t columns, int32_t rows, float bias,
                          npc_ai_refuge_t* candidate);
// Score of one spot for a worker (exposed tells whether the way passes the heroine).
float npc_ai_refuge_score(npc_ai_t* ai, int32_t worker, int32_t rect, nav_vec2_t spot, bool* exposed);

// The run-level forms act on the single instance and push into the run's queue.
// Outcome 0 nothing, 1 staggered, 3 knocked down.
int32_t npc_ai_strike(heist_run_t* run, nav_vec2_t from, nav_vec2_t dir, float reach, float cone_deg, float damage,
                      int32_t* outcome);
// 0 nothing, 2 staggered, 3 knocked down.
int32_t npc_ai_hit_by_object(heist_run_t* run, int32_t index, float speed, bool heavy, nav_vec2_t dir, bool from_npc);
bool npc_ai_pick_up(heist_run_t* run, int32_t index);
void npc_ai_drop(heist_run_t* run, int32_t index, nav_vec2_t pos);
bool npc_ai_hide(heist_run_t* run, int32_t index, int32_t spot);
float npc_ai_down_time(heist_run_t* run, int32_t index);
// True when the NPC can walk straight to the point through passable doorways.
bool npc_ai_path_clear(int32_t index, nav_vec2_t point);
