#include "engine/core/app.h"
#include "engine/core/log.h"

static void game_frame(double total_time) { (void)total_time; }

int main(void) {
    ov_engine_config_t config = {"Corvessa"};
    if (ov_engine_init(&config) != 0) return 1;
    ov_app_run(game_frame);
    ov_engine_shutdown();
    return 0;
}
