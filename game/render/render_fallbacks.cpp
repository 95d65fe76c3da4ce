// Empty stand-in for what the fixture module defines, overridden by its own definition when it
// is linked: there are no unit meshes to free.
#include "game/render/levelmesh.h"

__attribute__((weak)) void levelgeo_free_unit_meshes(void) {}
