#pragma once
// A synthetic heroine for the chain tests and the chain benchmark: a
// T-pose body skeleton, chain joints placed along each chain's bind tip, and
// a skirt surface sampled over a ring of chains and skinned to them.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "game/chars/lin_chains.h"
#include "game/chars/lin_chains_internal.h"

namespace skirt_fixture {

struct skeleton_t {
    std::vector<std::string> names;
    std::vector<float> bind;  // 12 floats per joint

    int find(const char* name) const {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return (int)i;
        return -1;
    }
    int add(const char* name, float x, float y, float z) {
        int found = find(name);
        if (found >= 0) return found;
        names.push_back(name);
        const float m[12] = {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z};
        bind.insert(bind.end(), m, m + 12);
        return (int)names.size() - 1;
    }
    int count() const { return (int)names.size(); }
    const float* matrix(int i) const { return &bind[12 * i]; }
};

inline int32_t resolve_name(void* user, const char* name) { return ((const skeleton_t*)user)->find(name); }

inline void add_body(skeleton_t* s) {
    struct bone_t {
        const char* name;
        float x, y, z;
    };
    // T-pose: her left on +x, facing +z.
    const bone_t bones[] = {
        {"mixamorig:Hips", 0, 1.0f, 0},           {"mixamorig:Spine2", 0, 1.3f, 0},
        {"mixamorig:Head", 0, 1.58f, 0.02f},      {"mixamorig:LeftUpLeg", 0.09f, 0.94f, 0},
        {"mixamorig:RightUpLeg", -0.09f, 0.94f, 0}, {"mixamorig:LeftLeg", 0.10f, 0.52f, 0.01f},
        {"mixamorig:RightLeg", -0.10f, 0.52f, 0.01f}, {"mixamorig:LeftFoot", 0.10f, 0.09f, -0.02f},
        {"mixamorig:RightFoot", -0.10f, 0.09f, -0.02f}, {"mixamorig:LeftToeBase", 0.10f, 0.02f, 0.12f},
        {"mixamorig:RightToeBase", -0.10f, 0.02f, 0.12f}, {"mixamorig:LeftArm", 0.16f, 1.42f, 0},
        {"mixamorig:RightArm", -0.16f, 1.42f, 0},  {"mixamorig:LeftForeArm", 0.42f, 1.42f, 0},
        {"mixamorig:RightForeArm", -0.42f, 1.42f, 0}, {"mixamorig:LeftHand", 0.67f, 1.42f, 0},
        {"mixamorig:RightHand", -0.67f, 1.42f, 0}, {"mixamorig:LeftHandMiddle4", 0.85f, 1.42f, 0},
        {"mixamorig:RightHandMiddle4", -0.85f, 1.42f, 0},
    };
    for (const bone_t& b : bones) s->add(b.name, b.x, b.y, b.z);
}

// The body plus every chain joint. Chains of the skirt ring (first .. first +
// ring - 1) start at top_radius and top_y above their tip's direction; the
// others start a quarter of the way from their parent to their tip.
inline skeleton_t skeleton_for(const lin_chain_preset_t* p, int first = 0, int ring = 0, float top_y = 0.9f,
                               float top_radius = 0.2f) {
    skeleton_t s;
    add_body(&s);
    for (uint32_t c = 0; c < p->chain_count; ++c) {
        const lin_chain_def_t& d = p->chains[c];
        const float* pm = s.matrix(s.find(d.parent));
        int n = 0;
        while (n < 6 && d.joints[n]) ++n;
        float anchor[3], tip[3];
        for (int k = 0; k < 3; ++k) {
            tip[k] = d.bind_tip[k];
            anchor[k] = pm[4 * k + 3] + (tip[k] - pm[4 * k + 3]) * 0.25f;
        }
        if ((int)c >= first && (int)c < first + ring) {
            float r = sqrtf(tip[0] * tip[0] + tip[2] * tip[2]);
            anchor[0] = tip[0] / r * top_radius;
            anchor[1] = top_y;
            anchor[2] = tip[2] / r * top_radius;
        }
        for (int j = 0; j < n; ++j) {
            float t = (float)j / (float)n;
            s.add(d.joints[j], anchor[0] + (tip[0] - anchor[0]) * t, anchor[1] + (tip[1] - anchor[1]) * t,
                  anchor[2] + (tip[2] - anchor[2]) * t);
        }
    }
    return s;
}

inline void identity_root(float* root, float x = 0, float y = 0, float z = 0, float yaw = 0) {
    const float c = cosf(yaw), s = sinf(yaw);
    const float m[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, x, y, z, 1};
    memcpy(root, m, sizeof(m));
}

// Turns joint m (rotation and position) by rot about centre.
inline void rotate_joint(float* m, const float* centre, const float rot[9]) {
    float r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = rot[3 * i] * m[j] + rot[3 * i + 1] * m[4 + j] + rot[3 * i + 2] * m[8 + j];
    float p[3] = {m[3] - centre[0], m[7] - centre[1], m[11] - centre[2]};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m[4 * i + j] = r[3 * i + j];
        m[4 * i + 3] = centre[i] + rot[3 * i] * p[0] + rot[3 * i + 1] * p[1] + rot[3 * i + 2] * p[2];
    }
}

