/*
 * Builds buttons, material images, text and sliders as layout elements, called anew within each UI
 * frame. Buttons and sliders check their style, read the pointer by id, pick a look, run it
 * through the animation slot of that id and put the result in the element's draw info. Ids must
 * therefore stay the same from frame to frame. Payloads and text copies come from the frame arena,
 * since the layout keeps pointers to them after the call returns. The float and int sliders map
 * their range onto the 0..1 ratio that ov_ui_slider works in.
 */
#include <cmath>
#include <cstring>

#include "engine/core/hash.h"
#include "engine/core/trap.h"
#include "engine/ui/ui_internal.h"
#include "engine/ui/ui_services.h"

// Mixed with the slider's id, these give two separate state ids, so the drag record and the view
// record never share a slot with one another by design.
static const uint32_t k_slider_drag_key = 0x510D3201u;
static const uint32_t k_slider_view_key = 0x510D7E00u;

static float clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }  // NaN gives 0

// Buttons and sliders build a new draw info from the caller's batch key and data alone, so a
// transform or opacity set by the caller would be lost; it is refused instead.
static void check_info(const ov_ui_draw_info_t* info, const char* call) {
    OV_CHECK(!info || !(info->flags & (OV_UI_DRAW_TRANSFORM | OV_UI_DRAW_OPACITY)),
             "%s: the widget animates the element itself; the draw info must not carry a transform or opacity", call);
}

static ov_ui_image_payload_t* sprite_payload(const ov_atlas_ref_t* sprite, float inset_scale) {
    ov_ui_image_payload_t* p =
        (ov_ui_image_payload_t*)ov_arena_alloc(&g_ui_frame_arena, sizeof(ov_ui_image_payload_t), 8);
    // Zeroing leaves the material, parameters, pivot, flip and flags unset, so only the atlas,
    // region and inset scale carry meaning.
    memset(p, 0, sizeof(*p));
    p->atlas = sprite->atlas;
    p->region = sprite->region;
    p->inset_scale = inset_scale;
    return p;
}

// A look's sprite, or the normal look's when the look names no atlas; null while unresolved.
static ov_atlas_ref_t* look_sprite(ov_atlas_ref_t* look, ov_atlas_ref_t* normal) {
    // Resolving writes the region index back into the reference, which is why styles are passed
    // around as non-const pointers. The fallback depends on the atlas alone: a look that names an
    // atlas which is not ready gives null, not the normal sprite.
    ov_atlas_ref_t* r = look->atlas != 0 ? look : normal;
    if (r->atlas == 0 || !ov_ui_service_resolve_sprite(r)) return nullptr;
    return r;
}

// The slot keeps scale in values 0 to 2, translation in 3 to 5 and rotation in 6 to 8; callers
// read the opacity from value 9. The copy goes field by field, so the member order of the
// transform does not matter.
static ov_ui_transform_t slot_transform(const ov_ui_anim_slot_t* s) {
    ov_ui_transform_t t;
    memcpy(t.scale, &s->values[0], sizeof(t.scale));
    memcpy(t.translation, &s->values[3], sizeof(t.translation));
    memcpy(t.rotation, &s->values[6], sizeof(t.rotation));
    return t;
}

// ---------------------------------------------------------------------------
// Buttons

static void check_button_style(const ov_ui_button_style_t* s) {
    const char* call = "ov_ui_button_begin";
    OV_CHECK(ui_finite(s->rate) && s->rate >= 0, "%s: animation rate %g", call, (double)s->rate);
    OV_CHECK(ui_finite(s->inset_scale) && s->inset_scale > 0, "%s: inset scale %g", call, (double)s->inset_scale);
    // All four looks are checked on every call, so a bad pressed or disabled look shows up at once
    // and not only when the button first enters that state.
    const ov_ui_button_look_t* looks[4] = {&s->normal, &s->hover, &s->pressed, &s->disabled};
    for (int i = 0; i < 4; ++i) {
        const ov_ui_button_look_t* l = looks[i];
        OV_CHECK(ui_finite(l->scale) && l->scale > 0, "%s: look %d scale %g", call, i, (double)l->scale);
        OV_CHECK(ui_finite(l->offset_x) && ui_finite(l->offset_y), "%s: look %d offset not finite", call, i);
        // A NaN opacity fails as well, since both comparisons are false for it.
        OV_CHECK(l->opacity >= 0 && l->opacity <= 1, "%s: look %d opacity outside 0..1", call, i);
        OV_CHECK((l->tint >> 24) != 0, "%s: look %d tint alpha is 0", call, i);
    }
}

