// The characters from the game pack through the real renderer (Mesa llvmpipe under Xvfb): the
// heroine in each outfit (with her chains, as the character pass draws her) and every NPC kind,
// mid-walk, read back as whole standing figures;
// and a crowd of 66 of the largest rigs fits the frame's skin palette; close-ups of the heroine at
// rest (as the level intro and the shop show her: hands, arms, hair) and of the three lovers. The
// pictures are written under artifacts/ for a person to look at.
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/file_slots.h"
#include "engine/core/hash.h"
#include "engine/core/window.h"
#include "engine/gfx/font.h"
#include "engine/gfx/anim_pose.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/material.h"
#include "engine/gfx/skin.h"
#include "engine/resource/atlas.h"
#include "engine/resource/resource.h"
#include "game/chars/chars.h"
#include "game/chars/lin_chains.h"
#include "game/render/anim_models.h"
#include "game/render/look.h"
#include "game/render/render.h"
#include "tests/engine/gfx/gfx_game_desc.h"
#include "tests/support/gl_readback.h"
#include "tests/support/pack_wait.h"
#include "tests/support/gl_test_context.h"

namespace {

const int k_width = 960, k_height = 400;

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new TestGlContext("chars test", k_width, k_height));

// One character of a picture: model, where it stands and its walk clip; or, for the heroine, her
// final joint matrices after the chains.
struct figure_t {
    uint16_t model;
    uint16_t clip;
    float x, z;
    const ov_anim_mat3x4_t* matrices = nullptr;
    uint32_t joints = 0;
};

const render_camera_t k_camera = {{0, 1.0f, 5.2f}, {0, 0.85f, 0}, 40, 0.1f, 60};

void draw(const std::vector<figure_t>& figures, const render_camera_t* camera = &k_camera) {
    ov_gfx_begin_frame();
    ov_res_update();
    render_prepare();
    render_scene_desc_t d;
    scene_desc_init(&d);
    d.sun_dir[0] = 0.4f, d.sun_dir[1] = 1.0f, d.sun_dir[2] = 0.8f;
    render_zone_t zone;
    scene_light_preset(&zone, 0, -20, -20, 20, 20);
    d.zones = &zone;
    d.zone_count = 1;
    render_begin_scene(camera, &d);
    for (const figure_t& f : figures) {
        const float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, f.x, 0, f.z, 1};
        render_draw_params_t p = {};
        p.tint = 0xFFFFFFFFu;
        if (f.matrices) {
            render_submit_skinned_matrices(f.model, t, f.matrices, f.joints, &p);
            continue;
        }
        // Mid-walk: a hard cut into the clip, then half its length on.
        anim_player_t player = {};
        anim_player_play(&player, f.clip, 0.0f, true, 1.0f);
        anim_player_advance(&player, 0.5f * anim_clip_length(f.clip));
        anim_pose_request_t req = {};
        anim_player_layers(&player, &req);
        render_submit_skinned(f.model, t, &req, &p);
    }
    render_end_scene();
    ov_gfx_end_pass();
    ov_gfx_end_frame();
}

// The pixel column and row (from the top) of a world point.
void project(float x, float y, float z, int* px, int* py, const render_camera_t* camera = &k_camera) {
    float view[16], proj[16], vp[16];
    render_camera_matrices(camera, (float)k_width / (float)k_height, view, proj, vp);
    float c[4];
    for (int r = 0; r < 4; r++) c[r] = vp[r] * x + vp[4 + r] * y + vp[8 + r] * z + vp[12 + r];
    *px = (int)((c[0] / c[3] * 0.5f + 0.5f) * (float)k_width);
    *py = k_height - 1 - (int)((c[1] / c[3] * 0.5f + 0.5f) * (float)k_height);
}

