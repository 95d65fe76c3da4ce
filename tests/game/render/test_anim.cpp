/*
 * Checks pose composition, palette upload and the crossfading clip player against a small rig
 * served from an in-memory mount. The suite setup registers two models and four clips once and
 * shares their ids through file-level variables, so no test may count on empty tables. Two
 * link-time fakes replace the material lookup and the palette allocator, and the tests read back
 * what these return or store. A request becomes joint matrices and then a palette; the player's
 * layers fill that same kind of request.
 */
#include "game/render/anim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/gfx/skin.h"
#include "game/render/render.h"
#include "tests/game/chars/chars_rig.h"

// The kind is folded into the returned id so a test can tell which one was asked for: the parts'
// kinds 1 and 2 come back as 101 and 102.
uint32_t render_skinned_material(uint32_t, const render_surface_params_t* p) { return 100u + (uint32_t)p->kind; }

static ov_anim_mat3x4_t s_palette[4096];
// Hands out the same array on each call, so a palette stays readable only until the next upload.
// The joint count goes into x for the tests to check.
ov_anim_mat3x4_t* ov_skin_alloc_palette(uint16_t n, ov_skin_palette_slot_t* out) {
    *out = {};
    out->x = n;
    return s_palette;
}

static std::vector<std::string> g_errors;
static void error_sink(int32_t level, const char*, const char* text, void*) {
    if (level == OV_LOG_ERROR) g_errors.push_back(text);
}

static uint16_t g_model, g_bad_model, g_walk, g_idle, g_other, g_still;

class AnimTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        using namespace chars_rig;
        // The handlers are registered before the mount, and models and clips are requested before
        // the single ov_res_update, after which the tests expect the mounted assets to be usable.
        ov_anim_init(64);
        ASSERT_EQ(ov_res_init(nullptr), 0);
        ov_anim_register_handlers();
        mount(ov_hash32("test/anim"), {
            {"rig/skeleton", 7, skeleton(11)},
            {"rig/binding", 8, skin(11, all_joints())},
            {"rig/bad_binding", 8, skin(11, {0, 1, 40})},
            {"rig/walk", 9, clip(11, 1.0f, 1.0f)},
            {"rig/idle", 9, clip(11, 2.0f, 0.0f)},
            {"rig/other", 9, clip(12, 1.0f, 1.0f)},
        });
        anim_model_desc_t d = {};
        d.skeleton = "rig/skeleton";
        d.binding = "rig/binding";
        d.parts[0] = {"rig/body", "rig/albedo", {0.5f, 0, 0}, 1, 0.0f};
        d.parts[1] = {"rig/cloth", nullptr, {0, 0, 0}, 2, 0.3f};
        d.part_count = 2;
        g_model = anim_model_register(&d);
        d.binding = "rig/bad_binding";
        g_bad_model = anim_model_register(&d);
        g_walk = anim_clip_register("rig/walk");
        g_idle = anim_clip_register("rig/idle");
        g_other = anim_clip_register("rig/other");
        // No asset of this name is mounted, so the clip gets an id but its length stays 0.
        g_still = anim_clip_register("rig/missing");
        ov_res_update();
    }
};

static float hips(const ov_anim_mat3x4_t* m, int axis) { return m[0].m[axis][3]; }

TEST_F(AnimTest, RegistersRequestsAndMaterials) {
    const anim_model_t& m = g_anim_models[g_model];
    EXPECT_EQ(m.part_count, 2u);
    EXPECT_EQ(m.parts[0].material, 101u);
    EXPECT_EQ(m.parts[1].material, 102u);
    EXPECT_NE(m.parts[0].albedo, 0u);
    EXPECT_EQ(m.parts[1].albedo, 0u);
    EXPECT_FLOAT_EQ(m.parts[0].tint[0], 0.5f);
    EXPECT_TRUE(anim_model_ready(g_model));
    EXPECT_FALSE(anim_model_ready(0));
    EXPECT_FLOAT_EQ(anim_clip_length(g_idle), 2.0f);
    EXPECT_EQ(anim_clip_length(g_still), 0.0f);
    EXPECT_EQ(anim_clip_length(0), 0.0f);
}

TEST_F(AnimTest, SkinThatDoesNotFitItsSkeletonIsRefusedOnce) {
    g_errors.clear();
    ov_log_add_sink(error_sink, nullptr);
    // Three readiness queries, a compose and a palette request all meet the same refusal, yet
    // together they may log one error.
    for (int i = 0; i < 3; i++) EXPECT_FALSE(anim_model_ready(g_bad_model));
    ov_anim_mat3x4_t out[128];
    EXPECT_EQ(anim_compose_pose(g_bad_model, nullptr, out, 128), 0);
    ov_skin_palette_slot_t slot;
    EXPECT_FALSE(anim_pose_and_palette(g_bad_model, nullptr, &slot));
    ov_log_remove_sink(error_sink, nullptr);
    EXPECT_EQ(g_errors.size(), 1u);
}

