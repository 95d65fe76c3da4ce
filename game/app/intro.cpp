// The level intro: a scripted two-shot scene on the first three floors, a flight along the camera
// nodes elsewhere; both blend into the gameplay camera so that play starts without a jump.
#include "game/app/intro.h"

#include <cmath>

#include "game/app/game_context.h"
#include "game/heist/camera.h"
#include "game/heist/player.h"
#include "game/heist/level.h"

static const float k_pi = 3.14159265358979f;

// One row per floor, indexed by the floor number. Adding a row also means widening the floor < 3
// tests in flow_begin_intro and flow_intro_camera.
const intro_row_t k_intro_rows[3] = {
    {6.4f, 3.42f, 5.5f, 2.45f, -11.78f, 2.65f, 2.35f, 1.65f, -10.1f, 2.5f, 1.7f, -11.85f},
    {7.4f, 4.05f, 6.5f, 3.05f, -14.78f, 3.65f, 2.9f, 1.6f, -13.05f, 3.65f, 1.65f, -14.5f},
    {8.4f, 4.9f, 7.5f, 3.85f, -14.78f, 4.2f, 3.65f, 1.7f, -13.0f, 4.15f, 1.75f, -14.35f},
};

// Clamps first, so callers can pass times before the start or after the end of a move. An input of
// 0.25 gives 0.156.
static float intro_smoothstep(float x) {
    x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
    return x * x * (3.0f - 2.0f * x);
}

// Falls back on the floor's definition while the run has no level yet.
static const level_def_t* intro_level(const game_context_t* ctx) {
    return ctx->run.level ? ctx->run.level : level_def(ctx->floor);
}

// The gameplay camera for the run as it stands, without moving the real one.
static follow_camera_t intro_gameplay_camera(game_context_t* ctx) {
    follow_camera_t cam = ctx->camera;
    camera_update(&cam, &ctx->run, 0.0f);
    return cam;
}

// A flagged node starts a new leg, and the camera cuts to it instead of flying there. Only the low
// byte counts.
static bool intro_leg_flag(const level_camera_node_t* node) { return (node->flag & 0xFFu) == 1; }

// The first leg played: all of them the first time, else only the last one.
static int32_t intro_first_leg(const level_def_t* level, uint8_t first_time) {
    int32_t n = level->camera_node_count;
    if (first_time || n < 2) return 0;
    for (int32_t i = n - 1; i >= 1; i--)
        if (intro_leg_flag(&level->camera_nodes[i])) return i;
    // With no flagged node after the first, the route is a single leg and plays whole on repeats
    // too.
    return 0;
}

static float intro_node_distance(const level_camera_node_t* a, const level_camera_node_t* b) {
    float dx = b->eye_x - a->eye_x, dy = b->eye_y - a->eye_y, dz = b->eye_z - a->eye_z;
    return sqrtf(dx * dx + dy * dy + dz * dz);
}

// A run of nodes flown without a cut; start and end are both inclusive.
struct intro_leg_t {
    int32_t start, end;
    float length, duration;
};

// Flies at 4.5 units per second but for at least 1.2 seconds: 9 units take 2 seconds, 3 units take
// 1.2. A lone node has length 0 and is held for 1.2 seconds, so the duration is never 0 and can be
// divided by.
static intro_leg_t intro_leg(const level_def_t* level, int32_t start) {
    intro_leg_t leg = {start, start, 0.0f, 0.0f};
    const level_camera_node_t* nodes = level->camera_nodes;
    while (leg.end + 1 < level->camera_node_count && !intro_leg_flag(&nodes[leg.end + 1])) {
        leg.length += intro_node_distance(&nodes[leg.end], &nodes[leg.end + 1]);
        leg.end++;
    }
    leg.duration = fmaxf(leg.length / 4.5f, 1.2f);
    return leg;
}

// Has to walk the same legs as flow_route_camera, whose closing blend is the constant added here.
// A level without nodes gives 0, which makes flow_begin_intro go straight to play.
float flow_route_length(const level_def_t* level, uint8_t first_time) {
    if (!level->camera_nodes || level->camera_node_count <= 0) return 0.0f;
    float total = INTRO_ROUTE_BLEND;
    for (int32_t s = intro_first_leg(level, first_time); s < level->camera_node_count;) {
        intro_leg_t leg = intro_leg(level, s);
        total += leg.duration;
        s = leg.end + 1;
    }
    return total;
}

