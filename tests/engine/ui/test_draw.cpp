// The UI draw pass: which sprite, mesh and text draws small element trees turn into.
#include <cmath>

#include "engine/core/hash.h"
#include "engine/ui/ui_internal.h"
#include "tests/engine/ui/ui_fixture.h"

namespace {

// Builds small element trees, runs the UI draw pass over them and checks the calls that reach the
// faked graphics layer. A test describes its elements inside frame, then draw empties g_fake_draws
// and runs ov_ui_draw, so the list holds the calls of that one pass; tests filter it by kind and
// compare matrices, vertices and colours. Screen contexts lay out with y down from the top, while
// the target has y up from the bottom, so expected positions are flipped against the 600-unit
// height. WorldDraw swaps in a world-space context that skips the flip. Drawing needs a finished
// frame, a live font for text and both materials set, which the death tests check.
struct DrawTest : UiFrames {
    // Origin, layout size, pixel size, then the letterbox offsets. A pixel size of 0 x 0 means
    // that the layout size is used, giving an 800 x 600 viewport.
    ov_ui_draw_target_t target = {0, 0, 800, 600, 0, 0, 0, 0};

    void SetUp() override {
        UiFrames::SetUp();
        ov_ui_set_white_sprite(ctx, 5, 0);
        ov_ui_set_sprite_material(ctx, 11);
        ov_ui_set_text_material(ctx, 12);
        g_fake_draws.clear();
        // The wrap test leaves a large base behind; clearing it here keeps that out of the next
        // test.
        for (auto& b : g_fake_counter_base) b = 0;
    }
    void draw() {
        g_fake_draws.clear();
        ov_ui_draw(ctx, &target);
    }
    // Kinds of the recorded batcher draws in order.
    static std::vector<int> draw_kinds() {
        std::vector<int> k;
        // Relies on the order of the enum: sprite, mesh, nine-slice and text come first, while
        // batch begins, scissors and viewports follow FAKE_TEXT and are left out.
        for (auto& d : g_fake_draws)
            if (d.kind <= FAKE_TEXT) k.push_back(d.kind);
        return k;
    }
};

ov_lay_element_decl_t box(float x, float y, float w, float h, uint32_t rgba, const ov_ui_draw_info_t* info) {
    ov_lay_element_decl_t d = ui_at(x, y, w, h);
    d.background_color = ov_ui_color(rgba);
    d.user_data = (void*)info;
    return d;
}

// Leaves the element open so that children can follow; the caller must match each call with
// ov_ui_close.
void open(const ov_lay_element_decl_t& d) {
    ov_ui_open();
    ov_ui_configure(&d);
}

// Zeroing the description turns the effects off, so a test gets just the ones it sets itself.
ov_ui_text_desc_t text_desc(uint32_t color) {
    ov_ui_text_desc_t t;
    memset(&t, 0, sizeof t);
    t.size = 16;
    t.color = color;
    return t;
}

// The payload lives in the frame arena: nobody frees it, and it is valid until the arena is reset.
// Atlas 5 is the one whose regions the fake knows.
ov_ui_image_payload_t* image_payload(int32_t region) {
    auto* p = (ov_ui_image_payload_t*)ov_arena_alloc(&g_ui_frame_arena, sizeof(ov_ui_image_payload_t), 8);
    memset(p, 0, sizeof *p);
    p->atlas = 5;
    p->region = region;
    p->inset_scale = 1;
    return p;
}

TEST(DrawTable, UnitCircleHoldsFourQuartersWithSharedEnds) {
    ui_fixture_init_module();
    // Each row holds a point index and the expected x and y. A quarter has 7 points and the next
    // one repeats its end, so 6 and 7 are equal, as are 13 and 14. Each corner can thus take its
    // own run of 7 points.
    const float expect[][3] = {{0, 1, 0}, {6, 0, 1}, {7, 0, 1}, {13, -1, 0}, {14, -1, 0}, {21, 0, -1}, {27, 1, 0}};
    for (auto& e : expect) {
        const float* p = ui_draw_circle_point((uint32_t)e[0]);
        EXPECT_NEAR(p[0], e[1], 1e-6f) << e[0];
        EXPECT_NEAR(p[1], e[2], 1e-6f) << e[0];
    }
    // Seven points make six steps in a quarter, so one step is 90 / 6 = 15 degrees, or pi / 12.
    EXPECT_NEAR(ui_draw_circle_point(1)[0], cosf(3.14159265f / 12), 1e-6f);
}

// The packed value holds alpha in the top byte, then blue, green and red. In the second row -4
// clamps to 0, 300 to 255 and 127.5 rounds up to 128, giving 0x0A80FF00. Opacity scales alpha
// alone: 200 at 0.5 gives 0x64 while the colour bytes stay. NaN becomes 0.
TEST(DrawTable, ColoursPackClampedAndRoundedHalfUp) {
    struct {
        ov_lay_color_t c;
        float opacity;
        uint32_t packed;
    } cases[] = {
        {{255, 0, 0, 255}, 1, 0xFF0000FFu},   {{-4, 300, 127.5f, 10}, 1, 0x0A80FF00u},
        {{1, 2, 3, 200}, 0.5f, 0x64030201u},  {{0.49f, 0, 0, 255}, 0, 0x00000000u},
        {{NAN, 0, 0, 255}, 1, 0xFF000000u},
    };
    for (auto& c : cases) EXPECT_EQ(ov_ui_pack_color(c.c, c.opacity), c.packed) << std::hex << c.packed;
}

TEST_F(DrawTest, ScreenRectangleIsOneWhiteSpriteFlippedIntoTargetSpace) {
    frame([&] {
        open(box(10, 20, 30, 40, 0xFF0000FFu, nullptr));
        ov_ui_close();
    });
    draw();
    auto s = fake_draws_of(FAKE_SPRITE);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].atlas, 5u);
    EXPECT_EQ(s[0].region, 0);
    EXPECT_EQ(s[0].color, 0xFF0000FFu);
    // Column-major: the scale is the box size, and the translation is its lower left corner in
    // target space. The box ends at layout y 20 + 40 = 60, so its bottom lies at 600 - 60 = 540.
    const float expect[16] = {30, 0, 0, 0, 0, 40, 0, 0, 0, 0, 1, 0, 10, 540, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(s[0].m[i], expect[i]) << i;
    EXPECT_EQ(fake_draws_of(FAKE_SPRITE_BEGIN)[0].material, 11u);
    EXPECT_EQ(ov_ui_stat_rects(ctx), 1u);
    EXPECT_EQ(ov_ui_stat_draws(ctx), 1u);
    EXPECT_GE(ov_ui_stat_commands(ctx), 1u);
    EXPECT_EQ(ov_ui_stat_float(ctx, 0), 0.0f);
    auto vp = fake_draws_of(FAKE_VIEWPORT);
    ASSERT_EQ(vp.size(), 1u);
    EXPECT_EQ(vp[0].rect[2], 800);
    EXPECT_EQ(vp[0].rect[3], 600);
}

