// Top-down review map of one floor: rooms, walls, fixtures, props, spawns,
// patrols, the start room and the bag point. North (+z) is up.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#include <stb/stb_easy_font.h>

#include "levelgen.h"

namespace lg {

namespace {

// Paints a floor plan into an RGB image in memory, back to front, and saves it as a PNG. Callers
// give positions in world metres; the canvas turns them into pixels, and all drawing ends in put,
// which clips and blends. The scale, origin, size and pixel buffer must be set before the first
// drawing call. There is no depth test, so the order of the passes in draw_map alone decides what
// stays visible.
struct Canvas {
    int w, h;
    float ppm, x0, z1;
    std::vector<unsigned char> px;
    int sx(float x) const { return (int)std::lround((x - x0) * ppm); }
    // Image rows grow downwards while z grows northwards, so z is measured down from the top edge
    // z1.
    int sz(float z) const { return (int)std::lround((z1 - z) * ppm); }
    // Pixels outside the image are dropped, so shapes may run over the edge. An alpha of 1
    // replaces the old colour; 0.25 keeps three quarters of it.
    void put(int x, int y, const unsigned char* c, float a = 1) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        unsigned char* p = &px[(size_t)(y * w + x) * 3];
        for (int k = 0; k < 3; k++) p[k] = (unsigned char)(p[k] * (1 - a) + c[k] * a);
    }
    // Corners may come in any order. The far pixel edges are excluded, so two translucent
    // rectangles sharing an edge do not blend twice along it.
    void rect(float ax, float az, float bx, float bz, const unsigned char* c, float a = 1) {
        int x0p = sx(std::min(ax, bx)), x1p = sx(std::max(ax, bx));
        int y0p = sz(std::max(az, bz)), y1p = sz(std::min(az, bz));
        // A shape thinner than a pixel would round to nothing, so it gets at least one column and
        // one row.
        if (x1p == x0p) x1p++;
        if (y1p == y0p) y1p++;
        for (int y = y0p; y < y1p; y++)
            for (int x = x0p; x < x1p; x++) put(x, y, c, a);
    }
    void outline(float ax, float az, float bx, float bz, const unsigned char* c) {
        line(ax, az, bx, az, c, 1);
        line(bx, az, bx, bz, c, 1);
        line(bx, bz, ax, bz, c, 1);
        line(ax, bz, ax, az, c, 1);
    }
    void line(float ax, float az, float bx, float bz, const unsigned char* c, int thick) {
        float len = std::hypot(bx - ax, bz - az) * ppm;
        // Two samples per pixel of length leave no gaps in the line. The minimum of 1 keeps the
        // division below valid when both ends coincide, which draws a single spot.
        int n = std::max(1, (int)len * 2);
        for (int i = 0; i <= n; i++) {
            float t = (float)i / n;
            int x = sx(ax + (bx - ax) * t), y = sz(az + (bz - az) * t);
            // Thickness is in pixels: 1 gives offsets 0 to 0, and 3 gives -1 to 1.
            for (int dy = -thick / 2; dy <= thick / 2; dy++)
                for (int dx = -thick / 2; dx <= thick / 2; dx++) put(x + dx, y + dy, c);
        }
    }
    void disc(float x, float z, float r, const unsigned char* c) {
        int cx = sx(x), cy = sz(z), rp = std::max(1, (int)(r * ppm));
        for (int y = -rp; y <= rp; y++)
            for (int xx = -rp; xx <= rp; xx++)
                if (xx * xx + y * y <= rp * rp) put(cx + xx, cy + y, c);
    }
    // The position is in metres and marks the top left of the text, but scale is in pixels per
    // font unit, so lettering keeps its size when ppm changes.
    void text(float x, float z, const char* s, const unsigned char* c, int scale) {
        static char buf[60000];
        int quads = stb_easy_font_print(0, 0, (char*)s, nullptr, buf, sizeof buf);
        int ox = sx(x), oy = sz(z);
        for (int q = 0; q < quads; q++) {
            // The font writes four 16-byte vertices per quad, each x, y, z and a colour. Floats 0
            // and 1 are therefore the first corner, and 8 and 9 the third, diagonally opposite.
            float* v = (float*)(buf + q * 4 * 16);
            float qx0 = v[0], qy0 = v[1], qx1 = v[8], qy1 = v[9];
            for (int y = (int)(qy0 * scale); y < (int)(qy1 * scale); y++)
                for (int xx = (int)(qx0 * scale); xx < (int)(qx1 * scale); xx++) put(ox + xx, oy + y, c);
        }
    }
};

const unsigned char k_kind_colour[4][3] = {{250, 226, 170}, {226, 232, 240}, {210, 236, 214}, {236, 228, 246}};
const unsigned char k_black[3] = {30, 30, 34};
const unsigned char k_door[3] = {160, 90, 30};
const unsigned char k_window[3] = {40, 170, 230};
const unsigned char k_glass[3] = {120, 210, 250};
const unsigned char k_gate[3] = {220, 30, 30};
const unsigned char k_passage[3] = {40, 170, 60};
const unsigned char k_prop[3] = {120, 120, 130};
const unsigned char k_fixed[3] = {80, 80, 95};
const unsigned char k_container[3] = {235, 150, 20};
const unsigned char k_dress[3] = {170, 140, 200};
const unsigned char k_worker[3] = {30, 90, 220};
const unsigned char k_guard[3] = {210, 20, 20};
const unsigned char k_senior[3] = {170, 0, 170};
const unsigned char k_nav[3] = {230, 200, 0};
const unsigned char k_bag[3] = {0, 160, 0};
const unsigned char k_prize[3] = {255, 0, 120};
const unsigned char k_fp[3] = {200, 200, 200};

}  // namespace

