// Adds the blurred bloom over the frame: colour (ONE, ONE), destination alpha kept.
layout(std140) uniform Material {
    vec4 m_bloom;  // strength
};

uniform sampler2D u_bloom;

in vec2 v_uv;

out vec4 frag_color;

void main() {
    // A soft glow, not a wash: at full strength the halo of a ceiling panel over a face or a wall
    // under it would clip them to white.
    frag_color = vec4(texture(u_bloom, v_uv).rgb * (m_bloom.x * 0.5), 0.0);
}
