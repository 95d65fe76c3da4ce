#include "game/render/switches.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The expected switches as a string of '0'/'1' in table order.
std::string switch_bits() {
    std::string bits;
    for (uint8_t i = 0; i < RENDER_SWITCH_COUNT; ++i) bits += render_switch(i) ? '1' : '0';
    return bits;
}

TEST(RenderSwitches, ListsSetWholeItemsOnly) {
    struct Case {
        const char* list;
        const char* bits;
    } cases[] = {
        {"rig,contact", "000001010000"},
        {"npc_bloom", "000000000001"},  // the "bloom" inside is not a whole item
        {" rig", "000000000000"},       // spaces are not skipped
        {"zones", "000100000000"},
        {"", "000000000000"},
        {"Rig", "000000000000"},              // case-sensitive
        {"npc_bloom,bloom", "000000100001"},  // a later occurrence still qualifies
        {"zone_loop", "000000001000"},        // not "zones" nor a prefix match
        {"rigs,xrig,rig_", "000000000000"},
        {"skin,self_shadow,lights,zones,split,rig,bloom,contact,zone_loop,far_actors,pcf9,npc_bloom",
         "111111111111"},
        {",,pcf9,", "000000000010"},
    };
    for (const Case& c : cases) {
        render_parse_switches("skin,pcf9,far_actors");  // earlier values must be replaced
        render_parse_switches(c.list);
        EXPECT_EQ(switch_bits(), c.bits) << "list \"" << c.list << "\"";
    }
}

TEST(RenderSwitches, ResetAndNullClearAll) {
    render_parse_switches("rig,bloom");
    render_switches_reset();
    EXPECT_EQ(switch_bits(), "000000000000");
    render_parse_switches("rig,bloom");
    render_parse_switches(nullptr);
    EXPECT_EQ(switch_bits(), "000000000000");
    EXPECT_STREQ(render_switch_name(RENDER_SWITCH_NPC_BLOOM), "npc_bloom");
}

TEST(RenderSwitchesDeathTest, IndexOutOfRangeStops) {
    EXPECT_DEATH(render_switch(RENDER_SWITCH_COUNT), "render_switch: index 12 out of range");
}

}  // namespace
