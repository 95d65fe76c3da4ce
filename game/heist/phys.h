#pragma once
// The heist's rigid-body services. One world per run, stepped on the main
// thread only. Ids are opaque and generational: 0 is none, and an id whose
// object was destroyed (or whose world went away) tests invalid forever.
#include <cstdint>

typedef uint32_t phys_world_id_t;
typedef uint64_t phys_body_id_t;
typedef uint64_t phys_shape_id_t;

struct phys_vec3_t {
    float x, y, z;
};
struct phys_quat_t {
    float x, y, z, w;
};
struct phys_aabb_t {
    phys_vec3_t lower, upper;
};

#define PHYS_FILTER_ALL 0xFFFFFFFFFFFFFFFFull

// Body pairs collide when each category is in the other's mask.
struct phys_filter_t {
    uint64_t category;
    uint64_t mask;
};
// Queries look one way only: a shape is seen when its category meets the mask.
struct phys_query_filter_t {
    uint64_t category;
    uint64_t mask;
};

enum phys_body_type_t : int32_t { PHYS_STATIC = 0, PHYS_KINEMATIC = 1, PHYS_DYNAMIC = 2 };

enum : uint8_t {
    PHYS_LOCK_LINEAR_X = 1,
    PHYS_LOCK_LINEAR_Y = 2,
    PHYS_LOCK_LINEAR_Z = 4,
    PHYS_LOCK_ANGULAR_X = 8,
    PHYS_LOCK_ANGULAR_Y = 16,
    PHYS_LOCK_ANGULAR_Z = 32,
};

// ---- World ------------------------------------------------------------------

struct phys_world_def_t {
    phys_vec3_t gravity;
    float restitution_threshold;  // slower approaches do not bounce
    uint8_t enable_sleep;
    int32_t max_bodies;
    int32_t max_shapes;
    int32_t max_contact_events;  // begin events kept per step
    int32_t max_contact_pairs;   // touching shape pairs tracked between ticks
};

// One begin-touch event: normal points from shape a to shape b; approach speed
// is the closing speed along it, taken from the velocities before the tick.
struct phys_contact_begin_t {
    phys_shape_id_t shape_a;
    phys_shape_id_t shape_b;
    phys_vec3_t point;
    phys_vec3_t normal;
    float approach_speed;
};

phys_world_def_t phys_default_world_def(void);
phys_world_id_t phys_create_world(const phys_world_def_t* def);
void phys_destroy_world(phys_world_id_t world);
bool phys_world_is_valid(phys_world_id_t world);
// Advances by dt in sub_steps equal ticks.
void phys_world_step(phys_world_id_t world, float dt, int32_t sub_steps);
// This step's begin events; valid until the next step or the world's end.
const phys_contact_begin_t* phys_world_contact_events(phys_world_id_t world, int32_t* count);
int32_t phys_world_body_count(phys_world_id_t world);

// The physics library's memory: every request it made, and how many of them (with the blocks
// reserved for the rest) reached the system heap. Spare is what can still be carved without the
// system heap: the unused end of the block being carved (freed pieces are kept by size and only
// serve requests of their own size, so they do not count).
struct phys_heap_stats_t {
    uint64_t requests;
    uint64_t system_calls;
    uint64_t reserved_bytes;
    uint64_t spare_bytes;
};
phys_heap_stats_t phys_heap_stats(void);
int32_t phys_world_awake_body_count(phys_world_id_t world);

// ---- Bodies -----------------------------------------------------------------

struct phys_body_def_t {
    phys_body_type_t type;
    phys_vec3_t position;
    phys_quat_t rotation;
    phys_vec3_t linear_velocity;
    phys_vec3_t angular_velocity;
    float linear_damping;
    float angular_damping;
    float gravity_scale;
    uint64_t user_data;
    uint8_t is_awake;
    uint8_t enable_sleep;
    uint8_t is_enabled;
    uint8_t motion_locks;  // PHYS_LOCK_* bits
    uint8_t is_bullet;     // fast body: also swept against other moving bodies
};

phys_body_def_t phys_default_body_def(void);
phys_body_id_t phys_create_body(phys_world_id_t world, const phys_body_def_t* def);
void phys_destroy_body(phys_body_id_t body);
bool phys_body_is_valid(phys_body_id_t body);
phys_vec3_t phys_body_position(phys_body_id_t body);
phys_quat_t phys_body_rotation(phys_body_id_t body);
phys_vec3_t phys_body_velocity(phys_body_id_t body);
phys_vec3_t phys_body_angular_velocity(phys_body_id_t body);
void phys_body_set_transform(phys_body_id_t body, phys_vec3_t position, phys_quat_t rotation);
void phys_body_set_velocity(phys_body_id_t body, phys_vec3_t velocity);
void phys_body_set_angular_velocity(phys_body_id_t body, phys_vec3_t velocity);
// Impulse at the centre of mass; wake also wakes a sleeping body.
void phys_body_apply_impulse(phys_body_id_t body, phys_vec3_t impulse, bool wake);
phys_body_type_t phys_body_type(phys_body_id_t body);
void phys_body_set_type(phys_body_id_t body, phys_body_type_t type);
void phys_body_set_awake(phys_body_id_t body, bool awake);
bool phys_body_is_awake(phys_body_id_t body);
// A disabled body keeps its shapes but takes no part in the simulation or queries.
void phys_body_disable(phys_body_id_t body);
void phys_body_enable(phys_body_id_t body);
bool phys_body_is_enabled(phys_body_id_t body);
// Mass from the shapes' densities; the centre of mass stays at the body origin.
void phys_body_update_mass(phys_body_id_t body);
float phys_body_mass(phys_body_id_t body);
// The fast-body flag: continuous collision against moving bodies as well.
void phys_body_set_motion_flag(phys_body_id_t body, bool flag);
void phys_body_set_motion_locks(phys_body_id_t body, uint8_t locks);
uint64_t phys_body_user_data(phys_body_id_t body);
// Writes up to capacity shape ids in creation order; returns how many were written.
int32_t phys_body_shapes(phys_body_id_t body, phys_shape_id_t* out, int32_t capacity);

