/*
 * Builds popups, modal windows and images as layout elements. ov_ui_popup_begin moves an openness
 * g between 0 and 1 in a small per-id slot table, derives pose, opacity and backdrop from it, and
 * leaves its element open for contents until ov_ui_popup_end closes it. Modal windows are
 * translated onto the same popup path with a centred anchor. Placement and outside clicks rely on
 * bounds from the last layout, so a popup's first frame has none. The begin calls only report a
 * close request; acting on it is up to the caller or the wrappers that take an open flag.
 */
#include <cmath>
#include <cstring>

#include "engine/core/trap.h"
#include "engine/ui/ui_internal.h"
#include "engine/ui/ui_services.h"

static const uint32_t k_popup_state_key = 0x500B7E00u;
static const uint32_t k_backdrop_key = 0x500CA7C0u;
// Openness approaches 0 by a fraction each frame and wouldn't land on it exactly, so 1/256 or less
// counts as closed. At rate 14 and 60 frames a second each frame keeps about 0.767 of g, which
// passes the limit after 21 frames.
static const float k_closed = 1.0f / 256.0f;

// Takes red from the lowest byte and alpha from the highest: 0x80FF0000 gives blue 255 with alpha
// 128. The value 0xFFFFFFFF is special and gives all zeros; the popup backdrop unpacks its colour
// itself, so there that value stays opaque white.
ov_lay_color_t ov_ui_color(uint32_t rgba) {
    if (rgba == 0xFFFFFFFFu) return {0, 0, 0, 0};
    return {(float)(rgba & 0xFF), (float)((rgba >> 8) & 0xFF), (float)((rgba >> 16) & 0xFF),
            (float)((rgba >> 24) & 0xFF)};
}

// ---------------------------------------------------------------------------
// Animated state

static void check_target(const ov_ui_anim_target_t* t, const char* call) {
    OV_CHECK(t, "%s: null target", call);
    for (int i = 0; i < 3; ++i)
        OV_CHECK(ui_finite(t->scale[i]) && t->scale[i] > 0, "%s: scale must be positive and finite", call);
    // Reads 12 floats in memory order from scale[0], and slot_write copies from the same start, so
    // these fields must stay contiguous and in the order of the slot's values.
    const float* v = &t->scale[0];
    for (int i = 0; i < 12; ++i) OV_CHECK(ui_finite(v[i]), "%s: non-finite target value", call);
}

static void slot_write(ov_ui_anim_slot_t* s, const ov_ui_anim_target_t* t) {
    memcpy(s->values, &t->scale[0], sizeof(s->values));
    s->last = t->last;
}

// Slots (id + k) & 511 for k < 4; the holder of the id first, then a free
// one, else the least recently touched is taken.
static ov_ui_anim_slot_t* anim_slot(ov_ui_context_t* ctx, uint32_t id, bool* existing) {
    uint16_t stamp = (uint16_t)(ctx->frame_stamp & 0xFFFFu);
    ov_ui_anim_slot_t* free_slot = nullptr;
    for (uint32_t k = 0; k < 4; ++k) {
        ov_ui_anim_slot_t* s = &ctx->anim[(id + k) & (OV_UI_ANIM_SLOTS - 1)];
        if (s->used && s->id == id) {
            s->stamp = stamp;
            *existing = true;
            return s;
        }
        if (!s->used && !free_slot) free_slot = s;
    }
    *existing = false;
    // All four probes are taken by other ids. The 16-bit age is computed modulo 65536, so it holds
    // across a wrap: stamp 3 against a slot stamped 65534 gives 5. The evicted id loses its values
    // and starts as new when next asked for.
    if (!free_slot) {
        uint16_t oldest = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            ov_ui_anim_slot_t* s = &ctx->anim[(id + k) & (OV_UI_ANIM_SLOTS - 1)];
            uint16_t age = (uint16_t)(stamp - s->stamp);
            if (!free_slot || age > oldest) {
                free_slot = s;
                oldest = age;
            }
        }
        ctx->anim_evictions++;
    }
    free_slot->id = id;
    free_slot->used = 1;
    free_slot->stamp = stamp;
    return free_slot;
}

