// Per-instance data of skinned draws and the skinning palette: joint j of a draw is three
// texels (x + 3j, y) .. (x + 3j + 2, y), the rows of its 3x4 matrix.
layout(location = 8) in vec4 i_row0;
layout(location = 9) in vec4 i_row1;
layout(location = 10) in vec4 i_row2;
layout(location = 12) in vec4 i_palette;
layout(location = 13) in float i_palette_value;
layout(location = 11) in vec4 i_tint;
layout(location = 14) in vec4 i_bytes;

layout(location = 4) in vec4 a_joints;
layout(location = 5) in vec4 a_weights;

uniform sampler2D u_skin_matrices;

mat4 joint_matrix(float joint) {
    ivec2 at = ivec2(int(i_palette.x) + 3 * int(joint + 0.5), int(i_palette.y));
    vec4 r0 = texelFetch(u_skin_matrices, at, 0);
    vec4 r1 = texelFetch(u_skin_matrices, at + ivec2(1, 0), 0);
    vec4 r2 = texelFetch(u_skin_matrices, at + ivec2(2, 0), 0);
    // Rows in, columns out.
    return mat4(vec4(r0.x, r1.x, r2.x, 0.0), vec4(r0.y, r1.y, r2.y, 0.0), vec4(r0.z, r1.z, r2.z, 0.0),
                vec4(r0.w, r1.w, r2.w, 1.0));
}

mat4 skin_matrix() {
    float total = dot(a_weights, vec4(1.0));
    vec4 w = total > 0.0001 ? a_weights / total : vec4(1.0, 0.0, 0.0, 0.0);
    return joint_matrix(a_joints.x) * w.x + joint_matrix(a_joints.y) * w.y + joint_matrix(a_joints.z) * w.z +
           joint_matrix(a_joints.w) * w.w;
}

vec3 instance_point(vec3 p) {
    vec4 h = vec4(p, 1.0);
    return vec3(dot(i_row0, h), dot(i_row1, h), dot(i_row2, h));
}

vec3 instance_vector(vec3 v) {
    return vec3(dot(i_row0.xyz, v), dot(i_row1.xyz, v), dot(i_row2.xyz, v));
}
