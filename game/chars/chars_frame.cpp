// The heroine's part of the character pass, the chain binding glue and the dressing-room preview.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/hash.h"
#include "engine/core/log.h"
#include "engine/gfx/anim_pose.h"
#include "engine/resource/resource.h"
#include "game/chars/chars_frame.h"
#include "game/chars/chars_internal.h"
#include "game/render/render.h"
#include "game/save/progress.h"
#include "game/ui/ui_screens.h"

// Draws the heroine for a frame and drives the rest of the character pass. chars_update_and_draw
// resets her on a new run seed, picks the outfit, draws her and then hands over to the NPC half,
// which reads the hands, slot and clip time she has just left in g_chars. Inside draw_heroine the
// order is slot choice, player advance, posed matrices, arm correction, hand positions, chain
// simulation and submit, with later steps working on the g_chars.posed that earlier ones wrote.
// The preview runs on its own player, so the dressing room leaves her in-game animation alone.
static const float k_pi = 3.14159265358979f;
static const uint32_t k_opaque_white = 0xFFFFFFFFu;

chars_world_t g_chars_world = {phys_body_position, phys_body_velocity, phys_body_rotation};

// Points turn as x' = c*x + s*z and z' = c*z - s*x, so a yaw of pi/2 takes local +z to world +x.
// The scale is folded into c and s, which leaves the translation unscaled.
void chars_yaw_transform(float x, float y, float z, float yaw, float scale, float out[16]) {
    float c = cosf(yaw) * scale, s = sinf(yaw) * scale;
    const float m[16] = {c, 0, -s, 0, 0, scale, 0, 0, s, 0, c, 0, x, y, z, 1};
    memcpy(out, m, sizeof m);
}

// The table is scanned on the first call and the result kept, so later changes to it go unseen.
// Without a matching row with a positive time it stays 0.35, which keeps the division in
// choose_slot away from zero; with several such rows the last one wins.
float chars_punch_time(void) {
    static float s_time = -1.0f;
    if (s_time >= 0.0f) return s_time;
    s_time = 0.35f;
    for (int32_t i = 0; i < k_clip_param_count; i++) {
        const clip_param_t* p = &k_clip_params[i];
        if (strcmp(p->group, "lin") == 0 && strcmp(p->clip, "punch") == 0 && p->event_time > 0.0f) s_time = p->event_time;
    }
    return s_time;
}

// 0xFFFF stands for no prop, and the range check at the end turns it into null. A held NPC gives
// null too, so the carry blend in draw_heroine heads for zero while she carries a body.
const prop_def_t* chars_held_prop_def(const heist_run_t* run) {
    uint16_t prop = 0xFFFF;
    if (run->held_kind == HELD_PROP && run->held_index >= 0 && run->held_index < run->prop_count)
        prop = run->props[run->held_index].prop;
    else if (run->held_kind == HELD_ITEM && run->held_index >= 0 && run->held_index < HEIST_MAX_ITEMS)
        prop = run->items[run->held_index].prop;
    return prop < LEVEL_PROP_COUNT ? level_prop_def(prop) : nullptr;
}

uint64_t chars_held_body(const heist_run_t* run) {
    if (run->held_index < 0) return 0;
    if (run->held_kind == HELD_PROP && run->held_index < run->prop_count) return run->props[run->held_index].body;
    if (run->held_kind == HELD_ITEM && run->held_index < HEIST_MAX_ITEMS) return run->items[run->held_index].body;
    if (run->held_kind == HELD_NPC && run->held_index < run->npc_count) return run->npcs[run->held_index].body;
    return 0;
}

// Compares name hashes, not text. It takes a void* because lin_chains_bind uses it as a callback;
// user must be the skeleton.
int32_t chars_resolve_joint(void* user, const char* joint_name) {
    const ov_anim_skeleton_t* sk = (const ov_anim_skeleton_t*)user;
    if (!sk || !joint_name) return -1;
    uint32_t h = ov_hash32(joint_name);
    for (uint32_t j = 0; j < sk->joint_count; j++)
        if (sk->name_hash[j] == h) return (int32_t)j;
    return -1;
}

