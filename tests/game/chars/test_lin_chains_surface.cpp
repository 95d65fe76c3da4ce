#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/chars/lin_chains.h"
#include "game/chars/lin_chains_internal.h"
#include "tests/game/chars/lin_chains_skirt.h"

using namespace skirt_fixture;

namespace {

constexpr int k_ring = 8;
constexpr float k_pi = 3.14159265f;

const char* const k_joint_names[k_ring][3] = {
    {"P0_0", "P0_1", "P0_2"}, {"P1_0", "P1_1", "P1_2"}, {"P2_0", "P2_1", "P2_2"}, {"P3_0", "P3_1", "P3_2"},
    {"P4_0", "P4_1", "P4_2"}, {"P5_0", "P5_1", "P5_2"}, {"P6_0", "P6_1", "P6_2"}, {"P7_0", "P7_1", "P7_2"},
};

// Eight skirt panels of three joints round her hips, linked in a ring; the two
// thigh capsules are there for the surface only (the chains ignore them).
std::unique_ptr<lin_chain_preset_t> skirt_preset() {
    auto p = std::make_unique<lin_chain_preset_t>();
    p->name = "skirt";
    p->chain_count = k_ring;
    for (int c = 0; c < k_ring; ++c) {
        lin_chain_def_t& d = p->chains[c];
        float a = 2.0f * k_pi * (float)c / (float)k_ring;
        d.name = k_joint_names[c][0];
        d.parent = "mixamorig:Hips";
        for (int j = 0; j < 3; ++j) d.joints[j] = k_joint_names[c][j];
        const float tip[3] = {0.26f * sinf(a), 0.45f, 0.26f * cosf(a)};
        const float axis[3] = {sinf(a), 0.0f, cosf(a)};
        memcpy(d.bind_tip, tip, sizeof(tip));
        memcpy(d.rest_axis, axis, sizeof(axis));
        d.group = 1;
        d.side = sinf(a) > 0.01f ? 1.0f : (sinf(a) < -0.01f ? -1.0f : 0.0f);
        d.frequency[0] = d.frequency[1] = 3.0f;
        d.damping[0] = d.damping[1] = 0.8f;
        d.limit_toward = 1.0f;
        d.limit_away = 0.3f;
        d.limit_side = 0.5f;
        d.radius = 0.01f;
        d.blend = 1.0f;
    }
    const lin_chain_collider_t thigh_l = {"mixamorig:LeftUpLeg", "mixamorig:LeftLeg", 0.07f, 0.06f, {}, {}, 0, 0, 0, 0};
    const lin_chain_collider_t thigh_r = {"mixamorig:RightUpLeg", "mixamorig:RightLeg", 0.07f, 0.06f, {}, {}, 0, 0, 0, 0};
    p->colliders[0] = thigh_l;
    p->colliders[1] = thigh_r;
    p->collider_count = 2;
    for (int c = 0; c < k_ring; ++c) p->links[c] = {c, (c + 1) % k_ring, 0.1f};
    p->link_count = k_ring;
    p->params = {240.0f, 16, 4.0f, 2.0f, 1.0472f, 0.1f, 0, 3.0f};
    return p;
}

skirt_desc_t skirt_desc(float feedback) {
    skirt_desc_t d;
    d.ring = k_ring;
    d.columns = 32;
    d.rows = 10;
    d.collider_mask = 0x3;
    d.values = {nullptr, 0, 32, 0.005f, 0.26f, 0.75f, 12.0f, nullptr, 0, feedback};
    return d;
}

// A preset with its skirt, the skeleton and a bound state.
struct rig_t {
    std::unique_ptr<lin_chain_preset_t> preset = skirt_preset();
    skeleton_t skeleton;
    skirt_t skirt;
    std::unique_ptr<lin_chains_state_t> state = std::make_unique<lin_chains_state_t>();
    int32_t result = -1;

