/*
 * Checks the carrying pose from the fitted grip to the posed arms. lin_pose_fit_carry_grip chooses
 * a mode and hand points from an object's size, mass and light flag, lin_pose_carry_offset then
 * adjusts that grip for certain props, and lin_pose_arm_ik turns it into joint rotations. The grip
 * therefore has to be fitted before either later step. Most tests compare plain numbers; the last
 * builds a skeleton from the small character rig and converts the solved pose back to model space
 * to measure where the wrists ended up.
 */
#include "game/pose/lin_pose.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/gfx/anim_pose.h"
#include "tests/game/chars/chars_rig.h"

static void expect3(const float* v, float x, float y, float z, const char* what) {
    EXPECT_NEAR(v[0], x, 1e-4f) << what;
    EXPECT_NEAR(v[1], y, 1e-4f) << what;
    EXPECT_NEAR(v[2], z, 1e-4f) << what;
}

TEST(LinPose, BodyProfileShape) {
    EXPECT_FLOAT_EQ(lin_pose_body_profile(0, 6, 8), 0.409f);
    EXPECT_FLOAT_EQ(lin_pose_body_profile(1, 6, 16), 0.667f);
    EXPECT_FLOAT_EQ(lin_pose_body_profile(1, 6, 88), -1.0f);
    // The range 10 to 5 holds no heights, so only the 0.012 margin remains. The one-entry range 16
    // to 16 below gives the table's 0.667 plus the same margin.
    EXPECT_FLOAT_EQ(lin_pose_clearance(0, 0.25f, 10, 5), 0.012f) << "empty range";
    EXPECT_FLOAT_EQ(lin_pose_clearance(1, 0.27f, 16, 16), 0.667f + 0.012f);
    // Each table's largest reach.
    for (int32_t t = 0; t < 2; t++) {
        float most = -1.0f;
        for (int32_t b = 0; b < (int32_t)CARRY_BODY_BANDS; b++)
            for (int32_t k = 0; k < (int32_t)CARRY_BODY_HEIGHTS; k++) most = std::fmax(most, lin_pose_body_profile(t, b, k));
        EXPECT_NEAR(most, t == 0 ? 0.485f : 0.667f, 1e-5f) << "table " << t;
    }
}

TEST(LinPose, GripFits) {
    struct {
        const char* what;
        float size[3], mass;
        bool light;
        uint32_t mode;
        float height;  // bottom of the object for mode 0, hold height otherwise; <0: not checked
        int up_axis;   // object axis that becomes the grip's height
    } cases[] = {
        {"graphics card", {0.299f, 0.046f, 0.124f}, 0.5f, true, 0, 1.0f, 1},
        {"heavy graphics card", {0.299f, 0.046f, 0.124f}, 0.5f, false, 2, -1.0f, 1},
        {"wide light box", {1.0f, 0.5f, 0.3f}, 3.0f, true, 1, -1.0f, 2},
        {"server rack", {0.54f, 1.8f, 0.585f}, 60.0f, false, 1, -1.0f, 0},
        {"upright rack", {0.6f, 1.0f, 0.6f}, 40.0f, false, 2, 1.02f, 1},
    };
    for (const auto& c : cases) {
        carry_grip_t g;
        lin_pose_fit_carry_grip(c.size, c.size, c.mass, c.light, &g);
        EXPECT_EQ(g.mode, c.mode) << c.what;
        // The fit may turn the object: the server rack expects its 0.54 side as the height, so the
        // half extent is 0.27 although the rack is 1.8 along its own y axis.
        EXPECT_NEAR(g.half_extents[1], c.size[c.up_axis] * 0.5f, 1e-6f) << c.what;
        if (c.mode == 0 && c.height >= 0) {
            // hold_offset is the centre of the held box, so taking off half its height gives the
            // bottom: the card's centre sits at 1.023 and its bottom at 1.0.
            EXPECT_NEAR(g.hold_offset[1] - g.half_extents[1], c.height, 1e-6f) << c.what;
            EXPECT_NEAR(g.hold_offset[0], -0.2f, 1e-6f) << c.what << ": at her right";
            EXPECT_EQ(g.hand_used[0], 0) << c.what;
            EXPECT_EQ(g.hand_used[1], 1) << c.what;
        } else {
            if (c.height >= 0) {
                EXPECT_NEAR(g.hold_offset[1], c.height, 1e-6f) << c.what;
            }
            EXPECT_TRUE(g.hand_used[0] && g.hand_used[1]) << c.what;
        }
        float q = 0;
        // The squared components must sum to 1, or the rotation would not be a unit quaternion.
        for (float v : g.rotation) q += v * v;
        EXPECT_NEAR(q, 1.0f, 1e-5f) << c.what;
    }
}

