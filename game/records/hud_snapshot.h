#pragma once
// The HUD's only input, built by the app once per run frame from the run's HUD block, the floor and this
// frame's world events.
#include <cstdint>

#define HUD_MAX_MARKERS 16
#define HUD_BAG_SLOTS 15

enum hud_marker_kind_t : int32_t { HUD_MARKER_SPOTTED = 0, HUD_MARKER_DOWN = 1, HUD_MARKER_HIDDEN = 2 };

struct hud_marker_t {
    int32_t kind;
    float position[3];
    float down_time;
    float down_fraction;  // down time / 20, clamped to 0..1
    float spotted_time;
};

struct hud_anchor_t {
    uint8_t visible;
    float position[3];
    int32_t style;
};

struct hud_bag_anchor_t {
    uint8_t visible;
    float position[3];
};

// Exit anchor styles.
enum : int32_t { HUD_EXIT_PLAIN = 0, HUD_EXIT_BAG_FULL = 1, HUD_EXIT_DANGER = 2, HUD_EXIT_HEART_OUT = 3, HUD_EXIT_CAUGHT = 4 };

struct hud_snapshot_t {
    const float* view_projection;  // the play frame's, for projecting world anchors
    float heart;
    float heart_max;        // the current maximum
    float heart_start_max;  // the maximum at the run's start
    uint8_t heart_state;
    uint8_t refilling;  // below the maximum and at home
    uint8_t reserved[2];
    int32_t health_halves;
    int32_t health_max;
    int32_t score;
    int32_t bag_slots;  // the bag's capacity, at most 15
    uint8_t bag_categories[HUD_BAG_SLOTS];
    uint8_t bag_full;
    int32_t prompt_kind;  // for ui_prompt_text
    float prompt_position[3];
    float exit_progress;
    hud_marker_t markers[HUD_MAX_MARKERS];
    int32_t marker_count;
    hud_anchor_t exit_anchor;
    int32_t cards_have, cards_need;
    int32_t gate_popup;  // 1 or 2 while a gate-unlock pop-up runs
    hud_bag_anchor_t bag_anchor;
};
