/*
 * Turns queued window events and direct touch calls into one keyboard, text and pointer state.
 * Window callbacks append to s_winevents; ov_input_update drops the previous edges, replays that
 * queue into g_ov_input and then settles the active pointer. Keys and buttons hold a down flag
 * plus pressed and released edges that last until the next update. A pointer that ends stays
 * readable until that update too, which then frees its slot. Nothing here locks, so queueing,
 * updating and reading must not overlap.
 */
#include "engine/core/input.h"

#include <cstring>

#include "engine/core/trap.h"
#include "engine/core/window.h"

enum { OV_WINEVENT_KEYS = 64, OV_WINEVENT_POINTERS = 64, OV_WINEVENT_SCROLLS = 16, OV_WINEVENT_TEXT = 32 };

struct ov_winevent_key_t {
    int32_t key;
    uint8_t down;
};

// A leave entry carries zeros for position and mask, which the replay ignores.
struct ov_winevent_pointer_t {
    double x, y;
    uint8_t mask;
    uint8_t leave;
    uint8_t mask_changed;
};

struct ov_winevent_scroll_t {
    float x, y;
};

// Events the window callbacks queued since the last update; replayed in one go so a frame sees one picture.
static struct {
    ov_winevent_key_t keys[OV_WINEVENT_KEYS];
    uint32_t key_count;
    ov_winevent_pointer_t pointers[OV_WINEVENT_POINTERS];
    uint32_t pointer_count;
    ov_winevent_scroll_t scrolls[OV_WINEVENT_SCROLLS];
    uint32_t scroll_count;
    uint32_t text[OV_WINEVENT_TEXT];
    uint32_t text_count;
    uint8_t focus_lost;
    // Mask of the latest push, kept across flushes so a button change is noticed even when the
    // list is empty.
    uint8_t last_mask;
} s_winevents;

ov_input_state_t g_ov_input;

static bool input_key_valid(ov_key_t key) { return key >= 0 && key < OV_KEY_COUNT; }
static bool input_button_valid(int32_t button) { return button >= 0 && button < OV_POINTER_BUTTONS; }

void ov_input_init(void) { memset(&g_ov_input, 0, sizeof(g_ov_input)); }
void ov_input_shutdown(void) { memset(&g_ov_input, 0, sizeof(g_ov_input)); }

uint8_t ov_input_key_down(ov_key_t key) { return input_key_valid(key) ? g_ov_input.key_down[key] : 0; }
uint8_t ov_input_key_pressed(ov_key_t key) { return input_key_valid(key) ? g_ov_input.key_pressed[key] : 0; }
uint8_t ov_input_key_released(ov_key_t key) { return input_key_valid(key) ? g_ov_input.key_released[key] : 0; }

uint8_t ov_input_any_key_pressed(void) {
    for (int32_t k = 0; k < OV_KEY_COUNT; k++) {
        if (g_ov_input.key_pressed[k]) return 1;
    }
    return 0;
}

// Both counters run freely and are reduced only when indexing: counter 33 reads entry 1. Their
// wrap is harmless because 32 divides 2^32.
uint8_t ov_input_read_text(uint32_t* out_codepoint) {
    OV_CHECK(out_codepoint, "ov_input_read_text: null output");
    if (g_ov_input.text_read == g_ov_input.text_write) return 0;
    *out_codepoint = g_ov_input.text[g_ov_input.text_read % OV_INPUT_TEXT_RING];
    g_ov_input.text_read++;
    return 1;
}

// Null for a bad button or when no mouse pointer exists, which the three queries below turn into
// 0. An ended pointer is still active, so its release edge can be read.
static const ov_pointer_button_t* input_mouse_button(int32_t button) {
    if (!input_button_valid(button) || !g_ov_input.pointers[0].active) return nullptr;
    return &g_ov_input.pointers[0].buttons[button];
}

uint8_t ov_input_mouse_down(int32_t button) {
    const ov_pointer_button_t* b = input_mouse_button(button);
    return b ? b->down : 0;
}

uint8_t ov_input_mouse_pressed(int32_t button) {
    const ov_pointer_button_t* b = input_mouse_button(button);
    return b ? b->pressed : 0;
}

uint8_t ov_input_mouse_released(int32_t button) {
    const ov_pointer_button_t* b = input_mouse_button(button);
    return b ? b->released : 0;
}

