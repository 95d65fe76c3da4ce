#pragma once
// Stand-in declarations of the level intro (its set-up and the two intro cameras). The level
// intro's own header replaces this file; stubs_intro.cpp holds placeholders meanwhile.
#include <cstdint>

struct game_context_t;

void flow_begin_intro(game_context_t* ctx, uint8_t first_time);
void flow_intro_camera(game_context_t* ctx);
void flow_route_camera(game_context_t* ctx);
