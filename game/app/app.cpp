// The program's life as ordered steps: each line is one subsystem's own entry point.
#include "game/app/app.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "engine/core/app.h"
#include "engine/core/clock.h"
#include "engine/core/file_slots.h"
#include "engine/core/hash.h"
#include "engine/core/http_slots.h"
#include "engine/core/input.h"
#include "engine/core/log.h"
#include "engine/core/pool.h"
#include "engine/core/window.h"
#include "engine/gfx/font.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/material.h"
#include "engine/gfx/shape.h"
#include "engine/gfx/sprite.h"
#include "engine/gfx/text.h"
#include "engine/resource/atlas.h"
#include "engine/resource/resource.h"
#include "game/app/film.h"
#include "game/audio/director.h"
#include "game/render/render.h"
#include "game/save/game_save.h"
#include "game/save/game_state.h"
#include "game/scene/scene.h"
#include "game/ui/touch_controls.h"
#include "game/ui/ui_runtime.h"

static const float k_skip_hold = 0.7f;
// Time each frame gives the packs' reading and activation. While the screen shows only the black
// the film fades in from, there is no picture to keep smooth, and the frame is the loading's.
static const float k_load_budget_ms = 8.0f;
static const float k_load_budget_black_ms = 100.0f;

// The film gate parks the context's phase, pause and level intro until the intro film is over.
static struct {
    uint8_t armed;
    float film_time;
    float skip_hold;
    uint32_t saved_phase;
    uint8_t saved_paused;
    level_intro_t saved_intro;
    uint8_t restore_mark;  // a restored GPU context waits for a frame drawn with the UI ready
    uint8_t presented;     // the first frame has reached the screen
    uint8_t pictured;      // the first picture has reached the screen
    uint8_t black_budget;  // loading has the black frames' larger budget
} s_app;

int32_t app_config(int argc, char** argv, app_config_t* config) {
    (void)argc, (void)argv, (void)config;
    return 0;
}

bool app_can_run(void) { return true; }

// The game pack. A missing, unreadable or damaged file is named once by the resource system;
// either way the game runs on without it.
static void app_load_game_pack(void) {
    char path[1024];
    if (!app_asset_path("assets/game.ovpack", path, sizeof(path))) snprintf(path, sizeof(path), "assets/game.ovpack");
    uint32_t pack = ov_hash32("vess/game");
    ov_res_mount(pack, 10);
    ov_res_load_pack(pack, path);
}

static void app_start_audio(void) {
    static char music_path[1024];
    if (!app_asset_path("assets/music.ovpack", music_path, sizeof(music_path)))
        snprintf(music_path, sizeof(music_path), "assets/music.ovpack");
    audio_director_config_t config = {music_path};
    audio_director_init(&config);
}

void app_startup(void) {
    g_ov_window.width = 1672;
    g_ov_window.height = 941;
    g_ov_window.resizable = 1;
    ov_window_init();
    ov_input_init();

    ov_gfx_desc_t gfx = {};
    gfx.max_shaders = 48;
    gfx.max_programs = 48;
    gfx.max_pipelines = 128;
    gfx.max_buffers = 640;
    gfx.max_textures = 96;
    gfx.max_meshes = 320;
    gfx.max_vertex_arrays = 1024;
    gfx.max_render_targets = 16;
    gfx.stream_bytes = 32768;
    gfx.frame_capacity[0] = 98304;
    gfx.frame_capacity[1] = 16384;
    gfx.frame_capacity[2] = 1048576;
    render_configure_gfx(&gfx);
    ov_gfx_init(&gfx);

    ov_http_init();
    ov_file_init();
    ov_aux_desc_t aux = {0};
    ov_aux_init(&aux);
    ov_res_desc_t res = {0};
    ov_res_init(&res);
    ov_material_pool_desc_t materials = {112};
    ov_material_init(&materials);
    ov_atlas_init();
    ov_font_pool_desc_t fonts = {4};
    ov_font_init(&fonts);
    render_init();
    app_load_game_pack();
    app_start_audio();
    ov_shape_init();
    scene_register_assets();
    ui_init();
    ui_set_frame_end_reader(screen_touch_controls_input);
    // The registry outlives a shutdown: a second start in one process must not add the fragment again.
    if (game_save_find_fragment(game_state_fragment.name) != &game_state_fragment)
        game_save_register_fragment(&game_state_fragment);
    game_save_init();
}

