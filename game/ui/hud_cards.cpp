// The HUD's inventory and event panels: the backdrop behind the top-right panels, the clearance-card
// counter, the bag slots, the status card and the unlock banner.
#include <cmath>
#include <cstdio>

#include "game/ui/hud_internal.h"
#include "game/ui/i18n_catalog.h"

namespace {

// Draws the HUD's card counter, bag slots, status card and unlock banner, and keeps the g_hud
// timers that animate them. hud_cards_bookkeeping compares each snapshot with the previous one,
// restarts the card timer on a gain and starts the banner on a new unlock, so it has to run before
// the drawing calls. The backdrop and card row then follow banner_timer to swap the finished row
// for the next one, and hud_draw_banner advances that timer at the end of the frame. The pip row's
// layout is shared with hud_pip_row_width, which callers use to right-align it.
constexpr float PI = 3.14159265f;
// These carry no alpha, so they must pass through with_alpha or be combined with 0xff000000, or
// they draw fully transparent.
constexpr uint32_t PINK = 0x9a5cffu, GOLD_STAR = 0x60e2ffu;

float clamp01(float v) { return fminf(fmaxf(v, 0), 1); }
// Replaces whatever alpha the colour had, so 0.5 gives 127.
uint32_t with_alpha(uint32_t rgb, float a) { return ((uint32_t)(255 * clamp01(a)) << 24) | (rgb & 0xffffffu); }
// Multiplies the alpha already present, so 0xdc at 0.5 becomes 110. Use it for colours that are
// translucent by design and with_alpha for bare ones.
uint32_t scale_alpha(uint32_t color, float a) {
    return ((uint32_t)((color >> 24) * clamp01(a)) << 24) | (color & 0xffffffu);
}

}  // namespace

// The sprite aspect is height over width.
float hud_sprite_height(int32_t sprite, float w) { return w * ui_sprite_aspect(sprite); }

void hud_draw_pip_row(float x, float y, int32_t filled, int32_t need, float pulse, float glow, uint8_t complete,
                      float alpha, int16_t z) {
    if (need <= 0) return;
    // A complete row shows every pip filled whatever the count says. Otherwise the count is
    // clamped, which also keeps the text below from reading more than need.
    filled = complete ? need : (filled < 0 ? 0 : filled > need ? need : filled);
    ui_draw_sprite(UI_SPRITE_DOT, x, y - 25, 50, 50, scale_alpha(complete ? 0xff48c8ffu : 0xdc281e22u, alpha), z);
    float ls = complete ? 35.0f : 32.0f;
    // The half-size terms cancel, leaving y - 0.54 * ls: a 32-unit lock starts 17.28 above the
    // row's centre line.
    ui_draw_sprite(complete ? UI_SPRITE_UNLOCK : UI_SPRITE_LOCK, x + 25 - ls / 2, y - 0.54f * ls - ls / 2 + ls / 2 - 0,
                   ls, ls, with_alpha(complete ? 0x301e4au : 0xffffffu, alpha), (int16_t)(z + 1));
    // Up to 6 cards get wide pips with card art. Larger needs switch to narrow bars followed by a
    // written count, which keeps the row short.
    bool large = need <= 6;
    float pw = large ? 46.0f : 15.0f, ph = large ? 40.0f : 34.0f, step = large ? 54.0f : 20.0f;
    // Flickers at 12 radians per second between a tenth and the whole of 0.7 * glow, and is
    // skipped when glow is 0.
    float g = glow > 0 ? clamp01(0.7f * (0.55f + 0.45f * sinf(12 * g_ui_frame.time)) * glow * alpha) : 0;
    for (int32_t i = 0; i < need; i++) {
        bool on = i < filled;
        // The newest filled pip starts at 1.4 times its size and shrinks back as pulse, the time
        // since the last card, grows: at 0.25 it is about 1.05. Callers pass 10 to get no visible
        // pop.
        float s = (on && i == filled - 1) ? 1 + 0.4f * expf(-8 * pulse) : 1.0f;
        // The centre comes from the unscaled width, so a popping pip grows in place and does not
        // push its neighbours.
        float w = pw * s, h = ph * s, cx = x + 60 + i * step + pw / 2;
        float px = cx - w / 2, py = y - h / 2;
        uint32_t body = on ? (complete || !large ? 0xff48c8ffu : 0xeb0e4a78u) : 0xbe2a241eu;
        ui_draw_panel(UI_SPRITE_PANEL, px + 2, py + 2, w - 4, h - 4, scale_alpha(body, alpha), z,
                      large ? 0.42f : 0.18f);
        if (g > 0) ui_draw_panel(UI_SPRITE_PANEL, px + 2, py + 2, w - 4, h - 4, with_alpha(0xffffffu, g),
                                 (int16_t)(z + 1), large ? 0.42f : 0.18f);
        ui_draw_panel(UI_SPRITE_SLOT_RING, px, py, w, h, scale_alpha(on ? 0xff48c8ffu : 0xd7ffffffu, alpha),
                      (int16_t)(z + 1), large ? 0.42f : 0.2f);
        if (large && on) {
            float cw = 0.78f * w, ch = hud_sprite_height(UI_SPRITE_CARD, cw);
            ui_draw_sprite(UI_SPRITE_CARD, cx - cw / 2, y - ch / 2, cw, ch, with_alpha(0xffffffu, alpha),
                           (int16_t)(z + 2));
        }
    }
    if (!large) {
        char t[24];
        snprintf(t, sizeof t, "%d/%d", filled, need);
        ui_draw_text(t, x + 60 + (need - 1) * step + pw + 14, y, 32, with_alpha(0xffffffu, alpha), 0, z);
    }
}

