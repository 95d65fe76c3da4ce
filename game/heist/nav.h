#pragma once
// NPC navigation on a flat model of the floor: room rectangles joined by
// portals (the openings, each passable per direction), plus obstacle boxes for
// fixed furniture. Paths run over portals (Dijkstra, cached per target); a step
// aims through the next portal, slides around furniture, keeps distance from
// other NPCs and gives way in doorways. Nothing here touches the physics world.
#include <cstdint>

struct heist_run_t;
struct level_def_t;

#define NAV_MAX_RECTS 96
#define NAV_MAX_PORTALS 256
#define NAV_MAX_OBSTACLES 512
#define NAV_MAX_NODES (NAV_MAX_PORTALS * 2)
#define NAV_CACHE_SLOTS 16
#define NAV_FAR 1e30f

struct nav_vec2_t {
    float x, z;
};

struct nav_box_t {
    float x0, z0, x1, z1;
};

struct nav_rect_t {
    float x0, z0, x1, z1;              // outer
    float in_x0, in_z0, in_x1, in_z1;  // inner (walkable)
    int16_t room;
};

// Node 2p + s crosses portal p from side s: 0 from A into B (state bit 0),
// 1 from B into A (state bit 1).
struct nav_portal_t {
    float ax, az;  // end a
    float bx, bz;  // end b
    float cx, cz;  // centre
    float nx, nz;  // normal, pointing into rectangle B
    float clearance;
    int16_t rect_a, rect_b;
    uint8_t state;
};

struct nav_obstacle_t {
    float x0, z0, x1, z1;  // already grown by the clearance radius
    uint16_t rect;
};

struct nav_cache_slot_t {
    int16_t target_rect;  // -1 free
    float tx, tz;
    uint32_t revision;
    uint32_t last_use;
    float cost[NAV_MAX_NODES];
};

struct npc_nav_t {
    nav_rect_t rects[NAV_MAX_RECTS];
    int32_t rect_count;
    nav_portal_t portals[NAV_MAX_PORTALS];
    int32_t portal_count;
    nav_obstacle_t obstacles[NAV_MAX_OBSTACLES];
    int32_t obstacle_count;
    float radius;
    float clearance_radius;
    float bx0, bz0, bx1, bz1;
    uint32_t revision;
    uint32_t query_counter;
    nav_cache_slot_t cache[NAV_CACHE_SLOTS];
};

void nav_init(npc_nav_t* nav, float radius, float margin);
int32_t nav_add_rect(npc_nav_t* nav, nav_box_t outer, nav_box_t inner, int16_t room);
int32_t nav_add_portal(npc_nav_t* nav, int32_t rect_a, int32_t rect_b, nav_vec2_t a, nav_vec2_t b, float clearance,
                       uint8_t state);
void nav_add_obstacle(npc_nav_t* nav, nav_box_t box);
// Never -1 while rectangles exist: falls back to a nearby hint, then the nearest rectangle.
int32_t nav_room_at(const npc_nav_t* nav, nav_vec2_t p, int32_t hint);
// Ignores a bad index; a changed state bumps the revision (drops every cached path).
void nav_set_portal_state(npc_nav_t* nav, int32_t portal, uint8_t state);
bool nav_walkable(const npc_nav_t* nav, int32_t rect, nav_vec2_t p, float margin);
nav_vec2_t nav_clamp(const npc_nav_t* nav, int32_t rect, nav_vec2_t p, float margin);
nav_vec2_t nav_walkable_near(const npc_nav_t* nav, int32_t rect, nav_vec2_t p, float margin);
void nav_reachable(const npc_nav_t* nav, int32_t rect, uint8_t out_flags[NAV_MAX_RECTS]);
float nav_path_cost(npc_nav_t* nav, int32_t from_rect, nav_vec2_t from, int32_t to_rect, nav_vec2_t to);
// path_node carries the previously chosen node in and the new one out (-1 none).
nav_vec2_t nav_next_waypoint(npc_nav_t* nav, int32_t from_rect, nav_vec2_t from, int32_t to_rect, nav_vec2_t to,
                             int16_t* path_node, int32_t* found);
