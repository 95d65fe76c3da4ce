// The program's steps in order, headless: every subsystem call the app makes is redirected at link
// time (the linker's --wrap, see CMakeLists.txt) to a recorder below, so the order and arguments of
// start-up, boot, the film gate, the frame, the context restore and shutdown can be read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/core/app.h"
#include "engine/core/window.h"
#include "engine/gfx/font.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/material.h"
#include "game/app/app.h"
#include "game/app/film.h"
#include "game/audio/director.h"

// One line of call names for the whole test, separated by spaces. Tests clear it midway when the
// set-up calls are not what they want to compare.
static std::string g_log;
static void rec(const char* name) {
    if (!g_log.empty()) g_log += ' ';
    g_log += name;
}

// A copy taken when gfx starts, so the fields can be checked after start-up has returned and
// whatever the caller used to hold them is gone.
static ov_gfx_desc_t g_gfx_desc;
static uint16_t g_max_materials, g_max_fonts;
static uint32_t g_mount_id;
static int16_t g_mount_priority;
static std::string g_pack_path, g_music_path;
static uint8_t g_film_state = FILM_LOADING;
static bool g_ui_ready, g_space_down, g_render_off, g_should_close;
static uint8_t g_film_drawn = 1;  // what film_frame answers
static touch_controls_t g_touch;

// Makes a recorder for a call whose arguments and result no test needs. The mangled name already
// starts with an underscore, so _Z7ui_initv becomes __wrap__Z7ui_initv, the exact symbol the
// linker looks for. Calls that must answer a value or keep an argument are written out in full.
#define WRAP(sym, name) \
    extern "C" void __wrap_##sym(void) { rec(name); }

