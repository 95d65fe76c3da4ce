/*
 * Keeps UI contexts in memory the caller supplies and runs one context's frame at a time on top of
 * the layout engine. ov_ui_init must run first; a context is then sized, created in a block, given
 * fonts and materials outside frames, and driven by begin and end pairs. Begin copies the
 * pointers, resets the per-frame state and makes the context current both in s_ui and in the
 * layout engine, and the text measuring callback relies on that. End closes the layout, builds the
 * draw records, picks wheel targets and releases both. The last part is stateless arithmetic that
 * fits a fixed design canvas to a screen.
 */
#include "engine/ui/ui.h"

#include <cmath>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "engine/ui/ui_internal.h"
#include "engine/ui/ui_services.h"

// State shared by the whole module. current is set by ov_ui_begin_frame and cleared by
// ov_ui_end_frame, so it is null between frames and blocks a second context from starting while
// one is open.
static struct {
    uint8_t initialised;
    ov_ui_context_t* current;
} s_ui;

uint8_t ui_module_initialised(void) { return s_ui.initialised; }
uint8_t ui_finite(float v) { return std::isfinite(v) ? 1 : 0; }

// Tests the context's own flag and the module's pointer together, so a call with a context other
// than the open one fails just like a call between frames. The call argument is only the name
// printed in the message.
void ui_require_frame(const ov_ui_context_t* ctx, const char* call) {
    OV_CHECK(ctx, "%s: null context", call);
    OV_CHECK(ctx->in_frame && s_ui.current == ctx, "%s: context is not inside its frame or not current", call);
}

// Makes ctx's layout current and hands back the one that was current before. Nothing here restores
// it, so the caller has to set the returned context again when it is done.
ov_lay_context_t* ui_switch_layout(const ov_ui_context_t* ctx) {
    ov_lay_context_t* saved = ov_lay_get_current_context();
    ov_lay_set_current_context(ctx->layout);
    return saved;
}

void ov_ui_init(void) {
    OV_CHECK(!s_ui.initialised, "ov_ui_init: already initialised");
    // The callback is registered once with no user pointer because it serves every context:
    // ov_ui_measure_text finds the right one through s_ui.current.
    ov_lay_set_measure_text(ov_ui_measure_text, nullptr);
    s_ui.current = nullptr;
    ov_lay_set_current_context(nullptr);
    ui_draw_info_init();
    ui_draw_init();
    s_ui.initialised = 1;
}

// Unhooks the measuring callback and leaves no context current. Context memory is not touched, as
// it belongs to the callers. After this, creating a context or beginning a frame fails until
// ov_ui_init runs again.
void ov_ui_shutdown(void) {
    OV_CHECK(s_ui.initialised, "ov_ui_shutdown: not initialised");
    ov_lay_set_measure_text(nullptr, nullptr);
    s_ui.current = nullptr;
    ov_lay_set_current_context(nullptr);
    s_ui.initialised = 0;
}

// ---------------------------------------------------------------------------
// Memory layout

static uint64_t ui_round(uint64_t v) { return (v + 63u) & ~(uint64_t)63u; }

// Byte offsets of the arrays that follow the context struct in its memory block, measured from the
// start of the block. Offsets are multiples of 64, but the block itself need only be 8-byte
// aligned, so the addresses are not necessarily 64-byte aligned.
struct ui_regions_t {
    uint64_t root_index, slot_records, slot_clip, slot_stamp, hits_a, hits_b, state, layout, total;
};

// Sizing and creation both resolve the default here. If they disagreed, the state table would run
// into the layout region behind it.
static uint32_t ui_resolved_slots(const ov_ui_desc_t* desc) { return desc->state_slots ? desc->state_slots : 256u; }

// Asks the layout engine how many bytes it needs for max_elements. The count is a setting of the
// engine, not an argument, so it is swapped in with no context current, and the previous count and
// context are put back afterwards.
static uint32_t ui_layout_memory(uint32_t max_elements) {
    ov_lay_context_t* saved = ov_lay_get_current_context();
    int32_t saved_max = ov_lay_get_max_element_count();
    ov_lay_set_current_context(nullptr);
    ov_lay_set_max_element_count((int32_t)max_elements);
    uint32_t bytes = ov_lay_min_memory_size();
    ov_lay_set_max_element_count(saved_max);
    ov_lay_set_current_context(saved);
    return bytes;
}

