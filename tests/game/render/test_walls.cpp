/*
 * Checks the geometry a wall turns into once its openings, cover heights and bands are taken into
 * account. A typical test sets up a WallScene, adjusts the wall or adds openings, calls build()
 * and then searches the builder's groups by position with find_top and heights_at, so the order in
 * which boxes were added does not matter. Group 3 holds wall faces, 5 trim such as skirting,
 * posts, frames and sills, 7 floor marks and jamb strips, 8 glass. With a thickness of 0.2 the
 * faces lie at z = -0.1 and 0.1.
 */
#include "game/render/walls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "game/render/look.h"

namespace {

// One wall along +x from the origin (side A toward -z, side B toward +z), 0.2 thick, 3 m high.
struct WallScene {
    levelgeo_wall_t wall = {};
    levelgeo_opening_t openings[16] = {};
    levelgeo_band_t bands[4] = {};
    levelgeo_slab_t floors[2] = {};
    levelgeo_scene_t scene = {};
    levelgeo_builder_t ctx;

    // Wall and scene hold pointers to this object's own arrays, so it must not be copied.
    // floor_slab_count stays 0, so the floors do not count until a test raises it.
    explicit WallScene(float length) {
        wall.x1 = length;
        wall.top = 3.0f;
        wall.thickness = 0.2f;
        for (int i = 0; i < 3; ++i) wall.colour_a[i] = wall.colour_b[i] = 0.7f;
        wall.openings = openings;
        wall.bands = bands;
        scene.walls = &wall;
        scene.wall_count = 1;
        scene.floor_slabs = floors;
        scene_room_look(0, 0, &scene);
        levelgeo_builder_init(&ctx, &scene, 3.0f);
    }
    ~WallScene() { levelgeo_builder_free(&ctx); }

    // Adds an opening, up to sixteen, from centre - width / 2 to centre + width / 2 along x. The
    // returned reference lets a test set further fields, such as window_on_room, before build().
    levelgeo_opening_t& open(int kind, float centre, float width, float top, float bottom = 0.0f) {
        levelgeo_opening_t& o = openings[wall.opening_count++];
        o = {};
        o.kind = kind;
        o.centre = centre;
        o.width = width;
        o.top = top;
        o.bottom = bottom;
        return o;
    }
    void build() { levelgeo_build_wall(&ctx, 0); }
    const levelgeo_mesh_t& g(int i) const { return ctx.groups[i]; }
};

bool near(float a, float b) { return std::fabs(a - b) < 1e-4f; }

// Finds an upward top face whose first edge runs from x0 to x1 at height y; returns its z range.
bool find_top(const levelgeo_mesh_t& m, float x0, float x1, float y, float* zmin, float* zmax) {
    // Steps by single vertices, so a quad is found wherever it starts. i + 3 keeps v[2] in range
    // and, unlike vertex_count - 3, does not wrap on an empty mesh. v[2] is the corner opposite
    // v[0], so the two give the z range in either winding. On a miss zmin and zmax stay unwritten.
    for (uint32_t i = 0; i + 3 < m.vertex_count; ++i) {
        const levelgeo_vertex_t* v = m.vertices + i;
        if (v[0].normal[1] != 127 || v[1].normal[1] != 127) continue;
        if (!near(v[0].pos[1], y) || !near(v[0].pos[0], x0) || !near(v[1].pos[0], x1)) continue;
        *zmin = std::fmin(v[0].pos[2], v[2].pos[2]);
        *zmax = std::fmax(v[0].pos[2], v[2].pos[2]);
        return true;
    }
    return false;
}

// Heights of the vertices in a group at a given z, with x strictly inside (xa, xb).
std::vector<float> heights_at(const levelgeo_mesh_t& m, float z, float xa, float xb) {
    // Repeats are kept, and an empty result means no vertex lies there, so a test expecting some
    // must check that before looping.
    std::vector<float> ys;
    for (uint32_t i = 0; i < m.vertex_count; ++i) {
        const levelgeo_vertex_t& v = m.vertices[i];
        if (near(v.pos[2], z) && v.pos[0] > xa && v.pos[0] < xb) ys.push_back(v.pos[1]);
    }
    return ys;
}

}  // namespace

