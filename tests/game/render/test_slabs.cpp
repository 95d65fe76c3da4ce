/*
 * Checks how a slab becomes a mesh: how finely its grid is cut, which way it faces, how window
 * light warms its colours and where its tape border lies. SlabScene supplies a wall whose windows
 * feed both levelgeo_window_spill, asked directly, and levelgeo_build_slab, which works that light
 * into vertex colours; tests of shape alone use a null scene. Results are read back from the
 * builder's groups, the slab's own for its surface and group 7 for tape.
 */
#include "game/render/slabs.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A 4 m wall along +x from the origin, 0.2 thick; side A (the window's room side) faces -z.
struct SlabScene {
    levelgeo_wall_t wall = {};
    levelgeo_opening_t openings[4] = {};
    levelgeo_scene_t scene = {};
    levelgeo_builder_t ctx;

    // The wall and scene point into this very object, so a copy would still refer to the first
    // one's members. Tests add windows after the constructor has run, so a build must see the
    // scene as it stands at that moment.
    SlabScene() {
        wall.x1 = 4.0f;
        wall.top = 3.0f;
        wall.thickness = 0.2f;
        wall.openings = openings;
        scene.walls = &wall;
        scene.wall_count = 1;
        levelgeo_builder_init(&ctx, &scene, 3.0f);
    }
    ~SlabScene() { levelgeo_builder_free(&ctx); }
    void window(float centre, float width, uint8_t on_room = 1) {
        levelgeo_opening_t& o = openings[wall.opening_count++];
        o = {};
        o.kind = LEVELGEO_OPENING_WINDOW;
        o.centre = centre;
        o.width = width;
        o.top = 2.2f;
        o.bottom = 0.9f;
        o.window_on_room = on_room;
    }
};

// One byte sets all three channels, so tests can compare rgba with the number they passed: 100
// comes back as 100 where no light falls.
levelgeo_slab_t slab(float x0, float z0, float x1, float z1, uint8_t red, int32_t group = 1) {
    levelgeo_slab_t s = {};
    s.x0 = x0, s.z0 = z0, s.x1 = x1, s.z1 = z1;
    s.colour[0] = s.colour[1] = s.colour[2] = (float)red / 255.0f;
    s.group = group;
    return s;
}

const levelgeo_vertex_t* vertex_at(const levelgeo_mesh_t& m, float x, float z) {
    for (uint32_t i = 0; i < m.vertex_count; ++i)
        if (std::fabs(m.vertices[i].pos[0] - x) < 1e-4f && std::fabs(m.vertices[i].pos[2] - z) < 1e-4f)
            return &m.vertices[i];
    return nullptr;
}

// Cells are about half a metre: 10 x 6 gives 20 x 12 cells, so 21 x 13 = 273 shared vertices and
// 20 x 12 x 6 = 1440 indices. A side shorter than a cell still gets one, 500 stops at 256 instead
// of 1000, and a ground slab is one quad whatever its size.
TEST(Slabs, GridCellCounts) {
    struct Case {
        float w, e;
        uint8_t ground;
        uint32_t cols, rows;
    } cases[] = {
        {10.0f, 6.0f, 0, 20, 12},
        {0.2f, 0.1f, 0, 1, 1},
        {500.0f, 1.0f, 0, 256, 2},
        {10.0f, 6.0f, 1, 1, 1},
    };
    for (const Case& c : cases) {
        levelgeo_builder_t ctx;
        levelgeo_builder_init(&ctx, nullptr, 3.0f);
        levelgeo_slab_t s = slab(0, 0, c.w, c.e, 100, 2);
        s.ground = c.ground;
        levelgeo_build_slab(&ctx, &s, 0);
        const levelgeo_mesh_t& g = ctx.groups[2];
        EXPECT_EQ(g.vertex_count, (c.cols + 1) * (c.rows + 1)) << c.w << "x" << c.e;
        EXPECT_EQ(g.index_count, c.cols * c.rows * 6) << c.w << "x" << c.e;
        for (uint32_t i = 0; i < g.vertex_count; ++i) EXPECT_EQ(g.vertices[i].normal[1], 127);
        levelgeo_builder_free(&ctx);
    }
}

