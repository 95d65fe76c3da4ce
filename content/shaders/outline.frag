// The outline colour; the gold line breathes with the scene's pulse.
#include "globals.glsl"
#include "scene.glsl"

layout(std140) uniform Material {
    vec4 m_outline;
};

in float v_strength;

out vec4 frag_color;

void main() {
    float bright = m_outline.r > 0.5 ? 0.85 + 0.3 * s_warm.w : 1.0;
    frag_color = vec4(sqrt(m_outline.rgb * bright), 1.0);
}
