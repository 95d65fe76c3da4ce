// Prompts floating over the current interaction target, the touch-controls label and the level
// intro's black overlay. Texts are cut to the payload's bytes without splitting a UTF-8 sequence.
#include <cmath>
#include <cstring>

#include "game/app/film_ui.h"
#include "game/app/game_input.h"
#include "game/app/flow_records.h"
#include "game/heist/doors.h"
#include "game/heist/run.h"
#include "game/heist/upgrades.h"
#include "game/ui/i18n_catalog.h"
#include "game/ui/touch_controls.h"

// Interaction kinds with a world prompt.
enum : uint8_t { PROMPT_GATE = 5, PROMPT_CARD = 6, PROMPT_CONTAINER = 7, PROMPT_DOOR = 8 };

// Returns the bytes written before the terminator. A null text gives an empty string and 0, while
// a null out or zero capacity writes nothing. strnlen stops at capacity, so a len equal to
// capacity means the text does not fit with its terminator.
uint32_t flow_copy_text(char* out, uint32_t capacity, const char* text) {
    if (!out || capacity == 0) return 0;
    uint32_t n = 0;
    if (text) {
        uint32_t len = (uint32_t)strnlen(text, capacity);
        n = len < capacity ? len : capacity - 1;
        // Step back over continuation bytes when the cut falls inside a sequence.
        if (n < len) {
            // text[n] is the first byte left out; if it continues a sequence, that whole sequence
            // has to go. With capacity 4 and the bytes 61 62 C3 A9, n starts at 3, A9 moves lead
            // back to C3 at 2, and "ab" is kept.
            uint32_t lead = n;
            while (lead > 0 && ((uint8_t)text[lead] & 0xC0) == 0x80) lead--;
            n = lead;
        }
        memcpy(out, text, n);
    }
    out[n] = 0;
    return n;
}

static bool prompt_touch(void) { return input_touch_state()->visible != 0; }

// True once hold time has built up on this very gate. Time held on another gate does not count,
// nor does a gate whose hack time is zero.
static bool prompt_gate_hacked(const heist_run_t* run, int32_t gate, float duration) {
    return run->hack_gate == gate && duration > 0.0f && run->hack_time > 0.0f;
}

// Covers the gate kind, which flow_world_prompt leaves alone. The text is the time left while a
// hack runs, the hold instruction before it starts, or the required tier when the gate's hack time
// is not above zero.
void flow_hack_prompt(const heist_run_t* run, const hud_snapshot_t* hud) {
    if (!hud || run->run_over || run->interaction_kind != PROMPT_GATE || !run->level) return;
    int32_t gate = run->interaction_target;
    if (gate < 0 || gate >= run->level->gate_count) return;
    float duration = heist_gate_hack_time(run, gate);
    hack_prompt_t p;
    memset(&p, 0, sizeof p);
    const char* text;
    if (prompt_gate_hacked(run, gate, duration)) {
        text = i18n_world_hack_progress(fmaxf(0.0f, duration - run->hack_time));
        // Set in this branch alone; in the others the zero from memset makes hack_prompt_draw
        // leave out the bar.
        p.progress = run->hack_time;
    } else if (duration > 0.0f) {
        // lroundf takes halves away from zero, so 2.5 seconds reads as 3.
        int64_t seconds = lroundf(duration);
        text = prompt_touch() ? i18n_world_hack_hold_touch(seconds) : i18n_world_hack_hold_key(seconds);
    } else {
        text = i18n_world_hack_required(heist_gate_tier(run, gate) >= 2 ? "II" : "I");
    }
    p.duration = duration;
    flow_copy_text(p.text, sizeof p.text, text);
    ui_world_widget_push(run->interaction_marker[0], run->interaction_marker[1], run->interaction_marker[2], hack_prompt_draw, &p, sizeof p);
}

// An index outside the fixture array counts as closed, so callers need no range check of their
// own.
static bool prompt_door_open(const heist_run_t* run, int32_t fixture) {
    return fixture >= 0 && fixture < HEIST_MAX_FIXTURES && run->fixture_state[fixture] == HEIST_FIXTURE_OPEN;
}

