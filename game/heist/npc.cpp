// NPC bodies in the physics world and the bridge to the 2D NPC AI: spawning,
// the capsule, what the heroine and the world do to bodies, the level export,
// the per-step AI tick with its commands and the pose sync, and HUD markers.
#include "game/heist/npc.h"

#include <cmath>
#include <cstring>

#include "engine/core/trap.h"
#include "game/heist/doors.h"
#include "game/heist/props.h"
#include "game/heist/run.h"

// Single-precision pi. wrap_angle and the yaw conversions share this one value, so that a heading
// of 0 lands exactly on the wrap limit.
static const float k_pi = 3.14159265358979f;

// Used both when a standing or lying shape is created and when body_free restores the filter, so a
// body that was carried collides again just as it did after spawning.
#define NPC_MASK 351ull
#define NPC_PROP_MASK 383ull

// Static buffers reused by every tick and level build. Together with the global g_npc_ai they hold
// a single run at a time: building the AI level for another run replaces what the first one was
// using.
static struct {
    npc_ai_level_t level;
    npc_ai_results_t results;
    npc_tick_out_t tick;
    float positions[HEIST_MAX_NPCS * 2];
    npc_noise_t noises[NPC_AI_MAX_NOISES];
} g_npc;

static float wrap_angle(float a) {
    if (!std::isfinite(a)) return 0.0f;
    a = std::fmod(a + k_pi, 2.0f * k_pi);
    if (a < 0) a += 2.0f * k_pi;
    return a - k_pi;
}

// Converts an AI heading to a body yaw; the same formula converts back. Yaw 0 faces -z and yaw
// pi/2 faces +x, while heading 0 faces +z, so heading pi gives yaw 0 and heading pi/2 stays pi/2.
float npc_heading_yaw(float angle) { return wrap_angle(k_pi - angle); }

// Quaternion for a turn about the vertical axis, built from the half angle in x, y, z, w order.
static phys_quat_t yaw_rotation(float yaw) { return phys_quat_t{0, std::sin(yaw * 0.5f), 0, std::cos(yaw * 0.5f)}; }

// Packs the body kind above bit 16 and the NPC index below it. Bodies and their shapes carry the
// same value, so either one leads back to the index.
static uint64_t npc_user_data(int32_t n) { return (uint64_t)HEIST_BODY_NPC << 16 | (uint32_t)n; }

static bool npc_ok(const heist_run_t* run, int32_t n) { return n >= 0 && n < run->npc_count; }

static bool option_active(const heist_run_t* run, int32_t option) {
    // Spawn points keep "always" as a signed -1; the option table keys it as 0xFFFF.
    return heist_option_active(run, (uint16_t)option) != 0;
}

// ---- bodies ---------------------------------------------------------------------------

void npc_spawn_point(npc_spawn_record_t* out, const heist_run_t* run, int32_t spawn) {
    OV_CHECK(out && run && run->level && spawn >= 0 && spawn < run->level->spawn_count,
             "npc_spawn_point: bad run or spawn %d", spawn);
    // The record starts from the spawn's own values with option -1, which tells the caller that no
    // override applied.
    const level_def_t* lv = run->level;
    const level_spawn_t* sp = &lv->spawns[spawn];
    *out = npc_spawn_record_t{(uint16_t)spawn, -1, sp->room, sp->x, sp->z, sp->yaw, sp->value_a, sp->value_b};
    // There is no early exit, so when several active overrides name the same spawn, the last one
    // in the table wins. An override replaces room, position, yaw and patrol range together.
    for (int32_t k = 0; k < lv->spawn_override_count; k++) {
        const level_spawn_override_t* o = &lv->spawn_overrides[k];
        if (o->spawn != spawn || !option_active(run, o->option)) continue;
        out->option = (int16_t)o->option;
        out->room = o->room;
        out->x = o->x, out->z = o->z;
        out->yaw = o->yaw;
        out->patrol_first = o->value_a, out->patrol_count = o->value_b;
    }
}

// Swaps the capsule for a standing or a lying one. The collision filter is chosen from b->state,
// so callers must set the state before calling this.
void npc_set_body_shape(heist_run_t* run, int32_t n, bool lying) {
    OV_CHECK(run && npc_ok(run, n), "npc_set_body_shape: bad run or NPC %d", n);
    npc_body_t* b = &run->npcs[n];
    phys_shape_id_t shapes[2];
    int32_t count = phys_body_shapes(b->body, shapes, 2);
    for (int32_t i = 0; i < count; i++) phys_destroy_shape(shapes[i], false);
    // The new shape gets the complete set of properties again, because nothing carries over from
    // the destroyed one.
    phys_shape_def_t sd = phys_default_shape_def();
    sd.user_data = npc_user_data(n);
    sd.filter = b->state == NPC_BODY_CARRIED ? phys_filter_t{HEIST_CAT_CARRIED, 0} : phys_filter_t{HEIST_CAT_NPC, NPC_MASK};
    // A standing body is driven by setting its velocity, so friction would only work against that.
    // A lying one needs friction to come to rest.
    sd.friction = lying ? 0.8f : 0.0f;
    // 0.28274336 is pi * 0.3^2, so a plain cylinder of this height would weigh 75. The rounded
    // ends make the capsule lighter: at height 1.75 the density is about 151.6 and the mass about
    // 66.
    sd.density = 75.0f / (b->height * 0.28274336f);
    sd.enable_contact_events = 1;
    // Half the distance between the two cap centres. At height 1.75 this is 0.575, and adding the
    // 0.3 radius puts the tips at 0.875, half the height. Lying uses the local x axis, which
    // lay_down turns into place.
    float a = b->height * 0.5f - 0.3f;
    phys_capsule_t cap = lying ? phys_capsule_t{{-a, 0, 0}, {a, 0, 0}, 0.3f} : phys_capsule_t{{0, -a, 0}, {0, a, 0}, 0.3f};
    phys_create_capsule_shape(b->body, &sd, &cap);
    // Mass depends on the shape and density just created, so it is recomputed after the swap.
    phys_body_update_mass(b->body);
    b->lying = lying;
}

