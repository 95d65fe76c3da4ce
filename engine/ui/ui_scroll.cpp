/*
 * Runs scrollable UI areas: it turns pointer drags, wheel input and scrollbar presses into a
 * per-area offset, which is 0 at the start of the content and negative further in. The offset,
 * velocity, target and flags live in the context's state table under the area's id, so they carry
 * over from frame to frame. Each frame, a begin or external call reads the laid-out sizes, handles
 * drags and the wheel, then steps the physics, which moves the offset by easing, fling or spring.
 * A begin call then opens a clipped element shifted by that offset and adds its bars, and must be
 * paired with an end call. An external area only gets its offset back.
 */
#include <cmath>
#include <cstring>

#include "engine/core/trap.h"
#include "engine/ui/ui_internal.h"
#include "engine/ui/ui_services.h"

// Combined with a container's id to give each of its two bars an id of its own, so a bar can be
// pressed and laid out separately.
static const uint32_t k_bar_vertical = 0x5CB00000u;
static const uint32_t k_bar_horizontal = 0x5CB10000u;
// Distance a press must travel along the scrolling axes before it counts as a drag.
static const float k_drag_slop = 8.0f;
static const float k_catch_speed = 50.0f;
static const float k_max_speed = 8000.0f;
static const float k_rest_speed = 0.5f;
// Easing and the spring close only a fraction of the gap per step, so they would creep on for a
// long time; within this distance the position counts as arrived.
static const float k_snap = 0.25f;
static const float k_bar_hit = 24.0f;
static const uint16_t k_external_order = 1000;

static uint32_t scroll_tag(void) { return ov_ui_tag("scrl"); }

// The physics an area runs with; external areas use fixed values.
struct scroll_physics_t {
    // Friction is the share of speed kept per 1/60 second. The two rates are per second:
    // multiplied by the frame time they give the share of the remaining gap closed in that frame.
    float friction, smoothing_rate, elasticity, spring_rate, wheel_step;
};

struct scroll_sizes_t {
    // Index 0 is horizontal and 1 is vertical, as in every per-axis array here.
    float view[2], content[2];
    uint8_t found;
};

static float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

void ov_ui_scroll_style_default(ov_ui_scroll_style_t* out) {
    OV_CHECK(out, "ov_ui_scroll_style_default: null out");
    memset(out, 0, sizeof(*out));
    out->horizontal = 0;
    out->vertical = 1;
    out->friction = 0.92f;
    out->smoothing_rate = 18.0f;
    out->elasticity = 0.55f;
    out->spring_rate = 12.0f;
    out->wheel_step = 40.0f;
    out->scrollbar_mode = OV_UI_SCROLLBAR_ALWAYS;
    out->bar_thickness = 12.0f;
    out->min_thumb = 24.0f;
    out->fade_rate = 6.0f;
    out->fade_delay = 1.2f;
    // The atlas stays 0 from the memset, and the scrollbar draws a thumb only for a non-zero
    // atlas, so a caller who wants a visible thumb must set the sprite.
    out->thumb_sprite.region = -1;
    out->thumb_color = 0xFFFFFFFFu;
}

// Rejects values the physics and bars can't work with. Friction above 1 would make a fling speed
// up, and a spring rate of 0 would never bring an overshoot back. The smoothing rate may be zero
// or negative, which makes the offset jump straight to its target.
static void check_style(const ov_ui_scroll_style_t* s) {
    const char* call = "ov_ui_scroll_begin";
    OV_CHECK(ui_finite(s->friction) && s->friction > 0 && s->friction <= 1, "%s: friction %g outside (0, 1]", call,
             (double)s->friction);
    OV_CHECK(ui_finite(s->smoothing_rate), "%s: smoothing rate not finite", call);
    OV_CHECK(ui_finite(s->elasticity) && s->elasticity >= 0, "%s: elasticity %g", call, (double)s->elasticity);
    OV_CHECK(ui_finite(s->spring_rate) && s->spring_rate > 0, "%s: spring rate must be positive", call);
    OV_CHECK(ui_finite(s->fade_rate) && s->fade_rate > 0, "%s: fade rate must be positive", call);
    OV_CHECK(ui_finite(s->bar_thickness) && s->bar_thickness > 0, "%s: bar thickness must be positive", call);
    OV_CHECK(ui_finite(s->min_thumb) && s->min_thumb > 0, "%s: minimum thumb length must be positive", call);
    OV_CHECK(ui_finite(s->wheel_step), "%s: wheel step not finite", call);
    OV_CHECK(ui_finite(s->fade_delay) && s->fade_delay >= 0, "%s: fade delay %g", call, (double)s->fade_delay);
    OV_CHECK(s->scrollbar_mode <= OV_UI_SCROLLBAR_FADE, "%s: scrollbar mode %u", call, s->scrollbar_mode);
}

