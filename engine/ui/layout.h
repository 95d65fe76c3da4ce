#pragma once
// Our immediate-mode layout engine: an element tree declared each frame,
// sized (fit, grow, fixed, percent), aligned and positioned, with floating
// elements in z bands, clipping, scroll offsets, wrapped text measured through
// a callback, and a flat list of render commands in draw order.
// One context is "current" at a time; every call acts on it.
#include <cstddef>
#include <cstdint>

// Error types handed to a context's error handler.
enum {
    OV_LAY_ERROR_TEXT_MEASURE_MISSING = 0,
    OV_LAY_ERROR_ARENA_CAPACITY = 1,
    OV_LAY_ERROR_ELEMENTS_CAPACITY = 2,
    OV_LAY_ERROR_TEXT_CAPACITY = 3,
    OV_LAY_ERROR_DUPLICATE_ID = 4,
    OV_LAY_ERROR_FLOATING_PARENT_NOT_FOUND = 5,
    OV_LAY_ERROR_PERCENT_OVER_ONE = 6,
    OV_LAY_ERROR_INTERNAL = 7,
};

enum { OV_LAY_SIZING_FIT = 0, OV_LAY_SIZING_GROW = 1, OV_LAY_SIZING_PERCENT = 2, OV_LAY_SIZING_FIXED = 3 };
enum { OV_LAY_LEFT_TO_RIGHT = 0, OV_LAY_TOP_TO_BOTTOM = 1 };
enum { OV_LAY_ALIGN_X_LEFT = 0, OV_LAY_ALIGN_X_RIGHT = 1, OV_LAY_ALIGN_X_CENTER = 2 };
enum { OV_LAY_ALIGN_Y_TOP = 0, OV_LAY_ALIGN_Y_BOTTOM = 1, OV_LAY_ALIGN_Y_CENTER = 2 };
// Attach points: the element's point is placed on the parent's point.
enum {
    OV_LAY_ATTACH_LEFT_TOP = 0,
    OV_LAY_ATTACH_LEFT_CENTER = 1,
    OV_LAY_ATTACH_LEFT_BOTTOM = 2,
    OV_LAY_ATTACH_CENTER_TOP = 3,
    OV_LAY_ATTACH_CENTER_CENTER = 4,
    OV_LAY_ATTACH_CENTER_BOTTOM = 5,
    OV_LAY_ATTACH_RIGHT_TOP = 6,
    OV_LAY_ATTACH_RIGHT_CENTER = 7,
    OV_LAY_ATTACH_RIGHT_BOTTOM = 8,
};
enum { OV_LAY_ATTACH_TO_NONE = 0, OV_LAY_ATTACH_TO_PARENT = 1, OV_LAY_ATTACH_TO_ELEMENT_WITH_ID = 2,
       OV_LAY_ATTACH_TO_ROOT = 3 };
enum { OV_LAY_CLIP_TO_NONE = 0, OV_LAY_CLIP_TO_ATTACHED_PARENT = 1 };
enum { OV_LAY_POINTER_CAPTURE = 0, OV_LAY_POINTER_PASSTHROUGH = 1 };
enum { OV_LAY_WRAP_WORDS = 0, OV_LAY_WRAP_NEWLINES = 1, OV_LAY_WRAP_NONE = 2 };
enum { OV_LAY_TEXT_ALIGN_LEFT = 0, OV_LAY_TEXT_ALIGN_CENTER = 1, OV_LAY_TEXT_ALIGN_RIGHT = 2 };
enum {
    OV_LAY_CMD_NONE = 0,
    OV_LAY_CMD_RECTANGLE = 1,
    OV_LAY_CMD_BORDER = 2,
    OV_LAY_CMD_TEXT = 3,
    OV_LAY_CMD_IMAGE = 4,
    OV_LAY_CMD_SCISSOR_START = 5,
    OV_LAY_CMD_SCISSOR_END = 6,
    OV_LAY_CMD_CUSTOM = 7,
};
enum { OV_LAY_POINTER_PRESSED_THIS_FRAME = 0, OV_LAY_POINTER_PRESSED = 1, OV_LAY_POINTER_RELEASED_THIS_FRAME = 2,
       OV_LAY_POINTER_RELEASED = 3 };

