/*
 * Decides what the NPCs of a run do: guards patrol, spot the heroine, chase and strike, while
 * workers flee to a refuge or cower. npc_ai_update drives it. It takes positions and noises from
 * the caller, turns noises into alarms, runs one state rule per NPC and then eases the velocity
 * towards what the rule asked for. Effects on the world leave as queued commands and appended
 * events. Punches, hits, pick-ups and drops arrive between updates, change the NPC's state at once
 * and may queue commands that the next update hands out. npc_ai_init has to run first; a level it
 * refuses leaves zero NPCs, so the loops over them do nothing.
 */
#include "game/heist/npc_ai.h"

#include <cmath>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "game/heist/events.h"
#include "game/heist/rng.h"
#include "game/heist/run.h"

// The functions here that take a heist_run_t work on this one instance and use the run at most for
// its event list. Those that take an npc_ai_t work on whatever instance they are given.
npc_ai_t g_npc_ai;

static const float k_pi = 3.14159265358979f;

// Filled by position, so the order must match the fields of npc_ai_params_t. A field inserted in
// the middle of the struct shifts the values after it without a compile error.
static const npc_ai_params_t k_default_params = {
    0.3f,  0.1f,  0.5f,  0.2f, 3.2f, 3.4f, 1.6f,  0.2f, 1.2f, 0.6f, 1.5f, 60.0f, 0.35f, 1.0f,  0.9f,  0.45f,
    1.5f,  2.0f,  6.0f,  0.3f, 2.0f, 4.0f, 0.5f,  1.0f, 9.0f, 7.0f, 1.0f, 0.6f,  0.5f,  0.35f, 4.0f,  1.5f,
    4.0f,  0.45f, 4.0f,  1.2f, 2.0f, 4.5f, 8.0f,  3.0f, 3.0f, 2.5f, 5.0f, 0.5f,  1.5f,  0.6f,  2.0f,  6.0f,
    4.0f,  1.1f,  0.5f,  14.0f, 600.0f, 0.85f, 1.6f, 0.25f, 1.0f, 0.3f, 0.5f, 0.2f, 2.2f, 2.0f,
};

npc_ai_params_t npc_ai_default_params(void) { return k_default_params; }

// ---- small helpers --------------------------------------------------------------------

static nav_vec2_t v2(float x, float z) { return nav_vec2_t{x, z}; }
static nav_vec2_t pos_of(const npc_ai_npc_t* n) { return v2(n->pos[0], n->pos[1]); }
static float len2(float x, float z) { return std::sqrt(x * x + z * z); }
static float minf(float a, float b) { return a < b ? a : b; }
static float maxf(float a, float b) { return a > b ? a : b; }
static bool finite2(float x, float z) { return std::isfinite(x) && std::isfinite(z); }

// Wraps into -pi to pi. fmod keeps the sign of its first argument, hence the extra 2 pi for
// negative remainders. For 3.5 the sum 6.64 leaves 0.36, which becomes -2.78, the same direction.
// A non-finite angle becomes 0 so that it can't spread through the headings.
static float wrap_angle(float a) {
    if (!std::isfinite(a)) return 0.0f;
    a = std::fmod(a + k_pi, 2.0f * k_pi);
    if (a < 0) a += 2.0f * k_pi;
    return a - k_pi;
}

// The states in which an NPC neither steers nor can be struck. Staggered and getting up don't
// count, so a guard can be knocked down again while rising.
static bool is_out(uint8_t state) { return state == NPC_DOWN || state == NPC_CARRIED || state == NPC_HIDDEN; }
static bool is_guard(const npc_ai_npc_t* n) { return n->kind == 1 || n->kind == 2; }

// An index out of range, such as the -1 rect_room gives for a position outside the rectangles,
// yields a fixed record instead of a read outside rooms[].
static npc_ai_level_room_t room_info(const npc_ai_t* ai, int32_t room) {
    if (room < 0 || room >= ai->room_count) return npc_ai_level_room_t{1, 0, 255};
    return ai->rooms[room];
}

static int32_t rect_room(const npc_ai_t* ai, int32_t rect) {
    return rect >= 0 && rect < ai->nav.rect_count ? ai->nav.rects[rect].room : -1;
}

static float next_random(npc_ai_t* ai) { return rng_float(&ai->rng); }

// The clock restarts only on a change of animation, which lets the state rules call this on each
// tick without freezing the clip at its first frame.
static void set_anim(npc_ai_npc_t* n, uint8_t anim) {
    if (n->anim == anim) return;
    n->anim = anim;
    n->anim_time = 0;
}

// Picks the clip from the actual velocity, not the desired one, so an NPC that is still speeding
// up walks before it runs.
static void gait(const npc_ai_t* ai, npc_ai_npc_t* n) {
    float s = len2(n->vel[0], n->vel[1]);
    set_anim(n, s < ai->params.walk_threshold ? NPC_ANIM_IDLE : s < ai->params.run_threshold ? NPC_ANIM_WALK : NPC_ANIM_RUN);
}

// Leaves n->timer alone. Callers that need a countdown set it afterwards, and npc_ai_pick_up
// relies on the old value surviving.
static void enter(npc_ai_npc_t* n, uint8_t state) {
    n->state = state;
    n->state_time = 0;
}

static void push_event(const npc_ai_events_t* ev, uint8_t kind, int16_t arg, float x, float y, float z, float value) {
    if (!ev || !ev->events || !ev->count) return;
    const float pos[3] = {x, y, z};
    heist_event_append(ev->events, ev->count, kind, 0, arg, pos, value);
}

// A full queue drops the command silently. The position is copied at the moment of the call, so
// later movement in the same tick doesn't change what the command reports.
static void add_command(npc_ai_t* ai, uint8_t kind, int32_t index, float value, float vx, float vz) {
    if (ai->command_count >= NPC_AI_MAX_COMMANDS) return;
    const npc_ai_npc_t* n = &ai->npcs[index];
    ai->commands[ai->command_count++] =
        npc_ai_command_t{kind, 0, (int16_t)index, n->post_room, 0, value, n->pos[0], n->pos[1], vx, vz};
}

// Without a callback every line counts as clear; with one, 0 means clear.
static bool sight_clear(const npc_ai_t* ai, nav_vec2_t from, nav_vec2_t to, int32_t mode) {
    return !ai->sight || ai->sight(ai->sight_user, from, to, mode) == 0;
}

static nav_vec2_t player_pos(const npc_ai_t* ai) { return v2(ai->player_x, ai->player_z); }

void npc_ai_turn_toward(float rate_deg, npc_ai_npc_t* n, float target, float dt) {
    float diff = wrap_angle(target - n->heading);
    float step = rate_deg * k_pi / 180.0f * dt;
    if (diff > step) diff = step;
    if (diff < -step) diff = -step;
    n->heading = wrap_angle(n->heading + diff);
}

// Headings are atan2(dx, dz): 0 faces +z and the facing vector is (sin, cos). The strike cone and
// the backstep in guard_rule depend on the same convention. A point at the NPC's own position has
// no direction, so the heading stays.
static void turn_to_point(const npc_ai_t* ai, npc_ai_npc_t* n, nav_vec2_t p, float dt) {
    float dx = p.x - n->pos[0], dz = p.z - n->pos[1];
    if (dx * dx + dz * dz < 1e-10f) return;
    npc_ai_turn_toward(ai->params.turn_rate_deg, n, std::atan2(dx, dz), dt);
}

static float chase_speed(const npc_ai_t* ai, const npc_ai_npc_t* n) {
    return n->kind == 2 ? ai->params.senior_chase_speed : ai->params.guard_chase_speed;
}

static float kind_toughness(const npc_ai_t* ai, const npc_ai_npc_t* n) {
    if (n->kind == 1) return ai->params.guard_toughness;
    if (n->kind == 2) return ai->params.senior_toughness;
    return 1.0f;
}

// ---- init -----------------------------------------------------------------------------

