#pragma once
// Secondary motion of the heroine's clothing and soft body parts: compiled-in
// chain presets and a simulation that lives entirely in one caller-owned state
// block. The whole family is exported from the executable under plain names so
// outside tools can drive it; every record below is part of that interface and
// its byte layout is fixed (64-bit pointers, little-endian, 4-byte floats).
#include <stddef.h>
#include <stdint.h>

extern "C" {

enum {
    LIN_CHAINS_MAX_CHAINS = 48,
    LIN_CHAINS_MAX_JOINTS = 6,  // simulated joints per chain
    LIN_CHAINS_MAX_COLLIDERS = 16,
    LIN_CHAINS_MAX_LINKS = 64,
    LIN_CHAINS_MAX_SURFACE_VERTICES = 4096,
    LIN_CHAINS_MAX_INFLUENCES = 4,
    LIN_CHAINS_MAX_SURFACE_TRIANGLES = 8192,
    LIN_CHAIN_PRESET_COUNT = 6,
};

// One chain of joints hanging from an animated bone. Positions and directions
// are in the skeleton's model space at its bind pose (metres, radians).
typedef struct lin_chain_def_t {
    const char* name;
    const char* parent;            // animated joint the chain hangs from
    const char* joints[6];         // root to end; the first null ends the list
    float bind_tip[3];             // where the last segment ends
    float rest_axis[3];            // swing is measured against this direction
    uint32_t group;                // 0..3 into the step's group weights, else weight 1
    float side;                    // +1 left, -1 right, 0 centre (sign only)
    float frequency[2];            // Hz: toward/away from the rest axis, sideways
    float damping[2];              // damping ratios of the same springs
    float frequency_asymmetry;     // frequencies scale by 1 + sign(side) * this
    float root_inertia;            // feedback of the body's velocity change
    float anim_inertia;            // feedback of the animated target's velocity change
    float gravity_scale;           // times 9.81 m/s^2
    float air_drag;                // acceleration per m/s of body velocity
    float limit_toward;            // swing limit toward the rest axis
    float limit_away;
    float limit_side;              // both ways
    float radius;                  // collision radius of the joints
    float frequency_scale[6];      // 0 or less means 1
    float damping_scale[6];
    float limit_scale[6];
    float radius_scale[6];
    float hang_weight[6];          // 0..1: turn from animated direction toward hanging
    uint32_t collider_mask;        // bit i selects collider slot i
    uint32_t one_sided;            // 1: collisions push only outward along the rest axis
    uint32_t reserved;
    const char* leg;               // thigh the chain follows, or null
    float leg_follow;              // share of the leg's swing applied to the chain
    float blend;                   // weight of the simulated pose (times the group weight)
} lin_chain_def_t;

// Tapered capsule between two bone-attached points; a sphere when bone_b is null.
typedef struct lin_chain_collider_t {
    const char* bone_a;
    const char* bone_b;
    float radius_a;
    float radius_b;
    float offset_a[3];             // model space at bind
    float offset_b[3];
    uint32_t surface_priority;     // one-sided, preferred and swept for surface vertices
    float surface_radius_a;        // 0 means radius_a
    float surface_radius_b;        // 0 means radius_b
    uint32_t reserved;
} lin_chain_collider_t;

// Ties neighbouring chains; indices outside 0..chain count-1 are skipped.
typedef struct lin_chain_link_t {
    int32_t chain_a;
    int32_t chain_b;
    float stiffness;               // per 1/120 s, clamped to 0..0.999 where used
} lin_chain_link_t;

typedef struct lin_chain_params_t {
    float substep_rate;            // Hz, at least 30 is used
    uint32_t max_substeps;         // below 1 means 8
    float speed_limit;             // of the body's velocity at a joint, m/s
    float teleport_distance;       // m
    float teleport_turn;           // rad
    float warm_up;                 // s without inertia after priming
    uint32_t ground;               // 1 enables the ground plane
    float push_rate;               // 0 or less means 3.0
} lin_chain_params_t;

typedef struct lin_chain_surface_vertex_t {
    float position[3];             // model space at bind
    float normal[3];               // need not be unit length
    const char* bones[4];          // an influence with weight 0 is not in use
    float weights[4];              // sum to 1 within 0.0001
    uint32_t collider_mask;
    uint32_t has_bind_points;      // 0: every influence is bound at the position
    float bind_points[4][3];
} lin_chain_surface_vertex_t;

typedef struct lin_chain_surface_t {
    const lin_chain_surface_vertex_t* vertices;
    uint32_t vertex_count;         // at most 4096
    uint32_t iterations;           // 1..64, anything else means 12
    float thickness;
    float max_displacement;
    float max_stretch;
    float decay_rate;
    const uint16_t* triangles;     // 3 vertex indices per triangle
    uint32_t triangle_count;       // at most 8192
    float feedback;
} lin_chain_surface_t;

typedef struct lin_chain_preset_t {
    const char* name;
    uint32_t chain_count;          // at most 48
    uint32_t collider_count;       // at most 16
    uint32_t link_count;           // at most 64
    uint32_t reserved;
    lin_chain_def_t chains[48];    // slots at or beyond chain_count are all zero
    lin_chain_collider_t colliders[16];
    lin_chain_link_t links[64];
    lin_chain_params_t params;
    const lin_chain_surface_t* surface;
} lin_chain_preset_t;

typedef struct lin_chain_registry_entry_t {
    const char* name;
    const lin_chain_preset_t* preset;
} lin_chain_registry_entry_t;

// Returns the joint index of name in the caller's skeleton, negative when absent.
typedef int32_t (*lin_chains_resolve_fn)(void* user, const char* joint_name);

// Per-group blend weights of a step (groups 0..3).
typedef struct lin_chains_group_weights {
    float weight[4];
} lin_chains_group_weights;

// The whole simulation state: caller memory of lin_chains_size() bytes,
// filled by lin_chains_bind. Joint matrices are 3x4 row-major model-space
// matrices (12 floats); the root matrix is a column-major 4x4.
typedef struct lin_chains_state_t {
    const lin_chain_preset_t* preset;
    int32_t bound;
    int32_t chain_count;
    int32_t parent_joint[48];
    int32_t joint_count[48];       // 0 marks an inactive chain
    int32_t leg_joint[48];
    int32_t chain_joints[48][6];
    int32_t collider_joints[16][2];
    float tip_offset[48][3];       // in the last joint's normalised bind frame
    float axis_in_parent[48][3];
    float down_in_parent[48][3];
    float leg_relation[48][9];
    float collider_offsets[16][2][3];
    float rest_lengths[48][6];
    // Sub-step dynamics, world space, one entry per segment end.
    float offset[48][6][3];
    float prev_offset[48][6][3];
    float velocity[48][6][3];
    float prev_body_velocity[48][6][3];
    float target_velocity[48][6][3];
    float prev_targets[48][7][3];
    float prev_hang_targets[48][7][3];
    float prev_collider_ends[16][2][3];
    float prev_substep_targets[48][6][3];
    float root[16];
    float root_velocity[3];
    float lagged_root_velocity[3];
    float yaw;
    float yaw_rate;
    float lagged_yaw_rate;
    float accumulator;
    float warm_up;
    int32_t primed;
    int32_t ground_on;
    float ground_height;
    float output[48][6][12];
    float displacements[48][6][3];
    // Body surface.
    int32_t surface_vertex_count;
    int32_t influence_joint[4096][4];
    int32_t influence_chain[4096][4];
    int32_t influence_slot[4096][4];
    float influence_point[4096][4][3];
    float influence_tangent[4096][4][3];
    float influence_bitangent[4096][4][3];
    float triangle_rest[8192];
    float joint_accumulators[48][6][3];
    float displaced_surface[4096][3];
    float surface_normals[4096][3];
    float prev_surface_collider_ends[16][2][3];
    int32_t surface_counter;
    int32_t surface_invalid;
    int32_t surface_vertices;
    int32_t surface_deep_vertices;
    int32_t surface_limited_joints;
    float surface_deepest;
    float surface_longest;
    float surface_stretch;
    float skinned_surface[4096][3];
    float skinned_normals[4096][3];
    float mobility[4096];
} lin_chains_state_t;

int32_t lin_chains_size(void);
// 0 when everything bound, 1 for invalid arguments, else the number of problems.
int32_t lin_chains_bind(lin_chains_state_t* state, const lin_chain_preset_t* preset,
                        lin_chains_resolve_fn resolve, void* user, const float* bind_matrices,
                        int32_t joint_count);
void lin_chains_reset(lin_chains_state_t* state);
void lin_chains_set_ground(lin_chains_state_t* state, float height);
void lin_chains_step(lin_chains_state_t* state, const float* root, const float* matrices,
                     int32_t joint_count, float dt, const lin_chains_group_weights* weights);
void lin_chains_pose(const lin_chains_state_t* state, float* matrices, int32_t joint_count);
int32_t lin_chains_offsets(const lin_chains_state_t* state, int32_t* joints, float* positions,
                           int32_t capacity);
int32_t lin_chains_surface_invalid(const lin_chains_state_t* state);

uint32_t lin_chain_preset_count(void);
const char* lin_chain_preset_id(uint32_t index);
const lin_chain_preset_t* lin_chain_preset(const char* name);
const lin_chain_preset_t* lin_chain_preset_v2(void);
const lin_chain_preset_t* lin_chain_preset_office(void);
const lin_chain_preset_t* lin_chain_preset_gala_a(void);
const lin_chain_preset_t* lin_chain_preset_assistant(void);
const lin_chain_preset_t* lin_chain_preset_lobby(void);
const lin_chain_preset_t* lin_chain_preset_peony(void);

}  // extern "C"

