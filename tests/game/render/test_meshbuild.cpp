#include "game/render/meshbuild.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/pack/asset_writer.h"

namespace {

const float k_white[3] = {1, 1, 1};

// A small level: one wall along +x (wall 0) and optional extra walls and a ceiling slab.
struct Level {
    levelgeo_wall_t walls[4] = {};
    levelgeo_opening_t openings[8] = {};
    levelgeo_slab_t ceilings[2] = {};
    levelgeo_scene_t scene = {};

    Level() {
        walls[0] = make_wall(0, 0, 10, 0);
        scene.walls = walls;
        scene.wall_count = 1;
        scene.look.ao_strength = 0.7f;
    }
    static levelgeo_wall_t make_wall(float x0, float z0, float x1, float z1) {
        levelgeo_wall_t w = {};
        w.x0 = x0, w.z0 = z0, w.x1 = x1, w.z1 = z1;
        w.top = 3.0f;
        w.thickness = 0.2f;
        return w;
    }
    void ceiling(float x0, float z0, float x1, float z1, float h) {
        levelgeo_slab_t& s = ceilings[scene.ceiling_slab_count++];
        s = {};
        s.x0 = x0, s.z0 = z0, s.x1 = x1, s.z1 = z1, s.height = h;
        scene.ceiling_slabs = ceilings;
    }
};

struct Builder {
    levelgeo_builder_t ctx;
    explicit Builder(const levelgeo_scene_t* scene, float ceiling = 3.0f) { levelgeo_builder_init(&ctx, scene, ceiling); }
    ~Builder() { levelgeo_builder_free(&ctx); }
    levelgeo_mesh_t& g(int i) { return ctx.groups[i]; }
};

// Every triangle's winding agrees with its vertices' packed normal.
void expect_windings_match_normals(const levelgeo_mesh_t& m) {
    ASSERT_EQ(m.index_count % 3, 0u);
    for (uint32_t t = 0; t < m.index_count; t += 3) {
        const levelgeo_vertex_t& a = m.vertices[m.indices[t]];
        const levelgeo_vertex_t& b = m.vertices[m.indices[t + 1]];
        const levelgeo_vertex_t& c = m.vertices[m.indices[t + 2]];
        float e1[3], e2[3];
        for (int k = 0; k < 3; ++k) {
            e1[k] = b.pos[k] - a.pos[k];
            e2[k] = c.pos[k] - a.pos[k];
        }
        float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        float d = n[0] * a.normal[0] + n[1] * a.normal[1] + n[2] * a.normal[2];
        EXPECT_GT(d, 0.0f) << "triangle " << t / 3;
    }
}

std::vector<float> rows_of(float y0, float y1, float ceiling) {
    float out[LEVELGEO_MAX_BREAKPOINTS];
    uint32_t n = levelgeo_wall_breakpoints(y0, y1, ceiling, out);
    return std::vector<float>(out, out + n);
}

}  // namespace

TEST(MeshBuild, Breakpoints) {
    struct Case {
        float y0, y1, ceiling;
        std::vector<float> rows;
    } cases[] = {
        {0.0f, 3.0f, 3.0f, {0, 0.08f, 0.2f, 0.45f, 0.9f, 1.5f, 2.3f, 2.7f, 2.9f, 3.0f}},
        {2.1f, 3.0f, 3.0f, {0, 0.2f, 0.6f, 0.8f, 0.9f}},
        {0.0f, 5.0f, 4.0f, {0, 0.08f, 0.2f, 0.45f, 0.9f, 1.5f, 3.3f, 3.7f, 3.9f, 4.0f, 5.0f}},
        {1.0f, 1.2f, 3.0f, {0, 0.2f}},
        // A low ceiling puts its marks below 1.5: rows still rise.
        {0.0f, 2.05f, 2.05f, {0, 0.08f, 0.2f, 0.45f, 0.9f, 1.35f, 1.5f, 1.75f, 1.95f, 2.05f}},
    };
    for (const Case& tc : cases) {
        std::vector<float> got = rows_of(tc.y0, tc.y1, tc.ceiling);
        ASSERT_EQ(got.size(), tc.rows.size()) << tc.y0 << ".." << tc.y1;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], tc.rows[i], 1e-5f) << tc.y0 << " row " << i;
    }
}

