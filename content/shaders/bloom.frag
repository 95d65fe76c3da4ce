// The bloom source at quarter size: only what shines. Everything else writes black, so
// emitters behind walls stay hidden.
#include "globals.glsl"
#include "material.glsl"

in vec3 v_world;
in vec3 v_normal;
in vec4 v_colour;
flat in vec4 v_bytes;
in vec2 v_uv;

out vec4 frag_color;

void main() {
    float code = m_surface.x;
    bool actor = code > 10.5;
    // The sky surround around the floor is lit by nothing and lights nothing: in the bloom it
    // would wash every window out to white.
    bool sky = abs(code - 10.0) < 0.5;
    float self_light = actor ? m_surface.w : (sky ? 0.0 : m_surface.z);
    vec3 albedo = v_colour.rgb * m_tint.rgb;
    // The glow byte (what can be looted) only tints the halo: at full weight it washed the box
    // itself out to white once the blurred halo was added back over it.
    vec3 c = albedo * (self_light * 0.6 + v_bytes.x * 4.0 + v_bytes.z * 0.3);
    c = c / (1.0 + 0.18 * c);
    frag_color = vec4(sqrt(max(c, vec3(0.0))), 1.0);
}