// Same probe as anim_slot, but it neither claims a slot nor refreshes the stamp.
static bool anim_holds(const ov_ui_context_t* ctx, uint32_t id) {
    for (uint32_t k = 0; k < 4; ++k) {
        const ov_ui_anim_slot_t* s = &ctx->anim[(id + k) & (OV_UI_ANIM_SLOTS - 1)];
        if (s->used && s->id == id) return true;
    }
    return false;
}

// Moves the stored values toward the target and returns them. An id without a slot starts at the
// target, with no motion; to animate from elsewhere, call ov_ui_anim_set first. The pointer goes
// into shared storage, so read it before another id can take the slot.
const ov_ui_anim_slot_t* ov_ui_anim_state(ov_ui_context_t* ctx, uint32_t id, const ov_ui_anim_target_t* target,
                                          float rate, float last_rate) {
    OV_CHECK(ctx, "ov_ui_anim_state: null context");
    check_target(target, "ov_ui_anim_state");
    OV_CHECK(ui_finite(rate) && rate >= 0 && ui_finite(last_rate) && last_rate >= 0,
             "ov_ui_anim_state: rates must be 0 or positive and finite");
    // With both rates 0 there is nothing to remember, so the one spare slot is used and the table
    // keeps its entries. The next such call overwrites it.
    if (rate == 0 && last_rate == 0) {
        ctx->anim_spare.id = id;
        ctx->anim_spare.used = 1;
        slot_write(&ctx->anim_spare, target);
        return &ctx->anim_spare;
    }
    bool existing = false;
    ov_ui_anim_slot_t* s = anim_slot(ctx, id, &existing);
    if (!existing) {
        slot_write(s, target);
        return s;
    }
    const float* tv = &target->scale[0];
    // Each frame covers the fraction rate * dt of what remains: rate 14 and dt 0.016 give 0.224.
    // Capping it at 1 prevents overshoot on a long frame, and a rate of 0 jumps to the target when
    // the other rate is set.
    float t = rate > 0 ? fminf(1.0f, rate * ctx->dt) : 1.0f;
    for (int i = 0; i < 11; ++i) s->values[i] += (tv[i] - s->values[i]) * t;
    float lt = last_rate > 0 ? fminf(1.0f, last_rate * ctx->dt) : 1.0f;
    s->last += (target->last - s->last) * lt;
    return s;
}

void ov_ui_anim_set(ov_ui_context_t* ctx, uint32_t id, const ov_ui_anim_target_t* target) {
    OV_CHECK(ctx, "ov_ui_anim_set: null context");
    check_target(target, "ov_ui_anim_set");
    bool existing = false;
    slot_write(anim_slot(ctx, id, &existing), target);
}

uint32_t ov_ui_stat_anim_evictions(const ov_ui_context_t* ctx) {
    OV_CHECK(ctx, "ov_ui_stat_anim_evictions: null context");
    return ctx->anim_evictions;
}

// ---------------------------------------------------------------------------
// Popups

static void identity_transform(ov_ui_transform_t* t) {
    memset(t, 0, sizeof(*t));
    t->scale[0] = t->scale[1] = t->scale[2] = 1.0f;
}

// Both poses are identity, so a default popup only fades. Flag bit 0 makes it modal when
// ov_ui_popup_begin gets no options.
void ov_ui_popup_style_default(ov_ui_popup_style_t* out) {
    OV_CHECK(out, "ov_ui_popup_style_default: null out");
    memset(out, 0, sizeof(*out));
    out->rate = 14.0f;
    identity_transform(&out->enter);
    identity_transform(&out->exit);
    out->batch_key = 0;
    out->flags = 1;
}

static ov_ui_anim_target_t anim_identity(float last) {
    ov_ui_anim_target_t t;
    memset(&t, 0, sizeof(t));
    t.scale[0] = t.scale[1] = t.scale[2] = 1.0f;
    t.opacity = 1.0f;
    t.last = last;
    return t;
}