// Returns null while there is no outfit, the model is not ready or the joints would not fit the
// ANIM_MAX_JOINTS arrays in g_chars. The first call that gets past these checks also binds the
// chains; bind_attempted keeps it to one try, so a failure is logged once and not on each frame.
const ov_anim_skeleton_t* chars_heroine_skeleton(void) {
    if (g_heroine.outfit < 0 || !anim_model_ready(g_heroine.model)) return nullptr;
    const ov_anim_skeleton_t* sk = ov_anim_skeleton(g_heroine.skeleton);
    if (sk->joint_count > ANIM_MAX_JOINTS || sk->joint_count == 0) return nullptr;
    if (!g_chars.bind_attempted) {
        g_chars.bind_attempted = 1;
        ov_anim_local_to_model(sk, sk->rest, g_chars.bind, 0, sk->joint_count);
        const char* name = g_heroine.chain_preset ? g_heroine.chain_preset : "lin_office";
        const lin_chain_preset_t* preset = lin_chain_preset(name);
        if (preset) {
            // The result counts joint names that were not found. draw_heroine steps the chains at
            // 0 alone: with 2 names missing the state is reset and the simulation stays off, and
            // -1 marks a preset that does not exist.
            g_chars.bind_result = lin_chains_bind(&g_lin_chains, preset, chars_resolve_joint, (void*)sk,
                                                  &g_chars.bind[0].m[0][0], sk->joint_count);
            ov_log_printf(OV_LOG_INFO, nullptr, "lin chains: bound preset %s (%d missing joints)", name,
                          g_chars.bind_result);
            if (g_chars.bind_result > 0) {
                ov_log_printf(OV_LOG_ERROR, nullptr,
                              "lin chains: preset %s has %d joint names missing from her skeleton; simulation disabled",
                              name, g_chars.bind_result);
                lin_chains_reset(&g_lin_chains);
            }
        } else {
            ov_log_printf(OV_LOG_ERROR, nullptr, "lin chains: selected preset %s is not compiled", name);
            g_chars.bind_result = -1;
        }
    }
    return sk;
}

static bool outfit_clip(uint16_t clip) {
    if (clip == 0) return false;
    for (uint32_t s = 0; s < CHARS_SLOTS; s++)
        if (g_heroine.clip[s] == clip) return true;
    return false;
}

// The pose is already in model space, so moving the root by itself would leave its children
// behind; the offset goes to the whole subtree, a contiguous range that ends before subtree_end.
// Height, m[1][3], is not touched, so vertical movement in the clip survives.
void chars_cancel_root_motion(const ov_anim_skeleton_t* sk, const anim_pose_request_t* req) {
    uint16_t root;
    float off[3];
    if (!anim_root_drift(sk, req, g_chars.posed, outfit_clip, &root, off)) return;
    uint16_t end = std::min<uint16_t>(sk->subtree_end[root], sk->joint_count);
    for (uint16_t j = root; j < end; j++) {
        g_chars.posed[j].m[0][3] += off[0];
        g_chars.posed[j].m[2][3] += off[2];
    }
}