void hud_draw_pip_row_simple(float x, float y, int32_t filled, int32_t need, float pulse, float glow,
                             uint8_t complete, int16_t z) {
    hud_draw_pip_row(x, y, filled, need, pulse, glow, complete, 1.0f, z);
}

// Takes the centre, unlike the pip row, which takes the left edge. The icon ratios match that row:
// a 50-unit dot gives a 32-unit closed or 35-unit open lock.
void hud_draw_lock_dot(float x, float y, float size, uint8_t open, int16_t z) {
    ui_draw_sprite(UI_SPRITE_DOT, x - size / 2, y - size / 2, size, size, open ? 0xff48c8ffu : 0xdc281e22u, z);
    // The icon's top sits 0.54 of its size above the centre, as on the pip row's lock.
    float s = (open ? 0.7f : 0.64f) * size;
    ui_draw_sprite(open ? UI_SPRITE_UNLOCK : UI_SPRITE_LOCK, x - s / 2, y - 0.54f * s, s, s,
                   open ? 0xff301e4au : 0xffffffffu, (int16_t)(z + 1));
}

void hud_draw_hide_icon(float x, float y, float size, uint8_t hidden, int16_t z) {
    // The crate stands on y + size / 2 and everything else hangs from its top or bottom, so the
    // icon stays on its base for any sprite aspect.
    float w = 0.8f * size, h = hud_sprite_height(UI_SPRITE_CRATE, w), bottom = y + size / 2;
    ui_draw_sprite(UI_SPRITE_CRATE, x - w / 2, bottom - h, w, h, 0xffffffffu, z);
    float cw = 0.52f * size, ch = hud_sprite_height(UI_SPRITE_GUARD_CAP, cw), top = bottom - h;
    if (hidden) {
        ui_draw_sprite(UI_SPRITE_GUARD_CAP, x - cw / 2, top - 0.6f * ch, cw, ch, 0xffffffffu, (int16_t)(z + 1));
        float d = 0.4f * size, dx = x + w / 2 - d / 2, dy = bottom - d;
        ui_draw_sprite(UI_SPRITE_DOT, dx, dy, d, d, 0xff468c28u, (int16_t)(z + 1));
        // Insets of 0.18 on both sides of 0.64 centre the tick in the dot.
        ui_draw_sprite(UI_SPRITE_CHECK, dx + 0.18f * d, dy + 0.18f * d, 0.64f * d, 0.64f * d, 0xffffffffu,
                       (int16_t)(z + 2));
    } else {
        // Before hiding, the cap shifts left to make room for the arrow at the crate's right edge.
        ui_draw_sprite(UI_SPRITE_GUARD_CAP, x - cw / 2 - 0.16f * size, top - 0.6f * ch, cw, ch, 0xffffffffu,
                       (int16_t)(z + 1));
        float a = 0.3f * size;
        ui_draw_sprite_flipped(UI_SPRITE_ARROW, x + w / 2 - a / 2, top - a, a, a, 0xff000000u | PINK,
                               (int16_t)(z + 1));
    }
}

