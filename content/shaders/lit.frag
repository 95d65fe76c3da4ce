// Untextured character parts.
#define SURFACE_ACTOR
#include "surface.glsl"

void main() {
    frag_color = shade(v_colour.rgb);
}
