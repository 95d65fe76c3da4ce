// The in-run HUD, built each run frame from the HUD snapshot inside an open UI frame.
#include "game/ui/hud.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "game/ui/hud_internal.h"
#include "game/ui/i18n_catalog.h"

// Builds the in-run HUD once per frame from a snapshot, in canvas coordinates with y growing
// downward. hud_draw is the entry: it draws the low-heart vignette, falls back to a reduced set of
// panels if a covering window was built this frame or the last, and otherwise updates the shared
// g_hud state before drawing the parts that read it. Markers, most prompts and the on-screen exit
// marker go through ui_world_widget_push as callbacks that draw around a local origin, while the
// rest is placed directly on the canvas. The camera must be set before those pushes, and the
// banner is drawn last because it advances the timer other parts read.
uint32_t g_ui_window_frame;

namespace {

constexpr float PI = 3.14159265f;
constexpr uint32_t PROMPT_PANEL = 0xe8322e2cu, PINK = 0xff9a5cffu;

// A NaN input comes out as 0, because fmaxf returns its other argument.
float clamp01(float v) { return fminf(fmaxf(v, 0), 1); }
// Swings between -1 and 1 at 1.5 cycles per second. Callers that want a beat with a rest clamp the
// negative half to 0, while the exit arrow uses both halves.
float pulse_wave(void) { return sinf(2 * PI * 1.5f * g_ui_frame.time); }

// ---------------------------------------------------------------------------
// Markers

void draw_stars(float t) {
    for (int k = 0; k < 3; k++) {
        // The stars sit a third of a turn apart on a flat ellipse, 30 wide and 6 high in radius,
        // and the -9 centres each 18-unit sprite on its point.
        float a = 2.6f * t + k * 2 * PI / 3;
        ui_draw_sprite(UI_SPRITE_STAR, 30 * cosf(a) - 9, -113 + 6 * sinf(a) - 9, 18, 18, 0xff60e2ffu, 5);
    }
}

}  // namespace

void hud_world_marker(const void* params) {
    // The cast relies on the push in hud_draw handing over a hud_marker_t. Coordinates are
    // relative to the marker's point, so negative y is above it.
    const hud_marker_t* m = (const hud_marker_t*)params;
    float t = g_ui_frame.time;
    if (m->kind == HUD_MARKER_SPOTTED) {
        // Grows from 0 to 1.25 over the first 0.12 s, then decays towards 1. Both branches give
        // 1.25 at 0.12, so there is no jump, and at 0.22 the scale is about 1.09.
        float s = m->spotted_time < 0.12f ? 1.25f * fmaxf(m->spotted_time, 0) / 0.12f
                                          : 1 + 0.25f * expf(-10 * (m->spotted_time - 0.12f));
        ui_draw_sprite(UI_SPRITE_ALERT, -32 * s, -32 - 32 * s, 64 * s, 64 * s, 0xffffffffu, 3);
    } else if (m->kind == HUD_MARKER_DOWN) {
        ui_draw_sprite(UI_SPRITE_DOT, -47, -99, 94, 94, 0xd7221c1cu, 2);
        // Rounding up keeps one dot lit until the fraction reaches 0: 0.01 lights 1 of 40 and 0.5
        // lights 20.
        int32_t lit = (int32_t)ceilf(40 * clamp01(m->down_fraction));
        for (int i = 0; i < 40; i++) {
            // Sine for x and negated cosine for y start the ring at the top and run it clockwise
            // around (0, -52).
            float a = 2 * PI * i / 40;
            ui_draw_sprite(UI_SPRITE_DOT, 35 * sinf(a) - 5.5f, -52 - 35 * cosf(a) - 5.5f, 11, 11,
                           i < lit ? 0xff46d2ffu : 0xff504646u, 3);
        }
        // A small white mark on the ring's first dot, whose centre is 35 above the ring's centre
        // at y -87.
        ui_draw_sprite(UI_SPRITE_DOT, -4, -91, 8, 8, 0xffffffffu, 4);
        char n[16];
        // Rounds up like the ring, so 2.1 shows 3 and 0 appears once no time is left.
        snprintf(n, sizeof n, "%d", (int)ceilf(fmaxf(0, m->down_time)));
        ui_draw_text(n, 0, -51, 32, 0xffffffffu, 1, 4);
        // Runs from 0 to 1 every 1.25 s. The text drifts up and right while its alpha falls from
        // 255 to 0, which hides the jump back to the start.
        float z = fmodf(t, 1.25f) / 1.25f;
        ui_draw_text("Zzz", 44 + 16 * z, -98 - 30 * z, 26, ((uint32_t)(255 * (1 - z)) << 24) | 0xffdcc8u, 0, 4);
        draw_stars(t);
    } else if (m->kind == HUD_MARKER_HIDDEN) {
        ui_draw_sprite(UI_SPRITE_DOT, -50, -50, 100, 100, 0xdc282222u, 2);
        float h = hud_sprite_height(UI_SPRITE_CRATE, 60.8f);
        // Subtracting the height keeps the crate's bottom at y 30 whatever the sprite's aspect,
        // and the cap is placed from the same top edge.
        ui_draw_sprite(UI_SPRITE_CRATE, -30.4f, 30 - h, 60.8f, h, 0xffffffffu, 3);
        ui_draw_sprite(UI_SPRITE_GUARD_CAP, -20, 30 - h - 22, 40, 26, 0xffffffffu, 4);
        ui_draw_sprite(UI_SPRITE_DOT, 7.6f, 9.6f, 30.4f, 30.4f, 0xff468c28u, 4);
        // The 5.47 inset is half of 30.4 - 19.456, which centres the tick in its dot.
        ui_draw_sprite(UI_SPRITE_CHECK, 7.6f + 5.47f, 9.6f + 5.47f, 19.456f, 19.456f, 0xffffffffu, 5);
    }
}

