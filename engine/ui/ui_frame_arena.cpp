#include "engine/ui/ui.h"

// On its own so that code needing only the arena (text formatting) links
// without the rest of the UI layer.
ov_arena_t g_ui_frame_arena;
