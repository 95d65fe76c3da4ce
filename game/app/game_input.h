#pragma once
#include <cstdint>

#include "game/records/input_snapshot.h"
#include "game/ui/touch_controls.h"

extern input_snapshot_t g_input_snapshot;

extern touch_controls_t g_touch_controls;

// Start-up hook; clears the module state (already clear at program start).
void input_startup(void);

// After ov_input_update: fills the snapshot from the engine input and runs mouse capture.
void input_snapshot_update(input_snapshot_t* snapshot);
void input_set_ui_rect_a(float x, float y, float width, float height);
void input_set_ui_rect_b(float x, float y, float width, float height);
uint8_t input_point_in_ui(float x, float y);
void input_set_capture_allowed(uint8_t allowed);

// Runs the on-screen touch controls and writes their effect into the snapshot.
void input_touch_update(input_snapshot_t* snapshot, const ui_window_metrics_t* metrics);
void input_set_touch_enabled(uint8_t enabled);
void input_touch_clear(void);
const touch_controls_t* input_touch_state(void);
// Zones outside 0-4 are ignored with one log line (the index comes from screen code).
void input_set_touch_zone(int32_t index, input_touch_circle_t circle);
// The snapshot slot holding a claimed control, or null; a claim whose touch is gone is dropped.
input_pointer_t* input_touch_zone(input_snapshot_t* snapshot, int32_t control);
// The game view may use the pointer without a click-to-play step; always so on the desktop.
uint8_t input_pointer_ready(void);
