/*
 * Runs the app loop against a fake clock and window, then checks engine init codes, the fixed-step
 * accumulator and the calls that stop the process on misuse. Fake time moves only when something
 * adds to g_now: a reading in seconds adds g_tick, a sleep adds its length and record_frame adds
 * g_advance. record_frame also logs the step it saw and counts g_frames_left down; at 0 the fake
 * window asks to close. The fixture resets all of this, so a test sets its modes after SetUp and
 * before run().
 */
#include <gtest/gtest.h>
#include <cmath>

#include "engine/core/app.h"
#include "engine/core/clock.h"
#include "engine/core/window.h"

// Link-time fakes: the loop sees a scripted clock and closes after a set number of frames.
static double g_now;
static double g_tick;  // clock advance per reading, so busy waits end
static int g_frames_left;
static int g_sleeps;

double ov_time_seconds(void) {
    g_now += g_tick;
    return g_now;
}
// Unlike the reading in seconds, this one and the millisecond one do not move the clock.
uint64_t ov_time_nanoseconds(void) { return (uint64_t)(g_now * 1e9); }
uint32_t ov_time_ms(void) { return (uint32_t)(g_now * 1000.0); }
void ov_time_sleep(double seconds) {
    g_sleeps++;
    g_now += seconds;
}
uint8_t ov_time_period_requested(void) { return 0; }
uint8_t ov_window_should_close(void) { return g_frames_left <= 0; }
void ov_window_request_close(void) { g_frames_left = 0; }

struct frame_rec_t {
    float dt;
    double total;
    uint32_t count;
};
// record_frame does not check the bound, so a run() may record at most 16 frames.
static frame_rec_t g_rec[16];
static int g_rec_n;
static double g_advance;  // clock seconds each frame callback takes

static void record_frame(double total) {
    g_rec[g_rec_n++] = {g_ov_app.dt, total, g_ov_app.frame_count};
    g_now += g_advance;
    g_frames_left--;
}

class AppLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        // The values are positional and have to follow the field order of ov_app_state_t.
        g_ov_app = ov_app_state_t{0.0f, 0.0, 0.1f, 0.0f, 0, 0, 1.0f, 0, 1.0f / 60.0f, 0, 1};
        g_now = 100.0;
        g_rec_n = 0;
        g_sleeps = 0;
        g_advance = 0.01;
        g_tick = 0.0;
    }
    void run(int frames) {
        g_frames_left = frames;
        ov_app_run(record_frame);
    }
};

TEST_F(AppLoop, ClosingWindowNeverCallsTheCallback) {
    run(0);
    EXPECT_EQ(g_rec_n, 0);
}

TEST_F(AppLoop, RealTimeStepsAreClampedAndScaled) {
    g_advance = 2.0;  // a 2 s stall per frame
    ov_app_set_time_scale(0.5f);
    run(3);
    ASSERT_EQ(g_rec_n, 3);
    EXPECT_FLOAT_EQ(g_rec[0].dt, 0.0f);  // first iteration measures from the loop start
    // The 2 s stall is first cut to 0.1 s and then scaled by 0.5. Scaling first would give 1 s,
    // cut to 0.1, so 0.05 also fixes the order of the two.
    EXPECT_FLOAT_EQ(g_rec[1].dt, 0.05f);
    EXPECT_FLOAT_EQ(g_rec[2].dt, 0.05f);
    EXPECT_EQ(g_ov_app.frame_count, 3u);
}

TEST_F(AppLoop, PausedFramesRunWithZeroStepAndAreNotCounted) {
    ov_app_pause();
    run(4);
    ASSERT_EQ(g_rec_n, 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(g_rec[i].dt, 0.0f);
        EXPECT_EQ(g_rec[i].total, 0.0);
    }
    EXPECT_EQ(g_ov_app.frame_count, 0u);
    ov_app_resume();
    EXPECT_EQ(g_ov_app.paused, 0);
}

TEST_F(AppLoop, FixedBudgetDeliversStepsUnpacedThenPaces) {
    g_ov_app.target_frame_time = 0.05f;
    g_advance = 0.0;
    g_tick = 0.001;
    ov_app_set_step_mode(1);
    ov_app_add_steps(3);
    run(5);
    ASSERT_EQ(g_rec_n, 5);
    // Budgeted steps have the fixed length whatever the clock says. With the budget spent, frames
    // still run but with step 0 and uncounted, so five callbacks leave the count at 3.
    for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(g_rec[i].dt, 1.0f / 60.0f);
    EXPECT_EQ(g_rec[3].dt, 0.0f);
    EXPECT_EQ(g_rec[4].dt, 0.0f);
    EXPECT_EQ(g_ov_app.frame_count, 3u);
    // The third budgeted frame empties the budget, so it and the two after it are paced.
    EXPECT_EQ(g_sleeps, 3);
}