// The rows a figure covers in its own strip of columns (where the picture differs from the empty
// background), and the columns it covers above row y_sides (above the striding legs).
void figure_extent(const gl_image_t& img, const gl_image_t& empty, int x0, int x1, int y_sides, int* top, int* bottom,
                   int* left, int* right) {
    *top = img.h, *bottom = -1, *left = img.w, *right = -1;
    for (int y = 0; y < img.h; y++)
        for (int x = std::max(x0, 0); x < std::min(x1, img.w); x++) {
            const uint8_t *a = img.at(x, y), *b = empty.at(x, y);
            if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) < 24) continue;
            *top = std::min(*top, y), *bottom = std::max(*bottom, y);
            if (y < y_sides) *left = std::min(*left, x), *right = std::max(*right, x);
        }
}

// The heroine in an outfit as the character pass draws her: her chains bound on the outfit's
// skeleton and stepped through a second of walking up to where she stands, then her final joint
// matrices. False when the chains do not bind.
bool walk_with_chains(uint32_t outfit, float x, figure_t* out, ov_anim_mat3x4_t* matrices) {
    static lin_chains_state_t* s_chains = new lin_chains_state_t;
    const uint16_t model = g_outfits[outfit].model, clip = g_outfits[outfit].clip[SLOT_WALK];
    const ov_anim_skeleton_t* sk = anim_model_skeleton(model);
    if (!sk) return false;
    static ov_anim_mat3x4_t bind[ANIM_MAX_JOINTS];
    ov_anim_local_to_model(sk, sk->rest, bind, 0, sk->joint_count);
    if (lin_chains_bind(s_chains, lin_chain_preset(k_outfits[outfit].chain_preset), chars_resolve_joint, (void*)sk,
                        &bind[0].m[0][0], sk->joint_count) != 0)
        return false;
    anim_player_t player = {};
    anim_player_play(&player, clip, 0.0f, true, 1.0f);
    const float dt = 1.0f / 60.0f, speed = 1.36f;
    for (int f = 0; f <= 60; f++) {
        if (f > 0) anim_player_advance(&player, dt);
        anim_pose_request_t req = {};
        anim_player_layers(&player, &req);
        if (anim_compose_pose(model, &req, matrices, ANIM_MAX_JOINTS) != sk->joint_count) return false;
        const float root[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, speed * dt * (float)(f - 60), 1};
        lin_chains_step(s_chains, root, &matrices[0].m[0][0], sk->joint_count, f > 0 ? dt : 0.0f, nullptr);
    }
    lin_chains_pose(s_chains, &matrices[0].m[0][0], sk->joint_count);
    *out = {model, clip, x, 0, matrices, sk->joint_count};
    return true;
}

void close_ups();

