#pragma once
// Level content compiler: reads the catalogue, drop rows, clip rows and floor
// descriptions under content/, derives the geometry tables (walls, openings,
// static boxes, floor points), checks everything and writes C++ tables.
// A tool: it uses the standard library freely.
#include <cstdint>
#include <string>
#include <vector>

namespace lg {

constexpr uint16_t NONE16 = 0xFFFF;
constexpr uint8_t NONE8 = 0xFF;

struct Prop {
    std::string name;
    bool mesh = true;
    float sx = 0, sy = 0, sz = 0;
    int pivot = 0, material = 1, heavy = 0, cat = 0;
    float mass = 0;
    int cap = 0, hits = 0, carry = 2, cart = 0;
    std::string open, broken, full;
    int open_id = -1, broken_id = -1, full_id = -1;
    float pvx = 0, pvy = 0, pvz = 0;
    float cx = 0, cy = 0, cz = 0;
    float emissive = 0, highlight = 0;
    int kind = 0, flags = 0, player_flags = 0;
    int first_drop = 0, drop_count = 0;
    float swing = 360;
    int surface = 0;
    int line = 0;
};

struct DropRow {
    std::string owner, item, alt;
    int item_id = -1, alt_id = -1;
    int chance = 100, trigger = 0;
};

struct Clip {
    std::string group, clip;
    float speed = 0, event = 0;
    int loop = 0;
};

struct Room {
    std::string id, display, style;
    int kind = 1, staff = 0, sec = 1, restricted = 255, style_override = 0;
    float ceil = 3;
    float x0 = 0, z0 = 0, x1 = 0, z1 = 0;
    float r = 0.8f, g = 0.8f, b = 0.8f;
    float band_bottom = 2.45f, band_top = 2.75f;
    float walk = 0;
    int first_place = 0, place_count = 0, first_loot = 0, loot_count = 0, first_spawn = 0, spawn_count = 0;
    int first_fp = 0, fp_count = 0, first_dress = 0, dress_count = 0;
};

struct Fixture {
    std::string name;
    int type = 1, flags = 0, state = 0, gate = NONE8, room_a = 0, room_b = NONE8;
    float x0 = 0, z0 = 0, x1 = 0, z1 = 0, nx = 0, nz = 0;
    float sill = 0, height = 2.1f;
    int first_box = 0, box_count = 0, first_opening = 0, opening_count = 0;
    int line = 0;
};

struct Opening {
    float x0, z0, x1, z1;
    int rect_a, rect_b, fixture;
};

struct Wall {
    float x0, z0, x1, z1;
    float base = 0, top = 3, start_cover = 0, end_cover = 0;
    int room_a, room_b;
    int first_ref = 0, ref_count = 0, first_panel = 0, panel_count = 0;
};

struct Box {
    float cx, cy, cz, hx, hy, hz;
    int kind;
    int fixture;
};

struct Gate {
    int fixture, sec, value, reader;
    std::string reader_label;
};

struct AiPoint {
    int target, room_a, room_b, kind;
    float x, z, fx, fz;
};

struct Placement {
    int prop, mode, body, room, card_model = 0, card_count = 0, option = NONE16;
    float x, y, z, yaw;
    int link = 0;
    std::string label, link_label;
    int line = 0;
};

struct Loot {
    int room, model, count, option;
};

struct Spawn {
    int kind, prop, room, group, option;
    float x, z, yaw;
    int nav_first = 0, nav_count = 0, tier = 1;
    std::string label;
    int line = 0;
};

struct Override {
    int spawn, option, room;
    float x, z, yaw;
    int nav_first = 0, nav_count = 0;
};

struct NavPoint {
    float x, z, wait;
};

struct Dressing {
    int prop, room, option;
    float x, y, z, yaw;
};

struct FloorPoint {
    float x, z;
};

struct OptionGroup {
    std::string name;
    int pick = 1, flags = 0, first_option = 0, option_count = 0, first_dep = 0, dep_count = 0;
};

struct Option {
    std::string name;
    int group = 0, weight = 1, first_fix = 0, fix_count = 0;
};

struct OptionFixture {
    int fixture, state;
};

struct CameraNode {
    float ex, ey, ez, tx, ty, tz;
    int flag;
};

struct Focus {
    float x, y, z;
    int room, prize;
};

struct Zone {
    float x0, z0, x1, z1;
    int room;
};

struct Panel {
    float start, end, bottom, top, r, g, b;
    int flag;
    int wall = -1;
};

struct ColourZone {
    float x0, z0, x1, z1;
    int room, kind;
    float r, g, b;
};

struct Floor {
    std::string name, file;
    int lover = 0;
    float wall_thickness = 0.2f;
    float ref[3] = {2.1f, 2.45f, 2.75f};
    float bx0 = 0, bz0 = 0, bx1 = 0, bz1 = 0;
    int start_room = 0, start_fixture = 0;
    float intro_x = 0, intro_z = 0, intro_extra = 0;
    float bag_x = 0, bag_z = 0, bag_yaw = 0;
    int prize_room = 0, prize_placement = 0, prize_model = 0, prize_count = 0;
    std::string prize_label;
    bool has_marker = false;
    float marker[11] = {};
    float seat_x = 0, seat_z = 0, seat_yaw = 0, date_x = 0, date_z = 0;
    bool complete = true;  // false: design counts are not enforced yet