TEST(Walls, PaneStyles) {
    levelgeo_pane_style_t s = levelgeo_pane_style(LEVELGEO_PANE_FRAMED_DARK, 0.2f);
    EXPECT_FLOAT_EQ(s.post_depth, 0.23f);
    EXPECT_FLOAT_EQ(s.bottom_rail, 0.24f);
    EXPECT_FLOAT_EQ(s.opacity, 0.5f);
    s = levelgeo_pane_style(LEVELGEO_PANE_LIGHT, 0.2f);
    EXPECT_FLOAT_EQ(s.post_width, 0.05f);
    EXPECT_FLOAT_EQ(s.head_rail, 0.035f);
    s = levelgeo_pane_style(LEVELGEO_PANE_WINDOW, 0.2f);
    EXPECT_FLOAT_EQ(s.post_depth, 0.12f);
    EXPECT_FLOAT_EQ(s.mullion[1], 0.79f);
}

TEST(Walls, PlainWallOnTheFloor) {
    WallScene w(5.2f);
    w.wall.end_cover = 1.0f;
    w.build();
    // Two faces of 10 rows x 12 vertices, a free start face of 10 rows, an end face from 1.0 (6 rows).
    EXPECT_EQ(w.g(3).vertex_count, 2u * 120u + 20u + 12u);
    // Skirting on both faces; theme 0 has no wainscot or rail.
    EXPECT_EQ(w.g(5).vertex_count, 40u);
    float zmin, zmax;
    ASSERT_TRUE(find_top(w.g(5), 0.0f, 5.2f, 0.1f, &zmin, &zmax));
    EXPECT_NEAR(zmin, -0.116f, 1e-5f);
    EXPECT_NEAR(zmax, -0.1f, 1e-5f);
    EXPECT_EQ(w.g(7).vertex_count, 0u);
    EXPECT_EQ(w.g(8).vertex_count, 0u);

    WallScene covered(5.2f);
    // Cover up to the wall's top of 3.0 hides both ends completely, so only the two faces remain:
    // 2 x 120 = 240.
    covered.wall.start_cover = 3.0f;
    covered.wall.end_cover = 3.0f;
    covered.build();
    EXPECT_EQ(covered.g(3).vertex_count, 240u);

    WallScene themed(5.2f);
    scene_room_look(0, 2, &themed.scene);
    themed.build();
    EXPECT_EQ(themed.g(5).vertex_count, 40u + 40u + 40u);  // wainscot and rail on both faces
}

TEST(Walls, RaisedWallGetsSoffitAndNoSkirting) {
    WallScene w(2.0f);
    // A base clear of the floor exposes the underside, so a downward face is expected at 2.5.
    w.wall.base = 2.5f;
    w.build();
    EXPECT_EQ(w.g(5).vertex_count, 0u);
    bool soffit = false;
    for (uint32_t i = 0; i < w.g(3).vertex_count; ++i)
        soffit |= w.g(3).vertices[i].normal[1] == -127 && near(w.g(3).vertices[i].pos[1], 2.5f);
    EXPECT_TRUE(soffit);
}

