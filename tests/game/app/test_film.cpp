// The film's readiness as the film gate sees it, against the real resource system and packs built
// in memory: a pack that parsed but lacks the film's atlas must end the gate, not hold it for ever.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/core/file_slots.h"
#include "engine/core/hash.h"
#include "engine/resource/atlas.h"
#include "engine/resource/resource.h"
#include "game/app/film.h"
#include "tools/pack/pack_writer.h"

// parse_pack keeps the buffer when it returns 0, so it gets a malloc'd copy rather than the
// vector's storage, which dies with the caller's temporary. On failure the copy still belongs here
// and is freed.
static void parse(uint32_t id, const std::vector<uint8_t>& bytes) {
    uint8_t* copy = (uint8_t*)malloc(bytes.size());
    memcpy(copy, bytes.data(), bytes.size());
    if (parse_pack(id, copy, (uint32_t)bytes.size()) != 0) free(copy);
}

// Builds a valid pack holding a single blob under the given name and no atlas. Such a pack parses,
// so a test that uses it ends the film over what the pack lacks, not over its format.
static std::vector<uint8_t> pack_with_blob(const char* name) {
    ov_pack_writer_t w;
    ov_pack_writer_init(&w);
    const char payload[] = "film-free content";
    ov_pack_writer_add_blob(&w, name, payload, sizeof(payload));
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(ov_pack_writer_build(&w, &out, &error)) << error;
    return out;
}

class Film : public ::testing::Test {
   protected:
    void SetUp() override {
        // The atlas code starts after the resource system and TearDown stops them in reverse. The
        // mount only registers the pack: no bytes are given yet, so the film still reads as
        // loading.
        ov_res_desc_t desc = {};
        ASSERT_EQ(ov_res_init(&desc), 0);
        ASSERT_EQ(ov_atlas_init(), 0);
        film_reset();
        ov_res_mount(game_, 10);
    }
    void TearDown() override {
        ov_atlas_shutdown();
        ov_res_shutdown();
    }
    uint32_t game_ = ov_hash32("vess/game");
};

TEST_F(Film, LoadsUntilThePackArrives) { EXPECT_EQ(film_resources_state(), FILM_LOADING); }

TEST_F(Film, APackWithoutTheFilmAtlasEndsTheFilm) {
    EXPECT_EQ(film_resources_state(), FILM_LOADING);
    parse(game_, pack_with_blob("not_the_film"));
    ov_res_update();
    EXPECT_EQ(film_resources_state(), FILM_FAILED);
}

TEST_F(Film, ADamagedPackFileEndsTheFilm) {
    ASSERT_EQ(ov_file_init(), 0);
    std::string dir = std::string(getenv("OV_BINARY_DIR")) + "/artifacts";
    std::filesystem::create_directories(dir);
    std::string path = dir + "/damaged_game.ovpack";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("not a pack", f);
    fclose(f);
    ov_res_load_pack(game_, path.c_str());
    // At most 100 updates: the load goes through the file slots and may need several, but a gate
    // that never leaves FILM_LOADING must fail the check below, not hang the test.
    for (int i = 0; i < 100 && film_resources_state() == FILM_LOADING; i++) ov_res_update();
    EXPECT_EQ(film_resources_state(), FILM_FAILED);
    ov_file_shutdown();
}

// ---- The timeline as a plan ----------------------------------------------------------------

TEST(FilmPlan, PanelTableEndsAtTheFilmLength) {
    EXPECT_FLOAT_EQ(k_film_panels[FILM_PANELS - 1].end_time, film_length());
    int32_t keyframes = 0;
    for (const film_panel_def_t& p : k_film_panels) keyframes += p.keyframe_count;
    EXPECT_EQ(keyframes, 17);
}