// Walks an offset through the block, rounding each size up to 64. With max_elements 100,
// root_index takes 400 bytes, rounded to 448; slot_clip has two entries per element, 800 bytes,
// rounded to 832; 256 state slots of 76 bytes take 19456, already a multiple of 64. Context
// creation calls this again, so the result must depend on desc alone.
static ui_regions_t ui_regions(const ov_ui_desc_t* desc) {
    // Widened to 64 bits so that the products below are not computed in 32 bits.
    uint64_t n = desc->max_elements;
    ui_regions_t r;
    uint64_t at = ui_round(sizeof(ov_ui_context_t));
    r.root_index = at;
    at += ui_round(n * sizeof(int32_t));
    r.slot_records = at;
    at += ui_round(2 * n * sizeof(ov_ui_element_record_t));
    r.slot_clip = at;
    at += ui_round(2 * n * sizeof(uint32_t));
    r.slot_stamp = at;
    at += ui_round(2 * n * sizeof(uint32_t));
    r.hits_a = at;
    at += ui_round(n * sizeof(ov_ui_hit_entry_t));
    r.hits_b = at;
    at += ui_round(n * sizeof(ov_ui_hit_entry_t));
    r.state = at;
    at += ui_round((uint64_t)ui_resolved_slots(desc) * sizeof(ov_ui_state_slot_t));
    // The layout engine's region comes last so that it can absorb whatever the caller supplies
    // beyond the minimum.
    r.layout = at;
    r.total = at + ui_layout_memory(desc->max_elements);
    return r;
}

// Only max_elements is range-checked here; the other fields of desc are checked in
// ov_ui_context_create. Pass the same desc to both, since state_slots changes the size too.
uint64_t ov_ui_context_size(const ov_ui_desc_t* desc) {
    OV_CHECK(desc, "ov_ui_context_size: null desc");
    OV_CHECK(desc->max_elements >= 1 && desc->max_elements <= 65535,
             "ov_ui_context_size: max_elements %u outside 1..65535", desc->max_elements);
    return ui_regions(desc).total;
}

// Builds the context in place at the start of memory and points its arrays into the same block.
// Nothing is allocated, so the caller keeps ownership and must neither move nor release the block
// while the context is in use.
ov_ui_context_t* ov_ui_context_create(void* memory, uint64_t size, const ov_ui_desc_t* desc) {
    OV_CHECK(memory && desc, "ov_ui_context_create: null memory or desc");
    OV_CHECK(s_ui.initialised, "ov_ui_context_create: module not initialised");
    OV_CHECK(((uintptr_t)memory & 7u) == 0, "ov_ui_context_create: memory not 8-byte aligned");
    uint64_t need = ov_ui_context_size(desc);
    OV_CHECK(size >= need, "ov_ui_context_create: %llu bytes given, %llu needed", (unsigned long long)size,
             (unsigned long long)need);
    ov_ui_context_t* ctx = (ov_ui_context_t*)memory;
    // Clears the struct only, not the arrays behind it. Of those, the slot stamps and the state
    // table are cleared explicitly further down; the hit lists need no clearing because their
    // counts start at zero.
    memset(ctx, 0, sizeof(*ctx));
    ctx->max_elements = desc->max_elements;
    OV_CHECK(desc->world_space <= 1, "ov_ui_context_create: world_space %u", desc->world_space);
    ctx->world_space = desc->world_space;
    ctx->world_matrix_set = 0;
    float bias = desc->z_depth_bias;
    // Zero is accepted for both kinds of context and means no bias; a positive value is accepted
    // only for a world context.
    OV_CHECK(bias == 0.0f || (ui_finite(bias) && bias > 0.0f && desc->world_space == 1),
             "ov_ui_context_create: z_depth_bias %g needs a world context and a positive finite value", (double)bias);
    ctx->z_depth_bias = bias;
    // The upper 16 bits are dropped before the range check, so 0x10002 is accepted as 2.
    uint32_t pz = desc->popup_z & 0xFFFFu;
    OV_CHECK(pz >= 2 && pz <= 2047, "ov_ui_context_create: popup_z %u outside 2..2047", pz);
    ctx->popup_z = (uint16_t)pz;
    ctx->double_tap_window = 0.5f;
    ctx->double_tap_distance = 16.0f;

    ui_regions_t r = ui_regions(desc);
    uint8_t* base = (uint8_t*)memory;
    ctx->root_index = (int32_t*)(base + r.root_index);
    ctx->slot_records = (ov_ui_element_record_t*)(base + r.slot_records);
    ctx->slot_clip = (uint32_t*)(base + r.slot_clip);
    ctx->slot_stamp = (uint32_t*)(base + r.slot_stamp);
    // Stamps start at 0 while frame_stamp starts at 1, so no slot matches the current stamp before
    // something has written it.
    memset(ctx->slot_stamp, 0, 2ull * desc->max_elements * sizeof(uint32_t));
    ctx->hits_prev = (ov_ui_hit_entry_t*)(base + r.hits_a);
    ctx->hits_cur = (ov_ui_hit_entry_t*)(base + r.hits_b);
    ctx->frame_stamp = 1;

    uint32_t slots = ui_resolved_slots(desc);
    // A power of two shares no bit with the number below it: 256 & 255 is 0, while 300 & 299 is
    // 296 and fails. Zero cannot get here, as it was already resolved to 256.
    OV_CHECK((slots & (slots - 1)) == 0, "ov_ui_context_create: state_slots %u is not a power of two", slots);
    // The default of 4 goes through the same check as an explicit value, so a table of 1 or 2
    // slots needs state_probe set by the caller.
    uint32_t probe = desc->state_probe ? desc->state_probe : 4u;
    OV_CHECK(probe <= slots, "ov_ui_context_create: state_probe %u above state_slots %u", probe, slots);
    ctx->state = (ov_ui_state_slot_t*)(base + r.state);
    ctx->state_slots = slots;
    ctx->state_probe = probe;
    memcpy(ctx->reserved, desc->reserved, sizeof(ctx->reserved));
    memset(ctx->state, 0, (size_t)slots * sizeof(ov_ui_state_slot_t));

    ov_lay_context_t* saved = ov_lay_get_current_context();
    int32_t saved_max = ov_lay_get_max_element_count();
    // Initialisation runs with no context current and the element limit set to this context's
    // value. Both are restored before returning, so creating a context does not disturb another
    // layout in progress.
    ov_lay_set_current_context(nullptr);
    ov_lay_set_max_element_count((int32_t)desc->max_elements);
    // The arena covers everything from the layout offset to the end of the caller's block, surplus
    // included.
    ov_lay_arena_t arena = ov_lay_create_arena((size_t)(size - r.layout), base + r.layout);
    ov_lay_error_handler_t handler = {ov_ui_clay_error, ctx};
    ctx->layout = ov_lay_initialize(arena, {1.0f, 1.0f}, handler);
    ctx->records = {ctx->layout, ctx->slot_records};
    // Drops whatever context initialisation may have left current, so that the element count is
    // restored under the same condition in which it was changed.
    ov_lay_set_current_context(nullptr);
    ov_lay_set_max_element_count(saved_max);
    ov_lay_set_current_context(saved);
    return ctx;
}