// Samples the request's outfit clips again into her own local pose (so arm posing can change
// rotations) and composes it.
static void repose_local(const ov_anim_skeleton_t* sk, const anim_pose_request_t* req) {
    uint16_t n = sk->joint_count;
    ov_anim_layer_t used[ANIM_MAX_LAYERS];
    uint32_t count = 0;
    for (uint32_t l = 0; l < std::min<uint32_t>(req->layer_count, ANIM_MAX_LAYERS); l++) {
        const anim_pose_layer_t* L = &req->layers[l];
        // Written as a negated test so that a NaN weight is dropped too.
        if (!(L->weight >= 0.0001f) || !outfit_clip(L->clip)) continue;
        const ov_anim_clip_t* c = anim_clip_view(L->clip);
        if (!anim_clip_fits(c, sk)) continue;
        double t = L->time > 0.0f ? std::min((double)L->time, c->duration) : 0.0;
        // The buffer starts from the clip's rest pose, so a joint that sampling leaves alone still
        // holds a valid transform. The 40 bytes per joint have to match the size of ov_anim_trs_t.
        memcpy(g_chars.layer[count], c->rest, 40ull * n);
        ov_anim_sample_clip(c, t, g_chars.layer[count]);
        // Indexed by count and not by l, so skipped layers leave no gap: if layer 0 is dropped,
        // layer 1 lands in entry 0.
        used[count] = {g_chars.layer[count], nullptr, L->weight};
        count++;
    }
    if (count) ov_anim_blend_layers(used, count, sk->rest, n, g_chars.local);
    else memcpy(g_chars.local, sk->rest, 40ull * n);
    ov_anim_local_to_model(sk, g_chars.local, g_chars.posed, 0, n);
    if (!req->keep_root_motion) chars_cancel_root_motion(sk, req);
}

static void quat_conj(const float q[4], float o[4]) { o[0] = -q[0], o[1] = -q[1], o[2] = -q[2], o[3] = q[3]; }

// Arms onto the held prop (or onto the last grip while the blend fades out).
static void pose_arms(const heist_run_t* run, const ov_anim_skeleton_t* sk, const anim_pose_request_t* req,
                      float yaw, const float root_pos[3]) {
    lin_pose_arm_bones_t bones;
    if (!lin_pose_find_arm_bones(sk, &bones)) return;
    const prop_def_t* def = chars_held_prop_def(run);
    uint64_t body = chars_held_body(run);
    // Skipping this block leaves grip, error_q and error_p as they were, which is why they live in
    // g_chars and not on the stack.
    if (def && body) {
        float size[3] = {def->size_x, def->size_y, def->size_z};
        float coll[3] = {def->collider_x, def->collider_y, def->collider_z};
        lin_pose_fit_carry_grip(size, coll, def->mass, !run->held_heavy, &g_chars.grip);
        lin_pose_carry_offset(def->name, &g_chars.grip);
        phys_vec3_t p = g_chars_world.position(body);
        phys_quat_t r = g_chars_world.rotation(body);
        float q[4] = {0, sinf(0.5f * yaw), 0, cosf(0.5f * yaw)}, qc[4], gc[4], tmp[4];
        float br[4] = {r.x, r.y, r.z, r.w};
        quat_conj(q, qc);
        quat_conj(g_chars.grip.rotation, gc);
        anim_quat_mul(qc, br, tmp);
        // The turn that remains between the grip's rotation and the prop's, seen in her yaw frame.
        // A prop turned just as the grip expects gives the identity.
        anim_quat_mul(tmp, gc, g_chars.error_q);
        float d[3] = {p.x - root_pos[0], p.y - root_pos[1], p.z - root_pos[2]}, dl[3], ho[3];
        anim_quat_rotate(qc, d, dl);
        anim_quat_rotate(g_chars.error_q, g_chars.grip.hold_offset, ho);
        // The hold offset, turned by the same error, is taken off the prop's offset from her root,
        // so a prop sitting exactly at its hold point yields zero.
        for (int k = 0; k < 3; k++) g_chars.error_p[k] = dl[k] - ho[k];
    }
    // Smoothstep gives the linear blend a soft start and end: 0.25 becomes about 0.156 and 0.5
    // stays 0.5.
    float b = g_chars.carry_blend, w = b * b * (3.0f - 2.0f * b);
    lin_pose_ik_result_t ik;
    lin_pose_arm_ik(&g_chars.grip, g_chars.error_q, g_chars.error_p, &bones, sk, g_chars.posed, g_chars.local, w, &ik);
    for (int32_t i = 0; i < ik.count; i++) {
        g_chars.overrides[i].joint_hash = sk->name_hash[ik.joint[i]];
        memcpy(g_chars.overrides[i].rotation, ik.rotation[i], 16);
        memcpy(g_chars.local[ik.joint[i]].rotation, ik.rotation[i], 16);
    }
    // Rebuilding posed from local makes the joints below the arms follow the solved rotations. It
    // also brings back the root drift that repose_local had removed, so that has to be cancelled
    // again.
    ov_anim_local_to_model(sk, g_chars.local, g_chars.posed, 0, sk->joint_count);
    if (!req->keep_root_motion) chars_cancel_root_motion(sk, req);
}