void ov_input_apply_key(ov_key_t key, uint8_t down) {
    // Negative codes are ignored as well: they would index before the tables.
    if (!input_key_valid(key)) return;
    uint8_t is_down = down ? 1 : 0;
    // Edges need a change of state, so key repeat gives no second press. Down and up within one
    // frame leave pressed and released both 1 with key_down 0, so a quick tap is not lost.
    if (is_down && !g_ov_input.key_down[key]) g_ov_input.key_pressed[key] = 1;
    if (!is_down && g_ov_input.key_down[key]) g_ov_input.key_released[key] = 1;
    g_ov_input.key_down[key] = is_down;
}

void ov_input_push_text(uint32_t codepoint) {
    // The unsigned difference is the unread count, also after a wrap; at 32 the new code point is
    // dropped and older text stays.
    if (g_ov_input.text_write - g_ov_input.text_read >= OV_INPUT_TEXT_RING) return;
    g_ov_input.text[g_ov_input.text_write % OV_INPUT_TEXT_RING] = codepoint;
    g_ov_input.text_write++;
}

// Edges are only added here, so several events in one frame add up. With left held, mask 2 sets
// released on left and pressed on right.
static void input_apply_buttons(ov_pointer_t* p, uint8_t mask) {
    for (int32_t b = 0; b < OV_POINTER_BUTTONS; b++) {
        uint8_t now = (mask >> b) & 1;
        ov_pointer_button_t* button = &p->buttons[b];
        if (now && !button->down) button->pressed = 1;
        if (!now && button->down) button->released = 1;
        button->down = now;
    }
}

static void input_pointer_start(ov_pointer_t* p) {
    p->active = 1;
    p->ended = 0;
    p->dx = p->dy = 0.0f;
    p->scroll_x = p->scroll_y = 0.0f;
    // Held flags left by the slot's previous pointer would otherwise hide the first press.
    memset(p->buttons, 0, sizeof(p->buttons));
}

void ov_input_mouse_event(float x, float y, uint8_t button_mask) {
    ov_pointer_t* p = &g_ov_input.pointers[0];
    if (!p->active) {
        // The first position of a pointer carries no movement.
        input_pointer_start(p);
        p->id = 0;
        p->kind = 0;
    } else if (!p->ended) {
        // A mouse that left and came back before the next update keeps its slot, but the jump
        // between the two points is not counted as movement.
        p->dx += x - p->x;
        p->dy += y - p->y;
    }
    p->ended = 0;
    p->x = x;
    p->y = y;
    p->pressure = (button_mask & 7) ? 1.0f : 0.0f;
    input_apply_buttons(p, button_mask);
}

void ov_input_mouse_leave(void) {
    ov_pointer_t* p = &g_ov_input.pointers[0];
    // A drag that leaves the window keeps the pointer until the button comes up.
    for (int32_t b = 0; b < OV_POINTER_BUTTONS; b++) {
        if (p->buttons[b].down) return;
    }
    // Only marks the pointer; the next update frees it. Copying active keeps an unused slot from
    // being marked.
    p->ended = p->active;
}

void ov_input_mouse_scroll(float x, float y) {
    ov_pointer_t* p = &g_ov_input.pointers[0];
    // A scroll needs an active mouse pointer, so the flush replays positions first.
    if (!p->active) return;
    p->scroll_x += x;
    p->scroll_y += y;
}

// The live (active, not ended) touch pointer with this id, or null.
static ov_pointer_t* input_find_touch(int32_t id) {
    for (int32_t i = 1; i < OV_INPUT_POINTERS; i++) {
        ov_pointer_t* p = &g_ov_input.pointers[i];
        // Ended touches are skipped, so an id reused within the frame gets a fresh slot while the
        // old one still shows its release.
        if (p->active && !p->ended && p->id == id) return p;
    }
    return nullptr;
}

static void input_touch_set(ov_pointer_t* p, float x, float y, float pressure, uint8_t mask) {
    p->x = x;
    p->y = y;
    p->pressure = pressure;
    input_apply_buttons(p, mask);
}