// Opens the button's element and leaves it open, so what the caller emits before ov_ui_button_end
// becomes its content. The click is decided here, before the element is configured, and waits in
// the context for the end call. The id, tint, image and user data of decl are overwritten; its
// other settings pass through.
void ov_ui_button_begin(ov_ui_context_t* ctx, const ov_ui_draw_info_t* info, uint32_t id, ov_ui_button_style_t* style,
                        const ov_lay_element_decl_t* decl, uint8_t interactive, const ov_ui_gesture_desc_t* gesture) {
    ui_require_frame(ctx, "ov_ui_button_begin");
    OV_CHECK(!ctx->button_open, "ov_ui_button_begin: a button is already open");
    OV_CHECK(id != 0 && style, "ov_ui_button_begin: id 0 or null style");
    check_button_style(style);
    ov_lay_element_decl_t d;
    ui_widget_decl(&d, decl, "ov_ui_button_begin");
    check_info(info, "ov_ui_button_begin");

    ov_ui_button_look_t* look = &style->disabled;
    uint8_t clicked = 0;
    if (interactive) {
        ov_ui_gesture_t g;
        ov_ui_gesture(&g, ctx, id, gesture, &style->margins);
        // Pressed needs the pointer to be both holding and over the button. Dragging off while
        // holding shows the normal look again.
        look = !g.hovered ? &style->normal : (g.held ? &style->pressed : &style->hover);
        clicked = g.clicked;
    } else {
        // A disabled button still keeps the pointer from what lies below it.
        ov_ui_hit_target(ctx, id, &style->margins);
    }

    // Only x and y follow the look's scale and offset; depth scale stays 1, and rotation and the
    // unused last value stay 0.
    ov_ui_anim_target_t target;
    memset(&target, 0, sizeof(target));
    target.scale[0] = target.scale[1] = look->scale;
    target.scale[2] = 1.0f;
    target.translation[0] = look->offset_x;
    target.translation[1] = look->offset_y;
    target.opacity = look->opacity;
    const ov_ui_anim_slot_t* a = ov_ui_anim_state(ctx, id, &target, style->rate, 0.0f);
    ov_ui_transform_t t = slot_transform(a);
    ov_ui_draw_info_t* di =
        ov_ui_draw_info_transform(info ? info->batch_key : 0, info ? info->data : nullptr, &t, clamp01(a->values[9]));

    // Resolved by look, with the normal look as fallback. While the sprite is unresolved the
    // element is still opened with its id, so the layout and the children are unaffected.
    ov_atlas_ref_t* sprite = look_sprite(&look->sprite, &style->normal.sprite);
    d.id.id = id;
    d.background_color = ov_ui_color(look->tint);
    d.image_data = sprite ? sprite_payload(sprite, style->inset_scale) : nullptr;
    d.user_data = di;
    ov_lay_open_element();
    ov_lay_configure_open_element(&d);
    // A single flag and a single click result live in the context, so buttons cannot nest: begin
    // refuses to run while the flag is set.
    ctx->button_open = 1;
    ctx->button_clicked = clicked;
}

// Must pair with ov_ui_button_begin within the frame, after the children have been closed, because
// it closes whichever element is open. Returns the click found by begin; a disabled button returns
// 0.
uint8_t ov_ui_button_end(ov_ui_context_t* ctx) {
    ui_require_frame(ctx, "ov_ui_button_end");
    OV_CHECK(ctx->button_open, "ov_ui_button_end: no button is open");
    ov_lay_close_element();
    ctx->button_open = 0;
    return ctx->button_clicked;
}

uint8_t ov_ui_button(ov_ui_context_t* ctx, const ov_ui_draw_info_t* info, uint32_t id, ov_ui_button_style_t* style,
                     const ov_lay_element_decl_t* decl, uint8_t interactive, const ov_ui_gesture_desc_t* gesture) {
    ov_ui_button_begin(ctx, info, id, style, decl, interactive, gesture);
    return ov_ui_button_end(ctx);
}

// ---------------------------------------------------------------------------
// Material images