// Measures her hold for a carried NPC, in model space. Each side is taken halfway between forearm
// and hand joint, and the centre halfway between the sides. If one of the four joints is missing,
// valid drops to 0 and draw_npc uses fixed offsets.
static void update_hands(const ov_anim_skeleton_t* sk) {
    static const char* const k_names[4] = {"mixamorig:LeftForeArm", "mixamorig:LeftHand", "mixamorig:RightForeArm",
                                           "mixamorig:RightHand"};
    int32_t j[4];
    for (int k = 0; k < 4; k++) j[k] = chars_resolve_joint((void*)sk, k_names[k]);
    heroine_hands_t* h = &g_chars.hands;
    if (j[0] < 0 || j[1] < 0 || j[2] < 0 || j[3] < 0) {
        h->valid = 0;
        return;
    }
    float mid[2][3];
    for (int s = 0; s < 2; s++)
        for (int a = 0; a < 3; a++) mid[s][a] = 0.5f * (g_chars.posed[j[2 * s]].m[a][3] + g_chars.posed[j[2 * s + 1]].m[a][3]);
    h->valid = 1;
    for (int a = 0; a < 3; a++) h->centre[a] = 0.5f * (mid[0][a] + mid[1][a]);
    h->lateral[0] = mid[1][0] - mid[0][0];
    h->lateral[1] = mid[1][2] - mid[0][2];
}

// Matches the playback rate to the speed. With a reference of 2.0, moving at 1.0 plays at 0.5,
// while 0.2 would give 0.1 and is raised to 0.35 so that the legs do not nearly stop. A slot
// without a positive reference plays at its normal rate.
static float locomotion_factor(float v, int32_t slot) {
    float ref = g_heroine_ref_speed[slot];
    return ref > 0.0f ? std::max(v / ref, 0.35f) : 1.0f;
}

struct slot_choice_t {
    int32_t slot;
    bool loop;
    float factor;
};

// The tests run in order of priority: a hit beats punching, then come throwing, carrying a body,
// depositing and plain movement. Moving a test changes which animation wins when two conditions
// hold at once.
static slot_choice_t choose_slot(const chars_frame_input_t* in, float v) {
    const heist_run_t* run = in->run;
    // hit_timer starts at 1.0, so the hit shows for the first half second, or longer while a stun
    // lasts.
    if (run->stun_timer > 0.0f || in->hit_timer > 0.5f) return {SLOT_HIT, false, 1.0f};
    if (run->action_state >= ACTION_WINDUP && run->action_state <= ACTION_RECOVER) {
        // Scales the clip so that its event lands on the punch time: an event at 0.7 s against a
        // punch time of 0.35 s plays at double speed.
        float e = g_heroine_event_time[SLOT_PUNCH];
        return {SLOT_PUNCH, false, e > 0.0f ? e / chars_punch_time() : 1.0f};
    }
    // The timer prolongs the throw past its action state, but just while her hands are empty, so
    // picking something up cuts it short.
    if (run->action_state == ACTION_THROW || (run->held_kind == HELD_NONE && g_chars.throw_timer > 0.0f))
        return {SLOT_THROW, false, 1.0f};
    if (run->held_kind == HELD_NPC) {
        float ref = g_heroine_ref_speed[SLOT_CARRY_BODY];
        // Below 0.15 the rate is 0, which freezes the clip in mid-stride; otherwise it stays
        // between 0.9 and 1.1 whatever the speed.
        float f = v < 0.15f ? 0.0f : std::clamp(ref > 0.0f ? std::max(v / ref, 0.35f) : 1.0f, 0.9f, 1.1f);
        return {SLOT_CARRY_BODY, true, f};
    }
    bool home = run->in_start_room != 0;
    if (v < 0.3f && run->hud.prompt != 5) {
        bool flying = false;
        for (const heist_deposit_t& d : run->deposits) flying = flying || d.active;
        if (flying || (run->bag_count > 0 && home)) return {SLOT_DEPOSIT, false, 1.0f};
    }
    if (v < 0.15f) return {home ? SLOT_IDLE_CLOSET : SLOT_IDLE, true, 1.0f};
    if (v < 2.6f) return {SLOT_WALK, true, locomotion_factor(v, SLOT_WALK)};
    return {SLOT_RUN, true, locomotion_factor(v, SLOT_RUN)};
}