int32_t npc_ai_init(npc_ai_t* ai, const npc_ai_level_t* lv, const npc_ai_params_t* params, uint32_t seed) {
    // Resets the whole AI, then copies the level in, so the description needn't outlive the call.
    // Returns 1 on success and 0 when a count doesn't fit.
    OV_CHECK(ai && lv, "npc_ai_init: null AI or level description");
    std::memset(ai, 0, sizeof(*ai));
    ai->params = params ? *params : k_default_params;
    // A zero seed is replaced by a fixed nonzero one, so an unseeded start is repeatable too.
    ai->rng = seed ? seed : 0x9E3779B9u;
    nav_init(&ai->nav, ai->params.radius, ai->params.clearance_margin);
    // The counts are checked before anything is copied, because the loops and memcpy calls below
    // trust them against fixed-size arrays. On a refusal npc_count is still 0 from the memset,
    // which is what keeps the NPCs idle.
    struct {
        int32_t count, cap;
        const char* what;
    } caps[] = {{lv->rect_count, NAV_MAX_RECTS, "rectangles"},   {lv->portal_count, NAV_MAX_PORTALS, "portals"},
                {lv->room_count, NPC_AI_MAX_ROOMS, "rooms"},     {lv->npc_count, NPC_AI_MAX_NPCS, "NPCs"},
                {lv->spot_count, NPC_AI_MAX_SPOTS, "hiding spots"}, {lv->obstacle_count, NAV_MAX_OBSTACLES, "obstacles"},
                {lv->patrol_count, NPC_AI_MAX_PATROL, "patrol points"}};
    for (const auto& c : caps) {
        if (c.count < 0 || c.count > c.cap) {
            ov_log(OV_LOG_ERROR, "core", "npc_ai_init: %d %s over the capacity of %d -- the NPCs stay idle", c.count,
                   c.what, c.cap);
            nav_init(&ai->nav, ai->params.radius, ai->params.clearance_margin);
            return 0;
        }
    }
    nav_build(&ai->nav, lv, ai->params.radius, ai->params.clearance_margin);
    ai->room_count = lv->room_count;
    std::memcpy(ai->rooms, lv->rooms, sizeof(ai->rooms[0]) * (size_t)lv->room_count);
    ai->start_room = lv->start_room;
    ai->exit_x = lv->exit_x, ai->exit_z = lv->exit_z, ai->exit_nx = lv->exit_nx, ai->exit_nz = lv->exit_nz;
    ai->spot_count = lv->spot_count;
    for (int32_t i = 0; i < lv->spot_count; i++) {
        ai->spots[i][0] = lv->spots[i][0];
        ai->spots[i][1] = lv->spots[i][1];
        ai->spot_timers[i] = ai->params.spot_knock_min;
    }
    ai->patrol_count = lv->patrol_count;
    std::memcpy(ai->patrol, lv->patrol, sizeof(ai->patrol[0]) * (size_t)lv->patrol_count);
    // Until the first update brings a finite position, the heroine counts as standing at the exit
    // in the start room. This needs the navigation built above.
    ai->player_rect = nav_room_at(&ai->nav, v2(ai->exit_x, ai->exit_z), -1);
    ai->player_room = ai->start_room;
    ai->player_x = ai->exit_x, ai->player_z = ai->exit_z;

    // Sideways offsets for guards whose posts share a zone, so they don't run on one line or stand
    // on one spot. The first takes -0.5 of the spread, the second 0.5, the third the middle; the
    // sixth starts over at -0.5.
    static const float k_spread[5] = {-0.5f, 0.5f, 0.0f, -0.25f, 0.25f};
    ai->npc_count = lv->npc_count;
    for (int32_t i = 0; i < lv->npc_count; i++) {
        const npc_ai_level_npc_t* e = &lv->npcs[i];
        npc_ai_npc_t* n = &ai->npcs[i];
        float x = std::isfinite(e->x) ? e->x : 0.0f, z = std::isfinite(e->z) ? e->z : 0.0f;
        n->pos[0] = n->prev_pos[0] = n->home_pos[0] = x;
        n->pos[1] = n->prev_pos[1] = n->home_pos[1] = z;
        n->heading = n->home_heading = wrap_angle(e->heading);
        n->post_room = e->room;
        n->kind = e->kind;
        n->rect = n->target_rect = (int16_t)nav_room_at(&ai->nav, pos_of(n), -1);
        n->path_slot = -1;
        n->takes_props = e->takes_props;
        // Negative means no notice is pending. Zero or more is a countdown that npc_ai_update runs
        // until the guard spots the heroine.
        n->notice_timer = -1;
        n->hide_spot = NPC_AI_NO_SPOT;
        n->anim = NPC_ANIM_IDLE;
        // A route needs two points and must lie inside the copied patrol table. Otherwise
        // patrol_count stays 0 and npc_ai_patrol_step keeps the NPC at its spawn position instead.
        if (e->patrol_count >= 2 && (int32_t)e->patrol_first + e->patrol_count <= ai->patrol_count) {
            n->patrol_first = e->patrol_first;
            n->patrol_count = e->patrol_count;
            n->patrol_wait = ai->patrol[e->patrol_first].wait;
        }
        if (is_guard(n)) {
            n->toughness = kind_toughness(ai, n);
            n->state = NPC_PATROL;
            uint8_t zone = room_info(ai, n->post_room).zone;
            int32_t same = 0;
            // Counts only guards with a lower index, which are already filled in at this point.
            // The offset therefore depends on the order of the NPCs in the level.
            for (int32_t j = 0; j < i; j++)
                if (is_guard(&ai->npcs[j]) && room_info(ai, ai->npcs[j].post_room).zone == zone) same++;
            n->offset = ai->params.spread * k_spread[same % 5];
        } else {
            n->toughness = 1.0f;
            n->state = NPC_IDLE;
            // Draws one random number per worker from the shared generator, so adding or
            // reordering workers changes the draws that follow.
            n->offset = ai->params.spread * (next_random(ai) - 0.5f);
        }
    }
    return 1;
}

int32_t npc_ai_count(const npc_ai_t* ai) { return ai ? ai->npc_count : 0; }

// Returns null for a bad index, including -1, and the functions that take an index from outside
// lean on that instead of checking the range themselves.
npc_ai_npc_t* npc_ai_npc(npc_ai_t* ai, int32_t index) {
    if (!ai || index < 0 || index >= ai->npc_count) return nullptr;
    return &ai->npcs[index];
}

npc_nav_t* npc_ai_nav(npc_ai_t* ai) { return ai ? &ai->nav : nullptr; }

// A worker with a prop looks for other kinds of rooms than one without, so a change throws the
// current refuge away and forces a new search. An unchanged flag must return early, or repeated
// calls would restart the search each time.
void npc_ai_set_carrying(npc_ai_t* ai, int32_t index, uint8_t flag) {
    npc_ai_npc_t* n = npc_ai_npc(ai, index);
    if (!n || n->carrying == flag) return;
    n->carrying = flag;
    n->target_set = 0;
    n->replan_timer = 0;
}

// ---- actions on NPCs ------------------------------------------------------------------

static void add_noise(npc_ai_t* ai, float x, float z, uint8_t type) {
    // Noises raised here wait for the next npc_ai_update, which moves them into its own list.
    // Noises beyond the capacity are dropped.
    if (ai->noise_count >= NPC_AI_MAX_NOISES) return;
    ai->noises[ai->noise_count++] = npc_noise_t{x, z, type};
}

// Puts the NPC down from whatever state it is in, so a call on one already down restarts its
// knockout time; the callers here filter with is_out first. Guards get a time by kind. Workers get
// -1, which worker_rule doesn't count down, so they stay down.
void npc_ai_knock_down(npc_ai_t* ai, int32_t index, nav_vec2_t dir, float force, const npc_ai_events_t* events) {
    npc_ai_npc_t* n = npc_ai_npc(ai, index);
    if (!n) return;
    enter(n, NPC_DOWN);
    n->timer = n->kind == 1 ? ai->params.guard_knockout_time : n->kind == 2 ? ai->params.senior_knockout_time : -1.0f;
    n->toughness = 0;
    n->vel[0] = n->vel[1] = 0;
    n->notice_timer = -1;
    n->unstick_timer = 0;
    push_event(events, HEIST_EV_NPC_DOWN, n->kind, n->pos[0], 0.0f, n->pos[1], force);
    float l = len2(dir.x, dir.z);
    // The push grows with the force up to a cap. With 0.5 per unit and a cap of 2, a force of 3
    // gives 1.5 and a force of 6 gives 2. A direction of zero length gives no push instead of a
    // division by zero.
    float k = minf(force * ai->params.knockback_per_force, ai->params.knockback_max);
    float kx = l > 1e-6f ? dir.x / l * k : 0.0f, kz = l > 1e-6f ? dir.z / l * k : 0.0f;
    add_command(ai, NPC_CMD_KNOCKED_DOWN, index, 0, kx, kz);
    if (n->carrying) {
        n->carrying = 0;
        add_command(ai, NPC_CMD_DROP_PROP, index, 0, kx, kz);
    }
    // The fall is itself a noise, so at the next update idle workers nearby can take alarm.
    add_noise(ai, n->pos[0], n->pos[1], NPC_NOISE_NPC_DOWN);
}

