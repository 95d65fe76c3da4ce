/*
 * Tests the animation module with bytes made by the pack writer's builders: activators turn the
 * bytes into handles, and the views behind those handles are sampled, blended, composed and
 * skinned against numbers worked out by hand. The Anim fixture brings up the pool, AnimPack adds
 * the resource system on top, and the AnimPose and AnimWriter tests call functions that work
 * without either. The builders let many malformed inputs through, which is what lets the tests
 * show the activators refusing them. Death tests do their set-up inside the dying statement, so
 * the parent process keeps its state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/gfx/anim.h"
#include "engine/gfx/anim_pose.h"
#include "engine/core/hash.h"
#include "engine/core/log.h"
#include "engine/resource/resource.h"
#include "tools/pack/anim_writer.h"
#include "tools/pack/pack_writer.h"

// Asset bytes come from the pack writer's builders; vectors keep them 16-aligned, so clip bytes
// can be parsed in place.
struct bytes_t {
    std::vector<uint8_t> v;
    const uint8_t* data() const { return v.data(); }
    uint32_t size() const { return (uint32_t)v.size(); }
};

static const ov_anim_trs_t k_identity = {{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};

// A parent of 0xFFFF marks a root. The end is one past the last joint of the subtree, so a leaf at
// index 1 has end 2, and a root over three joints has end 3.
struct joint_def_t {
    uint16_t parent, end;
};

// Takes the hierarchy as given, without checking it, so that tests can describe broken ones.
static ov_skeleton_src_t skeleton_src(std::initializer_list<joint_def_t> joints, uint64_t id = 7) {
    ov_skeleton_src_t src = {};
    src.skeleton_id = id;
    for (const joint_def_t& j : joints) {
        src.parent.push_back(j.parent);
        src.subtree_end.push_back(j.end);
        // The size is read before the append, which numbers the hashes 0x100, 0x101 and so on,
        // distinct within the skeleton.
        src.name_hash.push_back(0x100 + (uint32_t)src.name_hash.size());
        ov_anim_trs_t t = k_identity;
        t.translation[1] = 1.0f;  // each joint one unit above its parent
        src.rest.push_back(t);
    }
    return src;
}

// Expects the build to succeed even for a broken hierarchy, because the refusal under test belongs
// to the activator. It uses EXPECT, since ASSERT cannot be used in a function that returns a
// value.
static bytes_t skeleton_bytes(std::initializer_list<joint_def_t> joints, uint64_t id = 7) {
    bytes_t b;
    std::string error;
    EXPECT_TRUE(ov_anim_build_skeleton(skeleton_src(joints, id), &b.v, &error)) << error;
    return b;
}

struct track_t {
    char kind;  // 't', 'r', 's'
    uint16_t joint;
};

// A clip whose frame f holds value f in every translation/scale component and a
// rotation about z by f * 0.1 rad.
static ov_clip_src_t clip_src(uint16_t joints, uint32_t frames, float duration, std::vector<track_t> tracks) {
    ov_clip_src_t src = {};
    src.skeleton_id = 7;
    src.joint_count = joints;
    src.frame_count = frames;
    src.duration = duration;
    // A kind other than 't' or 'r' lands in the scale list. The joint is not compared with the
    // joint count, so a test can aim a track past the last joint.
    for (const track_t& k : tracks) {
        (k.kind == 't' ? src.translation_joints : k.kind == 'r' ? src.rotation_joints : src.scale_joints)
            .push_back(k.joint);
    }
    // Samples are laid out frame by frame, and within a frame as translations, then rotations,
    // then scales, whatever order the tracks were listed in. A test that replaces the samples must
    // keep this order.
    for (uint32_t f = 0; f < frames; f++) {
        for (size_t k = 0; k < src.translation_joints.size() * 3; k++) src.samples.push_back((float)f);
        for (size_t k = 0; k < src.rotation_joints.size(); k++) {
            // A quaternion stores the half angle, so a turn of 0.1 rad per frame advances by 0.05.
            // Frame 10 is a turn of 1 rad and stores sin(0.5) and cos(0.5).
            float a = 0.05f * (float)f;
            for (float q : {0.0f, 0.0f, sinf(a), cosf(a)}) src.samples.push_back(q);
        }
        for (size_t k = 0; k < src.scale_joints.size() * 3; k++) src.samples.push_back((float)f);
    }
    return src;
}

static bytes_t clip_bytes(uint16_t joints, uint32_t frames, float duration, std::vector<track_t> tracks) {
    bytes_t b;
    std::string error;
    EXPECT_TRUE(ov_anim_build_clip(clip_src(joints, frames, duration, tracks), &b.v, &error)) << error;
    return b;
}

// Joint indices go in unchecked, which lets SkinPairing build a skin that reaches past its
// skeleton.
static bytes_t skin_bytes(std::vector<uint16_t> joints, uint64_t aux64 = 0) {
    ov_skin_src_t src = {};
    src.skeleton_id = 7;
    src.aux64 = aux64;
    src.joint_index = joints;
    bytes_t b;
    std::string error;
    EXPECT_TRUE(ov_anim_build_skin(src, &b.v, &error)) << error;
    return b;
}

// Start and stop are paired around each test because a second ov_anim_init without a shutdown
// stops the process, as MisuseStops shows.
class Anim : public ::testing::Test {
  protected:
    void SetUp() override { ov_anim_init(32); }
    void TearDown() override { ov_anim_shutdown(); }
};

TEST_F(Anim, SkeletonValidation) {
    struct sk_case_t {
        const char* what;
        bytes_t bytes;
        bool ok;
    } cases[] = {
        {"one joint", skeleton_bytes({{0xFFFF, 1}}), true},
        {"root with two children", skeleton_bytes({{0xFFFF, 3}, {0, 2}, {0, 3}}), true},
        {"two roots", skeleton_bytes({{0xFFFF, 1}, {0xFFFF, 2}}), true},
        {"wrong parent", skeleton_bytes({{0xFFFF, 3}, {0, 2}, {1, 3}}), false},
        {"subtree end past the count", skeleton_bytes({{0xFFFF, 3}, {0, 2}, {0, 4}}), false},
        {"subtree end not after the joint", skeleton_bytes({{0xFFFF, 0}}), false},
        {"no joints", skeleton_bytes({}), false},
    };
    EXPECT_EQ(cases[0].bytes.size(), 64u);
    // Accepted skeletons are released at once, so the cases do not fill the pool.
    for (sk_case_t& c : cases) {
        ov_handle_t h = ov_anim_activate_skeleton(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(h != 0, c.ok) << c.what;
        if (h) ov_anim_deactivate_skeleton(h);
    }
    bytes_t one = skeleton_bytes({{0xFFFF, 1}});
    // The full skeleton is 64 bytes, so 63 is one byte short. Truncated input must give a zero
    // handle instead of a partly read skeleton.
    EXPECT_EQ(ov_anim_activate_skeleton(one.data(), 63), 0u);
    EXPECT_EQ(ov_anim_activate_skeleton(one.data(), 10), 0u);
}

TEST_F(Anim, SkinAndClipValidation) {
    bytes_t skin = skin_bytes({0, 1}, 0xABCD);
    ov_handle_t hs = ov_anim_activate_skin(skin.data(), skin.size());
    ASSERT_NE(hs, 0u);
    EXPECT_EQ(ov_anim_skin_view(hs)->aux64, 0xABCDu);
    EXPECT_EQ(ov_anim_skin_view(hs)->joint_index[1], 1);
    // One missing byte is enough for a refusal, and hs stays valid beside the failed attempt.
    EXPECT_EQ(ov_anim_activate_skin(skin.data(), skin.size() - 1), 0u);

    // A clip without tracks may have one frame and zero duration. Once there are tracks, a single
    // frame or a zero duration is refused, as there is then no interval to interpolate over. A
    // negative or NaN duration is refused even without tracks.
    struct clip_case_t {
        const char* what;
        bytes_t bytes;
        bool ok;
    } cases[] = {
        {"no tracks, one frame, no duration", clip_bytes(2, 1, 0.0f, {}), true},
        {"one rotation track, one frame", clip_bytes(2, 1, 1.0f, {{'r', 0}}), false},
        {"tracks without duration", clip_bytes(2, 3, 0.0f, {{'t', 0}}), false},
        {"track aimed at joint J", clip_bytes(2, 3, 1.0f, {{'s', 2}}), false},
        {"all track kinds", clip_bytes(3, 4, 1.0f, {{'t', 0}, {'r', 1}, {'s', 2}, {'r', 2}}), true},
        {"negative duration", clip_bytes(1, 1, -1.0f, {}), false},
        {"NaN duration", clip_bytes(1, 1, NAN, {}), false},
    };
    // 44 fixed bytes plus 40 for each of the two joints, the size of one rest transform of ten
    // floats. Without tracks there are no joint lists or samples to add.
    EXPECT_EQ(cases[0].bytes.size(), 44u + 80u);
    for (clip_case_t& c : cases) {
        ov_handle_t h = ov_anim_activate_clip(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(h != 0, c.ok) << c.what;
        if (h) ov_anim_deactivate_clip(h);
    }
    bytes_t good = clip_bytes(2, 3, 1.0f, {{'t', 1}});
    // The size must match exactly: four surplus bytes are refused just as missing ones are.
    EXPECT_EQ(ov_anim_activate_clip(good.data(), good.size() + 4), 0u);
    // Counts whose sizes overflow 32 bits must not wrap into a match.
    EXPECT_EQ(ov_anim_clip_size(1, 0xFFFFFFFFu, 0, 1, 0), 44ull + 40 + 2 + 16ull * 0xFFFFFFFFull);
    ov_anim_deactivate_skin(hs);
}

TEST_F(Anim, SamplingPicksFramesAndInterpolates) {
    bytes_t b = clip_bytes(2, 11, 1.0f, {{'t', 1}, {'r', 0}});
    ov_handle_t h = ov_anim_activate_clip(b.data(), b.size());
    ASSERT_NE(h, 0u);
    const ov_anim_clip_t* clip = ov_anim_clip_view(h);
    ov_anim_trs_t pose[2];
    // Eleven frames over one second leave ten intervals, so time 0.25 falls at frame 2.5, halfway
    // between the values 2 and 3. Time 1.0 lands on frame 10, which has no following frame to
    // blend with.
    struct sample_case_t {
        double time;
        float value;
    } cases[] = {{0.25, 2.5f}, {1.0, 10.0f}, {0.3, 3.0f}, {0.0, 0.0f}};
    for (const sample_case_t& c : cases) {
        ov_anim_sample_clip(clip, c.time, pose);
        EXPECT_EQ(pose[1].translation[0], c.value) << c.time;
        EXPECT_EQ(pose[1].scale[2], 1.0f);         // untracked: rest pose
        EXPECT_EQ(pose[0].translation[1], 0.0f);  // rotation-only joint keeps rest translation
    }
    ov_anim_sample_clip(clip, 1.0, pose);
    EXPECT_EQ(pose[0].rotation[2], sinf(0.5f));  // exact copy of the last frame
    ov_anim_deactivate_clip(h);
}

TEST_F(Anim, RotationInterpolationTakesTheShortWay) {
    ov_clip_src_t src = clip_src(1, 2, 1.0f, {{'r', 0}});
    // The two keys are q and -q, which are the same orientation. Blending them directly at the
    // midpoint would give zero length; one key has to be negated first, which leaves w at 1.
    src.samples = {0, 0, 0, 1, 0, 0, 0, -1};
    bytes_t b;
    ASSERT_TRUE(ov_anim_build_clip(src, &b.v, nullptr));
    ov_handle_t h = ov_anim_activate_clip(b.data(), b.size());
    ov_anim_trs_t pose[1];
    ov_anim_sample_clip(ov_anim_clip_view(h), 0.5, pose);
    EXPECT_FLOAT_EQ(pose[0].rotation[3], 1.0f);
    EXPECT_FLOAT_EQ(pose[0].rotation[2], 0.0f);
    ov_anim_deactivate_clip(h);
}

// The x scale is tx + 1, so a blend that mixes up translation and scale produces a wrong number.
static ov_anim_trs_t trs(float tx, float qz, float qw) {
    ov_anim_trs_t t = {{tx, 0, 0}, {0, 0, qz, qw}, {tx + 1, 1, 1}};
    return t;
}

TEST(AnimPose, BlendWeightsMasksAndBase) {
    ov_anim_trs_t base[2] = {trs(9, 0, 1), trs(9, 0, 1)};
    ov_anim_trs_t a[2] = {trs(0, 0, -1), trs(0, 0, 1)};
    ov_anim_trs_t b[2] = {trs(4, 0, 1), trs(4, 0, 1)};
    ov_anim_trs_t out[2];

    // Weights are relative to their sum: a lone layer at 0.5 counts in full, and the base
    // translation of 9 does not leak in.
    ov_anim_layer_t one = {a, nullptr, 0.5f};
    ov_anim_blend_layers(&one, 1, base, 2, out);
    EXPECT_EQ(out[0].translation[0], 0.0f);
    EXPECT_EQ(out[0].scale[0], 1.0f);
    EXPECT_EQ(out[0].rotation[3], 1.0f);  // sign chosen so w is positive

    ov_anim_layer_t two[2] = {{a, nullptr, 1.0f}, {b, nullptr, 3.0f}};
    ov_anim_blend_layers(two, 2, base, 2, out);
    // (0 * 1 + 4 * 3) / 4 = 3 for the translation, and (1 * 1 + 5 * 3) / 4 = 4 for the scale.
    EXPECT_EQ(out[0].translation[0], 3.0f);
    EXPECT_EQ(out[0].scale[0], 4.0f);

    // The mask multiplies the layer weight per joint. Joint 0 ends up with no weight from either
    // layer, while joint 1 takes layer a alone, since b has weight 0.
    float mask[2] = {0.0f, 1.0f};
    ov_anim_layer_t masked[2] = {{a, mask, 1.0f}, {b, mask, 0.0f}};
    ov_anim_blend_layers(masked, 2, base, 2, out);
    EXPECT_EQ(memcmp(&out[0], &base[0], sizeof base[0]), 0);  // no weight: base pose whole
    EXPECT_EQ(out[1].translation[0], 0.0f);

    // With no layers at all, the base pose comes back bit for bit.
    ov_anim_blend_layers(nullptr, 0, base, 2, out);
    EXPECT_EQ(memcmp(out, base, sizeof base), 0);
}

TEST(AnimPose, CancellingRotationsKeepTheBaseRotation) {
    ov_anim_trs_t base[1] = {{{0, 0, 0}, {0, 0.6f, 0, 0.8f}, {1, 1, 1}}};
    ov_anim_trs_t p[1] = {{{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}}};
    // Despite the name, the component is tiny. Its square, 1e-40, lies below the smallest normal
    // float, so normalising through the plain squared length would lose precision or divide by
    // zero.
    ov_anim_trs_t huge[1] = {{{0, 0, 0}, {1e-20f, 0, 0, 0}, {1, 1, 1}}};
    ov_anim_trs_t out[1];
    ov_anim_layer_t l[1] = {{huge, nullptr, 1.0f}};
    ov_anim_blend_layers(l, 1, base, 1, out);
    EXPECT_TRUE(std::isfinite(out[0].rotation[0]));
    EXPECT_NEAR(out[0].rotation[0], 1.0f, 1e-5);  // a tiny but non-zero sum still has a direction
    ov_anim_trs_t zero[1] = {{{0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1}}};
    // The zero quaternion carries the whole weight and p adds nothing, so the sum has no
    // direction. The base rotation must then come back unchanged, without a division by the zero
    // length.
    ov_anim_layer_t z[2] = {{zero, nullptr, 1.0f}, {p, nullptr, 0.0f}};
    ov_anim_blend_layers(z, 2, base, 1, out);
    EXPECT_EQ(out[0].rotation[1], 0.6f);
    EXPECT_EQ(out[0].rotation[3], 0.8f);
}

// Follows a two-joint chain from local pose to model matrices to skin palette. Matrices are three
// rows of four, with the translation in column 3.
TEST_F(Anim, ComposeAndSkin) {
    bytes_t b = skeleton_bytes({{0xFFFF, 2}, {0, 2}});
    ov_handle_t h = ov_anim_activate_skeleton(b.data(), b.size());
    const ov_anim_skeleton_t* sk = ov_anim_skeleton_view(h);
    // Joint 1 turned 90 degrees about z: its child offset (0,1,0) now points along -x.
    ov_anim_trs_t pose[2] = {{{0, 1, 0}, {0, 0, 0, 1}, {1, 1, 1}},
                             {{0, 1, 0}, {0, 0, sqrtf(0.5f), sqrtf(0.5f)}, {2, 2, 2}}};
    ov_anim_mat3x4_t model[2];
    ov_anim_local_to_model(sk, pose, model, 0, 2);
    // The parent sits at y = 1 and the child one further up, giving 2. The child's own rotation
    // and scale do not affect its own position.
    EXPECT_FLOAT_EQ(model[1].m[1][3], 2.0f);
    EXPECT_NEAR(model[1].m[0][1], -2.0f, 1e-6);  // rotated and scaled y axis
    ov_anim_mat3x4_t skin_out[2];
    // Palette entries follow the skin's joint list and not the skeleton order: entry 0 is built
    // from joint 1 and entry 1 from joint 0.
    uint16_t joints[2] = {1, 0};
    ov_anim_mat3x4_t inv[2] = {};
    for (ov_anim_mat3x4_t& m : inv) m.m[0][0] = m.m[1][1] = m.m[2][2] = 1.0f;
    inv[0].m[1][3] = -2.0f;
    ov_anim_skin_t skin = {7, joints, inv, 0, 2};
    ov_anim_skin_matrices(&skin, model, 2, skin_out, 2);
    // The x row of joint 1 holds -2 in the y column, and -2 * -2 = 4. Entry 1 has an identity
    // inverse, so it keeps joint 0's own height of 1.
    EXPECT_NEAR(skin_out[0].m[0][3], 4.0f, 1e-5);  // model(1) x translate(0,-2,0)
    EXPECT_FLOAT_EQ(skin_out[1].m[1][3], 1.0f);
    ov_anim_deactivate_skeleton(h);
}

// Rotations q and -q, or 0 and -0, mean the same pose but differ in bytes. The blob must settle on
// one form of each, otherwise equal rigs would hash differently.
TEST(AnimPose, RigBlobIsCanonical) {
    uint16_t parent[2] = {0xFFFF, 0}, end[2] = {2, 2};
    uint32_t names[2] = {1, 2};
    ov_anim_trs_t rest[2] = {{{-0.0f, 0, 0}, {0, 0, 0, -1}, {1, 1, 1}},
                             {{0, 0, 0}, {-0.5f, 0.5f, -0.5f, 0.5f}, {1, 1, 1}}};
    ov_anim_skeleton_t sk = {7, parent, end, names, rest, 2};
    uint8_t blob[100];
    uint64_t h1 = ov_anim_write_rig_blob(&sk, blob, sizeof blob);
    float q0[4], q1[4], t0;
    // The first joint's translation starts at byte 14 and its rotation at 26; the second joint's
    // fields lie 46 bytes further on. These offsets are not multiples of four, so the floats are
    // copied out with memcpy.
    memcpy(&t0, blob + 14, 4);
    memcpy(q0, blob + 26, 16);
    memcpy(q1, blob + 46 + 26, 16);
    EXPECT_FALSE(std::signbit(t0));
    EXPECT_EQ(q0[3], 1.0f);
    // Negating (0, 0, 0, -1) turns its zeros into -0, so the sign of zero has to be cleaned after
    // the flip.
    EXPECT_FALSE(std::signbit(q0[0]));
    // The input has a positive w of 0.5 and is flipped all the same, so w does not decide the sign
    // here: x comes out positive.
    EXPECT_EQ(q1[0], 0.5f);
    EXPECT_EQ(q1[1], -0.5f);
    // The skeleton points at rest, so the negated rotation is seen without rebuilding sk, and the
    // hash must stay the same.
    for (float& v : rest[1].rotation) v = -v;
    EXPECT_EQ(ov_anim_write_rig_blob(&sk, blob, sizeof blob), h1);
}

TEST(AnimPose, CursorsLoopAndClamp) {
    // The last field selects the behaviour. With 3 the cursor loops: 0.9 + 0.25 = 1.15 wraps to
    // 0.15. With 1 it stops at the duration, 1.0. With 0 it does not move. The third cursor has
    // zero duration, so its time is set to 0 and there is no division by the duration.
    ov_anim_cursor_t c[4] = {{0.9, 1.0, 1.0f, 3}, {0.9, 1.0, 1.0f, 1}, {0.5, 0.0, 1.0f, 1}, {0.2, 1.0, 1.0f, 0}};
    ov_anim_advance_players(c, 4, 0.25);
    EXPECT_NEAR(c[0].time, 0.15, 1e-12);
    EXPECT_EQ(c[1].time, 1.0);
    EXPECT_EQ(c[2].time, 0.0);
    EXPECT_EQ(c[3].time, 0.2);
    float m4[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1};
    ov_anim_mat3x4_t m;
    ov_anim_mat4_to_3x4(m4, &m);
    // The 4x4 input is stored column by column: elements 12 to 14 are the translation, and element
    // 6 is row 2 of column 1.
    EXPECT_EQ(m.m[0][3], 10.0f);
    EXPECT_EQ(m.m[2][1], 6.0f);
}

TEST(AnimWriter, SubtreeEndsFollowTheParents) {
    std::vector<uint16_t> ends;
    ASSERT_TRUE(ov_anim_subtree_ends({0xFFFF, 0, 1, 0, 0xFFFF}, &ends, nullptr));
    // Joint 0 covers joints 1 to 3, so its end is 4. Joint 1 covers joint 2 and ends at 3. Joint 4
    // is a second root and ends at 5.
    EXPECT_EQ(ends, (std::vector<uint16_t>{4, 3, 3, 4, 5}));
    std::string error;
    // Joint 0 names joint 1 as its parent. Parents have to come first, so that one forward pass
    // can compose the joints.
    EXPECT_FALSE(ov_anim_subtree_ends({1, 0xFFFF}, &ends, &error));
    EXPECT_NE(error.find("before its parent"), std::string::npos);
    ov_clip_src_t src = clip_src(2, 3, 1.0f, {{'t', 0}});
    // One translation track over three frames needs nine floats; with eight left, the builder
    // itself refuses the clip.
    src.samples.pop_back();
    std::vector<uint8_t> out;
    EXPECT_FALSE(ov_anim_build_clip(src, &out, &error));
}

// Collects error lines for the tests. It is a global shared between them, so a test clears it
// before adding the sink.
static std::vector<std::string> g_anim_errors;
static void anim_error_sink(int32_t level, const char*, const char* text, void*) {
    if (level == OV_LOG_ERROR) g_anim_errors.push_back(text);
}

TEST_F(Anim, SkinPairing) {
    bytes_t sk = skeleton_bytes({{0xFFFF, 2}, {0, 2}});
    // A skin does not know the joint count of the skeleton it will meet, so both skins activate.
    // The range check comes with the pairing, where index 2 fails against two joints.
    bytes_t fits = skin_bytes({1, 0, 1});
    bytes_t beyond = skin_bytes({0, 2});
    ov_handle_t hk = ov_anim_activate_skeleton(sk.data(), sk.size());
    ov_handle_t hf = ov_anim_activate_skin(fits.data(), fits.size());
    ov_handle_t hb = ov_anim_activate_skin(beyond.data(), beyond.size());
    ASSERT_TRUE(hk && hf && hb) << "joint indices are not the skin activator's business";
    g_anim_errors.clear();
    ov_log_add_sink(anim_error_sink, nullptr);
    EXPECT_EQ(ov_anim_skin_fits_skeleton(ov_anim_skin_view(hf), ov_anim_skeleton_view(hk)), 1);
    EXPECT_TRUE(g_anim_errors.empty());
    EXPECT_EQ(ov_anim_skin_fits_skeleton(ov_anim_skin_view(hb), ov_anim_skeleton_view(hk)), 0);
    // The sink comes off before the ASSERT below, since a failing ASSERT leaves the function at
    // once and would leave the sink installed.
    ov_log_remove_sink(anim_error_sink, nullptr);
    ASSERT_EQ(g_anim_errors.size(), 1u);
    EXPECT_EQ(g_anim_errors[0], "skin_pairing: skin joint 1 uses joint 2 of a 2-joint skeleton; skin refused");
    ov_anim_deactivate_skin(hb);
    ov_anim_deactivate_skin(hf);
    ov_anim_deactivate_skeleton(hk);
}

// Skeleton, skin and clip written into a pack, activated through the handler registry and read
// back through their requests.
class AnimPack : public Anim {
  protected:
    // The pool comes up before the handlers that use it are registered, and TearDown runs in
    // reverse, so the resource system shuts down while the pool still exists.
    void SetUp() override {
        Anim::SetUp();
        ASSERT_EQ(ov_res_init(nullptr), 0);
        ov_anim_register_handlers();
    }
    void TearDown() override {
        ov_res_shutdown();
        Anim::TearDown();
    }
    static std::vector<uint8_t> pack() {
        ov_pack_writer_t w;
        ov_pack_writer_init(&w);
        bytes_t sk = skeleton_bytes({{0xFFFF, 3}, {0, 2}, {0, 3}}, 42);
        bytes_t skin = skin_bytes({2, 0}, 9);
        bytes_t clip = clip_bytes(3, 5, 2.0f, {{'r', 1}, {'t', 2}});
        // A rotation track on joint 3 of a three-joint clip. It travels in the same pack to show
        // that one refused asset does not spoil the others.
        bytes_t bad = clip_bytes(3, 5, 2.0f, {{'r', 3}});
        ov_pack_writer_add(&w, "rig/skeleton", OV_ASSET_SKELETON, sk.data(), sk.size());
        ov_pack_writer_add(&w, "rig/binding", OV_ASSET_SKIN, skin.data(), skin.size());
        ov_pack_writer_add(&w, "rig/walk", OV_ASSET_CLIP, clip.data(), clip.size());
        ov_pack_writer_add(&w, "rig/broken", OV_ASSET_CLIP, bad.data(), bad.size());
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_TRUE(ov_pack_writer_build(&w, &bytes, &error)) << error;
        return bytes;
    }
    static void load(uint32_t id, const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(ov_res_mount(id, 0), 0);
        // The caller passes a temporary vector that is gone once load returns, while the mounted
        // pack is used afterwards. The bytes are therefore handed over in a heap block of their
        // own.
        uint8_t* copy = (uint8_t*)malloc(bytes.size());
        memcpy(copy, bytes.data(), bytes.size());
        ASSERT_EQ(parse_pack(id, copy, (uint32_t)bytes.size()), 0);
    }
};

TEST_F(AnimPack, ActivatesThroughTheRegistry) {
    // The requests are made before the pack is mounted. They wait until load has brought in the
    // pack and ov_res_update has run the handlers.
    uint32_t sk = ov_res_request(ov_hash64("rig/skeleton"), OV_ASSET_SKELETON);
    uint32_t skin = ov_res_request(ov_hash64("rig/binding"), OV_ASSET_SKIN);
    uint32_t clip = ov_res_request(ov_hash64("rig/walk"), OV_ASSET_CLIP);
    uint32_t broken = ov_res_request(ov_hash64("rig/broken"), OV_ASSET_CLIP);
    uint32_t id = ov_hash32("test/rig");
    g_anim_errors.clear();
    ov_log_add_sink(anim_error_sink, nullptr);
    load(id, pack());
    ov_res_update();
    ov_log_remove_sink(anim_error_sink, nullptr);
    ASSERT_TRUE(ov_res_is_ready(sk) && ov_res_is_ready(skin) && ov_res_is_ready(clip));
    EXPECT_EQ(ov_res_state(broken), OV_RES_FAILED);
    ASSERT_EQ(g_anim_errors.size(), 1u) << "one line for the refused clip";
    EXPECT_NE(g_anim_errors[0].find("activate_clip: track joint out of range"), std::string::npos);

    const ov_anim_skeleton_t* s = ov_anim_skeleton(sk);
    EXPECT_EQ(s->skeleton_id, 42u);
    EXPECT_EQ(s->joint_count, 3);
    EXPECT_EQ(s->subtree_end[1], 2);
    EXPECT_EQ(ov_anim_skin(skin)->aux64, 9u);
    EXPECT_EQ(ov_anim_skin(skin)->joint_index[0], 2);
    const ov_anim_clip_t* c = ov_anim_clip(clip);
    EXPECT_EQ(c->frame_count, 5u);
    EXPECT_EQ(c->duration, 2.0);
    EXPECT_EQ(c->rotation_joints[0], 1);
    EXPECT_EQ(c->translation_joints[0], 2);
    // The skin was built for skeleton id 7 and this skeleton carries 42, yet they are expected to
    // pair: joints 2 and 0 are both below the joint count of 3.
    EXPECT_EQ(ov_anim_skin_fits_skeleton(ov_anim_skin(skin), s), 1);
    ov_anim_trs_t pose[3];
    ov_anim_sample_clip(c, 1.0, pose);
    // Five frames over two seconds put time 1.0 exactly on frame 2, whose components are all 2.
    EXPECT_EQ(pose[2].translation[0], 2.0f);

    ov_res_unmount(id);
    ov_res_update();
    EXPECT_FALSE(ov_res_is_ready(clip));
}

TEST(AnimDeathTest, RequestViewsNeedAReadyAssetOfTheirType) {
    // Runs inside the dying child process, so each statement starts with the module uninitialised.
    // Nothing is mounted, so the requests cannot become ready. The type is checked before
    // readiness: the second case passes an equally unready clip request and expects the type
    // message.
    auto setup = [] {
        ov_anim_init(8);
        ov_res_init(nullptr);
        ov_anim_register_handlers();
    };
    EXPECT_DEATH(
        {
            setup();
            ov_anim_clip(ov_res_request(ov_hash64("rig/walk"), OV_ASSET_CLIP));
        },
        "not ready");
    EXPECT_DEATH(
        {
            setup();
            ov_anim_skin(ov_res_request(ov_hash64("rig/walk"), OV_ASSET_CLIP));
        },
        "asset type 9, not 8");
    EXPECT_DEATH(
        {
            setup();
            ov_anim_skeleton(0);
        },
        "asset type 0, not 7");
}

// Uses no fixture, because one of the checks below needs the module not to be initialised.
TEST(AnimDeathTest, MisuseStops) {
    ov_anim_trs_t pose[8] = {};
    // The weight is positive but far too small to divide by sensibly, so it stops the process just
    // as a negative weight does.
    ov_anim_layer_t tiny = {pose, nullptr, 1e-20f};
    ov_anim_trs_t out[8];
    EXPECT_DEATH(ov_anim_blend_layers(&tiny, 1, pose, 8, out), "weight");
    ov_anim_layer_t neg = {pose, nullptr, -1.0f};
    EXPECT_DEATH(ov_anim_blend_layers(&neg, 1, pose, 8, out), "weight");
    uint16_t parent[8] = {0xFFFF, 0, 1, 2, 3, 4, 5, 6}, end[8] = {8, 8, 8, 8, 8, 7, 7, 8};
    uint32_t names[8] = {};
    ov_anim_skeleton_t sk = {7, parent, end, names, pose, 8};
    ov_anim_mat3x4_t model[8];
    // The subtree of joint 5 ends at 7, so a run of three joints starting there would cross its
    // end.
    EXPECT_DEATH(ov_anim_local_to_model(&sk, pose, model, 5, 3), "leaves the subtree");
    std::vector<uint16_t> idx(60, 0);
    std::vector<ov_anim_mat3x4_t> inv(60), pal(60);
    ov_anim_skin_t skin = {7, idx.data(), inv.data(), 0, 60};
    EXPECT_DEATH(ov_anim_skin_matrices(&skin, model, 8, pal.data(), 59), "palette capacity");
    // The model has joints 0 to 7, so 8 is the first bad index. The capacity is now the full 60,
    // which lets the call get past the palette check.
    idx[3] = 8;
    EXPECT_DEATH(ov_anim_skin_matrices(&skin, model, 8, pal.data(), 60), "uses joint 8");
    // Built by hand, without tracks, so that the time is what fails: both calls lie outside the
    // range from 0 to the duration of 1.0.
    ov_anim_clip_t clip = {};
    clip.rest = pose;
    clip.joint_count = 1;
    clip.frame_count = 1;
    clip.duration = 1.0;
    EXPECT_DEATH(ov_anim_sample_clip(&clip, 1.5, out), "outside");
    EXPECT_DEATH(ov_anim_sample_clip(&clip, -0.1, out), "outside");
    EXPECT_DEATH(ov_anim_deactivate_clip(0x10001), "not initialised");
    EXPECT_DEATH(
        {
            ov_anim_init(4);
            ov_anim_deactivate_clip(0x10001);
        },
        "stale handle");
    EXPECT_DEATH(
        {
            ov_anim_init(4);
            ov_anim_init(4);
        },
        "already initialised");
}