// Used when her own matrices cannot be built. The renderer gets the pose request instead, so the
// frame has no arm correction, chain motion or fresh hand positions.
static void fallback_draw(const anim_pose_request_t* req) {
    render_submit_skinned_pose(g_heroine.model, g_chars.root, req, k_opaque_white);
}

static void draw_heroine(const chars_frame_input_t* in, float dt) {
    heist_run_t* run = in->run;
    // A throw event holds the throw slot for 60 percent of what the clip has left after its event,
    // counted as at least 0.3 s: a 1.1 s clip with its event at 0.6 s gives 0.5 * 0.6 = 0.3 s.
    for (int32_t e = 0; e < run->event_count && e < HEIST_MAX_EVENTS; e++)
        if (run->events[e].kind == HEIST_EV_THROW)
            g_chars.throw_timer =
                std::max(anim_clip_length(g_heroine.clip[SLOT_THROW]) - g_heroine_event_time[SLOT_THROW], 0.3f) * 0.6f;
    g_chars.throw_timer = std::max(g_chars.throw_timer - dt, 0.0f);

    bool scripted = in->intro_active && !in->intro_seated;
    float v = hypotf(run->planar_velocity[0], run->planar_velocity[1]);
    slot_choice_t ch = choose_slot(in, v);
    if (scripted) {
        float speed = in->intro_heroine[3];
        ch.slot = speed > 0.0f ? SLOT_WALK : SLOT_IDLE_CLOSET;
        ch.factor = locomotion_factor(speed, ch.slot);
    }
    anim_player_t* p = &g_chars.player;
    int32_t previous = g_chars.slot;
    // Playing the current clip again would restart it, so an unchanged slot just updates the speed
    // of the newest layer, the last one.
    if (ch.slot == g_chars.slot) {
        if (p->layer_count) p->layers[p->layer_count - 1].speed = ch.factor;
    } else {
        g_chars.slot = ch.slot;
        anim_player_play(p, g_heroine.clip[ch.slot], 0.15f, ch.loop, ch.factor);
    }
    g_chars.factor = ch.factor;
    // On entry the throw is wound forward to 0.12 s before its event, so an event at 0.6 s starts
    // the clip at 0.48 s. previous is needed because g_chars.slot has been overwritten by now.
    if (ch.slot == SLOT_THROW && previous != SLOT_THROW && p->layer_count)
        p->layers[p->layer_count - 1].time = std::max(g_heroine_event_time[SLOT_THROW] - 0.12f, 0.0f);
    anim_player_advance(p, dt);
    anim_pose_request_t req = {};
    anim_player_layers(p, &req);

    float root_pos[3], yaw;
    if (scripted) {
        root_pos[0] = in->intro_heroine[0], root_pos[1] = 0.0f, root_pos[2] = in->intro_heroine[1];
        yaw = in->intro_heroine[2];
    } else {
        // The body position lies 0.85 above her feet, so that much comes off to put the model on
        // the floor.
        phys_vec3_t b = run->player_body ? g_chars_world.position(run->player_body) : phys_vec3_t{0, 0.85f, 0};
        root_pos[0] = b.x, root_pos[1] = b.y - 0.85f, root_pos[2] = b.z;
        yaw = k_pi - run->facing;
    }
    chars_yaw_transform(root_pos[0], root_pos[1], root_pos[2], yaw, 1.0f, g_chars.root);

    const ov_anim_skeleton_t* sk = chars_heroine_skeleton();
    if (!sk) return fallback_draw(&req);
    uint16_t n = anim_compose_pose(g_heroine.model, &req, g_chars.posed, ANIM_MAX_JOINTS);
    if (n != sk->joint_count) return fallback_draw(&req);

    if (!scripted) {
        // The blend moves linearly and takes 0.18 s from 0 to 1, so a step of 0.018 s changes it
        // by 0.1.
        float target = chars_held_prop_def(run) ? 1.0f : 0.0f, stepmax = dt / 0.18f;
        g_chars.carry_blend += std::clamp(target - g_chars.carry_blend, -stepmax, stepmax);
        // Tests the blend and not the held prop, so the arms are still posed while it runs down
        // after a release.
        if (g_chars.carry_blend > 0.0f) {
            repose_local(sk, &req);
            pose_arms(run, sk, &req, yaw, root_pos);
        }
    }
    update_hands(sk);

    bool carrying = (g_chars.slot >= SLOT_CARRY && g_chars.slot <= SLOT_CARRY_BODY) || g_chars.slot == SLOT_DEPOSIT ||
                    g_chars.carry_blend > 0.0f;
    float target_g = carrying ? 0.4f : 1.0f;
    // Eases with a time constant of 0.15 s at whatever frame rate: after 0.15 s about 63 percent
    // of the way is done, which takes 1.0 to about 0.62 when the target is 0.4.
    g_chars.chain_weight += (target_g - g_chars.chain_weight) * (1.0f - expf(-std::max(dt, 0.0f) / 0.15f));
    // The chains come after the arms and hands because they hang from the final joints.
    // bind_result is also 0 in a zeroed state, hence the second test.
    if (g_chars.bind_result == 0 && g_chars.bind_attempted) {
        lin_chains_group_weights w = {{g_chars.chain_weight, 1.0f, 1.0f, 1.0f}};
        lin_chains_step(&g_lin_chains, g_chars.root, &g_chars.posed[0].m[0][0], n, dt, &w);
        lin_chains_pose(&g_lin_chains, &g_chars.posed[0].m[0][0], n);
    }
    render_draw_params_t params = {};
    params.tint = k_opaque_white;
    render_submit_skinned_matrices(g_heroine.model, g_chars.root, g_chars.posed, n, &params);
}