TEST(Walls, ShortPieceBetweenLightPanesIsOnePost) {
    WallScene w(4.0f);
    // The panes span 0 to 1.7 and 2.0 to 4.0, leaving a piece 0.3 long. It becomes one post in
    // group 5, 0.1 deep and as high as the wall.
    w.open(LEVELGEO_OPENING_GLASS, 0.85f, 1.7f, 0.0f);
    w.open(LEVELGEO_OPENING_GLASS, 3.0f, 2.0f, 0.0f);
    w.build();
    float zmin, zmax;
    ASSERT_TRUE(find_top(w.g(5), 1.7f, 2.0f, 3.0f, &zmin, &zmax));
    EXPECT_NEAR(zmax - zmin, 0.1f, 1e-5f);
    // No wall faces over the piece.
    EXPECT_TRUE(heights_at(w.g(3), -0.1f, 1.69f, 2.01f).empty());
    EXPECT_TRUE(heights_at(w.g(3), 0.1f, 1.69f, 2.01f).empty());
    EXPECT_GT(w.g(8).vertex_count, 0u);
}

TEST(Walls, WindowWithLintelSillAndInsideSillBox) {
    WallScene w(6.0f);
    levelgeo_opening_t& o = w.open(LEVELGEO_OPENING_WINDOW, 3.0f, 2.0f, 2.4f, 0.9f);
    o.window_on_room = 1;
    w.build();
    for (float z : {-0.1f, 0.1f}) {
        // 2.4 to 3.6 lies well inside the opening at 2.0 to 4.0, so these vertices belong to the
        // pieces under and over it.
        std::vector<float> ys = heights_at(w.g(3), z, 2.4f, 3.6f);
        ASSERT_FALSE(ys.empty());
        bool lintel = false, below = false;
        for (float y : ys) {
            EXPECT_TRUE(y <= 0.9f + 1e-4f || y >= 2.4f - 1e-4f) << y;
            lintel |= near(y, 3.0f);
            below |= near(y, 0.0f);
        }
        EXPECT_TRUE(lintel);
        EXPECT_TRUE(below);
    }
    bool sill_top = false;
    for (uint32_t i = 0; i < w.g(3).vertex_count; ++i)
        sill_top |= w.g(3).vertices[i].normal[1] == 127 && near(w.g(3).vertices[i].pos[1], 0.9f);
    EXPECT_TRUE(sill_top);
    // Inside sill on side A (room side): 0.87 to 0.9, 0.1 deep, 0.13 out from the centre line.
    float zmin, zmax;
    ASSERT_TRUE(find_top(w.g(5), 1.95f, 4.05f, 0.9f, &zmin, &zmax));
    EXPECT_NEAR(zmin, -0.18f, 1e-5f);
    EXPECT_NEAR(zmax, -0.08f, 1e-5f);
    // The glass stops 0.06 short of the opening at bottom and top: 0.9 + 0.06 and 2.4 - 0.06.
    EXPECT_NEAR(w.g(8).min[1], 0.96f, 1e-5f);
    EXPECT_NEAR(w.g(8).max[1], 2.34f, 1e-5f);
}

TEST(Walls, DoorBetweenPanesIsDoorInGlass) {
    WallScene w(6.0f);
    // The panes end at 1.65 and resume at 3.35, with the door from 2.0 to 3.0 and a 0.35 piece on
    // each side. The door then belongs to the glazing: a 0.035 rail over it starts the glass at
    // 2.1 + 0.035 = 2.135.
    w.open(LEVELGEO_OPENING_GLASS, 0.825f, 1.65f, 0.0f);
    w.open(LEVELGEO_OPENING_DOOR, 2.5f, 1.0f, 2.1f);
    w.open(LEVELGEO_OPENING_GLASS, 4.675f, 2.65f, 0.0f);
    w.build();
    // Transom glass over the door from the rail above it to the head rail under the top.
    bool transom = false;
    for (uint32_t i = 0; i < w.g(8).vertex_count; ++i) {
        const levelgeo_vertex_t& v = w.g(8).vertices[i];
        transom |= near(v.pos[0], 2.0f) && near(v.pos[1], 2.135f);
    }
    EXPECT_TRUE(transom);
    // No door frame: its head box would reach 2.1 + 0.05 - 0.02.
    float zmin, zmax;
    EXPECT_FALSE(find_top(w.g(5), 1.97f, 3.03f, 2.13f, &zmin, &zmax));
    EXPECT_TRUE(find_top(w.g(5), 2.0f, 3.0f, 2.135f, &zmin, &zmax));  // the rail over the door

    // The same door without panes gets the ordinary frame, 0.05 wide with 0.02 of it inside the
    // opening, so its left edge is 2.0 + 0.02 - 0.05 = 1.97.
    WallScene lone(6.0f);
    lone.open(LEVELGEO_OPENING_DOOR, 2.5f, 1.0f, 2.1f);
    lone.build();
    EXPECT_TRUE(find_top(lone.g(5), 1.97f, 3.03f, 2.13f, &zmin, &zmax));
    EXPECT_EQ(lone.g(8).vertex_count, 0u);
}

