/*
 * Puts a flat interface over the layout library: forwards that build elements, guarded readers of
 * layout state, and snapshots of elements for inspection. The building calls act on whichever
 * layout is current, while most readers are handed a layout or UI context. Snapshots combine two
 * lookups, bounds by id and an element view by index, and must cope with either one failing. An id
 * of zero stands for no element.
 */
#include <cstring>

#include "engine/core/trap.h"
#include "engine/ui/ui_internal.h"

// Namespace-scope const objects have internal linkage in C++ unless an earlier declaration says
// extern, so a new kind needs such a declaration in a header before other files can use it.
const ov_ui_widget_kind_t g_ov_ui_kind_button = {"ov_button", 0xFF60D070u};
const ov_ui_widget_kind_t g_ov_ui_kind_image = {"ov_image", 0xFFB45A78u};
const ov_ui_widget_kind_t g_ov_ui_kind_label = {"ov_label", 0xFFC88C5Au};
const ov_ui_widget_kind_t g_ov_ui_kind_modal = {"ov_modal", 0xFFB070D0u};
const ov_ui_widget_kind_t g_ov_ui_kind_slider = {"ov_slider", 0xFFD0A070u};
const ov_ui_widget_kind_t g_ov_ui_kind_scroll = {"ov_scroll", 0xFF40C0B0u};
const ov_ui_widget_kind_t g_ov_ui_kind_scrollbar = {"ov_scrollbar", 0xFF40A0C0u};
const ov_ui_widget_kind_t g_ov_ui_kind_popup = {"ov_popup", 0xFF60C0E0u};

const ov_ui_widget_kind_t* ov_ui_element_kind(const ov_ui_context_t* ctx, uint32_t id) {
    (void)ctx;
    (void)id;
    return nullptr;
}

// Configure applies to the element currently open, so it belongs between open and close. The two
// sets of names forward to the same calls and can be mixed.
void ov_ui_open(void) { ov_lay_open_element(); }
void ov_ui_configure(const ov_lay_element_decl_t* decl) { ov_lay_configure_open_element(decl); }
void ov_ui_close(void) { ov_lay_close_element(); }
void ov_ui_clay_close_element(void) { ov_lay_close_element(); }
void ov_ui_clay_configure_element(const ov_lay_element_decl_t* decl) { ov_lay_configure_open_element(decl); }
// Begins a new layout, so it comes before the first element is opened.
void ov_ui_clay_init_frame_memory(void) { ov_lay_begin_layout(); }
void ov_ui_clay_set_debug_mode(uint8_t enabled) { ov_lay_set_debug_mode(enabled); }
uint8_t ov_ui_clay_debug_mode(void) { return ov_lay_is_debug_mode(); }

// Takes the caller's name so that the message identifies the entry point that received null, not
// this helper.
static void need_layout(const void* p, const char* call) { OV_CHECK(p, "%s: null layout context", call); }

int32_t ov_ui_current_band(ov_lay_context_t* layout) {
    need_layout(layout, "ov_ui_current_band");
    return ov_lay_current_band(layout);
}
int32_t ov_ui_clay_element_count(ov_lay_context_t* layout) {
    need_layout(layout, "ov_ui_clay_element_count");
    return ov_lay_element_count(layout);
}
float ov_ui_clay_layout_width(ov_lay_context_t* layout) {
    need_layout(layout, "ov_ui_clay_layout_width");
    return ov_lay_layout_dimensions(layout).width;
}
float ov_ui_clay_layout_height(ov_lay_context_t* layout) {
    need_layout(layout, "ov_ui_clay_layout_height");
    return ov_lay_layout_dimensions(layout).height;
}
float ov_ui_clay_pointer_x(ov_lay_context_t* layout) {
    need_layout(layout, "ov_ui_clay_pointer_x");
    return ov_lay_pointer_position(layout).x;
}
float ov_ui_clay_pointer_y(ov_lay_context_t* layout) {
    need_layout(layout, "ov_ui_clay_pointer_y");
    return ov_lay_pointer_position(layout).y;
}
// Folds the pointer state to a flag: both the frame of the press and the held frames count as
// down.
uint8_t ov_ui_clay_pointer_down(ov_lay_context_t* layout) {
    need_layout(layout, "ov_ui_clay_pointer_down");
    uint8_t s = ov_lay_pointer_state(layout);
    return s == OV_LAY_POINTER_PRESSED_THIS_FRAME || s == OV_LAY_POINTER_PRESSED;
}
// Gives a position in element order, or -1 for id 0 without a lookup.
int32_t ov_ui_clay_element_index(ov_lay_context_t* layout, uint32_t id) {
    need_layout(layout, "ov_ui_clay_element_index");
    return id ? ov_lay_id_element_index(layout, id) : -1;
}
// Gives a position in the id table, not in element order. Finding a slot does not prove the
// element was laid out this frame; ui_laid_out_slot adds that test.
int32_t ov_ui_clay_id_slot(ov_lay_context_t* layout, uint32_t id) {
    need_layout(layout, "ov_ui_clay_id_slot");
    return id ? ov_lay_id_slot(layout, id) : -1;
}
// Each output pointer may be null. An id of 0 writes zeros, and the return value tells that apart
// from a real empty box.
uint8_t ov_ui_clay_id_bounds(ov_lay_context_t* layout, uint32_t id, float* x, float* y, float* w, float* h) {
    need_layout(layout, "ov_ui_clay_id_bounds");
    ov_lay_box_t b = {0, 0, 0, 0};
    uint8_t found = id ? ov_lay_id_bounds(layout, id, &b) : 0;
    if (x) *x = b.x;
    if (y) *y = b.y;
    if (w) *w = b.width;
    if (h) *h = b.height;
    return found;
}

