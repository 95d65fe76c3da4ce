// Static casters into a cascade tile; Globals holds the cascade's view-projection.
#include "globals.glsl"
#include "instance_static.glsl"

layout(location = 0) in vec3 a_position;

void main() {
    gl_Position = u_view_proj * vec4(instance_point(a_position), 1.0);
}