TEST(LinPose, GraphicsCardAxesAndClearance) {
    float s[3] = {0.299f, 0.046f, 0.124f};
    carry_grip_t g;
    lin_pose_fit_carry_grip(s, s, 0.5f, true, &g);
    // The longest side, 0.299, ends up along z with a half extent of 0.1495, and the 0.124 side
    // runs along x.
    expect3(g.half_extents, 0.062f, 0.023f, 0.1495f, "order (2, 1, 0)");
    EXPECT_GT(g.hold_offset[2], g.half_extents[2]) << "clear of her body";
    expect3(g.hand_normal[1], 0, -1, 0, "under the bottom");
}

TEST(LinPose, PerPropCorrections) {
    float s[3] = {0.5f, 0.9f, 0.5f};
    carry_grip_t g;
    lin_pose_fit_carry_grip(s, s, 8.0f, false, &g);
    lin_pose_carry_offset("debris_chair_b", &g);
    EXPECT_EQ(g.mode, 2u);
    EXPECT_NEAR(g.hand_point[0][1], 1.368f, 1e-6f);
    EXPECT_NEAR(g.hand_point[1][1], 1.368f, 1e-6f);
    // A quarter turn about x has sin(45°) = 0.7071 as its first component. It brings the 0.9 side
    // from y to z, hence the half extent of 0.45 below.
    EXPECT_NEAR(g.rotation[0], 0.7071f, 1e-6f);
    EXPECT_NEAR(g.half_extents[2], 0.45f, 1e-6f) << "y and z swapped";

    for (bool heavy_tall : {false, true}) {
        float c[3] = {0.6f, heavy_tall ? 1.0f : 0.5f, 0.6f};
        lin_pose_fit_carry_grip(c, c, heavy_tall ? 15.0f : 1.0f, !heavy_tall, &g);
        carry_grip_t before = g;
        lin_pose_carry_offset("chair_office", &g);
        // What the correction may change depends on the mode the fit chose, so the expectation
        // follows g.mode and not the chair's size.
        if (g.mode == 2) {
            EXPECT_NEAR(g.hand_point[0][2], g.hold_offset[2] - 0.38093f, 1e-6f);
            EXPECT_NEAR(g.hand_point[1][0], g.hold_offset[0] - 0.16f, 1e-6f);
        } else {
            EXPECT_EQ(memcmp(&before, &g, sizeof g), 0) << "only the near-face grip moves to the backrest";
        }
    }
    // g still holds the chair grip from the last pass; a prop name without a correction must leave
    // every byte of it alone.
    carry_grip_t other = g;
    lin_pose_carry_offset("mug", &g);
    EXPECT_EQ(memcmp(&other, &g, sizeof g), 0);
}

TEST(LinPose, RotationHelpers) {
    float m[9];
    // b and na are not unit length, so the results below also show that only the directions count.
    // Turning x onto y is 90 degrees about z, which gives a quaternion with the sine and cosine of
    // 45 degrees in z and w.
    float a[3] = {1, 0, 0}, b[3] = {0, 2, 0}, na[3] = {-3, 0, 0};
    lin_pose_rotation_between(a, b, m);
    float q[4];
    lin_pose_relative_quat(m, q);
    EXPECT_NEAR(q[2], sinf(0.7853982f), 1e-5f);
    EXPECT_NEAR(q[3], cosf(0.7853982f), 1e-5f);
    lin_pose_rotation_between(a, a, m);
    EXPECT_FLOAT_EQ(m[0] + m[4] + m[8], 3.0f);
    lin_pose_rotation_between(a, na, m);
    EXPECT_NEAR(m[0], -1.0f, 1e-6f) << "opposite: half turn";
    // With m[0] at -1 the rest of the first row is zero, so these two terms are the whole
    // determinant. It must be 1; a mirror image would also send a to na but give -1.
    EXPECT_NEAR(m[0] * m[4] * m[8] - m[0] * m[5] * m[7], 1.0f, 1e-5f) << "a proper rotation";
}

