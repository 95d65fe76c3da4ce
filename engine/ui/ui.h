#pragma once
// Engine UI layer: immediate-mode UI contexts over our layout engine. A
// context lives in caller memory; each frame the game declares its elements
// between ov_ui_begin_frame and ov_ui_end_frame, and hit tests of a frame use
// the layout of the frame before.
#include <cstdint>

#include "engine/core/arena.h"
#include "engine/core/input.h"
#include "engine/ui/atlas_ref.h"
#include "engine/ui/layout.h"

enum {
    OV_UI_MAX_POINTERS = 8,
    OV_UI_ANIM_SLOTS = 512,
    OV_UI_MAX_SCROLL = 24,
    OV_UI_MAX_POPUP_DEPTH = 16,
    OV_UI_MAX_FONTS = 8,
};

// Per-frame UI allocations (draw infos, copied strings, payloads); the game
// initialises it and resets it at every UI frame.
extern ov_arena_t g_ui_frame_arena;

struct ov_ui_rect_t {
    float x, y, w, h;
};

struct ov_ui_point_t {
    float x, y;
};

struct ov_ui_desc_t {
    uint32_t max_elements;  // 1..65535
    uint8_t world_space;    // 0 screen, 1 world
    float z_depth_bias;     // world contexts only
    uint32_t popup_z;       // low 16 bits in 2..2047
    uint32_t state_slots;   // power of two, 0 = 256
    uint32_t state_probe;   // 0 = 4, at most state_slots
    uint32_t reserved[3];   // kept unread
};

struct ov_ui_design_t {
    float w, h;
    uint32_t mode;  // 0 stretch, 1 fit, 2 fill, 3 expand
};

struct ov_ui_scale_t {
    float layout_w, layout_h;
    float scale_x, scale_y;
    float offset_x, offset_y;
    float screen_w, screen_h;
};

struct ov_ui_draw_target_t {
    float x, y;
    float layout_w, layout_h;
    float target_w, target_h;
    float offset_x, offset_y;
};

// Draw info: every element's layout user data.
enum { OV_UI_DRAW_TRANSFORM = 1, OV_UI_DRAW_OPACITY = 2 };
struct ov_ui_draw_info_t {
    void* data;
    uint8_t batch_key;
    uint8_t flags;
    uint8_t extension_kind;  // 0 none, 1 text effects
    float translation[3];
    float rotation[3];
    float scale[3];
    float opacity;
    void* extension;
};

struct ov_ui_transform_t {
    float translation[3];
    float rotation[3];
    float scale[3];
};

// Per element (and per id-table slot): placement matrix, opacity, nesting, band.
struct ov_ui_element_record_t {
    float matrix[16];  // column-major, layout space to placed space
    float opacity;
    int16_t depth;
    int16_t z;
};

// The last frame's records by layout element index; each is kept once, under
// the element's id-table item.
struct ov_ui_element_records_t {
    ov_lay_context_t* layout;
    const ov_ui_element_record_t* by_slot;
    const ov_ui_element_record_t& operator[](int32_t index) const;
};

struct ov_ui_hit_margin_t {
    int16_t left, right, top, bottom;
};

struct ov_ui_hit_entry_t {
    uint32_t id;
    ov_ui_hit_margin_t margins;
};

struct ov_ui_state_slot_t {
    int32_t id;
    uint32_t size;
    uint32_t tag;
    uint8_t payload[64];
};

// The pointer as the UI reads it, taken from the engine's record at begin of frame.
struct ov_ui_pointer_t {
    uint32_t id;
    float x, y;
    float dx, dy;
    float scroll_x, scroll_y;
    uint8_t active;
    uint8_t down, pressed, released;  // left button (or the touch contact)
};

struct ov_ui_capture_t {
    uint32_t id;
    float press_x, press_y;
    float last_x, last_y;
};

struct ov_ui_hover_t {
    uint32_t id;
    float depth;
};

struct ov_ui_scroll_entry_t {
    uint32_t id;
    uint16_t order;
};

struct ov_ui_anim_slot_t {
    uint32_t id;
    float values[11];
    float last;
    uint8_t used;
    uint16_t stamp;
};

struct ov_ui_draw_stats_t {
    uint32_t draws, commands, rects, images, texts, borders, scissors, scissor_depth;
};

