// Stand-ins until the game renderer lands. Weak, so that the real definitions win wherever both
// are linked. The configuration hook already makes the edits the renderer needs of the graphics
// description, so the pools and arenas are the game's from the first build.
#include "game/app/stubs_render.h"

#define STUB __attribute__((weak))

STUB void render_configure_gfx(ov_gfx_desc_t* desc) {
    desc->game_blocks[0] = "Scene";
    desc->frame_capacity[1] += 98304;
    desc->frame_capacity[2] += 1026560;
    if (desc->max_render_targets < 4) desc->max_render_targets = 4;
}
STUB void render_init(void) {}
STUB void render_restore(void) {}
STUB void render_shutdown(void) {}
STUB void render_release_anim_pool(void) {}
STUB void scene_register_assets(void) {}
STUB void scene_release_level(void) {}
STUB void scene_draw(game_context_t* ctx) { (void)ctx; }
STUB const float* scene_view_projection(void) {
    static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return identity;
}
STUB uint8_t scene_dressing_room_ready(void) { return 0; }