TEST(Slabs, FlippedFacesDownWithoutSpillOrTape) {
    SlabScene sc;
    // The window and the inset are here so that spill and tape would show if the flip did not hold
    // them back; the same slab unflipped reaches 138 in red.
    sc.window(2.0f, 1.6f);
    levelgeo_slab_t s = slab(0, -1.4f, 4, -0.4f, 100);
    s.marking_inset = 0.5f;
    levelgeo_build_slab(&sc.ctx, &s, 1);
    const levelgeo_mesh_t& g = sc.ctx.groups[1];
    ASSERT_GT(g.vertex_count, 0u);
    for (uint32_t i = 0; i < g.vertex_count; ++i) {
        EXPECT_EQ(g.vertices[i].normal[1], -127);
        EXPECT_EQ(g.vertices[i].rgba[0], 100);
    }
    EXPECT_EQ(sc.ctx.groups[7].vertex_count, 0u);
}

TEST(Slabs, SpillStrength) {
    SlabScene sc;
    sc.window(2.0f, 1.6f);
    // 1.3 m in front of the window face (the face is 0.1 from the centre line).
    EXPECT_NEAR(levelgeo_window_spill(&sc.scene, 2.0f, -1.4f), 0.5f, 1e-5f);
    EXPECT_EQ(levelgeo_window_spill(&sc.scene, 2.0f, 0.5f), 0.0f);    // behind the wall
    // 2.8 - 0.1 = 2.7 m from the face, just past the reach; 1.3 m is half the reach and gives 0.5.
    EXPECT_EQ(levelgeo_window_spill(&sc.scene, 2.0f, -2.8f), 0.0f);   // beyond 2.6 m
    EXPECT_EQ(levelgeo_window_spill(&sc.scene, 10.0f, -1.0f), 0.0f);  // far to the side
    // Facing the other room flips the lit side.
    sc.openings[0].window_on_room = 0;
    EXPECT_NEAR(levelgeo_window_spill(&sc.scene, 2.0f, 1.4f), 0.5f, 1e-5f);
    EXPECT_EQ(levelgeo_window_spill(&sc.scene, 2.0f, -1.4f), 0.0f);
    // Doors do not spill light.
    sc.openings[0].kind = LEVELGEO_OPENING_DOOR;
    EXPECT_EQ(levelgeo_window_spill(&sc.scene, 2.0f, 1.4f), 0.0f);
}

TEST(Slabs, TwoWindowsTakeTheStronger) {
    SlabScene sc;
    sc.window(2.0f, 1.6f);
    // Kept for comparison: a second window on the same spot must leave it unchanged, which a sum
    // would not.
    float one = levelgeo_window_spill(&sc.scene, 2.0f, -1.4f);
    sc.window(2.0f, 1.6f);
    EXPECT_FLOAT_EQ(levelgeo_window_spill(&sc.scene, 2.0f, -1.4f), one);
    sc.openings[1].centre = 2.5f;  // weaker at x = 2 but stronger at x = 3
    EXPECT_FLOAT_EQ(levelgeo_window_spill(&sc.scene, 2.0f, -1.4f), one);
    EXPECT_GT(levelgeo_window_spill(&sc.scene, 3.4f, -1.4f), 0.0f);
}

