#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/gfx/anim.h"
#include "engine/gfx/anim_pose.h"

// Little byte builder; storage stays 8-aligned so clip bytes can be parsed in place.
struct bytes_t {
    std::vector<uint64_t> store;
    size_t size = 0;
    void put(const void* p, size_t n) {
        store.resize((size + n + 7) / 8);
        memcpy((uint8_t*)store.data() + size, p, n);
        size += n;
    }
    template <class T> void v(T x) { put(&x, sizeof x); }
    const void* data() const { return store.data(); }
};

static const ov_anim_trs_t k_identity = {{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};

struct joint_def_t {
    uint16_t parent, end;
};

static bytes_t skeleton_bytes(std::initializer_list<joint_def_t> joints, uint64_t id = 7) {
    bytes_t b;
    b.put("OSKL", 4);
    b.v<uint16_t>(5);
    b.v<uint16_t>((uint16_t)joints.size());
    b.v<uint64_t>(id);
    for (const joint_def_t& j : joints) b.v(j.parent);
    for (const joint_def_t& j : joints) b.v(j.end);
    for (size_t i = 0; i < joints.size(); i++) b.v<uint32_t>(0x100 + (uint32_t)i);
    for (size_t i = 0; i < joints.size(); i++) {
        ov_anim_trs_t t = k_identity;
        t.translation[1] = 1.0f;  // each joint one unit above its parent
        b.v(t);
    }
    return b;
}

struct track_t {
    char kind;  // 't', 'r', 's'
    uint16_t joint;
};

// A clip whose frame f holds value f in every translation/scale component and a
// rotation about z by f * 0.1 rad.
static bytes_t clip_bytes(uint16_t joints, uint32_t frames, float duration, std::vector<track_t> tracks) {
    uint16_t t = 0, r = 0, s = 0;
    for (const track_t& k : tracks) (k.kind == 't' ? t : k.kind == 'r' ? r : s)++;
    bytes_t b;
    b.put("OANM", 4);
    b.v<uint16_t>(5);
    b.v<uint16_t>(joints);
    b.v<uint32_t>(frames);
    b.v<float>(duration);
    b.v<uint64_t>(7);
    b.v<uint64_t>(0);
    b.v<uint32_t>(0);
    b.v(t);
    b.v(r);
    b.v(s);
    b.v<uint16_t>(0);
    for (uint16_t j = 0; j < joints; j++) b.v(k_identity);
    for (uint32_t f = 0; f < frames; f++) {
        for (char kind : {'t', 'r', 's'}) {
            for (const track_t& k : tracks) {
                if (k.kind != kind) continue;
                if (kind == 'r') {
                    float a = 0.05f * (float)f;
                    float q[4] = {0, 0, sinf(a), cosf(a)};
                    b.put(q, 16);
                } else {
                    float v3[3] = {(float)f, (float)f, (float)f};
                    b.put(v3, 12);
                }
            }
        }
    }
    for (char kind : {'t', 'r', 's'}) {
        for (const track_t& k : tracks) {
            if (k.kind == kind) b.v(k.joint);
        }
    }
    return b;
}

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
    EXPECT_EQ(cases[0].bytes.size, 64u);
    for (sk_case_t& c : cases) {
        ov_handle_t h = ov_anim_activate_skeleton(c.bytes.data(), (uint32_t)c.bytes.size);
        EXPECT_EQ(h != 0, c.ok) << c.what;
        if (h) ov_anim_deactivate_skeleton(h);
    }
    bytes_t one = skeleton_bytes({{0xFFFF, 1}});
    EXPECT_EQ(ov_anim_activate_skeleton(one.data(), 63), 0u);
    EXPECT_EQ(ov_anim_activate_skeleton(one.data(), 10), 0u);
}

