// Props, loot and bag draws: loot styles and the refused model, the bag's twelve cards in four
// slots, flying cards, placed props (skips, outlines, room test, glint, reader light) and the
// carried prop.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "game/heist/run.h"
#include "tests/game/render/fixture_draw.h"

namespace {

// Global because capture is registered as a plain function with a null user pointer and has no
// other way to hand lines to the test.
std::vector<std::string> g_lines;
void capture(int32_t, const char*, const char* text, void*) { g_lines.push_back(text); }

class Props : public FixtureDraw {
   protected:
    // The base set-up has to run first. The run, the level and the arrays they point at are all
    // members of this fixture, so the raw pointers set below stay valid for the whole test.
    void SetUp() override {
        FixtureDraw::SetUp();
        box = box_mesh();
        std::memset(g_scene_prop_meshes, 0, sizeof g_scene_prop_meshes);
        // Fills every byte with 0xFF, which reads back as -1 in a signed integer of any width;
        // tests then map single placements to gate 0.
        std::memset(g_scene_gate_of_placement, -1, sizeof g_scene_gate_of_placement);
        // Card rows whose pivot leaves the position as given.
        for (int32_t c = 1, row = 0; c <= 4; row++) {
            // A skipped row leaves c alone while row still advances, so cards 1 to 4 get the first
            // four rows with another pivot kind. Nothing else ends the loop: the prop table must
            // hold at least four such rows.
            if (level_prop_def((uint16_t)row)->pivot_kind != 1) continue;
            g_scene_loot_props[c++] = row;
            g_scene_prop_meshes[row] = box;
        }
        g_scene_bag_prop = level_prop_find("bag_duffel");
        g_scene_prop_meshes[g_scene_bag_prop] = box;
        level.placements = placements;
        level.placement_count = 4;
        level.gates = gates;
        level.gate_reader_light_prop = 0xFFFF;
        level.bag_x = 5;
        level.bag_z = -2;
        run->level = &level;
        run->interaction_target = -1;
        // The clock is a global and the glint test leaves it at -0.195, so it is set back before
        // each test.
        g_scene_clock = 0;
    }
    uint16_t box = 0;
    level_placement_t placements[4] = {};
    level_gate_t gates[1] = {};
    level_def_t level = {};
    std::unique_ptr<heist_run_t> run = std::make_unique<heist_run_t>();
    const float far_eye[3] = {100, 0, 100};
};

TEST_F(Props, LootStyleScaleAndDecal) {
    const float at[3] = {1, 0.1f, 2}, q[4] = {0, 0, 0, 1};
    // The rotation is the identity, so the length of the piece's y axis checked below is the scale
    // passed here, 1.35.
    scene_draw_loot(5, at, q, 1.35f, 1, 1);
    auto p = pieces();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].tint, rgb(170, 255, 255));
    EXPECT_EQ(p[0].outline, 255);
    EXPECT_NEAR(p[0].len(1), 1.35f, 1e-6f);
    ASSERT_EQ(render_fx_count(), 1u);  // the ground decal in the style's colour
    EXPECT_EQ(render_fx_list()[0].colour, rgb(75, 238, 255));

    ov_log_add_sink(capture, nullptr);
    g_lines.clear();
    // Each of these models is refused with one log line and queues nothing, so the static count
    // stays at the 1 left by the first draw. Lines arrive in loop order, which makes g_lines[1]
    // the one for model 8.
    for (int32_t model : {0, 8, -3}) scene_draw_loot(model, at, q, 1, 1, 0);
    // Without this the sink would stay registered and keep filling g_lines during later tests.
    ov_log_remove_sink(capture, nullptr);
    EXPECT_EQ(render_static_count(), 1u);
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_NE(g_lines[1].find("card model 8"), std::string::npos);
}

TEST_F(Props, BagShowsTwelveCardsInFourSlots) {
    for (int i = 0; i < 5; i++) run->bag[i] = 1;
    // Fifteen cards go in, three more than are shown: the 13 pieces expected below are the bag and
    // twelve cards.
    for (int i = 5; i < 15; i++) run->bag[i] = 3;
    run->bag_count = 15;
    run->interaction_kind = 4;
    scene_draw_props(run.get(), far_eye);
    const auto p = pieces();
    ASSERT_EQ(p.size(), 13u);
    EXPECT_EQ(p[0].outline, 255);
    EXPECT_NEAR(p[1].t[0], 5 - 0.18f, 1e-5f);
    EXPECT_NEAR(p[1].t[1], 0.224f, 1e-5f);
    EXPECT_NEAR(p[1].t[2], -2.05f, 1e-5f);
    EXPECT_NEAR(p[5].t[1], 0.274f, 1e-5f);  // the fifth card lies one layer up in the first slot
    // The twelfth card has index 11: slot 11 % 4 = 3, layer 11 / 4 = 2, so it is the third card up
    // in the last slot.
    EXPECT_NEAR(p[12].t[1], 0.386f, 1e-5f);
}

TEST_F(Props, FlyingCards) {
    // The card goes from (1, 1, -2) to the bag at x = 5 in 0.3 s. Halfway, the straight line would
    // be at y = (1 + 0.35) / 2 = 0.675, so 1.175 shows an arc 0.5 high. Past 0.3 s the card holds
    // its end position.
    const struct {
        float t, x, y;
    } rows[] = {{0, 1, 1}, {0.15f, 3, 1.175f}, {0.3f, 5, 0.35f}, {2, 5, 0.35f}};
    for (const auto& r : rows) {
        clear();
        heist_run_t& rr = *run;
        std::memset(rr.deposits, 0, sizeof rr.deposits);
        // Slots 0 to 2 are zeroed, so the draw must look past empty slots to find this one.
        rr.deposits[3] = {2, 1, r.t, {1, 1, -2}};
        scene_draw_props(run.get(), far_eye);
        const auto p = pieces();
        ASSERT_EQ(p.size(), 2u);
        EXPECT_NEAR(p[0].t[0], r.x, 1e-5f) << r.t;
        EXPECT_NEAR(p[0].t[1], r.y, 1e-5f) << r.t;
    }
}