struct ov_ui_context_t;
// What a custom-draw callback gets: the context being drawn, the command, and the element's
// matrix (in target space) and opacity.
struct ov_ui_custom_draw_t {
    ov_ui_context_t* ctx;
    const ov_lay_render_command_t* command;
    float matrix[16];
    float opacity;
};
typedef void (*ov_ui_custom_draw_fn)(const ov_ui_custom_draw_t* draw, void* user);

struct ov_ui_context_t {
    ov_lay_context_t* layout;
    ov_lay_render_command_array_t commands;
    uint8_t in_frame;
    ov_ui_pointer_t pointers[OV_UI_MAX_POINTERS];
    uint32_t pointer_count;
    uint32_t active_pointer;
    float dt;
    uint8_t pointers_mapped;
    ov_ui_rect_t viewport;
    float layout_w, layout_h;
    ov_ui_capture_t capture[OV_UI_MAX_POINTERS];
    ov_ui_hover_t hover[OV_UI_MAX_POINTERS];
    float max_pick_depth[OV_UI_MAX_POINTERS];
    uint8_t capture_interacted[OV_UI_MAX_POINTERS];
    uint32_t popup_top_prev, popup_top;
    int32_t popup_top_z;
    uint8_t popup_depth;
    uint8_t popup_open, popup_open_last;
    ov_ui_scroll_entry_t scroll[OV_UI_MAX_SCROLL];
    uint32_t scroll_count;
    uint16_t scroll_depth;
    uint32_t wheel_target[OV_UI_MAX_POINTERS];
    uint8_t pointer_over_ui;
    uint8_t hover_resolved;
    uint8_t button_open;
    uint8_t button_clicked;
    uint16_t popup_z;
    uint32_t reserved[3];
    uint32_t white_atlas;
    int32_t white_region;
    uint32_t sprite_material, text_material;
    ov_ui_custom_draw_fn custom_draw;
    void* custom_user;
    ov_ui_element_records_t records;  // per layout element
    int32_t* root_index;              // per layout element
    ov_ui_element_record_t* slot_records;  // per id-table slot: placement of the element laid out there
    uint32_t* slot_clip;
    uint32_t* slot_stamp;
    ov_ui_hit_entry_t* hits_prev;
    ov_ui_hit_entry_t* hits_cur;
    uint32_t frame_stamp;
    uint32_t frame_counter;
    uint32_t hits_prev_count, hits_cur_count;
    ov_ui_draw_stats_t stats;
    uint32_t max_elements;
    uint8_t world_space;
    uint8_t world_matrix_set;
    float z_depth_bias;
    float double_tap_window;
    float double_tap_distance;
    float world_matrix[16];
    float world_inverse[16];
    uint32_t fonts[OV_UI_MAX_FONTS];
    ov_ui_anim_slot_t anim[OV_UI_ANIM_SLOTS];
    ov_ui_anim_slot_t anim_spare;
    uint32_t anim_evictions;
    ov_ui_state_slot_t* state;
    uint32_t state_slots;
    uint32_t state_probe;
};

// ---------------------------------------------------------------------------
// Module, contexts and frames

void ov_ui_init(void);
void ov_ui_shutdown(void);
uint64_t ov_ui_context_size(const ov_ui_desc_t* desc);
ov_ui_context_t* ov_ui_context_create(void* memory, uint64_t size, const ov_ui_desc_t* desc);
void ov_ui_context_destroy(ov_ui_context_t* ctx);
void ov_ui_begin_frame(ov_ui_context_t* ctx, float width, float height, float dt, const ov_pointer_t* pointers,
                       uint32_t count, uint32_t active);
