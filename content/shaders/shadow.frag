// Depth only: the shadow atlases and the depth prepass. The colour written in the prepass is
// always covered by the opaque pass that follows.
out vec4 frag_color;

void main() {
    frag_color = vec4(0.0, 0.0, 0.0, 1.0);
}