void ov_ui_material_image(ov_ui_context_t* ctx, ov_ui_draw_info_t* info, const ov_ui_material_image_desc_t* desc,
                          const ov_lay_element_decl_t* decl) {
    const char* call = "ov_ui_material_image";
    ui_require_frame(ctx, call);
    OV_CHECK(desc, "%s: null desc", call);
    OV_CHECK(desc->atlas != 0, "%s: atlas 0", call);
    OV_CHECK(desc->material != 0, "%s: material 0", call);
    OV_CHECK(desc->params, "%s: null parameter values", call);
    OV_CHECK(desc->params_size >= 1 && desc->params_size <= 64, "%s: parameter size %u outside 1..64", call,
             desc->params_size);
    OV_CHECK(ui_finite(desc->inset_scale) && desc->inset_scale > 0, "%s: inset scale must be positive", call);
    // The pivot is checked only when flag bit 2 is set; without it, non-finite values are let
    // through to the payload.
    OV_CHECK(!(desc->flags & 2) || (ui_finite(desc->pivot_x) && ui_finite(desc->pivot_y)), "%s: non-finite pivot",
             call);
    ov_lay_element_decl_t d;
    ui_widget_decl(&d, decl, call);
    uint32_t count = 0;
    const uint32_t* hashes = nullptr;
    // A material that is not live yet draws nothing, like an unresolved sprite.
    if (!ov_ui_service_material(desc->material, &count, &hashes)) return;
    // Each parameter takes 16 bytes, so 3 parameters need a params_size of 48, and the limit of 64
    // allows at most 4. The test waits until the material is live, as the count is not known
    // before.
    OV_CHECK(desc->params_size == count * 16, "%s: parameter size %u, material has %u parameters", call,
             desc->params_size, count);
    // The names are optional and end with a null pointer. They must match the material's
    // parameters in order, which catches values packed for another layout. The count test comes
    // before the hash is read, so a list that is too long cannot index past the hashes.
    if (desc->param_names) {
        uint32_t n = 0;
        for (; desc->param_names[n]; ++n) {
            OV_CHECK(n < count, "%s: more parameter names than the material's %u", call, count);
            OV_CHECK(hashes && ov_hash32(desc->param_names[n]) == hashes[n],
                     "%s: parameter %u \"%s\" does not match the material", call, n, desc->param_names[n]);
        }
        OV_CHECK(n == count, "%s: %u parameter names, material has %u", call, n, count);
    }
    ov_ui_material_params_t* block =
        (ov_ui_material_params_t*)ov_arena_alloc(&g_ui_frame_arena, sizeof(ov_ui_material_params_t), 8);
    memset(block, 0, sizeof(*block));
    // The values are copied, so the caller may reuse its buffer straight after the call. The size
    // test above keeps the copy within 64 bytes.
    memcpy(block->data, desc->params, desc->params_size);
    block->size = desc->params_size;
    block->quad_mode = desc->quad_mode;
    ov_ui_image_payload_t* p =
        (ov_ui_image_payload_t*)ov_arena_alloc(&g_ui_frame_arena, sizeof(ov_ui_image_payload_t), 8);
    memset(p, 0, sizeof(*p));
    p->atlas = desc->atlas;
    p->region = desc->region;
    memcpy(p->insets, desc->insets, sizeof(p->insets));
    p->pivot_x = desc->pivot_x;
    p->pivot_y = desc->pivot_y;
    p->inset_scale = desc->inset_scale;
    p->flip = desc->flip;
    p->flags = desc->flags;
    p->material = desc->material;
    p->params = block;
    d.image_data = p;
    d.background_color = ov_ui_color(desc->color);
    // The caller's draw info is passed on as a pointer, not copied, and may be null.
    d.user_data = info;
    ov_lay_open_element();
    ov_lay_configure_open_element(&d);
    ov_lay_close_element();
}

// ---------------------------------------------------------------------------
// Text

// Text colours go over unchanged: white text must stay visible.
static ov_lay_color_t text_color(uint32_t rgba) {
    // The lowest byte comes first: 0x80FF0010 gives 16, 0, 255, 128.
    return {(float)(rgba & 0xFF), (float)((rgba >> 8) & 0xFF), (float)((rgba >> 16) & 0xFF),
            (float)((rgba >> 24) & 0xFF)};
}

