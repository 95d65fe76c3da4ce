// The per-frame scene entry and the play-floor frame.
#include <cmath>
#include <cstring>

#include "engine/core/app.h"
#include "engine/core/trap.h"
#include "engine/core/window.h"
#include "engine/gfx/gfx.h"
#include "game/app/game_context.h"
#include "game/chars/chars_frame.h"
#include "game/heist/phys.h"
#include "game/render/fixtures.h"
#include "game/render/look.h"
#include "game/render/particles.h"
#include "game/render/render.h"
#include "game/render/scene_props.h"
#include "game/scene/levelgeo.h"
#include "game/scene/scene.h"

// Turns the current game phase into one drawn frame: nothing, the dressing room or the play floor.
// A play frame advances the scene clock, rebuilds the floor's tables if the run's level pointer
// differs from g_scene_level, derives the camera, updates particles, and then submits the world
// between render_begin_scene and render_end_scene. g_scene_level acts as the cache key, so setting
// it to null is enough to force a rebuild. The clock drives both the camera shake and the knockout
// stars, which therefore stop when the frame time is zero.
const level_def_t* g_scene_level;
// Holds the last matrix computed with a non-empty framebuffer; a frame without one leaves it as it
// was.
float g_scene_view_proj[16];

namespace {

// Brings every per-floor table in line with the new level before the rest of the frame reads it.
// The level is kept by pointer, so it must stay alive while it is current.
void floor_changed(const level_def_t* level) {
    levelgeo_build(level);
    // -1 means the placement is not the reader of any gate. The whole table is cleared first
    // because the loop below writes only this floor's readers, and old links would otherwise
    // survive.
    for (int16_t& g : g_scene_gate_of_placement) g = -1;
    for (int32_t j = 0; j < level->gate_count; ++j) {
        uint16_t reader = level->gates[j].reader_placement;
        if (reader < SCENE_MAX_PLACEMENTS) g_scene_gate_of_placement[reader] = (int16_t)j;
    }
    for (float& f : g_scene_gate_open) f = 0;
    g_scene_level = level;
    // The camera hint is an index into the previous floor's rectangles and means nothing on this
    // one.
    scene_visibility_reset();
}

// Three small stars circling the head of every knocked-down guard.
void draw_knockout_stars(const heist_run_t* run, float t) {
    // A third of a turn apart, 2 pi / 3 being about 2.094, so the stars stay evenly spaced.
    static const float k_phase[3] = {0.0f, 2.094f, 4.188f};
    for (int32_t i = 0; i < run->npc_count; ++i) {
        const npc_body_t& npc = run->npcs[i];
        if (npc.state != 2 || npc.body == 0) continue;
        phys_vec3_t p = phys_body_position(npc.body);
        // The stored yaw already is pi minus the heading.
        float hx = p.x - 0.6f * std::sin(npc.yaw), hz = p.z - 0.6f * std::cos(npc.yaw);
        for (float phase : k_phase) {
            // Three radians per second, so a star completes its circle in about 2.1 seconds.
            float a = 3.0f * t + phase;
            render_fx_t fx = {};
            fx.position[0] = hx + 0.22f * std::cos(a);
            fx.position[1] = 0.55f;
            fx.position[2] = hz + 0.22f * std::sin(a);
            fx.width = fx.height = 0.09f;
            fx.rotation = a;
            fx.colour = 0xFF5ADCFFu;  // (255, 220, 90, 255), red in the low byte
            fx.mode = 2;
            render_submit_fx(&fx);
        }
    }
}

}  // namespace

// Eye and target get the same offset, so the shake slides the view without turning it. The result
// depends only on the arguments and the run, which makes it repeatable for a given clock value.
render_camera_t scene_play_camera(const game_context_t* ctx, float clock, uint8_t shake_option) {
    const follow_camera_t& c = ctx->camera;
    float s = ctx->run.screen_shake;
    // Squaring makes the shake fade quickly as its strength drops: 1.0 gives an amplitude of 0.12,
    // 0.5 only 0.03.
    float a = shake_option ? 0.12f * s * s : 0.0f;
    // Different frequencies and phases keep the three axes from swinging in step along one line.
    float off[3] = {a * std::sin(47.0f * clock), a * std::sin(61.0f * clock + 1.3f), a * std::sin(53.0f * clock + 2.1f)};
    render_camera_t cam;
    cam.eye[0] = c.eye_x + off[0], cam.eye[1] = c.eye_y + off[1], cam.eye[2] = c.eye_z + off[2];
    cam.target[0] = c.target_x + off[0], cam.target[1] = c.target_y + off[1], cam.target[2] = c.target_z + off[2];
    // The follow camera keeps its field of view in radians, the render camera takes degrees.
    cam.fov_degrees = c.fov * 57.29578f;
    cam.near_plane = 0.1f;
    bool first = ctx->run.level && ctx->run.level->name && std::strcmp(ctx->run.level->name, "floor1") == 0;
    cam.far_plane = first ? 120.0f : 70.0f;
    return cam;
}