// Returns the origin when the body is invalid, so callers get a finite position but cannot tell
// that case from a body really standing there.
phys_vec3_t npc_body_position(const heist_run_t* run, int32_t n) {
    OV_CHECK(run && npc_ok(run, n), "npc_body_position: bad run or NPC %d", n);
    phys_body_id_t body = run->npcs[n].body;
    return phys_body_is_valid(body) ? phys_body_position(body) : phys_vec3_t{0, 0, 0};
}

// Rebuilds the NPC list from the level's spawns. Bodies come first and the AI level last, because
// npc_build_ai_level walks the finished list and takes its order as the AI's NPC numbering.
void npc_spawn_all(heist_run_t* run) {
    OV_CHECK(run && run->level && phys_world_is_valid(run->world), "npc_spawn_all: bad run");
    const level_def_t* lv = run->level;
    run->npc_count = 0;
    std::memset(run->hidden_per_spot, 0, sizeof run->hidden_per_spot);
    for (int32_t i = 0; i < lv->spawn_count && run->npc_count < HEIST_MAX_NPCS; i++) {
        const level_spawn_t* sp = &lv->spawns[i];
        if (!option_active(run, sp->option)) continue;
        // Hacking 0 admits tiers 0 and 1; tier 2 needs hacking 1, tier 3 needs hacking 2.
        if (run->upgrades.hacking + 1 < (int32_t)sp->tier) continue;
        npc_spawn_record_t r;
        npc_spawn_point(&r, run, i);
        int32_t n = run->npc_count++;
        npc_body_t* b = &run->npcs[n];
        // Zeroing also leaves the state at its first value, so the capsule made below does not get
        // the carried filter.
        std::memset(b, 0, sizeof *b);
        b->spawn = (uint16_t)i;
        b->kind = sp->kind;
        b->prop_id = (uint16_t)sp->prop;
        b->room = (int8_t)r.room;
        // Index 0 is a valid spot and a valid prop, so the zeroed fields must be set to -1 to mean
        // none.
        b->hide_spot = -1;
        b->carried_prop = -1;
        b->takes_props = sp->group;
        b->height = sp->kind == 2 ? 1.9f : 1.75f;
        b->spawn_pos[0] = r.x;
        b->spawn_pos[1] = r.z;
        b->spawn_yaw = b->yaw = npc_heading_yaw(r.yaw);
        phys_body_def_t bd = phys_default_body_def();
        bd.type = PHYS_DYNAMIC;
        // The position is the body's centre, so half the height plus 2 cm starts the capsule just
        // above a floor at y = 0. At height 1.75 the centre is at 0.895.
        bd.position = phys_vec3_t{r.x, b->height * 0.5f + 0.02f, r.z};
        bd.linear_damping = 0.5f;
        // With rotation locked on three axes, contacts cannot tip the capsule over. Facing lives
        // in b->yaw instead, and the body is turned only by setting its transform.
        bd.motion_locks = PHYS_LOCK_ANGULAR_X | PHYS_LOCK_ANGULAR_Y | PHYS_LOCK_ANGULAR_Z;
        bd.user_data = npc_user_data(n);
        b->body = phys_create_body(run->world, &bd);
        npc_set_body_shape(run, n, false);
    }
    npc_build_ai_level(run);
}

void npc_bodies_release(void) {}

// Lets the AI decide whom the punch hits from the player's position and facing. Only results 1 and
// 3 are passed on as an outcome; any other is reported as 0. outcome may be null.
int32_t npc_punch(heist_run_t* run, phys_vec3_t facing, float damage, int32_t* outcome) {
    OV_CHECK(run, "npc_punch: run is null");
    phys_vec3_t me = player_position(run);
    int32_t result = 0;
    int32_t hit = npc_ai_strike(run, nav_vec2_t{me.x, me.z}, nav_vec2_t{facing.x, facing.z}, 1.4f, 50.0f, damage,
                                &result);
    if (result != 1 && result != 3) result = 0;
    if (outcome) *outcome = result;
    return hit;
}

void npc_body_impact(heist_run_t* run, int32_t n, float mass, float speed, bool from_npc) {
    OV_CHECK(run && npc_ok(run, n), "npc_body_impact: bad run or NPC %d", n);
    npc_body_t* b = &run->npcs[n];
    // Bodies that are down, carried or hidden ignore impacts.
    if (b->state != NPC_BODY_UP && b->state != NPC_BODY_STAGGERED && b->state != NPC_BODY_GETTING_UP) return;
    phys_vec3_t p = npc_body_position(run, n), me = player_position(run);
    float dx = p.x - me.x, dz = p.z - me.z, d = std::sqrt(dx * dx + dz * dz);
    // Push direction away from the player. Within 1 cm there is no usable direction, so it stays
    // zero instead of dividing by a tiny length.
    nav_vec2_t dir = d > 0.01f ? nav_vec2_t{dx / d, dz / d} : nav_vec2_t{0, 0};
    // Mass counts only as heavy or light, and exactly 2.0 is still light.
    int32_t r = npc_ai_hit_by_object(run, n, speed, mass > 2.0f, dir, from_npc);
    if (r == 2) heist_push_at(run, HEIST_EV_NPC_STAGGERED, HEIST_SUB_BODY, n, p, speed);
}

// Undoes what npc_grab did to the physics side: the body is dynamic again and collides as an NPC.
// Velocity, waking and b->state are left to the caller.
static void body_free(heist_run_t* run, int32_t n) {
    phys_body_id_t body = run->npcs[n].body;
    phys_body_set_type(body, PHYS_DYNAMIC);
    heist_set_body_filter(body, HEIST_CAT_NPC, NPC_MASK);
}

bool npc_grab(heist_run_t* run, int32_t n) {
    OV_CHECK(run && npc_ok(run, n), "npc_grab: bad run or NPC %d", n);
    // The AI is asked first, so a refusal leaves state and physics untouched.
    if (!npc_ai_pick_up(run, n)) return false;
    npc_body_t* b = &run->npcs[n];
    b->state = NPC_BODY_CARRIED;
    // While carried, the body must neither fall nor push things: kinematic stops gravity, the zero
    // mask stops contacts. A kinematic body keeps moving at its last velocity, so that is cleared
    // as well.
    phys_body_set_type(b->body, PHYS_KINEMATIC);
    phys_body_set_velocity(b->body, phys_vec3_t{0, 0, 0});
    heist_set_body_filter(b->body, HEIST_CAT_CARRIED, 0);
    return true;
}

