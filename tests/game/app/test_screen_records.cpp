// The screens' input records and the world prompts, headless: the world-widget queue and the
// touch-controls state are recorders (redirected at link time, see CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "game/app/game_context.h"
#include "game/app/flow_records.h"
#include "game/heist/level.h"
#include "game/heist/upgrades.h"
#include "game/save/game_state.h"
#include "game/save/progress.h"
#include "game/ui/i18n.h"
#include "game/ui/ui_frame_arena.h"

// SetUp points the global frame arena at this buffer before each test, so nothing allocated from
// it may be kept from one test to the next.
alignas(8) static uint8_t g_arena_mem[64 * 1024];
// The replaced input_touch_state hands out this record; setting visible makes the prompts drop
// their key name, "HOLD E" becoming "HOLD".
static touch_controls_t g_touch;
static std::string g_text;
// The last two are written only by a hack prompt. A world prompt leaves the old values standing,
// and SetUp does not clear them.
static float g_anchor_y, g_progress_value, g_duration;
static int g_pushes;

static std::string g_label;
static uint8_t g_carrying;
static float g_touch_progress;

extern "C" {
// The linker's wrap option matches the mangled C++ name, which spells out the parameter types. If
// the real function's signature changes, this name must change with it, or calls no longer land
// here. The extern "C" block keeps these names from being mangled a second time.
void __wrap__Z21screen_touch_controlsPKchf(const char* label, uint8_t carrying, float progress) {
    g_label = label;
    g_carrying = carrying;
    g_touch_progress = progress;
}
// Only kind 5 has a text, so a "LEAVE" label proves that the label came from the prompt text.
const char* __wrap__Z14ui_prompt_texti(int32_t kind) { return kind == 5 ? "LEAVE" : ""; }
const touch_controls_t* __wrap__Z17input_touch_statev(void) { return &g_touch; }
// Nothing is queued or drawn: the record is read during the call. Reading params as a string works
// for both record types only while the text sits at the very start of each.
void __wrap__Z20ui_world_widget_pushfffPFvPKvES0_j(float ax, float ay, float az, void (*fn)(const void*),
                                                  const void* params, uint32_t size) {
    (void)ax, (void)az;
    g_pushes++;
    g_anchor_y = ay;
    g_text = (const char*)params;
    // The draw function is the only sign of which record params points at, so it picks the cast
    // and the expected size.
    if (fn == hack_prompt_draw) {
        EXPECT_EQ(size, sizeof(hack_prompt_t));
        g_progress_value = ((const hack_prompt_t*)params)->progress;
        g_duration = ((const hack_prompt_t*)params)->duration;
    } else {
        EXPECT_EQ(size, sizeof(world_prompt_t));
    }
}
}

class Screens : public ::testing::Test {
   protected:
    // The progress record and the language are globals, so they are set again for each test.
    // English is chosen because the expected prompts and labels are English strings.
    void SetUp() override {
        game_state_init(&g_progress);
        ov_arena_init(&g_ui_frame_arena, g_arena_mem, sizeof g_arena_mem);
        i18n_init();
        i18n_set_language(i18n_find_language("en"));
        ctx_ = std::make_unique<game_context_t>();
        *ctx_ = {};
        g_touch = {};
        g_text.clear();
        g_pushes = 0;
    }
    std::unique_ptr<game_context_t> ctx_;
    // GoogleTest builds a new fixture object for each test, so this starts from its initializer
    // every time without a line in SetUp.
    hud_snapshot_t hud_ = {};
};

TEST_F(Screens, ResultsRowsCarryTheirStats) {
    // At level 10 there is no further level to buy: the cost becomes -1 and the "after" value
    // stays equal to "now". Beauty at level 2 still has a next step, from 70 to 75.
    g_progress.upgrade_strike = 10;
    g_progress.upgrade_beauty = 2;
    screen_results_input_t in;
    flow_results_input(ctx_.get(), &in);
    EXPECT_EQ(in.outfit_count, 5);
    EXPECT_EQ(in.preview_hidden, !in.preview_shown);
    const screen_upgrade_row_t& strike = in.upgrades[0];
    EXPECT_EQ(strike.cost, -1);  // at the top level
    ASSERT_EQ(strike.stat_count, 3);
    EXPECT_FLOAT_EQ(strike.stats[0].now, 4.0f);
    EXPECT_FLOAT_EQ(strike.stats[0].after, 4.0f);  // clamped
    EXPECT_FLOAT_EQ(strike.stats[1].now, 3.2f);
    EXPECT_FLOAT_EQ(strike.stats[2].now, 7.0f);
    const screen_upgrade_row_t& beauty = in.upgrades[3];
    EXPECT_EQ(beauty.stats[0].kind, SCREEN_STAT_HEART_SECONDS);
    EXPECT_FLOAT_EQ(beauty.stats[0].now, 70.0f);
    EXPECT_FLOAT_EQ(beauty.stats[0].after, 75.0f);
    EXPECT_EQ(in.upgrades[1].stats[0].kind, SCREEN_STAT_HEALTH);
    EXPECT_EQ(in.upgrades[2].stats[0].kind, SCREEN_STAT_BAG);
}

