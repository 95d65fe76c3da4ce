// The UI draw pass on a real OpenGL 3.3 core context (Mesa under Xvfb): a rounded button
// with a label, drawn with the game's sprite and curve-text shaders and read back.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "engine/core/clock.h"
#include "engine/core/window.h"
#include "engine/gfx/font.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/material.h"
#include "engine/gfx/sprite.h"
#include "engine/gfx/text.h"
#include "engine/resource/atlas.h"
#include "engine/ui/ui.h"
#include "engine/ui/ui_services.h"
#include "tests/engine/gfx/fake_font_deps.h"
#include "tests/support/gl_test_context.h"
#include "tools/font/font_writer.h"
#include "tests/support/link_wait.h"

namespace {

// The target texture, the layout size and the projection share these numbers, so one layout unit
// is one pixel and the checks can name layout coordinates directly.
const int W = 320, H = 160;
const uint32_t k_atlas = 50, k_page = 51;

// One white texel: a unit quad on a white page.
ov_atlas_region_t g_white;
// Corners run (0,0), (1,0), (1,1), (0,1). The UVs pair y = 0 with v = 65535 and y = 1 with v = 0,
// so v runs against y, and the two triangles share the diagonal 0-2. Reordering one array means
// reordering the others.
const float k_positions[8] = {0, 0, 1, 0, 1, 1, 0, 1};
const uint16_t k_uvs[8] = {0, 65535, 65535, 65535, 65535, 0, 0, 0};
const uint16_t k_indices[6] = {0, 1, 2, 0, 2, 3};

}  // namespace

// The atlas as the sprite batcher and the UI layer see it: atlas 50 holds the white texel.
void ov_atlas_region_info(uint32_t, uint32_t, ov_atlas_region_view_t* out) {
    // The ids are ignored here: whichever region is asked for gets the same quad. Filtering by id
    // happens in the service functions below.
    out->region = &g_white;
    out->positions = k_positions;
    out->uvs = k_uvs;
    out->indices = k_indices;
    out->page_texture = k_page;
    out->scale = 1.0f;
}
uint8_t ov_ui_service_resolve_sprite(ov_atlas_ref_t* ref) { return ref->atlas == k_atlas && ref->region == 0; }
uint8_t ov_ui_service_atlas_region(uint32_t atlas, int32_t region, uint32_t* w, uint32_t* h, float* scale) {
    // An unknown region returns 0 and leaves the outputs untouched.
    if (atlas != k_atlas || region != 0) return 0;
    *w = *h = 1;
    *scale = 1.0f;
    return 1;
}
uint8_t ov_ui_service_region_info(uint32_t atlas, int32_t region, ov_ui_region_info_t* out) {
    if (atlas != k_atlas || region != 0) return 0;
    // Zeroing first gives uv[0] and uv[1] their 0, so with the two ones below the region spans the
    // whole page.
    memset(out, 0, sizeof *out);
    out->pixel_w = out->pixel_h = 1;
    out->scale = 1.0f;
    out->live = 1;
    out->uv[2] = out->uv[3] = 1.0f;
    return 1;
}