void ov_ui_end_frame(ov_ui_context_t* ctx);
ov_ui_context_t* ov_ui_current_context(void);
// End of frame: picks each pointer's wheel target among this frame's scroll containers.
void ov_ui_route_wheel(ov_ui_context_t* ctx);
void ov_ui_set_viewport(ov_ui_context_t* ctx, ov_ui_rect_t rect);
void ov_ui_screen_to_layout(const ov_ui_context_t* ctx, ov_ui_point_t point, ov_ui_point_t* out);
void ov_ui_layout_to_screen(const ov_ui_context_t* ctx, ov_ui_point_t point, ov_ui_point_t* out);
void ov_ui_set_font(ov_ui_context_t* ctx, uint32_t slot, uint32_t font);
void ov_ui_set_white_sprite(ov_ui_context_t* ctx, uint32_t atlas, int32_t region);
void ov_ui_set_sprite_material(ov_ui_context_t* ctx, uint32_t material);
void ov_ui_set_text_material(ov_ui_context_t* ctx, uint32_t material);
void ov_ui_set_custom_draw(ov_ui_context_t* ctx, ov_ui_custom_draw_fn callback, void* user);
void ov_ui_set_world_transform(ov_ui_context_t* ctx, const float matrix[16]);
uint8_t ov_ui_is_world_space(const ov_ui_context_t* ctx);
void ov_ui_layout_size(const ov_ui_context_t* ctx, float* out_w, float* out_h);
uint8_t ov_ui_has_layout(const ov_ui_context_t* ctx);
ov_lay_dimensions_t ov_ui_measure_text(ov_lay_string_t text, const ov_lay_text_config_t* config, void* user);
void ov_ui_clay_error(ov_lay_error_t error);
// Fills the UI's pointer record from the engine's.
void ov_ui_pointer_from_engine(ov_ui_pointer_t* out, const ov_pointer_t* in);

void ov_ui_compute_scale(ov_ui_scale_t* out, ov_ui_design_t design, float screen_w, float screen_h);
void ov_ui_scale_viewport(ov_ui_rect_t* out, const ov_ui_scale_t* scale);
void ov_ui_scale_draw_target(ov_ui_draw_target_t* out, const ov_ui_scale_t* scale);
void ov_ui_scale_rect_to_layout(ov_ui_rect_t* out, const ov_ui_scale_t* scale, ov_ui_rect_t rect);
void ov_ui_scale_bounds(float out[4], const ov_ui_scale_t* scale);
void ov_ui_ortho(float w, float h, float out[16]);

// ---------------------------------------------------------------------------
// Element wrappers and queries into layout data

void ov_ui_open(void);
void ov_ui_configure(const ov_lay_element_decl_t* decl);
void ov_ui_close(void);
void ov_ui_clay_close_element(void);
void ov_ui_clay_configure_element(const ov_lay_element_decl_t* decl);
void ov_ui_clay_init_frame_memory(void);
void ov_ui_clay_set_debug_mode(uint8_t enabled);
uint8_t ov_ui_clay_debug_mode(void);

int32_t ov_ui_current_band(ov_lay_context_t* layout);
int32_t ov_ui_clay_element_count(ov_lay_context_t* layout);
float ov_ui_clay_layout_width(ov_lay_context_t* layout);
float ov_ui_clay_layout_height(ov_lay_context_t* layout);
float ov_ui_clay_pointer_x(ov_lay_context_t* layout);
float ov_ui_clay_pointer_y(ov_lay_context_t* layout);
uint8_t ov_ui_clay_pointer_down(ov_lay_context_t* layout);
int32_t ov_ui_clay_element_index(ov_lay_context_t* layout, uint32_t id);
int32_t ov_ui_clay_id_slot(ov_lay_context_t* layout, uint32_t id);
uint8_t ov_ui_clay_id_bounds(ov_lay_context_t* layout, uint32_t id, float* x, float* y, float* w, float* h);
uint32_t ov_ui_open_element_id(void);
uint32_t ov_ui_last_element_id(void);
int32_t ov_ui_element_count(const ov_ui_context_t* ctx);

struct ov_ui_element_rect_t {
    uint32_t id;
    float x, y, w, h;
};
ov_ui_element_rect_t ov_ui_element_rect_at(const ov_ui_context_t* ctx, int32_t index);

struct ov_ui_element_info_t {
    uint8_t found;
    float x, y, w, h;
    uint8_t direction;
    uint16_t padding_left, padding_right, padding_top, padding_bottom;
    uint16_t child_gap;
    uint8_t align_x, align_y;
    const char* id_string;
    int32_t id_length;
    uint8_t config_bits;
    ov_lay_color_t background;
    ov_lay_corner_radius_t corner_radius;
    uint16_t font_id, font_size, letter_spacing, line_height;
    ov_lay_color_t text_color;
    uint8_t wrap_mode;
};
void ov_ui_element_info(ov_ui_element_info_t* out, const ov_ui_context_t* ctx, uint32_t id);

struct ov_ui_debug_element_t {
    const char* id_string;
    const char* text;
    uint32_t id;
    float x, y, w, h;
    int32_t id_length;
    int32_t text_length;
    uint8_t depth;
    uint8_t config_bits;
    uint8_t offscreen;
    uint8_t is_text;
};
uint32_t ov_ui_debug_elements(const ov_ui_context_t* ctx, ov_ui_debug_element_t* out, uint32_t capacity);

