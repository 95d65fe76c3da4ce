/*
 * Turns the engine's raw keys and pointers into one input snapshot per frame, and lays mouse
 * capture and on-screen touch controls over it. input_snapshot_update zeroes and refills the
 * snapshot, so input_touch_update has to come after it in the frame: it adds presses, stick and
 * look to what is already there. The shared s_input carries what must survive between frames, such
 * as the capture state, the UI rectangles and which finger holds which control. Touch zones arrive
 * from outside through input_set_touch_zone and are wiped by input_touch_clear, after which they
 * have to be placed again.
 */
#include "game/app/game_input.h"

#include <cmath>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "game/app/cursor.h"

struct input_rect_t {
    float x, y, width, height;
};

// Ties a touch control to the finger that landed on it. The separate flag means no id value has to
// be reserved for "free".
struct input_claim_t {
    int32_t id;
    uint8_t claimed;
};

static struct {
    input_rect_t ui_rects[2];
    uint8_t capture_allowed;
    uint8_t captured;
    // The point the cursor is put back to on each captured frame; look deltas are measured from
    // it.
    int32_t centre_x, centre_y;
    const input_cursor_backend_t* cursor;
    input_claim_t claims[INPUT_TOUCH_CONTROLS];
    uint8_t touch_setting;
    uint8_t kbm_seen;
    uint8_t touch_seen;
} s_input;

input_snapshot_t g_input_snapshot;
touch_controls_t g_touch_controls;

static const float INPUT_STICK_DEAD_ZONE = 0.18f;
// The top band of the screen (below the safe inset) stays free for the HUD's own buttons.
static const float INPUT_LOOK_TOP_BAND = 70.0f;
static const float INPUT_LOOK_MIN_U = 0.42f;

// Also forgets the cursor backend and the touch setting, so both have to be set after this call.
void input_startup(void) {
    memset(&s_input, 0, sizeof(s_input));
    memset(&g_input_snapshot, 0, sizeof(g_input_snapshot));
    memset(&g_touch_controls, 0, sizeof(g_touch_controls));
}

// The pointer is kept, not copied, so the backend must outlive its use. Null goes back to the GLFW
// backend.
void input_set_cursor_backend(const input_cursor_backend_t* backend) { s_input.cursor = backend; }

static const input_cursor_backend_t* input_cursor(void) {
    return s_input.cursor ? s_input.cursor : input_cursor_glfw();
}

// The right and far edges are outside: x 100 with width 50 takes 100 but not 150. A zeroed
// rectangle therefore contains nothing, which is how an unset UI rectangle behaves.
static uint8_t input_rect_contains(const input_rect_t* r, float px, float py) {
    return px >= r->x && px < r->x + r->width && py >= r->y && py < r->y + r->height;
}

uint8_t input_point_in_ui(float x, float y) {
    return input_rect_contains(&s_input.ui_rects[0], x, y) || input_rect_contains(&s_input.ui_rects[1], x, y);
}

void input_set_ui_rect_a(float x, float y, float width, float height) {
    s_input.ui_rects[0] = {x, y, width, height};
}

void input_set_ui_rect_b(float x, float y, float width, float height) {
    s_input.ui_rects[1] = {x, y, width, height};
}

void input_set_capture_allowed(uint8_t allowed) { s_input.capture_allowed = allowed ? 1 : 0; }

static void input_copy_pointer(input_pointer_t* out, const ov_pointer_t* p) {
    out->id = p->id;
    out->x = p->x;
    out->y = p->y;
    out->dx = p->dx;
    out->dy = p->dy;
    out->scroll_x = p->scroll_x;
    out->scroll_y = p->scroll_y;
    out->pressure = p->pressure;
    out->kind = p->kind;
    out->active = p->active;
    // Tested in the engine's own pointer coordinates, so the UI rectangles must be given in those
    // units.
    out->in_ui = input_point_in_ui(p->x, p->y);
    for (int32_t b = 0; b < OV_POINTER_BUTTONS; b++) out->buttons[b] = p->buttons[b];
}

