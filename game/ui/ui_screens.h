#pragma once
// The between-runs screens and the run's windows: results and shop, mission summary, lover
// selection and title card, pause menu and how-to window, ending with the scrolling credits. Each is
// built every frame from its screen record and returns what the player chose.
#include <cstdint>

#include "game/records/screen_records.h"
#include "game/ui/ui_runtime.h"

// Results and shop: 5 for continue, else index << 32 | code (0 nothing, 1 upgrade, 2 hacking tier,
// 3 buy outfit, 4 equip outfit).
enum { SCREEN_RESULTS_UPGRADE = 1, SCREEN_RESULTS_TIER = 2, SCREEN_RESULTS_BUY = 3, SCREEN_RESULTS_EQUIP = 4,
       SCREEN_RESULTS_CONTINUE = 5 };
uint64_t screen_results(const screen_results_input_t* in);
void screen_results_reset(void);
// The outfit tried on while the costumes tab is shown, else -1.
int32_t screen_results_preview_outfit(void);
// Framebuffer rectangle (x0, y0, x1, y1) of the dressing-room heroine; returns 1.
uint8_t screen_outfit_preview_rect(float rect[4]);
void screen_menu_settings_button_rect(ui_rect_t* out);
void screen_summary_settings_button_rect(ui_rect_t* out);
// Symmetric hit margins that grow a w x h canvas-unit button to 44 window points on a touch layout.
ov_ui_hit_margin_t screen_touch_margins(float w, float h);

// Mission summary: 1 when continue was activated.
int32_t screen_summary(const screen_summary_input_t* in);
void screen_summary_reset(void);

// Lover selection: the chosen floor 0..2, -2 for back, else -1.
int32_t screen_lovers(const screen_lovers_input_t* in);
void screen_lovers_reset(void);
// The sprite drawn at (image_x, image_y) of a 386 x 372 window at (x, y), cut at its edges (nothing
// while its atlas is not ready).
void screen_lovers_portrait(int32_t sprite, uint32_t color, float x, float y, float image_x, float image_y,
                            float image_w, float image_h, uint8_t batch_key);
struct screen_title_card_t {
    float progress;
    uint8_t show_play;
};
void screen_title_card(const screen_title_card_t* card);
void screen_title_card_set_text(const char* text);

// Pause menu (returns and fills the code) and how-to window (true when it closes).
int32_t screen_pause(screen_pause_result_t* out, const screen_pause_input_t* in);
bool screen_howto(void);

// Ending screen: true when "ending/next" was activated.
bool screen_ending(const screen_ending_input_t* in);

// Credits lines parsed from the credits text (tab-separated kind, text, extra per line).
enum { SCREEN_CREDITS_LINES = 96, SCREEN_CREDITS_LINE_BYTES = 160 };
struct screen_credits_line_t {
    char text[SCREEN_CREDITS_LINE_BYTES];
    uint8_t heading, role;
};
// Parses and wraps text (null: nothing) with the measure (null: the UI font); returns the line count.
typedef float (*screen_measure_fn)(const char* text, float size);
int32_t screen_credits_parse(const char* text, screen_credits_line_t* out, int32_t capacity,
                             screen_measure_fn measure);

// Overlays: the hold-to-skip hint under the intro film (hold progress 0..1) and the card asking the
// player to click the game while it does not hold the mouse.
void screen_intro_skip_hint(float hold_fraction);
void screen_click_to_play(void);
