// Results and shop between runs: upgrades and outfits to buy, outfits to try on the dressing-room
// heroine, and the way on to the mission selection. The driver carries out what is returned.
#include <cmath>
#include <cstdio>

#include "engine/ui/ui_services.h"
#include "game/ui/i18n.h"
#include "game/ui/i18n_catalog.h"
#include "game/ui/ui_screens.h"

namespace {

// Draws the shop anew on each call and packs the player's request into one return value. What must
// outlive a frame sits in s_results: screen_results resets it if a frame was missed, moves the
// focus, reads the tabs, then has each card of the open tab draw itself and report a press. All
// controls share one focus number: 0 to 4 are the upgrades, 5 and 6 the tabs, 7 the missions
// button, and from 8 on each outfit takes two. Wallet, levels and ownership are only read from the
// input, so a purchase shows once the caller passes new values.
struct results_state_t {
    int32_t focus = 7;
    // Upgrade whose before and after values stay visible once its card is pressed; -1 for none. A
    // tab change clears it.
    int32_t preview_upgrade = -1;
    // Nonzero while the costumes tab is open. It also decides which numbers navigate() can reach.
    uint8_t costumes = 0;
    // Outfit being tried on, or -1. It survives a switch to the upgrades tab and is checked
    // against the outfit count on each frame.
    int32_t preview_outfit = -1;
    // Frame number of the last draw; a gap between it and the current frame is how a fresh opening
    // is noticed.
    uint32_t last_frame = 0;
    uint8_t built = 0;
};
results_state_t s_results;

// Upgrade indexes in the order the cards appear, used for both layout and navigation so the focus
// moves as the eye does. The first row holds 3, 0, 1 and the second 2, 4. The other upgrade tables
// are indexed by the upgrade itself, not by its position here.
const int32_t kCardOrder[5] = {3, 0, 1, 2, 4};
const char* const kCardIds[5][2] = {
    {"results/strength/preview", "results/strength/buy"}, {"results/endurance/preview", "results/endurance/buy"},
    {"results/capacity/preview", "results/capacity/buy"}, {"results/beauty/preview", "results/beauty/buy"},
    {"results/hacking/preview", "results/hacking/buy"}};
const int32_t kUpgradeIcons[5] = {UI_SPRITE_FIST_LP, UI_SPRITE_HEALTH_CROSS, UI_SPRITE_BAG_ITEM, UI_SPRITE_LIPS,
                                  UI_SPRITE_LOCK};
const int32_t kOutfitSprites[5] = {UI_SPRITE_OUTFIT_OFFICE, UI_SPRITE_OUTFIT_GALA, UI_SPRITE_OUTFIT_ASSISTANT,
                                   UI_SPRITE_OUTFIT_LOBBY, UI_SPRITE_OUTFIT_PEONY};

const char* upgrade_name(int32_t u) {
    switch (u) {
    case 0: return i18n_upgrade_strength();
    case 1: return i18n_upgrade_endurance();
    case 2: return i18n_upgrade_capacity();
    case 3: return i18n_upgrade_beauty();
    default: return i18n_upgrade_hacking_name();
    }
}

const char* outfit_name(int32_t k) {
    switch (k) {
    case 0: return i18n_outfit_office();
    case 1: return i18n_outfit_gala();
    case 2: return i18n_outfit_assistant();
    case 3: return i18n_outfit_lobby();
    case 4: return i18n_outfit_peony();
    default: return "";
    }
}

// An index outside the table gives -1, which fit_sprite skips, so callers can pass "no outfit"
// straight through.
int32_t outfit_sprite(int32_t k) { return k >= 0 && k < 5 ? kOutfitSprites[k] : -1; }

// Upgrade 4 is kept in its own input field, so index 4 must not be used on in->upgrades directly.
const screen_upgrade_row_t& upgrade(const screen_results_input_t* in, int32_t u) {
    return u < 4 ? in->upgrades[u] : in->hacking;
}

// Builds the widget id from the outfit index. The card and the reset both go through here, so the
// state that is removed is the state the card used.
void outfit_id(char* out, size_t n, int32_t k, const char* what) { snprintf(out, n, "results/outfit/%d/%s", k, what); }

// Clamps the caller's count to 0..SCREEN_OUTFIT_ROWS. Both the reads of in->outfits and the size
// of the cycle array in navigate() depend on this bound.
int32_t outfit_count(const screen_results_input_t* in) {
    return in->outfit_count < 0 ? 0 : (in->outfit_count > SCREEN_OUTFIT_ROWS ? SCREEN_OUTFIT_ROWS : in->outfit_count);
}

// Scales the sprite to fit inside the box without distortion and centres it. The aspect is height
// over width: in an 82 by 82 box an aspect of 2 would give a height of 164, so the height becomes
// 82, the width 41, and x moves in by 20.5.
void fit_sprite(int32_t sprite, float x, float y, float w, float h, uint32_t color, int16_t z) {
    if (sprite < 0) return;
    float a = ui_sprite_aspect(sprite);
    float sw = w, sh = w * a;
    if (sh > h) sh = h, sw = h / a;
    ui_draw_sprite(sprite, x + (w - sw) / 2, y + (h - sh) / 2, sw, sh, color, z);
}

// Icon and label centred together on (cx, cy).
void icon_label(int32_t sprite, float icon, const char* text, float size, float cx, float cy, uint32_t color,
                int16_t z) {
    float tw = ui_text_width(text, size).w;
    float x = cx - (icon + 12 + tw) / 2;
    fit_sprite(sprite, x, cy - icon / 2, icon, icon, color, z);
    ui_draw_text(text, x + icon + 12, cy, size, color, 0, z);
}

// Formats a stat by its kind: 0, 4 and 5 are rounded to whole numbers, and kinds from 6 up are
// shown as seconds. The "%s" keeps a percent sign in translated text from being read as a format,
// and text longer than the buffer is cut.
void stat_value(char* out, size_t n, int32_t type, float v) {
    switch (type) {
    case 0: snprintf(out, n, "%s", i18n_upgrade_seconds_integer(lroundf(v))); break;
    case 1: snprintf(out, n, "%s", i18n_upgrade_decimal(v)); break;
    case 2:
    case 3: snprintf(out, n, "%s", i18n_upgrade_speed_number(v)); break;
    case 4: snprintf(out, n, "%s", i18n_upgrade_integer(lroundf(v))); break;
    case 5: snprintf(out, n, "%s", i18n_upgrade_cards(lroundf(v))); break;
    default: snprintf(out, n, "%s", i18n_upgrade_seconds(v)); break;
    }
}

const char* stat_label(int32_t type) {
    switch (type) {
    case 0: return i18n_upgrade_time();
    case 1: return i18n_upgrade_damage();
    case 2: return i18n_upgrade_carry();
    case 3: return i18n_upgrade_throw_heavy();
    case 4: return i18n_upgrade_health();
    case 5: return i18n_upgrade_bag_capacity();
    case 6: return i18n_upgrade_lock_i();
    default: return i18n_upgrade_lock_ii();
    }
}

// One stat value right-aligned at x (speeds carry their unit); returns its left edge.
float draw_value(const screen_stat_t& st, bool after, float x, float y, uint32_t color) {
    // The present and the upgraded value each have their own flag, so a stat can read as locked
    // now and still show a number after the purchase.
    uint8_t has = after ? st.available : st.shown;
    char text[64];
    if (!has) {
        ui_draw_text(i18n_upgrade_locked(), x, y, 32, color, 2, 24);
        return x - ui_text_width(i18n_upgrade_locked(), 32).w;
    }
    stat_value(text, sizeof text, st.kind, after ? st.after : st.now);
    // The unit is drawn first, at the right edge, and x then moves left by its width plus 8. With
    // a unit 40 wide and x at 366, the number ends at 318.
    if (st.kind == 2 || st.kind == 3) {
        const char* unit = i18n_upgrade_speed_unit();
        ui_draw_text(unit, x, y, 28, 0xffc3b3d4u, 2, 24);
        x -= ui_text_width(unit, 28).w + 8;
    }
    ui_draw_text(text, x, y, 32, color, 2, 24);
    return x - ui_text_width(text, 32).w;
}

int64_t upgrade_card(const screen_results_input_t* in, int32_t u, float x, float y, float w, float h) {
    const screen_upgrade_row_t& r = upgrade(in, u);
    const char* preview_id = kCardIds[u][0];
    const char* buy_id = kCardIds[u][1];
    bool maxed = r.level >= r.max_level;
    bool focused = s_results.focus == u;
    bool hovered = ui_is_hovered(preview_id) || ui_is_hovered(buy_id);
    // A maxed card never lights up, which also keeps the before and after comparison below from
    // being drawn for it.
    bool lit = !maxed && (focused || s_results.preview_upgrade == u || hovered);
    ui_draw_panel(UI_SPRITE_PANEL, x, y, w, h, 0xff342441u, 22, 0.4f);
    ui_draw_panel(UI_SPRITE_SLOT_RING, x, y, w, h, lit ? 0xffbe96ffu : 0xff745b93u, 22, 0.35f);
    fit_sprite(kUpgradeIcons[u], x + 18, y + 18, 82, 82, 0xffffffffu, 23);
    ui_draw_text(upgrade_name(u), x + 110, y + 43, 32, 0xffffffffu, 0, 23);
    ui_draw_text(i18n_upgrade_level(r.level, r.max_level), x + 110, y + 80, 28, 0xffc3b3d4u, 0, 23);
    // At most 32 pips are drawn, which keeps each about 7 units wide, and a maximum of zero or
    // less skips the division by pips. For 5 levels each pip is (348.67 - 16) / 5, about 66.5
    // wide.
    int32_t pips = r.max_level > 0 ? (r.max_level > 32 ? 32 : r.max_level) : 0;
    if (pips > 0) {
        float pw = (348.67f - 4 * (pips - 1)) / pips;
        for (int32_t i = 0; i < pips; i++)
            ui_draw_panel(UI_SPRITE_PANEL, x + 18 + i * (pw + 4), y + 112, pw, 3,
                          i < r.level ? 0xffbe96ffu : 0xff645277u, 23, 0.05f);
    }
    // The card has room for three stats; the clamp also bounds the index into r.stats.
    int32_t stats = r.stat_count < 0 ? 0 : (r.stat_count > 3 ? 3 : r.stat_count);
    for (int32_t l = 0; l < stats; l++) {
        const screen_stat_t& st = r.stats[l];
        // A single stat puts its label above its value and gives the label the full width. With
        // two or three, label and value share a line, 28 units apart from the next.
        float ly = stats == 1 ? y + 146 : y + 138 + 28 * l;
        float vy = stats == 1 ? y + 181 : ly;
        // Being unlocked counts as a change even if the numbers match; two numbers are compared
        // only when the upgraded value exists.
        bool changes = st.shown != st.available || (st.available && st.now != st.after);
        float left;
        if (lit && changes) {
            // Laid out from right to left: new value, arrow, old value. Each draw_value returns
            // its left edge, which places the next piece, so this order can't be swapped.
            float nx = draw_value(st, true, x + 366.67f, vy, 0xffbe96ffu) - 16;
            ui_draw_sprite_rotated(UI_SPRITE_ARROW, nx, vy - 5, 10, 10, 0xffc3b3d4u, 24, 1.5707964f, 1.0f);
            left = draw_value(st, false, nx - 8, vy, 0xffffffffu);
        } else {
            left = draw_value(st, false, x + 366.67f, vy, 0xffffffffu);
        }
        // A long label on the value's line gives way to the value rather than run under it.
        float room = stats == 1 ? 348.67f : left - 12 - (x + 18);
        ui_draw_text_fit(stat_label(st.kind), x + 18, ly, 28, room, 0xffc3b3d4u, 0, 23);
    }
    // The whole card is the preview button, on layer 23, with the buy button above it on 26. It is
    // passed no focus because an upgrade has a single focus stop, its buy button. This card was
    // already drawn, so it lights up from the press on the next frame.
    if (ui_button(preview_id, x, y, w, h, 0, 1, 23)) s_results.preview_upgrade = u;
    float bx = x + 18, by = y + 212.5f, bw = 348.67f, bh = 62;
    if (maxed) {
        ui_draw_panel(UI_SPRITE_PANEL, bx, by, bw, bh, 0xff332f41u, 24, 0.35f);
        ui_draw_text(i18n_upgrade_maximum(), bx + bw / 2, by + bh / 2, 30, 0xff9ed2f1u, 1, 25);
        return 0;
    }
    // A negative cost means there is no price: the button is disabled whatever the wallet holds,
    // and the amount is left out below.
    bool enabled = r.cost >= 0 && in->wallet >= r.cost;
    ui_draw_panel(UI_SPRITE_PANEL, bx, by, bw, bh, enabled ? 0xff473259u : 0xff453b48u, 24, 0.35f);
    ui_draw_panel(UI_SPRITE_SLOT_RING, bx, by, bw, bh, focused ? 0xffffffffu : (enabled ? 0xff977cb9u : 0xff665b6du), 24,
                  0.35f);
    uint32_t text = enabled ? 0xffffffffu : 0xffb0a5b6u;
    ui_draw_text(i18n_upgrade_buy(), x + 30, y + 243.5f, 30, text, 0, 25);
    if (r.cost >= 0) {
        const char* amount = i18n_upgrade_amount(r.cost);
        float aw = ui_text_width(amount, 32).w;
        ui_draw_text(amount, x + 354.67f, y + 243.5f, 32, text, 2, 25);
        fit_sprite(UI_SPRITE_BANKNOTES, x + 354.67f - aw - 40, y + 227.5f, 32, 32, 0xffffffffu, 25);
    }
    ov_ui_hit_margin_t m = screen_touch_margins(bw, bh);
    if (ui_button_ex(buy_id, bx, by, bw, bh, focused, enabled, 26, &m)) {
        s_results.preview_upgrade = u;
        // The upper 32 bits carry the upgrade index and the lower 32 the action. Upgrade 4 uses
        // its own action code, so the caller can tell it from the four in in->upgrades. A return
        // of 0 means no purchase.
        return ((int64_t)u << 32) | (u == 4 ? SCREEN_RESULTS_TIER : SCREEN_RESULTS_UPGRADE);
    }
    return 0;
}

int64_t outfit_card(const screen_results_input_t* in, int32_t k, float x, float y, float w, float h) {
    const screen_outfit_row_t& o = in->outfits[k];
    char preview_id[48], buy_id[48];
    outfit_id(preview_id, sizeof preview_id, k, "preview");
    outfit_id(buy_id, sizeof buy_id, k, "buy");
    bool previewed = s_results.preview_outfit == k;
    // Each outfit has two focus stops, the card and its action button: outfit 0 uses 8 and 9,
    // outfit 1 uses 10 and 11. navigate() builds its cycle on the same numbering.
    bool card_focus = s_results.focus == 8 + 2 * k, action_focus = s_results.focus == 9 + 2 * k;
    ui_draw_panel(UI_SPRITE_PANEL, x, y, w, h, previewed ? 0xff3f2b52u : 0xff342441u, 22, 0.4f);
    ui_draw_panel(UI_SPRITE_SLOT_RING, x, y, w, h, previewed || card_focus ? 0xffbe96ffu : 0xff745b93u, 22, 0.35f);
    ui_draw_text(outfit_name(k), x + w / 2, y + 30, 28, 0xffffffffu, 1, 23);
    fit_sprite(outfit_sprite(k), x + 12, y + 45, 360.67f, 176.5f, 0xffffffffu, 23);
    if (ui_button(preview_id, x, y, w, h, card_focus, 1, 23)) s_results.preview_outfit = k;
    float bx = x + 14, by = y + 222.5f, bw = 356.67f, bh = 56;
    // The raw equipped index is fine here: k is below the outfit count, so an index out of range
    // matches no card.
    bool equipped = k == in->outfit_equipped;
    // An owned outfit can be equipped whatever the wallet holds; price matters only for one not
    // yet owned. The label below tests the same conditions in order, so equipped wins over
    // preparing, and preparing over owned.
    bool enabled = !equipped && o.valid && (o.owned || in->wallet >= o.price);
    ui_draw_panel(UI_SPRITE_PANEL, bx, by, bw, bh, enabled ? 0xff7341cau : 0xff3c2f44u, 24, 0.35f);
    ui_draw_panel(UI_SPRITE_SLOT_RING, bx, by, bw, bh, action_focus ? 0xffffffffu : 0xff745b93u, 24, 0.35f);
    uint32_t text = enabled ? 0xffffffffu : 0xffc3b3d4u;
    if (equipped)
        ui_draw_text(i18n_upgrade_equipped(), bx + bw / 2, by + bh / 2, 28, text, 1, 25);
    else if (!o.valid)
        ui_draw_text(i18n_outfit_preparing(), bx + bw / 2, by + bh / 2, 28, text, 1, 25);
    else if (o.owned)
        ui_draw_text(i18n_outfit_equip(), bx + bw / 2, by + bh / 2, 28, text, 1, 25);
    else {
        ui_draw_text(i18n_outfit_buy(), bx + 16, by + bh / 2, 28, text, 0, 25);
        ui_draw_text(i18n_upgrade_amount(o.price), bx + bw - 16, by + bh / 2, 28, text, 2, 25);
    }
    ov_ui_hit_margin_t m = screen_touch_margins(bw, bh);
    if (ui_button_ex(buy_id, bx, by, bw, bh, action_focus, enabled, 26, &m)) {
        // Buying or equipping also selects the outfit for preview, so the picture follows the
        // action.
        s_results.preview_outfit = k;
        return ((int64_t)k << 32) | (o.owned ? SCREEN_RESULTS_EQUIP : SCREEN_RESULTS_BUY);
    }
    return 0;
}

// Moves the focus one step through a ring of the controls on the open tab. All four directions
// step along this one ring; up or left goes back and wins if pressed together with down or right.
void navigate(int32_t count) {
    const ui_nav_input_t& n = g_ui_nav;
    if (!(n.up || n.down || n.left || n.right)) return;
    // Sized for the full costumes tab: two tabs, two stops for each outfit and the missions
    // button. This holds only for a count already clamped by outfit_count().
    int32_t cycle[2 * SCREEN_OUTFIT_ROWS + 3];
    int32_t len = 0;
    cycle[len++] = 5;
    cycle[len++] = 6;
    if (s_results.costumes) {
        for (int32_t i = 8; i <= 2 * count + 7; i++) cycle[len++] = i;
    } else {
        for (int32_t u : kCardOrder) cycle[len++] = u;
    }
    cycle[len++] = 7;
    // If the focus is on a control the open tab lacks, the search starts from the missions button.
    // The upgrades ring is 5, 6, 3, 0, 1, 2, 4, 7, so from there forward gives 5 and back gives 4.
    int32_t at = len - 1;
    for (int32_t i = 0; i < len; i++)
        if (cycle[i] == s_results.focus) at = i;
    at = (n.up || n.left) ? (at + len - 1) % len : (at + 1) % len;
    s_results.focus = cycle[at];
}

// Only draws the tab. The press is read by a separate ui_button call in screen_results, which must
// use the same rectangle.
void tab(const char* id, int32_t sprite, const char* label, float x, float y, bool shown, bool focused) {
    ui_draw_panel(UI_SPRITE_PANEL, x, y, 610, 70, shown ? 0xfc32253au : 0xff271d29u, 21, 0.3f);
    if (shown)
        ui_draw_panel(UI_SPRITE_PANEL, x, y + 67, 610, 3, 0xffbe96ffu, 22, 0.02f);
    else
        ui_draw_panel(UI_SPRITE_PANEL, x, y + 69, 610, 1, 0xff745b93u, 22, 0.01f);
    icon_label(sprite, 28, label, 30, x + 305, y + 35, shown ? 0xffffffffu : 0xffc3b3d4u, 22);
    if (focused) ui_draw_panel(UI_SPRITE_SLOT_RING, x, y, 610, 70, 0xffffffffu, 23, 0.35f);
    (void)id;
}

// Converts the layout position to screen coordinates by hand: add the reference origin, scale,
// then add the margin. The button starts 12 units right of the wallet panel, which ends at 1566.
void settings_rect(ui_rect_t* out) {
    ui_canvas_t c = ui_canvas_layout();
    *out = {(c.ref_x + 1578) * c.scale + c.margin_x, (c.ref_y + 12) * c.scale + c.margin_y, 80 * c.scale,
            80 * c.scale};
}

}  // namespace

