#include "game/render/lighttex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

render_light_t light(float x, float y, float z, float r, uint8_t kind = 0) {
    render_light_t l = {};
    l.position[0] = x;
    l.position[1] = y;
    l.position[2] = z;
    l.radius = r;
    l.colour[0] = 0.25f;
    l.colour[1] = 0.5f;
    l.colour[2] = 0.75f;
    l.intensity = 2.0f;
    l.kind = kind;
    return l;
}

render_zone_t zone(float x0, float z0, float x1, float z1, float s0) {
    render_zone_t z = {};
    z.x0 = x0;
    z.z0 = z0;
    z.x1 = x1;
    z.z1 = z1;
    z.s0 = s0;
    return z;
}

struct LightTex : ::testing::Test {
    std::vector<float> tex = std::vector<float>(RENDER_LIGHTTEX_FLOATS, 123.0f);
    const float* texel(uint32_t x, uint32_t y) const { return tex.data() + ((size_t)y * RENDER_LIGHTTEX_WIDTH + x) * 4; }
    // The eight entries of light-grid cell (cx, cz).
    std::vector<float> cell(uint32_t cx, uint32_t cz) const {
        const float* p = texel(2 * cx, 2 + cz);
        return std::vector<float>(p, p + 8);
    }
};

TEST_F(LightTex, RowsHoldTheListAndEverythingElseIsCleared) {
    render_light_t ls[2] = {light(1, 2, 3, 4), light(-5, 6, 7, 0.5f)};
    ls[1].colour[0] = 9;
    ls[1].intensity = 10;
    render_lighttex_pack(tex.data(), ls, 2);
    const float row0[8] = {1, 2, 3, 4, -5, 6, 7, 0.5f};
    const float row1[8] = {0.25f, 0.5f, 0.75f, 2, 9, 0.5f, 0.75f, 10};
    EXPECT_EQ(0, std::memcmp(texel(0, 0), row0, sizeof row0));
    EXPECT_EQ(0, std::memcmp(texel(0, 1), row1, sizeof row1));
    // Beyond the list, beyond the grid and the whole zone-grid area stay zero.
    for (uint32_t x = 2; x < RENDER_LIGHTTEX_WIDTH; ++x)
        for (int k = 0; k < 4; ++k) ASSERT_EQ(texel(x, 0)[k], 0.0f) << x;
    for (uint32_t y = 2; y < RENDER_LIGHTTEX_HEIGHT; ++y)
        for (uint32_t x = 256; x < RENDER_LIGHTTEX_WIDTH; ++x)
            for (int k = 0; k < 4; ++k) ASSERT_EQ(texel(x, y)[k], 0.0f) << x << "," << y;
}

TEST_F(LightTex, ListIsCappedAt512) {
    std::vector<render_light_t> ls;
    for (int i = 0; i < 600; ++i) ls.push_back(light((float)i, 0, 0, 1));
    render_lighttex_pack(tex.data(), ls.data(), (uint32_t)ls.size());
    EXPECT_EQ(texel(511, 0)[0], 511.0f);
    // Lights beyond 512 never reach the grid: the last cell column ends at light 511's reach.
    for (uint32_t y = 2; y < RENDER_LIGHTTEX_HEIGHT; ++y)
        for (uint32_t x = 0; x < 256; ++x)
            for (int k = 0; k < 4; ++k) ASSERT_LT(texel(x, y)[k], 512.0f);
}

TEST_F(LightTex, GridSizing) {
    struct Case {
        float span;
        float inv_cell, cells_x, cells_z;
    } cases[] = {
        {200, 1.0f / 1.5625f, 128, 1},
        {30, 2, 60, 1},
        {0.2f, 2, 1, 1},  // at least one cell
        {1000, 128.0f / 1000.0f, 128, 1},
    };
    for (const Case& c : cases) {
        // Two lights of radius 0.1 at the span's ends.
        render_light_t ls[2] = {light(0.1f, 0, 0.1f, 0.1f), light(c.span - 0.1f, 0, 0.1f, 0.1f)};
        if (c.span < 0.2f + 1e-6f) ls[1] = ls[0];
        render_grid_params_t g = render_lighttex_pack(tex.data(), ls, 2);
        EXPECT_EQ(g.origin_x, 0.0f) << c.span;
        EXPECT_EQ(g.origin_z, 0.0f) << c.span;
        EXPECT_FLOAT_EQ(g.inv_cell, c.inv_cell) << c.span;
        EXPECT_EQ(g.cells_x, c.cells_x) << c.span;
        EXPECT_EQ(g.cells_z, c.cells_z) << c.span;
    }
}