TEST_F(Screens, HackingRowGrowsWithTheFloor) {
    g_progress.upgrade_hacking = 2;
    // All rows use hacking level 2. On floor 1 tier 1 is shown now and tier 2 comes with the next
    // level; on floor 2 neither is shown and one more level is still not enough for tier 2.
    const struct {
        int32_t floor, count;
        uint8_t tier1_now, tier2_now, tier2_after;
    } rows[] = {{0, 1, 1, 0, 0}, {1, 2, 1, 0, 1}, {2, 2, 0, 0, 0}};
    for (auto r : rows) {
        ctx_->floor = r.floor;
        screen_results_input_t in;
        flow_results_input(ctx_.get(), &in);
        ASSERT_EQ(in.hacking.stat_count, r.count) << r.floor;
        EXPECT_EQ(in.hacking.max_level, 5);
        EXPECT_EQ(in.hacking.stats[0].kind, SCREEN_STAT_HACK_TIER1);
        EXPECT_EQ(in.hacking.stats[0].shown, r.tier1_now) << r.floor;
        // Floor 0 carries a single stat, so its tier 2 columns in the table are fillers and
        // stats[1] is not read.
        if (r.count == 2) {
            EXPECT_EQ(in.hacking.stats[1].shown, r.tier2_now) << r.floor;
            EXPECT_EQ(in.hacking.stats[1].available, r.tier2_after) << r.floor;
        }
    }
}

TEST_F(Screens, LoversShowStatesAreasAndEstimates) {
    // The value is the highest open floor index, counted from 0: floors 0 and 1 are open, 2 is
    // locked, and 3 lies past the last floor.
    g_progress.floor_unlocked = 1;
    ctx_->floor = 1;
    screen_lovers_input_t in;
    flow_lovers_input(ctx_.get(), &in);
    EXPECT_EQ(in.state[0], SCREEN_FLOOR_OPEN);
    EXPECT_EQ(in.state[1], SCREEN_FLOOR_OPEN);
    EXPECT_EQ(in.state[2], SCREEN_FLOOR_LOCKED);
    EXPECT_EQ(flow_floor_state(3), SCREEN_FLOOR_UNAVAILABLE);
    EXPECT_EQ(in.floor, 1);
    for (int j = 0; j < 3; j++) {
        EXPECT_GT(in.area[j], 50.0f) << j;
        EXPECT_GT(in.cards[j], 0) << j;
        EXPECT_EQ(in.cards[j], flow_floor_card_estimate(level_def(j))) << j;
    }
}