TEST(FilmPlan, EdgeTimes) {
    const struct {
        float t;
        int32_t panels, first, second;
        bool wipe, black, fade;
    } rows[] = {
        {0.0f, 1, 0, -1, false, false, true},    // fade in from black
        {0.5f, 1, 0, -1, false, false, false},
        {0.8f, 2, 0, 1, true, false, false},     // the wipe started at 0.69 s
        {3.3f, 2, 1, 2, false, false, false},    // crossfade into the route
        {3.5f, 1, 2, -1, false, false, false},
        {6.6f, 1, 2, -1, false, true, false},    // darkening, the next panel not yet under it
        {6.9f, 2, 2, 3, false, true, false},     // the meeting under the clearing black
        {11.4f, 1, 4, -1, false, false, true},   // black at the end
    };
    for (const auto& r : rows) {
        film_plan_t p = film_plan(r.t, 0.0f);
        ASSERT_EQ(p.panel_count, r.panels) << r.t;
        EXPECT_EQ(p.panels[0].panel, r.first) << r.t;
        // A second of -1 marks a time with one panel. Where two overlap, the incoming one is entry
        // 1 on layer -9, still at progress 0, so its own motion has not begun.
        if (r.second >= 0) {
            EXPECT_EQ(p.panels[1].panel, r.second) << r.t;
            EXPECT_EQ(p.panels[1].progress, 0.0f) << r.t;
            EXPECT_EQ(p.panels[1].layer, -9) << r.t;
        }
        EXPECT_EQ(p.wipe, r.wipe) << r.t;
        EXPECT_EQ(p.transition_black > 0.0f, r.black) << r.t;
        EXPECT_EQ(p.fade > 0.0f, r.fade) << r.t;
    }
}

TEST(FilmPlan, WipeRevealsTheRightPartOfTheScreen) {
    film_plan_t p = film_plan(0.8f, 0.0f);
    // The wipe starts at 0.69 s and lasts 0.26 s, ending at 0.95 s. At 0.8 s there is 0.15 s left,
    // so the linear progress is 1 - 0.15 / 0.26, about 0.42, before smoothing. The new panel's
    // rectangle starts at 1 - s and is s wide, so it grows leftwards from the right edge.
    float s = film_smoothstep(1.0f - 0.15f / 0.26f);
    EXPECT_NEAR(p.wipe_progress, s, 1e-5);
    EXPECT_NEAR(p.panels[1].rect[0], 1.0f - s, 1e-5);
    EXPECT_NEAR(p.panels[1].rect[2], s, 1e-5);
    EXPECT_FALSE(film_plan(0.68f, 0.0f).wipe);
}

TEST(FilmPlan, RouteBeginsZoomedIn) {
    film_plan_t p = film_plan(3.5f, 0.0f);
    // The route is alone at 3.5 s yet still at progress 0, so these are its starting zoom and pan.
    EXPECT_EQ(p.panels[0].progress, 0.0f);
    EXPECT_FLOAT_EQ(p.panels[0].zoom, 2.27f);
    EXPECT_FLOAT_EQ(p.panels[0].pan_x, -0.58f);
}

TEST(FilmPlan, ThroughBlackDarkensThenClears) {
    // The black is still 0 at 6.5 s, peaks near 6.83 s and is almost gone at 7.12 s. By 7.15 s the
    // outgoing panel has dropped out, so panel 3 moves up to entry 0.
    EXPECT_EQ(film_plan(6.5f, 0.0f).transition_black, 0.0f);
    EXPECT_NEAR(film_plan(6.83f, 0.0f).transition_black, 1.0f, 1e-3);  // fully black in the middle
    EXPECT_LT(film_plan(7.12f, 0.0f).transition_black, 0.05f);
    film_plan_t after = film_plan(7.15f, 0.0f);
    EXPECT_EQ(after.panels[0].panel, 3);
    EXPECT_EQ(after.transition_black, 0.0f);
}

TEST(FilmPlan, FadesAndHeart) {
    EXPECT_NEAR(film_plan(11.4f, 0.0f).fade, 1.0f, 1e-6);
    EXPECT_GT(film_plan(11.3f, 0.0f).fade, 0.0f);
    EXPECT_EQ(film_plan(11.0f, 0.0f).fade, 0.0f);
    EXPECT_FALSE(film_plan(9.9f, 0.0f).panels[0].heart);
    film_panel_draw_t last = film_plan(11.0f, 0.0f).panels[0];
    ASSERT_TRUE(last.heart);
    EXPECT_NEAR(last.heart_size, 74.0f, 1e-4);  // fully popped 0.21 of the panel after it appeared
    EXPECT_GT(last.heart_x, 0.5f * FILM_CANVAS_W);
}

TEST(FilmPlan, HoldFractionIsClamped) {
    EXPECT_EQ(film_plan(2.0f, 0.0f).hold_fraction, 0.0f);
    EXPECT_FLOAT_EQ(film_plan(2.0f, 0.5f).hold_fraction, 0.5f);
    EXPECT_EQ(film_plan(2.0f, 3.0f).hold_fraction, 1.0f);
}
