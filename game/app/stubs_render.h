#pragma once
// Stand-in declarations of the game renderer and scene calls the program makes at start-up, per
// frame, after a GPU context restore and at shutdown. The renderer's own headers replace this file;
// stubs_render.cpp holds placeholder definitions meanwhile.
#include <cstdint>

#include "engine/gfx/gfx.h"

struct game_context_t;

void render_configure_gfx(ov_gfx_desc_t* desc);
void render_init(void);
void render_restore(void);
void render_shutdown(void);
void render_release_anim_pool(void);
void scene_register_assets(void);
void scene_release_level(void);
void scene_draw(game_context_t* ctx);
const float* scene_view_projection(void);
uint8_t scene_dressing_room_ready(void);
