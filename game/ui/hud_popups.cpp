// The money and pickup pop-up feeds, the wallet badge and its counting, and the heart widget.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "game/ui/hud.h"
#include "game/ui/hud_internal.h"
#include "game/ui/i18n_catalog.h"

// Shared by the feeds, the badge and the panels. hud_popups_reset writes the -1 and 10 start
// values that the update functions below test for or decay from.
hud_state_t g_hud;

const hud_state_t* hud_state(void) { return &g_hud; }

// Puts the whole HUD state back to its start values; the prompt counts and the last prompt kind
// are carried across the clear by hand, so a new field that must outlive a reset needs the same
// treatment.
void hud_popups_reset(void) {
    uint8_t counts[10];
    memcpy(counts, g_hud.prompt_seen_count, sizeof counts);  // appearance counts live for the program
    int32_t last_kind = g_hud.last_prompt_kind;
    g_hud = {};
    memcpy(g_hud.prompt_seen_count, counts, sizeof counts);
    g_hud.last_prompt_kind = last_kind;
    // A negative value means "not known yet": hud_wallet then takes its first amount and lift
    // directly, without counting up, easing or pulsing.
    g_hud.displayed_money = g_hud.last_money_target = g_hud.wallet_lift = -1;
    // Large enough that each effect counts as long finished; a money_bump of 10 leaves a pulse of
    // 0.22 * exp(-90), which is practically nothing.
    g_hud.money_bump = g_hud.card_timer = g_hud.banner_timer = 10;
    g_hud.last_cards = g_hud.last_need = -1;
    g_hud.backdrop_w = g_hud.backdrop_h = -1;
}

// Every accepted amount joins pending, and hud_wallet shows the score minus pending, so the badge
// holds the money back until the pop-up retires. Amounts below 1 are dropped before they touch
// either.
void hud_popup_add(int32_t amount, int32_t kind, float x, float y, float z) {
    if (amount < 1) return;
    g_hud.pending += amount;
    int32_t slot = -1;
    for (int32_t i = 0; i < HUD_MONEY_POPUPS && slot < 0; i++)
        if (!g_hud.money[i].active) slot = i;
    // With the feed full, the youngest pop-up absorbs the amount, since it has the longest time
    // left to show it. The new reward's kind and position are not used.
    if (slot < 0) {
        int32_t youngest = 0;
        for (int32_t i = 1; i < HUD_MONEY_POPUPS; i++)
            if (g_hud.money[i].age < g_hud.money[youngest].age) youngest = i;
        g_hud.money[youngest].amount += amount;
        g_hud.money[youngest].bump = 0;
        return;
    }
    g_hud.money[slot] = {amount, kind, x, y, z, 0, 0, 0, 10, 0, 1};
}

void hud_popup_reward(int32_t amount, const float position[3]) {
    hud_popup_add(amount, 0, position[0], position[1], position[2]);
}

// Kind 1 stores screen coordinates as given; hud_money_place divides them by the UI scale later.
void hud_popup_reward_screen(int32_t amount, float x, float y) { hud_popup_add(amount, 1, x, y, 0); }

// Joins a burst into one label: the first active pop-up younger than 0.35 takes the count wherever
// it stands, so 2 and then 3 soon after read as 5. Pulling its age back to at most 0.1 replays the
// peak of the scale animation.
void hud_popup_pickup(int32_t count, const float position[3]) {
    for (hud_pickup_popup_t& p : g_hud.pickups) {
        if (p.active && p.age < 0.35f) {
            p.count += count;
            p.age = fminf(p.age, 0.1f);
            return;
        }
    }
    int32_t slot = -1;
    for (int32_t i = 0; i < HUD_PICKUP_POPUPS && slot < 0; i++)
        if (!g_hud.pickups[i].active) slot = i;
    // With no free slot the oldest pop-up is overwritten and its count goes with it; pickups are
    // not part of pending, so nothing has to be settled.
    if (slot < 0) {
        slot = 0;
        for (int32_t i = 1; i < HUD_PICKUP_POPUPS; i++)
            if (g_hud.pickups[i].age > g_hud.pickups[slot].age) slot = i;
    }
    g_hud.pickups[slot] = {count, position[0], position[1], position[2], 0, 1};
}