float hud_pip_row_width(int32_t n) {
    // Must agree with hud_draw_pip_row's geometry: 60 for the lock, 46 per pip and 8 between. Six
    // cards give 60 + 276 + 40 = 376.
    if (n <= 6) return (float)((n - 1) * 8 + 46 * n + 60);
    char t[24];
    // Measures the full count, such as 10/10, so the row's left edge does not move as cards come
    // in.
    snprintf(t, sizeof t, "%d/%d", n, n);
    return (float)((n - 1) * 5 + 15 * n + 74) + ui_text_width(t, 32).w;
}

void hud_cards_bookkeeping(const hud_snapshot_t* hud, float dt) {
    // A negative last_cards means there is no earlier value, so the first snapshot does not count
    // as a gain.
    if (g_hud.last_cards >= 0 && hud->cards_have > g_hud.last_cards) g_hud.card_timer = 0;
    else g_hud.card_timer += dt;
    g_hud.last_cards = hud->cards_have;
    // Remembers the need from before the change. It has to happen before the banner check, because
    // an unlock may arrive in the same snapshot as the next need, and the banner shows the row
    // just finished.
    if (g_hud.last_need >= 0 && hud->cards_need != g_hud.last_need) g_hud.kept_need = g_hud.last_need;
    g_hud.last_need = hud->cards_need;
    // Fires when the value changes to something other than 0. Since 0 is stored as well, the same
    // kind can start a banner again after a snapshot with none.
    if (hud->gate_popup != 0 && hud->gate_popup != g_hud.last_unlock) {
        g_hud.banner_kind = hud->gate_popup;
        g_hud.banner_timer = 0;
        g_hud.banner_cards = g_hud.kept_need;
    }
    g_hud.last_unlock = hud->gate_popup;
}

static bool banner_running(void) { return g_hud.banner_kind != 0 && g_hud.banner_timer < 2.0f; }

void hud_draw_backdrop(int32_t need) {
    if (need <= 0 && !banner_running()) {
        // Marks the size as unset, so the panel reappears at full size instead of easing from a
        // stale one.
        g_hud.backdrop_w = g_hud.backdrop_h = -1;
        return;
    }
    // Fits a 12-card row, 309 plus its text, with 30 units of padding. It does not depend on need,
    // so the panel keeps its width from one goal to the next.
    float tw = ui_text_width("12/12", 32).w + 339, th = 162;
    // Exponential easing that behaves alike at different frame rates. At 60 frames per second each
    // frame closes about 18% of the gap.
    float k = 1 - expf(-12 * g_ui_frame.dt);
    g_hud.backdrop_w = g_hud.backdrop_w < 0 ? tw : g_hud.backdrop_w + (tw - g_hud.backdrop_w) * k;
    g_hud.backdrop_h = g_hud.backdrop_h < 0 ? th : g_hud.backdrop_h + (th - g_hud.backdrop_h) * k;
    ui_draw_panel(UI_SPRITE_PANEL, g_ui_frame.canvas_w - 28 - g_hud.backdrop_w, 28, g_hud.backdrop_w,
                  g_hud.backdrop_h, 0x6e120a18u, 9, 1.0f);
}

