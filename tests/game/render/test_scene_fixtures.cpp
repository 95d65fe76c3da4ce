// Glass panes, the marker lamp and the fixture pass: what is queued for each pane state, the
// marker's defaults, gate smoothing before the room test, the room test itself and the cap.
#include <cmath>
#include <memory>
#include <vector>

#include "game/heist/run.h"
#include "tests/game/render/fixture_draw.h"

namespace {

class Fixtures : public FixtureDraw {};

TEST_F(Fixtures, PaneStates) {
    const struct {
        int32_t broken;
        uint8_t tinted;
        uint32_t entry;
        uint32_t tint;
        size_t count;
    } rows[] = {{0, 0, FIXTURE_MESH_PANE, rgb(219, 242, 247), 5},
                {1, 0, FIXTURE_MESH_SHATTERED, rgb(204, 235, 242), 1},
                {1, 1, FIXTURE_MESH_SHATTERED, rgb(204, 235, 242), 1},
                {0, 1, FIXTURE_MESH_HALF_PANE, rgb(107, 179, 184), 1}};
    for (const auto& r : rows) {
        clear();
        const fixture_pane_t pane = {0, 0, 0, 2, -1, 0, 0.5f, 0, r.broken, r.tinted};
        levelgeo_draw_pane(&pane);
        const auto p = pieces();
        ASSERT_EQ(p.size(), r.count);
        EXPECT_EQ(p[0].mesh, unit(r.entry));
        EXPECT_EQ(p[0].tint, r.tint);
        EXPECT_EQ(p[0].flag, 255);
        EXPECT_NEAR(p[0].len(0), 2.0f, 1e-6f);
        EXPECT_NEAR(p[0].len(1), 2.5f, 1e-6f);  // top 0 means 3 m
        EXPECT_EQ(p[0].t[1], 0.5f);
        if (r.count == 1) continue;
        // Plate and dot on the -n face, then on the +n face, 0.2 m before the far end.
        const float y[4] = {1.48f, 1.505f, 1.48f, 1.505f}, b[4] = {-0.008f, -0.011f, 0.008f, 0.011f};
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(p[1 + i].t[1], y[i]);
            EXPECT_NEAR(p[1 + i].t[0], -b[i], 1e-6f);
            EXPECT_NEAR(p[1 + i].t[2], 1.8f, 1e-6f);
        }
        EXPECT_EQ(p[2].tint, rgb(204, 15, 10));
    }
}

