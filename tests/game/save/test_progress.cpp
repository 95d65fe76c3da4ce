// Progress record accessors and economy rules. game_save_mark_dirty is replaced at
// link time by a counter, so every test sees exactly how often the save was marked.
#include <gtest/gtest.h>

#include "game/save/game_state.h"
#include "game/save/progress.h"

// Drives the progress functions through the shared record g_progress: a test sets its fields,
// makes a call, then compares the result, the fields and this counter. The counter goes up through
// the replacement function below, so a change that saves too often or forgets to save shows as a
// wrong number. SetUp restores the default record and clears the counter, and tests that loop over
// cases call it again for a fresh start. The death tests at the end stand apart, since there the
// process stops before anything could be compared.
static int s_marks;
void game_save_mark_dirty(void) { s_marks++; }

namespace {

// SetUp is public here, so a test body can call it between rows. The counter is cleared last,
// which keeps anything the initialisation does out of the count.
struct ProgressTest : ::testing::Test {
    void SetUp() override {
        game_state_init(&g_progress);
        s_marks = 0;
    }
};

TEST_F(ProgressTest, NewRecordHasDefaults) {
    const progress_t& p = g_progress;
    // outfits_owned is a bit mask with bit i for outfit i, so 1 means that outfit 0 is owned from
    // the start.
    EXPECT_EQ(p.outfits_owned, 1u);
    EXPECT_EQ(p.mouse_sensitivity, 50);
    EXPECT_EQ(p.volume, 80);
    EXPECT_EQ(p.music_volume, 80);
    EXPECT_EQ(p.sound_volume, 80);
    EXPECT_EQ(p.screen_shake, 1);
    EXPECT_EQ(p.premium, 0);
    EXPECT_EQ(p.outfit_equipped, 0);
    EXPECT_EQ(p.ending_seen + p.intro_seen + p.floor1_intro_seen + p.floor2_intro_seen + p.floor3_intro_seen +
                  p.howto_seen,
              0);
    EXPECT_EQ(p.seed_base, 0u);
    EXPECT_EQ(p.hints_seen, 0u);
    EXPECT_EQ(progress_outfit_count(), 5u);
}

TEST_F(ProgressTest, OutfitPurchases) {
    struct Case {
        // owned is the mask before the purchase: 1u | 4u owns outfits 0 and 2. The index
        // 0xffffffff has to be turned away before it is used as a shift count or a table index.
        int32_t premium;
        uint32_t owned;
        uint32_t index;
        bool bought;
        int32_t premium_after;
    } cases[] = {
        {100, 1, 0, false, 100},   // outfit 0 is never sold
        {100, 1u | 4u, 2, false, 100},  // already owned
        {14, 1, 2, false, 14},     // one short
        {15, 1, 2, true, 0},       // exactly the price
        {60, 1, 4, true, 10},
        {60, 1, 5, false, 60},     // no such outfit
        {60, 1, 0xffffffffu, false, 60},
    };
    for (const Case& c : cases) {
        SetUp();
        g_progress.premium = c.premium;
        g_progress.outfits_owned = c.owned;
        EXPECT_EQ(progress_buy_outfit(c.index), c.bought) << c.index;
        EXPECT_EQ(g_progress.premium, c.premium_after) << c.index;
        if (c.bought) {
            EXPECT_TRUE(progress_outfit_owned(c.index));
            EXPECT_EQ(progress_outfit_equipped(), (int32_t)c.index);
            // A purchase marks twice, as many times as one spend and one equip do on their own. A
            // refused one must leave money, ownership, equipment and the counter as they were.
            EXPECT_EQ(s_marks, 2);
        } else {
            EXPECT_EQ(g_progress.outfits_owned, c.owned);
            EXPECT_EQ(g_progress.outfit_equipped, 0);
            EXPECT_EQ(s_marks, 0);
        }
    }
}

TEST_F(ProgressTest, OutfitTablesAndOwnership) {
    const int32_t prices[] = {0, 5, 15, 25, 50};
    for (uint32_t i = 0; i < 5; i++) {
        EXPECT_TRUE(progress_outfit_valid(i));
        EXPECT_EQ(progress_outfit_price(i), prices[i]);
    }
    EXPECT_FALSE(progress_outfit_valid(5));
    EXPECT_EQ(progress_outfit_price(5), -1);
    g_progress.outfits_owned = 0;  // outfit 0 counts as owned whatever bit 0 says
    EXPECT_TRUE(progress_outfit_owned(0));
    EXPECT_FALSE(progress_outfit_owned(1));
    // With every bit set, outfits 5 and 31 still do not count as owned, because the index is
    // checked against the table and not just against the mask.
    g_progress.outfits_owned = 0xffffffffu;
    EXPECT_FALSE(progress_outfit_owned(5));
    EXPECT_FALSE(progress_outfit_owned(31));
}

TEST_F(ProgressTest, EquipOutfit) {
    // Bits 0 and 3 are set. The return value says whether the equipped outfit changed, so a
    // repeated call gives false although the outfit is on.
    g_progress.outfits_owned = 1u | 8u;
    EXPECT_TRUE(progress_equip_outfit(3));
    EXPECT_EQ(s_marks, 1);
    EXPECT_FALSE(progress_equip_outfit(3));  // already equipped: no mark
    EXPECT_EQ(s_marks, 1);
    EXPECT_FALSE(progress_equip_outfit(2));  // not owned
    EXPECT_FALSE(progress_equip_outfit(5));
    EXPECT_EQ(s_marks, 1);
    EXPECT_TRUE(progress_equip_outfit(0));
    EXPECT_EQ(g_progress.outfit_equipped, 0);
}

TEST_F(ProgressTest, EquippedOutfitIgnoresInvalidStoredValue) {
    // 3 is a real outfit that is not owned here, 7 and 31 are past the table, and -1 is negative.
    // Reading falls back to outfit 0 but leaves the stored value alone, so once bit 3 is set the
    // same 3 counts again.
    const int32_t stored[] = {3, 7, 31, -1};
    for (int32_t s : stored) {
        g_progress.outfits_owned = 1;
        g_progress.outfit_equipped = s;
        EXPECT_EQ(progress_outfit_equipped(), 0) << s;
        EXPECT_EQ(g_progress.outfit_equipped, s);
    }
    g_progress.outfits_owned = 1u | 8u;
    g_progress.outfit_equipped = 3;
    EXPECT_EQ(progress_outfit_equipped(), 3);
}

// Halving rounds up: 5 pays 3 and 4 pays 2. INT32_MAX pays 1073741824, which is (2147483647 + 1) /
// 2, so adding one first in 32 bits would overflow.
TEST_F(ProgressTest, RunPayout) {
    struct Case {
        int32_t amount;
        bool halve;
        int32_t payout;
    } cases[] = {{5, true, 3}, {0, true, 0}, {4, true, 2}, {7, false, 7}, {INT32_MAX, true, 1073741824},
                 {INT32_MAX, false, INT32_MAX}};
    for (const Case& c : cases) EXPECT_EQ(progress_run_payout(c.amount, c.halve), c.payout) << c.amount;
}

TEST_F(ProgressTest, CreditRunSaturates) {
    // The wallet has room for 10 of the 20 and stops at the cap, while the lifetime total still
    // takes the full 20 and goes from 5 to 25.
    g_progress.premium = PROGRESS_MONEY_CAP - 10;
    g_progress.premium_total = 5;
    progress_credit_run(20, false);
    EXPECT_EQ(g_progress.premium, PROGRESS_MONEY_CAP);
    EXPECT_EQ(g_progress.premium_total, 25);
    EXPECT_EQ(g_progress.runs, 1);
    EXPECT_EQ(s_marks, 1);

    g_progress.runs = PROGRESS_MONEY_CAP - 1;
    g_progress.premium_total = PROGRESS_MONEY_CAP - 1;
    progress_credit_run(INT32_MAX, true);
    EXPECT_EQ(g_progress.runs, PROGRESS_MONEY_CAP);
    EXPECT_EQ(g_progress.premium_total, PROGRESS_MONEY_CAP);
    progress_credit_run(0, true);
    EXPECT_EQ(g_progress.runs, PROGRESS_MONEY_CAP);
    EXPECT_EQ(s_marks, 3);  // crediting always marks
    EXPECT_EQ(progress_runs(), PROGRESS_MONEY_CAP);
    EXPECT_EQ(progress_premium(), PROGRESS_MONEY_CAP);
    EXPECT_EQ(progress_premium_total(), PROGRESS_MONEY_CAP);
}

TEST_F(ProgressTest, SpendPremium) {
    g_progress.premium = 10;
    EXPECT_FALSE(progress_spend_premium(11));
    EXPECT_EQ(s_marks, 0);
    EXPECT_TRUE(progress_spend_premium(10));
    EXPECT_EQ(g_progress.premium, 0);
    EXPECT_EQ(s_marks, 1);
}

TEST_F(ProgressTest, UpgradePricesAndPurchases) {
    // The entry at position n is the price of going from level n to n + 1, and -1 stands for no
    // further level. Ten purchases cost 195, so 1000 leaves 805.
    const int32_t prices[] = {3, 4, 6, 8, 12, 16, 22, 30, 40, 54, -1};
    for (uint32_t index = 0; index < 4; index++) {
        SetUp();
        g_progress.premium = 1000;
        int32_t spent = 0;
        for (int32_t level = 0; level <= 10; level++) {
            ASSERT_EQ(progress_upgrade_level(index), level);
            EXPECT_EQ(progress_upgrade_cost(index), prices[level]);
            int marks = s_marks;
            bool bought = progress_buy_upgrade(index);
            EXPECT_EQ(bought, level < 10);
            // Each purchase adds two marks, the count of one spend and one raise. The difference
            // is taken because the counter runs on through all the levels.
            EXPECT_EQ(s_marks - marks, bought ? 2 : 0);
            if (bought) spent += prices[level];
        }
        EXPECT_EQ(g_progress.premium, 1000 - spent);
        EXPECT_EQ(g_progress.upgrade_hacking, 0);  // the upgrade index skips hacking
    }
    EXPECT_EQ(g_progress.upgrade_beauty, 10);
    EXPECT_EQ(progress_beauty_level(), 10);
    EXPECT_FALSE(progress_raise_upgrade(3));

    SetUp();
    g_progress.premium = 2;
    EXPECT_FALSE(progress_buy_upgrade(1));
    EXPECT_EQ(g_progress.premium, 2);
    EXPECT_EQ(s_marks, 0);
    // Raising does not charge: it succeeds with 2 in the wallet, where the purchase at price 3 was
    // refused.
    EXPECT_TRUE(progress_raise_upgrade(1));
    EXPECT_EQ(g_progress.upgrade_life, 1);
    EXPECT_EQ(s_marks, 1);
}

TEST_F(ProgressTest, HackingPricesAndPurchases) {
    const int32_t prices[] = {3, 8, 14, 22, 32, -1};
    // 79 is the exact sum of the five prices 3, 8, 14, 22 and 32, so the last purchase empties the
    // wallet. Five purchases at two marks each give the 10 below.
    g_progress.premium = 79;
    for (int32_t level = 0; level <= 5; level++) {
        ASSERT_EQ(progress_hacking_level(), level);
        EXPECT_EQ(progress_hacking_cost(), prices[level]);
        EXPECT_EQ(progress_buy_hacking(), level < 5);
    }
    EXPECT_EQ(g_progress.premium, 0);
    EXPECT_EQ(s_marks, 10);
    SetUp();
    g_progress.premium = 2;
    EXPECT_FALSE(progress_buy_hacking());
    EXPECT_EQ(s_marks, 0);
}

TEST_F(ProgressTest, FloorsAndFlags) {
    // Floors are numbered from 0 while the field names start at 1, so floor 1 is floor2_intro_seen
    // and floor 2 is floor3_runs. Flags and run counts mark the save just when they change: the
    // second run on floor 2 is already at the cap and adds no mark.
    progress_unlock_floor(2);
    EXPECT_EQ(s_marks, 1);
    progress_unlock_floor(0);  // never lowers, no mark
    EXPECT_EQ(progress_floor_unlocked(), 2);
    EXPECT_EQ(s_marks, 1);

    progress_mark_intro_seen();
    progress_mark_intro_seen();
    EXPECT_TRUE(progress_intro_seen());
    EXPECT_EQ(s_marks, 2);
    progress_mark_floor_intro_seen(1);
    progress_mark_floor_intro_seen(1);
    EXPECT_TRUE(progress_floor_intro_seen(1));
    EXPECT_FALSE(progress_floor_intro_seen(0));
    EXPECT_EQ(g_progress.floor2_intro_seen, 1);
    EXPECT_EQ(s_marks, 3);

    g_progress.floor3_runs = PROGRESS_MONEY_CAP - 1;
    progress_add_floor_run(2);
    progress_add_floor_run(2);
    EXPECT_EQ(progress_floor_runs(2), PROGRESS_MONEY_CAP);
    EXPECT_EQ(s_marks, 4);
    progress_add_floor_run(0);
    EXPECT_EQ(g_progress.floor1_runs, 1);

    g_progress.floor2_banked_cards = PROGRESS_MONEY_CAP - 3;
    progress_add_banked_cards(1, INT32_MAX);
    EXPECT_EQ(progress_floor_banked_cards(1), PROGRESS_MONEY_CAP);
    progress_add_banked_cards(0, 0);  // always marks
    EXPECT_EQ(s_marks, 7);
}

TEST_F(ProgressTest, Seeds) {
    // 0 in the record means that no seed has been chosen. An offered 0 is therefore replaced by a
    // fixed nonzero value, and the first choice is stored and marked once. Later calls return it
    // and ignore their argument, as 1234 shows.
    EXPECT_EQ(progress_seed_base(0), 0x9e3779b9u);
    EXPECT_EQ(s_marks, 1);
    EXPECT_EQ(progress_seed_base(1234), 0x9e3779b9u);
    EXPECT_EQ(s_marks, 1);
    SetUp();
    EXPECT_EQ(progress_seed_base(77), 77u);

    // Fixed results for fixed inputs: any change to the mixing changes the runs that an existing
    // seed produces, and shows up here.
    struct Case {
        uint32_t seed, floor, run, expected;
    } cases[] = {
        {0, 0, 0, 0xa53cf8d2u},
        {0x9e3779b9u, 0, 0, 0x80059753u},
        {0x9e3779b9u, 2, 5, 0x7a731162u},
    };
    for (const Case& c : cases) EXPECT_EQ(progress_run_seed(c.seed, c.floor, c.run), c.expected);
}

TEST(ProgressDeathTest, MisuseStops) {
    // The threadsafe style runs the binary again for each death check instead of continuing in a
    // forked copy. The text is matched against what the dying process prints. An outfit index out
    // of range is refused with false, but a bad upgrade index, floor or negative amount stops the
    // program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(progress_upgrade_level(4), "progress_upgrade_level: upgrade index 4");
    EXPECT_DEATH(progress_buy_upgrade(7), "progress_buy_upgrade");
    EXPECT_DEATH(progress_upgrade_cost(4), "progress_upgrade_cost");
    EXPECT_DEATH(progress_raise_upgrade(4), "progress_raise_upgrade");
    EXPECT_DEATH(progress_floor_runs(3), "progress_floor_runs");
    EXPECT_DEATH(progress_add_banked_cards(0, -1), "negative count");
    EXPECT_DEATH(progress_run_payout(-1, true), "negative amount");
    EXPECT_DEATH(progress_credit_run(-5, false), "negative amount");
    EXPECT_DEATH(progress_unlock_floor(3), "progress_unlock_floor");
    EXPECT_DEATH(progress_unlock_floor(-1), "progress_unlock_floor");
    EXPECT_DEATH(progress_mark_floor_intro_seen(9), "floor 9");
}

}  // namespace