void flow_begin_intro(game_context_t* ctx, uint8_t first_time) {
    ctx->intro = {};
    ctx->intro.uses_table = ctx->floor >= 0 && ctx->floor < 3;
    ctx->intro_first_time = first_time;
    ctx->intro_length =
        ctx->intro.uses_table ? INTRO_SCRIPT_LENGTH : flow_route_length(intro_level(ctx), first_time);
    flow_set_phase(ctx, ctx->intro_length > 0.0f ? GAME_PHASE_INTRO : GAME_PHASE_RUN);
    // Poses the camera and both actors at once for the scripted floors, without waiting for
    // another step.
    if (ctx->intro.uses_table) flow_intro_camera(ctx);
}

// Brings an angle into -pi to pi, so a turn of 350 degrees becomes -10.
static float intro_wrap(float a) { return remainderf(a, 2.0f * k_pi); }

// Everything is computed from the time in the phase, so no step depends on the frame before. The
// walk lasts until 2.2 s, the second shot starts at 4.05 s and the blend into the gameplay camera
// runs from 5.55 to 6.65 s. The phase must last that long for play to start without a jump.
void flow_intro_camera(game_context_t* ctx) {
    float t = ctx->time_in_phase;
    int32_t floor = ctx->floor >= 0 && ctx->floor < 3 ? ctx->floor : 0;
    const intro_row_t* r = &k_intro_rows[floor];
    level_intro_t* in = &ctx->intro;

    float s = fminf(t / 2.2f, 1.0f);
    in->actor1_x = r->actor1_x0 + (r->actor1_x1 - r->actor1_x0) * s;
    in->actor2_x = r->actor2_x0 + (r->actor2_x1 - r->actor2_x0) * s;
    in->actor1_z = in->actor2_z = r->walk_z;
    bool walking = t < 2.2f;
    // Start minus end, so the speed is positive for a walk toward lower x.
    in->actor1_speed_x = walking ? (r->actor1_x0 - r->actor1_x1) / 2.2f : 0.0f;
    in->actor2_speed_x = walking ? (r->actor2_x0 - r->actor2_x1) / 2.2f : 0.0f;
    in->actor1_yaw = -k_pi / 2;
    // The second actor turns half a circle, from -90 to 90 degrees, in the 0.45 s after the walk.
    in->actor2_yaw = -k_pi / 2 + k_pi * intro_smoothstep((t - 2.2f) / 0.45f);
    in->second_shot = t >= 4.05f;
    in->middle_beat = t >= 2.5f && t < 3.7f;
    // Black is complete from 3.85 to 4.3 s, which hides the cut at 4.05 s; the picture is back at
    // 4.8 s.
    in->fade = intro_smoothstep((t - 3.45f) / 0.4f) * (1.0f - intro_smoothstep((t - 4.3f) * 2.0f));

    follow_camera_t game = intro_gameplay_camera(ctx);
    // Starting from the gameplay camera keeps its values in the fields not set below.
    follow_camera_t cam = game;
    if (!in->second_shot) {
        cam.eye_x = r->camera_x0 + (r->camera_x1 - r->camera_x0) * s;
        cam.eye_y = r->camera_y;
        cam.eye_z = r->camera_z;
        cam.target_x = (in->actor1_x + in->actor2_x) / 2;
        cam.target_y = 1.17f;
        cam.target_z = r->walk_z - 0.04f;
    } else {
        const level_def_t* level = intro_level(ctx);
        float k = intro_smoothstep((t - 5.55f) / 1.1f);
        float lx = level->intro_look_x - r->shot_x, ly = 1.1f - r->shot_y, lz = level->intro_look_z - r->shot_z;
        // Yaw 0 looks along +z, the convention the sines and cosines below rely on to rebuild the
        // target.
        float yaw0 = atan2f(lx, lz), pitch0 = atan2f(ly, sqrtf(lx * lx + lz * lz));
        float dx = game.target_x - game.eye_x, dy = game.target_y - game.eye_y, dz = game.target_z - game.eye_z;
        float flat = sqrtf(dx * dx + dz * dz);
        float yaw1 = atan2f(dx, dz), pitch1 = atan2f(dy, flat);
        // The short way round: the raw difference can turn the camera almost a full circle.
        float yaw = yaw0 + intro_wrap(yaw1 - yaw0) * k;
        float pitch = pitch0 + (pitch1 - pitch0) * k;
        // The look point's distance blends too, so that the last frame is the gameplay camera itself.
        float reach = 1.0f + (sqrtf(flat * flat + dy * dy) - 1.0f) * k;
        cam.eye_x = r->shot_x + (game.eye_x - r->shot_x) * k;
        cam.eye_y = r->shot_y + (game.eye_y - r->shot_y) * k;
        cam.eye_z = r->shot_z + (game.eye_z - r->shot_z) * k;
        cam.target_x = cam.eye_x + sinf(yaw) * cosf(pitch) * reach;
        cam.target_y = cam.eye_y + sinf(pitch) * reach;
        cam.target_z = cam.eye_z + cosf(yaw) * cosf(pitch) * reach;
    }
    ctx->camera = cam;
}

