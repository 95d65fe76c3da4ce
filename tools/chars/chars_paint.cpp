// Albedo painting: plain cells for skin, hair and clothes, and the face on the head cell, whose
// columns run once round the head (front in the middle) and whose rows run from crown to chin.
#include <algorithm>
#include <cmath>

#include "tools/chars/chars.h"

namespace chars {

namespace {

struct Canvas {
    std::vector<uint8_t> px = std::vector<uint8_t>(ALBEDO_SIZE * ALBEDO_SIZE * 4, 255);
    void put(int x, int y, Rgb c, float a = 1.0f) {
        if (x < 0 || y < 0 || x >= ALBEDO_SIZE || y >= ALBEDO_SIZE || a <= 0) return;
        uint8_t* p = &px[((size_t)y * ALBEDO_SIZE + x) * 4];
        a = std::min(a, 1.0f);
        p[0] = (uint8_t)std::lround(p[0] * (1 - a) + c.r * a);
        p[1] = (uint8_t)std::lround(p[1] * (1 - a) + c.g * a);
        p[2] = (uint8_t)std::lround(p[2] * (1 - a) + c.b * a);
        p[3] = 255;
    }
    void rect(int x, int y, int w, int h, Rgb c) {
        for (int j = y; j < y + h; j++)
            for (int i = x; i < x + w; i++) put(i, j, c);
    }
    // Soft-edged ellipse in head-cell coordinates (0..1 both ways).
    void ellipse(float cx, float cy, float rx, float ry, Rgb c, float alpha = 1.0f) {
        for (int j = 0; j < 128; j++)
            for (int i = 0; i < 128; i++) {
                const float dx = ((i + 0.5f) / 128 - cx) / rx, dy = ((j + 0.5f) / 128 - cy) / ry;
                const float d = std::sqrt(dx * dx + dy * dy);
                const float edge = std::clamp((1 - d) * 6, 0.0f, 1.0f);
                put(i, j, c, edge * alpha);
            }
    }
    // Soft ellipse outline of the given width (head-cell coordinates).
    void ring(float cx, float cy, float rx, float ry, float width, Rgb c) {
        for (int j = 0; j < 128; j++)
            for (int i = 0; i < 128; i++) {
                const float dx = ((i + 0.5f) / 128 - cx) / rx, dy = ((j + 0.5f) / 128 - cy) / ry;
                const float d = std::fabs(std::sqrt(dx * dx + dy * dy) - 1) * std::min(rx, ry) / width;
                put(i, j, c, std::clamp((1 - d) * 3, 0.0f, 1.0f));
            }
    }
    void line(float x0, float y0, float x1, float y1, float width, Rgb c) {
        for (int j = 0; j < 128; j++)
            for (int i = 0; i < 128; i++) {
                const float px_ = (i + 0.5f) / 128, py = (j + 0.5f) / 128;
                const float dx = x1 - x0, dy = y1 - y0;
                float t = ((px_ - x0) * dx + (py - y0) * dy) / (dx * dx + dy * dy);
                t = std::clamp(t, 0.0f, 1.0f);
                const float ex = px_ - (x0 + dx * t), ey = py - (y0 + dy * t);
                const float d = std::sqrt(ex * ex + ey * ey) / width;
                put(i, j, c, std::clamp((1 - d) * 3, 0.0f, 1.0f));
            }
    }
};

Rgb mix(Rgb a, Rgb b, float t) {
    return {(uint8_t)std::lround(a.r + (b.r - a.r) * t), (uint8_t)std::lround(a.g + (b.g - a.g) * t),
            (uint8_t)std::lround(a.b + (b.b - a.b) * t)};
}

// A plain cell with a faint weave so flat colours do not look like plastic.
void plain(Canvas* c, int x, int y, Rgb col, int seed) {
    for (int j = 0; j < 64; j++)
        for (int i = 0; i < 64; i++) {
            const int n = ((i * 7 + j * 13 + seed * 5) % 9) - 4;
            Rgb p = {(uint8_t)std::clamp(col.r + n, 0, 255), (uint8_t)std::clamp(col.g + n, 0, 255),
                     (uint8_t)std::clamp(col.b + n, 0, 255)};
            c->put(x + i, y + j, p);
        }
}

void face(Canvas* c, const Look& l) {
    c->rect(0, 0, 128, 128, l.skin);
    const Rgb dark = {40, 30, 30}, white = {245, 242, 238};
    const Rgb blush = mix(l.skin, Rgb{230, 120, 120}, 0.35f);
    // Hair: crown all round, the back down to the nape (long styles lower).
    const float back_to = l.hair_style == 1 ? 0.98f : 0.72f;
    for (int j = 0; j < 128; j++)
        for (int i = 0; i < 128; i++) {
            const float u = (i + 0.5f) / 128, v = (j + 0.5f) / 128;
            const float from_front = std::fabs(u - 0.5f);  // 0 front, 0.5 back
            const float fringe = 0.24f + 0.015f * std::cos(u * 40);
            // One hairline running smoothly from the fringe round to the nape, its edge softened over a
            // texel so it does not step from texel to texel.
            const float side = std::clamp((from_front - 0.2f) * 6, 0.0f, 1.0f);
            const float edge = fringe + (back_to - fringe) * side * side * (3 - 2 * side);
            c->put(i, j, l.hair, std::clamp((edge - v) * 128 + 0.5f, 0.0f, 1.0f));
        }
    c->ellipse(0.43f, 0.66f, 0.05f, 0.03f, blush, 0.6f);
    c->ellipse(0.57f, 0.66f, 0.05f, 0.03f, blush, 0.6f);
    // Ears at the sides.
    c->ellipse(0.25f, 0.52f, 0.02f, 0.06f, mix(l.skin, dark, 0.12f));
    c->ellipse(0.75f, 0.52f, 0.02f, 0.06f, mix(l.skin, dark, 0.12f));
    const float ex = 0.058f, ey = 0.5f;
    if (l.face == 2) {  // knocked out: crossed eyes, a wavy mouth
        for (int s = -1; s <= 1; s += 2) {
            const float x = 0.5f + s * ex;
            c->line(x - 0.02f, ey - 0.025f, x + 0.02f, ey + 0.025f, 0.007f, dark);
            c->line(x - 0.02f, ey + 0.025f, x + 0.02f, ey - 0.025f, 0.007f, dark);
        }
        c->line(0.46f, 0.74f, 0.49f, 0.725f, 0.006f, mix(l.lips, dark, 0.4f));
        c->line(0.49f, 0.725f, 0.52f, 0.745f, 0.006f, mix(l.lips, dark, 0.4f));
        c->line(0.52f, 0.745f, 0.545f, 0.73f, 0.006f, mix(l.lips, dark, 0.4f));
        return;
    }
    for (int s = -1; s <= 1; s += 2) {
        const float x = 0.5f + s * ex;
        c->ellipse(x, ey, 0.026f, 0.022f, white);
        c->ellipse(x, ey + 0.002f, 0.013f, 0.018f, l.eyes);
        c->ellipse(x, ey + 0.002f, 0.006f, 0.009f, dark);
        c->ellipse(x + 0.005f, ey - 0.006f, 0.003f, 0.004f, white);
        // Brows: raised and angled when shouting.
        const float by = l.face == 1 ? ey - 0.075f : ey - 0.055f;
        const float tilt = l.face == 1 ? 0.02f : -0.004f;
        c->line(x - s * 0.028f, by - tilt, x + s * 0.022f, by + tilt, 0.006f, mix(l.hair, dark, 0.3f));
    }
    c->line(0.5f, 0.56f, 0.505f, 0.62f, 0.004f, mix(l.skin, dark, 0.25f));  // nose
    if (l.glasses) {
        // Round lenses a little larger than the eyes, a bridge, and the arms back to the ears.
        for (int s = -1; s <= 1; s += 2) {
            const float x = 0.5f + s * ex;
            c->ellipse(x, ey, 0.03f, 0.05f, mix(l.skin, white, 0.25f), 0.25f);
            c->ring(x, ey, 0.032f, 0.055f, 0.007f, l.frames);
            c->line(x + s * 0.032f, ey - 0.01f, 0.5f + s * 0.245f, ey - 0.005f, 0.005f, l.frames);
        }
        c->line(0.5f - ex + 0.032f, ey - 0.01f, 0.5f + ex - 0.032f, ey - 0.01f, 0.006f, l.frames);
    }
    if (l.face == 1) {
        c->ellipse(0.5f, 0.74f, 0.045f, 0.045f, mix(l.lips, dark, 0.3f));
        c->ellipse(0.5f, 0.75f, 0.032f, 0.03f, Rgb{70, 20, 25});
        c->ellipse(0.5f, 0.715f, 0.03f, 0.008f, white);
    } else {
        c->ellipse(0.5f, 0.725f, 0.035f, 0.011f, l.lips);
        c->line(0.468f, 0.725f, 0.532f, 0.725f, 0.003f, mix(l.lips, dark, 0.4f));
    }
}

// Share of the torso's rows (from below the hips) under the belt: the trousers, not the top.
const float k_trousers_v = 0.27f;

// The top cell's front: its columns run once round the torso from the front seam (the cell's left
// and right edges) and its rows from below the hips (top) to the neck (bottom). Below the belt the
// torso is the trousers' seat, painted all round.
void top_front(Canvas* c, const Look& l) {
    const int x0 = 128, y0 = 64;
    for (int j = 0; j < 64 && (j + 0.5f) < 1 + k_trousers_v * 62; j++)
        for (int i = 0; i < 64; i++) c->put(x0 + i, y0 + j, l.legs);
    if (l.front == FRONT_PLACKET) {  // a button placket on the seam reads as a uniform front
        for (int k = 0; k < 5; k++) {
            c->rect(x0, y0 + 22 + k * 9, 2, 3, mix(l.belt, Rgb{230, 210, 120}, 0.6f));
            c->rect(x0 + 62, y0 + 22 + k * 9, 2, 3, mix(l.belt, Rgb{230, 210, 120}, 0.6f));
        }
        return;
    }
    for (int j = 0; j < 64; j++)
        for (int i = 0; i < 64; i++) {
            const float turn = std::clamp((i - 0.5f) / 62, 0.0f, 1.0f), v = std::clamp((j - 0.5f) / 62, 0.0f, 1.0f);
            const float fd = std::min(turn, 1 - turn);  // share of the way round from the front line
            if (l.front == FRONT_SWEATER) {
                // Ribbed crew collar and hem band, the hem just above the belt.
                if (v > 0.93f || (v > k_trousers_v && v < k_trousers_v + 0.07f))
                    c->put(x0 + i, y0 + j, (i + j) % 3 ? l.tie : mix(l.tie, l.top, 0.5f));
                continue;
            }
            // Suit: the open collar is a V from the neck down to the breastbone, lapels edged darker,
            // the tie down the middle from the knot to the belt.
            const float vw = 0.085f * (v - 0.64f) / 0.36f;
            if (vw > 0 && fd < vw) c->put(x0 + i, y0 + j, l.shirt);
            else if (vw > 0 && fd < vw + 0.012f) c->put(x0 + i, y0 + j, mix(l.top, Rgb{0, 0, 0}, 0.35f));
            const float tw = v > 0.9f ? 0.024f : 0.016f + 0.006f * (0.9f - v) / 0.45f;
            if (v > 0.45f && v < 0.975f && fd < tw) c->put(x0 + i, y0 + j, v > 0.9f ? mix(l.tie, Rgb{0, 0, 0}, 0.15f) : l.tie);
            if (v > 0.3f && v < 0.36f && fd < 0.01f) c->put(x0 + i, y0 + j, mix(l.top, Rgb{0, 0, 0}, 0.5f));  // button
        }
}

}  // namespace

std::vector<uint8_t> paint_albedo(const Look& l) {
    Canvas c;
    face(&c, l);
    plain(&c, 128, 0, l.skin, 1);
    plain(&c, 192, 0, l.hair, 2);
    plain(&c, 128, 64, l.top, 3);
    plain(&c, 192, 64, l.jacket, 4);
    plain(&c, 0, 128, l.legs, 5);
    plain(&c, 64, 128, l.shoes, 6);
    plain(&c, 128, 128, l.belt, 7);
    top_front(&c, l);
    if (l.cap) {
        // The cap badge: a diamond over the brow. The hair cell's columns run round the head from
        // the front (both edges) and its rows from the crown (top) to the cap's edge (bottom).
        for (int j = 0; j < 64; j++)
            for (int i = 0; i < 64; i++) {
                const float turn = (i + 0.5f) / 64, v = (j + 0.5f) / 64;
                const float across = std::min(turn, 1 - turn) / 0.045f, up = std::fabs(v - 0.8f) / 0.12f;
                c.put(192 + i, j, l.badge, std::clamp((1 - across - up) * 6, 0.0f, 1.0f));
            }
    }
    return c.px;
}

}  // namespace chars
