/*
 * Builds simple unit meshes in place of the level's own and registers them with the renderer, so
 * that fixtures can be drawn in tests. Building fills g_fixture_unit_meshes with one mesh id per
 * entry, and freeing releases the ids and zeroes them. A non-zero first id marks the set as built,
 * and the build counter shows how often the work was really done.
 */
#include "tests/game/render/scene_stand_in.h"

#include <cstdlib>

#include "game/render/meshbuild.h"
#include "game/render/meshtable.h"

uint16_t g_fixture_unit_meshes[FIXTURE_MESH_COUNT];
uint32_t g_stand_in_unit_builds;

// Boxes, panes and the shattered glass shaped like the real unit meshes.
void levelgeo_build_unit_meshes(void) {
    if (g_fixture_unit_meshes[0] != 0) return;
    g_stand_in_unit_builds++;
    static const uint8_t kinds[FIXTURE_MESH_COUNT] = {5, 8, 8, 8, 0};
    // An alpha of 0 means shading by height: vertices above y = 0.5 get 158 + 97 = 255, the others
    // 158.
    static const uint8_t alpha[FIXTURE_MESH_COUNT] = {255, 255, 128, 230, 0};
    const float white[3] = {1, 1, 1}, axis[2] = {1, 0}, rows[2] = {0, 1};
    const float origin[3] = {-0.5f, 0, 0}, u[3] = {1, 0, 0}, v[3] = {0, 1, 0}, fwd[3] = {0, 0, 1};
    for (uint32_t e = 0; e < FIXTURE_MESH_COUNT; e++) {
        levelgeo_builder_t ctx;
        levelgeo_builder_init(&ctx, nullptr, 3.0f);
        levelgeo_mesh_t& g = ctx.groups[kinds[e]];
        if (e == FIXTURE_MESH_BOX || e == FIXTURE_MESH_SHADED_BOX) {
            levelgeo_mesh_box(&ctx, kinds[e], 0, 0, axis, 0.5f, 0.5f, 0, 1, white, false, false);
        } else if (e == FIXTURE_MESH_SHATTERED) {
            fixture_shard_vertex_t v3[FIXTURE_SHATTER_VERTICES];
            const uint32_t n = fixture_shattered_pane(v3, FIXTURE_SHATTER_VERTICES);
            for (uint32_t i = 0; i < n; i++) levelgeo_mesh_vertex(&ctx, kinds[e], v3[i].pos, v3[i].normal, white, -1, false);
            // The shards share no vertices, so the index list just counts 0 to n - 1 and needs
            // room for n entries.
            g.indices = (uint32_t*)std::realloc(g.indices, n * sizeof(uint32_t));
            for (uint32_t i = 0; i < n; i++) g.indices[i] = i;
            g.index_count = g.index_capacity = n;
        } else {
            levelgeo_mesh_patch(&ctx, kinds[e], origin, u, v, 1, rows, 2, fwd, white, -1, false);
        }
        for (uint32_t i = 0; i < g.vertex_count; i++)
            g.vertices[i].rgba[3] = alpha[e] ? alpha[e] : (uint8_t)(158 + 97 * (g.vertices[i].pos[1] > 0.5f));
        uint32_t size = 0;
        uint8_t* blob = levelgeo_mesh_blob(&g, &size);
        g_fixture_unit_meshes[e] = render_register_mesh_blob(blob, size, kinds[e]);
        std::free(blob);
        levelgeo_builder_free(&ctx);
    }
}

void levelgeo_free_unit_meshes(void) {
    for (uint16_t& id : g_fixture_unit_meshes) {
        render_release_mesh(id);
        // Zeroing the ids lets the next build call run again instead of returning early with
        // released meshes.
        id = 0;
    }
}
