/*
 * Decides which UI element a pointer is over and turns pointer input into hover, press, click,
 * drag, double-tap and long-press results. ov_ui_interact adds the element to hits_cur and reports
 * its state; resolve_hover picks at most one element per pointer from hits_prev, once a frame, and
 * choose_acting then finds the pointer that drives the element. A press stores a capture in the
 * context, tying that pointer to the element, and release clears it. Geometry comes from the last
 * finished layout. A world context needs its matrix, and any pick depth limit, before the first
 * query of the frame.
 */
#include <cmath>
#include <cstring>

#include "engine/core/trap.h"
#include "engine/ui/ui_internal.h"

static const char* const k_gesture_tag = "evgs";
static const uint32_t k_gesture_key = 0x65C0E5A7u;
static const ov_ui_hit_margin_t k_no_margin = {0, 0, 0, 0};

uint32_t ov_ui_id(const char* s) {
    OV_CHECK(s, "ov_ui_id: null string");
    return ov_lay_get_element_id({(int32_t)strlen(s), s}).id;
}

// Mixes a string hash with an index so that list rows can share one name. The result is never 0,
// because 0 stands for no id, as the id checks and the end of the clip chain show.
uint32_t ov_ui_id_index(uint32_t index, const char* s) {
    OV_CHECK(s, "ov_ui_id_index: null string");
    uint32_t h = ov_ui_id(s) * 0x85EBCA6Bu;
    uint32_t x = index * 0x9E3779B1u;
    // Equal products would make h ^ x zero, and the shifts and multiply below keep zero at zero,
    // so this case gets 1 directly.
    if (x == h) return 1;
    uint32_t c = h ^ x;
    c ^= c >> 13;
    c *= 0xC2B2AE35u;
    c ^= c >> 16;
    return c ? c : 1;
}

void ov_ui_element_bounds(ov_ui_bounds_t* out, ov_ui_context_t* ctx, uint32_t id) {
    OV_CHECK(out, "ov_ui_element_bounds: null out");
    OV_CHECK(ctx && id != 0, "ov_ui_element_bounds: null context or id 0");
    memset(out, 0, sizeof(*out));
    int32_t k = ui_laid_out_slot(ctx, id);
    ov_lay_box_t b;
    if (k < 0 || !ov_lay_id_bounds(ctx->layout, id, &b)) return;
    *out = {b.x, b.y, b.width, b.height, 1};
}

// ---------------------------------------------------------------------------
// Hit testing

static float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

static bool unproject(const float inv[16], float nx, float ny, float nz, float out[3]) {
    float v[4];
    for (int r = 0; r < 4; ++r) v[r] = inv[r] * nx + inv[4 + r] * ny + inv[8 + r] * nz + inv[12 + r];
    if (v[3] == 0.0f) return false;
    out[0] = v[0] / v[3];
    out[1] = v[1] / v[3];
    out[2] = v[2] / v[3];
    return true;
}