// Returns 1 when the capture began this frame; fills the look delta once the capture is running.
static uint8_t input_mouse_capture(input_snapshot_t* s) {
    const input_cursor_backend_t* cursor = input_cursor();
    const input_pointer_t* mouse = &s->pointers[0];
    // Preloaded with the stored centre, so an unwritten result reads as "centre not moved".
    int32_t cx = s_input.centre_x, cy = s_input.centre_y;
    uint8_t focused = cursor->focus_centre(&cx, &cy);
    uint8_t wanted = !s_input.captured && mouse->buttons[OV_MOUSE_LEFT].pressed && !mouse->in_ui &&
                     s_input.capture_allowed && focused;
    uint8_t began = 0;
    // Capture lasts only while the window has focus, capture is allowed and Escape is not pressed.
    // Losing one of these releases the cursor in the same frame, and Escape also blocks a click
    // that arrives with it.
    if (focused && s_input.capture_allowed && !s->escape_pressed) {
        if (!s_input.captured && wanted) {
            s_input.centre_x = cx;
            s_input.centre_y = cy;
            cursor->capture(cx, cy);
            s_input.captured = 1;
            began = 1;
        }
    } else if (s_input.captured) {
        cursor->release();
        s_input.captured = 0;
    }
    if (!s_input.captured) return began;

    // The window may have been resized while captured: recentre on its current centre. The cursor was
    // put at the old centre, so this frame's read measures nothing the player did.
    uint8_t moved_centre = focused && (cx != s_input.centre_x || cy != s_input.centre_y);
    if (moved_centre) {
        s_input.centre_x = cx;
        s_input.centre_y = cy;
    }
    double x = 0.0, y = 0.0;
    float delta_x = 0.0f, delta_y = 0.0f;
    // A failed read leaves the delta at zero, so the view holds still instead of jumping.
    if (cursor->read(&x, &y) && !moved_centre) {
        delta_x = (float)(x - (double)s_input.centre_x);
        delta_y = (float)(y - (double)s_input.centre_y);
    }
    // Recentring every frame makes the next read a pure displacement. With the centre at 400,300
    // and a read of 412,290, the look delta is 12 across and, with y flipped, 10 up.
    cursor->move((double)s_input.centre_x, (double)s_input.centre_y);
    // On the starting frame the cursor's offset is left from before the capture, so it is not
    // reported as look.
    if (!began) {
        s->mouse_captured = 1;
        s->look_dx = delta_x;
        s->look_dy = -delta_y;
    }
    return began;
}

void input_snapshot_update(input_snapshot_t* s) {
    OV_CHECK(s != nullptr, "input_snapshot_update: snapshot is null");
    memset(s, 0, sizeof(*s));
    // Pointer buttons and scrolling are added in the loop below; movement alone does not count as
    // input.
    s->any_input = ov_input_any_key_pressed();
    s->escape_pressed = ov_input_key_pressed(OV_KEY_ESCAPE);
    s->a_down = ov_input_key_down(OV_KEY_A);
    s->d_down = ov_input_key_down(OV_KEY_D);
    s->w_down = ov_input_key_down(OV_KEY_W);
    s->s_down = ov_input_key_down(OV_KEY_S);
    s->z_down = ov_input_key_down(OV_KEY_Z);
    s->x_down = ov_input_key_down(OV_KEY_X);
    s->jump_pressed = ov_input_key_pressed(OV_KEY_SPACE);
    s->interact_pressed = ov_input_key_pressed(OV_KEY_E);
    s->interact_down = ov_input_key_down(OV_KEY_E);
    s->enter_pressed = ov_input_key_pressed(OV_KEY_ENTER);
    s->r_pressed = ov_input_key_pressed(OV_KEY_R);

    for (int32_t i = 0; i < OV_INPUT_POINTERS; i++) {
        const ov_pointer_t* p = &g_ov_input.pointers[i];
        input_copy_pointer(&s->pointers[i], p);
        if (!p->active) continue;
        uint8_t pressed = 0;
        for (int32_t b = 0; b < OV_POINTER_BUTTONS; b++) pressed |= p->buttons[b].pressed;
        if (pressed || p->scroll_x != 0.0f || p->scroll_y != 0.0f) s->any_input = 1;
    }

    // Has to follow the pointer copy, because it reads slot 0's buttons and in_ui flag from the
    // snapshot.
    uint8_t began = input_mouse_capture(s);
    const input_pointer_t* mouse = &s->pointers[0];
    if (!s_input.captured || began) {
        // Drag look without capture.
        if (mouse->buttons[OV_MOUSE_RIGHT].down && !mouse->in_ui) {
            s->look_dx = mouse->dx;
            s->look_dy = -mouse->dy;
        }
    }
    // The click that starts the capture only takes the mouse; it is not a punch.
    s->punch_pressed = ov_input_key_pressed(OV_KEY_F) ||
                       (!began && mouse->buttons[OV_MOUSE_LEFT].pressed && !mouse->in_ui);
}

// Drops claims and zones together, so a finger still resting on the screen controls nothing until
// the zones are placed again and it makes a new press.
void input_touch_clear(void) {
    memset(s_input.claims, 0, sizeof(s_input.claims));
    memset(g_touch_controls.zones, 0, sizeof(g_touch_controls.zones));
    g_touch_controls.stick_x = 0.0f;
    g_touch_controls.stick_y = 0.0f;
    memset(g_touch_controls.control_held, 0, sizeof(g_touch_controls.control_held));
}

