#pragma once
// The 3D world behind the UI: the per-frame dispatch by game phase, the play-floor frame with its
// camera and shake, room visibility, the street outside, the scene's asset tables and the shop's
// dressing-room preview.
#include <cstdint>

#include "game/heist/run.h"
#include "game/render/scene_inputs.h"
#include "game/render/scene_types.h"

struct game_context_t;

// The floor whose render geometry is current (null: rebuild on the next play frame), the last play
// frame's view-projection (column-major), the camera's room-rectangle hint (-1 after a floor change)
// and the street's three mesh slots.
extern const level_def_t* g_scene_level;
extern float g_scene_view_proj[16];
extern int32_t g_scene_camera_rect;
extern uint16_t g_scene_street_meshes[3];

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

// One room-visibility pass (read back with scene_room_visible) for a floor, a run's fixture states,
// the eye and the heroine's room.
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
void scene_yaw_transform(float out[16], float x, float y, float z, float yaw, float scale);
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