void ov_input_touch_begin(int32_t id, float x, float y, float pressure, uint8_t kind, uint8_t button_mask) {
    OV_CHECK(kind != 0, "ov_input_touch_begin: kind 0 is the mouse (touch id %d)", id);
    ov_pointer_t* p = input_find_touch(id);
    // A repeated begin for a live id counts as a move.
    if (p) {
        p->dx += x - p->x;
        p->dy += y - p->y;
    } else {
        for (int32_t i = 1; i < OV_INPUT_POINTERS && !p; i++) {
            if (!g_ov_input.pointers[i].active) p = &g_ov_input.pointers[i];
        }
        if (!p) return;  // all seven touch slots are taken
        input_pointer_start(p);
        p->id = id;
        p->kind = kind;
    }
    input_touch_set(p, x, y, pressure, button_mask);
}

void ov_input_touch_move(int32_t id, float x, float y, float pressure, uint8_t button_mask) {
    ov_pointer_t* p = input_find_touch(id);
    if (!p) return;
    // The old position is needed before input_touch_set replaces it. Moves add up: x from 10 to 14
    // to 11 gives 4 - 3 = 1.
    p->dx += x - p->x;
    p->dy += y - p->y;
    input_touch_set(p, x, y, pressure, button_mask);
}

static void input_pointer_release_buttons(ov_pointer_t* p) {
    for (int32_t b = 0; b < OV_POINTER_BUTTONS; b++) {
        if (p->buttons[b].down) p->buttons[b].released = 1;
        p->buttons[b].down = 0;
    }
}

void ov_input_touch_end(int32_t id) {
    ov_pointer_t* p = input_find_touch(id);
    if (!p) return;
    input_pointer_release_buttons(p);
    // The slot stays active until the next update, so the release and the last position can still
    // be read.
    p->ended = 1;
}

void ov_input_release_keys(void) {
    for (int32_t k = 0; k < OV_KEY_COUNT; k++) {
        if (g_ov_input.key_down[k]) g_ov_input.key_released[k] = 1;
        g_ov_input.key_down[k] = 0;
    }
}

void ov_input_release_pointers(void) {
    for (int32_t i = 0; i < OV_INPUT_POINTERS; i++) {
        ov_pointer_t* p = &g_ov_input.pointers[i];
        if (!p->active) continue;
        input_pointer_release_buttons(p);
        p->pressure = 0.0f;
        p->ended = 1;
    }
}

void ov_input_release_all(void) {
    ov_input_release_keys();
    ov_input_release_pointers();
}

void ov_winevent_push_key(ov_key_t key, uint8_t down) {
    if (s_winevents.key_count >= OV_WINEVENT_KEYS) return;
    s_winevents.keys[s_winevents.key_count++] = {key, down};
}

void ov_winevent_push_char(uint32_t codepoint) {
    if (s_winevents.text_count >= OV_WINEVENT_TEXT) return;
    s_winevents.text[s_winevents.text_count++] = codepoint;
}

void ov_winevent_push_pointer(double x, double y, uint8_t button_mask) {
    uint8_t changed = button_mask != s_winevents.last_mask;
    s_winevents.last_mask = button_mask;
    if (s_winevents.pointer_count > 0 && !changed) {
        // Plain moves coalesce; an entry where the buttons changed keeps its position.
        ov_winevent_pointer_t* last = &s_winevents.pointers[s_winevents.pointer_count - 1];
        // Button-change and leave entries are not overwritten by later moves. A press at (5,5)
        // followed by moves to (6,6) and (9,9) leaves two entries, (5,5) and (9,9).
        if (!last->leave && !last->mask_changed) {
            last->x = x;
            last->y = y;
            return;
        }
    }
    if (s_winevents.pointer_count >= OV_WINEVENT_POINTERS) return;
    s_winevents.pointers[s_winevents.pointer_count++] = {x, y, button_mask, 0, changed};
}

void ov_winevent_push_leave(void) {
    if (s_winevents.pointer_count >= OV_WINEVENT_POINTERS) return;
    s_winevents.pointers[s_winevents.pointer_count++] = {0.0, 0.0, 0, 1, 0};
}

void ov_winevent_push_scroll(float x, float y) {
    if (s_winevents.scroll_count >= OV_WINEVENT_SCROLLS) return;
    s_winevents.scrolls[s_winevents.scroll_count++] = {x, y};
}

void ov_winevent_focus_lost(void) { s_winevents.focus_lost = 1; }

static void input_clear_events(void) {
    s_winevents.key_count = 0;
    s_winevents.pointer_count = 0;
    s_winevents.scroll_count = 0;
    s_winevents.text_count = 0;
}