void input_set_touch_enabled(uint8_t enabled) {
    enabled = enabled ? 1 : 0;
    // Clearing only on a change lets the setting be applied repeatedly without dropping held
    // controls.
    if (enabled != s_input.touch_setting) input_touch_clear();
    s_input.touch_setting = enabled;
    g_touch_controls.enabled = enabled;
}

const touch_controls_t* input_touch_state(void) { return &g_touch_controls; }

void input_set_touch_zone(int32_t index, input_touch_circle_t circle) {
    if (index < 0 || index >= INPUT_TOUCH_CONTROLS) {
        ov_log(OV_LOG_WARN, "input", "input_set_touch_zone: zone %d is not 0-4, ignored", index);
        return;
    }
    g_touch_controls.zones[index] = circle;
}

// Matches by finger id, not by position, so a finger that slides out of its circle keeps its
// control until it lifts. The returned pointer aims into the caller's snapshot.
input_pointer_t* input_touch_zone(input_snapshot_t* s, int32_t control) {
    OV_CHECK(s != nullptr, "input_touch_zone: snapshot is null");
    OV_CHECK(control >= 0 && control < INPUT_TOUCH_CONTROLS, "input_touch_zone: control %d is not 0-4", control);
    input_claim_t* claim = &s_input.claims[control];
    if (!claim->claimed) return nullptr;
    for (int32_t i = 0; i < OV_INPUT_POINTERS; i++) {
        input_pointer_t* p = &s->pointers[i];
        const ov_pointer_button_t* left = &p->buttons[OV_MOUSE_LEFT];
        if (p->kind == 1 && p->id == claim->id && p->active && left->down && !left->released) return p;
    }
    claim->claimed = 0;
    return nullptr;
}

uint8_t input_pointer_ready(void) { return 1; }

static uint8_t input_metrics_changed(const ui_window_metrics_t* a, const ui_window_metrics_t* b) {
    return a->window_width != b->window_width || a->window_height != b->window_height ||
           a->safe_left != b->safe_left || a->safe_right != b->safe_right || a->safe_top != b->safe_top ||
           a->safe_bottom != b->safe_bottom || a->layout_value != b->layout_value;
}

static uint8_t input_circle_contains(const input_touch_circle_t* c, float u, float v) {
    // Written as a negated test so that a NaN radius is rejected along with zero and negative
    // ones. Zeroed zones can thus never be hit.
    if (!(c->radius > 0.0f)) return 0;
    float du = u - c->x, dv = v - c->y;
    return du * du + dv * dv <= c->radius * c->radius;
}

struct input_touch_map_t {
    float sx, sy, height;
};

// Converts framebuffer pixels to window units with v growing upward. At 1600x1200 pixels in an
// 800x600 window, pixel 1000,200 becomes u 500, v 500.
static void input_touch_point(const input_touch_map_t* m, const input_pointer_t* p, float* u, float* v) {
    *u = p->x * m->sx;
    *v = m->height - p->y * m->sy;
}

// Circles are tried before the look area, so a button inside it still works, and where circles
// overlap the earlier one in the list wins. In a window 1000 wide, look starts right of u 420.
// Returns -1 for a touch that hits nothing.
static int32_t input_touch_pick(float u, float v, float width, float look_limit) {
    static const int32_t buttons_first[] = {INPUT_TOUCH_JUMP, INPUT_TOUCH_STRIKE, INPUT_TOUCH_INTERACT,
                                            INPUT_TOUCH_STICK};
    for (int32_t control : buttons_first) {
        if (input_circle_contains(&g_touch_controls.zones[control], u, v)) return control;
    }
    if (u > INPUT_LOOK_MIN_U * width && v < look_limit) return INPUT_TOUCH_LOOK;
    return -1;
}