uint32_t ov_ui_text(ov_ui_context_t* ctx, const ov_ui_draw_info_t* info, const char* text,
                    const ov_ui_text_desc_t* desc) {
    const char* call = "ov_ui_text";
    ui_require_frame(ctx, call);
    OV_CHECK(text && desc, "%s: null text or desc", call);
    OV_CHECK(desc->font_slot < OV_UI_MAX_FONTS, "%s: font slot %u above 7", call, desc->font_slot);
    OV_CHECK(ctx->fonts[desc->font_slot] != 0 && ov_ui_service_font_live(ctx->fonts[desc->font_slot]),
             "%s: font slot %u holds no live font", call, desc->font_slot);
    // The upper limit keeps the rounded font size within 16 bits: 65534.5 + 0.5 is 65535.
    OV_CHECK(ui_finite(desc->size) && desc->size > 0 && desc->size <= 65534.5f, "%s: size %g outside (0, 65534.5]",
             call, (double)desc->size);
    OV_CHECK(desc->wrap <= OV_LAY_WRAP_NONE, "%s: wrap mode %u", call, desc->wrap);
    OV_CHECK(desc->align <= OV_LAY_TEXT_ALIGN_RIGHT, "%s: alignment %u", call, desc->align);
    // Non-finite effect values are carried as they are; the draw pass drops those effects.

    size_t len = strlen(text);
    // The length is handed over as an int32_t, so it has to fit one.
    OV_CHECK(len < 0x7FFFFFFF, "%s: text too long", call);
    // The layout refers to the text by pointer, so the copy lets the caller reuse or free its
    // string after the call.
    char* copy = (char*)ov_arena_alloc(&g_ui_frame_arena, len + 1, 1);
    memcpy(copy, text, len + 1);

    const ov_ui_draw_info_t* di = info;
    // Effects are attached only when one of them is set. Outline and shadow count through a
    // positive width and a non-zero alpha, so an outline colour alone allocates nothing and the
    // caller's info goes through as it is, null included.
    if (desc->effects != 0 || desc->thickness != 0 || desc->outline_width > 0 || (desc->shadow_color >> 24) != 0) {
        ov_ui_text_effects_t* fx =
            (ov_ui_text_effects_t*)ov_arena_alloc(&g_ui_frame_arena, sizeof(ov_ui_text_effects_t), 8);
        fx->flags = desc->effects;
        fx->thickness = desc->thickness;
        fx->outline_width = desc->outline_width;
        fx->outline_color = desc->outline_color;
        fx->shadow_x = desc->shadow_x;
        fx->shadow_y = desc->shadow_y;
        fx->shadow_color = desc->shadow_color;
        // Works on a copy, since the caller may share one draw info between several elements and
        // the extension belongs to this text only.
        ov_ui_draw_info_t* ni = (ov_ui_draw_info_t*)ov_arena_alloc(&g_ui_frame_arena, sizeof(ov_ui_draw_info_t), 8);
        *ni = info ? *info : *ov_ui_draw_info(0, nullptr);
        ni->extension_kind = 1;
        ni->extension = fx;
        di = ni;
    }
    ov_lay_text_config_t cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.user_data = (void*)di;
    cfg.text_color = text_color(desc->color);
    cfg.font_id = desc->font_slot;
    // Rounds to the nearest whole size: 15.4 becomes 15 and 15.5 becomes 16.
    cfg.font_size = (uint16_t)(desc->size + 0.5f);
    cfg.letter_spacing = desc->letter_spacing;
    cfg.line_height = desc->line_height;
    cfg.wrap_mode = desc->wrap;
    cfg.text_alignment = desc->align;
    ov_lay_open_text_element({(int32_t)len, copy}, ov_lay_store_text_config(cfg));
    return ov_lay_last_element_id(ctx->layout);
}

uint32_t ov_ui_text_styled(ov_ui_context_t* ctx, const ov_ui_draw_info_t* info, const char* text,
                           const ov_ui_text_desc_t* desc, float size) {
    OV_CHECK(desc, "ov_ui_text_styled: null desc");
    // Changes a local copy, so one shared desc can serve many sizes. The copy may die on return,
    // because ov_ui_text takes its values and keeps no pointer to it.
    ov_ui_text_desc_t d = *desc;
    d.size = size;
    return ov_ui_text(ctx, info, text, &d);
}

// ---------------------------------------------------------------------------
// Sliders

void ov_ui_slider_style_default(ov_ui_slider_style_t* out) {
    OV_CHECK(out, "ov_ui_slider_style_default: null out");
    // Zeroing also picks axis 0 with fill direction 0, a pair that check_slider accepts, and
    // leaves the atlases at 0, so nothing but the label is drawn with a sprite or glyph until the
    // caller names one in the normal look.
    memset(out, 0, sizeof(*out));
    ov_ui_slider_look_t* looks[4] = {&out->normal, &out->hover, &out->active, &out->disabled};
    for (ov_ui_slider_look_t* l : looks) {
        l->track.region = l->fill.region = l->thumb.region = -1;
        l->track_tint = l->fill_tint = l->thumb_tint = 0xFFFFFFFFu;
        l->opacity = 1.0f;
    }
    out->disabled.opacity = 0.5f;
    out->track_w = 200;
    out->track_h = 16;
    out->thumb_w = 20;
    out->thumb_h = 24;
    out->rate = 14;
    out->value_rate = 12;
}