static scroll_sizes_t read_sizes(uint32_t id) {
    scroll_sizes_t z;
    memset(&z, 0, sizeof(z));
    ov_lay_scroll_data_t sd = ov_lay_get_scroll_data(id);
    // A container without layout data yields all zeros and found 0; callers treat that as having
    // nothing to scroll.
    if (!sd.found) return z;
    z.view[0] = sd.container.width;
    z.view[1] = sd.container.height;
    z.content[0] = sd.content.width;
    z.content[1] = sd.content.height;
    z.found = 1;
    return z;
}

static ov_ui_scroll_state_t* get_state(ov_ui_context_t* ctx, uint32_t id, uint32_t tag) {
    // The lookup has to come before the get call, because afterwards an entry exists and a new one
    // can't be told from an old one.
    bool fresh = ov_ui_state_find(ctx, id) == nullptr;
    ov_ui_scroll_state_t* s = (ov_ui_scroll_state_t*)ov_ui_state_get(ctx, id, sizeof(ov_ui_scroll_state_t), tag);
    // A huge idle time makes a new area count as long at rest, so a fading bar doesn't light up
    // merely because the area appeared.
    if (fresh) s->idle = 1e9f;
    return s;
}

// Scroll containers and their bars keep their captures; the state table
// tells them apart, since elements carry no kind.
static bool is_scroll_element(ov_ui_context_t* ctx, uint32_t id) {
    // Areas already stepped this frame are matched by id first. This also finds external areas,
    // whose state carries the caller's tag and would fail the tag test below.
    for (uint32_t i = 0; i < ctx->scroll_count; ++i)
        if (ctx->scroll[i].id == id) return true;
    uint32_t tag = scroll_tag();
    return ov_ui_state_tag_is(ctx, id, tag) || ov_ui_state_tag_is(ctx, id ^ k_bar_vertical, tag) ||
           ov_ui_state_tag_is(ctx, id ^ k_bar_horizontal, tag);
}

// Whether the pointer's hover target lies in a higher band than the container
// (a popup or modal over it): such presses are not the container's.
static bool covered(ov_ui_context_t* ctx, uint32_t p, uint32_t id) {
    ov_ui_hover_t h = ov_ui_hover_target(ctx, p);
    if (h.id == 0 || h.id == id) return false;
    // A negative slot means the element wasn't laid out, and then nothing counts as covering. The
    // comparison is strict, so a child in the container's own band doesn't block it.
    int32_t hk = ui_laid_out_slot(ctx, h.id), ck = ui_laid_out_slot(ctx, id);
    return hk >= 0 && ck >= 0 && ctx->slot_records[hk].z > ctx->slot_records[ck].z;
}

static bool inside(const ov_ui_bounds_t* b, float x, float y) {
    return b->found && x >= b->x && x <= b->x + b->w && y >= b->y && y <= b->y + b->h;
}

// Sums movement along the scrolling axes only. In a vertical area a move of 30 across and 5 down
// counts as 5, below the slop, so sideways gestures don't start a scroll.
static float travel(const bool axes[2], float dx, float dy) {
    return (axes[0] ? fabsf(dx) : 0.0f) + (axes[1] ? fabsf(dy) : 0.0f);
}

