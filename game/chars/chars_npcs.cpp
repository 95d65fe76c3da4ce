// The NPC and lover half of the character pass: AI animation codes to clip states, speed
// matching, the special cases (hit facing, lying, carried, carrying loot), face variants, the
// interaction outline and a worker's carried loot in its hands.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/resource/resource.h"
#include "game/chars/chars_frame.h"
#include "game/chars/chars_internal.h"
#include "game/chars/chars_sockets.h"
#include "game/render/anim_models.h"
#include "game/render/render.h"

// Turns an NPC's simulated body into an animation state, a placement and a model variant, and
// submits it. draw_npc starts from the state that state_from_code derives from the AI code, lets
// loot, being carried and lying override it, and then feeds the NPC's own player in g_chars, which
// changes clip when the state changes. It must run after the heroine has been drawn in the same
// frame, because a carried body takes its place and clip time from her. The lover has a separate
// player and is placed by the level or the intro.
static const float k_pi = 3.14159265358979f;

// These values index the clip and reference speed tables, so they must change together with them.
// Other states appear below as plain numbers.
enum : int32_t { STATE_RUN_CARRY = 4, STATE_HIT = 8, STATE_FALL = 9, STATE_LYING = 10, STATE_CARRIED = 14,
                 STATE_ALERT = 15, STATE_CARRY_LOOT = 18 };

// A track of where loot sits during one clip. Sample k belongs to k / rate seconds, so at 30 per
// second sample 15 lies at 0.5 s.
struct npc_carry_socket_t {
    const char* group;
    const char* clip;
    const chars_carry_sample_t* samples;
    uint16_t count;
    float rate;
};

// A kind whose clip group has no row here gets no loot drawn, since draw_carried_loot finds no
// track for it.
const npc_carry_socket_t k_npc_carry_sockets[8] = {
    {"npc_workers/worker_a", "run_carry", k_worker_run_carry[0], CHARS_RUN_CARRY_SAMPLES, 30.0f},
    {"npc_workers/worker_a", "carry_loot", k_worker_carry_loot[0], CHARS_CARRY_LOOT_SAMPLES, 30.0f},
    {"npc_workers/worker_b", "run_carry", k_worker_run_carry[1], CHARS_RUN_CARRY_SAMPLES, 30.0f},
    {"npc_workers/worker_b", "carry_loot", k_worker_carry_loot[1], CHARS_CARRY_LOOT_SAMPLES, 30.0f},
    {"npc_workers/worker_c", "run_carry", k_worker_run_carry[2], CHARS_RUN_CARRY_SAMPLES, 30.0f},
    {"npc_workers/worker_c", "carry_loot", k_worker_carry_loot[2], CHARS_CARRY_LOOT_SAMPLES, 30.0f},
    {"npc_workers/worker_d", "run_carry", k_worker_run_carry[3], CHARS_RUN_CARRY_SAMPLES, 30.0f},
    {"npc_workers/worker_d", "carry_loot", k_worker_carry_loot[3], CHARS_CARRY_LOOT_SAMPLES, 30.0f},
};

static float state_factor(npc_kind_t kind, int32_t state, float v) {
    float ref = g_npc_ref_speed[kind][state];
    return ref > 0.0f ? std::max(v / ref, 0.35f) : 1.0f;
}

struct npc_choice_t {
    int32_t state;
    bool loop;
    float speed;
};

