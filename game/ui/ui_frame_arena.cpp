/*
 * Defines the frame arena, which ui_init backs with static memory when it has none.
 */
#include "game/ui/ui_frame_arena.h"

ov_arena_t g_ui_frame_arena;
