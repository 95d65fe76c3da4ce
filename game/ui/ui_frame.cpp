// The UI frame: fits the 1672 x 941 reference canvas into the framebuffer, keeps the UI clocks and
// the menu keys, opens and closes the screen context, and lays out the queued world-anchored widgets
// in the world context, drawn in the scene's perspective before the screen UI.
#include <cmath>
#include <cstring>

#include "engine/core/input.h"
#include "engine/core/window.h"
#include "engine/gfx/gfx.h"
#include "game/ui/ui_runtime.h"

// These three are defined in ui_runtime.cpp over its private state, so a changed signature must be
// changed in both places.
float ui_time_scale(void);
void ui_reserved_insets(float* x, float* y);
uint8_t ui_owns_frame_arena(void);

namespace {

// offset is the byte position of the widget's copied parameters inside the queue's params buffer.
struct ui_world_item_t {
    ui_world_widget_fn fn;
    float anchor[3];
    uint32_t offset;
};

// r, u and d are unit axes taken from the view-projection matrix, and vertical_scale is the length
// of its clip-y row. While captured is 0, pushes and projections are refused.
struct ui_camera_t {
    uint8_t captured, perspective;
    float r[3], u[3], d[3];
    float vertical_scale;
    float view_proj[16];
    float layout_to_clip[16];
};

struct ui_world_queue_t {
    ui_world_item_t items[UI_WORLD_WIDGET_MAX];
    uint32_t count;
    uint32_t used;
    alignas(16) uint8_t params[UI_WORLD_PARAM_BYTES];
};

ui_camera_t s_camera;
ui_world_queue_t s_queue;
// Kept across ui_frame_reset_state, so it reports the peak of the whole run.
uint64_t s_arena_high_water;

float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Depth and canvas units per world unit of a widget at anchor a: false when it is not shown.
bool widget_size(const float a[3], float p[3], float* depth, float* k) {
    const float* m = s_camera.view_proj;
    // In perspective d points against growing depth, so the 0.2 step brings the widget slightly
    // nearer the viewer than its anchor.
    for (int i = 0; i < 3; i++) p[i] = a[i] + 0.2f * s_camera.d[i];
    float w = 1.0f;
    if (s_camera.perspective) {
        w = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
        // Rejects points behind or too close to the camera. Written as a negated comparison, it
        // also turns away a NaN depth.
        if (!(w >= 0.35f)) return false;
    }
    // f is how many canvas units one world unit covers at this depth, and k is the world size of
    // one widget unit. With vertical_scale 2, canvas height 941 and w 10, f is 94.1 and g about
    // 0.354, which is raised to 0.6, so k is about 0.0064. The clamp holds the widget's size on
    // the canvas between 0.6 and 1.3 times its design size.
    float f = s_camera.vertical_scale * g_ui_frame.canvas_h * 0.5f / w;
    float g = s_camera.perspective ? f * 0.0037620408f : 1.0f;
    *depth = w;
    *k = fminf(fmaxf(g, 0.6f), 1.3f) / f;
    return true;
}

// Matrices are column-major, and out is written while a and b are still being read, so it must not
// overlap either.
void mat4_mul(const float a[16], const float b[16], float out[16]) {
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++) {
            float s = 0;
            for (int k = 0; k < 4; k++) s += a[k * 4 + r] * b[c * 4 + k];
            out[c * 4 + r] = s;
        }
}

// The "Globals" block as the UI shaders read it (std140).
void set_globals(const float matrix[16], float near_z, float far_z) {
    // 64 floats make the 256-byte block: the matrix at 0, an identity at 16 (ones at 16, 21, 26
    // and 31), the matrix again at 32, then screen size, its reciprocals and the depth range from
    // 56.
    float g[64] = {};
    memcpy(g, matrix, 64);
    for (int i = 0; i < 4; i++) g[16 + i * 5] = 1.0f;
    memcpy(g + 32, matrix, 64);
    float fw = g_ui_frame.target.screen_w, fh = g_ui_frame.target.screen_h;
    g[56] = fw, g[57] = fh, g[58] = 1.0f / fw, g[59] = 1.0f / fh;
    g[60] = near_z, g[61] = far_z;
    ov_gfx_set_uniform_block(0, g, sizeof g);
}

