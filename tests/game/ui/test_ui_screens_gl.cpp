// The screens on a real OpenGL context with the built packs: scripted keys and pointers drive each
// screen to its results (two frames per interaction: hits come from the last layout), and every
// screen is drawn in English and Russian, read back and written to artifacts/screen_*.png.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "engine/core/clock.h"
#include "game/ui/i18n_catalog.h"
#include "game/ui/ui_screens.h"
#include "tests/game/ui/ui_gl_stack.h"

namespace {

const int W = 1280, H = 720;

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new UiGlWindow(W, H, "screens test"));

ui_nav_input_t key(char k) {
    ui_nav_input_t n = {};
    if (k == 'u') n.up = 1;
    if (k == 'd') n.down = 1;
    if (k == 'l') n.left = 1;
    if (k == 'r') n.right = 1;
    if (k == 'a') n.accept = 1;
    if (k == 'b') n.back = 1;
    return n;
}

class ScreensGl : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        ui_gl_stack_start();
        ASSERT_TRUE(ui_gl_stack_load_packs(ui_gl_binary_dir()));
        // The screens atlas (portraits, tower, outfit pictures) and the credits blob come in the
        // screens pack; its pages activate a few frames after the pack has read.
        while (!(ui_ensure_ready() && ui_screens_atlas_ready() && ui_credits_text())) {
            ui_gl_pump(1);
            ov_time_sleep(0.001);
        }
        ASSERT_TRUE(ui_ensure_ready());
        ASSERT_TRUE(ui_screens_atlas_ready());
    }
    static void TearDownTestSuite() { ui_gl_stack_stop(); }
    void SetUp() override {
        memset(&g_ov_input, 0, sizeof g_ov_input);
        ui_set_language(1);
    }

    // One UI frame over a dark clear building fn.
    static void frame(ui_nav_input_t nav, const std::function<void()>& fn) {
        ov_gfx_begin_frame();
        ov_gfx_pass_desc_t clear = {};
        clear.clear_color[0] = 0.10f, clear.clear_color[1] = 0.12f, clear.clear_color[2] = 0.16f;
        clear.clear_color[3] = 1.0f;
        clear.clear_depth = 1.0f;
        ov_gfx_begin_pass(&clear);
        ov_gfx_end_pass();
        EXPECT_TRUE(ui_frame_begin_menu(1.0f / 60, &nav));
        fn();
        ui_frame_end();
        ov_gfx_end_frame();
        for (ov_pointer_t& p : g_ov_input.pointers) p.buttons[0].pressed = p.buttons[0].released = 0;
    }
    // Keys one after another, each followed by an idle frame; returns the last non-zero result.
    template <typename T>
    static T keys(const char* script, const std::function<T()>& fn, T none = 0) {
        T last = none;
        for (const char* k = script; *k; k++) {
            T r = none;
            frame(key(*k), [&] { r = fn(); });
            if (r != none) last = r;
            frame({}, [&] { fn(); });
        }
        return last;
    }
    // A click at canvas point (x, y): the pointer moves there, presses, then releases.
    template <typename T>
    static T click(float x, float y, const std::function<T()>& fn, T none = 0) {
        ov_pointer_t& p = g_ov_input.pointers[0];
        p.active = 1;
        p.x = x * g_ui_frame.scale + g_ui_frame.margin_x;
        p.y = y * g_ui_frame.scale + g_ui_frame.margin_y;
        T last = none;
        for (int step = 0; step < 3; step++) {
            p.buttons[0].pressed = step == 1;
            p.buttons[0].down = step == 1;
            p.buttons[0].released = step == 2;
            T r = none;
            frame({}, [&] { r = fn(); });
            if (r != none) last = r;
        }
        return last;
    }
    static void shot(const char* name, const std::function<void()>& fn) {
        for (int32_t language : {1, 0}) {
            ui_set_language(language);
            for (int i = 0; i < 6; i++) frame({}, fn);
            std::vector<uint8_t> px((size_t)W * H * 4);
            ASSERT_TRUE(ov_gfx_read_pixels(0, 0, 0, W, H, px.data(), (uint32_t)px.size()));
            std::filesystem::create_directories(ui_gl_binary_dir() + "/artifacts");
            std::string path = ui_gl_binary_dir() + "/artifacts/screen_" + name + (language ? "_en.png" : "_ru.png");
            stbi_write_png(path.c_str(), W, H, 4, px.data(), W * 4);
            // Something other than the clear colour fills a good part of the frame.
            size_t drawn = 0;
            for (size_t i = 0; i < px.size(); i += 4) drawn += px[i] != px[0] || px[i + 1] != px[1];
            EXPECT_GT(drawn, (size_t)W * H / 50) << path;
        }
        ui_set_language(1);
    }
};