void npc_drop(heist_run_t* run, int32_t n, phys_vec3_t velocity) {
    OV_CHECK(run && npc_ok(run, n), "npc_drop: bad run or NPC %d", n);
    npc_body_t* b = &run->npcs[n];
    b->state = NPC_BODY_DOWN;
    // The body must be dynamic again before it receives the throw velocity, and it is woken so
    // that it moves even with a velocity of zero.
    body_free(run, n);
    phys_body_set_velocity(b->body, velocity);
    phys_body_set_awake(b->body, true);
    phys_vec3_t p = phys_body_position(b->body);
    // The AI takes over the body's current floor position, since it was moved while carried
    // without the AI steering it.
    npc_ai_drop(run, n, nav_vec2_t{p.x, p.z});
}

// The hiding spot's placement slot, or -1.
static int32_t spot_slot(const heist_run_t* run, int32_t spot) {
    const level_def_t* lv = run->level;
    if (spot < 0 || spot >= lv->ai_point_count) return -1;
    // A negative target is returned unchanged, so callers test for k >= 0 rather than comparing
    // with -1.
    int32_t k = lv->ai_points[spot].target;
    return k < run->prop_count ? k : -1;
}

void npc_hide(heist_run_t* run, int32_t n, int32_t spot) {
    OV_CHECK(run && run->level && npc_ok(run, n), "npc_hide: bad run or NPC %d", n);
    // If the AI refuses the spot, the body must not stay in the carried state, so it is dropped on
    // the spot without velocity.
    if (!npc_ai_hide(run, n, spot)) {
        npc_drop(run, n, phys_vec3_t{0, 0, 0});
        return;
    }
    npc_body_t* b = &run->npcs[n];
    b->state = NPC_BODY_HIDDEN;
    b->hide_spot = (int8_t)spot;
    phys_body_set_type(b->body, PHYS_DYNAMIC);
    int32_t k = spot_slot(run, spot);
    if (k >= 0) {
        // The body is moved to the furniture's authored position and the furniture switches to its
        // occupied variant if it has one. A spot without a usable slot still hides the body, which
        // then keeps its place.
        const level_placement_t* pl = &run->level->placements[k];
        phys_body_set_transform(b->body, phys_vec3_t{pl->x, 0.5f, pl->z}, phys_quat_t{0, 0, 0, 1});
        heist_prop_slot_t* s = &run->props[k];
        if (s->prop < LEVEL_PROP_COUNT) {
            int32_t full = level_prop_def(s->prop)->occupied_variant;
            if (full >= 0 && full < LEVEL_PROP_COUNT) s->prop = (uint16_t)full;
        }
    }
    // Disabled last, after type and transform are set. From here sync_body leaves the physics of a
    // hidden NPC alone.
    phys_body_disable(b->body);
    if (spot < HEIST_MAX_HIDING_SPOTS) run->hidden_per_spot[spot]++;
}

// Treats the NPC as struck by a heavy object at speed 12 in the direction the player faces. Unlike
// npc_body_impact, it does not check the body state first, and this function does not lay the body
// down itself.
void npc_knock_over(heist_run_t* run, int32_t n) {
    OV_CHECK(run && npc_ok(run, n), "npc_knock_over: bad run or NPC %d", n);
    nav_vec2_t dir = {std::sin(run->facing), -std::cos(run->facing)};
    npc_ai_hit_by_object(run, n, 12.0f, true, dir, true);
}

void npc_alert_all(heist_run_t* run) {
    OV_CHECK(run, "npc_alert_all: run is null");
    npc_ai_alert_all(&g_npc_ai);
}

// ---- level export ---------------------------------------------------------------------

void npc_build_ai_level(heist_run_t* run) {
    OV_CHECK(run && run->level, "npc_build_ai_level: bad run");
    const level_def_t* lv = run->level;
    npc_ai_level_t* d = &g_npc.level;
    // Fills in the authored door states and no NPCs, so both have to be supplied afterwards.
    // Portal i is matched with opening i of the level.
    npc_ai_level_from_def(lv, run->option_active, d);
    // Doors as they stand in this run (layout options and gates).
    for (int32_t i = 0; i < d->portal_count && i < lv->opening_count; i++) d->portals[i].state = heist_opening_nav_code(run, i);
    d->npc_count = 0;
    for (int32_t n = 0; n < run->npc_count && d->npc_count < NPC_AI_LEVEL_NPCS; n++) {
        const npc_body_t* b = &run->npcs[n];
        npc_spawn_record_t r;
        npc_spawn_point(&r, run, b->spawn);
        // NPC n of the run becomes NPC n of the description, and npc_ai_tick relies on this when
        // it pairs results with bodies by index. The yaw is passed as authored, without
        // npc_heading_yaw, because the AI works with headings.
        d->npcs[d->npc_count++] =
            npc_ai_level_npc_t{b->kind, b->takes_props, r.room, r.x, r.z, r.yaw, r.patrol_first, r.patrol_count};
    }
    // Starts from the AI's defaults, so parameters not set here keep their default values.
    npc_ai_params_t p = npc_ai_default_params();
    p.spot_time = 0.35f;
    p.guard_chase_speed = 4.0f;
    p.senior_chase_speed = 4.3f;
    p.windup_time = 0.45f;
    p.recover_time = 0.75f;
    p.guard_toughness = 3.0f;
    p.senior_toughness = 5.0f;
    p.guard_damage = 1.0f;
    p.senior_damage = 1.5f;
    p.guard_knockout_time = 20.0f;
    p.senior_knockout_time = 20.0f;
    npc_ai_init(&g_npc_ai, d, &p, (uint32_t)run->seed);
    npc_nav_attach(&g_npc_ai.nav);
}

// ---- AI tick --------------------------------------------------------------------------

int32_t npc_sight_callback(heist_run_t* run, float fx, float fz, float tx, float tz, int32_t mode) {
    OV_CHECK(run, "npc_sight_callback: run is null");
    phys_vec3_t a = {fx, 1.2f, fz}, b = {tx, 1.2f, tz};
    bool clear = mode == 1 ? heist_ray_clear(run, a, b) : heist_sight_clear(run, a, b);
    return clear ? 0 : 1;
}