// Adds pointer movement to the raw position and keeps a smoothed velocity for the fling after
// release. The raw position is unbounded; the physics step turns it into a visible offset.
static void track(ov_ui_scroll_state_t* s, const bool axes[2], const float move[2], float dt) {
    if (!(dt > 0)) return;
    for (int a = 0; a < 2; ++a) {
        if (!axes[a]) continue;
        s->raw[a] += move[a];
        if (move[a] == 0) {
            // A pointer held still sheds speed quickly, so pausing before letting go doesn't throw
            // the content.
            s->velocity[a] *= expf(-dt / 0.02f);
        } else {
            // Blends towards the current pointer speed with a time constant of 0.03 s, so one
            // jerky sample doesn't decide the fling. At 1/60 s a step closes about 43% of the
            // difference.
            s->velocity[a] += (1.0f - expf(-dt / 0.03f)) * (move[a] / dt - s->velocity[a]);
            s->velocity[a] = clampf(s->velocity[a], -k_max_speed, k_max_speed);
        }
    }
}

// Starts the raw position from the visible offset, so content caught mid-movement continues from
// where it is instead of jumping.
static void start_drag(ov_ui_scroll_state_t* s, const bool axes[2]) {
    s->flags |= OV_UI_SCROLL_DRAGGING;
    for (int a = 0; a < 2; ++a)
        if (axes[a]) s->raw[a] = s->offset[a];
}

// Works out, per pointer, whether it holds this area, is held by another element, or is free. A
// free press is first only noted as pending and becomes a capture once it passes the slop. Only
// movement is recorded here; the physics step that follows applies it.
static void drag(ov_ui_context_t* ctx, uint32_t id, ov_ui_scroll_state_t* s, const ov_ui_bounds_t* b,
                 const bool axes[2]) {
    // Content that fits has nothing to drag, including when it shrinks during a drag, so any
    // gesture state is dropped.
    if (!axes[0] && !axes[1]) {
        s->flags &= (uint8_t) ~(OV_UI_SCROLL_DRAGGING | OV_UI_SCROLL_PRESS_PENDING | OV_UI_SCROLL_TAKEN_OVER);
        return;
    }
    ui_map_pointers(ctx);
    bool any_held = false;
    for (uint32_t p = 0; p < ctx->pointer_count; ++p) {
        const ov_ui_pointer_t* ptr = &ctx->pointers[p];
        ov_ui_capture_t* cap = &ctx->capture[p];
        if (cap->id == id) {
            if (ptr->released || !ptr->down) {
                // The velocity is kept on release. With the dragging flag gone, the physics step
                // of this same frame already carries on with it as a fling.
                cap->id = 0;
                s->flags &= (uint8_t) ~(OV_UI_SCROLL_DRAGGING | OV_UI_SCROLL_TAKEN_OVER);
                continue;
            }
            any_held = true;
            ctx->capture_interacted[p] = 1;
            float move[2] = {ptr->x - cap->last_x, ptr->y - cap->last_y};
            cap->last_x = ptr->x;
            cap->last_y = ptr->y;
            // The flag can be missing while the capture remains, for example after a second
            // pointer holding the same area was released; the raw position is then taken afresh
            // from the offset.
            if (!(s->flags & OV_UI_SCROLL_DRAGGING)) start_drag(s, axes);
            track(s, axes, move, ctx->dt);
        } else if (cap->id != 0) {
            // Another scroll area or bar keeps its capture, so nested areas don't steal drags from
            // each other.
            if (!ptr->down || is_scroll_element(ctx, cap->id) || covered(ctx, p, id)) continue;
            // Tests where the press began, not where the pointer is now: a drag that started
            // elsewhere and wandered in must not scroll this area.
            if (!inside(b, cap->press_x, cap->press_y)) continue;
            if (travel(axes, ptr->x - cap->press_x, ptr->y - cap->press_y) < k_drag_slop) continue;
            // A drag that began on a child becomes a scroll.
            cap->id = id;
            // Measuring from the current position means the distance covered before the takeover
            // doesn't move the content.
            cap->last_x = ptr->x;
            cap->last_y = ptr->y;
            ctx->capture_interacted[p] = 1;
            for (int a = 0; a < 2; ++a)
                if (axes[a]) s->velocity[a] = 0;
            start_drag(s, axes);
            s->flags |= OV_UI_SCROLL_TAKEN_OVER;
            s->flags &= (uint8_t)~OV_UI_SCROLL_PRESS_PENDING;
            any_held = true;
        } else if (ptr->down) {
            if (s->flags & OV_UI_SCROLL_PRESS_PENDING) {
                float dx = ptr->x - s->press[0], dy = ptr->y - s->press[1];
                float dist = travel(axes, dx, dy);
                any_held = true;
                if (dist < k_drag_slop) continue;
                *cap = {id, s->press[0], s->press[1], ptr->x, ptr->y};
                ctx->capture_interacted[p] = 1;
                s->flags &= (uint8_t)~OV_UI_SCROLL_PRESS_PENDING;
                start_drag(s, axes);
                // The first 8 units only tell a drag from a tap.
                float k = (dist - k_drag_slop) / dist;
                // Only the part beyond the slop is applied. A 10 unit vertical drag gives k = 2 /
                // 10, so the content moves 2 units rather than leaping 10.
                float move[2] = {dx * k, dy * k};
                track(s, axes, move, ctx->dt);
            } else if (ptr->pressed && inside(b, ptr->x, ptr->y) && !covered(ctx, p, id)) {
                // Leftover speed on an axis that can't scroll is ignored when deciding whether the
                // content is flying.
                float vx = axes[0] ? s->velocity[0] : 0.0f, vy = axes[1] ? s->velocity[1] : 0.0f;
                any_held = true;
                if (sqrtf(vx * vx + vy * vy) > k_catch_speed) {
                    // Catching a fling stops it where it is.
                    for (int a = 0; a < 2; ++a) s->target[a] = s->raw[a] = s->offset[a];
                    *cap = {id, ptr->x, ptr->y, ptr->x, ptr->y};
                    ctx->capture_interacted[p] = 1;
                    start_drag(s, axes);
                } else {
                    // At rest or nearly so, the press is only remembered and the pointer stays
                    // uncaptured, so a tap doesn't turn into a scroll.
                    s->press[0] = ptr->x;
                    s->press[1] = ptr->y;
                    s->flags |= OV_UI_SCROLL_PRESS_PENDING;
                }
            }
        }
    }
    // With no pointer holding or pressing here, a remembered press is stale; kept, it would be
    // measured against the next unrelated touch.
    if (!any_held) s->flags &= (uint8_t)~OV_UI_SCROLL_PRESS_PENDING;
}

