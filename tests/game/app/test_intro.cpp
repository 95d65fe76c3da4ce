// The level intro's scripted and routed cameras against a fixed gameplay camera (the follow camera
// is replaced at link time, see CMakeLists.txt), and the scripted intro of each real floor against
// that floor's walls with the real follow camera.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "game/app/game_context.h"
#include "game/app/intro.h"
#include "game/heist/level.h"
#include "game/heist/run.h"
#include "game/save/game_state.h"
#include "game/save/progress.h"

static follow_camera_t g_gameplay;
static bool g_real_camera = false;

extern "C" {
void __real__Z13camera_updateP15follow_camera_tP11heist_run_tf(follow_camera_t* camera, heist_run_t* run, float dt);
void __wrap__Z13camera_updateP15follow_camera_tP11heist_run_tf(follow_camera_t* camera, heist_run_t* run, float dt) {
    if (g_real_camera) return __real__Z13camera_updateP15follow_camera_tP11heist_run_tf(camera, run, dt);
    *camera = g_gameplay;
}
}

class Intro : public ::testing::Test {
   protected:
    void SetUp() override {
        game_state_init(&g_progress);
        g_progress.howto_seen = 1;
        ctx_ = std::make_unique<game_context_t>();
        *ctx_ = {};
        // Behind the heroine, looking almost straight down +z's opposite side of the circle.
        g_gameplay = {3.0f, 2.2f, -12.5f, 3.0f + 0.4f * sinf(2.9f), 1.9f, -12.5f + 0.4f * cosf(2.9f), 1.0f, 0.1f, 80.0f};
    }
    void at(float t) {
        ctx_->time_in_phase = t;
        ctx_->intro.uses_table ? flow_intro_camera(ctx_.get()) : flow_route_camera(ctx_.get());
    }
    void expect_camera(const float eye[3], const float target[3], float tolerance) {
        const follow_camera_t& c = ctx_->camera;
        EXPECT_NEAR(c.eye_x, eye[0], tolerance);
        EXPECT_NEAR(c.eye_y, eye[1], tolerance);
        EXPECT_NEAR(c.eye_z, eye[2], tolerance);
        EXPECT_NEAR(c.target_x, target[0], tolerance);
        EXPECT_NEAR(c.target_y, target[1], tolerance);
        EXPECT_NEAR(c.target_z, target[2], tolerance);
    }
    void expect_gameplay(float tolerance) {
        float eye[3] = {g_gameplay.eye_x, g_gameplay.eye_y, g_gameplay.eye_z};
        float target[3] = {g_gameplay.target_x, g_gameplay.target_y, g_gameplay.target_z};
        expect_camera(eye, target, tolerance);
        EXPECT_EQ(ctx_->camera.far_plane, 80.0f);
    }
    std::unique_ptr<game_context_t> ctx_;
};

TEST_F(Intro, ScriptedFloorStartsWithTheWalkAndItsCamera) {
    ctx_->run.level = level_def(0);
    flow_begin_intro(ctx_.get(), 1);
    EXPECT_EQ(ctx_->phase, GAME_PHASE_INTRO);
    EXPECT_FLOAT_EQ(ctx_->intro_length, 6.65f);
    EXPECT_EQ(ctx_->intro_first_time, 1);
    const level_intro_t& in = ctx_->intro;
    EXPECT_FLOAT_EQ(in.actor1_x, 6.4f);
    EXPECT_FLOAT_EQ(in.actor2_x, 5.5f);
    EXPECT_FLOAT_EQ(in.actor1_z, -11.78f);
    EXPECT_NEAR(in.actor1_speed_x, (6.4f - 3.42f) / 2.2f, 1e-6);
    float eye[3] = {2.65f, 1.65f, -10.1f}, target[3] = {(6.4f + 5.5f) / 2, 1.17f, -11.82f};
    expect_camera(eye, target, 1e-5f);
}

TEST_F(Intro, ScriptTimeline) {
    ctx_->floor = 1;
    ctx_->run.level = level_def(1);
    flow_begin_intro(ctx_.get(), 0);
    const level_intro_t& in = ctx_->intro;
    at(2.2f);
    EXPECT_FLOAT_EQ(in.actor1_x, 4.05f);
    EXPECT_FLOAT_EQ(in.actor2_x, 3.05f);
    EXPECT_EQ(in.actor1_speed_x, 0.0f);
    EXPECT_EQ(in.actor2_speed_x, 0.0f);
    EXPECT_FLOAT_EQ(in.actor2_yaw, -3.14159265f / 2);
    at(2.65f);
    EXPECT_NEAR(in.actor2_yaw, 3.14159265f / 2, 1e-5);  // turned round
    EXPECT_EQ(in.middle_beat, 1);
    at(3.85f);
    EXPECT_NEAR(in.fade, 1.0f, 1e-5);
    EXPECT_EQ(in.second_shot, 0);
    at(4.05f);
    EXPECT_EQ(in.second_shot, 1);
    EXPECT_EQ(in.middle_beat, 0);
    at(4.8f);
    EXPECT_EQ(in.fade, 0.0f);
}