struct ov_ui_widget_kind_t {
    const char* name;
    uint32_t color;
};
extern const ov_ui_widget_kind_t g_ov_ui_kind_button, g_ov_ui_kind_image, g_ov_ui_kind_label, g_ov_ui_kind_modal,
    g_ov_ui_kind_slider, g_ov_ui_kind_scroll, g_ov_ui_kind_scrollbar, g_ov_ui_kind_popup;
// No kind lookup exists: every element answers none.
const ov_ui_widget_kind_t* ov_ui_element_kind(const ov_ui_context_t* ctx, uint32_t id);

// ---------------------------------------------------------------------------
// Draw info and element records

ov_ui_draw_info_t* ov_ui_draw_info(uint8_t batch_key, void* data);
ov_ui_draw_info_t* ov_ui_draw_info_transform(uint8_t batch_key, void* data, const ov_ui_transform_t* transform,
                                             float opacity);
void ov_ui_build_draw_records(ov_ui_context_t* ctx);

// ---------------------------------------------------------------------------
// Element state table

void* ov_ui_state_get(ov_ui_context_t* ctx, uint32_t id, uint32_t size, uint32_t tag);
void* ov_ui_state_find(ov_ui_context_t* ctx, uint32_t id);
uint8_t ov_ui_state_tag_is(ov_ui_context_t* ctx, uint32_t id, uint32_t tag);
void ov_ui_state_remove(ov_ui_context_t* ctx, uint32_t id);
void ov_ui_state_clear(ov_ui_context_t* ctx);
uint32_t ov_ui_state_count(const ov_ui_context_t* ctx);
uint32_t ov_ui_state_bytes(const ov_ui_context_t* ctx);
uint32_t ov_ui_state_capacity(const ov_ui_context_t* ctx);
// Four ASCII letters as a little-endian 32-bit value.
static inline uint32_t ov_ui_tag(const char t[4]) {
    return (uint32_t)(uint8_t)t[0] | (uint32_t)(uint8_t)t[1] << 8 | (uint32_t)(uint8_t)t[2] << 16 |
           (uint32_t)(uint8_t)t[3] << 24;
}
// The state id of an element for one widget kind.
static inline uint32_t ov_ui_state_id(uint32_t id, uint32_t key) { return id == key ? id : id ^ key; }

// ---------------------------------------------------------------------------
// Ids, hit testing and pointer interaction

struct ov_ui_bounds_t {
    float x, y, w, h;
    uint8_t found;
};

struct ov_ui_pointer_state_t {
    uint8_t hovered, down, pressed, released, clicked;
    float press_x, press_y;
    float x, y;
    float delta_x, delta_y;
    uint32_t pointer_id;
    float depth;
};

struct ov_ui_gesture_desc_t {
    float long_press;  // seconds, 0 none
    uint8_t double_tap;
};

struct ov_ui_gesture_t {
    uint8_t hovered, down, released, held, clicked, pressed, double_tap, long_press;
    float progress;
    float x, y;
    float delta_x, delta_y;
    uint32_t pointer_id;
};

enum {
    OV_UI_GESTURE_DOUBLE_TAP = 1,
    OV_UI_GESTURE_LONG_PRESS = 2,
    OV_UI_GESTURE_WAITING = 4,
    OV_UI_GESTURE_PRESS_ACTIVE = 8,
    OV_UI_GESTURE_LONG_DONE = 16,
};
struct ov_ui_gesture_state_t {
    float first_tap_time;
    float press_x, press_y;
    float clock;
    float press_start;
    float progress;
    uint32_t frame;
    uint8_t flags;
};

uint32_t ov_ui_id(const char* s);
uint32_t ov_ui_id_index(uint32_t index, const char* s);
void ov_ui_element_bounds(ov_ui_bounds_t* out, ov_ui_context_t* ctx, uint32_t id);
uint8_t ov_ui_hit_test(ov_ui_context_t* ctx, uint32_t id, float x, float y, const ov_ui_hit_margin_t* margins);
uint8_t ov_ui_element_local_point(ov_ui_context_t* ctx, uint32_t id, float x, float y, float* out_x, float* out_y);
void ov_ui_pointer_query_padded(ov_ui_pointer_state_t* out, ov_ui_context_t* ctx, uint32_t id,
                                const ov_ui_hit_margin_t* margins);
