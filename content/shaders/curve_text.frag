// Coverage of a glyph evaluated from its quadratic curves: one ray towards +x through
// the pixel's horizontal band and one towards +y through its vertical band, each
// summing signed crossings with an anti-aliasing ramp one pixel wide. Weight dilates
// the shape; an outline is the dilated shape minus the filled one. Output is premultiplied.
precision highp float;

uniform sampler2D u_curve_texture;

// Per-draw text effects: x weight (pixels of dilation), y outline width (pixels);
// the outline colour is straight alpha.
layout(std140) uniform Draw {
    vec4 u_effects;
    vec4 u_outline_color;
};

in vec2 v_glyph;
flat in uint v_row;
flat in uint v_bands;
flat in vec4 v_box;
in vec4 v_color;

out vec4 frag_color;

// Which of the two roots of a curve cross the ray, from the signs of its three
// control values relative to the ray: bit 0 the first root, bit 1 the second.
uint crossing_code(float y0, float y1, float y2) {
    uint shift = (y0 > 0.0 ? 2u : 0u) + (y1 > 0.0 ? 4u : 0u) + (y2 > 0.0 ? 8u : 0u);
    return (0x2E74u >> shift) & 3u;
}

// The x of both roots where the curve meets y = 0. p0 is relative to the sample; a and b
// come from the stored points, so a straight segment keeps a.y exactly 0. Each root is
// taken in the form that does not cancel, so nearly straight curves stay accurate.
vec2 crossings(vec2 p0, vec2 a, vec2 b) {
    float d = sqrt(max(b.y * b.y - a.y * p0.y, 0.0));
    float t1, t2;
    if (b.y >= 0.0) {
        float q = b.y + d;
        t1 = q != 0.0 ? p0.y / q : 0.0;
        t2 = abs(a.y) > 1e-6 * q ? q / a.y : t1;
    } else {
        float q = b.y - d;
        t2 = p0.y / q;
        t1 = abs(a.y) > -1e-6 * q ? q / a.y : t2;
    }
    return vec2((a.x * t1 - 2.0 * b.x) * t1 + p0.x, (a.x * t2 - 2.0 * b.x) * t2 + p0.x);
}

vec4 fetch(int texel) { return texelFetch(u_curve_texture, ivec2(texel, int(v_row)), 0); }

// Coverage at a sample point (font units) with ppu pixels per font unit.
float coverage(vec2 p, vec2 ppu) {
    int bands = int(v_bands);
    vec2 extent = max(v_box.zw - v_box.xy, vec2(1.0 / 65536.0));
    int hb = clamp(int(floor((p.y - v_box.y) / extent.y * float(bands))), 0, bands - 1);
    int vb = clamp(int(floor((p.x - v_box.x) / extent.x * float(bands))), 0, bands - 1);
    vec4 hh = fetch(hb);
    vec4 vh = fetch(vb);

    float xcov = 0.0, xwgt = 0.0;
    int off = int(hh.x), count = int(hh.y);
    for (int i = 0; i < count; i++) {
        vec4 t0 = fetch(off + 2 * i);
        vec2 t1 = fetch(off + 2 * i + 1).xy;
        vec2 p0 = t0.xy - p, p1 = t0.zw - p, p2 = t1 - p;
        vec2 a = t0.xy - 2.0 * t0.zw + t1, b = t0.xy - t0.zw;
        // Lists run by largest x, descending: once a curve lies wholly left, so do the rest.
        if (max(max(p0.x, p1.x), p2.x) * ppu.x < -0.5) break;
        uint code = crossing_code(p0.y, p1.y, p2.y);
        if (code == 0u) continue;
        vec2 r = crossings(p0, a, b) * ppu.x;
        if ((code & 1u) != 0u) {
            xcov += clamp(r.x + 0.5, 0.0, 1.0);
            xwgt = max(xwgt, clamp(1.0 - abs(r.x) * 2.0, 0.0, 1.0));
        }
        if (code > 1u) {
            xcov -= clamp(r.y + 0.5, 0.0, 1.0);
            xwgt = max(xwgt, clamp(1.0 - abs(r.y) * 2.0, 0.0, 1.0));
        }
    }

    float ycov = 0.0, ywgt = 0.0;
    off = int(vh.z);
    count = int(vh.w);
    for (int i = 0; i < count; i++) {
        vec4 t0 = fetch(off + 2 * i);
        vec2 t1 = fetch(off + 2 * i + 1).xy;
        vec2 p0 = (t0.xy - p).yx, p1 = (t0.zw - p).yx, p2 = (t1 - p).yx;
        vec2 a = (t0.xy - 2.0 * t0.zw + t1).yx, b = (t0.xy - t0.zw).yx;
        if (max(max(p0.x, p1.x), p2.x) * ppu.y < -0.5) break;
        uint code = crossing_code(p0.y, p1.y, p2.y);
        if (code == 0u) continue;
        vec2 r = crossings(p0, a, b) * ppu.y;
        if ((code & 1u) != 0u) {
            ycov += clamp(r.x + 0.5, 0.0, 1.0);
            ywgt = max(ywgt, clamp(1.0 - abs(r.x) * 2.0, 0.0, 1.0));
        }
        if (code > 1u) {
            ycov -= clamp(r.y + 0.5, 0.0, 1.0);
            ywgt = max(ywgt, clamp(1.0 - abs(r.y) * 2.0, 0.0, 1.0));
        }
    }
    float ax = clamp(abs(xcov), 0.0, 1.0), ay = clamp(abs(ycov), 0.0, 1.0);
    float blended = (ax * xwgt + ay * ywgt) / max(xwgt + ywgt, 1.0 / 65536.0);
    return clamp(max(blended, min(ax, ay)), 0.0, 1.0);
}

// Coverage of the shape grown by r pixels: the largest coverage over a ring of samples.
float grown(vec2 p, vec2 ppu, float r) {
    float c = coverage(p, ppu);
    if (r <= 0.0) return c;
    vec2 step = r / ppu;
    const float d = 0.70710678;
    vec2 dirs[8] = vec2[8](vec2(1.0, 0.0), vec2(-1.0, 0.0), vec2(0.0, 1.0), vec2(0.0, -1.0), vec2(d, d),
                           vec2(-d, d), vec2(d, -d), vec2(-d, -d));
    for (int k = 0; k < 8; k++) c = max(c, coverage(p + dirs[k] * step, ppu));
    if (r > 1.5) {
        for (int k = 0; k < 8; k++) c = max(c, coverage(p + dirs[k] * step * 0.5, ppu));
    }
    return c;
}

void main() {
    vec4 fill = vec4(v_color.rgb * v_color.a, v_color.a);
    // Band count 0: underline and strike-through bars are solid.
    if (v_bands == 0u) {
        frag_color = fill;
        return;
    }
    vec2 ppu = 1.0 / max(fwidth(v_glyph), vec2(1.0 / 65536.0));
    float weight = u_effects.x;
    float outline = u_effects.y;
    float inner = grown(v_glyph, ppu, weight);
    if (outline <= 0.0) {
        frag_color = fill * inner;
        return;
    }
    float outer = grown(v_glyph, ppu, weight + outline);
    vec4 line = vec4(u_outline_color.rgb * u_outline_color.a, u_outline_color.a);
    frag_color = fill * inner + line * max(outer - inner, 0.0);
}