TEST(Slabs, SpillWarmsFloorColours) {
    SlabScene sc;
    sc.window(2.0f, 1.6f);
    levelgeo_slab_t s = slab(0, -1.4f, 4, -0.4f, 100);
    levelgeo_build_slab(&sc.ctx, &s, 0);
    // Half-metre columns put a grid corner at x = 2, and z = -1.4 is the slab's edge. Spill there
    // is 0.5, so the factors below are 1 + 0.5 x 0.75, 0.68 and 0.55, strongest in red.
    const levelgeo_vertex_t* v = vertex_at(sc.ctx.groups[1], 2.0f, -1.4f);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->rgba[0], 138);  // 100 x 1.375 + 0.5
    EXPECT_EQ(v->rgba[1], 134);  // 100 x 1.34 + 0.5
    EXPECT_EQ(v->rgba[2], 128);  // 100 x 1.275 + 0.5
    // A ground quad never gets the spill.
    levelgeo_slab_t ground = slab(0, -1.4f, 4, -0.4f, 100, 2);
    ground.ground = 1;
    levelgeo_build_slab(&sc.ctx, &ground, 0);
    for (uint32_t i = 0; i < sc.ctx.groups[2].vertex_count; ++i) EXPECT_EQ(sc.ctx.groups[2].vertices[i].rgba[0], 100);
    // Saturates at 255.
    levelgeo_slab_t bright = slab(0, -1.4f, 4, -0.4f, 250, 9);
    levelgeo_build_slab(&sc.ctx, &bright, 0);
    EXPECT_EQ(vertex_at(sc.ctx.groups[9], 2.0f, -1.4f)->rgba[0], 255);
}

TEST(Slabs, TapeBorder) {
    levelgeo_builder_t ctx;
    levelgeo_builder_init(&ctx, nullptr, 3.0f);
    levelgeo_slab_t s = slab(0, 0, 6, 4, 100);
    levelgeo_build_slab(&ctx, &s, 0);
    EXPECT_EQ(ctx.groups[7].vertex_count, 0u);  // no inset, no tape
    s.marking_inset = 0.5f;
    // Raising the slab shows that the tape follows it: the tape spans 0.1 to 0.102.
    s.height = 0.1f;
    levelgeo_build_slab(&ctx, &s, 0);
    const levelgeo_mesh_t& t = ctx.groups[7];
    ASSERT_GT(t.vertex_count, 0u);
    float mn[3] = {1e9f, 1e9f, 1e9f}, mx[3] = {-1e9f, -1e9f, -1e9f};
    for (uint32_t i = 0; i < t.vertex_count; ++i)
        for (int k = 0; k < 3; ++k) {
            mn[k] = std::fmin(mn[k], t.vertices[i].pos[k]);
            mx[k] = std::fmax(mx[k], t.vertices[i].pos[k]);
        }
    // Inset rectangle 0.5..5.5 x 0.5..3.5, edges overhang 0.1 and are 0.2 wide.
    EXPECT_NEAR(mn[0], 0.4f, 1e-4f);
    EXPECT_NEAR(mx[0], 5.6f, 1e-4f);
    EXPECT_NEAR(mn[2], 0.4f, 1e-4f);
    EXPECT_NEAR(mx[2], 3.6f, 1e-4f);
    EXPECT_NEAR(mn[1], 0.1f, 1e-4f);
    EXPECT_NEAR(mx[1], 0.102f, 1e-4f);
    EXPECT_EQ(t.vertices[0].rgba[0], 242);
    levelgeo_builder_free(&ctx);
}

TEST(SlabsDeath, Misuse) {
    levelgeo_builder_t ctx;
    levelgeo_builder_init(&ctx, nullptr, 3.0f);
    levelgeo_slab_t s = slab(0, 0, 1, 1, 100, 11);
    // A death test runs its statement in a child process, so the builder here is untouched by the
    // stop and is still freed below.
    EXPECT_DEATH(levelgeo_build_slab(&ctx, &s, 0), "levelgeo_build_slab");
    EXPECT_DEATH(levelgeo_build_slab(&ctx, nullptr, 0), "levelgeo_build_slab");
    levelgeo_builder_free(&ctx);
}

}  // namespace
