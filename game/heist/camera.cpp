/*
 * Places a follow camera behind its subject: a rig is picked and blended into the rig terms,
 * camera_ray_clip finds how far the eye can sit from the pivot, a spring moves the distance there,
 * and camera_sweep_clip adds a small nudge before eye, target and lens are written. The later
 * steps share one probe holding direction, axes and lengths. Smoothing memory is split: rig terms
 * live behind the subject's pointer, while velocities, timers and the previous eye sit in the
 * single static g_cam, so two runs updated in turn would reset each other. Distance comes before
 * the nudge, which samples from the resulting eye.
 */
#include "game/heist/camera.h"

#include <cmath>
#include <cstring>

#include "engine/core/trap.h"
#include "game/heist/level.h"
#include "game/heist/player.h"
#include "game/heist/run.h"

static const float k_pi = 3.14159265358979f;
static const phys_query_filter_t k_cam_filter = {4, 259};

// Follows one run; cleared on a new run or a level start.
static struct {
    // Compared by address and not dereferenced here, so it serves purely as an identity.
    const void* run;
    float distance_vel;
    float hold_timer;
    float held_distance;
    float low_timer;
    float lateral[2];
    float lateral_vel[2];
    float prev_eye[3];
    float prev_yaw;
} g_cam;

// Row order must match the indices camera_pick_rig returns. Pitch and field of view are in degrees
// here; the pitch turns into radians when it is blended into the rig state.
static const camera_rig_t k_rigs[4] = {
    {2.05f, 2.0f, 0.22f, 15.0f, 55.0f},
    {1.85f, 2.0f, 0.55f, 10.0f, 58.0f},
    {1.9f, 1.7f, 0.18f, 12.0f, 58.0f},
    {2.0f, 1.8f, 0.2f, 13.0f, 58.0f},
};

