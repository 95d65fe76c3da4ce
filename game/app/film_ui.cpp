// The film's UI calls. Panels and rectangles are laid out with the engine UI layer in the current
// UI context, since no game widget clips an image to a floating rectangle; texts and sprites use the
// game UI's primitives.
#include "game/app/film_ui.h"

#include <cstring>

#include "engine/ui/ui.h"
#include "game/app/game_input.h"
#include "game/ui/ui_runtime.h"

// Batch keys of the UI draw pass: panels and fills 1, images 2.
enum { FILM_KEY_FILL = 1, FILM_KEY_IMAGE = 2 };

// The film hands over no navigation input: null stands where the flow's UI driver passes what it
// read from the keys.
bool film_ui_begin(float dt) { return ui_frame_begin(dt, nullptr); }

void film_ui_end(void) { ui_frame_end(); }

void film_ui_canvas_origin(float* x, float* y) {
    ui_canvas_t layout = ui_canvas_layout();
    *x = layout.ref_x;
    *y = layout.ref_y;
}

bool film_ui_touch_shown(void) { return input_touch_state()->visible != 0; }

// Zeroing the declaration first leaves each option not named here at zero. The offset counts from
// whatever attach names, the root or the parent element. The layer is cut to 16 bits, so it must
// fit -32768..32767.
static ov_lay_element_decl_t film_ui_floating(float x, float y, float w, float h, int32_t layer, uint8_t attach) {
    ov_lay_element_decl_t d;
    memset(&d, 0, sizeof d);
    d.layout.sizing.width = ov_lay_fixed(w);
    d.layout.sizing.height = ov_lay_fixed(h);
    d.floating.attach_to = attach;
    d.floating.offset = {x, y};
    d.floating.z_index = (int16_t)layer;
    return d;
}

void film_ui_clipped_image(uint32_t index, float x, float y, float w, float h, int32_t layer, float alpha,
                           ov_atlas_ref_t* image, float ix, float iy, float iw, float ih) {
    ov_ui_context_t* ctx = ov_ui_current_context();
    // Without a current UI context there is nothing to lay out in, so the call draws nothing.
    if (!ctx) return;
    static const char k_name[] = "StartupFilmGate";
    ov_lay_element_decl_t clip = film_ui_floating(x, y, w, h, layer, OV_LAY_ATTACH_TO_ROOT);
    // The length leaves out the terminator, 15 for this name. Mixing in index gives each gate its
    // own id, so several can stand in one frame.
    clip.id = ov_lay_hash_string({(int32_t)(sizeof k_name - 1), k_name}, index, 0);
    clip.clip.horizontal = clip.clip.vertical = 1;
    if (alpha < 1.0f) {
        // The identity transform moves and scales nothing; it is there only to carry the alpha.
        ov_ui_transform_t identity = {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}};
        clip.user_data = ov_ui_draw_info_transform(FILM_KEY_IMAGE, nullptr, &identity, alpha);
    } else {
        clip.user_data = ov_ui_draw_info(FILM_KEY_IMAGE, nullptr);
    }
    // The image is declared between open and close, which makes it a child of the gate. The
    // attachment and the clipping below both depend on that nesting.
    ov_ui_open();
    ov_ui_configure(&clip);
    // The image keeps its place on the canvas whatever the clip rectangle.
    ov_lay_element_decl_t place = film_ui_floating(ix - x, iy - y, iw, ih, layer, OV_LAY_ATTACH_TO_PARENT);
    // Binds the image to the gate's rectangle. With the gate at x = 100 and the image at ix = 40
    // the offset is -60, so the image lands at 100 - 60 = 40 wherever the gate moves.
    place.floating.clip_to = OV_LAY_CLIP_TO_ATTACHED_PARENT;
    ov_ui_image_desc_t desc;
    memset(&desc, 0, sizeof desc);
    desc.color = 0xFFFFFFFFu;
    desc.inset_scale = 1.0f;
    ov_ui_image(ctx, ov_ui_draw_info(FILM_KEY_IMAGE, nullptr), image, &desc, &place);
    ov_ui_clay_close_element();
}

void film_ui_fill(float x, float y, float w, float h, const float fill[4], int32_t layer) {
    // A rectangle with no area is dropped before it reaches the layout, so a closing bar may
    // shrink to zero or below.
    if (!ov_ui_current_context() || w <= 0.0f || h <= 0.0f) return;
    ov_lay_element_decl_t d = film_ui_floating(x, y, w, h, layer, OV_LAY_ATTACH_TO_ROOT);
    d.background_color = {fill[0], fill[1], fill[2], fill[3]};
    d.user_data = ov_ui_draw_info(FILM_KEY_FILL, nullptr);
    ov_ui_open();
    ov_ui_configure(&d);
    ov_ui_clay_close_element();
}

// Any value other than FILM_UI_HEART gives the panel sprite.
static int32_t film_ui_sprite_id(int32_t sprite) { return sprite == FILM_UI_HEART ? UI_SPRITE_HEART_ICON : UI_SPRITE_PANEL; }

void film_ui_sprite(int32_t sprite, float x, float y, float w, float h, uint32_t colour, int32_t layer) {
    ui_draw_sprite(film_ui_sprite_id(sprite), x, y, w, h, colour, layer);
}

void film_ui_panel(int32_t sprite, float x, float y, float w, float h, uint32_t colour, int32_t layer, float corner) {
    ui_draw_panel(film_ui_sprite_id(sprite), x, y, w, h, colour, layer, corner);
}

void film_ui_text(const char* text, float x, float y, float size, uint32_t colour, int32_t layer) {
    ui_draw_text(text, x, y, size, colour, 1, layer);
}
