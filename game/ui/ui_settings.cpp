// The settings window (volumes, language, close and, during a run, abort) and the abort confirmation
// it turns into. Rebuilt every frame while open; one focus index drives keyboard navigation.
#include <cmath>
#include <cstdio>

#include "engine/core/input.h"
#include "game/ui/i18n_catalog.h"
#include "game/ui/hud.h"
#include "game/ui/ui_runtime.h"

namespace {

// What the window remembers between frames while everything else is rebuilt: which control has
// focus, the UI frame that last built it, and whether the abort confirmation is shown in place of
// the settings.
struct ui_settings_window_t {
    // In the settings view 0 is music, 1 sounds, 2 Russian, 3 English, then 4 abort and 5 close,
    // or 4 close when abort is not allowed. In the confirmation 0 is cancel and 1 confirm.
    int32_t focus;
    uint32_t built_frame;
    uint8_t abort_mode;
};

ui_settings_window_t s_window;

// The element ids whose kept state ui_close_modals removes. They must match the ids passed in
// ui_settings_modal, so a control added there needs its id here too.
const char* const k_state_ids[] = {"abort/cancel", "abort/confirm", "settings/music", "settings/sounds",
                                   "settings/ru", "settings/en", "settings/close", "settings/abort"};

// Opens a fixed-size row and leaves it open: the caller adds the children and must then call
// ov_ui_close.
void open_row(float w, float h, uint16_t gap, uint8_t direction, uint8_t align_x) {
    ov_lay_element_decl_t d = {};
    d.layout.sizing.width = ov_lay_fixed(w);
    d.layout.sizing.height = ov_lay_fixed(h);
    d.layout.child_gap = gap;
    d.layout.direction = direction;
    d.layout.align_x = align_x;
    d.layout.align_y = OV_LAY_ALIGN_Y_CENTER;
    ov_ui_open();
    ov_ui_configure(&d);
}

void row_text(const char* text, float size) {
    ov_ui_text_desc_t t = {};
    t.size = ui_font_size(size);
    t.color = 0xffffffffu - 1u;
    t.wrap = OV_LAY_WRAP_NONE;
    ov_ui_text(ui_current_context(), ov_ui_draw_info(4, nullptr), text, &t);
}

// The fixed 150 width lines up what follows the label, so the sliders and the language buttons
// start at the same x.
void label_box(const char* text) {
    open_row(150, 64, 0, OV_LAY_LEFT_TO_RIGHT, OV_LAY_ALIGN_X_LEFT);
    row_text(text, 25);
    ov_ui_close();
}

void text_row(const char* text, float h, float size) {
    open_row(564, h, 0, OV_LAY_LEFT_TO_RIGHT, OV_LAY_ALIGN_X_CENTER);
    row_text(text, size);
    ov_ui_close();
}

}  // namespace

void ui_modal_title(const char* text, float row_h, float size) { text_row(text, row_h, size); }

void ui_slider_style(ov_ui_slider_style_t* style, float track_w, float track_h, float thumb, uint32_t track_tint,
                     int16_t margin_y) {
    // Defaults are loaded first, so look fields not set below keep the engine's values.
    ov_ui_slider_style_default(style);
    ov_ui_slider_look_t look = style->normal;
    look.track = g_ui_sprites[UI_SPRITE_PANEL];
    look.fill = g_ui_sprites[UI_SPRITE_PANEL];
    look.thumb = g_ui_sprites[UI_SPRITE_DOT];
    look.track_tint = track_tint;
    look.fill_tint = 0xff9a5cffu;
    look.thumb_tint = 0xffffffffu;
    // One look for all four states, so the slider does not change under the pointer or while
    // dragged.
    style->normal = style->hover = style->active = style->disabled = look;
    style->track_w = track_w, style->track_h = track_h;
    style->thumb_w = style->thumb_h = thumb;
    style->rate = 12;
    style->margins = {0, 0, margin_y, margin_y};
}

