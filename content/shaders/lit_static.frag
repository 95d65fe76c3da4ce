// Lit level surfaces, props and glass.
#define SURFACE_STATIC
#include "surface.glsl"

void main() {
    frag_color = shade(v_colour.rgb);
}
