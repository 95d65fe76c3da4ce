// Parametric parts to triangles: boxes (optionally bevelled), cylinders, lathe shapes, spheres
// and extruded outlines, each fitted into its part box, in metres.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "tools/content/content.h"

namespace ct {

namespace {

// Builds a prop's triangles from its list of parts. build_parts first lets build_one expand
// templates and repeats into a flat list of placed primitives, then separate_coplanar pulls apart
// faces that share a plane, and only then does emit send each primitive through an Emitter into
// the mesh. bake_occlusion is a later pass over the finished mesh and settles the alpha channel.
// Vertices are not shared between faces, and the mesh's vertex and glass arrays grow together.
struct V3 {
    float x, y, z;
    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A vector too short to have a direction becomes straight up, so no division by zero reaches a
// vertex normal.
V3 norm(V3 a) {
    float l = std::sqrt(dot(a, a));
    return l > 1e-12f ? a * (1.0f / l) : V3{0, 1, 0};
}

struct Paint {
    uint8_t rgb[3];
    uint8_t alpha;  // occlusion factor or glass opacity
    bool glass;
};

// Appends to one mesh with one paint. Callers give points and an outward normal and need not care
// about winding, because tri sorts that out.
struct Emitter {
    Mesh* m;
    Paint paint;
    uint32_t vertex(V3 p, V3 n) {
        Vertex v;
        v.pos[0] = p.x, v.pos[1] = p.y, v.pos[2] = p.z;
        // Callers may pass normals of any length, such as (1, 1, 0) for a chamfer. Unit length
        // keeps each component within -127 to 127, which fits the signed byte.
        n = norm(n);
        v.normal[0] = (int8_t)std::lround(n.x * 127.0f);
        v.normal[1] = (int8_t)std::lround(n.y * 127.0f);
        v.normal[2] = (int8_t)std::lround(n.z * 127.0f);
        v.normal[3] = 0;
        memcpy(v.rgba, paint.rgb, 3);
        v.rgba[3] = paint.alpha;
        m->vertices.push_back(v);
        // One flag for each vertex: bake_occlusion reads both arrays with the same index.
        m->glass.push_back(paint.glass ? 1 : 0);
        return (uint32_t)m->vertices.size() - 1;
    }
    // Triangle wound counter-clockwise seen from outside (along n).
    void tri(uint32_t a, uint32_t b, uint32_t c, V3 n) {
        V3 pa{m->vertices[a].pos[0], m->vertices[a].pos[1], m->vertices[a].pos[2]};
        V3 pb{m->vertices[b].pos[0], m->vertices[b].pos[1], m->vertices[b].pos[2]};
        V3 pc{m->vertices[c].pos[0], m->vertices[c].pos[1], m->vertices[c].pos[2]};
        V3 f = cross(pb - pa, pc - pa);
        // The cross product is twice the triangle's area, so anything with that below 1e-8 square
        // metres is dropped. This is what removes the collapsed half of a quad where a lathe
        // profile touches its axis.
        if (dot(f, f) < 1e-16f) return;  // degenerate: nothing to see
        // Swapping two corners reverses the winding. n only has to point to the right side; it
        // need not be unit length or exactly perpendicular.
        if (dot(f, n) < 0) std::swap(b, c);
        m->indices.insert(m->indices.end(), {a, b, c});
    }
    // Flat quad of four points in cyclic order.
    void quad(V3 a, V3 b, V3 c, V3 d, V3 n) {
        uint32_t i0 = vertex(a, n), i1 = vertex(b, n), i2 = vertex(c, n), i3 = vertex(d, n);
        tri(i0, i1, i2, n);
        tri(i0, i2, i3, n);
    }
};

// Box with every edge chamfered by r (r = 0: a plain box).
void emit_box(Emitter& e, V3 lo, V3 hi, float r) {
    V3 c = (lo + hi) * 0.5f, h = (hi - lo) * 0.5f;
    // Keeps the chamfers of opposite edges from meeting: half sizes of 0.1, 0.1 and 0.02 limit a
    // 0.05 bevel to 0.98 * 0.02 = 0.0196, leaving a thin strip of flat face. The next line also
    // turns a negative bevel into zero.
    r = std::min(r, 0.49f * std::min({h.x, h.y, h.z}) * 2.0f);
    r = std::max(0.0f, std::min(r, std::min({h.x, h.y, h.z})));
    // Corner of signs s, pushed fully out along axis a and inset by r along the others.
    auto pt = [&](int sx, int sy, int sz, int a) {
        // Each box corner becomes three points, one for each face that meets there. Faces,
        // chamfers and corner triangles all take their points from here, so their edges coincide
        // exactly.
        int s[3] = {sx, sy, sz};
        V3 p;
        for (int k = 0; k < 3; k++) p[k] = c[k] + s[k] * (k == a ? h[k] : h[k] - r);
        return p;
    };
    // Puts the signs for axes a, b and t back into x, y, z order, so one loop body serves all
    // three axes.
    auto sgn = [](int k, int a, int sa, int b, int sb, int t, int st) {
        return k == a ? sa : (k == b ? sb : (k == t ? st : 0));
    };
    for (int a = 0; a < 3; a++) {
        int b = (a + 1) % 3, t = (a + 2) % 3;
        for (int sa = -1; sa <= 1; sa += 2) {
            V3 n{0, 0, 0};
            n[a] = (float)sa;
            // The corners go round the face; in any other order quad would fold over itself.
            int cyc[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            V3 q[4];
            for (int i = 0; i < 4; i++) {
                int s[3];
                for (int k = 0; k < 3; k++) s[k] = sgn(k, a, sa, b, cyc[i][0], t, cyc[i][1]);
                q[i] = pt(s[0], s[1], s[2], a);
            }
            e.quad(q[0], q[1], q[2], q[3], n);
        }
    }
    // A plain box ends here with 24 vertices and 12 triangles. A bevelled one goes on to 12 edge
    // quads and 8 corner triangles, 96 vertices and 44 triangles in all.
    if (r <= 0) return;
    for (int a = 0; a < 3; a++) {
        int b = (a + 1) % 3, t = (a + 2) % 3;
        for (int sa = -1; sa <= 1; sa += 2)
            for (int sb = -1; sb <= 1; sb += 2) {
                V3 n{0, 0, 0};
                n[a] = (float)sa, n[b] = (float)sb;
                int s0[3], s1[3];
                for (int k = 0; k < 3; k++) s0[k] = sgn(k, a, sa, b, sb, t, -1), s1[k] = sgn(k, a, sa, b, sb, t, 1);
                // Two points on face a and the matching two on face b, joined along the edge's own
                // axis t. The inset is equal on both sides, so the diagonal (sa, sb) is the true
                // normal.
                e.quad(pt(s0[0], s0[1], s0[2], a), pt(s1[0], s1[1], s1[2], a), pt(s1[0], s1[1], s1[2], b),
                       pt(s0[0], s0[1], s0[2], b), n);
            }
    }
    for (int sx = -1; sx <= 1; sx += 2)
        for (int sy = -1; sy <= 1; sy += 2)
            for (int sz = -1; sz <= 1; sz += 2) {
                V3 n{(float)sx, (float)sy, (float)sz};
                uint32_t i0 = e.vertex(pt(sx, sy, sz, 0), n), i1 = e.vertex(pt(sx, sy, sz, 1), n),
                         i2 = e.vertex(pt(sx, sy, sz, 2), n);
                e.tri(i0, i1, i2, n);
            }
}

// Maps (radial u, radial v, axial w) to xyz for a shape around axis a.
V3 axis_point(int a, float u, float v, float w) {
    V3 p;
    int b = (a + 1) % 3, t = (a + 2) % 3;
    p[a] = w, p[b] = v, p[t] = u;
    return p;
}

// Surface of revolution of (radius 0..1 of the half extent, height 0..1) pairs, capped where the
// ends have a radius. Normals are smooth around the axis and flat along the profile.
void emit_lathe(Emitter& e, V3 lo, V3 hi, int a, int segs, const std::vector<float>& prof, bool caps = true) {
    // Rounds up to a multiple of four: 10 becomes 12. Vertices then fall on 0, 90, 180 and 270
    // degrees, where a profile radius of 1 touches the sides of the part box.
    segs = (segs + 3) / 4 * 4;  // the quarter points reach the part box
    int b = (a + 1) % 3, t = (a + 2) % 3;
    V3 c = (lo + hi) * 0.5f;
    float ru = (hi[t] - lo[t]) * 0.5f, rv = (hi[b] - lo[b]) * 0.5f, len = hi[a] - lo[a];
    size_t n = prof.size() / 2;
    auto ring = [&](size_t i, int k, V3* p, V3* radial) {
        // Gives point k of profile ring i and the outward direction there. The direction divides
        // by the radii instead of multiplying, as an ellipse's normal does; the small minimum
        // guards against a box with no width.
        float ang = 6.28318530718f * (float)k / (float)segs;
        float cu = std::cos(ang), sv = std::sin(ang);
        float r = prof[2 * i], w = lo[a] + prof[2 * i + 1] * len;
        *p = axis_point(a, c[t] + cu * r * ru, c[b] + sv * r * rv, 0);
        (*p)[a] = w;
        *radial = norm(axis_point(a, cu / std::max(ru, 1e-6f), sv / std::max(rv, 1e-6f), 0));
    };
    float rmean = 0.5f * (ru + rv);
    for (size_t i = 0; i + 1 < n; i++) {
        // The normal is the profile step turned by a quarter. A straight wall upwards has dr = 0
        // and faces outwards, a narrowing one tilts up, and a step back down faces the axis, so a
        // profile that goes up outside and down inside makes a hollow vessel.
        float dr = (prof[2 * i + 2] - prof[2 * i]) * rmean, dh = (prof[2 * i + 3] - prof[2 * i + 1]) * len;
        // A repeated profile point has no direction, and its length would be divided by below.
        if (std::fabs(dr) < 1e-7f && std::fabs(dh) < 1e-7f) continue;
        float nl = std::sqrt(dr * dr + dh * dh);
        float nr = dh / nl, na = -dr / nl;
        for (int k = 0; k < segs; k++) {
            V3 p00, p01, p10, p11, r0, r1;
            ring(i, k, &p00, &r0);
            ring(i, k + 1, &p01, &r1);
            ring(i + 1, k, &p10, &r0);
            ring(i + 1, k + 1, &p11, &r1);
            V3 ax{0, 0, 0};
            ax[a] = na;
            // Each band has its own vertices and a single slope, which leaves a crease between
            // bands while neighbouring segments share the same normal.
            V3 n0 = r0 * nr + ax, n1 = r1 * nr + ax;
            V3 face = n0 + n1;
            uint32_t i0 = e.vertex(p00, n0), i1 = e.vertex(p01, n1), i2 = e.vertex(p11, n1), i3 = e.vertex(p10, n0);
            e.tri(i0, i1, i2, face);
            e.tri(i0, i2, i3, face);
        }
    }
    for (int end = 0; end < 2 && caps; end++) {
        size_t i = end == 0 ? 0 : n - 1;
        // An end that closes to a point needs no disc. The first profile pair is capped facing the
        // low side and the last facing the high side, so a capped profile should run upwards.
        if (prof[2 * i] <= 0) continue;
        V3 nrm{0, 0, 0};
        nrm[a] = end == 0 ? -1.0f : 1.0f;
        V3 centre = c;
        centre[a] = lo[a] + prof[2 * i + 1] * len;
        uint32_t mid = e.vertex(centre, nrm);
        for (int k = 0; k < segs; k++) {
            V3 p0, p1, r;
            ring(i, k, &p0, &r);
            ring(i, k + 1, &p1, &r);
            e.tri(mid, e.vertex(p0, nrm), e.vertex(p1, nrm), nrm);
        }
    }
}

// Positive when b turns left from a, zero when they are in line; the triangulation and the
// outline's area both rely on this sign.
float cross2(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

// Ear clipping of a simple polygon given counter-clockwise.
std::vector<int> triangulate(const std::vector<float>& xy) {
    int n = (int)xy.size() / 2;
    std::vector<int> idx(n), out;
    for (int i = 0; i < n; i++) idx[i] = i;
    int guard = 0;
    // Each pass cuts off one corner and starts again, so a full run gives n - 2 triangles: four
    // for an L shape of six points.
    while (idx.size() > 3 && guard++ < 10000) {
        bool cut = false;
        for (size_t i = 0; i < idx.size(); i++) {
            int ia = idx[(i + idx.size() - 1) % idx.size()], ib = idx[i], ic = idx[(i + 1) % idx.size()];
            float ax = xy[2 * ia], ay = xy[2 * ia + 1], bx = xy[2 * ib], by = xy[2 * ib + 1], cx = xy[2 * ic],
                  cy = xy[2 * ic + 1];
            // Only a strict left turn can be an ear; inward corners and points on a straight line
            // are passed over until cutting changes their neighbours.
            if (cross2(bx - ax, by - ay, cx - ax, cy - ay) <= 0) continue;
            bool inside = false;
            for (int j : idx) {
                if (j == ia || j == ib || j == ic) continue;
                float px = xy[2 * j], py = xy[2 * j + 1];
                // Points on the triangle's border count as inside too, so no cut runs through
                // another corner of the outline.
                if (cross2(bx - ax, by - ay, px - ax, py - ay) >= 0 &&
                    cross2(cx - bx, cy - by, px - bx, py - by) >= 0 &&
                    cross2(ax - cx, ay - cy, px - cx, py - cy) >= 0) {
                    inside = true;
                    break;
                }
            }
            if (inside) continue;
            out.insert(out.end(), {ia, ib, ic});
            idx.erase(idx.begin() + (long)i);
            cut = true;
            break;
        }
        // No ear is left, as can happen with an outline that crosses itself; the triangles found
        // so far are returned without the rest.
        if (!cut) break;
    }
    if (idx.size() == 3) out.insert(out.end(), {idx[0], idx[1], idx[2]});
    return out;
}

// A flat outline of (u, v) pairs in 0..1 of the part box, swept along axis a.
// Axis z: u -> x, v -> y; axis x: u -> z, v -> y; axis y: u -> x, v -> z.
void emit_extrude(Emitter& e, V3 lo, V3 hi, int a, const std::vector<float>& pts) {
    int ua = a == 0 ? 2 : 0, va = a == 1 ? 2 : 1;
    int n = (int)pts.size() / 2;
    std::vector<float> xy(pts.size());
    float area = 0;
    for (int i = 0; i < n; i++) {
        xy[2 * i] = lo[ua] + pts[2 * i] * (hi[ua] - lo[ua]);
        xy[2 * i + 1] = lo[va] + pts[2 * i + 1] * (hi[va] - lo[va]);
    }
    // Sums twice the signed area. A negative total means the points were given clockwise, and they
    // are reversed, because both triangulate and the side normals below count on counter-clockwise
    // order.
    for (int i = 0; i < n; i++) {
        int j = (i + 1) % n;
        area += cross2(xy[2 * i], xy[2 * i + 1], xy[2 * j], xy[2 * j + 1]);
    }
    if (area < 0) {
        for (int i = 0; i < n / 2; i++) {
            std::swap(xy[2 * i], xy[2 * (n - 1 - i)]);
            std::swap(xy[2 * i + 1], xy[2 * (n - 1 - i) + 1]);
        }
    }
    auto at = [&](int i, float w) {
        V3 p;
        p[ua] = xy[2 * i], p[va] = xy[2 * i + 1], p[a] = w;
        return p;
    };
    for (int i = 0; i < n; i++) {
        int j = (i + 1) % n;
        float dx = xy[2 * j] - xy[2 * i], dy = xy[2 * j + 1] - xy[2 * i + 1];
        V3 nrm;
        // Turns the edge a quarter to the right, which is outwards for a counter-clockwise
        // outline: the bottom edge from (0, 0) to (1, 0) gets (0, -1).
        nrm[ua] = dy, nrm[va] = -dx, nrm[a] = 0;
        e.quad(at(i, lo[a]), at(j, lo[a]), at(j, hi[a]), at(i, hi[a]), nrm);
    }
    // Both ends use the same triangles. The normal passed to tri decides the winding, so the far
    // end needs no reversed list.
    std::vector<int> tris = triangulate(xy);
    for (int end = 0; end < 2; end++) {
        V3 nrm{0, 0, 0};
        nrm[a] = end ? 1.0f : -1.0f;
        float w = end ? hi[a] : lo[a];
        for (size_t k = 0; k + 2 < tris.size(); k += 3)
            e.tri(e.vertex(at(tris[k], w), nrm), e.vertex(at(tris[k + 1], w), nrm), e.vertex(at(tris[k + 2], w), nrm),
                  nrm);
    }
}

// Takes "#rrggbb" or a palette name. Seven characters starting with '#' are read as hex only, so a
// bad digit fails and does not fall back to the palette.
bool colour_of(const Sources& s, const std::string& name, uint32_t* rgb) {
    if (name.size() == 7 && name[0] == '#') {
        char* end = nullptr;
        unsigned long v = strtoul(name.c_str() + 1, &end, 16);
        if (*end) return false;
        *rgb = (uint32_t)v;
        return true;
    }
    auto it = s.palette.find(name);
    if (it == s.palette.end()) return false;
    *rgb = it->second;
    return true;
}

// With a box from 0 to 2, a fraction of 0.5 and -0.1 metres give 0.9; a fraction of 1 with
// negative metres measures back from the high side.
float resolve(const Coord& c, float lo, float hi) { return lo + c.frac * (hi - lo) + c.metres; }

std::string where(const Part& p) { return p.file + ":" + std::to_string(p.line) + ": "; }

// A primitive resolved to metres and paint, before it is turned into triangles.
struct Placed {
    // Points into the caller's parts or the templates, which have to stay unchanged until emit has
    // run.
    const Part* part;
    Paint paint;
    V3 lo, hi;
};

// Resolves one part against its box and appends the result, calling itself for template uses.
// Entries added before a failure stay in the list, but build_parts then emits none of them.
bool build_one(const Sources& s, const Part& p, const Frame& box, const std::map<std::string, std::string>& swap,
               std::vector<Placed>* out, std::vector<std::string>* errors, int depth) {
    for (int r = 0; r < p.repeat; r++) {
        V3 lo, hi;
        for (int k = 0; k < 3; k++) {
            // Copy 0 stays in place and copy r moves by r steps. The fraction refers to the
            // enclosing box, not to the part's own size.
            float step = r * (p.step[k].frac * (box.hi[k] - box.lo[k]) + p.step[k].metres);
            lo[k] = resolve(p.lo[k], box.lo[k], box.hi[k]) + step;
            hi[k] = resolve(p.hi[k], box.lo[k], box.hi[k]) + step;
            // Equal sides are allowed, so a part may be flat; only a reversed box is refused.
            if (hi[k] < lo[k]) {
                errors->push_back(where(p) + "part box upside down on axis " + std::to_string(k));
                return false;
            }
        }
        if (!p.use.empty()) {
            auto it = s.templates.find(p.use);
            if (it == s.templates.end()) {
                errors->push_back(where(p) + "unknown template '" + p.use + "'");
                return false;
            }
            // Stops templates that use themselves. Parts of the prop start at depth 0, so nine
            // uses may nest and the tenth fails.
            if (depth > 8) {
                errors->push_back(where(p) + "templates nest too deep");
                return false;
            }
            // This use's swaps apply first, then the enclosing ones.
            std::map<std::string, std::string> combined;
            // If this use swaps "body" to "trim" and the enclosing one swaps "trim" to "#202020",
            // the inner parts see "body" as "#202020".
            for (auto& [from, to] : p.swap) {
                auto outer = swap.find(to);
                combined[from] = outer == swap.end() ? to : outer->second;
            }
            // Enclosing swaps for other names pass through; where both name the same colour, this
            // use's swap wins.
            for (auto& kv : swap)
                if (!combined.count(kv.first)) combined.insert(kv);
            Frame sub = {{lo.x, lo.y, lo.z}, {hi.x, hi.y, hi.z}};
            for (const Part& q : it->second)
                if (!build_one(s, q, sub, combined, out, errors, depth + 1)) return false;
            continue;
        }
        std::string cname = p.colour;
        // Looked up once, not repeatedly: chains were already joined when the maps were combined,
        // so a pair of colours can be exchanged without looping.
        auto sw = swap.find(cname);
        if (sw != swap.end()) cname = sw->second;
        uint32_t rgb;
        if (!colour_of(s, cname, &rgb)) {
            errors->push_back(where(p) + "unknown colour '" + cname + "'");
            return false;
        }
        Paint paint;
        paint.rgb[0] = linear_byte((uint8_t)(rgb >> 16));
        paint.rgb[1] = linear_byte((uint8_t)(rgb >> 8));
        paint.rgb[2] = linear_byte((uint8_t)rgb);
        paint.glass = p.glass >= 0;
        // Alpha carries two meanings, told apart by the glass flag: a glass value of 0.35 is
        // stored as 89, while a solid part stores its extra occlusion factor.
        float a = paint.glass ? p.glass : p.ao;
        paint.alpha = (uint8_t)std::lround(255.0f * std::clamp(a, 0.0f, 1.0f));
        const bool known = p.kind == "box" || p.kind == "cyl" || p.kind == "cone" || p.kind == "sphere" ||
                           p.kind == "lathe" || p.kind == "extrude";
        // emit treats any kind it does not name as an extrusion, so unknown ones have to be caught
        // here.
        if (!known) {
            errors->push_back(where(p) + "unknown part '" + p.kind + "'");
            return false;
        }
        // The geometry code indexes profiles in pairs without checking. A lathe needs two pairs to
        // have a band, an extrusion three to enclose an area.
        if (p.kind == "lathe" && (p.profile.size() < 4 || p.profile.size() % 2)) {
            errors->push_back(where(p) + "lathe needs prof=r:h,r:h,...");
            return false;
        }
        if (p.kind == "extrude" && (p.profile.size() < 6 || p.profile.size() % 2)) {
            errors->push_back(where(p) + "extrude needs pts=u:v,u:v,u:v,...");
            return false;
        }
        out->push_back({&p, paint, lo, hi});
    }
    return true;
}

void emit(Mesh* out, const Placed& q) {
    const Part& p = *q.part;
    Emitter e{out, q.paint};
    if (p.kind == "box") {
        emit_box(e, q.lo, q.hi, p.bevel);
    } else if (p.kind == "cyl") {
        emit_lathe(e, q.lo, q.hi, p.axis, p.segments, {1, 0, 1, 1});
    } else if (p.kind == "cone") {
        // The tip keeps a tiny radius, and separate_coplanar accordingly treats only the low end
        // as a flat face.
        emit_lathe(e, q.lo, q.hi, p.axis, p.segments, {1, 0, 0.001f, 1});
    } else if (p.kind == "sphere") {
        std::vector<float> prof;
        // Nine points make eight bands from pole to pole; point 4 has radius 1 at height 0.5. The
        // poles are set to exactly zero because the rounded sine is not, and zero is what makes
        // emit_lathe skip the caps.
        for (int i = 0; i <= 8; i++) {
            float t = 3.14159265f * (float)i / 8.0f;
            prof.push_back(i == 0 || i == 8 ? 0.0f : std::sin(t));
            prof.push_back(0.5f - 0.5f * std::cos(t));
        }
        emit_lathe(e, q.lo, q.hi, p.axis, p.segments, prof);
    } else if (p.kind == "lathe") {
        emit_lathe(e, q.lo, q.hi, p.axis, p.segments, p.profile, p.caps != 0);
    } else {
        emit_extrude(e, q.lo, q.hi, p.axis, p.profile);
    }
}

// Detail parts are authored flush on the face of a larger part (a label on a box, a screen in a
// bezel). Equal depths would flicker, so every larger part under a smaller one on the same face
// steps back a little, one step per smaller part it carries; the outermost faces stay put.
void separate_coplanar(std::vector<Placed>* placed, const Frame& box) {
    float size = 0;
    for (int k = 0; k < 3; k++) size = std::max(size, box.hi[k] - box.lo[k]);
    // Grows with the prop's largest side: 1.2 mm for a prop of one metre.
    const float step = 0.0008f + 0.0004f * size;
    std::vector<Placed>& v = *placed;
    const size_t n = v.size();
    std::vector<std::array<float, 6>> shift(n, std::array<float, 6>{});
    // Which faces of each part's box are flat faces of its shape (index side * 3 + axis).
    auto flat = [&](size_t i, int a, int side) {
        const Part& p = *v[i].part;
        // Only flat faces can share a plane over an area. A box has six and swept or turned shapes
        // have them at the ends of their axis, while a sphere has none.
        if (p.kind == "box") return true;
        if (p.axis != a) return false;
        if (p.kind == "extrude" || p.kind == "cyl") return true;
        if (p.kind == "cone") return side == 0;
        if (p.kind == "lathe" && p.caps) return p.profile[side ? p.profile.size() - 2 : 0] > 0;
        return false;
    };
    for (int a = 0; a < 3; a++) {
        const int b = (a + 1) % 3, c = (a + 2) % 3;
        auto area = [&](size_t i) { return (v[i].hi[b] - v[i].lo[b]) * (v[i].hi[c] - v[i].lo[c]); };
        std::vector<size_t> order(n);
        for (size_t i = 0; i < n; i++) order[i] = i;
        // Smallest face first, so the layers of the parts a face carries are known before its own.
        // Equal areas keep their listed order, and the part listed later steps back.
        std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return area(x) < area(y); });
        for (int side = 0; side < 2; side++) {
            // A part's layer is one above the highest layer it carries on this face.
            std::vector<int> layer(n, 0);
            for (size_t oi = 0; oi < n; oi++) {
                const size_t i = order[oi];
                if (!flat(i, a, side)) continue;
                const float face = side ? v[i].hi[a] : v[i].lo[a];
                for (size_t oj = 0; oj < oi; oj++) {
                    const size_t j = order[oj];
                    if (!flat(j, a, side)) continue;
                    // Compares low sides with low sides and high with high, so two parts that
                    // merely touch back to back are not moved apart.
                    if (std::fabs((side ? v[j].hi[a] : v[j].lo[a]) - face) > 1e-5f) continue;
                    float ob = std::min(v[i].hi[b], v[j].hi[b]) - std::max(v[i].lo[b], v[j].lo[b]);
                    float oc = std::min(v[i].hi[c], v[j].hi[c]) - std::max(v[i].lo[c], v[j].lo[c]);
                    // Touching along an edge is not enough; the faces have to overlap in both
                    // directions. A sticker on a label on a box gets layers 0, 1 and 2, so at a
                    // step of 1.2 mm the label moves in by 1.2 mm and the box by 2.4 mm.
                    if (ob > 1e-6f && oc > 1e-6f) layer[i] = std::max(layer[i], layer[j] + 1);
                }
                shift[i][side * 3 + a] = layer[i] * step;
            }
        }
    }
    // Boxes are moved only after all axes are measured; moving them earlier would change the areas
    // and planes still to be compared.
    for (size_t i = 0; i < n; i++)
        for (int a = 0; a < 3; a++) {
            float lo = v[i].lo[a] + shift[i][a], hi = v[i].hi[a] - shift[i][3 + a];
            // A thin part keeps its full size on an axis where a quarter or less would remain: a 3
            // mm panel moved 1.2 mm on both sides would keep 0.6 mm, less than 0.75, so it is left
            // alone.
            if (hi - lo > 0.25f * (v[i].hi[a] - v[i].lo[a])) v[i].lo[a] = lo, v[i].hi[a] = hi;
        }
}

}  // namespace

// Uses the standard sRGB curve with its straight section near black. Byte 128 becomes 55 and 255
// stays 255.
uint8_t linear_byte(uint8_t srgb) {
    float c = srgb / 255.0f;
    float l = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    return (uint8_t)std::lround(l * 255.0f);
}

bool build_parts(const Sources& s, const std::vector<Part>& parts, const Frame& box, Mesh* out,
                 std::vector<std::string>* errors, int depth) {
    std::vector<Placed> placed;
    // All parts are resolved before the first triangle is made, so a failure adds nothing to the
    // mesh, and the coplanar pass sees the parts of all templates together.
    for (const Part& p : parts)
        if (!build_one(s, p, box, {}, &placed, errors, depth)) return false;
    separate_coplanar(&placed, box);
    for (const Placed& q : placed) emit(out, q);
    return true;
}

// Meant to run once for each mesh: on opaque rows the factor multiplies the alpha already there,
// so a second call would darken it again.
void bake_occlusion(Mesh* m, bool glass_row) {
    if (m->vertices.empty()) return;
    if (glass_row) {
        // The whole mesh draws as glass: alpha is opacity everywhere, solid parts fully opaque.
        for (size_t i = 0; i < m->vertices.size(); i++)
            if (!m->glass[i]) m->vertices[i].rgba[3] = 255;
        return;
    }
    // Opaque draw: see-through parts are tinted solids and take occlusion like the rest.
    for (size_t i = 0; i < m->vertices.size(); i++)
        if (m->glass[i]) m->vertices[i].rgba[3] = 255, m->glass[i] = 0;
    float lo = 1e30f, hi = -1e30f;
    for (const Vertex& v : m->vertices) lo = std::min(lo, v.pos[1]), hi = std::max(hi, v.pos[1]);
    // Contact darkening fades out over the lowest fifth of the prop (at most 30 cm).
    float reach = std::clamp(0.2f * (hi - lo), 0.01f, 0.3f);
    for (Vertex& v : m->vertices) {
        // A prop 0.5 m high has a reach of 0.1 m: the factor is 0.7 at the base, 0.85 at 5 cm and
        // 1 from 10 cm up. The minimum reach of 1 cm keeps a flat prop from dividing by zero.
        float t = std::clamp((v.pos[1] - lo) / reach, 0.0f, 1.0f);
        float ao = 0.7f + 0.3f * t;
        // Normals are stored times 127, so this picks faces tilted more than about 30 degrees
        // below the horizontal. An underside at the very base ends at 0.7 * 0.8 = 0.56, which is
        // 143 for a part without extra occlusion.
        if (v.normal[1] < -64) ao *= 0.8f;
        v.rgba[3] = (uint8_t)std::lround(v.rgba[3] * ao);
    }
}

}  // namespace ct