void ov_input_flush_events(void) {
    if (s_winevents.focus_lost) {
        // Keys released while another window had focus never reach us; let go of everything.
        ov_input_release_all();
        s_winevents.focus_lost = 0;
        // Queued events go too: a press replayed after the release would leave its key held.
        input_clear_events();
        return;
    }
    // Order is kept within each list, not between keys, pointers, scrolls and text.
    for (uint32_t i = 0; i < s_winevents.key_count; i++) {
        ov_input_apply_key(s_winevents.keys[i].key, s_winevents.keys[i].down);
    }
    float ratio = g_ov_window.pixel_ratio;
    for (uint32_t i = 0; i < s_winevents.pointer_count; i++) {
        const ov_winevent_pointer_t* e = &s_winevents.pointers[i];
        if (e->leave) {
            ov_input_mouse_leave();
        } else {
            // At ratio 2 the window point (100, 50) becomes pixel (200, 100).
            ov_input_mouse_event((float)(e->x * ratio), (float)(e->y * ratio), e->mask);
        }
    }
    for (uint32_t i = 0; i < s_winevents.scroll_count; i++) {
        ov_input_mouse_scroll(s_winevents.scrolls[i].x, s_winevents.scrolls[i].y);
    }
    for (uint32_t i = 0; i < s_winevents.text_count; i++) ov_input_push_text(s_winevents.text[i]);
    input_clear_events();
}

// A release counts as busy so that the pointer stays chosen for the frame in which its button
// comes up.
static bool input_pointer_busy(const ov_pointer_t* p) {
    for (int32_t b = 0; b < OV_POINTER_BUTTONS; b++) {
        if (p->buttons[b].down || p->buttons[b].released) return true;
    }
    return false;
}

// Order of preference: the current pointer while busy, the lowest slot with a fresh press, no
// change while another pointer is busy, then the mouse if it has not left. With none of these the
// old index stays, so it can name an inactive slot.
void ov_input_choose_active_pointer(void) {
    uint32_t current = g_ov_input.active_pointer;
    if (current < OV_INPUT_POINTERS) {
        const ov_pointer_t* p = &g_ov_input.pointers[current];
        // A drag or a release in progress stays with its pointer.
        if (p->active && input_pointer_busy(p)) return;
    }
    for (uint32_t i = 0; i < OV_INPUT_POINTERS; i++) {
        const ov_pointer_t* p = &g_ov_input.pointers[i];
        if (!p->active) continue;
        for (int32_t b = 0; b < OV_POINTER_BUTTONS; b++) {
            if (p->buttons[b].pressed) {
                g_ov_input.active_pointer = i;
                return;
            }
        }
    }
    for (uint32_t i = 0; i < OV_INPUT_POINTERS; i++) {
        if (g_ov_input.pointers[i].active && input_pointer_busy(&g_ov_input.pointers[i])) return;
    }
    const ov_pointer_t* mouse = &g_ov_input.pointers[0];
    if (mouse->active && !mouse->ended) g_ov_input.active_pointer = 0;
}

// Ended pointers must be retired before the replay, which sets new ended marks; retiring them
// afterwards would hide their release. Edges and deltas are zeroed first for the same reason.
void ov_input_update(void) {
    for (int32_t i = 0; i < OV_INPUT_POINTERS; i++) {
        ov_pointer_t* p = &g_ov_input.pointers[i];
        if (p->ended) {
            p->active = 0;
            p->ended = 0;
        }
    }
    memset(g_ov_input.key_pressed, 0, sizeof(g_ov_input.key_pressed));
    memset(g_ov_input.key_released, 0, sizeof(g_ov_input.key_released));
    // Text nobody read last frame is stale.
    g_ov_input.text_read = g_ov_input.text_write;
    for (int32_t i = 0; i < OV_INPUT_POINTERS; i++) {
        ov_pointer_t* p = &g_ov_input.pointers[i];
        for (int32_t b = 0; b < OV_POINTER_BUTTONS; b++) {
            p->buttons[b].pressed = 0;
            p->buttons[b].released = 0;
        }
        p->dx = p->dy = 0.0f;
        p->scroll_x = p->scroll_y = 0.0f;
    }
    ov_input_flush_events();
    ov_input_choose_active_pointer();
}
