#pragma once
// Hooks between the chain step and the body-surface stage, and the surface
// solver's pieces (kept separate so each can be checked on its own).
#include "game/chars/lin_chains.h"
#include "game/chars/lin_chains_math.h"

// Binds the preset's body surface into the state. Returns 0 when the surface
// is absent or accepted, 1 when it was rejected (the surface then stays off).
int32_t lin_chains_surface_bind(lin_chains_state_t* state, lin_chains_resolve_fn resolve, void* user,
                                const float* bind_matrices, int32_t joint_count);

// Runs after the output stage of every step that passed its input checks.
// root_frame is the step's orthonormal root rotation (row-major 3x3, columns
// the model's axes in world space); collider_ends holds 16 x 2 model-space
// points, valid for the slots whose joint A resolved.
void lin_chains_surface_stage(lin_chains_state_t* state, const float* matrices, int32_t joint_count, float dt,
                              const float* root_frame, const float* root_translation, const float* collider_ends,
                              const lin_chains_group_weights* weights);

// A collider as the surface sees it during one stage (model space).
struct lin_chains_surface_collider_t {
    lin_chains_math::v3 a, ab;        // end A and the vector to end B
    float inv_length2;                // 0 for a sphere
    float radius;                     // at end A, thickness included
    float slope;                      // radius change from end A to end B
    lin_chains_math::v3 box_min, box_max;  // margin included
    int32_t flagged;                  // surface priority
    int32_t present;                  // joint A resolved
    lin_chains_math::v3 prev_a, prev_ab;  // the same segment at the latest stage
    float prev_inv_length2;
};

// A vertex's influences on chain joints past the root: the only ones a
// displacement moves (a chain's first joint never moves).
struct lin_chains_surface_mover_t {
    uint16_t joint[LIN_CHAINS_MAX_INFLUENCES];  // chain x 6 + slot
    float weight[LIN_CHAINS_MAX_INFLUENCES];
    int32_t count;
};

// Where a vertex stands against the colliders tested so far, in slot order.
struct lin_chains_surface_contact_t {
    float best;
    lin_chains_math::v3 push;
    int32_t flagged_hit;
};

// Moving triangles per fold-scan block, blocks, and the most joints one block's corners follow.
constexpr int32_t k_fold_block = 32;
constexpr int32_t k_fold_block_keys = 32;
constexpr int32_t k_fold_listing_scan = 8;  // the first scan that measures blocks
// Iterations a stage may have and still go without the fold blocks, the groups of four and the
// widest registers, which pay back only over many passes.
constexpr int32_t k_fold_short_stage = 16;
enum { LIN_CHAINS_FOLD_BLOCKS = LIN_CHAINS_MAX_SURFACE_TRIANGLES / k_fold_block };

// Vertices displaced four at a time, and the most joints one group may follow.
constexpr int32_t k_group_keys = 8;
constexpr int32_t k_grouping_pass = 8;  // the displacement pass that lists the groups
enum { LIN_CHAINS_DISPLACE_GROUPS = LIN_CHAINS_MAX_SURFACE_VERTICES / 4 };

// Everything one surface stage works on besides the state's own arrays.
struct lin_chains_surface_ctx_t {
    lin_chains_state_t* state;
    const lin_chain_surface_t* surface;
    lin_chains_math::m3 root;         // the step's root frame
    lin_chains_math::v3 up;           // world up in model space
    float ground_offset;              // ground + thickness - root height, along up
    int32_t ground;                   // preset's ground flag
    int32_t collider_count;
    uint32_t present_mask;            // bit i: collider slot i is present
    lin_chains_surface_collider_t colliders[LIN_CHAINS_MAX_COLLIDERS];
    float weight[LIN_CHAINS_MAX_CHAINS];  // chain weights of this step
    lin_chains_math::v3 D[LIN_CHAINS_MAX_CHAINS][LIN_CHAINS_MAX_JOINTS];  // joint displacements
    lin_chains_surface_mover_t movers[LIN_CHAINS_MAX_SURFACE_VERTICES];
    // Each mover's share of its vertex's push: weight x chain weight / mobility, taken once the
    // surface is skinned.
    float mover_share[LIN_CHAINS_MAX_SURFACE_VERTICES][LIN_CHAINS_MAX_INFLUENCES];
    // The vertices each displaced joint carries (joint key = chain x 6 + slot), once listed.
    uint8_t carried_ready;
    uint16_t carried_first[LIN_CHAINS_MAX_CHAINS * LIN_CHAINS_MAX_JOINTS + 1];
    uint16_t carried[LIN_CHAINS_MAX_SURFACE_VERTICES * LIN_CHAINS_MAX_INFLUENCES];