// Hands the amount over to the badge: taking it off pending raises the target in hud_wallet, and
// zeroing money_bump starts the badge's pulse. Pending is held at zero or above.
static void retire_money(hud_money_popup_t* p) {
    g_hud.pending = g_hud.pending - p->amount > 0 ? g_hud.pending - p->amount : 0;
    g_hud.money_bump = 0;
    p->active = 0;
}

// Gives new pop-ups their screen position and merges neighbours; hud_money_animate skips an entry
// until this has run. A world reward that cannot be projected retires at once, so its money still
// reaches the badge.
void hud_money_place(const float* camera) {
    for (int32_t i = 0; i < HUD_MONEY_POPUPS; i++) {
        hud_money_popup_t& p = g_hud.money[i];
        if (!p.active || p.placed) continue;
        if (p.kind == 1) {
            // A scale that is zero or negative counts as 1, which avoids dividing by zero. At
            // scale 2, x = 600 becomes 300.
            float s = g_ui_frame.scale > 0 ? g_ui_frame.scale : 1.0f;
            p.screen_x = p.x / s, p.screen_y = p.y / s;
        } else {
            float pos[3] = {p.x, p.y, p.z};
            if (!camera || !ui_project_to_screen(camera, pos, &p.screen_x, &p.screen_y)) {
                retire_money(&p);
                continue;
            }
        }
        p.placed = 1;
        for (int32_t j = 0; j < HUD_MONEY_POPUPS; j++) {
            hud_money_popup_t& o = g_hud.money[j];
            // Only labels still in their rising phase take a merge; past 0.44 they are close to
            // the 0.55 mark where the flight starts.
            if (j == i || !o.active || !o.placed || o.age > 0.44f) continue;
            float dx = o.screen_x - p.screen_x, dy = o.screen_y - p.screen_y;
            // 28900 is 170 squared. Offsets of 100 and 100 give 20000 and merge; 120 and 130 give
            // 31300 and stay apart.
            if (dx * dx + dy * dy >= 28900.0f) continue;
            o.amount += p.amount;
            o.bump = 0;
            // Leaves at least 0.3575 of rising time, so the larger sum can be read before the
            // label moves off.
            o.age = fminf(o.age, 0.1925f);
            // Cleared without retire_money because the amount now lives in the other pop-up and
            // must stay in pending until that one retires.
            p.active = 0;
            break;
        }
    }
}

// x is the icon's centre and y the centre line of the whole label. alpha applies to everything,
// text_alpha to the panel and text alone, so a label can shrink to a bare icon.
void hud_draw_money_label(const char* text, float x, float y, float icon, float size, float alpha,
                          float text_alpha, int16_t z) {
    float e = fminf(fmaxf(alpha, 0), 1);
    float h = hud_sprite_height(UI_SPRITE_BANKNOTES, icon);
    uint32_t icon_color = ((uint32_t)(255 * e) << 24) | 0xffffffu;
    if (text_alpha <= 0) {
        ui_draw_sprite(UI_SPRITE_BANKNOTES, x - icon / 2, y - h / 2, icon, h, icon_color, z);
        return;
    }
    // k scales the panel's padding from an icon width of 40, where the panel starts 8 left of the
    // icon.
    float k = icon / 40, t = fminf(fmaxf(e * text_alpha, 0), 1);
    float s = ui_font_size(size), w = ui_text_width(text, size).w;
    ui_draw_panel(UI_SPRITE_PANEL, x - icon / 2 - 8 * k, y - (10 * k + s) / 2, 26 * k + w + icon, 10 * k + s,
                  ((uint32_t)(190 * t) << 24) | 0x180e1eu, z, 0.5f * k);
    ui_draw_sprite(UI_SPRITE_BANKNOTES, x - icon / 2, y - h / 2, icon, h, icon_color, (int16_t)(z + 1));
    ui_draw_text(text, x + icon / 2 + 4, y, size, ((uint32_t)(255 * t) << 24) | 0x60e2ffu, 0, (int16_t)(z + 1));
}

