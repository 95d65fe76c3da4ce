// Stand-in for the player controller until it lands: the capsule at the start
// door, the camera look, room tracking and plain camera-relative walking.
// Interactions, punches and carrying are not here. Delete this file when the
// controller arrives.
#include <algorithm>
#include <cmath>

#include "engine/core/trap.h"
#include "game/heist/props.h"
#include "game/heist/run.h"

// Creates the heroine's capsule, then turns each step's intent into a horizontal velocity for it.
// player_create_body must run first, because player_step needs the body and the rectangle hint it
// leaves. player_look sets the camera yaw that walking is relative to. player_hit starts the stun
// and invulnerability timers, which player_step counts down.
static const float k_pi = 3.14159265358979f;

// Brings an angle back by whole turns: 3.5 becomes about -2.78. Both ends of the range are left as
// they are.
static float wrap_angle(float a) {
    while (a > k_pi) a -= 2 * k_pi;
    while (a < -k_pi) a += 2 * k_pi;
    return a;
}

void player_look(heist_run_t* run, const player_intent_t* intent, float dt) {
    OV_CHECK(run && intent, "player_look: null run or intent");
    // Turn is a rate and is scaled by dt, so a full turn input over 0.1 s adds 0.24 rad; look_dx
    // is already a movement and is not.
    run->camera_yaw = wrap_angle(run->camera_yaw + intent->turn * 2.4f * dt + intent->look_dx * 0.0038f);
    run->camera_pitch = std::clamp(run->camera_pitch - intent->look_dy * 0.0038f, -0.5f, 0.7f);
}

void player_create_body(heist_run_t* run) {
    OV_CHECK(run && run->level && phys_world_is_valid(run->world), "player_create_body: bad run");
    const level_def_t* lv = run->level;
    // Used when the level has no valid start fixture: she stands at the origin.
    float x = 0, z = 0, nx = 0, nz = 1, s = 1;
    if (lv->start_fixture < lv->fixture_count) {
        const level_fixture_t* fx = &lv->fixtures[lv->start_fixture];
        // The normal runs from room_a to room_b. The sign turns it to point out of the start room,
        // so stepping back 1.2 m along it lands inside on either side.
        s = fx->room_a == lv->start_room ? 1.0f : -1.0f;
        nx = fx->normal_x;
        nz = fx->normal_z;
        x = (fx->x0 + fx->x1) * 0.5f - 1.2f * s * nx;
        z = (fx->z0 + fx->z1) * 0.5f - 1.2f * s * nz;
    }
    phys_body_def_t bd = phys_default_body_def();
    bd.type = PHYS_DYNAMIC;
    // The capsule reaches 0.55 + 0.3 = 0.85 m below its centre, so it starts 2 cm above height 0
    // instead of touching it.
    bd.position = phys_vec3_t{x, 0.87f, z};
    bd.user_data = (uint64_t)HEIST_BODY_PLAYER << 16;
    bd.enable_sleep = 0;
    // Without these locks a contact could tip the capsule over.
    bd.motion_locks = PHYS_LOCK_ANGULAR_X | PHYS_LOCK_ANGULAR_Y | PHYS_LOCK_ANGULAR_Z;
    run->player_body = phys_create_body(run->world, &bd);
    phys_shape_def_t sd = phys_default_shape_def();
    sd.user_data = bd.user_data;
    // Friction would drag on the velocity that player_step sets.
    sd.friction = 0;
    sd.density = 124.827385f;
    sd.filter = phys_filter_t{HEIST_CAT_PLAYER, 347};
    sd.enable_contact_events = 0;
    phys_capsule_t cap = {{0, -0.55f, 0}, {0, 0.55f, 0}, 0.3f};
    phys_create_capsule_shape(run->player_body, &sd, &cap);
    phys_body_update_mass(run->player_body);
    run->held_kind = HELD_NONE;
    run->held_index = -1;
    // Forward is (sin, -cos), so this yaw looks from her starting place towards the door.
    run->facing = run->camera_yaw = std::atan2(s * nx, -s * nz);
    run->room_rect_hint = level_room_at(lv, x, z, -1);
    run->room = lv->start_room;
    run->in_start_room = 1;
}

