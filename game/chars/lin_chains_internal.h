#pragma once
// Hooks between the chain step and the body-surface stage.
#include "game/chars/lin_chains.h"

// Binds the preset's body surface into the state. Returns 0 when the surface
// is absent or accepted, 1 when it was rejected (the surface then stays off).
int32_t lin_chains_surface_bind(lin_chains_state_t* state, const float* bind_matrices, int32_t joint_count);

// Runs after the output stage of every step that passed its input checks.
// root_frame is the step's orthonormal root rotation (row-major 3x3).
void lin_chains_surface_stage(lin_chains_state_t* state, const float* matrices, int32_t joint_count, float dt,
                              const float* root_frame, const float* root_translation,
                              const lin_chains_group_weights* weights);