// ---------------------------------------------------------------------------
// Prompts

void hud_draw_prompt(const void* params) {
    // Draws at p->x, p->y, which is a canvas point for screen prompts and the local origin for
    // world ones.
    const hud_prompt_t* p = (const hud_prompt_t*)params;
    float d = p->kind == 6 ? 1.5f : 1.0f;
    float size = 30 * d;
    // Null and empty text both give width 0, which drops the label and its 14 units of padding.
    float w = (p->text && p->text[0]) ? ui_text_width(p->text, size).w + 14 : 0;
    float box = 44 * d * (p->kind == 3 ? 1.3f : p->kind == 5 ? 1.2f : 1.0f);
    float icon_w = p->kind >= 1 && p->kind <= 6 ? box : 0;
    float ph = 62 * d, key = 40 * d;
    // The sum of the parts placed from left to right below. Kind 1 without text gives 40 + 18 + 14
    // + 44 + 0 + 18 = 134. Changing a gap below means changing it here too, or the content leaves
    // the panel.
    float W = key + 18 + 14 + icon_w + w + 18;
    float x = p->x - W / 2, y = p->y - ph - 18;
    ui_draw_panel(UI_SPRITE_PANEL, x, y, W, ph, PROMPT_PANEL, 10, 0.55f);
    // The pointer ties a world prompt to its anchor. It starts 27 above the anchor, overlapping
    // the panel's bottom edge by 9 so that no gap shows.
    if (!p->screen) ui_draw_sprite_flipped(UI_SPRITE_ARROW, p->x - 16, p->y - 27, 32, 30, PROMPT_PANEL, 11);
    float cy = y + ph / 2, cx = x + 18;
    ui_window_metrics_t m;
    ui_get_window_metrics(&m);
    // The sprite call takes the left edge and the badge call the centre, hence the extra key / 2
    // in the second.
    if (m.touch_layout) ui_draw_sprite(UI_SPRITE_HAND, cx, cy - key / 2, key, key, 0xffffffffu, 11);
    else ui_draw_key_badge("E", cx + key / 2, cy, key, 11);
    cx += key + 14;
    switch (p->kind) {
    case 1: ui_draw_sprite(UI_SPRITE_HAND, cx, cy - box / 2, box, box, 0xffffffffu, 11); break;
    case 2:
        ui_draw_sprite(UI_SPRITE_HAND, cx + 0.1f * box, cy - 0.4f * box, 0.8f * box, 0.8f * box, 0xffffffffu, 11);
        ui_draw_sprite_flipped(UI_SPRITE_ARROW, cx + 0.55f * box, cy, 0.4f * box, 0.4f * box, PINK, 12);
        break;
    case 3: {
        float h = hud_sprite_height(UI_SPRITE_DUFFEL, box);
        ui_draw_sprite(UI_SPRITE_DUFFEL, cx, cy - h / 2, box, h, 0xffffffffu, 11);
        break;
    }
    case 4: ui_draw_sprite(UI_SPRITE_STRONG_ARM, cx, cy - box / 2, box, box, 0xffffffffu, 11); break;
    case 5:
        ui_draw_sprite(UI_SPRITE_CRATE, cx, cy - box / 2 + 0.2f * box, 0.8f * box, 0.8f * box, 0xffffffffu, 11);
        ui_draw_sprite(UI_SPRITE_GUARD_CAP, cx + 0.1f * box, cy - box / 2, 0.6f * box, 0.35f * box, 0xffffffffu, 12);
        ui_draw_sprite_flipped(UI_SPRITE_ARROW, cx + 0.6f * box, cy - box / 2, 0.4f * box, 0.4f * box, PINK, 12);
        break;
    case 6: ui_draw_sprite(UI_SPRITE_DOOR_OPEN, cx, cy - box / 2, box, box, 0xffffffffu, 11); break;
    default: break;
    }
    cx += icon_w;
    if (w > 0) ui_draw_text(p->text, cx + 7, cy, size, 0xffffffffu, 0, 11);
    if (p->kind == 6) {
        float tx = x + 14, tw = W - 28, ty = y + ph - 10;
        ui_draw_panel(UI_SPRITE_PANEL, tx, ty, tw, 6, 0x3cffffffu, 11, 0.12f);
        // The fill keeps a width of at least 8, so the bar shows a stub even at progress 0.
        ui_draw_panel(UI_SPRITE_PANEL, tx, ty, fmaxf(8, tw * fminf(1, clamp01(p->progress))), 6, PINK, 12, 0.12f);
    }
}

