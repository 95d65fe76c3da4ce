#pragma once
// Compiled-in level content: the three floors, the prop catalogue and the clip
// parameters, with the lookups every reader shares. Indices are plain array
// indices into sibling arrays of the same floor; 0xFFFF (uint16), 255 (uint8)
// and -1 (int16 prop id) mean "none".
#include <cstdint>

#define LEVEL_FLOOR_COUNT 3
#define LEVEL_PROP_COUNT 240
#define LEVEL_CLIP_COUNT 143
#define LEVEL_NONE16 0xFFFF
#define LEVEL_NONE8 0xFF

// Fixture types.
enum : uint8_t {
    LEVEL_FIXTURE_START_DOOR = 0,
    LEVEL_FIXTURE_DOOR = 1,
    LEVEL_FIXTURE_PASSAGE = 2,
    LEVEL_FIXTURE_PASSAGE_B = 3,
    LEVEL_FIXTURE_GLASS = 4,
    LEVEL_FIXTURE_WINDOW = 5,
    LEVEL_FIXTURE_GATE = 6,
};

// Fixture flags. Bits 0-3 drive the simulation; 4 and 5 only change looks.
enum : uint8_t {
    LEVEL_FIXTURE_UNBREAKABLE = 1,
    LEVEL_FIXTURE_DIRECTIONAL = 2,
    LEVEL_FIXTURE_SEE_THROUGH = 4,
    LEVEL_FIXTURE_BREAKABLE = 8,
    LEVEL_FIXTURE_DARK_FRAMED_GLASS = 16,
    LEVEL_FIXTURE_EXIT_DOOR_STYLE = 32,
};

// Catalogue row flags.
enum : uint8_t {
    PROP_FLAG_SWINGS = 1,
    PROP_FLAG_INERT = 2,
    PROP_FLAG_CONTAINER = 4,
    PROP_FLAG_FIXED = 8,
    PROP_FLAG_PUNCH_PROOF = 16,
    PROP_FLAG_OPEN_BY_INTERACTION = 128,
};

// Catalogue surface byte (separate from the material, which picks sounds).
enum : uint8_t { PROP_SURFACE_PLAIN = 0, PROP_SURFACE_GLASS = 3 };

struct level_room_t {
    const char* id;
    const char* display_name;
    const char* style_key;
    uint8_t kind;  // 0 start room, 1 room, 2 hall, 3 corridor
    uint8_t staff_only;
    uint8_t security_level;     // 1 public, 2 staff, 3 high
    uint8_t restricted_number;  // 255 for public rooms
    uint8_t style_override;     // 0: derived from the kind
    float ceiling_height;
    float centre_x, centre_z;
    float colour_r, colour_g, colour_b;
    float band_bottom, band_top;
    float walk_distance;  // from the start door through the doorways
    uint16_t first_rect, rect_count;
    uint16_t first_placement, placement_count;
    uint16_t first_loot_candidate, loot_candidate_count;
    uint16_t first_spawn, spawn_count;
    uint16_t first_floor_point, floor_point_count;
    uint16_t first_dressing, dressing_count;
};

struct level_room_rect_t {
    float x0, z0, x1, z1;              // outer
    float in_x0, in_z0, in_x1, in_z1;  // inner
    uint8_t room;
};

struct level_fixture_t {
    const char* name;
    uint8_t type;
    uint8_t flags;
    uint8_t initial_state;  // 0 open, 1 closed
    uint8_t gate;           // 255 none
    uint8_t room_a, room_b;
    float x0, z0, x1, z1;
    float normal_x, normal_z;  // unit, from room_a to room_b
    float sill_height;
    float height;
    uint16_t first_box, box_count;
    uint16_t first_opening, opening_count;
};

struct level_opening_t {
    float x0, z0, x1, z1;
    uint8_t rect_a, rect_b;
    uint16_t fixture;  // 0xFFFF: always passable
};

struct level_wall_t {
    float x0, z0, x1, z1;
    float base_height, top_height, start_cover, end_cover;
    uint8_t room_a, room_b;  // 255 outside
    uint16_t first_fixture_ref, fixture_ref_count;
    uint16_t first_panel, panel_count;
};

struct level_box_t {
    float cx, cy, cz;
    float hx, hy, hz;
    uint8_t kind;      // 3 free-standing wall piece, 6 glass, 8 fixture panel
    uint16_t fixture;  // 0xFFFF: always present
};

struct level_gate_t {
    uint16_t fixture;
    uint8_t security_level;  // 2 or 3
    uint16_t value;
    uint16_t reader_placement;
};

// AI points double as hiding spots for knocked-down bodies.
struct level_ai_point_t {
    uint16_t target;  // a fixture or a placement
    uint8_t room_a, room_b;
    uint32_t kind;  // 1 or 2
    float x, z;
    float facing_x, facing_z;
};