static void check_slider(const ov_ui_slider_style_t* s, float min, float max, float step) {
    const char* call = "ov_ui_slider";
    OV_CHECK(ui_finite(s->track_w) && ui_finite(s->track_h) && s->track_w > 0 && s->track_h > 0,
             "%s: track size must be positive", call);
    // A thumb size of 0 is allowed: no thumb is emitted then.
    OV_CHECK(ui_finite(s->thumb_w) && ui_finite(s->thumb_h) && s->thumb_w >= 0 && s->thumb_h >= 0,
             "%s: thumb size must be 0 or positive", call);
    OV_CHECK(ui_finite(s->rate) && ui_finite(s->value_rate) && s->rate >= 0 && s->value_rate >= 0,
             "%s: rates must be 0 or positive", call);
    OV_CHECK(ui_finite(min), "%s: min not finite", call);
    OV_CHECK(ui_finite(max) && max > min, "%s: max %g not above min %g", call, (double)max, (double)min);
    OV_CHECK(ui_finite(step) && step >= 0, "%s: step %g", call, (double)step);
    // Unlike a button's, a look opacity may be negative here. When the animated opacity is below
    // 0, the slider builds a draw info without transform or opacity.
    OV_CHECK(ui_finite(s->normal.opacity) && ui_finite(s->hover.opacity) && ui_finite(s->active.opacity) &&
                 ui_finite(s->disabled.opacity),
             "%s: look opacity not finite", call);
    OV_CHECK(s->axis <= 1, "%s: axis %u", call, s->axis);
    // A horizontal slider fills in direction 0 only; a vertical one needs 2 or 3, where 2 puts the
    // full end at the top.
    OV_CHECK(s->axis == 0 ? s->fill_direction == 0 : (s->fill_direction == 2 || s->fill_direction == 3),
             "%s: fill direction %u does not suit axis %u", call, s->fill_direction, s->axis);
}