// Sums the wheel input of pointers whose wheel target is this area and which lie inside it. The
// vertical sign is flipped, so a positive scroll_y lowers the offset and moves further into the
// content.
static void wheel(ov_ui_context_t* ctx, uint32_t id, const ov_ui_bounds_t* b, float out[2]) {
    out[0] = out[1] = 0;
    for (uint32_t p = 0; p < ctx->pointer_count; ++p) {
        const ov_ui_pointer_t* ptr = &ctx->pointers[p];
        if (ctx->wheel_target[p] != id || !inside(b, ptr->x, ptr->y)) continue;
        out[0] += ptr->scroll_x;
        out[1] -= ptr->scroll_y;
    }
}

// Advances each enabled axis by one frame. A drag sets the offset directly; otherwise the axis
// either eases to its target or coasts on its velocity, and the spring then corrects an overshoot.
static void physics(ov_ui_scroll_state_t* s, const scroll_physics_t* ph, const scroll_sizes_t* z, const bool enabled[2],
                    const float wheel_in[2], float dt) {
    bool active = false;
    bool dragging = (s->flags & OV_UI_SCROLL_DRAGGING) != 0;
    for (int a = 0; a < 2; ++a) {
        if (!enabled[a]) continue;
        float view = z->found ? z->view[a] : 0.0f;
        // The lowest allowed offset: a view of 300 over content of 1000 gives -700. Content that
        // fits, or unknown sizes, gives 0, leaving 0 as the only resting place.
        float limit = z->found ? fminf(0.0f, view - z->content[a]) : 0.0f;
        if (wheel_in[a] != 0) {
            s->target[a] = clampf(s->target[a] + wheel_in[a] * ph->wheel_step, limit, 0);
            // Stops a fling, since the easing below runs only at low speed and would otherwise not
            // follow the wheel.
            s->velocity[a] = 0;
            active = true;
        }
        if (dragging) {
            float raw = s->raw[a];
            float edge = raw > 0 ? 0.0f : (raw < limit ? limit : raw);
            float d = raw - edge;
            if (d == 0 || view <= 0) {
                s->offset[a] = raw;
            } else {
                float e = ph->elasticity, ad = fabsf(d);
                // Rubber band: the overshoot grows ever more slowly and stays below the view size.
                // With elasticity 0.55 and a view of 300, pulling 100 past the edge shows 55 * 300
                // / 355, about 46.
                s->offset[a] = edge + copysignf(ad * e * view / (ad * e + view), d);
            }
            // Keeps the target level with the drag, so on release the content isn't eased back to
            // an older target.
            s->target[a] = clampf(s->offset[a], limit, 0);
            continue;
        }
        // A target outside the content would fight the spring.
        s->target[a] = clampf(s->target[a], limit, 0);
        float speed = fabsf(s->velocity[a]);
        if ((s->flags & OV_UI_SCROLL_PROGRAMMATIC) ||
            (fabsf(s->offset[a] - s->target[a]) > k_snap && speed <= k_rest_speed)) {
            // With a rate of 18 at 1/60 s, 30% of the gap closes per frame. The clamp keeps a long
            // frame from overshooting the target.
            float k = ph->smoothing_rate > 0 ? clampf(ph->smoothing_rate * dt, 0, 1) : 1.0f;
            s->offset[a] += (s->target[a] - s->offset[a]) * k;
            s->velocity[a] = 0;
        } else if (speed > k_rest_speed) {
            s->offset[a] += s->velocity[a] * dt;
            // Raising friction to 60 * dt makes the slowdown the same at any frame rate.
            s->velocity[a] *= powf(ph->friction, 60.0f * dt);
            if (fabsf(s->velocity[a]) <= k_rest_speed) s->velocity[a] = 0;
            // The target follows the fling; otherwise easing would pull the content back once the
            // speed runs out.
            s->target[a] = clampf(s->offset[a], limit, 0);
            active = true;
        }
        if (s->offset[a] > 0 || s->offset[a] < limit) {
            float edge = s->offset[a] > 0 ? 0.0f : limit;
            // Beyond an edge the speed is damped much harder than by friction alone, so the spring
            // soon wins over the fling.
            s->velocity[a] *= powf(0.55f, 60.0f * dt);
            if (fabsf(s->velocity[a]) <= k_rest_speed) s->velocity[a] = 0;
            s->offset[a] += (edge - s->offset[a]) * clampf(ph->spring_rate * dt, 0, 1);
            if (fabsf(s->offset[a] - edge) <= k_snap) s->offset[a] = edge;
        }
    }
    // A programmatic scroll ends only when all enabled axes have arrived; the offset is then set
    // exactly on the target.
    if (s->flags & OV_UI_SCROLL_PROGRAMMATIC) {
        bool done = true;
        for (int a = 0; a < 2; ++a)
            if (enabled[a] && fabsf(s->offset[a] - s->target[a]) > k_snap) done = false;
        if (done) {
            for (int a = 0; a < 2; ++a)
                if (enabled[a]) s->offset[a] = s->target[a];
            s->flags &= (uint8_t)~OV_UI_SCROLL_PROGRAMMATIC;
        }
    }
    // Wheel input and flings restart the count that a fading bar compares with its delay.
    s->idle = active ? 0.0f : s->idle + dt;
}

