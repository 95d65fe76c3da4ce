// The scene on a real OpenGL 3.3 core context (Mesa llvmpipe under Xvfb) with the game pack:
// every shipped floor drawn from above and from the start room through the play frame reads back
// as a lit picture. The pictures are written under artifacts/ for a person to look at.
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/file_slots.h"
#include "engine/core/hash.h"
#include "engine/core/window.h"
#include "engine/gfx/font.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/material.h"
#include "engine/resource/atlas.h"
#include "engine/resource/resource.h"
#include "game/app/game_context.h"
#include "game/render/look.h"
#include "game/render/meshtable.h"
#include "game/render/render.h"
#include "game/scene/levelgeo.h"
#include "game/scene/scene.h"
#include "tests/engine/gfx/gfx_game_desc.h"
#include "tests/support/gl_readback.h"
#include "tests/support/gl_test_context.h"

namespace {

const int k_width = 640, k_height = 400;

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new TestGlContext("scene test", k_width, k_height));

class SceneGl : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_NE(g_test_gl_window, nullptr);
        ov_gfx_desc_t d = gfx_game_desc();
        ov_gfx_init(&d);
        ASSERT_EQ(ov_file_init(), 0);
        ASSERT_EQ(ov_res_init(nullptr), 0);
        ov_material_pool_desc_t md = {256};
        ov_material_init(&md);
        // The pack also holds the UI's atlas and fonts: their handlers must exist to parse it.
        ov_atlas_init();
        ov_font_pool_desc_t fp = {4};
        ov_font_init(&fp);
        render_init();
        const char* bin = getenv("OV_BINARY_DIR");
        ASSERT_NE(bin, nullptr);
        ASSERT_EQ(ov_res_mount(pack, 10), 0);
        std::string path = std::string(bin) + "/bin/assets/game.ovpack";
        ASSERT_EQ(ov_res_load_pack_file(pack, path.c_str()), 0) << path;
        for (int i = 0; i < 5000 && ov_res_pack_state(pack) != OV_PACK_PARSED; ++i) {
            ov_res_update();
            ov_time_sleep(0.001);
        }
        ASSERT_EQ(ov_res_pack_state(pack), OV_PACK_PARSED);
        scene_register_assets();
    }
    void TearDown() override {
        scene_release_level();
        render_shutdown();
        ov_res_unmount(pack);
        ov_res_update();
        ov_font_shutdown();
        ov_atlas_shutdown();
        ov_material_shutdown();
        ov_res_shutdown();
        // After the resources: they deactivate the pack's skeletons and clips.
        render_release_anim_pool();
        ov_file_shutdown();
        ov_gfx_shutdown();
    }
    // Frames until every program links and the street meshes have loaded.
    bool settle() {
        for (int k = 0; k < 4000; k++) {
            ov_gfx_begin_frame();
            ov_res_update();
            render_prepare();
            ov_gfx_end_frame();
            bool all = true;
            for (uint32_t r = 0; r < RENDER_PROGRAM_COUNT; r++)
                all = all && ov_gfx_program_ready(render_program_row(r)->program);
            for (int32_t s = 0; s < 3; ++s) all = all && render_mesh_handle(scene_street_mesh(s)) != 0;
            if (all) return true;
            ov_time_sleep(0.001);
        }
        return false;
    }
    uint32_t pack = ov_hash32("vess/game");
};

