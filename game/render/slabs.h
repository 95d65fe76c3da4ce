#pragma once
// Floor slabs: a horizontal grid in the slab's material group, the warm light that windows spill
// onto the floor in front of them, and the optional yellow tape border.
#include "game/render/meshbuild.h"

// flip 0: upward floor with spill and tape; non-zero: a downward surface, grid only.
void levelgeo_build_slab(levelgeo_builder_t* ctx, const levelgeo_slab_t* slab, int flip);
// Strength of the window spill at floor point (x, z), 0 to 1; the strongest window wins.
float levelgeo_window_spill(const levelgeo_scene_t* scene, float x, float z);
