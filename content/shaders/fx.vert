// Fx quads from the unit quad: floor-aligned decals and ground shadows (modes 5, 6, 9),
// the marker-lamp beam hanging from the lamp to the floor (8), and camera-facing particles.
#include "globals.glsl"

layout(location = 0) in vec3 a_position;
layout(location = 8) in vec4 i_pos_rot;
layout(location = 9) in vec4 i_size_mode;  // width, height, mode, param a
layout(location = 10) in float i_param_b;
layout(location = 11) in vec4 i_colour;

out vec2 v_uv;  // -1..1 across the quad
out vec4 v_colour;
flat out float v_mode;
out vec2 v_params;
out vec3 v_world;

void main() {
    vec2 corner = a_position.xy;
    float mode = i_size_mode.z;
    float c = cos(i_pos_rot.w), s = sin(i_pos_rot.w);
    vec2 local = corner * i_size_mode.xy;
    vec3 world;
    if (mode == 5.0 || mode == 6.0 || mode == 9.0) {
        vec2 r = vec2(c * local.x - s * local.y, s * local.x + c * local.y);
        world = i_pos_rot.xyz + vec3(r.x, 0.0, r.y);
    } else if (mode == 8.0) {
        // Turns about the vertical to face the camera; the top edge sits at the lamp.
        vec3 to_eye = u_eye.xyz - i_pos_rot.xyz;
        vec2 side = normalize(vec2(to_eye.z, -to_eye.x) + vec2(1e-5, 0.0));
        world = i_pos_rot.xyz + vec3(side.x, 0.0, side.y) * local.x + vec3(0.0, (corner.y - 0.5) * i_size_mode.y, 0.0);
    } else {
        vec3 right = vec3(u_view[0][0], u_view[1][0], u_view[2][0]);
        vec3 up = vec3(u_view[0][1], u_view[1][1], u_view[2][1]);
        vec2 r = vec2(c * local.x - s * local.y, s * local.x + c * local.y);
        world = i_pos_rot.xyz + right * r.x + up * r.y;
    }
    gl_Position = u_view_proj * vec4(world, 1.0);
    v_uv = corner * 2.0;
    v_colour = i_colour;
    v_mode = mode;
    v_params = vec2(i_size_mode.w, i_param_b);
    v_world = world;
}