void ov_ui_pointer_query(ov_ui_pointer_state_t* out, ov_ui_context_t* ctx, uint32_t id);
void ov_ui_interact(ov_ui_pointer_state_t* out, ov_ui_context_t* ctx, uint32_t id, const ov_ui_hit_margin_t* margins);
void ov_ui_interact_no_margin(ov_ui_pointer_state_t* out, ov_ui_context_t* ctx, uint32_t id);
void ov_ui_hit_target(ov_ui_context_t* ctx, uint32_t id, const ov_ui_hit_margin_t* margins);
void ov_ui_gesture(ov_ui_gesture_t* out, ov_ui_context_t* ctx, uint32_t id, const ov_ui_gesture_desc_t* desc,
                   const ov_ui_hit_margin_t* margins);
void ov_ui_gesture_no_margin(ov_ui_gesture_t* out, ov_ui_context_t* ctx, uint32_t id,
                             const ov_ui_gesture_desc_t* desc);
void ov_ui_gesture_peek(ov_ui_gesture_t* out, ov_ui_context_t* ctx, uint32_t id);
void ov_ui_set_double_tap(ov_ui_context_t* ctx, float window_seconds, float distance);
void ov_ui_pointer_max_depth(ov_ui_context_t* ctx, uint32_t pointer, float depth);
ov_ui_hover_t ov_ui_hover_target(ov_ui_context_t* ctx, uint32_t pointer);
uint8_t ov_ui_has_pointer(const ov_ui_context_t* ctx);

// ---------------------------------------------------------------------------
// Animated state, popups and fill images

struct ov_ui_anim_target_t {
    float scale[3];
    float translation[3];
    float rotation[3];
    float opacity;
    float spare;
    float last;
};

struct ov_ui_popup_style_t {
    float rate;
    ov_ui_transform_t enter;
    ov_ui_transform_t exit;
    uint8_t batch_key;
    uint8_t flags;  // bit 0 modal
};

enum { OV_UI_PLACE_BELOW = 0, OV_UI_PLACE_ABOVE = 1, OV_UI_PLACE_RIGHT = 2, OV_UI_PLACE_LEFT = 3,
       OV_UI_PLACE_CENTER = 4 };
struct ov_ui_popup_anchor_t {
    float x, y, w, h;
    uint8_t placement;
};

struct ov_ui_popup_options_t {
    const ov_ui_transform_t* enter_override;
    const ov_ui_transform_t* exit_override;
    const void* unread;
    uint32_t backdrop_color;
    float backdrop_opacity;
    uint16_t outside_margin;
    uint8_t escape_closes;
    uint8_t modal;
    uint8_t always_backdrop;
};

struct ov_ui_popup_result_t {
    float openness;
    uint8_t close_requested;
    uint8_t visible;
    uint8_t fully_closed;
    uint8_t placement;
};

enum { OV_UI_CLOSE_NONE = 0, OV_UI_CLOSE_OUTSIDE = 1, OV_UI_CLOSE_ESCAPE = 2 };

// Image payload: the layout image data of an image element.
struct ov_ui_image_payload_t {
    uint32_t atlas;
    int32_t region;
    uint16_t insets[4];
    float pivot_x, pivot_y;
    float inset_scale;
    uint8_t flip;
    uint8_t flags;  // bit 0 insets explicit, bit 1 pivot explicit
    uint32_t material;
    void* params;
};

struct ov_ui_image_desc_t {
    uint32_t color;
    uint16_t insets[4];
    float pivot_x, pivot_y;
    float inset_scale;
    uint8_t flip;
    uint8_t flags;
};

const ov_ui_anim_slot_t* ov_ui_anim_state(ov_ui_context_t* ctx, uint32_t id, const ov_ui_anim_target_t* target,
                                          float rate, float last_rate);
void ov_ui_anim_set(ov_ui_context_t* ctx, uint32_t id, const ov_ui_anim_target_t* target);
uint32_t ov_ui_stat_anim_evictions(const ov_ui_context_t* ctx);
void ov_ui_popup_style_default(ov_ui_popup_style_t* out);
ov_ui_popup_result_t ov_ui_popup_begin(ov_ui_context_t* ctx, uint32_t id, const ov_ui_popup_style_t* style,
                                       const ov_ui_popup_anchor_t* anchor, uint8_t open,
                                       const ov_ui_popup_options_t* options, uint32_t* out_reason);