static void stagger(npc_ai_npc_t* n, float time) {
    // A second hit during a stagger keeps the state from before the first one. guard_rule needs it
    // at the end to choose between returning and chasing, and it would be lost if NPC_STAGGERED
    // were stored here.
    if (n->state != NPC_STAGGERED) n->prev_state = n->state;
    enter(n, NPC_STAGGERED);
    n->timer = time;
}

static npc_ai_events_t run_events(heist_run_t* run) { return npc_ai_events_t{run->events, &run->event_count}; }

// Picks one target among the NPCs in reach, in the cone and in clear sight, and applies the damage
// to that one. Returns its index or -1; outcome may be null.
int32_t npc_ai_strike(heist_run_t* run, nav_vec2_t from, nav_vec2_t dir, float reach, float cone_deg, float damage,
                      int32_t* outcome) {
    OV_CHECK(run, "npc_ai_strike: run is null");
    npc_ai_t* ai = &g_npc_ai;
    float l = len2(dir.x, dir.z);
    // With no direction the dot product is 0 for NPCs more than a millimetre away, so a cone under
    // 90 degrees then rejects them.
    dir = l < 1e-6f ? v2(0, 0) : v2(dir.x / l, dir.z / l);
    float c0 = std::cos(cone_deg * k_pi / 180.0f);
    int32_t best = -1;
    float best_score = 0;
    if (finite2(from.x, from.z)) {
        for (int32_t i = 0; i < ai->npc_count; i++) {
            const npc_ai_npc_t* n = &ai->npcs[i];
            if (is_out(n->state)) continue;
            float dx = n->pos[0] - from.x, dz = n->pos[1] - from.z, d = len2(dx, dz);
            if (d > ai->params.radius + reach) continue;
            // At nearly zero distance the division would blow up, so an NPC at the striker's own
            // position counts as straight ahead.
            float c = d <= 0.001f ? 1.0f : (dx * dir.x + dz * dir.z) / d;
            if (c < c0) continue;
            if (!sight_clear(ai, from, pos_of(n), 0)) continue;
            // The lower score wins: distance plus a penalty for being off the axis. An NPC 1.0 m
            // straight ahead scores 1.0 and beats one at 0.8 m but 60 degrees aside, which scores
            // 0.8 + 0.5 = 1.3.
            float score = d + (1.0f - c);
            if (best < 0 || score < best_score) best = i, best_score = score;
        }
    }
    int32_t result = 0;
    if (best >= 0) {
        npc_ai_npc_t* n = &ai->npcs[best];
        npc_ai_events_t ev = run_events(run);
        if (is_guard(n)) n->toughness -= damage;
        // A guard with toughness 2 hit for 1 staggers at the first punch and falls at the second.
        // The small threshold keeps a rounding remainder from buying an extra punch. Workers have
        // no toughness to wear down and fall at once.
        if (is_guard(n) && n->toughness > 0.0001f) {
            stagger(n, ai->params.stagger_time_punch);
            result = 1;
        } else {
            npc_ai_knock_down(ai, best, dir, ai->params.punch_knock_force, &ev);
            result = 3;
        }
    }
    if (outcome) *outcome = result;
    return best;
}

int32_t npc_ai_hit_by_object(heist_run_t* run, int32_t index, float speed, bool heavy, nav_vec2_t dir, bool from_npc) {
    OV_CHECK(run, "npc_ai_hit_by_object: run is null");
    npc_ai_t* ai = &g_npc_ai;
    npc_ai_npc_t* n = npc_ai_npc(ai, index);
    // Written as a negated >= so that a NaN speed is rejected too. Returns 0 when ignored, 2 for a
    // stagger and 3 for a knockdown. Unlike a punch, a hit that staggers takes no toughness.
    if (!n || is_out(n->state) || !(speed >= ai->params.min_hit_speed)) return 0;
    if (from_npc || n->kind == 0 || (heavy && speed >= ai->params.heavy_knock_speed)) {
        npc_ai_events_t ev = run_events(run);
        npc_ai_knock_down(ai, index, dir, speed, &ev);
        return 3;
    }
    stagger(n, ai->params.stagger_time_hit);
    return 2;
}

bool npc_ai_pick_up(heist_run_t* run, int32_t index) {
    OV_CHECK(run, "npc_ai_pick_up: run is null");
    npc_ai_npc_t* n = npc_ai_npc(&g_npc_ai, index);
    // Only a guard lying down can be lifted. The knockout timer carries on from its current value,
    // so one picked up with 20 seconds left and carried for 5 has 15 left when dropped.
    if (!n || !is_guard(n) || n->state != NPC_DOWN) return false;
    enter(n, NPC_CARRIED);
    return true;
}

void npc_ai_drop(heist_run_t* run, int32_t index, nav_vec2_t p) {
    OV_CHECK(run, "npc_ai_drop: run is null");
    npc_ai_t* ai = &g_npc_ai;
    npc_ai_npc_t* n = npc_ai_npc(ai, index);
    if (!n || n->state != NPC_CARRIED) return;
    // Sets the state without enter() on purpose of the clock: state_time begins at fall_time, so
    // guard_rule shows the lying clip at once instead of playing the fall again. The knockout
    // timer is kept. A non-finite drop point leaves the old position.
    n->state = NPC_DOWN;
    n->state_time = ai->params.fall_time;
    if (finite2(p.x, p.z)) {
        n->pos[0] = p.x, n->pos[1] = p.z;
        n->rect = (int16_t)nav_room_at(&ai->nav, p, n->rect);
    }
}

bool npc_ai_hide(heist_run_t* run, int32_t index, int32_t spot) {
    OV_CHECK(run, "npc_ai_hide: run is null");
    npc_ai_t* ai = &g_npc_ai;
    npc_ai_npc_t* n = npc_ai_npc(ai, index);
    // A refusal changes nothing, so the caller can still drop the body. guard_rule doesn't count
    // the knockout timer in NPC_HIDDEN, so a hidden guard doesn't wake up.
    if (!n || !is_guard(n) || (n->state != NPC_DOWN && n->state != NPC_CARRIED)) return false;
    if (spot < 0 || spot >= ai->spot_count) return false;
    enter(n, NPC_HIDDEN);
    n->hide_spot = (uint8_t)spot;
    n->pos[0] = ai->spots[spot][0], n->pos[1] = ai->spots[spot][1];
    n->vel[0] = n->vel[1] = 0;
    // Restarts the wait before the next knock. It is kept per spot, so a second body put into the
    // same spot restarts it as well.
    ai->spot_timers[spot] = ai->params.spot_knock_min;
    npc_ai_events_t ev = run_events(run);
    push_event(&ev, HEIST_EV_NPC_HIDDEN, n->kind, n->pos[0], 1.0f, n->pos[1], 0);
    return true;
}

float npc_ai_down_time(heist_run_t* run, int32_t index) {
    OV_CHECK(run, "npc_ai_down_time: run is null");
    const npc_ai_npc_t* n = npc_ai_npc(&g_npc_ai, index);
    // For a fallen worker this returns the -1 set by npc_ai_knock_down, meaning no end; 0 means
    // the NPC isn't lying or carried.
    if (!n || (n->state != NPC_DOWN && n->state != NPC_CARRIED)) return 0;
    return n->timer;
}

void npc_ai_alert_all(npc_ai_t* ai) {
    // The flag makes this a one-time switch: a second call returns early, so it can't pull guards
    // out of a later state.
    if (!ai || ai->all_alerted) return;
    ai->all_alerted = 1;
    for (int32_t i = 0; i < ai->npc_count; i++) {
        npc_ai_npc_t* n = &ai->npcs[i];
        if (!is_guard(n)) continue;
        switch (n->state) {
        // These states run to their end first. Wind-up leads to the strike and the strike back to
        // the chase, while stagger and getting up read all_alerted when they finish and then
        // choose the chase.
        case NPC_WINDUP: case NPC_STRIKE: case NPC_STAGGERED: case NPC_DOWN:
        case NPC_GETTING_UP: case NPC_CARRIED: case NPC_HIDDEN:
            continue;
        default:
            enter(n, NPC_CHASE);
            n->notice_timer = -1;
        }
    }
}