// Gives the AI a callback without physics types; user is the run that npc_ai_tick puts into
// sight_user.
static int32_t sight_adapter(void* user, nav_vec2_t from, nav_vec2_t to, int32_t mode) {
    return npc_sight_callback(static_cast<heist_run_t*>(user), from.x, from.z, to.x, to.z, mode);
}

// Maps a run event to the noise NPCs hear, or -1 for events that make none. A punch sounds the
// same whether or not it hits.
static int32_t noise_type(uint8_t kind) {
    switch (kind) {
    case HEIST_EV_PUNCH:
    case HEIST_EV_PUNCH_HIT:
        return NPC_NOISE_PUNCH;
    case HEIST_EV_THROW:
        return NPC_NOISE_THROW;
    case HEIST_EV_IMPACT:
        return NPC_NOISE_IMPACT;
    case HEIST_EV_PROP_KNOCKED:
        return NPC_NOISE_PROP;
    case HEIST_EV_NPC_DOWN:
        return NPC_NOISE_NPC_DOWN;
    default:
        return -1;
    }
}

// Condenses the AI state to the alert value kept on the body. An alarmed NPC gives 10 with
// something in its hands and 8 without; states not listed give 0.
static uint8_t alert_code(const npc_ai_out_t* o) {
    switch (o->state) {
    case NPC_SPOTTED: return 1;
    case NPC_CHASE: return 2;
    case NPC_WINDUP: return 3;
    case NPC_STRIKE: return 5;
    case NPC_GUARD_POINT: return 6;
    case NPC_RETURN: return 7;
    case NPC_ALARMED: return o->carrying ? 10 : 8;
    case NPC_COWERING: return 9;
    default: return 0;
    }
}

// Maps the AI states from NPC_STAGGERED to NPC_HIDDEN onto 1, 2, 3 and so on, and any other state
// to 0 for up. The two enums must therefore keep the same order over that range.
static uint8_t body_state(uint8_t ai_state) {
    return ai_state >= NPC_STAGGERED && ai_state <= NPC_HIDDEN ? (uint8_t)(ai_state - NPC_STAGGERED + 1) : 0;
}

// Runs one AI step: feeds in positions, noises and the player, then copies poses and commands to
// out. Bodies are not moved here; npc_step applies the result. Returns the number of commands.
int32_t npc_ai_tick(heist_run_t* run, float dt, npc_tick_out_t* out) {
    OV_CHECK(run && out, "npc_ai_tick: null run or output");
    npc_ai_t* ai = &g_npc_ai;
    int32_t count = run->npc_count < ai->npc_count ? run->npc_count : ai->npc_count;
    for (int32_t n = 0; n < count; n++) {
        // Whether an NPC carries something is decided by the body side, so the AI is told before
        // it updates.
        npc_ai_set_carrying(ai, n, run->npcs[n].carried_prop >= 0);
        phys_vec3_t p = npc_body_position(run, n);
        g_npc.positions[2 * n] = p.x;
        g_npc.positions[2 * n + 1] = p.z;
    }
    // Slots without an NPC get NaN, so no position from an earlier tick remains in them.
    for (int32_t n = count; n < HEIST_MAX_NPCS; n++) g_npc.positions[2 * n] = g_npc.positions[2 * n + 1] = NAN;

    // A cursor beyond the event count means the list was restarted, so reading begins again at its
    // first event.
    if (run->ai_event_cursor > run->event_count || run->ai_event_cursor < 0) run->ai_event_cursor = 0;
    int32_t noise_count = 0;
    // Reads only events added since the last tick: with the cursor at 5 and 8 events, these are 5,
    // 6 and 7. Reading stops once the noise buffer is full.
    for (int32_t e = run->ai_event_cursor; e < run->event_count && noise_count < NPC_AI_MAX_NOISES; e++) {
        int32_t t = noise_type(run->events[e].kind);
        if (t < 0) continue;
        g_npc.noises[noise_count++] = npc_noise_t{run->events[e].pos[0], run->events[e].pos[2], (uint8_t)t};
    }

    phys_vec3_t me = player_position(run);
    npc_ai_input_t in = {};
    in.dt = dt;
    in.player_x = me.x, in.player_z = me.z;
    in.player_vx = run->planar_velocity[0], in.player_vz = run->planar_velocity[1];
    in.player_in_start = run->in_start_room;
    in.player_heavy = run->held_heavy;
    in.positions = g_npc.positions;
    in.sight = sight_adapter;
    in.sight_user = run;
    in.noises = g_npc.noises;
    in.noise_count = noise_count;
    npc_ai_events_t ev = {run->events, &run->event_count};
    npc_ai_update(ai, &in, &g_npc.results, &ev);
    // Set after the update, so events the AI adds during its own update are not heard as noises
    // next tick. Events added later in the step, such as by the commands, are.
    run->ai_event_cursor = run->event_count;

    const npc_ai_results_t* r = &g_npc.results;
    out->pose_count = r->count < HEIST_MAX_NPCS ? r->count : HEIST_MAX_NPCS;
    for (int32_t i = 0; i < out->pose_count; i++) {
        const npc_ai_out_t* o = &r->out[i];
        // The values are matched to npc_pose_t by position, so a change in that struct's field
        // order must be repeated here. Headings become body yaws at this point; toughness is read
        // from the AI's NPC, not from its results.
        out->poses[i] = npc_pose_t{o->vx,     o->vz,        o->dvx,        o->dvz,
                                   o->speed,  npc_heading_yaw(o->heading), body_state(o->state), alert_code(o),
                                   o->anim,   o->marker,    o->anim_time,  o->down_left,
                                   ai->npcs[i].toughness, o->upright, o->steered, o->not_hidden,
                                   o->carrying};
    }
    out->command_count = r->command_count < NPC_AI_MAX_COMMANDS ? r->command_count : NPC_AI_MAX_COMMANDS;
    std::memcpy(out->commands, r->commands, sizeof(r->commands[0]) * (size_t)out->command_count);
    return out->command_count;
}

// ---- commands -------------------------------------------------------------------------

