// The frame block in the world and bloom passes; a cascade's view-projection in the shadow passes.
layout(std140) uniform Globals {
    mat4 u_view_proj;
    mat4 u_view;
    mat4 u_proj;
    vec4 u_eye;       // xyz
    vec4 u_time;      // x seconds
    vec4 u_viewport;  // width, height, 1/width, 1/height
    vec4 u_near_far;  // near, far
};
