// Lover selection before each run (one lover per floor of the tower) and the title card.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/ui/ui_services.h"
#include "game/ui/i18n.h"
#include "game/ui/i18n_catalog.h"
#include "game/ui/ui_screens.h"

namespace {

// Draws a choice between three floors, merging keys, hover and presses into one result, and
// separately an animated title card. The focus lives between frames: 0 to 2 is a floor, -1 the
// back button. A call that does not directly follow the previous frame, or that comes after a
// reset, picks the focus anew; then navigation runs, then drawing, during which hover can still
// move the focus. The title card shares none of this and uses only a text pointer set beforehand.
int32_t s_focus;
uint32_t s_last_frame;
uint8_t s_built;
// Borrowed, not copied: the text must stay alive for as long as the title card is drawn. Null
// selects the game's own title.
const char* s_title_text;

struct floor_card_t {
    const char* id;
    float x, y;
    int32_t open, locked;
};
// The order is the floor order: an index here also indexes the input's state, area and cards, and
// is the value returned for a chosen floor.
const floor_card_t kFloors[3] = {{"lovers/1", 210, 290, UI_SPRITE_PORTRAIT_GUARD, UI_SPRITE_PORTRAIT_GUARD_LOCKED},
                                 {"lovers/2", 643, 220, UI_SPRITE_PORTRAIT_DEV, UI_SPRITE_PORTRAIT_DEV_LOCKED},
                                 {"lovers/3", 1075, 140, UI_SPRITE_PORTRAIT_DIRECTOR,
                                  UI_SPRITE_PORTRAIT_DIRECTOR_LOCKED}};

const char* lover_name(int32_t j) {
    return j == 0 ? i18n_lover_guard() : (j == 1 ? i18n_lover_developer() : i18n_lover_director());
}

// Vertical input wins over horizontal and switches between the floors and the back button;
// horizontal input cycles through the open floors.
void navigate(const screen_lovers_input_t* in) {
    const ui_nav_input_t& n = g_ui_nav;
    auto open = [&](int32_t j) { return in->state[j] == SCREEN_FLOOR_OPEN; };
    if (n.up || n.down) {
        // The saved floor may be out of range, so it is bounded before it becomes the focus.
        int32_t floor = in->floor >= 0 && in->floor < 3 ? in->floor : 0;
        s_focus = s_focus < 0 ? floor : -1;
        return;
    }
    if (!(n.left || n.right)) return;
    int32_t base = s_focus < 0 ? 2 : s_focus;  // from back, left tries 1 then 0, right 0 then 1
    // Adding 2 modulo 3 steps back without going negative. From floor 0, right tries 1 then 2, and
    // left tries 2 then 1.
    int32_t a = n.right ? (base + 1) % 3 : (base + 2) % 3, b = n.right ? (base + 2) % 3 : (base + 1) % 3;
    // The nearer floor is tried first, so a closed one is skipped. If neither is open the focus
    // stays put.
    if (open(a))
        s_focus = a;
    else if (open(b))
        s_focus = b;
}

// The locked card's two lines; a line too wide for the panel gives way to its width.
void locked_note(float A, float Y) {
    ui_draw_text_fit(i18n_mission_unlock_first(), A + 215, Y + 335.84f, 25, 370, 0xffffffffu, 1, 23);
    ui_draw_text_fit(i18n_mission_unlock_second(), A + 215, Y + 375.84f, 25, 370, 0xffffffffu, 1, 23);
}

}  // namespace

void screen_lovers_reset(void) {
    if (ov_ui_context_t* ctx = ui_screen_context()) {
        // These ids must match the ones passed to the buttons in screen_lovers, or their kept
        // state would survive the reset.
        for (const floor_card_t& f : kFloors) ov_ui_state_remove(ctx, ov_ui_id(f.id));
        ov_ui_state_remove(ctx, ov_ui_id("lovers/back"));
    }
    // Forces a new focus choice on the next call. Clearing s_last_frame alone would not do at
    // frame 1, where 0 + 1 looks like an unbroken run.
    s_built = 0;
    s_last_frame = 0;
}

