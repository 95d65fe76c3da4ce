precision mediump float;
// One direction of a separable Gaussian: the centre tap plus w symmetric pairs.
uniform sampler2D u_source;
layout(std140) uniform Draw {
    vec4 u_direction;
    ivec4 u_radius;
    vec4 u_kernel[5];
};
in vec2 v_uv;
out vec4 o_color;
void main() {
    vec2 texel = 1.0 / vec2(textureSize(u_source, 0));
    vec2 stp = u_direction.xy * texel;
    vec4 color = texture(u_source, v_uv) * u_kernel[0].x;
    for (int i = 1; i <= 16; i++) {
        if (i > u_radius.x) break;
        float k = u_kernel[i / 4][i % 4];
        color += (texture(u_source, v_uv - float(i) * stp) + texture(u_source, v_uv + float(i) * stp)) * k;
    }
    o_color = color;
}