// Codes 3 to 8 and 13 play once, the other known codes loop, and an unknown code falls back to
// looping state 0. The result is a first choice that draw_npc may still override.
static npc_choice_t state_from_code(const npc_body_t* b, int32_t i, npc_kind_t kind, float v) {
    static const int8_t k_oneshot[14] = {0, 0, 0, 6, 7, 8, 9, 10, 11, 0, 0, 0, 0, 15};
    int32_t code = b->anim;
    int32_t st;
    switch (code) {
        case 1: st = 1; break;
        case 2: st = b->kind == 0 ? 2 : 3; break;
        case 9: st = 12; break;
        // Even and odd NPCs get different states for the same code, so a group does not move as
        // one.
        case 10: st = (i % 2 == 0) ? 5 : 16; break;
        case 11: st = b->carried_prop >= 0 ? 4 : 5; break;
        case 12: st = 14; break;
        default:
            // A zero in the table means that the code has no one-shot. Code 5 gives 8, the hit,
            // and code 13 gives 15, the alert.
            if (code >= 3 && code <= 13 && k_oneshot[code]) return {k_oneshot[code], false, 1.0f};
            return {0, true, 1.0f};
    }
    bool factor = code == 1 || code == 2 || code == 10 || code == 11;
    return {st, true, factor ? state_factor(kind, st, v) : 1.0f};
}

// Averages the socket pose by weight over the layers that have a track, so the loot glides between
// the two holds during a cross-fade.
static void draw_carried_loot(heist_run_t* run, const npc_body_t* b, npc_kind_t kind, const anim_pose_request_t* req,
                              float x, float feet, float z, float yaw) {
    const char* group = k_npc_kinds[kind].clip_group;
    float pos[3] = {0, 0, 0}, rot[4] = {0, 0, 0, 0}, total = 0.0f;
    for (uint32_t l = 0; l < req->layer_count; l++) {
        const anim_pose_layer_t* L = &req->layers[l];
        if (!(L->weight > 0.0f)) continue;
        for (const npc_carry_socket_t& s : k_npc_carry_sockets) {
            if (strcmp(s.group, group) != 0 || s.count < 2) continue;
            int32_t state = strcmp(s.clip, "run_carry") == 0 ? STATE_RUN_CARRY : STATE_CARRY_LOOT;
            if (chars_npc_clip(kind, state) != L->clip) continue;
            // Time becomes a fractional sample index that wraps at count - 1. With 31 samples at
            // 30 per second, 1.11 s is 33.3, which wraps to 3.3 and blends samples 3 and 4 with t
            // = 0.3.
            float f = fmodf(L->time * s.rate, (float)(s.count - 1));
            if (f < 0.0f) f += (float)(s.count - 1);
            // Rounding can lift f to count - 1 after the correction for negative times; the limit
            // keeps k + 1 inside the track.
            int32_t k = std::min((int32_t)f, s.count - 2);
            float t = f - (float)k;
            const chars_carry_sample_t &a = s.samples[k], &c = s.samples[k + 1];
            float q[4], d = 0, ql = 0;
            for (int e = 0; e < 4; e++) d += a.rotation[e] * c.rotation[e];
            for (int e = 0; e < 4; e++) {
                // A quaternion and its negative are the same rotation, so c is negated on a
                // negative dot product to blend along the shorter arc.
                q[e] = a.rotation[e] + (((d < 0) ? -c.rotation[e] : c.rotation[e]) - a.rotation[e]) * t;
                ql += q[e] * q[e];
            }
            ql = sqrtf(ql);
            float dot = 0;
            for (int e = 0; e < 4; e++) dot += rot[e] * q[e] / ql;
            // The same sign choice between layers: without it, two nearly equal rotations of
            // opposite sign would cancel out in the sum. For the first layer rot is still zero and
            // the sign is +1.
            float sign = dot < 0.0f ? -1.0f : 1.0f;
            for (int e = 0; e < 3; e++) pos[e] += L->weight * (a.position[e] + (c.position[e] - a.position[e]) * t);
            for (int e = 0; e < 4; e++) rot[e] += sign * L->weight * q[e] / ql;
            total += L->weight;
            break;
        }
    }
    if (!(total > 0.0f)) return;
    float rl = sqrtf(rot[0] * rot[0] + rot[1] * rot[1] + rot[2] * rot[2] + rot[3] * rot[3]);
    if (rl < 1e-9f) return;
    for (float& r : rot) r /= rl;
    // Dividing by the matched weight keeps layers without a track from pulling the loot towards
    // the origin: a single match at weight 0.3 still gives its full position.
    for (float& p : pos) p /= total;
    float yq[4] = {0, sinf(0.5f * yaw), 0, cosf(0.5f * yaw)}, wp[3], wq[4];
    anim_quat_rotate(yq, pos, wp);
    anim_quat_mul(yq, rot, wq);
    wp[0] += x, wp[1] += feet, wp[2] += z;
    scene_draw_carried_prop(run, b->carried_prop, wp, wq);
}

