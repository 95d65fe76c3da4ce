/*
 * Runs the chain simulation through its public calls and reads the state block directly to judge
 * the results. A test builds a synthetic skeleton, binds a built-in preset or a tiny hand-made one
 * to it, and then steps frames; binding leaves the state unprimed, and the first valid step primes
 * it on the animated pose. The scripted walk, the moving root and the frame times depend on
 * nothing but the frame sequence, so runs repeat exactly and whole states can be compared byte by
 * byte. The state keeps a pointer to its preset, so the preset has to stay alive while the state
 * is in use.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "game/chars/lin_chains.h"
#include "tests/game/chars/lin_chains_skirt.h"

namespace {

// ---- a synthetic skeleton --------------------------------------------------------

using skirt_fixture::identity_root;
using skirt_fixture::resolve_name;
using skirt_fixture::rotate_joint;
using skirt_fixture::skeleton_for;
using skirt_fixture::skeleton_t;

// Lives on the heap because the block is larger than a megabyte. make_unique value-initialises it,
// so it starts zeroed, which is also what an unbound state looks like.
std::unique_ptr<lin_chains_state_t> new_state() { return std::make_unique<lin_chains_state_t>(); }

// Looks at each byte, padding included, so it holds only if the block was cleared as a whole and
// not field by field.
bool state_is_zero(const lin_chains_state_t* st) {
    const unsigned char* b = (const unsigned char*)st;
    for (size_t i = 0; i < sizeof(*st); ++i)
        if (b[i]) return false;
    return true;
}

// ---- a scripted walk ----------------------------------------------------------------

void rot_x(float a, float* r) {
    // Row-major. A positive angle turns +y toward +z.
    const float m[9] = {1, 0, 0, 0, cosf(a), -sinf(a), 0, sinf(a), cosf(a)};
    memcpy(r, m, sizeof(m));
}
void rot_y(float a, float* r) {
    // Row-major. A positive angle turns +z toward +x, which matches the walker's heading (sin yaw,
    // cos yaw) in x and z.
    const float m[9] = {cosf(a), 0, sinf(a), 0, 1, 0, -sinf(a), 0, cosf(a)};
    memcpy(r, m, sizeof(m));
}

// Legs swing, the body sways and bobs; chain joints ride along rigidly.
void walk_pose(const skeleton_t& s, float time, std::vector<float>* anim) {
    *anim = s.bind;
    const float two_pi = 6.2831853f;
    const char* left[] = {"mixamorig:LeftUpLeg", "mixamorig:LeftLeg", "mixamorig:LeftFoot", "mixamorig:LeftToeBase"};
    const char* right[] = {"mixamorig:RightUpLeg", "mixamorig:RightLeg", "mixamorig:RightFoot",
                           "mixamorig:RightToeBase"};
    float r[9];
    for (int side = 0; side < 2; ++side) {
        const char** leg = side == 0 ? left : right;
        int hip = s.find(leg[0]);
        // Joint matrices are 3x4 and row-major, so the translation sits in elements 3, 7 and 11.
        // The centre is taken from the bind pose and not from the pose being built.
        float centre[3] = {s.matrix(hip)[3], s.matrix(hip)[7], s.matrix(hip)[11]};
        // The sides swing in opposition, up to 0.5 rad, with one full cycle per second.
        rot_x((side == 0 ? 0.5f : -0.5f) * sinf(two_pi * time), r);
        // The four joints turn about the same hip point, so the leg moves as one rigid piece. The
        // matrices are in model space, which is why the lower joints need the rotation themselves.
        // The index from find is used directly, so the skeleton has to contain these names.
        for (int k = 0; k < 4; ++k) rotate_joint(&(*anim)[12 * s.find(leg[k])], centre, r);
    }
    int hips = s.find("mixamorig:Hips");
    float centre[3] = {s.matrix(hips)[3], s.matrix(hips)[7], s.matrix(hips)[11]};
    // Applied after the leg swing and to the whole skeleton, legs included, so the sway carries
    // the swung legs along. The other order would swing them about a hip that had already moved.
    rot_y(0.12f * sinf(two_pi * time), r);
    // Twice the leg frequency, which gives one rise for each half of the leg cycle.
    float bob = 0.03f * sinf(2.0f * two_pi * time);
    for (int i = 0; i < s.count(); ++i) {
        rotate_joint(&(*anim)[12 * i], centre, r);
        (*anim)[12 * i + 7] += bob;
    }
}

// The walking root: forward at 1.4 m/s while the heading drifts.
struct walker_t {
    float x = 0, z = 0, time = 0;
    void advance(float dt, float* root) {
        time += dt;
        // The heading stays within 0.6 rad and changes by at most 0.6 x 0.4 = 0.24 rad/s. Even a
        // 0.09 s frame turns the root about 0.022 rad and moves it 0.126 m, far below the teleport
        // limits of 1.0472 rad and 2 m, so the walk itself never causes a new prime.
        float yaw = 0.6f * sinf(0.4f * time);
        // The position is integrated along the current heading, so the root faces the way it
        // moves; yaw 0 goes along +z.
        x += sinf(yaw) * 1.4f * dt;
        z += cosf(yaw) * 1.4f * dt;
        identity_root(root, x, 0, z, yaw);
    }
};

// Uneven but repeatable frame times, with a 0.09 s hitch at frames 50, 147, 244 and so on. At 240
// sub-steps per second the hitch asks for about 21 sub-steps, more than the cap of 16, so the long
// runs also cover dropped time.
float frame_dt(int frame) {
    const float pattern[] = {1.0f / 60, 1.0f / 60, 0.012f, 0.021f, 1.0f / 60, 0.0155f, 1.0f / 30, 1.0f / 60};
    return frame % 97 == 50 ? 0.09f : pattern[frame % 8];
}

// Bundles what a bound state needs, so that it shares one lifetime. The whole bundle is handed out
// through a pointer, which keeps the address of the skeleton fixed.
struct bound_t {
    skeleton_t skeleton;
    std::unique_ptr<lin_chains_state_t> state = new_state();
    // Set when the preset was copied to drop its surface. The state points at this copy, so it has
    // to live as long as the state does.
    std::unique_ptr<lin_chain_preset_t> chains_only;
    // -1 cannot be mistaken for a result of bind, which returns 0 or a positive number.
    int32_t result = -1;
};

// The body surfaces are sampled on the outfit rigs, not on this test skeleton, so the chain
// tests bind the chains alone unless asked (the surface stage has its own tests).
std::unique_ptr<bound_t> bind_preset(const lin_chain_preset_t* p, bool with_surface = false) {
    auto b = std::make_unique<bound_t>();
    b->skeleton = skeleton_for(p);
    if (p && p->surface && !with_surface) {
        // The built-in preset is const and shared, so the surface is cleared on a copy. The state
        // then points at the copy, and a test that compares st->preset with the registry entry has
        // to pass with_surface.
        b->chains_only = std::make_unique<lin_chain_preset_t>(*p);
        b->chains_only->surface = nullptr;
        p = b->chains_only.get();
    }
    b->result = lin_chains_bind(b->state.get(), p, resolve_name, &b->skeleton, b->skeleton.bind.data(),
                                b->skeleton.count());
    return b;
}

// ---- a small preset for edge cases ----------------------------------------------

// One skirt-like chain "c0" of one joint "J0" below "Hips", hanging along -y,
// rest axis +z, and a second chain "c1" of six joints.
std::unique_ptr<lin_chain_preset_t> small_preset() {
    auto p = std::make_unique<lin_chain_preset_t>();
    p->name = "small";
    p->chain_count = 2;
    lin_chain_def_t& c0 = p->chains[0];
    c0.name = "c0";
    c0.parent = "Hips";
    c0.joints[0] = "J0";
    // The tip is in model space. J0 stands at height 0.9, so the segment is 0.4 long.
    const float tip0[3] = {0, 0.5f, 0}, axis[3] = {0, 0, 1};
    memcpy(c0.bind_tip, tip0, sizeof(tip0));
    memcpy(c0.rest_axis, axis, sizeof(axis));
    c0.frequency[0] = c0.frequency[1] = 2.0f;
    c0.damping[0] = c0.damping[1] = 0.5f;
    c0.limit_toward = 0.68068f;
    c0.limit_away = 0.12217f;
    c0.limit_side = 0.2618f;
    c0.radius = 0.01f;
    c0.blend = 1.0f;
    lin_chain_def_t& c1 = p->chains[1];
    // Copied once c0 is complete, so c1 takes over its springs, limits, radius and blend. The
    // name, the joints and the tip have to be replaced afterwards, or the two chains would share
    // them.
    c1 = c0;
    c1.name = "c1";
    static const char* joints[6] = {"K0", "K1", "K2", "K3", "K4", "K5"};
    for (int j = 0; j < 6; ++j) c1.joints[j] = joints[j];
    // K5 stands at 0.95 - 5 x 0.09 = 0.5, so this tip leaves a last segment of 0.1.
    const float tip1[3] = {0.3f, 0.4f, 0};
    memcpy(c1.bind_tip, tip1, sizeof(tip1));
    // Filled by position: 240 sub-steps per second, at most 16 per call, speed limit 4, teleport
    // at 2 m or 1.0472 rad, warm-up 0.1 s, ground 0 and push rate 3. Reordering the struct's
    // fields would shift these values without an error where the types still convert.
    p->params = {240.0f, 16, 4.0f, 2.0f, 1.0472f, 0.1f, 0, 3.0f};
    return p;
}

// The order of the calls fixes the indices: Hips 0, J0 1, K0 to K5 2 to 7, Thigh 8 and Knee 9. The
// pose test relies on J0 and K0 to K2 coming before K3.
skeleton_t small_skeleton() {
    skeleton_t s;
    s.add("Hips", 0, 1.0f, 0);
    s.add("J0", 0, 0.9f, 0);
    for (int j = 0; j < 6; ++j) s.add((std::string("K") + char('0' + j)).c_str(), 0.3f, 0.95f - 0.09f * j, 0);
    s.add("Thigh", 0.1f, 0.9f, 0);
    s.add("Knee", 0.1f, 0.5f, 0);
    return s;
}

// ---- bind ---------------------------------------------------------------------------

TEST(LinChainsBind, SizeOfTheStateBlock) {
    // The function and the struct have to agree, or a caller who allocates by the returned size
    // would get a block that does not fit.
    EXPECT_EQ(lin_chains_size(), 1089520);
    EXPECT_EQ(sizeof(lin_chains_state_t), 1089520u);
}

// Unusable arguments return 1 and leave the block zeroed. A preset with one unresolved name
// returns 1 as well, but binds the rest, so the bound flag is what tells the two outcomes apart.
TEST(LinChainsBind, InvalidArgumentsLeaveAZeroState) {
    skeleton_t s = small_skeleton();
    auto base = small_preset();
    auto chains49 = small_preset();
    // One above the capacity. The same goes for 17 colliders and 65 links, so the limits 48, 16
    // and 64 are still allowed.
    chains49->chain_count = 49;
    auto colliders17 = small_preset();
    colliders17->collider_count = 17;
    auto links65 = small_preset();
    links65->link_count = 65;
    struct case_t {
        const char* what;
        const lin_chain_preset_t* preset;
        lin_chains_resolve_fn resolve;
        const float* matrices;
        int32_t joints;
    };
    const case_t cases[] = {
        {"joint count 0", base.get(), resolve_name, s.bind.data(), 0},
        {"negative joint count", base.get(), resolve_name, s.bind.data(), -3},
        {"null resolver", base.get(), nullptr, s.bind.data(), s.count()},
        {"null preset", nullptr, resolve_name, s.bind.data(), s.count()},
        {"null matrices", base.get(), resolve_name, nullptr, s.count()},
        {"49 chains", chains49.get(), resolve_name, s.bind.data(), s.count()},
        {"17 colliders", colliders17.get(), resolve_name, s.bind.data(), s.count()},
        {"65 links", links65.get(), resolve_name, s.bind.data(), s.count()},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        auto st = new_state();
        // A new state is zero already, so the junk fill is what proves that bind clears the block
        // itself.
        memset(st.get(), 0x5a, sizeof(*st));
        EXPECT_EQ(lin_chains_bind(st.get(), c.preset, c.resolve, &s, c.matrices, c.joints), 1);
        EXPECT_TRUE(state_is_zero(st.get()));
    }
    // With a null state there is nothing to clear, and the return code is the same.
    EXPECT_EQ(lin_chains_bind(nullptr, base.get(), resolve_name, &s, s.bind.data(), s.count()), 1);
}

TEST(LinChainsBind, EveryPresetBindsOnItsSkeleton) {
    struct case_t {
        const char* name;
        // joints is the total over the preset's chains, not a count per chain.
        int chains, colliders, joints;
    };
    const case_t cases[] = {
        {"lin_v2", 10, 6, 10},          {"lin_office", 10, 6, 10}, {"lin_gala_a", 16, 16, 86},
        {"lin_assistant", 16, 10, 80}, {"lin_lobby", 10, 10, 34}, {"lin_peony", 16, 15, 78},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // Binds with the surface, because the checks below compare the preset pointer with the
        // registry entry and read the surface's vertex count. A chains-only copy would fail both
        // for presets that have a surface.
        auto b = bind_preset(lin_chain_preset(c.name), true);
        EXPECT_EQ(b->result, 0);
        const lin_chains_state_t* st = b->state.get();
        EXPECT_EQ(st->bound, 1);
        EXPECT_EQ(st->chain_count, c.chains);
        EXPECT_EQ(st->preset, lin_chain_preset(c.name));
        int joints = 0;
        for (int i = 0; i < st->chain_count; ++i) {
            EXPECT_GT(st->joint_count[i], 0);
            joints += st->joint_count[i];
            // A lower limit of 0.001 rules out a segment whose ends coincide and which would have
            // no direction.
            for (int j = 0; j < st->joint_count[i]; ++j) EXPECT_GE(st->rest_lengths[i][j], 0.001f);
        }
        EXPECT_EQ(joints, c.joints);
        for (int i = 0; i < c.colliders; ++i) {
            // Both ends have to be valid even for a sphere, since its second end repeats the
            // first.
            EXPECT_GE(st->collider_joints[i][0], 0);
            EXPECT_GE(st->collider_joints[i][1], 0);
        }
        const lin_chain_surface_t* surface = lin_chain_preset(c.name)->surface;
        EXPECT_EQ(st->surface_vertex_count, surface ? (int32_t)surface->vertex_count : 0);
        // Binding leaves the state unprimed; the first step sees to that, once it knows the root
        // and the animated pose.
        EXPECT_EQ(st->primed, 0);
    }
}

TEST(LinChainsBind, BindTimeFramesAndOffsets) {
    // A parent turned 90 degrees about y, with scale, sees the axes turned back.
    auto p = small_preset();
    p->chain_count = 1;
    p->chains[0].leg = "Thigh";
    p->collider_count = 1;
    p->colliders[0].bone_a = "Thigh";
    p->colliders[0].bone_b = nullptr;
    const float off[3] = {0.0f, 0.0f, 0.05f};
    memcpy(p->colliders[0].offset_a, off, sizeof(off));
    skeleton_t s = small_skeleton();
    float* hips = &s.bind[12 * s.find("Hips")];
    const float turned[12] = {0, 0, 2, 0, 0, 2, 0, 1.0f, -2, 0, 0, 0};  // x->-z, z->x, scaled by 2
    memcpy(hips, turned, sizeof(turned));
    auto st = new_state();
    ASSERT_EQ(lin_chains_bind(st.get(), p.get(), resolve_name, &s, s.bind.data(), s.count()), 0);
    // rest axis +z in model space is the parent's -x axis
    EXPECT_NEAR(st->axis_in_parent[0][0], -1.0f, 1e-6f);
    EXPECT_NEAR(st->axis_in_parent[0][2], 0.0f, 1e-6f);
    // Down lies on the turning axis, so the turn leaves it alone. The parent's scale of 2 has to
    // be divided out completely, or the length would not be 1.
    EXPECT_NEAR(st->down_in_parent[0][1], -1.0f, 1e-6f);
    // From J0 at 0.9 to the tip at 0.5 is 0.4. J0 itself was not turned, so in its own axes the
    // tip lies straight down.
    EXPECT_NEAR(st->rest_lengths[0][0], 0.4f, 1e-6f);
    EXPECT_NEAR(st->tip_offset[0][1], -0.4f, 1e-6f);
    // leg relation: parent x (model -z) against the thigh's axes
    EXPECT_NEAR(st->leg_relation[0][2], -1.0f, 1e-6f);
    // Element 6 is row 2, column 0 of a 3x3 matrix: the parent's z, which is model +x, against the
    // thigh's x. The transposed matrix would flip the sign of both this element and element 2.
    EXPECT_NEAR(st->leg_relation[0][6], 1.0f, 1e-6f);
    // a sphere's second end is its first
    EXPECT_EQ(st->collider_joints[0][1], st->collider_joints[0][0]);
    // offset_b was left at zero, so 0.05 here shows that the second end took over offset_a.
    EXPECT_NEAR(st->collider_offsets[0][1][2], 0.05f, 1e-6f);
}

// Gives J0 the smallest index that is out of range, so that a bound check written as <= instead of
// < would be caught.
int32_t resolve_to_count(void* user, const char* name) {
    const skeleton_t* s = (const skeleton_t*)user;
    if (!strcmp(name, "J0")) return s->count();  // one past the end
    return s->find(name);
}

// The result counts one problem for each chain that is left inactive and one for each collider
// bone that does not resolve. Binding goes on in spite of them, and an inactive chain is marked by
// a joint count of 0.
TEST(LinChainsBind, ProblemsAreCounted) {
    struct case_t {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers and can sit in a
        // constant table.
        void (*edit)(lin_chain_preset_t*);
        lin_chains_resolve_fn resolve;
        int32_t result;
        bool c0_active;
    };
    const float nan = NAN;
    (void)nan;
    // Hang weights are read just for joints that exist. c0 has a single joint, so 1.5, -0.1 or NaN
    // in slot 0 disables the chain, while 7.0 in slot 3 goes unread. The limits 0 and 1 themselves
    // are valid.
    const case_t cases[] = {
        {"all present", [](lin_chain_preset_t*) {}, resolve_name, 0, true},
        {"missing parent", [](lin_chain_preset_t* p) { p->chains[0].parent = "Nope"; }, resolve_name, 1, false},
        {"null parent", [](lin_chain_preset_t* p) { p->chains[0].parent = nullptr; }, resolve_name, 1, false},
        {"missing joint", [](lin_chain_preset_t* p) { p->chains[0].joints[0] = "Nope"; }, resolve_name, 1, false},
        {"no joints", [](lin_chain_preset_t* p) { p->chains[0].joints[0] = nullptr; }, resolve_name, 1, false},
        {"index equal to the count", [](lin_chain_preset_t*) {}, resolve_to_count, 1, false},
        {"hang 1.5", [](lin_chain_preset_t* p) { p->chains[0].hang_weight[0] = 1.5f; }, resolve_name, 1, false},
        {"hang -0.1", [](lin_chain_preset_t* p) { p->chains[0].hang_weight[0] = -0.1f; }, resolve_name, 1, false},
        {"hang NaN", [](lin_chain_preset_t* p) { p->chains[0].hang_weight[0] = NAN; }, resolve_name, 1, false},
        {"hang 1", [](lin_chain_preset_t* p) { p->chains[0].hang_weight[0] = 1.0f; }, resolve_name, 0, true},
        {"hang 0 on every joint", [](lin_chain_preset_t* p) { p->chains[0].hang_weight[0] = 0.0f; }, resolve_name, 0,
         true},
        {"unread hang weight", [](lin_chain_preset_t* p) { p->chains[0].hang_weight[3] = 7.0f; }, resolve_name, 0,
         true},
        {"missing leg", [](lin_chain_preset_t* p) { p->chains[0].leg = "Nope"; }, resolve_name, 1, false},
        {"present leg", [](lin_chain_preset_t* p) { p->chains[0].leg = "Thigh"; }, resolve_name, 0, true},
        {"capsule missing bone A",
         [](lin_chain_preset_t* p) {
             // A collider bone that is missing costs one problem but leaves the chains active.
             p->collider_count = 1;
             p->colliders[0].bone_a = "Nope";
             p->colliders[0].bone_b = "Knee";
         },
         resolve_name, 1, true},
        {"sphere missing its bone",
         [](lin_chain_preset_t* p) {
             p->collider_count = 1;
             // bone_b stays null, so the one bone serves both ends, and its absence still counts
             // once and not twice.
             p->colliders[0].bone_a = "Nope";
         },
         resolve_name, 1, true},
        {"capsule missing both bones",
         [](lin_chain_preset_t* p) {
             p->collider_count = 1;
             // Two different names fail to resolve, so this collider counts as two problems.
             p->colliders[0].bone_a = "Nope";
             p->colliders[0].bone_b = "Nope2";
         },
         resolve_name, 2, true},
        {"unnamed collider bone",
         [](lin_chain_preset_t* p) { p->collider_count = 1; }, resolve_name, 1, true},
        {"two inactive chains and a collider",
         [](lin_chain_preset_t* p) {
             // Chain 0 fails on its parent, chain 1 on its last joint and the collider on its
             // second bone, while Thigh resolves: 1 + 1 + 1 = 3.
             p->chains[0].parent = "Nope";
             p->chains[1].joints[5] = "Nope";
             p->collider_count = 1;
             p->colliders[0].bone_a = "Thigh";
             p->colliders[0].bone_b = "Nope";
         },
         resolve_name, 3, false},
    };
    skeleton_t s = small_skeleton();
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so that one edit cannot leak into the next.
        auto p = small_preset();
        c.edit(p.get());
        auto st = new_state();
        EXPECT_EQ(lin_chains_bind(st.get(), p.get(), c.resolve, &s, s.bind.data(), s.count()), c.result);
        EXPECT_EQ(st->bound, 1);
        EXPECT_EQ(st->joint_count[0] > 0, c.c0_active);
    }
}

// ---- ground, offsets, pose ----------------------------------------------------------

TEST(LinChainsCalls, SetGround) {
    struct case_t {
        float height;
        int32_t on;
        float stored;
    };
    // A height that is not finite switches the explicit ground off and stores 0, so no NaN or
    // infinity stays in the state. Height 0 is an ordinary value and must not be taken for off.
    const case_t cases[] = {
        {0.0f, 1, 0.0f}, {-0.0f, 1, 0.0f}, {1.25f, 1, 1.25f}, {-3.0f, 1, -3.0f},
        {NAN, 0, 0.0f},  {INFINITY, 0, 0.0f}, {-INFINITY, 0, 0.0f},
    };
    auto st = new_state();
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.height);
        // Junk in both fields before each call shows that the function writes both of them,
        // whichever way the height falls.
        st->ground_on = 7;
        st->ground_height = 9.0f;
        lin_chains_set_ground(st.get(), c.height);
        EXPECT_EQ(st->ground_on, c.on);
        EXPECT_EQ(st->ground_height, c.stored);
    }
}

TEST(LinChainsCalls, OffsetsAndPoseWalkActiveChains) {
    skeleton_t s = small_skeleton();
    auto p = small_preset();
    auto st = new_state();
    ASSERT_EQ(lin_chains_bind(st.get(), p.get(), resolve_name, &s, s.bind.data(), s.count()), 0);
    float root[16];
    identity_root(root);
    // Primes the state, so that the calls below have output to read.
    lin_chains_step(st.get(), root, s.bind.data(), s.count(), 0.0f, nullptr);

    // Room for 8 joints with three floats each. The preset has 1 + 6 = 7, so the capacity of 8
    // further down is not filled.
    int32_t joints[8];
    float positions[24];
    // A capacity of zero or less reports nothing.
    EXPECT_EQ(lin_chains_offsets(st.get(), joints, positions, 0), 0);
    EXPECT_EQ(lin_chains_offsets(st.get(), joints, positions, -1), 0);
    // A short capacity cuts the list instead of failing. Chains are listed in order, each from its
    // first joint on, so three entries are J0, K0 and K1.
    ASSERT_EQ(lin_chains_offsets(st.get(), joints, positions, 3), 3);
    EXPECT_EQ(joints[0], s.find("J0"));
    EXPECT_EQ(joints[1], s.find("K0"));
    EXPECT_EQ(joints[2], s.find("K1"));
    EXPECT_EQ(lin_chains_offsets(st.get(), joints, positions, 8), 7);

    // Pose writes only joints below the given count.
    std::vector<float> out(s.bind.size(), -7.0f);
    // K3 has index 5, so J0 and K0 to K2 get written, while K3 to K5 have to keep the filler
    // although they belong to a chain.
    int limit = s.find("K3");
    lin_chains_pose(st.get(), out.data(), limit);
    for (int i = 0; i < s.count(); ++i) {
        bool chain_joint = s.names[i] == "J0" || s.names[i][0] == 'K';
        bool written = chain_joint && i < limit;
        // One element speaks for the whole matrix. Here it is the x component of a unit axis,
        // which can never be -7, so a written matrix cannot be taken for filler.
        EXPECT_EQ(out[12 * i] != -7.0f, written) << s.names[i];
    }
    // A zero state poses nothing and reports nothing.
    auto zero = new_state();
    lin_chains_pose(zero.get(), out.data(), s.count());
    EXPECT_EQ(lin_chains_offsets(zero.get(), joints, positions, 8), 0);
    EXPECT_EQ(lin_chains_surface_invalid(nullptr), 0);
    EXPECT_EQ(lin_chains_surface_invalid(zero.get()), 0);
}

// ---- step ---------------------------------------------------------------------------

float distance3(const float* a, const float* b) {
    float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

TEST(LinChainsStep, PrimingAtRestReproducesTheAnimation) {
    for (uint32_t i = 0; i < lin_chain_preset_count(); ++i) {
        const lin_chain_preset_t* p = lin_chain_preset(lin_chain_preset_id(i));
        SCOPED_TRACE(p->name);
        auto b = bind_preset(p);
        ASSERT_EQ(b->result, 0);
        float root[16];
        identity_root(root);
        // A dt of 0 is accepted because the state is not primed yet. Simulated points start on
        // their animated targets, so the output has to reproduce the bind pose.
        lin_chains_step(b->state.get(), root, b->skeleton.bind.data(), b->skeleton.count(), 0.0f, nullptr);
        const lin_chains_state_t* st = b->state.get();
        EXPECT_EQ(st->primed, 1);
        // The warm-up is still at full length because no sub-step has run.
        EXPECT_EQ(st->warm_up, p->params.warm_up);
        for (int c = 0; c < st->chain_count; ++c) {
            for (int j = 0; j < st->joint_count[c]; ++j) {
                const float* anim = &b->skeleton.bind[12 * st->chain_joints[c][j]];
                for (int k = 0; k < 12; ++k) EXPECT_NEAR(st->output[c][j][k], anim[k], 1e-5f) << c << " " << j;
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(st->displacements[c][j][k], 0.0f, 1e-5f);
            }
        }
        // A second call with dt 0 changes nothing.
        std::vector<unsigned char> before((const unsigned char*)st, (const unsigned char*)st + sizeof(*st));
        lin_chains_step(b->state.get(), root, b->skeleton.bind.data(), b->skeleton.count(), 0.0f, nullptr);
        // Comparing the whole block also covers fields that no other check here looks at.
        EXPECT_EQ(memcmp(before.data(), st, sizeof(*st)), 0);
    }
}

TEST(LinChainsStep, InvalidInputIsANoOp) {
    auto b = bind_preset(lin_chain_preset_office());
    float root[16];
    identity_root(root);
    std::vector<float> anim;
    walk_pose(b->skeleton, 0.1f, &anim);
    lin_chains_state_t* st = b->state.get();
    const int n = b->skeleton.count();
    // One valid step first, because the rows with dt 0 and a negative dt depend on a primed state;
    // an unprimed one would accept dt 0 and prime.
    lin_chains_step(st, root, anim.data(), n, 1.0f / 60, nullptr);
    std::vector<unsigned char> before((const unsigned char*)st, (const unsigned char*)st + sizeof(*st));

    struct case_t {
        const char* what;
        int root_nan, anim_nan;  // index to poison, -1 none
        float dt;
        int joints;
        bool null_root, null_anim;
    };
    // Root element 13 is its height. 12 * 3 + 7 is the height of joint 3, and 12 * n - 1 is the
    // very last float, which shows that the scan for bad values runs to the end of the array.
    const case_t cases[] = {
        {"NaN root", 13, -1, 1.0f / 60, n, false, false},
        {"infinite root", 0, -1, 1.0f / 60, n, false, false},
        {"NaN animated matrix", -1, 12 * 3 + 7, 1.0f / 60, n, false, false},
        {"NaN in the last matrix", -1, 12 * n - 1, 1.0f / 60, n, false, false},
        {"NaN dt", -1, -1, NAN, n, false, false},
        {"zero dt when primed", -1, -1, 0.0f, n, false, false},
        {"negative dt when primed", -1, -1, -0.01f, n, false, false},
        {"joint count below the bound joints", -1, -1, 1.0f / 60, 5, false, false},
        {"null root", -1, -1, 1.0f / 60, n, true, false},
        {"null matrices", -1, -1, 1.0f / 60, n, false, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        float r[16];
        memcpy(r, root, sizeof(r));
        std::vector<float> a = anim;
        // Index 0 gets an infinity and other indices get a NaN, so both kinds of non-finite input
        // are covered.
        if (c.root_nan >= 0) r[c.root_nan] = c.root_nan == 0 ? INFINITY : NAN;
        if (c.anim_nan >= 0) a[c.anim_nan] = NAN;
        lin_chains_step(st, c.null_root ? nullptr : r, c.null_anim ? nullptr : a.data(), c.joints, c.dt, nullptr);
        // Input has to be rejected before anything is stored. A late check would leave a changed
        // accumulator or remembered root behind, and the comparison would fail.
        EXPECT_EQ(memcmp(before.data(), st, sizeof(*st)), 0);
    }
    // An unbound state is left alone too.
    auto zero = new_state();
    lin_chains_step(zero.get(), root, anim.data(), n, 1.0f / 60, nullptr);
    EXPECT_TRUE(state_is_zero(zero.get()));
    // A null state must return quietly; reaching the end of the test is the check.
    lin_chains_step(nullptr, root, anim.data(), n, 1.0f / 60, nullptr);
}

// Steps a bound office state with the walk for a while, then applies one more step.
void settle(bound_t* b, float* root, int frames) {
    std::vector<float> anim;
    // The first advance fills root, so frames has to be at least 1. On return root holds the last
    // pose that was stepped, which lets a caller build the next root relative to it.
    walker_t walker;
    for (int f = 0; f < frames; ++f) {
        float dt = 1.0f / 60;
        walker.advance(dt, root);
        walk_pose(b->skeleton, walker.time, &anim);
        lin_chains_step(b->state.get(), root, anim.data(), b->skeleton.count(), dt, nullptr);
    }
}

TEST(LinChainsStep, TeleportsReprime) {
    struct case_t {
        const char* what;
        float move, turn;
        bool reprimes;
    };
    // The cases lie on both sides of the office limits: 1.9 and 2.5 around 2 m, 0.9 and 1.1 around
    // 1.0472 rad. The negative turn shows that the size of the angle counts, not its sign.
    const case_t cases[] = {
        {"still", 0.0f, 0.0f, false},
        {"moved 1.9 m", 1.9f, 0.0f, false},
        {"moved 2.5 m", 2.5f, 0.0f, true},
        {"turned 0.9 rad", 0.0f, 0.9f, false},
        {"turned 1.1 rad", 0.0f, 1.1f, true},
        {"turned -1.1 rad", 0.0f, -1.1f, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = bind_preset(lin_chain_preset_office());
        float root[16];
        settle(b.get(), root, 60);
        lin_chains_state_t* st = b->state.get();
        // 60 frames are one second, well past the 0.1 s warm-up, so a positive value after the
        // next step can come only from a new prime.
        ASSERT_LE(st->warm_up, 0.0f);
        // The root is a column-major 4x4 matrix. Elements 8 to 10 are its z axis, (sin yaw, 0, cos
        // yaw), so atan2f gives back the heading.
        float yaw = atan2f(root[8], root[10]) + c.turn;
        float moved[16];
        identity_root(moved, root[12] + c.move, root[13], root[14], yaw);
        lin_chains_step(st, moved, b->skeleton.bind.data(), b->skeleton.count(), 1.0f / 60, nullptr);
        // A prime restarts the warm-up, which the step's sub-steps then count down.
        EXPECT_EQ(st->warm_up > 0.05f, c.reprimes);
        // A prime has no earlier root to take a difference from. Otherwise a jump of 2.5 m in 1/60
        // s would enter the simulation as 150 m/s.
        if (c.reprimes) {
            EXPECT_EQ(st->root_velocity[0], 0.0f);
            EXPECT_EQ(st->yaw_rate, 0.0f);
        }
    }
}

TEST(LinChainsStep, SubStepScheduling) {
    struct case_t {
        float dt;
        float warm_up_after;  // 0.1 minus L per sub-step
        float accumulator_max;
    };
    // Length of one sub-step. 1/60 s is four of them, and 1 s would be 240.
    const float L = 1.0f / 240.0f;
    const case_t cases[] = {
        {0.001f, 0.1f, 0.0011f},           // no sub-step: the accumulator keeps dt
        {1.0f / 60, 0.1f - 3 * L, L},       // three or four sub-steps
        {1.0f, 0.1f - 16 * L, L},           // capped at 16, the rest dropped
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.dt);
        auto b = bind_preset(lin_chain_preset_office());
        float root[16];
        identity_root(root);
        lin_chains_state_t* st = b->state.get();
        // Primes first, so that the warm-up starts at 0.1 and the second call is measured alone.
        lin_chains_step(st, root, b->skeleton.bind.data(), b->skeleton.count(), 0.0f, nullptr);
        lin_chains_step(st, root, b->skeleton.bind.data(), b->skeleton.count(), c.dt, nullptr);
        // Less than one sub-step may be left over. After the 1 s call this shows that the time
        // beyond the 16 sub-steps was dropped, not saved for the next call.
        EXPECT_LT(st->accumulator, c.accumulator_max);
        EXPECT_GE(st->accumulator, 0.0f);
        // 1/60 s equals four sub-steps on paper, but float rounding can leave the fourth just
        // short. Both outcomes pass: 0.1 - 4/240 = 0.0833 and 0.1 - 3/240 = 0.0875.
        if (c.dt == 1.0f / 60) {
            EXPECT_TRUE(fabsf(st->warm_up - (0.1f - 4 * L)) < 1e-5f || fabsf(st->warm_up - c.warm_up_after) < 1e-5f);
        } else {
            EXPECT_NEAR(st->warm_up, c.warm_up_after, 1e-5f);
        }
        if (c.dt == 0.001f) {
            // 0.001 s is shorter than a sub-step of about 0.00417 s, so the time is carried over
            // to the next call.
            EXPECT_FLOAT_EQ(st->accumulator, 0.001f);
        }
    }
}

TEST(LinChainsStep, RestOnTargetsStaysOnTargets) {
    auto b = bind_preset(lin_chain_preset_office());
    float root[16];
    // A root away from the origin and turned, so an error in converting between world and model
    // space would show up as drift over the two seconds.
    identity_root(root, 3.0f, 0.0f, -2.0f, 0.7f);
    lin_chains_state_t* st = b->state.get();
    for (int f = 0; f < 120; ++f)
        lin_chains_step(st, root, b->skeleton.bind.data(), b->skeleton.count(), f == 0 ? 0.0f : 1.0f / 60, nullptr);
    for (int c = 0; c < st->chain_count; ++c)
        for (int j = 0; j < st->joint_count[c]; ++j)
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(st->offset[c][j][k], 0.0f, 1e-5f);
                EXPECT_NEAR(st->velocity[c][j][k], 0.0f, 1e-4f);
                EXPECT_NEAR(st->displacements[c][j][k], 0.0f, 1e-5f);
            }
}

TEST(LinChainsStep, GravitySagsOnlyChainsWithGravity) {
    // Tilt the parent about z: a chain with gravity scale 0.6 swings toward world
    // down, the same chain with gravity scale 0 stays on its target.
    for (float gravity : {0.0f, 0.6f}) {
        SCOPED_TRACE(gravity);
        auto p = small_preset();
        p->chain_count = 1;
        p->chains[0].gravity_scale = gravity;
        // Limits of 1.2 rad are wider than the 0.5 rad tilt, so gravity and not a limit decides
        // where the chain comes to rest.
        p->chains[0].limit_side = p->chains[0].limit_toward = p->chains[0].limit_away = 1.2f;
        skeleton_t s = small_skeleton();
        auto st = new_state();
        ASSERT_EQ(lin_chains_bind(st.get(), p.get(), resolve_name, &s, s.bind.data(), s.count()), 0);
        std::vector<float> anim = s.bind;
        float r[9];
        const float tilt = 0.5f;
        // Turns the hanging segment toward +x: its tip moves sideways by sin(0.5) x 0.4, about
        // 0.19 m.
        const float rz[9] = {cosf(tilt), -sinf(tilt), 0, sinf(tilt), cosf(tilt), 0, 0, 0, 1};
        memcpy(r, rz, sizeof(r));
        float centre[3] = {0, 1.0f, 0};
        // Hips and J0 turn about the same point as one rigid piece. Turning Hips alone would not
        // carry J0 along, because the matrices are in model space.
        rotate_joint(&anim[12 * s.find("Hips")], centre, r);
        rotate_joint(&anim[12 * s.find("J0")], centre, r);
        float root[16];
        identity_root(root);
        for (int f = 0; f < 240; ++f)
            lin_chains_step(st.get(), root, anim.data(), s.count(), f == 0 ? 0.0f : 1.0f / 60, nullptr);
        // The simulated end lies nearer to straight below the joint than the animated one.
        const float* j0 = &anim[12 * s.find("J0")];
        float animated_x = j0[3] + sinf(tilt) * 0.4f;  // tilted tip
        float simulated_x = animated_x + st->displacements[0][0][0];
        // The sag has to exceed 0.01 m, so rounding noise cannot pass for an effect of gravity.
        if (gravity == 0.0f) EXPECT_NEAR(st->displacements[0][0][0], 0.0f, 1e-5f);
        else EXPECT_LT(fabsf(simulated_x - j0[3]), fabsf(animated_x - j0[3]) - 0.01f);
    }
}

TEST(LinChainsStep, SwingLimitClampsWithinOneSubStep) {
    auto p = small_preset();
    p->chain_count = 1;
    skeleton_t s = small_skeleton();
    auto st = new_state();
    ASSERT_EQ(lin_chains_bind(st.get(), p.get(), resolve_name, &s, s.bind.data(), s.count()), 0);
    float root[16];
    identity_root(root);
    lin_chains_step(st.get(), root, s.bind.data(), s.count(), 0.0f, nullptr);
    // Swing the end 1.0 rad toward the rest axis (+z) about the joint.
    const float rest = 0.4f, swing = 1.0f;
    // The target of the segment's end is the bind tip, and the stored offset is measured from it.
    const float target[3] = {0, 0.5f, 0};
    const float swung[3] = {0, 0.9f - rest * cosf(swing), rest * sinf(swing)};
    // Writing the offset directly puts the end at 1.0 rad, beyond limit_toward of 0.68068, without
    // having to build up the motion that would take it there.
    for (int k = 0; k < 3; ++k) st->offset[0][0][k] = swung[k] - target[k];
    // The time of exactly one sub-step, so the clamp cannot be spread over several.
    lin_chains_step(st.get(), root, s.bind.data(), s.count(), 1.0f / 240.0f, nullptr);
    float point[3];
    for (int k = 0; k < 3; ++k) point[k] = target[k] + st->offset[0][0][k];
    // Angle from straight down toward +z, seen from the joint at height 0.9. The end has to land
    // on the limit itself, not just somewhere below it.
    float angle = atan2f(point[2], 0.9f - point[1]);
    EXPECT_NEAR(angle, 0.68068f, 1e-4f);
    const float joint[3] = {0, 0.9f, 0};
    // The clamp turns the segment about its joint. Simply pulling the point back in a straight
    // line would shorten it.
    EXPECT_NEAR(distance3(point, joint), rest, 1e-5f);
}

TEST(LinChainsStep, CollidersPushAtMostThePushLimitPerPass) {
    auto p = small_preset();
    p->chain_count = 1;
    p->chains[0].collider_mask = 1;
    // With no radius on the chain, the penetration is measured against the sphere's 0.2 m alone:
    // the end is 0.15 m from the centre, so 0.05 m deep.
    p->chains[0].radius = 0.0f;
    // Wide limits keep the swing clamp from taking part in the movement that is measured.
    p->chains[0].limit_toward = p->chains[0].limit_away = p->chains[0].limit_side = 1.5f;
    p->chains[0].frequency[0] = p->chains[0].frequency[1] = 0.0f;  // springs at their floor
    p->chains[0].damping[0] = p->chains[0].damping[1] = 0.0f;
    p->collider_count = 1;
    p->colliders[0].bone_a = "Knee";  // a sphere around the chain's end
    p->colliders[0].radius_a = 0.2f;
    const float off[3] = {0.05f, 0.0f, 0.0f};  // centre (0.15, 0.5, 0) with the knee at (0.1, 0.5, 0)
    memcpy(p->colliders[0].offset_a, off, sizeof(off));
    skeleton_t s = small_skeleton();
    auto st = new_state();
    ASSERT_EQ(lin_chains_bind(st.get(), p.get(), resolve_name, &s, s.bind.data(), s.count()), 0);
    float root[16];
    identity_root(root);
    lin_chains_step(st.get(), root, s.bind.data(), s.count(), 0.0f, nullptr);
    // Room for one sub-step, so the push of a single sub-step can be measured.
    lin_chains_step(st.get(), root, s.bind.data(), s.count(), 1.0f / 240.0f, nullptr);
    // The end started 0.05 m inside the sphere; two passes move it at most 2 x 0.00625 m.
    float moved = sqrtf(st->offset[0][0][0] * st->offset[0][0][0] + st->offset[0][0][1] * st->offset[0][0][1] +
                        st->offset[0][0][2] * st->offset[0][0][2]);
    EXPECT_GT(moved, 0.005f);
    // The push rate of 3 allows 3 / 240 = 0.0125 m in a sub-step, half of it in each of two
    // passes. The end is therefore still inside the sphere afterwards; a deep overlap is resolved
    // over several sub-steps and not in one jump.
    EXPECT_LE(moved, 2 * 3.0f * (1.0f / 240.0f) * 0.5f + 1e-4f);
    EXPECT_LT(st->offset[0][0][0], 0.0f);  // away from the sphere's centre
}

TEST(LinChainsStep, GroupWeightZeroFollowsTheAnimation) {
    auto b = bind_preset(lin_chain_preset_office());
    auto all = bind_preset(lin_chain_preset_office());
    // Receives the same input as the state stepped with null weights, to show that null means a
    // weight of 1 for each group.
    auto explicit_ones = bind_preset(lin_chain_preset_office());
    // Indexed by the chain's group: group 0 stays simulated, while groups 1 and 2 have to follow
    // the animation.
    const lin_chains_group_weights weights = {{1.0f, 0.0f, 0.0f, 1.0f}};
    const lin_chains_group_weights ones = {{1.0f, 1.0f, 1.0f, 1.0f}};
    std::vector<float> anim;
    walker_t walker;
    float root[16];
    float breast_motion = 0.0f;
    for (int f = 0; f < 90; ++f) {
        float dt = frame_dt(f);
        walker.advance(dt, root);
        walk_pose(b->skeleton, walker.time, &anim);
        lin_chains_step(b->state.get(), root, anim.data(), b->skeleton.count(), dt, &weights);
        lin_chains_step(all->state.get(), root, anim.data(), all->skeleton.count(), dt, nullptr);
        lin_chains_step(explicit_ones->state.get(), root, anim.data(), explicit_ones->skeleton.count(), dt, &ones);
        const lin_chains_state_t* st = b->state.get();
        for (int c = 2; c < st->chain_count; ++c)  // skirts and peplums: groups 1 and 2
            for (int k = 0; k < 3; ++k) ASSERT_NEAR(st->displacements[c][0][k], 0.0f, 1e-5f) << f << " " << c;
        // Records that group 0 moves. Without it the test would also pass if the weights switched
        // off the whole simulation.
        breast_motion = fmaxf(breast_motion, fabsf(st->displacements[0][0][1]));
    }
    EXPECT_GT(breast_motion, 1e-4f);
    // Byte equality after 90 uneven frames: even a difference in the last bit of one weight would
    // have grown visible.
    EXPECT_EQ(memcmp(all->state.get(), explicit_ones->state.get(), sizeof(lin_chains_state_t)), 0);
}

TEST(LinChainsStep, BlendSharesTheSimulatedMotion) {
    // The same motion with blend 0.15 and 1: the first moves about 15% as far.
    float displacement[2] = {0, 0};
    const float blends[2] = {0.15f, 1.0f};
    for (int i = 0; i < 2; ++i) {
        auto p = small_preset();
        p->chain_count = 1;
        p->chains[0].blend = blends[i];
        // Gravity is zero and the pose stands still, so the root's movement is what drives the
        // chain.
        p->chains[0].root_inertia = 1.0f;
        skeleton_t s = small_skeleton();
        auto st = new_state();
        ASSERT_EQ(lin_chains_bind(st.get(), p.get(), resolve_name, &s, s.bind.data(), s.count()), 0);
        float root[16];
        identity_root(root);
        lin_chains_step(st.get(), root, s.bind.data(), s.count(), 0.0f, nullptr);
        for (int f = 1; f <= 20; ++f) {  // the root accelerates sideways
            // The position grows with the square of the frame, so the root accelerates steadily.
            // The largest single move is 0.002 x (400 - 361) = 0.078 m, far from the 2 m that
            // would count as a teleport and wipe out the motion.
            identity_root(root, 0.002f * f * f, 0, 0);
            lin_chains_step(st.get(), root, s.bind.data(), s.count(), 1.0f / 60, nullptr);
        }
        displacement[i] = st->displacements[0][0][0];
    }
    // Also guards the division below against a displacement near zero.
    EXPECT_GT(fabsf(displacement[1]), 1e-3f);
    // Accepts a ratio from 0.135 to 0.165.
    EXPECT_NEAR(displacement[0] / displacement[1], 0.15f, 0.015f);
}

TEST(LinChainsStep, InvalidLinksAreSkipped) {
    auto with_links = small_preset();
    with_links->link_count = 3;
    // Each link breaks another bound: a negative index, the capacity of 48, and index 2, which
    // fits the array but not this preset's two chains.
    with_links->links[0] = {-1, 0, 0.5f};
    with_links->links[1] = {0, 48, 0.5f};
    with_links->links[2] = {1, 2, 0.5f};  // chain 2 is beyond the chain count
    auto without = small_preset();
    skeleton_t s = small_skeleton();
    auto a = new_state();
    auto b = new_state();
    ASSERT_EQ(lin_chains_bind(a.get(), with_links.get(), resolve_name, &s, s.bind.data(), s.count()), 0);
    ASSERT_EQ(lin_chains_bind(b.get(), without.get(), resolve_name, &s, s.bind.data(), s.count()), 0);
    walker_t walker;
    float root[16];
    std::vector<float> anim = s.bind;
    for (int f = 0; f < 60; ++f) {
        walker.advance(1.0f / 60, root);
        lin_chains_step(a.get(), root, anim.data(), s.count(), 1.0f / 60, nullptr);
        lin_chains_step(b.get(), root, anim.data(), s.count(), 1.0f / 60, nullptr);
    }
    // Just these arrays are compared, because the states point at different presets and so cannot
    // be equal as whole blocks.
    EXPECT_EQ(memcmp(a->offset, b->offset, sizeof(a->offset)), 0);
    EXPECT_EQ(memcmp(a->output, b->output, sizeof(a->output)), 0);
}

TEST(LinChainsStep, NonFiniteDynamicsReprime) {
    auto b = bind_preset(lin_chain_preset_office());
    float root[16];
    settle(b.get(), root, 30);
    lin_chains_state_t* st = b->state.get();
    // Written straight into the state, since valid input offers no direct way to produce a NaN
    // here.
    st->velocity[1][0][2] = NAN;
    lin_chains_step(st, root, b->skeleton.bind.data(), b->skeleton.count(), 1.0f / 60, nullptr);
    // The step that meets the NaN clears the primed flag but still hands out finite matrices, so
    // no broken pose reaches the caller. The next step then primes.
    EXPECT_EQ(st->primed, 0);
    for (int c = 0; c < st->chain_count; ++c)
        for (int k = 0; k < 12; ++k) EXPECT_TRUE(isfinite(st->output[c][0][k]));
    lin_chains_step(st, root, b->skeleton.bind.data(), b->skeleton.count(), 1.0f / 60, nullptr);
    EXPECT_EQ(st->primed, 1);

    // A NaN in the accumulator is handled within the same call: primed is 1 again on return, and
    // the restarted warm-up shows that it was set anew.
    st->accumulator = NAN;
    lin_chains_step(st, root, b->skeleton.bind.data(), b->skeleton.count(), 1.0f / 60, nullptr);
    EXPECT_EQ(st->primed, 1);
    EXPECT_TRUE(isfinite(st->accumulator));
    EXPECT_GT(st->warm_up, 0.05f);  // it primed again

    // A reset drops the motion but keeps the binding, so the state can be stepped again without
    // another bind.
    lin_chains_reset(st);
    EXPECT_EQ(st->primed, 0);
    EXPECT_EQ(st->bound, 1);
}

// World height of a model-space point under the root.
float world_height(const float* root, const float* p) {
    // Second row of the column-major root matrix, applied to a point.
    return root[1] * p[0] + root[5] * p[1] + root[9] * p[2] + root[13];
}

// The simulated end of segment j: its animated end plus the reported displacement.
void segment_end(const lin_chains_state_t* st, const float* anim, int c, int j, float* end) {
    // An inner segment ends where the next joint starts, so the translation of the next animated
    // matrix is its animated end.
    if (j + 1 < st->joint_count[c]) {
        const float* next = &anim[12 * st->chain_joints[c][j + 1]];
        for (int k = 0; k < 3; ++k) end[k] = next[4 * k + 3] + st->displacements[c][j][k];
        return;
    }
    const float* last = &anim[12 * st->chain_joints[c][j]];
    float scale[3];
    // The last segment has no following joint, so its end comes from the tip offset in the joint's
    // own axes. The columns are divided by their lengths because that offset is already in model
    // units, and a scaled joint would otherwise stretch it.
    for (int m = 0; m < 3; ++m)
        scale[m] = sqrtf(last[m] * last[m] + last[4 + m] * last[4 + m] + last[8 + m] * last[8 + m]);
    for (int k = 0; k < 3; ++k) {
        float tip = last[4 * k + 3];
        for (int m = 0; m < 3; ++m) tip += last[4 * k + m] / scale[m] * st->tip_offset[c][m];
        end[k] = tip + st->displacements[c][j][k];
    }
}

TEST(LinChainsStep, GroundIsNeverUndercut) {
    struct case_t {
        const char* preset;
        bool set_ground;
        float ground;
    };
    const case_t cases[] = {
        {"lin_gala_a", true, 0.5f},   // above the hem: every end is lifted
        {"lin_peony", true, 0.45f},
        {"lin_gala_a", false, 0.0f},  // the root's height
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.preset) + " " + std::to_string(c.ground));
        const lin_chain_preset_t* p = lin_chain_preset(c.preset);
        auto b = bind_preset(p);
        lin_chains_state_t* st = b->state.get();
        // The rows that skip this call rely on the preset's own ground setting, which takes the
        // root's height. The walker keeps it at 0.
        if (c.set_ground) lin_chains_set_ground(st, c.ground);
        std::vector<float> anim;
        walker_t walker;
        float root[16];
        for (int f = 0; f < 120; ++f) {
            float dt = frame_dt(f);
            walker.advance(dt, root);
            walk_pose(b->skeleton, walker.time, &anim);
            lin_chains_step(st, root, anim.data(), b->skeleton.count(), dt, nullptr);
            for (int ch = 0; ch < st->chain_count; ++ch) {
                const lin_chain_def_t& d = p->chains[ch];
                for (int j = 0; j < st->joint_count[ch]; ++j) {
                    float end[3];
                    segment_end(st, anim.data(), ch, j, end);
                    // A radius scale of 0 stands for 1, so a preset need not fill in the array.
                    // The limit scale below follows the same rule.
                    float rho = d.radius * (d.radius_scale[j] > 0 ? d.radius_scale[j] : 1.0f);
                    // Checked after each frame and on the output, not on the internal points, so
                    // interpolation between sub-steps has to respect the ground as well. The
                    // surface of the segment's end has to clear it, hence the added radius.
                    ASSERT_GE(world_height(root, end), c.ground + rho - 1e-4f) << f << " " << d.name << " " << j;
                }
            }
        }
    }
}

TEST(LinChainsStep, SubStepsEndAboveTheGround) {
    // With a still root and pose the targets do not move between sub-steps, so
    // target plus offset is exactly where the last sub-step left each point.
    const lin_chain_preset_t* p = lin_chain_preset_gala_a();
    auto b = bind_preset(p);
    lin_chains_state_t* st = b->state.get();
    const float ground = 0.4f;
    lin_chains_set_ground(st, ground);
    float root[16];
    identity_root(root);
    for (int f = 0; f < 30; ++f)
        lin_chains_step(st, root, b->skeleton.bind.data(), b->skeleton.count(), f == 0 ? 0.0f : 1.0f / 60, nullptr);
    int lifted = 0;
    for (int c = 0; c < st->chain_count; ++c) {
        const lin_chain_def_t& d = p->chains[c];
        for (int j = 0; j < st->joint_count[c]; ++j) {
            // prev_targets holds one more point than there are segments: entry 0 is the chain's
            // start, and entry j + 1 is the end of segment j, to which offset[j] belongs. The root
            // is the identity, so model height equals world height.
            float y = st->prev_targets[c][j + 1][1] + st->offset[c][j][1];
            float rho = d.radius * (d.radius_scale[j] > 0 ? d.radius_scale[j] : 1.0f);
            EXPECT_GE(y, ground + rho - 1e-5f) << d.name << " " << j;
            if (st->prev_targets[c][j + 1][1] < ground) ++lifted;
        }
    }
    EXPECT_GT(lifted, 0);  // the hem did start below the ground
}

// ---- a long walk ----------------------------------------------------------------------

struct f3 {
    float x, y, z;
};
f3 sub(const float* a, const float* b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dotf(f3 a, f3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Divides by the length, so the vector must not be zero.
f3 unit(f3 a) {
    float l = sqrtf(dotf(a, a));
    return {a.x / l, a.y / l, a.z / l};
}
f3 crossf(f3 a, f3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

TEST(LinChainsStep, LongWalkStaysFiniteAndInsideTheLimits) {
    // The output interpolates between sub-steps, so the limits get a small slack.
    const float slack = 0.12f;
    for (uint32_t i = 0; i < lin_chain_preset_count(); ++i) {
        const lin_chain_preset_t* p = lin_chain_preset(lin_chain_preset_id(i));
        SCOPED_TRACE(p->name);
        auto b = bind_preset(p);
        ASSERT_EQ(b->result, 0);
        lin_chains_state_t* st = b->state.get();
        std::vector<float> anim;
        walker_t walker;
        float root[16];
        float largest_motion = 0.0f;
        for (int f = 0; f < 600; ++f) {
            // The uneven times include the 0.09 s hitches, so sub-steps are also dropped during
            // the walk.
            float dt = frame_dt(f);
            walker.advance(dt, root);
            walk_pose(b->skeleton, walker.time, &anim);
            lin_chains_step(st, root, anim.data(), b->skeleton.count(), dt, nullptr);
            // Dynamics that stop being finite would clear this flag, so it reveals trouble that
            // the next prime would hide.
            ASSERT_EQ(st->primed, 1) << f;
            for (int c = 0; c < st->chain_count; ++c) {
                const lin_chain_def_t& d = p->chains[c];
                const float* parent = &anim[12 * st->parent_joint[c]];
                for (int j = 0; j < st->joint_count[c]; ++j) {
                    for (int k = 0; k < 12; ++k) ASSERT_TRUE(isfinite(st->output[c][j][k])) << f;
                    float start[3] = {st->output[c][j][3], st->output[c][j][7], st->output[c][j][11]};
                    float end[3];
                    segment_end(st, anim.data(), c, j, end);
                    float rest = st->rest_lengths[c][j];
                    // A segment may turn but not stretch. The tolerance is relative: 0.4 mm for a
                    // segment of 0.4 m.
                    ASSERT_NEAR(distance3(start, end), rest, rest * 1e-3f) << f << " " << d.name << " " << j;
                    largest_motion = fmaxf(largest_motion, sqrtf(st->displacements[c][j][0] * st->displacements[c][j][0] +
                                                                 st->displacements[c][j][2] * st->displacements[c][j][2]));
                    // With a blend below 1 the output lies between simulation and animation, so
                    // its angle is not the one that the limits hold. The assistant's bow chain
                    // with 0.15 is such a case.
                    if (d.blend < 1.0f) continue;
                    // Swing against the hang direction, as the constraints measure it.
                    f3 h = unit(sub(st->prev_hang_targets[c][j + 1], st->prev_hang_targets[c][j]));
                    f3 axis_model = {0, 0, 0};
                    // Brings the rest axis from the parent's axes into model space. Normalising
                    // the columns takes out the parent's scale, as the binding did in the other
                    // direction.
                    for (int m = 0; m < 3; ++m) {
                        f3 col = unit({parent[m], parent[4 + m], parent[8 + m]});
                        axis_model = {axis_model.x + col.x * st->axis_in_parent[c][m],
                                      axis_model.y + col.y * st->axis_in_parent[c][m],
                                      axis_model.z + col.z * st->axis_in_parent[c][m]};
                    }
                    // Removes the part of the rest axis that runs along the hang direction. What
                    // remains is perpendicular to it, so h, ia and ka form a right-angled frame
                    // and the two swing angles can be measured separately.
                    float along = dotf(axis_model, h);
                    f3 ia = unit({axis_model.x - h.x * along, axis_model.y - h.y * along, axis_model.z - h.z * along});
                    f3 ka = crossf(h, ia);
                    f3 dir = unit(sub(end, start));
                    float lam = d.limit_scale[j] > 0 ? d.limit_scale[j] : 1.0f;
                    // alpha is positive toward the rest axis and negative away from it, and beta
                    // is the sideways swing. Both are 0 when the segment points along the hang
                    // direction.
                    float alpha = atan2f(dotf(dir, ia), dotf(dir, h));
                    float beta = atan2f(dotf(dir, ka), dotf(dir, h));
                    ASSERT_LE(alpha, lam * d.limit_toward + slack) << f << " " << d.name << " " << j;
                    // The two directions have separate limits, so one check on the absolute value
                    // of alpha would be wrong. For a limit of 0.13963 at scale 1, the slack makes
                    // the bound about 0.26 rad.
                    ASSERT_GE(alpha, -lam * d.limit_away - slack) << f << " " << d.name << " " << j;
                    ASSERT_LE(fabsf(beta), lam * d.limit_side + slack) << f << " " << d.name << " " << j;
                }
            }
        }
        EXPECT_GT(largest_motion, 1e-3f);  // the walk did move the chains
    }
}

}  // namespace