// Returns how far a control's hit area must grow to reach 44 window units on a touch layout. With
// a framebuffer twice the window's width and a scale of 1 that is 88 canvas units, so a button 62
// high gets 13 above and below, and one wider than 88 gets nothing at the sides.
ov_ui_hit_margin_t screen_touch_margins(float w, float h) {
    ui_window_metrics_t m;
    ui_get_window_metrics(&m);
    // Written as a negated test so that a scale that is zero, negative or not a number gives no
    // margins instead of reaching the division.
    if (!m.touch_layout || !(g_ui_frame.scale > 0)) return {0, 0, 0, 0};
    float unit = 44 * m.framebuffer_width / fmaxf(m.window_width, 1.0f) / g_ui_frame.scale;
    int16_t mx = (int16_t)ceilf(fmaxf(0.0f, (unit - w) / 2)), my = (int16_t)ceilf(fmaxf(0.0f, (unit - h) / 2));
    return {mx, mx, my, my};
}

// Drops what the UI library remembers for these widgets and restores the defaults. A new button on
// this screen needs its id removed here too, or its old state carries into the next opening.
void screen_results_reset(void) {
    ov_ui_context_t* ctx = ui_screen_context();
    if (ctx) {
        for (const auto& ids : kCardIds)
            for (const char* id : ids) ov_ui_state_remove(ctx, ov_ui_id(id));
        char id[48];
        // Goes through every possible row, not the current count, because no input is at hand here
        // and the count may have been larger before.
        for (int32_t k = 0; k < SCREEN_OUTFIT_ROWS; k++) {
            outfit_id(id, sizeof id, k, "preview");
            ov_ui_state_remove(ctx, ov_ui_id(id));
            outfit_id(id, sizeof id, k, "buy");
            ov_ui_state_remove(ctx, ov_ui_id(id));
        }
        ov_ui_state_remove(ctx, ov_ui_id("results/tab/upgrades"));
        ov_ui_state_remove(ctx, ov_ui_id("results/tab/costumes"));
        ov_ui_state_remove(ctx, ov_ui_id("results/missions"));
    }
    s_results = results_state_t{};
    g_ui_frame.clip_to_parent = 0;
    g_ui_frame.menu_mode = 0;
}