// The bind pose with the left leg (or the right) swung forward by angle
// radians about its hip.
inline std::vector<float> leg_forward(const skeleton_t& s, float left_angle, float right_angle = 0.0f) {
    std::vector<float> anim = s.bind;
    const char* legs[2][4] = {
        {"mixamorig:LeftUpLeg", "mixamorig:LeftLeg", "mixamorig:LeftFoot", "mixamorig:LeftToeBase"},
        {"mixamorig:RightUpLeg", "mixamorig:RightLeg", "mixamorig:RightFoot", "mixamorig:RightToeBase"}};
    for (int side = 0; side < 2; ++side) {
        float a = side == 0 ? left_angle : right_angle;
        if (a == 0.0f) continue;
        // Forward is +z: turning about +x by -a lifts the knee toward +z.
        const float rot[9] = {1, 0, 0, 0, cosf(a), sinf(a), 0, -sinf(a), cosf(a)};
        const float* hip = s.matrix(s.find(legs[side][0]));
        const float centre[3] = {hip[3], hip[7], hip[11]};
        for (int k = 0; k < 4; ++k) {
            int j = s.find(legs[side][k]);
            if (j >= 0) rotate_joint(&anim[12 * j], centre, rot);
        }
    }
    return anim;
}

// A skirt surface owning its tables; surface.vertices/triangles point into them.
struct skirt_t {
    std::vector<lin_chain_surface_vertex_t> vertices;
    std::vector<uint16_t> triangles;
    lin_chain_surface_t surface{};
    void finish() {
        surface.vertices = vertices.data();
        surface.vertex_count = (uint32_t)vertices.size();
        surface.triangles = triangles.empty() ? nullptr : triangles.data();
        surface.triangle_count = (uint32_t)(triangles.size() / 3);
    }
};

struct skirt_desc_t {
    int first_chain = 0;       // the ring of chains carrying the skirt, in order around her
    int ring = 8;
    bool closed = true;        // whether the last chain joins the first
    int columns = 32;          // around the ring
    int rows = 10;             // from the first joints to the tips
    int triangles_per_quad = 2;  // 4 splits each quad both ways
    uint32_t triangle_cap = 0xffffffffu;
    uint32_t vertex_total = 0;  // extra collision-only vertices up to this count
    uint32_t collider_mask = 0xffffu;
    lin_chain_surface_t values{nullptr, 0, 16, 0.005f, 0.26f, 0.75f, 12.0f, nullptr, 0, 0.0f};
};

