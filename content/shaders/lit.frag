// Lit level surfaces, props and untextured character parts.
#include "surface.glsl"

void main() {
    frag_color = shade(v_colour.rgb);
}