void flow_world_prompt(const heist_run_t* run, const hud_snapshot_t* hud) {
    if (!hud || run->run_over) return;
    bool touch = prompt_touch();
    float anchor[3] = {run->interaction_marker[0], run->interaction_marker[1], run->interaction_marker[2]};
    const char* text;
    switch (run->interaction_kind) {
        case PROMPT_CARD: {
            int32_t slot = run->interaction_target;
            if (slot < 0 || slot >= HEIST_MAX_CARDS) return;
            int32_t model = run->cards[slot].model;
            // A full bag outranks the input device: the no-space label replaces both take labels.
            const char* label = run->bag_count >= run->bag_capacity ? i18n_prompt_no_space()
                                : touch                              ? i18n_prompt_take()
                                                                     : i18n_prompt_take_key();
            const char* name = upgrades_gpu_name(model);
            int32_t value = upgrades_gpu_value(model);
            text = value > 0 ? i18n_world_card_value(label, name ? name : "", value)
                             : i18n_world_card(label, name ? name : "");
            // Cards lift their prompt above the marker; doors and containers use the marker as it
            // is.
            anchor[1] += 0.33f;
            break;
        }
        case PROMPT_DOOR:
            if (prompt_door_open(run, run->interaction_target))
                text = touch ? i18n_prompt_close() : i18n_prompt_close_key();
            else
                text = touch ? i18n_prompt_open() : i18n_prompt_open_key();
            break;
        case PROMPT_CONTAINER:
            text = touch ? i18n_prompt_open() : i18n_prompt_open_key();
            break;
        default:
            return;
    }
    world_prompt_t p;
    memset(&p, 0, sizeof p);
    flow_copy_text(p.text, sizeof p.text, text);
    ui_world_widget_push(anchor[0], anchor[1], anchor[2], world_prompt_draw, &p, sizeof p);
}

// Progress starts as the HUD's exit progress, or 0 without a HUD. A gate replaces it only when the
// running hack belongs to that gate, so the two share one indicator.
void flow_touch_controls(const heist_run_t* run, const hud_snapshot_t* hud) {
    const char* label = i18n_touch_take();
    float progress = hud ? hud->exit_progress : 0.0f;
    switch (run->interaction_kind) {
        case PROMPT_DOOR:
            label = prompt_door_open(run, run->interaction_target) ? i18n_touch_close() : i18n_touch_open();
            break;
        case PROMPT_CONTAINER:
            label = i18n_touch_open();
            break;
        case PROMPT_GATE: {
            label = i18n_touch_hack();
            int32_t gate = run->interaction_target;
            if (run->level && gate >= 0 && gate < run->level->gate_count && run->hack_gate == gate) {
                float duration = heist_gate_hack_time(run, gate);
                // 1.5 of 3 seconds gives 0.5. The cap keeps a hold that overshoots the duration at
                // 1.
                progress = duration > 0.0f ? fminf(run->hack_time / duration, 1.0f) : 0.0f;
            }
            break;
        }
        default:
            if (hud && hud->prompt_kind != 0) label = ui_prompt_text(hud->prompt_kind);
            break;
    }
    screen_touch_controls(label, run->held_kind != HELD_NONE, progress);
}

void flow_intro_fade(float alpha) {
    // Written as a negation so that NaN is turned away along with zero and negative values.
    if (!(alpha > 0.0f)) return;
    float ox, oy;
    film_ui_canvas_origin(&ox, &oy);
    float fill[4] = {0, 0, 0, 255.0f * fminf(alpha, 1.0f)};
    film_ui_fill(ox, oy, 1672.0f, 941.0f, fill, 40);
}

// Coordinates are relative to the anchor, so -w / 2 centres the panel on it. The bar is inset 9 on
// both sides: a panel 218 wide leaves 200, and a half-finished hack draws 100 of it.
void hack_prompt_draw(const void* payload) {
    const hack_prompt_t* p = (const hack_prompt_t*)payload;
    float w = ui_text_width(p->text, 33.0f).w + 48.0f;
    ui_draw_panel(UI_SPRITE_PANEL, -w / 2, -54.0f, w, 64.0f, 0xEC221434u, 10, 0.65f);
    ui_draw_text(p->text, 0.0f, -24.0f, 33.0f, 0xFFFFFFFFu, 1, 11);
    if (p->progress > 0.0f && p->duration > 0.0f)
        ui_draw_panel(UI_SPRITE_PANEL, -w / 2 + 9.0f, -2.0f, (w - 18.0f) * fminf(p->progress / p->duration, 1.0f), 5.0f,
                      0xFF9A5CFFu, 11, 0.15f);
}

// Sized from the text like the hack prompt, with 14 of padding on either side. The text's layer 11
// puts it over the panel's 10.
void world_prompt_draw(const void* payload) {
    const world_prompt_t* p = (const world_prompt_t*)payload;
    float w = ui_text_width(p->text, 26.0f).w + 28.0f;
    ui_draw_panel(UI_SPRITE_PANEL, -w / 2, -38.0f, w, 40.0f, 0xEC221434u, 10, 0.6f);
    ui_draw_text(p->text, 0.0f, -19.0f, 26.0f, 0xFFFFFFFFu, 1, 11);
}