static void draw_npc(const chars_frame_input_t* in, int32_t i, float dt) {
    heist_run_t* run = in->run;
    const npc_body_t* b = &run->npcs[i];
    if (b->state == 5 || b->body == 0) return;
    phys_vec3_t p = g_chars_world.position(b->body);
    if (run->level) {
        // npc_room keeps the last level rectangle found, which is the hint for the next search and
        // stays in use when a lookup fails. An NPC in a hidden room returns before its player
        // advances, so its clip later resumes where it stopped.
        int32_t r = level_room_at(run->level, p.x, p.z, g_chars.npc_room[i]);
        if (r >= 0) g_chars.npc_room[i] = r;
        int32_t hint = g_chars.npc_room[i];
        if (hint >= 0 && hint < run->level->rect_count && !scene_room_visible(run->level->rects[hint].room)) return;
    }
    npc_kind_t kind = chars_npc_kind_from_name(b->prop_id);
    // The index picks one of four consecutive worker kinds, so NPC 5 gets the second one on each
    // frame.
    if (b->kind == 0) kind = (npc_kind_t)(NPC_KIND_WORKER_A + i % 4);
    chars_npc_load_model(kind);

    phys_vec3_t vel = g_chars_world.velocity(b->body);
    float v = hypotf(vel.x, vel.z);
    // The body position is its centre: with a height of 1.7 and p.y at 0.87 the feet come out at
    // 0.87 - 0.85 - 0.02 = 0.
    float x = p.x, feet = p.y - 0.5f * b->height - 0.02f, z = p.z;
    float yaw = b->yaw;  // the body keeps pi minus the AI heading
    npc_choice_t ch = state_from_code(b, i, kind, v);
    if (ch.state == STATE_HIT) {
        // The direction to the player is taken on the first frame of a hit and then held, so the
        // NPC does not swivel as she moves. This relies on npc_state still holding the previous
        // frame's state here.
        if (g_chars.npc_state[i] != STATE_HIT) {
            phys_vec3_t pp = run->player_body ? g_chars_world.position(run->player_body) : phys_vec3_t{0, 0, 0};
            g_chars.npc_hit_yaw[i] = atan2f(pp.x - p.x, pp.z - p.z);
        }
        yaw = g_chars.npc_hit_yaw[i];
    }
    bool loot = b->carried_prop >= 0;
    // Loot overrides the AI code's state while the NPC is in state 0: standing below 0.05, running
    // above it, with no lower limit on the running rate.
    if (loot && b->state == 0) {
        if (v <= 0.05f) {
            ch.state = STATE_CARRY_LOOT, ch.speed = 1.0f;
        } else {
            float ref = g_npc_ref_speed[kind][STATE_RUN_CARRY];
            ch.state = STATE_RUN_CARRY, ch.speed = ref > 0.0f ? v / ref : 1.0f;
        }
    }
    bool carried = b->state == 4 && run->held_kind == HELD_NPC && run->held_index == i;
    if (carried) {
        phys_vec3_t pp = run->player_body ? g_chars_world.position(run->player_body) : phys_vec3_t{0, 0.85f, 0};
        float a = k_pi - run->facing, c = cosf(a), s = sinf(a);
        const heroine_hands_t* h = &g_chars.hands;
        float hc[3] = {0.0f, 1.05f, 0.35f}, lat[2] = {-1.0f, 0.0f};
        if (h->valid) memcpy(hc, h->centre, sizeof hc), memcpy(lat, h->lateral, sizeof lat);
        // The hand centre is in her model space, so it is turned by her yaw and added to her
        // position. Its height counts from her feet, 0.85 below the body position.
        x = pp.x + c * hc[0] + s * hc[2];
        feet = pp.y - 0.85f + hc[1];
        z = pp.z - s * hc[0] + c * hc[2];
        float wx = c * lat[0] + s * lat[1], wz = c * lat[1] - s * lat[0];
        // Lays the body's local +x along the line from her left to her right side. With her yaw at
        // 0, the default lateral of (-1, 0) gives half a turn.
        yaw = atan2f(-wz, wx);
        ch.state = STATE_CARRIED, ch.loop = true;
    } else if (b->lying == 1) {
        x += 0.1f * sinf(yaw);
        z += 0.1f * cosf(yaw);
        // Codes 6 and 8 keep their own clips while lying; the others change to the lying state.
        if (b->anim != 6 && b->anim != 8) ch.state = STATE_LYING, ch.loop = false;
    }

    anim_player_t* pl = &g_chars.npc[i];
    uint16_t clip = chars_npc_clip(kind, ch.state);
    if (ch.state == g_chars.npc_state[i]) {
        if (pl->layer_count) pl->layers[pl->layer_count - 1].speed = ch.speed;
    } else {
        g_chars.npc_state[i] = ch.state;
        anim_player_play(pl, clip, 0.15f, ch.loop, ch.speed);
        // These loops start at an offset that depends on the index, to keep NPCs out of step: NPC
        // 4 in a 1.0 s clip starts at 1.16 mod 1.0 = 0.16 s.
        if ((ch.state == 4 || ch.state == 5 || ch.state == 16) && pl->layer_count) {
            float len = anim_clip_length(clip);
            pl->layers[pl->layer_count - 1].time = len > 0.0f ? fmod(i * 0.29, (double)len) : 0.0;
        }
    }
    // Where a kind has one clip for falling and lying, entering the lying state would play the
    // fall again, so the time is pinned to the end on each frame.
    if (ch.state == STATE_LYING && chars_npc_clip(kind, STATE_LYING) == chars_npc_clip(kind, STATE_FALL) &&
        pl->layer_count)
        pl->layers[pl->layer_count - 1].time = anim_clip_length(clip);  // hold the fall's last frame
    anim_player_advance(pl, dt);
    const anim_player_t* hp = &g_chars.player;
    // Set after the advance, so the carried clip shows the same moment as hers, even when her
    // playback rate is 0.
    if (ch.state == STATE_CARRIED && g_chars.slot == SLOT_CARRY_BODY && pl->layer_count && hp->layer_count)
        pl->layers[pl->layer_count - 1].time = hp->layers[hp->layer_count - 1].time;

    anim_pose_request_t req = {};
    anim_player_layers(pl, &req);
    float transform[16];
    chars_yaw_transform(x, feet, z, yaw, 1.0f, transform);

    uint16_t model = g_npc_models[0][kind];
    // The first index of g_npc_models picks the variant. States 2 and 4 are tested first, so their
    // variant wins over that of a hit, though not over that of a fall.
    if ((b->state == 2 || b->state == 4) && ch.state != STATE_FALL) {
        model = g_npc_models[2][kind];
    } else if (ch.state == STATE_HIT || ch.state == STATE_FALL) {
        model = g_npc_models[1][kind];
    } else if (ch.state == STATE_ALERT && pl->layer_count) {
        // The alert keeps the plain variant until its clip reaches the event time.
        float ev = chars_clip_event_time(k_npc_kinds[kind].clip_group,
                                         k_npc_state_clips[STATE_ALERT][k_npc_kinds[kind].table]);
        if (pl->layers[pl->layer_count - 1].time >= ev) model = g_npc_models[1][kind];
    }
    render_draw_params_t params = {};
    params.outline = (run->interaction_kind == 2 && run->interaction_target == i) ? 1.0f : 0.0f;
    render_submit_skinned(model, transform, &req, &params);
    if (b->carried_prop >= 0 && req.layer_count) draw_carried_loot(run, b, kind, &req, x, feet, z, yaw);
}

