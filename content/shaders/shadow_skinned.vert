// Skinned casters into the actor atlas; Globals holds the cascade's view-projection.
#include "globals.glsl"
#include "instance_skinned.glsl"

layout(location = 0) in vec3 a_position;

void main() {
    vec3 model = (skin_matrix() * vec4(a_position, 1.0)).xyz;
    gl_Position = u_view_proj * vec4(instance_point(model), 1.0);
}