void npc_ai_apply_move(npc_ai_t* ai, int32_t index, nav_vec2_t v, float dt) {
    npc_ai_npc_t* n = npc_ai_npc(ai, index);
    // Replaces the velocity that npc_ai_update chose, for a caller that steers around something.
    // Meant for NPCs that still steer; a non-finite velocity leaves the old one in place.
    if (!n || !finite2(v.x, v.z) || is_out(n->state)) return;
    n->vel[0] = v.x, n->vel[1] = v.z;
    // Relies on idle and walk not being numbered above run. An NPC in another clip, such as a
    // wind-up, takes the new velocity but keeps its heading and animation.
    if (n->anim > NPC_ANIM_RUN) return;
    if (len2(v.x, v.z) > 0.1f) npc_ai_turn_toward(ai->params.turn_rate_deg, n, std::atan2(v.x, v.z), dt);
    gait(ai, n);
}

// ---- guards ---------------------------------------------------------------------------

static bool zone_sight(const npc_ai_t* ai, const npc_ai_npc_t* n) {
    // The zone comes from the guard's post, not from where it stands now, and neither distance nor
    // facing matters. A guard lured into another zone therefore still watches its own. In the
    // start area the heroine can't be seen.
    if (ai->player_in_start) return false;
    uint8_t zone = room_info(ai, n->post_room).zone;
    if (zone == 255 || ai->player_room < 0 || room_info(ai, ai->player_room).zone != zone) return false;
    return sight_clear(ai, pos_of(n), player_pos(ai), 0);
}

void npc_ai_spot_player(npc_ai_t* ai, int32_t index, const npc_ai_events_t* events) {
    npc_ai_npc_t* n = npc_ai_npc(ai, index);
    if (!n) return;
    enter(n, NPC_SPOTTED);
    n->timer = ai->params.spot_time;
    n->notice_timer = -1;
    push_event(events, HEIST_EV_SPOTTED, n->kind, n->pos[0], ai->params.event_height, n->pos[1], 0);
    // Other calm guards of the zone get a delayed notice, and when it runs out they spot her
    // without a sight test of their own. A notice already running isn't restarted, so several
    // sightings in a row can't keep pushing it back.
    uint8_t zone = room_info(ai, n->post_room).zone;
    if (zone == 255) return;
    for (int32_t j = 0; j < ai->npc_count; j++) {
        npc_ai_npc_t* o = &ai->npcs[j];
        if (j == index || !is_guard(o) || room_info(ai, o->post_room).zone != zone || o->notice_timer >= 0) continue;
        if (o->state == NPC_PATROL || o->state == NPC_RETURN) o->notice_timer = ai->params.notice_delay;
    }
}

static int32_t rect_at(const npc_ai_t* ai, nav_vec2_t p, int32_t hint) { return nav_room_at(&ai->nav, p, hint); }

static nav_vec2_t move_to(npc_ai_t* ai, int32_t i, nav_vec2_t target, float speed, bool spread, int32_t* found) {
    int32_t tr = rect_at(ai, target, -1);
    return npc_ai_move_to(ai, i, tr, target, speed, spread, found);
}

// Entering return: the cheapest patrol point becomes the one to walk back to.
static void enter_return(npc_ai_t* ai, int32_t i) {
    npc_ai_npc_t* n = &ai->npcs[i];
    enter(n, NPC_RETURN);
    // Without a route home_pos is still the spawn position, and the guard walks back there.
    if (n->patrol_count <= 1) return;
    int32_t best = 0;
    float best_cost = 0;
    for (int32_t k = 0; k < n->patrol_count; k++) {
        const npc_ai_level_patrol_t* p = &ai->patrol[n->patrol_first + k];
        nav_vec2_t pt = v2(p->x, p->z);
        // Compares path costs, not straight lines, so a point just behind a wall doesn't win. The
        // first point is taken unconditionally, which leaves a valid index even if no point can be
        // reached.
        float c = nav_path_cost(&ai->nav, n->rect, pos_of(n), rect_at(ai, pt, -1), pt);
        if (k == 0 || c < best_cost) best = k, best_cost = c;
    }
    n->patrol_index = (uint16_t)best;
    n->home_pos[0] = ai->patrol[n->patrol_first + best].x;
    n->home_pos[1] = ai->patrol[n->patrol_first + best].z;
}

nav_vec2_t npc_ai_exit_post(npc_ai_t* ai, int32_t i) {
    OV_CHECK(ai && i >= 0 && i < ai->npc_count, "npc_ai_exit_post: bad AI or NPC %d", i);
    const npc_ai_params_t* P = &ai->params;
    const float offset = ai->npcs[i].offset;
    // Steps from the door along its normal, then sideways along the perpendicular (-nz, nx). A
    // door at (10, 0) with normal (0, 1), a distance of 2 and an offset of 0.4 gives (9.4, 2). The
    // per-guard offset keeps guards side by side.
    nav_vec2_t t = v2(ai->exit_x + ai->exit_nx * P->exit_guard_distance - ai->exit_nz * 1.5f * offset,
                      ai->exit_z + ai->exit_nz * P->exit_guard_distance + ai->exit_nx * 1.5f * offset);
    // The post is arithmetic off the exit door; on the research floor it fell inside a lobby turnstile.
    return nav_walkable_near(&ai->nav, rect_at(ai, t, -1), t, P->radius);
}

nav_vec2_t npc_ai_patrol_step(npc_ai_t* ai, int32_t i, float speed, float dt, bool* moving) {
    // Shared by patrolling guards and idle workers. Returns the desired velocity; moving is false
    // while the NPC waits, so the caller doesn't turn it towards its leftover drift.
    npc_ai_npc_t* n = &ai->npcs[i];
    int32_t found;
    *moving = false;
    if (n->patrol_count > 1) {
        const npc_ai_level_patrol_t* p = &ai->patrol[n->patrol_first + n->patrol_index];
        nav_vec2_t pt = v2(p->x, p->z);
        if (nav_distance(pos_of(n), pt) <= ai->params.arrive_radius) {
            // The wait counts only within the arrival radius, so an NPC pushed away walks back and
            // waits out the rest. On leaving, the index wraps (point 2 of three leads to 0) and
            // the wait of the next point is loaded in advance.
            n->patrol_wait -= dt;
            if (n->patrol_wait <= 0) {
                n->patrol_index = (uint16_t)((n->patrol_index + 1) % n->patrol_count);
                n->patrol_wait = ai->patrol[n->patrol_first + n->patrol_index].wait;
            }
            return v2(0, 0);
        }
        *moving = true;
        return move_to(ai, i, pt, speed, false, &found);
    }
    nav_vec2_t home = v2(n->home_pos[0], n->home_pos[1]);
    if (nav_distance(pos_of(n), home) <= 0.4f) {
        npc_ai_turn_toward(ai->params.turn_rate_deg, n, n->home_heading, dt);
        return v2(0, 0);
    }
    *moving = true;
    return move_to(ai, i, home, speed, false, &found);
}

// For a guard, target_set means it has stopped walking and holds. A nonzero far sets it from the
// start, so a guard too far from the point stays where it is and only turns. In worker_rule the
// same field means that a refuge has been chosen.
static void enter_guard_point(npc_ai_npc_t* n, nav_vec2_t at, int32_t rect, float hold, uint8_t far) {
    enter(n, NPC_GUARD_POINT);
    n->timer = hold;
    n->target_pos[0] = at.x, n->target_pos[1] = at.z;
    n->target_rect = (int16_t)rect;
    n->target_far = n->target_set = far;
}

static void enter_getting_up(npc_ai_t* ai, npc_ai_npc_t* n, const npc_ai_events_t* events) {
    enter(n, NPC_GETTING_UP);
    n->timer = ai->params.getup_time;
    // The knockdown left toughness at 0; without this the next punch would fell the guard again
    // whatever its damage.
    n->toughness = kind_toughness(ai, n);
    push_event(events, HEIST_EV_NPC_GETTING_UP, n->kind, n->pos[0], 0.5f, n->pos[1], 0);
}

