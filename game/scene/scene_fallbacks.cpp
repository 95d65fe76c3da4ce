// Stand-ins for the character module, overridden by its own definitions when linked: no characters
// yet.
#include "game/scene/scene_deps.h"

#define FALLBACK __attribute__((weak))

FALLBACK void chars_load_assets(void) {}
FALLBACK void chars_update_and_draw(game_context_t*, float) {}
FALLBACK uint8_t chars_heroine_ready(void) { return 0; }
FALLBACK void chars_draw_preview(const float*, float) {}
FALLBACK void chars_preview_status(uint8_t* ready, const char** clip, float* clip_time) {
    *ready = 0;
    *clip = "";
    *clip_time = 0;
}