struct ov_lay_string_t {
    int32_t length;
    const char* chars;
};

struct ov_lay_dimensions_t {
    float width, height;
};

struct ov_lay_vector2_t {
    float x, y;
};

struct ov_lay_color_t {
    float r, g, b, a;  // 0..255
};

struct ov_lay_box_t {
    float x, y, width, height;
};

struct ov_lay_element_id_t {
    uint32_t id;
    uint32_t offset;
    uint32_t base_id;
    ov_lay_string_t string_id;
};

struct ov_lay_corner_radius_t {
    float top_left, top_right, bottom_left, bottom_right;
};

// Every sizing but percent is clamped to [min, max], a max of 0 or less meaning none
// (fixed sets both to its size); percent takes that share (0..1) of the parent's inner
// size, its gaps taken off along the parent's direction.
struct ov_lay_sizing_axis_t {
    float min, max;
    float percent;
    uint8_t type;
};

static inline ov_lay_sizing_axis_t ov_lay_fit(float min, float max) { return {min, max, 0.0f, 0}; }
static inline ov_lay_sizing_axis_t ov_lay_grow(float min, float max) { return {min, max, 0.0f, 1}; }
static inline ov_lay_sizing_axis_t ov_lay_percent(float p) { return {0.0f, 0.0f, p, 2}; }
static inline ov_lay_sizing_axis_t ov_lay_fixed(float v) { return {v, v, 0.0f, 3}; }

struct ov_lay_sizing_t {
    ov_lay_sizing_axis_t width, height;
};

struct ov_lay_padding_t {
    uint16_t left, right, top, bottom;
};

struct ov_lay_layout_t {
    ov_lay_sizing_t sizing;
    ov_lay_padding_t padding;
    uint16_t child_gap;
    uint8_t align_x, align_y;
    uint8_t direction;
};

struct ov_lay_floating_t {
    ov_lay_vector2_t offset;
    ov_lay_dimensions_t expand;
    uint32_t parent_id;  // for OV_LAY_ATTACH_TO_ELEMENT_WITH_ID
    int16_t z_index;
    uint8_t attach_element, attach_parent;
    uint8_t pointer_capture_mode;
    uint8_t attach_to;
    uint8_t clip_to;
};

struct ov_lay_clip_t {
    uint8_t horizontal, vertical;
    ov_lay_vector2_t child_offset;  // scroll offset applied to the children
};

struct ov_lay_border_width_t {
    uint16_t left, right, top, bottom, between_children;
};

struct ov_lay_border_t {
    ov_lay_color_t color;
    ov_lay_border_width_t width;
};

// One element declaration; zeroed fields mean "none".
struct ov_lay_element_decl_t {
    ov_lay_element_id_t id;
    ov_lay_layout_t layout;
    ov_lay_color_t background_color;
    ov_lay_corner_radius_t corner_radius;
    float aspect_ratio;  // width / height, 0 none
    void* image_data;
    ov_lay_floating_t floating;
    void* custom_data;
    ov_lay_clip_t clip;
    ov_lay_border_t border;
    void* user_data;
};

struct ov_lay_text_config_t {
    void* user_data;
    ov_lay_color_t text_color;
    uint16_t font_id;
    uint16_t font_size;
    uint16_t letter_spacing;
    uint16_t line_height;
    uint8_t wrap_mode;
    uint8_t text_alignment;
};

struct ov_lay_render_data_t {
    ov_lay_color_t color;  // background, text or border colour
    ov_lay_corner_radius_t corner_radius;
    void* data;             // image or custom data
    ov_lay_string_t text;   // text lines
    uint16_t font_id, font_size, letter_spacing, line_height;
    ov_lay_border_width_t border_width;
    uint8_t clip_horizontal, clip_vertical;
};