// The whole floor from high above: the play frame's own steps with a camera far enough away.
void draw_overview(const level_def_t* level) {
    float x0 = 1e9f, z0 = 1e9f, x1 = -1e9f, z1 = -1e9f;
    for (int32_t i = 0; i < level->rect_count; ++i) {
        const level_room_rect_t& r = level->rects[i];
        x0 = std::fmin(x0, r.x0), z0 = std::fmin(z0, r.z0), x1 = std::fmax(x1, r.x1), z1 = std::fmax(z1, r.z1);
    }
    float cx = 0.5f * (x0 + x1), cz = 0.5f * (z0 + z1);
    float aspect = (float)k_width / (float)k_height;
    float half = std::fmax(0.5f * (x1 - x0) / aspect, 0.5f * (z1 - z0)) * 1.08f;
    float height = half / std::tan(25.0f * 3.14159265f / 180.0f);
    render_camera_t cam = {{cx, height, cz + 0.02f * height}, {cx, 0, cz}, 50.0f, 0.5f, height + 40};
    for (int k = 0; k < 3; ++k) {
        ov_gfx_begin_frame();
        ov_res_update();
        render_prepare();
        render_scene_desc_t desc;
        scene_desc_init(&desc);
        levelgeo_scene_desc(&desc);
        render_begin_scene(&cam, &desc);
        levelgeo_draw();
        scene_draw_street(level);
        render_end_scene();
        ov_gfx_end_pass();
        ov_gfx_end_frame();
    }
}

TEST_F(SceneGl, EveryFloorFromAboveAndFromTheStartRoom) {
    OV_TEST_IGNORE_DRIVER_LEAKS;
    ASSERT_TRUE(settle());
    auto ctx = std::make_unique<game_context_t>();
    for (int32_t f = 0; f < LEVEL_FLOOR_COUNT; ++f) {
        const level_def_t* level = &k_level_defs[f];
        std::memset(ctx.get(), 0, sizeof(game_context_t));
        ctx->phase = GAME_PHASE_RUN;
        ctx->run.level = level;
        ctx->run.room = level->start_room;
        // The follow camera behind the heroine, who stands in the start room a metre inside its
        // door, looking out through it.
        const level_fixture_t& door = level->fixtures[level->start_fixture];
        const float target[3] = {0.5f * (door.x0 + door.x1) - door.normal_x, 0.6f,
                                 0.5f * (door.z0 + door.z1) - door.normal_z};
        const float yaw = std::atan2(door.normal_x, door.normal_z) * 180.0f / 3.14159265f;
        scene_camera_rig_t rig;
        scene_camera_rig(&rig, 1);
        render_camera_t orbit;
        scene_orbit_camera(&orbit, &rig, target, yaw);
        // Its walls pull it in, as the game's camera is pulled in: the eye stays inside the start
        // room, the view keeps its direction.
        const level_room_rect_t& home = level->rects[level->rooms[level->start_room].first_rect];
        const float in_x = std::clamp(orbit.eye[0], home.in_x0 + 0.2f, home.in_x1 - 0.2f);
        const float in_z = std::clamp(orbit.eye[2], home.in_z0 + 0.2f, home.in_z1 - 0.2f);
        const float shift_x = in_x - orbit.eye[0], shift_z = in_z - orbit.eye[2];
        ctx->camera = {in_x, orbit.eye[1], in_z, orbit.target[0] + shift_x, orbit.target[1], orbit.target[2] + shift_z,
                       orbit.fov_degrees * 3.14159265f / 180.0f, 0.1f, 70.0f};
        for (int k = 0; k < 3; ++k) {
            ov_gfx_begin_frame();
            ov_res_update();
            scene_draw(ctx.get());
            ov_gfx_end_frame();
        }
        ASSERT_TRUE(levelgeo_built()) << level->name;
        EXPECT_TRUE(scene_room_visible(level->start_room));
        const gl_image_t play = gl_read_back();
        gl_save_png(play, std::string(level->name) + "_start_room.png");
        draw_overview(level);
        const gl_image_t above = gl_read_back();
        gl_save_png(above, std::string(level->name) + "_above.png");
        for (const gl_image_t* img : {&play, &above}) {
            float mean, spread;
            gl_luma_stats(*img, &mean, &spread);
            EXPECT_GT(mean, 20.0f) << level->name;
            EXPECT_LT(mean, 240.0f) << level->name;
            EXPECT_GT(spread, 8.0f) << level->name;
        }
    }
}

}  // namespace
