/*
 * Declares the engine's start and stop calls, the main loop with its shared timing state g_ov_app,
 * and a fixed-step accumulator that the caller owns.
 */
#pragma once
#include <cstdint>

struct ov_engine_config_t {
    const char* app_name;  // may be null
};

struct ov_app_state_t {
    // Step of the current iteration in seconds, after capping and scaling in real time.
    float dt;
    double total_time;
    // Limits the measured time before time_scale is applied.
    float max_dt;
    // Seconds per iteration; zero or less turns pacing off.
    float target_frame_time;
    uint32_t frame_count;
    uint8_t paused;
    float time_scale;
    uint32_t step_mode;  // 0 real time, 1 fixed step
    float fixed_dt;
    // Steps left in fixed-step mode; at 0 the loop keeps running with dt 0.
    int32_t step_budget;
    uint8_t render_enabled;
};

extern ov_app_state_t g_ov_app;

struct ov_gpu_info_t {
    char vendor[128];
    char renderer[256];
};

struct ov_fixed_step_t {
    float step;
    // Time not yet handed out as whole steps.
    float accumulator;
    int32_t max_steps;
};

typedef void (*ov_frame_fn)(double total_time);

// 0 ok, 1 already initialised, 2 null config.
int32_t ov_engine_init(const ov_engine_config_t* config);
void ov_engine_shutdown(void);
const char* ov_engine_build_config(void);
const char* ov_engine_build_target(void);
ov_gpu_info_t* ov_engine_gpu_info(void);

// Calls frame once per iteration until the window should close.
void ov_app_run(ov_frame_fn frame);
void ov_app_request_quit(void);
void ov_app_pause(void);
void ov_app_resume(void);
void ov_app_set_time_scale(float scale);
void ov_app_set_step_mode(uint32_t mode);
void ov_app_set_fixed_dt(float step);
void ov_app_add_steps(int32_t count);
void ov_app_set_render_enabled(uint8_t enabled);
uint8_t ov_app_render_enabled(void);

void ov_fixed_step_init(ov_fixed_step_t* fs, float step, int32_t max_steps);
int32_t ov_fixed_step_consume(ov_fixed_step_t* fs, float elapsed);