namespace {

::testing::Environment* const g_gl_env = ::testing::AddGlobalTestEnvironment(new TestGlContext("ui draw test"));

std::string source_dir() {
    const char* d = getenv("OV_SOURCE_DIR");
    return d ? d : ".";
}

// A file that can't be opened gives an empty string, which material() turns into a test failure.
std::string read_text(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Compiles the .vert and .frag pair of that name, links them and wraps the program in a blended
// material. The sources are locals, so their c_str() pointers hold until the function returns.
uint32_t material(const char* name) {
    std::string vs = read_text(source_dir() + "/content/shaders/" + name + ".vert");
    std::string fs = read_text(source_dir() + "/content/shaders/" + name + ".frag");
    EXPECT_FALSE(vs.empty() || fs.empty()) << name;
    ov_gfx_shader_desc_t v = {0, vs.c_str(), name}, f = {1, fs.c_str(), name};
    uint32_t prog = ov_gfx_create_program(ov_gfx_create_shader(&v), ov_gfx_create_shader(&f), name);
    // Linking may finish after creation returns, so readiness is checked only after this wait.
    ov_test_wait_program(prog);
    EXPECT_TRUE(ov_gfx_program_ready(prog)) << name;
    ov_material_desc_t md;
    memset(&md, 0, sizeof md);
    md.program = prog;
    md.blend = 1;
    // The source is added unscaled, so these factors suit colours already multiplied by alpha. An
    // opaque pixel replaces what is below it, which lets the background be compared exactly.
    md.src_rgb = md.src_alpha = 1;  // ONE
    md.dst_rgb = md.dst_alpha = 7;  // ONE_MINUS_SRC_ALPHA
    md.name = name;
    return ov_material_create(&md);
}

// Follows one button through the whole path: font and atlas set up, layout built, draw pass into
// an offscreen target, pixels read back and compared.
TEST(UiDrawGl, ButtonWithLabelReachesThePixels) {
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
    // The graphics layer comes up before the pools built on it and goes down last at the end of
    // the test.
    ov_gfx_init(&d);
    ov_material_pool_desc_t mpd = {8};
    ov_material_init(&mpd);
    ov_font_pool_desc_t fp = {2};
    ov_font_init(&fp);

    font_src_t src;
    std::vector<uint8_t> bytes;
    std::string err;
    size_t pairs = 0;
    ASSERT_TRUE(font_load_truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", k_font_default_ranges, &src,
                                   &pairs, &err))
        << err;
    // The TrueType outlines are converted in memory to the engine's own font format and activated
    // there. The bytes vector lives until the test ends, so the raw pointer given to source 5
    // stays valid while the font is used.
    ASSERT_TRUE(font_write(src, &bytes, &err)) << err;
    ASSERT_EQ(ov_font_asset_activate(bytes.data(), (uint32_t)bytes.size()), 1u);
    ov_font_desc_t fd = {256, 1024};
    uint32_t font = ov_font_create(&fd);
    ov_font_add_source(font, 5);
    fake_font_set_source(5, bytes.data());
    // The font has its source id by now; this update is what resolves it, so it must precede the
    // check.
    ov_font_update();
    ASSERT_TRUE(ov_font_get(font)->resolved);

    uint32_t text_mat = material("curve_text"), sprite_mat = material("sprite");
    // The counts match the four corners and six indices above.
    g_white = ov_atlas_region_t{};
    g_white.pixel_width = g_white.pixel_height = 1;
    g_white.vertex_count = 4;
    g_white.index_count = 6;
    // 4 x 4 texels of 4 bytes, all opaque white, so the quad samples white wherever its UVs land.
    std::vector<uint8_t> white(4 * 4 * 4, 255);
    ov_gfx_texture_desc_t td;
    memset(&td, 0, sizeof td);
    td.width = td.height = 4;
    td.format = OV_GFX_FMT_RGBA8;
    td.data = white.data();
    td.name = "page";
    g_font_deps.handles[k_atlas] = 1;
    g_font_deps.handles[k_page] = ov_gfx_create_texture(&td);
    // The descriptor is reused: the RGBA8 format carries over, while null data leaves the pixels
    // to the draw pass.
    td.width = W;
    td.height = H;
    td.data = nullptr;
    td.name = "ui target";
    uint32_t color = ov_gfx_create_texture(&td);
    ov_gfx_render_target_desc_t rd = {color, 0, "ui target"};
    uint32_t target = ov_gfx_create_render_target(&rd);

    // The UI: one rounded dark-blue button with a white label.
    alignas(8) static uint8_t arena[1 << 16];
    ov_ui_init();
    ov_arena_init(&g_ui_frame_arena, arena, sizeof arena);
    ov_ui_desc_t ud;
    memset(&ud, 0, sizeof ud);
    ud.max_elements = 64;
    ud.popup_z = 1000;
    // Whole 64-bit words keep the memory aligned, and the extra one covers the division's
    // remainder: 1001 bytes would give 126 words, or 1008 bytes.
    std::vector<uint64_t> memory(ov_ui_context_size(&ud) / 8 + 1);
    ov_ui_context_t* ctx = ov_ui_context_create(memory.data(), memory.size() * 8, &ud);
    ov_ui_set_font(ctx, 0, font);
    ov_ui_set_white_sprite(ctx, k_atlas, 0);
    ov_ui_set_sprite_material(ctx, sprite_mat);
    ov_ui_set_text_material(ctx, text_mat);

    ov_pointer_t ptr[1];
    memset(ptr, 0, sizeof ptr);
    ov_ui_begin_frame(ctx, W, H, 1.0f / 60, ptr, 1, 0);
    ov_lay_element_decl_t b;
    memset(&b, 0, sizeof b);
    b.layout.sizing.width = ov_lay_fixed(200);
    b.layout.sizing.height = ov_lay_fixed(80);
    b.layout.align_x = OV_LAY_ALIGN_X_CENTER;
    b.layout.align_y = OV_LAY_ALIGN_Y_CENTER;
    b.floating.attach_to = OV_LAY_ATTACH_TO_ROOT;
    // With the 200 x 80 size this puts the button at x 60 to 260 and y 40 to 120, the edges used
    // by the pixel checks.
    b.floating.offset = {60, 40};
    // Red is the low byte: this reads back as 10, 30, 80, FF in hex.
    b.background_color = ov_ui_color(0xFF803010u);
    // The corner circle's centre is (76, 56). Pixel (60, 40) has its centre about 21.9 away,
    // beyond the radius of 16, so it must stay empty.
    b.corner_radius = {16, 16, 16, 16};
    b.user_data = ov_ui_draw_info(1, nullptr);
    // The text is added while the button is open, which makes it the child that the centre
    // alignment places.
    ov_ui_open();
    ov_ui_configure(&b);
    ov_ui_text_desc_t t;
    memset(&t, 0, sizeof t);
    t.size = 40;
    t.color = 0xFFFFFFFFu - 0x00000001u;  // near-white, opaque
    ov_ui_text(ctx, ov_ui_draw_info(4, nullptr), "OK", &t);
    ov_ui_close();
    ov_ui_end_frame(ctx);

    ov_gfx_begin_frame();
    ov_gfx_pass_desc_t p;
    // The zeroed descriptor leaves the cleared target transparent, on which the alpha checks
    // outside the button depend.
    memset(&p, 0, sizeof p);
    p.render_target = target;
    p.clear_depth = 1.0f;
    ov_gfx_begin_pass(&p);
    float globals[64] = {0};
    ov_ui_ortho(W, H, globals);
    ov_gfx_set_uniform_block(0, globals, sizeof globals);
    ov_ui_draw_target_t dt = {0, 0, (float)W, (float)H, 0, 0, 0, 0};
    ov_ui_draw(ctx, &dt);
    // The button is one rectangle and the label one text, each taking its own draw.
    EXPECT_EQ(ov_ui_stat_rects(ctx), 1u);
    EXPECT_EQ(ov_ui_stat_texts(ctx), 1u);
    EXPECT_EQ(ov_ui_stat_draws(ctx), 2u);
    ov_gfx_end_pass();
    ov_gfx_end_frame();

    std::vector<uint8_t> px((size_t)W * H * 4);
    ASSERT_TRUE(ov_gfx_read_pixels(target, 0, 0, W, H, px.data(), (uint32_t)px.size()));
    // The picture is saved before the colour checks, so a failing run leaves something to look at.
    const char* bin = getenv("OV_BINARY_DIR");
    std::string path = std::string(bin ? bin : ".") + "/ui_button.png";
    stbi_write_png(path.c_str(), W, H, 4, px.data(), W * 4);
    // Rows come back top row first, as layout space counts them.
    auto at = [&](int x, int y_down) { return &px[((size_t)y_down * W + x) * 4]; };
    // Inside the button near its left edge: the background colour.
    const uint8_t* bg = at(70, 80);
    EXPECT_EQ(bg[0], 0x10);
    EXPECT_EQ(bg[1], 0x30);
    EXPECT_EQ(bg[2], 0x80);
    EXPECT_EQ(bg[3], 0xFF);
    // The rounded corner leaves its very corner pixel empty; outside the button is empty.
    EXPECT_EQ(at(60, 40)[3], 0);
    EXPECT_EQ(at(10, 10)[3], 0);
    // The label inks near-white pixels inside the button's middle.
    int light = 0;
    // This window is centred on the button's centre, (160, 80). The background's red and green are
    // 0x10 and 0x30, far below 200, so just the label can count.
    for (int y = 50; y < 110; ++y)
        for (int x = 110; x < 210; ++x) light += at(x, y)[0] > 200 && at(x, y)[1] > 200;
    EXPECT_GT(light, 100);
    // None of it leaks outside the button.
    int outside = 0;
    // The limits lie about a pixel beyond the button's edges, leaving room for a soft edge.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if ((x < 59 || x > 261 || y < 39 || y > 121) && at(x, y)[3] != 0) outside++;
    EXPECT_EQ(outside, 0);

    // The context goes first, while the vector holding its memory is still alive.
    ov_ui_context_destroy(ctx);
    ov_ui_shutdown();
    ov_text_shutdown();
    ov_sprite_shutdown();
    ov_font_shutdown();
    ov_material_shutdown();
    ov_gfx_shutdown();
}

}  // namespace
