// Texture times vertex colour, premultiplied for (ONE, ONE_MINUS_SRC_ALPHA) blending.
// Atlas pages hold straight alpha.
precision mediump float;

uniform sampler2D u_texture;

in vec2 v_uv;
in vec4 v_color;

out vec4 frag_color;

void main() {
    vec4 t = texture(u_texture, v_uv) * v_color;
    frag_color = vec4(t.rgb * t.a, t.a);
}
