// Atlas sprites, meshes and nine-slices in the UI pass.
precision highp float;

layout(std140) uniform Globals {
    mat4 u_matrix;
    mat4 u_identity;
    mat4 u_matrix_again;
    vec4 u_reserved[2];
    vec4 u_viewport;
    vec4 u_near_far;
};

layout(location = 0) in vec3 a_position;
layout(location = 2) in vec4 a_color;
layout(location = 3) in vec2 a_uv;

out vec2 v_uv;
out vec4 v_color;

void main() {
    gl_Position = u_matrix * vec4(a_position, 1.0);
    v_uv = a_uv;
    v_color = a_color;
}
