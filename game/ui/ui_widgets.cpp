// Immediate-mode primitives every screen and the HUD draw through: each is one element of the current
// UI context floating at canvas coordinates. Also the round top-bar buttons, their placement, menu
// focus stepping, world-to-canvas projection and the text pickers for hints and prompts.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/ui/ui_services.h"
#include "game/ui/i18n.h"
#include "game/ui/i18n_catalog.h"
#include "game/ui/ui_runtime.h"

namespace {

// Set through ui_set_key_badges and read by ui_round_button. Starts at 0, so no badges are drawn
// until it is set.
uint8_t s_key_badges;

// A floating element at (x, y) as the current drawing mode places it.
void place(ov_lay_element_decl_t* d, float x, float y, float w, float h, int16_t z, uint8_t attach) {
    // A zero size is left unset. Text passes 0 for both so that its element takes the size of the
    // text, which the anchor is then applied to.
    if (w > 0) d->layout.sizing.width = ov_lay_fixed(w);
    if (h > 0) d->layout.sizing.height = ov_lay_fixed(h);
    d->floating.offset = {x, y};
    d->floating.attach_element = attach;
    d->floating.attach_parent = OV_LAY_ATTACH_LEFT_TOP;
    d->floating.z_index = z;
    if (g_ui_frame.in_world_widget) {
        d->floating.attach_to = OV_LAY_ATTACH_TO_PARENT;
        // World widgets keep just the last digit of z, moved into the widget's own band: with a
        // band of 100, layers 40, 41 and 42 become 100, 101 and 102. Layers within one widget
        // should therefore stay inside the same ten, since 39 would land above 40.
        d->floating.z_index = (int16_t)(z % 10 + g_ui_frame.world_band);
    } else if (g_ui_frame.clip_to_parent) {
        d->floating.attach_to = OV_LAY_ATTACH_TO_PARENT;
        d->floating.clip_to = OV_LAY_CLIP_TO_ATTACHED_PARENT;
    } else {
        d->floating.attach_to = OV_LAY_ATTACH_TO_ROOT;
        // Drawn elements let the pointer through to buttons beneath them. ui_button_ex sets
        // capture after calling place for that reason.
        d->floating.pointer_capture_mode = OV_LAY_POINTER_PASSTHROUGH;
    }
}

void sprite_element(int32_t sprite, float x, float y, float w, float h, uint32_t color, int16_t z, uint8_t flip,
                    ov_ui_draw_info_t* info, float inset_scale) {
    // Nothing is drawn until the sprite is ready, so callers need not test for it.
    if (!ui_sprite_ready(sprite)) return;
    ov_lay_element_decl_t d = {};
    place(&d, x, y, w, h, z, OV_LAY_ATTACH_LEFT_TOP);
    ov_ui_image_desc_t desc = {};
    desc.color = color;
    desc.pivot_x = desc.pivot_y = 0.5f;
    desc.inset_scale = inset_scale;
    desc.flip = flip;
    desc.flags = 2;
    ov_ui_image(ui_current_context(), info, &g_ui_sprites[sprite], &desc, &d);
}

bool press_result(bool clicked, uint8_t focused, uint8_t enabled) {
    // A disabled button reports nothing, whether clicked or focused. Accept holds for the whole
    // frame, so two enabled buttons passed as focused would both report a press: focus should be
    // on one at a time.
    if (!enabled) return false;
    return clicked || (focused && g_ui_nav.accept);
}

// tint 0xFFFFFFFF draws no background.
ov_ui_button_style_t empty_skin(uint32_t tint = 0xFFFFFFFFu) {
    ov_ui_button_style_t s = {};
    ov_ui_button_look_t look = {};
    look.tint = tint;
    look.scale = 1.0f;
    look.opacity = 1.0f;
    // The same look in all states, so the engine adds no hover or press effect. Callers that want
    // one draw it themselves, as ui_big_button does.
    s.normal = s.hover = s.pressed = s.disabled = look;
    s.inset_scale = 1.0f;
    return s;
}

}  // namespace

// Outside menus, text is kept at 20 framebuffer pixels or more. At scale 0.5 the floor is 40
// canvas units, so size 28 becomes 40; at scale 1 it stays 28. A scale that is not positive leaves
// the size alone.
float ui_font_size(float size) {
    if (g_ui_frame.menu_mode || !(g_ui_frame.scale > 0)) return size;
    return fmaxf(size, 20.0f / g_ui_frame.scale);
}