// Reports the tried-on outfit only while the costumes tab is open, although the choice itself is
// kept.
int32_t screen_results_preview_outfit(void) { return s_results.costumes ? s_results.preview_outfit : -1; }

// Fills left, top, right and bottom, not a width and height as settings_rect does. The area is 400
// units wide, in line with the name plate drawn below it.
uint8_t screen_outfit_preview_rect(float rect[4]) {
    ui_canvas_t c = ui_canvas_layout();
    rect[0] = (c.ref_x + 20) * c.scale + c.margin_x;
    rect[1] = (c.ref_y + 16) * c.scale + c.margin_y;
    rect[2] = (c.ref_x + 420) * c.scale + c.margin_x;
    rect[3] = (c.ref_y + 837) * c.scale + c.margin_y;
    return 1;
}

void screen_menu_settings_button_rect(ui_rect_t* out) { settings_rect(out); }
void screen_summary_settings_button_rect(ui_rect_t* out) { settings_rect(out); }

uint64_t screen_results(const screen_results_input_t* in) {
    // Must be called exactly once a frame. After frame 100, frame 101 continues, while 103, or a
    // second call in 100, starts over with default focus and tab. The reset clears built and
    // menu_mode, so both are set after it.
    if (!s_results.built || g_ui_frame.frame != s_results.last_frame + 1) screen_results_reset();
    s_results.built = 1;
    s_results.last_frame = g_ui_frame.frame;
    g_ui_frame.menu_mode = 1;
    const int32_t count = outfit_count(in);
    // The equipped index comes from a save: bound it before it picks a name or a picture.
    int32_t equipped = in->outfit_equipped >= 0 && in->outfit_equipped < count ? in->outfit_equipped : -1;
    // From here on preview_outfit is either below count or -1, which is what makes the later index
    // into in->outfits valid.
    if (s_results.preview_outfit < 0 || s_results.preview_outfit >= count) s_results.preview_outfit = equipped;
    navigate(count);

    const float RX = g_ui_frame.ref_x, RY = g_ui_frame.ref_y, CW = g_ui_frame.canvas_w, CH = g_ui_frame.canvas_h;
    if (in->preview_hidden) {
        // Covers the whole canvas with a 16:9 picture, cropping the overflow equally on both
        // sides. On 1920 by 1200 the width becomes 2133.3 and x starts at -106.7.
        float bw = fmaxf(CW, CH * 16 / 9), bh = bw * 9 / 16;
        ui_draw_sprite(UI_SPRITE_CLOSET_BLUR, (CW - bw) / 2, (CH - bh) / 2, bw, bh, 0xffffffffu, -10);
        ui_draw_sprite(UI_SPRITE_VIGNETTE, 0, 0, CW, CH, 0xaa12081eu, -9);
    }
    int32_t shown = s_results.costumes && s_results.preview_outfit >= 0 ? s_results.preview_outfit : equipped;
    // A flat picture takes the place of the heroine when she isn't displayed. With no outfit at
    // all, shown is -1 and nothing is drawn.
    if (!in->preview_shown) fit_sprite(outfit_sprite(shown), RX + 20, RY + 104, 400, 735, 0xffffffffu, -8);

    ui_draw_panel(UI_SPRITE_PANEL, RX + 20, RY + 843, 400, 82, 0xeb26182bu, 20, 0.3f);
    if (shown >= 0) {
        ui_draw_text(outfit_name(shown), RX + 220, RY + 869, 27, 0xffffffffu, 1, 21);
        const char* note = !in->outfits[shown].valid ? i18n_outfit_preparing()
                           : shown == equipped      ? i18n_upgrade_equipped()
                                                    : nullptr;
        if (note) ui_draw_text(note, RX + 220, RY + 903, 18, 0xffc3b3d4u, 1, 21);
    }

    ui_draw_panel(UI_SPRITE_PANEL, RX + 1246, RY + 12, 320, 80, 0xec221434u, 20, 0.5f);
    ui_draw_panel(UI_SPRITE_SLOT_RING, RX + 1246, RY + 12, 320, 80, 0xff745b93u, 20, 0.35f);
    fit_sprite(UI_SPRITE_BANKNOTES, RX + 1258, RY + 24, 56, 56, 0xffffffffu, 21);
    ui_draw_text(i18n_upgrade_amount(in->wallet), RX + 1552, RY + 52, 36, 0xffffffffu, 2, 21);

    const float WX = RX + 438, WY = RY + 104;
    ui_draw_panel(UI_SPRITE_PANEL, WX, WY, 1220, 821, 0xfc32253au, 20, 0.6f);
    ui_draw_panel(UI_SPRITE_SLOT_RING, WX, WY, 1220, 821, 0xff745b93u, 20, 0.35f);

    tab("results/tab/upgrades", UI_SPRITE_CHEVRONS, i18n_upgrade_tab_upgrades(), WX, WY, !s_results.costumes,
        s_results.focus == 5);
    tab("results/tab/costumes", UI_SPRITE_CORSET, i18n_upgrade_tab_costumes(), WX + 610, WY, s_results.costumes,
        s_results.focus == 6);
    bool to_upgrades = ui_button("results/tab/upgrades", WX, WY, 610, 70, s_results.focus == 5, 1, 24);
    bool to_costumes = ui_button("results/tab/costumes", WX + 610, WY, 610, 70, s_results.focus == 6, 1, 24);
    // Only a press on the closed tab counts. The tabs were drawn with the old state, so the
    // catalog changes in this frame and the tab highlight in the next.
    if ((to_upgrades && s_results.costumes) || (to_costumes && !s_results.costumes)) {
        s_results.costumes = to_costumes;
        s_results.preview_upgrade = -1;
    }

    // The catalog cuts its cards at its edges: more outfits than fit never spill over the missions button.
    uint64_t result = 0;
    const float cw = 384.67f, ch = 292.5f;
    // Cards are placed relative to this area, hence their x and y start at 0. It holds three
    // columns and two rows: 2 * 292.5 + 14 is exactly 599, so a seventh outfit, at y 613, is cut
    // off entirely.
    uint8_t clip = ui_clip_begin(ov_ui_id("results/catalog"), RX + 454, RY + 190, 1188, 599, 22);
    if (!s_results.costumes) {
        for (int32_t i = 0; i < 5; i++) {
            // First row three cards; the second two.
            float x = (i < 3 ? i : i - 3) * (cw + 14), y = i < 3 ? 0 : ch + 14;
            int64_t r = upgrade_card(in, kCardOrder[i], x, y, cw, ch);
            if (r) result = (uint64_t)r;
        }
    } else {
        for (int32_t k = 0; k < count; k++) {
            int64_t r = outfit_card(in, k, (k % 3) * 398.67f, (k / 3) * 306.5f, cw, ch);
            if (r) result = (uint64_t)r;
        }
    }
    // Must come before the missions button, which lies outside the catalog area.
    ui_clip_end(clip);

    ui_draw_panel(UI_SPRITE_PANEL, RX + 439, RY + 805, 1218, 1, 0xff745b93u, 21, 0.01f);
    const float MX = RX + 788, MY = RY + 817;
    bool focused = s_results.focus == 7;
    ui_draw_panel(UI_SPRITE_PANEL, MX, MY + 4, 520, 96, 0xff4a247au, 21, 0.5f);
    ui_draw_panel(UI_SPRITE_PANEL, MX, MY, 520, 96, 0xff834aebu, 21, 0.5f);
    ui_draw_panel(UI_SPRITE_SLOT_RING, MX, MY, 520, 96, focused ? 0xffffffffu : 0xffbc9cffu, 22, 0.35f);
    icon_label(UI_SPRITE_PLAY, 30, i18n_upgrade_missions(), 38, MX + 260, MY + 48, 0xffffffffu, 22);
    ov_ui_hit_margin_t m = screen_touch_margins(520, 96);
    // Checked last, so moving on replaces a purchase reported by a card in the same frame.
    if (ui_button_ex("results/missions", MX, MY, 520, 96, focused, 1, 23, &m)) result = SCREEN_RESULTS_CONTINUE;
    g_ui_frame.menu_mode = 0;
    return result;
}