// Module helpers shared by the bind, the step and the body surface.
// Solves A x = v for the 3x3 part of a joint matrix; false (nothing written)
// when the matrix is singular or not finite.
bool lin_chains_to_local(const float* joint_matrix, const float* v, float* out);
// Orthonormalises a 3x3 row-major matrix in place by its columns.
void lin_chains_orthonormalize(float* m);

// Layout checks: these records are read by code outside the game.
static_assert(sizeof(void*) == 8, "the exported records assume 64-bit pointers");
static_assert(sizeof(lin_chain_def_t) == 296);
static_assert(offsetof(lin_chain_def_t, parent) == 8);
static_assert(offsetof(lin_chain_def_t, joints) == 16);
static_assert(offsetof(lin_chain_def_t, bind_tip) == 64);
static_assert(offsetof(lin_chain_def_t, rest_axis) == 76);
static_assert(offsetof(lin_chain_def_t, group) == 88);
static_assert(offsetof(lin_chain_def_t, side) == 92);
static_assert(offsetof(lin_chain_def_t, frequency) == 96);
static_assert(offsetof(lin_chain_def_t, damping) == 104);
static_assert(offsetof(lin_chain_def_t, frequency_asymmetry) == 112);
static_assert(offsetof(lin_chain_def_t, root_inertia) == 116);
static_assert(offsetof(lin_chain_def_t, anim_inertia) == 120);
static_assert(offsetof(lin_chain_def_t, gravity_scale) == 124);
static_assert(offsetof(lin_chain_def_t, air_drag) == 128);
static_assert(offsetof(lin_chain_def_t, limit_toward) == 132);
static_assert(offsetof(lin_chain_def_t, limit_away) == 136);
static_assert(offsetof(lin_chain_def_t, limit_side) == 140);
static_assert(offsetof(lin_chain_def_t, radius) == 144);
static_assert(offsetof(lin_chain_def_t, frequency_scale) == 148);
static_assert(offsetof(lin_chain_def_t, damping_scale) == 172);
static_assert(offsetof(lin_chain_def_t, limit_scale) == 196);
static_assert(offsetof(lin_chain_def_t, radius_scale) == 220);
static_assert(offsetof(lin_chain_def_t, hang_weight) == 244);
static_assert(offsetof(lin_chain_def_t, collider_mask) == 268);
static_assert(offsetof(lin_chain_def_t, one_sided) == 272);
static_assert(offsetof(lin_chain_def_t, reserved) == 276);
static_assert(offsetof(lin_chain_def_t, leg) == 280);
static_assert(offsetof(lin_chain_def_t, leg_follow) == 288);
static_assert(offsetof(lin_chain_def_t, blend) == 292);