// Gives both width and height, in canvas units, at the size ui_font_size really draws. Both are 0
// for null text or before the font's ready bit is set.
ui_size_t ui_text_width(const char* text, float size) {
    if (!(ui_ready_bits() & 2) || !text) return {0, 0};
    ui_size_t s = {0, 0};
    ov_ui_service_font_measure(ui_font(), text, strlen(text), ui_font_size(size), 0.0f, &s.w, &s.h);
    return s;
}

// Height over width, so a width times this gives the matching height: a region 200 wide and 100
// high gives 0.5. The fallback of 1 makes an unavailable sprite square.
float ui_sprite_aspect(int32_t sprite) {
    if (!ui_sprite_ready(sprite) || !ov_ui_service_resolve_sprite(&g_ui_sprites[sprite])) return 1.0f;
    uint32_t w = 0, h = 0;
    float scale = 1.0f;
    if (!ov_ui_service_atlas_region(g_ui_sprites[sprite].atlas, g_ui_sprites[sprite].region, &w, &h, &scale) || !w)
        return 1.0f;
    return (float)h / (float)w;
}

void ui_draw_sprite(int32_t sprite, float x, float y, float w, float h, uint32_t color, int16_t z) {
    sprite_element(sprite, x, y, w, h, color, z, 0, ov_ui_draw_info(2, nullptr), 1.0f);
}

void ui_draw_sprite_keyed(int32_t sprite, float x, float y, float w, float h, uint32_t color, int16_t z,
                          uint8_t batch_key) {
    sprite_element(sprite, x, y, w, h, color, z, 0, ov_ui_draw_info(batch_key, nullptr), 1.0f);
}

uint8_t ui_clip_begin(uint32_t id, float x, float y, float w, float h, int16_t z) {
    // The layout clips children only to an identified element: unnamed windows get one id each per frame.
    static uint32_t s_frame, s_count;
    // The count restarts with each frame, so the same sequence of calls gives an unnamed window
    // the same id from frame to frame.
    if (s_frame != g_ui_frame.frame) s_frame = g_ui_frame.frame, s_count = 0;
    ov_lay_element_decl_t d = {};
    place(&d, x, y, w, h, z, OV_LAY_ATTACH_LEFT_TOP);
    d.id.id = id ? id : ov_ui_id_index(s_count++, "ui/clip");
    d.floating.pointer_capture_mode = OV_LAY_POINTER_PASSTHROUGH;
    d.clip.horizontal = d.clip.vertical = 1;
    ov_ui_open();
    ov_ui_configure(&d);
    // The flag is raised only after the window itself was placed, so the window follows the outer
    // mode and what comes after it is cut by the window. Returning the old value lets windows
    // nest.
    uint8_t saved = g_ui_frame.clip_to_parent;
    g_ui_frame.clip_to_parent = 1;
    return saved;
}

void ui_clip_end(uint8_t saved) {
    // Must run once for each ui_clip_begin, with the value it returned, after the contents are
    // drawn: it also closes the element that holds them.
    g_ui_frame.clip_to_parent = saved;
    ov_ui_close();
}

void ui_draw_sprite_flipped(int32_t sprite, float x, float y, float w, float h, uint32_t color, int16_t z) {
    sprite_element(sprite, x, y, w, h, color, z, 1, ov_ui_draw_info(2, nullptr), 1.0f);
}

void ui_draw_sprite_rotated(int32_t sprite, float x, float y, float w, float h, uint32_t color, int16_t z,
                            float rotation, float scale) {
    // Tested here as well, before sprite_element does, so that no transform is made for a sprite
    // that will not be drawn.
    if (!ui_sprite_ready(sprite)) return;
    ov_ui_transform_t t = {{0, 0, 0}, {0, 0, rotation}, {scale, scale, 1.0f}};
    sprite_element(sprite, x, y, w, h, color, z, 0, ov_ui_draw_info_transform(2, nullptr, &t, 1.0f), 1.0f);
}