struct ov_lay_render_command_t {
    ov_lay_box_t box;
    ov_lay_render_data_t data;
    void* user_data;
    uint32_t id;
    int16_t z_index;
    int32_t element_index;  // layout element whose visit produced the command
    uint32_t type;
};

struct ov_lay_render_command_array_t {
    int32_t capacity;
    int32_t length;
    ov_lay_render_command_t* items;
};

struct ov_lay_error_t {
    int32_t type;
    ov_lay_string_t text;
    void* user_data;
};
typedef void (*ov_lay_error_fn)(ov_lay_error_t error);
struct ov_lay_error_handler_t {
    ov_lay_error_fn fn;
    void* user_data;
};

typedef ov_lay_dimensions_t (*ov_lay_measure_fn)(ov_lay_string_t text, const ov_lay_text_config_t* config,
                                                 void* user);

struct ov_lay_arena_t {
    uintptr_t next;
    size_t capacity;
    uint8_t* memory;
};

struct ov_lay_element_data_t {
    ov_lay_box_t box;
    uint8_t found;
};

struct ov_lay_scroll_data_t {
    ov_lay_vector2_t* scroll_position;  // the container's clip child offset of the last layout
    ov_lay_dimensions_t container;
    ov_lay_dimensions_t content;
    ov_lay_clip_t config;
    uint8_t found;
};

// A root of the layout: the layout root itself or one floating element.
struct ov_lay_tree_root_t {
    int32_t element_index;
    uint32_t parent_id;  // 0 for the layout root
    uint32_t clip_element_id;
    int16_t z_index;
};

struct ov_lay_context_t;

// Set-up.
uint32_t ov_lay_min_memory_size(void);
ov_lay_arena_t ov_lay_create_arena(size_t capacity, void* memory);
ov_lay_context_t* ov_lay_initialize(ov_lay_arena_t arena, ov_lay_dimensions_t layout, ov_lay_error_handler_t errors);
ov_lay_context_t* ov_lay_get_current_context(void);
void ov_lay_set_current_context(ov_lay_context_t* ctx);
int32_t ov_lay_get_max_element_count(void);
void ov_lay_set_max_element_count(int32_t count);
void ov_lay_set_measure_text(ov_lay_measure_fn fn, void* user);
void ov_lay_set_culling(uint8_t enabled);
// The debug view is not built in: enabling it is an error, the query always answers 0.
void ov_lay_set_debug_mode(uint8_t enabled);
uint8_t ov_lay_is_debug_mode(void);

// Per frame.
void ov_lay_set_layout_dimensions(ov_lay_dimensions_t dims);
void ov_lay_set_pointer_state(ov_lay_vector2_t position, uint8_t down);
void ov_lay_update_scroll_containers(uint8_t drag_scrolling, ov_lay_vector2_t delta, float dt);
void ov_lay_begin_layout(void);
ov_lay_render_command_array_t ov_lay_end_layout(void);

// Declaration.
void ov_lay_open_element(void);
void ov_lay_configure_open_element(const ov_lay_element_decl_t* decl);
void ov_lay_close_element(void);
const ov_lay_text_config_t* ov_lay_store_text_config(ov_lay_text_config_t config);
void ov_lay_open_text_element(ov_lay_string_t text, const ov_lay_text_config_t* config);
// Forgets every measured text (for when a font behind a font id changes).
void ov_lay_reset_text_cache(ov_lay_context_t* ctx);

// Ids and queries.
ov_lay_element_id_t ov_lay_hash_string(ov_lay_string_t key, uint32_t offset, uint32_t seed);
ov_lay_element_id_t ov_lay_get_element_id(ov_lay_string_t id);
ov_lay_element_data_t ov_lay_get_element_data(uint32_t id);
// Sizes and clip of the element in the last finished layout (also while the next frame is declared).
ov_lay_scroll_data_t ov_lay_get_scroll_data(uint32_t id);
uint32_t ov_lay_parent_element_id(void);
uint8_t ov_lay_pointer_over(uint32_t id);

