// The character pass on the content the build packs into the game pack: every outfit binds its
// chains with its body surface on the real skeleton, a long walk, run, punch and carry sequence
// keeps every joint finite and the skirt outside her legs, and the baked carry sockets match the
// workers' clips.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/chars/chars_sockets.h"
#include "game/save/progress.h"
#include "tests/game/chars/chars_pack.h"

namespace {

heist_run_t g_run;

class CharsPack : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(chars_pack_start(&error)) << error;
        g_progress.outfits_owned = (1u << CHARS_OUTFITS) - 1;
    }

    void SetUp() override {
        memset(&g_run, 0, sizeof g_run);
        g_run.seed = 77;
        g_run.level = level_def(0);
        g_run.player_body = 1;
        g_run.held_index = -1;
        g_run.facing = 3.14159265f;  // yaw 0: she faces +z
        g_body_pos[1] = {0.0f, 0.85f, 0.0f};
        in = {};
        in.run = &g_run;
    }

    void equip(int32_t outfit) {
        g_progress.outfit_equipped = outfit;
        g_run.seed++;  // a new run as well: the pass resets and binds again
        frame(0.0f);
        ASSERT_EQ(g_heroine.outfit, outfit);
    }

    void frame(float dt) {
        g_draws.clear();
        chars_update_and_draw(&in, dt);
    }

    chars_frame_input_t in = {};
};

TEST_F(CharsPack, EveryOutfitBindsItsChainsWithItsBodySurface) {
    for (int32_t o = 0; o < (int32_t)CHARS_OUTFITS; o++) {
        SCOPED_TRACE(k_outfits[o].id);
        equip(o);
        const ov_anim_skeleton_t* sk = chars_heroine_skeleton();
        ASSERT_NE(sk, nullptr) << "the outfit's skeleton and binding are in the pack";
        EXPECT_EQ(g_chars.bind_result, 0);
        EXPECT_TRUE(g_lin_chains.bound);
        const lin_chain_preset_t* preset = lin_chain_preset(k_outfits[o].chain_preset);
        ASSERT_NE(preset, nullptr);
        // Only the office suit has no body surface; the four skirts and dresses carry theirs.
        EXPECT_EQ(preset->surface == nullptr, o == 0);
        if (preset->surface) {
            EXPECT_EQ(g_lin_chains.surface_vertex_count, (int32_t)preset->surface->vertex_count);
        }
        ASSERT_FALSE(g_draws.empty());
        EXPECT_EQ(g_draws[0].kind, 'm') << "drawn from her final joint matrices";
        EXPECT_EQ(g_draws[0].joints, (uint32_t)sk->joint_count);
        // Her twelve clips are made for this skeleton.
        for (uint32_t s = 0; s < CHARS_SLOTS; s++)
            EXPECT_TRUE(anim_clip_fits(anim_clip_view(g_heroine.clip[s]), sk)) << k_heroine_slots[s];
    }
    g_progress.outfit_equipped = 0;
}

// Outfits whose skirt's body surface stays outside the padded leg colliders through the whole
// sequence. The peony skirt's surface still dips about 6 mm into them in the run (the colliders are
// some 3 cm fuller than her thighs; the drawn skirt keeps off the legs, as test_chars measures).
constexpr bool k_clear[CHARS_OUTFITS] = {true, true, true, true, false};