TEST_F(DrawTest, EqualZRunsGoByBatchKeyAndZChangesEndARun) {
    // Two buttons: both backgrounds (key 1) before both labels (key 4).
    ov_ui_text_desc_t t = text_desc(0xFFFFFFFFu);
    // The tree emits background, label, background, label. All four share one z, so sorting by key
    // may put both sprites first and save batch switches.
    frame([&] {
        for (int b = 0; b < 2; ++b) {
            open(box(10.0f + 100 * b, 10, 80, 30, 0xFF202020u, ov_ui_draw_info(1, nullptr)));
            ov_ui_text(ctx, ov_ui_draw_info(4, nullptr), "Go", &t);
            ov_ui_close();
        }
    });
    draw();
    EXPECT_EQ(draw_kinds(), (std::vector<int>{FAKE_SPRITE, FAKE_SPRITE, FAKE_TEXT, FAKE_TEXT}));
    EXPECT_EQ(ov_ui_stat_texts(ctx), 2u);
    EXPECT_EQ(ov_ui_stat_draws(ctx), 4u);

    // A label at z 0, then a popup background (key 1) at z 1000: the label first.
    frame([&] {
        open(ui_at(0, 0, 100, 30));
        ov_ui_text(ctx, ov_ui_draw_info(4, nullptr), "Hi", &t);
        ov_ui_close();
        ov_lay_element_decl_t pop = box(0, 50, 100, 100, 0xFF000000u, ov_ui_draw_info(1, nullptr));
        // The higher z ends the run. Sorting by key across it would draw the popup background, key
        // 1, before the label, key 4, and the label would show on top of the popup.
        pop.floating.z_index = 1000;
        open(pop);
        ov_ui_close();
    });
    draw();
    EXPECT_EQ(draw_kinds(), (std::vector<int>{FAKE_TEXT, FAKE_SPRITE}));
}