// Zeroes the struct but frees nothing; the block stays with the caller. The null layout pointer
// that results is what makes ov_ui_begin_frame reject a destroyed context.
void ov_ui_context_destroy(ov_ui_context_t* ctx) {
    OV_CHECK(ctx, "ov_ui_context_destroy: null context");
    OV_CHECK(!ctx->in_frame, "ov_ui_context_destroy: context is inside a frame");
    // Keeps the layout engine from holding a pointer into memory the caller is about to reuse.
    if (ctx->layout && ov_lay_get_current_context() == ctx->layout) ov_lay_set_current_context(nullptr);
    memset(ctx, 0, sizeof(*ctx));
}

// ---------------------------------------------------------------------------
// Frames

void ov_ui_pointer_from_engine(ov_ui_pointer_t* out, const ov_pointer_t* in) {
    out->id = (uint32_t)in->id;
    out->x = in->x;
    out->y = in->y;
    out->dx = in->dx;
    out->dy = in->dy;
    out->scroll_x = in->scroll_x;
    out->scroll_y = in->scroll_y;
    out->active = in->active;
    // Only button 0 is carried over, so the other buttons do not reach code that reads the UI's
    // pointer record.
    out->down = in->buttons[0].down;
    out->pressed = in->buttons[0].pressed;
    out->released = in->buttons[0].released;
}