TEST_F(LightTex, EmptyListIsOneFarEmptyCell) {
    render_grid_params_t g = render_lighttex_pack(tex.data(), nullptr, 0);
    EXPECT_EQ(g.origin_x, 1e30f);
    EXPECT_EQ(g.origin_z, 1e30f);
    EXPECT_EQ(g.inv_cell, 2.0f);
    EXPECT_EQ(g.cells_x, 1.0f);
    EXPECT_EQ(g.cells_z, 1.0f);
    EXPECT_EQ(cell(0, 0), std::vector<float>(8, -1.0f));
    EXPECT_EQ(cell(1, 0), std::vector<float>(8, 0.0f));
}

TEST_F(LightTex, LightAtExactReachIsNotListed) {
    // Light 0 fixes the grid at origin (-1, -1) with 0.5 m cells; cell (0, 1) is centred at (-0.75, -0.25).
    const float reach = 0.5f + 0.71f * 0.5f;
    const float px = -0.75f;
    render_light_t ls[2] = {light(0, 0, 0, 1), light(px + reach, 0, -0.25f, 0.5f)};
    ASSERT_EQ(ls[1].position[0] - px, reach);
    render_grid_params_t g = render_lighttex_pack(tex.data(), ls, 2);
    ASSERT_EQ(g.origin_x, -1.0f);
    ASSERT_EQ(g.origin_z, -1.0f);
    ASSERT_EQ(g.inv_cell, 2.0f);
    EXPECT_EQ(cell(0, 1), (std::vector<float>{0, -1, -1, -1, -1, -1, -1, -1}));
    // Cell (1, 1) at (-0.25, -0.25): light 1 is 0.355 away, light 0 0.354; nearest first.
    EXPECT_EQ(cell(1, 1), (std::vector<float>{0, 1, -1, -1, -1, -1, -1, -1}));
    // A hair closer and it is listed.
    ls[1].position[0] -= 1e-6f;
    ASSERT_LT(ls[1].position[0] - px, reach);
    render_lighttex_pack(tex.data(), ls, 2);
    EXPECT_EQ(cell(0, 1), (std::vector<float>{0, 1, -1, -1, -1, -1, -1, -1}));
}

TEST_F(LightTex, CellKeepsEightNearestWithTiesInListOrder) {
    // Nine lights 5 m from (0, 0), a cell centre; a nearer tenth arrives last.
    const float off[10][2] = {{3, 4}, {4, 3}, {-3, 4}, {-4, 3}, {3, -4}, {4, -3}, {-3, -4}, {-4, -3}, {0, 5}, {0, 1}};
    std::vector<render_light_t> ls;
    for (int i = 0; i < 9; ++i) ls.push_back(light(off[i][0], 0, off[i][1], 6.25f));
    render_grid_params_t g = render_lighttex_pack(tex.data(), ls.data(), 9);
    ASSERT_EQ(g.origin_x, -10.25f);
    ASSERT_EQ(g.origin_z, -10.25f);
    EXPECT_EQ(cell(20, 20), (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7}));
    ls.push_back(light(off[9][0], 0, off[9][1], 1.0f));
    render_lighttex_pack(tex.data(), ls.data(), 10);
    EXPECT_EQ(cell(20, 20), (std::vector<float>{9, 0, 1, 2, 3, 4, 5, 6}));
}