// Works on a ratio: value and step are fractions of the range, and min and max are only checked.
// Returns the new ratio, clamped and snapped, while the drawn position comes from the animation
// and may lag behind it. The element's id, size, tint, image and user data replace those in decl.
float ov_ui_slider(ov_ui_context_t* ctx, const ov_ui_draw_info_t* info, uint8_t label_key, uint32_t id,
                   const char* label, float value, float min, float max, float step, ov_ui_slider_style_t* style,
                   const ov_lay_element_decl_t* decl, uint8_t interactive, uint8_t* out_changed) {
    ui_require_frame(ctx, "ov_ui_slider");
    OV_CHECK(id != 0 && style, "ov_ui_slider: id 0 or null style");
    check_slider(style, min, max, step);
    ov_lay_element_decl_t d;
    ui_widget_decl(&d, decl, "ov_ui_slider");
    check_info(info, "ov_ui_slider");

    const bool vertical = style->axis == 1;
    // When inverted, a position j along the track stands for the value 1 - j, so value 1 lies at
    // the top.
    const bool inverted = vertical && style->fill_direction == 2;
    const float track_len = vertical ? style->track_h : style->track_w;
    const float thumb_len = vertical ? style->thumb_h : style->thumb_w;
    const float travel = track_len - thumb_len;

    // An overhanging thumb stays hittable.
    ov_ui_hit_margin_t m = style->margins;
    // Half of the thumb's excess across the track on each side. A 24 high thumb on a 16 high track
    // gives 4, and the top and bottom margins are raised to at least 4. The result is limited to
    // what int16_t holds.
    float over = ceilf(vertical ? (style->thumb_w - style->track_w) / 2 : (style->thumb_h - style->track_h) / 2);
    int16_t across = (int16_t)(over > 32767 ? 32767 : (over > 0 ? over : 0));
    if (vertical) {
        if (m.left < across) m.left = across;
        if (m.right < across) m.right = across;
    } else {
        if (m.top < across) m.top = across;
        if (m.bottom < across) m.bottom = across;
    }

    const float w = clamp01(value);
    float v = w;
    uint8_t held = 0, hovered = 0;
    const uint32_t drag_id = ov_ui_state_id(id, k_slider_drag_key);
    if (interactive) {
        ov_ui_pointer_state_t s;
        ov_ui_interact(&s, ctx, id, &m);
        hovered = s.hovered;
        held = s.down;
        // The drag record exists only while the pointer is down on an interactive slider. A
        // release or a disabled slider removes it, so the next press starts from zeroed state.
        if (s.pressed || s.down) {
            ov_ui_slider_drag_t* drag =
                (ov_ui_slider_drag_t*)ov_ui_state_get(ctx, drag_id, sizeof(ov_ui_slider_drag_t), ov_ui_tag("sldg"));
            ov_ui_bounds_t b;
            ov_ui_element_bounds(&b, ctx, id);
            float start = vertical ? b.y : b.x;
            float p = s.pressed ? (vertical ? s.press_y : s.press_x) : (vertical ? s.y : s.x);
            if (s.pressed) {
                drag->dragging = 1;
                // Grab is the distance from the thumb's start to the pointer. Half a thumb is the
                // default, which centres the thumb on a press outside it.
                drag->grab = thumb_len / 2;
                if (b.found) {
                    // With a track of 200, a thumb of 20 and value 0.5, the thumb covers 90 to
                    // 110. A press at 105 keeps the value and stores grab 15, so the thumb does
                    // not jump. A press at 145 moves it to (145 - 10) / 180 = 0.75.
                    float thumb_start = (inverted ? 1 - w : w) * fmaxf(travel, 0) + start;
                    if (p >= thumb_start && p <= thumb_start + thumb_len) {
                        drag->grab = p - thumb_start;
                    } else {
                        // With no travel the press lands past one end: the ratio's sign picks it.
                        float off = (p - start) - thumb_len / 2;
                        float j = travel != 0 ? clamp01(off / travel) : (off > 0 ? 1.0f : 0.0f);
                        v = inverted ? 1 - j : j;
                    }
                }
            } else if (drag->dragging && b.found) {
                // Taking grab off keeps the thumb under the same point of the pointer. A pointer
                // held down without a recorded press finds dragging 0 in the fresh record and
                // leaves the value alone.
                float j = travel > 0 ? clamp01((p - drag->grab - start) / travel) : 0.0f;
                v = inverted ? 1 - j : j;
            }
        } else {
            ov_ui_state_remove(ctx, drag_id);
        }
    } else {
        ov_ui_hit_target(ctx, id, &m);
        ov_ui_state_remove(ctx, drag_id);
    }
    // A step that does not divide the range could round past an end.
    if (step > 0) v = clamp01(step * roundf(v / step));

    // The active look needs the pointer over the slider too. A drag that leaves it goes on
    // changing the value but shows the normal look.
    ov_ui_slider_look_t* look = !interactive        ? &style->disabled
                                : (held && hovered) ? &style->active
                                : hovered           ? &style->hover
                                                    : &style->normal;

    ov_ui_anim_target_t target;
    memset(&target, 0, sizeof(target));
    target.scale[0] = target.scale[1] = target.scale[2] = 1.0f;
    target.opacity = look->opacity;
    target.last = v;
    // Only the drawn value passes through here; v is returned unanimated. While held, the value
    // rate is 0 in place of the style's.
    const ov_ui_anim_slot_t* a = ov_ui_anim_state(ctx, id, &target, style->rate, held ? 0.0f : style->value_rate);
    const float shown = clamp01(a->last);
    const float opacity = a->values[9];
    // Saved for ov_ui_slider_thumb_position, which has no style to consult. It holds the drawn
    // value, so that the reported place matches the thumb on screen.
    ov_ui_slider_view_t* view = (ov_ui_slider_view_t*)ov_ui_state_get(ctx, ov_ui_state_id(id, k_slider_view_key),
                                                                      sizeof(ov_ui_slider_view_t), ov_ui_tag("slvw"));
    *view = {shown,          style->track_w,       style->track_h,   style->thumb_w,
             style->thumb_h, (uint8_t)style->axis, (uint8_t)inverted};

    ov_atlas_ref_t* track = look_sprite(&look->track, &style->normal.track);
    // Left unresolved here, unlike the track and thumb: ov_ui_image_fill receives the reference
    // itself.
    ov_atlas_ref_t* fill = look->fill.atlas != 0 ? &look->fill : &style->normal.fill;
    ov_atlas_ref_t* thumb = look_sprite(&look->thumb, &style->normal.thumb);

    uint8_t key = info ? info->batch_key : 0;
    void* data = info ? info->data : nullptr;
    ov_ui_draw_info_t* di;
    if (opacity >= 0) {
        ov_ui_transform_t ident = {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}};
        di = ov_ui_draw_info_transform(key, data, &ident, clamp01(opacity));
    } else {
        di = ov_ui_draw_info(key, data);
    }
    d.id.id = id;
    // The size comes from the style and overrides decl, because the travel and the pointer
    // arithmetic above rely on these lengths.
    d.layout.sizing.width = ov_lay_fixed(style->track_w);
    d.layout.sizing.height = ov_lay_fixed(style->track_h);
    d.background_color = ov_ui_color(look->track_tint);
    d.image_data = track ? sprite_payload(track, 1.0f) : nullptr;
    d.user_data = di;
    ov_lay_open_element();
    ov_lay_configure_open_element(&d);

    if (fill->atlas != 0) {
        // The fill ends at the thumb's centre. With track 200 and thumb 20, a shown value of 0
        // gives 10 / 200 = 0.05 and a value of 1 gives 190 / 200 = 0.95. Without a thumb, or with
        // one as long as the track, the value is used directly.
        float fraction =
            (thumb_len > 0 && thumb_len < track_len) ? (thumb_len / 2 + travel * shown) / track_len : shown;
        // The fill sits inside the track and inherits its opacity already.
        ov_ui_image_fill(ctx, key, fill, look->fill_tint, fraction, style->track_w, style->track_h,
                         (uint8_t)(style->fill_reveal != 0), (uint8_t)style->fill_direction, 1.0f);
    }
    if (thumb && style->thumb_w > 0 && style->thumb_h > 0) {
        ov_lay_element_decl_t td;
        memset(&td, 0, sizeof(td));
        td.layout.sizing.width = ov_lay_fixed(style->thumb_w);
        td.layout.sizing.height = ov_lay_fixed(style->thumb_h);
        td.floating.attach_to = OV_LAY_ATTACH_TO_PARENT;
        // The offset runs from the top or left end. With a travel of 180 and a shown value of
        // 0.25, an inverted slider moves the thumb 0.75 * 180 = 135 down.
        float move = (inverted ? 1 - shown : shown) * fmaxf(travel, 0);
        if (vertical) {
            td.floating.attach_element = td.floating.attach_parent = OV_LAY_ATTACH_CENTER_TOP;
            td.floating.offset = {0, move};
        } else {
            td.floating.attach_element = td.floating.attach_parent = OV_LAY_ATTACH_LEFT_CENTER;
            td.floating.offset = {move, 0};
        }
        ov_ui_image_desc_t img;
        memset(&img, 0, sizeof(img));
        img.color = look->thumb_tint;
        img.pivot_x = img.pivot_y = 0.5f;
        img.inset_scale = 1.0f;
        img.flags = 2;
        ov_ui_image(ctx, ov_ui_draw_info(key, data), thumb, &img, &td);
    }
    // The label is a child of the track and uses font slot 0, which must hold a live font or the
    // check in ov_ui_text fails.
    if (label) {
        ov_ui_text_desc_t t;
        memset(&t, 0, sizeof(t));
        t.font_slot = 0;
        t.size = 16;
        t.color = 0xFFFFFFFFu;
        ov_ui_text(ctx, ov_ui_draw_info(label_key, nullptr), label, &t);
    }
    ov_lay_close_element();
    // Compared with the value as passed in, so clamping or snapping counts as a change too: 1.5
    // comes back as 1 and is reported. A disabled slider reports none.
    uint8_t changed = interactive && fabsf(v - value) > 0.000001f;
    if (out_changed) *out_changed = changed;
    return v;
}