void chars_update_and_draw(const chars_frame_input_t* in, float dt) {
    heist_run_t* run = in->run;
    // seed_seen covers the first frame, when last_seed could equal the run's seed by chance.
    if (!g_chars.seed_seen || run->seed != g_chars.last_seed) {
        g_chars.seed_seen = 1;
        g_chars.last_seed = run->seed;
        chars_reset_heroine();
    }
    // A pause passes a step of zero instead of returning early, so the characters hold their pose
    // and are still drawn.
    float edt = in->paused ? 0.0f : dt;
    chars_select_outfit();
    if (g_heroine.outfit >= 0) draw_heroine(in, edt);
    chars_draw_npcs(in, edt);
}

// Dressing-room preview.
static int32_t shown_outfit(void) {
    // A valid choice on the results screen wins over the equipped outfit. The equipped index is
    // passed on unchecked, so both callers test the range again.
    int32_t o = screen_results_preview_outfit();
    return (o >= 0 && o < (int32_t)CHARS_OUTFITS) ? o : progress_outfit_equipped();
}

// A clip length of 0 counts as not loaded, so the preview waits for the closet idle as well as for
// the model and its parts.
uint8_t chars_heroine_ready(void) {
    int32_t o = shown_outfit();
    if (o < 0 || o >= (int32_t)CHARS_OUTFITS) return false;
    const heroine_outfit_t* out = &g_outfits[o];
    if (!anim_model_ready(out->model) || !(anim_clip_length(out->clip[SLOT_IDLE_CLOSET]) > 0.0f)) return false;
    for (uint32_t i = 0; i < out->part_count; i++)
        if (!ov_res_is_ready(out->parts[i])) return false;
    return true;
}