TEST(NearLights, MarkedFirstThenNearest) {
    const float eye[3] = {0, 0, 0};
    struct Case {
        std::vector<render_light_t> lights;
        std::vector<uint32_t> expect;
    } cases[] = {
        {{light(5, 0, 0, 1), light(1, 0, 0, 1, 1), light(0, 2, 0, 1), light(9, 0, 0, 1, 1), light(0, 0, 9, 1, 1)},
         {1, 3, 2, 0}},  // third marked light dropped, the rest by 3D distance
        {{light(3, 0, 0, 1), light(0, 3, 0, 1), light(0, 0, 3, 1), light(-3, 0, 0, 1), light(0, -3, 0, 1),
          light(0, 0, -3, 1), light(2, 2, 1, 1), light(1, 2, 2, 1), light(2, 1, 2, 1)},
         {0, 1, 2, 3, 4, 5, 6, 7}},  // nine at equal distance: the first eight in list order
        {{light(3, 0, 0, 1, 1), light(9, 0, 0, 1), light(8, 0, 0, 1), light(7, 0, 0, 1), light(6, 0, 0, 1),
          light(5, 0, 0, 1), light(4, 0, 0, 1), light(3, 0, 0, 1), light(2, 0, 0, 1), light(1, 0, 0, 1)},
         {0, 9, 8, 7, 6, 5, 4, 3}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        uint32_t out[RENDER_NEAR_LIGHTS_MAX];
        uint32_t n = render_near_lights(c.lights.data(), (uint32_t)c.lights.size(), eye, out);
        EXPECT_EQ(std::vector<uint32_t>(out, out + n), c.expect);
    }
}

struct ZoneGrid : ::testing::Test {
    std::vector<float> cells = std::vector<float>(RENDER_ZONE_GRID_FLOATS, 77.0f);
    std::vector<float> at(const render_grid_params_t& g, uint32_t cx, uint32_t cz) const {
        const float* p = cells.data() + ((size_t)cz * (uint32_t)g.cells_x + cx) * 8;
        return std::vector<float>(p, p + 8);
    }
};

TEST_F(ZoneGrid, CellsListTheirZonesBySlot) {
    // Slot 0 the outside zone, slot 1 the right room, slot 2 the left room; margins 1 m.
    render_zone_t zs[3] = {zone(-100, -100, 100, 100, 1), zone(4, 0, 8, 4, 1), zone(0, 0, 4, 4, 0)};
    zs[2].s0 = 1;
    render_grid_params_t g = render_zone_grid_build(zs, 3, 0, cells.data());
    EXPECT_EQ(g.origin_x, -0.5f);
    EXPECT_EQ(g.origin_z, -0.5f);
    EXPECT_EQ(g.inv_cell, 2.0f);
    EXPECT_EQ(g.cells_x, 18.0f);
    EXPECT_EQ(g.cells_z, 10.0f);
    const float E = -1;
    struct Case {
        uint32_t cx, cz;
        std::vector<float> expect;
    } cases[] = {
        {1, 1, {2, E, E, E, E, E, E, E}},   // wholly inside the left room
        {16, 8, {1, E, E, E, E, E, E, E}},  // wholly inside the right room
        {8, 2, {1, 2, E, E, E, E, E, E}},   // against the shared wall: both, by slot
        {9, 2, {1, 2, E, E, E, E, E, E}},
        // Corner cells reach out to 1e6 m, so no room covers them wholly and both rooms are listed.
        {0, 0, {1, 2, E, E, E, E, E, E}},
        {17, 9, {1, 2, E, E, E, E, E, E}},
        {1, 0, {1, 2, E, E, E, E, E, E}},
    };
    for (const Case& c : cases) EXPECT_EQ(at(g, c.cx, c.cz), c.expect) << c.cx << "," << c.cz;
    // The cell data is exactly cells_x * cells_z records; nothing beyond is written.
    EXPECT_EQ(cells[18 * 10 * 8], 77.0f);
}

TEST_F(ZoneGrid, NoGridWithoutRooms) {
    render_zone_t zs[1] = {zone(-100, -100, 100, 100, 1)};
    EXPECT_EQ(render_zone_grid_build(zs, 1, 0, cells.data()).cells_x, 0.0f);
    EXPECT_EQ(render_zone_grid_build(zs, 0, -1, cells.data()).cells_x, 0.0f);
    EXPECT_EQ(cells[0], 77.0f);
}

TEST_F(ZoneGrid, AtMostEightNearestBySlot) {
    // Ten overlapping rooms around one cell: the eight with the lowest measure are kept.
    render_zone_t zs[10];
    for (int k = 0; k < 10; ++k) zs[k] = zone(0, 0, 4, 4, 2);
    // Rooms 0 and 1 start a little farther right: still candidates, but with a higher measure.
    zs[0] = zone(0.5f, 0, 4, 4, 2);
    zs[1] = zone(0.25f, 0, 4, 4, 2);
    render_grid_params_t g = render_zone_grid_build(zs, 10, -1, cells.data());
    ASSERT_EQ(g.origin_x, -1.0f);
    // Cell (2, 4), x [0, 0.5], z [1, 1.5]: rooms 2-9 measure -0.5, room 1 -0.25, room 0 0.
    EXPECT_EQ(at(g, 2, 4), (std::vector<float>{2, 3, 4, 5, 6, 7, 8, 9}));
    // Without two of the near rooms, rooms 0 and 1 come back, listed by slot.
    render_grid_params_t g2 = render_zone_grid_build(zs, 8, -1, cells.data());
    ASSERT_EQ(g2.origin_x, -1.0f);
    EXPECT_EQ(at(g2, 2, 4), (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(ZoneKey, LayoutAndMargin) {
    render_zone_t zs[2] = {zone(1, 2, 3, 4, 0.01f), zone(5, 6, 7, 8, 0.5f)};
    render_zone_key_t k = render_zone_key(zs, 2, 1, 1);
    float expect[3 + 12 * 5] = {2, 1, 1, 1, 2, 3, 4, 0.05f, 5, 6, 7, 8, 0.5f};
    EXPECT_EQ(0, std::memcmp(k.v, expect, sizeof expect));
    EXPECT_EQ(render_zone_key(zs, 0, -1, 0).v[1], -1.0f);
}

// Two rooms side by side (x 0-4 and 4-8) with a half-metre margin, and an outside zone.
render_zone_set_t two_rooms(bool with_outside) {
    render_zone_set_t zs = {};
    const float rects[3][4] = {{0, 0, 4, 4}, {4, 0, 8, 4}, {-50, -50, 50, 50}};
    for (int k = 0; k < 3; ++k) {
        std::memcpy(zs.rect[k], rects[k], sizeof rects[k]);
        for (int i = 0; i < 3; ++i) {
            zs.c1[k][i] = (float)(k + 1);        // key 1, 2, 3
            zs.c2[k][i] = 0.1f * (float)(k + 1);  // sky
            zs.c3[k][i] = 0.2f;
            zs.c4[k][i] = 0.5f;
        }
        zs.c1[k][3] = 0.5f;                // margin
        zs.c3[k][3] = 2.5f + (float)k;     // ceiling
        zs.c4[k][3] = 0.01f * (float)k;    // density
    }
    zs.count = with_outside ? 3.0f : 2.0f;
    zs.outside_plus_one = with_outside ? 3.0f : 0.0f;
    zs.default_ceiling = 3.0f;
    return zs;
}

TEST(ZoneBlend, Cases) {
    const render_zone_set_t rooms = two_rooms(false), outside = two_rooms(true);
    struct {
        const render_zone_set_t* zones;
        float x, z;
        float key, ceiling;
    } cases[] = {
        {&rooms, 2, 2, 1, 2.5f},          // inside the first room
        {&rooms, 6, 2, 2, 3.5f},          // inside the second
        {&rooms, 4, 2, 1.5f, 3.0f},       // on the shared wall: half each
        {&rooms, 2, 20, 1, 3.0f},         // beyond every zone, no outside: neutral light
        {&outside, 2, 20, 3, 4.5f},       // beyond every room: the outside zone
        {&outside, 2, 4, 2, 3.5f},        // a room's edge: half room, half outside
        {&outside, 2, 2, 1, 2.5f},        // well inside a room: no outside light
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.z);
        float v[16];
        render_zone_blend(c.zones, c.x, c.z, v);
        EXPECT_NEAR(v[0], c.key, 1e-5f);
        EXPECT_NEAR(v[7], c.ceiling, 1e-5f);
    }
}

TEST(ZoneBlend, BakeSamplesTheBlendAndNamesItsGrid) {
    const render_zone_set_t zs = two_rooms(true);
    std::vector<float> tex(RENDER_ZONE_BAKE_FLOATS, -7.0f);
    const uint32_t n = render_zone_bake(&zs, tex.data());
    // The rooms grown by half their margin: 8.5 x 4.5 m at quarter-metre steps.
    EXPECT_EQ(n, 35u);
    const float* params = tex.data() + (size_t)(RENDER_ZONE_BAKE_HEIGHT - 1) * RENDER_ZONE_BAKE_WIDTH * 4;
    EXPECT_EQ(params[0], -0.25f);
    EXPECT_EQ(params[1], -0.25f);
    EXPECT_EQ(params[2], 4.0f);
    EXPECT_EQ(params[3], 35.0f);
    for (uint32_t i : {0u, 9u, 17u, 34u}) {
        for (uint32_t j : {0u, 5u, 30u}) {
            float v[16];
            render_zone_blend(&zs, -0.25f + 0.25f * (float)i, -0.25f + 0.25f * (float)j, v);
            for (uint32_t layer = 0; layer < 4; ++layer) {
                const float* t = tex.data() + (((size_t)layer * n + j) * RENDER_ZONE_BAKE_WIDTH + i) * 4;
                for (int c = 0; c < 4; ++c) EXPECT_EQ(t[c], v[4 * layer + c]) << i << " " << j << " " << layer;
            }
        }
    }
    // Only the outside zone: one sample of it.
    render_zone_set_t only = zs;
    only.count = 1;
    only.outside_plus_one = 1;
    std::memcpy(only.c1[0], zs.c1[2], sizeof zs.c1[2]);
    EXPECT_EQ(render_zone_bake(&only, tex.data()), 1u);
    EXPECT_EQ(tex[0], 3.0f);
}

TEST(LightTexDeathTest, Misuse) {
    render_zone_t zs[13] = {};
    float cells[8] = {};
    EXPECT_DEATH(render_zone_grid_build(zs, 13, -1, cells), "render_zone_grid_build: 13 zones");
    EXPECT_DEATH(render_zone_key(zs, 13, -1, 0), "render_zone_key: 13 zones");
    EXPECT_DEATH(render_lighttex_pack(nullptr, nullptr, 0), "render_lighttex_pack: null texture");
}

}  // namespace