void fit_canvas(ui_canvas_t* c, ov_ui_scale_t* target, uint8_t margins) {
    // A framebuffer size of zero falls back to 1280 x 720, which keeps the scale and the
    // reciprocals in set_globals finite.
    float fw = g_ov_window.framebuffer_width ? (float)g_ov_window.framebuffer_width : 1280.0f;
    float fh = g_ov_window.framebuffer_height ? (float)g_ov_window.framebuffer_height : 720.0f;
    float mx = 0, my = 0;
    if (margins) {
        // Safe-area insets in framebuffer pixels; the desktop has none.
        ui_window_metrics_t m;
        ui_get_window_metrics(&m);
        float rx = m.window_width > 0 ? fw / m.window_width : 1.0f;
        float ry = m.window_height > 0 ? fh / m.window_height : 1.0f;
        // The larger inset of each pair is used on both sides, so the canvas stays centred. An
        // inset of 44 points on the left alone, at 2 pixels a point, takes 88 pixels from each
        // side; the 0.4 cap leaves at least a fifth of the framebuffer.
        float ix = fmaxf(m.safe_left, m.safe_right) * rx, iy = fmaxf(m.safe_top, m.safe_bottom) * ry;
        mx = fminf(ix, 0.4f * fw);
        my = fminf(iy, 0.4f * fh);
        if (std::isnan(mx)) mx = ix;
        if (std::isnan(my)) my = iy;
    }
    ov_ui_compute_scale(target, {UI_REF_W, UI_REF_H, 3}, fw - 2 * mx, fh - 2 * my);
    target->offset_x = mx, target->offset_y = my;
    target->screen_w = fw, target->screen_h = fh;
    c->width = target->layout_w, c->height = target->layout_h;
    // Centres the reference area in the canvas: a canvas 1872 wide gives ref_x = (1872 - 1672) / 2
    // = 100.
    c->ref_x = (c->width - UI_REF_W) / 2, c->ref_y = (c->height - UI_REF_H) / 2;
    c->scale = target->scale_x;
    c->margin_x = mx, c->margin_y = my;
}

}  // namespace

ui_nav_input_t g_ui_nav;
ui_frame_t g_ui_frame;
uint8_t g_ui_settings_opened;

void ui_frame_reset_state(void) {
    g_ui_frame = {};
    g_ui_nav = {};
    s_camera = {};
    s_queue.count = s_queue.used = 0;
}

// Works on local copies and leaves g_ui_frame alone, so it can be asked for outside a frame.
// Margins are not applied.
ui_canvas_t ui_canvas_layout(void) {
    ui_canvas_t c;
    ov_ui_scale_t target;
    fit_canvas(&c, &target, 0);
    return c;
}

// Returns false before touching the arena or the clocks when assets or programs are not ready, and
// the frame then stays unopened. Each successful begin is paired with ui_frame_end.
bool ui_frame_begin_ex(float dt, const ui_nav_input_t* nav, uint8_t margins) {
    if (!ui_ensure_ready()) return false;
    // An arena that was already set up before ui_init belongs to someone else, who also decides
    // when it is reset.
    if (ui_owns_frame_arena()) ov_arena_reset(&g_ui_frame_arena);
    ui_frame_t& f = g_ui_frame;
    ui_canvas_t c;
    fit_canvas(&c, &f.target, margins);
    f.canvas_w = c.width, f.canvas_h = c.height;
    f.ref_x = c.ref_x, f.ref_y = c.ref_y;
    f.scale = c.scale;
    f.margin_x = c.margin_x, f.margin_y = c.margin_y;
    float rx, ry;
    ui_reserved_insets(&rx, &ry);
    // Only the part of the reserved inset that the margin does not already cover remains: 100
    // pixels reserved, margin 40 and scale 2 give 30 canvas units.
    f.reserved_x = fmaxf(0.0f, fmaxf(0.0f, rx) - c.margin_x) / c.scale;
    f.reserved_y = fmaxf(0.0f, fmaxf(0.0f, ry) - c.margin_y) / c.scale;
    // Game-paced UI follows the scaled step, while time_unscaled and the screen context take the
    // raw dt and keep running when the scale is 0.
    f.dt = ui_time_scale() * dt;
    f.time += f.dt;
    f.time_unscaled += dt;
    f.frame++;
    g_ui_nav = nav ? *nav : ui_nav_input_t{};
    ov_ui_context_t* screen = ui_screen_context();
    ov_ui_begin_frame(screen, f.canvas_w, f.canvas_h, dt, g_ov_input.pointers, OV_INPUT_POINTERS,
                      g_ov_input.active_pointer);
    ov_ui_rect_t viewport;
    ov_ui_scale_viewport(&viewport, &f.target);
    ov_ui_set_viewport(screen, viewport);
    s_queue.count = s_queue.used = 0;
    // The camera must be set again in every frame, before any widget is pushed.
    s_camera.captured = 0;
    f.frame_open = 1;
    return true;
}

