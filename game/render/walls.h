#pragma once
// Wall geometry with its openings: faces, end faces, lintels, sills, door and gate frames, glass
// partitions, windows, skirting, wainscot and rail, accent stripes, colour bands and gate marks.
#include "game/render/meshbuild.h"

enum { LEVELGEO_PANE_LIGHT, LEVELGEO_PANE_FRAMED_DARK, LEVELGEO_PANE_WINDOW };

// Pane style by kind; the framed dark post depth follows the wall's thickness.
levelgeo_pane_style_t levelgeo_pane_style(int32_t style, float wall_thickness);
// Adds wall `wall` of the builder's scene to groups 3 (faces), 5 (boxes), 7 (gate marks) and 8 (glass).
void levelgeo_build_wall(levelgeo_builder_t* ctx, uint32_t wall);