extern "C" {
// Start-up.
WRAP(_Z14ov_window_initv, "window")
WRAP(_Z13ov_input_initv, "input")
void __wrap__Z20render_configure_gfxP13ov_gfx_desc_t(ov_gfx_desc_t* d) {
    rec("render_configure_gfx");
    // Leaves a mark in the descriptor. The gfx recorder copies the descriptor afterwards, so
    // finding the mark in that copy shows that this hook ran first and on the same struct.
    d->game_blocks[0] = "Scene";
}
void __wrap__Z11ov_gfx_initPK13ov_gfx_desc_t(const ov_gfx_desc_t* d) {
    rec("gfx");
    g_gfx_desc = *d;
}
// The comma expression logs the call and then yields 0 as the answer. These functions have C
// linkage, so the symbol comes from the name written here and a pointer nobody reads can be
// declared as const void*.
int32_t __wrap__Z12ov_http_initv(void) { return rec("http"), 0; }
int32_t __wrap__Z12ov_file_initv(void) { return rec("file"), 0; }
int32_t __wrap__Z11ov_aux_initPK13ov_aux_desc_t(const void*) { return rec("aux"), 0; }
int32_t __wrap__Z11ov_res_initPK13ov_res_desc_t(const void*) { return rec("res"), 0; }
void __wrap__Z16ov_material_initPK23ov_material_pool_desc_t(const ov_material_pool_desc_t* d) {
    rec("material");
    g_max_materials = d->max_materials;
}
int32_t __wrap__Z13ov_atlas_initv(void) { return rec("atlas"), 0; }
void __wrap__Z12ov_font_initPK19ov_font_pool_desc_t(const ov_font_pool_desc_t* d) {
    rec("font");
    g_max_fonts = d->max_fonts;
}
WRAP(_Z11render_initv, "render")
int32_t __wrap__Z12ov_res_mountjs(uint32_t id, int16_t priority) {
    rec("mount");
    g_mount_id = id;
    g_mount_priority = priority;
    return 0;
}
int32_t __wrap__Z16ov_res_load_packjPKc(uint32_t, const char* path) {
    rec("load_pack");
    // Stored as a std::string because that copies the characters; the pointer itself may refer to
    // a buffer that ends with start-up.
    g_pack_path = path;
    return 0;
}
int32_t __wrap__Z19audio_director_initPK23audio_director_config_t(const audio_director_config_t* c) {
    rec("audio");
    g_music_path = c->music_pack_path;
    return 0;
}
WRAP(_Z13ov_shape_initv, "shape")
WRAP(_Z21scene_register_assetsv, "scene_assets")
WRAP(_Z7ui_initv, "ui")
void __wrap__Z27game_save_register_fragmentPK20game_save_fragment_t(const void*) { rec("save_fragment"); }
WRAP(_Z14game_save_initv, "save_init")

// Shutdown.
WRAP(_Z11ui_shutdownv, "ui_shutdown")
WRAP(_Z19scene_release_levelv, "scene_release")
WRAP(_Z17ov_shape_shutdownv, "shape_shutdown")
WRAP(_Z15render_shutdownv, "render_shutdown")
WRAP(_Z20ov_material_shutdownv, "material_shutdown")
WRAP(_Z16ov_font_shutdownv, "font_shutdown")
WRAP(_Z23audio_director_shutdownv, "audio_shutdown")
WRAP(_Z15ov_res_shutdownv, "res_shutdown")
WRAP(_Z24render_release_anim_poolv, "anim_pool")
WRAP(_Z15ov_aux_shutdownv, "aux_shutdown")
WRAP(_Z16ov_file_shutdownv, "file_shutdown")
WRAP(_Z16ov_http_shutdownv, "http_shutdown")
WRAP(_Z15ov_gfx_shutdownv, "gfx_shutdown")
WRAP(_Z17ov_input_shutdownv, "input_shutdown")
WRAP(_Z18ov_window_shutdownv, "window_shutdown")

// Boot and pre-shutdown.
void __wrap__Z19game_save_boot_loadP23game_save_boot_report_t(void* report) {
    rec("boot_load");
    memset(report, 0, 8);
}
// The context as a fresh start leaves it: intro of floor 0 with a level intro under way.
void __wrap__Z18game_context_resetP14game_context_t(game_context_t* ctx) {
    rec("context_reset");
    memset(ctx, 0, sizeof(*ctx));
    ctx->phase = GAME_PHASE_INTRO;
    // The pause and fade are deliberately non-zero. The film gate parks both at 0, so a test can
    // tell parked values from restored ones.
    ctx->paused = 1;
    ctx->intro.uses_table = 1;
    ctx->intro.fade = 0.5f;
    ctx->intro_length = 6.65f;
}
// The argument goes into the name, so the log separates a frame that counts as play time from the
// stop at shutdown.
void __wrap__Z23game_save_tick_playtimeb(bool running) { rec(running ? "playtime(1)" : "playtime(0)"); }
bool __wrap__Z18game_save_save_nowPci(char*, int32_t) { return rec("save_now"), true; }
void __wrap__Z16game_release_runP14game_context_t(game_context_t*) { rec("release_run"); }

// Frame.
WRAP(_Z14ov_window_pollv, "poll")
WRAP(_Z18ov_gfx_begin_framev, "begin_frame")
WRAP(_Z18ui_on_context_lostv, "ui_lost")
void __wrap__Z17ov_res_evict_typeh(uint8_t type) { rec(("evict" + std::to_string(type)).c_str()); }
WRAP(_Z16ov_shape_restorev, "shape_restore")
WRAP(_Z14render_restorev, "render_restore")
WRAP(_Z15ov_input_updatev, "input_update")
void __wrap__Z21input_snapshot_updateP16input_snapshot_t(input_snapshot_t*) { rec("snapshot"); }
void __wrap__Z21ui_get_window_metricsP19ui_window_metrics_t(ui_window_metrics_t* m) {
    rec("metrics");
    memset(m, 0, sizeof(*m));
}
void __wrap__Z18input_touch_updateP16input_snapshot_tPK19ui_window_metrics_t(input_snapshot_t*, const void*) {
    rec("touch");
}
uint8_t __wrap__Z22ov_window_should_closev(void) { return g_should_close; }
WRAP(_Z19ov_app_request_quitv, "quit")
// The loading budgets in force, and the one the last update ran with.
static float g_read_budget, g_activation_budget, g_update_budget;
void __wrap__Z13ov_res_updatev(void) {
    rec("res_update");
    // Takes the budget as it stands during this call. Reading g_activation_budget after the frame
    // would show what presenting set for the next frame instead.
    g_update_budget = g_activation_budget;
}
void __wrap__Z28ov_res_set_activation_budgetf(float ms) { g_activation_budget = ms; }
void __wrap__Z22ov_res_set_read_budgetf(float ms) { g_read_budget = ms; }
WRAP(_Z14ov_font_updatev, "font_update")
WRAP(_Z12audio_unlockv, "unlock")
void __wrap__Z23input_set_touch_enabledh(uint8_t) {}
void __wrap__Z25input_set_capture_allowedh(uint8_t) {}
const touch_controls_t* __wrap__Z17input_touch_statev(void) { return &g_touch; }
// Space is the one key that can read as held, so a film skip in these tests comes from
// g_space_down and from no other key.
uint8_t __wrap__Z17ov_input_key_downi(int32_t key) { return key == OV_KEY_SPACE && g_space_down; }
uint8_t __wrap__Z20film_resources_statev(void) { return g_film_state; }
bool __wrap__Z15ui_ensure_readyv(void) { return g_ui_ready; }
void __wrap__Z18game_clock_advanceP14game_context_tf(game_context_t*, float) { rec("clock"); }
void __wrap__Z11flow_updateP14game_context_tPK16input_snapshot_tf(game_context_t*, const void*, float) {
    rec("flow");
}
void __wrap__Z17flow_audio_updateP14game_context_tf(game_context_t*, float) { rec("results_audio"); }
WRAP(_Z23game_save_autosave_tickv, "autosave")
uint8_t __wrap__Z21ov_app_render_enabledv(void) { return !g_render_off; }
WRAP(_Z16ov_gfx_end_framev, "end_frame")
uint8_t __wrap__Z10film_frameff(float, float) { return rec("film_frame"), g_film_drawn; }
void __wrap__Z10scene_drawP14game_context_t(game_context_t*) { rec("scene"); }
void __wrap__Z13flow_ui_frameP14game_context_tPK16input_snapshot_t(game_context_t*, const void*) { rec("ui_frame"); }
void __wrap__Z15flow_ui_screensP14game_context_t(game_context_t*) { rec("ui_screens"); }
WRAP(_Z22ov_window_swap_buffersv, "swap")
}