// Drag, wheel and physics of one area; returns the sizes it read.
static scroll_sizes_t step_area(ov_ui_context_t* ctx, uint32_t id, ov_ui_scroll_state_t* s, const scroll_physics_t* ph,
                                const bool enabled[2], uint16_t order) {
    scroll_sizes_t z = read_sizes(id);
    ov_ui_bounds_t b;
    ov_ui_element_bounds(&b, ctx, id);
    bool part[2];
    // Only axes whose content overflows can be dragged, while the physics still runs on all
    // enabled ones, so an offset left over from longer content returns to range.
    for (int a = 0; a < 2; ++a) part[a] = enabled[a] && z.found && z.content[a] > z.view[a];
    drag(ctx, id, s, &b, part);
    OV_CHECK(ctx->scroll_count < OV_UI_MAX_SCROLL, "ov_ui_scroll_begin: more than 24 scroll containers in a frame");
    ctx->scroll[ctx->scroll_count++] = {id, order};
    float w[2];
    wheel(ctx, id, &b, w);
    physics(s, ph, &z, enabled, w, ctx->dt);
    return z;
}

void ov_ui_scroll_begin(ov_ui_context_t* ctx, const ov_ui_draw_info_t* info, uint32_t id, ov_ui_scroll_style_t* style,
                        const ov_lay_element_decl_t* decl) {
    ui_require_frame(ctx, "ov_ui_scroll_begin");
    OV_CHECK(id != 0 && style, "ov_ui_scroll_begin: id 0 or null style");
    check_style(style);
    // These fields are filled in below from the id, the style and the draw info, so values from
    // the caller would be silently lost.
    OV_CHECK(!decl || (decl->id.id == 0 && !decl->clip.horizontal && !decl->clip.vertical && !decl->user_data),
             "ov_ui_scroll_begin: the declaration must leave id, clip and user data empty");
    OV_CHECK(ctx->scroll_count < OV_UI_MAX_SCROLL, "ov_ui_scroll_begin: more than 24 scroll containers in a frame");
    ov_ui_scroll_state_t* s = get_state(ctx, id, scroll_tag());
    ctx->scroll_depth++;
    scroll_physics_t ph = {style->friction, style->smoothing_rate, style->elasticity, style->spring_rate,
                           style->wheel_step};
    bool enabled[2] = {style->horizontal != 0, style->vertical != 0};
    // Runs before the element is opened, because the offset must be known when the clip is
    // configured. The sizes therefore come from an earlier layout.
    scroll_sizes_t z = step_area(ctx, id, s, &ph, enabled, ctx->scroll_depth);

    ov_lay_element_decl_t d;
    memset(&d, 0, sizeof(d));
    if (decl) d = *decl;
    d.id.id = id;
    d.clip.horizontal = enabled[0];
    d.clip.vertical = enabled[1];
    // A disabled axis gets 0 even if its state still holds an offset from when it was enabled.
    d.clip.child_offset = {enabled[0] ? s->offset[0] : 0.0f, enabled[1] ? s->offset[1] : 0.0f};
    d.user_data = (void*)info;
    ov_lay_open_element();
    ov_lay_configure_open_element(&d);
    if (z.found) {
        // The bars attach to their parent, so they must come while the container is the open
        // element. The clip already has its offset, so a thumb drag handled here moves the content
        // on the next frame.
        if (enabled[1]) ov_ui_scrollbar(ctx, id, s, style, 1, z.view[1], z.content[1]);
        if (enabled[0]) ov_ui_scrollbar(ctx, id, s, style, 0, z.view[0], z.content[0]);
    }
}

