precision highp float;
// One triangle covering the viewport; uv runs 0..1 across the visible part.
layout(location = 0) in vec2 a_position;
layout(location = 3) in vec2 a_uv;
out vec2 v_uv;
void main() {
    v_uv = a_uv;
    gl_Position = vec4(a_position, 0.0, 1.0);
}