// The state rule of a guard: desired velocity, and whether it faces its movement.
static nav_vec2_t guard_rule(npc_ai_t* ai, int32_t i, float dt, bool* face, const npc_ai_events_t* events) {
    // Transitions return a zero velocity for the tick, so velocity_step brakes the guard within
    // its acceleration instead of stopping it dead. The new state's case runs from the next update
    // on.
    npc_ai_npc_t* n = &ai->npcs[i];
    const npc_ai_params_t* P = &ai->params;
    nav_vec2_t me = pos_of(n), pl = player_pos(ai);
    nav_vec2_t none = v2(0, 0);
    int32_t found = 0;
    *face = false;
    switch (n->state) {
    case NPC_PATROL: {
        if (zone_sight(ai, n)) {
            npc_ai_spot_player(ai, i, events);
            return none;
        }
        bool moving;
        nav_vec2_t v = npc_ai_patrol_step(ai, i, P->patrol_speed, dt, &moving);
        *face = moving;
        gait(ai, n);
        return v;
    }
    case NPC_SPOTTED:
        turn_to_point(ai, n, pl, dt);
        set_anim(n, NPC_ANIM_ALERT);
        n->timer -= dt;
        if (n->timer <= 0) enter(n, NPC_CHASE);
        return none;
    case NPC_CHASE: {
        float d = nav_distance(me, pl);
        // Tested before the wind-up, so a guard next to her breaks off once she reaches the start
        // room. It then guards the exit instead.
        if (ai->player_in_start || ai->player_room == ai->start_room) {
            nav_vec2_t t = npc_ai_exit_post(ai, i);
            uint8_t far = nav_distance(me, t) > P->exit_far_distance;
            enter_guard_point(n, t, rect_at(ai, t, -1), P->exit_hold_time, far);
            return none;
        }
        if (d < P->windup_range && sight_clear(ai, me, pl, 0)) {
            enter(n, NPC_WINDUP);
            n->timer = P->windup_time;
            // The heading snaps to her here and stays fixed through the wind-up. That is what lets
            // her sidestep the blow, since the cone is measured from this heading.
            n->heading = wrap_angle(std::atan2(pl.x - me.x, pl.z - me.z));
            push_event(events, HEIST_EV_WIND_UP, n->kind, me.x, P->event_height, me.z, 0);
            return none;
        }
        // Aims ahead of her, less so when close. With a chase_lead of 0.6, a distance of 1.5 gives
        // 0.3 seconds, so at 2 m/s the aim is 0.6 m in front of her; from 3 m on the full lead
        // applies.
        float lead = minf(d / 3.0f, 1.0f) * P->chase_lead;
        nav_vec2_t pred = v2(pl.x + ai->player_vx * lead, pl.z + ai->player_vz * lead);
        // The predicted point is used only if it is walkable within her own rectangle, because
        // that rectangle is passed on as the target's. Otherwise the guard heads for where she
        // stands.
        nav_vec2_t target = nav_walkable(&ai->nav, ai->player_rect, pred, P->radius) ? pred : pl;
        nav_vec2_t v = npc_ai_move_to(ai, i, ai->player_rect, target, chase_speed(ai, n), true, &found);
        if (found) {
            *face = true;
            gait(ai, n);
            return v;
        }
        // No way to her: hold the reachable point nearest to her.
        uint8_t flags[NAV_MAX_RECTS];
        // Clamps her position into each reachable rectangle, with a margin for the guard's body,
        // and keeps the closest result. Starting from the guard's own position means it stays put
        // if no rectangle is reachable.
        nav_reachable(&ai->nav, n->rect, flags);
        nav_vec2_t best = me;
        int32_t best_rect = n->rect;
        float best_d = NAV_FAR;
        for (int32_t r = 0; r < ai->nav.rect_count; r++) {
            if (!flags[r]) continue;
            nav_vec2_t c = nav_clamp(&ai->nav, r, pl, P->radius + 0.1f);
            float dc = nav_distance(c, pl);
            if (dc < best_d) best_d = dc, best = c, best_rect = r;
        }
        enter_guard_point(n, best, best_rect, P->exit_hold_time, 0);
        return none;
    }
    case NPC_WINDUP:
        set_anim(n, NPC_ANIM_WINDUP);
        n->timer -= dt;
        if (n->timer <= 0) {
            // Reach, cone and sight are tested once, when the wind-up ends. With heading 0 (facing
            // +z) and her at dx = 1, dz = 1 the cosine is 0.71, which lies within a 60 degree
            // cone, whose limit is 0.5.
            float dx = pl.x - me.x, dz = pl.z - me.z, d = len2(dx, dz);
            float c = d > 1e-6f ? (std::sin(n->heading) * dx + std::cos(n->heading) * dz) / d : 1.0f;
            bool in_reach = !ai->player_in_start && d <= P->strike_reach && c >= std::cos(P->strike_cone_deg * k_pi / 180.0f);
            if (in_reach && sight_clear(ai, me, pl, 0)) {
                float ux = d > 1e-6f ? dx / d : 0.0f, uz = d > 1e-6f ? dz / d : 0.0f;
                add_command(ai, NPC_CMD_STRIKE, i, n->kind == 2 ? P->senior_damage : P->guard_damage, ux, uz);
            }
            // Entered whether or not the blow landed, so a miss costs the guard the same recovery.
            enter(n, NPC_STRIKE);
            n->timer = P->recover_time;
        }
        return none;
    case NPC_STRIKE: {
        nav_vec2_t v = none;
        // The recovery has three phases measured by state_time: the blow, a step back against the
        // heading, then turning to face her. face stays false so that velocity_step doesn't turn
        // the guard round to the direction it backs into. The timer ends the state whichever phase
        // is running.
        if (n->state_time < P->strike_time) {
            set_anim(n, NPC_ANIM_BLOW);
        } else if (n->state_time < P->strike_time + P->backstep_time) {
            set_anim(n, NPC_ANIM_WALK);
            v = v2(-P->backstep_speed * std::sin(n->heading), -P->backstep_speed * std::cos(n->heading));
        } else {
            turn_to_point(ai, n, pl, dt);
            set_anim(n, NPC_ANIM_IDLE);
        }
        n->timer -= dt;
        if (n->timer <= 0) {
            enter(n, NPC_CHASE);
            return none;
        }
        return v;
    }
    case NPC_GUARD_POINT: {
        nav_vec2_t t = v2(n->target_pos[0], n->target_pos[1]);
        nav_vec2_t v = none;
        if (!n->target_set) {
            if (nav_distance(me, t) <= 1.5f * P->arrive_radius) {
                n->target_set = 1;
            } else {
                // Walks at 0.6 of chase speed. If no way is found, the guard counts as arrived and
                // holds where it is, or it would wait for an arrival that can't come.
                v = npc_ai_move_to(ai, i, n->target_rect, t, 0.6f * chase_speed(ai, n), false, &found);
                if (!found) n->target_set = 1;
                *face = true;
            }
        }
        if (n->target_set) {
            v = none;
            *face = false;
            nav_vec2_t exit = v2(ai->exit_x, ai->exit_z);
            turn_to_point(ai, n, (ai->player_in_start || ai->player_room == ai->start_room) ? exit : pl, dt);
            // The hold time runs only after arrival, so a long walk doesn't use it up.
            n->timer -= dt;
        }
        bool out_of_start = !ai->player_in_start && ai->player_room != ai->start_room;
        // After the general alert a guard resumes the chase as soon as she is out of the start
        // room, without waiting out the hold. The state_time test also frees one still walking
        // after exit_hold_time. Before the alert it returns to its route when the timer ends.
        if (out_of_start && ai->all_alerted && (n->target_set || n->state_time > P->exit_hold_time)) {
            enter(n, NPC_CHASE);
            return none;
        }
        if (!ai->all_alerted && n->target_set && n->timer <= 0) {
            enter_return(ai, i);
            return none;
        }
        gait(ai, n);
        return v;
    }
    case NPC_RETURN: {
        if (zone_sight(ai, n)) {
            npc_ai_spot_player(ai, i, events);
            return none;
        }
        nav_vec2_t home = v2(n->home_pos[0], n->home_pos[1]);
        // Being close isn't enough: the rectangle must match too, so a guard on the other side of
        // a thin wall keeps walking.
        if (rect_at(ai, home, n->rect) == n->rect && nav_distance(me, home) < P->arrive_radius) {
            enter(n, NPC_PATROL);
            set_anim(n, NPC_ANIM_IDLE);
            return none;
        }
        nav_vec2_t v = move_to(ai, i, home, P->return_speed, false, &found);
        *face = true;
        gait(ai, n);
        return v;
    }
    case NPC_STAGGERED:
        set_anim(n, NPC_ANIM_STAGGERED);
        n->timer -= dt;
        if (n->timer <= 0) {
            // A guard hit while calm looks first and goes back to its route if it can't see her.
            // One hit while it was already after her resumes the chase, as does every guard after
            // the general alert.
            bool calm = n->prev_state == NPC_PATROL || n->prev_state == NPC_GUARD_POINT || n->prev_state == NPC_RETURN;
            if (calm && !ai->all_alerted) {
                if (zone_sight(ai, n)) npc_ai_spot_player(ai, i, events);
                else enter_return(ai, i);
            } else {
                enter(n, NPC_CHASE);
            }
        }
        return none;
    case NPC_DOWN:
        set_anim(n, n->state_time < P->fall_time ? NPC_ANIM_FALLING : NPC_ANIM_LYING);
        n->timer -= dt;
        if (n->timer <= 0) enter_getting_up(ai, n, events);
        return none;
    case NPC_GETTING_UP:
        set_anim(n, NPC_ANIM_GETTING_UP);
        n->timer -= dt;
        if (n->timer <= 0) {
            // Goes straight to the chase without the spotted pause, and so without warning the
            // other guards of the zone.
            if (zone_sight(ai, n) || ai->all_alerted) enter(n, NPC_CHASE);
            else enter_return(ai, i);
        }
        return none;
    case NPC_CARRIED:
        set_anim(n, NPC_ANIM_CARRIED);
        n->timer -= dt;
        // The knockout timer runs on while the guard is carried. At zero it frees itself: the
        // queued command tells the caller, and the state is already getting up when the caller
        // reads it.
        if (n->timer <= 0) {
            add_command(ai, NPC_CMD_ESCAPE, i, 0, 0, 0);
            enter_getting_up(ai, n, events);
        }
        return none;
    case NPC_HIDDEN:
        // npc_ai_update skips hidden NPCs when it reads body positions, so the spot is the source
        // of their position.
        if (n->hide_spot < ai->spot_count) {
            n->pos[0] = ai->spots[n->hide_spot][0];
            n->pos[1] = ai->spots[n->hide_spot][1];
        }
        set_anim(n, NPC_ANIM_IDLE);
        return none;
    default:
        // A guard never holds a worker state; put it back on patrol.
        enter(n, NPC_PATROL);
        return none;
    }
}