TEST(MeshBuild, FreshBuilderAndVertexPacking) {
    Builder b(nullptr);
    for (int i = 0; i < LEVELGEO_GROUP_COUNT; ++i) {
        EXPECT_EQ(b.g(i).vertices, nullptr);
        EXPECT_EQ(b.g(i).vertex_count, 0u);
        EXPECT_EQ(b.g(i).min[0], 1e9f);
        EXPECT_EQ(b.g(i).max[2], -1e9f);
    }
    struct Case {
        float normal[3], colour[3];
        int8_t n[3];
        uint8_t c[3];
    } cases[] = {
        {{0, 1, 0}, {1.2f, -0.1f, 0.5f}, {0, 127, 0}, {255, 0, 128}},
        {{0.5f, -0.5f, -1}, {0.2f, 1, 0}, {64, -64, -127}, {51, 255, 0}},
    };
    for (const Case& tc : cases) {
        const float pos[3] = {1, 2, 3};
        levelgeo_mesh_vertex(&b.ctx, 2, pos, tc.normal, tc.colour, -1, false);
        const levelgeo_vertex_t& v = b.g(2).vertices[b.g(2).vertex_count - 1];
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(v.normal[k], tc.n[k]);
            EXPECT_EQ(v.rgba[k], tc.c[k]);
        }
        EXPECT_EQ(v.pad, 0);
        EXPECT_EQ(v.rgba[3], 255);
    }
    EXPECT_EQ(b.g(2).min[1], 2.0f);
    EXPECT_EQ(b.g(2).max[1], 2.0f);
}

TEST(MeshBuild, PatchGridWindingAndGrowth) {
    Builder b(nullptr);
    const float origin[3] = {0, 0, 0}, u[3] = {2, 0, 0}, v[3] = {0, 1, 0};
    const float front[3] = {0, 0, 1}, back[3] = {0, 0, -1};
    const float one_row[1] = {0};
    levelgeo_mesh_patch(&b.ctx, 0, origin, u, v, 4, one_row, 1, front, k_white, -1, false);
    EXPECT_EQ(b.g(0).vertex_count, 5u);
    EXPECT_EQ(b.g(0).index_count, 0u);
    EXPECT_EQ(b.g(0).vertex_capacity, 2u * 5u + 256u);

    const float rows[3] = {0, 0.5f, 2};
    for (const float* n : {front, back}) {
        Builder p(nullptr);
        levelgeo_mesh_patch(&p.ctx, 1, origin, u, v, 2, rows, 3, n, k_white, -1, false);
        EXPECT_EQ(p.g(1).vertex_count, 9u);
        EXPECT_EQ(p.g(1).index_count, 24u);
        EXPECT_EQ(p.g(1).index_capacity, 2u * 24u + 512u);
        // Row-major vertices: row 2, column 1 sits at (1, 2, 0).
        EXPECT_EQ(p.g(1).vertices[7].pos[0], 1.0f);
        EXPECT_EQ(p.g(1).vertices[7].pos[1], 2.0f);
        EXPECT_EQ(p.g(1).max[1], 2.0f);
        expect_windings_match_normals(p.g(1));
    }
    // The first cell of a front patch: a = 1, b = 0, c = 4, d = 3 gives (b, a, c) and (b, c, d).
    Builder p(nullptr);
    levelgeo_mesh_patch(&p.ctx, 1, origin, u, v, 2, rows, 3, front, k_white, -1, false);
    const uint32_t first[6] = {0, 1, 4, 0, 4, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p.g(1).indices[i], first[i]);
}