static void draw_lover(const chars_frame_input_t* in, float dt) {
    heist_run_t* run = in->run;
    const level_def_t* lv = run->level;
    if (!lv || lv->lover_prop < 0 || lv->lover_prop >= LEVEL_PROP_COUNT) return;
    npc_kind_t kind = chars_npc_kind_from_name((uint16_t)lv->lover_prop);
    chars_npc_load_model(kind);
    anim_player_t* pl = &g_chars.lover;
    // With an empty player the remembered state is voided, which forces a play below even if the
    // state has not changed.
    if (pl->layer_count == 0) g_chars.lover_state = -1;
    float x = lv->lover_seat_x, z = lv->lover_seat_z, yaw = lv->lover_seat_yaw, speed = 1.0f;
    int32_t state;
    if (in->intro_active && !in->intro_seated) {
        x = in->intro_lover[0], z = in->intro_lover[1], yaw = in->intro_lover[2];
        state = in->intro_lover[3] > 0.0f ? 1 : 0;
        speed = state_factor(kind, state, in->intro_lover[3]);
    } else if (in->intro_active) {
        state = 17;
    } else {
        state = (in->lover_cheer == 1 && run->in_start_room) ? 17 : 13;
    }
    if (state == g_chars.lover_state) {
        if (pl->layer_count) pl->layers[pl->layer_count - 1].speed = speed;
    } else {
        g_chars.lover_state = state;
        anim_player_play(pl, chars_npc_clip(kind, state), 0.15f, true, speed);
    }
    anim_player_advance(pl, dt);
    anim_pose_request_t req = {};
    anim_player_layers(pl, &req);
    float transform[16];
    chars_yaw_transform(x, 0.0f, z, yaw, 1.0f, transform);
    render_submit_skinned_pose(g_npc_models[0][kind], transform, &req, 0xFFFFFFFFu);
}