void ui_draw_panel(int32_t sprite, float x, float y, float w, float h, uint32_t color, int16_t z, float inset_scale) {
    // Callers may compute sizes that come out negative, such as the highlight of a narrow
    // ui_big_button, and those are dropped here. Otherwise place would leave such a size unset.
    // The negated tests refuse NaN too.
    if (!(w > 0) || !(h > 0) || !(inset_scale > 0)) return;
    sprite_element(sprite, x, y, w, h, color, z, 0, ov_ui_draw_info(1, nullptr), inset_scale);
}

void ui_draw_text_anchored(const char* text, float x, float y, float size, uint32_t color, int32_t anchor,
                           int16_t z) {
    if (!text) return;
    ov_lay_element_decl_t d = {};
    // The anchor is the point of the text that sits on (x, y). Values outside 0..8 fall back to 0.
    place(&d, x, y, 0, 0, z, (uint8_t)(anchor >= 0 && anchor <= 8 ? anchor : 0));
    ov_ui_context_t* ctx = ui_current_context();
    ov_ui_open();
    ov_ui_configure(&d);
    ov_ui_text_desc_t t = {};
    t.size = ui_font_size(size);
    t.color = color;
    t.wrap = OV_LAY_WRAP_NONE;
    t.shadow_x = t.shadow_y = 0.06f;
    t.shadow_color = 0x960e0814u;
    ov_ui_text(ctx, ov_ui_draw_info(4, nullptr), text, &t);
    ov_ui_close();
}

// y is the vertical middle of the text. align 0 puts its left edge at x, 1 its centre and 2 its
// right edge; other values count as 0.
void ui_draw_text(const char* text, float x, float y, float size, uint32_t color, int32_t align, int16_t z) {
    static const int32_t anchors[3] = {OV_LAY_ATTACH_LEFT_CENTER, OV_LAY_ATTACH_CENTER_CENTER,
                                       OV_LAY_ATTACH_RIGHT_CENTER};
    ui_draw_text_anchored(text, x, y, size, color, anchors[align >= 0 && align <= 2 ? align : 0], z);
}

void ui_draw_text_fit(const char* text, float x, float y, float size, float max_w, uint32_t color, int32_t align,
                      int16_t z) {
    float w = ui_text_width(text, size).w;
    // Width grows in proportion to size: text 300 wide at size 30 with max_w 200 is drawn at 20. A
    // max_w of 0 or less turns shrinking off.
    if (w > max_w && max_w > 0) size *= max_w / w;
    ui_draw_text(text, x, y, size, color, align, z);
}

// The result points into buf, so buf must outlive both parts. It needs at least one byte, and
// longer text is cut to fit. "New game" gives "New" in buf and returns "game".
const char* ui_text_split_first(const char* text, char* buf, size_t n) {
    snprintf(buf, n, "%s", text ? text : "");
    char* blank = strchr(buf, ' ');
    if (!blank) return nullptr;
    *blank = 0;
    return blank + 1;
}

const char* ui_text_break_two(const char* text, float size, float width, char* buf, size_t n) {
    // Text that fits returns before buf is written, so on null the caller should draw text itself
    // and not buf.
    if (ui_text_width(text, size).w <= width) return nullptr;
    // This split puts a terminator into buf. The middle split below copies text afresh, so the
    // first cut does not carry over.
    const char* rest = ui_text_split_first(text, buf, n);
    // Should the first blank leave a line wider than the box, the middle blank is the least change.
    if (rest && (ui_text_width(buf, size).w > width || ui_text_width(rest, size).w > width))
        rest = ui_text_split_middle(text, buf, n);
    return rest;
}

const char* ui_text_split_middle(const char* text, char* buf, size_t n) {
    snprintf(buf, n, "%s", text ? text : "");
    // best starts at len, above any possible distance, and cut 0 stands for no blank found, since
    // the scan starts at 1.
    size_t len = strlen(buf), half = len / 2, cut = 0, best = len;
    // Stops short of both ends so neither part is empty. Writing i + 1 < len, not i < len - 1,
    // keeps an empty text from wrapping the unsigned subtraction.
    for (size_t i = 1; i + 1 < len; i++) {
        size_t d = i > half ? i - half : half - i;
        // In "one two three" len is 13 and half 6: the blank at 3 is 3 away, the one at 7 is 1
        // away, so the cut falls at 7 and gives "one two" and "three". On a tie the earlier blank
        // stays. Positions count bytes, not letters.
        if (buf[i] == ' ' && d < best) cut = i, best = d;
    }
    if (!cut) return nullptr;
    buf[cut] = 0;
    return buf + cut + 1;
}