void input_touch_update(input_snapshot_t* s, const ui_window_metrics_t* metrics) {
    OV_CHECK(s != nullptr && metrics != nullptr, "input_touch_update: snapshot or metrics is null");
    touch_controls_t* tc = &g_touch_controls;
    // Compared before tc->metrics is overwritten below; the other way round no resize would be
    // noticed.
    uint8_t changed = input_metrics_changed(metrics, &tc->metrics);

    const input_pointer_t* mouse = &s->pointers[0];
    if (mouse->buttons[OV_MOUSE_LEFT].pressed || mouse->buttons[OV_MOUSE_RIGHT].pressed || s->w_down ||
        s->s_down || s->a_down || s->d_down) {
        // Hides the touch controls until a finger lands again. The touch loop runs second, so a
        // touch in the same frame wins.
        s_input.kbm_seen = 1;
    }
    for (int32_t i = 0; i < OV_INPUT_POINTERS; i++) {
        const input_pointer_t* p = &s->pointers[i];
        if (p->kind == 1 && p->active && p->buttons[OV_MOUSE_LEFT].pressed) {
            s_input.touch_seen = 1;
            s_input.kbm_seen = 0;
        }
    }

    tc->metrics = *metrics;
    // Before a finger or the keyboard and mouse have been used, the layout hint alone decides.
    tc->visible = s_input.kbm_seen ? 0 : (uint8_t)(s_input.touch_seen || metrics->touch_layout);
    tc->enabled = s_input.touch_setting;
    float width = metrics->window_width, height = metrics->window_height;
    tc->portrait = tc->visible && height > width;
    tc->compact = tc->portrait || metrics->layout_b;

    // While one of these conditions holds, the clear repeats each frame, so zones placed meanwhile
    // do not last.
    if (changed || !tc->visible || !tc->enabled || tc->compact || !(width > 0.0f) || !(height > 0.0f)) {
        // The touch-controls screen places the zones again.
        input_touch_clear();
        return;
    }

    input_touch_map_t map;
    // The floor of 1 keeps a zero-sized framebuffer from dividing by zero.
    map.sx = width / fmaxf(1.0f, metrics->framebuffer_width);
    map.sy = height / fmaxf(1.0f, metrics->framebuffer_height);
    map.height = height;
    float look_limit = height - metrics->safe_top - INPUT_LOOK_TOP_BAND;

    tc->stick_x = 0.0f;
    tc->stick_y = 0.0f;
    memset(tc->control_held, 0, sizeof(tc->control_held));
    // Called for its side effect: claims of lifted fingers are freed first, so a new finger can
    // take the same control in this very frame.
    for (int32_t c = 0; c < INPUT_TOUCH_CONTROLS; c++) input_touch_zone(s, c);

    for (int32_t i = 0; i < OV_INPUT_POINTERS; i++) {
        const input_pointer_t* p = &s->pointers[i];
        const ov_pointer_button_t* left = &p->buttons[OV_MOUSE_LEFT];
        // Only a fresh press can claim, so a finger that slides onto a button does not trigger it.
        if (p->kind != 1 || !p->active || !left->pressed || !left->down || p->in_ui) continue;
        float u, v;
        input_touch_point(&map, p, &u, &v);
        int32_t control = input_touch_pick(u, v, width, look_limit);
        // The first finger keeps the control. A second one on the same circle is ignored and does
        // not fall through to look.
        if (control < 0 || s_input.claims[control].claimed) continue;
        s_input.claims[control].claimed = 1;
        s_input.claims[control].id = p->id;
        if (control == INPUT_TOUCH_JUMP) s->jump_pressed = 1;
        if (control == INPUT_TOUCH_STRIKE) s->punch_pressed = 1;
        if (control == INPUT_TOUCH_INTERACT) s->interact_pressed = 1;
    }

    for (int32_t c = 0; c < INPUT_TOUCH_CONTROLS; c++) {
        const input_pointer_t* p = input_touch_zone(s, c);
        if (!p) continue;
        tc->control_held[c] = 1;
        if (c == INPUT_TOUCH_INTERACT) s->interact_down = 1;
        // The landing frame is skipped because its delta may span the distance from an earlier
        // position. Later movement is added to the mouse look at double rate: 10 pixels at a scale
        // of 0.5 give 10.
        if (c == INPUT_TOUCH_LOOK && !p->buttons[OV_MOUSE_LEFT].pressed) {
            s->look_dx += 2.0f * p->dx * map.sx;
            s->look_dy -= 2.0f * p->dy * map.sy;
        }
        if (c == INPUT_TOUCH_STICK) {
            const input_touch_circle_t* zone = &tc->zones[INPUT_TOUCH_STICK];
            // A stick whose circle was switched off while held gives no movement rather than a division by 0.
            if (!(zone->radius > 0.0f)) continue;
            float u, v;
            input_touch_point(&map, p, &u, &v);
            float dx = (u - zone->x) / zone->radius, dy = (v - zone->y) / zone->radius;
            float len = sqrtf(dx * dx + dy * dy);
            if (len > INPUT_STICK_DEAD_ZONE) {
                // Rescales from the dead zone's edge so that movement starts from 0 instead of
                // jumping to 0.18. A length of 0.59 gives 0.41 / 0.82 = 0.5, and beyond the
                // circle's edge it stays at 1.
                float k = fminf((len - INPUT_STICK_DEAD_ZONE) / (1.0f - INPUT_STICK_DEAD_ZONE), 1.0f);
                float right = dx / len * k, forward = dy / len * k;
                s->stick_forward = forward;
                s->stick_right = right;
                tc->stick_x = right;
                tc->stick_y = forward;
            }
        }
    }
}
