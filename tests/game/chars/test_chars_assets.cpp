/*
 * Checks what the character code registers: outfit models and clips, NPC models with their twins,
 * NPC clips, and the reset that follows an outfit change. The tests start the fakes, call the
 * loader or selector, and then compare the global tables with handles requested again by asset
 * name. Those tables are shared by the whole program, so the first test can expect absolute totals
 * while the NPC model test counts from the value it finds.
 */
#include <gtest/gtest.h>

#include "game/save/progress.h"
#include "tests/game/chars/chars_fakes.h"

// Asking again for the same name and type must give the handle the game code already stored, which
// is what lets the tests compare handles directly. A wrong type number would break the match just
// as a wrong name would.
static uint32_t request(const char* name, uint8_t type) { return ov_res_request(ov_hash64(name), type); }

// Runs first in a fresh program: the outfits are the only registrations yet.
TEST(CharsAssets, OutfitsRegisterFiveModelsAndSixtyClips) {
    chars_fake_start();
    EXPECT_EQ(anim_model_count(), 5);
    EXPECT_EQ(anim_clip_count(), 60);
    const heroine_outfit_t& gala = g_outfits[1];
    // clip[] holds an index into g_anim_clips, so it takes one more lookup to reach the handle;
    // clip_request[] holds the handle itself.
    EXPECT_EQ(g_anim_clips[gala.clip[SLOT_WALK]], request("outfits/gala/walk", 9));
    EXPECT_EQ(gala.clip_request[SLOT_DEPOSIT], request("outfits/gala/deposit", 9));
    EXPECT_EQ(gala.skeleton, request("outfits/gala/skeleton", 7));
    // Fatal on a mismatch, because parts[4] is read below.
    ASSERT_EQ(gala.part_count, 5u);
    EXPECT_EQ(gala.parts[0], request("outfits/gala/skin", 1));
    EXPECT_EQ(gala.parts[1], request("outfits/gala/albedo", 2));
    EXPECT_EQ(gala.parts[4], request("outfits/gala/accent", 1));
    const anim_model_t& m = g_anim_models[gala.model];
    EXPECT_EQ(m.part_count, 4u);
    EXPECT_EQ(m.parts[2].material, 103u) << "legwear surface";
    EXPECT_EQ(g_heroine.outfit, 0);
    EXPECT_EQ(g_heroine.model, g_outfits[0].model);
    EXPECT_STREQ(g_heroine.chain_preset, "lin_office");
    EXPECT_NEAR(g_heroine_ref_speed[SLOT_WALK], 1.36f, 1e-6f);
    EXPECT_NEAR(g_heroine_event_time[SLOT_THROW], 1.067f, 1e-6f);
    EXPECT_TRUE(anim_model_ready(g_outfits[0].model));
}