// Opens the frame and makes ctx current. The pointer records are copied, so the caller's array is
// needed only during the call. active picks the one pointer that the layout engine itself sees,
// while the context keeps all count of them.
void ov_ui_begin_frame(ov_ui_context_t* ctx, float width, float height, float dt, const ov_pointer_t* pointers,
                       uint32_t count, uint32_t active) {
    OV_CHECK(ctx, "ov_ui_begin_frame: null context");
    OV_CHECK(s_ui.initialised, "ov_ui_begin_frame: module not initialised");
    OV_CHECK(ctx->layout, "ov_ui_begin_frame: context was destroyed or never created");
    OV_CHECK(pointers, "ov_ui_begin_frame: null pointers");
    OV_CHECK(count >= 1 && count <= OV_UI_MAX_POINTERS, "ov_ui_begin_frame: pointer count %u outside 1..8", count);
    OV_CHECK(active < count, "ov_ui_begin_frame: active pointer %u not below count %u", active, count);
    OV_CHECK(ui_finite(width) && width > 0, "ov_ui_begin_frame: width %g", (double)width);
    OV_CHECK(ui_finite(height) && height > 0, "ov_ui_begin_frame: height %g", (double)height);
    OV_CHECK(ui_finite(dt) && dt >= 0, "ov_ui_begin_frame: dt %g", (double)dt);
    OV_CHECK(!s_ui.current, "ov_ui_begin_frame: another context is inside its frame");
    OV_CHECK(!ctx->in_frame, "ov_ui_begin_frame: context already inside a frame");

    ov_lay_set_current_context(ctx->layout);
    ctx->in_frame = 1;
    s_ui.current = ctx;
    ctx->frame_counter++;

    // Slots at or above count stay zero, so a pointer that has gone away reads as inactive and not
    // pressed.
    memset(ctx->pointers, 0, sizeof(ctx->pointers));
    for (uint32_t i = 0; i < count; ++i) ov_ui_pointer_from_engine(&ctx->pointers[i], &pointers[i]);
    ctx->pointer_count = count;
    ctx->active_pointer = active;
    ctx->dt = dt;
    ctx->pointers_mapped = 0;
    ctx->layout_w = width;
    ctx->layout_h = height;
    // The default viewport equals the layout size, which makes the pointer mapping an identity
    // (scale 1, offset 0) unless ov_ui_set_viewport replaces it during this frame.
    ctx->viewport = {0, 0, width, height};

    for (uint32_t i = 0; i < OV_UI_MAX_POINTERS; ++i) {
        // A capture outlives this point only if its capture_interacted flag was set since the last
        // begin. One whose element stopped being handled is therefore released after a frame
        // instead of holding the pointer for good.
        if (!ctx->capture_interacted[i]) ctx->capture[i].id = 0;
        ctx->capture_interacted[i] = 0;
        ctx->hover[i] = {0, 0.0f};
        // Infinity means no depth limit until one is set for this frame.
        ctx->max_pick_depth[i] = INFINITY;
    }
    ctx->popup_top_prev = ctx->popup_top;
    ctx->popup_top = 0;
    // Lowest possible value, so a popup at any higher z can take over as the topmost.
    ctx->popup_top_z = INT32_MIN;
    ctx->scroll_count = 0;
    ctx->scroll_depth = 0;
    ctx->popup_depth = 0;
    ctx->popup_open = 0;
    ctx->pointer_over_ui = 0;
    ctx->hover_resolved = 0;
    ctx->button_open = 0;

    // Swaps the two hit lists rather than copying: what the last frame recorded becomes hits_prev,
    // and the older buffer is refilled from count zero.
    ov_ui_hit_entry_t* t = ctx->hits_prev;
    ctx->hits_prev = ctx->hits_cur;
    ctx->hits_cur = t;
    ctx->hits_prev_count = ctx->hits_cur_count;
    ctx->hits_cur_count = 0;

    // A world transform holds for one frame, so it has to be supplied again after each begin.
    if (ctx->world_space) ctx->world_matrix_set = 0;

    ov_lay_set_debug_mode(0);
    ov_lay_set_layout_dimensions({width, height});
    const ov_ui_pointer_t* ap = &ctx->pointers[active];
    ov_lay_set_pointer_state({ap->x, ap->y}, ap->down);
    // Drag scrolling is off and the wheel delta is zero because scrolling is handled by the UI
    // layer, with wheel targets chosen in ov_ui_route_wheel. Only the time step is passed on.
    ov_lay_update_scroll_containers(0, {0, 0}, dt);
    ov_lay_begin_layout();
}

// Order matters here. The draw records and the wheel targets read the finished layout, so they
// follow ov_lay_end_layout, and both must run before the layout context is cleared. The commands
// stay in ctx for drawing after the frame.
void ov_ui_end_frame(ov_ui_context_t* ctx) {
    ui_require_frame(ctx, "ov_ui_end_frame");
    OV_CHECK(ctx->popup_depth == 0, "ov_ui_end_frame: %u popup(s) left open", ctx->popup_depth);
    ctx->commands = ov_lay_end_layout();
    ov_ui_build_draw_records(ctx);
    ov_ui_route_wheel(ctx);
    ctx->popup_open_last = ctx->popup_open;
    ctx->in_frame = 0;
    s_ui.current = nullptr;
    ov_lay_set_current_context(nullptr);
}

