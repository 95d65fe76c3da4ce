// Curve-drawn text and sprites on a real OpenGL 3.3 core context (Mesa llvmpipe under
// Xvfb), with the game's own shaders from content/shaders and DejaVu Sans.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "engine/core/bits.h"
#include "engine/core/clock.h"
#include "engine/core/window.h"
#include "engine/gfx/font.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/material.h"
#include "engine/gfx/sprite.h"
#include "engine/gfx/text.h"
#include "engine/resource/atlas.h"
#include "tests/engine/gfx/fake_font_deps.h"
#include "tests/support/gl_test_context.h"
#include "tools/font/font_writer.h"
#include "tests/support/link_wait.h"

namespace {

// Size of the render target and of the image read back from it. The projection in begin(), the PNG
// written by end() and the y flips in boxes() all derive from these two numbers.
const int W = 320, H = 160;

// Atlas region served to the sprite batcher: one 16 x 16 quad on page request 51.
ov_atlas_region_t g_region;
const float k_positions[8] = {0, 0, 16, 0, 16, 16, 0, 16};
// Corner coordinates on the full 16-bit range, 65535 being the far edge. The v axis runs against
// the positions: the corner at y 0 has v 65535 and the corner at y 16 has v 0.
const uint16_t k_uvs[8] = {0, 65535, 65535, 65535, 65535, 0, 0, 0};
const uint16_t k_indices[6] = {0, 1, 2, 0, 2, 3};

}  // namespace

void ov_atlas_region_info(uint32_t, uint32_t, ov_atlas_region_view_t* out) {
    out->region = &g_region;
    out->positions = k_positions;
    out->uvs = k_uvs;
    out->indices = k_indices;
    out->page_texture = 51;
    out->scale = 1.0f;
}

namespace {

::testing::Environment* const g_gl_env = ::testing::AddGlobalTestEnvironment(new TestGlContext("text test"));

// A file that cannot be opened gives an empty string rather than an error; material() turns that
// into a test failure.
std::string read_text(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string source_dir() {
    const char* d = getenv("OV_SOURCE_DIR");
    return d ? d : ".";
}

struct image_t {
    std::vector<uint8_t> px;  // RGBA, top row first
    // Alpha of one pixel. For example a(2, 1) reads byte (1 * 320 + 2) * 4 + 3 = 1291. There is no
    // bounds check, so x must stay below W and y below H.
    uint8_t a(int x, int y) const { return px[((size_t)y * W + x) * 4 + 3]; }
    const uint8_t* at(int x, int y) const { return &px[((size_t)y * W + x) * 4]; }
};

// A glyph's ink box in image pixels (y down), for the ink checks.
struct ink_box_t {
    float x0, y0, x1, y1;
};

class TextGl : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_NE(g_test_gl_window, nullptr);
        fake_font_reset();
        ov_gfx_desc_t d;
        memset(&d, 0, sizeof d);
        d.max_shaders = 16;
        d.max_programs = 16;
        d.max_pipelines = 32;
        d.max_buffers = 32;
        d.max_textures = 16;
        d.max_meshes = 4;
        d.max_vertex_arrays = 32;
        d.max_render_targets = 4;
        d.stream_bytes = 65536;
        d.frame_capacity[0] = 65536;
        d.frame_capacity[1] = 65536;
        d.frame_capacity[2] = 262144;
        ov_gfx_init(&d);
        ov_material_pool_desc_t md = {8};
        ov_material_init(&md);
        ov_font_pool_desc_t fp = {2};
        ov_font_init(&fp);

        // The font goes through the whole tool path: TrueType outlines are loaded, written as a
        // font asset and activated, then request 5 is pointed at those bytes. The source must be
        // in place before ov_font_update(), since the check after it expects the font to be
        // resolved.
        std::string err;
        size_t pairs = 0;
        ASSERT_TRUE(font_load_truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", k_font_default_ranges, &src,
                                       &pairs, &err))
            << err;
        ASSERT_TRUE(font_write(src, &bytes, &err)) << err;
        ASSERT_EQ(ov_font_asset_activate(bytes.data(), (uint32_t)bytes.size()), 1u);
        ov_font_desc_t fd = {256, 1024};
        font = ov_font_create(&fd);
        ov_font_add_source(font, 5);
        fake_font_set_source(5, bytes.data());
        ov_font_update();
        ASSERT_TRUE(ov_font_get(font)->resolved);