TEST_F(Intro, SecondShotEndsOnTheGameplayCameraTurningTheShortWay) {
    ctx_->run.level = level_def(0);
    flow_begin_intro(ctx_.get(), 1);
    at(5.0f);  // the second shot before its blend looks at the floor's look point
    const level_def_t* lv = level_def(0);
    float dx = lv->intro_look_x - 2.5f, dz = lv->intro_look_z + 11.85f;
    const follow_camera_t& c = ctx_->camera;
    EXPECT_NEAR(atan2f(c.target_x - c.eye_x, c.target_z - c.eye_z), atan2f(dx, dz), 1e-5);
    at(6.1f);  // halfway: still facing -z, never swung round through +z
    EXPECT_LT(c.target_z - c.eye_z, 0.0f);
    at(6.65f);
    expect_gameplay(1e-5f);
}

// Two legs: 0..1 (9 m, 2 s) and 2..3 (4.5 m, the 1.2 s minimum).
static const level_camera_node_t k_nodes[4] = {
    {0, 2, 0, 0, 1, 5, 1}, {9, 2, 0, 9, 1, 5, 0}, {0, 2, 10, 0, 1, 20, 1}, {0, 2, 14.5f, 0, 1, 20, 0}};

TEST_F(Intro, RouteFliesEachLegThenBlendsIntoPlay) {
    static level_def_t lv = {};
    lv.camera_nodes = k_nodes;
    lv.camera_node_count = 4;
    ctx_->floor = 3;
    ctx_->run.level = &lv;
    flow_begin_intro(ctx_.get(), 1);
    EXPECT_EQ(ctx_->intro.uses_table, 0);
    EXPECT_NEAR(ctx_->intro_length, 1.3f + 2.0f + 1.2f, 1e-5);
    at(0.0f);
    EXPECT_FLOAT_EQ(ctx_->camera.eye_x, 0.0f);
    at(1.0f);
    EXPECT_NEAR(ctx_->camera.eye_x, 4.5f, 1e-5);
    at(2.6f);
    EXPECT_NEAR(ctx_->camera.eye_z, 12.25f, 1e-5);
    at(3.2f + 0.65f);
    EXPECT_NEAR(ctx_->camera.eye_z, (14.5f + g_gameplay.eye_z) / 2, 1e-4);
    at(ctx_->intro_length);
    expect_gameplay(1e-5f);

    // A repeated intro plays only the last leg.
    flow_begin_intro(ctx_.get(), 0);
    EXPECT_NEAR(ctx_->intro_length, 1.3f + 1.2f, 1e-5);
    at(0.0f);
    EXPECT_FLOAT_EQ(ctx_->camera.eye_z, 10.0f);
}

TEST_F(Intro, FloorWithNothingToShowStartsPlay) {
    static level_def_t lv = {};
    ctx_->floor = 4;
    ctx_->run.level = &lv;
    flow_begin_intro(ctx_.get(), 1);
    EXPECT_EQ(ctx_->intro_length, 0.0f);
    EXPECT_EQ(ctx_->phase, GAME_PHASE_RUN);
    at(1.0f);
    expect_gameplay(0.0f);
}

// Each scripted floor's intro seen through its own walls: in the first shot the camera sees both
// walkers' heads, in the second it sees the look point by the heroine from its first frame to the
// hand-over to play. Walls, closed doors and glass all block the line.
class IntroOnFloor : public ::testing::TestWithParam<int32_t> {
   protected:
    void SetUp() override {
        game_state_init(&g_progress);
        g_progress.howto_seen = 1;
        g_real_camera = true;
        ctx_ = std::make_unique<game_context_t>();
        *ctx_ = {};
    }
    void TearDown() override {
        heist_destroy_world(&ctx_->run);
        g_real_camera = false;
    }
    std::unique_ptr<game_context_t> ctx_;
};

TEST_P(IntroOnFloor, CameraSeesTheWalkersAndThenTheHeroine) {
    const int32_t floor = GetParam();
    flow_start_level(ctx_.get(), floor);
    flow_begin_intro(ctx_.get(), 1);
    ASSERT_EQ(ctx_->intro.uses_table, 1);
    const heist_run_t* run = &ctx_->run;
    const level_def_t* lv = run->level;
    const float head = 1.6f;
    for (int32_t step = 0; step <= 13; step++) {
        float t = 0.5f * (float)step;
        ctx_->time_in_phase = t;
        flow_intro_camera(ctx_.get());
        const follow_camera_t& c = ctx_->camera;
        phys_vec3_t eye = {c.eye_x, c.eye_y, c.eye_z};
        // The eye itself stands in a room, never inside a wall.
        EXPECT_GE(level_room_at(lv, c.eye_x, c.eye_z, -1), 0) << "floor " << floor << " t " << t;
        const level_intro_t& in = ctx_->intro;
        if (!in.second_shot) {
            phys_vec3_t a = {in.actor1_x, head, in.actor1_z}, b = {in.actor2_x, head, in.actor2_z};
            EXPECT_TRUE(heist_sight_clear(run, eye, a)) << "floor " << floor << " t " << t << ": first walker hidden";
            EXPECT_TRUE(heist_sight_clear(run, eye, b)) << "floor " << floor << " t " << t << ": second walker hidden";
        } else {
            phys_vec3_t look = {lv->intro_look_x, 1.1f, lv->intro_look_z};
            EXPECT_TRUE(heist_sight_clear(run, eye, look)) << "floor " << floor << " t " << t << ": look point hidden";
        }
    }
    EXPECT_GE(ctx_->time_in_phase, 4.05f);
}

INSTANTIATE_TEST_SUITE_P(ScriptedFloors, IntroOnFloor, ::testing::Values(0, 1, 2));