TEST_F(Screens, SummaryRowsInValueOrder) {
    run_results_t& r = ctx_->results;
    // One card of each model except 3 gives six card rows, as a model with no cards gets no row.
    // Boxes, racks and cash add one row each, making nine. Model 4, the trophy, comes after the
    // other cards despite its number.
    for (int m = 1; m <= 7; m++) r.cards_by_model[m] = 1;
    r.cards_by_model[3] = 0;
    r.prize_boxes = 2;
    r.server_racks = 1;
    r.empty_containers = 4;
    r.top_card = 1;
    r.end_reason = HEIST_END_HEART;
    screen_summary_input_t in;
    flow_summary_input(ctx_.get(), &in);
    EXPECT_EQ(in.outcome, SCREEN_TIME_UP);
    EXPECT_EQ(in.draw_backdrop, 1);
    const int32_t models[] = {1, 2, 5, 6, 7, 4};
    ASSERT_EQ(in.row_count, 9);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(in.rows[i].kind, SCREEN_LOOT_CARD);
        EXPECT_STREQ(in.rows[i].model_name, upgrades_gpu_name(models[i]));
        EXPECT_EQ(in.rows[i].trophy, models[i] == 4) << i;
    }
    EXPECT_EQ(in.rows[6].kind, SCREEN_LOOT_BOX);
    EXPECT_EQ(in.rows[6].value, 30);
    EXPECT_EQ(in.rows[7].value, 40);
    // The four empty containers are folded into one cash row: its count is 1 and its value 4, one
    // for each container.
    EXPECT_EQ(in.rows[8].kind, SCREEN_LOOT_CASH);
    EXPECT_EQ(in.rows[8].count, 1);
    EXPECT_EQ(in.rows[8].value, 4);

    // The same input record is filled again, so rows of the first summary must not survive in the
    // count. An end reason left at its default reads as a completed run.
    ctx_->results = {};
    ctx_->results.empty_containers = 3;
    flow_summary_input(ctx_.get(), &in);
    ASSERT_EQ(in.row_count, 1);
    EXPECT_EQ(in.rows[0].value, 3);
    EXPECT_EQ(in.outcome, SCREEN_COMPLETE);
}

TEST_F(Screens, CopiesStopBetweenUtf8Sequences) {
    // The result is the length without the terminator. Of 200 ASCII bytes 95 fit; two-byte letters
    // stop at 47 × 2 = 94, since a 95th byte would be half a letter; a leading "a" shifts them so
    // that 1 + 94 fills all 95.
    char out[SCREEN_TEXT_BYTES];
    std::string ascii(200, 'a');
    EXPECT_EQ(flow_copy_text(out, sizeof out, ascii.c_str()), 95u);
    std::string cyrillic;
    for (int i = 0; i < 60; i++) cyrillic += "\xD0\xB6";  // two bytes each
    EXPECT_EQ(flow_copy_text(out, sizeof out, cyrillic.c_str()), 94u);
    EXPECT_EQ(flow_copy_text(out, sizeof out, ("a" + cyrillic).c_str()), 95u);
    EXPECT_EQ(flow_copy_text(out, sizeof out, "short"), 5u);
    EXPECT_STREQ(out, "short");
    EXPECT_EQ(flow_copy_text(out, sizeof out, nullptr), 0u);
}

TEST_F(Screens, GatePrompts) {
    static const level_gate_t gates[2] = {{0, 2, 0, 0}, {0, 3, 0, 0}};
    // Static because the run keeps a pointer to it, and the fixture's context outlives the test
    // body.
    static level_def_t lv = {};
    lv.gates = gates;
    lv.gate_count = 2;
    heist_run_t& run = ctx_->run;
    run.level = &lv;
    run.floor = 1;
    // Gate 0 is a real index, so "no hack under way" has to be -1; the zeroed context would mean
    // gate 0 is being hacked.
    run.hack_gate = -1;
    run.interaction_kind = 5;
    // In the last row a hack of gate 0 has run 1 s of its 3 s, so the text counts down the
    // remaining 2.0 s. Progress is elapsed seconds, not a fraction.
    const struct {
        int32_t hacking, gate, hack_gate;
        float hack_time;
        uint8_t touch;
        const char* text;
        float progress;
    } rows[] = {
        {1, 0, -1, 0, 0, "HACKING I REQUIRED", 0},
        {1, 1, -1, 0, 0, "HACKING II REQUIRED", 0},
        {3, 0, -1, 0, 0, "HOLD E   3 S", 0},
        {3, 0, -1, 0, 1, "HOLD   3 S", 0},
        {3, 0, 0, 1.0f, 0, "HACKING  2.0 S", 1.0f},
    };
    for (auto r : rows) {
        run.upgrades.hacking = r.hacking;
        run.interaction_target = (int16_t)r.gate;
        run.hack_gate = r.hack_gate;
        run.hack_time = r.hack_time;
        g_touch.visible = r.touch;
        // Cleared for each row, so that the check below counts this row's push alone.
        g_pushes = 0;
        flow_hack_prompt(&run, &hud_);
        ASSERT_EQ(g_pushes, 1);
        EXPECT_EQ(g_text, r.text);
        EXPECT_EQ(g_progress_value, r.progress);
    }
    EXPECT_FLOAT_EQ(g_duration, 3.0f);
    // A finished run pushes no prompt, whether the hud is given or null.
    run.run_over = 1;
    g_pushes = 0;
    flow_hack_prompt(&run, &hud_);
    flow_hack_prompt(&run, nullptr);
    EXPECT_EQ(g_pushes, 0);
}