        text_mat = material("curve_text");
        sprite_mat = material("sprite");
        ov_gfx_texture_desc_t td;
        memset(&td, 0, sizeof td);
        td.width = W;
        td.height = H;
        td.format = OV_GFX_FMT_RGBA8;
        td.name = "text target";
        color = ov_gfx_create_texture(&td);
        ov_gfx_render_target_desc_t rd = {color, 0, "text target"};
        target = ov_gfx_create_render_target(&rd);
        memset(&style, 0, sizeof style);
        style.font = font;
        style.color = 0xFF0000FFu;  // opaque red
    }
    void TearDown() override {
        // Shuts down in reverse dependency order, with the graphics layer last. Both batchers are
        // shut down here although each test uses only one of them.
        ov_text_shutdown();
        ov_sprite_shutdown();
        ov_font_shutdown();
        ov_material_shutdown();
        ov_gfx_shutdown();
    }
    uint32_t material(const char* name) {
        std::string vs = read_text(source_dir() + "/content/shaders/" + name + ".vert");
        std::string fs = read_text(source_dir() + "/content/shaders/" + name + ".frag");
        EXPECT_FALSE(vs.empty() || fs.empty()) << name;
        ov_gfx_shader_desc_t v = {0, vs.c_str(), name}, f = {1, fs.c_str(), name};
        uint32_t prog = ov_gfx_create_program(ov_gfx_create_shader(&v), ov_gfx_create_shader(&f), name);
        // A driver may finish linking after the call that started it, so the wait has to come
        // before the readiness check.
        ov_test_wait_program(prog);
        EXPECT_TRUE(ov_gfx_program_ready(prog)) << name;
        ov_material_desc_t md;
        memset(&md, 0, sizeof md);
        md.program = prog;
        md.blend = 1;
        // Premultiplied blending: the result is source plus destination times (1 - source alpha).
        // On the transparent target this leaves coverage in alpha and colour already scaled by it,
        // which is what the pixel checks expect.
        md.src_rgb = md.src_alpha = 1;  // ONE
        md.dst_rgb = md.dst_alpha = 7;  // ONE_MINUS_SRC_ALPHA
        md.name = name;
        return ov_material_create(&md);
    }
    // Opens a frame and a pass on the target with the pixel-space projection bound.
    void begin() {
        ov_gfx_begin_frame();
        ov_gfx_pass_desc_t p;
        memset(&p, 0, sizeof p);
        p.render_target = target;
        p.clear_depth = 1.0f;
        ov_gfx_begin_pass(&p);
        float globals[64] = {0};
        // Pixels (0..W, 0..H, y up) to clip space.
        globals[0] = 2.0f / W;
        globals[5] = 2.0f / H;
        globals[10] = 1.0f;
        // The matrix is column-major, so the translation sits in elements 12 and 13. With W = 320,
        // x = 0 maps to -1, x = 160 to 0 and x = 320 to 1.
        globals[12] = -1.0f;
        globals[13] = -1.0f;
        globals[15] = 1.0f;
        ov_gfx_set_uniform_block(0, globals, sizeof globals);
    }
    image_t end(const char* png) {
        // Pass and frame are closed before the pixels are read, so that the recorded draws have
        // been carried out by then.
        ov_gfx_end_pass();
        ov_gfx_end_frame();
        image_t img;
        img.px.resize((size_t)W * H * 4);
        EXPECT_TRUE(ov_gfx_read_pixels(target, 0, 0, W, H, img.px.data(), (uint32_t)img.px.size()));
        const char* bin = getenv("OV_BINARY_DIR");
        std::string path = std::string(bin ? bin : ".") + "/" + png;
        // The picture is kept for looking at by eye and its write result is not checked, so an
        // unwritable directory does not fail a test.
        stbi_write_png(path.c_str(), W, H, 4, img.px.data(), W * 4);
        return img;
    }
    void draw_text(const char* text, float x, float y, float size) {
        // A pure translation: x and y place the pen start and the baseline, in pixels from the
        // bottom left corner.
        float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, 0, 1};
        // The style is shared by all draws of a test. Only the size is set here; any other field a
        // test changes stays in force until the test resets it.
        style.size = size;
        ov_text_draw_cstr(&style, m, text);
    }
    // The ink boxes of a text laid out as the batcher does (no spacing), in image rows.
    std::vector<ink_box_t> boxes(const char* text, float x, float y, float size) {
        std::vector<ink_box_t> out;
        ov_font_t* f = ov_font_get(font);
        // Scale from font units to pixels. With 2048 units per em and size 40, an advance of 1024
        // units moves the pen 20 pixels.
        float s = size / f->units_per_em, pen = 0;
        uint32_t state = 0, cp = 0, prev = 0;
        for (const char* p = text; *p; p++) {
            // The decoder is fed one byte at a time and accepts only on the last byte of a
            // character. For the bytes D0 9F the first pass continues without a glyph and the
            // second yields one code point.
            if (ov_utf8_decode(&state, &cp, (uint8_t)*p) != OV_UTF8_ACCEPT) continue;
            // Kerning belongs to the pair, so it moves the pen before the second glyph is placed.
            // A prev of 0 marks the start of the text.
            if (prev) pen += ov_font_kerning(f, prev, cp) * s;
            ov_font_glyph_metrics_t g;
            ov_font_glyph_metrics(&g, font, cp);
            // A glyph without ink, such as the space, gets no box but still advances the pen. The
            // y flip swaps the edges: the glyph's y_max becomes the top row y0.
            if (g.x_min < g.x_max)
                out.push_back({x + pen + g.x_min * s, H - (y + g.y_max * s), x + pen + g.x_max * s, H - (y + g.y_min * s)});
            pen += g.advance * s;
            prev = cp;
        }
        return out;
    }
    static bool inside(const std::vector<ink_box_t>& b, float px, float py, float grow) {
        for (const ink_box_t& k : b)
            if (px >= k.x0 - grow && px <= k.x1 + grow && py >= k.y0 - grow && py <= k.y1 + grow) return true;
        return false;
    }
    // Counts pixels whose alpha reaches the threshold. The right and bottom edges are exclusive,
    // so adjoining areas can be counted without overlap.
    static int ink(const image_t& img, int x0, int y0, int x1, int y1, int threshold = 64) {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) n += img.a(x, y) >= threshold;
        return n;
    }

    font_src_t src;
    // The font asset stays here as a member because the fake source is given a pointer into it;
    // resizing it during a test would leave that pointer dangling.
    std::vector<uint8_t> bytes;
    uint32_t font = 0, text_mat = 0, sprite_mat = 0, color = 0, target = 0;
    ov_text_style_t style;
};

