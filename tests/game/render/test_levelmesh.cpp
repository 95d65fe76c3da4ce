/*
 * Builds small level scenes and checks the mesh groups made from them by vertex counts, bounds,
 * normals and areas. The geometry tests fill a builder directly and read its groups; the
 * registration tests go through levelgeo_build_meshes into the global mesh table. Link-time fakes
 * stand in for mesh activation and resource lookup, so no graphics context is needed, and they
 * keep state that outlives a test. That is why the registration fixture empties the table and the
 * release list before each test.
 */
#include "game/render/levelmesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "game/render/meshtable.h"

// Link-time fakes of the gfx activation: every blob is checked byte for byte before it gets a handle.
namespace fake {
// The handle the next valid blob receives. A test can set it to 0 to make one activation look like
// a failure.
uint32_t next_mesh = 100;
int fail_kind = -1;  // the group whose activation fails
std::vector<uint8_t> kinds_seen;
std::vector<uint32_t> deactivated;
uint32_t blob_vertices = 0;  // of the last valid blob
}  // namespace fake

// Copies the bytes because the address inside the blob need not be aligned for a 32-bit read.
static uint32_t get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint32_t activate_mesh(const uint8_t* asset, uint32_t size) {
    if (!asset || size < 64 || std::memcmp(asset, "MESH", 4) != 0 || asset[4] != 5) return 0;
    // The layout is a 64-byte header, 20 bytes per vertex and 4 per index, with nothing left over:
    // a quad of 4 vertices and 6 indices must be exactly 64 + 80 + 24 = 168 bytes. The index count
    // must make whole triangles.
    uint32_t vc = get32(asset + 12), ic = get32(asset + 16);
    if (size != 64u + vc * 20u + ic * 4u || ic % 3 != 0) return 0;
    // An index at or past the vertex count rejects the whole blob; handle 0 means refused.
    for (uint32_t i = 0; i < ic; ++i)
        if (get32(asset + 64 + vc * 20 + 4 * i) >= vc) return 0;
    fake::blob_vertices = vc;
    return fake::next_mesh++;
}
void deactivate_mesh(uint32_t mesh) { fake::deactivated.push_back(mesh); }
// The added 1 keeps request ids away from 0, while the handle below stays 0, so a requested
// resource never becomes available here.
uint32_t ov_res_request(uint64_t name_hash, uint8_t) { return (uint32_t)(name_hash & 0xffffu) + 1; }
uint32_t ov_res_handle(uint32_t) { return 0; }

namespace {

// Owns the arrays that a levelgeo_scene_t only points to, together with the builder filled from
// them. Add all parts first, then call finish() or fill(); a later push_back may move an array and
// leave the scene with an old pointer and count.
struct Scene {
    std::vector<levelgeo_wall_t> walls;
    std::vector<levelgeo_slab_t> floors, ceilings;
    std::vector<levelgeo_skylight_t> skylights;
    std::vector<levelgeo_panel_t> panels;
    std::vector<levelgeo_strip_t> strips;
    levelgeo_scene_t scene = {};
    levelgeo_builder_t ctx = {};
    bool built = false;