static bool prop_held_by_player(const heist_run_t* run, int32_t k) {
    return run->held_kind == HELD_PROP && run->held_index == k;
}

// How far ahead of the body's axis a carried prop rides: clear of the capsule by its own half
// size (either way round) and a little air. A fixed 0.33 m sank a 0.4 m box 17 cm into the
// worker's chest, and the box that rides without collisions looked like the worker stood in it.
float npc_carry_reach(uint16_t prop) {
    if (prop >= LEVEL_PROP_COUNT) return NPC_CARRY_REACH;
    const prop_def_t* pd = level_prop_def(prop);
    // 0.3 is the capsule radius and 0.03 the gap. The longer horizontal side counts because the
    // prop may be turned either way: a box 0.4 wide rides at 0.3 + 0.2 + 0.03 = 0.53.
    return 0.3f + 0.5f * std::fmax(pd->collider_x, pd->collider_z) + 0.03f;
}

// Looks in the NPC's own room for the best container to pick up and attaches it. If none
// qualifies, nothing changes and the NPC stays empty-handed.
static void take_prop(heist_run_t* run, int32_t n) {
    npc_body_t* b = &run->npcs[n];
    const level_def_t* lv = run->level;
    if (!b->takes_props || b->carried_prop >= 0 || b->room < 0 || b->room >= lv->room_count) return;
    const level_room_t* room = &lv->rooms[b->room];
    phys_vec3_t me = npc_body_position(run, n);
    int32_t first = room->first_placement;
    // The room's range may run past the run's slots on a damaged floor.
    int32_t last = first + room->placement_count;
    if (last > run->prop_count) last = run->prop_count;
    int32_t best = -1;
    float best_score = 0;
    for (int32_t k = first; k < last; k++) {
        const heist_prop_slot_t* s = &run->props[k];
        // Skips what is gone, claimed by another NPC or in the player's hands, so a prop never
        // gets two carriers.
        if (s->mode != LEVEL_PLACE_CONTAINER || s->state != HEIST_PROP_PRESENT || s->npc >= 0 ||
            prop_held_by_player(run, k) || !phys_body_is_valid(s->body) || s->prop >= LEVEL_PROP_COUNT)
            continue;
        const prop_def_t* pd = level_prop_def(s->prop);
        if (pd->carry_style != 2 || (pd->flags & (8 | 32)) || pd->size_x > 0.65f || pd->size_y > 0.65f ||
            pd->size_z > 0.65f)
            continue;
        phys_vec3_t p = phys_body_position(s->body);
        // Distance on the floor plane only, so the height of a shelf or table does not count
        // against the 3 m limit.
        float d = std::sqrt((p.x - me.x) * (p.x - me.x) + (p.z - me.z) * (p.z - me.z));
        if (d > 3.0f || !heist_sight_clear(run, me, p)) continue;
        // Any container with cards beats any without, since distances here are at most 3: cards at
        // 2.9 m score -97.1, an empty one at 0.5 m scores 0.5. On equal scores the lower slot
        // wins.
        float score = d - (s->card_count > 0 ? 100.0f : 0.0f);
        if (best < 0 || score < best_score) best = k, best_score = score;
    }
    if (best < 0) return;
    heist_prop_slot_t* s = &run->props[best];
    // Slot and NPC point at each other, and both links must be set and cleared together. The prop
    // stops colliding because sync_body places it in front of the NPC every step.
    s->npc = (int8_t)n;
    phys_body_set_type(s->body, PHYS_KINEMATIC);
    heist_set_body_filter(s->body, HEIST_CAT_CARRIED, 0);
    b->carried_prop = (int16_t)best;
    b->carrying = 1;
}

static void release_prop(heist_run_t* run, int32_t n) {
    npc_body_t* b = &run->npcs[n];
    int32_t k = b->carried_prop;
    // The NPC's side is cleared before the index check, so it ends up empty-handed even when the
    // slot turns out to be unusable.
    b->carried_prop = -1;
    b->carrying = 0;
    if (k < 0 || k >= run->prop_count) return;
    heist_prop_slot_t* s = &run->props[k];
    s->npc = -1;
    if (!phys_body_is_valid(s->body)) return;
    // Back to a dynamic, colliding prop, woken so that it falls from carrying height instead of
    // hanging in the air.
    phys_body_set_type(s->body, PHYS_DYNAMIC);
    heist_set_body_filter(s->body, HEIST_CAT_PROP, NPC_PROP_MASK);
    phys_body_set_awake(s->body, true);
    if (s->mode == LEVEL_PLACE_CONTAINER) props_knock(run, k, phys_vec3_t{0, 1, 0});
}

// Puts a standing body on the floor. The state is set first because npc_set_body_shape picks the
// filter from it, and the velocity last, once the new shape and mass are in place.
static void lay_down(heist_run_t* run, int32_t n, float vx, float vz) {
    npc_body_t* b = &run->npcs[n];
    b->state = NPC_BODY_DOWN;
    phys_vec3_t p = phys_body_position(b->body);
    // The lying capsule runs along local x, so the extra quarter turn lines it up with the facing
    // direction: at yaw 0, facing -z, its +x end points to +z. A centre at 0.35 leaves 5 cm under
    // the 0.3 radius.
    phys_body_set_transform(b->body, phys_vec3_t{p.x, 0.35f, p.z}, yaw_rotation(k_pi - b->yaw + k_pi * 0.5f));
    npc_set_body_shape(run, n, true);
    phys_body_set_velocity(b->body, phys_vec3_t{vx, 1.2f, vz});
    phys_body_set_awake(b->body, true);
}

// Empties the player's hands only if they hold this very NPC, so it can be called whenever a body
// gets away or stands up.
static void clear_held_npc(heist_run_t* run, int32_t n) {
    if (run->held_kind != HELD_NPC || run->held_index != n) return;
    run->held_kind = HELD_NONE;
    run->held_index = -1;
    run->held_heavy = 0;
}