uint8_t ov_ui_slider_float(ov_ui_context_t* ctx, const ov_ui_draw_info_t* info, uint8_t label_key, uint32_t id,
                           const char* label, float* value, float min, float max, float step,
                           ov_ui_slider_style_t* style, const ov_lay_element_decl_t* decl, uint8_t interactive) {
    OV_CHECK(value, "ov_ui_slider_float: null value");
    OV_CHECK(ui_finite(min) && ui_finite(max) && max > min, "ov_ui_slider_float: max %g not above min %g", (double)max,
             (double)min);
    OV_CHECK(ui_finite(step) && step >= 0, "ov_ui_slider_float: step %g", (double)step);
    float range = max - min;
    float old = *value;
    // A value outside the range starts at the nearer end, and NaN starts at 0.
    float n = clamp01((old - min) / range);
    uint8_t changed = 0;
    float r = ov_ui_slider(ctx, info, label_key, id, label, n, min, max, step > 0 ? step / range : 0.0f, style, decl,
                           interactive, &changed);
    bool inside = old >= min && old <= max;
    // Leaving early keeps the stored value exact, as a trip through the ratio could alter its last
    // digits. An outside value goes on even when the slider is disabled: 25 in a range of 10 to 20
    // becomes 20, and the call returns 1.
    if (inside && !changed) return 0;
    float nv = r * range + min;
    // Steps count from min, not from 0, and the clamp follows the rounding. With 1 to 10 and step
    // 5, the top end gives 1 + 5 * 2 = 11, which is cut to 10.
    if (step > 0) nv = min + step * roundf((nv - min) / step);
    nv = nv < min ? min : (nv > max ? max : nv);
    // A non-finite stored value is always replaced.
    if (fabsf(nv - old) <= 0.000001f) return 0;
    *value = nv;
    return 1;
}

