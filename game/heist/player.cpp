// The heroine's controller: camera look, her capsule, the fixed step that
// drives walking, jumping, facing and footsteps and hands off to the
// interaction, action and carry stages, and the blows she takes.
#include <algorithm>
#include <cmath>

#include "engine/core/trap.h"
#include "game/records/input_snapshot.h"
#include "game/heist/player_internal.h"
#include "game/heist/props.h"
#include "game/heist/run.h"

#define PLAYER_LOOK_RATE 0.0038f
#define PLAYER_TURN_RATE 2.4f
#define PLAYER_FACING_RATE 14.0f
#define PLAYER_JUMP_SPEED 4.0f
#define PLAYER_STRIDE 0.75f
#define PLAYER_BODY_HEIGHT 0.87f
#define PLAYER_PLAYER_MASK 347
#define PLAYER_REST_JITTER 0.05f

static float clamp_axis(float v) {
    if (std::isnan(v)) v = 1;
    return std::clamp(v, -1.0f, 1.0f);
}

// The result is both returned and, when out is non-null, copied there, so callers may pass null
// for out.
player_intent_t player_input_intent(player_intent_t* out, const input_snapshot_t* s) {
    OV_CHECK(s, "player_input_intent: snapshot is null");
    player_intent_t in = {};
    // Keys and stick add up, so W held with the stick at 1 makes 2, which the clamp brings back to
    // 1; opposite keys cancel.
    in.move_forward = clamp_axis((float)s->w_down - (float)s->s_down + s->stick_forward);
    in.move_right = clamp_axis((float)s->d_down - (float)s->a_down + s->stick_right);
    in.look_dx = s->look_dx;
    in.look_dy = s->look_dy;
    in.turn = (float)s->x_down - (float)s->z_down;
    in.jump = s->jump_pressed;
    in.interact = s->interact_pressed;
    in.interact_held = s->interact_down;
    in.punch = s->punch_pressed;
    if (out) *out = in;
    return in;
}

void player_look(heist_run_t* run, const player_intent_t* intent, float dt) {
    OV_CHECK(run && intent, "player_look: null run or intent");
    // The turn keys give a rate and are scaled by dt; look_dx is already a distance moved, so
    // scaling it too would tie the camera's sensitivity to the frame time.
    run->camera_yaw =
        player_wrap_angle(run->camera_yaw + intent->turn * PLAYER_TURN_RATE * dt + intent->look_dx * PLAYER_LOOK_RATE);
    run->camera_pitch = std::clamp(run->camera_pitch - intent->look_dy * PLAYER_LOOK_RATE, -0.5f, 0.7f);
}

void player_create_body(heist_run_t* run) {
    OV_CHECK(run && run->level && phys_world_is_valid(run->world), "player_create_body: bad run");
    const level_def_t* lv = run->level;
    float x = 0, z = 0, nx = 0, nz = 1, s = 1;
    if (lv->start_fixture < lv->fixture_count) {
        const level_fixture_t* fx = &lv->fixtures[lv->start_fixture];
        // The sign turns the fixture's normal to point out of the start room, so she begins 1.2
        // inside it, facing the fixture. With the midpoint at (5, 10), normal (0, 1) and s = 1,
        // she stands at (5, 8.8).
        s = fx->room_a == lv->start_room ? 1.0f : -1.0f;
        nx = fx->normal_x;
        nz = fx->normal_z;
        x = (fx->x0 + fx->x1) * 0.5f - 1.2f * s * nx;
        z = (fx->z0 + fx->z1) * 0.5f - 1.2f * s * nz;
    }
    phys_body_def_t bd = phys_default_body_def();
    bd.type = PHYS_DYNAMIC;
    // The capsule reaches 0.55 + 0.3 = 0.85 below the body origin, so a height of 0.87 starts her
    // 2 cm clear of y = 0.
    bd.position = phys_vec3_t{x, PLAYER_BODY_HEIGHT, z};
    bd.user_data = (uint64_t)HEIST_BODY_PLAYER << 16;
    bd.enable_sleep = 0;
    // With all rotation locked the capsule stays upright; which way she looks lives only in
    // run->facing.
    bd.motion_locks = PHYS_LOCK_ANGULAR_X | PHYS_LOCK_ANGULAR_Y | PHYS_LOCK_ANGULAR_Z;
    run->player_body = phys_create_body(run->world, &bd);
    phys_shape_def_t sd = phys_default_shape_def();
    sd.user_data = bd.user_data;
    sd.friction = 0;
    // The capsule's volume is about 0.424, which makes her mass about 53.
    sd.density = 124.827385f;
    sd.filter = phys_filter_t{HEIST_CAT_PLAYER, PLAYER_PLAYER_MASK};
    sd.enable_contact_events = 0;
    phys_capsule_t cap = {{0, -0.55f, 0}, {0, 0.55f, 0}, 0.3f};
    phys_create_capsule_shape(run->player_body, &sd, &cap);
    phys_body_update_mass(run->player_body);
    run->held_kind = HELD_NONE;
    run->held_index = -1;
    // Yaw 0 looks along -z and the forward vector is (sin yaw, -cos yaw), hence the negated z here
    // and in move.
    run->facing = run->camera_yaw = std::atan2(s * nx, -s * nz);
    run->room_rect_hint = level_room_at(lv, x, z, -1);
    run->room = lv->start_room;
    run->in_start_room = 1;
}

