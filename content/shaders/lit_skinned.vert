// Skinned characters in the world and bloom passes.
#define LIGHTING_ZONE_LOOP
#include "globals.glsl"
#include "instance_skinned.glsl"
#include "scene.glsl"
#include "lighting.glsl"

layout(location = 0) in vec3 a_position;
layout(location = 1) in vec4 a_normal;
layout(location = 2) in vec4 a_colour;
layout(location = 3) in vec2 a_uv;

out vec3 v_world;
out vec3 v_normal;
out vec4 v_colour;
flat out vec4 v_bytes;  // per instance: nothing to interpolate
out vec2 v_uv;
// The zone blend at the vertex: it changes over metres, a character spans centimetres of it per
// triangle, and her parts have no texture binding left for the baked blend.
out vec4 v_zone_key;     // key colour, rise
out vec4 v_zone_sky;     // ambient from above, ceiling height
out vec4 v_zone_bounce;  // floor bounce, haze density
out vec3 v_zone_haze;

void main() {
    mat4 skin = skin_matrix();
    vec3 model = (skin * vec4(a_position, 1.0)).xyz;
    vec3 world = instance_point(model);
    gl_Position = u_view_proj * vec4(world, 1.0);
    v_world = world;
    v_normal = instance_vector(mat3(skin) * a_normal.xyz);
    // Character meshes without a colour stream read (0, 0, 0, 1): treat that as white. The stream
    // holds the authored sRGB colours; lighting works in linear colour.
    vec3 c = a_colour.rgb;
    vec3 base = c == vec3(0.0) ? vec3(1.0) : mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(0.04045, c));
    v_colour = vec4(base * i_tint.rgb, 1.0);
    v_bytes = i_bytes;
    v_uv = a_uv;
    zone_light_t z = zone_light(world);
    v_zone_key = vec4(z.key, z.rise);
    v_zone_sky = vec4(z.sky, z.ceiling_height);
    v_zone_bounce = vec4(z.bounce, z.density);
    v_zone_haze = z.haze;
}