void ui_draw_text_top(const char* text, float x, float y, float size, uint32_t color, int32_t align, int16_t z) {
    static const int32_t anchors[3] = {OV_LAY_ATTACH_LEFT_TOP, OV_LAY_ATTACH_CENTER_TOP, OV_LAY_ATTACH_RIGHT_TOP};
    ui_draw_text_anchored(text, x, y, size, color, anchors[align >= 0 && align <= 2 ? align : 0], z);
}

// Declares just an area that takes the pointer, with no visible background; the caller draws the
// button's look. Margins widen the area that reacts without moving the element.
bool ui_button_ex(const char* id, float x, float y, float w, float h, uint8_t focused, uint8_t enabled, int16_t z,
                  const ov_ui_hit_margin_t* margins) {
    ov_lay_element_decl_t d = {};
    place(&d, x, y, w, h, z, OV_LAY_ATTACH_LEFT_TOP);
    d.floating.pointer_capture_mode = OV_LAY_POINTER_CAPTURE;
    ov_ui_button_style_t skin = empty_skin();
    if (margins) skin.margins = *margins;
    bool clicked = ov_ui_button(ui_current_context(), nullptr, ov_ui_id(id), &skin, &d, enabled, nullptr);
    return press_result(clicked, focused, enabled);
}

bool ui_button(const char* id, float x, float y, float w, float h, uint8_t focused, uint8_t enabled, int16_t z) {
    return ui_button_ex(id, x, y, w, h, focused, enabled, z, nullptr);
}

// ui_big_button asks this before declaring its button for the frame, so the answer rests on what
// the context already holds for the id.
bool ui_is_hovered(const char* id) {
    ov_ui_context_t* ctx = ui_current_context();
    if (!ctx) return false;
    ov_ui_pointer_state_t s;
    ov_ui_pointer_query(&s, ctx, ov_ui_id(id));
    return s.hovered;
}

int32_t ui_focus_step(int32_t i, int32_t n, uint8_t horizontal) {
    // Also keeps the remainders below from dividing by zero.
    if (n <= 0) return 0;
    uint8_t back = horizontal ? g_ui_nav.left : g_ui_nav.up;
    uint8_t next = horizontal ? g_ui_nav.right : g_ui_nav.down;
    // Steps wrap at both ends: with n = 4, back from 0 gives 3. Both keys together cancel out.
    if (back) i = (i + n - 1) % n;
    if (next) i = (i + 1) % n;
    // Brings in an index left over from a longer list: 5 in a list of 3 becomes 2. Negative values
    // become 0.
    return i < 0 ? 0 : i % n;
}

bool ui_project_to_screen(const float m[16], const float p[3], float* out_x, float* out_y) {
    float w = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
    // Points behind the camera or almost on its plane are refused before the division, and the
    // outputs stay unwritten, so callers must check the result.
    if (w < 0.05f) return false;
    // The matrix is column-major. After the division, -1..1 spans the canvas, and y is flipped
    // because canvas y runs downwards: on 1672 x 941, (0.5, 0.5) lands at (1254, 235.25). Points
    // out of view give positions off the canvas.
    float cx = (m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12]) / w;
    float cy = (m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13]) / w;
    *out_x = (cx * 0.5f + 0.5f) * g_ui_frame.canvas_w;
    *out_y = (0.5f - cy * 0.5f) * g_ui_frame.canvas_h;
    return true;
}

void ui_draw_focus_frame(float x, float y, float w, float h, float e, uint32_t color, int16_t z) {
    // A dark ring 4 units out separates the coloured one, 10 units out, from what it surrounds.
    // The frame thus needs 10 free units on all sides.
    ui_draw_panel(UI_SPRITE_SLOT_RING, x - 4, y - 4, w + 8, h + 8, 0xf012081cu, z, e);
    ui_draw_panel(UI_SPRITE_SLOT_RING, x - 10, y - 10, w + 20, h + 20, color, z, 1.05f * e);
}