enum : uint8_t {
    LEVEL_PLACE_FIXED = 0,
    LEVEL_PLACE_LOOSE = 1,
    LEVEL_PLACE_CONTAINER = 2,
    LEVEL_PLACE_PRIZE = 3,
};

struct level_placement_t {
    uint16_t prop;
    uint8_t mode;
    uint8_t has_body;
    uint8_t room;
    uint8_t card_model;
    uint8_t card_count;  // 0: filled at random
    uint16_t option;     // 0xFFFF: always present
    float x, y, z;
    float yaw;
    float qx, qy, qz, qw;     // all zero: use the yaw
    uint16_t container_link;  // index + 1 of the holding placement; 0: by position
};

struct level_loot_candidate_t {
    uint8_t card_model;
    uint8_t count;
    uint16_t option;
};

struct level_spawn_t {
    uint8_t kind;
    int16_t prop;
    uint8_t room;
    uint8_t group;
    int16_t option;  // -1 always
    float x, z;
    float yaw;
    uint16_t value_a, value_b;
    uint8_t tier;
};

struct level_spawn_override_t {
    uint16_t spawn;
    uint16_t option;
    uint8_t room;
    float x, z;
    float yaw;
    uint16_t value_a, value_b;
};

struct level_nav_point_t {
    float x, z;
    float wait;
};

struct level_dressing_t {
    uint16_t prop;
    uint8_t room;
    uint16_t option;
    float x, y, z;
    float yaw;
};

struct level_floor_point_t {
    float x, z;
};

struct level_option_group_t {
    const char* name;
    uint32_t name_hash;  // FNV-1a of the name
    uint8_t pick_count;
    uint8_t flags;  // bit 0: the first option on the floor's first run
    uint16_t first_option, option_count;
    uint16_t first_dependency, dependency_count;
};

struct level_option_t {
    const char* name;
    uint16_t group;
    uint16_t weight;
    uint16_t first_fixture_state, fixture_state_count;
};

struct level_option_fixture_t {
    uint16_t fixture;
    uint8_t state;
};

struct level_camera_node_t {
    float eye_x, eye_y, eye_z;
    float target_x, target_y, target_z;
    uint32_t flag;
};

// Focus points are also the renderer's marked points.
struct level_focus_point_t {
    float x, y, z;
    uint8_t room;
    uint8_t prize;
};

// Light zones are the renderer's skylight openings.
struct level_zone_t {
    float x0, z0, x1, z1;
    uint8_t room;
};

// Wall panels are the renderer's wall bands.
struct level_wall_panel_t {
    float start, end;
    float bottom, top;
    float r, g, b;
    uint8_t flag;  // 1: on the wall's second side
};

// Colour zones are the renderer's rugs.
struct level_colour_zone_t {
    float x0, z0, x1, z1;
    uint8_t room;
    uint8_t floor_kind;
    float r, g, b;
};

struct level_marker_t {
    float x, y, z;
    float dir_x, dir_z;
    float lamp_height, beam_width, lamp_size;  // 0: the renderer's defaults
    float r, g, b;
    float reserved;
};

struct level_def_t {
    const char* name;
    int32_t lover_prop;
    float wall_thickness;
    float ref_height[3];
    int32_t value_110;
    float bounds_x0, bounds_z0, bounds_x1, bounds_z1;
    uint8_t start_room;
    uint16_t start_fixture;
    float intro_look_x, intro_look_z;
    float intro_extra;
    float bag_x, bag_z;
    float bag_yaw;
    uint16_t prize_room;
    uint16_t prize_placement;
    uint8_t prize_card_model;
    uint8_t prize_card_count;
    uint16_t reserved16;
    uint32_t reserved32;

    const level_room_t* rooms;
    int32_t room_count;
    const level_room_rect_t* rects;
    int32_t rect_count;
    const level_fixture_t* fixtures;
    int32_t fixture_count;
    const level_opening_t* openings;
    int32_t opening_count;
    const level_wall_t* walls;
    int32_t wall_count;
    const uint16_t* wall_fixture_refs;
    int32_t wall_fixture_ref_count;
    const level_box_t* boxes;
    int32_t box_count;
    const level_gate_t* gates;
    int32_t gate_count;
    const level_ai_point_t* ai_points;
    int32_t ai_point_count;
    const level_placement_t* placements;
    int32_t placement_count;
    const level_loot_candidate_t* loot_candidates;
    int32_t loot_candidate_count;
    const level_spawn_t* spawns;
    int32_t spawn_count;
    const level_spawn_override_t* spawn_overrides;
    int32_t spawn_override_count;
    const level_nav_point_t* nav_points;
    int32_t nav_point_count;
    const level_dressing_t* dressings;
    int32_t dressing_count;
    const level_floor_point_t* floor_points;
    int32_t floor_point_count;
    const level_option_group_t* option_groups;
    int32_t option_group_count;
    const level_option_t* options;
    int32_t option_count;
    const level_option_fixture_t* option_fixtures;
    int32_t option_fixture_count;
    const uint16_t* option_dependencies;
    int32_t option_dependency_count;
    const level_camera_node_t* camera_nodes;
    int32_t camera_node_count;
    const level_focus_point_t* focus_points;
    int32_t focus_point_count;
    const level_zone_t* light_zones;
    int32_t light_zone_count;
    const level_wall_panel_t* wall_panels;
    int32_t wall_panel_count;
    const level_colour_zone_t* colour_zones;
    int32_t colour_zone_count;