ov_ui_popup_result_t ov_ui_popup_begin_plain(ov_ui_context_t* ctx, uint32_t id, const ov_ui_popup_style_t* style,
                                             const ov_ui_popup_anchor_t* anchor, uint8_t open);
void ov_ui_popup_end(ov_ui_context_t* ctx);
uint8_t ov_ui_popup(ov_ui_context_t* ctx, uint32_t id, const ov_ui_popup_style_t* style,
                    const ov_ui_popup_anchor_t* anchor, uint8_t* open);
void ov_ui_popup_reset(ov_ui_context_t* ctx, uint32_t id);
uint8_t ov_ui_popup_was_open(const ov_ui_context_t* ctx);
void ov_ui_image(ov_ui_context_t* ctx, ov_ui_draw_info_t* info, ov_atlas_ref_t* sprite, const ov_ui_image_desc_t* desc,
                 const ov_lay_element_decl_t* decl);
void ov_ui_image_fill(ov_ui_context_t* ctx, uint8_t batch_key, ov_atlas_ref_t* sprite, uint32_t color, float fraction,
                      float w, float h, uint8_t reveal, uint8_t direction, float opacity);
// Modal windows: popups centred on the layout with a backdrop.
enum { OV_UI_MODAL_ZOOM = 0, OV_UI_MODAL_FADE = 1, OV_UI_MODAL_SLIDE = 2 };
struct ov_ui_modal_pose_t {
    uint8_t kind;
    uint8_t axis;  // slides: 0 down (+y), 1 up (-y), 2 left (-x), 3 right (+x)
    float distance;
    float zoom;
};
struct ov_ui_modal_style_t {
    float rate;
    float backdrop_opacity;
    ov_ui_modal_pose_t opening, closing;
    uint32_t backdrop_color;
    uint8_t batch_key;
    uint8_t flags;  // bit 0 Escape closes, bit 1 a click outside closes
    int16_t outside_margin;
};
enum { OV_UI_MODAL_CLOSE_ESCAPE = 1, OV_UI_MODAL_CLOSE_OUTSIDE = 2 };
struct ov_ui_modal_result_t {
    float openness;
    uint32_t reason;  // 0 none, 1 Escape, 2 click outside
    uint8_t close_requested;
    uint8_t visible;
    uint8_t fully_closed;
};
void ov_ui_modal_style_default(ov_ui_modal_style_t* out);
void ov_ui_modal_begin(ov_ui_modal_result_t* out, ov_ui_context_t* ctx, uint32_t id, const ov_ui_modal_style_t* style,
                       uint8_t open);
void ov_ui_modal_end(ov_ui_context_t* ctx);
uint8_t ov_ui_modal(ov_ui_context_t* ctx, uint32_t id, const ov_ui_modal_style_t* style, uint8_t* open);

// A packed RGBA colour as the layout's four floats; 0xFFFFFFFF means none.
ov_lay_color_t ov_ui_color(uint32_t rgba);

// ---------------------------------------------------------------------------
// Widgets: buttons, material images, text, sliders. Styles are not const:
// their sprite references resolve in place on first use.

// Material parameter block of an image payload.
struct ov_ui_material_params_t {
    uint8_t data[64];
    uint8_t size;       // bytes, 1..64
    uint8_t quad_mode;  // 1: one plain quad over the element with the white sprite
};

struct ov_ui_material_image_desc_t {
    uint32_t atlas;  // non-zero
    int32_t region;  // taken unchanged
    uint32_t material;
    const void* params;
    uint8_t params_size;  // 1..64, the material's parameter count x 16
    uint8_t quad_mode;
    uint8_t flip;
    uint8_t flags;
    uint16_t insets[4];
    float pivot_x, pivot_y;
    float inset_scale;
    uint32_t color;
    const char* const* param_names;  // optional, null-terminated
};

enum { OV_UI_TEXT_WEIGHT = 1, OV_UI_TEXT_UNDERLINE = 2, OV_UI_TEXT_STRIKE = 4 };
struct ov_ui_text_desc_t {
    uint16_t font_slot;  // 0..7
    float size;          // layout units, > 0 and <= 65534.5
    uint32_t color;
    uint16_t line_height;
    uint16_t letter_spacing;
    uint8_t wrap;   // OV_LAY_WRAP_*
    uint8_t align;  // 0 left, 1 centre, 2 right
    uint8_t effects;
    float thickness;
    float outline_width;
    uint32_t outline_color;
    float shadow_x, shadow_y;  // font-size units
    uint32_t shadow_color;
};