namespace {

void draw_message(int32_t kind, float c, const ui_window_metrics_t& m) {
    const char* text = ui_prompt_text(kind);
    float w = ui_text_width(text, 30).w + 36;
    // Centres on the safe area rather than the canvas: with c 2, canvas 2000, left inset 40 and
    // right inset 0, x is 1040. The factor c turns window units into canvas units.
    float x = ((m.safe_left - m.safe_right) * c + g_ui_frame.canvas_w) / 2, top = c * m.safe_top + 164;
    ui_draw_panel(UI_SPRITE_PANEL, x - w / 2, top, w, 62, PROMPT_PANEL, 12, 0.55f);
    ui_draw_text(text, x, top + 31, 30, 0xffffffffu, 1, 13);
}

void prompt_step(const hud_snapshot_t* hud, int32_t status) {
    int32_t k = hud->prompt_kind;
    ui_window_metrics_t m;
    ui_get_window_metrics(&m);
    // Falls back to 1 when the window width is unknown, avoiding a division by zero.
    float c = m.window_width > 0 ? g_ui_frame.canvas_w / m.window_width : 1.0f;
    // These kinds are plain messages at the top of the screen. They return before the counting
    // below, so they do not mark hints as seen.
    if (k >= 7 && k <= 9) {
        draw_message(k, c, m);
        g_hud.last_prompt_kind = k;
        return;
    }
    // Counts appearances, not frames. Because kind 0 is stored too, a prompt that goes away and
    // returns counts again.
    if (k >= 1 && k <= 9 && k != g_hud.last_prompt_kind) {
        uint8_t& n = g_hud.prompt_seen_count[k];
        uint8_t old = n;
        if (n < 255) n++;
        // The test uses the count before this appearance, so the fourth one marks the hint. Each
        // kind has its own flag, such as 512 for kind 1, and the counter stops at 255 instead of
        // wrapping to 0.
        if (old >= 3) ui_hint_mark_seen(256u << k);
    }
    g_hud.last_prompt_kind = k;
    if (k == 0 || !hud->view_projection) return;
    hud_prompt_t p = {k, hud->exit_progress, "", 0, 0, 0};
    // Kind 6 keeps its label however often it was shown, while the others fall back to the icon
    // once their hint is seen.
    if (k == 6 || !ui_hint_seen(256u << k)) p.text = ui_prompt_text(k);
    if (k != 2) {
        ui_world_widget_push(hud->prompt_position[0], hud->prompt_position[1], hud->prompt_position[2], hud_draw_prompt,
                             &p, sizeof p);
        return;
    }
    // Kind 2 has a fixed place on screen, with its panel top at 244 - 62 - 18 = 164 below the safe
    // inset. The status card and the banner overlap that area, so it waits until neither shows.
    // Statuses 0 and 2 are the ones without a card.
    if ((status == 0 || status == 2) && !hud_banner_younger_than(2.0f)) {
        p.x = ((m.safe_left - m.safe_right) * c + g_ui_frame.canvas_w) / 2;
        p.y = c * m.safe_top + 244;
        p.screen = 1;
        hud_draw_prompt(&p);
    }
}

// ---------------------------------------------------------------------------
// Exit arrow

}  // namespace