TEST_F(Anim, SkinAndClipValidation) {
    bytes_t skin;
    skin.put("OSKN", 4);
    skin.v<uint16_t>(5);
    skin.v<uint16_t>(2);
    skin.v<uint64_t>(7);
    skin.v<uint64_t>(0xABCD);
    for (int i = 0; i < 2 * 12; i++) skin.v<float>(i % 5 == 0 ? 1.0f : 0.0f);
    skin.v<uint16_t>(0);
    skin.v<uint16_t>(1);
    ov_handle_t hs = ov_anim_activate_skin(skin.data(), (uint32_t)skin.size);
    ASSERT_NE(hs, 0u);
    EXPECT_EQ(ov_anim_skin_view(hs)->aux64, 0xABCDu);
    EXPECT_EQ(ov_anim_skin_view(hs)->joint_index[1], 1);
    EXPECT_EQ(ov_anim_activate_skin(skin.data(), (uint32_t)skin.size - 1), 0u);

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
    EXPECT_EQ(cases[0].bytes.size, 44u + 80u);
    for (clip_case_t& c : cases) {
        ov_handle_t h = ov_anim_activate_clip(c.bytes.data(), (uint32_t)c.bytes.size);
        EXPECT_EQ(h != 0, c.ok) << c.what;
        if (h) ov_anim_deactivate_clip(h);
    }
    bytes_t good = clip_bytes(2, 3, 1.0f, {{'t', 1}});
    EXPECT_EQ(ov_anim_activate_clip(good.data(), (uint32_t)good.size + 4), 0u);
    // Counts whose sizes overflow 32 bits must not wrap into a match.
    EXPECT_EQ(ov_anim_clip_size(1, 0xFFFFFFFFu, 0, 1, 0), 44ull + 40 + 2 + 16ull * 0xFFFFFFFFull);
    ov_anim_deactivate_skin(hs);
}

TEST_F(Anim, SamplingPicksFramesAndInterpolates) {
    bytes_t b = clip_bytes(2, 11, 1.0f, {{'t', 1}, {'r', 0}});
    ov_handle_t h = ov_anim_activate_clip(b.data(), (uint32_t)b.size);
    ASSERT_NE(h, 0u);
    const ov_anim_clip_t* clip = ov_anim_clip_view(h);
    ov_anim_trs_t pose[2];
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
    bytes_t b = clip_bytes(1, 2, 1.0f, {{'r', 0}});
    // Overwrite the two frames with (0,0,0,1) and (0,0,0,-1).
    float* samples = (float*)((uint8_t*)b.store.data() + 44 + 40);
    float f0[4] = {0, 0, 0, 1}, f1[4] = {0, 0, 0, -1};
    memcpy(samples, f0, 16);
    memcpy(samples + 4, f1, 16);
    ov_handle_t h = ov_anim_activate_clip(b.data(), (uint32_t)b.size);
    ov_anim_trs_t pose[1];
    ov_anim_sample_clip(ov_anim_clip_view(h), 0.5, pose);
    EXPECT_FLOAT_EQ(pose[0].rotation[3], 1.0f);
    EXPECT_FLOAT_EQ(pose[0].rotation[2], 0.0f);
    ov_anim_deactivate_clip(h);
}

static ov_anim_trs_t trs(float tx, float qz, float qw) {
    ov_anim_trs_t t = {{tx, 0, 0}, {0, 0, qz, qw}, {tx + 1, 1, 1}};
    return t;
}