// Each pointer's wheel goes next frame to the innermost scroll container under
// it; at equal nesting the smaller one wins, the later at equal area.
void ov_ui_route_wheel(ov_ui_context_t* ctx) {
    OV_CHECK(ctx && ctx->layout, "ov_ui_route_wheel: null context");
    // Container bounds are in layout units, so the pointers have to be converted first if nothing
    // in the frame has done so yet.
    ui_map_pointers(ctx);
    for (uint32_t p = 0; p < OV_UI_MAX_POINTERS; ++p) {
        // Cleared for all slots, including those without a pointer this frame, so that no old
        // target survives.
        ctx->wheel_target[p] = 0;
        if (p >= ctx->pointer_count) continue;
        const ov_ui_pointer_t* ptr = &ctx->pointers[p];
        // Below any real order, so a container at order 0 can win.
        int32_t best_order = -1;
        float best_area = 0;
        for (uint32_t i = 0; i < ctx->scroll_count; ++i) {
            const ov_ui_scroll_entry_t* e = &ctx->scroll[i];
            ov_lay_scroll_data_t sd = ov_lay_get_scroll_data(e->id);
            ov_lay_box_t b;
            // Skips containers that have no layout data or an empty area. The edges count as
            // inside in the test that follows.
            if (!sd.found || !ov_lay_id_bounds(ctx->layout, e->id, &b) || b.width <= 0 || b.height <= 0) continue;
            if (ptr->x < b.x || ptr->x > b.x + b.width || ptr->y < b.y || ptr->y > b.y + b.height) continue;
            float area = b.width * b.height;
            // Say A has order 0 and area 40000, then B has order 1 and area 10000: B wins on
            // nesting despite coming later. A following C with order 1 and area 10000 replaces B,
            // because the area test accepts equality.
            if ((int32_t)e->order > best_order || ((int32_t)e->order == best_order && area <= best_area)) {
                best_order = e->order;
                best_area = area;
                ctx->wheel_target[p] = e->id;
            }
        }
    }
}

// Null whenever no frame is open.
ov_ui_context_t* ov_ui_current_context(void) { return s_ui.current; }

// Converts the pointers in place from screen to layout units, on first need. The flag is
// essential: a second pass would scale them again. With an 800x600 layout and a viewport at (100,
// 50) of 1600x1200, both scales are 0.5, so (500, 250) becomes (200, 100) and a dx of 10 becomes
// 5. Wheel amounts are left unscaled.
void ui_map_pointers(ov_ui_context_t* ctx) {
    if (ctx->pointers_mapped) return;
    OV_CHECK(ctx->viewport.w > 0 && ctx->viewport.h > 0 && ctx->layout_w > 0 && ctx->layout_h > 0,
             "ui pointer mapping: non-positive viewport or layout size");
    float sx = ctx->layout_w / ctx->viewport.w;
    float sy = ctx->layout_h / ctx->viewport.h;
    for (uint32_t i = 0; i < ctx->pointer_count; ++i) {
        ov_ui_pointer_t* p = &ctx->pointers[i];
        p->x = (p->x - ctx->viewport.x) * sx;
        p->y = (p->y - ctx->viewport.y) * sy;
        p->dx *= sx;
        p->dy *= sy;
    }
    ctx->pointers_mapped = 1;
}

// Applies to the current frame only, as begin resets the viewport. It must come before anything
// that maps the pointers, since positions already converted with the old rectangle are not
// converted again.
void ov_ui_set_viewport(ov_ui_context_t* ctx, ov_ui_rect_t rect) {
    ui_require_frame(ctx, "ov_ui_set_viewport");
    OV_CHECK(!ctx->pointers_mapped, "ov_ui_set_viewport: pointers were already queried this frame");
    OV_CHECK(ui_finite(rect.x) && ui_finite(rect.y), "ov_ui_set_viewport: non-finite origin");
    OV_CHECK(ui_finite(rect.w) && ui_finite(rect.h) && rect.w > 0 && rect.h > 0,
             "ov_ui_set_viewport: size must be positive and finite");
    ctx->viewport = rect;
}

// Same arithmetic as ui_map_pointers, for an arbitrary point. It needs no open frame, but a
// context that has never begun one still has a zero viewport and fails the check.
void ov_ui_screen_to_layout(const ov_ui_context_t* ctx, ov_ui_point_t point, ov_ui_point_t* out) {
    OV_CHECK(ctx && out, "ov_ui_screen_to_layout: null argument");
    OV_CHECK(ctx->viewport.w > 0 && ctx->viewport.h > 0, "ov_ui_screen_to_layout: non-positive viewport");
    out->x = ctx->layout_w / ctx->viewport.w * (point.x - ctx->viewport.x);
    out->y = ctx->layout_h / ctx->viewport.h * (point.y - ctx->viewport.y);
}