bool ui_big_button(const char* id, const char* label, float x, float y, float w, float h, uint32_t color,
                   uint8_t focused, uint8_t enabled, int16_t z) {
    bool hovered = ui_is_hovered(id);
    // A focused or hovered button is drawn 4% larger about its centre: 200 x 100 becomes 208 x
    // 104, moved by (-4, -2). The area that reacts keeps the plain size, so growing does not alter
    // what counts as hovered.
    float g = enabled && (focused || hovered) ? 0.04f : 0.0f;
    if (!enabled) color = 0xff6e6478u;
    float gx = x - g * w / 2, gy = y - g * h / 2, gw = w * (1 + g), gh = h * (1 + g);
    float k = h / 48.0f;
    // Shadow, face and highlight share z and are declared back to front. The label takes z + 1 and
    // the pointer area z + 2, so the button uses three layers.
    ui_draw_panel(UI_SPRITE_PANEL, gx, gy + 6, gw, gh, 0x78180c28u, z, k);
    ui_draw_panel(UI_SPRITE_PANEL, gx, gy, gw, gh, color, z, k);
    ui_draw_panel(UI_SPRITE_PANEL, gx + 0.18f * h, gy + 0.08f * h, gw - 0.36f * h, 0.42f * h, 0x2effffffu, z, k / 2);
    if (focused && enabled) {
        ui_draw_panel(UI_SPRITE_SLOT_RING, gx - 4, gy - 4, gw + 8, gh + 8, 0xf012081cu, z, 0.8f * k);
        ui_draw_panel(UI_SPRITE_SLOT_RING, gx - 10, gy - 10, gw + 20, gh + 20, 0xffffffffu, z, 0.84f * k);
    }
    ui_draw_text(label, x + w / 2, y + h / 2, 0.6f * h, 0xffffffffu, 1, (int16_t)(z + 1));
    return ui_button(id, x, y, w, h, focused, enabled, (int16_t)(z + 2));
}

void ui_draw_hint_pill(uint32_t bit, float x, float y, float alpha, int16_t z) {
    if (!(alpha > 0)) return;
    const char* text = ui_hint_text(bit);
    // The clamp keeps the value within the top byte it is shifted into below.
    uint32_t a = (uint32_t)(fminf(alpha, 1.0f) * 255.0f);
    // The height goes through ui_font_size so the pill grows with its text: 46 normally, but 58 at
    // scale 0.5, where size 28 is raised to 40.
    float w = ui_text_width(text, 28).w + 36, h = ui_font_size(28) + 18;
    // The panel fades with the text but stays a little clearer: alpha 1 gives 220 of 255, and
    // alpha 0.5 gives 127 for the text and 109 for the panel.
    uint32_t panel = ((a * 220 / 255) << 24) | 0x160c1eu;
    ui_draw_panel(UI_SPRITE_PANEL, x - w / 2, y - h / 2, w, h, panel, z, 0.5f);
    ui_draw_text(text, x, y, 28, (a << 24) | 0xffffffu, 1, (int16_t)(z + 1));
}

float ui_draw_key_badge(const char* key, float x, float y, float h, int16_t z) {
    // Never narrower than high, so a single letter gets a square badge and longer names widen it.
    // ui_round_button repeats this formula to place the badge, so the two must change together.
    float w = fmaxf(ui_text_width(key, 0.56f * h).w + h / 2, h);
    ui_draw_panel(UI_SPRITE_PANEL, x - w / 2, y - h / 2, w, h, 0xffeee8f6u, z, h / 100);
    ui_draw_panel(UI_SPRITE_PANEL, x - w / 2, y + h / 2 - 0.14f * h, w, 0.14f * h, 0xff806e96u, z, h / 400);
    ui_draw_text(key, x, y - 0.03f * h, 0.56f * h, 0xff301e4au, 1, (int16_t)(z + 1));
    return w;
}