// Carries out one AI command on the body. Commands naming an NPC outside the list are ignored.
static void run_command(heist_run_t* run, const npc_ai_command_t* c) {
    int32_t n = c->npc;
    if (!npc_ok(run, n)) return;
    npc_body_t* b = &run->npcs[n];
    switch (c->kind) {
    case NPC_CMD_STRIKE: {
        phys_vec3_t p = npc_body_position(run, n);
        const float from[3] = {p.x, p.y, p.z};
        player_hit(run, c->value, from);
        break;
    }
    case NPC_CMD_TAKE_PROP:
        take_prop(run, n);
        break;
    case NPC_CMD_DROP_PROP:
        if (b->carried_prop >= 0) release_prop(run, n);
        break;
    case NPC_CMD_KNOCKED_DOWN:
        // The prop is let go before the body is laid down, otherwise sync_body would go on
        // carrying it along with a lying NPC.
        if (b->carried_prop >= 0) release_prop(run, n);
        lay_down(run, n, c->vx, c->vz);
        break;
    case NPC_CMD_ESCAPE:
        // The player's hold ends before the body becomes dynamic, so the hands no longer refer to
        // a body that moves by itself.
        clear_held_npc(run, n);
        body_free(run, n);
        phys_body_set_awake(b->body, true);
        break;
    default:
        break;
    }
}

// ---- held-prop sidestep ---------------------------------------------------------------

static phys_vec3_t v3(float x, float y, float z) { return phys_vec3_t{x, y, z}; }

// The segment is based on the body radius 0.3 whatever radius is passed, so a larger radius grows
// the capsule in every direction. At height 1.75 and radius 0.35 the tips reach 0.925 instead of
// 0.875.
static phys_proxy_t capsule_proxy(phys_vec3_t at, float height, float radius) {
    float a = height * 0.5f - 0.3f;
    phys_vec3_t pts[2] = {v3(at.x, at.y - a, at.z), v3(at.x, at.y + a, at.z)};
    return phys_make_proxy(pts, 2, radius);
}

static phys_proxy_t shifted(const phys_proxy_t* p, phys_vec3_t d) {
    phys_proxy_t q = *p;
    for (int32_t i = 0; i < q.count; i++) q.points[i] = v3(q.points[i].x + d.x, q.points[i].y + d.y, q.points[i].z + d.z);
    return q;
}

// Returns how much of the move, from 0 to 1, the NPC can make before it meets the held object. A
// zero move skips the cast but still gets the contact check below.
float npc_sweep_test(const npc_sweep_query_t* q, phys_vec3_t move) {
    OV_CHECK(q, "npc_sweep_test: query is null");
    float ml = std::sqrt(move.x * move.x + move.y * move.y + move.z * move.z);
    float f = 1.0f;
    if (ml > 0) {
        phys_cast_output_t c = phys_shape_cast_pair(&q->held, &q->npc, move, 1.0f);
        // Stops 1 cm short of contact: a 0.1 m move that hits at 0.5 returns 0.5 - 0.1 = 0.4. For
        // moves shorter than 1 cm the deduction is a full 1, so a hit always gives 0.
        if (c.hit) f = std::fmax(0.0f, c.fraction - 0.01f / std::fmax(ml, 0.01f));
    }
    phys_proxy_t moved = shifted(&q->npc, v3(move.x * f, move.y * f, move.z * f));
    phys_distance_output_t d = phys_shape_distance(&q->held, &moved);
    // The normal points from the held object to the NPC. If they touch at the end position, a move
    // against the normal is refused, while moving along or away stays allowed so that the NPC can
    // get free.
    if (d.distance < 0.001f && move.x * d.normal.x + move.y * d.normal.y + move.z * d.normal.z < 0) f = 0;
    return f;
}

bool npc_cast_clip_callback(phys_shape_id_t shape, phys_vec3_t point, phys_vec3_t normal, float fraction,
                            void* context) {
    (void)shape;
    (void)point;
    (void)normal;
    float* closest = static_cast<float*>(context);
    // Keeps the smallest fraction, so the result does not depend on the order in which hits are
    // reported.
    if (fraction < *closest) *closest = fraction;
    return true;
}

// Writes a corrected velocity back into the AI and reloads the pose from it, so heading and
// animation match the movement actually made. An unknown index leaves the pose as it was.
void npc_ai_set_move(int32_t index, nav_vec2_t v, float dt, npc_pose_t* pose) {
    OV_CHECK(pose, "npc_ai_set_move: pose is null");
    npc_ai_apply_move(&g_npc_ai, index, v, dt);
    const npc_ai_npc_t* n = npc_ai_npc(&g_npc_ai, index);
    if (!n) return;
    pose->vx = n->vel[0], pose->vz = n->vel[1];
    pose->yaw = npc_heading_yaw(n->heading);
    pose->anim = n->anim;
    pose->anim_time = n->anim_time;
}

// The body and box half extents of what the heroine holds (a prop or an item); false for anything else.
static bool held_box(const heist_run_t* run, phys_body_id_t* body, phys_vec3_t* half) {
    const prop_def_t* pd = nullptr;
    if (run->held_kind == HELD_PROP && run->held_index >= 0 && run->held_index < run->prop_count) {
        const heist_prop_slot_t* s = &run->props[run->held_index];
        if (s->prop >= LEVEL_PROP_COUNT) return false;
        pd = level_prop_def(s->prop);
        *body = s->body;
        *half = v3(pd->collider_x * 0.5f, pd->collider_y * 0.5f, pd->collider_z * 0.5f);
    } else if (run->held_kind == HELD_ITEM && run->held_index >= 0 && run->held_index < HEIST_MAX_ITEMS) {
        const heist_item_t* it = &run->items[run->held_index];
        if (it->prop >= LEVEL_PROP_COUNT) return false;
        pd = level_prop_def(it->prop);
        *body = it->body;
        *half = v3(pd->size_x * 0.5f, pd->size_y * 0.5f, pd->size_z * 0.5f);
    } else {
        return false;
    }
    // A flat or zero-sized definition would give a degenerate box, so each half extent is at least
    // 1 cm.
    half->x = std::fmax(half->x, 0.01f), half->y = std::fmax(half->y, 0.01f), half->z = std::fmax(half->z, 0.01f);
    return phys_body_is_valid(*body);
}

