// Adds the blurred bloom over the frame: colour (ONE, ONE), destination alpha kept.
#include "globals.glsl"

layout(std140) uniform Material {
    vec4 m_bloom;  // strength
};

uniform sampler2D u_bloom;

out vec4 frag_color;

void main() {
    vec2 uv = gl_FragCoord.xy * u_viewport.zw;
    frag_color = vec4(texture(u_bloom, uv).rgb * m_bloom.x, 0.0);
}