// Maps a layout point into the local layout space of a placed element.
static bool map_local(const ov_ui_context_t* ctx, const ov_ui_element_record_t* rec, float px, float py, float* lx,
                      float* ly, float* depth) {
    const float* m = rec->matrix;
    if (!ctx->world_space) {
        // Screen elements use only the 2D part of the matrix, inverted by hand. With scale 2 and
        // translation (10, 20), det is 4 and the point (30, 40) gives lx = 2 * 20 / 4 = 10 and ly
        // = 2 * 20 / 4 = 10.
        float a = m[0], b = m[1], c = m[4], d = m[5], e = m[12], f = m[13];
        float det = a * d - b * c;
        OV_CHECK(det != 0.0f, "ui hit test: singular element transform");
        *lx = (d * (px - e) - c * (py - f)) / det;
        *ly = (a * (py - f) - b * (px - e)) / det;
        *depth = 0;
        return true;
    }
    float nx = px / ctx->layout_w * 2.0f - 1.0f;
    float ny = 1.0f - py / ctx->layout_h * 2.0f;
    float o[3], far_pt[3];
    if (!unproject(ctx->world_inverse, nx, ny, -1.0f, o) || !unproject(ctx->world_inverse, nx, ny, 1.0f, far_pt))
        return false;
    // The ray meets the element's plane at o + t * dir. A den of 0 means it runs parallel to the
    // plane, and a negative t means the plane lies behind the start; both count as no hit.
    float dir[3] = {far_pt[0] - o[0], far_pt[1] - o[1], far_pt[2] - o[2]};
    float p[3] = {m[12], m[13], m[14]};
    float x[3] = {m[0], m[1], m[2]};
    float y[3] = {m[4], m[5], m[6]};
    float n[3] = {m[8], m[9], m[10]};
    float xx = dot3(x, x), yy = dot3(y, y), nn = dot3(n, n);
    OV_CHECK(xx != 0.0f && yy != 0.0f && nn != 0.0f, "ui hit test: zero-length element axis");
    float den = dot3(n, dir);
    if (den == 0.0f) return false;
    float po[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
    float t = dot3(n, po) / den;
    if (t < 0) return false;
    // hp is measured from the element's origin. Dividing by the squared axis length removes the
    // axis scale: with an axis of length 2 and hp 6 units along it, 12 / 4 gives a local 3. depth
    // is the distance travelled from o.
    float hp[3] = {o[0] + t * dir[0] - p[0], o[1] + t * dir[1] - p[1], o[2] + t * dir[2] - p[2]};
    *lx = dot3(hp, x) / xx;
    *ly = dot3(hp, y) / yy;
    *depth = sqrtf(dot3(dir, dir)) * t;
    return true;
}

// Shared test behind hover, clicks and ov_ui_hit_test. The point must be inside each clip element
// up the chain, then inside the element's own box grown by the margins. out_z and out_depth are
// written only on a hit.
static bool hit_element(ov_ui_context_t* ctx, uint32_t id, float px, float py, const ov_ui_hit_margin_t* m,
                        int16_t* out_z, float* out_depth) {
    int32_t k = ui_laid_out_slot(ctx, id);
    if (k < 0) return false;
    ov_lay_box_t b;
    if (!ov_lay_slot_bounds(ctx->layout, k, &b)) return false;
    if (ctx->world_space) OV_CHECK(ctx->world_matrix_set, "ui hit test: world context without a matrix this frame");
    uint32_t clip = ctx->slot_clip[k];
    int levels = 0;
    while (clip != 0) {
        OV_CHECK(++levels <= 64, "ui hit test: clip chain deeper than 64");
        int32_t ck = ov_lay_id_slot(ctx->layout, clip);
        ov_lay_box_t cb;
        OV_CHECK(ck >= 0 && ov_lay_slot_bounds(ctx->layout, ck, &cb), "ui hit test: clip element 0x%08x missing",
                 clip);
        float lx, ly, d;
        // Each clip element has its own transform, so the pointer is mapped again at each level.
        // Margins are not applied here: a padded element still can't be hit outside its clip box.
        if (!map_local(ctx, &ctx->slot_records[ck], px, py, &lx, &ly, &d)) return false;
        if (lx < cb.x || lx > cb.x + cb.width || ly < cb.y || ly > cb.y + cb.height) return false;
        clip = ctx->slot_clip[ck];
    }
    float lx, ly, depth;
    if (!map_local(ctx, &ctx->slot_records[k], px, py, &lx, &ly, &depth)) return false;
    if (!m) m = &k_no_margin;
    bool hit = b.x - m->left <= lx && lx <= b.x + b.width + m->right && b.y - m->top <= ly &&
               ly <= b.y + b.height + m->bottom;
    if (hit) {
        if (out_z) *out_z = ctx->slot_records[k].z;
        if (out_depth) *out_depth = depth;
    }
    return hit;
}

static void check_margins(const ov_ui_hit_margin_t* m, const char* call) {
    if (!m) return;
    OV_CHECK(m->left >= 0 && m->right >= 0 && m->top >= 0 && m->bottom >= 0, "%s: negative hit margin", call);
}

uint8_t ov_ui_hit_test(ov_ui_context_t* ctx, uint32_t id, float x, float y, const ov_ui_hit_margin_t* margins) {
    OV_CHECK(ctx && id != 0, "ov_ui_hit_test: null context or id 0");
    check_margins(margins, "ov_ui_hit_test");
    return hit_element(ctx, id, x, y, margins, nullptr, nullptr) ? 1 : 0;
}

// Doesn't test box or clip, so the resulting point may lie outside the element. A world context
// with no matrix yet returns 0 here, where hit_element would stop.
uint8_t ov_ui_element_local_point(ov_ui_context_t* ctx, uint32_t id, float x, float y, float* out_x, float* out_y) {
    OV_CHECK(ctx && id != 0, "ov_ui_element_local_point: null context or id 0");
    int32_t k = ui_laid_out_slot(ctx, id);
    if (k < 0) return 0;
    if (ctx->world_space && !ctx->world_matrix_set) return 0;
    float lx, ly, d;
    if (!map_local(ctx, &ctx->slot_records[k], x, y, &lx, &ly, &d)) return 0;
    if (out_x) *out_x = lx;
    if (out_y) *out_y = ly;
    return 1;
}

// ---------------------------------------------------------------------------
// Hover and the acting pointer

static void resolve_hover(ov_ui_context_t* ctx) {
    // The result is kept for the frame, so later queries in it agree. ui_map_pointers must run
    // before the loop, as hit_element expects positions in layout space.
    if (ctx->hover_resolved) return;
    ui_map_pointers(ctx);
    ctx->hover_resolved = 1;
    for (uint32_t p = 0; p < ctx->pointer_count; ++p) {
        const ov_ui_pointer_t* ptr = &ctx->pointers[p];
        ctx->hover[p] = {0, 0.0f};
        if (!ptr->active) continue;
        int32_t best_z = INT32_MIN;
        float best_depth = INFINITY;
        uint32_t best = 0;
        for (uint32_t i = 0; i < ctx->hits_prev_count; ++i) {
            const ov_ui_hit_entry_t* e = &ctx->hits_prev[i];
            int16_t z = 0;
            float depth = 0;
            if (!hit_element(ctx, e->id, ptr->x, ptr->y, &e->margins, &z, &depth)) continue;
            if (!ctx->world_space) {
                // On equal z the later entry wins, so among elements of one z the one registered
                // last takes the pointer. Entries with z 0, 2, 2 leave the third as best.
                if (best == 0 || z >= best_z) {
                    best = e->id;
                    best_z = z;
                    best_depth = depth;
                }
            } else {
                // In a world context nearness decides instead of z. An entry beyond the pointer's
                // limit is passed over, and on equal depth the earlier entry stays.
                if (depth > ctx->max_pick_depth[p]) continue;
                if (best == 0 || depth < best_depth) {
                    best = e->id;
                    best_depth = depth;
                }
            }
        }
        if (best) ctx->hover[p] = {best, best_depth};
    }
}

// The pointers that matter to one element, as indices into ctx->pointers with -1 for none. acting
// is the captured pointer if there is one, else the one pressing now; depth belongs to
// hover_pointer, the first that hits.
struct acting_t {
    int32_t captured, pressing, acting, hover_pointer;
    uint8_t hovered;
    float depth;
};

static acting_t choose_acting(ov_ui_context_t* ctx, uint32_t id, const ov_ui_hit_margin_t* m) {
    acting_t a = {-1, -1, -1, -1, 0, 0.0f};
    for (uint32_t i = 0; i < ctx->pointer_count; ++i)
        if (ctx->capture[i].id == id) {
            a.captured = (int32_t)i;
            break;
        }
    for (uint32_t i = 0; i < ctx->pointer_count; ++i) {
        uint32_t cap = ctx->capture[i].id;
        // A pointer held by another element can't hover or press this one. A free pointer must
        // also have this id as its hover result, so an element covered by another target gets
        // nothing; the capturing pointer needs only the geometric hit.
        if (cap != 0 && cap != id) continue;
        if (cap != id && ctx->hover[i].id != id) continue;
        const ov_ui_pointer_t* p = &ctx->pointers[i];
        float depth = 0;
        bool hit = hit_element(ctx, id, p->x, p->y, m, nullptr, &depth);
        if (!hit) continue;
        if (!a.hovered) {
            a.hovered = 1;
            a.hover_pointer = (int32_t)i;
            a.depth = depth;
        }
        // A new press counts only while no pointer holds the element, so a second finger can't
        // restart a press that the first began.
        if (a.captured < 0 && a.pressing < 0 && cap == 0 && p->pressed) a.pressing = (int32_t)i;
    }
    a.acting = a.captured >= 0 ? a.captured : a.pressing;
    return a;
}

// Fills the state without registering or capturing. An element the layout doesn't know leaves
// known false and the flags 0, but the pointer position is still filled in.
static acting_t query(ov_ui_pointer_state_t* out, ov_ui_context_t* ctx, uint32_t id, const ov_ui_hit_margin_t* m,
                      bool* known) {
    memset(out, 0, sizeof(*out));
    acting_t a = {-1, -1, -1, -1, 0, 0.0f};
    ui_map_pointers(ctx);
    *known = ctx->layout && ov_lay_id_slot(ctx->layout, id) >= 0;
    if (*known) {
        resolve_hover(ctx);
        a = choose_acting(ctx, id, m);
    }
    out->hovered = a.hovered;
    out->depth = ctx->world_space ? a.depth : 0.0f;
    if (a.hovered) ctx->pointer_over_ui = 1;
    if (a.acting >= 0) {
        const ov_ui_pointer_t* p = &ctx->pointers[a.acting];
        out->down = p->down;
        out->released = p->released;
        out->pressed = a.acting == a.pressing ? 1 : 0;
        // A click is a release over the element, margins included, by the pointer that pressed it.
        // Sliding off before release gives released without clicked, and a press and release
        // within one frame can still click.
        out->clicked = p->released && hit_element(ctx, id, p->x, p->y, m, nullptr, nullptr) ? 1 : 0;
        out->pointer_id = p->id;
        out->x = p->x;
        out->y = p->y;
        if (a.captured >= 0) {
            out->press_x = ctx->capture[a.captured].press_x;
            out->press_y = ctx->capture[a.captured].press_y;
        } else {
            out->press_x = p->x;
            out->press_y = p->y;
        }
        out->delta_x = out->x - out->press_x;
        out->delta_y = out->y - out->press_y;
    } else {
        int32_t q = a.hover_pointer >= 0 ? a.hover_pointer : (int32_t)ctx->active_pointer;
        const ov_ui_pointer_t* p = &ctx->pointers[q];
        out->pointer_id = p->id;
        out->x = out->press_x = p->x;
        out->y = out->press_y = p->y;
    }
    return a;
}

static void query_checks(const ov_ui_context_t* ctx, uint32_t id, const ov_ui_hit_margin_t* m, const char* call) {
    OV_CHECK(ctx, "%s: null context", call);
    OV_CHECK(id != 0, "%s: id 0", call);
    OV_CHECK(ctx->pointer_count > 0, "%s: no pointers this frame", call);
    check_margins(m, call);
}

void ov_ui_pointer_query_padded(ov_ui_pointer_state_t* out, ov_ui_context_t* ctx, uint32_t id,
                                const ov_ui_hit_margin_t* margins) {
    OV_CHECK(out, "ov_ui_pointer_query: null out");
    query_checks(ctx, id, margins, "ov_ui_pointer_query");
    bool known;
    query(out, ctx, id, margins, &known);
}

void ov_ui_pointer_query(ov_ui_pointer_state_t* out, ov_ui_context_t* ctx, uint32_t id) {
    ov_ui_pointer_query_padded(out, ctx, id, nullptr);
}

static void register_target(ov_ui_context_t* ctx, uint32_t id, const ov_ui_hit_margin_t* m) {
    if (ctx->hits_cur_count >= ctx->max_elements) return;
    ctx->hits_cur[ctx->hits_cur_count++] = {id, m ? *m : k_no_margin};
}

// The query runs first and capture changes last, since choose_acting must see capture as it stood
// before this call to tell a new press from a held one. The target is registered whether or not
// the layout knows the element yet.
void ov_ui_interact(ov_ui_pointer_state_t* out, ov_ui_context_t* ctx, uint32_t id,
                    const ov_ui_hit_margin_t* margins) {
    OV_CHECK(out, "ov_ui_interact: null out");
    ui_require_frame(ctx, "ov_ui_interact");
    query_checks(ctx, id, margins, "ov_ui_interact");
    bool known;
    acting_t a = query(out, ctx, id, margins, &known);
    register_target(ctx, id, margins);
    if (!known || a.acting < 0) return;
    const ov_ui_pointer_t* p = &ctx->pointers[a.acting];
    ov_ui_capture_t* cap = &ctx->capture[a.acting];
    if (out->pressed) {
        *cap = {id, p->x, p->y, p->x, p->y};
    } else {
        cap->last_x = p->x;
        cap->last_y = p->y;
    }
    ctx->capture_interacted[a.acting] = 1;
    if (p->released) cap->id = 0;
}

void ov_ui_interact_no_margin(ov_ui_pointer_state_t* out, ov_ui_context_t* ctx, uint32_t id) {
    ov_ui_interact(out, ctx, id, nullptr);
}

void ov_ui_hit_target(ov_ui_context_t* ctx, uint32_t id, const ov_ui_hit_margin_t* margins) {
    ui_require_frame(ctx, "ov_ui_hit_target");
    OV_CHECK(id != 0, "ov_ui_hit_target: id 0");
    check_margins(margins, "ov_ui_hit_target");
    register_target(ctx, id, margins);
}

// ---------------------------------------------------------------------------
// Gestures

static void gesture_from_state(ov_ui_gesture_t* g, const ov_ui_pointer_state_t* s) {
    memset(g, 0, sizeof(*g));
    g->hovered = s->hovered;
    g->down = s->down;
    g->released = s->released;
    g->held = s->down && s->hovered;
    g->clicked = s->clicked;
    g->pressed = s->pressed;
    g->x = s->x;
    g->y = s->y;
    g->delta_x = s->delta_x;
    g->delta_y = s->delta_y;
    g->pointer_id = s->pointer_id;
}

void ov_ui_gesture(ov_ui_gesture_t* out, ov_ui_context_t* ctx, uint32_t id, const ov_ui_gesture_desc_t* desc,
                   const ov_ui_hit_margin_t* margins) {
    OV_CHECK(out, "ov_ui_gesture: null out");
    ov_ui_pointer_state_t s;
    ov_ui_interact(&s, ctx, id, margins);
    gesture_from_state(out, &s);
    if (!desc || (!desc->double_tap && !(desc->long_press > 0))) return;
    ov_ui_gesture_state_t* g = (ov_ui_gesture_state_t*)ov_ui_state_get(
        ctx, ov_ui_state_id(id, k_gesture_key), sizeof(ov_ui_gesture_state_t), ov_ui_tag(k_gesture_tag));
    // Time is counted by adding dt on each call, so the thresholds hold in seconds only when the
    // call is made once per frame for an id.
    g->clock += ctx->dt;
    g->flags &= (uint8_t) ~(OV_UI_GESTURE_DOUBLE_TAP | OV_UI_GESTURE_LONG_PRESS);
    g->progress = 0;
    bool held_off = s.down && !s.hovered;
    if (s.pressed) {
        float dx = s.x - g->press_x, dy = s.y - g->press_y;
        float dist = ctx->double_tap_distance;
        // The second press must fall within the window and distance of the first. With a window of
        // 0.3 and a distance of 10, presses at clock 1.0 and 1.2 that are 6 and 8 apart in x and y
        // pass, as 36 + 64 = 100 is allowed. WAITING is then cleared, so a third press starts a
        // new pair.
        if ((g->flags & OV_UI_GESTURE_WAITING) && desc->double_tap &&
            g->clock - g->first_tap_time <= ctx->double_tap_window && dx * dx + dy * dy <= dist * dist) {
            out->double_tap = 1;
            g->flags |= OV_UI_GESTURE_DOUBLE_TAP;
            g->flags &= (uint8_t)~OV_UI_GESTURE_WAITING;
        } else {
            g->first_tap_time = g->clock;
            g->flags |= OV_UI_GESTURE_WAITING;
        }
        g->press_x = s.x;
        g->press_y = s.y;
        g->press_start = g->clock;
        g->flags |= OV_UI_GESTURE_PRESS_ACTIVE;
        g->flags &= (uint8_t)~OV_UI_GESTURE_LONG_DONE;
        if (held_off) g->flags &= (uint8_t)~OV_UI_GESTURE_PRESS_ACTIVE;
    } else if ((g->flags & OV_UI_GESTURE_PRESS_ACTIVE) && held_off) {
        // Leaving the element ends the long-press timing; coming back doesn't resume it until the
        // next press.
        g->flags &= (uint8_t)~OV_UI_GESTURE_PRESS_ACTIVE;
    }
    if (out->held && (g->flags & OV_UI_GESTURE_PRESS_ACTIVE) && desc->long_press > 0) {
        float elapsed = g->clock - g->press_start;
        // LONG_DONE lets the event fire once per press. With long_press 0.5, an elapsed 0.25 gives
        // progress 0.5, and at 0.6 the event has fired and progress is held at 1.
        if (!(g->flags & OV_UI_GESTURE_LONG_DONE) && elapsed >= desc->long_press) {
            out->long_press = 1;
            g->flags |= OV_UI_GESTURE_LONG_PRESS | OV_UI_GESTURE_LONG_DONE;
        }
        float pr = elapsed / desc->long_press;
        g->progress = pr < 0 ? 0 : (pr > 1 ? 1 : pr);
    }
    if (s.released) g->flags &= (uint8_t) ~(OV_UI_GESTURE_PRESS_ACTIVE | OV_UI_GESTURE_LONG_DONE);
    out->progress = g->progress;
    g->frame = ctx->frame_counter;
}

void ov_ui_gesture_no_margin(ov_ui_gesture_t* out, ov_ui_context_t* ctx, uint32_t id,
                             const ov_ui_gesture_desc_t* desc) {
    ov_ui_gesture(out, ctx, id, desc, nullptr);
}

// Reads the gesture without registering, capturing or advancing its clock. Taps and progress are
// copied only when ov_ui_gesture stored them for this id in the same frame; the frame comparison
// leaves older state out.
void ov_ui_gesture_peek(ov_ui_gesture_t* out, ov_ui_context_t* ctx, uint32_t id) {
    OV_CHECK(out, "ov_ui_gesture_peek: null out");
    ov_ui_pointer_state_t s;
    ov_ui_pointer_query(&s, ctx, id);
    gesture_from_state(out, &s);
    uint32_t sid = ov_ui_state_id(id, k_gesture_key);
    if (!ov_ui_state_tag_is(ctx, sid, ov_ui_tag(k_gesture_tag))) return;
    const ov_ui_gesture_state_t* g = (const ov_ui_gesture_state_t*)ov_ui_state_find(ctx, sid);
    if (!g || g->frame != ctx->frame_counter) return;
    out->double_tap = (g->flags & OV_UI_GESTURE_DOUBLE_TAP) ? 1 : 0;
    out->long_press = (g->flags & OV_UI_GESTURE_LONG_PRESS) ? 1 : 0;
    out->progress = g->progress;
}

void ov_ui_set_double_tap(ov_ui_context_t* ctx, float window_seconds, float distance) {
    OV_CHECK(ctx, "ov_ui_set_double_tap: null context");
    OV_CHECK(ui_finite(window_seconds) && window_seconds >= 0 && ui_finite(distance) && distance >= 0,
             "ov_ui_set_double_tap: window and distance must be 0 or positive and finite");
    ctx->double_tap_window = window_seconds;
    ctx->double_tap_distance = distance;
}

// Must come before the first query of the frame, because hover is resolved once and wouldn't see a
// later limit. NaN is refused since no depth compares greater than it, which would switch the
// limit off; infinity is allowed.
void ov_ui_pointer_max_depth(ov_ui_context_t* ctx, uint32_t pointer, float depth) {
    ui_require_frame(ctx, "ov_ui_pointer_max_depth");
    OV_CHECK(ctx->world_space, "ov_ui_pointer_max_depth: screen context");
    OV_CHECK(!ctx->hover_resolved, "ov_ui_pointer_max_depth: hover already resolved this frame");
    OV_CHECK(pointer < ctx->pointer_count, "ov_ui_pointer_max_depth: pointer %u not below %u", pointer,
             ctx->pointer_count);
    OV_CHECK(!std::isnan(depth), "ov_ui_pointer_max_depth: NaN depth");
    ctx->max_pick_depth[pointer] = depth;
}

ov_ui_hover_t ov_ui_hover_target(ov_ui_context_t* ctx, uint32_t pointer) {
    OV_CHECK(ctx, "ov_ui_hover_target: null context");
    OV_CHECK(pointer <= 7, "ov_ui_hover_target: pointer %u above 7", pointer);
    if (ctx->pointer_count > 0) resolve_hover(ctx);
    return ctx->hover[pointer];
}

// True once a queried element was found hovered, or while a capture exists; the second part keeps
// a drag with the UI after the pointer leaves the element.
uint8_t ov_ui_has_pointer(const ov_ui_context_t* ctx) {
    OV_CHECK(ctx, "ov_ui_has_pointer: null context");
    if (ctx->pointer_over_ui) return 1;
    for (uint32_t i = 0; i < OV_UI_MAX_POINTERS; ++i)
        if (ctx->capture[i].id != 0) return 1;
    return 0;
}
