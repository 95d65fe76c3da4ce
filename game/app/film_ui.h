#pragma once
// Where the intro film meets the UI. The film's panels and rectangles are floating layout elements
// of the engine UI layer, laid out in the current UI context; its texts and sprites go through the
// game UI's drawing calls. Everything the film asks of the UI passes through these few calls.
#include <cstdint>

struct ov_atlas_ref_t;

// Begins the UI frame (HUD layout); false when the UI cannot draw yet.
bool film_ui_begin(float dt);
void film_ui_end(void);
// The canvas origin on screen, in canvas units.
void film_ui_canvas_origin(float* x, float* y);
// The touch controls are shown (the skip hint then asks for a held finger).
bool film_ui_touch_shown(void);

// A floating clip element (id "StartupFilmGate" indexed by index) at (x, y), size w x h, on a layer,
// holding one atlas image of size iw x ih whose corner sits at (ix, iy) on the canvas. Drawn with an
// alpha transform when alpha < 1.
void film_ui_clipped_image(uint32_t index, float x, float y, float w, float h, int32_t layer, float alpha,
                           ov_atlas_ref_t* image, float ix, float iy, float iw, float ih);
// A floating filled rectangle; fill is r, g, b, a in 0..255.
void film_ui_fill(float x, float y, float w, float h, const float fill[4], int32_t layer);

// The game UI's sprites the film uses.
enum film_ui_sprite_t : int32_t { FILM_UI_PANEL = 0, FILM_UI_HEART = 1 };
void film_ui_sprite(int32_t sprite, float x, float y, float w, float h, uint32_t colour, int32_t layer);
void film_ui_panel(int32_t sprite, float x, float y, float w, float h, uint32_t colour, int32_t layer, float corner);
// Centred text.
void film_ui_text(const char* text, float x, float y, float size, uint32_t colour, int32_t layer);