TEST_F(DrawTest, CornerRadiiScaleDownToFitAndDrawAFan) {
    frame([&] {
        ov_lay_element_decl_t d = box(0, 0, 30, 100, 0xFFFFFFFFu - 1, nullptr);
        // The two top radii add up to 40 on a box 30 wide, so they are scaled by 30 / 40 and
        // become 15 each.
        d.corner_radius = {20, 20, 0, 0};
        open(d);
        ov_ui_close();
    });
    draw();
    auto m = fake_draws_of(FAKE_MESH);
    ASSERT_EQ(m.size(), 1u);
    // Centre, 7 + 7 arc points, two square corners; 16 triangles closing on vertex 1.
    ASSERT_EQ(m[0].positions.size(), 2u * 17);
    EXPECT_EQ(m[0].indices.size(), 3u * 16);
    // Vertex 0 is the middle of the 30 x 100 box, the point shared by the triangles of the fan.
    EXPECT_FLOAT_EQ(m[0].positions[0], 15);
    EXPECT_FLOAT_EQ(m[0].positions[1], 50);
    // Top-left arc starts on the left edge 15 below the top, ends on the top edge 15 in.
    EXPECT_NEAR(m[0].positions[2], 0, 1e-4);
    EXPECT_NEAR(m[0].positions[3], 15, 1e-4);
    // Floats 14 and 15 are vertex 7, the last of the seven arc points that start at vertex 1. With
    // the radius scaled to 15 the arc ends at (15, 0).
    EXPECT_NEAR(m[0].positions[14], 15, 1e-4);
    EXPECT_NEAR(m[0].positions[15], 0, 1e-4);
    EXPECT_EQ(m[0].indices.back(), 1);
}

TEST_F(DrawTest, BordersAreStripsOrAMeshAndSkipWhenTooSmall) {
    auto bordered = [](float w, float h, float radius) {
        ov_lay_element_decl_t d = ui_at(0, 0, w, h);
        d.border.color = ov_ui_color(0xFF00FF00u);
        // The sides are 2 wide and the top and bottom 3 high, so a box needs more than 4 units of
        // width to have room for both sides.
        d.border.width = {2, 2, 3, 3, 0};
        d.corner_radius = {radius, radius, radius, radius};
        open(d);
        ov_ui_close();
    };
    frame([&] { bordered(50, 50, 0); });
    draw();
    EXPECT_EQ(fake_draws_of(FAKE_SPRITE).size(), 4u);
    EXPECT_EQ(ov_ui_stat_borders(ctx), 1u);

    frame([&] { bordered(50, 50, 10); });
    draw();
    auto ring = fake_draws_of(FAKE_MESH);
    ASSERT_EQ(ring.size(), 1u);
    // Four corners of 7 points give 28 points around the ring, each with an outer and an inner
    // vertex. The 28 quads between them take 6 indices each.
    EXPECT_EQ(ring[0].positions.size(), 2u * 56);
    EXPECT_EQ(ring[0].indices.size(), 6u * 28);

    // Two sides of 2 don't fit into a width of 3, so nothing is drawn.
    frame([&] { bordered(3, 50, 0); });
    draw();
    EXPECT_TRUE(draw_kinds().empty());
    // The border is counted although it drew nothing: the statistic follows the border commands
    // and not the resulting draws.
    EXPECT_EQ(ov_ui_stat_borders(ctx), 1u);
}

TEST_F(DrawTest, BorderSidesOfWidthZeroHaveNoStrip) {
    struct Case {
        ov_lay_border_width_t width;
        bool rotated;
        size_t strips;
    } cases[] = {
        {{2, 2, 0, 0, 0}, false, 2}, {{0, 0, 3, 3, 0}, false, 2}, {{0, 4, 0, 0, 0}, false, 1},
        {{2, 2, 0, 0, 0}, true, 2},  {{0, 0, 0, 5, 0}, true, 1},
    };
    for (const Case& c : cases) {
        // A turn of 0.3 around z means the strips are no longer axis-aligned. They come as one
        // mesh instead of a sprite for each strip.
        ov_ui_transform_t turn = {{0, 0, 0}, {0, 0, 0.3f}, {1, 1, 1}};
        frame([&] {
            ov_lay_element_decl_t d = ui_at(0, 0, 50, 50);
            d.border.color = ov_ui_color(0xFF00FF00u);
            d.border.width = c.width;
            if (c.rotated) d.user_data = ov_ui_draw_info_transform(0, nullptr, &turn, 1.0f);
            open(d);
            ov_ui_close();
        });
        draw();
        SCOPED_TRACE(c.strips);
        if (!c.rotated) {
            auto sprites = fake_draws_of(FAKE_SPRITE);
            EXPECT_EQ(sprites.size(), c.strips);
            for (const auto& sp : sprites) {
                // The first two matrix columns are the strip's edges. A squared length of 0 would
                // be a strip without width or height, which must not be sent at all.
                EXPECT_NE(sp.m[0] * sp.m[0] + sp.m[1] * sp.m[1], 0.0f);
                EXPECT_NE(sp.m[4] * sp.m[4] + sp.m[5] * sp.m[5], 0.0f);
            }
        } else {
            auto mesh = fake_draws_of(FAKE_MESH);
            ASSERT_EQ(mesh.size(), 1u);
            // A strip is a quad of 4 vertices with 2 floats each, hence 8 floats.
            EXPECT_EQ(mesh[0].positions.size(), c.strips * 8);
        }
    }
}

