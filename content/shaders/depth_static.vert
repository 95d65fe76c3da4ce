// Depth prepass of the opaque static meshes: the same invariant position as lit_static.vert.
#include "globals.glsl"
#include "instance_static.glsl"

layout(location = 0) in vec3 a_position;

invariant gl_Position;

void main() {
    vec3 world = instance_point(a_position);
    gl_Position = u_view_proj * vec4(world, 1.0);
}
