// The reference shading of lit_static.frag and lit.frag: the full shadow filter and one program for
// every surface kind; pictures of it check the cheaper defaults.
#define LIGHTING_REFERENCE
#include "surface.glsl"

void main() {
    frag_color = shade(v_colour.rgb);
}
