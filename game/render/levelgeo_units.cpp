// The fixtures' unit meshes, built on the CPU once and scaled into place by each draw.
#include <cmath>
#include <cstdlib>

#include "engine/core/trap.h"
#include "game/render/fixtures.h"
#include "game/render/levelmesh.h"
#include "game/render/meshtable.h"

// Mesh ids in the order of the FIXTURE_MESH_* entries, 0 while not built. Entry 0 doubles as the
// built flag, so no code may leave it set while another entry has failed.
uint16_t g_fixture_unit_meshes[LEVELGEO_UNIT_MESHES];

namespace {

const float k_white[3] = {1, 1, 1};

// Appends one flat triangle with three vertices of its own, so neighbours never share a normal.
// The first vertex index is read before the vertices go in, since the indices are counted from it.
void triangle(levelgeo_builder_t* ctx, uint32_t group, const float p[3][3], const float normal[3]) {
    levelgeo_mesh_t* m = &ctx->groups[group];
    uint32_t first = m->vertex_count;
    for (int k = 0; k < 3; ++k) levelgeo_mesh_vertex(ctx, group, p[k], normal, k_white, -1, false);
    if (m->index_count + 3 > m->index_capacity) {
        // Growth starts from an empty buffer as well: capacity 0 becomes 64, then 192.
        uint32_t cap = 2 * m->index_capacity + 64;
        void* grown = std::realloc(m->indices, cap * sizeof(uint32_t));
        OV_CHECK(grown, "levelgeo_build_unit_meshes: out of memory");
        m->indices = (uint32_t*)grown;
        m->index_capacity = cap;
    }
    for (uint32_t k = 0; k < 3; ++k) m->indices[m->index_count++] = first + k;
}

// The box is centred on x and z and stands on y = 0, so a draw can scale it and base it at its
// foot. The extra patch closes the underside.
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
    // Setting alpha on the whole group is correct only because the builder is fresh and holds
    // nothing but this pane.
    for (uint32_t i = 0; i < m.vertex_count; ++i) m.vertices[i].rgba[3] = alpha;
}

void shattered_pane(levelgeo_builder_t* ctx) {
    fixture_shard_vertex_t v[FIXTURE_SHATTER_VERTICES];
    const uint32_t n = fixture_shattered_pane(v, FIXTURE_SHATTER_VERTICES);
    // Takes whole triangles only. The first vertex of each triple supplies the normal for all
    // three.
    for (uint32_t i = 0; i + 3 <= n; i += 3) {
        const float tri[3][3] = {{v[i].pos[0], v[i].pos[1], v[i].pos[2]},
                                 {v[i + 1].pos[0], v[i + 1].pos[1], v[i + 1].pos[2]},
                                 {v[i + 2].pos[0], v[i + 2].pos[1], v[i + 2].pos[2]}};
        triangle(ctx, 8, tri, v[i].normal);
    }
    levelgeo_mesh_t& m = ctx->groups[8];
    for (uint32_t i = 0; i < m.vertex_count; ++i) m.vertices[i].rgba[3] = 230;
}

}  // namespace

void levelgeo_build_unit_meshes(void) {
    if (g_fixture_unit_meshes[0] != 0) return;
    // Material group of each entry. Three entries share group 8 but never mix, because every entry
    // gets its own builder.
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
                // Alpha carries a vertical shade: 158 at the foot, 207 halfway up and 255 at the
                // top.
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
