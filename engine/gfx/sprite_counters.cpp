// Draw counters of the sprite and text batchers, in their own object file so the text
// batcher does not pull the sprite batcher (and the atlases) into a program.
#include "engine/core/trap.h"
#include "engine/gfx/sprite.h"

static ov_sprite_draw_counters_t g_counters;

void ov_sprite_count_draw(uint32_t counter) {
    switch (counter) {
        case OV_SPRITE_COUNTER_SPRITE: g_counters.sprite++; break;
        case OV_SPRITE_COUNTER_MESH: g_counters.mesh++; break;
        case OV_SPRITE_COUNTER_NINE_SLICE: g_counters.nine_slice++; break;
        default: g_counters.text++; break;
    }
}

void ov_sprite_draw_counters(ov_sprite_draw_counters_t* out) {
    OV_CHECK(out, "ov_sprite_draw_counters: null output");
    *out = g_counters;
}
