// Skinned meshes from parametric shapes: tubes along the skeleton for the body, lathed rings
// hung on the cloth chains for skirts, and the packing into the engine's vertex layout.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/chars/lin_chains.h"
#include "tools/chars/chars.h"

namespace chars {

const float k_leg_radii[3] = {0.085f, 0.052f, 0.036f};

namespace {

const float k_pi = 3.14159265f;

// Flesh radii (before the limb factor) along the arms (shoulder, upper arm, elbow, wrist); the
// body capsules below carry the same numbers.
const float k_arm_radii[4] = {0.05f, 0.045f, 0.036f, 0.027f};
const float k_legwear_grow = 0.004f;

float smooth(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// Pixel rectangle of an albedo cell (x, y, w, h).
void cell_rect(int cell, int* r) {
    static const int k_cells[CELL_COUNT][4] = {
        {0, 0, 128, 128},   {128, 0, 64, 64},  {192, 0, 64, 64}, {128, 64, 64, 64},
        {192, 64, 64, 64},  {0, 128, 64, 64},  {64, 128, 64, 64}, {128, 128, 64, 64},
    };
    memcpy(r, k_cells[cell], sizeof(int) * 4);
}

using Weights = std::vector<std::pair<int, float>>;

Weights blend(const Weights& a, const Weights& b, float t) {
    Weights out;
    auto put = [&](int j, float w) {
        if (w <= 0) return;
        for (auto& e : out)
            if (e.first == j) {
                e.second += w;
                return;
            }
        out.push_back({j, w});
    };
    for (const auto& e : a) put(e.first, e.second * (1 - t));
    for (const auto& e : b) put(e.first, e.second * t);
    return out;
}

// One ring centre of a tube: where it is, its half widths and which joints carry it.
struct TubePoint {
    V3 p;
    float rx, rz;
    Weights w;
};

struct TubeStyle {
    int sides = 16;
    int rings_per_span = 3;
    int cell = CELL_SKIN;
    Rgb colour;
    float u0 = 0;  // angle of the texture seam, in turns from the front
};

size_t add_vertex(Mesh* m, V3 p, V3 n, Rgb c, float u, float v, const Weights& w) {
    m->pos.push_back(p);
    m->normal.push_back(normalize(n));
    m->colour.push_back(c);
    m->u.push_back(u);
    m->v.push_back(v);
    m->weights.push_back(w);
    return m->pos.size() - 1;
}

// Adds quads between two rings of n + 1 vertices (the last repeats the first) facing outward.
void stitch(Mesh* m, size_t a, size_t b, int n, bool closed_ring) {
    for (int i = 0; i < n; i++) {
        const uint32_t a0 = (uint32_t)(a + i), a1 = (uint32_t)(a + (closed_ring ? (i + 1) % n : i + 1));
        const uint32_t b0 = (uint32_t)(b + i), b1 = (uint32_t)(b + (closed_ring ? (i + 1) % n : i + 1));
        // Orient by the outward normal of the quad's first corner.
        const V3 e1 = m->pos[a1] - m->pos[a0], e2 = m->pos[b0] - m->pos[a0];
        const bool flip = dot(cross(e1, e2), m->normal[a0] + m->normal[b1]) < 0;
        if (!flip) m->indices.insert(m->indices.end(), {a0, a1, b0, a1, b1, b0});
        else m->indices.insert(m->indices.end(), {a0, b0, a1, a1, b0, b1});
    }
}

// A tube through the points, closed at both ends by rings shrunk to a point.
void tube(Mesh* m, const std::vector<TubePoint>& pts, const TubeStyle& st) {
    int cr[4];
    cell_rect(st.cell, cr);
    std::vector<TubePoint> rings;
    for (size_t i = 0; i + 1 < pts.size(); i++)
        for (int k = 0; k < st.rings_per_span; k++) {
            const float t = (float)k / st.rings_per_span;
            TubePoint r;
            r.p = pts[i].p + (pts[i + 1].p - pts[i].p) * t;
            r.rx = pts[i].rx + (pts[i + 1].rx - pts[i].rx) * t;
            r.rz = pts[i].rz + (pts[i + 1].rz - pts[i].rz) * t;
            r.w = blend(pts[i].w, pts[i + 1].w, smooth(t));
            rings.push_back(r);
        }
    rings.push_back(pts.back());
    const int n = st.sides;
    size_t prev = 0;
    for (size_t r = 0; r < rings.size(); r++) {
        const V3 t = normalize(rings[std::min(r + 1, rings.size() - 1)].p - rings[r ? r - 1 : 0].p);
        const V3 ref = std::fabs(t.z) < 0.8f ? V3{0, 0, 1} : V3{0, 1, 0};
        const V3 x = normalize(cross(t, ref)), f = normalize(cross(x, t));
        const float v = (float)r / (rings.size() - 1);
        // Closing rings lean their normals along the tube so the ends shade round.
        const float end = r == 0 ? -1.0f : (r + 1 == rings.size() ? 1.0f : 0.0f);
        const size_t first = m->pos.size();
        for (int i = 0; i <= n; i++) {
            const float turn = (float)i / n;
            const float a = 2 * k_pi * (turn + st.u0);
            const float rx = std::max(rings[r].rx, 0.0005f), rz = std::max(rings[r].rz, 0.0005f);
            const V3 off = x * (rx * std::sin(a)) + f * (rz * std::cos(a));
            V3 nrm = x * (std::sin(a) / rx) + f * (std::cos(a) / rz);
            nrm = normalize(nrm) + t * end;
            const float u = (cr[0] + 1 + turn * (cr[2] - 2)) / (float)ALBEDO_SIZE;
            const float vv = (cr[1] + 1 + v * (cr[3] - 2)) / (float)ALBEDO_SIZE;
            add_vertex(m, rings[r].p + off, nrm, st.colour, u, vv, rings[r].w);
        }
        if (r) stitch(m, prev, first, n, false);
        prev = first;
    }
}

Weights one(int j) { return {{j, 1.0f}}; }

// Points along a run of joints: at every joint (shared by the bones either side) and mid-bone.
std::vector<TubePoint> limb(const Rig& rig, const std::vector<std::string>& names, const std::vector<float>& radii,
                            float flatten, float lead, float tail) {
    std::vector<int> j;
    for (const std::string& n : names) j.push_back(rig.find_or_die(n));
    std::vector<TubePoint> pts;
    const size_t last = j.size() - 1;
    auto r_at = [&](float f) {
        const float x = f * (radii.size() - 1);
        const size_t i = std::min((size_t)x, radii.size() - 2);
        return radii[i] + (radii[i + 1] - radii[i]) * (x - i);
    };
    const V3 first_dir = normalize(rig.joints[j[1]].pos - rig.joints[j[0]].pos);
    const V3 last_dir = normalize(rig.joints[j[last]].pos - rig.joints[j[last - 1]].pos);
    pts.push_back({rig.joints[j[0]].pos - first_dir * lead, 0.0f, 0.0f, one(j[0])});
    for (size_t k = 0; k <= last; k++) {
        const float f = (float)k / last;
        const float r = r_at(f);
        Weights w = k == 0 || k == last ? one(j[std::min(k, last - 1)]) : blend(one(j[k - 1]), one(j[k]), 0.5f);
        pts.push_back({rig.joints[j[k]].pos, r, r * flatten, w});
        if (k < last) {
            const float fm = (k + 0.5f) / last;
            pts.push_back({(rig.joints[j[k]].pos + rig.joints[j[k + 1]].pos) * 0.5f, r_at(fm), r_at(fm) * flatten,
                           one(j[k])});
        }
    }
    pts.push_back({rig.joints[j[last]].pos + last_dir * tail, 0.0f, 0.0f, one(j[last - 1])});
    // Rounded ends: a ring just inside each closing point.
    pts.insert(pts.begin() + 1, {pts[0].p + first_dir * (lead * 0.5f), pts[1].rx * 0.8f, pts[1].rz * 0.8f, pts[0].w});
    const TubePoint& e = pts[pts.size() - 2];
    pts.insert(pts.end() - 1, {pts.back().p - last_dir * (tail * 0.5f), e.rx * 0.8f, e.rz * 0.8f, e.w});
    return pts;
}

// Torso from below the hips to the neck, with the bust on the breast joints.
std::vector<TubePoint> torso_points(const Rig& rig, const Body& b, float grow) {
    const float s = b.height / 1.76f;
    const std::string m = "mixamorig:";
    const int hips = rig.find_or_die(m + "Hips"), sp = rig.find_or_die(m + "Spine"),
              sp1 = rig.find_or_die(m + "Spine1"), sp2 = rig.find_or_die(m + "Spine2"),
              neck = rig.find_or_die(m + "Neck");
    const int ul = rig.find_or_die(m + "LeftUpLeg"), ur = rig.find_or_die(m + "RightUpLeg");
    Weights legs = {{hips, 0.5f}, {ul, 0.25f}, {ur, 0.25f}};
    struct Row {
        float y;
        float rx, rz;
        Weights w;
    } rows[] = {
        {0.80f * s, 0.03f, 0.03f, legs},
        {0.84f * s, b.pelvis[0] * 0.85f, b.pelvis[1] * 0.85f, legs},
        {0.92f * s, b.pelvis[0], b.pelvis[1], one(hips)},
        {1.02f * s, b.waist[0] * 1.05f, b.waist[1], blend(one(hips), one(sp), 0.5f)},
        {1.10f * s, b.waist[0], b.waist[1], one(sp)},
        {1.20f * s, b.chest[0] * 0.95f, b.chest[1], one(sp1)},
        {1.30f * s, b.chest[0], b.chest[1], one(sp2)},
        {1.38f * s, b.chest[0] * 0.98f, b.chest[1] * 0.92f, one(sp2)},
        {1.43f * s, b.chest[0] * 0.55f, b.chest[1] * 0.6f, blend(one(sp2), one(neck), 0.3f)},
        {1.46f * s, 0.045f, 0.045f, one(neck)},
    };
    std::vector<TubePoint> pts;
    for (const Row& r : rows) pts.push_back({{0, r.y, -0.01f}, r.rx + grow, r.rz + grow, r.w});
    return pts;
}

// Pushes the torso's front out into the bust, weighted to the breast joints where they exist.
void add_bust(Mesh* m, size_t from, const Rig& rig, const Body& b, float grow) {
    if (b.bust <= 0) return;
    for (int side = 0; side < 2; side++) {
        const int bj = rig.find(side == 0 ? "BreastLeft" : "BreastRight");
        const float sx = side == 0 ? 1.0f : -1.0f;
        const V3 centre = bj >= 0 ? rig.joints[bj].pos : V3{sx * 0.085f, 1.265f * b.height / 1.76f, 0.07f};
        for (size_t i = from; i < m->pos.size(); i++) {
            V3 d = m->pos[i] - centre;
            d.z = 0;
            const float g = std::exp(-dot(d, d) / (0.055f * 0.055f));
            if (g < 0.02f || m->normal[i].z <= 0) continue;
            m->pos[i] = m->pos[i] + m->normal[i] * (b.bust * 0.045f * g + grow * g);
            if (bj >= 0) m->weights[i] = blend(m->weights[i], one(bj), 0.9f * g);
        }
    }
}

// Head as a rounded tube from the neck to the crown; its texture turns with the face at u = 0.5.
void head(Mesh* m, const Rig& rig, const Body& b, int cell, Rgb c, float grow) {
    const float s = b.height / 1.76f;
    const int h = rig.find_or_die("mixamorig:Head"), neck = rig.find_or_die("mixamorig:Neck");
    const float top = b.height + grow, bottom = 1.49f * s;
    std::vector<TubePoint> pts;
    const int n = 8;
    for (int k = 0; k <= n; k++) {
        const float t = (float)k / n;  // 0 chin, 1 crown
        const float a = (t - 0.45f) / 0.55f;
        const float r = b.head * std::sqrt(std::max(0.0f, 1 - a * a * (a > 0 ? 1.0f : 0.55f))) + grow;
        const float y = bottom + (top - bottom) * t;
        Weights w = t < 0.15f ? blend(one(neck), one(h), t / 0.15f) : one(h);
        pts.push_back({{0, y, 0.012f}, std::max(r, 0.0f) * 0.92f, std::max(r, 0.0f) * 1.08f, w});
    }
    pts.front().rx = pts.front().rz = 0.02f;
    TubeStyle st;
    st.sides = 20;
    st.rings_per_span = 2;
    st.cell = cell;
    st.colour = c;
    st.u0 = 0.5f;  // seam at the back
    size_t from = m->pos.size();
    tube(m, pts, st);
    // v runs top-down in the texture: the crown is row 0 of the head cell.
    int cr[4];
    cell_rect(cell, cr);
    for (size_t i = from; i < m->pos.size(); i++) {
        const float vv = (m->v[i] * ALBEDO_SIZE - cr[1] - 1) / (cr[3] - 2);
        m->v[i] = (cr[1] + 1 + (1 - vv) * (cr[3] - 2)) / (float)ALBEDO_SIZE;
    }
}

// A relaxed hand: the palm faces her thigh, the fingers taper to rounded tips and curl a little
// toward the palm, and the thumb lies along the front edge.
void hand(Mesh* m, const Rig& rig, const std::string& side, float l, const TubeStyle& st) {
    const int h = rig.find_or_die("mixamorig:" + side + "Hand");
    const V3 w = rig.joints[h].pos;
    const V3 dir = normalize(w - rig.joints[rig.joints[h].parent].pos);
    // The tube's thickness runs along its first axis (in the body's frontal plane), its width front to back.
    V3 palm = normalize(cross(dir, V3{0, 0, 1}));
    if (palm.x * (side == "Left" ? 1.0f : -1.0f) > 0) palm = palm * -1.0f;
    const V3 front = {0, 0, 1};
    struct Ring {
        float along, thick, wide, curl;
    } rings[] = {
        {-0.012f, 0.0f, 0.0f, 0.0f},     {0.0f, 0.017f, 0.024f, 0.0f},      {0.035f, 0.019f, 0.035f, 0.0f},
        {0.085f, 0.016f, 0.04f, 0.0f},   {0.125f, 0.012f, 0.037f, 0.006f},  {0.158f, 0.0095f, 0.031f, 0.015f},
        {0.172f, 0.007f, 0.022f, 0.021f}, {0.178f, 0.0f, 0.0f, 0.024f},
    };
    std::vector<TubePoint> pts;
    for (const Ring& r : rings) pts.push_back({w + dir * (r.along * l) + palm * (r.curl * l), r.thick * l, r.wide * l, one(h)});
    TubeStyle ts = st;
    ts.rings_per_span = 1;
    tube(m, pts, ts);
    const V3 base = w + dir * (0.022f * l) + front * (0.018f * l);
    tube(m, {{base - dir * (0.01f * l), 0.0f, 0.0f, one(h)}, {base, 0.013f * l, 0.013f * l, one(h)},
             {base + (dir * 0.035f + front * 0.02f + palm * 0.008f) * l, 0.011f * l, 0.011f * l, one(h)},
             {base + (dir * 0.068f + front * 0.028f + palm * 0.016f) * l, 0.009f * l, 0.009f * l, one(h)},
             {base + (dir * 0.078f + front * 0.03f + palm * 0.02f) * l, 0.0f, 0.0f, one(h)}},
         ts);
}

void body_parts(Mesh* m, const Rig& rig, const Body& b, const int cells[5], Rgb c, float grow, bool legs_only,
                bool with_head) {
    const std::string mr = "mixamorig:";
    TubeStyle st;
    st.colour = c;
    if (!legs_only) {
        st.cell = cells[0];
        st.sides = 20;
        const size_t from = m->pos.size();
        tube(m, torso_points(rig, b, grow), st);
        add_bust(m, from, rig, b, grow);
        st.sides = 12;
        st.cell = cells[1];
        for (const char* side : {"Left", "Right"}) {
            const std::string n = side;
            const float l = b.limb;
            tube(m, limb(rig, {mr + n + "Shoulder", mr + n + "Arm", mr + n + "ForeArm", mr + n + "Hand"},
                         {k_arm_radii[0] * l + grow, k_arm_radii[1] * l + grow, k_arm_radii[2] * l + grow,
                          k_arm_radii[3] * l + grow},
                         1.0f, 0.01f, 0.02f),
                 st);
            st.cell = cells[4];
            hand(m, rig, n, l, st);
            st.cell = cells[1];
        }
        if (with_head) {
            tube(m, {{{0, 1.40f * b.height / 1.76f, -0.02f}, 0.05f + grow, 0.05f + grow, one(rig.find_or_die(mr + "Neck"))},
                     {{0, 1.52f * b.height / 1.76f, -0.01f}, 0.045f + grow, 0.048f + grow, one(rig.find_or_die(mr + "Head"))}},
                 st);
            head(m, rig, b, CELL_HEAD, c, grow);
        }
    }
    st.sides = 14;
    for (const char* side : {"Left", "Right"}) {
        const std::string n = side;
        const float l = b.limb;
        st.cell = cells[2];
        tube(m, limb(rig, {mr + n + "UpLeg", mr + n + "Leg", mr + n + "Foot"},
                     {k_leg_radii[0] * l + grow, k_leg_radii[1] * l + grow, k_leg_radii[2] * l + grow}, 1.0f, 0.06f,
                     0.03f),
             st);
        st.cell = cells[3];
        const int foot = rig.find_or_die(mr + n + "Foot"), toe = rig.find_or_die(mr + n + "ToeBase");
        const V3 fp = rig.joints[foot].pos, tp = rig.joints[toe].pos;
        const V3 heel = {fp.x, 0.04f, -0.05f}, ball = {tp.x, 0.035f, tp.z}, tip = {tp.x, 0.03f, tp.z + 0.08f};
        tube(m, {{heel - V3{0, 0, 0.02f}, 0.0f, 0.0f, one(foot)}, {heel, 0.04f + grow, 0.04f + grow, one(foot)},
                 {fp, 0.04f + grow, 0.045f + grow, one(foot)}, {ball, 0.042f + grow, 0.03f + grow, blend(one(foot), one(toe), 0.5f)},
                 {tip, 0.0f, 0.0f, one(toe)}},
             st);
    }
}

// Extra room in a skirt below the hips: how much, over what drop from the waist it grows to it, and
// the share of it left at the hem (it thins out below the thighs from a quarter of the way down).
struct Ease {
    float amount = 0.0f, ramp = 0.08f, hem = 1.0f;
};

struct ChainRef {
    float angle;  // around y from the front, toward her left
    int chain;
};

// A skirt point moved out of the body's colliders (as the chain solver sees them for the cloth's
// surface, thickness included, plus a little air), so the cloth starts clear of her legs and hips.
V3 clear_of_colliders(const Rig& rig, const lin_chain_preset_t& preset, uint32_t mask, V3 p) {
    const float pad = (preset.surface ? preset.surface->thickness : 0.0f) + 0.004f;
    for (int pass = 0; pass < 4; pass++)
        for (uint32_t c = 0; c < preset.collider_count; c++) {
            if (!(mask >> c & 1)) continue;
            const lin_chain_collider_t& col = preset.colliders[c];
            const V3 a = rig.joints[rig.find_or_die(col.bone_a)].pos + V3{col.offset_a[0], col.offset_a[1], col.offset_a[2]};
            const V3 b = col.bone_b ? rig.joints[rig.find_or_die(col.bone_b)].pos +
                                          V3{col.offset_b[0], col.offset_b[1], col.offset_b[2]}
                                    : a;
            const float ra = (col.surface_radius_a > 0 ? col.surface_radius_a : col.radius_a) + pad;
            const float rb = col.bone_b ? (col.surface_radius_b > 0 ? col.surface_radius_b : col.radius_b) + pad : ra;
            const V3 ab = b - a;
            const float l2 = dot(ab, ab);
            const float u = l2 > 1e-9f ? std::clamp(dot(p - a, ab) / l2, 0.0f, 1.0f) : 0.0f;
            const V3 q = a + ab * u;
            const float r = ra + (rb - ra) * u;
            const V3 d = p - q;
            if (length(d) >= r) continue;
            // Out sideways, round the body, never up or down the leg.
            const float h = std::hypot(d.x, d.z), want = std::sqrt(std::max(r * r - d.y * d.y, 0.0f));
            if (h < 1e-6f) continue;
            p = {q.x + d.x * (want / h), p.y, q.z + d.z * (want / h)};
        }
    return p;
}

// The ring the skirt's chains hang on: rows from the waist to the hem, columns round the body,
// each vertex on the chains either side of it and on the joints at its height.
// How a ring hangs on its chains: the share of the chains' length it reaches down, how much of its
// flare it keeps sideways at the hem (the legs swing front and back, so the sides may hang closer),
// how far it stands out over what lies under it, and the half angle of an opening at the front.
// The top row may instead be tucked under the belt: an ellipse of those half widths at that height
// (none when waist_y is 0), so the cloth flares from the waist with no ledge at the hips.
struct Drape {
    float reach = 1.0f, side = 1.0f, out = 0.0f, gap = 0.0f;
    float waist_y = 0.0f, waist_rx = 0.0f, waist_rz = 0.0f;
};

SurfaceSource skirt(Mesh* m, const Rig& rig, const lin_chain_preset_t& preset, const std::vector<int>& chains,
                    int rows, int cols, Rgb colour, float inset, Ease ease, Drape drape = {}) {
    std::vector<ChainRef> refs;
    for (int c : chains) {
        const float* t = preset.chains[c].bind_tip;
        refs.push_back({std::atan2(t[0], t[2]), c});
    }
    std::sort(refs.begin(), refs.end(), [](const ChainRef& a, const ChainRef& b) { return a.angle < b.angle; });
    const int hips = rig.find_or_die("mixamorig:Hips");
    auto chain_point = [&](int c, float f, Weights* w) {
        const lin_chain_def_t& d = preset.chains[c];
        int n = 0;
        while (n < 6 && d.joints[n]) n++;
        std::vector<V3> p;
        for (int k = 0; k < n; k++) p.push_back(rig.joints[rig.find_or_die(d.joints[k])].pos);
        p.push_back({d.bind_tip[0], d.bind_tip[1], d.bind_tip[2]});
        const float x = f * n;
        const int k = std::min((int)x, n - 1);
        const float t = x - k;
        // The waist row stays with the hips; lower rows follow the joint above them.
        const int jk = rig.find_or_die(d.joints[k]);
        if (k == 0) *w = blend(one(hips), one(jk), smooth(t * 2));
        else *w = blend(one(rig.find_or_die(d.joints[k - 1])), one(jk), smooth(t * 2));
        return p[k] + (p[k + 1] - p[k]) * t;
    };
    uint32_t mask = 0;
    for (int c : chains) mask |= preset.chains[c].collider_mask;
    SurfaceSource src;
    src.first_vertex = m->pos.size();
    src.rows = rows;
    src.columns = cols;
    const size_t n = refs.size();
    for (int r = 0; r < rows; r++) {
        const float f = drape.reach * (float)r / (rows - 1);
        for (int c = 0; c < cols; c++) {
            const float a = -k_pi + 2 * k_pi * (c + 0.5f) / cols;
            size_t hi = 0;
            while (hi < n && refs[hi].angle < a) hi++;
            const ChainRef& r1 = refs[hi % n];
            const ChainRef& r0 = refs[(hi + n - 1) % n];
            float span = r1.angle - r0.angle;
            float off = a - r0.angle;
            if (span <= 0) span += 2 * k_pi;
            if (off < 0) off += 2 * k_pi;
            const float t = smooth(off / span);
            Weights wa, wb;
            const V3 p0 = chain_point(r0.chain, f, &wa), p1 = chain_point(r1.chain, f, &wb);
            const float rad0 = std::hypot(p0.x, p0.z), rad1 = std::hypot(p1.x, p1.z);
            const float rad = rad0 + (rad1 - rad0) * t;
            const float y = p0.y + (p1.y - p0.y) * t;
            // Ease at the front and back below the hips, where a striding thigh swings into the cloth.
            const float below = 0.985f * rig.joints[hips].pos.y / 0.95f - y;
            const float room = ease.amount * (1.0f - (1.0f - ease.hem) * smooth((f - 0.25f) / 0.45f));
            const float eased = rad + room * (0.4f + 0.6f * std::fabs(std::cos(a))) * smooth(below / ease.ramp);
            const float sideways = 1.0f - (1.0f - drape.side) * f * std::fabs(std::sin(a));
            V3 p = clear_of_colliders(rig, preset, mask, {std::sin(a) * eased * sideways, y, std::cos(a) * eased});
            if (r == 0 && drape.waist_y > 0) p = {std::sin(a) * drape.waist_rx, drape.waist_y, std::cos(a) * drape.waist_rz - 0.01f};
            p.x += std::sin(a) * drape.out, p.z += std::cos(a) * drape.out;
            const float out = std::hypot(p.x, p.z);
            if (inset > 0 && out > inset) p.x *= (out - inset) / out, p.z *= (out - inset) / out;
            V3 nrm = {std::sin(a), 0.25f, std::cos(a)};
            if (inset > 0) nrm = nrm * -1.0f;
            Rgb shade = colour;
            const float dim = 0.94f + 0.06f * (1 - f);
            shade.r = (uint8_t)(shade.r * dim), shade.g = (uint8_t)(shade.g * dim), shade.b = (uint8_t)(shade.b * dim);
            add_vertex(m, p, nrm, shade, 0, 0, blend(wa, wb, t));
        }
    }
    // Triangles from the hem upward, so a table that keeps only the first ones keeps the hem.
    for (int r = rows - 2; r >= 0; r--) {
        const size_t a = src.first_vertex + (size_t)r * cols, b = a + cols;
        // Rows run down, columns toward her left: (a0, b0, a1) faces out.
        for (int c = 0; c < cols; c++) {
            const uint32_t a0 = (uint32_t)(a + c), a1 = (uint32_t)(a + (c + 1) % cols);
            const uint32_t b0 = (uint32_t)(b + c), b1 = (uint32_t)(b + (c + 1) % cols);
            if (drape.gap > 0 && std::fabs(-k_pi + 2 * k_pi * (c + 1.0f) / cols) < drape.gap) continue;
            if (inset > 0) m->indices.insert(m->indices.end(), {a0, a1, b0, a1, b1, b0});
            else m->indices.insert(m->indices.end(), {a0, b0, a1, a1, b0, b1});
        }
    }
    return src;
}

// A peony tassel: a flower pinned in the hair above the ear, a short cord and a tuft that ends at
// the jaw, well above the shoulder (the chain runs on to its tip; the cloth stops short of it).
void tassel(Mesh* m, const Rig& rig, const lin_chain_def_t& d, Rgb cord, Rgb flower) {
    const int head = rig.find_or_die(d.parent), j0 = rig.find_or_die(d.joints[0]), j1 = rig.find_or_die(d.joints[1]);
    const V3 a = rig.joints[j0].pos, tip = {d.bind_tip[0], d.bind_tip[1], d.bind_tip[2]};
    const V3 down = tip - a;
    auto at = [&](float f) { return a + down * f; };
    TubeStyle st;
    st.sides = 10;
    st.rings_per_span = 1;
    st.colour = flower;
    const V3 c = a + V3{0, 0.022f, -0.004f};
    tube(m, {{c - V3{0, 0.028f, 0}, 0.0f, 0.0f, one(head)}, {c - V3{0, 0.02f, 0}, 0.018f, 0.018f, one(head)},
             {c, 0.026f, 0.026f, one(head)}, {c + V3{0, 0.016f, 0}, 0.018f, 0.018f, one(head)},
             {c + V3{0, 0.022f, 0}, 0.0f, 0.0f, one(head)}},
         st);
    st.sides = 8;
    st.colour = cord;
    tube(m, {{at(0.0f), 0.0f, 0.0f, one(j0)}, {at(0.02f), 0.004f, 0.004f, one(j0)}, {at(0.3f), 0.004f, 0.004f, one(j0)},
             {at(0.34f), 0.007f, 0.007f, one(j0)}, {at(0.4f), 0.012f, 0.012f, blend(one(j0), one(j1), 0.5f)},
             {at(0.52f), 0.016f, 0.016f, one(j1)}, {at(0.55f), 0.01f, 0.01f, one(j1)}, {at(0.56f), 0.0f, 0.0f, one(j1)}},
         st);
}

Rgb shade(Rgb c, float k) {
    return {(uint8_t)std::min(255.0f, c.r * k), (uint8_t)std::min(255.0f, c.g * k), (uint8_t)std::min(255.0f, c.b * k)};
}

// A flat round flower (or brooch) lying on a surface: the vertex of on[first, last) facing the
// way at.z says (front +1, back -1) nearest to (at.x, at.y) carries it, with that vertex's joints.
void flower(Mesh* m, const Mesh& on, size_t first, size_t last, V3 at, float r, Rgb petal, Rgb centre) {
    size_t best = first;
    float nearest = 1e9f;
    for (size_t i = first; i < last; i++) {
        if (on.normal[i].z * at.z < 0.5f) continue;
        const float d = std::hypot(on.pos[i].x - at.x, on.pos[i].y - at.y);
        if (d < nearest) nearest = d, best = i;
    }
    const V3 p = on.pos[best], n = normalize(on.normal[best]);
    const Weights w = on.weights[best];  // a copy: on may be the mesh that grows
    TubeStyle st;
    st.sides = 16;
    st.rings_per_span = 1;
    st.colour = petal;
    tube(m, {{p - n * 0.001f, 0.0f, 0.0f, w}, {p + n * 0.005f, r, r, w}, {p + n * 0.008f, r * 0.6f, r * 0.6f, w},
             {p + n * 0.009f, 0.0f, 0.0f, w}},
         st);
    st.colour = centre;
    tube(m, {{p + n * 0.006f, 0.0f, 0.0f, w}, {p + n * 0.009f, r * 0.35f, r * 0.35f, w}, {p + n * 0.011f, 0.0f, 0.0f, w}},
         st);
}
void flower(Mesh* m, const SurfaceSource& grid, V3 at, float r, Rgb petal, Rgb centre) {
    flower(m, *m, grid.first_vertex, grid.first_vertex + (size_t)grid.rows * grid.columns, at, r, petal, centre);
}

// The top: a bodice over the torso with caps over the shoulders, painted with the garment's front
// (a shirt's V under a jacket, trim down a jacket's front, a printed flower where the card has one).
void top(Mesh* m, const Rig& rig, const Body& b, const Garment& g) {
    const float s = b.height / 1.76f;
    TubeStyle st;
    st.sides = 64;
    st.rings_per_span = 6;
    st.colour = g.top;
    std::vector<TubePoint> pts = torso_points(rig, b, 0.008f);
    pts.pop_back();  // open at the neckline
    pts.back().rx *= 1.1f;
    // Open at the waist too, under the belt, where the skirt's top row is tucked: below it the
    // bodice would show through the skirt's flare.
    while (pts.size() > 2 && pts[1].p.y < 1.0f * s) pts.erase(pts.begin());
    pts[0] = pts[1];
    pts[0].p.y = 0.995f * s;
    const size_t from = m->pos.size();
    tube(m, pts, st);
    add_bust(m, from, rig, b, 0.008f);
    const float v_bottom = 1.307f * s, v_top = 1.43f * s;
    for (size_t i = from; i < m->pos.size(); i++) {
        const V3 p = m->pos[i];
        if (p.z <= 0) continue;
        if (g.has_shirt && p.y > v_bottom && std::fabs(p.x) < 0.04f * (p.y - v_bottom) / (v_top - v_bottom))
            m->colour[i] = g.shirt;
        if (g.has_trim && p.y > 0.99f * s && p.y < 1.41f * s && std::fabs(std::fabs(p.x) - 0.053f) < 0.007f)
            m->colour[i] = g.trim;
        // The print's flower on the bodice is painted: a flat disc would sink into the bust's curve.
        const float d = std::hypot(p.x + 0.048f, p.y - 1.227f * s);
        if (g.has_print && d < 0.043f) m->colour[i] = d < 0.015f ? g.print_centre : g.print;
    }
    // Shoulder caps from the collar bone to just past the shoulder joint.
    const std::string mr = "mixamorig:";
    st.sides = 16;
    st.rings_per_span = 2;
    for (const char* side : {"Left", "Right"}) {
        const std::string n = side;
        const int sh = rig.find_or_die(mr + n + "Shoulder"), arm = rig.find_or_die(mr + n + "Arm"),
                  fore = rig.find_or_die(mr + n + "ForeArm");
        const V3 a = rig.joints[sh].pos, c = rig.joints[arm].pos;
        const V3 in = normalize(c - a), down = normalize(rig.joints[fore].pos - c);
        const float r0 = k_arm_radii[0] * b.limb + 0.008f, r1 = k_arm_radii[1] * b.limb + 0.009f;
        tube(m, {{a - in * 0.01f, 0.0f, 0.0f, one(sh)}, {a, r0, r0, one(sh)}, {c, r0, r0, blend(one(sh), one(arm), 0.5f)},
                 {c + down * 0.04f, r1, r1, one(arm)}, {c + down * 0.045f, 0.0f, 0.0f, one(arm)}},
             st);
    }
    if (g.has_neckband) {  // a band round the neckline, on the bodice's last two rings
        const TubePoint& lo = pts[pts.size() - 2];
        const TubePoint& hi = pts.back();
        auto at = [&](float k, float grow) {
            return TubePoint{lo.p + (hi.p - lo.p) * k, lo.rx + (hi.rx - lo.rx) * k + grow, lo.rz + (hi.rz - lo.rz) * k + grow,
                             blend(lo.w, hi.w, k)};
        };
        st.sides = 48;
        st.rings_per_span = 1;
        st.colour = g.neckband;
        tube(m, {at(0.55f, 0.0f), at(0.6f, 0.004f), at(1.0f, 0.004f), at(1.0f, 0.0f)}, st);
    }
}

// A bow on the chest: a knot on the chain's middle joint, two wings out to the sides and two tails
// on the last joint, so the bow swings with its chain.
void bow(Mesh* m, const Rig& rig, const lin_chain_def_t& d, Rgb c) {
    const int j1 = rig.find_or_die(d.joints[1]), j2 = rig.find_or_die(d.joints[2]);
    const V3 knot = rig.joints[j2].pos;
    TubeStyle st;
    st.sides = 10;
    st.rings_per_span = 1;
    st.colour = c;
    tube(m, {{knot - V3{0, 0.012f, 0}, 0.0f, 0.0f, one(j1)}, {knot - V3{0, 0.006f, 0}, 0.01f, 0.008f, one(j1)},
             {knot + V3{0, 0.006f, 0}, 0.01f, 0.008f, one(j1)}, {knot + V3{0, 0.012f, 0}, 0.0f, 0.0f, one(j1)}},
         st);
    for (float sx : {-1.0f, 1.0f}) {
        // Wings: their height across the tube's first axis, their thickness along the second.
        tube(m, {{knot, 0.0f, 0.0f, one(j1)}, {knot + V3{sx * 0.006f, 0, 0}, 0.008f, 0.006f, one(j1)},
                 {knot + V3{sx * 0.022f, 0.002f, -0.004f}, 0.018f, 0.006f, one(j1)},
                 {knot + V3{sx * 0.032f, 0.003f, -0.008f}, 0.022f, 0.005f, one(j1)},
                 {knot + V3{sx * 0.034f, 0.003f, -0.009f}, 0.0f, 0.0f, one(j1)}},
             st);
        tube(m, {{knot, 0.0f, 0.0f, one(j2)}, {knot + V3{sx * 0.004f, -0.008f, 0.002f}, 0.004f, 0.004f, one(j2)},
                 {knot + V3{sx * 0.012f, -0.04f, 0.004f}, 0.006f, 0.003f, one(j2)},
                 {knot + V3{sx * 0.013f, -0.045f, 0.004f}, 0.0f, 0.0f, one(j2)}},
             st);
    }
}

}  // namespace

std::vector<Part> make_outfit_parts(const Rig& rig, const Body& b, const Look& look, const Garment& g,
                                    const lin_chain_preset_t* preset, const std::string& folder) {
    std::vector<Part> parts(4);
    parts[0].name = folder + "/skin";
    parts[1].name = folder + "/cloth";
    parts[2].name = folder + "/legwear";
    parts[3].name = folder + "/accent";
    const int skin_cells[5] = {CELL_SKIN, CELL_SKIN, CELL_SKIN, CELL_SKIN, CELL_SKIN};
    body_parts(&parts[0].mesh, rig, b, skin_cells, Rgb{}, 0.0f, false, true);

    // Cloth: the top over the torso and shoulders, then the skirt rings on the chains.
    Mesh& cloth = parts[1].mesh;
    top(&cloth, rig, b, g);
    if (preset) {
        std::vector<int> skirt_chains, jacket_chains;
        for (uint32_t c = 0; c < preset->chain_count; c++) {
            const lin_chain_def_t& d = preset->chains[c];
            if (std::string(d.parent) != "mixamorig:Hips") continue;
            if (g.kind == "skirt" && std::string(d.joints[0]).rfind("Jacket", 0) == 0) jacket_chains.push_back((int)c);
            else skirt_chains.push_back((int)c);
        }
        int rows = 10, cols = 32;
        if (g.kind == "gala") rows = 26, cols = 56;
        else if (g.kind == "panels") rows = 15, cols = 24;
        else if (g.kind == "lobby") rows = 20, cols = 32;
        else if (g.kind == "peony") rows = 26, cols = 48;
        // Room at the front and back for her stride, where the forward thigh lifts into the cloth
        // (the assistant's and the lobby's flared panels need none). The gown's room thins out below
        // the thighs: cloth standing far off its chains low down folds over itself when the run
        // bends the front chains at the knee. The office skirt's room grows over most of its drop,
        // so it falls from the hips without a shelf.
        Ease ease;
        if (g.kind == "peony") ease = {0.07f, 0.08f};
        else if (g.kind == "gala") ease = {0.075f, 0.12f, 0.5f};
        else if (g.kind == "skirt") ease = {0.12f, 0.22f};
        // The cards' silhouettes: the lobby skirt ends above its chains' tips, the narrow skirts and
        // the gown keep less flare at the sides than their chains reach.
        Drape drape;
        drape.waist_y = 1.0f * b.height / 1.76f;
        drape.waist_rx = b.waist[0] * 1.05f + 0.006f, drape.waist_rz = b.waist[1] + 0.006f;
        if (g.kind == "lobby") drape.reach = 0.85f;
        else if (g.kind == "panels") drape.side = 0.75f;
        else if (g.kind == "peony") drape.side = 0.72f;
        else if (g.kind == "gala") drape.side = 0.85f;
        else if (g.kind == "skirt") drape.side = 0.7f;
        parts[1].grid = skirt(&cloth, rig, *preset, skirt_chains, rows, cols, g.cloth, 0.0f, ease, drape);
        skirt(&cloth, rig, *preset, skirt_chains, rows, cols, shade(g.cloth, 0.6f), 0.004f, ease, drape);
        if (!jacket_chains.empty()) {
            // The office jacket's peplum: four flaps on their own chains over the skirt's top.
            Drape over = drape;
            over.side = 1.0f, over.out = 0.02f, over.waist_y = 0.0f;  // it flares from below the belt
            skirt(&cloth, rig, *preset, jacket_chains, 5, 32, g.top, 0.0f, ease, over);
            skirt(&cloth, rig, *preset, jacket_chains, 5, 32, shade(g.top, 0.5f), 0.004f, ease, over);
        } else if (g.kind == "lobby") {
            // The lobby jacket's skirt: the first joints of the side chains (JacketLeft ...) swing it
            // over the skirt's top, open at the front.
            Drape over = drape;
            over.reach = 0.18f, over.out = 0.014f, over.gap = 0.3f;
            skirt(&cloth, rig, *preset, skirt_chains, 4, 32, g.top, 0.0f, ease, over);
            skirt(&cloth, rig, *preset, skirt_chains, 4, 32, shade(g.top, 0.5f), 0.004f, ease, over);
        }
        // A printed dress: flowers on the skirt where the card has them, and round the back.
        if (g.has_print)
            for (const V3& at : {V3{0.059f, 0.88f, 1}, V3{-0.053f, 0.533f, 1}, V3{0.07f, 0.62f, -1}, V3{-0.06f, 0.85f, -1}})
                flower(&cloth, parts[1].grid, at, 0.045f, g.print, g.print_centre);
    }
    const int leg_cells[5] = {CELL_SKIN, CELL_SKIN, CELL_LEGS, CELL_SHOES, CELL_SKIN};
    body_parts(&parts[2].mesh, rig, b, leg_cells, g.legwear, k_legwear_grow, true, false);
    // Shoes darker than the stockings: the last foot tubes of the legwear.
    {
        Mesh& lw = parts[2].mesh;
        for (size_t i = 0; i < lw.pos.size(); i++)
            if (lw.pos[i].y < 0.09f) lw.colour[i] = shade(g.accent, 0.7f);
    }

    // Accent: a waist band, hair, and the chain ornaments (bows, tassels).
    Mesh& acc = parts[3].mesh;
    {
        const float s = b.height / 1.76f;
        const int hips = rig.find_or_die("mixamorig:Hips"), sp = rig.find_or_die("mixamorig:Spine");
        TubeStyle st;
        st.sides = 20;
        st.rings_per_span = 1;
        st.colour = g.belt;
        tube(&acc, {{{0, 0.985f * s, -0.01f}, b.waist[0] * 1.05f + 0.012f, b.waist[1] + 0.012f, one(hips)},
                    {{0, 1.02f * s, -0.01f}, b.waist[0] * 1.05f + 0.013f, b.waist[1] + 0.013f, blend(one(hips), one(sp), 0.5f)}},
             st);
        // Hair: a cap hugging the crown down to just above her brows, on the head's own profile, so
        // its rim lies on the head all round (the albedo paints the hair lower down the back).
        const int h = rig.find_or_die("mixamorig:Head");
        st.colour = look.hair;
        st.sides = 32;
        st.rings_per_span = 2;
        std::vector<TubePoint> hair;
        const float chin = 1.49f * s, cap = 0.009f;
        for (int k = 0; k <= 9; k++) {
            const float t = 1.0f - 0.36f * std::sin(0.5f * k_pi * (float)k / 9);  // 1 at the crown
            const float a = (t - 0.45f) / 0.55f;
            const float r = b.head * std::sqrt(std::max(0.0f, 1 - a * a)) + cap;
            hair.push_back({{0, chin + (b.height - chin) * t + (k == 0 ? cap : 0.0f), 0.012f}, r * 0.92f, r * 1.08f, one(h)});
        }
        hair.front().rx = hair.front().rz = 0.0f;
        tube(&acc, hair, st);
        if (look.hair_style == 2) {  // a round bun high on the back of her head, half sunk into the cap
            const V3 centre = {0, 1.705f * s, -0.095f};
            const V3 out = normalize({0, 0.45f, -1});
            const float radius = 0.048f;
            std::vector<TubePoint> bun;
            for (int k = 0; k <= 10; k++) {
                const float a = k_pi * (float)k / 10;
                const float r = radius * std::sin(a);
                bun.push_back({centre + out * (-radius * std::cos(a)), r, r * 0.92f, one(h)});
            }
            st.sides = 20;
            st.rings_per_span = 1;
            tube(&acc, bun, st);
        }
        if (g.has_brooch)  // a gold brooch at the gown's neckline
            flower(&acc, cloth, 0, cloth.pos.size(), V3{0.0f, 1.36f * s, 1}, 0.02f, g.accent, shade(g.accent, 0.8f));
        if (preset)
            for (uint32_t c = 0; c < preset->chain_count; c++) {
                const lin_chain_def_t& d = preset->chains[c];
                const std::string first = d.joints[0];
                if (first.rfind("AssistantBow", 0) == 0) bow(&acc, rig, d, g.accent);
                if (first.rfind("PeonyTassel", 0) == 0) tassel(&acc, rig, d, g.accent, g.cloth);
            }
    }
    return parts;
}

std::vector<BodyCapsule> body_capsules(const Rig& rig, const Body& b) {
    const std::string mr = "mixamorig:";
    const float l = b.limb, g = k_legwear_grow, s = b.height / 1.76f;
    std::vector<BodyCapsule> out;
    auto at = [&](const std::string& j) { return rig.joints[rig.find_or_die(mr + j)].pos; };
    auto add = [&](const char* what, const std::string& ja, V3 a, const std::string& jb, V3 bb, float ra, float rb) {
        out.push_back({what, rig.find_or_die(mr + ja), rig.find_or_die(mr + jb), a, bb, ra, rb});
    };
    for (const char* side : {"Left", "Right"}) {
        const std::string n = side;
        // The thigh from a tenth of the way down: above that it is inside the hips.
        const V3 hip = at(n + "UpLeg"), knee = at(n + "Leg"), ankle = at(n + "Foot"), ball = at(n + "ToeBase");
        const float r0 = k_leg_radii[0] * l + g, r1 = k_leg_radii[1] * l + g, r2 = k_leg_radii[2] * l + g;
        add("thigh", n + "UpLeg", hip + (knee - hip) * 0.1f, n + "Leg", knee, r0 + (r1 - r0) * 0.1f, r1);
        add("shin", n + "Leg", knee, n + "Foot", ankle, r1, r2);
        add("heel", n + "Foot", {ankle.x, 0.04f, -0.05f}, n + "Foot", ankle, 0.045f + g, 0.045f + g);
        add("shoe", n + "Foot", ankle, n + "ToeBase", {ball.x, 0.035f, ball.z + 0.04f}, 0.045f + g, 0.042f + g);
        add("shoulder", n + "Shoulder", at(n + "Shoulder"), n + "Arm", at(n + "Arm"), k_arm_radii[0] * l,
            k_arm_radii[1] * l);
        add("upper arm", n + "Arm", at(n + "Arm"), n + "ForeArm", at(n + "ForeArm"), k_arm_radii[1] * l,
            k_arm_radii[2] * l);
        // The hand from the wrist to the finger tips, as thick as the palm is wide.
        const V3 wrist = at(n + "Hand"), dir = normalize(wrist - at(n + "ForeArm"));
        add("hand", n + "Hand", wrist + dir * (0.02f * l), n + "Hand", wrist + dir * (0.15f * l), 0.02f * l, 0.015f * l);
    }
    // The head's widest band, as a short upright capsule of its half width.
    const float mid = 1.49f * s + 0.45f * (b.height - 1.49f * s);
    add("head", "Head", {0, mid - 0.03f, 0.012f}, "Head", {0, mid + 0.03f, 0.012f}, b.head, b.head);
    return out;
}

Mesh make_npc_body(const Rig& rig, const Body& b, bool skirt_look, bool cap) {
    Mesh m;
    const int cells[5] = {CELL_TOP, CELL_JACKET, CELL_LEGS, CELL_SHOES, CELL_SKIN};
    body_parts(&m, rig, b, cells, Rgb{}, 0.0f, false, true);
    const int hips = rig.find_or_die("mixamorig:Hips");
    const float s = b.height / 1.76f;
    TubeStyle st;
    st.sides = 20;
    st.rings_per_span = 1;
    st.cell = CELL_BELT;
    tube(&m, {{{0, 0.95f * s, -0.01f}, b.pelvis[0] * 0.95f + 0.01f, b.pelvis[1] * 0.95f + 0.01f, one(hips)},
              {{0, 0.99f * s, -0.01f}, b.waist[0] * 1.05f + 0.012f, b.waist[1] + 0.012f, one(hips)}},
         st);
    if (skirt_look) {
        // A straight knee-length skirt carried by the hips and thighs.
        const int ul = rig.find_or_die("mixamorig:LeftUpLeg"), ur = rig.find_or_die("mixamorig:RightUpLeg");
        Weights legs = {{hips, 0.5f}, {ul, 0.25f}, {ur, 0.25f}};
        st.cell = CELL_LEGS;
        st.rings_per_span = 3;
        tube(&m, {{{0, 0.97f * s, -0.01f}, b.pelvis[0] + 0.01f, b.pelvis[1] + 0.01f, one(hips)},
                  {{0, 0.80f * s, -0.01f}, b.pelvis[0] + 0.03f, b.pelvis[1] + 0.03f, legs},
                  {{0, 0.55f * s, -0.01f}, b.pelvis[0] + 0.05f, b.pelvis[1] + 0.05f, legs},
                  {{0, 0.54f * s, -0.01f}, 0.0f, 0.0f, legs}},
             st);
    }
    // Hair cap coloured by its cell.
    const int h = rig.find_or_die("mixamorig:Head");
    st.cell = CELL_HAIR;
    st.sides = 20;
    st.rings_per_span = 2;
    std::vector<TubePoint> hair;
    for (int k = 0; k <= 6; k++) {
        const float t = (float)k / 6;
        const float r = b.head * 1.08f * std::sqrt(std::max(0.05f, 1 - (1 - t) * (1 - t)));
        hair.push_back({{0, b.height + 0.01f - 0.11f * t * t, 0.0f - 0.012f * t}, r * 0.95f, r * 1.06f, one(h)});
    }
    hair.front().rx = hair.front().rz = 0.0f;
    tube(&m, hair, st);
    if (cap) {
        // The peak: a thin visor from the cap's lower edge over the brow, a little down at its tip.
        const float y = b.height + 0.01f - 0.11f, z = hair.back().rz - 0.012f - 0.015f;
        st.cell = CELL_BELT;
        st.sides = 16;
        st.rings_per_span = 1;
        tube(&m, {{{0, y, z}, 0.0f, 0.0f, one(h)},
                  {{0, y, z + 0.01f}, b.head * 0.8f, 0.007f, one(h)},
                  {{0, y - 0.006f, z + 0.045f}, b.head * 0.75f, 0.006f, one(h)},
                  {{0, y - 0.014f, z + 0.07f}, b.head * 0.5f, 0.005f, one(h)},
                  {{0, y - 0.016f, z + 0.075f}, 0.0f, 0.0f, one(h)}},
             st);
    }
    return m;
}

bool pack_mesh(const Mesh& m, const Rig& rig, std::vector<uint8_t>* bytes, std::string* error) {
    std::vector<Vertex> out(m.vertex_count());
    for (size_t i = 0; i < out.size(); i++) {
        Vertex& v = out[i];
        memset(&v, 0, sizeof v);
        v.pos[0] = m.pos[i].x, v.pos[1] = m.pos[i].y, v.pos[2] = m.pos[i].z;
        const V3 n = normalize(m.normal[i]);
        v.normal[0] = (int8_t)std::lround(n.x * 127), v.normal[1] = (int8_t)std::lround(n.y * 127);
        v.normal[2] = (int8_t)std::lround(n.z * 127);
        v.colour[0] = m.colour[i].r, v.colour[1] = m.colour[i].g, v.colour[2] = m.colour[i].b, v.colour[3] = 255;
        v.uv[0] = m.u[i], v.uv[1] = m.v[i];
        // The four largest influences, rounded so the bytes sum to 255.
        std::vector<std::pair<int, float>> w = m.weights[i];
        std::sort(w.begin(), w.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        if (w.size() > 4) w.resize(4);
        float sum = 0;
        for (const auto& e : w) sum += e.second;
        if (w.empty() || !(sum > 0)) {
            *error = "vertex " + std::to_string(i) + " has no joint weight";
            return false;
        }
        int left = 255;
        for (size_t k = 0; k < w.size(); k++) {
            if (w[k].first < 0 || w[k].first >= (int)rig.joints.size()) {
                *error = "vertex " + std::to_string(i) + " names joint " + std::to_string(w[k].first) +
                         " outside the skeleton";
                return false;
            }
            const int q = k + 1 == w.size() ? left : (int)std::lround(w[k].second / sum * 255);
            v.joints[k] = (uint8_t)w[k].first;
            v.weights[k] = (uint8_t)std::clamp(q, 0, left);
            left -= v.weights[k];
        }
    }
    bytes->assign(reinterpret_cast<const uint8_t*>(out.data()),
                  reinterpret_cast<const uint8_t*>(out.data()) + out.size() * sizeof(Vertex));
    return true;
}

}  // namespace chars