class CharsGl : public ::testing::Test {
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
        const std::string path = std::string(bin) + "/bin/assets/game.ovpack";
        ASSERT_EQ(ov_res_load_pack_file(pack, path.c_str()), 0) << path;
        ov_test_wait_pack(pack);
        ASSERT_EQ(ov_res_pack_state(pack), OV_PACK_PARSED);
        chars_load_assets();
    }
    void TearDown() override {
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
    // Frames until every program links, every part mesh of the given models has loaded and every
    // clip is active (the pictures are of figures mid-walk, never of a bind pose).
    bool settle(const std::vector<uint16_t>& models) {
        for (;;) {  // ctest's time limit stops a hang
            ov_gfx_begin_frame();
            ov_res_update();
            render_prepare();
            ov_gfx_end_frame();
            bool all = true;
            for (uint32_t r = 0; r < RENDER_PROGRAM_COUNT; r++)
                all = all && ov_gfx_program_ready(render_program_row(r)->program);
            for (uint16_t c = 1; c <= anim_clip_count(); c++) all = all && anim_clip_view(c);
            for (uint16_t m : models) {
                all = all && anim_model_ready(m);
                for (uint32_t p = 0; p < g_anim_models[m].part_count; p++)
                    all = all && ov_res_is_ready(g_anim_models[m].parts[p].mesh);
            }
            if (all) return true;
            ov_time_sleep(0.001);
        }
    }
    // Draws a row of figures standing spacing metres apart, saves the picture and checks each is
    // one standing figure of about her height that keeps to its own strip.
    void check_row(const std::vector<figure_t>& row, float spacing, const char* name,
                   const std::vector<std::string>& labels) {
        draw({});
        const gl_image_t empty = gl_read_back();
        draw(row);
        const gl_image_t img = gl_read_back();
        gl_save_png(img, name);
        int head_x, head_y, foot_x, foot_y, side_x, side_y;
        project(0, 1.7f, 0, &head_x, &head_y);
        project(0, 0.0f, 0, &foot_x, &foot_y);
        project(0.5f * spacing, 0.0f, 0, &side_x, &side_y);
        const int tall = foot_y - head_y, half = side_x - foot_x;
        for (size_t i = 0; i < row.size(); i++) {
            SCOPED_TRACE(labels[i]);
            int cx, cy;
            project(row[i].x, 0, row[i].z, &cx, &cy);
            int top, bottom, left, right;
            figure_extent(img, empty, cx - half, cx + half, foot_y - tall / 2, &top, &bottom, &left, &right);
            ASSERT_GE(bottom, 0) << "nothing drawn";
            EXPECT_GT(bottom - top, 0.8f * tall) << "a figure about 1.7 m tall";
            EXPECT_LT(bottom - top, 1.25f * tall);
            EXPECT_NEAR(bottom, foot_y, 0.08f * tall) << "standing on the ground";
            // Body and arms keep out of the neighbours' strips: no spikes sideways.
            EXPECT_GT(left, cx - half) << "reaches out to the left";
            EXPECT_LT(right, cx + half) << "reaches out to the right";
        }
    }
    uint32_t pack = ov_hash32("vess/game");
};

TEST_F(CharsGl, OutfitsAndNpcKindsMidWalkAndACrowdWithinThePalette) {
    OV_TEST_IGNORE_DRIVER_LEAKS;
    std::vector<uint16_t> models;
    for (uint32_t o = 0; o < CHARS_OUTFITS; o++) models.push_back(g_outfits[o].model);
    for (uint32_t k = 0; k < CHARS_NPC_KINDS; k++) {
        chars_npc_load_model((npc_kind_t)k);
        models.push_back(g_npc_models[0][k]);
    }
    ASSERT_TRUE(settle(models));

    std::vector<figure_t> heroines(CHARS_OUTFITS);
    std::vector<std::string> outfit_names, kind_names;
    static ov_anim_mat3x4_t matrices[CHARS_OUTFITS][ANIM_MAX_JOINTS];
    for (uint32_t o = 0; o < CHARS_OUTFITS; o++) {
        ASSERT_TRUE(walk_with_chains(o, -2.0f + 1.0f * (float)o, &heroines[o], matrices[o])) << k_outfits[o].id;
        outfit_names.push_back(k_outfits[o].id);
    }
    check_row(heroines, 1.0f, "chars_outfits.png", outfit_names);

    std::vector<figure_t> npcs;
    for (uint32_t k = 0; k < CHARS_NPC_KINDS; k++) {
        npcs.push_back({g_npc_models[0][k], chars_npc_clip((npc_kind_t)k, 1), -3.2f + 0.8f * (float)k, 0});
        kind_names.push_back(k_npc_kinds[k].name);
    }
    check_row(npcs, 0.8f, "chars_npcs.png", kind_names);

    // The most joints a frame can ask for: the heroine in her largest rig, the lover of the
    // largest rig and 64 NPCs of the largest kind, all on screen.
    auto joints = [](uint16_t model) { return ov_anim_skin(g_anim_models[model].binding)->joint_count; };
    uint32_t outfit = 0, npc = 0, lover = NPC_KIND_LOVER_DEV;
    for (uint32_t o = 0; o < CHARS_OUTFITS; o++)
        if (joints(g_outfits[o].model) > joints(g_outfits[outfit].model)) outfit = o;
    for (uint32_t k = 0; k < CHARS_NPC_KINDS; k++) {
        const uint16_t m = g_npc_models[0][k];
        if (joints(m) > joints(g_npc_models[0][npc])) npc = k;
        if ((k == NPC_KIND_LOVER_DEV || k == NPC_KIND_LOVER_DIRECTOR) && joints(m) > joints(g_npc_models[0][lover]))
            lover = k;
    }
    EXPECT_LE(joints(g_outfits[outfit].model), 128);
    EXPECT_LE(joints(g_npc_models[0][npc]), 65) << "the NPC rigs stay within the recommended budget";
    std::vector<figure_t> crowd = {
        {g_outfits[outfit].model, g_outfits[outfit].clip[SLOT_WALK], 0, 1.5f},
        {g_npc_models[0][lover], chars_npc_clip((npc_kind_t)lover, 1), 0.8f, 1.2f}};
    for (int i = 0; i < 64; i++)
        crowd.push_back({g_npc_models[0][npc], chars_npc_clip((npc_kind_t)npc, 1), -5.6f + 0.8f * (float)(i % 15),
                         -1.0f - 1.2f * (float)(i / 15)});
    // The engine stops the program when a frame's palette runs out, so drawing is the test.
    draw(crowd);
    render_stats_t st;
    render_stats(&st);
    EXPECT_EQ(st.skinned_draws, 66u);
    EXPECT_LE(ov_skin_used_rows(), 12u);
    gl_save_png(gl_read_back(), "chars_crowd.png");
    close_ups();
}

