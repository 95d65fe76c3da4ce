#pragma once
// State shared by the character modules: the heroine's frame state, the dressing-room preview,
// and the NPC and lover players. One static instance of each.
#include <cstdint>

#include "game/chars/chars.h"
#include "game/chars/lin_chains.h"
#include "game/pose/lin_pose.h"

struct heroine_hands_t {
    uint8_t valid;
    float centre[3];
    float lateral[2];  // x and z of right minus left
};

struct chars_state_t {
    anim_player_t player;
    int32_t slot;
    float factor;
    float throw_timer;
    float carry_blend;
    float chain_weight;
    uint8_t bind_attempted;
    int32_t bind_result;
    ov_anim_mat3x4_t bind[ANIM_MAX_JOINTS];
    ov_anim_mat3x4_t posed[ANIM_MAX_JOINTS];
    ov_anim_trs_t local[ANIM_MAX_JOINTS];
    ov_anim_trs_t layer[ANIM_MAX_LAYERS][ANIM_MAX_JOINTS];
    anim_joint_rotation_t overrides[6];
    carry_grip_t grip;
    float error_q[4];
    float error_p[3];
    heroine_hands_t hands;
    int32_t last_seed;
    uint8_t seed_seen;
    float root[16];

    anim_player_t preview;
    int32_t preview_outfit;

    anim_player_t npc[CHARS_NPC_PLAYERS];
    int32_t npc_state[CHARS_NPC_PLAYERS];
    int32_t npc_room[CHARS_NPC_PLAYERS];
    float npc_hit_yaw[CHARS_NPC_PLAYERS];
    anim_player_t lover;
    int32_t lover_state;
};

extern chars_state_t g_chars;
extern lin_chains_state_t g_lin_chains;
