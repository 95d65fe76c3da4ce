// Stand-ins until the level intro lands: every floor gets the scripted intro's length and the
// camera stays where the run put it. Weak, so that the real definitions win wherever both are linked.
#include "game/app/game_context.h"
#include "game/app/stubs_intro.h"

#define STUB __attribute__((weak))

STUB void flow_begin_intro(game_context_t* ctx, uint8_t first_time) {
    ctx->intro = {};
    ctx->intro.uses_table = ctx->floor < 3;
    ctx->intro_first_time = first_time;
    ctx->intro_length = 6.65f;
    flow_set_phase(ctx, GAME_PHASE_INTRO);
}
STUB void flow_intro_camera(game_context_t* ctx) { (void)ctx; }
STUB void flow_route_camera(game_context_t* ctx) { (void)ctx; }