namespace {

// Parameters for both label callbacks. text holds 15 bytes and a NUL, so snprintf may cut a longer
// amount in mid-character, which is why hud_utf8_trim follows each fill. The sign of rise differs:
// the pickup label draws at -rise, the money label at +rise, so moving up is positive for one and
// negative for the other.
struct label_params_t {
    char text[16];
    float rise, scale, alpha;
};

}  // namespace

void hud_pickup_label(const void* params) {
    const label_params_t* p = (const label_params_t*)params;
    float icon = 42 * p->scale, size = 46 * p->scale;
    float w = icon + 6 + ui_text_width(p->text, size).w;
    uint32_t a = (uint32_t)(255 * fminf(fmaxf(p->alpha, 0), 1)) << 24;
    float ih = hud_sprite_height(UI_SPRITE_BAG_ITEM, icon);
    ui_draw_sprite(UI_SPRITE_BAG_ITEM, -w / 2, -p->rise - ih / 2, icon, ih, a | 0xffffffu, 13);
    ui_draw_text(p->text, -w / 2 + icon + 6, -p->rise, size, a | 0xffffffu, 0, 13);
}

void hud_money_popup_label(const void* params) {
    const label_params_t* p = (const label_params_t*)params;
    hud_draw_money_label(p->text, 0, p->rise, 40 * p->scale, 40 * p->scale, 1.0f, p->alpha, 14);
}

namespace {

struct wallet_params_t {
    int32_t amount;
    float scale, lift;
};

}  // namespace

// The panel width is measured at the fixed size 50, so it holds still while the text pulses with
// scale. hud_wallet repeats the 50, the 76 and half of the 58 to find the icon's centre; change
// them together.
void hud_wallet_badge(const void* params) {
    const wallet_params_t* p = (const wallet_params_t*)params;
    const char* text = i18n_upgrade_amount(p->amount);
    float a = ui_text_width(text, 50).w + 76, b = -48 - p->lift;
    ui_draw_panel(UI_SPRITE_PANEL, -a / 2 - 22, b - 48, a + 44, 96, 0x6e120a18u, 10, 1.0f);
    float s = p->scale > 1.001f ? p->scale : 1.0f;
    float w = 58 * s, h = hud_sprite_height(UI_SPRITE_BANKNOTES, w);
    ui_draw_sprite(UI_SPRITE_BANKNOTES, -a / 2, b - h / 2, w, h, 0xffffffffu, 11);
    ui_draw_text(text, a / 2, b, 50 * p->scale, 0xffffffffu, 2, 11);
}

namespace {

bool valid_anchor(const hud_snapshot_t* hud) { return hud->bag_anchor.visible && hud->view_projection; }

}  // namespace

// Ages and expires pop-ups even without a view projection, so they do not pile up while nothing
// can be drawn.
void hud_pickups_update(const hud_snapshot_t* hud, float dt) {
    for (hud_pickup_popup_t& p : g_hud.pickups) {
        if (!p.active) continue;
        p.age += dt;
        if (p.age >= 1.3f) {
            p.active = 0;
            continue;
        }
        if (!hud->view_projection) continue;
        float c = p.age / 1.3f;
        label_params_t l = {};
        snprintf(l.text, sizeof l.text, "%s", i18n_summary_amount(p.count));
        hud_utf8_trim(l.text);
        // Eases out: halfway through its life the label has already risen 67.5 of 90.
        l.rise = 90 * (1 - (1 - c) * (1 - c));
        l.alpha = c < 0.7f ? 1.0f : 1 - (c - 0.7f) / 0.3f;
        // Grows from 0.7 to 1.2 over the first tenth of its life, then settles to 1.0 by the
        // second tenth.
        l.scale = c < 0.1f ? 0.7f + 5 * c : 1.2f - fminf(2 * (c - 0.1f), 0.2f);
        if (hud->bag_anchor.visible) {
            // The badge's centre sits 48 plus the lift above the anchor, so the label starts 78
            // above that centre, clear of the panel's half height of 48. The floor of 14 covers a
            // lift that is still -1.
            l.rise += fmaxf(g_hud.wallet_lift, 14) + 126;
            ui_world_widget_push(hud->bag_anchor.position[0], hud->bag_anchor.position[1], hud->bag_anchor.position[2],
                                 hud_pickup_label, &l, sizeof l);
        } else {
            ui_world_widget_push(p.x, p.y, p.z, hud_pickup_label, &l, sizeof l);
        }
    }
}