// Reached through a draw info with extension kind 1.
struct ov_ui_text_effects_t {
    uint8_t flags;
    float thickness;
    float outline_width;
    uint32_t outline_color;
    float shadow_x, shadow_y;
    uint32_t shadow_color;
};

struct ov_ui_button_look_t {
    ov_atlas_ref_t sprite;
    uint32_t tint;  // alpha must be non-zero
    float scale;
    float offset_x, offset_y;
    float opacity;
};

struct ov_ui_button_style_t {
    ov_ui_button_look_t normal, hover, pressed, disabled;
    float rate;  // per second, 0 instant
    ov_ui_hit_margin_t margins;
    float inset_scale;
};

struct ov_ui_slider_look_t {
    ov_atlas_ref_t track, fill, thumb;
    uint32_t track_tint, fill_tint, thumb_tint;
    float opacity;
};

struct ov_ui_slider_style_t {
    ov_ui_slider_look_t normal, hover, active, disabled;
    float track_w, track_h;
    float thumb_w, thumb_h;
    uint32_t fill_reveal;
    uint32_t fill_direction;  // 0 from left, 1 from right, 2 from bottom, 3 from top
    uint32_t axis;            // 0 horizontal, 1 vertical
    float rate;
    float value_rate;
    ov_ui_hit_margin_t margins;
};

struct ov_ui_slider_thumb_t {
    float x, y;
    uint8_t found;
};

// Slider drag and view states.
struct ov_ui_slider_drag_t {
    float grab;
    uint8_t dragging;
};
struct ov_ui_slider_view_t {
    float value;
    float track_w, track_h;
    float thumb_w, thumb_h;
    uint8_t axis;
    uint8_t inverted;
};

void ov_ui_button_begin(ov_ui_context_t* ctx, const ov_ui_draw_info_t* info, uint32_t id,
                        ov_ui_button_style_t* style, const ov_lay_element_decl_t* decl, uint8_t interactive,
                        const ov_ui_gesture_desc_t* gesture);
uint8_t ov_ui_button_end(ov_ui_context_t* ctx);
uint8_t ov_ui_button(ov_ui_context_t* ctx, const ov_ui_draw_info_t* info, uint32_t id, ov_ui_button_style_t* style,
                     const ov_lay_element_decl_t* decl, uint8_t interactive, const ov_ui_gesture_desc_t* gesture);
void ov_ui_material_image(ov_ui_context_t* ctx, ov_ui_draw_info_t* info, const ov_ui_material_image_desc_t* desc,
                          const ov_lay_element_decl_t* decl);
uint32_t ov_ui_text(ov_ui_context_t* ctx, const ov_ui_draw_info_t* info, const char* text,
                    const ov_ui_text_desc_t* desc);
uint32_t ov_ui_text_styled(ov_ui_context_t* ctx, const ov_ui_draw_info_t* info, const char* text,
                           const ov_ui_text_desc_t* desc, float size);
void ov_ui_slider_style_default(ov_ui_slider_style_t* out);
float ov_ui_slider(ov_ui_context_t* ctx, const ov_ui_draw_info_t* info, uint8_t label_key, uint32_t id,
                   const char* label, float value, float min, float max, float step, ov_ui_slider_style_t* style,
                   const ov_lay_element_decl_t* decl, uint8_t interactive, uint8_t* out_changed);
uint8_t ov_ui_slider_float(ov_ui_context_t* ctx, const ov_ui_draw_info_t* info, uint8_t label_key, uint32_t id,
                           const char* label, float* value, float min, float max, float step,
                           ov_ui_slider_style_t* style, const ov_lay_element_decl_t* decl, uint8_t interactive);
uint8_t ov_ui_slider_int(ov_ui_context_t* ctx, const ov_ui_draw_info_t* info, uint8_t label_key, uint32_t id,
                         const char* label, int32_t* value, int32_t min, int32_t max, int32_t step,
                         ov_ui_slider_style_t* style, const ov_lay_element_decl_t* decl, uint8_t interactive);
void ov_ui_slider_thumb_position(ov_ui_slider_thumb_t* out, ov_ui_context_t* ctx, uint32_t id);