// Unlike ui_button, this one is not floating: the open parent row places it. active changes only
// the colour, and a press is reported whether it is set or not, so callers compare with the
// current value themselves.
bool ui_toggle_button(const char* id, const char* label, float w, float h, float font_size, uint8_t focused,
                      uint8_t active, uint8_t danger) {
    ov_lay_element_decl_t d = {};
    d.layout.sizing.width = ov_lay_fixed(w);
    d.layout.sizing.height = ov_lay_fixed(h);
    d.layout.align_x = OV_LAY_ALIGN_X_CENTER;
    d.layout.align_y = OV_LAY_ALIGN_Y_CENTER;
    float r = 0.18f * h;
    d.corner_radius = {r, r, r, r};
    // danger takes precedence over active.
    uint32_t bg = danger ? 0xff342cb8u : (active ? 0xff6936bbu : 0xff4e365fu);
    uint16_t bw = focused ? 3 : 1;
    d.border.color = ov_ui_color(focused ? 0xffcfecffu : 0xff6a5384u);
    d.border.width = {bw, bw, bw, bw, 0};
    ov_ui_context_t* ctx = ui_current_context();
    // The button paints its look's tint as the element's background.
    ov_ui_button_style_t skin = empty_skin(bg);
    // The label must be added between begin and end to become the button's child and be centred in
    // it.
    ov_ui_button_begin(ctx, ov_ui_draw_info(1, nullptr), ov_ui_id(id), &skin, &d, 1, nullptr);
    ov_ui_text_desc_t t = {};
    t.size = ui_font_size(font_size);
    t.color = 0xffffffffu - 1u;
    t.wrap = OV_LAY_WRAP_NONE;
    ov_ui_text(ctx, ov_ui_draw_info(4, nullptr), label, &t);
    bool clicked = ov_ui_button_end(ctx);
    return press_result(clicked, focused, 1);
}

void hud_settings_button_rect(ui_rect_t* out) {
    ui_window_metrics_t m;
    ui_get_window_metrics(&m);
    // Framebuffer pixels per window point. The floor of 1 avoids dividing by zero for a window
    // without size.
    float rx = m.framebuffer_width / fmaxf(m.window_width, 1.0f);
    float ry = m.framebuffer_height / fmaxf(m.window_height, 1.0f);
    // Works in points and converts at the end. A 1280 x 720 window with a 2560 x 1440 framebuffer
    // and no safe insets gives a button of 128 x 128 pixels at (2404, 24).
    float s = m.window_width < 1000 || m.window_height < 600 ? 52.0f : 64.0f;
    *out = {rx * (m.window_width - m.safe_right - 14 - s), ry * (m.safe_top + 12), rx * s, ry * s};
}

void ui_howto_button_rect(ui_rect_t* out, const ui_rect_t* settings, uint8_t touch_shown) {
    ui_window_metrics_t m;
    ui_get_window_metrics(&m);
    float rx = m.framebuffer_width / fmaxf(m.window_width, 1.0f);
    float ry = m.framebuffer_height / fmaxf(m.window_height, 1.0f);
    *out = *settings;
    // With touch controls shown and under 340 points of usable height, the button goes to the left
    // of the settings button. Otherwise it goes below with a gap of 8 points.
    if (touch_shown && m.touch_layout && m.window_height - m.safe_top - m.safe_bottom < 340)
        out->x -= 134 * rx;
    else
        out->y += settings->h + 8 * ry;
}

// Grows a framebuffer rectangle to at least 44 x 44 window points on a touch layout and returns it
// unchanged elsewhere. It concerns the area that reacts, not what is drawn.
ui_rect_t ui_safe_rect(ui_rect_t rect) {
    ui_window_metrics_t m;
    ui_get_window_metrics(&m);
    if (!m.touch_layout) return rect;
    float rx = m.framebuffer_width / fmaxf(m.window_width, 1.0f);
    float ry = m.framebuffer_height / fmaxf(m.window_height, 1.0f);
    // Before a frame has set its scale, the current canvas layout supplies one.
    float unit = g_ui_frame.scale > 0 ? g_ui_frame.scale : ui_canvas_layout().scale;
    float min_w = 44 * rx, min_h = 44 * ry;
    // Growth per side is rounded up to whole canvas units, since ui_round_button turns it into
    // integer margins. A 30 pixel width with a 44 pixel minimum and unit 0.8 needs 7 per side,
    // rounded up to 9 units or 7.2 pixels, giving 44.4.
    float gx = rect.w < min_w ? ceilf((min_w - rect.w) / 2 / unit) * unit : 0.0f;
    float gy = rect.h < min_h ? ceilf((min_h - rect.h) / 2 / unit) * unit : 0.0f;
    ui_rect_t r = {rect.x - gx, rect.y - gy, rect.w + 2 * gx, rect.h + 2 * gy};
    // Near a border the rectangle is shifted inwards, not shrunk, so one side may end up with more
    // margin than the other. If it is larger than the framebuffer it starts at 0.
    r.x = fminf(fmaxf(r.x, 0.0f), fmaxf(m.framebuffer_width - r.w, 0.0f));
    r.y = fminf(fmaxf(r.y, 0.0f), fmaxf(m.framebuffer_height - r.h, 0.0f));
    return r;
}

