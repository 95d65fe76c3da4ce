#include "engine/core/app.h"
#include "engine/core/input.h"
#include "engine/core/log.h"
#include "engine/core/window.h"

static void game_frame(double total_time) {
    (void)total_time;
    ov_window_poll();
    ov_input_update();
    ov_window_swap_buffers();
}

int main(void) {
    ov_engine_config_t config = {"Corvessa"};
    if (ov_engine_init(&config) != 0) return 1;
    g_ov_window.width = 1672;
    g_ov_window.height = 941;
    g_ov_window.title = "Corvessa";
    g_ov_window.resizable = 1;
    ov_window_init();
    ov_input_init();
    ov_app_run(game_frame);
    ov_input_shutdown();
    ov_window_shutdown();
    ov_engine_shutdown();
    return 0;
}
