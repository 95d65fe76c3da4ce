#pragma once
#include "engine/core/arena.h"

// Per-frame storage of the game UI: formatted texts, draw infos, copied strings.
// Reset at every UI frame; nothing in it outlives the frame.
extern ov_arena_t g_ui_frame_arena;