static_assert(sizeof(lin_chain_collider_t) == 64);
static_assert(offsetof(lin_chain_collider_t, bone_b) == 8);
static_assert(offsetof(lin_chain_collider_t, radius_a) == 16);
static_assert(offsetof(lin_chain_collider_t, radius_b) == 20);
static_assert(offsetof(lin_chain_collider_t, offset_a) == 24);
static_assert(offsetof(lin_chain_collider_t, offset_b) == 36);
static_assert(offsetof(lin_chain_collider_t, surface_priority) == 48);
static_assert(offsetof(lin_chain_collider_t, surface_radius_a) == 52);
static_assert(offsetof(lin_chain_collider_t, surface_radius_b) == 56);
static_assert(offsetof(lin_chain_collider_t, reserved) == 60);

static_assert(sizeof(lin_chain_link_t) == 12);
static_assert(offsetof(lin_chain_link_t, chain_b) == 4);
static_assert(offsetof(lin_chain_link_t, stiffness) == 8);

static_assert(sizeof(lin_chain_params_t) == 32);
static_assert(offsetof(lin_chain_params_t, max_substeps) == 4);
static_assert(offsetof(lin_chain_params_t, speed_limit) == 8);
static_assert(offsetof(lin_chain_params_t, teleport_distance) == 12);
static_assert(offsetof(lin_chain_params_t, teleport_turn) == 16);
static_assert(offsetof(lin_chain_params_t, warm_up) == 20);
static_assert(offsetof(lin_chain_params_t, ground) == 24);
static_assert(offsetof(lin_chain_params_t, push_rate) == 28);

