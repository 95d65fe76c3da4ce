#pragma once
// The renderer's on/off switches that pick alternative rendering paths. All are off after
// render_switches_reset (called by render set-up); nothing in the game turns them on.
#include <cstdint>

enum render_switch_e : uint8_t {
    RENDER_SWITCH_SKIN = 0,
    RENDER_SWITCH_SELF_SHADOW = 1,
    RENDER_SWITCH_LIGHTS = 2,
    RENDER_SWITCH_ZONES = 3,
    RENDER_SWITCH_SPLIT = 4,
    RENDER_SWITCH_RIG = 5,
    RENDER_SWITCH_BLOOM = 6,
    RENDER_SWITCH_CONTACT = 7,
    RENDER_SWITCH_ZONE_LOOP = 8,
    RENDER_SWITCH_FAR_ACTORS = 9,
    RENDER_SWITCH_PCF9 = 10,
    RENDER_SWITCH_NPC_BLOOM = 11,
    RENDER_SWITCH_COUNT = 12,
};

// Sets all twelve switches from a comma-separated list of whole names (case-sensitive, no
// space skipping), replacing their previous values. A null list clears them all.
void render_parse_switches(const char* list);
// Turns every switch off.
void render_switches_reset(void);
// 1 when the switch is on; an index of RENDER_SWITCH_COUNT or more stops the program.
uint8_t render_switch(uint8_t index);
// The name of a switch as the parser reads it.
const char* render_switch_name(uint8_t index);