// Samples the skirt between neighbouring chains (by angle) and along their
// joints (by height), bilinearly weighted to the chain joints.
inline skirt_t build_skirt(const skeleton_t& s, const lin_chain_preset_t* p, const skirt_desc_t& desc) {
    skirt_t out;
    out.surface = desc.values;
    struct point_t {
        float pos[3];
    };
    auto chain_point = [&](int c, float q, const char** bone_a, const char** bone_b, float* f) {
        const lin_chain_def_t& d = p->chains[c];
        int n = 0;
        while (n < 6 && d.joints[n]) ++n;
        int ja = (int)floorf(q);
        if (ja > n - 1) ja = n - 1;
        if (ja < 0) ja = 0;
        float fq = q - (float)ja;
        const float* a = s.matrix(s.find(d.joints[ja]));
        float pa[3] = {a[3], a[7], a[11]};
        float pb[3];
        if (ja + 1 < n) {
            const float* b = s.matrix(s.find(d.joints[ja + 1]));
            pb[0] = b[3], pb[1] = b[7], pb[2] = b[11];
        } else {
            pb[0] = d.bind_tip[0], pb[1] = d.bind_tip[1], pb[2] = d.bind_tip[2];
        }
        point_t r;
        for (int k = 0; k < 3; ++k) r.pos[k] = pa[k] + (pb[k] - pa[k]) * fq;
        *bone_a = d.joints[ja];
        *bone_b = ja + 1 < n ? d.joints[ja + 1] : d.joints[ja];
        *f = ja + 1 < n ? fq : 0.0f;
        return r;
    };
    const int span = desc.closed ? desc.ring : desc.ring - 1;
    const int columns = desc.closed ? desc.columns : desc.columns + 1;
    for (int i = 0; i < desc.rows; ++i) {
        for (int k = 0; k < columns; ++k) {
            float u = (float)k * (float)span / (float)desc.columns;
            int ca = (int)floorf(u);
            if (ca >= desc.ring) ca = desc.ring - 1;
            float fb = u - (float)ca;
            int cb = (ca + 1) % desc.ring;
            if (!desc.closed && ca == desc.ring - 1) cb = ca, fb = 0.0f;
            const lin_chain_def_t& da = p->chains[desc.first_chain + ca];
            int n = 0;
            while (n < 6 && da.joints[n]) ++n;
            float q = (float)n * (0.02f + 0.96f * (float)i / (float)(desc.rows - 1));
            const char *a0, *a1, *b0, *b1;
            float fa, fbq;
            point_t pa = chain_point(desc.first_chain + ca, q, &a0, &a1, &fa);
            point_t pb = chain_point(desc.first_chain + cb, q, &b0, &b1, &fbq);
            lin_chain_surface_vertex_t v{};
            for (int c = 0; c < 3; ++c) v.position[c] = pa.pos[c] + (pb.pos[c] - pa.pos[c]) * fb;
            float nx = v.position[0], nz = v.position[2];
            float nl = sqrtf(nx * nx + nz * nz);
            v.normal[0] = nx / nl;
            v.normal[2] = nz / nl;
            const char* bones[4] = {a0, a1, b0, b1};
            float weights[4] = {(1 - fb) * (1 - fa), (1 - fb) * fa, fb * (1 - fbq), fb * fbq};
            int used = 0;
            for (int w = 0; w < 4; ++w) {
                if (weights[w] <= 0.0f) continue;
                int same = -1;
                for (int o = 0; o < used; ++o)
                    if (strcmp(v.bones[o], bones[w]) == 0) same = o;
                if (same >= 0) {
                    v.weights[same] += weights[w];
                } else {
                    v.bones[used] = bones[w];
                    v.weights[used++] = weights[w];
                }
            }
            v.collider_mask = desc.collider_mask;
            out.vertices.push_back(v);
        }
    }
    auto index = [&](int i, int k) { return (uint16_t)(i * columns + (desc.closed ? k % columns : k)); };
    auto add_triangle = [&](uint16_t a, uint16_t b, uint16_t c) {
        if (out.triangles.size() / 3 >= desc.triangle_cap) return;
        const float* pa = out.vertices[a].position;
        const float* pb = out.vertices[b].position;
        const float* pc = out.vertices[c].position;
        float e1[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
        float e2[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
        float cr[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        float n[3] = {0, 0, 0};
        for (uint16_t v : {a, b, c})
            for (int k = 0; k < 3; ++k) n[k] += out.vertices[v].normal[k];
        // Wind every triangle along its normals.
        if (cr[0] * n[0] + cr[1] * n[1] + cr[2] * n[2] < 0) std::swap(b, c);
        out.triangles.insert(out.triangles.end(), {a, b, c});
    };
    const int quads = desc.closed ? desc.columns : desc.columns;
    for (int i = 0; i + 1 < desc.rows; ++i) {
        for (int k = 0; k < quads; ++k) {
            uint16_t a = index(i, k), b = index(i, k + 1), c = index(i + 1, k + 1), d = index(i + 1, k);
            add_triangle(a, d, b);
            add_triangle(b, d, c);
            if (desc.triangles_per_quad == 4) {
                add_triangle(a, c, b);
                add_triangle(a, d, c);
            }
        }
    }
    // Collision-only vertices between the rows, bound through explicit points.
    const size_t grid = out.vertices.size();
    for (size_t i = 0; out.vertices.size() < desc.vertex_total; ++i) {
        size_t from = i % grid;
        size_t below = from + (size_t)columns < grid ? from + (size_t)columns : from;
        lin_chain_surface_vertex_t v = out.vertices[from];
        for (int k = 0; k < 3; ++k) v.position[k] = 0.5f * (v.position[k] + out.vertices[below].position[k]);
        v.has_bind_points = 1;
        for (int w = 0; w < 4; ++w)
            if (v.weights[w] > 0.0f) memcpy(v.bind_points[w], v.position, sizeof(v.position));
        out.vertices.push_back(v);
    }
    out.finish();
    return out;
}

// The heroine in her gala dress ("lin_gala_a"): chains gala_00 .. gala_13 carry
// the skirt and follow the two breast chains.
constexpr int k_gala_first_sector = 2;
constexpr int k_gala_sectors = 14;

// Legs swing through a stride, the hips sway; the chains' own joints ride along.
inline std::vector<float> walk_pose(const skeleton_t& s, float phase) {
    const float swing = 0.5f * sinf(phase);
    std::vector<float> anim = leg_forward(s, swing, -swing);
    const float sway = 0.1f * sinf(phase);
    const float rot[9] = {cosf(sway), 0, sinf(sway), 0, 1, 0, -sinf(sway), 0, cosf(sway)};
    const float* hips = s.matrix(s.find("mixamorig:Hips"));
    const float centre[3] = {hips[3], hips[7], hips[11]};
    for (int i = 0; i < s.count(); ++i) {
        rotate_joint(&anim[12 * i], centre, rot);
        anim[12 * i + 7] += 0.03f * sinf(2.0f * phase);
    }
    return anim;
}

// A skirt of the gala dress's size: 3241 vertices, 2724 triangles.
inline skirt_desc_t gala_skirt() {
    skirt_desc_t d;
    d.first_chain = k_gala_first_sector;
    d.ring = k_gala_sectors;
    d.closed = false;  // the dress is open at the front slit
    d.columns = 56;
    d.rows = 26;
    d.triangle_cap = 2724;
    d.vertex_total = 3241;
    d.collider_mask = 0xfc7;  // thighs, hips, shins, feet
    d.values = *lin_chain_surface_values("lin_gala_a");
    return d;
}

// The surface at its capacity: 4096 vertices, 8192 triangles, 64 iterations.
// With colliders as wide as k_capacity_surface_radius every vertex meets all
// of them, so no iteration ends early.
constexpr float k_capacity_surface_radius = 0.6f;
inline skirt_desc_t capacity_skirt() {
    skirt_desc_t d = gala_skirt();
    d.closed = true;
    d.columns = 64;
    d.rows = 33;
    d.triangles_per_quad = 4;
    d.triangle_cap = 8192;
    d.vertex_total = 4096;
    d.values.iterations = 64;
    return d;
}

}  // namespace skirt_fixture