void hud_draw_cards(int32_t have, int32_t need) {
    float right = g_ui_frame.canvas_w - 44, u = g_hud.banner_timer;
    // For most of the banner the row shows the completed goal, then swaps to the new one. From
    // 1.85 s on the normal path below takes over, by when the new row has reached its resting
    // place.
    if (banner_running() && g_hud.banner_cards > 0 && u < 1.85f) {
        int32_t m = g_hud.banner_cards;
        // Goes from 0 to 1 between 1.4 and 1.67 s, sliding the old row up 18 units as it fades
        // out.
        float l = clamp01((u - 1.4f) / 0.27f);
        if (l < 1)
            hud_draw_pip_row(right - hud_pip_row_width(m), 154 - 18 * l, m, m, 10, fmaxf(0, 1 - u / 0.6f), 1, 1 - l, 10);
        if (u > 1.4f && need > 0) {
            // The new row enters from 18 units below between 1.535 and 1.85 s, overlapping the old
            // one's exit. Squaring o slows the arrival: halfway through, r is 0.75 and y 158.5.
            float o = 1 - clamp01((u - 1.535f) / 0.315f), r = 1 - o * o;
            hud_draw_pip_row(right - hud_pip_row_width(need), 154 + 18 * (1 - r), have, need, 10, 0, 0, r, 10);
        }
        return;
    }
    if (need <= 0) return;
    float left = right - hud_pip_row_width(need);
    hud_draw_pip_row(left, 154, have, need, g_hud.card_timer, 0, 0, 1, 10);
    float pw = ui_text_width(ui_hint_text(1), 28).w + 36;
    // Centred so that the pill's right edge stays 14 units left of the row.
    ui_draw_hint_pill(1, left - 14 - pw / 2, 154, ui_hint_alpha(1), 11);
}