    // Batched passes. Displaced positions and skinned normals kept in columns
    // so one collider is tested against several vertices at once; colliders a
    // vertex is tested against (0 when it does not move); the vertex's contact,
    // in columns too (deepest depth, push, all bits set once a flagged collider hit).
    float px[LIN_CHAINS_MAX_SURFACE_VERTICES], py[LIN_CHAINS_MAX_SURFACE_VERTICES], pz[LIN_CHAINS_MAX_SURFACE_VERTICES];
    float nx[LIN_CHAINS_MAX_SURFACE_VERTICES], ny[LIN_CHAINS_MAX_SURFACE_VERTICES], nz[LIN_CHAINS_MAX_SURFACE_VERTICES];
    uint32_t test_mask[LIN_CHAINS_MAX_SURFACE_VERTICES];
    uint32_t tested_mask;  // every collider some vertex tests
    float lowest;          // the lowest skinned vertex along world up
    uint8_t moving[LIN_CHAINS_MAX_SURFACE_VERTICES];
    float contact_best[LIN_CHAINS_MAX_SURFACE_VERTICES];
    float contact_x[LIN_CHAINS_MAX_SURFACE_VERTICES], contact_y[LIN_CHAINS_MAX_SURFACE_VERTICES],
        contact_z[LIN_CHAINS_MAX_SURFACE_VERTICES];
    uint32_t contact_flagged[LIN_CHAINS_MAX_SURFACE_VERTICES];
    // The collider pass's broad phase: per collider, the vertices it tests whose skinned position
    // lies within candidate_reach of its box. While no vertex can have been displaced further, the
    // pass looks at these alone.
    uint8_t candidates_ready;
    float mover_weight;      // the largest sum of one vertex's mover weights
    float candidate_reach;
    int32_t candidate_count[LIN_CHAINS_MAX_COLLIDERS];
    uint16_t candidates[LIN_CHAINS_MAX_COLLIDERS][LIN_CHAINS_MAX_SURFACE_VERTICES];
    // Displaced positions reused across the triangles of one pass until a
    // joint that carries the vertex moves, and by the next collider pass while
    // the displacements are still those they were taken at (D_displaced).
    lin_chains_math::v3 displaced[LIN_CHAINS_MAX_SURFACE_VERTICES + 1];  // one spare: read four floats at a time
    uint8_t stale[LIN_CHAINS_MAX_SURFACE_VERTICES];
    uint8_t displaced_ready;
    lin_chains_math::v3 D_displaced[LIN_CHAINS_MAX_CHAINS][LIN_CHAINS_MAX_JOINTS];

    // Each triangle's unit normal (from its corners' skinned normals, fixed for the stage) and its
    // area floor, taken at the stage's first triangle pass.
    uint8_t triangles_prepared;
    uint8_t tri_degenerate[LIN_CHAINS_MAX_SURFACE_TRIANGLES];  // no normal, or no area in the skinned pose
    // The triangles with a normal and a corner some displacement moves, in order; the others keep
    // their skinned area through the stage: of those, how many are degenerate or folded.
    uint16_t moving_tris[LIN_CHAINS_MAX_SURFACE_TRIANGLES];
    int32_t moving_tri_count;
    int32_t degenerate_tris, fixed_folded_tris;
    lin_chains_math::v3 tri_normal[LIN_CHAINS_MAX_SURFACE_TRIANGLES + 1];  // the same spare
    float tri_floor[LIN_CHAINS_MAX_SURFACE_TRIANGLES];
    // The fold scan measures moving triangles in blocks, each block again only once the joints that
    // move its corners have changed by as much as its nearest triangle to folding allows since it
    // was last measured.
    float skinned_extent;  // the largest coordinate of a skinned vertex, for rounding margins
    int32_t fold_scans;    // this stage's
    // The joints that move a block's corners, each with the largest difference of its weights at
    // two corners of one triangle (listed when the block is first measured); a count of -1 when
    // there are too many.
    uint8_t block_listed[LIN_CHAINS_FOLD_BLOCKS];
    int32_t block_key_count[LIN_CHAINS_FOLD_BLOCKS];
    uint16_t block_keys[LIN_CHAINS_FOLD_BLOCKS][k_fold_block_keys];
    float block_spread[LIN_CHAINS_FOLD_BLOCKS][k_fold_block_keys];
    // When a block was measured: its joints' displacements and the largest displaced coordinate
    // then (for rounding margins); how far its edges may change from there.
    uint8_t block_measured[LIN_CHAINS_FOLD_BLOCKS];
    lin_chains_math::v3 block_base[LIN_CHAINS_FOLD_BLOCKS][k_fold_block_keys];
    float block_base_size[LIN_CHAINS_FOLD_BLOCKS];
    float block_reach[LIN_CHAINS_FOLD_BLOCKS];
    // Scratch while listing a group's or a block's joints, and a triangle's; -1 outside.
    int8_t key_slot[LIN_CHAINS_MAX_CHAINS * LIN_CHAINS_MAX_JOINTS];
    int8_t tri_key_slot[LIN_CHAINS_MAX_CHAINS * LIN_CHAINS_MAX_JOINTS];

