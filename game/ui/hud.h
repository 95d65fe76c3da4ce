#pragma once
// The in-run HUD: heart meter, health, wallet and its pop-ups, cards, bag, prompts, markers, the exit
// arrow, the status card and the unlock banner.
#include <cstdint>

#include "game/records/hud_snapshot.h"
#include "game/ui/ui_runtime.h"

// Windows that cover the run (settings, abort, pause, how-to) store the UI frame number they were
// built in; the HUD draws its reduced form the frame after.
extern uint32_t g_ui_window_frame;

struct hud_money_popup_t {
    int32_t amount;
    int32_t kind;  // 0 world point, 1 screen point (framebuffer pixels)
    float x, y, z;
    float screen_x, screen_y;
    float age, bump;
    uint8_t placed, active;
};

struct hud_pickup_popup_t {
    int32_t count;
    float x, y, z;
    float age;
    uint8_t active;
};

enum { HUD_MONEY_POPUPS = 16, HUD_PICKUP_POPUPS = 6 };

// What the HUD keeps between frames, readable for tests.
struct hud_state_t {
    hud_money_popup_t money[HUD_MONEY_POPUPS];
    hud_pickup_popup_t pickups[HUD_PICKUP_POPUPS];
    int32_t pending;
    float displayed_money, last_money_target, money_bump, wallet_lift;
    float wallet_offset_x, wallet_offset_y;
    float card_timer;
    int32_t last_cards, last_need, kept_need;
    int32_t banner_kind, banner_cards, last_unlock;
    float banner_timer;
    float backdrop_w, backdrop_h;
    int32_t last_prompt_kind;
    uint8_t prompt_seen_count[10];
    uint8_t reduced;  // the last frame drew the reduced HUD
    uint8_t compact_bag;  // the last frame drew the bag as the compact counter
};

void hud_draw(const hud_snapshot_t* hud);
void hud_popups_reset(void);
void hud_popup_pickup(int32_t count, const float position[3]);
void hud_popup_reward(int32_t amount, const float position[3]);
void hud_popup_reward_screen(int32_t amount, float x, float y);
void hud_popup_add(int32_t amount, int32_t kind, float x, float y, float z);
const hud_state_t* hud_state(void);

// Text helpers (the result lives in the given buffer).
const char* hud_heart_time_text(float seconds, char* buf, uint32_t size);
const char* hud_health_text(int32_t halves, int32_t max, char* buf, uint32_t size);
float hud_pip_row_width(int32_t need);