    const levelgeo_scene_t* finish() {
        scene.walls = walls.data();
        scene.wall_count = (uint32_t)walls.size();
        scene.floor_slabs = floors.data();
        scene.floor_slab_count = (uint32_t)floors.size();
        scene.ceiling_slabs = ceilings.data();
        scene.ceiling_slab_count = (uint32_t)ceilings.size();
        scene.skylights = skylights.data();
        scene.skylight_count = (uint32_t)skylights.size();
        scene.panels = panels.data();
        scene.panel_count = (uint32_t)panels.size();
        scene.floor_strips = strips.data();
        scene.floor_strip_count = (uint32_t)strips.size();
        return &scene;
    }
    // Goes as far as the groups in ctx and registers nothing. Call it once per scene; the flag
    // tells the destructor that there is a builder to free.
    void fill() {
        finish();
        levelgeo_builder_init(&ctx, &scene, 3.0f);
        levelgeo_fill_groups(&ctx);
        built = true;
    }
    ~Scene() {
        if (built) levelgeo_builder_free(&ctx);
    }
    void wall(float x0, float z0, float x1, float z1) {
        levelgeo_wall_t w = {};
        w.x0 = x0, w.z0 = z0, w.x1 = x1, w.z1 = z1;
        w.top = 3.0f;
        w.thickness = 0.2f;
        walls.push_back(w);
    }
    // The caller picks the floor or ceiling list, and group is the index of the mesh group that
    // receives the slab.
    void slab(std::vector<levelgeo_slab_t>& into, float x0, float z0, float x1, float z1, float h, int32_t group) {
        levelgeo_slab_t s = {};
        s.x0 = x0, s.z0 = z0, s.x1 = x1, s.z1 = z1;
        s.height = h;
        s.group = group;
        s.colour[0] = s.colour[1] = s.colour[2] = 0.5f;
        into.push_back(s);
    }
    void skylight(float x0, float z0, float x1, float z1, float h) {
        // The well depth is left at zero, which makes the builder use its default of 0.6.
        levelgeo_skylight_t k = {};
        k.x0 = x0, k.z0 = z0, k.x1 = x1, k.z1 = z1;
        k.ceiling_height = h;
        skylights.push_back(k);
    }
};

float triangle_area(const levelgeo_mesh_t& m, uint32_t t, float* cx, float* cz) {
    const float* a = m.vertices[m.indices[3 * t]].pos;
    const float* b = m.vertices[m.indices[3 * t + 1]].pos;
    const float* c = m.vertices[m.indices[3 * t + 2]].pos;
    *cx = (a[0] + b[0] + c[0]) / 3.0f;
    *cz = (a[2] + b[2] + c[2]) / 3.0f;
    // Half the cross product in the xz plane, so this is the true area only for level triangles;
    // an upright one counts as 0. The centroid goes out through cx and cz.
    return 0.5f * std::fabs((b[0] - a[0]) * (c[2] - a[2]) - (c[0] - a[0]) * (b[2] - a[2]));
}

TEST(LevelMesh, SkylightCutsFourCeilingPieces) {
    Scene s;
    s.slab(s.ceilings, 0, 0, 10, 12, 3.0f, 4);
    s.skylight(2, 2, 8, 10, 3.0f);
    s.fill();
    const levelgeo_mesh_t& g = s.ctx.groups[4];
    // Strips 10 x 2 before and after (21 x 5 vertices each), 2 x 8 left and right (5 x 17 each).
    EXPECT_EQ(g.vertex_count, 2u * 105u + 2u * 85u);
    // The two checks work together: the centroids show that nothing covers the 6 x 8 opening, and
    // the total of 120 - 48 = 72 shows that the rest is covered without gaps or overlaps.
    float area = 0.0f;
    for (uint32_t t = 0; t < g.index_count / 3; ++t) {
        float cx, cz;
        area += triangle_area(g, t, &cx, &cz);
        EXPECT_FALSE(cx > 2.0f && cx < 8.0f && cz > 2.0f && cz < 10.0f) << cx << "," << cz;
    }
    EXPECT_NEAR(area, 120.0f - 48.0f, 1e-3f);
    // Normals are signed bytes, so -127 in y points straight down, into the room.
    for (uint32_t i = 0; i < g.vertex_count; ++i) EXPECT_EQ(g.vertices[i].normal[1], -127);
    // A skylight at another height leaves the ceiling whole.
    Scene other;
    other.slab(other.ceilings, 0, 0, 10, 12, 3.0f, 4);
    other.skylight(2, 2, 8, 10, 3.5f);
    other.fill();
    // One uncut 10 x 12 patch on a half-metre grid: 20 + 1 by 24 + 1 vertices.
    EXPECT_EQ(other.ctx.groups[4].vertex_count, 21u * 25u);
}

TEST(LevelMesh, SkylightWellFrameAndBeams) {
    Scene s;
    s.skylight(0, 0, 6, 8, 3.0f);
    s.fill();
    const float t = 3.6f;  // default well depth 0.6
    const levelgeo_mesh_t& g5 = s.ctx.groups[5];
    std::vector<float> beam_x, beam_z;
    uint32_t frame_undersides = 0;
    // Looks for downward faces, taking vertices 0 and 3 of a quad as opposite corners. After such
    // a face the extra step of 3 moves on to the next quad, so each face is counted once; other
    // vertices are passed one at a time.
    for (uint32_t i = 0; i + 3 < g5.vertex_count; ++i) {
        const levelgeo_vertex_t* v = g5.vertices + i;
        if (v[0].normal[1] != -127) continue;
        float x = 0.5f * (v[0].pos[0] + v[3].pos[0]), z = 0.5f * (v[0].pos[2] + v[3].pos[2]);
        float w = std::fabs(v[3].pos[0] - v[0].pos[0]), d = std::fabs(v[3].pos[2] - v[0].pos[2]);
        // Height tells the parts apart: beam undersides hang 0.1 below the top of the well and
        // frame undersides 0.05. A face 0.07 wide in x is a beam at a fixed x, and likewise for z.
        if (std::fabs(v[0].pos[1] - (t - 0.1f)) < 1e-4f) {
            if (std::fabs(w - 0.07f) < 1e-4f) beam_x.push_back(x);
            if (std::fabs(d - 0.07f) < 1e-4f) beam_z.push_back(z);
        } else if (std::fabs(v[0].pos[1] - (t - 0.05f)) < 1e-4f) {
            ++frame_undersides;
        }
        i += 3;
    }
    ASSERT_EQ(beam_x.size(), 3u);
    ASSERT_EQ(beam_z.size(), 4u);
    // The beams divide the opening evenly: three over 6 m stand 6 / 4 = 1.5 apart, four over 8 m
    // stand 8 / 5 = 1.6 apart.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(beam_x[i], 1.5f * (i + 1), 1e-4f);
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(beam_z[j], 1.6f * (j + 1), 1e-4f);
    EXPECT_EQ(frame_undersides, 4u);
    // Well walls in group 3 from 3.0 to 3.6, the sky top in group 10 at 3.6.
    const levelgeo_mesh_t& g3 = s.ctx.groups[3];
    ASSERT_GT(g3.vertex_count, 0u);
    EXPECT_NEAR(g3.min[1], 3.0f, 1e-4f);
    EXPECT_NEAR(g3.max[1], t, 1e-4f);
    const levelgeo_mesh_t& g10 = s.ctx.groups[10];
    ASSERT_EQ(g10.vertex_count, 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_NEAR(g10.vertices[i].pos[1], t, 1e-4f);
}

TEST(LevelMesh, SkySurround) {
    Scene none;
    // An extent alone makes no sky; without walls there are no bounds to put it around.
    none.scene.outer_ground_extent = 60.0f;
    none.fill();
    EXPECT_EQ(none.ctx.groups[10].vertex_count, 0u);

    Scene s;
    s.wall(0, 0, 10, 0);
    s.wall(10, 0, 10, 6);
    s.scene.outer_ground_extent = 60.0f;
    s.fill();
    const levelgeo_mesh_t& g = s.ctx.groups[10];
    // Four upright sides of one quad each: 16 vertices and 8 triangles. The roof of the surround
    // is left out.
    ASSERT_EQ(g.vertex_count, 16u);
    EXPECT_EQ(g.index_count, 24u);
    for (uint32_t i = 0; i < g.vertex_count; ++i) EXPECT_EQ(g.vertices[i].rgba[3], 0);
    // The walls span 0..10 by 0..6 and the extent is added on each side, giving -60..70 and
    // -60..66.
    EXPECT_NEAR(g.min[0], -60.0f, 1e-3f);
    EXPECT_NEAR(g.max[0], 70.0f, 1e-3f);
    EXPECT_NEAR(g.min[2], -60.0f, 1e-3f);
    EXPECT_NEAR(g.max[2], 66.0f, 1e-3f);
    EXPECT_NEAR(g.min[1], -8.0f, 1e-3f);
    EXPECT_NEAR(g.max[1], 60.0f, 1e-3f);
    // Each side faces inward: its normal points at the middle.
    for (uint32_t i = 0; i < g.vertex_count; ++i) {
        const levelgeo_vertex_t& v = g.vertices[i];
        // (5, 3) is the middle of the walls' bounds; a positive dot product means the normal
        // points toward it.
        float to_mid = (5.0f - v.pos[0]) * v.normal[0] + (3.0f - v.pos[2]) * v.normal[2];
        EXPECT_GT(to_mid, 0.0f);
    }
}

TEST(LevelMesh, PanelsAndStrips) {
    Scene s;
    levelgeo_panel_t p = {};
    p.x = 2.0f, p.z = 3.0f, p.height = 3.0f, p.size_x = 1.2f, p.size_z = 0.6f;
    p.colour[0] = p.colour[1] = p.colour[2] = 1.0f;
    s.panels.push_back(p);
    s.strips.push_back({0, 0, 4, 0, 0.0f, 0.01f});
    s.strips.push_back({1, 1, 1, 1, 0.3f, 0.0f});  // zero length: skipped
    s.fill();
    const levelgeo_mesh_t& g6 = s.ctx.groups[6];
    ASSERT_EQ(g6.vertex_count, 4u);
    // The 1.2 x 0.6 panel at (2, 3) starts at 2 - 0.6 = 1.4 and ends at 3 + 0.3 = 3.3. It hangs
    // 0.012 below its 3.0 ceiling, and its 0.07 frame in group 5 reaches lower, to 2.97.
    EXPECT_NEAR(g6.min[0], 1.4f, 1e-4f);
    EXPECT_NEAR(g6.max[2], 3.3f, 1e-4f);
    EXPECT_NEAR(g6.min[1], 2.988f, 1e-4f);
    const levelgeo_mesh_t& g5 = s.ctx.groups[5];
    EXPECT_NEAR(g5.min[0], 2.0f - 0.6f - 0.07f, 1e-4f);
    EXPECT_NEAR(g5.max[0], 2.0f + 0.6f + 0.07f, 1e-4f);
    EXPECT_NEAR(g5.min[2], 3.0f - 0.3f - 0.07f, 1e-4f);
    EXPECT_NEAR(g5.min[1], 2.97f, 1e-4f);
    const levelgeo_mesh_t& g7 = s.ctx.groups[7];
    ASSERT_GT(g7.vertex_count, 0u);
    EXPECT_NEAR(g7.min[0], 0.0f, 1e-4f);
    EXPECT_NEAR(g7.max[0], 4.0f, 1e-4f);
    EXPECT_NEAR(g7.min[2], -0.1f, 1e-4f);  // no width: 0.2 wide
    // The strip's surface lies 0.002 above its own 0.01.
    EXPECT_NEAR(g7.max[1], 0.012f, 1e-4f);
}

class LevelMeshRegister : public ::testing::Test {
protected:
    void SetUp() override {
        // The mesh table is global. It is emptied before the release list is cleared, so releases
        // caused by this shutdown are not counted in the test.
        render_mesh_table_shutdown();
        fake::fail_kind = -1;
        fake::deactivated.clear();
    }
    void TearDown() override { render_mesh_table_shutdown(); }
};

// A room: four walls with a door, a floor, a ceiling with a skylight, a panel and a strip.
void room(Scene& s) {
    s.wall(0, 0, 8, 0);
    s.wall(8, 0, 8, 6);
    s.wall(8, 6, 0, 6);
    s.wall(0, 6, 0, 0);
    s.slab(s.floors, 0, 0, 8, 6, 0.0f, 1);
    s.slab(s.ceilings, 0, 0, 8, 6, 3.0f, 4);
    s.skylight(3, 2, 5, 4, 3.0f);
    levelgeo_panel_t p = {};
    p.x = 1.5f, p.z = 1.5f, p.height = 3.0f, p.size_x = 0.6f, p.size_z = 0.6f;
    s.panels.push_back(p);
    s.strips.push_back({1, 5, 7, 5, 0.0f, 0.1f});
    s.scene.outer_ground_extent = 40.0f;
}

TEST_F(LevelMeshRegister, RegistersEveryNonEmptyGroupByKind) {
    Scene s;
    room(s);
    int16_t ids[LEVELGEO_GROUP_COUNT];
    // Fills the ids with a non-zero pattern, so a 0 for an empty group proves that the build wrote
    // that entry.
    std::memset(ids, 0x7f, sizeof(ids));
    ASSERT_EQ(levelgeo_build_meshes(s.finish(), ids), 1);
    // Seven groups hold geometry in this room, which is also the number of releases expected
    // below.
    const bool expect[LEVELGEO_GROUP_COUNT] = {false, true, false, true, true, true, true, true, false, false, true};
    for (int g = 0; g < LEVELGEO_GROUP_COUNT; ++g) {
        EXPECT_EQ(ids[g] != 0, expect[g]) << "group " << g;
        if (ids[g] == 0) continue;
        const render_mesh_slot_t* slot = render_mesh_slot((uint16_t)ids[g]);
        ASSERT_NE(slot, nullptr);
        // The group index doubles as the slot's mesh kind, so the order of the groups cannot
        // change without the kinds.
        EXPECT_EQ(slot->kind, g);
        EXPECT_EQ(slot->has_bounds, 1);
    }
    const render_mesh_slot_t* floor = render_mesh_slot((uint16_t)ids[1]);
    EXPECT_NEAR(floor->max[0], 8.0f, 1e-4f);
    EXPECT_NEAR(floor->max[2], 6.0f, 1e-4f);

    levelgeo_free_meshes(ids);
    // Freeing also clears the ids, which makes the second call below harmless.
    for (int g = 0; g < LEVELGEO_GROUP_COUNT; ++g) EXPECT_EQ(ids[g], 0);
    EXPECT_EQ(fake::deactivated.size(), 7u);
    levelgeo_free_meshes(ids);  // all zero: nothing more to release
    EXPECT_EQ(fake::deactivated.size(), 7u);
}

TEST_F(LevelMeshRegister, FailedGroupStillRegistersTheRest) {
    Scene s;
    room(s);
    int16_t ids[LEVELGEO_GROUP_COUNT];
    // The first activation hands back handle 0, which the table treats as a failure.
    uint32_t before = fake::next_mesh;
    // The counter goes on to 1, 2 and so on after that, so just the first activation fails. Group
    // 1 is hit because group 0 is empty in this room.
    fake::next_mesh = 0;  // first activation returns 0
    EXPECT_EQ(levelgeo_build_meshes(s.finish(), ids), 0);
    EXPECT_EQ(ids[1], 0);  // the first group with indices got no id
    // Groups 2, 8 and 9 are left out because the room puts nothing in them. The return value 0
    // reports the failure, yet the other ids are valid and still have to be freed.
    for (int g = 3; g < LEVELGEO_GROUP_COUNT; ++g)
        if (g != 8 && g != 9) {
            EXPECT_NE(ids[g], 0) << "group " << g;
        }
    levelgeo_free_meshes(ids);
    // Put back after the release, since the counter is shared by the tests that follow.
    fake::next_mesh = before;
}

TEST(LevelMeshDeath, Misuse) {
    int16_t ids[LEVELGEO_GROUP_COUNT] = {};
    EXPECT_DEATH(levelgeo_build_meshes(nullptr, ids), "levelgeo_build_meshes");
    EXPECT_DEATH(levelgeo_free_meshes(nullptr), "levelgeo_free_meshes");
    levelgeo_slab_t bad = {};
    bad.x1 = bad.z1 = 1.0f;
    // The last group is 10, so 12 is out of range. The slab has a real area, which leaves the
    // group number as the only thing wrong with it.
    bad.group = 12;
    levelgeo_scene_t scene = {};
    scene.ceiling_slabs = &bad;
    scene.ceiling_slab_count = 1;
    EXPECT_DEATH(levelgeo_build_meshes(&scene, ids), "levelgeo_build_meshes");
}

}  // namespace
