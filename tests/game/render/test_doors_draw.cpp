// Doors and sliding gates from the recorded submissions: hinge parts, the leaf group closed,
// open and forced, the exit style, hinge side mirroring, gate leaves and the gate sign.
#include <cmath>

#include "tests/game/render/fixture_draw.h"

namespace {

// A 1 m opening along +x from the origin, facing +z, with the level's default frame.
fixture_door_t door(int32_t look, uint8_t style = 0, uint8_t hinge = 0) {
    // Fields not set stay zero, so the opening starts at x = 0 on the line z = 0. The mirror
    // test's 1 - x depends on this placement and width.
    fixture_door_t d = {};
    d.x1 = 1;
    d.nz = 1;
    d.top = 2.1f;
    d.depth = 0.212f;
    d.frame = 0.02f;
    d.look = look;
    d.style = style;
    d.hinge_side = hinge;
    return d;
}

fixture_gate_t gate(float open, uint8_t bars, uint8_t lamps, uint8_t see_through = 0, uint8_t not_closed = 0) {
    // The opening is centred on the origin, which lets the sign test compare the two faces by a
    // change of sign alone.
    fixture_gate_t g = {};
    g.x0 = -1;
    g.x1 = 1;
    g.nz = 1;
    g.top = 2.1f;
    g.wall_thickness = 0.2f;
    g.open = open;
    g.see_through = see_through;
    g.not_closed = not_closed;
    g.bars = bars;
    g.lamps = lamps;
    g.lit_lamps = lamps;
    return g;
}

class Doors : public FixtureDraw {};

TEST_F(Doors, ClosedDoorLeafPanelsAndHinges) {
    const fixture_door_t d = door(DOOR_LOOK_CLOSED);
    levelgeo_draw_door(&d);
    const auto p = pieces();
    ASSERT_EQ(p.size(), 19u);
    const float hinges[3] = {0.17f, 0.97f, 1.77f};
    // Each hinge is three pieces, so 0, 3 and 6 sit at the hinge heights and the leaf follows at
    // 9. The other door tests rely on the same order.
    for (int k = 0; k < 3; k++) EXPECT_NEAR(p[3 * k].t[1], hinges[k], 1e-5f);
    const piece_t& leaf = p[9];
    EXPECT_EQ(leaf.mesh, unit(FIXTURE_MESH_SHADED_BOX));
    EXPECT_TRUE(leaf.casts);
    EXPECT_EQ(leaf.tint, rgb(155, 62, 14));
    // Centre 0.498 and half width 0.474 put the leaf from 0.024 to 0.972 in the 1 m opening; its
    // height equals the 2.1 top less the 0.02 frame.
    EXPECT_NEAR(leaf.len(0), 0.948f, 1e-5f);
    EXPECT_NEAR(leaf.len(1), 2.08f, 1e-5f);
    EXPECT_NEAR(leaf.len(2), 0.04f, 1e-5f);
    EXPECT_NEAR(leaf.t[0], 0.498f, 1e-5f);
    EXPECT_NEAR(leaf.t[2], 0.108f, 1e-5f);
    EXPECT_NEAR(p[13].len(0), 0.688f, 1e-5f);
    EXPECT_NEAR(p[13].len(1), 0.8f, 1e-5f);
    EXPECT_EQ(p[13].tint, rgb(124, 47, 10));
    EXPECT_LT(p[17].t[2], leaf.t[2]);  // handles on both faces
    EXPECT_GT(p[18].t[2], leaf.t[2]);
}

TEST_F(Doors, OpenDoorSwingsTheLeafOnly) {
    const fixture_door_t closed = door(DOOR_LOOK_CLOSED);
    levelgeo_draw_door(&closed);
    const auto c = pieces();
    for (int32_t look : {DOOR_LOOK_OPEN, DOOR_LOOK_OPENED}) {
        clear();
        const fixture_door_t d = door(look);
        levelgeo_draw_door(&d);
        const auto p = pieces();
        ASSERT_EQ(p.size(), c.size());
        // Compared bit for bit, since the hinge parts must not move at all when the leaf swings.
        for (int i = 0; i < 9; i++) EXPECT_EQ(0, std::memcmp(p[i].t, c[i].t, sizeof p[i].t)) << i;
        // The leaf turns 100 degrees about the pivot (0.024, 0.128). When closed, its centre lies
        // 0.474 along and 0.02 behind that point, so the turn takes it from (0.498, 0.108) to
        // about (-0.039, 0.598).
        const float a = 100.0f * 0.017453292f;
        EXPECT_NEAR(p[9].t[0], 0.024f + 0.474f * std::cos(a) + 0.02f * std::sin(a), 1e-5f);
        EXPECT_NEAR(p[9].t[2], 0.128f + 0.474f * std::sin(a) - 0.02f * std::cos(a), 1e-5f);
        EXPECT_NEAR(p[9].axis[0][2] / p[9].len(0), std::sin(a), 1e-5f);  // the width axis turned toward +n
    }
}

TEST_F(Doors, HingeSideMirrorsEveryPiece) {
    const fixture_door_t a = door(DOOR_LOOK_CLOSED, 1, 0), b = door(DOOR_LOOK_CLOSED, 1, 1);
    levelgeo_draw_door(&a);
    const auto pa = pieces();
    clear();
    levelgeo_draw_door(&b);
    const auto pb = pieces();
    ASSERT_EQ(pa.size(), pb.size());
    // Mirroring about the middle of the 1 m opening turns x into 1 - x and leaves z alone. Only
    // positions are compared, not the axes.
    for (size_t i = 0; i < pa.size(); i++) {
        EXPECT_NEAR(pb[i].t[0], 1.0f - pa[i].t[0], 1e-5f) << i;
        EXPECT_NEAR(pb[i].t[2], pa[i].t[2], 1e-5f) << i;
    }
}

TEST_F(Doors, ExitStyle) {
    const fixture_door_t d = door(DOOR_LOOK_CLOSED, 1);
    levelgeo_draw_door(&d);
    const auto p = pieces();
    ASSERT_EQ(p.size(), 25u);
    const float leaf_b = p[9].t[2];
    EXPECT_GT(p[17].t[2], leaf_b);                  // the one handle, on +n
    EXPECT_NEAR(p[18].t[2], leaf_b - 0.07f, 1e-5f);  // push bar on -n
    int signs = 0;
    // A sign is recognised by tint and glow together. The emission is kept as a byte on a scale of
    // 8, so 1.2 is 0.15 before the conversion.
    for (const piece_t& q : p) signs += q.tint == rgb(10, 140, 36) && q.emission == render_unit_byte(1.2f / 8);
    EXPECT_EQ(signs, 2);
    EXPECT_LT(p[21].t[2], leaf_b);
    EXPECT_GT(p[23].t[2], leaf_b);
}

TEST_F(Doors, ForcedDoorLiesOnTheFloor) {
    fixture_door_t d = door(DOOR_LOOK_FORCED);
    // Set so that the zero outline below shows a fallen leaf stays without one even when targeted.
    d.targeted = 1;
    levelgeo_draw_door(&d);
    const auto p = pieces();
    // The nine hinge parts are still drawn, followed by the leaf, the wedge and two splinters.
    ASSERT_EQ(p.size(), 13u);
    const piece_t& leaf = p[9];
    EXPECT_EQ(leaf.mesh, unit(FIXTURE_MESH_BOX));
    EXPECT_EQ(leaf.outline, 0);
    EXPECT_EQ(leaf.tint, rgb(124, 50, 11));
    EXPECT_NEAR(leaf.t[1], 0.024f, 1e-6f);
    EXPECT_GT(leaf.t[2], 0.2f);                            // on the +n side
    // 0.119712 is the sine of 0.12 radians, so the 2.08 m leaf rises about 0.25 m along its
    // length.
    EXPECT_NEAR(leaf.axis[1][1], 2.08f * 0.119712f, 1e-4f);  // lifted at its far end
    EXPECT_EQ(p[10].t[1], 0.0f);                            // the wedge stands on the floor
    EXPECT_NEAR(p[11].t[0], 0.03f, 1e-6f);                  // splinters at the hinge end
    ASSERT_EQ(render_fx_count(), 2u);
    EXPECT_EQ(render_fx_list()[0].mode, (float)RENDER_FX_CONTACT_SHADOW);
    EXPECT_EQ(render_fx_list()[0].colour, 150u << 24);
    EXPECT_NEAR(render_fx_list()[1].position[1], 0.009f, 1e-6f);
}

class Gates : public FixtureDraw {};

TEST_F(Gates, LeavesSlideOutward) {
    const struct {
        float open, offset;
    } rows[] = {{0, 0}, {0.5f, 0.46f}, {1, 0.92f}, {3, 0.92f}};
    // Full travel is 0.92 scaled by open: 0.5 gives 0.46, and 3 is held at the travel for 1. A
    // closed leaf is centred 0.5 from the middle, so half open puts the left one at -0.96.
    for (const auto& r : rows) {
        clear();
        const fixture_gate_t g = gate(r.open, 0, 0);
        levelgeo_draw_gate(&g);
        const auto p = pieces();
        EXPECT_NEAR(p[0].len(0), 4.0f, 1e-5f);  // the housing overhangs both sides
        EXPECT_NEAR(p[1].t[0], -0.5f - r.offset, 1e-5f);
        EXPECT_NEAR(p[4].t[0], 0.5f + r.offset, 1e-5f);
        EXPECT_NEAR(p[1].t[2], -0.16f, 1e-5f);
    }
}

TEST_F(Gates, GlazedLeaves) {
    const fixture_gate_t g = gate(0, 0, 0, 1);
    levelgeo_draw_gate(&g);
    const auto p = pieces();
    // In a glazed gate, pieces 3 and 4 are both stiles of the left leaf and 5 is its glass,
    // whereas in a solid gate piece 4 already belongs to the right leaf.
    const piece_t& glass = p[5];
    EXPECT_EQ(glass.mesh, unit(FIXTURE_MESH_HALF_PANE));
    EXPECT_EQ(glass.flag, 255);
    EXPECT_EQ(glass.tint, rgb(107, 179, 184));
    EXPECT_NEAR(glass.len(1), 1.86f, 1e-5f);
    EXPECT_NEAR(p[3].t[0], -0.96f, 1e-5f);  // outer stile of the left leaf
    EXPECT_NEAR(p[4].t[0], -0.008f, 1e-5f);
}

TEST_F(Gates, SignSizeLampsAndMirroredFaces) {
    const struct {
        uint8_t bars, lamps, not_closed;
        float width, height;
        size_t per_face;
    } rows[] = {{4, 0, 0, 1.0f, 0.46f, 6}, {2, 9, 1, 1.48f, 0.9f, 13}, {9, 20, 1, 1.48f, 1.12f, 22}};
    for (const auto& r : rows) {
        clear();
        const fixture_gate_t g = gate(0, r.bars, r.lamps, 0, r.not_closed);
        levelgeo_draw_gate(&g);
        const auto p = pieces();
        // The housing and two leaves of three pieces make 7. Each face then has a panel, a state
        // lamp, the bars and the lamps: 2 + 4 + 0 = 6 and 2 + 2 + 9 = 13. The last row asks for 29
        // bars and lamps but gets 20, so the counts are capped.
        ASSERT_EQ(p.size(), 7 + 2 * r.per_face);
        const piece_t& panel = p[7];
        EXPECT_NEAR(panel.len(0), r.width, 1e-5f);
        EXPECT_NEAR(panel.len(1), r.height, 1e-5f);
        const piece_t& lamp = p[8];
        EXPECT_EQ(lamp.tint, r.not_closed ? rgb(20, 255, 51) : rgb(255, 20, 10));
        // The second face starts per_face pieces later and is the first one turned half way round
        // the vertical axis, so x and z both change sign.
        EXPECT_NEAR(p[8 + r.per_face].t[0], -lamp.t[0], 1e-5f);
        EXPECT_NEAR(p[8 + r.per_face].t[2], -lamp.t[2], 1e-5f);
    }
}

}  // namespace
