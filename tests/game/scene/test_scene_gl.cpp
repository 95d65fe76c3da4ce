// The scene on a real OpenGL 3.3 core context (Mesa llvmpipe under Xvfb) with the game pack:
// every shipped floor drawn from above and from the start room through the play frame reads back
// as a lit picture; the look holds up where players stare: the heroine keeps her colours behind
// glass and under the start room's lamp, and floor 1's windows show the street. The pictures are
// written under artifacts/ for a person to look at.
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
#include "game/chars/chars.h"
#include "game/chars/chars_frame.h"
#include "game/render/anim.h"
#include "game/render/fixtures.h"
#include "game/render/levelmesh.h"
#include "game/render/look.h"
#include "game/render/meshtable.h"
#include "game/render/render.h"
#include "game/scene/levelgeo.h"
#include "game/scene/scene.h"
#include "tests/engine/gfx/gfx_game_desc.h"
#include "tests/support/gl_readback.h"
#include "tests/support/pack_wait.h"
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
        ov_test_wait_pack(pack);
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
        for (;;) {  // ctest's time limit stops a hang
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

// The follow camera behind the heroine, who stands in the start room a metre inside its door,
// looking out through it; where she stands goes to `at` (x, z) when asked.
void start_room_camera(game_context_t* ctx, const level_def_t* level, float at[2]) {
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
    if (at) at[0] = target[0], at[1] = target[2];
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
        start_room_camera(ctx.get(), level, nullptr);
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


// The test has no physics world: the heroine's body stands where this says.
phys_vec3_t g_heroine_at = {0, 0.85f, 0};
phys_vec3_t heroine_position(phys_body_id_t) { return g_heroine_at; }
phys_vec3_t heroine_velocity(phys_body_id_t) { return {0, 0, 0}; }
phys_quat_t heroine_rotation(phys_body_id_t) { return {0, 0, 0, 1}; }

// Frames of the play frame until the heroine's model and clips are in.
bool heroine_settles(game_context_t* ctx) {
    for (int k = 0;; k++) {  // ctest's time limit stops a hang
        ov_gfx_begin_frame();
        ov_res_update();
        scene_draw(ctx);
        ov_gfx_end_frame();
        if (chars_heroine_ready() && k > 8) return true;
        ov_time_sleep(0.001);
    }
}

gl_image_t play_frames(game_context_t* ctx) {
    for (int k = 0; k < 3; ++k) {
        ov_gfx_begin_frame();
        ov_res_update();
        scene_draw(ctx);
        ov_gfx_end_frame();
    }
    return gl_read_back();
}

// The pixel (column, row from the top) a world point lands on, through a view-projection.
void to_pixel(const float* vp, float x, float y, float z, int* px, int* py) {
    float c[4];
    for (int r = 0; r < 4; r++) c[r] = vp[r] * x + vp[4 + r] * y + vp[8 + r] * z + vp[12 + r];
    *px = (int)((c[0] / c[3] * 0.5f + 0.5f) * (float)k_width);
    *py = k_height - 1 - (int)((c[1] / c[3] * 0.5f + 0.5f) * (float)k_height);
}

// Pixels where two pictures differ: where a figure stands when one of them lacks her.
std::vector<int> figure_pixels(const gl_image_t& with, const gl_image_t& without) {
    std::vector<int> out;
    for (int y = 0; y < with.h; y++)
        for (int x = 0; x < with.w; x++) {
            const uint8_t *a = with.at(x, y), *b = without.at(x, y);
            if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 45) out.push_back(y * with.w + x);
        }
    return out;
}

float saturation(const uint8_t* p) {
    const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
    return hi > 0 ? (float)(hi - lo) / (float)hi : 0.0f;
}

// Mean colour distance (0-255 per channel, summed) between two pictures over some pixels, and
// their mean saturations.
void compare_over(const gl_image_t& a, const gl_image_t& b, const std::vector<int>& at, float* distance,
                  float* sat_a, float* sat_b) {
    double d = 0, sa = 0, sb = 0;
    for (int i : at) {
        const uint8_t *p = &a.px[(size_t)i * 4], *q = &b.px[(size_t)i * 4];
        d += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
        sa += saturation(p), sb += saturation(q);
    }
    const double n = at.empty() ? 1.0 : (double)at.size();
    *distance = (float)(d / n), *sat_a = (float)(sa / n), *sat_b = (float)(sb / n);
}

// The heroine in her idle pose seen through a glazed partition of the level build and through a
// fixture pane, against the same frames without the glass: she keeps her hue and most of her
// saturation. Then floor 1's open-plan room looking at its street windows, and the heroine under
// the start room's lamp, through the play frame.
TEST_F(SceneGl, GlassWindowsAndLampsKeepTheColours) {
    OV_TEST_IGNORE_DRIVER_LEAKS;
    ASSERT_TRUE(settle());
    auto ctx = std::make_unique<game_context_t>();
    const level_def_t* level = &k_level_defs[0];
    std::memset(ctx.get(), 0, sizeof(game_context_t));
    ctx->phase = GAME_PHASE_RUN;
    ctx->run.level = level;
    ctx->run.room = level->start_room;
    ctx->run.player_body = 1;
    const chars_world_t saved_world = g_chars_world;
    g_chars_world = {heroine_position, heroine_velocity, heroine_rotation};
    start_room_camera(ctx.get(), level, nullptr);
    ASSERT_TRUE(heroine_settles(ctx.get()));

    // 1. Glass. A light-style glazed wall (as the corridors have) 1.2 m in front of her and a
    //    fixture pane 0.6 m in front, drawn with and without their glass.
    const levelgeo_opening_t glass = {2.0f, 3.2f, 2.6f, LEVELGEO_OPENING_GLASS, 0, 0, 0.0f, 0};
    levelgeo_wall_t wall = {};
    wall.x0 = -2.0f, wall.z0 = 1.2f, wall.x1 = 2.0f, wall.z1 = 1.2f;
    wall.top = 3.0f, wall.thickness = 0.1f;
    for (int k = 0; k < 3; k++) wall.colour_a[k] = wall.colour_b[k] = 0.6f;
    wall.openings = &glass;
    wall.opening_count = 1;
    levelgeo_scene_t room = {};
    room.walls = &wall;
    room.wall_count = 1;
    scene_room_look(0, 0, &room);
    int16_t groups[LEVELGEO_GROUP_COUNT] = {};
    ASSERT_EQ(levelgeo_build_meshes(&room, groups), 1);
    ASSERT_NE(groups[8], 0);
    const render_camera_t cam = {{0.0f, 1.3f, 4.2f}, {0.0f, 1.0f, 0.0f}, 40.0f, 0.1f, 60.0f};
    anim_player_t player = {};
    anim_player_play(&player, g_outfits[0].clip[SLOT_IDLE], 0.0f, true, 1.0f);
    anim_player_advance(&player, 0.5f);
    anim_pose_request_t pose = {};
    anim_player_layers(&player, &pose);
    render_zone_t zone;
    scene_light_preset(&zone, 3, -10, -10, 10, 10);
    render_scene_desc_t desc;
    scene_desc_init(&desc);
    desc.zones = &zone;
    desc.zone_count = 1;
    auto glass_frame = [&](bool heroine, bool wall_glass, bool pane) {
        for (int k = 0; k < 3; ++k) {
            ov_gfx_begin_frame();
            ov_res_update();
            render_prepare();
            render_begin_scene(&cam, &desc);
            int16_t g[LEVELGEO_GROUP_COUNT];
            std::memcpy(g, groups, sizeof g);
            if (!wall_glass) g[8] = 0;
            levelgeo_draw_groups(g);
            if (pane) {
                const fixture_pane_t p = {-0.7f, 0.6f, 0.7f, 0.6f, 0.0f, 1.0f, 0.0f, 2.2f, 0, 0};
                levelgeo_draw_pane(&p);
            }
            if (heroine) {
                const float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
                render_draw_params_t p = {};
                p.tint = 0xFFFFFFFFu;
                render_submit_skinned(g_outfits[0].model, t, &pose, &p);
            }
            render_end_scene();
            ov_gfx_end_pass();
            ov_gfx_end_frame();
        }
        return gl_read_back();
    };
    const gl_image_t bare = glass_frame(true, false, false), empty = glass_frame(false, false, false);
    const gl_image_t behind_wall = glass_frame(true, true, false), behind_pane = glass_frame(true, false, true);
    gl_save_png(bare, "look_glass_none.png");
    gl_save_png(behind_wall, "look_glass_wall.png");
    gl_save_png(behind_pane, "look_glass_pane.png");
    const std::vector<int> her = figure_pixels(bare, empty);
    ASSERT_GT(her.size(), 2000u) << "the heroine is not in the picture";
    for (const gl_image_t* seen : {&behind_wall, &behind_pane}) {
        float distance, sat_glass, sat_bare;
        compare_over(*seen, bare, her, &distance, &sat_glass, &sat_bare);
        printf("glass: mean colour distance %.1f, saturation %.3f behind glass, %.3f without\n", distance, sat_glass,
               sat_bare);
        // A washed-out figure measured about 178; the pane's faint reflection alone lifts her dark
        // office dress (#2f3647) by about 18 per channel in sRGB.
        EXPECT_LT(distance, 60.0f) << "the glass washes her out";
        EXPECT_GT(sat_glass, 0.75f * sat_bare) << "the glass takes her colour";
    }
    levelgeo_free_meshes(groups);

    // 2. Floor 1's open-plan room, a few metres from its street wall, looking out. The window in
    //    the middle of the view is neither white nor empty: the sky and the street show in it.
    const level_fixture_t* window = nullptr;
    for (int32_t i = 0; i < level->fixture_count; ++i)
        if (level->fixtures[i].name && std::strcmp(level->fixtures[i].name, "win_os_3") == 0) window = &level->fixtures[i];
    ASSERT_NE(window, nullptr);
    const float wx = 0.5f * (window->x0 + window->x1), wz = 0.5f * (window->z0 + window->z1);
    ctx->run.room = window->room_a;
    g_heroine_at = {wx - 1.2f, 0.85f, wz - 3.0f};
    ctx->camera = {wx, 1.55f, wz - 4.5f, wx, 1.45f, wz, 55.0f * 3.14159265f / 180.0f, 0.1f, 120.0f};
    const gl_image_t open_plan = play_frames(ctx.get());
    gl_save_png(open_plan, "look_floor1_window.png");
    const float* vp = scene_view_projection();
    int x0, y0, x1, y1;
    const float sill = window->sill_height, top = window->height;
    to_pixel(vp, window->x0 + 0.15f * (window->x1 - window->x0), top - 0.1f, wz, &x0, &y0);
    to_pixel(vp, window->x1 - 0.15f * (window->x1 - window->x0), sill + 0.1f, wz, &x1, &y1);
    int total = 0, white = 0, coloured = 0;
    double sum = 0, sq = 0;
    for (int y = std::max(std::min(y0, y1), 0); y <= std::min(std::max(y0, y1), k_height - 1); y++)
        for (int x = std::max(std::min(x0, x1), 0); x <= std::min(std::max(x0, x1), k_width - 1); x++) {
            const uint8_t* p = open_plan.at(x, y);
            const float l = open_plan.luma(x, y);
            total++;
            white += l >= 250.0f;
            coloured += saturation(p) > 0.1f;
            sum += l, sq += l * l;
        }
    ASSERT_GT(total, 500);
    const double spread = std::sqrt(std::fmax(sq / total - (sum / total) * (sum / total), 0.0));
    printf("window: %d pixels, %d at full luma, %d coloured, luma spread %.1f\n", total, white, coloured, spread);
    EXPECT_LT(white, total / 10) << "the window blooms to white";
    EXPECT_GT(coloured, total / 20) << "no street colours in the window";
    EXPECT_GT(spread, 15.0) << "the window is a flat wash";

    // 3. The start room: the heroine under its lamp against the same frame without her.
    float at[2];
    ctx->run.room = level->start_room;
    start_room_camera(ctx.get(), level, at);
    g_heroine_at = {at[0], 0.85f, at[1]};
    const gl_image_t lamp = play_frames(ctx.get());
    g_heroine_at = {-60.0f, 0.85f, -60.0f};
    const gl_image_t no_one = play_frames(ctx.get());
    gl_save_png(lamp, "look_start_room_lamp.png");
    const std::vector<int> lit = figure_pixels(lamp, no_one);
    ASSERT_GT(lit.size(), 2000u) << "the heroine is not in the start room picture";
    size_t clipped = 0;
    for (int i : lit) {
        const uint8_t* p = &lamp.px[(size_t)i * 4];
        clipped += p[0] >= 248 && p[1] >= 240 && p[2] >= 225;
    }
    printf("lamp: %zu heroine pixels, %zu near white\n", lit.size(), clipped);
    EXPECT_LT(clipped, lit.size() / 50) << "the lamp blows her out";
    g_chars_world = saved_world;
}

}  // namespace
