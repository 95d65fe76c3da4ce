// The unit quad (-0.5..0.5) stretched over the whole screen; uv runs 0..1 across it.
layout(location = 0) in vec3 a_position;

out vec2 v_uv;

void main() {
    v_uv = a_position.xy + 0.5;
    gl_Position = vec4(a_position.xy * 2.0, 0.0, 1.0);
}