// ---- workers --------------------------------------------------------------------------

npc_ai_refuge_t npc_ai_refuge_none(void) { return npc_ai_refuge_t{0, 0, -1, -1e9f, 1}; }

float npc_ai_refuge_score(npc_ai_t* ai, int32_t worker, int32_t rect, nav_vec2_t s, bool* exposed) {
    // Higher is better: far from the heroine, cheap to reach and not past her. A path cost of 10
    // to a spot 8 m from her gives -1.5 + 8 = 6.5. An unreachable spot gets -1e9.
    const npc_ai_npc_t* n = &ai->npcs[worker];
    nav_vec2_t w = pos_of(n), h = player_pos(ai);
    float cost = nav_path_cost(&ai->nav, n->rect, w, rect, s);
    if (cost >= NAV_FAR) {
        *exposed = true;
        return -1e9f;
    }
    nav_vec2_t f = s;
    // The route is approximated by two straight lines, from the worker to the centre of the first
    // portal and from there to the spot. Without a portal on the way the first line covers it all.
    int32_t node = nav_first_node(&ai->nav, n->rect, w, rect, s);
    if (node >= 0) {
        const nav_portal_t* p = &ai->nav.portals[nav_node_portal(node)];
        f = v2(p->cx, p->cz);
    }
    // Shrinks the danger radius when she is already near, so that the start of the route alone
    // doesn't count as exposure. With a radius of 3 and her at 2 m the limit is 1.7: running
    // straight away passes, running towards her doesn't.
    float t = minf(ai->params.threat_radius, nav_distance(w, h) - 0.3f);
    float exposure = 0;
    float d1 = nav_segment_distance(w, f, h), d2 = nav_segment_distance(f, s, h);
    // The fixed 4 makes even a slight intrusion costly, and depth adds 8 per metre. Coming within
    // 1 m under a limit of 3 costs 2 * 8 + 4 = 20.
    if (d1 < t) exposure += (t - d1) * 8.0f + 4.0f;
    if (d2 < t) exposure += (t - d2) * 8.0f + 4.0f;
    *exposed = exposure > 0;
    return -0.15f * cost + nav_distance(s, h) - exposure;
}

// One grid; far_only skips spots near the heroine or the exit (halls for loot carriers).
static void sample_grid(npc_ai_t* ai, int32_t worker, int32_t rect, int32_t cols, int32_t rows, float bias,
                        bool far_only, npc_ai_refuge_t* cand) {
    if (rect < 0 || rect >= ai->nav.rect_count || cols < 1 || rows < 1) return;
    const nav_rect_t* r = &ai->nav.rects[rect];
    float inset = ai->params.refuge_inset;
    // The grid spans the rectangle less the inset on both sides. For a width of 4 and an inset of
    // 0.5, three columns fall at 0.5, 2 and 3.5.
    float w = r->in_x1 - r->in_x0 - 2 * inset, d = r->in_z1 - r->in_z0 - 2 * inset;
    for (int32_t i = 0; i < rows; i++) {
        for (int32_t j = 0; j < cols; j++) {
            // A single column or row samples the middle.
            float fx = cols > 1 ? (float)j / (float)(cols - 1) : 0.5f;
            float fz = rows > 1 ? (float)i / (float)(rows - 1) : 0.5f;
            nav_vec2_t s = v2(r->in_x0 + inset + fx * w, r->in_z0 + inset + fz * d);
            if (far_only && (nav_distance(s, player_pos(ai)) < ai->params.refuge_min_player_distance ||
                             nav_distance(s, v2(ai->exit_x, ai->exit_z)) < ai->params.refuge_min_exit_distance))
                continue;
            if (!nav_walkable(&ai->nav, rect, s, 0.9f * inset)) continue;
            bool exposed;
            float score = npc_ai_refuge_score(ai, worker, rect, s, &exposed) + bias;
            // cand carries over between calls, so the best spot over several rectangles wins and
            // the first one wins a tie. A bias of a few units vanishes in a float of -1e9, so an
            // unreachable spot only ties with the empty candidate and isn't taken.
            if (score > cand->score) *cand = npc_ai_refuge_t{s.x, s.z, rect, score, (uint8_t)exposed};
        }
    }
}

void npc_ai_sample_refuge(npc_ai_t* ai, int32_t worker, int32_t rect, int32_t columns, int32_t rows, float bias,
                          npc_ai_refuge_t* candidate) {
    OV_CHECK(ai && candidate && worker >= 0 && worker < ai->npc_count, "npc_ai_sample_refuge: bad AI or worker %d",
             worker);
    sample_grid(ai, worker, rect, columns, rows, bias, false, candidate);
}

static npc_ai_refuge_t search_refuge(npc_ai_t* ai, int32_t i) {
    npc_ai_npc_t* n = &ai->npcs[i];
    npc_ai_refuge_t cand = npc_ai_refuge_none();
    int32_t own_room = rect_room(ai, n->rect);
    // A worker with a prop tries unguarded rooms of kind 2 first, away from the heroine and the
    // exit. Its own rectangle is sampled only if none of them gave a spot.
    if (n->carrying) {
        for (int32_t r = 0; r < ai->nav.rect_count; r++) {
            npc_ai_level_room_t info = room_info(ai, ai->nav.rects[r].room);
            if (info.kind == 2 && !info.guarded) sample_grid(ai, i, r, 3, 3, 6.0f, true, &cand);
        }
        if (cand.rect < 0) sample_grid(ai, i, n->rect, 4, 4, -3.0f, false, &cand);
        return cand;
    }
    bool own_ordinary = room_info(ai, own_room).kind == 1;
    if (own_ordinary) sample_grid(ai, i, n->rect, 4, 4, 0, false, &cand);
    for (int32_t r = 0; r < ai->nav.rect_count; r++) {
        if (r == n->rect) continue;
        npc_ai_level_room_t info = room_info(ai, ai->nav.rects[r].room);
        if (info.kind == 1 && !info.guarded) sample_grid(ai, i, r, 3, 3, 0, false, &cand);
    }
    // Staying put is the last resort for a worker outside a room of kind 1: it is considered when
    // no other spot was found or the best one is exposed.
    if (cand.rect < 0 || (!own_ordinary && cand.exposed)) sample_grid(ai, i, n->rect, 4, 4, 0, false, &cand);
    return cand;
}