    // Displacement four vertices at a time: the skinned positions in columns and, per group of four
    // vertices, the joints that move them with each vertex's weight (a count of -1 where the group
    // is displaced a vertex at a time).
    uint8_t groups_ready;
    int32_t displace_passes;  // this stage's, until the groups are listed
    float sx[LIN_CHAINS_MAX_SURFACE_VERTICES], sy[LIN_CHAINS_MAX_SURFACE_VERTICES], sz[LIN_CHAINS_MAX_SURFACE_VERTICES];
    int8_t group_key_count[LIN_CHAINS_DISPLACE_GROUPS];
    uint16_t group_keys[LIN_CHAINS_DISPLACE_GROUPS][k_group_keys];
    float group_weights[LIN_CHAINS_DISPLACE_GROUPS][k_group_keys][4];
    int8_t group_slots[LIN_CHAINS_DISPLACE_GROUPS][4][LIN_CHAINS_MAX_INFLUENCES];  // each mover's joint
    // Pushes four vertices at a time: each group's mover shares by its joints, for the groups from
    // the first up to the first that goes a vertex at a time (none until listed).
    int32_t group_run;
    float group_shares[LIN_CHAINS_DISPLACE_GROUPS][k_group_keys][4];
};

// Fills ctx for one stage from a bound state; the displacements start at zero.
void lin_chains_surface_context(lin_chains_surface_ctx_t* ctx, lin_chains_state_t* state, const float* root_frame,
                                const float* root_translation, const float* collider_ends,
                                const lin_chains_group_weights* weights);
// base plus the weighted displacements of the vertex's chain influences.
lin_chains_math::v3 lin_chains_surface_displace(const lin_chains_surface_ctx_t* ctx, int32_t vertex,
                                                lin_chains_math::v3 base);
// Deepest penetration of the displaced vertex p with skinned normal n (0 when
// none) and the push that resolves it.
float lin_chains_collide_surface_vertex(const lin_chains_surface_ctx_t* ctx, int32_t vertex, lin_chains_math::v3 p,
                                        lin_chains_math::v3 n, lin_chains_math::v3* push);
// Marks which vertices move (mobility at least 1e-6, or every vertex with all
// set) and the colliders each is tested against; run once the stage has
// skinned the surface.
void lin_chains_surface_prepare_batch(lin_chains_surface_ctx_t* ctx, int32_t vertex_count, bool all);
// Lists each collider's candidate vertices for the batched passes that follow, until the next
// prepare; run after lin_chains_surface_prepare_batch.
void lin_chains_surface_list_candidates(lin_chains_surface_ctx_t* ctx, int32_t vertex_count);
// lin_chains_collide_surface_vertex for every moving vertex at its displaced
// position, collider by collider; the results land in ctx->contact_best (the
// depth) and ctx->contact_x, _y, _z (the push).
void lin_chains_collide_surface_batch(lin_chains_surface_ctx_t* ctx, int32_t vertex_count);
// Batched passes on (the default) or the plain vertex-by-vertex ones; both
// give the same results. Set it outside any step.
void lin_chains_surface_set_batched(bool on);
// The register width of the batched collider pass: 16 (where the processor has
// AVX-512, else 8), 8 (where it has AVX2), 4, 1 for one vertex at a time, or 0
// for the widest there is (the default; sixteen lanes only in stages of more
// than 16 iterations). Every width gives the same results bit for bit. A width
// the processor lacks runs narrower: ask lin_chains_surface_has_lanes first.
// Set it outside any step.
void lin_chains_surface_set_lanes(int32_t lanes);
// Whether the processor has the registers for a width of the collider pass (16, 8, 4 or 1).
bool lin_chains_surface_has_lanes(int32_t lanes);
// How often each batched collider pass ran, by register width (index 0: 16 lanes, 1: 8, 2: 4, 3:
// one vertex at a time), and how many vertices met from behind a flagged collider each sent down
// the swept path: the tests read them to know which passes ran; nothing clears them.
struct lin_chains_surface_pass_counts_t {
    uint32_t all_colliders[4];
    uint32_t all_colliders_behind[4];
    uint32_t one_collider[4];
    uint32_t one_collider_behind[4];
};
extern lin_chains_surface_pass_counts_t g_lin_chains_surface_passes;
// Keeps linked chains' displacements together; true when anything changed.
bool lin_chains_solve_links(lin_chains_surface_ctx_t* ctx);
// Pushes folded triangles back toward a positive area; true when anything changed.
bool lin_chains_solve_surface(lin_chains_surface_ctx_t* ctx);
// Degenerate or inverted triangles of the displaced surface; *degenerate tells
// whether any triangle is degenerate in the skinned pose.
int32_t lin_chains_count_inverted(lin_chains_surface_ctx_t* ctx, bool* degenerate);
// Halves all displacements until no triangle is inverted (at most 8 times);
// returns the last count. halvings may be null.
int32_t lin_chains_surface_unfold(lin_chains_surface_ctx_t* ctx, int32_t* halvings);

// The body-surface solver values of a preset's outfit (iterations, thickness,
// limits, decay, feedback) without vertices, or null when it has none.
const lin_chain_surface_t* lin_chain_surface_values(const char* preset_name);
