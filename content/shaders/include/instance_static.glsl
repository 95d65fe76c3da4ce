// Per-instance data of static draws: the three rows of the world transform, tint, and
// (emission, outline, glow, flag) bytes.
layout(location = 8) in vec4 i_row0;
layout(location = 9) in vec4 i_row1;
layout(location = 10) in vec4 i_row2;
layout(location = 11) in vec4 i_tint;
layout(location = 14) in vec4 i_bytes;

vec3 instance_point(vec3 p) {
    vec4 h = vec4(p, 1.0);
    return vec3(dot(i_row0, h), dot(i_row1, h), dot(i_row2, h));
}

vec3 instance_vector(vec3 v) {
    return vec3(dot(i_row0.xyz, v), dot(i_row1.xyz, v), dot(i_row2.xyz, v));
}
