// Outline hull of a character.
#include "globals.glsl"
#include "instance_skinned.glsl"
#include "outline_common.glsl"

layout(location = 0) in vec3 a_position;
layout(location = 1) in vec4 a_normal;

void main() {
    mat4 skin = skin_matrix();
    vec3 world = instance_point((skin * vec4(a_position, 1.0)).xyz);
    vec3 n = normalize(instance_vector(mat3(skin) * a_normal.xyz));
    gl_Position = outline_position(world, n, i_bytes.y);
}