// Inverse of ov_ui_screen_to_layout: the scale is applied first, then the viewport origin is
// added.
void ov_ui_layout_to_screen(const ov_ui_context_t* ctx, ov_ui_point_t point, ov_ui_point_t* out) {
    OV_CHECK(ctx && out, "ov_ui_layout_to_screen: null argument");
    OV_CHECK(ctx->layout_w > 0 && ctx->layout_h > 0, "ov_ui_layout_to_screen: non-positive layout size");
    out->x = ctx->viewport.w / ctx->layout_w * point.x + ctx->viewport.x;
    out->y = ctx->viewport.h / ctx->layout_h * point.y + ctx->viewport.y;
}

// ---------------------------------------------------------------------------
// Per-context resources

static void ui_require_outside(const ov_ui_context_t* ctx, const char* call) {
    // Guard for the resource setters below, so that fonts, sprites and materials cannot change
    // between begin and end.
    OV_CHECK(ctx, "%s: null context", call);
    OV_CHECK(!ctx->in_frame, "%s: called inside a frame", call);
}

// Maps a small slot number, the one text configurations use as font_id, to a font handle. The
// handle is not checked here; zero or a font that is no longer live fails later, when text using
// the slot is measured.
void ov_ui_set_font(ov_ui_context_t* ctx, uint32_t slot, uint32_t font) {
    ui_require_outside(ctx, "ov_ui_set_font");
    OV_CHECK(slot < OV_UI_MAX_FONTS, "ov_ui_set_font: slot %u above 7", slot);
    // Texts measured with the slot's old font would keep their old sizes.
    if (ctx->fonts[slot] != font && ctx->layout) ov_lay_reset_text_cache(ctx->layout);
    ctx->fonts[slot] = font;
}

// Queries the atlas immediately, so it must be ready before this call. The size and scale serve
// only for the checks; just the atlas and region ids are stored.
void ov_ui_set_white_sprite(ov_ui_context_t* ctx, uint32_t atlas, int32_t region) {
    ui_require_outside(ctx, "ov_ui_set_white_sprite");
    uint32_t w = 0, h = 0;
    float scale = 0;
    OV_CHECK(ov_ui_service_atlas_region(atlas, region, &w, &h, &scale),
             "ov_ui_set_white_sprite: atlas %u not ready or region %d missing", atlas, region);
    OV_CHECK(w == 1 && h == 1, "ov_ui_set_white_sprite: region is %ux%u texels, not 1x1", w, h);
    OV_CHECK(scale == 1.0f, "ov_ui_set_white_sprite: atlas scale %g is not 1", (double)scale);
    ctx->white_atlas = atlas;
    ctx->white_region = region;
}

void ov_ui_set_sprite_material(ov_ui_context_t* ctx, uint32_t material) {
    ui_require_outside(ctx, "ov_ui_set_sprite_material");
    // Zero is the value a new context starts with, so a material can be replaced but not unset.
    OV_CHECK(material != 0, "ov_ui_set_sprite_material: material 0");
    ctx->sprite_material = material;
}

void ov_ui_set_text_material(ov_ui_context_t* ctx, uint32_t material) {
    ui_require_outside(ctx, "ov_ui_set_text_material");
    OV_CHECK(material != 0, "ov_ui_set_text_material: material 0");
    ctx->text_material = material;
}

// The user pointer is stored as given and not owned, so it must stay valid as long as the callback
// can be called.
void ov_ui_set_custom_draw(ov_ui_context_t* ctx, ov_ui_custom_draw_fn callback, void* user) {
    ui_require_outside(ctx, "ov_ui_set_custom_draw");
    ctx->custom_draw = callback;
    ctx->custom_user = user;
}

// General 4x4 inverse (column-major); returns false for a zero determinant.
static bool ui_invert4(const float m[16], float out[16]) {
    // Fills inv with the adjugate (signed 3x3 minors, transposed), then divides by the
    // determinant. Working in a local array leaves out untouched on failure and lets out be the
    // same array as m.
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Expands along the first column, reusing four of the minors computed above.
    float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // Finite input can still end here. Four diagonal entries of 1e10 give 1e40, which overflows a
    // float to infinity, and four of 1e-12 give 1e-48, which underflows to zero.
    if (det == 0.0f || !std::isfinite(det)) return false;
    float r = 1.0f / det;
    for (int i = 0; i < 16; ++i) out[i] = inv[i] * r;
    return true;
}