void hud_exit_marker(const void* params) {
    const hud_exit_marker_t* e = (const hud_exit_marker_t*)params;
    ui_draw_sprite_flipped(UI_SPRITE_ARROW, -32, e->bob - 94, 64, 64, PINK, 10);
}

namespace {

void exit_arrow(const hud_snapshot_t* hud) {
    const float* vp = hud->view_projection;
    const float* p = hud->exit_anchor.position;
    float cw = g_ui_frame.canvas_w, ch = g_ui_frame.canvas_h;
    ui_window_metrics_t m;
    ui_get_window_metrics(&m);
    float scale = g_ui_frame.scale > 0 ? g_ui_frame.scale : 1.0f;
    float fx = m.window_width > 0 ? m.framebuffer_width / m.window_width : 1.0f;
    float fy = m.window_height > 0 ? m.framebuffer_height / m.window_height : 1.0f;
    // The part of the safe inset that the canvas margin does not already cover, in canvas units.
    // An inset of 50 at 2 pixels per unit, margin 20 and scale 2 gives 40. Taking the larger side
    // keeps the usable area symmetric about the centre.
    float R = fmaxf(0, fmaxf(m.safe_left, m.safe_right) * fx - g_ui_frame.margin_x) / scale;
    float S = fmaxf(0, fmaxf(m.safe_top, m.safe_bottom) * fy - g_ui_frame.margin_y) / scale;
    float g = 8 * pulse_wave();
    float sx, sy;
    bool on = ui_project_to_screen(vp, p, &sx, &sy);
    // Well inside the view the marker floats over the exit itself. Nearer the edge or outside it,
    // the code below pins an arrow to the border instead.
    if (on && sx > 90 + R && sx < cw - R - 90 && sy > 144 + S && sy < ch - S - 90) {
        hud_exit_marker_t e = {g};
        ui_world_widget_push(p[0], p[1], p[2], hud_exit_marker, &e, sizeof e);
        return;
    }
    float dx, dy;
    if (on) {
        dx = sx - cw / 2, dy = sy - ch / 2;
    } else {
        // Behind the camera: take the direction from the clip-space position (column-major matrix).
        float clip[4];
        for (int r = 0; r < 4; r++) clip[r] = vp[r] * p[0] + vp[4 + r] * p[1] + vp[8 + r] * p[2] + vp[12 + r];
        // Keeps the sign of w but stops a value near 0 from blowing up the division.
        float w = fabsf(clip[3]) > 1e-6f ? clip[3] : 1e-6f;
        float cx = clip[0] / w, cy = clip[1] / w;
        // Dividing by a negative w mirrors both axes. Negating x undoes that, while y stays as it
        // is because clip space points up and the canvas down.
        dx = -cx, dy = cy;
        // An exit straight behind the camera has no sideways direction, so the arrow goes to the
        // bottom edge.
        if (fabsf(cx) < 0.001f || fabsf(cy) < 0.001f) dy = 1;
    }
    float len = sqrtf(dx * dx + dy * dy);
    if (len < 1e-6f) dx = 0, dy = 1, len = 1;
    dx /= len, dy /= len;
    // Distance along the direction to the inset side edges, with a huge value when it runs
    // parallel to them. For a 1920 by 1080 canvas without insets and direction (0.6, 0.8), ax is
    // 1450 and ay 562.5, so the smaller one stops the arrow at the bottom edge.
    float ax = fabsf(dx) < 1e-4f ? 1e9f : fmaxf(1, cw / 2 - R - 90) / fabsf(dx);
    float ay = fabsf(dy) < 1e-4f ? 1e9f : fmaxf(1, ch / 2 - S - 90) / fabsf(dy);
    float dist = fminf(ax, ay);
    float x = cw / 2 + dx * dist, y = ch / 2 + dy * dist + g / 2;
    // In the left 34% of the canvas the arrow is held to the top 26% of the height.
    if (x < 0.34f * cw) y = fminf(y, 0.26f * ch);
    ui_draw_sprite(UI_SPRITE_DOT, x - 48, y - 48, 96, 96, 0xc81a0e28u, 10);
    // The arrow art points up, so the angle is 0 for up and a quarter turn for right.
    ui_draw_sprite_rotated(UI_SPRITE_ARROW, x - 32, y - 32, 64, 64, PINK, 10, atan2f(dx, -dy), 1.0f);
}

}  // namespace