void ov_ui_scroll_end(ov_ui_context_t* ctx) {
    ui_require_frame(ctx, "ov_ui_scroll_end");
    OV_CHECK(ctx->scroll_depth > 0, "ov_ui_scroll_end: no scroll container is open");
    ov_lay_close_element();
    ctx->scroll_depth--;
}

// Sets a target and leaves the movement to later physics steps, which also clamp it. Offsets are
// negative: y = -200 shows the content from 200 units down, and a positive y ends at 0. Returns
// null if the id has no state under this file's own tag, as with an external area that uses
// another tag.
ov_ui_scroll_state_t* ov_ui_scroll_to(ov_ui_context_t* ctx, uint32_t id, float x, float y) {
    OV_CHECK(ctx, "ov_ui_scroll_to: null context");
    OV_CHECK(id != 0, "ov_ui_scroll_to: id 0");
    OV_CHECK(ui_finite(x) && ui_finite(y), "ov_ui_scroll_to: non-finite offset");
    if (!ov_ui_state_tag_is(ctx, id, scroll_tag())) return nullptr;
    ov_ui_scroll_state_t* s = (ov_ui_scroll_state_t*)ov_ui_state_find(ctx, id);
    s->target[0] = x;
    s->target[1] = y;
    s->flags |= OV_UI_SCROLL_PROGRAMMATIC;
    return s;
}