    explicit rig_t(float feedback = 0.0f, bool with_surface = true) {
        skeleton = skeleton_for(preset.get(), 0, k_ring, 0.9f, 0.2f);
        skirt = build_skirt(skeleton, preset.get(), skirt_desc(feedback));
        if (with_surface) preset->surface = &skirt.surface;
    }
    int32_t bind() {
        result = lin_chains_bind(state.get(), preset.get(), resolve_name, &skeleton, skeleton.bind.data(),
                                 skeleton.count());
        return result;
    }
    void step(const std::vector<float>& anim, float dt) {
        float root[16];
        identity_root(root);
        lin_chains_step(state.get(), root, anim.data(), skeleton.count(), dt, nullptr);
    }
};

// How deep a model-space point lies inside the left thigh (with thickness).
float thigh_depth(const skeleton_t& s, const std::vector<float>& anim, const float* p, float thickness) {
    const float* a = &anim[12 * s.find("mixamorig:LeftUpLeg")];
    const float* b = &anim[12 * s.find("mixamorig:LeftLeg")];
    float A[3] = {a[3], a[7], a[11]}, AB[3] = {b[3] - a[3], b[7] - a[7], b[11] - a[11]};
    float ap[3] = {p[0] - A[0], p[1] - A[1], p[2] - A[2]};
    float t = (ap[0] * AB[0] + ap[1] * AB[1] + ap[2] * AB[2]) / (AB[0] * AB[0] + AB[1] * AB[1] + AB[2] * AB[2]);
    t = fminf(fmaxf(t, 0.0f), 1.0f);
    float d[3] = {ap[0] - AB[0] * t, ap[1] - AB[1] * t, ap[2] - AB[2] * t};
    float dist = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    return 0.07f + t * (0.06f - 0.07f) + thickness - dist;
}

// ---- binding -----------------------------------------------------------------------

TEST(LinChainsSurfaceBind, AcceptsAndRejects) {
    struct case_t {
        const char* what;
        std::function<void(skirt_t*, lin_chain_preset_t*)> edit;
        bool accepted;
    };
    const case_t cases[] = {
        {"as built", [](skirt_t*, lin_chain_preset_t*) {}, true},
        {"weights summing to 0.99995",
         [](skirt_t* s, lin_chain_preset_t*) {
             s->vertices[40].weights[0] = 0.99995f;
             for (int i = 1; i < 4; ++i) s->vertices[40].weights[i] = 0.0f;
         },
         true},
        {"weights summing to 0.9998",
         [](skirt_t* s, lin_chain_preset_t*) {
             s->vertices[40].weights[0] = 0.9998f;
             for (int i = 1; i < 4; ++i) s->vertices[40].weights[i] = 0.0f;
         },
         false},
        {"reversed winding", [](skirt_t* s, lin_chain_preset_t*) { std::swap(s->triangles[30], s->triangles[31]); },
         false},
        {"index equal to the vertex count",
         [](skirt_t* s, lin_chain_preset_t*) { s->triangles[5] = (uint16_t)s->vertices.size(); }, false},
        {"4096 vertices",
         [](skirt_t* s, lin_chain_preset_t*) {
             while (s->vertices.size() < 4096) s->vertices.push_back(s->vertices[s->vertices.size() % 320]);
         },
         true},
        {"4097 vertices",
         [](skirt_t* s, lin_chain_preset_t*) {
             while (s->vertices.size() < 4097) s->vertices.push_back(s->vertices[s->vertices.size() % 320]);
         },
         false},
        {"8192 triangles",
         [](skirt_t* s, lin_chain_preset_t*) {
             for (size_t i = 0; s->triangles.size() < 3 * 8192; ++i) s->triangles.push_back(s->triangles[i]);
         },
         true},
        {"8193 triangles",
         [](skirt_t* s, lin_chain_preset_t*) {
             for (size_t i = 0; s->triangles.size() < 3 * 8193; ++i) s->triangles.push_back(s->triangles[i]);
         },
         false},
        {"no vertex array", [](skirt_t* s, lin_chain_preset_t*) { s->vertices.clear(); }, false},
        {"negative weight",
         [](skirt_t* s, lin_chain_preset_t*) {
             s->vertices[0].weights[0] = 1.1f;
             s->vertices[0].weights[1] = -0.1f;
             s->vertices[0].bones[1] = "P0_1";
         },
         false},
        {"unknown bone", [](skirt_t* s, lin_chain_preset_t*) { s->vertices[7].bones[0] = "NoSuchBone"; }, false},
        {"zero normal",
         [](skirt_t* s, lin_chain_preset_t*) { memset(s->vertices[3].normal, 0, sizeof(s->vertices[3].normal)); },
         false},
        {"NaN position", [](skirt_t* s, lin_chain_preset_t*) { s->vertices[3].position[1] = NAN; }, false},
        {"feedback above 1", [](skirt_t* s, lin_chain_preset_t*) { s->surface.feedback = 1.5f; }, false},
        {"NaN feedback", [](skirt_t* s, lin_chain_preset_t*) { s->surface.feedback = NAN; }, false},
        {"zero maximum displacement", [](skirt_t* s, lin_chain_preset_t*) { s->surface.max_displacement = 0; }, false},
        {"zero maximum stretch", [](skirt_t* s, lin_chain_preset_t*) { s->surface.max_stretch = 0; }, false},
        {"negative thickness", [](skirt_t* s, lin_chain_preset_t*) { s->surface.thickness = -0.001f; }, false},
        {"infinite decay", [](skirt_t* s, lin_chain_preset_t*) { s->surface.decay_rate = INFINITY; }, false},
        {"negative collider surface radius",
         [](skirt_t*, lin_chain_preset_t* p) { p->colliders[1].surface_radius_b = -0.01f; }, false},
        {"triangles without indices", [](skirt_t* s, lin_chain_preset_t*) { s->triangles.clear(); s->surface.triangle_count = 3; },
         false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        rig_t rig;
        c.edit(&rig.skirt, rig.preset.get());
        uint32_t triangle_count = rig.skirt.surface.triangle_count;
        rig.skirt.finish();
        if (rig.skirt.triangles.empty()) rig.skirt.surface.triangle_count = triangle_count;
        if (rig.skirt.vertices.empty()) rig.skirt.surface.vertices = nullptr;
        EXPECT_EQ(rig.bind(), c.accepted ? 0 : 1);
        EXPECT_EQ(rig.state->bound, 1);
        EXPECT_EQ(rig.state->surface_vertex_count, c.accepted ? (int32_t)rig.skirt.vertices.size() : 0);
        EXPECT_EQ(rig.state->surface_invalid, 0);
        if (!c.accepted) {
            // A rejected surface stays off: steps run as without one.
            rig.step(rig.skeleton.bind, 0.0f);
            EXPECT_EQ(rig.state->surface_vertices, 0);
            EXPECT_EQ(rig.state->surface_counter, 0);
        }
    }
}

TEST(LinChainsSurfaceBind, RestValuesAndInfluenceSlots) {
    rig_t rig;
    ASSERT_EQ(rig.bind(), 0);
    const lin_chains_state_t* st = rig.state.get();
    for (uint32_t t = 0; t < rig.skirt.surface.triangle_count; ++t) EXPECT_GT(st->triangle_rest[t], 1e-8f);
    // A vertex on panel 2's column, halfway down: its influences name panel 2's joints.
    int found = 0;
    for (size_t v = 0; v < rig.skirt.vertices.size(); ++v) {
        for (int i = 0; i < 4; ++i) {
            const char* bone = rig.skirt.vertices[v].bones[i];
            if (!bone || rig.skirt.vertices[v].weights[i] == 0.0f) {
                EXPECT_EQ(st->influence_chain[v][i], -1);
                continue;
            }
            int chain = bone[1] - '0';
            int slot = bone[3] - '0';
            EXPECT_EQ(st->influence_chain[v][i], chain);
            EXPECT_EQ(st->influence_slot[v][i], slot);
            EXPECT_EQ(st->influence_joint[v][i], rig.skeleton.find(bone));
            ++found;
        }
    }
    EXPECT_GT(found, 320);
}

TEST(LinChainsSurfaceBind, SolverValuesOfTheOutfits) {
    const lin_chain_surface_t* gala = lin_chain_surface_values("lin_gala_a");
    ASSERT_NE(gala, nullptr);
    EXPECT_EQ(gala->iterations, 16u);
    EXPECT_EQ(gala->thickness, 0.009f);
    EXPECT_EQ(gala->max_displacement, 0.26f);
    EXPECT_EQ(gala->feedback, 1.0f);
    const lin_chain_surface_t* lobby = lin_chain_surface_values("lin_lobby");
    ASSERT_NE(lobby, nullptr);
    EXPECT_EQ(lobby->iterations, 32u);
    EXPECT_EQ(lobby->feedback, 0.0f);
    EXPECT_EQ(lin_chain_surface_values("lin_office"), nullptr);
    EXPECT_EQ(lin_chain_surface_values(nullptr), nullptr);
    // The outfits with a body surface carry these very records.
    EXPECT_EQ(lin_chain_preset_gala_a()->surface, gala);
    EXPECT_EQ(lin_chain_preset_lobby()->surface, lobby);
    EXPECT_EQ(lin_chain_preset_office()->surface, nullptr);
}

// ---- the per-step stage ---------------------------------------------------------------

TEST(LinChainsSurfaceStep, WithoutContactTheOutputIsUnchanged) {
    for (float feedback : {0.0f, 1.0f}) {
        SCOPED_TRACE(feedback);
        rig_t with(feedback, true);
        rig_t without(feedback, false);
        ASSERT_EQ(with.bind(), 0);
        ASSERT_EQ(without.bind(), 0);
        for (int frame = 0; frame < 90; ++frame) {
            // Small strides stay clear of the skirt.
            float swing = 0.12f * sinf(0.2f * (float)frame);
            std::vector<float> anim = leg_forward(with.skeleton, swing, -swing);
            float dt = frame == 0 ? 0.0f : 1.0f / 60.0f;
            with.step(anim, dt);
            without.step(anim, dt);
            ASSERT_EQ(memcmp(with.state->output, without.state->output, sizeof(with.state->output)), 0) << frame;
            ASSERT_EQ(memcmp(with.state->offset, without.state->offset, sizeof(with.state->offset)), 0) << frame;
            EXPECT_EQ(with.state->surface_vertices, (int32_t)with.skirt.vertices.size());
            EXPECT_EQ(with.state->surface_deep_vertices, 0);
            EXPECT_EQ(with.state->surface_invalid, 0);
            EXPECT_EQ(with.state->surface_longest, 0.0f);
            EXPECT_EQ(with.state->surface_counter, 1);
        }
        EXPECT_EQ(lin_chains_surface_invalid(with.state.get()), 0);
    }
}

TEST(LinChainsSurfaceStep, ContactLeavesNoVertexDeep) {
    for (float feedback : {0.0f, 1.0f}) {
        SCOPED_TRACE(feedback);
        rig_t rig(feedback);
        ASSERT_EQ(rig.bind(), 0);
        const float thickness = rig.skirt.surface.thickness;
        float deepest_skinned = 0.0f;
        for (int frame = 0; frame < 40; ++frame) {
            // The knee rises into the front of the skirt and holds there.
            float angle = 0.62f * fminf(1.0f, (float)frame / 20.0f);
            std::vector<float> anim = leg_forward(rig.skeleton, angle);
            rig.step(anim, frame == 0 ? 0.0f : 1.0f / 60.0f);
            const lin_chains_state_t* st = rig.state.get();
            EXPECT_EQ(st->surface_deep_vertices, 0) << frame;
            EXPECT_LE(st->surface_deepest, 0.002f) << frame;
            EXPECT_EQ(st->surface_invalid, 0) << frame;
            for (size_t v = 0; v < rig.skirt.vertices.size(); ++v) {
                ASSERT_LE(thigh_depth(rig.skeleton, anim, st->displaced_surface[v], thickness), 0.002f)
                    << "frame " << frame << " vertex " << v;
                deepest_skinned = fmaxf(deepest_skinned, thigh_depth(rig.skeleton, anim, st->skinned_surface[v], thickness));
            }
            if (frame == 39) {
                EXPECT_GT(st->surface_longest, 0.01f);
                EXPECT_LE(st->surface_longest, rig.skirt.surface.max_displacement);
            }
        }
        // Without the surface stage the knee would have gone through the cloth.
        if (feedback == 0.0f) {
            EXPECT_GT(deepest_skinned, 0.03f);
        }
    }
}

TEST(LinChainsSurfaceStep, FeedbackZeroKeepsTheDisplacementKinematic) {
    rig_t rig(0.0f);
    rig_t plain(0.0f, false);
    ASSERT_EQ(rig.bind(), 0);
    ASSERT_EQ(plain.bind(), 0);
    std::vector<float> contact = leg_forward(rig.skeleton, 0.55f);
    for (int frame = 0; frame < 10; ++frame) {
        rig.step(contact, frame == 0 ? 0.0f : 1.0f / 60.0f);
        plain.step(contact, frame == 0 ? 0.0f : 1.0f / 60.0f);
    }
    // The dynamics never see the surface; the displacement is kept instead.
    EXPECT_EQ(memcmp(rig.state->offset, plain.state->offset, sizeof(rig.state->offset)), 0);
    EXPECT_EQ(memcmp(rig.state->velocity, plain.state->velocity, sizeof(rig.state->velocity)), 0);
    auto kept_length = [](const lin_chains_state_t* st) {
        float longest = 0.0f;
        for (int c = 0; c < k_ring; ++c)
            for (int j = 0; j < 3; ++j) {
                const float* k = st->joint_accumulators[c][j];
                longest = fmaxf(longest, sqrtf(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]));
            }
        return longest;
    };
    float kept = kept_length(rig.state.get());
    EXPECT_GT(kept, 0.01f);
    EXPECT_NEAR(kept, rig.state->surface_longest, 1e-5f);  // the parent (hips) is unturned

    // Out of contact the kept displacement only decays.
    const float dt = 1.0f / 60.0f;
    const float decay = expf(-dt * 12.0f);
    std::vector<float> apart = leg_forward(rig.skeleton, 0.0f);
    for (int frame = 0; frame < 5; ++frame) {
        rig.step(apart, dt);
        float now = kept_length(rig.state.get());
        EXPECT_LE(now, kept * decay + 1e-6f);
        EXPECT_GT(now, 0.0f);
        kept = now;
    }
    lin_chains_reset(rig.state.get());
    EXPECT_EQ(kept_length(rig.state.get()), 0.0f);
    EXPECT_EQ(rig.state->surface_counter, 0);
}

TEST(LinChainsSurfaceStep, FeedbackOneMovesTheDisplacementIntoTheChains) {
    rig_t rig(1.0f);
    rig_t plain(1.0f, false);
    ASSERT_EQ(rig.bind(), 0);
    ASSERT_EQ(plain.bind(), 0);
    std::vector<float> contact = leg_forward(rig.skeleton, 0.55f);
    rig.step(contact, 0.0f);
    plain.step(contact, 0.0f);
    // The primed dynamics were zero, so the offsets now hold exactly the feedback.
    const lin_chains_state_t* st = rig.state.get();
    ASSERT_GT(st->surface_longest, 0.01f);
    float moved = 0.0f;
    for (int c = 0; c < k_ring; ++c) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(st->joint_accumulators[c][j][k], 0.0f);
                EXPECT_EQ(st->offset[c][j][k], st->prev_offset[c][j][k]);
            }
            // Entry j is the end of segment j: joint j+1's displacement, the last joint's own for the tip.
            int from = j + 1 < 3 ? j + 1 : j;
            const float* out = st->output[c][from];
            const float* base = plain.state->output[c][from];
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(st->offset[c][j][k], out[4 * k + 3] - base[4 * k + 3], 1e-6f);
            moved = fmaxf(moved, fabsf(st->offset[c][j][0]) + fabsf(st->offset[c][j][2]));
        }
    }
    EXPECT_GT(moved, 0.01f);
    // Next step the chains carry the skirt out by themselves: the displacement
    // the surface has to add is smaller.
    float first = st->surface_longest;
    rig.step(contact, 1.0f / 60.0f);
    EXPECT_LT(st->surface_longest, first);
    EXPECT_EQ(st->surface_deep_vertices, 0);
}

