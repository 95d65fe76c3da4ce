// The mission summary after a run: outcome, the loot brought out as cards, any loss, the amount
// earned and the wallet, and the continue button.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/ui/ui_services.h"
#include "game/ui/i18n.h"
#include "game/ui/i18n_catalog.h"
#include "game/ui/ui_screens.h"

namespace {

// Draws the summary on each call and returns 1 when the continue button is pressed, otherwise 0.
// The three variables here are its whole memory between frames: two detect a fresh opening, the
// third times how long the button stays disabled. Loot rows with nothing in them are dropped
// first, and the number left picks one of two layouts, a single line of tall cards or two lines of
// short ones. That choice then moves nearly everything below the wallet.
uint32_t s_last_frame;
uint8_t s_built;
// UI time at which the summary opened, set by the reset.
float s_opened;

// Fits a sprite into a square box and centres it, the aspect being height over width. With a box
// of 56 and an aspect of 0.5 the sprite is 56 by 28, moved down by 14.
void fit(int32_t sprite, float x, float y, float box, uint32_t color, int16_t z) {
    float a = ui_sprite_aspect(sprite);
    float w = box, h = box * a;
    if (h > box) h = box, w = box / a;
    ui_draw_sprite(sprite, x + (box - w) / 2, y + (box - h) / 2, w, h, color, z);
}

const char* loot_name(const screen_loot_row_t& r) {
    switch (r.kind) {
    case SCREEN_LOOT_RACK: return i18n_summary_racks();
    case SCREEN_LOOT_BOX: return i18n_summary_boxes();
    case SCREEN_LOOT_CASH: return i18n_summary_cash();
    // Anything that isn't a rack, box or cash is named by its model, with a general name when the
    // pointer is null.
    default: return i18n_summary_model(r.model_name ? r.model_name : "GPU");
    }
}

void loot_card(const screen_loot_row_t& r, int32_t k, float x, float y, bool one_line) {
    float h = one_line ? 330 : 232;
    uint32_t accent = r.trophy ? 0xff65c1efu : 0xffbe96ffu;
    ui_draw_panel(UI_SPRITE_PANEL, x, y + 7, 260, h, 0x960e0814u, 21, 0.55f);
    ui_draw_panel(UI_SPRITE_PANEL, x, y, 260, h, 0xff342441u, 21, 0.55f);
    ui_draw_panel(UI_SPRITE_SLOT_RING, x, y, 260, h, r.trophy ? 0xff65c1efu : 0xff745b93u, 21, 0.35f);
    // Only a graphics card has a gold version; a trophy of another kind keeps its usual icon and
    // is marked by the star and the accent colour.
    int32_t icon = r.kind == SCREEN_LOOT_CARD ? (r.trophy ? UI_SPRITE_CARD_GOLD : UI_SPRITE_CARD)
                   : r.kind == SCREEN_LOOT_CASH ? UI_SPRITE_BANKNOTES
                                                : UI_SPRITE_CRATE;
    float box = one_line ? 158 : 116;
    fit(icon, x + (260 - box) / 2, y + (one_line ? 36 : 0), box, 0xffffffffu, 22);
    if (r.trophy) fit(UI_SPRITE_STAR, x + 12, y + 14, 40, 0xffffffffu, 22);
    ui_draw_panel(UI_SPRITE_PANEL, x + 168, y + 14, 76, 48, 0xec221434u, 22, 0.45f);
    char count[24];
    snprintf(count, sizeof count, "\xC3\x97%d", r.count);
    ui_draw_text(count, x + 206, y + 38, 32, accent, 1, 23);
    const char* name = loot_name(r);
    float size = one_line ? 32 : 28, ny = y + (one_line ? 233 : 148);
    // A wide name goes onto two lines; each line gives way to the card's width.
    char first[128];
    // A null result means the name stays on one line, and first is then not read. Otherwise the
    // two parts are drawn 18 units above and below the usual position.
    const char* rest = ui_text_break_two(name, size, 236, first, sizeof first);
    if (rest) {
        ui_draw_text_fit(first, x + 130, ny - 18, size, 236, 0xffffffffu, 1, 23);
        ui_draw_text_fit(rest, x + 130, ny + 18, size, 236, 0xffffffffu, 1, 23);
    } else {
        ui_draw_text_fit(name, x + 130, ny, size, 236, 0xffffffffu, 1, 23);
    }
    float vy = y + (one_line ? 274 : 190), vh = one_line ? 50 : 40;
    ui_draw_panel(UI_SPRITE_PANEL, x + 16, vy, 228, vh, 0xec221434u, 22, 0.35f);
    const char* amount = i18n_upgrade_amount(r.value);
    float as = one_line ? 38 : 32, aw = ui_text_width(amount, as).w;
    // Centres the 34 wide icon, a gap of 8 and the amount as one group. For an amount 100 wide the
    // group is 142, so the icon starts at x + 59 and the text 42 further on.
    float left = x + 130 - (34 + 8 + aw) / 2;
    fit(UI_SPRITE_BANKNOTES, left, vy + (vh - 34) / 2, 34, 0xffffffffu, 23);
    ui_draw_text(amount, left + 42, vy + vh / 2, as, 0xffffffffu, 0, 23);
    (void)k;
}

}  // namespace