void scene_chars_input(game_context_t* game, chars_frame_input_t* out) {
    *out = {};
    out->run = &game->run;
    out->paused = game->paused;
    // The run's hit timer is the 1 s of grace a hit gives.
    out->hit_timer = game->run.invulnerability_timer;
    out->lover_cheer = game->run.lover_cheer;
    const level_intro_t* it = &game->intro;
    out->intro_active = game->phase == GAME_PHASE_INTRO && it->uses_table;
    out->intro_seated = it->second_shot;
    // The intro walks both actors along x; their speeds are signed, the clips want the magnitude.
    const float h[4] = {it->actor1_x, it->actor1_z, it->actor1_yaw, fabsf(it->actor1_speed_x)};
    const float l[4] = {it->actor2_x, it->actor2_z, it->actor2_yaw, fabsf(it->actor2_speed_x)};
    memcpy(out->intro_heroine, h, sizeof h);
    memcpy(out->intro_lover, l, sizeof l);
}

void scene_draw_play(game_context_t* ctx, float dt) {
    heist_run_t* run = &ctx->run;
    OV_CHECK(run->level, "scene_draw_play: the run holds no floor");
    g_scene_clock += dt;
    // Only the address is compared. A level changed in place, or a new one at the same address,
    // needs scene_forget_level first to be rebuilt.
    if (run->level != g_scene_level) floor_changed(run->level);
    const level_def_t* level = g_scene_level;

    render_camera_t cam = scene_play_camera(ctx, g_scene_clock, ui_screen_shake());
    // An empty framebuffer would make the aspect ratio divide by zero.
    if (g_ov_window.framebuffer_width && g_ov_window.framebuffer_height) {
        float view[16], proj[16];
        float aspect = (float)g_ov_window.framebuffer_width / (float)g_ov_window.framebuffer_height;
        render_camera_matrices(&cam, aspect, view, proj, g_scene_view_proj);
    }
    render_scene_desc_t desc;
    // The descriptor starts uninitialised, so the defaults go in first, then the floor's data,
    // then the clock.
    scene_desc_init(&desc);
    levelgeo_scene_desc(&desc);
    desc.time = g_scene_clock;

    scene_particle_bursts(&g_particles, run->events, run->event_count, dt);
    scene_heart_cue_t cue = {};
    const level_intro_t& intro = ctx->intro;
    cue.intro_date = ctx->phase == GAME_PHASE_INTRO && intro.uses_table && intro.middle_beat;
    cue.partner[0] = intro.actor2_x, cue.partner[2] = intro.actor2_z;
    cue.refilling_home = run->meter.refilling && run->in_start_room;
    cue.spot_x = level->date_spot_x, cue.spot_z = level->date_spot_z;
    scene_heart_pairs(&g_particles, &g_scene_heart_timer, dt, &cue);
    particles_update(&g_particles, dt, 0);
    render_begin_scene(&cam, &desc);
    // Uses this frame's eye with the shake already added, so visibility is judged from the
    // position that is actually rendered.
    scene_update_visibility(level, run->fixture_state, cam.eye[0], cam.eye[2], run->room);
    levelgeo_draw();
    scene_draw_street(level);
    scene_draw_fixtures(run, dt);  // with the marker lamp
    scene_draw_props(run, cam.eye);
    chars_frame_input_t chars_in;
    scene_chars_input(ctx, &chars_in);
    chars_update_and_draw(&chars_in, dt);
    particles_draw(&g_particles);
    draw_knockout_stars(run, g_scene_clock);
    render_end_scene();
    ov_gfx_end_pass();
}

void scene_draw(game_context_t* ctx) {
    render_prepare();
    // While the app is paused the frame is still drawn, but with a zero step, so the scene clock
    // does not advance.
    float dt = g_ov_app.paused ? 0.0f : g_ov_app.dt;
    switch (ctx->phase) {
    case GAME_PHASE_SUMMARY:
        return;
    case GAME_PHASE_RESULTS:
        scene_draw_dressing_room(dt);
        return;
    case GAME_PHASE_LOVERS:
    case GAME_PHASE_ENDING:
        // These phases skip the 3D world only once the atlas is ready; until then the play floor
        // is drawn if the run has one.
        if (ui_screens_atlas_ready()) return;
        break;
    default:
        break;
    }
    // A run without a floor draws nothing here, which also keeps the check at the top of
    // scene_draw_play from firing.
    if (ctx->run.level) scene_draw_play(ctx, dt);
}

const float* scene_view_projection(void) { return g_scene_view_proj; }
float scene_clock(void) { return g_scene_clock; }

// Forgets the current floor so the next play frame builds it again.
void scene_forget_level(void) { g_scene_level = nullptr; }