    const level_marker_t* marker;  // null: no marker lamp

    // Read by the renderer and the characters.
    float lover_seat_x, lover_seat_z, lover_seat_yaw;
    float date_spot_x, date_spot_z;
    uint16_t gate_reader_light_prop;  // 0xFFFF: none
};

struct prop_def_t {
    const char* name;
    const char* mesh_path;  // "env/<name>"; null for characters
    float size_x, size_y, size_z;
    uint8_t pivot_kind;  // 0, 2 bottom; 1 centre; 3 hanging; 4 explicit pivot
    uint8_t material;    // 1-8: impact and break sounds and particles
    uint8_t heavy;
    uint8_t loot_category;  // 1-4 on the card rows
    float mass;
    uint8_t container_size;
    uint8_t hits_to_open;
    uint8_t carry_style;  // 1 card, 2 box, 3 cart, 4 rack
    uint8_t cart_capacity;
    int16_t open_variant;
    float pivot_x, pivot_y, pivot_z;
    float collider_x, collider_y, collider_z;
    float emissive;
    float highlight;
    uint8_t kind;  // 0 ordinary, 1 prize box, 2 prize rack or card, 3 display case
    uint8_t flags;
    uint8_t player_flags;  // bit 0: cannot be lifted
    int16_t broken_variant;
    int16_t occupied_variant;
    uint16_t first_drop, drop_count;
    float swing_limit;  // degrees, 360 free
    uint8_t surface;    // PROP_SURFACE_*
};

struct clip_param_t {
    const char* group;
    const char* clip;
    float ref_speed;
    float event_time;
    uint32_t loop;
    uint32_t reserved;
};

// What a knocked prop or a broken fixture drops. A row naming an alternative
// takes it half of the time.
struct prop_drop_row_t {
    uint16_t item;
    uint16_t alt;  // 0xFFFF none
    uint8_t chance;  // percent
    uint8_t trigger;  // 0 on a knock, 1 on the final break
};

// Debris of a broken fixture, by fixture type 0-6.
struct fixture_debris_t {
    uint16_t first_drop;
    uint16_t drop_count;
    float spacing;  // metres between groups along the span; 0: one group
    uint16_t centre_item;  // 0xFFFF none
};

#define LEVEL_DROP_ROWS 41
#define LEVEL_FIXTURE_TYPES 7

extern const level_def_t k_level_defs[LEVEL_FLOOR_COUNT];
extern const prop_drop_row_t k_prop_drops[LEVEL_DROP_ROWS];
extern const fixture_debris_t k_fixture_debris[LEVEL_FIXTURE_TYPES];
extern const prop_def_t k_prop_defs[LEVEL_PROP_COUNT];
extern const clip_param_t k_clip_params[];
extern const int32_t k_clip_param_count;

// Any floor outside 0..2 gives floor 0.
const level_def_t* level_def(int32_t floor);
// Traps on an id at or above 240.
const prop_def_t* level_prop_def(uint16_t prop);
// First row whose name equals name; -1 when absent.
int32_t level_prop_find(const char* name);
// Row named "<name>_glow"; -1 when none or the id is outside 0..239.
int32_t level_prop_glow_variant(int32_t prop);
bool level_rect_contains(const level_room_rect_t* rect, float x, float z, float margin);
// Room rectangle holding the point; a valid hint keeps its rectangle within 5 cm of its border.
int32_t level_room_at(const level_def_t* level, float x, float z, int32_t hint);
// Owning room of that rectangle; -1 when none.
int32_t level_zone_at(const level_def_t* level, float x, float z, int32_t hint);
// 1 in the start room, 0 in another room, -256 outside every rectangle.
int32_t level_in_home_zone(const level_def_t* level, float x, float z);
// The room kind byte; 1 for an index outside the room array.
uint8_t level_room_flag(const level_def_t* level, int32_t room);
// Inner rectangle of the room's part nearest the point (the floor bounds as fallback).
level_room_rect_t level_room_nearest_rect(const level_def_t* level, int32_t room, float x, float z);
// The room's floor point nearest (x, z); false (out untouched) when there is none.
bool level_room_nearest_point(const level_def_t* level, int32_t room, float x, float z, level_floor_point_t* out);
const level_gate_t* level_fixture_gate(const level_def_t* level, int32_t fixture);
// Clip row of a model group and clip name; null when absent.
const clip_param_t* level_clip_find(const char* group, const char* clip);
// 32-bit FNV-1a, the hash stored with option group names.
uint32_t level_fnv1a(const char* text);