// True when a walk along the straight line only changes rectangles through passable portals.
bool nav_path_clear(const npc_nav_t* nav, int32_t from_rect, nav_vec2_t from, nav_vec2_t to);
nav_vec2_t nav_avoid_obstacles(const npc_nav_t* nav, int32_t rect, nav_vec2_t from, nav_vec2_t waypoint);
float nav_distance(nav_vec2_t a, nav_vec2_t b);
float nav_segment_distance(nav_vec2_t s0, nav_vec2_t s1, nav_vec2_t p);
int32_t nav_node_portal(int32_t node);
int32_t nav_node_rect(const npc_nav_t* nav, int32_t node);
bool nav_point_in_rect(const nav_rect_t* rect, nav_vec2_t p, float margin);

struct npc_ai_t;

// Desired velocity of one NPC for one step toward the target.
nav_vec2_t npc_ai_move_to(npc_ai_t* ai, int32_t npc, int32_t target_rect, nav_vec2_t target, float speed,
                          bool spread, int32_t* found);
// The first portal node of the path (-1 when the rectangles are equal or there is no path).
int32_t nav_first_node(npc_nav_t* nav, int32_t from_rect, nav_vec2_t from, int32_t to_rect, nav_vec2_t to);

// The floor as the AI sees it.
#define NPC_AI_MAX_ROOMS 48
#define NPC_AI_LEVEL_SPOTS 32
#define NPC_AI_LEVEL_PATROL 256
#define NPC_AI_LEVEL_NPCS 64
struct npc_ai_level_rect_t {
    float x0, z0, x1, z1;
    float in_x0, in_z0, in_x1, in_z1;
    int16_t room;
};
struct npc_ai_level_portal_t {
    float x0, z0, x1, z1;
    int16_t rect_a, rect_b;
    uint8_t state;
    float clearance;
};
struct npc_ai_level_room_t {
    uint8_t kind, guarded, zone;
};
struct npc_ai_level_patrol_t {
    float x, z, wait;
};
struct npc_ai_level_npc_t {
    uint8_t kind;
    uint8_t takes_props;
    int16_t room;
    float x, z;
    float heading;
    uint16_t patrol_first, patrol_count;
};
struct npc_ai_level_t {
    npc_ai_level_rect_t rects[NAV_MAX_RECTS];
    int32_t rect_count;
    npc_ai_level_portal_t portals[NAV_MAX_PORTALS];
    int32_t portal_count;
    npc_ai_level_room_t rooms[NPC_AI_MAX_ROOMS];
    int32_t room_count;
    int32_t start_room;
    float exit_x, exit_z, exit_nx, exit_nz;
    float spots[NPC_AI_LEVEL_SPOTS][2];
    int32_t spot_count;
    npc_ai_level_patrol_t patrol[NPC_AI_LEVEL_PATROL];
    int32_t patrol_count;
    nav_box_t obstacles[NAV_MAX_OBSTACLES];
    int32_t obstacle_count;
    npc_ai_level_npc_t npcs[NPC_AI_LEVEL_NPCS];
    int32_t npc_count;
};

// Fills the description from a floor's authored state: fixtures at their
// initial state, fixed furniture that is always present (active_options, when
// given, adds the placements of the active layout options; 128 entries),
// hiding spots and patrol points. No NPCs.
void npc_ai_level_from_def(const level_def_t* level, const uint8_t* active_options, npc_ai_level_t* out);
// Builds the navigation model from a description (stops at each capacity).
void nav_build(npc_nav_t* nav, const npc_ai_level_t* desc, float radius, float margin);

// Routes the doors' navigation codes into this model (null detaches).
void npc_nav_attach(npc_nav_t* nav);
void npc_set_portal_state(heist_run_t* run, int32_t portal, uint8_t state);