static const char* app_boot_status_name(int32_t status) {
    static const char* const names[] = {"new save",  "loaded",    "recovered from the backup",  "read-only",
                                        "set aside (newer build)", "set aside", "loaded read-only (too large)",
                                        "nothing saved this session"};
    return status >= 0 && status <= GAME_SAVE_BOOT_NO_WRITES ? names[status] : "?";
}

void app_boot(game_context_t* ctx) {
    game_save_boot_report_t report = {};
    game_save_boot_load(&report);
    ov_log(0, "core", "boot load: %s%s%s", app_boot_status_name(report.status), report.message[0] ? " -- " : "",
           report.message);
    game_context_reset(ctx);
    s_app.armed = 1;
    s_app.film_time = 0.0f;
    s_app.skip_hold = 0.0f;
    // A life of its own: its first frame and first picture are said again.
    s_app.presented = 0;
    s_app.pictured = 0;
    s_app.black_budget = 0;
    s_app.saved_phase = ctx->phase;
    s_app.saved_paused = ctx->paused;
    s_app.saved_intro = ctx->intro;
    ctx->phase = GAME_PHASE_INTRO;
    ctx->paused = 0;
    ctx->intro = {};
}

void app_pre_shutdown(game_context_t* ctx) {
    game_save_tick_playtime(false);
    game_save_save_now(nullptr, 0);
    game_release_run(ctx);
}

void app_shutdown(void) {
    ui_shutdown();
    // The text and sprite batchers keep their pipeline and vertex-array handles between frames; a
    // start-up after this one hands out the same handle numbers to other objects.
    ov_text_shutdown();
    ov_sprite_shutdown();
    scene_release_level();
    ov_shape_shutdown();
    render_shutdown();
    ov_material_shutdown();
    ov_font_shutdown();
    ov_atlas_shutdown();
    audio_director_shutdown();
    ov_res_shutdown();
    film_reset();  // its atlas request died with the resource system
    render_release_anim_pool();
    ov_aux_shutdown();
    ov_file_shutdown();
    ov_http_shutdown();
    ov_gfx_shutdown();
    ov_input_shutdown();
    ov_window_shutdown();
}

void app_frame_begin(input_snapshot_t* snapshot) {
    ov_window_poll();
    ov_gfx_begin_frame();
    if (g_ov_gfx_context_restored) {
        // Re-create what the GPU lost; the level goes before the renderer restores.
        ui_on_context_lost();
        ov_res_evict_type(OV_ASSET_TEXTURE);
        ov_res_evict_type(OV_ASSET_FONT);
        ov_res_evict_type(OV_ASSET_SHADER);
        ov_res_evict_type(OV_ASSET_MESH);
        ov_shape_restore();
        scene_release_level();
        render_restore();
    }
    ov_input_update();
    input_snapshot_update(snapshot);
    ui_window_metrics_t metrics;
    ui_get_window_metrics(&metrics);
    input_touch_update(snapshot, &metrics);
    if (ov_window_should_close()) ov_app_request_quit();
}

static void app_film_end(game_context_t* ctx) {
    s_app.armed = 0;
    ctx->phase = (uint8_t)s_app.saved_phase;
    ctx->paused = s_app.saved_paused;
    ctx->intro = s_app.saved_intro;
    ctx->time_in_phase = 0.0f;
}

static void app_set_load_budget(float ms) {
    ov_res_set_read_budget(ms);
    ov_res_set_activation_budget(ms);
}

// Loading goes back to its share of the frame.
static void app_end_black_budget(void) {
    if (!s_app.black_budget) return;
    s_app.black_budget = 0;
    app_set_load_budget(k_load_budget_ms);
}