TEST(MeshBuild, BakedAmbientOcclusion) {
    Level lv;
    Builder b(&lv.scene, 3.0f);
    const float side[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    const float at_wall[3] = {5, 0, -0.1f};
    // Floor term 0.6, ceiling term 1 - 0.18 e^-12, the only wall skipped: alpha 184.
    levelgeo_mesh_vertex(&b.ctx, 3, at_wall, side, k_white, 0, true);
    EXPECT_EQ(b.g(3).vertices[0].rgba[3], 184);
    levelgeo_mesh_vertex(&b.ctx, 3, at_wall, up, k_white, 0, true);
    EXPECT_EQ(b.g(3).vertices[1].rgba[3], 255);

    // Counting the wall itself: distance 0, wall term 0.6 on top of the floor term.
    levelgeo_mesh_vertex(&b.ctx, 3, at_wall, up, k_white, -1, true);
    float ao = (1.0f - 0.18f * std::exp(-12.0f)) * 0.6f;
    EXPECT_EQ(b.g(3).vertices[2].rgba[3], (uint8_t)std::lround((1.0f - (1.0f - ao) * 0.7f) * 255.0f));

    // A doorway of that wall hides it from points standing inside the opening.
    lv.openings[0] = {};
    lv.openings[0].centre = 5.0f;
    lv.openings[0].width = 1.0f;
    lv.openings[0].kind = LEVELGEO_OPENING_DOOR;
    lv.walls[0].openings = lv.openings;
    lv.walls[0].opening_count = 1;
    const float in_door[3] = {5, 1.0f, 0};
    const float above_door[3] = {5, 2.5f, 0};
    levelgeo_mesh_vertex(&b.ctx, 3, in_door, up, k_white, -1, true);
    levelgeo_mesh_vertex(&b.ctx, 3, above_door, up, k_white, -1, true);
    EXPECT_EQ(b.g(3).vertices[3].rgba[3], 255);
    EXPECT_LT(b.g(3).vertices[4].rgba[3], 255);

    // Under a low ceiling slab the ceiling term darkens; beneath a raised wall base the distance grows.
    lv.ceiling(-1, 2, 11, 6, 1.2f);
    const float under[3] = {3, 1.0f, 4};
    levelgeo_mesh_vertex(&b.ctx, 3, under, up, k_white, 0, true);
    float c_ao = 1.0f - 0.18f * std::exp(-4.0f * 0.2f);
    EXPECT_EQ(b.g(3).vertices[5].rgba[3], (uint8_t)std::lround((1.0f - (1.0f - c_ao) * 0.7f) * 255.0f));
}

TEST(MeshBuild, BoxFaces) {
    Builder b(nullptr, 3.0f);
    const float axis[2] = {0, 1};
    levelgeo_mesh_box(&b.ctx, 5, 1, 2, axis, 0.5f, 0.2f, 0, 1, k_white, false, false);
    EXPECT_EQ(b.g(5).vertex_count, 20u);  // four sides of 2x2 and the top
    EXPECT_EQ(b.g(5).index_count, 30u);
    EXPECT_FLOAT_EQ(b.g(5).min[0], 0.8f);
    EXPECT_FLOAT_EQ(b.g(5).max[0], 1.2f);
    EXPECT_FLOAT_EQ(b.g(5).min[2], 1.5f);
    EXPECT_FLOAT_EQ(b.g(5).max[2], 2.5f);
    EXPECT_FLOAT_EQ(b.g(5).max[1], 1.0f);
    expect_windings_match_normals(b.g(5));

    Builder f(nullptr, 3.0f);
    levelgeo_mesh_box(&f.ctx, 5, 0, 0, axis, 0.5f, 0.2f, 0, 3, k_white, false, true);
    // Fine: ten rows; ends 2 columns (0.4 / 0.2), long sides 5 columns (1.0 / 0.2), top one cell.
    EXPECT_EQ(f.g(5).vertex_count, 10u * 3 * 2 + 10u * 6 * 2 + 4);
    expect_windings_match_normals(f.g(5));
}

TEST(MeshBuild, StripsOnAWall) {
    Level lv;
    lv.ceiling(0, 0, 10, 5, 2.05f);
    Builder b(&lv.scene, 3.0f);
    levelgeo_wall_frame_t fr;
    levelgeo_wall_frame(&fr, &lv.scene, 0);
    EXPECT_FLOAT_EQ(fr.length, 10.0f);
    EXPECT_FLOAT_EQ(fr.nz, -1.0f);

    levelgeo_mesh_strip(&b.ctx, &fr, 2, 2.0005f, 2.05f, false, k_white);
    EXPECT_EQ(b.g(3).vertex_count, 0u);
    levelgeo_mesh_strip(&b.ctx, &fr, 2, 3.2f, 2.05f, false, k_white);  // soffit at a ceiling height
    EXPECT_EQ(b.g(3).vertex_count, 2u * 4u);                            // ceil(2.4) = 3 columns
    EXPECT_FLOAT_EQ(b.g(3).vertices[0].pos[1], 2.052f);
    EXPECT_FLOAT_EQ(b.g(3).min[2], -0.1f);
    EXPECT_FLOAT_EQ(b.g(3).max[2], 0.1f);
    expect_windings_match_normals(b.g(3));
    levelgeo_mesh_strip(&b.ctx, &fr, 2, 3.2f, 0.9f, true, k_white);
    EXPECT_FLOAT_EQ(b.g(3).vertices[8].pos[1], 0.9f);
    EXPECT_EQ(b.g(3).vertices[8].normal[1], 127);

    // Wall face on side A (z < 0): no ceiling slab there, so the default 3.0 sets the rows.
    Builder w(&lv.scene, 3.0f);
    const float axis[2] = {1, 0};
    levelgeo_mesh_wall_strip(&w.ctx, 0, &fr, axis, 0, 5.2f, 0, -0.1f, 0, 3.0f, fr.normal_a, k_white);
    EXPECT_EQ(w.g(3).vertex_count, 10u * 12u);  // ten rows, 11 columns
    expect_windings_match_normals(w.g(3));
    // Side B reaches into the slab at 2.05, which changes the rows.
    Builder s(&lv.scene, 3.0f);
    levelgeo_mesh_wall_strip(&s.ctx, 0, &fr, axis, 0, 5.2f, 0, 0.1f, 0, 2.05f, fr.normal_b, k_white);
    EXPECT_EQ(s.g(3).vertex_count, 10u * 12u);  // 0 .08 .2 .45 .9 1.35 1.5 1.75 1.95 2.05
    expect_windings_match_normals(s.g(3));
    levelgeo_mesh_wall_strip(&s.ctx, 0, &fr, axis, 0, 5.2f, 0, 0.1f, 1.0f, 1.0005f, fr.normal_b, k_white);
    EXPECT_EQ(s.g(3).vertex_count, 10u * 12u);
}

TEST(MeshBuild, OpeningIntervals) {
    Level lv;
    levelgeo_opening_t* o = lv.openings;
    o[0] = {};
    o[0].centre = 7, o[0].width = 2, o[0].top = 2.4f, o[0].bottom = 0.9f, o[0].kind = LEVELGEO_OPENING_WINDOW;
    o[1] = {};
    o[1].centre = 3, o[1].width = 1, o[1].kind = LEVELGEO_OPENING_DOOR;  // top 0: 2.05
    o[2] = {};
    o[2].centre = 3.6f, o[2].width = 0.6f, o[2].top = 1.0f, o[2].kind = LEVELGEO_OPENING_DOOR;
    lv.walls[0].openings = o;
    lv.walls[0].opening_count = 3;
    levelgeo_wall_frame_t fr;
    levelgeo_wall_frame(&fr, &lv.scene, 0);

    struct Case {
        const char* name;
        float y0, y1, lo, hi;
        std::vector<float> pairs;
    } cases[] = {
        {"low band: doors only", 0.0f, 0.5f, 0, NAN, {0, 2.5f, 3.9f, 10}},
        {"door top band", 1.5f, 2.0f, 0, NAN, {0, 2.5f, 3.5f, 6, 8, 10}},
        {"above the doors", 2.2f, 2.6f, 0, NAN, {0, 6, 8, 10}},
        {"above everything", 2.5f, 3.0f, 0, NAN, {0, 10}},
        {"limited range", 0.0f, 2.0f, 1, 7, {1, 2.5f, 3.9f, 6}},
        {"negative lo", 2.5f, 3.0f, -4, 20, {0, 10}},
    };
    for (const Case& tc : cases) {
        float out[34];
        uint32_t n = levelgeo_opening_intervals(&fr, tc.y0, tc.y1, tc.lo, tc.hi, out);
        ASSERT_EQ(n * 2, tc.pairs.size()) << tc.name;
        for (uint32_t i = 0; i < n * 2; ++i) EXPECT_NEAR(out[i], tc.pairs[i], 1e-5f) << tc.name << " " << i;
    }
}

TEST(MeshBuild, SegmentedGlass) {
    Level lv;
    Builder b(&lv.scene, 3.0f);
    levelgeo_wall_frame_t fr;
    levelgeo_wall_frame(&fr, &lv.scene, 0);
    levelgeo_pane_style_t style = {0.06f, 0.12f, 0.06f, 0.06f, {0.78f, 0.79f, 0.78f}, {0.82f, 0.9f, 0.94f}, 0.5f};
    levelgeo_mesh_segmented_strip(&b.ctx, &fr, &style, 1, 4, 0.9f, 2.4f, true);
    // ceil(1.5 - 0.001) = 2 segments: one mullion at 2.5.
    EXPECT_EQ(b.g(5).vertex_count, 20u);
    EXPECT_FLOAT_EQ(b.g(5).min[0], 2.47f);
    EXPECT_FLOAT_EQ(b.g(5).max[0], 2.53f);
    EXPECT_EQ(b.g(8).vertex_count, 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(b.g(8).vertices[i].rgba[3], 128);
    EXPECT_EQ(b.g(8).vertices[0].normal[2], -127);
    EXPECT_FLOAT_EQ(b.g(8).min[0], 1.0f);
    EXPECT_FLOAT_EQ(b.g(8).max[0], 4.0f);

    Builder n(&lv.scene, 3.0f);
    levelgeo_mesh_segmented_strip(&n.ctx, &fr, &style, 1, 5.0f, 0.9f, 2.4f, false);
    EXPECT_EQ(n.g(5).vertex_count, 20u);  // exactly 2 segments over 4 m
    EXPECT_EQ(n.g(8).vertex_count, 0u);
    levelgeo_mesh_segmented_strip(&n.ctx, &fr, &style, 1, 1.0005f, 0.9f, 2.4f, true);
    EXPECT_EQ(n.g(8).vertex_count, 0u);
}

TEST(MeshBlob, LayoutByteByByte) {
    Builder b(nullptr);
    const float origin[3] = {-1, 0.5f, 2}, u[3] = {2, 0, 0}, v[3] = {0, 1, 0}, n[3] = {0, 0, 1};
    const float rows[2] = {0, 1};
    const float colour[3] = {1, 0.5f, 0};
    levelgeo_mesh_patch(&b.ctx, 4, origin, u, v, 1, rows, 2, n, colour, -1, false);
    const levelgeo_mesh_t& m = b.g(4);
    uint32_t size = 0;
    uint8_t* blob = levelgeo_mesh_blob(&m, &size);
    ASSERT_NE(blob, nullptr);
    ASSERT_EQ(size, 64u + 20u * 4 + 4u * 6);
    ASSERT_EQ(levelgeo_mesh_blob_size(&m), size);

    const uint8_t header[28] = {'M', 'E', 'S', 'H', 5, 0, 3, 2, 0, 0, 0, 0, 4, 0, 0, 0,
                                6,   0,   0,   0,   80, 0, 0, 0, 24, 0, 0, 0};
    EXPECT_EQ(0, memcmp(blob, header, sizeof(header)));
    float bounds[6];
    memcpy(bounds, blob + 28, 24);
    const float expect_bounds[6] = {-1, 0.5f, 2, 1, 1.5f, 2};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(bounds[i], expect_bounds[i]);
    const uint8_t streams[12] = {5, 3, 0, 0, 1, 4, 1, 1, 0, 4, 1, 2};
    EXPECT_EQ(0, memcmp(blob + 52, streams, 12));
    // Vertex 1: (1, 0.5, 2), normal (0, 0, 127, 0), colour (255, 128, 0, 255).
    const uint8_t* v1 = blob + 64 + 20;
    float p[3];
    memcpy(p, v1, 12);
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[1], 0.5f);
    EXPECT_EQ(p[2], 2.0f);
    const uint8_t tail[8] = {0, 0, 127, 0, 255, 128, 0, 255};
    EXPECT_EQ(0, memcmp(v1 + 12, tail, 8));
    uint32_t idx[6];
    memcpy(idx, blob + 64 + 80, 24);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(idx[i], m.indices[i]);

    // The pack tool's mesh writer makes the same bytes for the same mesh.
    ov_mesh_build_desc_t d;
    d.streams = {{5, 3, 0, 0}, {1, 4, 1, 1}, {0, 4, 1, 2}};
    d.vertices.assign((const uint8_t*)m.vertices, (const uint8_t*)m.vertices + 20 * m.vertex_count);
    d.vertex_count = m.vertex_count;
    d.indices.assign(m.indices, m.indices + m.index_count);
    d.index_type = 2;
    d.per_stream = 0;
    d.compress_indices = 0;
    for (int i = 0; i < 3; ++i) {
        d.bounds[i] = m.min[i];
        d.bounds[3 + i] = m.max[i];
    }
    std::vector<uint8_t> tool;
    std::string err;
    ASSERT_TRUE(ov_mesh_build(d, &tool, &err)) << err;
    ASSERT_EQ(tool.size(), size);
    EXPECT_EQ(0, memcmp(tool.data(), blob, size));
    free(blob);

    // An empty group, or one with vertices but no indices, has no blob.
    EXPECT_EQ(levelgeo_mesh_blob(&b.g(0), &size), nullptr);
    EXPECT_EQ(size, 0u);
    const float one_row[1] = {0};
    levelgeo_mesh_patch(&b.ctx, 0, origin, u, v, 1, one_row, 1, n, colour, -1, false);
    EXPECT_EQ(levelgeo_mesh_blob_size(&b.g(0)), 0u);

    levelgeo_builder_free(&b.ctx);
    for (int i = 0; i < LEVELGEO_GROUP_COUNT; ++i) {
        EXPECT_EQ(b.g(i).vertices, nullptr);
        EXPECT_EQ(b.g(i).index_capacity, 0u);
    }
}

TEST(MeshBuildDeathTest, MisuseStops) {
    Builder b(nullptr);
    const float p[3] = {0, 0, 0};
    EXPECT_DEATH(levelgeo_mesh_vertex(&b.ctx, 11, p, p, p, -1, false), "levelgeo_mesh_vertex: group 11");
    EXPECT_DEATH(levelgeo_mesh_patch(&b.ctx, 0, p, p, p, 0, p, 1, p, p, -1, false), "levelgeo_mesh_patch");
    const float rows[2] = {0, 1};
    const float u[3] = {1, 0, 0}, v[3] = {0, 1, 0};
    levelgeo_mesh_patch(&b.ctx, 0, p, u, v, 1, rows, 2, p, p, -1, false);
    uint8_t small[16];
    EXPECT_DEATH(levelgeo_mesh_write_blob(&b.g(0), small, sizeof(small)), "levelgeo_mesh_write_blob");
    Level lv;
    levelgeo_wall_frame_t fr;
    EXPECT_DEATH(levelgeo_wall_frame(&fr, &lv.scene, 1), "levelgeo_wall_frame: wall 1");
}
