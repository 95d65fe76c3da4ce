#pragma once
// The characters: the heroine's outfits and the NPC kinds as registered models and clips, and
// the per-frame character pass that animates and queues every character's skinned draw.
#include <cstdint>

#include "engine/gfx/anim.h"
#include "game/render/anim.h"


enum : uint32_t { CHARS_OUTFITS = 5, CHARS_SLOTS = 12, CHARS_NPC_KINDS = 9, CHARS_NPC_STATES = 19,
                  CHARS_NPC_NAME_CACHE = 195, CHARS_NPC_PLAYERS = 64 };

enum heroine_clip_slot_t : int32_t {
    SLOT_IDLE = 0, SLOT_IDLE_CLOSET, SLOT_WALK, SLOT_RUN, SLOT_PUNCH, SLOT_HIT, SLOT_CARRY, SLOT_CARRY_HEAVY,
    SLOT_CARRY_RACK, SLOT_CARRY_BODY, SLOT_THROW, SLOT_DEPOSIT,
};

enum npc_kind_t : int32_t {
    NPC_KIND_GUARD = 0, NPC_KIND_GUARD_SENIOR, NPC_KIND_LOVER_GUARD, NPC_KIND_WORKER_A, NPC_KIND_WORKER_B,
    NPC_KIND_WORKER_C, NPC_KIND_WORKER_D, NPC_KIND_LOVER_DEV, NPC_KIND_LOVER_DIRECTOR,
};

struct outfit_t {
    const char* id;
    const char* source;
    const char* folder;
    const char* chain_preset;
    uint32_t price;
};

struct heroine_outfit_t {
    uint16_t model;
    uint16_t clip[CHARS_SLOTS];
    uint32_t clip_request[CHARS_SLOTS];
    uint32_t skeleton;
    uint32_t parts[8];
    uint32_t part_count;
};

struct heroine_t {
    int32_t outfit;  // -1 before the first selection
    uint16_t model;
    uint32_t skeleton;
    uint16_t clip[CHARS_SLOTS];
    uint32_t clip_request[CHARS_SLOTS];
    const char* chain_preset;
};

struct npc_kind_def_t {
    const char* name;
    const char* asset_group;
    const char* clip_group;
    int32_t table;  // 0 guards, 1 workers, 2 lovers
    uint8_t face_variants;
};

extern const outfit_t k_outfits[CHARS_OUTFITS];
extern const char* const k_heroine_slots[CHARS_SLOTS];
extern const npc_kind_def_t k_npc_kinds[CHARS_NPC_KINDS];
extern const char* const k_npc_state_clips[CHARS_NPC_STATES][3];
extern const char* const k_npc_face_variants[3];

extern heroine_outfit_t g_outfits[CHARS_OUTFITS];
extern heroine_t g_heroine;
extern float g_heroine_ref_speed[CHARS_SLOTS], g_heroine_event_time[CHARS_SLOTS];
extern float g_npc_ref_speed[CHARS_NPC_KINDS][CHARS_NPC_STATES];
extern uint16_t g_npc_models[3][CHARS_NPC_KINDS];  // normal, shout, ko

void chars_load_assets(void);
void chars_select_outfit(void);
void chars_reset_heroine(void);
npc_kind_t chars_npc_kind_from_name(uint16_t prop_id);
void chars_npc_load_model(npc_kind_t kind);
uint16_t chars_npc_clip(npc_kind_t kind, int32_t state);
// The clip parameter row's reference speed and event time of a clip group; 0 when absent.
float chars_clip_ref_speed(const char* group, const char* clip);
float chars_clip_event_time(const char* group, const char* clip);

// The per-frame pass and its pieces.
const ov_anim_skeleton_t* chars_heroine_skeleton(void);
int32_t chars_resolve_joint(void* user, const char* joint_name);
void chars_cancel_root_motion(const ov_anim_skeleton_t* skeleton, const anim_pose_request_t* request);
// A 1024-byte diagnostic copy of the heroine's animation and chain state (for tools).
void chars_anim_debug_snapshot(void* out);
uint8_t chars_heroine_ready(void);
// Whether the floor's lover is drawn as a player sees him: his model with its mesh and albedo and
// the clips of his walk and his seat are in. His first drawn frame asks for them.
struct level_def_t;
uint8_t chars_lover_ready(const level_def_t* level);
void chars_draw_preview(const float transform[16], float dt);

// The preview's readiness, its clip name and the time of its oldest layer (0 when empty).
void chars_preview_status(uint8_t* ready, const char** clip, float* clip_time);