// Forgets the button's stored state and restarts the opening delay. It leaves s_built at 0, so the
// next draw resets once more.
void screen_summary_reset(void) {
    if (ov_ui_context_t* ctx = ui_screen_context()) ov_ui_state_remove(ctx, ov_ui_id("mission-summary/continue"));
    s_built = 0;
    s_last_frame = 0;
    s_opened = g_ui_frame.time_unscaled;
}

int32_t screen_summary(const screen_summary_input_t* in) {
    // Any break in consecutive frames counts as a new opening, and so does a second call in the
    // same frame. Either one restarts the delay on the button.
    if (!s_built || g_ui_frame.frame != s_last_frame + 1) screen_summary_reset();
    s_built = 1;
    s_last_frame = g_ui_frame.frame;
    // The previous menu mode is put back before returning, so the summary can be drawn inside
    // another screen's pass without changing it.
    uint8_t menu = g_ui_frame.menu_mode;
    g_ui_frame.menu_mode = 1;
    const float RX = g_ui_frame.ref_x, RY = g_ui_frame.ref_y, cx = RX + 836;

    int32_t listed[SCREEN_SUMMARY_ROWS];
    int32_t n = 0;
    int32_t rows = in->row_count < 0 ? 0 : (in->row_count > SCREEN_SUMMARY_ROWS ? SCREEN_SUMMARY_ROWS : in->row_count);
    // Keeps the indexes of rows with at least one item, in input order. The clamp on rows keeps
    // both arrays within SCREEN_SUMMARY_ROWS.
    for (int32_t i = 0; i < rows; i++)
        if (in->rows[i].count >= 1) listed[n++] = i;
    const bool one_line = n < 6;
    // Cards per line. In the two-line layout an odd number rounds up, so the first line gets the
    // extra card: 7 rows give 4 and 3.
    const int32_t C = one_line ? n : (n + 1) / 2;

    // Reaches 40 units past each canvas edge, so the panel's own edges stay out of view.
    if (in->draw_backdrop)
        ui_draw_panel(UI_SPRITE_PANEL, -40, -40, g_ui_frame.canvas_w + 80, g_ui_frame.canvas_h + 80, 0xe4190e1eu, -10,
                      0.1f);
    ui_draw_panel(UI_SPRITE_PANEL, RX + 1106, RY + 12, 460, 80, 0xec221434u, 20, 0.5f);
    fit(UI_SPRITE_BANKNOTES, RX + 1120, RY + 24, 56, 0xffffffffu, 21);
    ui_draw_text(i18n_upgrade_amount(in->wallet), RX + 1550, RY + 52, 36, 0xffffffffu, 2, 21);
    if (in->capped) ui_draw_text(i18n_summary_wallet_limit(), RX + 1550, RY + 108, 24, 0xffc3b3d4u, 2, 21);

    const char* title = i18n_summary_complete();
    int32_t icon = UI_SPRITE_CHECK;
    if (in->outcome == SCREEN_CAUGHT) title = i18n_summary_caught(), icon = UI_SPRITE_GUARD_CAP;
    if (in->outcome == SCREEN_TIME_UP) title = i18n_summary_time_up(), icon = UI_SPRITE_HEART_ICON;
    if (in->outcome == SCREEN_ABORTED) title = i18n_summary_aborted(), icon = UI_SPRITE_XMARK;
    float is = one_line ? 96 : 80, tw = ui_text_width(title, 52).w;
    float left = cx - (is + 24 + tw) / 2;
    fit(icon, left, RY + (one_line ? 126 : 112), is, 0xffffffffu, 21);
    ui_draw_text(title, left + is + 24, RY + (one_line ? 174 : 152), 52, 0xffffffffu, 0, 21);

    const float top = RY + (one_line ? 244 : 204);
    for (int32_t k = 0; k < n; k++) {
        int32_t line = k / (C > 0 ? C : 1), column = k % (C > 0 ? C : 1);
        int32_t in_line = C < n - line * C ? C : n - line * C;
        float x = cx - (in_line * 280 - 20) / 2 + column * 280;
        loot_card(in->rows[listed[k]], k, x, top + line * 244, one_line);
    }
    if (n == 0) {
        fit(UI_SPRITE_BAG_ITEM, cx - 72, top + 34, 144, 0xffffffffu, 21);
        ui_draw_text(i18n_summary_empty(), cx, top + 236, 40, 0xffc3b3d4u, 1, 21);
    }
    // Without a loss the line is left out, and in the one-line layout the earnings move up from
    // 676 to 647 to close the gap.
    const bool loss = in->lost >= 1;
    if (loss) {
        const char* label = i18n_summary_loss();
        char amount[64];
        snprintf(amount, sizeof amount, "%s", i18n_summary_loss_amount(in->lost));
        float lw = ui_text_width(label, 30).w, aw = ui_text_width(amount, 34).w;
        float x = cx - (lw + 24 + aw) / 2, y = RY + (one_line ? 617 : 708);
        ui_draw_text(label, x, y, 30, 0xffc3b3d4u, 0, 21);
        ui_draw_text(amount, x + lw + 24, y, 34, 0xffbe96ffu, 0, 21);
    }
    {
        const char* label = i18n_summary_earned();
        char amount[64];
        snprintf(amount, sizeof amount, "%s", i18n_summary_amount(in->credited));
        float lw = ui_text_width(label, 36).w, aw = ui_text_width(amount, 58).w;
        // The 112 is a gap of 24, the 68 wide icon and a gap of 20; the draw calls below rely on
        // the same sum.
        float x = cx - (lw + 112 + aw) / 2;
        float y = RY + (!one_line ? 756 : (loss ? 676 : 647));
        ui_draw_text(label, x, y, 36, 0xffffffffu, 0, 21);
        fit(UI_SPRITE_BANKNOTES, x + lw + 24, y - 34, 68, 0xffffffffu, 21);
        ui_draw_text(amount, x + lw + 112, y, 58, 0xffbe96ffu, 0, 21);
    }
    const float bx = cx - 260, by = RY + (one_line ? 730 : 806);
    // Presses in the first quarter second don't count, so one carried over from play can't skip
    // the summary. The button is also disabled while the settings are open.
    const bool enabled = g_ui_frame.time_unscaled - s_opened >= 0.25f && !in->settings_open;
    ui_draw_panel(UI_SPRITE_PANEL, bx, by, 520, 112, 0xff834aebu, 23, 0.5f);
    ui_draw_panel(UI_SPRITE_SLOT_RING, bx, by, 520, 112, 0xffffffffu, 24, 0.35f);
    ui_draw_text(i18n_summary_continue(), cx, by + 56, 36, enabled ? 0xffffffffu : 0xffc3b3d4u, 1, 24);
    ov_ui_hit_margin_t m = screen_touch_margins(520, 112);
    // Focus is fixed at 1 because this is the only control here, so there is no navigation to run.
    bool go = ui_button_ex("mission-summary/continue", bx, by, 520, 112, 1, enabled, 25, &m);
    g_ui_frame.menu_mode = menu;
    return go ? 1 : 0;
}