// ---------------------------------------------------------------------------
// Scroll containers

enum { OV_UI_SCROLLBAR_ALWAYS = 0, OV_UI_SCROLLBAR_WHEN_NEEDED = 1, OV_UI_SCROLLBAR_FADE = 2 };
struct ov_ui_scroll_style_t {
    uint8_t horizontal, vertical;
    float friction;        // velocity kept per 1/60 s of fling, (0, 1]
    float smoothing_rate;  // per second toward a target; 0 or less instant
    float elasticity;
    float spring_rate;
    float wheel_step;
    uint32_t scrollbar_mode;
    float bar_thickness;
    float min_thumb;
    float fade_rate;
    float fade_delay;
    ov_atlas_ref_t thumb_sprite;
    uint32_t thumb_color;
};

enum {
    OV_UI_SCROLL_PROGRAMMATIC = 1,
    OV_UI_SCROLL_DRAGGING = 2,
    OV_UI_SCROLL_PRESS_PENDING = 4,
    OV_UI_SCROLL_TAKEN_OVER = 8,
};
// Element state "scrl" under the container's id (or the caller's tag for external areas).
struct ov_ui_scroll_state_t {
    float offset[2];  // 0 or negative
    float raw[2];
    float velocity[2];
    float target[2];
    float press[2];
    float idle;
    float grab;
    float bar_visibility[2];
    uint8_t flags;
};

void ov_ui_scroll_style_default(ov_ui_scroll_style_t* out);
void ov_ui_scroll_begin(ov_ui_context_t* ctx, const ov_ui_draw_info_t* info, uint32_t id,
                        ov_ui_scroll_style_t* style, const ov_lay_element_decl_t* decl);
void ov_ui_scroll_end(ov_ui_context_t* ctx);
ov_ui_scroll_state_t* ov_ui_scroll_to(ov_ui_context_t* ctx, uint32_t id, float x, float y);
ov_ui_point_t ov_ui_scroll_external(ov_ui_context_t* ctx, uint32_t id, uint32_t tag, uint8_t horizontal,
                                    uint8_t vertical);
// One bar of a container (axis 0 horizontal, 1 vertical); called by ov_ui_scroll_begin.
void ov_ui_scrollbar(ov_ui_context_t* ctx, uint32_t id, ov_ui_scroll_state_t* state, ov_ui_scroll_style_t* style,
                     uint32_t axis, float view, float content);

// ---------------------------------------------------------------------------
// Draw pass

// Custom payload: the layout custom data of a custom element.
enum { OV_UI_CUSTOM_NONE = 0, OV_UI_CUSTOM_CONTEXT = 1, OV_UI_CUSTOM_OWN = 2 };
struct ov_ui_custom_payload_t {
    uint8_t kind;  // 0 nothing, 1 the context's callback, 2 the callback stored here
    void* user;
    ov_ui_custom_draw_fn callback;
};

// Draws the last ended frame of ctx into the caller's current render pass.
void ov_ui_draw(ov_ui_context_t* ctx, const ov_ui_draw_target_t* target);
void ov_ui_draw_command(ov_ui_context_t* ctx, const ov_lay_render_command_t* cmd,
                        const ov_ui_element_record_t* record);
void ov_ui_custom_element(ov_ui_context_t* ctx, const ov_ui_draw_info_t* info, void* user);
// Layout colour (0..255 floats) packed with red in the low byte, alpha times opacity.
uint32_t ov_ui_pack_color(ov_lay_color_t color, float opacity);
uint32_t ov_ui_stat_draws(const ov_ui_context_t* ctx);
uint32_t ov_ui_stat_commands(const ov_ui_context_t* ctx);
uint32_t ov_ui_stat_rects(const ov_ui_context_t* ctx);
uint32_t ov_ui_stat_images(const ov_ui_context_t* ctx);
uint32_t ov_ui_stat_texts(const ov_ui_context_t* ctx);
uint32_t ov_ui_stat_borders(const ov_ui_context_t* ctx);
uint32_t ov_ui_stat_scissors(const ov_ui_context_t* ctx);
uint32_t ov_ui_stat_scissor_depth(const ov_ui_context_t* ctx);
// Timing figures (which 0..2); the pass measures none, so they read 0.
float ov_ui_stat_float(const ov_ui_context_t* ctx, uint32_t which);