// ---- the fold check ------------------------------------------------------------------

TEST(LinChainsSurfaceFold, HalvingStopsAsSoonAsNothingIsInverted) {
    rig_t rig;
    ASSERT_EQ(rig.bind(), 0);
    rig.step(rig.skeleton.bind, 0.0f);  // skins the surface
    float root[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float translation[3] = {0, 0, 0};
    float ends[16 * 6] = {};
    auto ctx = std::make_unique<lin_chains_surface_ctx_t>();
    lin_chains_surface_context(ctx.get(), rig.state.get(), root, translation, ends, nullptr);

    int32_t halvings = -1;
    EXPECT_EQ(lin_chains_surface_unfold(ctx.get(), &halvings), 0);
    EXPECT_EQ(halvings, 0);

    // Panel 2's lowest joint swung sideways past its neighbours' columns.
    const float a = 2.0f * k_pi * 2.0f / (float)k_ring;
    const lin_chains_math::v3 sideways = {cosf(a), 0.0f, -sinf(a)};
    struct case_t {
        float distance;
        int32_t halvings;
        bool folded_after;
    };
    const case_t cases[] = {{0.3f, 1, false}, {0.5f, 2, false}, {1000.0f, 8, true}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.distance);
        memset(ctx->D, 0, sizeof(ctx->D));
        ctx->D[2][2] = sideways * c.distance;
        bool degenerate = true;
        EXPECT_GT(lin_chains_count_inverted(ctx.get(), &degenerate), 0);
        EXPECT_FALSE(degenerate);
        int32_t left = lin_chains_surface_unfold(ctx.get(), &halvings);
        EXPECT_EQ(halvings, c.halvings);
        EXPECT_EQ(left > 0, c.folded_after);
        EXPECT_FLOAT_EQ(ctx->D[2][2].x, sideways.x * c.distance / (float)(1 << c.halvings));
    }
}