TEST_F(DrawTest, NonFiniteTextEffectsAreDropped) {
    // The first group of numbers goes into the text description, the second is what must reach the
    // batcher. A bad thickness gives weight 0, or 0.04 when the weight flag is set; a bad outline
    // gives width 0; a bad shadow offset gives shadow colour 0.
    struct Case {
        const char* what;
        uint8_t flags;
        float thickness, outline, shadow_x;
        float weight, outline_width;
        uint32_t shadow_color;
    } cases[] = {
        {"weight NaN", 0, NAN, 1, 0.1f, 0, 1, 0xFF000000u},
        {"weight inf, bold", OV_UI_TEXT_WEIGHT, INFINITY, 1, 0.1f, 0.04f, 1, 0xFF000000u},
        {"outline NaN", 0, 0.1f, NAN, 0.1f, 0.1f, 0, 0xFF000000u},
        {"shadow inf", 0, 0.1f, 1, -INFINITY, 0.1f, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ov_ui_text_desc_t t = text_desc(0xFFFFFFFFu);
        // Underline is on in each row, so the test can see that dropping one bad effect leaves a
        // good one in place.
        t.effects = (uint8_t)(c.flags | OV_UI_TEXT_UNDERLINE);
        t.thickness = c.thickness;
        t.outline_width = c.outline;
        t.outline_color = 0xFF0000FFu;
        t.shadow_x = c.shadow_x;
        t.shadow_y = 0.1f;
        t.shadow_color = 0xFF000000u;
        frame([&] {
            open(ui_at(0, 0, 100, 40));
            ov_ui_text(ctx, nullptr, "Fx", &t);
            ov_ui_close();
        });
        draw();
        auto texts = fake_draws_of(FAKE_TEXT);
        ASSERT_EQ(texts.size(), 1u);
        const ov_ui_text_style_t& st = texts[0].text;
        EXPECT_FLOAT_EQ(st.weight, c.weight);
        EXPECT_FLOAT_EQ(st.outline_width, c.outline_width);
        EXPECT_EQ(st.shadow_color, c.shadow_color);
        // Checked in the shadow row too: clearing the shadow colour alone would still pass an
        // infinite offset on to the batcher.
        EXPECT_TRUE(std::isfinite(st.shadow_x) && std::isfinite(st.shadow_y));
        EXPECT_EQ(st.underline, 1);  // the other effects stay
    }
}

TEST_F(DrawTest, ScissorPixelsCountRowsFromTheFlooredTop) {
    // Layout 800 x 600 onto a 1000 x 750 target: 1.25 pixels per unit down, or 1.2 between 15-pixel bands.
    struct Case {
        float offset_y;
        float y, h;
        int32_t want[4];
    } cases[] = {
        {0, 0, 10, {125, 737, 250, 13}},
        {0, 1, 10, {125, 736, 250, 13}},
        {0, 2, 8, {125, 738, 250, 10}},
        {15, 1, 10, {125, 722, 250, 12}},
    };
    // Rows are counted down from the top, then flipped. For y 1 and height 10 the top is 1.25,
    // floored to 1, and 12.5 rows count as 13, so the lower edge is 750 - 1 - 13 = 736. With
    // 15-pixel bands the scale is (750 - 30) / 600 = 1.2: the top is 15 + 1.2, floored to 16, the
    // height is 12, and 750 - 16 - 12 = 722.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y + c.offset_y * 100);
        target = {0, 0, 800, 600, 1000, 750, 0, c.offset_y};
        frame([&] {
            ov_lay_element_decl_t d = ui_at(100, c.y, 200, c.h);
            d.clip.horizontal = d.clip.vertical = 1;
            open(d);
            ov_ui_close();
        });
        draw();
        auto sc = fake_draws_of(FAKE_SCISSOR);
        ASSERT_EQ(sc.size(), 1u);
        EXPECT_EQ(std::vector<int32_t>(sc[0].rect, sc[0].rect + 4), std::vector<int32_t>(c.want, c.want + 4));
    }
}