// Whether a lookahead move is free of the held prop, the walls and the way through doorways.
static bool move_free(heist_run_t* run, int32_t n, const npc_sweep_query_t* q, phys_vec3_t at, nav_vec2_t move) {
    if (!npc_ai_path_clear(n, nav_vec2_t{at.x + move.x, at.z + move.z})) return false;
    if (npc_sweep_test(q, v3(move.x, 0, move.z)) < 1.0f) return false;
    // 5 mm thinner than the body's own 0.3 radius, so a wall the NPC merely touches does not block
    // a move along it.
    phys_proxy_t cap = capsule_proxy(at, run->npcs[n].height, 0.295f);
    float closest = 1.0f;
    phys_world_cast_shape(run->world, &cap, v3(move.x, 0, move.z), phys_query_filter_t{HEIST_CAT_NPC, 275},
                          npc_cast_clip_callback, &closest);
    // closest stays at 1 only if the cast found nothing nearer than the end of the move.
    return closest >= 1.0f;
}

// An NPC walking into the prop the heroine carries slides around it.
static void held_sidestep(heist_run_t* run, int32_t n, npc_pose_t* p, float dt) {
    npc_body_t* b = &run->npcs[n];
    phys_body_id_t hb;
    phys_vec3_t half;
    if (!held_box(run, &hb, &half)) return;
    // A side chosen for one object means nothing for the next.
    if (b->avoid_held_kind != run->held_kind || b->avoid_held_index != run->held_index) b->avoid_side = 0;
    b->avoid_held_kind = run->held_kind;
    b->avoid_held_index = run->held_index;
    // Looks at least 0.3 s ahead: at speed 4 this is 1.2 m. The same time span scales the trial
    // moves below.
    float look = std::fmax(dt, 0.3f);
    float L = p->speed * look;
    phys_vec3_t at = phys_body_position(b->body), hp = phys_body_position(hb);
    float ox = at.x - hp.x, oz = at.z - hp.z;
    float diag = std::sqrt(half.x * half.x + half.y * half.y + half.z * half.z);
    // A cheap distance check before the exact shapes. With height 1.75, a 0.4 cube and speed 4 the
    // limit is 0.875 + 0.346 + 1.2 + 0.2, about 2.62 m. Beyond it the AI's own velocity stands.
    if (std::sqrt(ox * ox + oz * oz) > b->height * 0.5f + diag + L + 0.2f) {
        b->avoid_side = 0;
        return;
    }
    npc_sweep_query_t q;
    q.held = phys_make_box_proxy(hp, half, phys_body_rotation(hb));
    // 5 cm wider than the real body, so the NPC keeps a small gap to the object.
    q.npc = capsule_proxy(at, b->height, 0.35f);
    phys_distance_output_t dist = phys_shape_distance(&q.held, &q.npc);
    float d = dist.distance;
    if (b->avoid_side == 0 && d > L + 0.12f) return;

    nav_vec2_t v = {p->vx, p->vz}, want = {p->dvx, p->dvz};
    float wl = std::sqrt(want.x * want.x + want.z * want.z);
    if (wl >= 0.001f) {
        if (b->avoid_side != 0) {
            float ax = b->avoid_dir[0], az = b->avoid_dir[1];
            // Half the object's extent along the direction first wanted, plus the NPC's radius
            // here. For an aligned 0.4 box this is 0.2 + 0.35 = 0.55, and the NPC counts as past
            // once its centre is further than that beyond the object's.
            float e = 0;
            for (int32_t c = 0; c < q.held.count; c++)
                e = std::fmax(e, std::fabs((q.held.points[c].x - hp.x) * ax + (q.held.points[c].z - hp.z) * az));
            e += 0.35f;
            bool passed = ox * ax + oz * az > e;
            // Turned back means the wanted direction is now more than 120 degrees from the first
            // one and also leads away from the object.
            bool turned = want.x * ax + want.z * az < -0.5f * wl && dist.normal.x * want.x + dist.normal.z * want.z > 0;
            if (passed || turned) b->avoid_side = 0;
        }
        bool slide = true;
        // No slide starts while the way ahead is free. This also applies in the very step in which
        // the side was just dropped.
        if (b->avoid_side == 0 && npc_sweep_test(&q, v3(v.x * look, 0, v.z * look)) >= 1.0f) slide = false;
        if (slide && b->avoid_side == 0 && p->speed < 0.001f) slide = false;
        if (slide) {
            float mx = dist.normal.x, mz = dist.normal.z;
            // When the object is above or below, the normal has almost no horizontal part. The
            // offset between the centres is used then, and +x if even that is zero.
            if (std::sqrt(mx * mx + mz * mz) < 0.01f) mx = ox, mz = oz;
            float ml = std::sqrt(mx * mx + mz * mz);
            if (ml < 0.001f) mx = 1, mz = 0;
            else mx /= ml, mz /= ml;
            if (b->avoid_side == 0) {
                // Picks the side whose tangent agrees with the wanted direction. With normal (0,
                // 1) and want (0.5, -1) the value is -0.5, so the side is -1 and the tangent (1,
                // 0), towards the wanted +x. A head-on approach gives +1.
                b->avoid_side = (int8_t)(mx * want.z - mz * want.x < 0 ? -1 : 1);
                b->avoid_dir[0] = want.x / wl;
                b->avoid_dir[1] = want.z / wl;
            }
            float side = b->avoid_side;
            // Mostly sideways with 0.3 of outward push, about 17 degrees off the surface, then
            // scaled back to the original speed.
            nav_vec2_t t = {0.3f * mx - side * mz, 0.3f * mz + side * mx};
            float tl = std::sqrt(t.x * t.x + t.z * t.z);
            t = tl > 0 ? nav_vec2_t{t.x / tl * p->speed, t.z / tl * p->speed} : nav_vec2_t{0, 0};
            float push = std::fmin(p->speed, 1.2f);
            // Three attempts in order: slide along the object, back straight off at up to 1.2 if
            // it is closer than 8 cm, or stand still.
            if (move_free(run, n, &q, at, nav_vec2_t{t.x * look, t.z * look})) v = t;
            else if (d < 0.08f && move_free(run, n, &q, at, nav_vec2_t{mx * push * look, mz * push * look}))
                v = nav_vec2_t{mx * push, mz * push};
            else v = nav_vec2_t{0, 0};
        }
    }
    // The lookahead is only a plan, so the velocity is also checked against this step's real
    // distance and cut to the part that fits.
    float f = npc_sweep_test(&q, v3(v.x * dt, 0, v.z * dt));
    npc_ai_set_move(n, nav_vec2_t{v.x * f, v.z * f}, dt, p);
}

