// Text drawing against the recording backend: quad placement, shadows, decorations,
// kerning, safe handling of style values, and one draw per text.
#include <cmath>
#include <string>

#include "engine/gfx/font.h"
#include "engine/gfx/sprite.h"
#include "engine/gfx/text.h"
#include "tests/engine/gfx/batch_fixture.h"
#include "tests/engine/gfx/fake_font_deps.h"
#include "tools/font/font_writer.h"

namespace {

// Checks text layout by decoding the quads that ov_text_draw writes into frame arena 2. SetUp
// builds a small font of plain boxes with round metrics, serves it through the fake source, opens
// a pass and begins text, so tests can draw at once. The draw() helper returns the quads of one
// call in the order they were written, which is also the order in which they cover each other.
// Font units turn into pixels at 0.1 each, so expected positions can be worked out by hand.
struct quad_t {
    float x0, y0, x1, y1;  // local corners (identity transform)
    uint32_t bands, color;
    float gx0, gy0;
};

font_glyph_src_t box(uint32_t cp, int16_t adv, int16_t w, int16_t h) {
    font_glyph_src_t g;
    g.code_point = cp;
    g.advance = adv;
    g.x_max = w;
    g.y_max = h;
    // A glyph without width gets no outline, which is how the space is made.
    if (w > 0) g.contours.push_back({{0, 0, true}, {0, h, true}, {w, h, true}, {w, 0, true}});
    return g;
}

class Text : public BatchTest {
   protected:
    void SetUp() override {
        BatchTest::SetUp();
        fake_font_reset();
        ov_font_pool_desc_t pd = {2};
        ov_font_init(&pd);
        font_src_t src;
        src.units_per_em = 1000;
        src.ascent = 800;
        src.descent = -200;
        // Ascent 800, descent -200 and no gap give a line height of 1000 units, or 100 pixels at
        // the test size.
        src.line_gap = 0;
        src.underline_pos = -100;
        src.underline_thickness = 50;
        src.strike_pos = 300;
        src.strike_thickness = 50;
        src.glyphs.push_back(box(' ', 250, 0, 0));
        font_glyph_src_t a = box('A', 600, 600, 700);
        // The font's one kerning pair: V moves 100 units, or 10 pixels, closer after A.
        a.kerning.push_back({'V', -100});
        src.glyphs.push_back(a);
        src.glyphs.push_back(box('B', 500, 500, 700));
        src.glyphs.push_back(box('V', 600, 600, 700));
        std::string err;
        ASSERT_TRUE(font_write(src, &bytes, &err)) << err;
        ov_font_desc_t fd = {64, 0};
        font = ov_font_create(&fd);
        ov_font_add_source(font, 3);
        // The source has to be in place before ov_font_update, which follows the registration of
        // id 3.
        fake_font_set_source(3, bytes.data());
        ov_font_update();
        mat = material("u_curve_texture");
        identity(m);
        memset(&style, 0, sizeof style);
        style.font = font;
        style.size = 100.0f;  // s = 0.1 pixel per unit
        style.color = 0xFF0000FFu;
        // ov_text_begin needs the open pass, so both happen here and tests start with text already
        // begun.
        open_pass();
        ov_text_begin(mat);
    }
    void TearDown() override {
        // A test may already have closed the pass and frame, so the state is checked first. Text
        // and font shut down before the base fixture removes what they use.
        if (ov_gfx_frame_state() == OV_GFX_PASS_OPEN) ov_gfx_end_pass();
        if (ov_gfx_frame_state() != OV_GFX_OUTSIDE_FRAME) ov_gfx_end_frame();
        ov_text_shutdown();
        ov_font_shutdown();
        BatchTest::TearDown();
    }
    // Draws and returns the quads written by this draw.
    std::vector<quad_t> draw(const char* text) {
        uint32_t before = g_ov_gfx_frame_arenas[2].used;
        ov_text_draw_cstr(&style, m, text);
        // Vertices are 48 bytes and are addressed by number, so a block starts on a multiple of
        // 48. If 100 bytes were in use, the new quads would start at 144.
        uint32_t first = (before + 47) / 48 * 48, used = g_ov_gfx_frame_arenas[2].used;
        std::vector<quad_t> out;
        for (uint32_t off = first; off + 192 <= used; off += 192) {
            const uint8_t* v = g_ov_gfx_frame_arenas[2].data + off;
            quad_t q;
            memcpy(&q.x0, v + 0, 4);
            memcpy(&q.y0, v + 4, 4);
            // Vertex 2 is the corner opposite vertex 0, so the two together give the whole box.
            memcpy(&q.x1, v + 2 * 48 + 0, 4);
            memcpy(&q.y1, v + 2 * 48 + 4, 4);
            memcpy(&q.gx0, v + 12, 4);
            memcpy(&q.gy0, v + 16, 4);
            memcpy(&q.bands, v + 24, 4);
            memcpy(&q.color, v + 44, 4);
            out.push_back(q);
        }
        return out;
    }
    // Kept in the fixture because the fake source is given a pointer into it.
    std::vector<uint8_t> bytes;
    uint32_t font = 0, mat = 0;
    float m[16];
    ov_text_style_t style;
};
using TextDeath = Text;

TEST_F(Text, LinesStartAtPenZeroOneAdvanceApartWithTheirOwnUnderline) {
    style.underline = 1;
    std::vector<quad_t> q = draw("A\nB");
    ASSERT_EQ(q.size(), 4u);  // two glyphs, two bars
    const float pad = 0.5f + 700.0f / 2048.0f * 0.1f;  // half a pixel plus the box tolerance
    // The tolerance grows with the box: 600 units wide gives 600 / 2048 * 0.1, about 0.03 pixel,
    // and the height of 700 gives slightly more in pad. B is 500 wide, so its left edge lies a
    // little further right than A's.
    EXPECT_NEAR(q[0].x0, -0.5f - 600.0f / 2048.0f * 0.1f, 1e-4);
    EXPECT_NEAR(q[0].y0, -pad, 1e-4);
    EXPECT_NEAR(q[1].x0, q[0].x0 + (600 - 500) / 2048.0f * 0.1f, 1e-4);
    EXPECT_NEAR(q[1].y0, -100.0f - pad, 1e-4);  // line height 1000 units = 100 px
    EXPECT_EQ(q[0].bands, 16u);
    // The bars: line one from 0 to 60 px, line two from 0 to 50 px.
    EXPECT_EQ(q[2].bands, 0u);
    EXPECT_FLOAT_EQ(q[2].x1, 60.0f);
    // The underline position is the top edge of the bar: -100 units is -10 pixels, and 50 units of
    // thickness reach down to -15. Line two is 100 pixels lower.
    EXPECT_FLOAT_EQ(q[2].y0, -15.0f);
    EXPECT_FLOAT_EQ(q[2].y1, -10.0f);
    EXPECT_FLOAT_EQ(q[3].x1, 50.0f);
    EXPECT_FLOAT_EQ(q[3].y1, -110.0f);
    // Glyphs and bars go through the same batch, so even decorated text stays one draw.
    EXPECT_EQ(batch_draws().size(), 1u);
}

// Text laid out in world metres pads its glyphs by half a pixel in those units, not by half a metre.
TEST_F(Text, GlyphPadIsHalfAPixelInTheTextsOwnUnits) {
    const float tolerance = 700.0f / 2048.0f * 0.1f;  // the box tolerance of "A"
    const struct {
        float pixel, weight, pad;
    } cases[] = {{0.0f, 0.0f, 0.5f}, {1.0f, 0.0f, 0.5f}, {0.01f, 0.0f, 0.005f}, {0.01f, 0.04f, 0.045f}, {NAN, 0.0f, 0.5f}};
    for (const auto& c : cases) {
        style.pixel = c.pixel;
        style.reserved_a = c.weight;
        std::vector<quad_t> q = draw("A");
        ASSERT_EQ(q.size(), 1u);
        EXPECT_NEAR(q[0].y0, -(c.pad + tolerance), 1e-4) << "pixel " << c.pixel << " weight " << c.weight;
    }
}

TEST_F(Text, SpacesDrawNothingUnlessUnderlined) {
    EXPECT_TRUE(draw("   ").empty());
    EXPECT_TRUE(batch_draws().empty());
    style.underline = 1;
    style.letter_spacing = 3.0f;
    std::vector<quad_t> q = draw("   ");
    ASSERT_EQ(q.size(), 1u);
    // Three advances of 25 pixels plus two gaps of 3 give 81: letter spacing counts between
    // characters, not after the last one.
    EXPECT_FLOAT_EQ(q[0].x1, 3 * 25.0f + 2 * 3.0f);
    ASSERT_EQ(batch_draws().size(), 1u);
    EXPECT_EQ(batch_draws()[0].ops[1], 6u);
}

TEST_F(Text, ShadowsDrawUnderneathOnlyWithAlpha) {
    style.shadow_color = 0x00112233u;
    style.shadow_dx = 0.1f;
    // The top byte is the alpha. At zero no shadow quads are written, whatever the offset is.
    EXPECT_EQ(draw("AB").size(), 2u);
    style.shadow_color = 0xFF112233u;
    std::vector<quad_t> q = draw("AB");
    ASSERT_EQ(q.size(), 4u);
    // Shadows of the whole text come before any glyph, so no shadow covers a neighbouring letter.
    EXPECT_EQ(q[0].color, 0xFF112233u);
    EXPECT_EQ(q[1].color, 0xFF112233u);
    EXPECT_EQ(q[2].color, style.color);
    EXPECT_NEAR(q[0].x0 - q[2].x0, 10.0f, 1e-4);  // 0.1 em at 100 px
}

TEST_F(Text, KerningStopsAtCarriageReturnsAndLineFeeds) {
    struct {
        const char* text;
        float second_x;  // left edge of the second glyph's box, pixels
    } cases[] = {{"AV", 50.0f}, {"A\rV", 60.0f}, {"AB", 60.0f}};
    for (auto& c : cases) {
        std::vector<quad_t> q = draw(c.text);
        ASSERT_EQ(q.size(), 2u) << c.text;
        // Adding 0.5 takes back the half-pixel pad; the allowance of 0.05 covers the small box
        // tolerance left over.
        EXPECT_NEAR(q[1].x0 + 0.5f, c.second_x, 0.05) << c.text;
    }
    std::vector<quad_t> q = draw("A\nV");
    // V starts the new line at pen zero, without the pair's 10 pixels to the left.
    EXPECT_NEAR(q[1].x0, q[0].x0, 1e-4);
}

TEST_F(Text, ConsecutiveTextsMergeIntoOneDrawAndAreCounted) {
    ov_sprite_draw_counters_t before, after;
    ov_sprite_draw_counters(&before);
    draw("AB");
    draw("BA");
    ov_sprite_draw_counters(&after);
    EXPECT_EQ(after.text - before.text, 2u);
    ASSERT_EQ(batch_draws().size(), 1u);
    // Four glyphs of six indices. Both texts have the same effects, so one uniform block serves
    // the merged draw.
    EXPECT_EQ(batch_draws()[0].ops[1], 24u);
    // The effects block rides in slot 2.
    size_t blocks = 0;
    for (auto& c : batch_stream()) blocks += c.code == OV_GFX_CMD_UNIFORM && c.ops[1] == 2;
    EXPECT_EQ(blocks, 1u);
}

// Bad weights, outlines, spacing and skew still draw the glyph, while an unusable size or font
// draws nothing. Neither kind may end the process, unlike the caller mistakes in MisuseStops.
TEST_F(Text, StyleValuesFromUiDataNeverStopTheProgram) {
    struct {
        const char* what;
        void (*edit)(ov_text_style_t*);
        size_t quads;
    } cases[] = {
        {"weight 1", [](ov_text_style_t* s) { s->reserved_a = 1.0f; }, 1},
        {"outline 0.5", [](ov_text_style_t* s) { s->reserved_b = 0.5f; }, 1},
        {"outline NaN", [](ov_text_style_t* s) { s->reserved_b = NAN; }, 1},
        {"weight -inf", [](ov_text_style_t* s) { s->reserved_a = -INFINITY; }, 1},
        {"spacing NaN", [](ov_text_style_t* s) { s->letter_spacing = NAN; }, 1},
        {"skew inf", [](ov_text_style_t* s) { s->skew = INFINITY; }, 1},
        {"size 0", [](ov_text_style_t* s) { s->size = 0.0f; }, 0},
        {"size NaN", [](ov_text_style_t* s) { s->size = NAN; }, 0},
        {"stale font", [](ov_text_style_t* s) { s->font += 0x10000; }, 0},
    };
    for (auto& c : cases) {
        // Each case edits the shared style, so it is restored afterwards to keep one bad value out
        // of the next case.
        ov_text_style_t keep = style;
        c.edit(&style);
        EXPECT_EQ(draw("A").size(), c.quads) << c.what;
        style = keep;
    }
}

TEST_F(Text, WeightAndOutlineGrowTheQuadAndReachTheShader) {
    std::vector<quad_t> plain = draw("A");
    style.reserved_a = 0.04f;  // 4 px at 100 px
    style.reserved_b = 2.0f;
    style.outline_color = 0xFF00FF00u;
    std::vector<quad_t> bold = draw("A");
    // 4 pixels of weight plus 2 of outline move the left edge out by 6. The glyph coordinates move
    // by 6 / 0.1 = 60 font units, so the outline keeps its scale inside the larger quad.
    EXPECT_NEAR(plain[0].x0 - bold[0].x0, 6.0f, 1e-4);
    EXPECT_NEAR(plain[0].gx0 - bold[0].gx0, 60.0f, 1e-2);  // the same in font units
    const batch_cmd_t* block = nullptr;
    // Held in a variable because block points into it. The loop runs to the end, so the last block
    // wins, and that is the one for the bold text.
    std::vector<batch_cmd_t> s = batch_stream();
    for (auto& c : s)
        if (c.code == OV_GFX_CMD_UNIFORM && c.ops[1] == 2) block = &c;
    ASSERT_TRUE(block);
    float fx[8];
    memcpy(fx, g_ov_gfx_frame_arenas[1].data + block->ops[2], sizeof fx);
    EXPECT_FLOAT_EQ(fx[0], 4.0f);
    EXPECT_FLOAT_EQ(fx[1], 2.0f);
    // The outline colour starts at fx[4] with red, taken from the lowest byte; 0xFF00FF00 has
    // green in the second byte.
    EXPECT_FLOAT_EQ(fx[5], 1.0f);  // outline green
    EXPECT_FLOAT_EQ(fx[4], 0.0f);
}

TEST_F(TextDeath, MisuseStops) {
    EXPECT_DEATH(ov_text_draw(nullptr, m, "A", 1), "null style");
    EXPECT_DEATH(ov_text_draw(&style, nullptr, "A", 1), "null transform");
    // A new frame drops the ov_text_begin made in SetUp, so drawing here without another one must
    // stop.
    ov_gfx_end_pass();
    ov_gfx_end_frame();
    open_pass();
    EXPECT_DEATH(ov_text_draw(&style, m, "A", 1), "outside the frame");
    EXPECT_DEATH(ov_text_begin(0), "stale material");
}

}  // namespace