// Stores the matrix together with its inverse so that the two cannot disagree. Call it after
// ov_ui_begin_frame to have it count for that frame, as begin clears world_matrix_set.
void ov_ui_set_world_transform(ov_ui_context_t* ctx, const float matrix[16]) {
    OV_CHECK(ctx && matrix, "ov_ui_set_world_transform: null argument");
    OV_CHECK(ctx->world_space, "ov_ui_set_world_transform: screen context");
    for (int i = 0; i < 16; ++i) OV_CHECK(ui_finite(matrix[i]), "ov_ui_set_world_transform: non-finite value");
    float inv[16];
    OV_CHECK(ui_invert4(matrix, inv), "ov_ui_set_world_transform: singular matrix");
    memcpy(ctx->world_matrix, matrix, sizeof(ctx->world_matrix));
    memcpy(ctx->world_inverse, inv, sizeof(inv));
    ctx->world_matrix_set = 1;
}

uint8_t ov_ui_is_world_space(const ov_ui_context_t* ctx) {
    OV_CHECK(ctx, "ov_ui_is_world_space: null context");
    return ctx->world_space;
}

// Asks the layout engine instead of reading layout_w and layout_h. A destroyed context gives 0 by
// 0, and either output may be null.
void ov_ui_layout_size(const ov_ui_context_t* ctx, float* out_w, float* out_h) {
    OV_CHECK(ctx, "ov_ui_layout_size: null context");
    ov_lay_dimensions_t d = ctx->layout ? ov_lay_layout_dimensions(ctx->layout) : ov_lay_dimensions_t{0, 0};
    if (out_w) *out_w = d.width;
    if (out_h) *out_h = d.height;
}