TEST_F(DrawTest, OpacityScalesTextAlphaAndImagesTintOrSkip) {
    ov_ui_transform_t id = {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}};
    ov_ui_text_desc_t t = text_desc(0xC8FFFFFFu);
    frame([&] {
        ov_lay_element_decl_t d = ui_at(0, 0, 100, 40);
        // The opacity sits on the parent, and the text passes no draw info of its own, so the test
        // shows that children inherit it.
        d.user_data = ov_ui_draw_info_transform(0, nullptr, &id, 0.5f);
        open(d);
        ov_ui_text(ctx, nullptr, "Half", &t);
        ov_ui_close();
    });
    draw();
    auto tx = fake_draws_of(FAKE_TEXT);
    ASSERT_EQ(tx.size(), 1u);
    // The alpha 0xC8 is 200, and half of it is 100.
    EXPECT_EQ(tx[0].color >> 24, 100u);
    EXPECT_FLOAT_EQ(tx[0].text.size, 16);
    EXPECT_EQ(fake_draws_of(FAKE_TEXT_BEGIN)[0].material, 12u);

    for (float opacity : {1.0f, 0.0f}) {
        frame([&] {
            ov_lay_element_decl_t d = ui_at(0, 0, 64, 32);
            d.user_data = ov_ui_draw_info_transform(0, nullptr, &id, opacity);
            d.image_data = image_payload(1);
            open(d);
            ov_ui_close();
        });
        draw();
        auto s = fake_draws_of(FAKE_SPRITE);
        if (opacity == 1.0f) {
            ASSERT_EQ(s.size(), 1u);
            EXPECT_EQ(s[0].color, 0xFFFFFFFFu);
            // The 16x8 region stretched over 64x32, centred.
            EXPECT_FLOAT_EQ(s[0].m[0], 4);
            // The scale is box size over region size: 32 / 8 here and 64 / 16 for the width. The
            // position is the centre, which lies 16 below the top, so y is 600 - 16 = 584.
            EXPECT_FLOAT_EQ(s[0].m[5], 4);
            EXPECT_FLOAT_EQ(s[0].m[12], 32);
            EXPECT_FLOAT_EQ(s[0].m[13], 584);
        } else {
            EXPECT_TRUE(s.empty());
        }
        // The image counts in both rounds, even when an opacity of 0 leaves nothing to draw.
        EXPECT_EQ(ov_ui_stat_images(ctx), 1u);
    }
}

TEST_F(DrawTest, ImagesPickNineSliceDeadRegionsAndMaterialParameters) {
    // Region 2 has insets and becomes a nine-slice, region 1 has none and is a plain sprite, and
    // region 3 is not live, so its element draws nothing and doesn't stop the pass.
    struct {
        int32_t region;
        int kind;
    } cases[] = {{2, FAKE_NINE}, {1, FAKE_SPRITE}, {3, 0}};
    for (auto& c : cases) {
        frame([&] {
            ov_lay_element_decl_t d = ui_at(0, 0, 64, 32);
            d.image_data = image_payload(c.region);
            open(d);
            ov_ui_close();
        });
        draw();
        auto k = draw_kinds();
        if (c.kind)
            EXPECT_EQ(k, std::vector<int>{c.kind}) << c.region;
        else
            EXPECT_TRUE(k.empty());
    }

    // Material 9 names "a_layout" and "a_uvrect"; quad mode draws the white texel.
    frame([&] {
        ov_ui_image_payload_t* p = image_payload(1);
        p->material = 9;
        auto* mp = (ov_ui_material_params_t*)ov_arena_alloc(&g_ui_frame_arena, sizeof(ov_ui_material_params_t), 8);
        memset(mp, 0, sizeof *mp);
        // The 35 bytes set here arrive as 32, room for the two parameters of four floats that are
        // read back below.
        mp->size = 35;
        mp->quad_mode = 1;
        p->params = mp;
        ov_lay_element_decl_t d = ui_at(0, 0, 64, 32);
        d.image_data = p;
        open(d);
        ov_ui_close();
    });
    draw();
    auto m = fake_draws_of(FAKE_MESH);
    ASSERT_EQ(m.size(), 1u);
    // The payload names region 1, but quad mode draws region 0, the white texel.
    EXPECT_EQ(m[0].region, 0);
    // The corners run around the 64 x 32 box from its top left in layout units. They are not
    // flipped here, unlike the sprite matrices.
    EXPECT_EQ(m[0].positions, (std::vector<float>{0, 0, 64, 0, 64, 32, 0, 32}));
    ASSERT_EQ(m[0].params.size(), 32u);
    float layout[4], uv[4];
    memcpy(layout, m[0].params.data(), 16);
    memcpy(uv, m[0].params.data() + 16, 16);
    EXPECT_FLOAT_EQ(layout[0], 2);
    EXPECT_FLOAT_EQ(layout[1], 64);
    EXPECT_FLOAT_EQ(layout[2], 32);
    EXPECT_FLOAT_EQ(uv[0], 0.25f);
    EXPECT_FLOAT_EQ(uv[3], 1.0f);
    // The payload's own material replaces 11, the context's sprite material from SetUp.
    EXPECT_EQ(fake_draws_of(FAKE_SPRITE_BEGIN)[0].material, 9u);
}