// ---------------------------------------------------------------------------
// Heart meter and health

void hud_draw_heart_level_line(float cx, float top, float size, float level) {
    // A cap at the very top marks nothing, and its band would cut two dark crescents out of the
    // lobes of a full heart.
    if (clamp01(level) > 0.985f) return;
    // The level maps to the span from 0.808 of the size at 0 up to 0.192 at 1. Half on a 96-unit
    // heart lies 48 below the top.
    float y = top + (0.192f + 0.616f * (1 - clamp01(level))) * size;
    hud_clip_sprite(UI_SPRITE_HEART_BODY, cx - size / 2, top, size, size, y - 3, y + 3, 0xff180e1eu, 13);
    hud_clip_sprite(UI_SPRITE_HEART_BODY, cx - size / 2, top, size, size, y - 1.5f, y + 1.5f, 0xffa9e1ffu, 14);
}

void hud_draw_heart_meter(const hud_snapshot_t* hud, float hl, float ht) {
    float cx = hl + 90, cy = ht + 65, t = g_ui_frame.time;
    float s = fmaxf(0, pulse_wave());
    float e = hud->heart_state ? 1 + 0.04f * s * s : 1.0f;
    // The fill and the cap line share the starting maximum as their scale, so a lowered heart_max
    // shows as a line further down the heart. The fallback of 1 avoids dividing by zero.
    float max = hud->heart_start_max > 0 ? hud->heart_start_max : 1.0f;
    hud_draw_heart(cx, cy, 96, e, clamp01(hud->heart / max), hud->refilling, 10);
    hud_draw_heart_level_line(cx, cy - 48 * e, 96 * e, clamp01(hud->heart_max / max));
    ui_draw_panel(UI_SPRITE_PANEL, cx - 59, cy + 35, 118, 48, 0xe0120a18u, 13, 0.35f);
    char text[24];
    bool flash = hud->heart_state && t - floorf(t) < 0.25f;
    ui_draw_text(hud_heart_time_text(hud->heart, text, sizeof text), cx, cy + 59, 40,
                 flash ? 0xff9678ffu : 0xffffffffu, 1, 14);
    if (hud->refilling) {
        ui_draw_sprite(UI_SPRITE_DOT, cx + 10.8f, cy + 3.12f, 36, 36, 0xd21a0e28u, 13);
        // A sawtooth at 1.1 cycles per second: the chevrons climb 12 units while their alpha rises
        // from half to full in the first 15% and then falls back to half.
        float p = 1.1f * t - floorf(1.1f * t);
        float a = p < 0.15f ? 0.5f + 0.5f * p / 0.15f : 1 - 0.5f * (p - 0.15f) / 0.85f;
        ui_draw_sprite(UI_SPRITE_CHEVRONS, cx + 15.8f, cy + 14.12f - 12 * p, 26, 26,
                       ((uint32_t)(255 * a) << 24) | 0x9a5cffu, 14);
    }
    if (hud->heart_state) {
        ui_draw_sprite(UI_SPRITE_DOT, cx + 28.8f - 14, cy - 28.8f - 14, 28, 28, 0xffd2783cu, 15);
        ui_draw_sprite(UI_SPRITE_SNOWFLAKE, cx + 28.8f - 9, cy - 28.8f - 9, 18, 18, 0xffffffffu, 16);
        float pw = ui_text_width(ui_hint_text(8), 28).w + 36;
        // The pill is placed by its centre, so adding half its width keeps the left edge at cx -
        // 60 for any translation.
        ui_draw_hint_pill(8, cx - 60 + pw / 2, cy + 112, ui_hint_alpha(8), 14);
    }
}