// An alarmed worker moves between fleeing and cowering and has no way back to idle. As in
// guard_rule, a change of state returns zero velocity for the tick.
static nav_vec2_t worker_rule(npc_ai_t* ai, int32_t i, float dt, bool* face) {
    npc_ai_npc_t* n = &ai->npcs[i];
    const npc_ai_params_t* P = &ai->params;
    nav_vec2_t me = pos_of(n), pl = player_pos(ai), none = v2(0, 0);
    float d = nav_distance(me, pl);
    *face = false;
    switch (n->state) {
    case NPC_IDLE: {
        bool moving;
        nav_vec2_t v = npc_ai_patrol_step(ai, i, P->patrol_speed, dt, &moving);
        *face = moving;
        gait(ai, n);
        return v;
    }
    case NPC_DOWN:
        // A worker never gets up.
        set_anim(n, n->state_time < P->fall_time ? NPC_ANIM_FALLING : NPC_ANIM_LYING);
        return none;
    case NPC_ALARMED: {
        n->replan_timer -= dt;
        if (n->replan_timer <= 0 || !n->target_set) {
            n->replan_timer = P->replan_interval;
            npc_ai_refuge_t cand = search_refuge(ai, i);
            if (cand.rect >= 0) {
                float current = -1e9f;
                if (n->target_set) {
                    bool e;
                    // The old refuge is scored again because both she and the worker have moved
                    // since. A new one must win by the margin, or the worker would dither between
                    // two nearly equal spots: with a margin of 1.5, a current score of 5 needs
                    // more than 6.5.
                    current = npc_ai_refuge_score(ai, i, n->target_rect, v2(n->target_pos[0], n->target_pos[1]), &e);
                }
                if (!n->target_set || cand.score > current + P->replan_margin) {
                    n->target_pos[0] = cand.x, n->target_pos[1] = cand.z;
                    n->target_rect = (int16_t)cand.rect;
                    n->target_set = 1;
                }
                // Gives up running when she is near and running wouldn't help, because the best
                // spot is exposed or the worker is practically there already.
                bool close = nav_distance(v2(cand.x, cand.z), me) <= 1.0f;
                if ((cand.exposed || close) && d < P->cower_distance) {
                    enter(n, NPC_COWERING);
                    return none;
                }
            } else if (d < P->cower_distance) {
                enter(n, NPC_COWERING);
                return none;
            }
        }
        nav_vec2_t t = v2(n->target_pos[0], n->target_pos[1]);
        // The worker watches her from its refuge, but the replan timer above keeps running, so it
        // moves on when a clearly better spot turns up.
        bool arrived = n->rect == n->target_rect && nav_distance(me, t) <= P->refuge_arrive_radius;
        if (!n->target_set || arrived) {
            turn_to_point(ai, n, pl, dt);
            set_anim(n, NPC_ANIM_ALERT);
            return none;
        }
        int32_t found;
        nav_vec2_t v = npc_ai_move_to(ai, i, n->target_rect, t, n->carrying ? P->flee_speed_carrying : P->flee_speed,
                                      false, &found);
        *face = true;
        set_anim(n, n->carrying ? NPC_ANIM_FLEEING_PROP : NPC_ANIM_FLEEING);
        return v;
    }
    case NPC_COWERING:
        turn_to_point(ai, n, pl, dt);
        set_anim(n, NPC_ANIM_COWERING);
        // Uses its own distance, separate from the one that starts the cowering. Clearing
        // target_set forces a fresh search, since the old refuge was chosen for another situation.
        if (d > P->calm_distance) {
            enter(n, NPC_ALARMED);
            n->target_set = 0;
        }
        return none;
    case NPC_CARRIED:
    case NPC_HIDDEN:
        return none;
    default:
        enter(n, NPC_IDLE);
        return none;
    }
}

static void alarm_pass(npc_ai_t* ai, const npc_noise_t* noises, int32_t count, const npc_ai_events_t* events) {
    for (int32_t i = 0; i < ai->npc_count; i++) {
        npc_ai_npc_t* n = &ai->npcs[i];
        // Only idle workers react, so a worker is not alarmed twice by later noises while it flees
        // or cowers.
        if (n->kind != 0 || n->state != NPC_IDLE) continue;
        int32_t own = rect_room(ai, n->rect);
        bool alarmed = false;
        for (int32_t k = 0; k < count && !alarmed; k++) {
            nav_vec2_t p = v2(noises[k].x, noises[k].z);
            int32_t room = rect_room(ai, rect_at(ai, p, -1));
            // A noise in the worker's room is noticed without a line of sight; elsewhere it needs
            // range and a line clear of walls. The room >= 0 test keeps a noise outside the rooms
            // from matching a worker who is also outside them.
            if (room >= 0 && room == own) alarmed = true;
            else if (nav_distance(pos_of(n), p) <= ai->params.worker_sight_range && sight_clear(ai, pos_of(n), p, 1))
                alarmed = true;
        }
        if (!alarmed) continue;
        enter(n, NPC_ALARMED);
        n->target_set = 0;
        n->replan_timer = 0;
        push_event(events, HEIST_EV_ALARM, 0, n->pos[0], ai->params.event_height, n->pos[1], 0);
        // took_prop stays set after the prop is dropped, so a worker grabs one at most once.
        if (n->takes_props && !n->took_prop) {
            n->carrying = 1;
            n->took_prop = 1;
            add_command(ai, NPC_CMD_TAKE_PROP, i, 0, 0, 0);
        }
    }
}

// ---- update ---------------------------------------------------------------------------

static void stuck_step(npc_ai_t* ai, npc_ai_npc_t* n, float dt) {
    // Must run before velocity_step: n->vel still holds the last tick's velocity, and the position
    // change since prev_pos shows how much of it was achieved.
    if (n->unstick_timer > 0) {
        n->unstick_timer -= dt;
        n->stuck_time = 0;
        return;
    }
    float vl = len2(n->vel[0], n->vel[1]);
    if (dt > 0 && vl >= 0.5f) {
        // The movement along the intended direction, so sliding sideways on a wall counts as no
        // progress. At 2 m/s with a ratio of 0.25 and dt 0.02, less than 0.01 m adds to
        // stuck_time. Good progress takes time off twice as fast.
        float progress = ((n->pos[0] - n->prev_pos[0]) * n->vel[0] + (n->pos[1] - n->prev_pos[1]) * n->vel[1]) / vl;
        if (progress < vl * ai->params.progress_ratio * dt) n->stuck_time += dt;
        else n->stuck_time = maxf(0.0f, n->stuck_time - 2 * dt);
        if (n->stuck_time >= ai->params.stuck_limit) {
            float ux = n->vel[0] / vl, uz = n->vel[1] / vl;
            // Picks one of the two perpendiculars at random, so two NPCs blocking each other
            // needn't keep dodging to the same side.
            bool first = next_random(ai) >= 0.5f;
            n->unstick_dir[0] = first ? -uz : uz;
            n->unstick_dir[1] = first ? ux : -ux;
            n->unstick_timer = ai->params.unstick_time;
            n->stuck_time = 0;
        }
    } else {
        n->stuck_time = maxf(0.0f, n->stuck_time - dt);
    }
}