    std::vector<Room> rooms;
    std::vector<Fixture> fixtures;
    std::vector<Opening> openings;
    std::vector<Wall> walls;
    std::vector<uint16_t> wall_refs;
    std::vector<Box> boxes;
    std::vector<Gate> gates;
    std::vector<AiPoint> ai_points;
    std::vector<Placement> placements;
    std::vector<Loot> loot;
    std::vector<Spawn> spawns;
    std::vector<Override> overrides;
    std::vector<NavPoint> nav;
    std::vector<Dressing> dressing;
    std::vector<FloorPoint> floor_points;
    std::vector<OptionGroup> groups;
    std::vector<Option> options;
    std::vector<OptionFixture> option_fixtures;
    std::vector<uint16_t> dependencies;
    std::vector<CameraNode> cameras;
    std::vector<Focus> focus;
    std::vector<Zone> zones;
    std::vector<Panel> panels;
    std::vector<ColourZone> colour_zones;

    // Authoring helpers kept for the map and the checks.
    std::vector<std::string> hide_labels;
    std::vector<std::string> patrol_names;
};

struct Content {
    std::vector<Prop> props;
    std::vector<DropRow> drops;
    std::vector<Clip> clips;
    std::vector<Floor> floors;
    std::vector<std::string> errors;  // parse and check failures, "file:line: text"
    std::vector<std::string> notes;   // derived counts that differ from the design
};

// Parsing. Each appends its failures to content.errors.
void parse_catalogue(Content& c, const std::string& path);
void parse_drops(Content& c, const std::string& path);
void parse_clips(Content& c, const std::string& path);
void parse_floor(Content& c, const std::string& path);
// Reads catalogue.txt, drops.txt, clips.txt and levels/floor1..3.txt under dir.
void load_all(Content& c, const std::string& content_dir);
// Parses floor text given in memory (tests).
void parse_floor_text(Content& c, const std::string& text, const std::string& name);

int prop_find(const Content& c, const std::string& name);

// Derives walls, openings, boxes, floor points and room ranges of a parsed floor.
void derive_floor(Content& c, Floor& f);
// Checks catalogue, drops, clips and every floor; appends to errors/notes.
void validate(Content& c);
void validate_floor(Content& c, const Floor& f);

// Every prop faces +z at yaw 0, as the characters do; a seat's backrest runs along its -z side.
// The props people sit on, and the tables and desks they sit at.
extern const char* const k_seating[];
extern const int k_seating_count;
extern const char* const k_seat_tables[];
extern const int k_seat_table_count;
bool is_seating(const std::string& prop);
// Appends an error for each seat that turns its back on the nearest table within 1.5 m of it.
void validate_seating(Content& c, const Floor& f);
// Refuses a monitor or a working desk that turns its working side away from the seat beside it.
void validate_screens(Content& c, const Floor& f);

// A prop the floor's lover may sit on. The sitter's model origin goes on the floor at spot_z
// along the prop's z from its centre, at most half_width to either side.
struct SeatProp {
    const char* prop;
    float cushion_y;  // top of the seat cushion
    float spot_z;
    float half_width;  // between the armrests
};
extern const SeatProp k_seat_props[];
extern const int k_seat_prop_count;
const SeatProp* seat_prop(const std::string& name);
// Why the floor's lover seat does not fit the sofa it stands on ("" when it fits); the sofa's
// placement index goes to *placement (-1 when there is none).
std::string lover_seat_problem(const Content& c, const Floor& f, int* placement);
// Appends the lover seat's problem, naming the floor and the seat, to c.errors.
void validate_lover_seat(Content& c, const Floor& f);

// Writes the generated tables; returns false on an I/O failure.
bool emit_catalogue(const Content& c, const std::string& path);
bool emit_floors(const Content& c, const std::string& path);
// Draws one floor top-down into a PNG.
bool draw_map(const Content& c, const Floor& f, const std::string& path, float pixels_per_metre);

}  // namespace lg