// Read-only access to a context's laid-out data, used by the UI layer.
struct ov_lay_element_view_t {
    uint32_t id;
    ov_lay_string_t id_string;
    ov_lay_box_t box;  // the element's own dimensions at 0, 0 before the final pass
    const ov_lay_element_decl_t* decl;       // null for text elements
    const ov_lay_text_config_t* text_config; // null unless a text element
    ov_lay_string_t text;
    uint32_t clip_element_id;
    int32_t first_child, next_sibling;  // layout children (floating ones excluded)
    uint8_t config_bits;
};
int32_t ov_lay_element_count(ov_lay_context_t* ctx);
uint8_t ov_lay_element_view(ov_lay_context_t* ctx, int32_t index, ov_lay_element_view_t* out);
// The little a per-element pass of the UI layer reads, without filling a whole view.
struct ov_lay_element_brief_t {
    uint32_t id;
    int32_t slot;    // item in the id table, -1 when the element has none
    int32_t parent;  // the element it was declared in, -1 for the layout root
    int32_t parent_slot;  // that element's item in the id table (-1 without one)
    uint32_t clip_element_id;
    void* user_data;       // the declaration's (null for text elements)
    void* text_user_data;  // the text configuration's (null unless a text element)
};
uint8_t ov_lay_element_brief(ov_lay_context_t* ctx, int32_t index, ov_lay_element_brief_t* out);
// The element's item in the id table; -1 when it has none or the index is out of range.
int32_t ov_lay_element_slot(ov_lay_context_t* ctx, int32_t index);
int32_t ov_lay_tree_root_count(ov_lay_context_t* ctx);
ov_lay_tree_root_t ov_lay_tree_root(ov_lay_context_t* ctx, int32_t index);
// Index of the id's item in the element-id table and its layout element; -1 when absent.
int32_t ov_lay_id_slot(ov_lay_context_t* ctx, uint32_t id);
int32_t ov_lay_id_element_index(ov_lay_context_t* ctx, uint32_t id);
uint8_t ov_lay_id_bounds(ov_lay_context_t* ctx, uint32_t id, ov_lay_box_t* out);
// The bounds kept in an id-table item (as ov_lay_id_bounds for its id); 0 for a free or invalid item.
uint8_t ov_lay_slot_bounds(ov_lay_context_t* ctx, int32_t slot, ov_lay_box_t* out);
int32_t ov_lay_id_table_capacity(ov_lay_context_t* ctx);
ov_lay_dimensions_t ov_lay_layout_dimensions(ov_lay_context_t* ctx);
uint8_t ov_lay_culling_enabled(ov_lay_context_t* ctx);
ov_lay_vector2_t ov_lay_pointer_position(ov_lay_context_t* ctx);
uint8_t ov_lay_pointer_state(ov_lay_context_t* ctx);
int32_t ov_lay_current_band(ov_lay_context_t* ctx);
uint32_t ov_lay_open_element_id(ov_lay_context_t* ctx);
uint32_t ov_lay_last_element_id(ov_lay_context_t* ctx);
// Reports an error through the context's handler (used by walks over its data).
void ov_lay_report_error(ov_lay_context_t* ctx, int32_t type, const char* text);

// Config kind bits of an element.
enum {
    OV_LAY_CONFIG_SHARED = 0x01,
    OV_LAY_CONFIG_TEXT = 0x02,
    OV_LAY_CONFIG_ASPECT = 0x04,
    OV_LAY_CONFIG_IMAGE = 0x08,
    OV_LAY_CONFIG_FLOATING = 0x10,
    OV_LAY_CONFIG_CLIP = 0x20,
    OV_LAY_CONFIG_BORDER = 0x40,
    OV_LAY_CONFIG_CUSTOM = 0x80,
};