static void velocity_step(npc_ai_t* ai, npc_ai_npc_t* n, nav_vec2_t want, bool face, float dt) {
    if (!finite2(want.x, want.z)) want = v2(0, 0);
    float a = ai->params.acceleration * dt;
    n->desired_vel[0] = want.x, n->desired_vel[1] = want.z;
    float cur = len2(n->vel[0], n->vel[1]), goal = len2(want.x, want.z);
    // The reported speed is eased as a plain number, apart from the velocity vector. In a sharp
    // turn the vector gets shorter while this stays level.
    n->speed = cur + (goal > cur ? minf(goal - cur, a) : -minf(cur - goal, a));
    float dx = want.x - n->vel[0], dz = want.z - n->vel[1], dl = len2(dx, dz);
    // Caps the change of the vector, which rounds off corners. From (2, 0) towards (0, 2) with a =
    // 0.5, one step gives about (1.65, 0.35).
    if (dl > a && dl > 0) dx *= a / dl, dz *= a / dl;
    n->vel[0] += dx, n->vel[1] += dz;
    // Snaps a tiny remainder to zero when the NPC is meant to stand, so it doesn't creep.
    if (len2(n->vel[0], n->vel[1]) < 0.02f && goal < 0.02f) n->vel[0] = n->vel[1] = 0;
    if (face && len2(n->vel[0], n->vel[1]) > 0.4f)
        npc_ai_turn_toward(ai->params.turn_rate_deg, n, std::atan2(n->vel[0], n->vel[1]), dt);
}

static void hiding_knocks(npc_ai_t* ai, float dt, const npc_ai_events_t* events) {
    for (int32_t s = 0; s < ai->spot_count; s++) {
        bool held = false;
        for (int32_t i = 0; i < ai->npc_count && !held; i++)
            held = ai->npcs[i].state == NPC_HIDDEN && ai->npcs[i].hide_spot == s;
        // The wait runs only while a body is in the spot, and several bodies in one spot share one
        // knock.
        if (!held) continue;
        ai->spot_timers[s] -= dt;
        if (ai->spot_timers[s] > 0) continue;
        float r = next_random(ai);
        // Spreads the knocks between the two bounds: with 4 and 8 seconds, a draw of 0.25 gives 5.
        ai->spot_timers[s] = ai->params.spot_knock_min + r * (ai->params.spot_knock_max - ai->params.spot_knock_min);
        push_event(events, HEIST_EV_HIDING_KNOCK, 0, ai->spots[s][0], 1.2f, ai->spots[s][1], 1.0f);
    }
}

static void fill_results(const npc_ai_t* ai, npc_ai_results_t* res) {
    res->count = ai->npc_count;
    for (int32_t i = 0; i < ai->npc_count; i++) {
        const npc_ai_npc_t* n = &ai->npcs[i];
        npc_ai_out_t* o = &res->out[i];
        bool out = is_out(n->state);
        *o = npc_ai_out_t{};
        o->x = n->pos[0], o->z = n->pos[1];
        // NPCs that are out keep the zero velocities of the fresh record, so the caller isn't told
        // to move a lying or carried body.
        if (!out) {
            o->vx = n->vel[0], o->vz = n->vel[1];
            o->dvx = n->desired_vel[0], o->dvz = n->desired_vel[1];
            o->speed = n->speed;
        }
        o->heading = n->heading;
        o->kind = n->kind, o->state = n->state, o->anim = n->anim;
        if (n->state == NPC_SPOTTED) o->marker = 1;
        else if (is_guard(n) && (n->state == NPC_DOWN || n->state == NPC_CARRIED)) o->marker = 2;
        else if (n->state == NPC_HIDDEN) o->marker = 3;
        o->anim_time = n->anim_time;
        // Clamped because the timer can dip below zero on the tick it runs out. Workers report 0,
        // since they have no time to wait for.
        o->down_left = is_guard(n) && (n->state == NPC_DOWN || n->state == NPC_CARRIED) ? maxf(n->timer, 0.0f) : 0.0f;
        o->upright = o->steered = !out;
        o->not_hidden = n->state != NPC_HIDDEN;
        o->carrying = n->carrying;
    }
    res->command_count = ai->command_count;
    std::memcpy(res->commands, ai->commands, sizeof(ai->commands[0]) * (size_t)ai->command_count);
}

void npc_ai_update(npc_ai_t* ai, const npc_ai_input_t* in, npc_ai_results_t* results, const npc_ai_events_t* events) {
    OV_CHECK(ai && in, "npc_ai_update: null AI or input");
    // Long frames are cut to 0.1 seconds, so a hitch can't skip through whole states. Zero,
    // negative and NaN steps become 0.
    float dt = in->dt > 0 ? minf(in->dt, 0.1f) : 0.0f;
    if (!std::isfinite(dt)) dt = 0;
    ai->sight = in->sight;
    ai->sight_user = in->sight_user;
    ai->player_in_start = in->player_in_start;
    // A non-finite position keeps the last good one, along with its rectangle and room. The old
    // rectangle is passed as a hint for the lookup.
    if (finite2(in->player_x, in->player_z)) {
        ai->player_x = in->player_x, ai->player_z = in->player_z;
        ai->player_rect = rect_at(ai, player_pos(ai), ai->player_rect);
        ai->player_room = in->player_in_start ? ai->start_room : rect_room(ai, ai->player_rect);
    }
    bool vel_ok = finite2(in->player_vx, in->player_vz);
    ai->player_vx = vel_ok ? in->player_vx : 0.0f;
    ai->player_vz = vel_ok ? in->player_vz : 0.0f;

    for (int32_t i = 0; i < ai->npc_count; i++) {
        npc_ai_npc_t* n = &ai->npcs[i];
        // Saved before the new position is read, because stuck_step measures the movement between
        // the two.
        n->prev_pos[0] = n->pos[0], n->prev_pos[1] = n->pos[1];
        if (n->state == NPC_HIDDEN) continue;
        const float* bp = in->positions ? &in->positions[2 * i] : nullptr;
        if (bp && finite2(bp[0], bp[1])) {
            n->pos[0] = bp[0], n->pos[1] = bp[1];
        } else if (n->state != NPC_DOWN && n->state != NPC_CARRIED) {
            // Without a usable body position the AI moves the NPC by its own velocity. Lying and
            // carried NPCs stay where they were last reported.
            n->pos[0] += n->vel[0] * dt, n->pos[1] += n->vel[1] * dt;
        }
        n->rect = (int16_t)rect_at(ai, pos_of(n), n->rect);
    }

    // Twice the queue size, so the AI's own noises fit in full and as many again from the caller.
    // Caller noises beyond that are ignored.
    npc_noise_t noises[NPC_AI_MAX_NOISES * 2];
    int32_t noise_count = 0;
    for (int32_t k = 0; k < ai->noise_count; k++) noises[noise_count++] = ai->noises[k];
    ai->noise_count = 0;
    for (int32_t k = 0; in->noises && k < in->noise_count && noise_count < NPC_AI_MAX_NOISES * 2; k++)
        if (finite2(in->noises[k].x, in->noises[k].z)) noises[noise_count++] = in->noises[k];
    // Runs before the state rules, so a worker alarmed by a noise starts to flee in the same tick.
    if (ai->npc_count > 0 && noise_count > 0) alarm_pass(ai, noises, noise_count, events);

    for (int32_t i = 0; i < ai->npc_count; i++) {
        npc_ai_npc_t* n = &ai->npcs[i];
        stuck_step(ai, n, dt);
        n->desired_vel[0] = n->desired_vel[1] = 0;
        n->speed = 0;
        // The notice counts down only while the guard is still calm. The spotting happens before
        // the rule runs, so the guard acts as spotted in this very tick.
        if (is_guard(n) && (n->state == NPC_PATROL || n->state == NPC_RETURN) && n->notice_timer >= 0) {
            n->notice_timer -= dt;
            if (n->notice_timer <= 0) npc_ai_spot_player(ai, i, events);
        }
        bool face = false;
        nav_vec2_t want = is_guard(n) ? guard_rule(ai, i, dt, &face, events) : worker_rule(ai, i, dt, &face);
        // Checked after the rule, which may just have changed the state. A guard that wakes in
        // this tick already passes through velocity_step.
        if (is_out(n->state)) n->vel[0] = n->vel[1] = 0;
        else velocity_step(ai, n, want, face, dt);
        n->state_time += dt;
        n->anim_time += dt;
    }
    hiding_knocks(ai, dt, events);
    if (results) fill_results(ai, results);
    // Cleared only after the results took their copy. Commands queued between updates go out with
    // the next one, and are lost if that call passes no results.
    ai->command_count = 0;
}

bool npc_ai_path_clear(int32_t index, nav_vec2_t point) {
    const npc_ai_npc_t* n = npc_ai_npc(&g_npc_ai, index);
    // Tests the straight line from the NPC's position and rectangle as of the last update; a bad
    // index or point counts as blocked.
    if (!n || !finite2(point.x, point.z)) return false;
    return nav_path_clear(&g_npc_ai.nav, n->rect, pos_of(n), point);
}