void player_teleport(heist_run_t* run, float x, float z, float yaw) {
    OV_CHECK(run && phys_body_is_valid(run->player_body), "player_teleport: run has no player body");
    phys_body_set_transform(run->player_body, phys_vec3_t{x, PLAYER_BODY_HEIGHT, z}, phys_quat_t{0, 0, 0, 1});
    phys_body_set_velocity(run->player_body, phys_vec3_t{0, 0, 0});
    // move writes planar_velocity into the body each step, so clearing the body's velocity alone
    // would let the old speed come back.
    run->planar_velocity[0] = run->planar_velocity[1] = 0;
    run->facing = run->camera_yaw = yaw;
}

static void track_room(heist_run_t* run) {
    const level_def_t* lv = run->level;
    phys_vec3_t p = player_position(run);
    int32_t r = level_room_at(lv, p.x, p.z, run->room_rect_hint);
    // Outside every room rectangle the last known room and hint are kept, so run->room does not
    // drop to an invalid value.
    if (r >= 0) {
        run->room_rect_hint = r;
        run->room = lv->rects[r].room;
    }
    run->in_start_room = run->room == lv->start_room;
}

static float count_down(float t, float dt) { return std::max(0.0f, t - dt); }

static bool ground_hit(phys_shape_id_t, phys_vec3_t, phys_vec3_t normal, float, void* context) {
    // Returning true passes over surfaces that are too steep and lets the cast go on to later
    // hits; the first walkable one ends it.
    if (normal.y < 0.7f) return true;
    *static_cast<bool*>(context) = true;
    return false;
}

// Something walkable (up to about 45 degrees) within 12 cm under her feet.
static bool probe_ground(const heist_run_t* run, phys_vec3_t p) {
    // The sphere's lowest point starts 0.77 below the origin, 8 cm above the capsule's bottom, and
    // the sweep takes it to 0.89, 4 cm beneath it. Its radius is smaller than the capsule's 0.3,
    // which keeps it off walls she is pressed against.
    phys_vec3_t centre = {p.x, p.y - 0.51f, p.z};
    phys_proxy_t sphere = phys_make_proxy(&centre, 1, 0.26f);
    bool grounded = false;
    phys_world_cast_shape(run->world, &sphere, phys_vec3_t{0, -0.12f, 0},
                          phys_query_filter_t{HEIST_CAT_PLAYER, PLAYER_PLAYER_MASK}, ground_hit, &grounded);
    return grounded;
}

static void turn_facing(heist_run_t* run, float target, float dt) {
    float d = player_wrap_angle(target - run->facing);
    float limit = PLAYER_FACING_RATE * dt;
    run->facing = player_wrap_angle(run->facing + std::clamp(d, -limit, limit));
}

static void move(heist_run_t* run, const player_intent_t* intent, float dt) {
    bool stunned = run->stun_timer > 0;
    float f = stunned ? 0 : intent->move_forward, r = stunned ? 0 : intent->move_right;
    // Only lengths above 1 are scaled: full forward and right become about 0.71 each, while a
    // half-pushed stick keeps its slower speed.
    float len = std::sqrt(f * f + r * r);
    if (len > 1) {
        f /= len;
        r /= len;
    }
    float run_speed = upgrades_run_speed(&run->upgrades);
    float speed = run->held_heavy ? upgrades_carry_speed(&run->upgrades) : run_speed;
    float y = run->camera_yaw, sy = std::sin(y), cy = std::cos(y);
    float wx = speed * (f * sy + r * cy), wz = speed * (-f * cy + r * sy);
    if (stunned) {
        // The decay is per call, not per second: a knock-back of 3 goes to 2.7, then 2.43, so its
        // length depends on the fixed step.
        run->planar_velocity[0] *= 0.9f;
        run->planar_velocity[1] *= 0.9f;
    } else {
        // The same 0.1 s to full speed whatever she carries.
        float step = run_speed / 0.1f * dt;
        run->planar_velocity[0] += std::clamp(wx - run->planar_velocity[0], -step, step);
        run->planar_velocity[1] += std::clamp(wz - run->planar_velocity[1], -step, step);
    }
    phys_vec3_t p = player_position(run);
    phys_vec3_t v = phys_body_velocity(run->player_body);

    bool jump = intent->jump && !stunned && !run->held_heavy;
    float h = std::sqrt(v.x * v.x + v.z * v.z);
    // The phase gains 1 per stride, and a step is due when its whole part changes: at speed 3 and
    // dt 0.02 it gains 0.08, so 0.96 to 1.04 triggers one. It uses the body's real speed, so
    // pushing against a wall makes no steps.
    float phase = run->footstep_phase + h * dt / PLAYER_STRIDE;
    bool step_due = (int64_t)phase != (int64_t)run->footstep_phase;
    // The contact solver leaves a few cm/s of jitter on a body at rest: count that as standing.
    bool grounded = v.y <= PLAYER_REST_JITTER && (step_due || jump) && probe_ground(run, p);
    // Apart from a jump, the vertical speed is handed back unchanged so that gravity and falling
    // carry on.
    float vy = jump && grounded ? PLAYER_JUMP_SPEED : v.y;
    phys_body_set_velocity(run->player_body, phys_vec3_t{run->planar_velocity[0], vy, run->planar_velocity[1]});

    if (run->action_state != ACTION_IDLE || run->aim_face_timer > 0)
        turn_facing(run, run->camera_yaw, dt);
    else if (std::sqrt(wx * wx + wz * wz) > 0.3f)
        turn_facing(run, std::atan2(wx, -wz), dt);

    // The phase is stored even when no footstep is sent, so strides that fall due in the air are
    // not made up on landing.
    run->footstep_phase = phase;
    if (step_due && grounded && !jump) {
        const level_def_t* lv = run->level;
        // The range test must come before the rooms lookup, because it is what keeps a bad room
        // index from being read.
        bool quiet_floor = run->room >= 0 && run->room < lv->room_count &&
                           (lv->rooms[run->room].staff_only == 1 || run->room == lv->start_room);
        heist_push_at(run, HEIST_EV_FOOTSTEP, quiet_floor ? 8 : 7, 0, phys_vec3_t{p.x, p.y - 0.85f, p.z}, h);
    }
}

