// The fixtures' unit meshes, built on the CPU once and scaled into place by each draw.
#include <cmath>
#include <algorithm>
#include <cstdlib>

#include "engine/core/trap.h"
#include "game/render/levelmesh.h"
#include "game/render/meshtable.h"

uint16_t g_fixture_unit_meshes[LEVELGEO_UNIT_MESHES];

namespace {

const float k_white[3] = {1, 1, 1};

float unit_hash(uint32_t s) {
    uint32_t x = (s ^ 61u) ^ (s >> 16);
    x *= 9u;
    x ^= x >> 4;
    x *= 668265261u;
    x ^= x >> 15;
    return (float)(x & 0xFFFFu) / 65535.0f;
}

void triangle(levelgeo_builder_t* ctx, uint32_t group, const float p[3][3], const float normal[3]) {
    levelgeo_mesh_t* m = &ctx->groups[group];
    uint32_t first = m->vertex_count;
    for (int k = 0; k < 3; ++k) levelgeo_mesh_vertex(ctx, group, p[k], normal, k_white, -1, false);
    if (m->index_count + 3 > m->index_capacity) {
        uint32_t cap = 2 * m->index_capacity + 64;
        void* grown = std::realloc(m->indices, cap * sizeof(uint32_t));
        OV_CHECK(grown, "levelgeo_build_unit_meshes: out of memory");
        m->indices = (uint32_t*)grown;
        m->index_capacity = cap;
    }
    for (uint32_t k = 0; k < 3; ++k) m->indices[m->index_count++] = first + k;
}

void unit_box(levelgeo_builder_t* ctx, uint32_t group) {
    const float axis[2] = {1, 0};
    levelgeo_mesh_box(ctx, group, 0, 0, axis, 0.5f, 0.5f, 0, 1, k_white, false, false);
    const float origin[3] = {-0.5f, 0, -0.5f}, u[3] = {1, 0, 0}, v[3] = {0, 0, 1}, down[3] = {0, -1, 0};
    const float rows[2] = {0, 1};
    levelgeo_mesh_patch(ctx, group, origin, u, v, 1, rows, 2, down, k_white, -1, false);
}

void unit_pane(levelgeo_builder_t* ctx, uint8_t alpha) {
    const float origin[3] = {-0.5f, 0, 0}, u[3] = {1, 0, 0}, v[3] = {0, 1, 0}, front[3] = {0, 0, 1};
    const float rows[2] = {0, 1};
    levelgeo_mesh_patch(ctx, 8, origin, u, v, 1, rows, 2, front, k_white, -1, false);
    levelgeo_mesh_t& m = ctx->groups[8];
    for (uint32_t i = 0; i < m.vertex_count; ++i) m.vertices[i].rgba[3] = alpha;
}

void shattered_pane(levelgeo_builder_t* ctx) {
    const float front[3] = {0, 0, 1}, up[3] = {0, 1, 0};
    uint32_t s = 11;
    for (int edge = 0; edge < 4; ++edge) {
        float t = 0;
        do {
            float width = 0.08f + 0.16f * unit_hash(s), depth = 0.04f + 0.22f * unit_hash(s + 1);
            float a = t, b = std::fmin(t + width, 1.0f);
            float p = a + (b - a) * unit_hash(s + 2);
            s += 3;
            t += width;
            float tri[3][3];
            if (edge == 0) {
                float v[3][3] = {{a - 0.5f, 0, 0}, {b - 0.5f, 0, 0}, {p - 0.5f, 0.6f * depth, 0}};
                std::copy(&v[0][0], &v[0][0] + 9, &tri[0][0]);
            } else if (edge == 1) {
                float v[3][3] = {{a - 0.5f, 1, 0}, {b - 0.5f, 1, 0}, {p - 0.5f, 1 - 0.5f * depth, 0}};
                std::copy(&v[0][0], &v[0][0] + 9, &tri[0][0]);
            } else if (edge == 2) {
                float v[3][3] = {{-0.5f, a, 0}, {-0.5f, b, 0}, {-0.5f + 0.35f * depth, p, 0}};
                std::copy(&v[0][0], &v[0][0] + 9, &tri[0][0]);
            } else {
                float v[3][3] = {{0.5f, a, 0}, {0.5f, b, 0}, {0.5f - 0.35f * depth, p, 0}};
                std::copy(&v[0][0], &v[0][0] + 9, &tri[0][0]);
            }
            triangle(ctx, 8, tri, front);
        } while (t < 1.0f);
    }
    for (int i = 0; i < 28; ++i) {
        float cx = unit_hash(s) - 0.5f, cz = (unit_hash(s + 1) - 0.5f) * 1.4f;
        float r = 0.012f + 0.02f * unit_hash(s + 2), th = 6.2831855f * unit_hash(s + 3);
        s += 4;
        float tri[3][3];
        const float phi[3] = {th, th + 2.2f, th + 4.1f};
        for (int k = 0; k < 3; ++k) {
            tri[k][0] = cx + r * std::cos(phi[k]);
            tri[k][1] = 0.001f;
            tri[k][2] = cz + 2 * r * std::sin(phi[k]);
        }
        triangle(ctx, 8, tri, up);
    }
    levelgeo_mesh_t& m = ctx->groups[8];
    for (uint32_t i = 0; i < m.vertex_count; ++i) m.vertices[i].rgba[3] = 230;
}

}  // namespace

void levelgeo_build_unit_meshes(void) {
    if (g_fixture_unit_meshes[0] != 0) return;
    static const uint32_t k_group[LEVELGEO_UNIT_MESHES] = {5, 8, 8, 8, 0};
    bool failed = false;
    for (uint32_t e = 0; e < LEVELGEO_UNIT_MESHES; ++e) {
        levelgeo_builder_t ctx;
        levelgeo_builder_init(&ctx, nullptr, 3.0f);
        uint32_t g = k_group[e];
        if (e == 0 || e == 4) unit_box(&ctx, g);
        else if (e == 3) shattered_pane(&ctx);
        else unit_pane(&ctx, e == 1 ? 255 : 128);
        levelgeo_mesh_t& m = ctx.groups[g];
        if (e == 4)
            for (uint32_t i = 0; i < m.vertex_count; ++i) {
                float y = std::fmin(std::fmax(m.vertices[i].pos[1], 0.0f), 1.0f);
                m.vertices[i].rgba[3] = (uint8_t)std::lround((0.62f + 0.38f * y) * 255.0f);
            }
        uint16_t id = 0;
        if (m.index_count > 0) {
            uint32_t size = 0;
            uint8_t* blob = levelgeo_mesh_blob(&m, &size);
            id = blob ? render_register_mesh_blob(blob, size, (uint8_t)g) : 0;
            std::free(blob);
            failed = failed || id == 0;
        }
        g_fixture_unit_meshes[e] = id;
        levelgeo_builder_free(&ctx);
    }
    // The set is rebuilt only as a whole: a partial one is given back at once.
    if (failed) levelgeo_free_unit_meshes();
}

void levelgeo_free_unit_meshes(void) {
    for (uint16_t& id : g_fixture_unit_meshes) {
        render_release_mesh(id);
        id = 0;
    }
}