TEST_F(AppLoop, StepModeSwitchClearsBudgetOnlyOnChange) {
    ov_app_set_step_mode(1);
    ov_app_add_steps(5);
    // Setting the mode that is already active must not throw away the 5 steps waiting.
    ov_app_set_step_mode(1);
    EXPECT_EQ(g_ov_app.step_budget, 5);
    ov_app_set_step_mode(0);
    EXPECT_EQ(g_ov_app.step_budget, 0);
}

TEST_F(AppLoop, AddStepsSaturates) {
    ov_app_set_step_mode(1);
    ov_app_add_steps(10);
    // 10 + 2147483647 does not fit in an int, so the budget has to stop at the maximum instead of
    // wrapping negative.
    ov_app_add_steps(2147483647);
    EXPECT_EQ(g_ov_app.step_budget, 2147483647);
    ov_app_add_steps(2147483647);
    EXPECT_EQ(g_ov_app.step_budget, 2147483647);
}

TEST_F(AppLoop, RequestQuitEndsAfterCurrentIteration) {
    // Far more frames than needed, and this callback does not count them down, so only the quit
    // request can end the loop after one call.
    g_frames_left = 100;
    ov_app_run([](double) {
        g_rec_n++;
        ov_app_request_quit();
    });
    EXPECT_EQ(g_rec_n, 1);
}

TEST(Engine, InitShutdownCodes) {
    EXPECT_EQ(ov_engine_init(nullptr), 2);
    ov_engine_config_t config = {"Corvessa"};
    // 0 is success, 1 means already initialised and 2 a null config. After a shutdown init
    // succeeds again, and a second shutdown in a row is accepted.
    EXPECT_EQ(ov_engine_init(&config), 0);
    EXPECT_EQ(ov_engine_init(&config), 1);
    ov_engine_shutdown();
    EXPECT_EQ(ov_engine_init(&config), 0);
    ov_engine_shutdown();
    ov_engine_shutdown();
    EXPECT_STREQ(ov_engine_build_config(), "Release");
    EXPECT_STREQ(ov_engine_build_target(), "native-release");
}

TEST(FixedStep, ConsumeKeepsTheRemainder) {
    ov_fixed_step_t fs;
    ov_fixed_step_init(&fs, 1.0f / 60.0f, 4);
    // 0.1 s holds about six steps of 1/60, but the cap of 4 applies and the rest stays in the
    // accumulator.
    EXPECT_EQ(ov_fixed_step_consume(&fs, 0.1f), 4);
    EXPECT_NEAR(fs.accumulator, 0.0333f, 1e-4);
    // 0.1 - 4/60 lies right at the edge of two steps, so getting 1 here depends on float rounding;
    // changing the arithmetic can change this count.
    EXPECT_EQ(ov_fixed_step_consume(&fs, 0.0f), 1);
}

TEST(AppDeathTest, MisuseStops) {
    const float inf = INFINITY, nan = NAN;
    EXPECT_DEATH(ov_app_set_time_scale(-1.0f), "ov_app_set_time_scale");
    EXPECT_DEATH(ov_app_set_time_scale(nan), "ov_app_set_time_scale");
    EXPECT_DEATH(ov_app_set_time_scale(inf), "ov_app_set_time_scale");
    EXPECT_DEATH(ov_app_set_step_mode(2), "ov_app_set_step_mode");
    EXPECT_DEATH(ov_app_set_fixed_dt(0.0f), "ov_app_set_fixed_dt");
    EXPECT_DEATH(ov_app_set_fixed_dt(nan), "ov_app_set_fixed_dt");
    EXPECT_DEATH(ov_app_add_steps(1), "not in fixed-step mode");
    // The mode is switched first, or the call would stop with the fixed-step message instead.
    // EXPECT_DEATH runs the block in a child process, so the switch does not reach this one.
    EXPECT_DEATH(
        {
            ov_app_set_step_mode(1);
            ov_app_add_steps(-1);
        },
        "negative count");
    ov_fixed_step_t fs;
    EXPECT_DEATH(ov_fixed_step_init(&fs, 0.0f, 4), "ov_fixed_step_init");
    EXPECT_DEATH(ov_fixed_step_init(&fs, -inf, 4), "ov_fixed_step_init");
}