bool ui_frame_begin(float dt, const ui_nav_input_t* nav) { return ui_frame_begin_ex(dt, nav, 0); }
bool ui_frame_begin_menu(float dt, const ui_nav_input_t* nav) { return ui_frame_begin_ex(dt, nav, 1); }

// Lays the queued widgets out in the world context; false when there was nothing to lay out.
static bool ui_world_pass(void) {
    if (!s_queue.count || !s_camera.captured) return false;
    ui_frame_t& f = g_ui_frame;
    ov_ui_context_t* world = ui_world_context();
    ov_ui_begin_frame(world, f.canvas_w, f.canvas_h, f.dt, g_ov_input.pointers, OV_INPUT_POINTERS,
                      g_ov_input.active_pointer);
    ov_ui_rect_t viewport;
    ov_ui_scale_viewport(&viewport, &f.target);
    ov_ui_set_viewport(world, viewport);
    ov_ui_set_world_transform(world, s_camera.layout_to_clip);
    for (uint32_t i = 0; i < s_queue.count; i++) {
        const ui_world_item_t& item = s_queue.items[i];
        float p[3], w, k;
        if (!widget_size(item.anchor, p, &w, &k)) continue;
        // Nearer widgets get a higher band: w 10 gives near 70, 20 * 70 = 1400 steps and band
        // 14100. The cap of 80 limits the band to 16100, which fits int16_t, and the factor 10
        // leaves ten z values per step for a widget's own layers.
        float near = 80.0f - w;
        int16_t band = (int16_t)(100 + 10 * (near < 0 ? 0 : (int)(20.0f * fminf(80.0f, near))));
        ov_lay_element_decl_t d = {};
        d.layout.sizing.width = ov_lay_fixed(0);
        d.layout.sizing.height = ov_lay_fixed(0);
        d.floating.attach_to = OV_LAY_ATTACH_TO_ROOT;
        d.floating.offset = {f.canvas_w / 2, f.canvas_h / 2};
        d.floating.pointer_capture_mode = OV_LAY_POINTER_PASSTHROUGH;
        d.floating.z_index = band;
        // The position is expressed along the camera axes, less the half canvas set as floating
        // offset above. The negative y scale turns layout y, which runs down, into the camera's up
        // axis.
        ov_ui_transform_t t = {{dot3(s_camera.r, p) - f.canvas_w / 2, dot3(s_camera.u, p) - f.canvas_h / 2,
                                dot3(s_camera.d, p)},
                               {0, 0, 0},
                               {k, -k, k}};
        d.user_data = ov_ui_draw_info_transform(0, nullptr, &t, 1.0f);
        ov_ui_open();
        ov_ui_configure(&d);
        // While this flag is set ui_current_context returns the world context, so the callback's
        // elements land there. It must be cleared again before screen UI is laid out.
        f.in_world_widget = 1;
        f.world_band = band;
        item.fn(s_queue.params + item.offset);
        f.in_world_widget = 0;
        ov_ui_clay_close_element();
    }
    ov_ui_end_frame(world);
    return true;
}

static void (*s_frame_end_reader)(void);

void ui_set_frame_end_reader(void (*reader)(void)) { s_frame_end_reader = reader; }

int32_t ui_frame_end(void) {
    ui_frame_t& f = g_ui_frame;
    if (!f.frame_open) return 0;
    f.frame_open = 0;
    ov_ui_end_frame(ui_screen_context());
    // Runs once the screen layout is finished, so the reader sees this frame's element bounds.
    if (s_frame_end_reader) s_frame_end_reader();
    bool world = ui_world_pass();
    s_queue.count = s_queue.used = 0;
    // Clears only the flag; layout_to_clip keeps its value and is still needed for the world draw
    // below.
    s_camera.captured = 0;

    ov_gfx_pass_desc_t pass = {};
    pass.load_color = 1;
    // World widgets are tested against the scene's depth, so it is kept when there are any and
    // cleared to 1 otherwise.
    pass.load_depth = world ? 1 : 0;
    pass.clear_depth = 1.0f;
    ov_gfx_begin_pass(&pass);
    ov_ui_draw_target_t target;
    ov_ui_scale_draw_target(&target, &f.target);
    if (world) {
        set_globals(s_camera.layout_to_clip, 0.1f, 70.0f);
        ov_ui_draw(ui_world_context(), &target);
    }
    float ortho[16];
    ov_ui_ortho(f.canvas_w, f.canvas_h, ortho);
    // Both draws read the same uniform block, so it is refilled with the canvas projection before
    // the screen UI.
    set_globals(ortho, -1.0f, 1.0f);
    ov_ui_draw(ui_screen_context(), &target);
    ov_gfx_end_pass();
    uint64_t used = g_ui_frame_arena.offset;
    if (used > s_arena_high_water) s_arena_high_water = used;
    return 1;
}