TEST_F(DrawTest, NestedScissorsIntersectAndSixtyFourNest) {
    auto clip = [](float x, float y, float w, float h) {
        ov_lay_element_decl_t d = ui_at(x, y, w, h);
        d.clip.horizontal = d.clip.vertical = 1;
        return d;
    };
    frame([&] {
        open(clip(100, 100, 200, 100));
        ov_lay_element_decl_t inner = ui_at(0, 0, 0, 0);
        // Clearing the floating settings makes the inner box an ordinary child, laid out at the
        // outer box's corner (100, 100) instead of at a position of its own.
        inner.floating = {};
        // At 300 the child is wider than its 200-wide parent, so the scissor has to be cut to 200.
        // Its lower edge is 600 - 100 - 50 = 450.
        inner.layout.sizing.width = ov_lay_fixed(300);
        inner.layout.sizing.height = ov_lay_fixed(50);
        inner.clip.horizontal = inner.clip.vertical = 1;
        open(inner);
        ov_ui_close();
        ov_ui_close();
    });
    draw();
    auto sc = fake_draws_of(FAKE_SCISSOR);
    ASSERT_EQ(sc.size(), 3u);  // outer, inner, then the outer restored
    EXPECT_EQ(std::vector<int32_t>(sc[1].rect, sc[1].rect + 4), (std::vector<int32_t>{100, 450, 200, 50}));
    EXPECT_EQ(std::vector<int32_t>(sc[2].rect, sc[2].rect + 4), (std::vector<int32_t>{100, 400, 200, 100}));
    // Restoring the outer rectangle makes a third scissor call but is not counted as another
    // scissor.
    EXPECT_EQ(ov_ui_stat_scissors(ctx), 2u);
    EXPECT_EQ(ov_ui_stat_scissor_depth(ctx), 2u);
    // The pass ends by switching the scissor test off; otherwise the last rectangle would go on
    // clipping whatever is drawn next.
    EXPECT_EQ(g_fake_draws.back().kind, FAKE_SCISSOR_TEST);
    EXPECT_EQ(g_fake_draws.back().rect[0], 0);

    auto nest = [&](int n) {
        frame([&] {
            for (int i = 0; i < n; ++i) {
                // A zeroed declaration is not floating, so each box nests in the one before it and
                // the scissors pile up n deep.
                ov_lay_element_decl_t d;
                memset(&d, 0, sizeof d);
                d.layout.sizing.width = ov_lay_fixed(100);
                d.layout.sizing.height = ov_lay_fixed(100);
                d.clip.horizontal = d.clip.vertical = 1;
                open(d);
            }
            for (int i = 0; i < n; ++i) ov_ui_close();
        });
        draw();
    };
    nest(64);
    EXPECT_EQ(ov_ui_stat_scissor_depth(ctx), 64u);
    // The limit itself still works, as the line above shows; one level more stops the program
    // instead of writing past the stack.
    EXPECT_DEATH(nest(65), "more than 64 nested scissors");
}

TEST_F(DrawTest, DrawCountersCompareAcrossTheWrap) {
    frame([&] {
        open(box(0, 0, 10, 10, 0xFF0000FFu, nullptr));
        ov_ui_close();
        open(box(20, 0, 10, 10, 0xFF0000FFu, nullptr));
        ov_ui_close();
    });
    // The counter wraps during the pass. The draw count must come from an unsigned 32-bit
    // difference, where going from 0xFFFFFFFF to 1 still gives 2; comparing the two values by size
    // would fail.
    g_fake_counter_base[0] = 0xFFFFFFFFu;
    draw();
    EXPECT_EQ(ov_ui_stat_draws(ctx), 2u);
}

