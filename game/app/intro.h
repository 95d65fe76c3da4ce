#pragma once
// The level intro before each floor: the scripted per-floor scene of the first three floors and
// the route camera along a floor's camera nodes. Both end in the exact gameplay camera.
#include <cstdint>

struct game_context_t;
struct level_def_t;

#define INTRO_SCRIPT_LENGTH 6.65f
#define INTRO_ROUTE_BLEND 1.3f

// One row per scripted floor, in column order.
struct intro_row_t {
    float actor1_x0, actor1_x1;
    float actor2_x0, actor2_x1;
    float walk_z;
    float camera_x0, camera_x1, camera_y, camera_z;
    float shot_x, shot_y, shot_z;
};
extern const intro_row_t k_intro_rows[3];

// Sets up the intro block and enters the intro phase (or play, when there is nothing to show).
void flow_begin_intro(game_context_t* ctx, uint8_t first_time);
// The scripted intro camera at the context's time in phase.
void flow_intro_camera(game_context_t* ctx);
// The route camera at the context's time in phase.
void flow_route_camera(game_context_t* ctx);
// 1.3 s plus the legs' durations from the first played leg; 0 without camera nodes.
float flow_route_length(const level_def_t* level, uint8_t first_time);
