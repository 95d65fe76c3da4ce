// The per-frame dispatch and the play frame with the renderer's calls redirected by the linker to
// counters: what is drawn in which phase, one floor build per floor change, the per-floor resets
// and the view-projection kept for the HUD.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/core/window.h"
#include "game/app/game_context.h"
#include "game/chars/chars_frame.h"
#include "game/render/particles.h"
#include "game/scene/scene.h"

namespace calls {
int prepare, begin, end, end_pass, build, fx;
const level_def_t* built;
render_camera_t camera;
std::string order;  // f fixtures, p props, d particles drawn
float props_eye[3];
}  // namespace calls

extern "C" {
void __wrap__Z14levelgeo_buildPK11level_def_t(const level_def_t* level) { ++calls::build, calls::built = level; }
void __wrap__Z14render_preparev() { ++calls::prepare; }
void __wrap__Z15ov_gfx_end_passv() { ++calls::end_pass; }
void __wrap__Z16render_end_scenev() { ++calls::end; }
void __wrap__Z16render_submit_fxPK11render_fx_t(const void*) { ++calls::fx; }
void __wrap__Z18render_begin_scenePK15render_camera_tPK19render_scene_desc_t(const render_camera_t* cam, const void*) {
    ++calls::begin;
    calls::camera = *cam;
}
void __wrap__Z19scene_draw_fixturesPK11heist_run_tf(const void*, float) { calls::order += 'f'; }
void __wrap__Z16scene_draw_propsPK11heist_run_tPKf(const void*, const float* eye) {
    calls::order += 'p';
    std::memcpy(calls::props_eye, eye, sizeof calls::props_eye);
}
void __wrap__Z14particles_drawPK15particle_pool_t(const void*) { calls::order += 'd'; }
// The character pass has its own tests; here only its place in the frame is recorded.
void __wrap__Z21chars_update_and_drawPK19chars_frame_input_tf(const void*, float) { calls::order += 'c'; }
}

static uint8_t s_atlas_ready = 0;
extern "C" bool __wrap__Z22ui_screens_atlas_readyv(void) { return s_atlas_ready != 0; }

