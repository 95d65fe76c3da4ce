// Outline hull of a static draw.
#include "globals.glsl"
#include "instance_static.glsl"
#include "outline_common.glsl"

layout(location = 0) in vec3 a_position;
layout(location = 1) in vec4 a_normal;

void main() {
    gl_Position = outline_position(instance_point(a_position), normalize(instance_vector(a_normal.xyz)), i_bytes.y);
}
