/*
 * Drives camera_update against a small physics world and checks where the eye ends up. A scene
 * holds a floor, one subject at the origin and its rig state. start() must run first, since the
 * update at run time 0 is what puts the camera on its rig at once. Later updates smooth the
 * distance, so tests step several frames before they read it. The last tests use a real run and
 * null arguments.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "game/heist/camera.h"
#include "game/heist/player.h"
#include "run_fixture.h"

namespace {

struct scene {
    phys_world_id_t world;
    camera_rig_state_t rig;
    camera_subject_t s{};
    follow_camera_t cam{};
    int key = 0;
    scene() {
        phys_world_def_t d = phys_default_world_def();
        world = phys_create_world(&d);
        add_box({0, -0.5f, 0}, {20, 0.5f, 20});  // floor
        camera_rig_state_init(&rig);
        s.run = &key;
        s.world = world;
        // The subject points into this scene, so a scene must not be copied or moved.
        s.rig = &rig;
        s.room_kind = 1;
        s.run_time = 1.0f;
    }
    ~scene() { phys_destroy_world(world); }
    phys_body_id_t add_box(phys_vec3_t pos, phys_vec3_t half) {
        phys_body_def_t bd = phys_default_body_def();
        bd.type = PHYS_STATIC;
        bd.position = pos;
        phys_body_id_t b = phys_create_body(world, &bd);
        phys_shape_def_t sd = phys_default_shape_def();
        sd.filter = {1, PHYS_FILTER_ALL};
        phys_hull_t h = phys_make_box(half.x, half.y, half.z);
        phys_create_hull_shape(b, &sd, &h);
        return b;
    }
    void start() {
        s.run_time = 0.0f;
        camera_update(&cam, &s, 0.0f);
        // Leaves the run time past 0, so the next updates blend and are not resets.
        s.run_time = 1.0f;
    }
    void frames(int n, float dt = 1.0f / 60.0f) {
        for (int i = 0; i < n; ++i) camera_update(&cam, &s, dt);
    }
};

// Rig 0 behind the heroine at yaw 0: offset (0.22, 0.5, 2.0).
const float kIdeal = std::sqrt(0.22f * 0.22f + 0.5f * 0.5f + 4.0f);

TEST(Camera, RigChoice) {
    // Acting or holding picks rig 1 in kinds 1 and 3, but kind 0 keeps rig 2 even then.
    struct {
        uint8_t kind, acting, holding;
        int want;
    } cases[] = {{1, 0, 0, 0}, {2, 0, 0, 0}, {1, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 0, 2},
                 {0, 0, 1, 2}, {3, 0, 0, 3}, {3, 0, 1, 1}, {3, 1, 0, 1}};
    for (auto& c : cases) {
        camera_subject_t s{};
        s.room_kind = c.kind, s.acting = c.acting, s.holding = c.holding;
        EXPECT_EQ(camera_pick_rig(&s), c.want) << int(c.kind) << int(c.acting) << int(c.holding);
    }
    EXPECT_FLOAT_EQ(camera_rig(9)->back, camera_rig(0)->back);
}

TEST(Camera, OpenSpaceSitsOnTheRig) {
    scene sc;
    sc.start();
    EXPECT_FLOAT_EQ(sc.rig.cam_back, 2.0f);  // reset blends at once
    EXPECT_NEAR(sc.rig.cam_distance, kIdeal, 1e-3f);
    EXPECT_NEAR(sc.cam.eye_x, 0.22f, 1e-3f);
    // The pivot is 0.7 above the subject, so the eye stands at 0.7 + 0.5 = 1.2.
    EXPECT_NEAR(sc.cam.eye_y, 1.2f, 1e-3f);
    EXPECT_NEAR(sc.cam.eye_z, 2.0f, 1e-3f);
    EXPECT_LT(sc.cam.target_z, sc.cam.eye_z);  // looks forward (-z) and down
    EXPECT_LT(sc.cam.target_y, sc.cam.eye_y);
    EXPECT_NEAR(sc.cam.fov, 55.0f * 3.14159265f / 180.0f, 1e-4f);
    EXPECT_FLOAT_EQ(sc.cam.near_plane, 0.05f);
    EXPECT_FLOAT_EQ(sc.cam.far_plane, 80.0f);
    // The aim view takes effect within one frame, with no slow blend from 55 to 65 degrees.
    sc.s.aim_face_timer = 0.5f;
    sc.frames(1);
    EXPECT_NEAR(sc.cam.fov, 65.0f * 3.14159265f / 180.0f, 1e-4f);
}

TEST(Camera, ThinThingsDoNotPullIn) {
    scene sc;
    // At z = 1.2 the line from pivot to eye passes x = 0.13, inside the pole's 0..0.2, so it is
    // only the pole's small width that spares the camera.
    sc.add_box({0.1f, 1.0f, 1.2f}, {0.1f, 1.0f, 0.1f});  // a pole right behind her
    sc.start();
    EXPECT_NEAR(sc.rig.cam_distance, kIdeal, 1e-3f);
}

TEST(Camera, WallPullsInHoldsAndReleasesSlowly) {
    scene sc;
    sc.start();
    phys_body_id_t wall = sc.add_box({0, 1.5f, 1.4f}, {4, 1.5f, 0.1f});
    sc.frames(15);
    float pulled = sc.rig.cam_distance;
    // The near face at z = 1.3 cuts the line at 1.3 / 2.0 of its length, about 1.35 m, so a value
    // below 1.3 shows that a gap is kept before the wall.
    EXPECT_LT(pulled, 1.3f);
    camera_probe_t p;
    camera_ray_clip(&p, &sc.s, {0, 0.7f, 0}, 0.0f, 0.0f);
    EXPECT_NEAR(pulled, p.clipped_length, 0.02f);

    phys_destroy_body(wall);
    sc.frames(12);  // 0.2 s: still held
    EXPECT_NEAR(sc.rig.cam_distance, pulled, 1e-3f);
    sc.frames(12);  // hold over: moving out, but slowly
    EXPECT_GT(sc.rig.cam_distance, pulled + 0.01f);
    EXPECT_LT(sc.rig.cam_distance, kIdeal - 0.05f);
    sc.frames(120);
    EXPECT_NEAR(sc.rig.cam_distance, kIdeal, 1e-2f);
}

TEST(Camera, PausedKeepsDistanceAndBlendsOverTime) {
    scene sc;
    sc.start();
    sc.add_box({0, 1.5f, 1.4f}, {4, 1.5f, 0.1f});
    float before = sc.rig.cam_distance;
    // A step of 0 s must not pull the camera in, although the new wall already cuts the line.
    sc.frames(5, 0.0f);
    EXPECT_FLOAT_EQ(sc.rig.cam_distance, before);

    scene cor;
    cor.start();
    cor.s.room_kind = 3;  // corridor: rig 3
    cor.frames(1, 0.1f);
    // One 0.1 s step covers 0.33 of the way: 2.0 - 0.2 * 0.33 = 1.934.
    EXPECT_NEAR(cor.rig.cam_back, 2.0f + (1.8f - 2.0f) * 0.33f, 1e-4f);
    cor.frames(60, 0.1f);
    EXPECT_NEAR(cor.rig.cam_back, 1.8f, 1e-3f);
}

TEST(Camera, LowCeilingRaises) {
    scene sc;
    // The counter's top is at 1.1. At its face, z = 1.0, the line is only 0.95 high, so it is cut
    // at half of 2.07 m, just under the 1.05 checked below.
    sc.add_box({0, 0.55f, 1.7f}, {4, 0.55f, 0.7f});  // a wide counter right behind her
    sc.start();
    sc.frames(30);
    camera_probe_t flat;
    camera_ray_clip(&flat, &sc.s, {0, 0.7f, 0}, 0.0f, 0.0f);
    EXPECT_LT(flat.clipped_length, 1.05f);
    EXPECT_GT(sc.rig.cam_raise, 0.9f);  // risen over it
    EXPECT_GT(sc.cam.eye_y, 1.5f);
}

TEST(Camera, NudgedAwayFromShapesBesideTheLine) {
    scene sc;
    sc.add_box({0.55f, 1.0f, 1.85f}, {0.1f, 1.0f, 0.1f});  // a pole just right of the eye
    sc.start();
    EXPECT_NEAR(sc.rig.cam_distance, kIdeal, 1e-3f);  // too thin to pull in
    EXPECT_LT(sc.cam.eye_x, 0.22f - 0.01f);             // but it pushes the eye left
    float push[2];
    camera_probe_t p;
    camera_ray_clip(&p, &sc.s, {0, 0.7f, 0}, 0.0f, 0.0f);
    camera_sweep_clip(&sc.s, {0.22f, 1.2f, 2.0f}, {0, 0.7f, 0}, &p, -1.0f, push);
    EXPECT_LT(push[0], -0.01f);
    EXPECT_GE(push[0], -0.45f);
    EXPECT_LE(std::fabs(push[1]), 0.15f);
}

// The flow's call: the run's heroine is the subject, so the eye sits behind her
// (against the camera yaw) in the start room's rig, and a turn of the yaw swings it round.
TEST(Camera, FollowsTheRunsHeroine) {
    HeistRun r(0);
    heist_run_t* run = r.get();
    follow_camera_t cam{};
    camera_update(&cam, run, 0.0f);
    phys_vec3_t p = player_position(run);
    // At yaw 0 this is (0, 1), behind a heroine who faces -z. The dot product below measures how
    // far back along it the eye sits.
    float back_x = -std::sin(run->camera_yaw), back_z = std::cos(run->camera_yaw);
    float dx = cam.eye_x - p.x, dz = cam.eye_z - p.z;
    EXPECT_GT(dx * back_x + dz * back_z, 0.3f);
    EXPECT_GT(cam.eye_y, p.y + 0.5f);
    EXPECT_NEAR(run->camera_rig.cam_back, 1.7f, 1e-4f);  // start-room rig
    EXPECT_NEAR(cam.fov, 58.0f * 3.14159265f / 180.0f, 1e-4f);
    float before_x = cam.eye_x;
    run->camera_yaw += 1.5f;
    run->run_time = 1.0f;
    for (int i = 0; i < 120; ++i) camera_update(&cam, run, 1.0f / 60.0f);
    EXPECT_GT(std::fabs(cam.eye_x - before_x), 0.2f);
}

TEST(CameraDeath, Misuse) {
    follow_camera_t cam;
    camera_subject_t s{};
    EXPECT_DEATH(camera_update(&cam, &s, 0.1f), "camera_update");
    // The cast picks the overload that takes a run, since a bare nullptr would fit the subject
    // pointer as well.
    EXPECT_DEATH(camera_update(&cam, (heist_run_t*)nullptr, 0.1f), "camera_update");
}

}  // namespace