void app_update(game_context_t* ctx, input_snapshot_t* snapshot) {
    float dt = g_ov_app.dt;
    // The film can start: this frame is for its first picture, not for the rest of the loading.
    if (s_app.black_budget && s_app.armed && film_resources_state() == FILM_READY) app_end_black_budget();
    ov_res_update();
    ov_font_update();
    // Something moved the game on during the film: the parked values stay parked.
    if (s_app.armed && ctx->phase != GAME_PHASE_INTRO) s_app.armed = 0;
    if (s_app.armed) {
        if (snapshot->any_input) audio_unlock();
        input_set_touch_enabled(0);
        input_set_capture_allowed(0);
        s_app.skip_hold = flow_skip_held(snapshot) ? s_app.skip_hold + dt : 0.0f;
        uint8_t film = film_resources_state();
        if (film == FILM_READY && ui_ensure_ready()) s_app.film_time += dt;
        if (film == FILM_FAILED || s_app.skip_hold >= k_skip_hold || s_app.film_time >= film_length()) {
            app_film_end(ctx);
        } else {
            ctx->time_in_phase = s_app.film_time;
        }
        return;
    }
    game_clock_advance(ctx, dt);
    flow_update(ctx, snapshot, dt);
    flow_audio_update(ctx, dt);
    game_save_tick_playtime(!g_ov_app.paused);
    game_save_autosave_tick();
}

void app_draw(app_draw_result_t* result, game_context_t* ctx, input_snapshot_t* snapshot) {
    *result = {};
    if (g_ov_gfx_context_lost) {
        ov_gfx_end_frame();
        return;
    }
    if (g_ov_gfx_context_restored) s_app.restore_mark = 1;
    if (!ov_app_render_enabled()) {
        ov_gfx_end_frame();
        return;
    }
    if (s_app.armed) {
        uint8_t drawn = film_frame(s_app.film_time, s_app.skip_hold / k_skip_hold);
        if (drawn && !g_ov_gfx_context_lost) s_app.restore_mark = 0;
        result->picture = drawn;
    } else {
        result->picture = 1;
        scene_draw(ctx);
        flow_ui_frame(ctx, snapshot);
        result->ui_ready = s_app.restore_mark ? ui_ensure_ready() : 1;
        ov_gfx_end_frame();
        if (s_app.restore_mark && result->ui_ready && !g_ov_gfx_context_lost) {
            s_app.restore_mark = 0;
            result->restore_done = 1;
        }
    }
    // The screens pack is mounted once there is a picture: until then the game pack, which holds
    // the film, has the loading to itself.
    if (result->picture || s_app.pictured) flow_ui_screens(ctx);
    result->drew = 1;
}

void app_frame_present(const app_draw_result_t* result) {
    if (!result->drew) return;
    ov_window_swap_buffers();
    if (!s_app.presented) {
        // How long the window stayed empty; the first picture below is what the player waits for.
        s_app.presented = 1;
        ov_log(OV_LOG_INFO, "core", "first frame presented %.0f ms after start", ov_time_seconds() * 1000.0);
        // The window shows black now; what follows, up to the first picture, is loading.
        if (!result->picture) {
            s_app.black_budget = 1;
            app_set_load_budget(k_load_budget_black_ms);
        }
    }
    if (result->picture && !s_app.pictured) {
        // The first frame may be only the black the film fades in from: this is when there is
        // something to see.
        s_app.pictured = 1;
        ov_log(OV_LOG_INFO, "core", "first picture drawn %.0f ms after start", ov_time_seconds() * 1000.0);
        app_end_black_budget();
    }
}

void app_frame_end(game_context_t* ctx) { heist_events_clear(&ctx->run); }

void app_frame(double total_time) {
    (void)total_time;
    app_draw_result_t result;
    app_frame_begin(&g_input_snapshot);
    app_update(&g_game, &g_input_snapshot);
    app_draw(&result, &g_game, &g_input_snapshot);
    app_frame_present(&result);
    app_frame_end(&g_game);
}

uint8_t app_film_progress(float* film_time, float* skip_fraction) {
    if (film_time) *film_time = s_app.film_time;
    if (skip_fraction) *skip_fraction = s_app.skip_hold / k_skip_hold;
    return s_app.armed;
}

uint8_t app_asset_path(const char* name, char* out, uint32_t capacity) {
    if (!name || !out || capacity == 0) return 0;
    char exe[1024];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe));
    int written;
    const char* slash = nullptr;
    if (n > 0 && n < (ssize_t)sizeof(exe)) {
        exe[n] = 0;
        slash = strrchr(exe, '/');
    }
    if (!slash || slash == exe) {
        written = snprintf(out, capacity, "%s", name);
    } else {
        written = snprintf(out, capacity, "%.*s/%s", (int)(slash - exe), exe, name);
    }
    return written > 0 && (uint32_t)written < capacity;
}