ov_ui_point_t ov_ui_scroll_external(ov_ui_context_t* ctx, uint32_t id, uint32_t tag, uint8_t horizontal,
                                    uint8_t vertical) {
    ui_require_frame(ctx, "ov_ui_scroll_external");
    OV_CHECK(id != 0, "ov_ui_scroll_external: id 0");
    OV_CHECK(ctx->scroll_count < OV_UI_MAX_SCROLL, "ov_ui_scroll_external: more than 24 scroll containers in a frame");
    ov_ui_scroll_state_t* s = get_state(ctx, id, tag);
    // A smoothing rate of 0 makes wheel steps land at once instead of easing.
    static const scroll_physics_t ph = {0.92f, 0.0f, 0.55f, 12.0f, 40.0f};
    bool enabled[2] = {horizontal != 0, vertical != 0};
    step_area(ctx, id, s, &ph, enabled, k_external_order);
    return {s->offset[0], s->offset[1]};
}

// ---------------------------------------------------------------------------
// Scrollbars

void ov_ui_scrollbar(ov_ui_context_t* ctx, uint32_t id, ov_ui_scroll_state_t* s, ov_ui_scroll_style_t* style,
                     uint32_t axis, float view, float content) {
    ui_require_frame(ctx, "ov_ui_scrollbar");
    OV_CHECK(s && style && axis <= 1, "ov_ui_scrollbar: null state or style, or axis %u", axis);
    // The half unit of slack keeps tiny size differences from bringing up a bar.
    if (style->scrollbar_mode == OV_UI_SCROLLBAR_WHEN_NEEDED && !(content > view + 0.5f)) return;
    const float b = view;
    // The thumb covers the same share of the track as the view does of the content. A view of 300
    // over 1000 gives a thumb of 90, with 210 of room for 700 of scrolling; an offset of -350 puts
    // it at 105. Content that fits gives a thumb as long as the track.
    const float thumb = content <= 0 ? b : fminf(b, fmaxf(style->min_thumb, b * b / content));
    const float room = b - thumb;
    const float span = content - b;
    float pos = span > 0 ? room * clampf(-s->offset[axis] / span, 0, 1) : 0.0f;
    const uint32_t bar = ov_ui_state_id(id, axis == 1 ? k_bar_vertical : k_bar_horizontal);

    // Thin bars get a finger-sized hit area across the axis.
    float widen = ceilf((k_bar_hit - style->bar_thickness) / 2);
    // A bar 12 thick gets 6 extra on each side, making 24; one already that thick gets none.
    int16_t w = (int16_t)(widen > 0 ? widen : 0);
    ov_ui_hit_margin_t m = {0, 0, 0, 0};
    if (axis == 1)
        m.left = m.right = w;
    else
        m.top = m.bottom = w;
    ov_ui_pointer_state_t ps;
    ov_ui_interact(&ps, ctx, bar, &m);
    if (ps.pressed || ps.down) {
        ov_ui_bounds_t bb;
        ov_ui_element_bounds(&bb, ctx, bar);
        float start = axis == 1 ? bb.y : bb.x;
        float p = (axis == 1 ? (ps.pressed ? ps.press_y : ps.y) : (ps.pressed ? ps.press_x : ps.x)) - start;
        if (bb.found && ps.pressed) {
            if (p >= pos && p <= pos + thumb) {
                // Remembers where on the thumb it was grabbed, so the thumb doesn't jump to centre
                // itself under the pointer.
                s->grab = p - pos;
            } else {
                s->grab = thumb / 2;
                // A press on the bare track aims the thumb's centre at the pointer and glides
                // there. With the sizes above, a press at 200 gives (200 - 45) / 210, about 0.74,
                // and a target near -517.
                float f = room > 0 ? clampf((p - thumb / 2) / room, 0, 1) : 0.0f;
                s->target[axis] = -f * fmaxf(span, 0);
                s->flags |= OV_UI_SCROLL_PROGRAMMATIC;
            }
        } else if (bb.found) {
            float f = room > 0 ? clampf((p - s->grab) / room, 0, 1) : 0.0f;
            // Setting offset and target together makes the content follow the thumb without
            // easing, and clearing the flag below ends a glide begun by the press.
            s->offset[axis] = s->target[axis] = -f * fmaxf(span, 0);
            s->velocity[axis] = 0;
            s->idle = 0;
            s->flags &= (uint8_t)~OV_UI_SCROLL_PROGRAMMATIC;
            // The position was worked out from the old offset, so it is renewed for the thumb
            // drawn this frame.
            pos = room * f;
        }
    }

    float& vis = s->bar_visibility[axis];
    if (style->scrollbar_mode == OV_UI_SCROLLBAR_FADE) {
        float goal = (ps.down || ps.hovered || s->idle < style->fade_delay) ? 1.0f : 0.0f;
        // At a fade rate of 6 and 1/60 s, the bar covers a tenth of the remaining way per frame.
        vis += (goal - vis) * clampf(style->fade_rate * ctx->dt, 0, 1);
    } else {
        vis = 1.0f;
    }
    // The fade only approaches 0, so below one percent the bar counts as hidden and no element is
    // opened.
    if (vis < 0.01f) return;

    ov_ui_transform_t ident = {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}};
    ov_lay_element_decl_t track;
    memset(&track, 0, sizeof(track));
    track.id.id = bar;
    track.floating.attach_to = OV_LAY_ATTACH_TO_PARENT;
    if (axis == 1) {
        track.layout.sizing.width = ov_lay_fixed(style->bar_thickness);
        track.layout.sizing.height = ov_lay_fixed(b);
        track.floating.attach_element = track.floating.attach_parent = OV_LAY_ATTACH_RIGHT_TOP;
    } else {
        track.layout.sizing.width = ov_lay_fixed(b);
        track.layout.sizing.height = ov_lay_fixed(style->bar_thickness);
        track.floating.attach_element = track.floating.attach_parent = OV_LAY_ATTACH_LEFT_BOTTOM;
    }
    track.user_data = ov_ui_draw_info_transform(0, nullptr, &ident, clampf(vis, 0, 1));
    ov_lay_open_element();
    ov_lay_configure_open_element(&track);
    // Without a sprite the track element is still opened, so the bar keeps its bounds and can be
    // pressed although no thumb is drawn.
    if (style->thumb_sprite.atlas != 0) {
        ov_lay_element_decl_t td;
        memset(&td, 0, sizeof(td));
        td.floating.attach_to = OV_LAY_ATTACH_TO_PARENT;
        td.floating.attach_element = td.floating.attach_parent = OV_LAY_ATTACH_LEFT_TOP;
        if (axis == 1) {
            td.layout.sizing.width = ov_lay_fixed(style->bar_thickness);
            td.layout.sizing.height = ov_lay_fixed(thumb);
            td.floating.offset = {0, pos};
        } else {
            td.layout.sizing.width = ov_lay_fixed(thumb);
            td.layout.sizing.height = ov_lay_fixed(style->bar_thickness);
            td.floating.offset = {pos, 0};
        }
        ov_ui_image_desc_t img;
        memset(&img, 0, sizeof(img));
        img.color = style->thumb_color;
        img.inset_scale = 1.0f;
        ov_ui_image(ctx, ov_ui_draw_info(0, nullptr), &style->thumb_sprite, &img, &td);
    }
    ov_lay_close_element();
}
