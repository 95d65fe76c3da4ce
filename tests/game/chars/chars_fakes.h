#pragma once
// Fakes of what the character pass calls outside itself (renderer submits and materials, the
// palette, the scene and physics reads) and a one-time start: resources, the small rig mounted
// under the office outfit's names, then the character assets registered.
#include <vector>

#include "engine/gfx/skin.h"
#include "game/chars/chars_frame.h"
#include "game/chars/chars_internal.h"
#include "game/render/render.h"
#include "tests/game/chars/chars_rig.h"

struct fake_draw_t {
    char kind;  // 's' skinned from a pose, 'm' from matrices, 'p' pose-based with tint
    uint16_t model;
    float transform[16];
    uint32_t layers;
    uint16_t clip;  // newest layer's
    float time;
    uint32_t joints;
    float outline;
    uint32_t tint;
};
inline std::vector<fake_draw_t> g_draws;
inline bool g_fake_record = true;  // off: the submits only pose and upload, as the renderer does
inline std::vector<int32_t> g_carried_props;
inline uint8_t g_room_visible[48];

inline fake_draw_t record(char kind, uint16_t model, const float t[16], const anim_pose_request_t* r) {
    fake_draw_t d = {};
    d.kind = kind;
    d.model = model;
    memcpy(d.transform, t, sizeof d.transform);
    if (r) {
        d.layers = r->layer_count;
        if (r->layer_count) d.clip = r->layers[r->layer_count - 1].clip, d.time = r->layers[r->layer_count - 1].time;
    }
    return d;
}

uint32_t render_skinned_material(uint32_t, const render_surface_params_t* p) { return 100u + (uint32_t)p->kind; }
void render_submit_skinned(uint16_t model, const float t[16], const anim_pose_request_t* r,
                           const render_draw_params_t* p) {
    if (!g_fake_record) {
        ov_skin_palette_slot_t slot;
        anim_pose_and_palette(model, r, &slot);
        return;
    }
    fake_draw_t d = record('s', model, t, r);
    d.outline = p ? p->outline : 0.0f;
    d.tint = p ? p->tint : 0;
    g_draws.push_back(d);
}
void render_submit_skinned_matrices(uint16_t model, const float t[16], const ov_anim_mat3x4_t* m, uint32_t n,
                                    const render_draw_params_t* p) {
    if (!g_fake_record) {
        ov_skin_palette_slot_t slot;
        anim_upload_palette(model, m, n, &slot);
        return;
    }
    fake_draw_t d = record('m', model, t, nullptr);
    d.joints = n;
    d.tint = p ? p->tint : 0;
    g_draws.push_back(d);
}
void render_submit_skinned_pose(uint16_t model, const float t[16], const anim_pose_request_t* r, uint32_t tint) {
    if (!g_fake_record) {
        ov_skin_palette_slot_t slot;
        anim_pose_and_palette(model, r, &slot);
        return;
    }
    fake_draw_t d = record('p', model, t, r);
    d.tint = tint;
    g_draws.push_back(d);
}
uint8_t scene_room_visible(int32_t room) { return room > 47 ? 1 : g_room_visible[room]; }
void scene_draw_carried_prop(const heist_run_t*, int32_t prop, const float*, const float*) { g_carried_props.push_back(prop); }

static ov_anim_mat3x4_t s_fake_palette[4096];
ov_anim_mat3x4_t* ov_skin_alloc_palette(uint16_t, ov_skin_palette_slot_t* out) {
    *out = {};
    return s_fake_palette;
}

// Bodies: id k lives at g_body_pos[k] with g_body_vel[k].
inline phys_vec3_t g_body_pos[80], g_body_vel[80];
inline phys_quat_t g_body_rot[80];
inline phys_vec3_t fake_position(phys_body_id_t b) { return g_body_pos[b % 80]; }
inline phys_vec3_t fake_velocity(phys_body_id_t b) { return g_body_vel[b % 80]; }
inline phys_quat_t fake_rotation(phys_body_id_t b) { return g_body_rot[b % 80]; }

// Resources with the rig mounted as the office outfit plus a few NPC assets, then the
// character assets; once per test program.
inline void chars_fake_start() {
    using namespace chars_rig;
    static bool s_started = false;
    if (s_started) return;
    s_started = true;
    ov_anim_init(128);
    ov_res_init(nullptr);
    ov_anim_register_handlers();
    std::vector<entry_t> e = {
        {"lin/skeleton", 7, skeleton(21)},
        {"lin/binding", 8, skin(21, all_joints())},
        {"lin/idle", 9, clip(21, 2.0f, 0.0f)},
        {"lin/idle_closet", 9, clip(21, 2.0f, 0.0f)},
        {"lin/walk", 9, clip(21, 1.0f, 1.36f)},
        {"lin/run", 9, clip(21, 0.7f, 2.5f)},
        {"lin/throw", 9, clip(21, 1.6f, 0.0f)},
        {"lin/carry_body", 9, clip(21, 1.0f, 2.0f)},
        {"npc_workers/worker_a/skeleton", 7, skeleton(31, 65)},
        {"npc_workers/worker_a/binding", 8, skin(31, all_joints(65))},
        {"npc_workers/worker_a/clip/walk", 9, clip(31, 1.0f, 0.775f, 65)},
        {"npc_workers/worker_a/clip/flee", 9, clip(31, 0.7f, 3.0f, 65)},
        {"npc_workers/worker_a/clip/flee_b", 9, clip(31, 0.7f, 3.0f, 65)},
        {"npc_workers/worker_a/clip/run_carry", 9, clip(31, 0.7f, 3.0f, 65)},
        {"npc_workers/worker_c/clip/flee", 9, clip(51, 0.7f, 3.0f)},
        {"npc_workers/worker_d/clip/flee_b", 9, clip(61, 0.7f, 3.0f)},
        {"npc_workers/worker_a/clip/carry_loot", 9, clip(31, 56.0f / 30.0f, 0.0f, 65)},
        {"npc_hero/guard/clip/carried", 9, clip(41, 1.0f, 0.0f)},
        {"npc_hero/guard/clip/alert", 9, clip(41, 1.0f, 0.0f)},
    };
    mount(ov_hash32("test/chars"), e);
    chars_load_assets();
    ov_res_update();
    g_chars_world = {fake_position, fake_velocity, fake_rotation};
    for (uint8_t& v : g_room_visible) v = 1;
}