TEST(Walls, GateFrameAndFloorMarks) {
    WallScene w(6.0f);
    w.floors[0] = {};
    // The slab starts at z = 0, so only side B stands on it. Marks lie 0.002 above their floor:
    // 0.003 + 0.002 = 0.005 on side B, but 0.002 on side A.
    w.floors[0].x0 = -1, w.floors[0].z0 = 0, w.floors[0].x1 = 7, w.floors[0].z1 = 5;
    w.floors[0].height = 0.003f;
    w.scene.floor_slab_count = 1;
    w.open(LEVELGEO_OPENING_GATE, 3.0f, 2.0f, 2.5f);
    w.build();
    float zmin, zmax;
    ASSERT_TRUE(find_top(w.g(7), 2.0f, 4.0f, 0.005f, &zmin, &zmax));  // side B stands on the slab
    EXPECT_NEAR(zmin, 0.3f, 1e-5f);
    EXPECT_NEAR(zmax, 0.5f, 1e-5f);
    ASSERT_TRUE(find_top(w.g(7), 2.0f, 4.0f, 0.002f, &zmin, &zmax));
    EXPECT_NEAR(zmax, -0.3f, 1e-5f);
    EXPECT_NEAR(w.g(7).max[1], 1.3f, 1e-5f);  // jamb strips
    // Gate head box: frame 0.12, from 2.48 to 2.6.
    EXPECT_TRUE(find_top(w.g(5), 1.9f, 4.1f, 2.6f, &zmin, &zmax));
}

TEST(Walls, BandStartsAtTheWallBase) {
    WallScene w(4.0f);
    w.wall.base = 0.5f;
    levelgeo_band_t& b = w.bands[w.wall.band_count++];
    // Asks for heights 0.2 to 1.0, but the wall begins at 0.5, so the lowest 0.3 must be cut off.
    // The band stands 0.003 out from side B, at z = 0.1 + 0.003 = 0.103.
    b = {0.5f, 3.5f, 0.2f, 1.0f, {0.1f, 0.2f, 0.3f}, 1};
    w.build();
    std::vector<float> ys = heights_at(w.g(3), 0.103f, 0.4f, 3.6f);
    ASSERT_FALSE(ys.empty());
    float lo = 1e9f, hi = -1e9f;
    for (float y : ys) lo = std::fmin(lo, y), hi = std::fmax(hi, y);
    EXPECT_FLOAT_EQ(lo, 0.5f);
    EXPECT_FLOAT_EQ(hi, 1.0f);
}

TEST(Walls, DegenerateWallAddsNothing) {
    // Half a millimetre is too short to build, and ends and skirting must be left out along with
    // the faces.
    WallScene w(0.0005f);
    w.build();
    for (int i = 0; i < LEVELGEO_GROUP_COUNT; ++i) EXPECT_EQ(w.g(i).vertex_count, 0u);
}

TEST(WallsDeathTest, BadWallStops) {
    WallScene w(2.0f);
    // With wall_count 1 the only valid index is 0, so 1 is the first out of range.
    EXPECT_DEATH(levelgeo_build_wall(&w.ctx, 1), "levelgeo_build_wall: wall 1");
}