// Left and right move the value by 0.05 while focused, and the pointer moves it through the engine
// slider. A key step is reported as a change even when the clamp holds the value at 0 or 1.
bool ui_percent_slider(const char* id, const char* label, float* value, uint8_t focused) {
    bool changed = false;
    if (focused && (g_ui_nav.left || g_ui_nav.right)) {
        // Right wins when both keys are down. From 0.98 a step right gives 1.03, which the clamp
        // brings to 1.
        float v = *value + (g_ui_nav.right || !g_ui_nav.left ? 0.05f : -0.05f);
        *value = fminf(fmaxf(v, 0.0f), 1.0f);
        changed = true;
    }
    ov_lay_element_decl_t d = {};
    // 564 is the 600 panel less its padding of 18 on both sides. Label 150, track 306 and two gaps
    // of 16 leave 76 for the percentage.
    d.layout.sizing.width = ov_lay_fixed(564);
    d.layout.sizing.height = ov_lay_fixed(64);
    d.layout.child_gap = 16;
    d.layout.direction = OV_LAY_LEFT_TO_RIGHT;
    d.layout.align_y = OV_LAY_ALIGN_Y_CENTER;
    d.border.color = ov_ui_color(focused ? 0xffcfecffu : 0x00000000u);
    if (focused) d.border.width = {2, 2, 2, 2, 0};
    d.user_data = ov_ui_draw_info(1, nullptr);
    ov_ui_open();
    ov_ui_configure(&d);
    label_box(label);

    ov_ui_slider_style_t style;
    // A 14 high track with margins of 25 above and below takes the pointer over the full 64 of the
    // row.
    ui_slider_style(&style, 306, 14, 40, 0xff1e1425u, 25);
    ov_lay_element_decl_t sd = {};
    sd.layout.sizing.width = ov_lay_fixed(306);
    sd.layout.sizing.height = ov_lay_fixed(64);
    if (ov_ui_slider_float(ui_current_context(), ov_ui_draw_info(2, nullptr), 0, ov_ui_id(id), nullptr, value, 0.0f, 1.0f, 0.0f, &style,
                           &sd, 1))
        changed = true;

    char percent[16];
    // Read after the slider has run, so the number shows this frame's value.
    snprintf(percent, sizeof percent, "%d%%", (int)lroundf(*value * 100.0f));
    row_text(percent, 23);
    ov_ui_close();
    return changed;
}