TEST(AnimPose, BlendWeightsMasksAndBase) {
    ov_anim_trs_t base[2] = {trs(9, 0, 1), trs(9, 0, 1)};
    ov_anim_trs_t a[2] = {trs(0, 0, -1), trs(0, 0, 1)};
    ov_anim_trs_t b[2] = {trs(4, 0, 1), trs(4, 0, 1)};
    ov_anim_trs_t out[2];

    ov_anim_layer_t one = {a, nullptr, 0.5f};
    ov_anim_blend_layers(&one, 1, base, 2, out);
    EXPECT_EQ(out[0].translation[0], 0.0f);
    EXPECT_EQ(out[0].scale[0], 1.0f);
    EXPECT_EQ(out[0].rotation[3], 1.0f);  // sign chosen so w is positive

    ov_anim_layer_t two[2] = {{a, nullptr, 1.0f}, {b, nullptr, 3.0f}};
    ov_anim_blend_layers(two, 2, base, 2, out);
    EXPECT_EQ(out[0].translation[0], 3.0f);
    EXPECT_EQ(out[0].scale[0], 4.0f);

    float mask[2] = {0.0f, 1.0f};
    ov_anim_layer_t masked[2] = {{a, mask, 1.0f}, {b, mask, 0.0f}};
    ov_anim_blend_layers(masked, 2, base, 2, out);
    EXPECT_EQ(memcmp(&out[0], &base[0], sizeof base[0]), 0);  // no weight: base pose whole
    EXPECT_EQ(out[1].translation[0], 0.0f);

    ov_anim_blend_layers(nullptr, 0, base, 2, out);
    EXPECT_EQ(memcmp(out, base, sizeof base), 0);
}

TEST(AnimPose, CancellingRotationsKeepTheBaseRotation) {
    ov_anim_trs_t base[1] = {{{0, 0, 0}, {0, 0.6f, 0, 0.8f}, {1, 1, 1}}};
    ov_anim_trs_t p[1] = {{{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}}};
    ov_anim_trs_t huge[1] = {{{0, 0, 0}, {1e-20f, 0, 0, 0}, {1, 1, 1}}};
    ov_anim_trs_t out[1];
    ov_anim_layer_t l[1] = {{huge, nullptr, 1.0f}};
    ov_anim_blend_layers(l, 1, base, 1, out);
    EXPECT_TRUE(std::isfinite(out[0].rotation[0]));
    EXPECT_NEAR(out[0].rotation[0], 1.0f, 1e-5);  // a tiny but non-zero sum still has a direction
    ov_anim_trs_t zero[1] = {{{0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1}}};
    ov_anim_layer_t z[2] = {{zero, nullptr, 1.0f}, {p, nullptr, 0.0f}};
    ov_anim_blend_layers(z, 2, base, 1, out);
    EXPECT_EQ(out[0].rotation[1], 0.6f);
    EXPECT_EQ(out[0].rotation[3], 0.8f);
}

TEST_F(Anim, ComposeAndSkin) {
    bytes_t b = skeleton_bytes({{0xFFFF, 2}, {0, 2}});
    ov_handle_t h = ov_anim_activate_skeleton(b.data(), (uint32_t)b.size);
    const ov_anim_skeleton_t* sk = ov_anim_skeleton_view(h);
    // Joint 1 turned 90 degrees about z: its child offset (0,1,0) now points along -x.
    ov_anim_trs_t pose[2] = {{{0, 1, 0}, {0, 0, 0, 1}, {1, 1, 1}},
                             {{0, 1, 0}, {0, 0, sqrtf(0.5f), sqrtf(0.5f)}, {2, 2, 2}}};
    ov_anim_mat3x4_t model[2];
    ov_anim_local_to_model(sk, pose, model, 0, 2);
    EXPECT_FLOAT_EQ(model[1].m[1][3], 2.0f);
    EXPECT_NEAR(model[1].m[0][1], -2.0f, 1e-6);  // rotated and scaled y axis
    ov_anim_mat3x4_t skin_out[2];
    uint16_t joints[2] = {1, 0};
    ov_anim_mat3x4_t inv[2] = {};
    for (ov_anim_mat3x4_t& m : inv) m.m[0][0] = m.m[1][1] = m.m[2][2] = 1.0f;
    inv[0].m[1][3] = -2.0f;
    ov_anim_skin_t skin = {7, joints, inv, 0, 2};
    ov_anim_skin_matrices(&skin, model, 2, skin_out, 2);
    EXPECT_NEAR(skin_out[0].m[0][3], 4.0f, 1e-5);  // model(1) x translate(0,-2,0)
    EXPECT_FLOAT_EQ(skin_out[1].m[1][3], 1.0f);
    ov_anim_deactivate_skeleton(h);
}

