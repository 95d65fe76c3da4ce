// Surface parameters. Level surfaces: (kind, sheen, self light, rim), (tint rgb, opacity).
// Characters: (11 or 12 for skin, sheen, cloth value, accent light), (tint rgb, rim).
layout(std140) uniform Material {
    vec4 m_surface;
    vec4 m_tint;
};