screen_results_input_t shop() {
    screen_results_input_t in = {};
    in.wallet = 500;
    in.outfit_count = 5;
    in.outfit_equipped = 0;
    const int32_t prices[5] = {0, 0, 100, 90000, 50};
    for (int k = 0; k < 5; k++) in.outfits[k] = {prices[k], (uint8_t)(k < 2), (uint8_t)(k != 4)};
    for (int u = 0; u < 5; u++) {
        screen_upgrade_row_t& r = u < 4 ? in.upgrades[u] : in.hacking;
        r = {1, 5, 200, 2, {}};
        r.stats[0] = {u, 10.0f + u, 12.0f + u, 1, 1};
        r.stats[1] = {4, 3, 3, 1, 1};
    }
    in.hacking.stat_count = 2;
    in.hacking.stats[0] = {6, 4.0f, 3.0f, 1, 1};
    in.hacking.stats[1] = {7, 0, 6.0f, 0, 1};
    in.preview_hidden = 1;
    return in;
}

TEST_F(ScreensGl, ResultsBuysEquipsAndContinues) {
    screen_results_input_t in = shop();
    std::function<uint64_t()> fn = [&] { return screen_results(&in); };
    screen_results_reset();
    frame({}, [&] { fn(); });
    // Up from the missions button reaches the hacking card's buy button.
    EXPECT_EQ(keys("ua", fn), (4ull << 32) | SCREEN_RESULTS_TIER);
    in.wallet = 150;  // below the cost: refused
    EXPECT_EQ(keys("a", fn), 0u);
    in.wallet = 500;
    in.upgrades[0].level = 5;  // strength maxed: its buy button is gone
    EXPECT_EQ(keys("uuua", fn), 0u);
    EXPECT_EQ(keys("ua", fn), (3ull << 32) | SCREEN_RESULTS_UPGRADE);  // on to beauty
    EXPECT_EQ(screen_results_preview_outfit(), -1);
    // Costumes: the equipped outfit is tried on first; owned equips, unowned affordable buys.
    EXPECT_EQ(keys("ua", fn), 0u);
    EXPECT_EQ(screen_results_preview_outfit(), 0);
    EXPECT_EQ(keys("dddda", fn), (1ull << 32) | SCREEN_RESULTS_EQUIP);
    EXPECT_EQ(screen_results_preview_outfit(), 1);
    EXPECT_EQ(keys("dda", fn), (2ull << 32) | SCREEN_RESULTS_BUY);
    EXPECT_EQ(keys("dda", fn), 0u);  // 90000: unaffordable
    EXPECT_EQ(keys("dda", fn), 0u);  // being prepared
    shot("results_costumes", [&] { fn(); });
    // A click on the missions button continues.
    const float RX = g_ui_frame.ref_x, RY = g_ui_frame.ref_y;
    EXPECT_EQ(click(RX + 1048, RY + 865, fn), (uint64_t)SCREEN_RESULTS_CONTINUE);

    // An equipped index and a count out of range from a save are bounded.
    in.outfit_equipped = 77;
    in.outfit_count = 1000;
    screen_results_reset();
    EXPECT_EQ(keys("dda", fn), 0u);
    EXPECT_EQ(screen_results_preview_outfit(), -1);

    float rect[4];
    EXPECT_EQ(screen_outfit_preview_rect(rect), 1);
    EXPECT_NEAR(rect[0], (RX + 20) * g_ui_frame.scale + g_ui_frame.margin_x, 0.01f);
    EXPECT_NEAR(rect[3] - rect[1], 821 * g_ui_frame.scale, 0.01f);
    ui_rect_t gear;
    screen_menu_settings_button_rect(&gear);
    EXPECT_NEAR(gear.w, 80 * g_ui_frame.scale, 0.01f);

    in = shop();
    screen_results_reset();
    frame({}, [&] { fn(); });
    keys("u", fn);  // the hacking card lit: its values after buying show
    shot("results", [&] { fn(); });
}