uint8_t ov_ui_has_layout(const ov_ui_context_t* ctx) {
    float w = 0, h = 0;
    ov_ui_layout_size(ctx, &w, &h);
    return w > 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Layout engine callbacks

ov_lay_dimensions_t ov_ui_measure_text(ov_lay_string_t text, const ov_lay_text_config_t* config, void* user) {
    (void)user;
    // The layout engine calls this while laying out text, so it works only inside a UI frame;
    // measuring outside one fails here.
    ov_ui_context_t* ctx = s_ui.current;
    OV_CHECK(ctx, "ov_ui_measure_text: no current UI context");
    OV_CHECK(config, "ov_ui_measure_text: null text configuration");
    OV_CHECK(config->font_id < OV_UI_MAX_FONTS, "ov_ui_measure_text: font id %u above 7", config->font_id);
    uint32_t font = ctx->fonts[config->font_id];
    OV_CHECK(font != 0 && ov_ui_service_font_live(font), "ov_ui_measure_text: font slot %u holds no live font",
             config->font_id);
    float size = (float)config->font_size;
    float spacing = (float)config->letter_spacing;
    float w = 0, h = 0;
    // A negative length is measured as empty text.
    ov_ui_service_font_measure(font, text.chars, text.length > 0 ? (size_t)text.length : 0, size, spacing, &w, &h);
    int16_t ascent = 0, descent = 0;
    uint16_t upem = 0;
    ov_ui_service_font_vmetrics(font, &ascent, &descent, &upem);
    // Replaces the measured height with one taken from the font alone, so lines of equal size get
    // equal height whatever they contain. At size 20 with 1000 units per em, ascent 950 and
    // descent -250 give 20 / 1000 * 1200 = 24. With no units per em the measured height stays.
    if (upem != 0) h = size / (float)upem * (float)(ascent - descent);
    // Adds one more letter spacing to non-empty text: a measured width of 50 with spacing 2
    // becomes 52, while empty text stays at 0.
    if (w > 0 && spacing != 0) w += spacing;
    return {w, h};
}

void ov_ui_clay_error(ov_lay_error_t error) {
    // The text is logged with an explicit length because layout strings are not null-terminated.
    // Logging comes before the trap, whose own message carries only the type.
    if (error.text.chars && error.text.length > 0)
        ov_log_printf(OV_LOG_ERROR, "ui", "clay error type=%d: %.*s", error.type, (int)error.text.length,
                      error.text.chars);
    else
        ov_log_printf(OV_LOG_ERROR, "ui", "clay error type=%d: %.*s", error.type, 9, "(no text)");
    ov_trap("clay error type=%d", error.type);
}

// ---------------------------------------------------------------------------
// Scaling for a fixed design canvas

void ov_ui_compute_scale(ov_ui_scale_t* out, ov_ui_design_t design, float screen_w, float screen_h) {
    OV_CHECK(out, "ov_ui_compute_scale: null out");
    OV_CHECK(ui_finite(design.w) && ui_finite(design.h) && design.w > 0 && design.h > 0,
             "ov_ui_compute_scale: design size must be positive");
    OV_CHECK(ui_finite(screen_w) && ui_finite(screen_h) && screen_w >= 0 && screen_h >= 0,
             "ov_ui_compute_scale: negative screen size");
    OV_CHECK(design.mode <= 3, "ov_ui_compute_scale: mode %u", design.mode);
    memset(out, 0, sizeof(*out));
    out->screen_w = screen_w;
    out->screen_h = screen_h;
    out->layout_w = design.w;
    out->layout_h = design.h;
    out->scale_x = out->scale_y = 1.0f;
    // With a zero screen side the scales stay 1 and the offsets 0. Going on would produce a zero
    // scale, and mode 3 would divide by it.
    if (screen_w == 0 || screen_h == 0) return;
    float sx = screen_w / design.w, sy = screen_h / design.h;
    float fit = sx < sy ? sx : sy;
    float fill = sx > sy ? sx : sy;
    switch (design.mode) {
    case 0:
        out->scale_x = sx;
        out->scale_y = sy;
        break;
    case 1:
    // For a 1280x720 design on a 1920x1200 screen, sx is 1.5 and sy about 1.667. Fit uses 1.5 and
    // centres 1080 rows with offset_y 60; fill uses 1.667, making the canvas about 2133 wide and
    // offset_x about -107, so both sides are cut off.
    case 2: {
        float s = design.mode == 1 ? fit : fill;
        out->scale_x = out->scale_y = s;
        out->offset_x = (screen_w - design.w * s) / 2;
        out->offset_y = (screen_h - design.h * s) / 2;
        break;
    }
    // Keeps the fit scale but grows the layout to cover the screen, so no offset is needed. The
    // same 1280x720 design on 1920x1200 becomes a 1280x800 layout.
    default:
        out->scale_x = out->scale_y = fit;
        out->layout_w = screen_w / fit;
        out->layout_h = screen_h / fit;
        break;
    }
}

void ov_ui_scale_viewport(ov_ui_rect_t* out, const ov_ui_scale_t* scale) {
    // Gives the screen rectangle the canvas covers, in the form ov_ui_set_viewport takes. In the
    // fit example above it is {0, 60, 1920, 1080}.
    OV_CHECK(out && scale, "ov_ui_scale_viewport: null argument");
    OV_CHECK(scale->scale_x > 0 && scale->scale_y > 0, "ov_ui_scale_viewport: scales must be positive");
    *out = {scale->offset_x, scale->offset_y, scale->layout_w * scale->scale_x, scale->layout_h * scale->scale_y};
}

void ov_ui_scale_draw_target(ov_ui_draw_target_t* out, const ov_ui_scale_t* scale) {
    OV_CHECK(out && scale, "ov_ui_scale_draw_target: null argument");
    *out = {0, 0, scale->layout_w, scale->layout_h, scale->screen_w, scale->screen_h, scale->offset_x, scale->offset_y};
}

void ov_ui_scale_rect_to_layout(ov_ui_rect_t* out, const ov_ui_scale_t* scale, ov_ui_rect_t rect) {
    // Positions lose the offset before the division, while sizes are only divided. In the fit
    // example, {960, 600, 150, 75} becomes {640, 360, 100, 50}.
    OV_CHECK(out && scale, "ov_ui_scale_rect_to_layout: null argument");
    OV_CHECK(scale->scale_x > 0 && scale->scale_y > 0, "ov_ui_scale_rect_to_layout: scales must be positive");
    *out = {(rect.x - scale->offset_x) / scale->scale_x, (rect.y - scale->offset_y) / scale->scale_y,
            rect.w / scale->scale_x, rect.h / scale->scale_y};
}

// The order is min x, max x, min y, max y, not a rectangle of origin and size. In fill mode part
// of this range lies off screen.
void ov_ui_scale_bounds(float out[4], const ov_ui_scale_t* scale) {
    OV_CHECK(out && scale, "ov_ui_scale_bounds: null argument");
    out[0] = 0;
    out[1] = scale->layout_w;
    out[2] = 0;
    out[3] = scale->layout_h;
}

// Column-major projection that takes x from 0..w and y from 0..h to -1..1 and negates z. For w
// 800, x 0 gives -1, 400 gives 0 and 800 gives 1. Layout y 0 lands at -1, so which edge is the top
// depends on the clip space in use.
void ov_ui_ortho(float w, float h, float out[16]) {
    OV_CHECK(out, "ov_ui_ortho: null out");
    OV_CHECK(w > 0 && h > 0, "ov_ui_ortho: size must be positive");
    memset(out, 0, 16 * sizeof(float));
    out[0] = 2.0f / w;
    out[5] = 2.0f / h;
    out[10] = -1.0f;
    out[12] = -1.0f;
    out[13] = -1.0f;
    out[15] = 1.0f;
}
