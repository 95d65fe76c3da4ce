// Static meshes in the world and bloom passes. The position maths is the depth prepass's own
// (depth_static.vert), and both are invariant, so the opaque pass meets the prepass depths.
#include "globals.glsl"
#include "instance_static.glsl"

layout(location = 0) in vec3 a_position;
layout(location = 1) in vec4 a_normal;
layout(location = 2) in vec4 a_colour;

invariant gl_Position;

out vec3 v_world;
out vec3 v_normal;
out vec4 v_colour;
flat out vec4 v_bytes;  // per instance: nothing to interpolate
out vec2 v_uv;

void main() {
    vec3 world = instance_point(a_position);
    gl_Position = u_view_proj * vec4(world, 1.0);
    v_world = world;
    v_normal = instance_vector(a_normal.xyz);
    // Vertex alpha is baked ambient occlusion (or the glass opacity); the tint's alpha scales it.
    v_colour = vec4(a_colour.rgb * i_tint.rgb, a_colour.a * i_tint.a);
    v_bytes = i_bytes;
    // Openings (the level's glass among them) are quads of four vertices in patch order: their
    // corner tells the glass where its edges are.
    v_uv = i_bytes.w > 0.5 ? vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1)) : vec2(0.0);
}