static_assert(sizeof(lin_chain_surface_t) == 48);
static_assert(offsetof(lin_chain_surface_t, vertex_count) == 8);
static_assert(offsetof(lin_chain_surface_t, iterations) == 12);
static_assert(offsetof(lin_chain_surface_t, thickness) == 16);
static_assert(offsetof(lin_chain_surface_t, max_displacement) == 20);
static_assert(offsetof(lin_chain_surface_t, max_stretch) == 24);
static_assert(offsetof(lin_chain_surface_t, decay_rate) == 28);
static_assert(offsetof(lin_chain_surface_t, triangles) == 32);
static_assert(offsetof(lin_chain_surface_t, triangle_count) == 40);
static_assert(offsetof(lin_chain_surface_t, feedback) == 44);

static_assert(sizeof(lin_chain_surface_vertex_t) == 128);
static_assert(offsetof(lin_chain_surface_vertex_t, normal) == 12);
static_assert(offsetof(lin_chain_surface_vertex_t, bones) == 24);
static_assert(offsetof(lin_chain_surface_vertex_t, weights) == 56);
static_assert(offsetof(lin_chain_surface_vertex_t, collider_mask) == 72);
static_assert(offsetof(lin_chain_surface_vertex_t, has_bind_points) == 76);
static_assert(offsetof(lin_chain_surface_vertex_t, bind_points) == 80);

static_assert(sizeof(lin_chain_preset_t) == 16064);
static_assert(offsetof(lin_chain_preset_t, chain_count) == 8);
static_assert(offsetof(lin_chain_preset_t, collider_count) == 12);
static_assert(offsetof(lin_chain_preset_t, link_count) == 16);
static_assert(offsetof(lin_chain_preset_t, reserved) == 20);
static_assert(offsetof(lin_chain_preset_t, chains) == 24);
static_assert(offsetof(lin_chain_preset_t, colliders) == 14232);
static_assert(offsetof(lin_chain_preset_t, links) == 15256);
static_assert(offsetof(lin_chain_preset_t, params) == 16024);
static_assert(offsetof(lin_chain_preset_t, surface) == 16056);

static_assert(sizeof(lin_chain_registry_entry_t) == 16);

// The state's fields follow each other without gaps; only the tail pads to 8.
#define LIN_CHAINS_FOLLOWS(a, b)                                      \
    static_assert(offsetof(lin_chains_state_t, b) ==                  \
                  offsetof(lin_chains_state_t, a) + sizeof(((lin_chains_state_t*)0)->a))