TEST_F(Props, PlacedProps) {
    const int32_t twin_row = level_prop_find("lamp_wall");
    const int32_t twin = level_prop_glow_variant(twin_row);
    ASSERT_GE(twin, 0);
    g_scene_prop_meshes[twin_row] = box;
    g_scene_prop_meshes[twin] = box;
    run->prop_count = 4;
    for (int j = 0; j < 4; j++) {
        placements[j] = {};
        placements[j].prop = (uint16_t)twin_row;
        placements[j].x = (float)j;
        run->props[j] = {};
        run->props[j].placement = (uint16_t)j;
        run->props[j].prop = (uint16_t)twin_row;
        run->props[j].room = 2;
    }
    run->props[0].state = 3;  // gone
    run->props[1].state = 2;  // taken away
    run->props[3].room = 60;  // outside the room table
    // With no bag prop the counts below cover placed props alone.
    g_scene_bag_prop = -1;
    scene_draw_props(run.get(), far_eye);
    EXPECT_EQ(render_static_count(), 2u);  // prop 3 and its twin; prop 2's room is hidden

    // Prop 2 is the one outlined in every row. Kinds 1 and 7 name it directly; kinds 3 and 5 give
    // index 0 and reach it through the AI point or the gate mapped to it. Its room is still
    // hidden, so the count rising from 2 to 4 shows that an outlined prop skips the room test.
    const struct {
        uint8_t kind;
        int16_t target;
    } outlines[] = {{1, 2}, {7, 2}, {3, 0}, {5, 0}};
    level_ai_point_t spot = {};
    spot.target = 2;
    level.ai_points = &spot;
    level.ai_point_count = 1;
    level.gate_count = 1;
    g_scene_gate_of_placement[2] = 0;
    for (const auto& o : outlines) {
        clear();
        run->interaction_kind = o.kind;
        run->interaction_target = o.target;
        scene_draw_props(run.get(), far_eye);
        const auto p = pieces();
        ASSERT_EQ(p.size(), 4u) << (int)o.kind;
        EXPECT_EQ(p[0].outline, 255) << (int)o.kind;
        EXPECT_EQ(p[1].outline, 0);  // the twin is never outlined
    }
}

TEST_F(Props, ContainerGlintAndReaderLight) {
    const int32_t row = level_prop_find("bag_duffel");
    run->prop_count = 2;
    for (int j = 0; j < 2; j++) {
        placements[j] = {};
        placements[j].prop = (uint16_t)row;
        run->props[j] = {};
        run->props[j].placement = (uint16_t)j;
        run->props[j].prop = (uint16_t)row;
        run->props[j].room = 60;
        run->props[j].mode = 2;
        run->props[j].card_model = 4;
        run->props[j].card_count = 1;
    }
    run->best_card_model = 4;
    const float eye[3] = {0, 1, 5};
    // Prop 1 runs 0.37 s ahead of prop 0, so this clock puts it at 0.175 while prop 0 is at -0.195
    // and keeps its plain emission.
    g_scene_clock = 0.175f - 0.37f;  // prop 1 at the peak of its glint
    scene_draw_props(run.get(), eye);
    auto p = pieces();
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p[0].emission, render_unit_byte(level_prop_def((uint16_t)row)->emissive / 8));
    EXPECT_EQ(p[1].emission, render_unit_byte((level_prop_def((uint16_t)row)->emissive + 0.8f) / 8));
    ASSERT_EQ(render_fx_count(), 2u);
    EXPECT_NEAR(render_fx_list()[0].width, 0.55f, 1e-4f);

    const int32_t led = level_prop_find("reader_post_led");
    g_scene_prop_meshes[led] = box;
    level.gate_reader_light_prop = (uint16_t)led;
    level.gate_count = 1;
    // The light's colour comes from gate 0 through its fixture index, so fixture_state[7] is the
    // value that decides it: 1 gives red, 0 gives green.
    gates[0].fixture = 7;
    g_scene_gate_of_placement[0] = 0;
    for (uint8_t state : {1, 0}) {
        clear();
        run->fixture_state[7] = state;
        scene_draw_props(run.get(), far_eye);
        p = pieces();
        ASSERT_GE(p.size(), 2u);
        EXPECT_EQ(p[1].tint, state == 1 ? rgb(255, 40, 40) : rgb(60, 255, 110));
    }
}

TEST_F(Props, CarriedProp) {
    const int32_t row = level_prop_find("lamp_wall");
    g_scene_prop_meshes[row] = box;
    g_scene_prop_meshes[level_prop_glow_variant(row)] = box;
    placements[0].prop = (uint16_t)row;
    run->prop_count = 1;
    run->props[0].prop = (uint16_t)row;
    const float hand[3] = {1, 1.2f, 0}, q[4] = {0, 0, 0, 1};
    scene_draw_carried_prop(run.get(), 0, hand, q);
    scene_draw_carried_prop(run.get(), 5, hand, q);  // no such prop
    const auto p = pieces();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].outline, 0);
    // At the hand, lifted as the shared prop transform lifts the placed row.
    float m[16];
    scene_prop_transform(m, level_prop_def((uint16_t)row), hand, q, 0);
    // Compared exactly, so the carried draw has to give the same float result as the shared
    // transform.
    EXPECT_EQ(p[0].t[1], m[13]);
}

}  // namespace