class App : public ::testing::Test {
   protected:
    // Puts the scripted globals back to a film that is still loading, a UI that is not ready and
    // no key held. The log is cleared here too, but the loading budgets are not, so a test that
    // reads them has to set them first.
    void SetUp() override {
        g_log.clear();
        g_film_state = FILM_LOADING;
        g_film_drawn = 1;
        g_ui_ready = g_space_down = g_render_off = g_should_close = false;
        g_ov_gfx_context_lost = g_ov_gfx_context_restored = 0;
        g_touch = {};
        g_ov_app.dt = 0.125f;  // exact in binary: hold sums land on 0.7 without rounding doubt
    }
    // A booted game with the film gate armed, and the log cleared.
    void boot() {
        // The film gate is read through app_film_progress, which takes no context, so it is module
        // state that a new fixture does not reset. A test that depends on the gate boots first to
        // arm it again.
        app_boot(&ctx_);
        g_log.clear();
    }
    // Steps one update of 0.125 s, the dt chosen in SetUp, so eight calls make one second.
    void update() { app_update(&ctx_, &snapshot_); }
    game_context_t ctx_ = {};
    input_snapshot_t snapshot_ = {};
};

TEST_F(App, StartupRunsTheModulesInOrderWithTheGameSizes) {
    app_startup();
    // The comparison is exact, so a new start-up call that has a recorder breaks this test until
    // its place in the order is written down here.
    EXPECT_EQ(g_log,
              "window input render_configure_gfx gfx http file aux res material atlas font render mount load_pack "
              "audio shape scene_assets ui save_fragment save_init");
    EXPECT_EQ(g_ov_window.width, 1672u);
    EXPECT_EQ(g_ov_window.height, 941u);
    uint16_t pools[] = {g_gfx_desc.max_shaders,  g_gfx_desc.max_programs, g_gfx_desc.max_pipelines,
                        g_gfx_desc.max_buffers,  g_gfx_desc.max_textures, g_gfx_desc.max_meshes,
                        g_gfx_desc.max_vertex_arrays, g_gfx_desc.max_render_targets};
    // The expected sizes stand in the same order as the fields gathered in pools above, and a
    // failure prints the index, so both lists must be changed together.
    uint16_t expected[] = {48, 48, 128, 640, 96, 320, 1024, 16};
    for (int i = 0; i < 8; i++) EXPECT_EQ(pools[i], expected[i]) << "pool " << i;
    EXPECT_EQ(g_gfx_desc.stream_bytes, 32768u);
    EXPECT_STREQ(g_gfx_desc.game_blocks[0], "Scene");  // the renderer's hook ran before gfx start-up
    EXPECT_EQ(g_max_materials, 112);
    EXPECT_EQ(g_max_fonts, 4);
    EXPECT_EQ(g_mount_id, 0x1E8DE304u);  // ov_hash32("vess/game")
    EXPECT_EQ(g_mount_priority, 10);
    // The start of the path depends on where the program runs, so the test looks for the ending
    // and leaves the rest to the asset path test.
    EXPECT_NE(g_pack_path.find("/assets/game.ovpack"), std::string::npos);
    EXPECT_NE(g_music_path.find("/assets/music.ovpack"), std::string::npos);
}