static float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
static phys_vec3_t v3(float x, float y, float z) { return phys_vec3_t{x, y, z}; }
static float dot3(phys_vec3_t a, const float* b) { return a.x * b[0] + a.y * b[1] + a.z * b[2]; }
static float len3(phys_vec3_t a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
static phys_vec3_t sub3(phys_vec3_t a, phys_vec3_t b) { return v3(a.x - b.x, a.y - b.y, a.z - b.z); }
// Brings a yaw difference into -pi..pi, so turning from 3.1 to -3.1 counts as about +0.08 rad
// instead of -6.2.
static float wrap_angle(float a) {
    while (a > k_pi) a -= 2.0f * k_pi;
    while (a < -k_pi) a += 2.0f * k_pi;
    return a;
}

void camera_rig_state_init(camera_rig_state_t* rig) {
    OV_CHECK(rig, "camera_rig_state_init: rig is null");
    *rig = camera_rig_state_t{1.5f, 1.6f, 0.2f, 0.2f, 58.0f, 2.0f, 0.0f};
}

const camera_rig_t* camera_rig(int32_t rig) { return &k_rigs[rig >= 0 && rig < 4 ? rig : 0]; }

// The order of tests is the priority: the start room wins over everything, then acting, then
// holding, then room kind 3. Carrying something in a corridor therefore gives rig 1, not 3.
int32_t camera_pick_rig(const camera_subject_t* s) {
    bool start = s->room_kind == 0;
    if (s->acting) return start ? 2 : 1;
    if (start) return 2;
    if (s->holding) return 1;
    if (s->room_kind == 3) return 3;
    return 0;
}

// Critically damped spring toward t; never overshoots.
static void spring(float* x, float* v, float t, float omega, float dt) {
    float a = omega * dt;
    float e = 1.0f / (1.0f + a + 0.48f * a * a + 0.235f * a * a * a);
    float d = *x - t;
    float u = (*v + omega * d) * dt;
    float nx = t + (d + u) * e;
    float nv = (*v - omega * u) * e;
    // A step that would cross the target lands on it and drops its speed, so a long frame cannot
    // push the value through.
    if ((*x > t && nx < t) || (*x < t && nx > t)) nx = t, nv = 0.0f;
    *x = nx;
    *v = nv;
}

struct ray_filter_ctx_t {
    float pivot_y;
    float fraction;
};

// Small things (lamps, chairs, poles) and things hanging overhead never pull the camera in.
static bool small_or_overhead(phys_shape_id_t shape, float pivot_y, bool wide_only) {
    phys_aabb_t b = phys_shape_aabb(shape);
    float ex = b.upper.x - b.lower.x, ez = b.upper.z - b.lower.z;
    bool overhead = b.lower.y > pivot_y + 0.3f && (ex < ez ? ex : ez) < 0.8f;
    if (wide_only) return overhead;
    return (ex < 0.8f && ez < 0.8f) || overhead;
}

// Keeps the smallest fraction among the accepted hits in the context, so the hits may arrive in
// any order. The context must start at 1.0, which then means an unblocked cast.
static bool camera_ray_filter(phys_shape_id_t shape, phys_vec3_t, phys_vec3_t, float fraction, void* context) {
    ray_filter_ctx_t* c = static_cast<ray_filter_ctx_t*>(context);
    if (small_or_overhead(shape, c->pivot_y, false)) return true;
    if (fraction < c->fraction) c->fraction = fraction;
    return true;
}

// Builds the direction from pivot to ideal eye, two axes across it, and the length that is free of
// obstacles. Raising trades distance for height: at raise 1 a back of 2.0 shrinks to 1.1 while the
// eye gains 0.9.
void camera_ray_clip(camera_probe_t* r, const camera_subject_t* s, phys_vec3_t p, float yaw, float raise) {
    const camera_rig_state_t* rig = s->rig;
    float back = rig->cam_back * (1.0f - 0.45f * raise);
    float side = rig->cam_side * (1.0f - 0.6f * raise);
    float cy = std::cos(yaw), sy = std::sin(yaw);
    // Forward is (sin yaw, -cos yaw) and right is (cos yaw, sin yaw), so this is side times right
    // minus back times forward. A positive pitch looks down and therefore lifts the eye.
    phys_vec3_t off = v3(side * cy - back * sy, rig->cam_height - 1.55f + back * std::sin(s->pitch) + 0.9f * raise,
                         back * cy + side * sy);
    float ideal = len3(off);
    if (ideal < 0.0001f) ideal = 0.0001f;
    r->ideal_length = ideal;
    r->dir[0] = off.x / ideal, r->dir[1] = off.y / ideal, r->dir[2] = off.z / ideal;
    r->clipped_length = 0.0f;
    float rx = -r->dir[2], rz = r->dir[0];
    float rl = std::sqrt(rx * rx + rz * rz);
    // A vertical direction has no horizontal perpendicular; both axes then become zero and the
    // five targets fall together.
    if (rl > 1e-6f) rx /= rl, rz /= rl;
    else rx = rz = 0.0f;
    // Turned to agree with the view's right, so a positive sideways push means the same side at
    // every yaw.
    if (rx * cy + rz * sy < 0.0f) rx = -rx, rz = -rz;
    r->right[0] = rx, r->right[1] = 0.0f, r->right[2] = rz;
    // up = right x dir
    float ux = r->right[1] * r->dir[2] - r->right[2] * r->dir[1];
    float uy = r->right[2] * r->dir[0] - r->right[0] * r->dir[2];
    float uz = r->right[0] * r->dir[1] - r->right[1] * r->dir[0];
    if (uy < 0.0f) ux = -ux, uy = -uy, uz = -uz;
    r->up[0] = ux, r->up[1] = uy, r->up[2] = uz;

    phys_vec3_t e = v3(p.x + off.x, p.y + off.y, p.z + off.z);
    phys_vec3_t targets[5] = {
        e,
        v3(e.x + 0.45f * ux, e.y + 0.45f * uy, e.z + 0.45f * uz),
        v3(e.x - 0.45f * ux, e.y - 0.45f * uy, e.z - 0.45f * uz),
        v3(e.x + 0.45f * rx, e.y, e.z + 0.45f * rz),
        v3(e.x - 0.45f * rx, e.y, e.z - 0.45f * rz),
    };
    // The swept sphere has a radius, so a clipped eye keeps some room from the wall it stopped at.
    phys_proxy_t sphere = phys_make_proxy(&p, 1, 0.22f);
    float d[5];
    for (int32_t i = 0; i < 5; ++i) {
        ray_filter_ctx_t ctx{p.y, 1.0f};
        phys_vec3_t move = sub3(targets[i], p);
        if (phys_world_is_valid(s->world))
            phys_world_cast_shape(s->world, &sphere, move, k_cam_filter, camera_ray_filter, &ctx);
        // The offsets are perpendicular to dir, so projecting onto it makes all five casts
        // comparable: each unblocked one gives the ideal length, and one stopped halfway gives
        // half.
        d[i] = dot3(move, r->dir) * ctx.fraction;
    }
    float sorted[5];
    std::memcpy(sorted, d, sizeof(d));
    for (int32_t i = 1; i < 5; ++i)
        for (int32_t j = i; j > 0 && sorted[j] < sorted[j - 1]; --j) {
            float t = sorted[j];
            sorted[j] = sorted[j - 1];
            sorted[j - 1] = t;
        }
    // The larger of centre and median: the camera comes in only if the centre cast and at least
    // two others are blocked. Centre 0.7 with four at 2.0 gives 2.0; {0.8, 0.8, 0.9, 2.0, 2.0}
    // gives 0.9.
    float clip = d[0] > sorted[2] ? d[0] : sorted[2];
    r->clipped_length = clip < ideal ? clip : ideal;
}

struct overlap_ctx_t {
    phys_vec3_t x;
    const camera_probe_t* probe;
    float pivot_y;
    float sign;
    float push[2];
};

// Adds up how far the sample point must move across the sight line to leave this shape. The vector
// d runs from the shape to the sample, so pushing along it moves away.
static bool camera_overlap_callback(phys_shape_id_t shape, void* context) {
    overlap_ctx_t* c = static_cast<overlap_ctx_t*>(context);
    phys_vec3_t d = sub3(c->x, phys_shape_closest_point(shape, c->x));
    float along = dot3(d, c->probe->dir);
    // Negative means the shape lies on the eye's side of the sample, where it does not cover the
    // view to the pivot.
    if (along < -0.001f) return true;
    float r = dot3(d, c->probe->right);
    float u = 3.0f * dot3(d, c->probe->up);  // vertical distance counts three times
    float m = std::sqrt(r * r + u * u);
    if (along > m) {
        // Ahead on the line of sight: wide shapes are the distance probe's business.
        phys_aabb_t b = phys_shape_aabb(shape);
        bool wide = (b.upper.x - b.lower.x) >= 0.8f || (b.upper.z - b.lower.z) >= 0.8f;
        if (wide && !small_or_overhead(shape, c->pivot_y, true)) return true;
    }
    if (m >= 0.3f) return true;
    // A shape almost dead centre offers no usable side and would divide by nearly zero, so the
    // caller's sign picks one; the push becomes 0.28 that way.
    if (m < 0.02f) r = 0.02f * c->sign, u = 0.0f, m = 0.02f;
    // Pushes just far enough to reach 0.3: a sideways gap of 0.1 gives 0.2. Dividing by three
    // undoes the vertical weighting, so a vertical gap of 0.05 gives 0.05.
    c->push[0] += (0.3f - m) / m * r;
    c->push[1] += (0.3f - m) / m * u / 3.0f;
    return true;
}

void camera_sweep_clip(const camera_subject_t* s, phys_vec3_t eye, phys_vec3_t pivot, const camera_probe_t* probe,
                       float side_sign, float push_out[2]) {
    push_out[0] = push_out[1] = 0.0f;
    phys_vec3_t to = sub3(pivot, eye);
    float f = len3(to);
    if (f >= 0.7f && phys_world_is_valid(s->world)) {
        // Samples lie 0.45 apart from the eye inward, at most 0.9 along and no nearer than 0.7 to
        // the pivot. A length of 2.0 gives samples at 0, 0.45 and 0.9; 1.3 gives 0 and 0.45.
        float last = f - 0.7f < 0.9f ? f - 0.7f : 0.9f;
        for (int32_t k = 0; k * 0.45f <= last + 1e-6f; ++k) {
            float t = k * 0.45f / f;
            overlap_ctx_t ctx{v3(eye.x + to.x * t, eye.y + to.y * t, eye.z + to.z * t), probe, pivot.y, side_sign,
                              {0.0f, 0.0f}};
            phys_proxy_t sphere = phys_make_proxy(&ctx.x, 1, 0.3f);
            phys_world_overlap_shape(s->world, &sphere, k_cam_filter, camera_overlap_callback, &ctx);
            // The strongest push on each axis wins across samples; summing them would count one
            // long shape several times.
            for (int32_t i = 0; i < 2; ++i)
                if (std::fabs(ctx.push[i]) > std::fabs(push_out[i])) push_out[i] = ctx.push[i];
        }
    }
    push_out[0] = clampf(push_out[0], -0.45f, 0.45f);
    push_out[1] = clampf(push_out[1], -0.15f, 0.15f);
}

void camera_update(follow_camera_t* cam, const camera_subject_t* s, float dt) {
    OV_CHECK(cam && s && s->rig, "camera_update: null camera, subject or rig");
    camera_rig_state_t* rig = s->rig;
    // A zero step resets only while run_time is still zero, so a zero-length frame later in the
    // run keeps the smoothing.
    bool reset = s->run != g_cam.run || (dt <= 0.0f && s->run_time <= 0.0f);
    if (reset) {
        std::memset(&g_cam, 0, sizeof(g_cam));
        g_cam.run = s->run;
    }
    if (dt < 0.0f) dt = 0.0f;

    const camera_rig_t* want = camera_rig(camera_pick_rig(s));
    // At 1/60 s this closes 5.5 percent of the gap. The cap at 1 stops a long frame from passing
    // the target, and a reset jumps straight to it.
    float k = reset ? 1.0f : (3.3f * dt < 1.0f ? 3.3f * dt : 1.0f);
    rig->cam_height += (want->height - rig->cam_height) * k;
    rig->cam_back += (want->back - rig->cam_back) * k;
    rig->cam_side += (want->side - rig->cam_side) * k;
    rig->cam_pitch_offset += (want->pitch_deg * 0.0174533f - rig->cam_pitch_offset) * k;
    rig->cam_fov += (want->fov_deg - rig->cam_fov) * k;

    phys_vec3_t pivot = v3(s->body_x, s->body_y + 0.70f, s->body_z);

    // Low ceiling: rise when a raised probe sees clearly farther.
    camera_probe_t first, probe;
    camera_ray_clip(&first, s, pivot, s->yaw, 0.0f);
    // Two thresholds keep the raise from flickering: it starts below 1.05, but once under way it
    // holds until the view is free to 1.2.
    float threshold = rig->cam_raise > 0.01f ? 1.2f : 1.05f;
    bool refresh = false;
    if (first.clipped_length < threshold) {
        camera_probe_t raised;
        camera_ray_clip(&raised, s, pivot, s->yaw, 1.0f);
        refresh = raised.clipped_length > first.clipped_length + 0.1f;
    }
    if (refresh) g_cam.low_timer = 0.3f;
    else g_cam.low_timer = g_cam.low_timer - dt > 0.0f ? g_cam.low_timer - dt : 0.0f;
    // A rate of 2 exceeds the whole 0..1 range, so a reset lands on 0 or 1 at once; otherwise a
    // full raise takes 0.4 s.
    float rate = reset ? 2.0f : 2.5f * dt;
    rig->cam_raise = clampf(rig->cam_raise + (g_cam.low_timer > 0.0f ? rate : -rate), 0.0f, 1.0f);
    if (rig->cam_raise != 0.0f) camera_ray_clip(&probe, s, pivot, s->yaw, rig->cam_raise);
    else probe = first;

    float g = rig->cam_distance;
    if (reset) {
        g = probe.clipped_length;
    } else if (dt > 0.0f) {
        float change = wrap_angle(s->yaw - g_cam.prev_yaw);
        // Predicts the yaw 0.06 s ahead: a turn of 0.02 rad in 1/60 s gives 0.072. The extra probe
        // can shorten the goal but not lengthen it.
        float lookahead = clampf(0.06f / dt * change, -0.15f, 0.15f);
        float goal = probe.clipped_length;
        if (std::fabs(lookahead) > 0.01f) {
            camera_probe_t ahead;
            camera_ray_clip(&ahead, s, pivot, s->yaw + lookahead, rig->cam_raise);
            if (ahead.clipped_length < goal) goal = ahead.clipped_length;
        }
        float l = probe.clipped_length, ideal = probe.ideal_length;
        bool pull;
        if (l < ideal - 0.005f && l < g + 0.02f) {
            // While the hold runs, the shorter earlier distance stays in force, so a row of gaps
            // does not pump the camera in and out.
            if (g_cam.hold_timer > 0.0f && g_cam.held_distance < l) l = g_cam.held_distance;
            g_cam.held_distance = l;
            g_cam.hold_timer = 0.3f;
            pull = goal < g - 0.005f;
            if (!pull) goal = fmaxf(fminf(goal, l), g);
        } else {
            g_cam.hold_timer = g_cam.hold_timer - dt > 0.0f ? g_cam.hold_timer - dt : 0.0f;
            pull = goal < g - 0.005f;
            // After the obstacle clears, the eye waits out the rest of the 0.3 s before easing
            // outward; the lower bound g keeps this from pulling it in.
            if (!pull && g_cam.hold_timer > 0.0f) goal = fmaxf(fminf(goal, g_cam.held_distance), g);
        }
        // Pulling in is about four times as fast as easing out, since a late pull leaves the eye
        // behind a wall.
        float omega = (!pull && goal > g + 0.005f) ? 11.765f : 47.619f;
        spring(&g, &g_cam.distance_vel, goal, omega, dt);
    }
    rig->cam_distance = g;

    phys_vec3_t e0 = v3(pivot.x + g * probe.dir[0], pivot.y + g * probe.dir[1], pivot.z + g * probe.dir[2]);
    float p1[2];
    // Keeps to the right once nudged past 0.02 that way, otherwise left, so a centred shape does
    // not flip the side from frame to frame.
    camera_sweep_clip(s, e0, pivot, &probe, g_cam.lateral[0] > 0.02f ? 1.0f : -1.0f, p1);
    if (reset) {
        g_cam.lateral[0] = p1[0], g_cam.lateral[1] = p1[1];
    } else if (dt > 0.0f) {
        // Look 0.1 s ahead so the nudge starts before the eye reaches the shape.
        phys_vec3_t lead = sub3(e0, v3(g_cam.prev_eye[0], g_cam.prev_eye[1], g_cam.prev_eye[2]));
        float sc = 0.1f / dt;
        lead = v3(lead.x * sc, lead.y * sc, lead.z * sc);
        float ll = len3(lead);
        if (ll > 0.5f) lead = v3(lead.x * 0.5f / ll, lead.y * 0.5f / ll, lead.z * 0.5f / ll);
        float p2[2];
        camera_sweep_clip(s, v3(e0.x + lead.x, e0.y + lead.y, e0.z + lead.z), pivot, &probe,
                          g_cam.lateral[0] > 0.02f ? 1.0f : -1.0f, p2);
        for (int32_t i = 0; i < 2; ++i) {
            float goal = std::fabs(p2[i]) > std::fabs(p1[i]) ? p2[i] : p1[i];
            spring(&g_cam.lateral[i], &g_cam.lateral_vel[i], goal, 20.0f, dt);
        }
    }
    if (reset || dt > 0.0f) {
        // Stores the eye before the nudge, so the nudge cannot feed its own look-ahead.
        g_cam.prev_eye[0] = e0.x, g_cam.prev_eye[1] = e0.y, g_cam.prev_eye[2] = e0.z;
        g_cam.prev_yaw = s->yaw;
    }

    cam->eye_x = e0.x + g_cam.lateral[0] * probe.right[0] + g_cam.lateral[1] * probe.up[0];
    cam->eye_y = e0.y + g_cam.lateral[0] * probe.right[1] + g_cam.lateral[1] * probe.up[1];
    cam->eye_z = e0.z + g_cam.lateral[0] * probe.right[2] + g_cam.lateral[1] * probe.up[2];
    float a = s->pitch + rig->cam_pitch_offset + 0.35f * rig->cam_raise;
    // The target sits one unit from the eye; yaw 0 looks along -z.
    cam->target_x = cam->eye_x + std::sin(s->yaw) * std::cos(a);
    cam->target_y = cam->eye_y - std::sin(a);
    cam->target_z = cam->eye_z - std::cos(s->yaw) * std::cos(a);
    cam->fov = (rig->cam_fov + 20.0f * s->aim_face_timer) * k_pi / 180.0f;
    cam->near_plane = 0.05f;
    cam->far_plane = 80.0f;
}

void camera_subject_from_run(camera_subject_t* s, heist_run_t* run) {
    OV_CHECK(s && run, "camera_subject_from_run: null subject or run");
    *s = camera_subject_t{};
    s->run = run;
    s->world = run->world;
    // Points into the run, so the update's blended rig terms persist there between frames.
    s->rig = &run->camera_rig;
    phys_vec3_t p = player_position(run);
    s->body_x = p.x, s->body_y = p.y, s->body_z = p.z;
    s->yaw = run->camera_yaw;
    s->pitch = run->camera_pitch;
    s->room_kind = level_room_flag(run->level, run->room);
    s->acting = run->action_state != ACTION_IDLE;
    s->holding = run->held_kind != HELD_NONE;
    s->aim_face_timer = run->aim_face_timer;
    s->run_time = run->run_time;
}

void camera_update(follow_camera_t* camera, heist_run_t* run, float dt) {
    OV_CHECK(camera && run, "camera_update: null camera or run");
    camera_subject_t s;
    camera_subject_from_run(&s, run);
    camera_update(camera, &s, dt);
}