TEST(CharsAssets, NpcKindsModelsAndFaces) {
    chars_fake_start();
    EXPECT_EQ(chars_npc_kind_from_name((uint16_t)level_prop_find("worker_c")), NPC_KIND_WORKER_C);
    EXPECT_EQ(chars_npc_kind_from_name((uint16_t)level_prop_find("lover_director")), NPC_KIND_LOVER_DIRECTOR);
    // Both an index that names no kind and one far too large, 9999, must fall back to the guard.
    EXPECT_EQ(chars_npc_kind_from_name(0), NPC_KIND_GUARD) << "no kind of that name";
    EXPECT_EQ(chars_npc_kind_from_name(9999), NPC_KIND_GUARD);

    uint16_t before = anim_model_count();
    chars_npc_load_model(NPC_KIND_GUARD);
    // The repeated load must add nothing, so the four calls together add 3 + 2 + 1 = 6 models.
    chars_npc_load_model(NPC_KIND_GUARD);
    chars_npc_load_model(NPC_KIND_GUARD_SENIOR);
    chars_npc_load_model(NPC_KIND_WORKER_A);
    EXPECT_EQ(anim_model_count(), before + 3 + 2 + 1) << "guard with both twins, senior with ko, worker alone";
    uint16_t guard = g_npc_models[0][NPC_KIND_GUARD];
    EXPECT_NE(g_npc_models[1][NPC_KIND_GUARD], guard);
    EXPECT_NE(g_npc_models[2][NPC_KIND_GUARD], guard);
    // The first index picks the variant: 0 base, 1 shout, 2 knocked out. A kind without a twin
    // repeats its base model there, so equal indices mean that no twin was made.
    EXPECT_EQ(g_npc_models[1][NPC_KIND_GUARD_SENIOR], g_npc_models[0][NPC_KIND_GUARD_SENIOR]) << "no shout twin";
    EXPECT_NE(g_npc_models[2][NPC_KIND_GUARD_SENIOR], g_npc_models[0][NPC_KIND_GUARD_SENIOR]);
    EXPECT_EQ(g_npc_models[1][NPC_KIND_WORKER_A], g_npc_models[0][NPC_KIND_WORKER_A]);
    const anim_model_t& ko = g_anim_models[g_npc_models[2][NPC_KIND_GUARD]];
    EXPECT_EQ(ko.skeleton, request("npc_hero/guard/skeleton", 7));
    EXPECT_EQ(ko.parts[0].mesh, request("npc_hero/guard/body", 1));
    EXPECT_EQ(ko.parts[0].albedo, request("npc_hero/guard/ko", 2));
    EXPECT_EQ(g_anim_models[g_npc_models[0][NPC_KIND_GUARD_SENIOR]].skeleton,
              request("npc_hero/guard_senior/skeleton", 7));
}

TEST(CharsAssets, NpcClipsAreSharedAndBounded) {
    chars_fake_start();
    uint16_t run = chars_npc_clip(NPC_KIND_GUARD, 2);
    // States 2 and 3 of the guard share the run clip, and so does state 16 of another kind, so a
    // clip index does not identify a kind or state.
    EXPECT_EQ(chars_npc_clip(NPC_KIND_GUARD, 3), run);
    EXPECT_EQ(chars_npc_clip(NPC_KIND_LOVER_GUARD, 16), run) << "same clip group";
    EXPECT_EQ(g_anim_clips[run], request("npc_hero/guard/clip/run", 9));
    EXPECT_NE(chars_npc_clip(NPC_KIND_GUARD_SENIOR, 2), run);
    EXPECT_NEAR(g_npc_ref_speed[NPC_KIND_WORKER_A][4], 4.251f, 1e-5f);
    EXPECT_NEAR(g_npc_ref_speed[NPC_KIND_GUARD][1], 0.964f, 1e-5f);
    EXPECT_EQ(g_npc_ref_speed[NPC_KIND_GUARD][0], 0.0f);

    // Every kind and state fits the clip table exactly; then the cache is full.
    for (int k = 0; k < (int)CHARS_NPC_KINDS; k++)
        for (int s = 0; s < (int)CHARS_NPC_STATES; s++) chars_npc_clip((npc_kind_t)k, s);
    EXPECT_LE(anim_clip_count(), ANIM_MAX_CLIPS);
}

TEST(CharsAssets, OutfitChangeResetsTheCharacters) {
    chars_fake_start();
    // Values a reset must change: 7 has to become -1, and both 1s have to become 0.
    g_chars.npc_state[3] = 7;
    g_chars.player.layer_count = 1;
    g_chars.bind_attempted = 1;
    g_progress.outfits_owned |= 1u << 2;
    ASSERT_TRUE(progress_equip_outfit(2));
    chars_select_outfit();
    EXPECT_EQ(g_heroine.outfit, 2);
    EXPECT_EQ(g_heroine.model, g_outfits[2].model);
    EXPECT_STREQ(g_heroine.chain_preset, "lin_assistant");
    EXPECT_EQ(g_chars.npc_state[3], -1);
    EXPECT_EQ(g_chars.player.layer_count, 0u);
    EXPECT_EQ(g_chars.bind_attempted, 0);
    g_chars.npc_state[3] = 7;
    chars_select_outfit();
    EXPECT_EQ(g_chars.npc_state[3], 7) << "same outfit: nothing reset";
    // Put outfit 0 back, since the progress and heroine globals outlive this test and others
    // expect outfit 0.
    ASSERT_TRUE(progress_equip_outfit(0));
    chars_select_outfit();
}