void hud_draw_health(const hud_snapshot_t* hud, float x, float ht) {
    float y = ht + 96;
    char text[32];
    hud_health_text(hud->health_halves, hud->health_max, text, sizeof text);
    // The 118 is 90 units before the text, from x - 14 to x + 76, plus 28 after it.
    ui_draw_panel(UI_SPRITE_PANEL, x - 14, y - 43, ui_text_width(text, 42).w + 118, 86, 0xbe120a18u, 9, 0.6f);
    float h = hud_sprite_height(UI_SPRITE_HEALTH_CROSS, 58);
    ui_draw_sprite(UI_SPRITE_HEALTH_CROSS, x, y - h / 2, 58, h, 0xffffffffu, 10);
    ui_draw_text(text, x + 76, y, 42, hud->health_halves < 3 ? 0xffbe96ffu : 0xffffffffu, 0, 11);
}

namespace {

void reduced_hud(const hud_snapshot_t* in) {
    // Works on a copy so that clearing heart_state and refilling stills the heart's beat, flash
    // and badges without touching the caller's snapshot. Card bookkeeping and the banner are
    // skipped, so their timers pause until the window closes.
    hud_snapshot_t s = *in;
    s.view_projection = nullptr;
    s.heart_state = s.refilling = 0;
    float hl = g_ui_frame.reserved_x, ht = g_ui_frame.reserved_y;
    hud_draw_backdrop(s.cards_need);
    hud_draw_heart_meter(&s, hl, ht);
    hud_draw_health(&s, hl + 178, ht);
    hud_draw_cards(s.cards_have, s.cards_need);
    hud_draw_slots(&s);
}

}  // namespace