// ---- pose sync ------------------------------------------------------------------------

static void sync_body(heist_run_t* run, int32_t n, const npc_pose_t* p, float dt) {
    npc_body_t* b = &run->npcs[n];
    b->alert = p->alert;
    b->anim = p->anim;
    b->anim_time = p->anim_time;
    b->marker = p->marker;
    b->down_left = p->down_left;
    b->toughness = p->toughness;
    // Taken from the prop link rather than the pose, because the AI's pose was computed before
    // this step's commands took or released props.
    b->carrying = b->carried_prop >= 0;
    b->down_time = npc_ai_down_time(run, n);
    if (b->state == NPC_BODY_HIDDEN || !phys_body_is_valid(b->body)) return;

    // Getting up: the body leaves the player's hands, is set upright at standing height and gets
    // the standing capsule. The state changes before the shape is made, since the filter depends
    // on it. A body still marked as carried waits until a later step.
    if (p->upright && b->lying && b->state != NPC_BODY_CARRIED) {
        clear_held_npc(run, n);
        phys_body_set_type(b->body, PHYS_DYNAMIC);
        phys_vec3_t pos = phys_body_position(b->body);
        phys_body_set_transform(b->body, phys_vec3_t{pos.x, b->height * 0.5f + 0.02f, pos.z}, phys_quat_t{0, 0, 0, 1});
        b->state = NPC_BODY_GETTING_UP;
        npc_set_body_shape(run, n, false);
    } else if (!p->upright && !b->lying && p->state != NPC_BODY_CARRIED) {
        lay_down(run, n, 0, 0);
    }
    b->state = p->state;

    // The vertical speed is passed through below so that gravity keeps working. Lying bodies are
    // left to the physics entirely.
    phys_vec3_t v = phys_body_velocity(b->body);
    if (p->steered && !b->lying) {
        phys_body_set_velocity(b->body, phys_vec3_t{p->vx, v.y, p->vz});
        b->yaw = p->yaw;
    } else if (!b->lying && b->state != NPC_BODY_CARRIED) {
        phys_body_set_velocity(b->body, phys_vec3_t{0, v.y, 0});
        b->yaw = p->yaw;
    }

    // Positive while in flight, counting seconds. It ends after 3 s, or once the speed falls below
    // 1.2, but not within the first 0.2 s, so a slow start does not end the throw at once.
    if (b->thrown > 0) {
        b->thrown += dt;
        float speed = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        if (b->thrown > 3.0f || (b->thrown > 0.2f && speed < 1.2f)) b->thrown = 0;
    }

    int32_t k = b->carried_prop;
    if (k >= 0 && k < run->prop_count && phys_body_is_valid(run->props[k].body)) {
        phys_vec3_t pos = phys_body_position(b->body);
        const float reach = npc_carry_reach(run->props[k].prop);
        // The prop's centre is kept 0.98 above the feet whatever the NPC's height, and the reach
        // is applied along the facing direction (sin yaw, -cos yaw).
        phys_vec3_t at = {pos.x + reach * std::sin(b->yaw), pos.y - b->height * 0.5f + 0.98f,
                          pos.z - reach * std::cos(b->yaw)};
        phys_body_set_transform(run->props[k].body, at, yaw_rotation(k_pi - b->yaw));
    }
}

// Commands run before the poses, so sync_body already sees props taken or dropped and bodies laid
// down in this step. The sidestep must come before sync_body because it rewrites the velocity that
// sync_body applies.
void npc_step(heist_run_t* run, float dt) {
    OV_CHECK(run, "npc_step: run is null");
    npc_tick_out_t* t = &g_npc.tick;
    npc_ai_tick(run, dt, t);
    for (int32_t c = 0; c < t->command_count; c++) run_command(run, &t->commands[c]);
    bool holds_thing = run->held_kind == HELD_PROP || run->held_kind == HELD_ITEM;
    for (int32_t n = 0; n < run->npc_count && n < t->pose_count; n++) {
        npc_pose_t* p = &t->poses[n];
        npc_body_t* b = &run->npcs[n];
        // Only NPCs walking upright under AI control step aside. For the rest the chosen side is
        // forgotten, so a later encounter starts afresh.
        if (holds_thing && p->upright && p->steered && !b->lying && b->state != NPC_BODY_HIDDEN) {
            held_sidestep(run, n, p, dt);
        } else {
            b->avoid_held_kind = 0;
            b->avoid_side = 0;
        }
        sync_body(run, n, p, dt);
    }
}

void npc_late_step(heist_run_t* run, float dt) {
    (void)run;
    (void)dt;
}

// ---- HUD ------------------------------------------------------------------------------

void npc_hud_markers(heist_run_t* run) {
    OV_CHECK(run, "npc_hud_markers: run is null");
    npc_hud_markers_t* m = &run->hud.npc_markers;
    m->count = run->npc_count;
    for (int32_t n = 0; n < run->npc_count; n++) {
        const npc_body_t* b = &run->npcs[n];
        phys_vec3_t p = npc_body_position(run, n);
        // Markers float 0.3 above the head of a standing NPC and 0.6 above the centre of a lying
        // one.
        phys_vec3_t at = {p.x, p.y + (b->lying ? 0.6f : b->height * 0.5f + 0.3f), p.z};
        // A hidden NPC is marked 2 m up at its furniture's authored position, or just above its
        // own body if the spot has no slot.
        int32_t k = b->state == NPC_BODY_HIDDEN && run->level ? spot_slot(run, b->hide_spot) : -1;
        if (b->state == NPC_BODY_HIDDEN) {
            if (k >= 0) at = phys_vec3_t{run->level->placements[k].x, 2.0f, run->level->placements[k].z};
            else at = phys_vec3_t{p.x, p.y + 0.6f, p.z};
        }
        bool down = b->state == NPC_BODY_DOWN || b->state == NPC_BODY_CARRIED;
        m->markers[n] = npc_hud_marker_t{at.x, at.y, at.z, b->kind, b->state, b->alert, b->marker, down ? b->down_time : 0.0f};
    }
}
