/*
 * Runs the main loop and holds the global timing state that steers it. An iteration picks a time
 * step, publishes it in g_ov_app, calls the frame callback, waits out the target frame time and
 * then asks whether the window should close. The setters only write g_ov_app, so a change made
 * inside the callback affects that iteration's pacing and the next one's step. The fixed-step
 * accumulator is separate and works on the caller's own struct.
 */
#include "engine/core/app.h"

#include <cmath>
#include <cstdio>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "engine/core/window.h"

ov_app_state_t g_ov_app = {
    0.0f,           // dt
    0.0,            // total_time
    0.1f,           // max_dt
    0.0f,           // target_frame_time
    0,              // frame_count
    0,              // paused
    1.0f,           // time_scale
    0,              // step_mode
    1.0f / 60.0f,   // fixed_dt
    0,              // step_budget
    1,              // render_enabled
};

static struct {
    uint8_t initialized;
    ov_frame_fn frame;
    ov_gpu_info_t gpu_info;
} s_core;

int32_t ov_engine_init(const ov_engine_config_t* config) {
    if (s_core.initialized) {
        ov_log_printf(OV_LOG_ERROR, "core", "engine already initialized");
        return 1;
    }
    if (!config) {
        ov_log_printf(OV_LOG_ERROR, "core", "invalid engine config");
        return 2;
    }
    ov_log_printf(OV_LOG_INFO, "core", "Orvane Engine initializing: app='%s'",
                  config->app_name ? config->app_name : "(unnamed)");
    s_core.initialized = 1;
    return 0;
}

void ov_engine_shutdown(void) {
    if (!s_core.initialized) return;
    ov_log_printf(OV_LOG_INFO, "core", "Orvane Engine shutting down");
    s_core.initialized = 0;
    // Buffered INFO lines reach their file now, whatever the process's last steps do.
    fflush(stdout);
    fflush(stderr);
}

const char* ov_engine_build_config(void) { return "Release"; }
const char* ov_engine_build_target(void) { return "native-release"; }
ov_gpu_info_t* ov_engine_gpu_info(void) { return &s_core.gpu_info; }

// The step of one iteration; sets counted when it came from the clock or the budget.
static float app_choose_step(double now, double previous, bool* counted) {
    *counted = false;
    // Fixed-step mode is tested before pause, so paused has no effect in it, and time_scale is not
    // applied to fixed_dt.
    if (g_ov_app.step_mode == 1) {
        if (g_ov_app.step_budget <= 0) return 0.0f;
        g_ov_app.step_budget--;
        *counted = true;
        return g_ov_app.fixed_dt;
    }
    if (g_ov_app.paused) return 0.0f;
    float elapsed = (float)(now - previous);
    if (std::isnan(elapsed)) elapsed = g_ov_app.max_dt;
    *counted = true;
    // The cap comes before scaling: a 0.5 s stall with max_dt 0.1 and time_scale 2 gives a step of
    // 0.2.
    return fminf(g_ov_app.max_dt, elapsed) * g_ov_app.time_scale;
}

static void app_pace(double now) {
    if (!(g_ov_app.target_frame_time > 0.0f)) return;
    // While steps are still queued they run back to back; the last one is paced.
    if (g_ov_app.step_mode == 1 && g_ov_app.step_budget > 0) return;
    double deadline = now + g_ov_app.target_frame_time;
    double remaining = deadline - ov_time_seconds();
    // The deadline counts from the iteration's start, so the callback's time is included: with a
    // 0.016 s target and 0.005 s spent, this sleeps about 0.009 s and spins through the last 0.002
    // s, since a sleep can wake late.
    if (remaining > 0.002) ov_time_sleep(remaining - 0.002);
    while (ov_time_seconds() < deadline) {
    }
}

void ov_app_run(ov_frame_fn frame) {
    s_core.frame = frame;
    double previous = ov_time_seconds();
    if (ov_window_should_close()) return;
    for (;;) {
        double now = ov_time_seconds();
        bool counted = false;
        float step = app_choose_step(now, previous, &counted);
        g_ov_app.dt = step;
        g_ov_app.total_time += step;
        if (counted) g_ov_app.frame_count++;
        // Runs even when paused or out of steps, then with dt 0 and frame_count unchanged.
        s_core.frame(g_ov_app.total_time);
        app_pace(now);
        if (ov_window_should_close()) return;
        // Moves on in paused iterations too, so paused time does not leak into the first step
        // after resuming.
        previous = now;
    }
}

void ov_app_request_quit(void) { ov_window_request_close(); }
void ov_app_pause(void) { g_ov_app.paused = 1; }
void ov_app_resume(void) { g_ov_app.paused = 0; }

void ov_app_set_time_scale(float scale) {
    OV_CHECK(std::isfinite(scale) && scale >= 0.0f, "ov_app_set_time_scale: invalid scale %f", (double)scale);
    g_ov_app.time_scale = scale;
}

void ov_app_set_step_mode(uint32_t mode) {
    OV_CHECK(mode < 2, "ov_app_set_step_mode: invalid mode %u", mode);
    // A real mode change drops leftover steps; setting the same mode again keeps them.
    if (mode != g_ov_app.step_mode) g_ov_app.step_budget = 0;
    g_ov_app.step_mode = mode;
}

void ov_app_set_fixed_dt(float step) {
    OV_CHECK(std::isfinite(step) && step > 0.0f, "ov_app_set_fixed_dt: invalid step %f", (double)step);
    g_ov_app.fixed_dt = step;
}

void ov_app_add_steps(int32_t count) {
    OV_CHECK(count >= 0, "ov_app_add_steps: negative count %d", count);
    OV_CHECK(g_ov_app.step_mode == 1, "ov_app_add_steps: not in fixed-step mode");
    // Summed in 64 bits so that the budget saturates instead of overflowing.
    int64_t sum = (int64_t)g_ov_app.step_budget + count;
    g_ov_app.step_budget = sum > 2147483647 ? 2147483647 : (int32_t)sum;
}

void ov_app_set_render_enabled(uint8_t enabled) { g_ov_app.render_enabled = enabled; }
uint8_t ov_app_render_enabled(void) { return g_ov_app.render_enabled; }

void ov_fixed_step_init(ov_fixed_step_t* fs, float step, int32_t max_steps) {
    OV_CHECK(fs, "ov_fixed_step_init: null accumulator");
    OV_CHECK(std::isfinite(step) && step > 0.0f, "ov_fixed_step_init: invalid step %f", (double)step);
    fs->step = step;
    fs->accumulator = 0.0f;
    fs->max_steps = max_steps;
}

int32_t ov_fixed_step_consume(ov_fixed_step_t* fs, float elapsed) {
    fs->accumulator += elapsed;
    int32_t n = (int32_t)(fs->accumulator / fs->step);
    // Steps over the limit stay in the accumulator: with step 0.25, max_steps 2 and 1.0
    // accumulated, this returns 2 and keeps 0.5 for later calls.
    if (n > fs->max_steps) n = fs->max_steps;
    if (n < 0) n = 0;
    fs->accumulator -= (float)n * fs->step;
    return n;
}