// Returns 0 when there is no current context or it has no layout.
uint32_t ov_ui_open_element_id(void) {
    ov_ui_context_t* ctx = ov_ui_current_context();
    if (!ctx || !ctx->layout) return 0;
    return ov_lay_open_element_id(ctx->layout);
}

uint32_t ov_ui_last_element_id(void) {
    ov_ui_context_t* ctx = ov_ui_current_context();
    if (!ctx || !ctx->layout) return 0;
    return ov_lay_last_element_id(ctx->layout);
}

int32_t ov_ui_element_count(const ov_ui_context_t* ctx) {
    OV_CHECK(ctx, "ov_ui_element_count: null context");
    return ctx->layout ? ov_lay_element_count(ctx->layout) : 0;
}

// An index the layout rejects, or a context without a layout, yields an all-zero rect.
ov_ui_element_rect_t ov_ui_element_rect_at(const ov_ui_context_t* ctx, int32_t index) {
    OV_CHECK(ctx, "ov_ui_element_rect_at: null context");
    ov_ui_element_rect_t r = {0, 0, 0, 0, 0};
    ov_lay_element_view_t v;
    if (!ctx->layout || !ov_lay_element_view(ctx->layout, index, &v)) return r;
    r.id = v.id;
    ov_lay_box_t b;
    if (ov_lay_id_bounds(ctx->layout, v.id, &b)) {
        r.x = b.x;
        r.y = b.y;
        r.w = b.width;
        r.h = b.height;
    } else {
        // Without bounds for the id, only the size is filled in from the view; x and y stay 0.
        r.w = v.box.width;
        r.h = v.box.height;
    }
    return r;
}

// Fills out in stages, so found can be 1 with the position set while the configuration fields are
// still zero.
void ov_ui_element_info(ov_ui_element_info_t* out, const ov_ui_context_t* ctx, uint32_t id) {
    OV_CHECK(out && ctx, "ov_ui_element_info: null argument");
    memset(out, 0, sizeof(*out));
    if (!ctx->layout || id == 0) return;
    ov_lay_box_t b;
    if (!ov_lay_id_bounds(ctx->layout, id, &b)) return;
    out->found = 1;
    out->x = b.x;
    out->y = b.y;
    out->w = b.width;
    out->h = b.height;
    int32_t i = ov_lay_id_element_index(ctx->layout, id);
    ov_lay_element_view_t v;
    // The view must carry the requested id, otherwise another element's configuration would be
    // reported under it.
    if (!ov_lay_element_view(ctx->layout, i, &v) || v.id != id) return;
    // The characters are borrowed from the layout, not copied, so readers should use id_length and
    // not outlive that storage.
    out->id_string = v.id_string.chars;
    out->id_length = v.id_string.length > 0 ? v.id_string.length : 0;
    out->config_bits = v.config_bits;
    if (v.decl) {
        const ov_lay_layout_t& l = v.decl->layout;
        out->direction = l.direction;
        out->padding_left = l.padding.left;
        out->padding_right = l.padding.right;
        out->padding_top = l.padding.top;
        out->padding_bottom = l.padding.bottom;
        out->child_gap = l.child_gap;
        out->align_x = l.align_x;
        out->align_y = l.align_y;
        // Background and corner radius are copied only when the shared config bit is set;
        // otherwise they remain zero.
        if (v.config_bits & OV_LAY_CONFIG_SHARED) {
            out->background = v.decl->background_color;
            out->corner_radius = v.decl->corner_radius;
        }
    }
    if (v.text_config) {
        out->font_id = v.text_config->font_id;
        out->font_size = v.text_config->font_size;
        out->letter_spacing = v.text_config->letter_spacing;
        out->line_height = v.text_config->line_height;
        out->text_color = v.text_config->text_color;
        out->wrap_mode = v.text_config->wrap_mode;
    }
}