// Each callback gets its own record, so the test can tell which one was called and how often.
struct CustomSeen {
    std::vector<uint32_t> types;
    std::vector<ov_ui_context_t*> contexts;
    std::vector<float> opacities;
    std::vector<float> ty;  // y translation of the matrix handed over
};

void record_custom(const ov_ui_custom_draw_t* draw, void* user) {
    // The user pointer is the one registered along with the callback, either on the context or in
    // the element's payload.
    CustomSeen* seen = (CustomSeen*)user;
    seen->types.push_back(draw->command->type);
    seen->contexts.push_back(draw->ctx);
    seen->opacities.push_back(draw->opacity);
    seen->ty.push_back(draw->matrix[13]);
}

TEST_F(DrawTest, CustomElementsCallTheRightCallback) {
    CustomSeen ctx_seen, own_seen;
    ov_ui_set_custom_draw(ctx, record_custom, &ctx_seen);
    ov_ui_transform_t id = {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}};
    frame([&] {
        open(ui_at(0, 0, 100, 100));
        // This element has no payload of its own, so it goes to the context's callback.
        ov_ui_custom_element(ctx, ov_ui_draw_info_transform(0, nullptr, &id, 0.5f), nullptr);
        ov_ui_close();
        auto* own = (ov_ui_custom_payload_t*)ov_arena_alloc(&g_ui_frame_arena, sizeof(ov_ui_custom_payload_t), 8);
        *own = {OV_UI_CUSTOM_OWN, &own_seen, record_custom};
        ov_lay_element_decl_t d = ui_at(0, 200, 10, 10);
        d.custom_data = own;
        open(d);
        ov_ui_close();
        auto* none = (ov_ui_custom_payload_t*)ov_arena_alloc(&g_ui_frame_arena, sizeof(ov_ui_custom_payload_t), 8);
        *none = {OV_UI_CUSTOM_NONE, nullptr, nullptr};
        d = ui_at(0, 300, 10, 10);
        d.custom_data = none;
        open(d);
        ov_ui_close();
    });
    draw();
    struct {
        CustomSeen* seen;
        float opacity;
    } cases[] = {{&ctx_seen, 0.5f}, {&own_seen, 1.0f}};
    for (const auto& c : cases) {
        // One call in each record also shows that the third element, marked OV_UI_CUSTOM_NONE,
        // reached neither callback.
        ASSERT_EQ(c.seen->types.size(), 1u);
        EXPECT_EQ(c.seen->types[0], (uint32_t)OV_LAY_CMD_CUSTOM);
        EXPECT_EQ(c.seen->contexts[0], ctx);
        EXPECT_FLOAT_EQ(c.seen->opacities[0], c.opacity);
        // Both see 600 although the second element lies at y 200. The matrix carries the flip from
        // layout to target and not the element's position, which a callback has to take from
        // elsewhere.
        EXPECT_FLOAT_EQ(c.seen->ty[0], 600.0f);  // target space: y up from the bottom
    }
}

TEST_F(DrawTest, NothingIsDrawnForAnEmptyTargetOrMissingWhiteSprite) {
    frame([&] {
        open(box(0, 0, 10, 10, 0xFF0000FFu, nullptr));
        ov_ui_close();
    });
    // The first target has no layout width. The second sets a pixel width but no pixel height,
    // which makes it empty; just 0 for both falls back to the layout size.
    ov_ui_draw_target_t empty[] = {{0, 0, 0, 600, 0, 0, 0, 0}, {0, 0, 800, 600, 1920, 0, 0, 0}};
    for (auto& t : empty) {
        target = t;
        draw();
        EXPECT_TRUE(draw_kinds().empty());
        // The statistics are reset too, so an empty target doesn't keep showing the counts of an
        // earlier pass.
        EXPECT_EQ(ov_ui_stat_rects(ctx), 0u);
    }
    // Pixel targets: the viewport leaves the letterbox offsets out.
    target = {0, 0, 800, 600, 1000, 600, 100.5f, 0};
    draw();
    auto vp = fake_draws_of(FAKE_VIEWPORT);
    ASSERT_EQ(vp.size(), 1u);
    // The offset 100.5 rounds to 101 and is taken off on both sides, so the width is 1000 - 2 *
    // 101 = 798.
    EXPECT_EQ(std::vector<int32_t>(vp[0].rect, vp[0].rect + 4), (std::vector<int32_t>{101, 0, 798, 600}));
}

