// The unit quad (-0.5..0.5) stretched over the whole screen.
layout(location = 0) in vec3 a_position;

void main() {
    gl_Position = vec4(a_position.xy * 2.0, 0.0, 1.0);
}