// The area pass skips triangles whose joints cannot have moved far enough to fold them since it
// last measured them: joints creeping a little each pass, until triangles fold, must give the
// same displacements, bit for bit, as the pass that measures every triangle every time.
TEST(LinChainsSurfaceFold, SkippingUnmovedTrianglesFindsEveryFold) {
    rig_t rig;
    ASSERT_EQ(rig.bind(), 0);
    rig.step(rig.skeleton.bind, 0.0f);
    float root[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float translation[3] = {0, 0, 0};
    float ends[16 * 6] = {};
    const float a = 2.0f * k_pi * 2.0f / (float)k_ring;
    const lin_chains_math::v3 sideways = {cosf(a), 0.0f, -sinf(a)};
    struct case_t {
        const char* name;
        lin_chains_math::v3 step;  // added to the moving joints before each pass
        bool whole_ring;           // every chain's lower joints, or panel 2's lowest alone
        bool folds;                // some pass finds a fold
    };
    const case_t cases[] = {
        {"one joint creeping sideways", sideways * 0.004f, false, true},
        {"one joint leaping sideways", sideways * 0.05f, false, true},
        {"the whole ring shifting alike", {0.0f, 0.0004f, 0.0002f}, true, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        auto ctx = std::make_unique<lin_chains_surface_ctx_t>();
        auto plain = std::make_unique<lin_chains_surface_ctx_t>();
        lin_chains_surface_context(ctx.get(), rig.state.get(), root, translation, ends, nullptr);
        bool folded = false;
        for (int pass = 0; pass < 120; ++pass) {
            SCOPED_TRACE(pass);
            for (int chain = 0; chain < k_ring; ++chain)
                for (int j = 1; j < 3; ++j)
                    if (c.whole_ring || (chain == 2 && j == 2)) ctx->D[chain][j] = ctx->D[chain][j] + c.step;
            *plain = *ctx;
            lin_chains_surface_set_batched(false);
            const bool plain_changed = lin_chains_solve_surface(plain.get());
            lin_chains_surface_set_batched(true);
            const bool changed = lin_chains_solve_surface(ctx.get());
            ASSERT_EQ(changed, plain_changed);
            ASSERT_EQ(memcmp(ctx->D, plain->D, sizeof(ctx->D)), 0);
            folded = folded || changed;
        }
        EXPECT_EQ(folded, c.folds);
    }
}

TEST(LinChainsSurfaceFold, DegenerateTrianglesAreCountedNotHalved) {
    rig_t rig;
    ASSERT_EQ(rig.bind(), 0);
    rig.step(rig.skeleton.bind, 0.0f);
    memset(rig.state->skinned_normals[0], 0, sizeof(rig.state->skinned_normals[0]));
    memset(rig.state->skinned_normals[1], 0, sizeof(rig.state->skinned_normals[1]));
    memset(rig.state->skinned_normals[32], 0, sizeof(rig.state->skinned_normals[32]));
    float root[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float translation[3] = {0, 0, 0};
    float ends[16 * 6] = {};
    auto ctx = std::make_unique<lin_chains_surface_ctx_t>();
    lin_chains_surface_context(ctx.get(), rig.state.get(), root, translation, ends, nullptr);
    ctx->D[2][2] = {0.0f, 0.0f, 100.0f};
    int32_t halvings = -1;
    EXPECT_GE(lin_chains_surface_unfold(ctx.get(), &halvings), 1);
    EXPECT_EQ(halvings, 0);
    EXPECT_EQ(ctx->D[2][2].z, 100.0f);
}

// ---- colliding one vertex ---------------------------------------------------------------

TEST(LinChainsSurfaceCollide, FlaggedCollidersPushAlongTheNormalAndWin) {
    rig_t rig;
    rig.preset->colliders[1].surface_priority = 1;
    ASSERT_EQ(rig.bind(), 0);
    rig.step(rig.skeleton.bind, 0.0f);
    rig.state->surface_counter = 0;  // no earlier stage to sweep from
    float root[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float translation[3] = {0, 0, 0};
    // Collider 0: an unflagged vertical capsule at x = 0.1; collider 1: a
    // flagged one on the y axis.
    float ends[16 * 6] = {0.1f, 0, 0, 0.1f, 1, 0, 0, 0, 0, 0, 1, 0};
    auto ctx = std::make_unique<lin_chains_surface_ctx_t>();
    lin_chains_surface_context(ctx.get(), rig.state.get(), root, translation, ends, nullptr);
    const float R = 0.07f + 0.005f;  // radius at end A plus thickness
    using lin_chains_math::v3;
    struct case_t {
        const char* what;
        v3 p, n;
        float depth;
        v3 push_direction;
    };
    const case_t cases[] = {
        // In front of the axis as the normal sees it: pushed straight out.
        {"outward", {0, 0, -0.05f}, {0, 0, -1}, R - 0.05f, {0, 0, -1}},
        // Behind the axis: carried forward along its normal, through to the far side.
        {"behind", {0, 0, 0.05f}, {0, 0, -1}, R + 0.05f, {0, 0, -1}},
        // Outside, behind the axis: untouched.
        {"outside behind", {0, 0, 0.2f}, {0, 0, -1}, 0.0f, {0, 0, 0}},
        // Inside both: the flagged result replaces the deeper unflagged one (0.035).
        {"both", {0.06f, 0, 0}, {1, 0, 0}, R - 0.06f, {1, 0, 0}},
        // Only the unflagged one: its own push.
        {"unflagged", {0.14f, 0, 0}, {1, 0, 0}, R - 0.04f, {1, 0, 0}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        v3 push;
        float depth = lin_chains_collide_surface_vertex(ctx.get(), 0, c.p, c.n, &push);
        EXPECT_NEAR(depth, c.depth, 1e-5f);
        float l = sqrtf(push.x * push.x + push.y * push.y + push.z * push.z);
        EXPECT_NEAR(l, depth, 1e-5f);
        if (depth > 0.0f) {
            EXPECT_NEAR(push.x / l, c.push_direction.x, 1e-5f);
            EXPECT_NEAR(push.z / l, c.push_direction.z, 1e-5f);
        }
    }

    // Ground: surface vertices keep the thickness above the root's height.
    ctx->ground = 1;
    v3 push;
    EXPECT_NEAR(lin_chains_collide_surface_vertex(ctx.get(), 0, {0.5f, -0.01f, 0.5f}, {0, 0, 1}, &push), 0.015f, 1e-6f);
    EXPECT_NEAR(push.y, 0.015f, 1e-6f);
    ctx->ground = 0;

    // A vertex that went through the flagged collider since the last stage
    // is caught by the sweep and carried back out along its normal.
    lin_chains_state_t* st = rig.state.get();
    st->surface_counter = 1;
    const float previous[3] = {0, 0, -0.2f}, normal[3] = {0, 0, -1};
    memcpy(st->displaced_surface[0], previous, sizeof(previous));
    memcpy(st->surface_normals[0], normal, sizeof(normal));
    const float prev_ends[6] = {0, 0, 0, 0, 1, 0};
    memcpy(st->prev_surface_collider_ends[1], prev_ends, sizeof(prev_ends));
    lin_chains_surface_context(ctx.get(), st, root, translation, ends, nullptr);
    EXPECT_NEAR(lin_chains_collide_surface_vertex(ctx.get(), 0, {0, 0, 0.2f}, {0, 0, -1}, &push), R + 0.2f, 1e-5f);
    EXPECT_NEAR(push.z, -(R + 0.2f), 1e-5f);
    // The same vertex that started behind the collider was never in front: untouched.
    const float behind[3] = {0, 0, 0.25f};
    memcpy(st->displaced_surface[0], behind, sizeof(behind));
    EXPECT_EQ(lin_chains_collide_surface_vertex(ctx.get(), 0, {0, 0, 0.2f}, {0, 0, -1}, &push), 0.0f);
}

// In long stages the batched passes displace vertices four at a time where a group's joints allow
// it: every position comes out bit for bit as one vertex at a time gives it, whatever the
// displacements (an infinite one sends every group back to one vertex at a time). The gala dress,
// with its 16 iterations, always goes one vertex at a time.
TEST(LinChainsSurfaceBatches, DisplaceGroupsAsEachVertexAlone) {
    struct case_t {
        const char* name;
        bool capacity;
        bool infinite;
    };
    const case_t cases[] = {
        {"gala dress", false, false},
        {"surface at capacity", true, false},
        {"surface at capacity, one displacement infinite", true, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        lin_chain_preset_t preset = *lin_chain_preset_gala_a();
        skeleton_t skeleton = skeleton_for(&preset, k_gala_first_sector, k_gala_sectors, 0.85f, 0.26f);
        skirt_t skirt = build_skirt(skeleton, &preset, c.capacity ? capacity_skirt() : gala_skirt());
        preset.surface = &skirt.surface;
        auto state = std::make_unique<lin_chains_state_t>();
        const int joints = skeleton.count();
        ASSERT_EQ(lin_chains_bind(state.get(), &preset, resolve_name, &skeleton, skeleton.bind.data(), joints), 0);
        float root[16];
        identity_root(root);
        std::vector<float> pose = walk_pose(skeleton, 1.0f);
        lin_chains_step(state.get(), root, pose.data(), joints, 1.0f / 60.0f, nullptr);  // skins the surface
        float frame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        float translation[3] = {0, 0, 0};
        float ends[16 * 6] = {};
        auto ctx = std::make_unique<lin_chains_surface_ctx_t>();
        lin_chains_surface_context(ctx.get(), state.get(), frame, translation, ends, nullptr);
        // The groups are listed a few passes into a stage: enough passes to use them.
        uint32_t seed = 12345u;
        for (int pass = 0; pass < 2 * k_grouping_pass; ++pass) {
            SCOPED_TRACE(pass);
            for (auto& chain : ctx->D)
                for (lin_chains_math::v3& d : chain) {
                    float r[3];
                    for (float& x : r) {
                        seed = seed * 1664525u + 1013904223u;
                        x = ((float)(seed >> 8) / 16777216.0f - 0.5f) * 0.2f;
                    }
                    d = {r[0], r[1], r[2]};
                }
            if (c.infinite) ctx->D[3][2].y = INFINITY;
            bool degenerate = false;
            lin_chains_count_inverted(ctx.get(), &degenerate);  // displaces the whole surface
            for (int32_t v = 0; v < state->surface_vertex_count; ++v) {
                const lin_chains_math::v3 alone =
                    lin_chains_surface_displace(ctx.get(), v, lin_chains_math::load3(state->skinned_surface[v]));
                const float columns[3] = {ctx->px[v], ctx->py[v], ctx->pz[v]};
                ASSERT_EQ(memcmp(&alone, &ctx->displaced[v], sizeof(alone)), 0) << "vertex " << v;
                ASSERT_EQ(memcmp(&alone, columns, sizeof(columns)), 0) << "vertex " << v;
            }
        }
    }
}

// A heroine in the gala dress's chains walking back and forth, for the walks below.
struct walker_t {
    lin_chain_preset_t preset = *lin_chain_preset_gala_a();
    skeleton_t skeleton;
    skirt_t skirt;

    // wide_colliders: the colliders as wide as k_capacity_surface_radius; outside: the left thigh
    // (flagged) moved out to her left, beyond the skirt, so the skirt's left side faces away from
    // its axis and is met from behind.
    walker_t(const skirt_desc_t& desc, uint32_t wide_colliders, bool outside = false) {
        for (int i = 0; i < LIN_CHAINS_MAX_COLLIDERS; ++i)
            if (wide_colliders & (1u << i))
                preset.colliders[i].surface_radius_a = preset.colliders[i].surface_radius_b = k_capacity_surface_radius;
        if (outside) preset.colliders[0].offset_a[0] = preset.colliders[0].offset_b[0] = 0.5f;
        skeleton = skeleton_for(&preset, k_gala_first_sector, k_gala_sectors, 0.85f, 0.26f);
        skirt = build_skirt(skeleton, &preset, desc);
        preset.surface = &skirt.surface;
    }
    std::unique_ptr<lin_chains_state_t> bound() const {
        auto st = std::make_unique<lin_chains_state_t>();
        EXPECT_EQ(lin_chains_bind(st.get(), &preset, resolve_name, const_cast<skeleton_t*>(&skeleton),
                                  skeleton.bind.data(), skeleton.count()),
                  0);
        return st;
    }
    // Frames at 1/60 s, then frames at 0.25 s; each frame calls step(root, pose, dt).
    template <typename Step>
    void walk(int frames, int long_frames, Step step) const {
        const struct {
            int frames;
            float dt;
        } legs[] = {{frames, 1.0f / 60.0f}, {long_frames, 0.25f}};
        float root[16];
        float x = 0.0f, phase = 0.0f;
        for (const auto& leg : legs)
            for (int frame = 0; frame < leg.frames; ++frame) {
                phase += 6.2831853f * leg.dt;
                x += 1.4f * leg.dt;
                if (x > 1.5f) x -= 3.0f;
                identity_root(root, 0.0f, 0.0f, x);
                const std::vector<float> pose = walk_pose(skeleton, phase);
                step(root, pose.data(), leg.dt);
            }
    }
};

// Where two states' step results differ first, bit for bit: the output joints, the displaced
// surface and the seven result words; empty when they agree.
std::string first_difference(const lin_chains_state_t& a, const lin_chains_state_t& b) {
    if (memcmp(a.output, b.output, sizeof(a.output)) != 0) return "output joints";
    if (a.surface_vertices != b.surface_vertices) return "vertex count";
    if (memcmp(a.displaced_surface, b.displaced_surface, sizeof(float) * 3 * (size_t)a.surface_vertices) != 0)
        return "displaced surface";
    if (a.surface_invalid != b.surface_invalid) return "surface-invalid count";
    if (a.surface_deep_vertices != b.surface_deep_vertices) return "deep vertices";
    if (a.surface_limited_joints != b.surface_limited_joints) return "joints at the limit";
    if (memcmp(&a.surface_deepest, &b.surface_deepest, sizeof(float)) != 0) return "deepest penetration";
    if (memcmp(&a.surface_longest, &b.surface_longest, sizeof(float)) != 0) return "longest displacement";
    if (memcmp(&a.surface_stretch, &b.surface_stretch, sizeof(float)) != 0) return "largest stretch";
    return "";
}

// The batched passes against the vertex-by-vertex ones over a walk: the gala dress walks long,
// the surface at its capacity (colliders so wide that every vertex meets all of them) a few
// frames. Both must come out bit for bit the same.
struct batch_case_t {
    const char* name;
    bool capacity;
    int frames, long_frames;  // at 1/60 s, then at 0.25 s
    int min_touched;          // steps in which the surface pushed the chains
};

TEST(LinChainsSurfaceBatches, MatchTheVertexByVertexPassesOverAWalk) {
    const batch_case_t cases[] = {
        {"gala dress walking", false, 600, 40, 100},
        {"surface at capacity", true, 5, 2, 7},
    };
    for (const batch_case_t& bc : cases) {
        SCOPED_TRACE(bc.name);
        const walker_t walker(bc.capacity ? capacity_skirt() : gala_skirt(), bc.capacity ? 0xffffu : 0u);
        auto batched = walker.bound(), plain = walker.bound();
        ASSERT_EQ(plain->surface_vertex_count, bc.capacity ? 4096 : (int)walker.skirt.surface.vertex_count);
        const int joints = walker.skeleton.count();
        int touched = 0, frame = 0;
        walker.walk(bc.frames, bc.long_frames, [&](const float* root, const float* pose, float dt) {
            if (testing::Test::HasFatalFailure()) return;  // the first difference is enough
            lin_chains_surface_set_batched(false);
            lin_chains_step(plain.get(), root, pose, joints, dt, nullptr);
            lin_chains_surface_set_batched(true);
            lin_chains_step(batched.get(), root, pose, joints, dt, nullptr);
            ASSERT_EQ(first_difference(*batched, *plain), "") << "frame " << frame << " dt " << dt;
            if (plain->surface_longest > 0.0f) ++touched;
            ++frame;
        });
        EXPECT_GE(touched, bc.min_touched);  // the dress met her legs often enough to matter
    }
}

// The collider pass at each register width against one vertex at a time, bit for bit, over a walk
// of the surface at capacity, in both of its forms: every collider wide, where one pass takes all
// colliders at once; and wide thighs beside the others at their own size with a short displacement
// limit, where the short candidate lists go vertex by vertex and each wide thigh gets a pass of
// its own. The left thigh, flagged, stands out beyond the skirt, so both passes also meet
// vertices from behind and send them down the swept path. A width the processor lacks is skipped, never run narrower under its name.
struct width_case_t {
    const char* name;
    uint32_t wide_colliders;
    float max_displacement;  // 0: the surface's own
};

class LinChainsSurfaceWidths : public testing::TestWithParam<int32_t> {};

TEST_P(LinChainsSurfaceWidths, MatchOneVertexAtATimeBitForBit) {
    const int32_t lanes = GetParam();
    if (!lin_chains_surface_has_lanes(lanes)) GTEST_SKIP() << "the processor has no registers of " << lanes << " lanes";
    const int index = lanes == 16 ? 0 : lanes == 8 ? 1 : lanes == 4 ? 2 : 3;
    const width_case_t cases[] = {
        {"every collider wide", 0xffffu, 0.0f},
        {"wide thighs among narrow colliders", 0x3u, 0.05f},
    };
    for (const width_case_t& wc : cases) {
        SCOPED_TRACE(wc.name);
        skirt_desc_t desc = capacity_skirt();
        if (wc.max_displacement > 0.0f) desc.values.max_displacement = wc.max_displacement;
        const walker_t walker(desc, wc.wide_colliders, true);
        ASSERT_NE(walker.preset.colliders[0].surface_priority, 0u);
        auto wide = walker.bound(), narrow = walker.bound();
        const int joints = walker.skeleton.count();
        const lin_chains_surface_pass_counts_t before = g_lin_chains_surface_passes;
        int frame = 0, deep = 0;
        walker.walk(4, 2, [&](const float* root, const float* pose, float dt) {
            if (testing::Test::HasFatalFailure()) return;
            lin_chains_surface_set_lanes(1);
            lin_chains_step(narrow.get(), root, pose, joints, dt, nullptr);
            lin_chains_surface_set_lanes(lanes);
            lin_chains_step(wide.get(), root, pose, joints, dt, nullptr);
            lin_chains_surface_set_lanes(0);
            ASSERT_EQ(first_difference(*wide, *narrow), "") << "frame " << frame << " dt " << dt;
            deep += narrow->surface_deep_vertices;
            ++frame;
        });
        EXPECT_GT(deep, 0);  // the solve had work left to match
        const lin_chains_surface_pass_counts_t& after = g_lin_chains_surface_passes;
        // The pass the case is for ran at this width, and (in registers) met vertices from behind.
        const bool all = wc.wide_colliders == 0xffffu;
        const uint32_t* runs = all ? after.all_colliders : after.one_collider;
        const uint32_t* runs_before = all ? before.all_colliders : before.one_collider;
        const uint32_t* behind = all ? after.all_colliders_behind : after.one_collider_behind;
        const uint32_t* behind_before = all ? before.all_colliders_behind : before.one_collider_behind;
        EXPECT_GT(runs[index], runs_before[index]);
        if (lanes > 1) {
            EXPECT_GT(behind[index], behind_before[index]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lanes, LinChainsSurfaceWidths, testing::Values(16, 8, 4, 1),
                         [](const testing::TestParamInfo<int32_t>& info) {
                             return std::to_string(info.param) + "_lanes";
                         });

}  // namespace