void hud_draw_slots(const hud_snapshot_t* hud) {
    int32_t cap = hud->bag_slots < 0 ? 0 : hud->bag_slots > HUD_BAG_SLOTS ? HUD_BAG_SLOTS : hud->bag_slots;
    int32_t filled = 0;
    for (int32_t i = 0; i < cap; i++) filled += hud->bag_categories[i] != 0;
    ui_window_metrics_t m;
    ui_get_window_metrics(&m);
    float cw = g_ui_frame.canvas_w, ch = g_ui_frame.canvas_h;
    // Separate slots need a non-touch window at least 1000 wide and at most 8 slots. With no slots
    // the same window shows the bag alone, and every other case uses the compact counter.
    bool large = cap >= 1 && cap <= 8 && !m.touch_layout && m.window_width >= 1000;
    bool only_bag = cap == 0 && !m.touch_layout && m.window_width >= 1000;
    g_hud.compact_bag = !(large || only_bag);
    if (large || only_bag) {
        // Slots are 100 wide with gaps of 13 and end 30 from the right edge: three start at cw -
        // 356. With none, the formula gives cw - 17, which still places the handbag.
        float left = cw - 30 - 100.0f * cap - 13.0f * (cap - 1);
        static const uint32_t tiers[3] = {0xff6edc78u, 0xffffaf5au, 0xffff78c8u};
        for (int32_t i = 0; i < cap; i++) {
            float x = left + 113.0f * i, y = ch - 120;
            ui_draw_panel(UI_SPRITE_SLOT_FILL, x, y, 100, 90, 0xb22a241eu, 10, 0.6f);
            int32_t v = hud->bag_categories[i];
            if (!v) {
                ui_draw_panel(UI_SPRITE_SLOT_RING, x, y, 100, 90, 0xebffffffu, 11, 0.6f);
                continue;
            }
            // Categories 1 and 2 use the first two colours, and 3 or more share the last.
            uint32_t tc = tiers[v >= 3 ? 2 : v - 1];
            ui_draw_panel(UI_SPRITE_SLOT_FILL, x, y, 100, 90, 0x8c000000u | (tc & 0xffffffu), 10, 0.6f);
            ui_draw_panel(UI_SPRITE_SLOT_RING, x, y, 100, 90, tc, 11, 0.6f);
            uint32_t tint = 0xff000000u;
            for (int s = 0; s < 24; s += 8) {
                // Pulls each colour channel towards white, keeping 55% of its distance: 90 is 165
                // away from 255, keeps 90 of that and becomes 165.
                uint32_t c = (tc >> s) & 0xffu;
                tint |= (255u - (uint32_t)floorf(0.55f * (float)(255u - c))) << s;
            }
            ui_draw_sprite(UI_SPRITE_CARD, x + 11, y + 8, 78, hud_sprite_height(UI_SPRITE_CARD, 78), tint, 11);
            int32_t dots = v > 3 ? 3 : v;
            // Centres one to three dots under the card, 21 units apart.
            float dx = x + 50 - (dots - 1) * 21.0f / 2;
            for (int32_t d = 0; d < dots; d++)
                ui_draw_sprite(UI_SPRITE_DOT, dx + 21.0f * d - 7.5f, y + 90 - 24 - 7.5f, 15, 15, 0xffffffffu, 12);
        }
        // Two beats per second while the bag is full, with the negative half cut so that it rests
        // between them.
        float f = hud->bag_full ? fmaxf(0, sinf(2 * PI * 2 * g_ui_frame.time)) : 0;
        float w = 104 * (1 + 0.1f * f), h = hud_sprite_height(UI_SPRITE_HANDBAG, w), cx = left - 70, cy = ch - 75;
        // Green and blue drop from 255 to 105 at the peak, while red in the low byte stays full,
        // so the bag flashes red.
        uint32_t gb = (uint32_t)(255 - 150 * f);
        ui_draw_sprite(UI_SPRITE_HANDBAG, cx - w / 2, cy - h / 2, w, h, 0xff0000ffu | gb << 8 | gb << 16, 10);
        if (hud->bag_full) {
            float dx = cx + w / 2 - 26, dy = cy - h / 2 - 8;
            ui_draw_sprite(UI_SPRITE_DOT, dx, dy, 38, 38, 0xff3c28e1u, 12);
            ui_draw_sprite(UI_SPRITE_XMARK, dx + 19 - 12.16f, dy + 19 - 12.16f, 24.32f, 24.32f, 0xffffffffu, 13);
        }
        return;
    }
    // The compact layout is worked out in window units and scaled by c at the end. If the window
    // size is unknown the canvas size stands in and c becomes 1.
    float ww = m.window_width > 0 ? m.window_width : cw, wh = m.window_height > 0 ? m.window_height : ch;
    float c = cw / ww;
    float left = (m.touch_layout ? 164 : 16) + m.safe_left;
    float right = ww - m.safe_right - (m.touch_layout ? 190 : 16);
    // The width stays between 112 and 150 even when the space left is smaller. A touch window 800
    // wide without insets has 164 to 610 free, so the counter is 150 wide and starts at 312.
    float g = fminf(fmaxf(right - left, 112), 150);
    float x = (right + left - g) / 2 * c, y = (wh - m.safe_bottom - 60) * c;
    ui_draw_panel(UI_SPRITE_PANEL, x, y, g * c, 48 * c, 0xec221434u, 10, 0.4f * c);
    uint32_t color = hud->bag_full ? 0xffa58fffu : 0xffffffffu;
    ui_draw_sprite(UI_SPRITE_HANDBAG, x + 8 * c, y + 6 * c, 36 * c, 36 * c, color, 11);
    ui_draw_text(i18n_upgrade_capacity_count(filled, cap), x + (g - 12) * c, y + 24 * c, 23 * c, color, 2, 11);
}