ui_settings_state_t ui_settings_modal(const ui_settings_state_t* in) {
    ui_settings_state_t out = *in;
    out.changed = out.closed = out.abort_confirmed = 0;
    // A gap in the frame numbers means the window was just opened, so focus goes back to the first
    // control. The zero test covers a window not built yet: at frame 1, 0 + 1 would otherwise pass
    // for an unbroken run.
    if (s_window.built_frame + 1 != g_ui_frame.frame || s_window.built_frame == 0) s_window.focus = 0;
    s_window.built_frame = g_ui_frame.frame;
    g_ui_window_frame = g_ui_frame.frame;
    uint8_t saved_menu = g_ui_frame.menu_mode;
    // In menu mode ui_font_size returns sizes unchanged, which the fixed rows here are laid out
    // for. The caller's mode is put back before returning.
    g_ui_frame.menu_mode = 1;

    int32_t n = s_window.abort_mode ? 2 : 5 + (in->abort_allowed ? 1 : 0);
    // A reference, so the focus changes below, including those after the modal ends, are kept for
    // the next frame.
    int32_t& focus = s_window.focus;
    if (ov_input_key_pressed(OV_KEY_TAB)) {
        bool shift = ov_input_key_down(OV_KEY_LSHIFT) || ov_input_key_down(OV_KEY_RSHIFT);
        // Stepping back adds n - 1 so the remainder stays non-negative: with n = 6, focus 0 goes
        // to 5.
        focus = (focus + (shift ? n - 1 : 1)) % n;
    }
    if (g_ui_nav.up) focus = (focus + n - 1) % n;
    if (g_ui_nav.down) focus = (focus + 1) % n;
    // Sideways keys move focus between buttons that share a row. On the sliders, 0 and 1, focus
    // stays put and ui_percent_slider uses the same keys for the value.
    if (g_ui_nav.left || g_ui_nav.right) {
        if (s_window.abort_mode)
            focus = g_ui_nav.right ? 1 : 0;
        else if (focus == 2 || focus == 3)
            focus = g_ui_nav.right ? 3 : 2;
    }

    ov_ui_context_t* ctx = ui_current_context();
    // The two views have separate ids, so the context keeps their popup state apart.
    const char* window = s_window.abort_mode ? "abort/window" : "settings/window";
    ov_ui_modal_style_t style;
    ov_ui_modal_style_default(&style);
    style.rate = 0;
    style.backdrop_opacity = 0.76f;
    style.backdrop_color = 0xff100814u;
    style.flags = 0;
    ov_ui_modal_result_t modal;
    ov_ui_modal_begin(&modal, ctx, ov_ui_id(window), &style, 1);
    // The back key and the engine's own close request are treated alike: they close the settings
    // view, but in the confirmation they lead back to it.
    bool close_request = modal.close_requested || g_ui_nav.back;

    ov_lay_element_decl_t d = {};
    // The modal itself holds the window's id; the panel inside goes unnamed.
    d.layout.sizing.width = ov_lay_fixed(600);
    d.layout.sizing.height = ov_lay_fixed(600);
    d.layout.padding = {18, 18, 18, 18};
    d.layout.child_gap = 12;
    d.layout.direction = OV_LAY_TOP_TO_BOTTOM;
    d.background_color = ov_ui_color(0xff2b1c3bu);
    d.corner_radius = {20, 20, 20, 20};
    d.user_data = ov_ui_draw_info(1, nullptr);
    ov_ui_open();
    ov_ui_configure(&d);

    bool enter_abort = false, leave_abort = false;
    if (!s_window.abort_mode) {
        ui_modal_title(i18n_settings_title(), 48, 34);
        if (ui_percent_slider("settings/music", i18n_settings_music(), &out.music_volume, focus == 0)) {
            out.changed = 1;
            // Using a control with the pointer moves focus to it, so the keys carry on from there.
            focus = 0;
        }
        if (ui_percent_slider("settings/sounds", i18n_settings_sounds(), &out.sound_volume, focus == 1)) {
            out.changed = 1;
            focus = 1;
        }
        // Label 150, two buttons of 191 and two gaps of 16 fill the 564 exactly.
        open_row(564, 64, 16, OV_LAY_LEFT_TO_RIGHT, OV_LAY_ALIGN_X_LEFT);
        label_box(i18n_settings_language());
        if (ui_toggle_button("settings/ru", i18n_settings_russian(), 191, 64, 23, focus == 2, in->language == 0, 0)) {
            focus = 2;
            out.language = 0;
            // The button also reports a press on the language already in use, which must not count
            // as a change.
            if (in->language != 0) out.changed = 1;
        }
        if (ui_toggle_button("settings/en", i18n_settings_english(), 191, 64, 23, focus == 3, in->language == 1, 0)) {
            focus = 3;
            out.language = 1;
            if (in->language != 1) out.changed = 1;
        }
        ov_ui_close();
        bool abort_pressed = false;
        if (in->abort_allowed) {
            abort_pressed = ui_toggle_button("settings/abort", i18n_settings_abort(), 564, 64, 25, focus == 4, 0, 1);
            // An empty row that sets abort apart from close: with the gaps of 12 around it, they
            // stand 34 apart.
            open_row(564, 10, 0, OV_LAY_LEFT_TO_RIGHT, OV_LAY_ALIGN_X_LEFT);
            ov_ui_close();
        }
        // Close takes the last index, after abort when that is shown, so focus follows the order
        // on screen.
        int32_t close_index = in->abort_allowed ? 5 : 4;
        bool close = ui_toggle_button("settings/close", i18n_settings_close(), 564, 64, 25, focus == close_index, 1, 0);
        out.closed = close || close_request;
        // Closing wins over abort when both come in one frame.
        enter_abort = abort_pressed && !out.closed;
    } else {
        ui_modal_title(i18n_settings_abort_title(), 48, 34);
        text_row(i18n_settings_abort_reward(), 32, 23);
        text_row(i18n_settings_abort_trophy(), 32, 23);
        open_row(564, 64, 12, OV_LAY_LEFT_TO_RIGHT, OV_LAY_ALIGN_X_LEFT);
        bool cancel =
            ui_toggle_button("abort/cancel", i18n_settings_abort_cancel(), 276, 64, 25, focus == 0, 1, 0);
        bool confirm =
            ui_toggle_button("abort/confirm", i18n_settings_abort_confirm(), 276, 64, 25, focus == 1, 0, 1);
        ov_ui_close();
        // Cancel and back win over confirm, so a frame with both keeps the run going.
        out.abort_confirmed = confirm && !close_request && !cancel;
        leave_abort = close_request || cancel;
    }
    ov_ui_close();
    ov_ui_modal_end(ctx);

    // The view is switched after the modal has ended, so a frame is built wholly as one view.
    // Focus starts on cancel, so an accept without moving does not abort.
    if (enter_abort) {
        s_window.abort_mode = 1;
        focus = 0;
    }
    if (leave_abort) {
        // Drops the confirmation's popup and button state so that it opens afresh next time, and
        // returns focus to the abort button.
        ov_ui_popup_reset(ctx, ov_ui_id("abort/window"));
        ov_ui_state_remove(ctx, ov_ui_id("abort/cancel"));
        ov_ui_state_remove(ctx, ov_ui_id("abort/confirm"));
        s_window.abort_mode = 0;
        focus = 4;
    }
    g_ui_frame.menu_mode = saved_menu;
    return out;
}

// Forgets both views, so the next opening starts in the settings view. Does nothing without a
// screen context.
void ui_close_modals(void) {
    ov_ui_context_t* ctx = ui_screen_context();
    if (!ctx) return;
    ov_ui_popup_reset(ctx, ov_ui_id("settings/window"));
    ov_ui_popup_reset(ctx, ov_ui_id("abort/window"));
    for (const char* id : k_state_ids) ov_ui_state_remove(ctx, ov_ui_id(id));
    s_window.abort_mode = 0;
    // Zero makes the next ui_settings_modal reset focus even if it runs in the very next frame.
    s_window.built_frame = 0;
}