int32_t screen_lovers(const screen_lovers_input_t* in) {
    // A gap in frame numbers means the screen was away: last drawn at 100 and now at 105, 105
    // differs from 101, so the focus is chosen again.
    if (!s_built || g_ui_frame.frame != s_last_frame + 1) {
        // The current floor comes from a save: bound it before it indexes the floor states.
        bool current_open = in->floor >= 0 && in->floor < 3 && in->state[in->floor] == SCREEN_FLOOR_OPEN;
        s_focus = current_open ? in->floor : 0;
    }
    s_built = 1;
    s_last_frame = g_ui_frame.frame;
    // Held at 1 while the widgets are drawn and put back to 0 before the single return; an early
    // return in between would leave it set.
    g_ui_frame.menu_mode = 1;
    const bool blocked = in->settings_open;
    // The screen is still drawn under open settings, but navigation, hover focus and the back
    // button are held off.
    if (!blocked) navigate(in);

    const float RX = g_ui_frame.ref_x, RY = g_ui_frame.ref_y, CW = g_ui_frame.canvas_w, CH = g_ui_frame.canvas_h;
    // Covers the canvas at 16:9: 2000 x 900 gives 2000 x 1125, overhanging by 112.5 above and
    // below.
    float bw = fmaxf(CW, CH * 16 / 9), bh = bw * 9 / 16;
    ui_draw_sprite(UI_SPRITE_TOWER, (CW - bw) / 2, (CH - bh) / 2, bw, bh, 0xffffffffu, -10);

    // -1 means nothing chosen, 0 to 2 a floor, -2 back.
    int32_t result = -1;
    for (int32_t j = 0; j < 3; j++) {
        const floor_card_t& f = kFloors[j];
        const float A = RX + f.x, Y = RY + f.y;
        const int32_t st = in->state[j];
        // Only an open floor can be lit, even if the focus index points at a closed one.
        const bool open = st == SCREEN_FLOOR_OPEN, lit = open && s_focus == j;
        if (open)
            ui_draw_panel(UI_SPRITE_PANEL, A - 16, Y - 16, 462, 580, lit ? 0x5a6ec4ffu : 0x326ec4ffu, 20, 0.7f);
        ui_draw_panel(UI_SPRITE_PANEL, A - 8, Y + 12, 446, 548, 0x78140c0au, 20, 0.5f);
        ui_draw_panel(UI_SPRITE_PANEL, A, Y, 430, 548, lit ? 0xff64b4deu : 0xff5e6860u, 20, 0.4f);
        ui_draw_panel(UI_SPRITE_PANEL, A + 12, Y + 12, 406, 524, lit ? 0xff387096u : 0xff32322eu, 20, 0.35f);
        ui_draw_panel(UI_SPRITE_PANEL, A + 22, Y + 22, 386, 504, 0xf02c2624u, 21, 0.3f);
        uint32_t back_tint = open ? 0xffbee2ffu : (st == SCREEN_FLOOR_LOCKED ? 0xff705046u : 0xff322a28u);
        uint32_t face_tint = open ? 0xffffffffu : (st == SCREEN_FLOOR_LOCKED ? 0xff806e68u : 0xff3e3634u);
        // The portrait window: the closet backdrop and the lover, both larger than the window and cut by it.
        screen_lovers_portrait(UI_SPRITE_CLOSET_BLUR, back_tint, A + 22, Y + 88, -137.67f, 0, 661.33f, 372, 2);
        int32_t portrait = open ? f.open : f.locked;
        float ph = 501.8f * ui_sprite_aspect(portrait);
        // -57.9 centres the 501.8 wide picture in the 386 wide window. The picture is raised by
        // 17% of its height: with an aspect of 1.5, ph is 752.7 and the offset about -113, so the
        // window shows roughly rows 113 to 485.
        screen_lovers_portrait(portrait, face_tint, A + 22, Y + 88, -57.9f, 14.88f - 0.17f * ph, 501.8f, ph, 2);
        char number[16];
        snprintf(number, sizeof number, "%d", j + 1);
        ui_draw_text(number, A + 215, Y + 57, 50, 0xffffffffu, 1, 22);
        ui_draw_text(lover_name(j), A + 215, Y + 493, 40, open ? 0xffffffffu : 0xffd4cdcdu, 1, 22);
        if (st == SCREEN_FLOOR_UNAVAILABLE) {
            // Height of the tape at width 456; half of it is subtracted so that the two strips,
            // tilted opposite ways, are centred 70 above and 80 below the same line.
            float T = 456 * ui_sprite_aspect(UI_SPRITE_TAPE);
            ui_draw_sprite_rotated(UI_SPRITE_TAPE, A - 13, Y + 292.6f - T / 2 - 70, 456, T, 0xffffffffu, 22, 0.32f, 1);
            ui_draw_sprite_rotated(UI_SPRITE_TAPE, A - 13, Y + 292.6f - T / 2 + 80, 456, T, 0xffffffffu, 22, -0.26f, 1);
        } else if (st == SCREEN_FLOOR_LOCKED) {
            ui_draw_panel(UI_SPRITE_PANEL, A + 22, Y + 307.84f, 386, 96, 0xdc221614u, 22, 0.5f);
            locked_note(A, Y);
        } else {
            // Area and card count are read only for a floor that is neither locked nor
            // unavailable. Their strip starts 20 below the 548 high card.
            ui_draw_panel(UI_SPRITE_PANEL, A, Y + 568, 430, 74, 0xeb241724u, 20, 0.5f);
            ui_draw_text(i18n_mission_area(lroundf(in->area[j])), A + 215, Y + 588, 30, 0xffffffffu, 1, 21);
            ui_draw_text(i18n_mission_cards(in->cards[j]), A + 215, Y + 621, 30, 0xffffffffu, 1, 21);
        }
        if (lit) ui_draw_focus_frame(A, Y, 430, 548, 0.6f, 0xffffffffu, 20);
        if (ui_button(f.id, A, Y, 430, 548, lit, open, 24)) result = j;
        // This card's lit was computed before this point, so its highlight follows on the next
        // call.
        if (open && !blocked && ui_is_hovered(f.id)) s_focus = j;
    }

    ui_draw_panel(UI_SPRITE_PANEL, RX + 20, RY + 12, 250, 80, 0xec221434u, 25, 0.7f);
    ui_draw_text(i18n_mission_back(), RX + 145, RY + 52, 32, 0xffffffffu, 1, 26);
    if (s_focus < 0) ui_draw_focus_frame(RX + 20, RY + 12, 250, 80, 0.7f, 0xffffffffu, 25);
    ov_ui_hit_margin_t m = screen_touch_margins(250, 80);
    // Drops the side margins, leaving only the vertical ones to enlarge the touch area.
    m.left = m.right = 0;
    if (ui_button_ex("lovers/back", RX + 20, RY + 12, 250, 80, s_focus < 0, !blocked, 27, &m)) result = -2;
    ui_draw_text(i18n_upgrade_missions(), RX + 836, RY + 54, 44, 0xffffffffu, 1, 21);
    g_ui_frame.menu_mode = 0;
    return result;
}

