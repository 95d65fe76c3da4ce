// The fx modes, drawn from the quad's coordinates alone; output premultiplied.
#define LIGHTING_ZONE_BAKE
#include "globals.glsl"
#include "scene.glsl"
#include "lighting.glsl"

in vec2 v_uv;
in vec4 v_colour;
flat in float v_mode;
in vec2 v_params;
in vec3 v_world;

out vec4 frag_color;

float heart(vec2 p) {
    p.y = -p.y * 1.1 + 0.25;
    p.x = abs(p.x);
    float a = atan(p.x, p.y) / 3.14159265;
    float r = length(p);
    float h = abs(a);
    float d = (13.0 * h - 22.0 * h * h + 10.0 * h * h * h) / (6.0 - 5.0 * h);
    return smoothstep(-0.06, 0.06, 0.62 * d - r);
}

void main() {
    float r = length(v_uv);
    float mode = v_mode;
    float a = v_params.x, b = v_params.y;
    vec3 rgb = v_colour.rgb;
    float alpha = v_colour.a;
    float shape = 0.0;
    if (mode == 0.0) {  // dust: soft puff, lit by the zone light and darkened in shadow
        shape = (1.0 - smoothstep(0.2, 1.0, r)) * 0.8;
        zone_light_t z = zone_light(v_world);
        rgb *= z.sky + z.key * (0.3 + 0.5 * sun_shadow(v_world, vec3(0.0, 1.0, 0.0), false));
    } else if (mode == 1.0) {  // cardboard chip: a small hard square
        vec2 q = abs(v_uv);
        shape = 1.0 - smoothstep(0.7, 0.8, max(q.x, q.y * 1.4));
    } else if (mode == 2.0) {  // spark: hot core and a four-point star
        vec2 q = abs(v_uv);
        float star = max(1.0 - smoothstep(0.0, 0.12, q.x * (0.3 + q.y)), 1.0 - smoothstep(0.0, 0.12, q.y * (0.3 + q.x)));
        shape = max(1.0 - smoothstep(0.0, 0.45, r), star) * (1.0 - smoothstep(0.8, 1.0, r));
        rgb = mix(rgb, vec3(1.0), (1.0 - smoothstep(0.0, 0.25, r)) * 0.7);
    } else if (mode == 3.0) {  // heart mote
        shape = heart(v_uv * 1.1);
    } else if (mode == 5.0) {  // ground decal or floor glow: soft disc with a brighter ring
        float disc = 1.0 - smoothstep(0.55, 1.0, r);
        float ring = exp(-pow((r - 0.82) * 9.0, 2.0)) * (0.5 + b);
        shape = (disc * 0.55 + ring) * a;
    } else if (mode == 6.0) {  // contact shadow: a soft rectangle, b = inner ratio
        vec2 q = abs(v_uv);
        float inner = clamp(b, 0.0, 0.98);
        float dx = smoothstep(1.0, inner, q.x), dz = smoothstep(1.0, inner, q.y);
        shape = dx * dz;
    } else if (mode == 8.0) {  // marker beam: fades toward the floor and the edges, breathing
        float along = 0.5 - 0.5 * v_uv.y;
        float breathe = 0.765 + 0.085 * sin(u_time.x * 1.6);
        shape = (1.0 - smoothstep(0.2, 1.0, abs(v_uv.x))) * (1.0 - along * 0.8) * breathe;
    } else if (mode == 9.0) {  // blob shadow
        shape = 1.0 - smoothstep(0.0, 1.0, r);
        shape *= shape;
    } else {
        shape = 1.0 - smoothstep(0.5, 1.0, r);
    }
    float out_a = clamp(alpha * shape, 0.0, 1.0);
    frag_color = vec4(rgb * out_a, out_a);
}