// Close-ups at chest height: the heroine in her home idle (office suit and peony dress, whose tassels
// hang by her face), then the three lovers, each a figure in its own strip. The models are those the
// test above loaded (an NPC kind is registered once per program).
void close_ups() {
    const npc_kind_t lovers[3] = {NPC_KIND_LOVER_GUARD, NPC_KIND_LOVER_DEV, NPC_KIND_LOVER_DIRECTOR};
    const render_camera_t close = {{0, 1.35f, 2.1f}, {0, 1.2f, 0}, 40, 0.1f, 60};
    const std::vector<figure_t> heroines = {{g_outfits[0].model, g_outfits[0].clip[SLOT_IDLE_CLOSET], -0.45f, 0},
                                            {g_outfits[4].model, g_outfits[4].clip[SLOT_IDLE_CLOSET], 0.45f, 0}};
    std::vector<figure_t> row;
    for (int i = 0; i < 3; i++)
        row.push_back({g_npc_models[0][lovers[i]], chars_npc_clip(lovers[i], 0), -0.9f + 0.9f * (float)i, 0});
    draw({}, &close);
    const gl_image_t empty = gl_read_back();
    for (const auto& [figures, name] :
         {std::make_pair(heroines, "chars_closeup_heroine.png"), std::make_pair(row, "chars_closeup_lovers.png")}) {
        draw(figures, &close);
        const gl_image_t img = gl_read_back();
        gl_save_png(img, name);
        for (const figure_t& f : figures) {
            SCOPED_TRACE(name);
            int cx, cy, sx, sy;
            project(f.x, 1.2f, f.z, &cx, &cy, &close);
            project(f.x + 0.4f, 1.2f, f.z, &sx, &sy, &close);
            int top, bottom, left, right;
            figure_extent(img, empty, cx - (sx - cx), sx, k_height, &top, &bottom, &left, &right);
            ASSERT_GE(bottom, 0) << "nothing drawn at x " << f.x;
            EXPECT_LE(top, k_height / 4) << "the head is in the picture";
            EXPECT_GE(bottom, k_height - 2) << "the figure reaches below the frame";
        }
    }
}

}  // namespace
