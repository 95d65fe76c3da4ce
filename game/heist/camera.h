#pragma once
// Third-person follow camera of a heist run: behind and to the right of the
// heroine on a rig picked by her situation, pulled in by walls (five sphere
// casts and a median, so thin things do not make it jump), raised under low
// ceilings and nudged away from shapes beside the line of sight.
#include <cstdint>

#include "game/heist/phys.h"

struct heist_run_t;

// What the scene receives.
struct follow_camera_t {
    float eye_x, eye_y, eye_z;
    float target_x, target_y, target_z;
    float fov;  // vertical, radians
    float near_plane, far_plane;
};

// The smoothed rig terms that live with the run.
struct camera_rig_state_t {
    float cam_height;
    float cam_back;
    float cam_side;
    float cam_pitch_offset;  // radians
    float cam_fov;           // degrees
    float cam_distance;
    float cam_raise;  // 0..1 low-ceiling blend
};

// The heroine as the camera sees her, gathered by the caller each frame.
struct camera_subject_t {
    const void* run;  // identity: a different one resets the camera
    phys_world_id_t world;
    camera_rig_state_t* rig;
    float body_x, body_y, body_z;
    float yaw;    // camera yaw
    float pitch;  // camera pitch
    uint8_t room_kind;  // 0 start room, 1 room, 2 hall, 3 corridor
    uint8_t acting;     // a punch or throw is under way
    uint8_t holding;    // carrying something
    float aim_face_timer;
    float run_time;
};

struct camera_probe_t {
    float dir[3];
    float right[3];
    float up[3];
    float ideal_length;
    float clipped_length;
};

struct camera_rig_t {
    float height, back, side, pitch_deg, fov_deg;
};

// Build values of the run's rig terms.
void camera_rig_state_init(camera_rig_state_t* rig);
// Rig 0 default, 1 carrying or acting, 2 start room, 3 corridor.
int32_t camera_pick_rig(const camera_subject_t* subject);
const camera_rig_t* camera_rig(int32_t rig);

void camera_update(follow_camera_t* camera, const camera_subject_t* subject, float dt);
// The run's heroine as the subject: her body, the camera angles and rig terms, her room's kind.
void camera_subject_from_run(camera_subject_t* subject, heist_run_t* run);
// The follow camera over a run (what the game flow calls each frame).
void camera_update(follow_camera_t* camera, heist_run_t* run, float dt);
void camera_ray_clip(camera_probe_t* probe, const camera_subject_t* subject, phys_vec3_t pivot, float yaw,
                     float raise);
void camera_sweep_clip(const camera_subject_t* subject, phys_vec3_t eye, phys_vec3_t pivot, const camera_probe_t* probe,
                       float side_sign, float push_out[2]);
