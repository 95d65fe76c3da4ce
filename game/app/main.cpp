#include <cstdio>

#include "engine/core/app.h"
#include "engine/core/window.h"
#include "game/app/app.h"

int main(int argc, char** argv) {
    // The log is read while the game runs (a terminal, or a file someone follows): a line at a time.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    app_config_t config = {};
    int32_t code = app_config(argc, argv, &config);
    if (code != 0) return code;
    ov_engine_config_t engine = {"Corvessa"};
    if (ov_engine_init(&engine) != 0) return 1;
    g_ov_window.title = "Corvessa";
    app_startup();
    app_boot(&g_game);
    if (!app_can_run()) return 1;
    ov_app_run(app_frame);
    app_pre_shutdown(&g_game);
    app_shutdown();
    ov_engine_shutdown();
    return 0;
}