// The order matters: the room and timers are brought up to date before the stages that read them,
// and interaction and actions run before move, which depends on action_state and held_heavy.
// Carrying follows move, and held_kind is tested only then, so something picked up earlier in the
// step is already carried. Once the run is over nothing advances, timers included.
void player_step(heist_run_t* run, const player_intent_t* intent, float dt) {
    OV_CHECK(run && intent && run->level, "player_step: bad run or intent");
    if (run->run_over || !phys_body_is_valid(run->player_body)) return;
    track_room(run);
    run->invulnerability_timer = count_down(run->invulnerability_timer, dt);
    run->stun_timer = count_down(run->stun_timer, dt);
    run->aim_face_timer = count_down(run->aim_face_timer, dt);
    run->pickup_refusal_timer = count_down(run->pickup_refusal_timer, dt);
    player_find_target(run);
    player_interact_step(run, intent, dt);
    player_punch_button(run, intent);
    player_action_step(run, dt);
    move(run, intent, dt);
    if (run->held_kind != HELD_NONE) player_carry_step(run, dt);
    player_refine_prompt(run);
}

// Hits during the invulnerability time are dropped whole, without damage or knock-back. That time
// is 1 s against a stun of 0.4 s, which leaves her 0.6 s to move away.
void player_hit(heist_run_t* run, float damage, const float from[3]) {
    OV_CHECK(run && from, "player_hit: null run or from");
    if (run->run_over || run->invulnerability_timer > 0) return;
    phys_vec3_t p = player_position(run);
    float ax = p.x - from[0], az = p.z - from[2], len = std::sqrt(ax * ax + az * az);
    // The push is horizontal and away from the source: an offset of (3, 4) becomes (0.6, 0.8).
    // Within 1 cm there is no usable direction, so she is pushed backwards from her facing instead
    // of dividing by almost zero.
    if (len > 0.01f) {
        ax /= len;
        az /= len;
    } else {
        ax = -std::sin(run->facing);
        az = std::cos(run->facing);
    }
    run->meter.health = std::max(0.0f, run->meter.health - damage);
    heist_push_at(run, HEIST_EV_PLAYER_HIT, HEIST_SUB_BODY, 0, phys_vec3_t{p.x, p.y + 0.5f, p.z}, damage);
    run->invulnerability_timer = 1.0f;
    run->stun_timer = 0.4f;
    run->action_state = ACTION_IDLE;
    run->exit_hold_time = 0;
    run->hack_gate = -1;
    run->hack_time = 0;
    // The knock-back goes into planar_velocity because the next move overwrites the body's
    // horizontal velocity with it.
    run->planar_velocity[0] = 3 * ax;
    run->planar_velocity[1] = 3 * az;
    if (run->held_kind != HELD_NONE) {
        // The event carries held_kind, so it is pushed before the drop call, while that still
        // names the item.
        heist_push_at(run, HEIST_EV_DROP, 0, run->held_kind, p, 0);
        player_drop_held(run, phys_vec3_t{2.5f * ax, 1.5f, 2.5f * az});
    }
    // Half the bag spills, rounded up: 5 items lose 3, 1 loses 1 and an empty bag gives 0.
    props_bag_spill(run, (run->bag_count + 1) / 2, phys_vec3_t{p.x, p.y + 0.3f, p.z});
    // Ending the run comes last, so a fatal blow still sends its events, drops the held item and
    // spills the bag.
    if (run->meter.health <= 0) heist_end_run(run, HEIST_END_HEALTH);
}