TEST_F(App, ShutdownAndPreShutdownRunInOrder) {
    // Pre-shutdown takes the context and comes first: it stops the play time, saves and releases
    // the run while the modules are still up. The module shutdown that follows needs no context.
    app_pre_shutdown(&ctx_);
    app_shutdown();
    EXPECT_EQ(g_log,
              "playtime(0) save_now release_run ui_shutdown scene_release shape_shutdown render_shutdown "
              "material_shutdown font_shutdown audio_shutdown res_shutdown anim_pool aux_shutdown file_shutdown "
              "http_shutdown gfx_shutdown input_shutdown window_shutdown");
}

TEST_F(App, BootLoadsResetsAndParksTheContextBehindTheFilm) {
    app_boot(&ctx_);
    EXPECT_EQ(g_log, "boot_load context_reset");
    // Starting from -1 shows that the call really wrote the film time, since 0 is also the value
    // expected from a film that has not begun.
    float t = -1, skip = -1;
    EXPECT_EQ(app_film_progress(&t, &skip), 1);
    EXPECT_EQ(t, 0.0f);
    EXPECT_EQ(ctx_.paused, 0);
    EXPECT_EQ(ctx_.intro.fade, 0.0f);  // parked: the level intro does not advance under the film
}

TEST_F(App, ContextRestoreRecreatesGpuObjectsInOrder) {
    // Stands for the first frame after a lost graphics context came back. The flag is set before
    // the frame begins because that is where the recovery happens.
    g_ov_gfx_context_restored = 1;
    app_frame_begin(&snapshot_);
    // Recovery sits between beginning the frame and reading input. The old objects are dropped
    // first, by the UI, the evictions and the scene release, and render_restore comes last. The
    // usual input steps then follow in the same frame.
    EXPECT_EQ(g_log,
              "poll begin_frame ui_lost evict2 evict5 evict3 evict1 shape_restore scene_release render_restore "
              "input_update snapshot metrics touch");
}

TEST_F(App, WindowCloseRequestsQuit) {
    g_should_close = true;
    app_frame_begin(&snapshot_);
    EXPECT_NE(g_log.find("quit"), std::string::npos);
}