uint8_t ov_ui_slider_int(ov_ui_context_t* ctx, const ov_ui_draw_info_t* info, uint8_t label_key, uint32_t id,
                         const char* label, int32_t* value, int32_t min, int32_t max, int32_t step,
                         ov_ui_slider_style_t* style, const ov_lay_element_decl_t* decl, uint8_t interactive) {
    OV_CHECK(value, "ov_ui_slider_int: null value");
    OV_CHECK(min < max, "ov_ui_slider_int: max %d not above min %d", max, min);
    OV_CHECK(step >= 0, "ov_ui_slider_int: negative step %d", step);
    // Step 0 means whole numbers here, whereas the float slider takes it as no snapping.
    double s = step == 0 ? 1.0 : (double)step;
    // Computed in double because max - min can exceed int32_t; the full range spans 4294967295.
    double range = (double)max - (double)min;
    int32_t old = *value;
    float n = clamp01((float)(((double)old - min) / range));
    uint8_t changed = 0;
    float r = ov_ui_slider(ctx, info, label_key, id, label, n, (float)min, (float)max, (float)(s / range), style, decl,
                           interactive, &changed);
    bool inside = old >= min && old <= max;
    if (inside && !changed) return 0;
    double nv = (double)r * range + min;
    // Snaps again in double, since the float ratio may be slightly off. With 0 to 10 and step 3, a
    // ratio near 0.6 gives 6 exactly. Clamping before the conversion keeps the result inside
    // int32_t.
    nv = min + s * round((nv - min) / s);
    nv = nv < min ? min : (nv > max ? max : nv);
    int32_t ni = (int32_t)llround(nv);
    if (ni == old) return 0;
    *value = ni;
    return 1;
}

// Gives the centre of the thumb in the coordinates of the element's bounds, using the view saved
// by the latest ov_ui_slider call for this id. When there is no view or no bounds, found and the
// position stay 0.
void ov_ui_slider_thumb_position(ov_ui_slider_thumb_t* out, ov_ui_context_t* ctx, uint32_t id) {
    OV_CHECK(out && ctx && id != 0, "ov_ui_slider_thumb_position: null argument or id 0");
    memset(out, 0, sizeof(*out));
    uint32_t vid = ov_ui_state_id(id, k_slider_view_key);
    // ov_ui_state_find does not compare tags, so this test must come first to keep another kind of
    // record from being read as a view.
    if (!ov_ui_state_tag_is(ctx, vid, ov_ui_tag("slvw"))) return;
    const ov_ui_slider_view_t* v = (const ov_ui_slider_view_t*)ov_ui_state_find(ctx, vid);
    ov_ui_bounds_t b;
    ov_ui_element_bounds(&b, ctx, id);
    if (!b.found) return;
    float d = v->inverted ? 1 - v->value : v->value;
    if (v->axis == 1) {
        out->x = b.x + b.w / 2;
        out->y = b.y + d * fmaxf(v->track_h - v->thumb_h, 0) + v->thumb_h / 2;
    } else {
        // With the element at x 100, a track of 200, a thumb of 20 and value 0.5, this is 100 + 90
        // + 10 = 200.
        out->x = b.x + d * fmaxf(v->track_w - v->thumb_w, 0) + v->thumb_w / 2;
        out->y = b.y + b.h / 2;
    }
    out->found = 1;
}