uint64_t ui_frame_arena_high_water(void) { return s_arena_high_water; }

// Recovers the camera axes from the rows of a column-major view-projection matrix. A clip-x or
// clip-y row of almost no length has no direction, so the camera is then left uncaptured and
// widgets are dropped.
void ui_world_set_camera(const float m[16]) {
    float l0 = sqrtf(m[0] * m[0] + m[4] * m[4] + m[8] * m[8]);
    float l1 = sqrtf(m[1] * m[1] + m[5] * m[5] + m[9] * m[9]);
    if (l0 < 1e-6f || l1 < 1e-6f) {
        s_camera.captured = 0;
        return;
    }
    // An orthographic matrix has no x, y or z terms in its w row, so l3 is 0 and d comes from the
    // cross product of r and u instead: (1, 0, 0) and (0, 1, 0) give (0, 0, 1).
    float l3 = sqrtf(m[3] * m[3] + m[7] * m[7] + m[11] * m[11]);
    ui_camera_t& c = s_camera;
    c.perspective = l3 > 1e-6f;
    c.r[0] = m[0] / l0, c.r[1] = m[4] / l0, c.r[2] = m[8] / l0;
    c.u[0] = m[1] / l1, c.u[1] = m[5] / l1, c.u[2] = m[9] / l1;
    if (c.perspective) {
        c.d[0] = -m[3] / l3, c.d[1] = -m[7] / l3, c.d[2] = -m[11] / l3;
    } else {
        c.d[0] = c.r[1] * c.u[2] - c.r[2] * c.u[1];
        c.d[1] = c.r[2] * c.u[0] - c.r[0] * c.u[2];
        c.d[2] = c.r[0] * c.u[1] - c.r[1] * c.u[0];
    }
    c.vertical_scale = l1;
    memcpy(c.view_proj, m, sizeof c.view_proj);
    // The columns of b are the axes, so the product takes coordinates measured along r, u and d,
    // as ui_world_pass supplies them, straight to clip space.
    float b[16] = {c.r[0], c.r[1], c.r[2], 0, c.u[0], c.u[1], c.u[2], 0, c.d[0], c.d[1], c.d[2], 0, 0, 0, 0, 1};
    mat4_mul(m, b, c.layout_to_clip);
    c.captured = 1;
}

// Turns an offset in widget units into a world point; oy counts downwards. With k 0.006, ox 100
// moves 0.6 world units along r. The result is false without a camera or when the widget would not
// be shown.
bool ui_world_project(float ax, float ay, float az, float ox, float oy, float out[3]) {
    if (!s_camera.captured) return false;
    float a[3] = {ax, ay, az}, p[3], w, k;
    if (!widget_size(a, p, &w, &k)) return false;
    for (int i = 0; i < 3; i++) out[i] = a[i] + (s_camera.r[i] * ox - s_camera.u[i] * oy) * k;
    return true;
}

// Copies the parameters, so the caller's struct may go away after the call. A push is silently
// dropped outside a frame, without a camera or callback, or when the items or the parameter bytes
// are full.
void ui_world_widget_push(float ax, float ay, float az, ui_world_widget_fn fn, const void* params, uint32_t size) {
    if (!g_ui_frame.frame_open || !s_camera.captured || s_queue.count >= UI_WORLD_WIDGET_MAX || !fn) return;
    // Rounds up to 16 bytes to match the buffer's alignment: used 20 gives offset 32.
    uint32_t offset = (s_queue.used + 15u) & ~15u;
    // The sum is taken in 64 bits so that a huge size cannot wrap past the limit.
    if ((uint64_t)offset + size > UI_WORLD_PARAM_BYTES) return;
    if (size) memcpy(s_queue.params + offset, params, size);
    s_queue.items[s_queue.count++] = {fn, {ax, ay, az}, offset};
    s_queue.used = offset + size;
}

uint32_t ui_world_widget_count(void) { return s_queue.count; }

// The context is null before ui_init and after ui_shutdown, and the answer is then false.
bool ui_wants_pointer(void) {
    ov_ui_context_t* screen = ui_screen_context();
    return screen && ov_ui_has_pointer(screen);
}