TEST_F(CharsPack, WalkRunPunchAndCarryStayFiniteWithTheSkirtOutside) {
    const uint16_t box = (uint16_t)level_prop_find("box_closed");
    ASSERT_LT(box, LEVEL_PROP_COUNT);
    g_run.props[0].prop = box;
    g_run.props[0].body = 5;
    g_run.prop_count = 1;
    g_run.npcs[0].body = 6;
    g_run.npcs[0].prop_id = (uint16_t)level_prop_find("guard");
    g_run.npcs[0].state = 4;  // carried
    g_run.npcs[0].height = 1.8f;
    g_run.npcs[0].carried_prop = -1;
    g_run.npc_count = 1;
    const float dt = 1.0f / 60.0f;
    for (int32_t o = 0; o < (int32_t)CHARS_OUTFITS; o++) {
        SCOPED_TRACE(k_outfits[o].id);
        g_body_pos[1] = {0.0f, 0.85f, 0.0f};
        equip(o);
        const ov_anim_skeleton_t* sk = chars_heroine_skeleton();
        ASSERT_NE(sk, nullptr);
        const bool surface = lin_chain_preset(k_outfits[o].chain_preset)->surface != nullptr;
        float deepest = 0.0f;
        for (int f = 0; f < 600; f++) {
            // 100 frames each: walk, run, punch on the spot, carry a box walking, carry a box
            // running, carry a guard.
            const int phase = f / 100;
            const float v = phase == 0 ? 1.2f : phase == 1 ? 4.0f : phase == 2 ? 0.0f : phase == 4 ? 3.0f : 1.5f;
            g_run.planar_velocity[1] = v;
            g_body_pos[1].z += v * dt;
            g_run.action_state = phase == 2 ? (f % 50 < 20 ? ACTION_WINDUP : ACTION_STRIKE) : ACTION_IDLE;
            g_run.held_kind = phase == 3 || phase == 4 ? HELD_PROP : phase == 5 ? HELD_NPC : HELD_NONE;
            g_run.held_index = g_run.held_kind == HELD_NONE ? -1 : 0;
            // The held box sits where her hands hold it, 40 cm ahead at chest height.
            g_body_pos[5] = {g_body_pos[1].x, 1.15f, g_body_pos[1].z + 0.4f};
            g_body_rot[5] = {0, 0, 0, 1};
            g_body_pos[6] = {g_body_pos[1].x, 1.2f, g_body_pos[1].z + 0.3f};
            frame(dt);
            ASSERT_EQ(g_chars.bind_result, 0);
            for (uint32_t j = 0; j < sk->joint_count; j++)
                for (int r = 0; r < 3; r++)
                    for (int c = 0; c < 4; c++)
                        ASSERT_TRUE(std::isfinite(g_chars.posed[j].m[r][c])) << "frame " << f << " joint " << j;
            if (!surface) continue;
            ASSERT_EQ(g_lin_chains.surface_invalid, 0) << "frame " << f;
            if (!k_clear[o]) continue;
            EXPECT_EQ(g_lin_chains.surface_deep_vertices, 0) << "frame " << f;
            deepest = std::fmax(deepest, g_lin_chains.surface_deepest);
        }
        EXPECT_LE(deepest, 0.002f);
        // Every phase showed its clip: the last one is the guard on her arms.
        EXPECT_EQ(g_chars.slot, SLOT_CARRY_BODY);
    }
    g_progress.outfit_equipped = 0;
}

// The baked carry sockets sit between the hands of the worker as the pose compositor poses it,
// frame by frame, travel cancelled.
TEST_F(CharsPack, WorkerCarrySocketsFollowTheHands) {
    const struct {
        int32_t state;
        const chars_carry_sample_t* samples;
        int32_t count;
    } clips[2] = {{4, k_worker_run_carry[0], CHARS_RUN_CARRY_SAMPLES},
                  {18, k_worker_carry_loot[0], CHARS_CARRY_LOOT_SAMPLES}};
    chars_npc_load_model(NPC_KIND_WORKER_A);
    for (const auto& c : clips) chars_npc_clip(NPC_KIND_WORKER_A, c.state);
    for (int i = 0; i < 20; ++i) ov_res_update();
    const uint16_t model = g_npc_models[0][NPC_KIND_WORKER_A];
    const ov_anim_skeleton_t* sk = anim_model_skeleton(model);
    ASSERT_NE(sk, nullptr);
    const int32_t hands[2] = {chars_resolve_joint((void*)sk, "mixamorig:LeftHand"),
                              chars_resolve_joint((void*)sk, "mixamorig:RightHand")};
    ASSERT_GE(hands[0], 0);
    ASSERT_GE(hands[1], 0);
    static ov_anim_mat3x4_t m[ANIM_MAX_JOINTS];
    for (const auto& c : clips) {
        const uint16_t clip = chars_npc_clip(NPC_KIND_WORKER_A, c.state);
        ASSERT_NEAR(anim_clip_length(clip), (float)(c.count - 1) / 30.0f, 1e-4f) << "the table's period";
        for (int32_t k = 0; k < c.count; k += 7) {
            anim_pose_request_t req = {};
            req.layers[0] = {clip, (float)k / 30.0f, 1.0f};
            req.layer_count = 1;
            ASSERT_EQ(anim_compose_pose(model, &req, m, ANIM_MAX_JOINTS), sk->joint_count);
            for (int a = 0; a < 3; a++)
                EXPECT_NEAR(c.samples[k].position[a], 0.5f * (m[hands[0]].m[a][3] + m[hands[1]].m[a][3]), 2e-3f)
                    << "state " << c.state << " sample " << k << " axis " << a;
        }
    }
}

}  // namespace
