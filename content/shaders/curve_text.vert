// Glyph quads for curve-drawn text. The row and band count arrive as the raw bits of
// two floats and are reinterpreted, so they survive any value without rounding.
precision highp float;

layout(std140) uniform Globals {
    mat4 u_matrix;
    mat4 u_identity;
    mat4 u_matrix_again;
    vec4 u_reserved[2];
    vec4 u_viewport;  // width, height, 1 / width, 1 / height
    vec4 u_near_far;
};

layout(location = 0) in vec3 a_position;
layout(location = 1) in vec2 a_glyph;
layout(location = 2) in vec2 a_band_bits;
layout(location = 3) in vec4 a_box;
layout(location = 4) in vec4 a_color;

out vec2 v_glyph;
flat out uint v_row;
flat out uint v_bands;
flat out vec4 v_box;
out vec4 v_color;

void main() {
    gl_Position = u_matrix * vec4(a_position, 1.0);
    v_glyph = a_glyph;
    v_row = floatBitsToUint(a_band_bits.x);
    v_bands = floatBitsToUint(a_band_bits.y);
    v_box = a_box;
    v_color = a_color;
}
