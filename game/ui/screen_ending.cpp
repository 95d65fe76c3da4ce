// The ending after the last floor's trophy: the heroine's pose, the trophy card, runs and money,
// and the credits scrolling line by line inside their panel.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "game/ui/i18n.h"
#include "game/ui/i18n_catalog.h"
#include "game/ui/ui_screens.h"

namespace {

// Turns a tab-separated credits text into an array of wrapped, styled lines, and draws the whole
// ending screen around a moving window onto them. The parser splits each text line into fields,
// swaps credit keys for localized text and wraps by measured width; all lines leave through one
// append step that stops at the array's capacity. The screen parses again on each call and derives
// the visible slice from the elapsed ending time, so scrolling needs no state kept between frames.
const int32_t kFieldBytes = 599;

// Output cursor shared by the wrap helpers. The array belongs to the caller, and only emit
// advances count.
struct credits_out_t {
    screen_credits_line_t* lines;
    int32_t capacity, count;
    screen_measure_fn measure;
};

float font_measure(const char* text, float size) { return ui_text_width(text, size).w; }

// At most max bytes of text, never ending inside a UTF-8 sequence.
int32_t cut_at(const char* text, int32_t len, int32_t max) {
    // Only past this test is text[max] known to lie inside the text.
    if (len <= max) return len;
    // Steps back while the first dropped byte is a continuation byte. With max 5 and a three-byte
    // character at bytes 4 to 6, text[5] is a continuation and text[4] a lead byte, so 4 bytes are
    // kept.
    int32_t n = max;
    while (n > 0 && ((uint8_t)text[n] & 0xC0) == 0x80) n--;
    return n;
}

// Once the array is full the line is dropped silently, so callers may append without checking
// first.
void emit(credits_out_t* o, const char* text, int32_t len, uint8_t heading, uint8_t role) {
    if (o->count >= o->capacity) return;
    screen_credits_line_t& l = o->lines[o->count++];
    len = cut_at(text, len, SCREEN_CREDITS_LINE_BYTES - 1);
    memcpy(l.text, text, (size_t)len);
    l.text[len] = 0;
    l.heading = heading;
    l.role = role;
}

// Measures a slice by copying it, because the measuring function takes a terminated string. The
// cut is the same as in emit, so the width is that of the text that would be stored.
float width_of(credits_out_t* o, const char* text, int32_t len, float size) {
    char buf[SCREEN_CREDITS_LINE_BYTES];
    len = cut_at(text, len, SCREEN_CREDITS_LINE_BYTES - 1);
    memcpy(buf, text, (size_t)len);
    buf[len] = 0;
    return o->measure(buf, size);
}

// Greedy wrap at blanks to max_width at size 26; a word alone too long is cut.
void wrap_words(credits_out_t* o, const char* text, int32_t len) {
    int32_t start = 0;
    while (start < len && text[start] == ' ') start++;
    // A blank body still yields one empty line, which lets a T row without text serve as a
    // vertical gap.
    if (start >= len) {
        emit(o, "", 0, 0, 0);
        return;
    }
    while (start < len && o->count < o->capacity) {
        // end is where the last accepted word stops; fit stays -1 until a word is accepted. For
        // "ab cd", "ab" sets both to 2; if "ab cd" is then too wide, "ab" is emitted and the next
        // line starts at 3.
        int32_t end = start, fit = -1;
        while (end < len) {
            int32_t next = end;
            while (next < len && text[next] == ' ') next++;
            if (next >= len) break;  // trailing blanks end the line
            while (next < len && text[next] != ' ') next++;
            // The byte test must come first: width_of measures a cut copy, so an overlong slice
            // could otherwise pass as narrow enough.
            if (next - start > SCREEN_CREDITS_LINE_BYTES - 1 ||
                width_of(o, text + start, next - start, 26) > 820)
                break;
            fit = end = next;
        }
        if (fit < 0) {
            // The first word alone does not fit: it gets a line of its own, cut.
            int32_t word = start;
            while (word < len && text[word] != ' ') word++;
            fit = word;
        }
        // emit's byte limit is what shortens a lone word, and start then skips the whole word, so
        // a dropped tail does not reach the next line.
        emit(o, text + start, fit - start, 0, 0);
        start = fit;
        while (start < len && text[start] == ' ') start++;
    }
}

// Role lines: cut after "/" so that each is at most 792 units wide at size 22.
void wrap_roles(credits_out_t* o, const char* text, int32_t len) {
    int32_t start = 0;
    while (start < len && o->count < o->capacity) {
        int32_t end = -1, at = start;
        while (at < len) {
            int32_t next = at;
            while (next < len && text[next] != '/') next++;
            if (next < len) next++;
            // The first piece is taken whatever its width (end is still -1), which guarantees
            // progress. For "a/b/c" with "a/b/" too wide, "a/" is emitted and the next line starts
            // at "b/".
            if (end >= 0 && (next - start > SCREEN_CREDITS_LINE_BYTES - 1 ||
                             width_of(o, text + start, next - start, 22) > 792))
                break;
            end = at = next;
        }
        emit(o, text + start, end - start, 0, 1);
        start = end;
    }
}

// Returns localized text for a known "@credits." key; plain text and unknown keys come back
// unchanged, as the same pointer.
const char* resolve(const char* text) {
    static const char* const keys[] = {"creators", "development", "art",   "rubik",      "inter",
                                       "sound",    "music",       "thanks", "cc0_assets", "cc0_models"};
    const char* prefix = "@credits.";
    if (strncmp(text, prefix, 9) != 0) return text;
    const char* key = text + 9;
    // The bound 10 and the case numbers follow the order of keys: "art" is at index 2 and so is
    // case 2, while default takes index 9. Keep all three in step when adding a key.
    for (int32_t i = 0; i < 10; i++) {
        if (strcmp(key, keys[i]) != 0) continue;
        switch (i) {
        case 0: return i18n_credits_creators();
        case 1: return i18n_credits_development();
        case 2: return i18n_credits_art();
        case 3: return i18n_credits_rubik();
        case 4: return i18n_credits_inter();
        case 5: return i18n_credits_sound();
        case 6: return i18n_credits_music();
        case 7: return i18n_credits_thanks();
        case 8: return i18n_credits_cc0_assets();
        default: return i18n_credits_cc0_models();
        }
    }
    return text;
}

}  // namespace