namespace {

struct SceneFrame : ::testing::Test {
    std::unique_ptr<game_context_t> ctx = std::make_unique<game_context_t>();
    void SetUp() override {
        std::memset(ctx.get(), 0, sizeof(game_context_t));
        ctx->camera = {10, 5, 10, 10, 0, 0, 1.0f, 0.1f, 70};
        ctx->run.level = &k_level_defs[0];
        ctx->run.room = -1;
        g_ov_window.framebuffer_width = 1280, g_ov_window.framebuffer_height = 720;
        scene_forget_level();
        calls::prepare = calls::begin = calls::end = calls::end_pass = calls::build = calls::fx = 0;
        s_atlas_ready = 0;
        calls::order.clear();
    }
};

TEST_F(SceneFrame, PhasesDrawThePlayFloorOrNothing) {
    struct phase_case_t {
        uint8_t phase, atlas_ready;
        int frames;
    };
    const phase_case_t cases[] = {
        {GAME_PHASE_INTRO, 0, 1},   {GAME_PHASE_RUN, 0, 1},     {GAME_PHASE_SUMMARY, 0, 0},
        {GAME_PHASE_LOVERS, 0, 1},  {GAME_PHASE_LOVERS, 1, 0},  {GAME_PHASE_ENDING, 1, 0},
        {GAME_PHASE_RESULTS, 0, 0},  // the preview waits for the heroine
    };
    for (const phase_case_t& c : cases) {
        calls::prepare = calls::begin = calls::end = calls::end_pass = 0;
        ctx->phase = c.phase;
        s_atlas_ready = c.atlas_ready;
        scene_draw(ctx.get());
        EXPECT_EQ(calls::prepare, 1) << (int)c.phase;
        EXPECT_EQ(calls::begin, c.frames) << (int)c.phase;
        EXPECT_EQ(calls::end, c.frames) << (int)c.phase;
        EXPECT_EQ(calls::end_pass, c.frames) << (int)c.phase;
    }
}

TEST_F(SceneFrame, EachFloorChangeBuildsOnceAndResetsTheFloorState) {
    scene_draw_play(ctx.get(), 0.016f);
    scene_draw_play(ctx.get(), 0.016f);
    EXPECT_EQ(calls::build, 1);
    EXPECT_EQ(calls::built, &k_level_defs[0]);
    g_scene_gate_open[3] = 1.0f;
    ctx->run.level = &k_level_defs[1];
    scene_draw_play(ctx.get(), 0.016f);
    EXPECT_EQ(calls::build, 2);
    EXPECT_EQ(g_scene_gate_open[3], 0.0f);
    const level_def_t* l = &k_level_defs[1];
    for (int32_t j = 0; j < l->gate_count; ++j) {
        uint16_t reader = l->gates[j].reader_placement;
        if (reader < SCENE_MAX_PLACEMENTS) {
            EXPECT_GE(g_scene_gate_of_placement[reader], 0);
        }
    }
    // Going back rebuilds; a released level rebuilds too.
    ctx->run.level = &k_level_defs[0];
    scene_draw_play(ctx.get(), 0.016f);
    EXPECT_EQ(calls::build, 3);
    scene_forget_level();
    scene_draw_play(ctx.get(), 0.016f);
    EXPECT_EQ(calls::build, 4);
    EXPECT_EQ(calls::camera.far_plane, 120.0f);
}

TEST_F(SceneFrame, ObjectDrawsInFrameOrderWithHeartsWhileRefillingAtHome) {
    particles_reset(&g_particles, 7);
    g_scene_heart_timer = 0;
    ctx->run.meter.refilling = 1;
    ctx->run.in_start_room = 1;
    scene_draw_play(ctx.get(), 0.016f);
    EXPECT_EQ(calls::order, "fpcd");
    for (int k = 0; k < 3; ++k) EXPECT_EQ(calls::props_eye[k], calls::camera.eye[k]);
    ASSERT_EQ(g_particles.count, 2u);
    EXPECT_EQ(g_particles.items[0].look, 3);
    // Paused: nothing spawns and nothing moves on.
    g_scene_heart_timer = 0;
    scene_draw_play(ctx.get(), 0.0f);
    EXPECT_EQ(g_particles.count, 2u);
}

TEST_F(SceneFrame, ViewProjectionFollowsTheCameraAndKeepsItsLastValueWhenMinimised) {
    scene_draw_play(ctx.get(), 0.0f);
    float first[16];
    std::memcpy(first, scene_view_projection(), sizeof(first));
    // Looking from above and beside: the target lands at the centre of the screen.
    const float* vp = scene_view_projection();
    float c[4];
    for (int r = 0; r < 4; ++r) c[r] = vp[r] * 10 + vp[4 + r] * 0 + vp[8 + r] * 0 + vp[12 + r];
    EXPECT_NEAR(c[0] / c[3], 0.0f, 1e-5f);
    EXPECT_NEAR(c[1] / c[3], 0.0f, 1e-5f);
    g_ov_window.framebuffer_width = 0;
    ctx->camera.eye_x = 30;
    scene_draw_play(ctx.get(), 0.0f);
    EXPECT_EQ(std::memcmp(first, scene_view_projection(), sizeof(first)), 0);
    EXPECT_EQ(calls::camera.eye[0], 30.0f);  // the renderer still gets the camera
}

// What the character pass reads of the game: the run's hit timer and its lover-cheer byte reach the input.
TEST(SceneCharsInput, FromTheGame) {
    struct Case {
        const char* name;
        float invulnerable;
        uint8_t cheer;
    } cases[] = {
        {"just hit", 1.0f, 0},
        {"half a second after a hit", 0.45f, 0},
        {"on a date", 0.0f, 1},
    };
    static game_context_t game;
    for (const Case& c : cases) {
        memset(&game, 0, sizeof game);
        game.run.invulnerability_timer = c.invulnerable;
        game.run.lover_cheer = c.cheer;
        chars_frame_input_t got;
        scene_chars_input(&game, &got);
        EXPECT_EQ(got.run, &game.run) << c.name;
        EXPECT_EQ(got.hit_timer, c.invulnerable) << c.name;
        EXPECT_EQ(got.lover_cheer, c.cheer) << c.name;
    }
}

}  // namespace
