#include "game/render/switches.h"

#include <cstring>

#include "engine/core/trap.h"

static struct {
    uint8_t on[RENDER_SWITCH_COUNT];
} s_switches;

static const char* const k_switch_names[RENDER_SWITCH_COUNT] = {
    "skin",    "self_shadow", "lights",     "zones", "split",     "rig",
    "bloom",   "contact",     "zone_loop",  "far_actors", "pcf9", "npc_bloom",
};

// A name counts only as a whole list item: at the start or after ',', and followed by ',' or
// the end. Every occurrence is tried so "npc_bloom,bloom" still finds the second "bloom".
static uint8_t list_has_item(const char* list, const char* name) {
    size_t len = strlen(name);
    for (const char* at = strstr(list, name); at; at = strstr(at + 1, name)) {
        bool starts = at == list || at[-1] == ',';
        bool ends = at[len] == ',' || at[len] == '\0';
        if (starts && ends) return 1;
    }
    return 0;
}

void render_parse_switches(const char* list) {
    for (uint8_t i = 0; i < RENDER_SWITCH_COUNT; ++i)
        s_switches.on[i] = list ? list_has_item(list, k_switch_names[i]) : 0;
}

void render_switches_reset(void) { memset(s_switches.on, 0, sizeof s_switches.on); }

uint8_t render_switch(uint8_t index) {
    OV_CHECK(index < RENDER_SWITCH_COUNT, "render_switch: index %u out of range", (unsigned)index);
    return s_switches.on[index];
}

const char* render_switch_name(uint8_t index) {
    OV_CHECK(index < RENDER_SWITCH_COUNT, "render_switch_name: index %u out of range", (unsigned)index);
    return k_switch_names[index];
}