TEST_F(App, FilmGateEndsOnHeldSkipAndRestartsTheHoldOnRelease) {
    boot();
    g_space_down = true;
    // Four steps of 0.125 s stay below the 0.7 s hold. If the release below did not reset the
    // count, the second step of the next hold would reach 0.75 s and end the film too early.
    for (int i = 0; i < 4; i++) update();  // 0.5 s held
    g_space_down = false;
    update();  // released: the hold starts again
    g_space_down = true;
    for (int i = 0; i < 5; i++) update();  // 0.625 s
    // Either output may be null when a caller wants just the answer whether the film is still on.
    EXPECT_EQ(app_film_progress(nullptr, nullptr), 1);
    update();  // 0.75 s
    EXPECT_EQ(app_film_progress(nullptr, nullptr), 0);
    // The parked values are back and the level intro starts from its beginning.
    EXPECT_EQ(ctx_.paused, 1);
    EXPECT_EQ(ctx_.intro.fade, 0.5f);
    // The phase clock is back at 0, so the time spent on the film does not shorten the level
    // intro.
    EXPECT_EQ(ctx_.time_in_phase, 0.0f);
    EXPECT_EQ(g_log.find("flow"), std::string::npos);  // film frames never step the flow
}

TEST_F(App, FilmWaitsWhileLoadingAndEndsWhenThePackFails) {
    boot();
    g_ui_ready = true;
    // The UI is ready here, so the film pack is what holds the gate. Waiting has no time limit
    // within these 25 s, and the film clock must stay at 0 so that no part of the film is missed.
    for (int i = 0; i < 200; i++) update();  // 25 s of loading
    float t = -1;
    EXPECT_EQ(app_film_progress(&t, nullptr), 1);
    EXPECT_EQ(t, 0.0f);
    g_film_state = FILM_FAILED;
    // A failed pack ends the gate in a single update, without any skip, so the game cannot hang on
    // a missing film.
    update();
    EXPECT_EQ(app_film_progress(nullptr, nullptr), 0);
}

TEST_F(App, FilmEndsAfterItsLengthWhenReadyAndTheUiDraws) {
    boot();
    g_film_state = FILM_READY;
    // The opposite case to the test above: the pack is ready but the UI is not. Both are needed
    // before film time advances.
    update();  // UI not ready: the film does not run
    float t = -1;
    app_film_progress(&t, nullptr);
    EXPECT_EQ(t, 0.0f);
    g_ui_ready = true;
    int frames = 0;
    // The frame limit turns a film that never ends into a failed comparison below instead of a
    // test that hangs.
    while (app_film_progress(nullptr, nullptr) && frames < 1000) {
        update();
        frames++;
    }
    // 91 steps make 11.375 s, just short of the film's 11.4 s, and the 92nd step makes 11.5 s.
    EXPECT_EQ(frames, 92);  // 11.4 / 0.125 rounded up
}

TEST_F(App, NormalFrameUpdatesInOrderAndDrawsThenPresents) {
    boot();
    g_film_state = FILM_FAILED;
    // This update is spent on ending the film. The flow is first stepped in the update after it,
    // which is why the log is cleared in between.
    update();  // ends the film
    g_log.clear();
    update();
    EXPECT_EQ(g_log, "res_update font_update clock flow results_audio playtime(1) autosave");
    g_log.clear();
    app_draw_result_t r;
    app_draw(&r, &ctx_, &snapshot_);
    app_frame_present(&r);
    // Draw and present share one log here, so this fixes their joined order but not which of the
    // two made each call.
    EXPECT_EQ(g_log, "scene ui_frame end_frame ui_screens swap");
}

TEST_F(App, DrawSkipsPresentWhenLostOrRenderingIsOff) {
    app_draw_result_t r;
    // Two separate reasons not to present are tried one after the other: first a lost context,
    // then rendering switched off. The first is cleared before the second is set, so each has to
    // work alone.
    g_ov_gfx_context_lost = 1;
    app_draw(&r, &ctx_, &snapshot_);
    app_frame_present(&r);
    g_ov_gfx_context_lost = 0;
    g_render_off = true;
    app_draw(&r, &ctx_, &snapshot_);
    app_frame_present(&r);
    // Each round still ends its gfx frame, but there is no scene and no swap.
    EXPECT_EQ(g_log, "end_frame end_frame");
}