// ---- Shapes -----------------------------------------------------------------

// Contacts between bodies are filtered with the union of each body's shape
// filters, and a body takes its friction and restitution from its first shape;
// give all shapes of one body the same filter and material. Queries filter
// every shape on its own.
struct phys_shape_def_t {
    uint64_t user_data;
    float friction;
    float restitution;
    float density;
    phys_filter_t filter;
    uint8_t enable_contact_events;  // begin events when either shape of a pair has it
};

#define PHYS_MAX_HULL_POINTS 32

// A convex hull in body space, rounded by radius. Boxes keep their box form.
struct phys_hull_t {
    phys_vec3_t points[PHYS_MAX_HULL_POINTS];
    int32_t count;
    float radius;
    uint8_t is_box;
    phys_vec3_t half_extents;  // box form only
    phys_vec3_t centre;        // box form only
};

struct phys_capsule_t {
    phys_vec3_t centre1, centre2;
    float radius;
};

phys_shape_def_t phys_default_shape_def(void);
phys_hull_t phys_make_box(float hx, float hy, float hz);
phys_hull_t phys_make_offset_box(float hx, float hy, float hz, phys_vec3_t centre);
phys_hull_t phys_make_hull(const phys_vec3_t* points, int32_t count, float radius);
phys_shape_id_t phys_create_hull_shape(phys_body_id_t body, const phys_shape_def_t* def, const phys_hull_t* hull);
phys_shape_id_t phys_create_capsule_shape(phys_body_id_t body, const phys_shape_def_t* def, const phys_capsule_t* capsule);
void phys_destroy_shape(phys_shape_id_t shape, bool update_mass);
bool phys_shape_is_valid(phys_shape_id_t shape);
phys_body_id_t phys_shape_body(phys_shape_id_t shape);
uint64_t phys_shape_user_data(phys_shape_id_t shape);
void phys_shape_set_filter(phys_shape_id_t shape, phys_filter_t filter);
phys_filter_t phys_shape_filter(phys_shape_id_t shape);
phys_aabb_t phys_shape_aabb(phys_shape_id_t shape);
// The point of the shape nearest to target (target itself when inside).
phys_vec3_t phys_shape_closest_point(phys_shape_id_t shape, phys_vec3_t target);

// ---- Queries ----------------------------------------------------------------

#define PHYS_MAX_PROXY_POINTS 8

// A convex query shape in world space: the hull of the points, rounded by radius.
struct phys_proxy_t {
    phys_vec3_t points[PHYS_MAX_PROXY_POINTS];
    int32_t count;
    float radius;
};

struct phys_ray_result_t {
    phys_shape_id_t shape;
    phys_vec3_t point;
    phys_vec3_t normal;
    float fraction;
    uint8_t hit;
};

struct phys_distance_output_t {
    phys_vec3_t point_a;
    phys_vec3_t point_b;
    phys_vec3_t normal;  // from a to b
    float distance;
};

struct phys_cast_output_t {
    phys_vec3_t point;
    phys_vec3_t normal;
    float fraction;
    uint8_t hit;
};

// Callbacks return false to stop the query.
typedef bool (*phys_cast_fn)(phys_shape_id_t shape, phys_vec3_t point, phys_vec3_t normal, float fraction,
                             void* context);
typedef bool (*phys_overlap_fn)(phys_shape_id_t shape, void* context);

phys_proxy_t phys_make_proxy(const phys_vec3_t* points, int32_t count, float radius);
phys_proxy_t phys_make_box_proxy(phys_vec3_t centre, phys_vec3_t half_extents, phys_quat_t rotation);

phys_ray_result_t phys_world_cast_ray_closest(phys_world_id_t world, phys_vec3_t origin, phys_vec3_t translation,
                                              phys_query_filter_t filter);
// Every shape the proxy starts in is reported once at fraction 0, then the
// shapes on the way.
void phys_world_cast_shape(phys_world_id_t world, const phys_proxy_t* proxy, phys_vec3_t translation,
                           phys_query_filter_t filter, phys_cast_fn fn, void* context);
void phys_world_overlap_shape(phys_world_id_t world, const phys_proxy_t* proxy, phys_query_filter_t filter,
                              phys_overlap_fn fn, void* context);
void phys_world_overlap_aabb(phys_world_id_t world, phys_aabb_t box, phys_query_filter_t filter, phys_overlap_fn fn,
                             void* context);
// Closest points between two world-space proxies (0 distance when they overlap).
phys_distance_output_t phys_shape_distance(const phys_proxy_t* a, const phys_proxy_t* b);
// A capsule (segment a-b, radius) against a box as the world's step sees them touch: the normal points from the
// box to the capsule, the point lies on the box, the distance is negative where they overlap.
struct phys_capsule_box_contact_t {
    phys_vec3_t normal;
    phys_vec3_t on_box;
    float distance;
};
phys_capsule_box_contact_t phys_capsule_box_contact(phys_vec3_t a, phys_vec3_t b, float radius, phys_vec3_t centre,
                                                    phys_vec3_t half_extents, phys_quat_t rotation);
// Sweeps b by translation_b against a resting a; fraction in [0, max_fraction].
// Proxies that start overlapping hit at fraction 0 whatever the motion.
phys_cast_output_t phys_shape_cast_pair(const phys_proxy_t* a, const phys_proxy_t* b, phys_vec3_t translation_b,
                                        float max_fraction);