void hud_draw_status(int32_t status) {
    // These two statuses have no card. prompt_step tests the same values before using this area,
    // so the two checks must change together.
    if (status == 0 || status == 2) return;
    float g = g_ui_frame.canvas_w / 2;
    // The panel's middle is at y 186, which the icons below use as their centre line.
    ui_draw_panel(UI_SPRITE_PANEL, g - 100, 140, 200, 92, 0xe2301e4au, 10, 0.8f);
    switch (status) {
    case 1: {
        float h = hud_sprite_height(UI_SPRITE_HANDBAG, 84);
        ui_draw_sprite(UI_SPRITE_HANDBAG, g - 42, 186 - h / 2, 84, h, 0xffffffffu, 11);
        ui_draw_sprite(UI_SPRITE_DOT, g + 22, 150, 40, 40, 0xff3c28e1u, 12);
        ui_draw_sprite(UI_SPRITE_XMARK, g + 30, 158, 24, 24, 0xffffffffu, 13);
        ui_draw_hint_pill(2, g, 262, ui_hint_alpha(2), 11);
        break;
    }
    case 3:
        ui_draw_sprite(UI_SPRITE_HEART_BODY, g - 39.36f, 146.64f, 78.72f, 78.72f, 0xbe1e161cu, 11);
        ui_draw_sprite(UI_SPRITE_HEART_RING, g - 39.36f, 146.64f, 78.72f, 78.72f, 0xffffffffu, 12);
        ui_draw_sprite(UI_SPRITE_DOT, g + 22, 150, 40, 40, 0xffd2783cu, 13);
        ui_draw_sprite(UI_SPRITE_SNOWFLAKE, g + 28, 156, 28, 28, 0xffffffffu, 14);
        break;
    case 4: {
        float h = hud_sprite_height(UI_SPRITE_HANDCUFFS, 100);
        ui_draw_sprite(UI_SPRITE_HANDCUFFS, g - 50, 186 - h / 2, 100, h, 0xffffffffu, 11);
        break;
    }
    case 5: {
        float h = hud_sprite_height(UI_SPRITE_CRATE, 64);
        // The crate rests at y 226, 6 above the panel's bottom edge.
        ui_draw_sprite(UI_SPRITE_CRATE, g - 32, 226 - h, 64, h, 0xffffffffu, 11);
        ui_draw_sprite(UI_SPRITE_GUARD_CAP, g - 20, 226 - h - 22, 40, 28, 0xffffffffu, 12);
        ui_draw_sprite(UI_SPRITE_DOT, g + 18, 196, 30, 30, 0xff468c28u, 12);
        ui_draw_sprite(UI_SPRITE_CHECK, g + 23, 201, 20, 20, 0xffffffffu, 13);
        break;
    }
    case 6: {
        float h = hud_sprite_height(UI_SPRITE_CARD_GOLD, 120);
        ui_draw_sprite(UI_SPRITE_CARD_GOLD, g - 14 - 60, 186 - h / 2, 120, h, 0xffffffffu, 11);
        ui_draw_sprite(UI_SPRITE_STAR, g + 50 - 17, 152 - 17, 34, 34, 0xff000000u | GOLD_STAR, 12);
        ui_draw_sprite(UI_SPRITE_STAR, g - 92 - 13, 194 - 13, 26, 26, 0xff000000u | GOLD_STAR, 12);
        break;
    }
    // An unknown status leaves the panel empty.
    default: break;
    }
}