TEST_F(ScreensGl, SummaryWaitsThenContinues) {
    screen_summary_input_t in = {};
    in.outcome = SCREEN_COMPLETE;
    in.credited = 1200;
    in.wallet = 4800;
    in.lost = 300;
    in.row_count = 12;  // the rows past ten are ignored
    // Graphics-card rows 0, 4 and 8: a short name, a long one that splits at its first blank, none.
    const char* models[3] = {"4090", "Very Long Graphics Card Model Name", nullptr};
    for (int i = 0; i < 10; i++) in.rows[i] = {i % 4, models[i / 4], i == 3 ? 0 : i + 1, 100 * (i + 1), (uint8_t)(i == 0)};
    in.draw_backdrop = 1;
    std::function<int32_t()> fn = [&] { return screen_summary(&in); };
    screen_summary_reset();
    int32_t early = 0;
    frame(key('a'), [&] { early = fn(); });
    EXPECT_EQ(early, 0);
    for (int i = 0; i < 20; i++) frame({}, [&] { fn(); });
    in.settings_open = 1;
    EXPECT_EQ(keys("a", fn), 0);
    in.settings_open = 0;
    EXPECT_EQ(keys("a", fn), 1);
    shot("summary_two_lines", [&] { fn(); });
    in.row_count = 5;
    in.lost = 0;
    shot("summary_one_line", [&] { fn(); });
    in.row_count = 0;
    in.outcome = SCREEN_CAUGHT;
    shot("summary_empty", [&] { fn(); });
}

TEST_F(ScreensGl, LoversSkipLockedFloorsAndGoBack) {
    screen_lovers_input_t in = {};
    in.state[1] = SCREEN_FLOOR_LOCKED;
    in.state[2] = SCREEN_FLOOR_UNAVAILABLE;
    in.area[0] = 412.4f;
    in.cards[0] = 14;
    in.floor = 1;
    std::function<int32_t()> fn = [&] { return screen_lovers(&in); };
    screen_lovers_reset();
    frame({}, [&] { fn(); });
    EXPECT_EQ(keys("rlra", fn, -1), 0);  // floor 0 stays focused; choosing it gives 0
    EXPECT_EQ(keys("ua", fn, -1), -2);
    // Down from back lands on the locked current floor: nothing to choose.
    EXPECT_EQ(keys("da", fn, -1), -1);
    in.settings_open = 1;
    EXPECT_EQ(keys("uua", fn, -1), -1);  // blocked: the focus stays on the locked floor
    in.settings_open = 0;
    int32_t r = -1;
    in.floor = 99;  // from a save: bounded
    screen_lovers_reset();
    frame(key('a'), [&] { r = fn(); });
    EXPECT_EQ(r, 0);
    const float RX = g_ui_frame.ref_x, RY = g_ui_frame.ref_y;
    EXPECT_EQ(click(RX + 643 + 215, RY + 220 + 274, fn, -1), -1);  // the locked card ignores a click
    EXPECT_EQ(click(RX + 210 + 215, RY + 290 + 274, fn, -1), 0);
    shot("lovers", [&] { fn(); });
    screen_title_card_t card = {1.0f, 1};
    shot("title_card", [&] { screen_title_card(&card); });
}

