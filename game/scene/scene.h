#pragma once
// The 3D world behind the UI: the per-frame dispatch by game phase, the play-floor frame with its
// camera and shake, room visibility, the street outside, the scene's asset tables and the shop's
// dressing-room preview.
#include <cstdint>

#include "game/heist/run.h"
#include "game/render/scene_types.h"

struct game_context_t;

enum : uint32_t {
    SCENE_MAX_PROP_MESHES = 1024,
    SCENE_MAX_ROOMS = 48,
    SCENE_MAX_PLACEMENTS = 420,
    SCENE_MAX_FIXTURES = 256,
};

struct scene_street_prop_t {
    int32_t kind;  // 0, 1 building blocks, 2 planter tree, 3 bench
    float x, z;
    float yaw;
    float scale;
};

struct scene_preview_status_t {
    uint8_t ready;
    const char* clip;
    float clip_time;
};

// Frame.
void scene_draw(game_context_t* ctx);
void scene_draw_play(game_context_t* ctx, float dt);
const float* scene_view_projection(void);
// The camera record of a play frame from the follow camera, the clock, the shake strength and
// option, and the floor (far plane). Exposed for tests.
render_camera_t scene_play_camera(const game_context_t* ctx, float clock, uint8_t shake_option);
float scene_clock(void);
// Forgets the current floor (its geometry is rebuilt by the next play frame).
void scene_forget_level(void);

// Room visibility of the last play frame; indices above 47 read as visible.
uint8_t scene_room_visible(int32_t room);
// One visibility pass for a floor, a run's fixture states, the eye and the heroine's room.
void scene_update_visibility(const level_def_t* level, const uint8_t* fixture_state, float eye_x, float eye_z,
                             int32_t heroine_room);
// Drops the camera's room hint (after a floor change).
void scene_visibility_reset(void);

// Street scenery: fills up to 18 entries of the floor's layout in draw order, returns the count;
// the street height out.
uint32_t scene_street_layout(const level_def_t* level, scene_street_prop_t out[18], float* street_height);
void scene_draw_street(const level_def_t* level);

// Assets and shared transforms.
void scene_register_assets(void);
void scene_release_level(void);
uint16_t scene_prop_mesh(int32_t prop);
int32_t scene_loot_prop(int32_t category);
int32_t scene_bag_prop(void);
uint16_t scene_street_mesh(int32_t kind);
void scene_prop_transform(float out[16], const prop_def_t* row, const float position[3], const float rotation[4],
                          float roll);
void scene_yaw_transform(float out[16], float x, float y, float z, float yaw, float scale);
void scene_draw_carried_prop(const heist_run_t* run, int32_t placement, const float position[3],
                             const float rotation[4]);
float scene_srgb8_to_linear(uint8_t v);
void scene_srgb8_to_linear3(float out[3], const uint8_t v[3]);

// The shop's dressing room.
uint8_t scene_dressing_room_ready(void);
void scene_dressing_room_status(scene_preview_status_t* out);
void scene_draw_dressing_room(float dt);
// Where the heroine stands and how the camera sits for a preview rectangle (x, y, w, h in
// framebuffer pixels). Returns 0 when nothing is drawn.
uint8_t scene_dressing_room_place(const float rect[4], uint32_t fb_width, uint32_t fb_height, float* sx, float* sy,
                                  float* distance);

// Per-object passes of the play frame, filled by the fixtures, particles and props modules
// (scene_objects.cpp). Each runs in the order the play frame calls it.
void scene_particles_reset(uint32_t seed);
void scene_particles_emit(game_context_t* ctx);
void scene_particles_update(float dt);
void scene_draw_fixtures(const heist_run_t* run, float dt, float clock);
void scene_draw_marker_lamp(const heist_run_t* run, float clock);
void scene_draw_props(const heist_run_t* run, float clock);
void scene_particles_draw(void);

// Per-floor fixture state the play frame resets on every floor change: the gate whose reader each
// placement is (-1 none) and each fixture's smoothed open fraction (0 closed, 1 open).
extern int16_t g_scene_gate_of_placement[SCENE_MAX_PLACEMENTS];
extern float g_scene_gate_open[SCENE_MAX_FIXTURES];