// Returns false if the image size is out of range or the PNG cannot be written. The margin is one
// metre on each side: a floor 30 m wide at 24 pixels per metre gives (30 + 2) * 24 = 768 pixels.
bool draw_map(const Content& c, const Floor& f, const std::string& path, float ppm) {
    Canvas cv;
    cv.ppm = ppm;
    cv.x0 = f.bx0 - 1;
    cv.z1 = f.bz1 + 1;
    cv.w = (int)((f.bx1 - f.bx0 + 2) * ppm);
    cv.h = (int)((f.bz1 - f.bz0 + 2) * ppm);
    if (cv.w <= 0 || cv.h <= 0 || cv.w > 8000 || cv.h > 8000) return false;
    cv.px.assign((size_t)cv.w * cv.h * 3, 255);
    for (size_t i = 0; i < f.rooms.size(); i++) {
        const Room& R = f.rooms[i];
        // The mask keeps the index inside the four-colour table whatever the kind.
        cv.rect(R.x0, R.z0, R.x1, R.z1, k_kind_colour[R.kind & 3]);
        if (R.sec >= 2) {
            const unsigned char tint[3] = {255, 120, 120};
            // The tint is blended over the kind colour, so both can still be read; level 3 is
            // about twice as strong as level 2.
            cv.rect(R.x0, R.z0, R.x1, R.z1, tint, R.sec == 3 ? 0.25f : 0.12f);
        }
    }
    for (const ColourZone& z : f.colour_zones) {
        unsigned char col[3] = {(unsigned char)(z.r * 255), (unsigned char)(z.g * 255), (unsigned char)(z.b * 255)};
        cv.rect(z.x0, z.z0, z.x1, z.z1, col, 0.35f);
    }
    for (const FloorPoint& p : f.floor_points) cv.put(cv.sx(p.x), cv.sz(p.z), k_fp);
    for (const Box& b : f.boxes) {
        // Fixture panels are drawn as fixtures below; the ground slabs under the rooms (kind 4) are
        // not walls and would black out the whole plan.
        if (b.fixture != NONE16 || b.kind == 4) continue;
        cv.rect(b.cx - b.hx, b.cz - b.hz, b.cx + b.hx, b.cz + b.hz, k_black);
    }
    for (const Fixture& fx : f.fixtures) {
        const unsigned char* col = fx.type <= 1 ? k_door : fx.type <= 3 ? k_passage : fx.type == 4 ? k_glass
                                 : fx.type == 5 ? k_window : k_gate;
        // A fixture's end points can span a line with no width, so it is widened along its normal.
        // With x0 = x1 = 5 and nx = 1 it covers 4.88 to 5.12, about 6 pixels at 24 per metre.
        float t = 0.12f;
        cv.rect(std::min(fx.x0, fx.x1) - (fx.nx != 0 ? t : 0), std::min(fx.z0, fx.z1) - (fx.nz != 0 ? t : 0),
                std::max(fx.x0, fx.x1) + (fx.nx != 0 ? t : 0), std::max(fx.z0, fx.z1) + (fx.nz != 0 ? t : 0), col);
        if (fx.state == 0 && fx.type <= 1) {
            const unsigned char white[3] = {255, 255, 255};
            float mx = (fx.x0 + fx.x1) / 2, mz = (fx.z0 + fx.z1) / 2;
            cv.disc(mx, mz, 0.08f, white);
        }
    }
    for (const Dressing& d : f.dressing) cv.disc(d.x, d.z, 0.06f, k_dress);
    for (size_t k = 0; k < f.placements.size(); k++) {
        const Placement& p = f.placements[k];
        const Prop& pr = c.props[p.prop];
        float cs = std::fabs(std::cos(p.yaw)), sn = std::fabs(std::sin(p.yaw));
        // Half extents of the upright box around the turned prop, not its exact outline. A 2 by 1
        // prop turned a quarter gives hx = 0.5 and hz = 1; at 45 degrees both are about 1.06.
        float hx = (pr.sx * cs + pr.sz * sn) / 2, hz = (pr.sx * sn + pr.sz * cs) / 2;
        const unsigned char* col = p.mode == 2 ? k_container : p.mode == 0 ? k_fixed : k_prop;
        // This comes after the choice by mode, so the prize colour wins. The match is by index
        // into placements.
        if ((int)k == f.prize_placement) col = k_prize;
        // Props with this pivot get only an outline, leaving what was painted under them visible.
        if (pr.pivot == 3) {
            cv.outline(p.x - hx, p.z - hz, p.x + hx, p.z + hz, col);
        } else {
            // Placements tied to an option are fainter than those without one.
            cv.rect(p.x - hx, p.z - hz, p.x + hx, p.z + hz, col, p.option == NONE16 ? 0.85f : 0.45f);
            cv.outline(p.x - hx, p.z - hz, p.x + hx, p.z + hz, k_black);
        }
        // Which way a seat faces, so a chair turned away from its desk shows.
        if (is_seating(pr.name)) {
            // Half the depth plus 0.15 m carries the line past the prop's edge at quarter turns.
            // Yaw 0 points to +z, up on the map, and a quarter turn points to +x.
            const float reach = pr.sz / 2 + 0.15f;
            cv.line(p.x, p.z, p.x + std::sin(p.yaw) * reach, p.z + std::cos(p.yaw) * reach, k_black, 1);
        }
    }
    // Patrols: points joined in order, a loop back to the first.
    for (const Spawn& s : f.spawns) {
        for (int k = 0; k < s.nav_count; k++) {
            const NavPoint& a = f.nav[s.nav_first + k];
            // The spawn owns a run of nav_count points starting at nav_first, and the modulo wraps
            // inside that run: three points give 0-1, 1-2 and 2-0.
            const NavPoint& b = f.nav[s.nav_first + (k + 1) % s.nav_count];
            if (s.nav_count > 1) cv.line(a.x, a.z, b.x, b.z, k_nav, 1);
        }
    }
    for (const NavPoint& n : f.nav) cv.disc(n.x, n.z, 0.15f, k_nav);
    for (const Spawn& s : f.spawns) {
        const unsigned char* col = s.kind == 0 ? k_worker : s.kind == 1 ? k_guard : k_senior;
        cv.disc(s.x, s.z, 0.3f, col);
        // The heading line is twice the disc's radius, so half of it shows outside.
        cv.line(s.x, s.z, s.x + std::sin(s.yaw) * 0.6f, s.z + std::cos(s.yaw) * 0.6f, k_black, 1);
        // A pale centre marks a spawn tied to an option; here -1 means none, unlike the NONE16
        // used by placements.
        if (s.option != -1) cv.disc(s.x, s.z, 0.12f, k_fp);
    }
    for (const Override& o : f.overrides) cv.disc(o.x, o.z, 0.2f, k_senior);
    for (const AiPoint& a : f.ai_points) cv.outline(a.x - 0.25f, a.z - 0.25f, a.x + 0.25f, a.z + 0.25f, k_guard);
    // The marker lamp's lit spot: a ring of its floor glow's size (1.5 times the default beam).
    if (f.has_marker) {
        // The radius is 1.95 m. The ring is made of 48 chords of 7.5 degrees, each about 6 pixels
        // long at 24 per metre, so it looks round.
        const float r = 1.5f * 2.6f / 2;
        for (int k = 0; k < 48; k++) {
            float a0 = 6.2831853f * k / 48, a1 = 6.2831853f * (k + 1) / 48;
            cv.line(f.marker[0] + r * std::cos(a0), f.marker[2] + r * std::sin(a0), f.marker[0] + r * std::cos(a1),
                    f.marker[2] + r * std::sin(a1), k_prize, 1);
        }
    }
    cv.line(f.bag_x - 0.4f, f.bag_z, f.bag_x + 0.4f, f.bag_z, k_bag, 3);
    cv.line(f.bag_x, f.bag_z - 0.4f, f.bag_x, f.bag_z + 0.4f, k_bag, 3);
    // start_room is an index into rooms, so it is not used when the floor has none. The inset
    // keeps the outline off the room's edges.
    if (!f.rooms.empty()) {
        const Room& S = f.rooms[f.start_room];
        cv.outline(S.x0 + 0.15f, S.z0 + 0.15f, S.x1 - 0.15f, S.z1 - 0.15f, k_bag);
    }
    // Labels have their own late pass so that no fill covers them. The number is the room's index,
    // the same numbering start_room uses.
    for (size_t i = 0; i < f.rooms.size(); i++) {
        const Room& R = f.rooms[i];
        std::string label = std::to_string(i) + " " + R.id;
        cv.text(R.x0 + 0.3f, R.z1 - 0.3f, label.c_str(), k_black, 2);
    }
    // At 0.9 m above the floor's north edge, the title starts inside the one metre margin, 0.1 m
    // below the top of the image.
    cv.text(f.bx0, f.bz1 + 0.9f, (f.name + "  N up, 1 m = " + std::to_string((int)ppm) + " px").c_str(), k_black, 2);
    // The stride is exactly three bytes per pixel because the buffer has no row padding.
    return stbi_write_png(path.c_str(), cv.w, cv.h, 3, cv.px.data(), cv.w * 3) != 0;
}

}  // namespace lg