TEST_F(TextGl, GlyphsAtTwoSizesInkTheirBoxesOnly) {
    const char* text = "AV \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // "AV Привет"
    begin();
    ov_text_begin(text_mat);
    draw_text(text, 8, 100, 20);
    draw_text(text, 8, 30, 40);
    image_t img = end("text_two_sizes.png");
    std::vector<ink_box_t> b = boxes(text, 8, 100, 20), b2 = boxes(text, 8, 30, 40);
    b.insert(b.end(), b2.begin(), b2.end());
    // The text has nine characters, of which the space has no box, which leaves eight boxes at
    // each of the two sizes.
    ASSERT_EQ(b.size(), 16u);
    // Pixels are tested at their centres, hence the 0.5. One pixel of margin and an alpha of up to
    // 8 are allowed for antialiased edges.
    int outside = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            if (img.a(x, y) > 8 && !inside(b, x + 0.5f, y + 0.5f, 1.0f)) outside++;
    EXPECT_EQ(outside, 0);
    // Every glyph has ink, and none is a solid box (row and band count reached the shader).
    for (const ink_box_t& k : b) {
        int x0 = (int)std::floor(k.x0), x1 = (int)std::ceil(k.x1), y0 = (int)std::floor(k.y0), y1 = (int)std::ceil(k.y1);
        // Ink must cover between a tenth and nine tenths of the box rounded out to whole pixels.
        // For a 20 x 30 box that is more than 60 and fewer than 540 pixels.
        int n = ink(img, x0, y0, x1, y1), area = (x1 - x0) * (y1 - y0);
        EXPECT_GT(n, area / 10) << k.x0 << "," << k.y0;
        EXPECT_LT(n, area * 9 / 10) << k.x0 << "," << k.y0;
    }
    // The colour is the text's, premultiplied and opaque inside strokes.
    int solid = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const uint8_t* p = img.at(x, y);
            if (p[3] == 255) {
                solid++;
                EXPECT_EQ(p[0], 255);
                EXPECT_EQ(p[1], 0);
            }
        }
    // Without this count the colour checks above would also pass on an image that has no opaque
    // pixel at all.
    EXPECT_GT(solid, 300);
    // Against the reference rendering, with a tolerance for rasteriser differences.
    int rw, rh, rc;
    std::string ref = source_dir() + "/tests/engine/gfx/data/text_two_sizes.png";
    // Four channels are forced whatever the file holds, so both buffers share one layout and the
    // same index addresses the same pixel.
    uint8_t* r = stbi_load(ref.c_str(), &rw, &rh, &rc, 4);
    ASSERT_TRUE(r) << ref;
    ASSERT_EQ(rw, W);
    ASSERT_EQ(rh, H);
    double diff = 0;
    int far = 0;
    // Starts at 3 and steps by 4, so only alpha is compared. The mean catches a slight change
    // spread over the image, while the count of differences above 64 catches a strong one in a
    // small place.
    for (size_t i = 3; i < img.px.size(); i += 4) {
        int dd = std::abs((int)img.px[i] - (int)r[i]);
        diff += dd;
        far += dd > 64;
    }
    stbi_image_free(r);
    EXPECT_LT(diff / (W * H), 2.0);
    EXPECT_LT(far, 40);
}