// A film frame is presented whether or not the film could draw; the screens pack is mounted once
// there is a picture, so until then the game pack has the loading to itself.
TEST_F(App, FilmFrameDrawsTheFilmAndMountsScreensOnceThereIsAPicture) {
    boot();
    struct {
        uint8_t film_drawn;
        const char* calls;
        uint8_t picture;
    } frames[] = {{0, "film_frame", 0}, {0, "film_frame", 0}, {1, "film_frame ui_screens", 1},
                  {0, "film_frame ui_screens", 0}};
    for (auto& f : frames) {
        g_film_drawn = f.film_drawn;
        g_log.clear();
        app_draw_result_t r;
        app_draw(&r, &ctx_, &snapshot_);
        EXPECT_EQ(g_log, f.calls);
        // Holds in all four rows, so a black film frame counts as drawn and still goes on to be
        // presented.
        EXPECT_EQ(r.drew, 1);
        EXPECT_EQ(r.picture, f.picture);
        app_frame_present(&r);
    }
}

// While the screen is only black, loading has 100 ms a frame; the update of the frame that can
// draw the film's first picture already runs with the usual 8, so the picture is not held up by
// the rest of the loading.
TEST_F(App, LoadingHasTheBlackFramesUntilTheFilmCanStart) {
    boot();
    // Begins with the usual budget in force, so the first row's update runs with 8 and the raise
    // to 100 can be seen to come from presenting a black frame.
    g_read_budget = g_activation_budget = 8.0f;
    struct {
        uint8_t film_state, film_drawn;
        float update_budget, after_present;
    } frames[] = {{FILM_LOADING, 0, 8.0f, 100.0f},
                  {FILM_LOADING, 0, 100.0f, 100.0f},
                  {FILM_READY, 1, 8.0f, 8.0f},
                  {FILM_READY, 1, 8.0f, 8.0f}};
    g_ui_ready = true;
    for (auto& f : frames) {
        g_film_state = f.film_state;
        g_film_drawn = f.film_drawn;
        update();
        EXPECT_EQ(g_update_budget, f.update_budget);
        app_draw_result_t r;
        app_draw(&r, &ctx_, &snapshot_);
        app_frame_present(&r);
        // The activation and read budgets are raised and lowered together.
        EXPECT_EQ(g_activation_budget, f.after_present);
        EXPECT_EQ(g_read_budget, f.after_present);
    }
}

TEST_F(App, FrameEndEmptiesTheWorldEvents) {
    // The events are still there while the frame runs; ending the frame sets the count to 0 so
    // that the next frame does not handle them again.
    ctx_.run.event_count = 5;
    app_frame_end(&ctx_);
    EXPECT_EQ(ctx_.run.event_count, 0);
}

TEST(AppAssetPath, ResolvesBesideTheExecutableAndRefusesOverflow) {
    char out[1024];
    ASSERT_TRUE(app_asset_path("assets/game.ovpack", out, sizeof(out)));
    std::string path = out;
    EXPECT_EQ(path.substr(0, 1), "/");
    // The test program runs from the tests/game/app build directory, so finding that directory in
    // front of the asset name shows that the path starts from the executable and not from the
    // working directory.
    EXPECT_NE(path.find("/tests/game/app/assets/game.ovpack"), std::string::npos) << path;
    char small[8];
    // Eight bytes cannot hold the full path. The call refuses rather than handing back a shortened
    // path that would name another file.
    EXPECT_FALSE(app_asset_path("assets/game.ovpack", small, sizeof(small)));
    EXPECT_FALSE(app_asset_path(nullptr, out, sizeof(out)));
    EXPECT_FALSE(app_asset_path("x", out, 0));
}
