// Body-surface stage of the chain simulation. The surface meshes of the
// outfits are not fitted yet, so no preset carries one; this keeps the stage's
// place in the bind and the step and leaves the surface unbound.
#include <string.h>

#include "game/chars/lin_chains_internal.h"

int32_t lin_chains_surface_bind(lin_chains_state_t* state, const float* bind_matrices, int32_t joint_count) {
    (void)bind_matrices;
    (void)joint_count;
    state->surface_invalid = 0;
    memset(state->triangle_rest, 0, sizeof(state->triangle_rest));
    state->surface_vertex_count = 0;
    return 0;
}

void lin_chains_surface_stage(lin_chains_state_t* state, const float* matrices, int32_t joint_count, float dt,
                              const float* root_frame, const float* root_translation,
                              const lin_chains_group_weights* weights) {
    (void)matrices;
    (void)joint_count;
    (void)dt;
    (void)root_frame;
    (void)root_translation;
    (void)weights;
    state->surface_invalid = 0;
    state->surface_vertices = 0;
    state->surface_deep_vertices = 0;
    state->surface_limited_joints = 0;
    state->surface_deepest = 0.0f;
    state->surface_longest = 0.0f;
    state->surface_stretch = 0.0f;
    if (state->surface_vertex_count <= 0) return;
}
