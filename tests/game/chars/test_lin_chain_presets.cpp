/*
 * Checks the six built-in chain presets against hand-written expectations, from the registry's
 * order and name lookup down to sampled chains, colliders and links. One case table drives the
 * registry test and the structural test, so its rows have to stand in registry order. A second
 * table pins single chains by preset name and slot. The tests read shared constant data and never
 * bind or step anything, so they do not depend on each other or on their order. Stored literals
 * are compared exactly, and tolerances appear where a value is computed.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>

#include "game/chars/lin_chains.h"
#include "game/chars/lin_chains_internal.h"

namespace {

// Expected header of one preset. The getter and the lookup by name have to lead to the same
// object, so both routes are kept in reach of one row.
struct preset_case_t {
    const char* name;
    const lin_chain_preset_t* (*getter)(void);
    uint32_t chains, colliders, links;
    uint32_t ground;
    float push_rate;
    uint32_t surface_vertices, surface_triangles;  // 0: no body surface
};

// Row i describes registry entry i, because the order test uses the registry index on this table.
// Each count is also the first index that has to be empty: for lin_v2 that means chains 10 to 47,
// colliders 6 to 15 and links 7 to 63.
const preset_case_t k_cases[] = {
    {"lin_v2", lin_chain_preset_v2, 10, 6, 7, 0, 3.0f, 0, 0},
    {"lin_office", lin_chain_preset_office, 10, 6, 7, 0, 3.0f, 0, 0},
    {"lin_gala_a", lin_chain_preset_gala_a, 16, 16, 13, 1, 8.0f, 3241, 2724},
    {"lin_assistant", lin_chain_preset_assistant, 16, 10, 12, 0, 8.0f, 661, 632},
    {"lin_lobby", lin_chain_preset_lobby, 10, 10, 8, 0, 3.0f, 2186, 1168},
    {"lin_peony", lin_chain_preset_peony, 16, 15, 10, 1, 8.0f, 1973, 2374},
};

// Names are packed from slot 0 and end at the first null. A full chain of six has no null to stop
// at, so the bound n < 6 ends the scan. A name behind a gap is not counted here, but the slot test
// finds it by requiring nulls from n onward.
int joint_count(const lin_chain_def_t& c) {
    int n = 0;
    while (n < 6 && c.joints[n]) ++n;
    return n;
}

// Works on raw bytes, so padding has to be zero too, and a float of -0.0 fails because its sign
// bit is set.
bool all_zero(const void* p, size_t size) {
    const unsigned char* b = (const unsigned char*)p;
    for (size_t i = 0; i < size; ++i)
        if (b[i]) return false;
    return true;
}

TEST(LinChainPresets, RegistryOrderAndLookups) {
    EXPECT_EQ(lin_chain_preset_count(), 6u);
    for (uint32_t i = 0; i < 6; ++i) {
        ASSERT_NE(lin_chain_preset_id(i), nullptr);
        EXPECT_STREQ(lin_chain_preset_id(i), k_cases[i].name);
        const lin_chain_preset_t* p = lin_chain_preset(k_cases[i].name);
        ASSERT_NE(p, nullptr);
        // Compares pointers, not contents: a second, equal copy of a preset would fail.
        EXPECT_EQ(p, k_cases[i].getter());
        EXPECT_STREQ(p->name, k_cases[i].name);
    }
    // 6 is the first index past the end, and 4294967295 is the largest uint32_t, which would slip
    // through a check that turned the index into a signed -1.
    EXPECT_EQ(lin_chain_preset_id(6), nullptr);
    EXPECT_EQ(lin_chain_preset_id(4294967295u), nullptr);
    // The lookup is exact. Different case, a trailing space, a missing last letter, an empty name
    // and null each give null instead of a near match.
    EXPECT_EQ(lin_chain_preset("LIN_OFFICE"), nullptr);
    EXPECT_EQ(lin_chain_preset("lin_office "), nullptr);
    EXPECT_EQ(lin_chain_preset("lin_offic"), nullptr);
    EXPECT_EQ(lin_chain_preset(""), nullptr);
    EXPECT_EQ(lin_chain_preset(nullptr), nullptr);
    // A name held in other memory still matches by bytes.
    std::string copy = "lin_peony";
    EXPECT_EQ(lin_chain_preset(copy.c_str()), lin_chain_preset_peony());
}

TEST(LinChainPresets, CountsParamsAndEmptySlots) {
    for (const preset_case_t& c : k_cases) {
        SCOPED_TRACE(c.name);
        const lin_chain_preset_t* p = c.getter();
        EXPECT_EQ(p->chain_count, c.chains);
        EXPECT_EQ(p->collider_count, c.colliders);
        EXPECT_EQ(p->link_count, c.links);
        EXPECT_EQ(p->reserved, 0u);
        // The surface pointer sits at its fixed offset.
        const void* surface;
        // Reads the pointer through its byte offset, so a field added or resized ahead of it fails
        // here even though p->surface would still compile. memcpy avoids reading through a cast
        // pointer.
        memcpy(&surface, (const char*)p + 16056, sizeof(surface));
        EXPECT_EQ(surface, (const void*)p->surface);
        if (c.surface_vertices == 0) {
            EXPECT_EQ(p->surface, nullptr);
        } else {
            ASSERT_NE(p->surface, nullptr);
            EXPECT_EQ(p->surface->vertex_count, c.surface_vertices);
            EXPECT_EQ(p->surface->triangle_count, c.surface_triangles);
            // The preset has to share the surface object that the lookup by preset name returns.
            EXPECT_EQ(p->surface, lin_chain_surface_values(c.name));
        }
        // These six parameters are the same for each preset, while ground and push_rate come from
        // the table.
        EXPECT_EQ(p->params.substep_rate, 240.0f);
        EXPECT_EQ(p->params.max_substeps, 16u);
        EXPECT_EQ(p->params.speed_limit, 4.0f);
        EXPECT_EQ(p->params.teleport_distance, 2.0f);
        EXPECT_EQ(p->params.teleport_turn, 1.0472f);
        EXPECT_EQ(p->params.warm_up, 0.1f);
        EXPECT_EQ(p->params.ground, c.ground);
        EXPECT_EQ(p->params.push_rate, c.push_rate);
        // The upper bounds 48, 16 and 64 are the capacities of the fixed arrays, so each unused
        // slot is visited.
        for (uint32_t i = c.chains; i < 48; ++i) EXPECT_TRUE(all_zero(&p->chains[i], sizeof(p->chains[i]))) << i;
        for (uint32_t i = c.colliders; i < 16; ++i) EXPECT_TRUE(all_zero(&p->colliders[i], sizeof(p->colliders[i])));
        for (uint32_t i = c.links; i < 64; ++i) EXPECT_TRUE(all_zero(&p->links[i], sizeof(p->links[i])));
        for (uint32_t i = 0; i < c.chains; ++i) {
            const lin_chain_def_t& d = p->chains[i];
            SCOPED_TRACE(d.name);
            ASSERT_NE(d.name, nullptr);
            ASSERT_NE(d.parent, nullptr);
            int n = joint_count(d);
            EXPECT_GE(n, 1);
            for (int j = n; j < 6; ++j) EXPECT_EQ(d.joints[j], nullptr);
            // Covers the slots behind the last joint too. A NaN fails both comparisons and
            // therefore the check.
            for (int j = 0; j < 6; ++j) EXPECT_TRUE(d.hang_weight[j] >= 0.0f && d.hang_weight[j] <= 1.0f);
            float axis = sqrtf(d.rest_axis[0] * d.rest_axis[0] + d.rest_axis[1] * d.rest_axis[1] +
                               d.rest_axis[2] * d.rest_axis[2]);
            // The tolerance of 0.001 leaves room for axes written as rounded decimals.
            EXPECT_NEAR(axis, 1.0f, 1e-3f);
            EXPECT_EQ(d.reserved, 0u);
            EXPECT_GT(d.blend, 0.0f);
            // Bit i of the mask selects collider i, so bits at or above the count must be clear.
            // With 6 colliders, 0x38 >> 6 is 0 and passes, while 0x40 >> 6 is 1 and would name a
            // collider that does not exist.
            EXPECT_EQ(d.collider_mask >> c.colliders, 0u);
        }
        for (uint32_t i = 0; i < c.colliders; ++i) {
            // bone_b is left out on purpose of this rule: a null second bone is valid and makes
            // the collider a sphere.
            ASSERT_NE(p->colliders[i].bone_a, nullptr);
            EXPECT_GT(p->colliders[i].radius_a, 0.0f);
            EXPECT_EQ(p->colliders[i].reserved, 0u);
        }
        for (uint32_t i = 0; i < c.links; ++i) {
            EXPECT_GE(p->links[i].chain_a, 0);
            // The count is cast to signed because a chain index is signed; compared as unsigned,
            // -1 would become 4294967295.
            EXPECT_LT(p->links[i].chain_a, (int32_t)c.chains);
            EXPECT_GE(p->links[i].chain_b, 0);
            EXPECT_LT(p->links[i].chain_b, (int32_t)c.chains);
        }
    }
}

// Spot checks of chains by name: the values a typo would most likely break.
struct chain_case_t {
    const char* preset;
    // Index into chains. The slot is part of the expectation, so inserting a chain ahead of a
    // sampled one fails the test, as links refer to chains by index.
    uint32_t slot;
    const char* name;
    const char* parent;
    const char* first_joint;
    const char* last_joint;
    int joints;
    uint32_t group;
    // frequency0 is compared with frequency[0] and damping1 with damping[1].
    float frequency0, damping1, root_inertia, gravity, limit_toward;
    uint32_t mask, one_sided;
    // Null demands that the chain names no leg.
    const char* leg;
    float leg_follow, blend;
};

// The masks read as sets of collider indices: 0x38 is bits 3, 4 and 5, and 0x3c4 is bits 2, 6, 7,
// 8 and 9.
const chain_case_t k_chain_cases[] = {
    {"lin_office", 0, "breast_l", "mixamorig:Spine2", "BreastLeft", "BreastLeft", 1, 0, 3.7f, 0.72f, 0.65f, 0.0f,
     0.29671f, 0x38, 0, nullptr, 0.0f, 1.0f},
    {"lin_office", 3, "skirt_fr", "mixamorig:Hips", "SkirtFrontRight", "SkirtFrontRight", 1, 1, 2.6f, 0.5f, 0.5f,
     0.6f, 0.68068f, 0x3, 1, "mixamorig:RightUpLeg", 0.45f, 1.0f},
    {"lin_office", 9, "peplum_br", "mixamorig:Hips", "JacketBackRight", "JacketBackRight", 1, 2, 1.8f, 0.4f, 1.0f,
     0.4f, 0.5236f, 0x4, 1, nullptr, 0.0f, 1.0f},
    {"lin_v2", 1, "breast_r", "mixamorig:Spine2", "BreastRight", "BreastRight", 1, 0, 2.9f, 0.6f, 0.35f, 0.15f,
     0.5585f, 0x38, 0, nullptr, 0.0f, 1.0f},
    {"lin_gala_a", 15, "gala_13", "mixamorig:Hips", "GalaSector13Link1", "GalaSector13Link6", 6, 1, 2.1f, 0.8f,
     0.25f, 0.8f, 1.13446f, 0x3c4, 0, nullptr, 0.0f, 1.0f},
    {"lin_assistant", 3, "assistant_bow_right", "mixamorig:Spine2", "AssistantBowRight1", "AssistantBowRight3", 3,
     2, 8.0f, 0.95f, 0.08f, 0.3f, 0.2618f, 0x1d8, 0, nullptr, 0.0f, 0.15f},
    {"lin_assistant", 5, "assistant_skirt_panel01", "mixamorig:Hips", "AssistantSkirtPanel011",
     "AssistantSkirtPanel016", 6, 1, 7.0f, 0.95f, 0.05f, 0.0f, 1.39626f, 0x3, 1, nullptr, 0.0f, 1.0f},
    {"lin_assistant", 7, "assistant_skirt_panel03", "mixamorig:Hips", "AssistantSkirtPanel031",
     "AssistantSkirtPanel036", 6, 1, 7.0f, 0.95f, 0.05f, 0.0f, 1.39626f, 0x3, 0, nullptr, 0.0f, 1.0f},
    {"lin_assistant", 15, "assistant_skirt_panel11", "mixamorig:Hips", "AssistantSkirtPanel111",
     "AssistantSkirtPanel116", 6, 1, 7.0f, 0.95f, 0.05f, 0.0f, 1.39626f, 0x3, 1, nullptr, 0.0f, 1.0f},
    {"lin_lobby", 4, "lobby_skirt_2", "mixamorig:Hips", "JacketBackLeft", "LobbyPanel0_3", 4, 1, 4.2f, 0.9f, 0.1f,
     3.0f, 0.31416f, 0x3c7, 1, "mixamorig:LeftUpLeg", 0.0f, 1.0f},
    {"lin_lobby", 9, "lobby_skirt_7", "mixamorig:Hips", "SkirtFrontRight", "LobbyPanel7_3", 4, 1, 4.2f, 0.9f, 0.2f,
     2.0f, 0.48869f, 0x3c7, 1, "mixamorig:RightUpLeg", 0.0f, 1.0f},
    {"lin_peony", 0, "breast_l", "mixamorig:Spine2", "BreastLeft", "BreastLeft", 1, 0, 3.7f, 0.72f, 0.65f, 0.0f,
     0.29671f, 0x1c, 0, nullptr, 0.0f, 1.0f},
    {"lin_peony", 5, "PeonyFrontCenter", "mixamorig:Hips", "PeonyFrontCenter1", "PeonyFrontCenter6", 6, 1, 2.8f,
     0.9f, 0.1f, 1.0f, 0.13963f, 0x19e3, 1, "mixamorig:LeftUpLeg", 0.0f, 1.0f},
    {"lin_peony", 9, "PeonyBackOuterRight", "mixamorig:Hips", "PeonyBackOuterRight1", "PeonyBackOuterRight6", 6, 1,
     2.8f, 0.9f, 0.1f, 1.0f, 0.13963f, 0x19e3, 1, nullptr, 0.0f, 1.0f},
    {"lin_peony", 15, "PeonyTasselRight", "mixamorig:Head", "PeonyTasselRight1", "PeonyTasselRight2", 2, 3, 3.2f,
     0.7f, 0.3f, 0.8f, 0.43633f, 0x0, 0, nullptr, 0.0f, 1.0f},
};

TEST(LinChainPresets, ChainValues) {
    for (const chain_case_t& c : k_chain_cases) {
        SCOPED_TRACE(std::string(c.preset) + " " + c.name);
        const lin_chain_def_t& d = lin_chain_preset(c.preset)->chains[c.slot];
        EXPECT_STREQ(d.name, c.name);
        EXPECT_STREQ(d.parent, c.parent);
        // Stops the test on a mismatch, so that joints - 1 below is known to be the last named
        // slot.
        ASSERT_EQ(joint_count(d), c.joints);
        EXPECT_STREQ(d.joints[0], c.first_joint);
        EXPECT_STREQ(d.joints[c.joints - 1], c.last_joint);
        EXPECT_EQ(d.group, c.group);
        EXPECT_EQ(d.frequency[0], c.frequency0);
        EXPECT_EQ(d.damping[1], c.damping1);
        EXPECT_EQ(d.root_inertia, c.root_inertia);
        EXPECT_EQ(d.gravity_scale, c.gravity);
        EXPECT_EQ(d.limit_toward, c.limit_toward);
        EXPECT_EQ(d.collider_mask, c.mask);
        EXPECT_EQ(d.one_sided, c.one_sided);
        if (c.leg) EXPECT_STREQ(d.leg, c.leg);
        else EXPECT_EQ(d.leg, nullptr);
        EXPECT_EQ(d.leg_follow, c.leg_follow);
        EXPECT_EQ(d.blend, c.blend);
    }
    // Per-joint scales of the long chains.
    const lin_chain_def_t& gala = lin_chain_preset_gala_a()->chains[2];
    const float gala_freq[6] = {2.0f, 1.5f, 1.2f, 1.0f, 0.85f, 0.8f};
    const float gala_hang[6] = {0.0f, 0.1f, 0.3f, 0.5f, 0.75f, 1.0f};
    for (int j = 0; j < 6; ++j) {
        EXPECT_EQ(gala.frequency_scale[j], gala_freq[j]);
        EXPECT_EQ(gala.hang_weight[j], gala_hang[j]);
    }
    EXPECT_EQ(lin_chain_preset_peony()->chains[2].limit_scale[0], 0.35f);
    EXPECT_EQ(lin_chain_preset_lobby()->chains[2].hang_weight[3], 1.0f);
    EXPECT_EQ(lin_chain_preset_lobby()->chains[2].hang_weight[4], 0.0f);
}

TEST(LinChainPresets, ColliderAndLinkValues) {
    const lin_chain_preset_t* office = lin_chain_preset_office();
    EXPECT_STREQ(office->colliders[2].bone_a, "mixamorig:Hips");
    // A collider may name one bone twice. The offsets -0.07 and 0.07 then hold its ends 0.14 apart
    // in x.
    EXPECT_STREQ(office->colliders[2].bone_b, "mixamorig:Hips");
    EXPECT_EQ(office->colliders[2].offset_a[0], -0.07f);
    EXPECT_EQ(office->colliders[2].offset_b[0], 0.07f);
    EXPECT_EQ(office->colliders[5].bone_b, nullptr);
    EXPECT_EQ(office->colliders[5].radius_a, 0.1f);
    EXPECT_EQ(office->links[1].chain_a, 2);
    EXPECT_EQ(office->links[1].chain_b, 4);
    EXPECT_EQ(office->links[1].stiffness, 0.1f);

    const lin_chain_preset_t* gala = lin_chain_preset_gala_a();
    EXPECT_EQ(gala->colliders[0].surface_priority, 1u);
    EXPECT_EQ(gala->colliders[1].offset_b[0], 0.01941f);
    EXPECT_EQ(gala->colliders[9].surface_radius_a, 0.12144f);
    EXPECT_STREQ(gala->colliders[13].bone_b, "mixamorig:LeftHandMiddle4");
    // Index 12 is the last of the 13 links, and it joins the last two of the 16 chains.
    EXPECT_EQ(gala->links[12].chain_a, 14);
    EXPECT_EQ(gala->links[12].chain_b, 15);

    const lin_chain_preset_t* assistant = lin_chain_preset_assistant();
    EXPECT_EQ(assistant->colliders[8].offset_a[2], 0.11015f);
    EXPECT_EQ(assistant->links[11].chain_a, 15);
    // The last link runs from chain 15 back to chain 4. The ends are compared in order, so a
    // swapped pair fails.
    EXPECT_EQ(assistant->links[11].chain_b, 4);

    const lin_chain_preset_t* lobby = lin_chain_preset_lobby();
    EXPECT_EQ(lobby->colliders[2].surface_radius_b, 0.115f);
    EXPECT_EQ(lobby->colliders[7].surface_radius_b, 0.055f);
    EXPECT_EQ(lobby->links[7].chain_a, 9);
    EXPECT_EQ(lobby->links[7].chain_b, 2);

    const lin_chain_preset_t* peony = lin_chain_preset_peony();
    // The expectation is a product, 0.08955 x 1.25 = 0.1119375, whose float rounding can differ
    // from the stored value in the last bit, hence a tolerance instead of equality.
    EXPECT_NEAR(peony->colliders[0].surface_radius_a, 0.08955f * 1.25f, 1e-6f);
    EXPECT_STREQ(peony->colliders[10].bone_b, "mixamorig:LeftHand");
    EXPECT_EQ(peony->links[6].chain_a, 9);
    EXPECT_EQ(peony->links[6].chain_b, 10);
}

}  // namespace