TEST_F(Fixtures, MarkerDefaults) {
    const fixture_marker_t mk = {2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    levelgeo_draw_marker(&mk);
    const auto p = pieces();
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(p[2].tint, rgb(255, 140, 46));
    EXPECT_EQ(p[2].t[1], 3.0f);
    EXPECT_NEAR(p[0].len(0), 0.34f, 1e-6f);
    EXPECT_NEAR(p[0].axis[2][0], -0.34f, 1e-6f);  // faces -x
    EXPECT_NEAR(p[3].t[1] + p[3].len(1), 4.6f, 1e-5f);  // the rods reach 1.6 m above the lens
    ASSERT_EQ(render_fx_count(), 3u);
    const render_fx_quad_t* q = render_fx_list();
    for (int i = 0; i < 3; i++) EXPECT_EQ(q[i].colour & 0xFFFFFF, 255u | (146u << 8) | (76u << 16));
    EXPECT_EQ(q[0].colour >> 24, 150u);
    EXPECT_NEAR(q[1].height, 3.0f, 1e-6f);
    EXPECT_NEAR(q[1].param_a, 0.85f * 0.9f, 1e-6f);
    EXPECT_NEAR(q[2].width, 3.9f, 1e-5f);
}

// A floor of fixtures in one line along x, all between rooms 0 and 1.
struct floor_t {
    std::vector<level_fixture_t> fixtures;
    std::vector<level_gate_t> gates;
    level_marker_t marker = {};
    level_def_t def = {};
    std::unique_ptr<heist_run_t> run = std::make_unique<heist_run_t>();
    void add(uint8_t type, uint8_t flags, uint8_t state, uint8_t room_b = 1) {
        level_fixture_t f = {};
        f.type = type;
        f.flags = flags;
        f.gate = type == LEVEL_FIXTURE_GATE ? (uint8_t)gates.size() : 255;
        f.room_a = 0;
        f.room_b = room_b;
        const float x = 3.0f * (float)fixtures.size();
        f.x0 = x;
        f.x1 = x + 1;
        f.normal_z = 1;
        f.height = 2.1f;
        if (type == LEVEL_FIXTURE_GATE) gates.push_back({(uint16_t)fixtures.size(), 3, 0, 0xFFFF});
        if (fixtures.size() < HEIST_MAX_FIXTURES) run->fixture_state[fixtures.size()] = state;
        fixtures.push_back(f);
    }
    const heist_run_t* finish() {
        def.fixtures = fixtures.data();
        def.fixture_count = (int32_t)fixtures.size();
        def.gates = gates.data();
        def.gate_count = (int32_t)gates.size();
        def.wall_thickness = 0.2f;
        run->level = &def;
        run->floor = 1;
        return run.get();
    }
};

TEST_F(Fixtures, PassDrawsEachKindInFixtureOrder) {
    floor_t f;
    f.add(LEVEL_FIXTURE_GLASS, LEVEL_FIXTURE_BREAKABLE, 2);                               // shattered pane
    f.add(LEVEL_FIXTURE_GLASS, LEVEL_FIXTURE_BREAKABLE | LEVEL_FIXTURE_UNBREAKABLE, 1);  // baked in the walls
    f.add(LEVEL_FIXTURE_PASSAGE, 0, 0);
    f.add(LEVEL_FIXTURE_DOOR, 0, 2);  // forced
    f.add(LEVEL_FIXTURE_GATE, 0, 0);
    f.marker = {1, 0, 1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
    f.def.marker = &f.marker;
    g_scene_room_visible[0] = 1;
    scene_draw_fixtures(f.finish(), 0.016f);
    const auto p = pieces();
    ASSERT_GT(p.size(), 20u);
    EXPECT_EQ(p[0].mesh, unit(FIXTURE_MESH_SHATTERED));
    EXPECT_NEAR(p[1].t[0], 9.0f - 0.016f, 1e-5f);  // the forced door's first hinge plate follows
    // Door 13 pieces, gate 7 + 2 sign faces of (panel, lamp, 3 bars, 2 lamps), marker 5.
    EXPECT_EQ(p.size(), 1u + 13 + 7 + 2 * 7 + 5);
    EXPECT_EQ(p[14 + 7 + 1].tint, rgb(20, 255, 51));  // an open gate's status lamp is green
}

TEST_F(Fixtures, DoorLooksFromStates) {
    const struct {
        uint8_t state;
        size_t count;
        float leaf_z;  // 0: lying on the floor
    } rows[] = {{1, 19, 0.108f}, {0, 19, -1}, {3, 19, -1}, {2, 13, 0}};
    for (const auto& r : rows) {
        clear();
        floor_t f;
        f.add(LEVEL_FIXTURE_DOOR, 0, r.state);
        g_scene_room_visible[1] = 1;
        scene_draw_fixtures(f.finish(), 0.016f);
        const auto p = pieces();
        ASSERT_EQ(p.size(), r.count) << (int)r.state;
        if (r.leaf_z > 0) {
            EXPECT_NEAR(p[9].t[2], r.leaf_z, 1e-5f);
        } else if (r.leaf_z < 0) {
            EXPECT_GT(p[9].t[2], 0.4f) << (int)r.state;  // swung open
        }
    }
}

TEST_F(Fixtures, GatesSmoothEvenOffScreen) {
    floor_t f;
    f.add(LEVEL_FIXTURE_GATE, 0, 0);
    const heist_run_t* run = f.finish();
    scene_draw_fixtures(run, 0.1f);
    EXPECT_EQ(render_static_count(), 0u);  // both rooms hidden
    EXPECT_FLOAT_EQ(g_scene_gate_open[0], 0.25f);
    scene_draw_fixtures(run, 0.1f);
    EXPECT_FLOAT_EQ(g_scene_gate_open[0], 0.4375f);
    scene_draw_fixtures(run, 0);  // paused: no movement
    EXPECT_FLOAT_EQ(g_scene_gate_open[0], 0.4375f);
    f.run->fixture_state[0] = 1;
    scene_draw_fixtures(run, 0.5f);  // a long frame snaps to the target
    EXPECT_EQ(g_scene_gate_open[0], 0.0f);
}

TEST_F(Fixtures, RoomTestAndCap) {
    floor_t f;
    for (int i = 0; i < 300; i++) f.add(LEVEL_FIXTURE_GLASS, LEVEL_FIXTURE_BREAKABLE, 2, i == 0 ? 255 : 1);
    f.fixtures[1].room_a = 48;  // outside the room table: always drawn
    scene_draw_fixtures(f.finish(), 0.016f);
    EXPECT_EQ(render_static_count(), 2u);
    clear();
    g_scene_room_visible[1] = 1;
    scene_draw_fixtures(f.run.get(), 0.016f);
    EXPECT_EQ(render_static_count(), 255u);
}

}  // namespace