TEST(AnimPose, RigBlobIsCanonical) {
    uint16_t parent[2] = {0xFFFF, 0}, end[2] = {2, 2};
    uint32_t names[2] = {1, 2};
    ov_anim_trs_t rest[2] = {{{-0.0f, 0, 0}, {0, 0, 0, -1}, {1, 1, 1}},
                             {{0, 0, 0}, {-0.5f, 0.5f, -0.5f, 0.5f}, {1, 1, 1}}};
    ov_anim_skeleton_t sk = {7, parent, end, names, rest, 2};
    uint8_t blob[100];
    uint64_t h1 = ov_anim_write_rig_blob(&sk, blob, sizeof blob);
    float q0[4], q1[4], t0;
    memcpy(&t0, blob + 14, 4);
    memcpy(q0, blob + 26, 16);
    memcpy(q1, blob + 46 + 26, 16);
    EXPECT_FALSE(std::signbit(t0));
    EXPECT_EQ(q0[3], 1.0f);
    EXPECT_FALSE(std::signbit(q0[0]));
    EXPECT_EQ(q1[0], 0.5f);
    EXPECT_EQ(q1[1], -0.5f);
    for (float& v : rest[1].rotation) v = -v;
    EXPECT_EQ(ov_anim_write_rig_blob(&sk, blob, sizeof blob), h1);
}

TEST(AnimPose, CursorsLoopAndClamp) {
    ov_anim_cursor_t c[4] = {{0.9, 1.0, 1.0f, 3}, {0.9, 1.0, 1.0f, 1}, {0.5, 0.0, 1.0f, 1}, {0.2, 1.0, 1.0f, 0}};
    ov_anim_advance_players(c, 4, 0.25);
    EXPECT_NEAR(c[0].time, 0.15, 1e-12);
    EXPECT_EQ(c[1].time, 1.0);
    EXPECT_EQ(c[2].time, 0.0);
    EXPECT_EQ(c[3].time, 0.2);
    float m4[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1};
    ov_anim_mat3x4_t m;
    ov_anim_mat4_to_3x4(m4, &m);
    EXPECT_EQ(m.m[0][3], 10.0f);
    EXPECT_EQ(m.m[2][1], 6.0f);
}

TEST(AnimDeathTest, MisuseStops) {
    ov_anim_trs_t pose[8] = {};
    ov_anim_layer_t tiny = {pose, nullptr, 1e-20f};
    ov_anim_trs_t out[8];
    EXPECT_DEATH(ov_anim_blend_layers(&tiny, 1, pose, 8, out), "weight");
    ov_anim_layer_t neg = {pose, nullptr, -1.0f};
    EXPECT_DEATH(ov_anim_blend_layers(&neg, 1, pose, 8, out), "weight");
    uint16_t parent[8] = {0xFFFF, 0, 1, 2, 3, 4, 5, 6}, end[8] = {8, 8, 8, 8, 8, 7, 7, 8};
    uint32_t names[8] = {};
    ov_anim_skeleton_t sk = {7, parent, end, names, pose, 8};
    ov_anim_mat3x4_t model[8];
    EXPECT_DEATH(ov_anim_local_to_model(&sk, pose, model, 5, 3), "leaves the subtree");
    std::vector<uint16_t> idx(60, 0);
    std::vector<ov_anim_mat3x4_t> inv(60), pal(60);
    ov_anim_skin_t skin = {7, idx.data(), inv.data(), 0, 60};
    EXPECT_DEATH(ov_anim_skin_matrices(&skin, model, 8, pal.data(), 59), "palette capacity");
    idx[3] = 8;
    EXPECT_DEATH(ov_anim_skin_matrices(&skin, model, 8, pal.data(), 60), "uses joint 8");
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