bool ui_round_button(const char* id, int32_t sprite, const char* key, uint8_t focused, ui_rect_t rect) {
    const ui_frame_t& f = g_ui_frame;
    // rect comes in framebuffer pixels, while drawing uses canvas units: at scale 0.5 with a
    // margin of 10, pixel 110 is unit 200. The frame must already have its scale, as it is divided
    // by here.
    float x = (rect.x - f.margin_x) / f.scale, y = (rect.y - f.margin_y) / f.scale;
    float w = rect.w / f.scale, h = rect.h / f.scale;
    float k = 0.6f * w / 64;
    ui_draw_panel(UI_SPRITE_PANEL, x, y, w, h, 0xec221434u, 40, k);
    float s = 0.52f * w;
    ui_draw_sprite(sprite, x + (w - s) / 2, y + (h - s) / 2, s, s, 0xffdff0ffu, 41);
    if (focused) ui_draw_focus_frame(x, y, w, h, k, 0xffffffffu, 40);
    ui_window_metrics_t m;
    ui_get_window_metrics(&m);
    if (s_key_badges && !m.touch_layout) {
        float bh = 0.62f * h;
        // The badge is drawn about its centre, so its width is worked out first to put its right
        // edge 10 units left of the button.
        float bw = fmaxf(ui_text_width(key, 0.56f * bh).w + bh / 2, bh);
        ui_draw_key_badge(key, x - 10 - fmaxf(bw, bh) / 2, y + h / 2, bh, 41);
    }
    ui_rect_t safe = ui_safe_rect(rect);
    // What ui_safe_rect added on each side, in canvas units rounded up. Without a touch layout the
    // two rectangles are equal and the margins are 0.
    ov_ui_hit_margin_t margins = {(int16_t)ceilf((rect.x - safe.x) / f.scale),
                                  (int16_t)ceilf((safe.x + safe.w - rect.x - rect.w) / f.scale),
                                  (int16_t)ceilf((rect.y - safe.y) / f.scale),
                                  (int16_t)ceilf((safe.y + safe.h - rect.y - rect.h) / f.scale)};
    return ui_button_ex(id, x, y, w, h, focused, 1, 42, &margins);
}

bool ui_settings_button(ui_rect_t rect, uint8_t focused) {
    // "Esc" is just the badge's label; the key itself is not read here.
    return ui_round_button("settings/open", UI_SPRITE_SETTINGS_GEAR, "Esc", focused, rect);
}

bool ui_settings_button_hud(uint8_t focused) {
    ui_rect_t r;
    hud_settings_button_rect(&r);
    return ui_settings_button(r, focused);
}

// Passed as unfocused, so accept does not trigger it and it answers to clicks alone.
bool ui_howto_button(ui_rect_t rect) { return ui_round_button("howto/open", UI_SPRITE_QUESTION, "H", 0, rect); }

void ui_set_key_badges(uint8_t shown) { s_key_badges = shown; }

const char* ui_game_title(void) { return i18n_text(I18N_ROW_GAME_TITLE); }

// Takes a single bit: a combination such as 3 matches no case and gives an empty string.
const char* ui_hint_text(uint32_t bit) {
    switch (bit) {
    case 1: return i18n_hint_clearance();
    case 2: return i18n_hint_bag_full();
    case 4: return i18n_hint_half_reward();
    case 8: return i18n_hint_heart_low();
    default: return "";
    }
}

const char* ui_prompt_text(int32_t kind) {
    typedef const char* (*text_fn)(void);
    // Indexed by prompt kind, so the order must follow the kind numbers. Entry 0 is null and is
    // kept from being called by the range check below.
    static const text_fn texts[10] = {nullptr, i18n_prompt_take, i18n_prompt_put, i18n_prompt_deposit,
                                      i18n_prompt_carry, i18n_prompt_hide, i18n_prompt_leave,
                                      i18n_prompt_lift_blocked, i18n_prompt_one_way, i18n_prompt_break_glass};
    if (kind < 1 || kind > 9) return "";
    return texts[kind]();
}