// A level without a lover also gives false, so false by itself does not mean that something is
// still loading.
uint8_t chars_lover_ready(const level_def_t* level) {
    if (!level || level->lover_prop < 0 || level->lover_prop >= LEVEL_PROP_COUNT) return false;
    npc_kind_t kind = chars_npc_kind_from_name((uint16_t)level->lover_prop);
    uint16_t model = g_npc_models[0][kind];
    if (!anim_model_ready(model)) return false;
    const anim_model_t* m = &g_anim_models[model];
    // An albedo of 0 means that the part has none, so it is not waited for.
    for (uint32_t p = 0; p < m->part_count && p < ANIM_MODEL_PARTS; p++)
        if (!ov_res_is_ready(m->parts[p].mesh) || (m->parts[p].albedo && !ov_res_is_ready(m->parts[p].albedo)))
            return false;
    // The walk of the level intro, its meeting's idle and the two ways he sits.
    static const int32_t k_states[4] = {0, 1, 13, 17};
    for (int32_t s : k_states)
        if (!(anim_clip_length(chars_npc_clip(kind, s)) > 0.0f)) return false;
    return true;
}

// NPCs past CHARS_NPC_PLAYERS have no player and are not drawn.
void chars_draw_npcs(const chars_frame_input_t* in, float dt) {
    int32_t count = std::min<int32_t>(in->run->npc_count, CHARS_NPC_PLAYERS);
    for (int32_t i = 0; i < count; i++) draw_npc(in, i, dt);
    draw_lover(in, dt);
}