void player_step(heist_run_t* run, const player_intent_t* intent, float dt) {
    OV_CHECK(run && intent && run->level, "player_step: bad run or intent");
    const level_def_t* lv = run->level;
    phys_vec3_t p = player_position(run);
    int32_t r = level_room_at(lv, p.x, p.z, run->room_rect_hint);
    // Outside every rectangle the last known room is kept, so the room index stays usable.
    if (r >= 0) {
        run->room_rect_hint = r;
        run->room = lv->rects[r].room;
    }
    run->in_start_room = run->room == lv->start_room;
    run->invulnerability_timer = std::max(0.0f, run->invulnerability_timer - dt);
    run->stun_timer = std::max(0.0f, run->stun_timer - dt);

    float f = intent->move_forward, rt = intent->move_right;
    // A stun removes the input, not the speed: she slows at the usual rate.
    if (run->stun_timer > 0) f = rt = 0;
    float len = std::sqrt(f * f + rt * rt);
    // Diagonal input (1, 1) has length 1.41 and is cut to 0.71 each way; shorter input keeps its
    // length and gives a slower walk.
    if (len > 1) {
        f /= len;
        rt /= len;
    }
    float y = run->camera_yaw, speed = 3.6f;
    float wx = speed * (f * std::sin(y) + rt * std::cos(y));
    float wz = speed * (-f * std::cos(y) + rt * std::sin(y));
    // Limits the change on each axis: at 60 steps a second it is 0.6 a step, so reaching 3.6 from
    // rest takes six steps.
    float step = 36.0f * dt;
    run->planar_velocity[0] += std::clamp(wx - run->planar_velocity[0], -step, step);
    run->planar_velocity[1] += std::clamp(wz - run->planar_velocity[1], -step, step);
    phys_vec3_t v = phys_body_velocity(run->player_body);
    // The vertical speed is passed back unchanged so that falling continues.
    phys_body_set_velocity(run->player_body, phys_vec3_t{run->planar_velocity[0], v.y, run->planar_velocity[1]});
}

void player_hit(heist_run_t* run, float damage, const float from[3]) {
    OV_CHECK(run && from, "player_hit: null run or from");
    // Hits within a second of the last one are ignored entirely, with no damage, event or spill.
    if (run->run_over || run->invulnerability_timer > 0) return;
    phys_vec3_t p = player_position(run);
    run->meter.health = std::max(0.0f, run->meter.health - damage);
    heist_push_at(run, HEIST_EV_PLAYER_HIT, HEIST_SUB_BODY, 0, phys_vec3_t{p.x, p.y + 0.5f, p.z}, damage);
    run->invulnerability_timer = 1.0f;
    run->stun_timer = 0.4f;
    // Half the bag, rounded up: five gives three, one gives one and an empty bag gives none.
    props_bag_spill(run, (run->bag_count + 1) / 2, phys_vec3_t{p.x, p.y + 0.3f, p.z});
    if (run->meter.health <= 0) heist_end_run(run, HEIST_END_HEALTH);
}

void player_drop_held(heist_run_t* run, phys_vec3_t velocity) {
    OV_CHECK(run, "player_drop_held: run is null");
    (void)velocity;
    // Only a slot still marked held goes back to present, the state player_slot_liftable requires.
    if (run->held_kind == HELD_PROP && run->held_index >= 0 && run->held_index < run->prop_count &&
        run->props[run->held_index].state == HEIST_PROP_HELD)
        run->props[run->held_index].state = HEIST_PROP_PRESENT;
    run->held_kind = HELD_NONE;
    run->held_index = -1;
    run->held_heavy = 0;
}