// The first character of the first field picks the layout: C is text with role lines, H a heading,
// L a "body: extra" pair, T plain text. Other lines give no output. Returns the number of lines
// written.
int32_t screen_credits_parse(const char* text, screen_credits_line_t* out, int32_t capacity,
                             screen_measure_fn measure) {
    credits_out_t o = {out, capacity, 0, measure ? measure : font_measure};
    if (!text) return 0;
    const char* p = text;
    while (*p && o.count < o.capacity) {
        const char* eol = strchr(p, '\n');
        int32_t len = eol ? (int32_t)(eol - p) : (int32_t)strlen(p);
        // Zeroed for each text line, so absent fields read as empty strings: "H", tab, "Title"
        // leaves the third field empty.
        char fields[3][kFieldBytes + 1] = {};
        int32_t f = 0, at = 0;
        while (f < 3 && at <= len) {
            int32_t end = at;
            while (end < len && p[end] != '\t') end++;
            int32_t n = end - at;
            // Drops the carriage return of a CRLF line end, which would otherwise be measured and
            // drawn as text.
            if (n > 0 && p[at + n - 1] == '\r') n--;
            n = cut_at(p + at, n, kFieldBytes);
            memcpy(fields[f], p + at, (size_t)n);
            fields[f][n] = 0;
            f++;
            at = end + 1;
        }
        const char* body = resolve(fields[1]);
        const char* extra = resolve(fields[2]);
        switch (fields[0][0]) {
        case 'C':
            wrap_words(&o, body, (int32_t)strlen(body));
            if (extra[0]) wrap_roles(&o, extra, (int32_t)strlen(extra));
            break;
        case 'H':
            // A blank line separates sections, but not before the very first line.
            if (o.count > 0) emit(&o, "", 0, 0, 0);
            emit(&o, body, (int32_t)strlen(body), 1, 0);
            break;
        case 'L': {
            char line[2 * kFieldBytes + 4];
            int32_t n = snprintf(line, sizeof line, "%s: %s", body, extra);
            // snprintf returns the length it wanted, not the length it stored. A localized body
            // may be longer than a field, so the length is clamped to the 1201 bytes that fit.
            wrap_words(&o, line, n < (int32_t)sizeof line ? n : (int32_t)sizeof line - 1);
            break;
        }
        case 'T': wrap_words(&o, body, (int32_t)strlen(body)); break;
        default: break;
        }
        if (!eol) break;
        p = eol + 1;
    }
    return o.count;
}