// Arm posing on the small rig: a weight of 1 brings each wrist to its target, 0 keeps the pose.
TEST(LinPose, ArmReachesTheGrip) {
    using namespace chars_rig;
    std::vector<uint16_t> parent(k_parent, k_parent + JOINTS), end(JOINTS);
    std::vector<uint32_t> hash(JOINTS);
    std::vector<ov_anim_trs_t> rest_pose(JOINTS);
    for (int j = JOINTS - 1; j >= 0; j--) {
        // end[j] is one past the last joint below j, and a leaf gets j + 1. For each later joint k
        // the walk climbs the parents until it meets j or the root marker 0xFFFF; meeting j means
        // k belongs to the subtree and extends the end to k + 1.
        end[j] = (uint16_t)(j + 1);
        for (int k = j + 1; k < JOINTS; k++) {
            int p = k;
            while (p != 0xFFFF && p != j) p = k_parent[p];
            if (p == j) end[j] = (uint16_t)(k + 1);
        }
        hash[j] = ov_hash32(k_joints[j]);
        rest_pose[j] = rest(j);
    }
    ov_anim_skeleton_t sk = {1, parent.data(), end.data(), hash.data(), rest_pose.data(), JOINTS};
    lin_pose_arm_bones_t bones;
    ASSERT_TRUE(lin_pose_find_arm_bones(&sk, &bones));
    EXPECT_EQ(bones.hand[1], 9);
    ov_anim_mat3x4_t model[JOINTS];
    ov_anim_local_to_model(&sk, rest_pose.data(), model, 0, JOINTS);

    float s[3] = {0.4f, 0.3f, 0.3f};
    carry_grip_t g;
    lin_pose_fit_carry_grip(s, s, 6.0f, false, &g);
    float eq[4] = {0, 0, 0, 1}, ep[3] = {0, 0, 0};
    lin_pose_ik_result_t r;
    lin_pose_arm_ik(&g, eq, ep, &bones, &sk, model, rest_pose.data(), 0.0f, &r);
    ASSERT_EQ(r.count, 6);
    EXPECT_NEAR(r.rotation[0][3], 1.0f, 1e-6f) << "weight 0 keeps the current rotation";

    lin_pose_arm_ik(&g, eq, ep, &bones, &sk, model, rest_pose.data(), 1.0f, &r);
    ASSERT_EQ(r.count, 6);
    // The IK returns rotations only for the joints it lists, so the other joints and all
    // translations come from the rest pose. The 16 bytes are the four floats of one quaternion.
    std::vector<ov_anim_trs_t> posed = rest_pose;
    for (int i = 0; i < r.count; i++) memcpy(posed[r.joint[i]].rotation, r.rotation[i], 16);
    ov_anim_local_to_model(&sk, posed.data(), model, 0, JOINTS);
    for (int side = 0; side < 2; side++) {
        float n[3], u[3];
        memcpy(n, g.hand_normal[side], 12);
        memcpy(u, g.hand_up[side], 12);
        float target[3];
        // The wrist does not sit on the grip point: it stays 0.034 out along the hand normal and
        // 0.075 back against the hand's up direction. These offsets have to agree with the ones
        // the IK uses.
        for (int k = 0; k < 3; k++) target[k] = g.hand_point[side][k] + 0.01f * n[k] + 0.024f * n[k] - 0.075f * u[k];
        int h = bones.hand[side];
        // d and reach collect squared distances, so both need sqrtf before they are compared with
        // lengths.
        float d = 0;
        for (int k = 0; k < 3; k++) d += powf(model[h].m[k][3] - target[k], 2.0f);
        float arm[3] = {model[bones.arm[side]].m[0][3], model[bones.arm[side]].m[1][3], model[bones.arm[side]].m[2][3]};
        float reach = 0;
        for (int k = 0; k < 3; k++) reach += powf(target[k] - arm[k], 2.0f);
        // The arm can stretch to 0.999 * 0.52 = 0.5195. A target inside that must be met within
        // 0.005. For one at 0.60 the wrist can't get closer than 0.0805, so the limit is 0.0855,
        // which only a nearly straight arm pointing at the target meets.
        if (sqrtf(reach) < 0.999f * 0.52f) EXPECT_LT(sqrtf(d), 0.005f) << "side " << side;
        else EXPECT_LT(sqrtf(d), sqrtf(reach) - 0.999f * 0.52f + 0.005f) << "side " << side << ": straight toward it";
    }
}
