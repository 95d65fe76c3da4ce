// The reference shading of lit_tex.frag (see lit_reference.frag).
#define LIGHTING_REFERENCE
#include "surface.glsl"

uniform sampler2D u_albedo;

void main() {
    vec4 t = texture(u_albedo, v_uv);
    frag_color = shade(v_colour.rgb * t.rgb);
}