TEST_F(AnimTest, ComposeLayersAndRootDrift) {
    ov_anim_mat3x4_t rest[128], out[128];
    ASSERT_EQ(anim_compose_pose(g_model, nullptr, rest, 128), chars_rig::JOINTS);
    EXPECT_NEAR(rest[5].m[1][3], 1.33f - 0.52f, 1e-5f);
    EXPECT_EQ(anim_compose_pose(g_model, nullptr, out, 9), 0) << "capacity below the joint count";

    anim_pose_request_t r = {};
    EXPECT_EQ(anim_compose_pose(g_model, &r, out, 128), chars_rig::JOINTS);
    // A request without layers must equal a null request bit for bit; 48 is the byte size of one
    // 3x4 float matrix.
    EXPECT_EQ(memcmp(out, rest, 48 * chars_rig::JOINTS), 0) << "no layers: rest pose";

    // The walk lasts one second and travels 1 along z, so at 0.5 the raw hips stand at 0.5.
    // Without keep_root_motion that share of the travel is taken off again and they are back at 0.
    struct {
        uint16_t clip;
        float time, weight;
        uint8_t keep;
        float hips_z;
    } cases[] = {
        {g_walk, 0.5f, 1.0f, 0, 0.0f},       // travel cancelled in proportion
        {g_walk, 0.5f, 1.0f, 1, 0.5f},       // kept
        {g_walk, -1.0f, 1.0f, 1, 0.0f},      // negative time samples the first frame
        {g_walk, 5.0f, 1.0f, 1, 1.0f},       // beyond the end samples the last
        {g_walk, 0.5f, 0.00009f, 1, 0.0f},   // too light: rest pose
        {g_other, 0.5f, 1.0f, 1, 0.0f},      // another skeleton's clip is ignored
    };
    for (const auto& c : cases) {
        r = {};
        r.layer_count = 1;
        r.layers[0] = {c.clip, c.time, c.weight};
        r.keep_root_motion = c.keep;
        ASSERT_EQ(anim_compose_pose(g_model, &r, out, 128), chars_rig::JOINTS);
        EXPECT_NEAR(hips(out, 2), c.hips_z, 1e-5f) << c.clip << " t " << c.time << " w " << c.weight;
    }
    r = {};
    r.layer_count = 1;
    // Just across the cut-off: weight 0.00009 above gives the rest pose, 0.0001 must not.
    // Comparing bytes catches even a tiny change.
    r.layers[0] = {g_walk, 0.0001f, 0.0001f};
    r.keep_root_motion = 1;
    anim_compose_pose(g_model, &r, out, 128);
    EXPECT_NE(memcmp(out, rest, 48 * chars_rig::JOINTS), 0) << "weight 0.0001 is sampled";

    // Half way through the walk at full weight: the bob stays, the travel goes, the children follow.
    r = {};
    r.layer_count = 1;
    r.layers[0] = {g_walk, 0.25f, 1.0f};
    anim_compose_pose(g_model, &r, out, 128);
    EXPECT_NEAR(hips(out, 1), 1.02f, 1e-5f);
    EXPECT_NEAR(out[3].m[2][3] - hips(out, 2), -0.02f, 1e-5f);
    const anim_root_motion_t* rm = anim_clip_root_motion(g_walk);
    EXPECT_EQ(rm->root_joint, 0);
    EXPECT_NEAR(rm->delta[2], 1.0f, 1e-6f);
    EXPECT_EQ(anim_clip_root_motion(g_idle)->root_joint, 0xFFFF) << "no translation tracks: no compensation";
}

TEST_F(AnimTest, OverridesAndOffsetsByJointName) {
    ov_anim_mat3x4_t out[128];
    anim_joint_offset_t off = {ov_hash32("mixamorig:LeftArm"), {0.0f, 0.1f, 0.0f}};
    // A quaternion holds the half angle, so the sine and cosine of 0.5 make a turn of 1 radian
    // about y, and the first matrix element becomes cos(1). The second entry names no joint of the
    // rig and must not make the compose fail.
    float s = sinf(0.5f), c = cosf(0.5f);
    anim_joint_rotation_t rot[2] = {{ov_hash32("mixamorig:Spine2"), {0, s, 0, c}}, {ov_hash32("nope"), {0, 0, 0, 1}}};
    anim_pose_request_t r = {};
    r.offsets = &off;
    r.offset_count = 1;
    r.rotations = rot;
    r.rotation_count = 2;
    ASSERT_EQ(anim_compose_pose(g_model, &r, out, 128), chars_rig::JOINTS);
    EXPECT_NEAR(out[1].m[0][0], cosf(1.0f), 1e-5f) << "spine turned";
    EXPECT_NEAR(out[3].m[1][3], 1.43f, 1e-5f) << "arm lifted in model space";
    // Joint 5 rests at 1.33 - 0.52 = 0.81; the arm's lift of 0.1 carries down to it and gives
    // 0.91.
    EXPECT_NEAR(out[5].m[1][3], 1.43f - 0.52f, 1e-5f) << "its subtree follows";
    EXPECT_NEAR(out[7].m[1][3], 1.33f, 1e-5f) << "the other arm stays";
}

