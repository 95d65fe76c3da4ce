// Inverted-hull outlines: the hull is pushed out along the normal by a width in pixels on
// screen, so near and far objects get the same line. Material: colour, width in pixels.
layout(std140) uniform Material {
    vec4 m_outline;
};

out float v_strength;

vec4 outline_position(vec3 world, vec3 world_normal, float strength) {
    vec4 clip = u_view_proj * vec4(world, 1.0);
    vec4 nclip = u_view_proj * vec4(world_normal, 0.0);
    vec2 dir = nclip.xy;
    float len = length(dir);
    dir = len > 1e-6 ? dir / len : vec2(0.0);
    float width = m_outline.w * strength;
    clip.xy += dir * width * 2.0 * u_viewport.zw * clip.w;
    v_strength = strength;
    return clip;
}