// Draws an image cut by a 386 x 372 window at (x, y); image_x and image_y are offsets from the
// window's corner.
void screen_lovers_portrait(int32_t sprite, uint32_t color, float x, float y, float image_x, float image_y,
                            float image_w, float image_h, uint8_t batch_key) {
    // Leaves before the clip is opened, so clip begin and end stay paired.
    if (!ui_sprite_ready(sprite)) return;
    uint8_t clip = ui_clip_begin(0, x, y, 386, 372, 21);
    ui_draw_sprite_keyed(sprite, image_x, image_y, image_w, image_h, color, 0, batch_key);
    ui_clip_end(clip);
}

void screen_title_card_set_text(const char* text) { s_title_text = text; }

void screen_title_card(const screen_title_card_t* card) {
    float p = fminf(fmaxf(card->progress, 0.0f), 1.0f);
    // Written so that zero progress draws nothing; a NaN has already become 0 in fmaxf.
    if (!(p > 0)) return;
    // Cubic ease-out, fast at first: p = 0.5 gives 0.875.
    float e = 1 - (1 - p) * (1 - p) * (1 - p);
    // Scales an opacity of 0 to 255 and moves it to the top byte: 190 at e = 0.875 gives 166. The
    // colours combined with it must leave that byte zero.
    auto alpha = [&](float a) { return (uint32_t)(a * e) << 24; };
    const float CW = g_ui_frame.canvas_w, CH = g_ui_frame.canvas_h, t = g_ui_frame.time;
    ui_draw_sprite(UI_SPRITE_VIGNETTE, 0, 0, CW, CH, alpha(190) | 0x0a040cu, 30);
    // The card rises 40 units into place as e goes from 0 to 1.
    float m = 0.42f * CH - 190 + 40 * (1 - e), cx = CW / 2;
    ui_draw_panel(UI_SPRITE_PANEL, cx - 474, m + 8, 948, 380, alpha(150) | 0x0c0610u, 31, 1.0f);
    ui_draw_panel(UI_SPRITE_PANEL, cx - 476, m - 6, 952, 392, alpha(255) | 0x684596u, 31, 1.0f);
    ui_draw_panel(UI_SPRITE_PANEL, cx - 470, m, 940, 380, alpha(255) | 0x301e4au, 31, 1.0f);
    ui_draw_sprite_rotated(UI_SPRITE_HEART_ICON, cx - 70, m - 77, 140, 140, alpha(255) | 0xffffffu, 32, 0.0f,
                           1 + 0.05f * sinf(5 * t));
    const char* text = s_title_text ? s_title_text : ui_game_title();
    const char* blank = strchr(text, ' ');
    char first[96];
    // The title is split at its first blank; without one, all of it goes on the first row. The
    // buffer keeps at most 95 bytes.
    snprintf(first, sizeof first, "%.*s", blank ? (int)(blank - text) : (int)strlen(text), text);
    ui_draw_text(first, cx, m + 150, 140, alpha(255) | 0xffffffu, 1, 32);
    if (blank) {
        float rw = ui_text_width(blank + 1, 100).w, gh = 150 * ui_sprite_aspect(UI_SPRITE_CARD_GOLD);
        // Centres the rest of the title, the 24 gap and the 150 wide card as one group.
        float left = cx - (rw + 24 + 150) / 2;
        ui_draw_text(blank + 1, left, m + 284, 100, alpha(255) | 0xa06affu, 0, 32);
        ui_draw_sprite(UI_SPRITE_CARD_GOLD, left + rw + 24, m + 284 - gh / 2, 150, gh, alpha(255) | 0xffffffu, 32);
    }
    if (card->show_play) {
        // Pulses by 6% around a fixed centre: y is derived from the scaled height, so the middle
        // stays at m + 472.
        float s = 1 + 0.06f * sinf(3.2f * t), w = 150 * s, h = 84 * s, y = m + 472 - h / 2;
        ui_draw_panel(UI_SPRITE_PANEL, cx - w / 2, y + 6, w, h, alpha(255) | 0x180c28u, 32, 0.8f);
        ui_draw_panel(UI_SPRITE_PANEL, cx - w / 2, y, w, h, alpha(255) | 0x9a5cffu, 32, 0.8f);
        float pw = 54 * s, ph = pw * ui_sprite_aspect(UI_SPRITE_PLAY);
        ui_draw_sprite(UI_SPRITE_PLAY, cx - pw / 2, m + 472 - ph / 2, pw, ph, alpha(255) | 0xffffffu, 33);
    }
}