TEST_F(ScreensGl, PauseCodesAndHowtoDelay) {
    screen_pause_input_t in = {0.98f, 0.4f};
    screen_pause_result_t out = {};
    std::function<int32_t()> fn = [&] { return screen_pause(&out, &in); };
    ui_set_screen_shake(1);
    frame({}, [&] { fn(); });
    EXPECT_EQ(keys("b", fn), 1);
    EXPECT_EQ(keys("dddr", fn), 3);
    EXPECT_FLOAT_EQ(out.sensitivity, 1.0f);
    EXPECT_FLOAT_EQ(out.second_value, 0.4f);
    EXPECT_EQ(keys("ddr", fn), 0);  // shake on: right does nothing
    EXPECT_EQ(keys("l", fn), 3);
    EXPECT_EQ(ui_screen_shake(), 0);
    EXPECT_EQ(keys("dda", fn), 2);  // wraps to resume, then restart
    // A click on the slider's track sets the value under the pointer (the thumb travels 470 - 44).
    const float X = (g_ui_frame.canvas_w - 760) / 2, K = (g_ui_frame.canvas_h - 566) / 2 + 296;
    EXPECT_EQ(click(X + 148 + 22 + 0.25f * 426, K, fn), 3);
    EXPECT_NEAR(out.sensitivity, 0.25f, 0.02f);
    ui_set_screen_shake(1);
    shot("pause", [&] { fn(); });

    std::function<int32_t()> howto = [] { return (int32_t)screen_howto(); };
    frame({}, [&] { howto(); });
    EXPECT_EQ(keys("b", howto), 0);  // too early
    for (int i = 0; i < 30; i++) frame({}, [&] { howto(); });
    EXPECT_EQ(keys("b", howto), 1);
    for (int i = 0; i < 3; i++) frame({}, [] {});
    for (int i = 0; i < 80; i++) frame({}, [&] { howto(); });  // the pictures part-way through their loops
    shot("howto", [&] { howto(); });
}

TEST_F(ScreensGl, EndingScrollsTheCreditsAndGoesOn) {
    ASSERT_NE(ui_credits_text(), nullptr);
    screen_ending_input_t in = {42, 123456, 0.0f};
    std::function<int32_t()> fn = [&] { return (int32_t)screen_ending(&in); };
    EXPECT_EQ(keys("a", fn), 1);
    shot("ending", [&] { fn(); });
    in.ending_time = 1000;  // the end of the credits
    shot("ending_scrolled", [&] { fn(); });
}

}  // namespace

namespace {

// Two-line names and notes break at the first blank, unless that leaves a line wider than the box.
TEST_F(ScreensGl, WideTextsBreakAtTheirFirstBlank) {
    // The box is as wide as the wider of the two lines named by `fits` (plus a unit), or 100 units.
    struct Case {
        const char* text;
        const char* fits_a;
        const char* fits_b;
        const char* first;  // null: one line
        const char* rest;
    } cases[] = {
        {"RTX 4080", "RTX 4080", "", nullptr, nullptr},
        {"RTX 4080 Super", "RTX", "4080 Super", "RTX", "4080 Super"},
        {"RTX 4080 Super", "RTX 4080", "Super", "RTX 4080", "Super"},  // the first blank leaves a line too wide
        {"RTX4080Super", nullptr, nullptr, nullptr, nullptr},         // no blank: never split
    };
    const float size = 32;
    for (const Case& c : cases) {
        float width = c.fits_a ? fmaxf(ui_text_width(c.fits_a, size).w, ui_text_width(c.fits_b, size).w) + 1 : 100;
        char buf[64];
        const char* rest = ui_text_break_two(c.text, size, width, buf, sizeof buf);
        if (!c.first) {
            EXPECT_EQ(rest, nullptr) << c.text << " " << width;
            continue;
        }
        ASSERT_NE(rest, nullptr) << c.text << " " << width;
        EXPECT_STREQ(buf, c.first) << c.text << " " << width;
        EXPECT_STREQ(rest, c.rest) << c.text << " " << width;
    }
    // The locked floor's note is two lines at 25 in both languages; a line a little wider than the
    // panel's 370 units gives way by shrinking, never below 24 (no third line).
    for (int32_t language : {0, 1}) {
        ui_set_language(language);
        for (const char* line : {i18n_mission_unlock_first(), i18n_mission_unlock_second()})
            EXPECT_GE(fminf(25, 25 * 370 / ui_text_width(line, 25).w), 24) << language << " " << line;
    }
    ui_set_language(1);
}

}  // namespace