// Lists elements depth first, each parent before its children, and returns how many were written,
// at most capacity. An explicit stack replaces recursion.
uint32_t ov_ui_debug_elements(const ov_ui_context_t* ctx, ov_ui_debug_element_t* out, uint32_t capacity) {
    OV_CHECK(ctx, "ov_ui_debug_elements: null context");
    if (!ctx->layout || !out || capacity == 0) return 0;
    // Makes this context's layout current and keeps the previous one. The error paths below break
    // instead of returning so that the restore at the end still runs.
    ov_lay_context_t* saved = ui_switch_layout(ctx);
    ov_lay_context_t* lay = ctx->layout;
    ov_lay_dimensions_t dims = ov_lay_layout_dimensions(lay);
    uint8_t culling = ov_lay_culling_enabled(lay);
    struct entry_t {
        int32_t element;
        uint8_t depth;
    } stack[256];
    uint32_t written = 0;
    int32_t count = ov_lay_element_count(lay);
    for (int32_t r = 0; r < ov_lay_tree_root_count(lay) && written < capacity; ++r) {
        ov_lay_tree_root_t root = ov_lay_tree_root(lay, r);
        if (root.element_index < 0 || root.element_index >= count) {
            ov_lay_report_error(lay, OV_LAY_ERROR_INTERNAL, "Root element index out of bounds.");
            break;
        }
        int32_t top = 0;
        stack[top++] = {root.element_index, 0};
        while (top > 0 && written < capacity) {
            entry_t e = stack[--top];
            ov_lay_element_view_t v;
            if (!ov_lay_element_view(lay, e.element, &v)) {
                ov_lay_report_error(lay, OV_LAY_ERROR_INTERNAL, "Element index out of bounds.");
                // Abandons this tree only; the outer loop goes on to the next root.
                break;
            }
            ov_ui_debug_element_t* d = &out[written++];
            memset(d, 0, sizeof(*d));
            d->id_string = v.id_string.chars;
            d->id_length = v.id_string.length > 0 ? v.id_string.length : 0;
            d->id = v.id;
            // Starts from the view's box as the fallback for an id without bounds, which is why
            // the lookup's result is ignored.
            ov_lay_box_t b = v.box;
            ov_lay_id_bounds(lay, v.id, &b);
            d->x = b.x;
            d->y = b.y;
            d->w = b.width;
            d->h = b.height;
            d->depth = e.depth;
            d->config_bits = v.config_bits;
            d->is_text = v.text_config != nullptr;
            if (d->is_text) {
                d->text = v.text.chars;
                d->text_length = v.text.length;
            }
            // Set only while culling is on, and only for boxes strictly outside. At width 800, x =
            // 800 is not offscreen but 801 is.
            d->offscreen = culling && (b.x > dims.width || b.y > dims.height || b.x + b.width < 0 ||
                                       b.y + b.height < 0);
            // Depth is stored in a uint8_t. An element at depth 254 is still listed but its
            // children are not, which keeps the increment below from wrapping.
            if (e.depth >= 254) continue;
            // Push children in reverse so they come out in order.
            int32_t kids[256];
            int32_t n = 0;
            // Follows the sibling chain until a negative index, collecting at most 256 children.
            for (int32_t c = v.first_child; c >= 0 && n < 256;) {
                kids[n++] = c;
                ov_lay_element_view_t cv;
                ov_lay_element_view(lay, c, &cv);
                c = cv.next_sibling;
            }
            // Children 4, 7, 9 are pushed as 9, 7, 4, so 4 and its whole subtree are listed before
            // 7.
            for (int32_t k = n - 1; k >= 0 && top < 256; --k) stack[top++] = {kids[k], (uint8_t)(e.depth + 1)};
        }
    }
    ov_lay_set_current_context(saved);
    return written;
}