static int16_t saturate16(int32_t v) { return (int16_t)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// Each call must be matched by ov_ui_popup_end, even when the result says the popup isn't visible,
// or the layout nesting and popup_depth stay off by one.
ov_ui_popup_result_t ov_ui_popup_begin(ov_ui_context_t* ctx, uint32_t id, const ov_ui_popup_style_t* style,
                                       const ov_ui_popup_anchor_t* anchor, uint8_t open,
                                       const ov_ui_popup_options_t* options, uint32_t* out_reason) {
    ui_require_frame(ctx, "ov_ui_popup_begin");
    OV_CHECK(id != 0, "ov_ui_popup_begin: id 0");
    OV_CHECK(style && anchor, "ov_ui_popup_begin: null style or anchor");
    OV_CHECK(ui_finite(style->rate) && style->rate >= 0, "ov_ui_popup_begin: rate %g", (double)style->rate);
    OV_CHECK(anchor->placement <= 4, "ov_ui_popup_begin: placement %u", anchor->placement);
    OV_CHECK(ui_finite(anchor->x) && ui_finite(anchor->y) && ui_finite(anchor->w) && ui_finite(anchor->h),
             "ov_ui_popup_begin: non-finite anchor");
    ov_ui_transform_t pose = open ? style->enter : style->exit;
    if (options && open && options->enter_override) pose = *options->enter_override;
    if (options && !open && options->exit_override) pose = *options->exit_override;
    for (int i = 0; i < 3; ++i)
        OV_CHECK(ui_finite(pose.scale[i]) && pose.scale[i] > 0, "ov_ui_popup_begin: pose scale must be positive");
    OV_CHECK(ctx->popup_depth < OV_UI_MAX_POPUP_DEPTH, "ov_ui_popup_begin: more than 16 nested popups");
    ctx->popup_depth++;

    uint8_t* visible_state =
        (uint8_t*)ov_ui_state_get(ctx, ov_ui_state_id(id, k_popup_state_key), 1, ov_ui_tag("popt"));
    // ov_ui_anim_state would start a new id at its target, fully open, so a fresh opening is
    // seeded with openness 0. A popup reopened while closing is still marked visible and goes on
    // from its current value.
    if (open && style->rate > 0 && *visible_state == 0 && !anim_holds(ctx, id)) {
        ov_ui_anim_target_t closed = anim_identity(0.0f);
        ov_ui_anim_set(ctx, id, &closed);
    }
    ov_ui_anim_target_t target = anim_identity(open ? 1.0f : 0.0f);
    float g = ov_ui_anim_state(ctx, id, &target, 0.0f, style->rate)->last;

    uint8_t placement = anchor->placement;
    float lw = ctx->layout_w, lh = ctx->layout_h;
    ov_ui_bounds_t b;
    ov_ui_element_bounds(&b, ctx, id);
    // Flips to the opposite side when the requested one runs past the layout edge, at most once
    // and without testing the new side. In a layout 600 high, an anchor at y 500 with height 40
    // and a popup of 100 needs 640, so below becomes above. With no size known yet the request
    // stands.
    if (placement != OV_UI_PLACE_CENTER && b.found) {
        if (placement == OV_UI_PLACE_BELOW && lh < anchor->y + anchor->h + b.h)
            placement = OV_UI_PLACE_ABOVE;
        else if (placement == OV_UI_PLACE_ABOVE && anchor->y - b.h < 0)
            placement = OV_UI_PLACE_BELOW;
        else if (placement == OV_UI_PLACE_RIGHT && lw < anchor->x + anchor->w + b.w)
            placement = OV_UI_PLACE_LEFT;
        else if (placement == OV_UI_PLACE_LEFT && anchor->x - b.w < 0)
            placement = OV_UI_PLACE_RIGHT;
    }
    uint8_t visible = open || g > k_closed;
    *visible_state = visible;

    // Options replace the style's modal flag entirely; the flag counts only when options is null.
    uint8_t modal = options ? options->modal : (uint8_t)(style->flags & 1);
    bool backdrop = visible && (modal || (options && (options->backdrop_color != 0 || options->always_backdrop)));
    int32_t band = ov_lay_current_band(ctx->layout);
    int16_t popup_band = saturate16(band + (int32_t)ctx->popup_z);
    uint32_t reason = OV_UI_CLOSE_NONE;
    if (backdrop) {
        // The backdrop sits one z below the popup, so the popup needs a band of at least 2 to keep
        // both above band 0.
        OV_CHECK(popup_band > 1, "ov_ui_popup_begin: popup band %d must float above the layout", popup_band);
        ctx->popup_open = 1;
        // An id equal to the key would XOR to 0, which isn't a valid id, so the key itself is
        // used.
        uint32_t bid = id == k_backdrop_key ? k_backdrop_key : id ^ k_backdrop_key;
        uint32_t color = options ? options->backdrop_color : 0;
        float opacity = options ? options->backdrop_opacity : 1.0f;
        ov_lay_element_decl_t d;
        memset(&d, 0, sizeof(d));
        d.id.id = bid;
        d.layout.sizing.width = ov_lay_grow(0, 0);
        d.layout.sizing.height = ov_lay_grow(0, 0);
        d.floating.attach_to = OV_LAY_ATTACH_TO_ROOT;
        d.floating.z_index = (int16_t)(ctx->popup_z - 1);
        // Alpha fades with the popup: a colour alpha of 255 with opacity 0.55 at g 0.5 gives about
        // 70.
        d.background_color = {(float)(color & 0xFF), (float)((color >> 8) & 0xFF), (float)((color >> 16) & 0xFF),
                              (float)((color >> 24) & 0xFF) * opacity * g};
        d.user_data = ov_ui_draw_info(style->batch_key, nullptr);
        ov_lay_open_element();
        ov_lay_configure_open_element(&d);
        ov_lay_close_element();
        // popup_top is still being collected while this frame's popups are declared, so
        // popup_top_prev decides who may close. With stacked popups, only that one reacts to a
        // click or Escape.
        bool topmost = ctx->popup_top_prev == id;
        if (modal) {
            // The popup doesn't register itself as a target, so a click on its bare area can reach
            // the backdrop too. The click is therefore tested against the popup's box, grown by
            // outside_margin so that a near miss doesn't close it.
            ov_ui_pointer_state_t s;
            ov_ui_interact(&s, ctx, bid, nullptr);
            if (topmost && s.clicked) {
                int16_t m = options ? (int16_t)options->outside_margin : 0;
                ov_ui_hit_margin_t margin = {m, m, m, m};
                if (!ov_ui_hit_test(ctx, id, s.x, s.y, &margin)) reason = OV_UI_CLOSE_OUTSIDE;
            }
        } else {
            // Without modal, the backdrop only enters the hit list: it can cover elements beneath
            // it but takes no capture and asks for no close on a click.
            ov_ui_hit_target(ctx, bid, nullptr);
        }
        // Tested last, so Escape wins over an outside click in the same frame. Being inside the
        // backdrop branch, it needs a backdrop to work.
        if (topmost && options && options->escape_closes && ov_ui_service_key_pressed(OV_KEY_ESCAPE))
            reason = OV_UI_CLOSE_ESCAPE;
    }

    // The popup element, posed from its enter or exit pose toward identity.
    ov_ui_transform_t t;
    // g 0 is the full pose and g 1 is identity. A pose scale of 0.92 at g 0.5 gives 0.92 + 0.08 *
    // 0.5 = 0.96.
    for (int i = 0; i < 3; ++i) {
        t.translation[i] = pose.translation[i] * (1.0f - g);
        t.rotation[i] = pose.rotation[i] * (1.0f - g);
        t.scale[i] = pose.scale[i] + (1.0f - pose.scale[i]) * g;
    }
    float opacity = g < 0 ? 0 : (g > 1 ? 1 : g);
    ov_lay_element_decl_t d;
    memset(&d, 0, sizeof(d));
    d.id.id = id;
    d.floating.attach_to = OV_LAY_ATTACH_TO_ROOT;
    d.floating.z_index = (int16_t)ctx->popup_z;
    d.user_data = ov_ui_draw_info_transform(style->batch_key, nullptr, &t, opacity);
    // Each side pins a popup corner next to the anchor, so the popup's own size isn't needed:
    // above puts its bottom-left corner at the anchor's top-left, left puts its top-right corner
    // there.
    switch (placement) {
    case OV_UI_PLACE_BELOW:
        d.floating.attach_element = OV_LAY_ATTACH_LEFT_TOP;
        d.floating.offset = {anchor->x, anchor->y + anchor->h};
        break;
    case OV_UI_PLACE_ABOVE:
        d.floating.attach_element = OV_LAY_ATTACH_LEFT_BOTTOM;
        d.floating.offset = {anchor->x, anchor->y};
        break;
    case OV_UI_PLACE_RIGHT:
        d.floating.attach_element = OV_LAY_ATTACH_LEFT_TOP;
        d.floating.offset = {anchor->x + anchor->w, anchor->y};
        break;
    case OV_UI_PLACE_LEFT:
        d.floating.attach_element = OV_LAY_ATTACH_RIGHT_TOP;
        d.floating.offset = {anchor->x, anchor->y};
        break;
    default:
        d.floating.attach_element = OV_LAY_ATTACH_CENTER_CENTER;
        d.floating.attach_parent = OV_LAY_ATTACH_CENTER_CENTER;
        break;
    }
    ov_lay_open_element();
    ov_lay_configure_open_element(&d);
    // On an equal band the later popup takes the top. Popups without a backdrop don't compete, as
    // they never ask to close.
    if (backdrop && popup_band >= ctx->popup_top_z) {
        ctx->popup_top = id;
        ctx->popup_top_z = popup_band;
    }
    if (out_reason) *out_reason = reason;
    ov_ui_popup_result_t r;
    r.openness = g;
    r.close_requested = reason != OV_UI_CLOSE_NONE;
    r.visible = visible;
    r.fully_closed = !open && g <= k_closed;
    r.placement = placement;
    return r;
}

ov_ui_popup_result_t ov_ui_popup_begin_plain(ov_ui_context_t* ctx, uint32_t id, const ov_ui_popup_style_t* style,
                                             const ov_ui_popup_anchor_t* anchor, uint8_t open) {
    return ov_ui_popup_begin(ctx, id, style, anchor, open, nullptr, nullptr);
}

void ov_ui_popup_end(ov_ui_context_t* ctx) {
    ui_require_frame(ctx, "ov_ui_popup_end");
    OV_CHECK(ctx->popup_depth > 0, "ov_ui_popup_end: no popup is open");
    ov_lay_close_element();
    ctx->popup_depth--;
}

// Returns 0 with the popup already ended, so the caller adds contents and calls ov_ui_popup_end
// only on a nonzero result. A close request clears open here, and the fade starts on the next
// call.
uint8_t ov_ui_popup(ov_ui_context_t* ctx, uint32_t id, const ov_ui_popup_style_t* style,
                    const ov_ui_popup_anchor_t* anchor, uint8_t* open) {
    OV_CHECK(open, "ov_ui_popup: null open flag");
    ov_ui_popup_result_t r = ov_ui_popup_begin(ctx, id, style, anchor, *open, nullptr, nullptr);
    if (r.close_requested) *open = 0;
    if (!r.visible) ov_ui_popup_end(ctx);
    return r.visible;
}

void ov_ui_popup_reset(ov_ui_context_t* ctx, uint32_t id) {
    OV_CHECK(ctx, "ov_ui_popup_reset: null context");
    ov_ui_state_remove(ctx, ov_ui_state_id(id, k_popup_state_key));
}

uint8_t ov_ui_popup_was_open(const ov_ui_context_t* ctx) {
    OV_CHECK(ctx, "ov_ui_popup_was_open: null context");
    return ctx->popup_open_last;
}

// ---------------------------------------------------------------------------
// Modal windows

void ov_ui_modal_style_default(ov_ui_modal_style_t* out) {
    OV_CHECK(out, "ov_ui_modal_style_default: null out");
    memset(out, 0, sizeof(*out));
    out->rate = 14.0f;
    out->backdrop_opacity = 0.55f;
    out->opening = {OV_UI_MODAL_ZOOM, 0, 0.0f, 0.92f};
    out->closing = out->opening;
    out->backdrop_color = 0xFF000000u;
    out->batch_key = 0;
    out->flags = 3;
    out->outside_margin = 16;
}

static void modal_check_pose(const ov_ui_modal_pose_t* p) {
    OV_CHECK(p->kind <= 2 && p->axis <= 3, "ov_ui_modal_begin: pose kind %u axis %u", p->kind, p->axis);
    OV_CHECK(ui_finite(p->distance), "ov_ui_modal_begin: non-finite slide distance");
    OV_CHECK(ui_finite(p->zoom) && p->zoom > 0, "ov_ui_modal_begin: zoom scale must be positive");
}

void ov_ui_modal_begin(ov_ui_modal_result_t* out, ov_ui_context_t* ctx, uint32_t id, const ov_ui_modal_style_t* style,
                       uint8_t open) {
    OV_CHECK(out && style, "ov_ui_modal_begin: null argument");
    OV_CHECK(ui_finite(style->rate) && style->rate >= 0, "ov_ui_modal_begin: rate %g", (double)style->rate);
    OV_CHECK(style->backdrop_opacity >= 0 && style->backdrop_opacity <= 1,
             "ov_ui_modal_begin: backdrop opacity outside 0..1");
    OV_CHECK(style->outside_margin >= 0, "ov_ui_modal_begin: negative outside margin");
    modal_check_pose(&style->opening);
    modal_check_pose(&style->closing);
    const ov_ui_modal_pose_t* look = open ? &style->opening : &style->closing;
    ov_ui_transform_t pose;
    identity_transform(&pose);
    if (look->kind == OV_UI_MODAL_ZOOM) {
        pose.scale[0] = pose.scale[1] = look->zoom;
    } else if (look->kind == OV_UI_MODAL_SLIDE) {
        // Indexed by axis, which modal_check_pose keeps to 0..3. Axis 2 with distance 40 starts
        // the window at (-40, 0), and it slides into place as g rises.
        static const float dir[4][2] = {{0, 1}, {0, -1}, {-1, 0}, {1, 0}};
        pose.translation[0] = dir[look->axis][0] * look->distance;
        pose.translation[1] = dir[look->axis][1] * look->distance;
    }
    ov_ui_popup_style_t ps;
    memset(&ps, 0, sizeof(ps));
    ps.rate = style->rate;
    ps.enter = pose;
    ps.exit = pose;
    ps.batch_key = style->batch_key;
    ps.flags = 0;
    ov_ui_popup_anchor_t anchor = {0, 0, 0, 0, OV_UI_PLACE_CENTER};
    ov_ui_popup_options_t opt;
    memset(&opt, 0, sizeof(opt));
    opt.enter_override = &pose;
    opt.exit_override = &pose;
    opt.unread = &g_ov_ui_kind_modal;
    opt.backdrop_color = style->backdrop_color;
    opt.backdrop_opacity = style->backdrop_opacity;
    opt.outside_margin = (uint16_t)style->outside_margin;
    opt.escape_closes = style->flags & 1;
    opt.modal = (style->flags >> 1) & 1;
    // Keeps the backdrop even with colour 0 and modal off; Escape handling and topmost tracking
    // depend on it and would be lost otherwise.
    opt.always_backdrop = 1;
    uint32_t reason = 0;
    ov_ui_popup_result_t r = ov_ui_popup_begin(ctx, id, &ps, &anchor, open, &opt, &reason);
    // The modal numbers its reasons the other way round from the popup.
    out->openness = r.openness;
    out->reason = reason == OV_UI_CLOSE_ESCAPE ? OV_UI_MODAL_CLOSE_ESCAPE
                                               : (reason == OV_UI_CLOSE_OUTSIDE ? OV_UI_MODAL_CLOSE_OUTSIDE : 0);
    out->close_requested = out->reason != 0;
    out->visible = r.visible;
    out->fully_closed = r.fully_closed;
}

void ov_ui_modal_end(ov_ui_context_t* ctx) { ov_ui_popup_end(ctx); }

// Follows the same contract as ov_ui_popup: contents and ov_ui_modal_end belong only to a nonzero
// result.
uint8_t ov_ui_modal(ov_ui_context_t* ctx, uint32_t id, const ov_ui_modal_style_t* style, uint8_t* open) {
    OV_CHECK(open, "ov_ui_modal: null open flag");
    ov_ui_modal_result_t r;
    ov_ui_modal_begin(&r, ctx, id, style, *open);
    if (r.close_requested) *open = 0;
    if (!r.visible) ov_ui_modal_end(ctx);
    return r.visible;
}

// ---------------------------------------------------------------------------
// Images

void ui_widget_decl(ov_lay_element_decl_t* d, const ov_lay_element_decl_t* decl, const char* call) {
    memset(d, 0, sizeof(*d));
    if (!decl) return;
    OV_CHECK(decl->id.id == 0 && !decl->image_data && decl->aspect_ratio == 0 && !decl->user_data,
             "%s: the declaration must leave id, image, aspect ratio and user data empty", call);
    *d = *decl;
}

void ov_ui_image(ov_ui_context_t* ctx, ov_ui_draw_info_t* info, ov_atlas_ref_t* sprite, const ov_ui_image_desc_t* desc,
                 const ov_lay_element_decl_t* decl) {
    ui_require_frame(ctx, "ov_ui_image");
    OV_CHECK(sprite && desc, "ov_ui_image: null sprite or desc");
    OV_CHECK(ui_finite(desc->inset_scale) && desc->inset_scale > 0, "ov_ui_image: inset scale must be positive");
    OV_CHECK(!(desc->flags & 2) || (ui_finite(desc->pivot_x) && ui_finite(desc->pivot_y)),
             "ov_ui_image: non-finite pivot");
    OV_CHECK(sprite->atlas != 0, "ov_ui_image: sprite atlas 0");
    ov_lay_element_decl_t d;
    ui_widget_decl(&d, decl, "ov_ui_image");
    // An unresolved sprite declares no element and takes up no space. The argument checks come
    // earlier, so a bad call stops either way.
    if (!ov_ui_service_resolve_sprite(sprite)) return;
    // The layout element is handed this pointer and the function then returns, so the payload goes
    // in the frame arena and not on the stack.
    ov_ui_image_payload_t* p =
        (ov_ui_image_payload_t*)ov_arena_alloc(&g_ui_frame_arena, sizeof(ov_ui_image_payload_t), 8);
    memset(p, 0, sizeof(*p));
    p->atlas = sprite->atlas;
    p->region = sprite->region;
    memcpy(p->insets, desc->insets, sizeof(p->insets));
    p->pivot_x = desc->pivot_x;
    p->pivot_y = desc->pivot_y;
    p->inset_scale = desc->inset_scale;
    p->flip = desc->flip;
    p->flags = desc->flags;
    d.image_data = p;
    d.background_color = ov_ui_color(desc->color);
    d.user_data = info;
    ov_lay_open_element();
    ov_lay_configure_open_element(&d);
    ov_lay_close_element();
}

// Directions 0 to 3 fill from the left, right, bottom and top. Without reveal the whole sprite is
// squeezed into the filled part; with reveal it keeps its full size and is cut off by a clip
// element.
void ov_ui_image_fill(ov_ui_context_t* ctx, uint8_t batch_key, ov_atlas_ref_t* sprite, uint32_t color, float fraction,
                      float w, float h, uint8_t reveal, uint8_t direction, float opacity) {
    ui_require_frame(ctx, "ov_ui_image_fill");
    OV_CHECK(sprite, "ov_ui_image_fill: null sprite");
    OV_CHECK(ui_finite(fraction), "ov_ui_image_fill: non-finite fraction");
    OV_CHECK(ui_finite(w) && ui_finite(h) && w > 0 && h > 0, "ov_ui_image_fill: size must be positive");
    OV_CHECK(opacity >= 0 && opacity <= 1, "ov_ui_image_fill: opacity %g outside 0..1", (double)opacity);
    OV_CHECK(direction <= 3, "ov_ui_image_fill: direction %u", direction);
    if (!ov_ui_service_resolve_sprite(sprite)) return;
    float f = fraction < 0 ? 0 : (fraction > 1 ? 1 : fraction);
    bool horizontal = direction <= 1;
    float fw = horizontal ? f * w : w;
    float fh = horizontal ? h : f * h;
    // An empty fill returns before the outer box is declared, so at fraction 0 the widget takes no
    // room in the layout.
    if (fw <= 0 || fh <= 0) return;

    ov_ui_transform_t ident;
    identity_transform(&ident);
    ov_ui_draw_info_t* info = ov_ui_draw_info_transform(batch_key, nullptr, &ident, opacity);
    ov_ui_image_desc_t img;
    memset(&img, 0, sizeof(img));
    img.color = color;
    img.pivot_x = img.pivot_y = 0.5f;
    img.inset_scale = 1.0f;
    img.flags = 2;

    ov_lay_element_decl_t outer;
    memset(&outer, 0, sizeof(outer));
    outer.layout.sizing.width = ov_lay_fixed(w);
    outer.layout.sizing.height = ov_lay_fixed(h);
    static const uint8_t ax[4] = {OV_LAY_ALIGN_X_LEFT, OV_LAY_ALIGN_X_RIGHT, OV_LAY_ALIGN_X_CENTER,
                                  OV_LAY_ALIGN_X_CENTER};
    static const uint8_t ay[4] = {OV_LAY_ALIGN_Y_CENTER, OV_LAY_ALIGN_Y_CENTER, OV_LAY_ALIGN_Y_BOTTOM,
                                  OV_LAY_ALIGN_Y_TOP};
    outer.layout.align_x = ax[direction];
    outer.layout.align_y = ay[direction];
    ov_lay_open_element();
    ov_lay_configure_open_element(&outer);
    if (!reveal) {
        ov_lay_element_decl_t sd;
        memset(&sd, 0, sizeof(sd));
        sd.layout.sizing.width = ov_lay_fixed(fw);
        sd.layout.sizing.height = ov_lay_fixed(fh);
        ov_ui_image(ctx, info, sprite, &img, &sd);
    } else {
        ov_lay_element_decl_t clip;
        memset(&clip, 0, sizeof(clip));
        clip.layout.sizing.width = ov_lay_fixed(fw);
        clip.layout.sizing.height = ov_lay_fixed(fh);
        clip.clip.horizontal = clip.clip.vertical = 1;
        // The sprite keeps its place and is uncovered rather than stretched.
        if (direction == 1) clip.clip.child_offset.x = -(w - fw);
        // Shifts the sprite so that its far end shows through the clip: direction 2 with h 100 and
        // fraction 0.3 gives fh 30 and an offset of -70, leaving the bottom 30 visible. Directions
        // 0 and 3 need no shift.
        if (direction == 2) clip.clip.child_offset.y = -(h - fh);
        ov_lay_open_element();
        ov_lay_configure_open_element(&clip);
        ov_lay_element_decl_t sd;
        memset(&sd, 0, sizeof(sd));
        sd.layout.sizing.width = ov_lay_fixed(w);
        sd.layout.sizing.height = ov_lay_fixed(h);
        ov_ui_image(ctx, info, sprite, &img, &sd);
        ov_lay_close_element();
    }
    ov_lay_close_element();
}
