#include "game/scene/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "game/app/game_context.h"
#include "game/render/render.h"
#include "game/render/shadow.h"

namespace {

// Four rooms in a row along x (room 0 at x 0-4 up to room 3 at 12-16), joined by a door (0-1),
// a gate (1-2) and an outer-wall window (2-3), and a fifth room apart at x 20-24.
struct row_floor_t {
    level_room_t rooms[5] = {};
    level_room_rect_t rects[5] = {};
    level_fixture_t fixtures[3] = {};
    level_def_t level = {};
    row_floor_t() {
        for (int i = 0; i < 5; ++i) {
            float x0 = i < 4 ? 4.0f * i : 20.0f;
            rects[i] = {x0, 0, x0 + 4, 4, x0, 0, x0 + 4, 4, (uint8_t)i};
            rooms[i].first_rect = (uint16_t)i, rooms[i].rect_count = 1, rooms[i].kind = 1;
        }
        const uint8_t types[3] = {LEVEL_FIXTURE_DOOR, LEVEL_FIXTURE_GATE, LEVEL_FIXTURE_WINDOW};
        for (int i = 0; i < 3; ++i) {
            level_fixture_t& f = fixtures[i];
            f.type = types[i];
            f.room_a = (uint8_t)i, f.room_b = (uint8_t)(i + 1);
            f.x0 = f.x1 = 4.0f * (i + 1), f.z0 = 1.5f, f.z1 = 2.5f;
            f.height = 2.1f;
        }
        level.name = "row";
        level.wall_thickness = 0.2f;
        level.rooms = rooms, level.room_count = 5;
        level.rects = rects, level.rect_count = 5;
        level.fixtures = fixtures, level.fixture_count = 3;
    }
};

struct vis_case_t {
    const char* what;
    float eye_x;
    uint8_t door, gate, gate_flags;
    int32_t heroine;
    uint8_t want[5];
};

TEST(SceneVisibility, PortalsDecideWhichRoomsTheFloodReaches) {
    row_floor_t f;
    const vis_case_t cases[] = {
        {"outside the building", -5, 1, 1, 0, -1, {1, 1, 1, 1, 1}},
        {"closed door", 2, 1, 0, 0, -1, {1, 0, 0, 0, 0}},
        {"open door, open gate, window", 2, 0, 0, 0, -1, {1, 1, 1, 0, 0}},
        {"closed solid gate", 2, 0, 1, 0, -1, {1, 1, 0, 0, 0}},
        {"closed see-through gate", 2, 0, 1, LEVEL_FIXTURE_SEE_THROUGH, -1, {1, 1, 1, 0, 0}},
        {"heroine in a room of her own", 2, 1, 1, 0, 4, {1, 0, 0, 0, 1}},
        {"heroine out of range", 6, 1, 1, 0, 9, {0, 1, 0, 0, 0}},
    };
    for (const vis_case_t& c : cases) {
        f.fixtures[1].flags = c.gate_flags;
        uint8_t state[3] = {c.door, c.gate, 0};
        scene_visibility_reset();
        scene_update_visibility(&f.level, state, c.eye_x, 2, c.heroine);
        for (int r = 0; r < 5; ++r) EXPECT_EQ(scene_room_visible(r), c.want[r]) << c.what << ", room " << r;
    }
    EXPECT_EQ(scene_room_visible(48), 1);
    EXPECT_EQ(scene_room_visible(200), 1);
}

TEST(SceneVisibility, AnOpenDoorOutOfViewIsNoPortal) {
    row_floor_t f;
    // Looking from room 0 towards -x: the doorway at x = 4 is behind the camera.
    render_camera_t cam = {{3, 1.5f, 2}, {-5, 1.5f, 2}, 60, 0.1f, 50};
    float view[16], proj[16], vp[16];
    render_camera_matrices(&cam, 1.6f, view, proj, vp);
    render_planes_t planes;
    render_frustum_planes(&planes, vp);
    render_cull_set_camera(&planes, cam.eye);
    uint8_t state[3] = {0, 0, 0};
    scene_update_visibility(&f.level, state, 3, 2, -1);
    EXPECT_EQ(scene_room_visible(0), 1);
    EXPECT_EQ(scene_room_visible(1), 0);
    // Turned round, the doorway is in view again.
    render_camera_t back = {{1, 1.5f, 2}, {9, 1.5f, 2}, 60, 0.1f, 50};
    render_camera_matrices(&back, 1.6f, view, proj, vp);
    render_frustum_planes(&planes, vp);
    render_cull_set_camera(&planes, back.eye);
    scene_update_visibility(&f.level, state, 1, 2, -1);
    EXPECT_EQ(scene_room_visible(1), 1);
}

TEST(SceneStreet, LayoutFollowsTheFootprintAndTheFloor) {
    struct floor_case_t {
        int32_t floor;
        float height;
        uint32_t extra;
    };
    const floor_case_t cases[] = {{0, -1.24f, 0}, {1, -4.49f, 0}, {2, -7.74f, 2}};
    const uint32_t benches = level_prop_find("bench_lobby") >= 0 ? 2 : 0;
    for (const floor_case_t& c : cases) {
        scene_street_prop_t props[18];
        float height = 0;
        uint32_t n = scene_street_layout(&k_level_defs[c.floor], props, &height);
        EXPECT_FLOAT_EQ(height, c.height) << c.floor;
        EXPECT_EQ(n, 14 + c.extra + benches) << c.floor;
    }
    // On a floor without street-facing rooms the anchor sits 27 % across the footprint.
    row_floor_t f;
    scene_street_prop_t props[18];
    float height = 0;
    for (level_room_t& r : f.rooms) r.kind = 2;
    scene_street_layout(&f.level, props, &height);
    EXPECT_FLOAT_EQ(props[0].x, 0.27f * 24 - 7);
    EXPECT_FLOAT_EQ(props[0].z, 4 + 24);
    EXPECT_FLOAT_EQ(height, -1.24f);  // an unknown floor name drops nothing
    // A street-facing "coffee" room anchors it even when a "bar" comes later; the first of them wins.
    f.rooms[1].kind = 1, f.rooms[1].id = "coffee";
    f.rooms[3].kind = 1, f.rooms[3].id = "bar";
    scene_street_layout(&f.level, props, &height);
    EXPECT_FLOAT_EQ(props[0].x, 6 - 7);
    // Without the coffee room the westmost plain room leads until the bar takes over.
    f.rooms[1].id = "office";
    f.rooms[0].kind = 1, f.rooms[0].id = "lobby";
    scene_street_layout(&f.level, props, &height);
    EXPECT_FLOAT_EQ(props[0].x, 14 - 7);
    f.rooms[3].id = "storage";
    scene_street_layout(&f.level, props, &height);
    EXPECT_FLOAT_EQ(props[0].x, 2 - 7);
}

TEST(SceneCamera, ShakeFarPlaneAndFieldOfView) {
    auto ctx = std::make_unique<game_context_t>();
    std::memset(ctx.get(), 0, sizeof(game_context_t));
    ctx->camera = {1, 2, 3, 4, 5, 6, 1.0f, 0.1f, 70};
    ctx->run.level = &k_level_defs[0];
    ctx->run.screen_shake = 0.5f;
    render_camera_t calm = scene_play_camera(ctx.get(), 0.0f, 0);
    EXPECT_EQ(calm.eye[0], 1.0f);
    EXPECT_EQ(calm.target[2], 6.0f);
    EXPECT_FLOAT_EQ(calm.fov_degrees, 57.29578f);
    EXPECT_EQ(calm.far_plane, 120.0f);
    // At t = 0 the offset is (0, a sin 1.3, a sin 2.1), a = 0.12 s^2, on eye and target alike.
    render_camera_t shaken = scene_play_camera(ctx.get(), 0.0f, 1);
    const float a = 0.12f * 0.25f;
    EXPECT_FLOAT_EQ(shaken.eye[0], 1.0f);
    EXPECT_FLOAT_EQ(shaken.eye[1], 2.0f + a * std::sin(1.3f));
    EXPECT_FLOAT_EQ(shaken.target[2], 6.0f + a * std::sin(2.1f));
    ctx->run.level = &k_level_defs[2];
    EXPECT_EQ(scene_play_camera(ctx.get(), 0.0f, 1).far_plane, 70.0f);
}

TEST(SceneTransforms, PropPivotsRollAndYaw) {
    prop_def_t row = {};
    row.size_y = 1.0f;
    const float pos[3] = {1, 2, 3}, zero_q[4] = {0, 0, 0, 0};
    float m[16];
    scene_prop_transform(m, &row, pos, zero_q, 0.0f);  // base pivot, identity rotation
    EXPECT_FLOAT_EQ(m[0], 1);
    EXPECT_FLOAT_EQ(m[5], 1);
    EXPECT_FLOAT_EQ(m[10], 1);
    EXPECT_FLOAT_EQ(m[13], 1.5f);
    // A roll of pi/2 lays the up axis along the former -x; the pivot moves sideways with it.
    scene_prop_transform(m, &row, pos, zero_q, 1.5707964f);
    EXPECT_NEAR(m[4], -1.0f, 1e-6f);
    EXPECT_NEAR(m[5], 0.0f, 1e-6f);
    EXPECT_NEAR(m[12], 1.5f, 1e-6f);
    row.pivot_kind = 3;
    scene_prop_transform(m, &row, pos, zero_q, 0.0f);
    EXPECT_FLOAT_EQ(m[13], 2.5f);
    row.pivot_kind = 4, row.pivot_x = 0.2f, row.pivot_y = 0.1f;
    scene_prop_transform(m, &row, pos, zero_q, 0.0f);
    EXPECT_FLOAT_EQ(m[12], 0.8f);
    EXPECT_FLOAT_EQ(m[13], 1.9f);
    // Yaw about +y: the mesh's +z front turns towards +x for yaw pi/2.
    scene_yaw_transform(m, 0, 0, 0, 1.5707964f, 2.0f);
    EXPECT_NEAR(m[8], 2.0f, 1e-6f);
    EXPECT_NEAR(m[2], -2.0f, 1e-6f);
}

TEST(SceneDressingRoom, PlacementFollowsThePreviewRectangle) {
    float sx, sy, d;
    const float thin[4] = {10, 10, 1, 400};
    EXPECT_EQ(scene_dressing_room_place(thin, 1600, 900, &sx, &sy, &d), 0);
    const float centred[4] = {600, 250, 400, 400};
    ASSERT_EQ(scene_dressing_room_place(centred, 1600, 900, &sx, &sy, &d), 1);
    EXPECT_NEAR(sx, 0.0f, 1e-6f);
    EXPECT_NEAR(sy, 0.0f, 1e-6f);
    const float left[4] = {100, 250, 400, 400};
    ASSERT_EQ(scene_dressing_room_place(left, 1600, 900, &sx, &sy, &d), 1);
    EXPECT_LT(sx, 0.0f);
    // 1.8 m fill 90 % of the height: d = 0.9 / (0.9 k h / fbh) + 0.25.
    EXPECT_NEAR(d, 0.9f / (0.9f * 0.212556571f * 400.0f / 900.0f) + 0.25f, 1e-4f);
}

}  // namespace