TEST_F(Screens, CardDoorAndContainerPrompts) {
    heist_run_t& run = ctx_->run;
    run.interaction_kind = 6;
    run.interaction_target = 2;
    run.cards[2].model = 4;
    run.bag_count = 5;
    run.bag_capacity = 5;
    run.interaction_marker[1] = 1.0f;
    flow_world_prompt(&run, &hud_);
    // rfind with position 0 can match only at the start, so this tests a prefix; the price is then
    // looked for anywhere in the text. The bag holds 5 of 5, hence "FULL".
    EXPECT_EQ(g_text.rfind("FULL   RTX " + std::string(upgrades_gpu_name(4)), 0), 0u) << g_text;
    EXPECT_NE(g_text.find("$100K"), std::string::npos) << g_text;
    // The prompt hangs 0.33 above the interaction marker, whose height was set to 1.0.
    EXPECT_FLOAT_EQ(g_anchor_y, 1.33f);
    run.bag_count = 0;
    flow_world_prompt(&run, &hud_);
    EXPECT_EQ(g_text.rfind("E TAKE", 0), 0u);

    run.interaction_kind = 8;
    run.interaction_target = 3;
    // For kind 8 the target indexes fixture_state: an open fixture offers "CLOSE", a broken one
    // "OPEN".
    run.fixture_state[3] = HEIST_FIXTURE_OPEN;
    flow_world_prompt(&run, &hud_);
    EXPECT_EQ(g_text, "E CLOSE");
    run.fixture_state[3] = HEIST_FIXTURE_BROKEN;
    g_touch.visible = 1;
    flow_world_prompt(&run, &hud_);
    EXPECT_EQ(g_text, "OPEN");
    run.interaction_kind = 7;
    g_touch.visible = 0;
    flow_world_prompt(&run, &hud_);
    EXPECT_EQ(g_text, "E OPEN");
    g_pushes = 0;
    run.interaction_kind = 1;
    flow_world_prompt(&run, &hud_);
    EXPECT_EQ(g_pushes, 0);
}

TEST_F(Screens, TouchControlsLabel) {
    static const level_gate_t gates[1] = {{0, 2, 0, 0}};
    static level_def_t lv = {};
    lv.gates = gates;
    lv.gate_count = 1;
    heist_run_t& run = ctx_->run;
    run.level = &lv;
    run.upgrades.hacking = 1;  // floor 0: 5 s per gate
    run.hack_gate = -1;
    run.fixture_state[2] = HEIST_FIXTURE_OPEN;
    run.fixture_state[3] = HEIST_FIXTURE_CLOSED;
    // This is the progress expected in every row without a hack under way.
    hud_.exit_progress = 0.25f;
    const struct {
        uint8_t kind;
        int16_t target;
        int32_t hack_gate;
        int32_t prompt_kind;
        const char* label;
        float progress;
    } rows[] = {
        {0, -1, -1, 0, "Take", 0.25f},  {8, 2, -1, 0, "Close", 0.25f}, {8, 3, -1, 0, "Open", 0.25f},
        {7, 1, -1, 0, "Open", 0.25f},   {5, 0, -1, 0, "Hack", 0.25f},  {5, 0, 0, 0, "Hack", 0.5f},
        {4, 0, -1, 5, "LEAVE", 0.25f},
    };
    // Set for all rows, but it counts only where hack_gate names a gate: 2.5 s of 5 s gives 0.5,
    // while the same gate with hack_gate -1 still shows 0.25.
    run.hack_time = 2.5f;
    for (auto r : rows) {
        run.interaction_kind = r.kind;
        run.interaction_target = r.target;
        run.hack_gate = r.hack_gate;
        hud_.prompt_kind = r.prompt_kind;
        flow_touch_controls(&run, &hud_);
        EXPECT_EQ(g_label, r.label) << (int)r.kind;
        EXPECT_FLOAT_EQ(g_touch_progress, r.progress) << (int)r.kind;
    }
    // A held prop is what raises the carrying flag passed to the touch controls.
    run.held_kind = HELD_PROP;
    flow_touch_controls(&run, &hud_);
    EXPECT_EQ(g_carrying, 1);
}