void chars_draw_preview(const float transform[16], float dt) {
    int32_t o = shown_outfit();
    if (o < 0 || o >= (int32_t)CHARS_OUTFITS) return;
    anim_player_t* p = &g_chars.preview;
    // A change of outfit clears the player first, so the old outfit's clip cannot blend into the
    // new one. The second branch starts the idle again when the player has no layer.
    if (o != g_chars.preview_outfit) {
        *p = {};
        g_chars.preview_outfit = o;
        anim_player_play(p, g_outfits[o].clip[SLOT_IDLE_CLOSET], 0.0f, true, 1.0f);
    } else if (p->layer_count == 0) {
        anim_player_play(p, g_outfits[o].clip[SLOT_IDLE_CLOSET], 0.0f, true, 1.0f);
    }
    // After a long hitch the idle moves on by at most 0.1 s.
    anim_player_advance(p, std::clamp(dt, 0.0f, 0.1f));
    anim_pose_request_t req = {};
    anim_player_layers(p, &req);
    render_draw_params_t params = {};
    params.tint = k_opaque_white;
    params.no_shadow = 1;
    render_submit_skinned(g_outfits[o].model, transform, &req, &params);
}

// The clip name is a string literal that the caller must not free, and the time reads 0 while the
// preview player is empty.
void chars_preview_status(uint8_t* ready, const char** clip, float* clip_time) {
    *ready = chars_heroine_ready();
    *clip = "idle_closet";
    *clip_time = g_chars.preview.layer_count ? (float)g_chars.preview.layers[0].time : 0.0f;
}

// out must have room for 1024 bytes, which are all written. The struct is local to this function,
// so a reader has to declare the same layout; the names in it are pointers and mean something
// inside this process alone.
void chars_anim_debug_snapshot(void* out) {
    struct snapshot_t {
        int32_t chain_count;
        int32_t bind_result;
        const char* chain_name[48];
        const char* preset;
        float tip[48][3];
        const char* slot;
        float factor;
        float chain_weight;
        int32_t diagnostics[6];
        uint32_t surface_invalid;
    };
    static_assert(sizeof(snapshot_t) <= 1024, "snapshot fits its buffer");
    memset(out, 0, 1024);
    snapshot_t s = {};
    s.bind_result = g_chars.bind_result;
    s.preset = g_heroine.chain_preset;
    s.slot = g_chars.slot >= 0 && g_chars.slot < (int32_t)CHARS_SLOTS ? k_heroine_slots[g_chars.slot] : "";
    s.factor = g_chars.factor;
    s.chain_weight = g_chars.chain_weight;
    const lin_chains_state_t* st = &g_lin_chains;
    if (st->bound && st->preset) {
        for (int32_t c = 0; c < st->chain_count && c < 48 && s.chain_count < 48; c++) {
            int32_t n = st->joint_count[c];
            // Chains without joints are skipped and the rest packed together: if chain 1 is empty,
            // chain 2 is stored at index 1.
            if (n <= 0) continue;
            int32_t j = st->chain_joints[c][n - 1];
            s.chain_name[s.chain_count] = st->preset->chains[c].name;
            if (j >= 0 && j < (int32_t)ANIM_MAX_JOINTS)
                for (int a = 0; a < 3; a++) s.tip[s.chain_count][a] = g_chars.posed[j].m[a][3];
            s.chain_count++;
        }
    }
    // Twelve bytes cover three 4-byte fields, so the two that follow surface_vertices must stay
    // next to it in lin_chains_state_t. The same goes for surface_deepest.
    memcpy(&s.diagnostics[0], &st->surface_vertices, 12);
    memcpy(&s.diagnostics[3], &st->surface_deepest, 12);
    s.surface_invalid = (uint32_t)st->surface_invalid;
    memcpy(out, &s, sizeof s);
}