// Doesn't run the SetUp of DrawTest, so it has to set font, white sprite and both materials again
// on its own context. It need not clear the recorded draws, because draw does that before each
// pass.
struct WorldDraw : DrawTest {
    void SetUp() override {
        ui_fixture_init_module();
        ov_ui_desc_t d;
        memset(&d, 0, sizeof(d));
        d.max_elements = 64;
        d.world_space = 1;
        d.z_depth_bias = 0.001f;
        d.popup_z = 1000;
        // The storage is counted in 8-byte units, and the + 1 makes up for the division rounding
        // down: 20 bytes would get 3 units, or 24 bytes. The context lives inside this memory, so
        // it must not be resized while ctx is in use.
        memory.assign(ov_ui_context_size(&d) / 8 + 1, 0);
        ctx = ov_ui_context_create(memory.data(), memory.size() * 8, &d);
        ov_ui_set_font(ctx, 0, 1);
        ov_ui_set_white_sprite(ctx, 5, 0);
        ov_ui_set_sprite_material(ctx, 11);
        ov_ui_set_text_material(ctx, 12);
        memset(ptr, 0, sizeof(ptr));
    }
};

TEST_F(WorldDraw, NestedElementsMoveTowardTheCamera) {
    const float ident[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    frame([&] {
        ov_ui_set_world_transform(ctx, ident);
        open(ui_at(0, 0, 100, 100));
        for (int i = 0; i < 2; ++i) {
            ov_lay_element_decl_t d;
            memset(&d, 0, sizeof d);
            d.layout.sizing.width = ov_lay_fixed(50);
            d.layout.sizing.height = ov_lay_fixed(50);
            // Just the innermost box has a colour, so the pass yields a single sprite and its
            // depth is easy to pick out.
            if (i == 1) d.background_color = ov_ui_color(0xFF0000FFu);
            open(d);
        }
        for (int i = 0; i < 3; ++i) ov_ui_close();
    });
    draw();
    // The floating element sits below the layout root, so the innermost box is 3 deep.
    auto s = fake_draws_of(FAKE_SPRITE);
    ASSERT_EQ(s.size(), 1u);
    // Each level of nesting moves an element by the bias of 0.001 from SetUp, so a depth of 3
    // gives -0.003. Without it a box and its parent would lie in the same plane.
    EXPECT_NEAR(s[0].m[14], -0.003f, 1e-6f);
    // World contexts stay in layout space: the y axis is -h of the unflipped column.
    EXPECT_FLOAT_EQ(s[0].m[5], -50);
}

using DrawDeath = DrawTest;

TEST_F(DrawDeath, MisuseStops) {
    EXPECT_DEATH(ov_ui_draw(nullptr, &target), "null context");
    EXPECT_DEATH(ov_ui_draw(ctx, nullptr), "null context or target");
    // Has to come before the first frame call below, since it needs a context that has not
    // finished a frame yet.
    EXPECT_DEATH(ov_ui_draw(ctx, &target), "never ended a frame");
    frame([&] {
        open(ui_at(0, 0, 100, 30));
        // The frame needs a text, because the dead-font check further down is about drawing one.
        ov_ui_text_desc_t t = text_desc(0xFFFFFFFFu);
        ov_ui_text(ctx, nullptr, "x", &t);
        ov_ui_close();
    });
    ov_ui_draw_target_t bad = target;
    bad.x = -1;
    EXPECT_DEATH(ov_ui_draw(ctx, &bad), "ov_ui_draw: target");
    // Starts again from the good target, so that the infinite height is the only fault left.
    bad = target;
    bad.layout_h = INFINITY;
    EXPECT_DEATH(ov_ui_draw(ctx, &bad), "ov_ui_draw: target");
    EXPECT_DEATH(
        {
            ov_ui_set_font(ctx, 0, 2);
            ov_ui_draw(ctx, &target);
        },
        "holds no live font");
    EXPECT_DEATH(
        {
            ctx->sprite_material = 0;
            ov_ui_draw(ctx, &target);
        },
        "material not set");
    EXPECT_DEATH(ov_ui_stat_draws(nullptr), "null context");
    EXPECT_DEATH(
        {
            ov_arena_reset(&g_ui_frame_arena);
            ov_ui_begin_frame(ctx, 800, 600, dt, ptr, 1, 0);
            ov_ui_draw(ctx, &target);
        },
        "inside its frame");
}

}  // namespace
