#pragma once
// The program's life: start-up, boot, the frame callback and shutdown, each an ordered list of
// calls into the subsystems.
#include <cstdint>

#include "game/app/game_context.h"

struct app_config_t {
    uint8_t unused;
};

struct app_draw_result_t {
    uint8_t drew;  // the frame went through drawing: present it
    uint8_t ui_ready;
    uint8_t restore_done;
    uint8_t picture;  // the frame shows a picture (the film's or the game's), not only the cleared screen
};

int32_t app_config(int argc, char** argv, app_config_t* config);
void app_startup(void);
void app_boot(game_context_t* ctx);
bool app_can_run(void);
void app_pre_shutdown(game_context_t* ctx);
void app_shutdown(void);

// The frame callback of the run loop and its four steps.
void app_frame(double total_time);
void app_frame_begin(input_snapshot_t* snapshot);
void app_update(game_context_t* ctx, input_snapshot_t* snapshot);
void app_draw(app_draw_result_t* result, game_context_t* ctx, input_snapshot_t* snapshot);
void app_frame_present(const app_draw_result_t* result);
// Last in the frame: every reader of the world events has seen them.
void app_frame_end(game_context_t* ctx);

// The film gate: armed byte, and the film time and skip fraction (hold / 0.7).
uint8_t app_film_progress(float* film_time, float* skip_fraction);

// The path of a file in the executable's folder; true when the whole text fitted. The bare name
// is the result when the executable's path cannot be read.
uint8_t app_asset_path(const char* name, char* out, uint32_t capacity);