// Counts the shown money towards score minus pending and pushes the badge. It also leaves the
// icon's offsets in g_hud, which hud_money_animate uses as the target of the flight.
void hud_wallet(const hud_snapshot_t* hud, float dt) {
    float e = fmaxf(0, (float)(hud->score - g_hud.pending));
    if (e < 1) e = 0;
    float& d = g_hud.displayed_money;
    // A drop shows at once. A rise closes 9 times the gap per unit of time but at least 14, so the
    // end does not crawl: from 0 to 100 with dt 0.02 the first step is 18. fminf stops it from
    // overshooting.
    if (d < 0 || d > e) d = e;
    else if (d < e) d = fminf(e, d + fmaxf(9 * (e - d), 14) * dt);
    if (g_hud.last_money_target >= 0 && e > g_hud.last_money_target) g_hud.money_bump = 0;
    else g_hud.money_bump += dt;
    g_hud.last_money_target = e;
    float target = hud->prompt_kind == 3 || hud->prompt_kind == 6 ? 92.0f : 14.0f;
    if (g_hud.wallet_lift < 0) g_hud.wallet_lift = target;
    else g_hud.wallet_lift += (target - g_hud.wallet_lift) * (1 - expf(-14 * dt));
    wallet_params_t w = {(int32_t)d, 1 + 0.22f * expf(-9 * g_hud.money_bump), g_hud.wallet_lift};
    g_hud.wallet_offset_y = -48 - g_hud.wallet_lift;
    // Pop-ups fly to the badge only when it shows, so it is measured only then.
    if (valid_anchor(hud)) {
        // Centre of the badge's icon: with text 124 wide the content is 200 wide and starts at
        // -100, so the icon's centre is at -71.
        g_hud.wallet_offset_x = 29 - (ui_text_width(i18n_upgrade_amount(w.amount), 50).w + 76) / 2;
        ui_world_widget_push(hud->bag_anchor.position[0], hud->bag_anchor.position[1], hud->bag_anchor.position[2],
                             hud_wallet_badge, &w, sizeof w);
    }
}

// A pop-up rises in place until age 0.55, then flies to the badge or fades until 1.05, when its
// amount is released.
void hud_money_animate(const hud_snapshot_t* hud, float dt) {
    for (hud_money_popup_t& p : g_hud.money) {
        if (!p.active || !p.placed) continue;
        p.age += dt, p.bump += dt;
        if (p.age >= 1.05f) {
            retire_money(&p);
            continue;
        }
        label_params_t l = {};
        snprintf(l.text, sizeof l.text, "%s", i18n_summary_amount(p.amount));
        hud_utf8_trim(l.text);
        float g = 1 + 0.3f * expf(-10 * p.bump);
        // A kind 0 pop-up without a view projection is not drawn, yet it goes on ageing and
        // retires on time.
        bool world = p.kind == 0 && hud->view_projection;
        float s[3], w[3];
        // The start is projected at -46, the height where the rising phase ends, so the flight
        // begins without a jump. s and w are read only when fly is true.
        bool fly = world && valid_anchor(hud) && ui_world_project(p.x, p.y, p.z, 0, -46, s) &&
                   ui_world_project(hud->bag_anchor.position[0], hud->bag_anchor.position[1],
                                    hud->bag_anchor.position[2], g_hud.wallet_offset_x, g_hud.wallet_offset_y, w);
        if (p.age < 0.55f) {
            float r = 1 - p.age / 0.55f;
            l.rise = -46 * (1 - r * r);
            l.scale = g * (p.age < 0.08f ? 0.6f + 0.4f * p.age / 0.08f : 1.0f);
            l.alpha = 1;
            if (world) ui_world_widget_push(p.x, p.y, p.z, hud_money_popup_label, &l, sizeof l);
            else if (p.kind == 1)
                hud_draw_money_label(l.text, p.screen_x, p.screen_y + l.rise, 40 * l.scale, 40 * l.scale, 1, 1, 14);
            continue;
        }
        // r runs from 0 to 1 over the last 0.5; squaring it makes the flight start slowly and
        // speed up.
        float r = 2 * (p.age - 0.55f), u = r * r;
        l.scale = 1 - 0.35f * u;
        // The text is gone at r of about 0.45, and the icon travels the rest alone.
        l.alpha = 1 - fminf(2.2f * r, 1);
        if (fly) {
            // Control point of a quadratic curve, a quarter of the way along and 0.8 above the
            // higher end, which bends the path into an arc. u = 0 gives s and u = 1 gives w.
            float c[3] = {s[0] + 0.25f * (w[0] - s[0]), fmaxf(s[1], w[1]) + 0.8f, s[2] + 0.25f * (w[2] - s[2])};
            float q[3];
            for (int k = 0; k < 3; k++) q[k] = (1 - u) * (1 - u) * s[k] + 2 * (1 - u) * u * c[k] + u * u * w[k];
            l.rise = 0;
            ui_world_widget_push(q[0], q[1], q[2], hud_money_popup_label, &l, sizeof l);
        } else if (world) {
            l.rise = -46;
            ui_world_widget_push(p.x, p.y, p.z, hud_money_popup_label, &l, sizeof l);
        } else if (p.kind == 1) {
            hud_draw_money_label(l.text, p.screen_x, p.screen_y - 46, 40 * l.scale, 40 * l.scale, 1, l.alpha, 14);
        }
    }
}