LIN_CHAINS_FOLLOWS(preset, bound);
LIN_CHAINS_FOLLOWS(bound, chain_count);
LIN_CHAINS_FOLLOWS(chain_count, parent_joint);
LIN_CHAINS_FOLLOWS(parent_joint, joint_count);
LIN_CHAINS_FOLLOWS(joint_count, leg_joint);
LIN_CHAINS_FOLLOWS(leg_joint, chain_joints);
LIN_CHAINS_FOLLOWS(chain_joints, collider_joints);
LIN_CHAINS_FOLLOWS(collider_joints, tip_offset);
LIN_CHAINS_FOLLOWS(tip_offset, axis_in_parent);
LIN_CHAINS_FOLLOWS(axis_in_parent, down_in_parent);
LIN_CHAINS_FOLLOWS(down_in_parent, leg_relation);
LIN_CHAINS_FOLLOWS(leg_relation, collider_offsets);
LIN_CHAINS_FOLLOWS(collider_offsets, rest_lengths);
LIN_CHAINS_FOLLOWS(rest_lengths, offset);
LIN_CHAINS_FOLLOWS(offset, prev_offset);
LIN_CHAINS_FOLLOWS(prev_offset, velocity);
LIN_CHAINS_FOLLOWS(velocity, prev_body_velocity);
LIN_CHAINS_FOLLOWS(prev_body_velocity, target_velocity);
LIN_CHAINS_FOLLOWS(target_velocity, prev_targets);
LIN_CHAINS_FOLLOWS(prev_targets, prev_hang_targets);
LIN_CHAINS_FOLLOWS(prev_hang_targets, prev_collider_ends);
LIN_CHAINS_FOLLOWS(prev_collider_ends, prev_substep_targets);
LIN_CHAINS_FOLLOWS(prev_substep_targets, root);
LIN_CHAINS_FOLLOWS(root, root_velocity);
LIN_CHAINS_FOLLOWS(root_velocity, lagged_root_velocity);
LIN_CHAINS_FOLLOWS(lagged_root_velocity, yaw);
LIN_CHAINS_FOLLOWS(yaw, yaw_rate);
LIN_CHAINS_FOLLOWS(yaw_rate, lagged_yaw_rate);
LIN_CHAINS_FOLLOWS(lagged_yaw_rate, accumulator);
LIN_CHAINS_FOLLOWS(accumulator, warm_up);
LIN_CHAINS_FOLLOWS(warm_up, primed);
LIN_CHAINS_FOLLOWS(primed, ground_on);
LIN_CHAINS_FOLLOWS(ground_on, ground_height);
LIN_CHAINS_FOLLOWS(ground_height, output);
LIN_CHAINS_FOLLOWS(output, displacements);
LIN_CHAINS_FOLLOWS(displacements, surface_vertex_count);
LIN_CHAINS_FOLLOWS(surface_vertex_count, influence_joint);
LIN_CHAINS_FOLLOWS(influence_joint, influence_chain);
LIN_CHAINS_FOLLOWS(influence_chain, influence_slot);
LIN_CHAINS_FOLLOWS(influence_slot, influence_point);
LIN_CHAINS_FOLLOWS(influence_point, influence_tangent);
LIN_CHAINS_FOLLOWS(influence_tangent, influence_bitangent);
LIN_CHAINS_FOLLOWS(influence_bitangent, triangle_rest);
LIN_CHAINS_FOLLOWS(triangle_rest, joint_accumulators);
LIN_CHAINS_FOLLOWS(joint_accumulators, displaced_surface);
LIN_CHAINS_FOLLOWS(displaced_surface, surface_normals);
LIN_CHAINS_FOLLOWS(surface_normals, prev_surface_collider_ends);
LIN_CHAINS_FOLLOWS(prev_surface_collider_ends, surface_counter);
LIN_CHAINS_FOLLOWS(surface_counter, surface_invalid);
LIN_CHAINS_FOLLOWS(surface_invalid, surface_vertices);
LIN_CHAINS_FOLLOWS(surface_vertices, surface_deep_vertices);
LIN_CHAINS_FOLLOWS(surface_deep_vertices, surface_limited_joints);
LIN_CHAINS_FOLLOWS(surface_limited_joints, surface_deepest);
LIN_CHAINS_FOLLOWS(surface_deepest, surface_longest);
LIN_CHAINS_FOLLOWS(surface_longest, surface_stretch);
LIN_CHAINS_FOLLOWS(surface_stretch, skinned_surface);
LIN_CHAINS_FOLLOWS(skinned_surface, skinned_normals);
LIN_CHAINS_FOLLOWS(skinned_normals, mobility);
#undef LIN_CHAINS_FOLLOWS
static_assert(offsetof(lin_chains_state_t, mobility) + sizeof(float) * 4096 == 1089516);
static_assert(sizeof(lin_chains_state_t) == 1089520);