void hud_draw_banner(float dt) {
    if (g_hud.banner_kind == 0) return;
    // A reference into the shared state, so the update at the end is what moves the banner on.
    float& u = g_hud.banner_timer;
    if (u >= 2.0f) return;
    int32_t b = g_hud.banner_kind;
    // Pops from 0.7 to 1.15 in 0.12 s and settles at 1 by 0.24. Nearly every size below is
    // multiplied by it, so the banner scales as one piece.
    float l = u < 0.12f ? 0.7f + 0.45f * u / 0.12f : u < 0.24f ? 1.15f - 0.15f * (u - 0.12f) / 0.12f : 1.0f;
    float a = u > 1.6f ? clamp01((2 - u) / 0.4f) : 1.0f;
    // Three icons of 76 and four gaps of 22 make 316 at full scale. Kind 2 adds a 110-unit card
    // and one more gap, giving 448.
    float m = 76 * l, gap = 22 * l, o = 3 * m + 88 * l + (b == 2 ? 132 * l : 0);
    float cx = g_ui_frame.canvas_w / 2, cy = 276, fh = 112 * l, x = cx - o / 2;
    ui_draw_panel(UI_SPRITE_PANEL, x, cy - fh / 2 + 8, o, fh, with_alpha(0x0c0610u, 150.0f / 255 * a), 18, 1.0f);
    ui_draw_panel(UI_SPRITE_PANEL, x - 5, cy - fh / 2 - 5, o + 10, fh + 10, with_alpha(0x78d6ffu, a), 19, 1.05f);
    ui_draw_panel(UI_SPRITE_PANEL, x, cy - fh / 2, o, fh, with_alpha(PINK, a), 20, 1.0f);
    // c is the centre of the current icon and moves on by m + gap for each one.
    float c = x + gap + m / 2;
    bool open = u >= 0.35f;
    ui_draw_sprite(UI_SPRITE_DOT, c - m / 2, cy - m / 2, m, m, with_alpha(open ? 0x48c8ffu : 0x221434u, a), 21);
    // The lock shakes for 0.35 s, then the open one appears at 1.3 times its size and shrinks
    // back.
    if (open) {
        float s = 0.66f * m * (1 + 0.3f * expf(-9 * (u - 0.35f)));
        ui_draw_sprite(UI_SPRITE_UNLOCK, c - s / 2, cy - s / 2, s, s, with_alpha(0x301e4au, a), 22);
    } else {
        float s = 0.66f * m;
        ui_draw_sprite_rotated(UI_SPRITE_LOCK, c - s / 2, cy - s / 2, s, s, with_alpha(0xffffffu, a), 22,
                               0.18f * sinf(60 * u), 1.0f);
    }
    c += m + gap;
    ui_draw_sprite(UI_SPRITE_DOT, c - m / 2, cy - m / 2, m, m, with_alpha(0x78e2ffu, a), 21);
    ui_draw_text(b == 1 ? "2" : "3", c, cy, 58 * l, with_alpha(0x301e4au, a), 1, 22);
    c += m + gap;
    // The gate is sized by height, so the width is divided out of the aspect, with a floor against
    // a zero aspect.
    float gh = 1.05f * m, gw = gh / fmaxf(ui_sprite_aspect(UI_SPRITE_GATE), 0.01f);
    ui_draw_sprite(UI_SPRITE_GATE, c - gw / 2, cy - gh / 2, gw, gh, with_alpha(0xffffffu, a), 21);
    if (b == 2) {
        // From the gate's centre: half an icon, a gap and half of the 110-unit card.
        c += m / 2 + gap + 55 * l;
        float w = 110 * l, h = hud_sprite_height(UI_SPRITE_CARD_GOLD, w);
        ui_draw_sprite(UI_SPRITE_CARD_GOLD, c - w / 2, cy - h / 2, w, h, with_alpha(0xffffffu, a), 21);
    }
    if (u < 0.5f) {
        // The stars shrink from 30 to 12 while their ellipse widens, and their alpha reaches 0 at
        // 0.5 s, just as the block stops running.
        float s = 30 * (1 - 1.2f * u), rx = 0.5f * o * (1 + 1.1f * u), ry = 0.9f * fh * (1 + 1.1f * u);
        for (int k = 0; k < 8; k++) {
            float ang = 0.3f + k * PI / 4;
            ui_draw_sprite(UI_SPRITE_STAR, cx + rx * cosf(ang) - s / 2, cy + ry * sinf(ang) - s / 2, s, s,
                           with_alpha(GOLD_STAR, 1 - 2 * u), 23);
        }
    }
    // Stops at 2, which ends the banner although banner_kind stays set. The timer moves here
    // alone, so this must run once per full frame.
    u = fminf(2.0f, u + dt);
}

// Values above 2 act like 2, since a banner stops running then.
bool hud_banner_younger_than(float seconds) { return banner_running() && g_hud.banner_timer < seconds; }