void hud_popup_pickups_set_age(float age) {
    for (hud_pickup_popup_t& p : g_hud.pickups)
        if (p.active) p.age = age;
}

int32_t hud_popups_set_times(float banner_time, float base_age, float age_step) {
    // Moves the time only of a banner that is set and still under 2.
    if (g_hud.banner_kind != 0 && g_hud.banner_timer < 2.0f) g_hud.banner_timer = banner_time;
    int32_t n = 0;
    for (hud_money_popup_t& p : g_hud.money) {
        if (!p.active) continue;
        // Ages follow slot order among active entries: base 0.2 and step 0.1 give 0.2, 0.3, 0.4.
        // The bump of 10 below removes any pulse.
        p.age = base_age + age_step * (float)n++;
        p.bump = 10;
    }
    return n;
}

// A band of the heart's height from top to top + h (canvas units), clipping the sprite drawn in it.
void hud_clip_sprite(int32_t sprite, float x, float y, float w, float h, float top, float bottom, uint32_t color,
                     int16_t z) {
    if (bottom <= top) return;
    uint8_t saved = ui_clip_begin(0, x, top, w, bottom - top, z);
    // Inside the clip, coordinates count from the band's own corner, so y - top keeps the sprite
    // where it would be unclipped.
    ui_draw_sprite(sprite, 0, y - top, w, h, color, z);
    ui_clip_end(saved);
}

// The level moves the cut between 0.808 and 0.192 of the height. With h = 100, level 0.5 cuts at
// 50 below y, and everything under the cut is drawn.
void hud_draw_heart_fill(float x, float y, float w, float h, float level, uint32_t color, int16_t z) {
    float top = y + 0.192f * h + (1 - fminf(fmaxf(level, 0), 1)) * 0.616f * h;
    hud_clip_sprite(UI_SPRITE_HEART_FILL, x, y, w, h, top, y + h, color, z);
}

// Uses three layers from z: body, fill, ring. The pulse is a second, fainter fill that climbs from
// 0.04 to 0.18 above the level while fading out, then starts over.
void hud_draw_heart(float x, float y, float size, float scale, float level, uint8_t pulse, int16_t z) {
    float s = size * scale, l = x - s / 2, t = y - s / 2;
    ui_draw_sprite(UI_SPRITE_HEART_BODY, l, t, s, s, 0xbe1e161cu, z);
    if (pulse) {
        float p = g_ui_frame.time * 1.1f - floorf(g_ui_frame.time * 1.1f);
        hud_draw_heart_fill(l, t, s, s, level + 0.04f + 0.14f * p, ((uint32_t)((1 - p) * 150) << 24) | 0xffffffu,
                            (int16_t)(z + 1));
    }
    hud_draw_heart_fill(l, t, s, s, level, 0xffffffffu, (int16_t)(z + 1));
    ui_draw_sprite(UI_SPRITE_HEART_RING, l, t, s, s, 0xffffffffu, (int16_t)(z + 2));
}