void flow_route_camera(game_context_t* ctx) {
    follow_camera_t game = intro_gameplay_camera(ctx);
    const level_def_t* level = intro_level(ctx);
    int32_t n = level->camera_nodes ? level->camera_node_count : 0;
    int32_t first = intro_first_leg(level, ctx->intro_first_time);
    // Without nodes there is nothing to fly, so the gameplay camera is used directly.
    if (first >= n) {
        ctx->camera = game;
        return;
    }
    float t = ctx->time_in_phase;
    intro_leg_t leg = intro_leg(level, first);
    // Uses up whole legs but never the last one, so the time left over there drives the closing
    // blend. With legs of 2 and 1.2 s, t = 2.5 is 0.5 s into the second, and t = 3.5 leaves 1.5,
    // or 0.3 s of blend.
    while (t > leg.duration && leg.end + 1 < n) {
        t -= leg.duration;
        leg = intro_leg(level, leg.end + 1);
    }
    const level_camera_node_t* nodes = level->camera_nodes;
    // Eases over the whole leg, not per segment, so the camera does not slow down at nodes in
    // between.
    float along = intro_smoothstep(t / leg.duration) * leg.length;
    int32_t i = leg.start;
    float frac = 1.0f;
    while (i < leg.end) {
        float seg = intro_node_distance(&nodes[i], &nodes[i + 1]);
        // Segments of 3 and 4 units with 5 units to go end in the second at fraction 0.5. The last
        // segment takes whatever is left, so rounding cannot run past the leg.
        if (along <= seg || i + 1 == leg.end) {
            // Nodes at almost the same spot would divide by nearly zero; the camera goes to the
            // second one instead.
            frac = seg < 0.0001f ? 1.0f : fminf(along / seg, 1.0f);
            break;
        }
        along -= seg;
        i++;
    }
    const level_camera_node_t* a = &nodes[i];
    // For a leg of one node both ends are that node, so the fraction has no effect.
    const level_camera_node_t* b = i < leg.end ? &nodes[i + 1] : a;
    float eye[3] = {a->eye_x + (b->eye_x - a->eye_x) * frac, a->eye_y + (b->eye_y - a->eye_y) * frac,
                    a->eye_z + (b->eye_z - a->eye_z) * frac};
    float target[3] = {a->target_x + (b->target_x - a->target_x) * frac,
                       a->target_y + (b->target_y - a->target_y) * frac,
                       a->target_z + (b->target_z - a->target_z) * frac};
    // Negative until the last leg ends. After that the route position rests on the final node
    // while k moves eye and target to the gameplay camera, reaching it at k = 1.
    float over = t - leg.duration;
    float k = over > 0.0f ? intro_smoothstep(over / INTRO_ROUTE_BLEND) : 0.0f;
    follow_camera_t cam = game;
    cam.eye_x = eye[0] + (game.eye_x - eye[0]) * k;
    cam.eye_y = eye[1] + (game.eye_y - eye[1]) * k;
    cam.eye_z = eye[2] + (game.eye_z - eye[2]) * k;
    cam.target_x = target[0] + (game.target_x - target[0]) * k;
    cam.target_y = target[1] + (game.target_y - target[1]) * k;
    cam.target_z = target[2] + (game.target_z - target[2]) * k;
    ctx->camera = cam;
}