TEST_F(TextGl, BoldGrowsInkAndAnOutlineRingsThePlainFill) {
    // The three upper samples are kept apart by columns: plain below 105, bold from 105 to 204,
    // outlined from 205 on. The fourth has its baseline at 20 and is examined in the rows from 100
    // down. Moving a sample means moving the ranges measured below.
    begin();
    ov_text_begin(text_mat);
    draw_text("AV", 8, 100, 40);
    style.reserved_a = 0.06f;
    draw_text("AV", 110, 100, 40);
    style.reserved_a = 0.0f;
    style.reserved_b = 2.0f;
    style.outline_color = 0xFF00FF00u;  // green
    draw_text("AV", 210, 100, 40);
    style.reserved_b = 0.0f;
    style.underline = 1;
    style.strikethrough = 1;
    draw_text("AV", 8, 20, 40);
    image_t img = end("text_effects.png");
    int plain = ink(img, 0, 0, 105, 70), bold = ink(img, 105, 0, 205, 70);
    // Integer form of thirty percent more: a plain count of 500 requires more than 650.
    EXPECT_GT(bold, plain * 13 / 10);
    int red = 0, green = 0;
    for (int y = 0; y < 70; y++)
        for (int x = 205; x < W; x++) {
            const uint8_t* p = img.at(x, y);
            red += p[3] > 200 && p[0] > 200 && p[1] < 60;
            green += p[3] > 200 && p[1] > 200 && p[0] < 60;
        }
    EXPECT_GT(green, plain / 3);
    // The red fill inside the outline should be about as large as the plain text. The plain count
    // uses threshold 200 here to match the alpha test in the loop.
    EXPECT_NEAR(red, ink(img, 0, 0, 105, 70, 200), plain / 4);
    // Underline and strike-through are solid bars across the line.
    int bars = 0;
    // A row counts only if it is covered at both column 12 and column 45, which lie far apart in
    // the sample.
    for (int y = 100; y < H; y++) bars += img.a(45, y) > 100 && img.a(12, y) > 100;
    EXPECT_GE(bars, 2);
}

TEST_F(TextGl, TwoSpritesOnOnePageAreOneDraw) {
    g_region = ov_atlas_region_t{};
    g_region.pixel_width = g_region.pixel_height = 16;
    g_region.vertex_count = 4;
    g_region.index_count = 6;
    // A white page leaves the tint of each sprite as its output colour.
    std::vector<uint8_t> white(4 * 4 * 4, 255);
    ov_gfx_texture_desc_t td;
    memset(&td, 0, sizeof td);
    td.width = td.height = 4;
    td.format = OV_GFX_FMT_RGBA8;
    td.data = white.data();
    td.name = "page";
    // Request 50 stands for the atlas and only needs a handle other than 0; request 51 is the page
    // named by the region lookup and needs a real texture.
    g_font_deps.handles[50] = 1;
    g_font_deps.handles[51] = ov_gfx_create_texture(&td);
    begin();
    ov_sprite_begin(sprite_mat);
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 20, 20, 0, 1};
    ov_sprite_draw(50, 0, m, 0, 0, 0xFF00FF00u, 0, nullptr, 0);
    m[12] = 60;
    ov_sprite_draw(50, 0, m, 0, 0, 0xFFFF0000u, 0, nullptr, 0);
    uint32_t n = 0, draws = 0;
    const uint32_t* w = ov_gfx_stream_words(&n);
    // Each command starts with its opcode, and the table gives its length in words, so the walk
    // hops from opcode to opcode. An opcode outside the known range ends it.
    for (uint32_t p = 0; p < n && w[p] < OV_GFX_CMD_COUNT; p += ov_gfx_cmd_words[w[p]]) draws += w[p] == OV_GFX_CMD_DRAW_INDEXED;
    EXPECT_EQ(draws, 1u);
    image_t img = end("sprites.png");
    // Samples the centre of each sprite: the first covers x 20 to 36, so its centre is 28, and the
    // second 60 to 76, centre 68. Column 48 lies in the gap and must stay transparent. Colours are
    // packed with red in the lowest byte, so 0xFFFF0000 is blue.
    const uint8_t* g = img.at(28, H - 28);
    const uint8_t* b = img.at(68, H - 28);
    EXPECT_EQ(g[1], 255);
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(b[2], 255);
    EXPECT_EQ(img.a(48, H - 28), 0);
}

}  // namespace