TEST_F(AnimTest, PaletteNeedsTheSkeletonsJointCount) {
    ov_anim_mat3x4_t m[128];
    ov_skin_palette_slot_t slot;
    anim_compose_pose(g_model, nullptr, m, 128);
    EXPECT_TRUE(anim_upload_palette(g_model, m, chars_rig::JOINTS, &slot));
    EXPECT_EQ(slot.x, chars_rig::JOINTS);
    EXPECT_NEAR(s_palette[5].m[1][3], 0.81f, 1e-5f) << "identity inverse binds: the model matrix";
    // A count other than the skeleton's is refused outright, as are null matrices.
    EXPECT_FALSE(anim_upload_palette(g_model, m, 9, &slot));
    EXPECT_FALSE(anim_upload_palette(g_model, nullptr, chars_rig::JOINTS, &slot));
    EXPECT_TRUE(anim_pose_and_palette(g_model, nullptr, &slot));
}

TEST_F(AnimTest, PlayerCrossfades) {
    anim_player_t p = {};
    // Nothing is playing yet, so there is nothing to fade from and the clip starts at full weight
    // despite the 0.15 fade.
    anim_player_play(&p, g_walk, 0.15f, true, 1.0f);
    ASSERT_EQ(p.layer_count, 1u);
    EXPECT_EQ(p.layers[0].weight, 1.0f);
    anim_player_advance(&p, 0.3f);
    anim_player_play(&p, g_walk, 0.15f, false, 2.0f);
    EXPECT_EQ(p.layer_count, 1u);
    EXPECT_NEAR(p.layers[0].time, 0.3, 1e-6) << "same clip: no restart";
    EXPECT_EQ(p.layers[0].speed, 2.0f);
    EXPECT_EQ(p.layers[0].loop, 0);

    anim_player_play(&p, g_idle, 0.15f, true, 1.0f);
    ASSERT_EQ(p.layer_count, 2u);
    // 0.05 of a 0.15 fade gives the new layer 1/3 and leaves the old one 2/3. The walk keeps
    // running under the fade at speed 2, so its time goes from 0.3 to 0.4.
    anim_player_advance(&p, 0.05f);
    EXPECT_NEAR(p.layers[1].weight, 1.0f / 3.0f, 1e-5f);
    EXPECT_NEAR(p.layers[0].weight, 2.0f / 3.0f, 1e-5f);
    EXPECT_NEAR(p.layers[0].time, 0.4, 1e-6) << "non-looping layer clamps at its end";
    anim_player_advance(&p, 0.05f);
    anim_player_advance(&p, 0.05f);
    ASSERT_EQ(p.layer_count, 1u);
    EXPECT_EQ(p.layers[0].clip, g_idle);
    EXPECT_EQ(p.layers[0].weight, 1.0f);

    // Idle plus these four would be five layers, one over the limit, so idle goes. The second walk
    // gets a layer of its own although an older walk layer exists, because the newest clip at that
    // moment is g_still.
    for (uint16_t c : {g_walk, g_other, g_still, g_walk}) anim_player_play(&p, c, 0.15f, true, 1.0f);
    ASSERT_EQ(p.layer_count, 4u);
    EXPECT_EQ(p.layers[0].clip, g_walk) << "the fifth fade drops the oldest";
    // A zero fade drops the other layers at once. Idle is 2 seconds long, so 0 - 0.5 wraps to 1.5,
    // and the phase is 1.5 / 2 = 0.75.
    anim_player_play(&p, g_idle, 0.0f, true, -1.0f);
    ASSERT_EQ(p.layer_count, 1u);
    EXPECT_EQ(p.layers[0].weight, 1.0f);
    anim_player_advance(&p, 0.5f);
    EXPECT_NEAR(p.layers[0].time, 1.5, 1e-6) << "negative speed wraps to the clip's end";
    EXPECT_NEAR(anim_player_phase(&p), 0.75f, 1e-6f);

    anim_pose_request_t r = {};
    anim_player_layers(&p, &r);
    EXPECT_EQ(r.layer_count, 1u);
    EXPECT_EQ(r.layers[0].clip, g_idle);
    EXPECT_FLOAT_EQ(r.layers[0].time, 1.5f);
}

TEST_F(AnimTest, TablesStopWhenFull) {
    // EXPECT_DEATH runs its block in a child process, so the filled tables do not reach the other
    // tests. The loops go by the current count because the suite setup has already taken some
    // entries.
    EXPECT_DEATH(
        {
            anim_model_desc_t d = {};
            d.skeleton = "x/skeleton";
            d.binding = "x/binding";
            d.parts[0].mesh = "x/body";
            d.part_count = 1;
            while (anim_model_count() < ANIM_MAX_MODELS) anim_model_register(&d);
            anim_model_register(&d);
        },
        "all 17 models");
    EXPECT_DEATH(
        {
            while (anim_clip_count() < ANIM_MAX_CLIPS) anim_clip_register("x/clip");
            anim_clip_register("x/clip");
        },
        "all 255 clips");
    EXPECT_DEATH(
        {
            anim_model_desc_t d = {};
            d.skeleton = "x/skeleton";
            d.binding = "x/binding";
            d.part_count = 5;
            anim_model_register(&d);
        },
        "5 parts");
}
