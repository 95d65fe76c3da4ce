#pragma once
// The intro film: its readiness (read by the film gate every film frame), its timeline as a pure plan
// of what one frame shows, and the film frame that draws that plan.
#include <cstdint>

enum { FILM_LOADING = 0, FILM_READY = 1, FILM_FAILED = 2 };

enum { FILM_PANELS = 5 };
#define FILM_CANVAS_W 1672.0f
#define FILM_CANVAS_H 941.0f

// How one panel hands over to the next.
enum film_transition_t : uint8_t {
    FILM_WIPE = 0,           // the next panel slides in from the right behind a soft edge
    FILM_CROSSFADE = 1,
    FILM_THROUGH_BLACK = 3,  // 3 and 4 both dip to black
    FILM_THROUGH_BLACK_B = 4,
    FILM_LAST = 5,  // no hand-over; the floating heart pops up instead
};

struct film_keyframe_t {
    float time;  // within the panel, 0..1
    float zoom;
    float pan_x, pan_y;  // fractions of the canvas
};

struct film_panel_def_t {
    const char* image;  // atlas region of "vess_intro"
    uint8_t transition;
    float end_time;
    float transition_time;
    uint8_t keyframe_count;
    film_keyframe_t keyframes[5];
};

extern const film_panel_def_t k_film_panels[FILM_PANELS];

// One panel as drawn in a frame. Canvas units are relative to the canvas origin.
struct film_panel_draw_t {
    int32_t panel;
    float progress;  // 0..1 through the panel
    float alpha;
    float rect[4];  // clip x, y, w, h in fractions of the canvas
    int32_t layer;
    float zoom, pan_x, pan_y;  // the image is (1672 zoom) x (941 zoom) with its corner at pan x canvas
    uint8_t heart;             // the last panel's heart is up
    float heart_x, heart_y;    // its centre in canvas units
    float heart_size;
};

// Everything one film frame shows, in drawing order.
struct film_plan_t {
    film_panel_draw_t panels[2];  // the current panel, then the incoming one
    int32_t panel_count;
    uint8_t wipe;  // the wipe's soft edge at wipe_progress
    float wipe_progress;
    float transition_black;  // alpha of the dip to black (layer 39), 0 none
    float fade;              // alpha of the fade in and out (layer 39), 0 none
    float hold_fraction;     // 0..1; the hold bar shows above 0
};

// x squared times (3 - 2x) after clamping x to 0..1.
float film_smoothstep(float x);
// Zoom and pan of a panel at a progress.
void film_panel_pose(int32_t panel, float progress, float* zoom, float* pan_x, float* pan_y);
// One panel's draw at a progress (clamped to 0..1): pose and heart.
film_panel_draw_t film_panel_at(int32_t panel, float progress, float alpha, const float rect[4], int32_t layer);
// The frame at film time t with the skip hold fraction.
film_plan_t film_plan(float t, float hold_fraction);

// FILM_FAILED when the game pack failed, or when it is ready but its "vess_intro" atlas is missing,
// damaged or without usable pages (the gate must not wait on a film that can never show);
// FILM_LOADING while the atlas or a page texture is not ready; FILM_READY when the film can be drawn.
uint8_t film_resources_state(void);
float film_length(void);
// Forgets the requests (start of a new program life; tests).
void film_reset(void);
// The atlas request of "vess_intro" (0 before the first film_resources_state) and the panels' images.
uint32_t film_atlas(void);
struct ov_atlas_ref_t* film_image(int32_t panel);

// One panel clipped to rect (fractions of the canvas) at a progress and alpha, on a UI layer.
void film_draw_panel(int32_t panel, float progress, float alpha, const float rect[4], int32_t layer);
// The wipe's soft edge at wipe progress o.
void film_draw_wipe(float o);
// The film frame at film time t with the skip hold fraction: clears the screen, draws the film when
// it is ready, and ends the UI and GPU frames. 1 when the film was drawn.
uint8_t film_frame(float t, float hold_fraction);
