#pragma once
// A busy floor view for the renderer over the recording backend (record off): the level's
// eleven group meshes, about two thousand props of sixty meshes, 65 characters and 600 fx
// quads, the size of the second floor's worst view. Shared by the allocation test and the
// benchmark.
#include <cstdint>

struct render_workload_t {
    uint32_t static_draws;
    uint32_t skinned_draws;
    uint32_t fx_quads;
};

// Starts the graphics layer on the recording backend, the resource and material modules and
// the renderer, links every program and registers the meshes and character models.
void render_workload_init(void);
void render_workload_shutdown(void);
// One whole graphics frame: begin scene, the submissions, end scene, end pass.
void render_workload_frame(uint32_t frame, const render_workload_t* load);
// The second floor's worst view.
render_workload_t render_workload_floor2(void);
