// Lit character parts with an albedo texture (skin and the NPC bodies).
#define SURFACE_ACTOR
#include "surface.glsl"

uniform sampler2D u_albedo;

void main() {
    vec4 t = texture(u_albedo, v_uv);
    frag_color = shade(v_colour.rgb * t.rgb);
}