bool screen_ending(const screen_ending_input_t* in) {
    static screen_credits_line_t lines[SCREEN_CREDITS_LINES];
    const float RX = g_ui_frame.ref_x, RY = g_ui_frame.ref_y, CW = g_ui_frame.canvas_w, CH = g_ui_frame.canvas_h;
    // The smallest 16:9 rectangle covering the canvas: 1600 x 1000 gives about 1778 x 1000,
    // overhanging by 89 on the left and right.
    float bw = fmaxf(CW, CH * 16 / 9), bh = bw * 9 / 16;
    ui_draw_sprite(UI_SPRITE_TOWER, (CW - bw) / 2, (CH - bh) / 2, bw, bh, 0xffffffffu, -10);
    ui_draw_panel(UI_SPRITE_PANEL, -40, -40, CW + 80, CH + 80, 0x780c060eu, 17, 0.1f);
    // The sprite aspect is height over width, so a known height is divided by it and a known width
    // multiplied.
    float pose_w = 860 / ui_sprite_aspect(UI_SPRITE_LIN_POSE);
    ui_draw_sprite(UI_SPRITE_LIN_POSE, RX + 330 - pose_w / 2, RY + 50, pose_w, 860, 0xffffffffu, 19);
    float card_h = 190 * ui_sprite_aspect(UI_SPRITE_CARD_GOLD);
    ui_draw_sprite_rotated(UI_SPRITE_CARD_GOLD, RX + 420, RY + 470, 190, card_h, 0xffffffffu, 20, -0.25f, 1.0f);

    ui_draw_panel(UI_SPRITE_PANEL, RX + 640, RY + 22, 900, 143, 0xe2301e4au, 20, 1.3f);
    // The card and the title centred together; a title too long for one line at a readable size
    // goes onto two, each shrunk to the room left beside the card.
    const char* won = i18n_ending_won();
    // Room for the title is 900 - 48 - 170 - 20 = 662.
    const float cw = 170, room = 900 - 48 - cw - 20;
    float size = 72, ww = ui_text_width(won, size).w;
    char head[256];
    const char* rest = nullptr;
    if (ww > room) {
        size = 72 * room / ww;
        // A title 1324 wide at 72 would shrink to 36, so a split is tried. If the wider half
        // measures 700 at 48, the size becomes 48 * 662 / 700, about 45. When no split is found,
        // rest stays null and the single line keeps the shrunk size.
        if (size < 44 && (rest = ui_text_split_middle(won, head, sizeof head))) {
            ww = fmaxf(ui_text_width(head, 48).w, ui_text_width(rest, 48).w);
            size = fminf(48, 48 * room / ww);
        }
        // Measured again at the final size, since the centring below depends on the width drawn.
        ww = rest ? fmaxf(ui_text_width(head, size).w, ui_text_width(rest, size).w) : ui_text_width(won, size).w;
        ww = fminf(ww, room);
    }
    float chh = 170 * ui_sprite_aspect(UI_SPRITE_CARD_GOLD);
    float left = RX + 1090 - (cw + 20 + ww) / 2;
    ui_draw_sprite(UI_SPRITE_CARD_GOLD, left, RY + 93 - chh / 2, cw, chh, 0xffffffffu, 21);
    if (rest) {
        ui_draw_text_fit(head, left + cw + 20, RY + 93 - 0.62f * size, size, room, 0xffffffffu, 0, 21);
        ui_draw_text_fit(rest, left + cw + 20, RY + 93 + 0.62f * size, size, room, 0xffffffffu, 0, 21);
    } else {
        ui_draw_text_fit(won, left + cw + 20, RY + 93, size, room, 0xffffffffu, 0, 21);
    }

    ui_draw_panel(UI_SPRITE_PANEL, RX + 640, RY + 180, 900, 120, 0xe2301e4au, 20, 1.2f);
    ui_draw_sprite(UI_SPRITE_LOOP, RX + 680, RY + 206, 68, 68, 0xffffffffu, 21);
    char runs[24];
    snprintf(runs, sizeof runs, "%d", in->runs);
    ui_draw_text(runs, RX + 764, RY + 240, 60, 0xffffffffu, 0, 21);
    const char* money = i18n_upgrade_amount(in->money_total);
    // The amount ends at RX + 1500, so its width is needed to place the banknotes 16 units before
    // its start.
    float mw = ui_text_width(money, 60).w;
    ui_draw_text(money, RX + 1500, RY + 240, 60, 0xffffffffu, 2, 21);
    float nh = 68 * ui_sprite_aspect(UI_SPRITE_BANKNOTES);
    ui_draw_sprite(UI_SPRITE_BANKNOTES, RX + 1500 - mw - 16 - 68, RY + 240 - nh / 2, 68, nh, 0xffffffffu, 21);

    ui_draw_panel(UI_SPRITE_PANEL, RX + 640, RY + 316, 900, 500, 0xec221434u, 20, 1.2f);
    int32_t n = screen_credits_parse(ui_credits_text(), lines, SCREEN_CREDITS_LINES, nullptr);
    const float LH = 1.32f * ui_font_size(26);
    // Whole rows that fit in 452 units: a row height of 34.32 gives 13.
    const int32_t V = (int32_t)(452 / LH);
    // Scrolls one line per unit of ending_time and stops with the last line at the bottom: 40
    // lines and 13 rows stop at 27. The clamp to 0 must come last, because n - V is negative when
    // all lines fit.
    int32_t first = (int32_t)fmaxf(in->ending_time, 0.0f);
    if (first > n - V) first = n - V;
    if (first < 0) first = 0;
    const bool more = first + V < n;
    for (int32_t j = 0; j < V && first + j < n; j++) {
        const screen_credits_line_t& l = lines[first + j];
        float y = RY + 340 + (j + 0.5f) * LH;
        uint32_t color = l.heading ? 0xffbe96ffu : (l.role ? 0xffbeb0c8u : 0xffffffffu);
        // Fades the last row while more lines follow, replacing only the alpha byte so the row
        // keeps its tint.
        if (more && j == V - 1) color = (color & 0x00ffffffu) | 0x6e000000u;
        float size = l.heading ? 32 : (l.role ? 22 : 26);
        ui_draw_text(l.text, RX + 680 + (l.role ? 28 : 0), y, size, color, 0, 21);
    }
    if (more)
        ui_draw_sprite_rotated(UI_SPRITE_ARROW, RX + 1074, RY + 786 + 3 * sinf(4 * g_ui_frame.time), 32, 24,
                               0xff9a5cffu, 22, 3.14159265f, 1.0f);
    return ui_big_button("ending/next", i18n_common_next(), RX + 1243, RY + 836, 390, 82, 0xff9a5cffu, 1, 1, 20);
}