// Removes the last UTF-8 sequence if its length does not match its lead byte. Text ending in a
// lone C3 loses that byte, while C3 A9 stays. Earlier sequences are not checked.
void hud_utf8_trim(char* text) {
    size_t n = strlen(text);
    if (!n) return;
    // Walk back over continuation bytes to the lead byte of the last sequence.
    size_t i = n - 1, cont = 0;
    while (i > 0 && ((uint8_t)text[i] & 0xc0) == 0x80 && cont < 3) i--, cont++;
    uint8_t lead = (uint8_t)text[i];
    // A byte that cannot lead a sequence gives 0, which matches no length, so stray continuation
    // bytes are cut as well.
    size_t need = lead < 0x80 ? 1 : (lead & 0xe0) == 0xc0 ? 2 : (lead & 0xf0) == 0xe0 ? 3 : (lead & 0xf8) == 0xf0 ? 4 : 0;
    if (need != n - i) text[i] = 0;
}

const char* hud_heart_time_text(float seconds, char* buf, uint32_t size) {
    // Rounds up, so 59.2 reads 1:00 and 0:00 appears once nothing is left.
    int32_t n = (int32_t)ceilf(fmaxf(0, seconds));
    snprintf(buf, size, "%d:%02d", n / 60, n % 60);
    return buf;
}

const char* hud_health_text(int32_t halves, int32_t max, char* buf, uint32_t size) {
    // Health comes in halves but max is printed as given: 5 halves with max 3 reads 2.5/3.
    // Negative health reads as 0.
    int32_t whole = (halves > 0 ? halves : 0) / 2;
    if (halves > 0 && halves % 2) snprintf(buf, size, "%d.5/%d", whole, max);
    else snprintf(buf, size, "%d/%d", whole, max);
    return buf;
}

void hud_draw(const hud_snapshot_t* hud) {
    static bool s_init;
    if (!s_init) {
        s_init = true;
        hud_popups_reset();
    }
    const ui_frame_t& f = g_ui_frame;
    float dt = f.dt, cw = f.canvas_w, ch = f.canvas_h;
    if (hud->heart_state) {
        int a = (int)(255 * (0.42f + 0.22f * fmaxf(0, pulse_wave())));
        ui_draw_sprite(UI_SPRITE_VIGNETTE, 0, 0, cw, ch, ((uint32_t)a << 24) | 0x501eebu, -1);
    }
    // Adding 1 on the left avoids unsigned underflow at frame 0. A window stamped 41 reduces
    // frames 41 and 42, and 43 is full again. Zero means no window has been built.
    g_hud.reduced = g_ui_window_frame != 0 && g_ui_window_frame + 1 >= f.frame;
    if (g_hud.reduced) {
        reduced_hud(hud);
        return;
    }
    const float* cam = hud->view_projection;
    if (cam) ui_world_set_camera(cam);
    // Must precede the prompt, backdrop and cards, which ask whether a banner is running, so an
    // unlock takes effect in the frame it arrives.
    hud_cards_bookkeeping(hud, dt);
    hud_money_place(cam);
    if (cam) {
        // Clamped to the array size, so a bad count cannot read past the markers.
        int32_t n = hud->marker_count < 0 ? 0 : hud->marker_count > HUD_MAX_MARKERS ? HUD_MAX_MARKERS : hud->marker_count;
        for (int32_t i = 0; i < n; i++) {
            const hud_marker_t& m = hud->markers[i];
            ui_world_widget_push(m.position[0], m.position[1], m.position[2], hud_world_marker, &m, sizeof m);
        }
    }
    int32_t status = hud->exit_anchor.style;
    prompt_step(hud, status);
    hud_pickups_update(hud, dt);
    // exit_arrow reads the matrix without checking it, so the camera test here is required.
    if (hud->heart_state && hud->exit_anchor.visible && cam) exit_arrow(hud);
    float hl = f.reserved_x, ht = f.reserved_y;
    hud_draw_backdrop(hud->cards_need);
    hud_draw_heart_meter(hud, hl, ht);
    hud_draw_health(hud, hl + 178, ht);
    hud_wallet(hud, dt);
    hud_draw_cards(hud->cards_have, hud->cards_need);
    hud_money_animate(hud, dt);
    hud_draw_slots(hud);
    hud_draw_status(status);
    // Moves the banner timer on after drawing, so everything above has seen one value for this
    // frame.
    hud_draw_banner(dt);
}
