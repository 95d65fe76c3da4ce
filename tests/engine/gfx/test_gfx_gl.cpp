// The graphics layer on a real OpenGL 3.3 core context (Mesa llvmpipe under Xvfb).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "engine/core/app.h"
#include "engine/core/clock.h"
#include "engine/core/hash.h"
#include "engine/core/window.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gl_backend.h"
#include "engine/gfx/gl_loader.h"
#include "tests/engine/gfx/gfx_game_desc.h"
#include "tests/support/gl_test_context.h"
#include "tests/support/link_wait.h"

namespace {

// Positions are already in clip space, and location 0 is the one attribute that pos2_array()
// describes.
const char* k_vs_plain =
    "layout(location = 0) in vec2 a_pos;\n"
    "void main() { gl_Position = vec4(a_pos, 0.0, 1.0); }\n";
// The block holds one vec4, hence the 16 bytes that the tests pass to ov_gfx_set_uniform_block for
// slot 2. Its name matters: a block whose name the layer does not know stops the program, as the
// death tests show.
const char* k_fs_color =
    "layout(std140) uniform Draw { vec4 u_color; };\n"
    "out vec4 o_color;\n"
    "void main() { o_color = u_color; }\n";

::testing::Environment* const g_gl_env = ::testing::AddGlobalTestEnvironment(new TestGlContext("gfx test"));

// Starts the layer with the game's own description around each test and offers short builders for
// programs, buffers, vertex arrays, targets and passes. A typical test calls program(), asserts
// link(), creates its pipeline and target, draws one frame and checks the pixels it reads back.
class GfxGl : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_NE(g_test_gl_window, nullptr);
        // The game's description also fixes which slot a named uniform block gets; the reflection
        // test relies on that.
        ov_gfx_desc_t d = gfx_game_desc();
        ov_gfx_init(&d);
    }
    void TearDown() override { ov_gfx_shutdown(); }

    // Stage 0 is the vertex shader and 1 the fragment shader. The link may still be running when
    // this returns, so call link() before the program is used.
    ov_handle_t program(const char* vs_src, const char* fs_src, const char* name = "test") {
        ov_gfx_shader_desc_t vs = {0, vs_src, name}, fs = {1, fs_src, name};
        return ov_gfx_create_program(ov_gfx_create_shader(&vs), ov_gfx_create_shader(&fs), name);
    }
    // Runs empty frames until the link poll finds the program linked.
    bool link(ov_handle_t prog) {
        ov_test_wait_program(prog);
        return ov_gfx_program_ready(prog);
    }
    // index_type matters for index buffers only, and vertex buffers leave it at 0.
    ov_handle_t buffer(uint32_t type, const void* data, uint32_t size, uint8_t index_type = 0) {
        ov_gfx_buffer_desc_t b = {type, OV_GFX_USAGE_STATIC, data, size, index_type, "buf"};
        return ov_gfx_create_buffer(&b);
    }
    // Describes tightly packed vec2 floats: 8 bytes per vertex, with the attribute given as
    // location, type, component count, normalized flag and byte offset. An index buffer of 0
    // leaves the array for non-indexed draws.
    ov_handle_t pos2_array(ov_handle_t vb, ov_handle_t ib = 0) {
        ov_gfx_vertex_layout_desc_t l;
        memset(&l, 0, sizeof(l));
        l.count = 1;
        l.stride = 8;
        l.attrs[0] = {0, OV_GFX_ATTR_F32, 2, 0, 0};
        l.vertex_buffer = vb;
        l.index_buffer = ib;
        l.name = "pos2";
        return ov_gfx_create_vertex_array(&l);
    }
    // The target has no depth attachment. The texture behind it can be handed out through
    // color_out for callers that need more than the target.
    ov_handle_t color_target(uint16_t w, uint16_t h, ov_handle_t* color_out = nullptr) {
        ov_gfx_texture_desc_t t;
        memset(&t, 0, sizeof(t));
        t.width = w;
        t.height = h;
        t.format = OV_GFX_FMT_RGBA8;
        t.name = "color";
        ov_handle_t color = ov_gfx_create_texture(&t);
        if (color_out) *color_out = color;
        ov_gfx_render_target_desc_t rd = {color, 0, "target"};
        return ov_gfx_create_render_target(&rd);
    }
    // The load flags stay 0, so a pass made here clears colour and depth when it begins. Tests
    // that want to keep either one set load_color or load_depth afterwards.
    static ov_gfx_pass_desc_t pass_on(ov_handle_t rt, float r, float g, float b, float a) {
        ov_gfx_pass_desc_t p;
        memset(&p, 0, sizeof(p));
        p.render_target = rt;
        p.clear_color[0] = r;
        p.clear_color[1] = g;
        p.clear_color[2] = b;
        p.clear_color[3] = a;
        p.clear_depth = 1.0f;
        return p;
    }
    // Row y counts from the start of the buffer, so its meaning depends on the read:
    // ov_gfx_read_pixels puts the top row first, the asynchronous read the bottom one. The
    // tolerance of 1 covers values such as 0.5, which is 127.5 in 8 bits and may round either way.
    static void expect_pixel(const uint8_t* img, int w, int x, int y, int r, int g, int b, int a) {
        const uint8_t* p = img + ((size_t)y * w + x) * 4;
        EXPECT_NEAR(p[0], r, 1) << "at " << x << "," << y;
        EXPECT_NEAR(p[1], g, 1) << "at " << x << "," << y;
        EXPECT_NEAR(p[2], b, 1) << "at " << x << "," << y;
        EXPECT_NEAR(p[3], a, 1) << "at " << x << "," << y;
    }
};

using GfxGlDeath = GfxGl;

TEST_F(GfxGl, GameDescriptionInitialisesAndCapsAreRead) {
    const ov_gfx_caps_t* c = ov_gfx_caps();
    EXPECT_GE(c->max_texture_size, 2048u);
    EXPECT_GT(c->ubo_align, 0u);
    // Twelve blocks per stage and blocks of 16384 bytes are what GL 3.3 guarantees, so a smaller
    // number means the query went wrong, not that the driver is weak.
    EXPECT_GE(c->vs_ubo, 12u);
    EXPECT_GE(c->fs_ubo, 12u);
    EXPECT_GE(c->ubo_size, 16384u);
    EXPECT_GT(c->vary, 0u);
    EXPECT_EQ(c->float_rt, 1);
    EXPECT_EQ(c->float_linear, 1);
    // llvmpipe reports 4.5 core: BPTC and ETC2 follow from the version.
    EXPECT_EQ(c->bc7, 1);
    EXPECT_EQ(c->etc2, 1);
    EXPECT_STRNE(ov_engine_gpu_info()->renderer, "");
    EXPECT_STRNE(ov_gl_version_text(), "");
    // The version text has to stay on a single line.
    EXPECT_EQ(strchr(ov_gl_version_text(), '\n'), nullptr);
    EXPECT_EQ(g_ov_gfx_context_lost, 0);
    // The buffers behind the three frame arenas must exist straight after initialisation, before
    // the first frame begins.
    for (int i = 0; i < 3; i++) EXPECT_NE(g_ov_gfx_frame_arenas[i].buffer, 0u);
}

// Checks what the layer learns from a linked program: which texture slots its samplers take, which
// of them compare depth, and how large each uniform block is.
TEST_F(GfxGl, ReflectionBindsSamplerArraysAndGameBlocks) {
    ov_handle_t prog = program(
        "layout(location = 0) in vec2 a_pos;\n"
        "layout(std140) uniform Scene { mat4 u_view; vec4 u_tint; };\n"
        "out vec2 v_uv;\n"
        "void main() { v_uv = a_pos; gl_Position = u_view * vec4(a_pos, 0.0, 1.0) + u_tint; }\n",
        "uniform sampler2D u_layers[3];\n"
        "uniform sampler2DShadow u_shadow;\n"
        "in vec2 v_uv;\n"
        "out vec4 o_color;\n"
        "void main() { o_color = texture(u_layers[0], v_uv) + texture(u_layers[1], v_uv) +\n"
        "  texture(u_layers[2], v_uv) + vec4(texture(u_shadow, vec3(v_uv, 0.5))); }\n",
        "reflect");
    ASSERT_TRUE(link(prog));
    // The low 16 bits of a handle are the index of the program, which is what the ov_gl_program
    // functions expect.
    const uint32_t slot = prog & 0xFFFF;
    // Three array elements and the shadow sampler take four slots, so the low four bits are set.
    EXPECT_EQ(ov_gl_program_sampler_mask(slot), 0xFu);
    const char* names[3] = {"u_layers[0]", "u_layers[1]", "u_layers[2]"};
    for (uint8_t i = 0; i < 3; i++) {
        ov_gl_sampler_slot_t s = {};
        ASSERT_TRUE(ov_gl_program_find_sampler(slot, ov_hash32(names[i]), &s)) << names[i];
        EXPECT_EQ(s.kind, 0);
    }
    ov_gl_sampler_slot_t sh = {};
    ASSERT_TRUE(ov_gl_program_find_sampler(slot, ov_hash32("u_shadow"), &sh));
    EXPECT_EQ(sh.kind, 1);
    // Array elements are registered one by one under their indexed names; the bare array name
    // finds nothing.
    EXPECT_FALSE(ov_gl_program_find_sampler(slot, ov_hash32("u_layers"), &sh));
    const uint32_t* blocks = ov_gl_program_block_sizes(slot);
    EXPECT_EQ(blocks[3], 80u);  // "Scene" sits at slot 3 with the game's description
    // Slots whose block the program does not declare report size 0. The 80 bytes above are a mat4
    // of 64 and a vec4 of 16.
    EXPECT_EQ(blocks[0] + blocks[1] + blocks[2], 0u);
}

// Draws one triangle and reads it back in both ways, which pins down the row order and channel
// order of each read.
TEST_F(GfxGl, TriangleDrawsIntoAnRgba8Target) {
    ov_handle_t prog = program(k_vs_plain, k_fs_color, "triangle");
    ASSERT_TRUE(link(prog));
    // The corners are lower left, lower right and upper left of clip space, so the long edge runs
    // along x + y = 0.
    const float tri[6] = {-1, -1, 1, -1, -1, 1};
    ov_handle_t va = pos2_array(buffer(OV_GFX_BUFFER_VERTEX, tri, sizeof(tri)));
    ov_gfx_pipeline_desc_t pd;
    memset(&pd, 0, sizeof(pd));
    pd.program = prog;
    ov_handle_t pipe = ov_gfx_create_pipeline(&pd);
    const int W = 32, H = 16;
    ov_handle_t rt = color_target(W, H);

    ov_gfx_begin_frame();
    ov_gfx_pass_desc_t pass = pass_on(rt, 0.0f, 0.0f, 1.0f, 1.0f);
    ov_gfx_begin_pass(&pass);
    bind_pipeline(pipe);
    ov_gfx_bind_vertex_array(va);
    const float color[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    ov_gfx_set_uniform_block(2, color, 16);
    ov_gfx_draw(0, 3);
    ov_gfx_end_pass();
    ov_gfx_end_frame();

    std::vector<uint8_t> img(W * H * 4);
    ASSERT_TRUE(ov_gfx_read_pixels(rt, 0, 0, W, H, img.data(), (uint32_t)img.size()));
    const char* bin = getenv("OV_BINARY_DIR");
    // The picture is written for people to look at, into the working directory if the variable is
    // not set. No check depends on it.
    std::string path = std::string(bin ? bin : ".") + "/gfx_triangle.png";
    stbi_write_png(path.c_str(), W, H, 4, img.data(), W * 4);
    // The triangle covers the lower left half; the first row read is the top one.
    expect_pixel(img.data(), W, 2, H - 2, 255, 128, 0, 255);
    expect_pixel(img.data(), W, W - 2, 1, 0, 0, 255, 255);
    // This pixel lies just past the long edge: its centre is at x = 0.906, y = -0.8125, and the
    // sum of 0.094 is above 0, so the clear colour must show.
    expect_pixel(img.data(), W, W - 2, H - 2, 0, 0, 255, 255);

    // The asynchronous read lands BGRA rows bottom-up in a persistently mapped buffer.
    ov_gfx_buffer_desc_t rd = {OV_GFX_BUFFER_READBACK, OV_GFX_USAGE_STREAM, nullptr, (uint32_t)(W * H * 4), 0, "rb"};
    ov_handle_t rb = ov_gfx_create_buffer(&rd);
    ASSERT_TRUE(ov_gfx_read_pixels_async(rt, 0, 0, W, H, rb));
    const uint8_t* bgra = ov_gfx_readback_wait(rb);
    ASSERT_NE(bgra, nullptr);
    // Row 1 from the bottom is the same pixel as row H - 2 from the top. Orange arrives with blue
    // first, as 0, 128, 255.
    expect_pixel(bgra, W, 2, 1, 0, 128, 255, 255);
    expect_pixel(bgra, W, W - 2, H - 2, 255, 0, 0, 255);
}

// Level `level` of a GL texture as RGBA bytes, read through a framebuffer of its own.
static std::vector<uint8_t> read_level(GLuint texture, int level, int w, int h) {
    GLuint fb = 0;
    g_ov_gl.GenFramebuffers(1, &fb);
    // This works straight on the GL table, outside the layer's own calls, and leaves framebuffer 0
    // bound.
    g_ov_gl.BindFramebuffer(GL_FRAMEBUFFER, fb);
    // Attaching a single level makes ReadPixels return exactly that level, without any filtering.
    g_ov_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, level);
    std::vector<uint8_t> px((size_t)w * h * 4, 0);
    EXPECT_EQ(g_ov_gl.CheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE) << "level " << level;
    // RGBA rows are always a multiple of 4 bytes, so this alignment adds no padding even at a
    // width of 1.
    g_ov_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    g_ov_gl.ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    g_ov_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    g_ov_gl.DeleteFramebuffers(1, &fb);
    return px;
}

// The layer builds the mip levels of 8-bit textures itself; each level matches what the driver's
// glGenerateMipmap makes of the same picture within two steps (each level is made from the one
// above, rounded, and the driver rounds its own way). RGB8 brings levels whose rows are no
// multiple of 4 bytes (2 x 1 is 6 bytes); sRGB levels are averaged in linear light.
TEST_F(GfxGl, BuiltMipLevelsMatchTheDriversOwn) {
    const int W = 16, H = 8;
    struct {
        uint32_t format;
        GLenum internal, pixel_format;
        int texel;
    } cases[] = {{OV_GFX_FMT_RGBA8, GL_RGBA8, GL_RGBA, 4},
                 {OV_GFX_FMT_RGB8, GL_RGB8, GL_RGB, 3},
                 {OV_GFX_FMT_SRGB8_A8, GL_SRGB8_ALPHA8, GL_RGBA, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        std::vector<uint8_t> pixels((size_t)W * H * c.texel);
        // A fixed seed gives the same noise on every run and for each format. The top byte of the
        // state is used because the low bits of such a generator repeat quickly.
        uint32_t seed = 12345u;
        for (uint8_t& b : pixels) b = (uint8_t)((seed = seed * 1664525u + 1013904223u) >> 24);
        ov_gfx_texture_desc_t t;
        memset(&t, 0, sizeof(t));
        t.width = W;
        t.height = H;
        t.format = c.format;
        t.data = pixels.data();
        t.gen_mips = 1;
        t.min_filter = 5;
        t.mag_filter = 1;
        t.name = "built mips";
        ov_handle_t ours = ov_gfx_create_texture(&t);
        ASSERT_NE(ours, 0u);
        // The levels are 16x8, 8x4, 4x2, 2x1 and 1x1.
        EXPECT_EQ(ov_gfx_texture_mip_count(ours), 5u);
        GLint ours_gl = 0;  // a new texture stays bound on the upload unit
        g_ov_gl.ActiveTexture(GL_TEXTURE8);
        g_ov_gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &ours_gl);
        GLuint driver = 0;
        // The reference texture gets the same pixels, but its smaller levels come from the driver.
        // It is bound on the same unit, so the name of the layer's texture has to be read before
        // this point.
        g_ov_gl.GenTextures(1, &driver);
        g_ov_gl.BindTexture(GL_TEXTURE_2D, driver);
        // The RGB8 rows are packed without padding. The usual alignment of 4 is put back after the
        // upload so that later uploads find it unchanged.
        g_ov_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
        g_ov_gl.TexImage2D(GL_TEXTURE_2D, 0, (GLint)c.internal, W, H, 0, c.pixel_format, GL_UNSIGNED_BYTE,
                           pixels.data());
        g_ov_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
        g_ov_gl.GenerateMipmap(GL_TEXTURE_2D);
        for (int level = 1; level <= 4; level++) {
            // The height runs out before the width: at level 4, 8 >> 4 is 0, and the level is
            // still one texel high.
            const int w = W >> level, h = H >> level > 0 ? H >> level : 1;
            std::vector<uint8_t> a = read_level((GLuint)ours_gl, level, w, h);
            std::vector<uint8_t> b = read_level(driver, level, w, h);
            int worst = 0;
            // The bytes are promoted to int before the subtraction, so a negative difference does
            // not wrap.
            for (size_t i = 0; i < a.size(); i++) worst = std::max(worst, std::abs(a[i] - b[i]));
            EXPECT_LE(worst, 2) << "level " << level;
        }
        g_ov_gl.DeleteTextures(1, &driver);
        destroy_texture(ours);
    }
}

// A shadow map style target has no colour attachment at all, and it must still be complete and
// usable in a pass.
TEST_F(GfxGl, DepthOnlyTargetIsComplete) {
    ov_gfx_texture_desc_t t;
    memset(&t, 0, sizeof(t));
    t.width = 64;
    t.height = 64;
    t.format = OV_GFX_FMT_DEPTH24;
    t.name = "shadow";
    ov_handle_t depth = ov_gfx_create_texture(&t);
    ov_gfx_render_target_desc_t rd = {0, depth, "shadow"};
    ov_handle_t rt = ov_gfx_create_render_target(&rd);
    ASSERT_TRUE(ov_gfx_render_target_valid(rt));
    ov_gfx_begin_frame();
    ov_gfx_pass_desc_t p = pass_on(rt, 0, 0, 0, 0);
    // There is no colour to clear, so the pass is told to keep it; only the depth clear remains.
    p.load_color = 1;
    ov_gfx_begin_pass(&p);
    ov_gfx_end_pass();
    ov_gfx_end_frame();
    // GL holds an error until it is read, so this catches one raised by any of the calls above.
    EXPECT_EQ(g_ov_gl.GetError(), (GLenum)GL_NO_ERROR);
}

// Two copies of one small quad take their offset and colour from memory written during the frame,
// which proves that the arena's buffer and offset reach the instance attributes.
TEST_F(GfxGl, InstancedIndexedDrawsReadInstanceDataFromTheFrameArena) {
    ov_handle_t prog = program(
        "layout(location = 0) in vec2 a_pos;\n"
        "layout(location = 4) in vec2 i_offset;\n"
        "layout(location = 5) in vec4 i_color;\n"
        "out vec4 v_color;\n"
        "void main() { v_color = i_color; gl_Position = vec4(a_pos + i_offset, 0.0, 1.0); }\n",
        "uniform sampler2D u_texture;\n"
        "in vec4 v_color;\n"
        "out vec4 o_color;\n"
        "void main() { o_color = v_color * texture(u_texture, vec2(0.5)); }\n",
        "instanced");
    ASSERT_TRUE(link(prog));
    const float quad[8] = {-0.25f, -0.25f, 0.25f, -0.25f, 0.25f, 0.25f, -0.25f, 0.25f};
    const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
    ov_handle_t vb = buffer(OV_GFX_BUFFER_VERTEX, quad, sizeof(quad));
    ov_handle_t ib = buffer(OV_GFX_BUFFER_INDEX, idx, sizeof(idx), OV_GFX_INDEX_16);
    ov_handle_t va = pos2_array(vb, ib);
    ov_gfx_vertex_layout_desc_t il;
    memset(&il, 0, sizeof(il));
    il.count = 2;
    // Stride and offsets mirror inst_t below: two floats in bytes 0 to 7, four colour bytes in 8
    // to 11. Change them together.
    il.stride = 12;
    il.attrs[0] = {4, OV_GFX_ATTR_F32, 2, 0, 0};
    il.attrs[1] = {5, OV_GFX_ATTR_U8, 4, 1, 8};
    uint32_t layout = ov_gfx_create_vertex_layout(&il);
    // Sampling white leaves the instance colour unchanged while still requiring a texture to be
    // bound.
    const uint8_t white[4] = {255, 255, 255, 255};
    ov_gfx_texture_desc_t td;
    memset(&td, 0, sizeof(td));
    td.width = 1;
    td.height = 1;
    td.format = OV_GFX_FMT_RGBA8;
    td.data = white;
    ov_handle_t tex = ov_gfx_create_texture(&td);
    ov_gfx_pipeline_desc_t pd;
    memset(&pd, 0, sizeof(pd));
    pd.program = prog;
    ov_handle_t pipe = ov_gfx_create_pipeline(&pd);
    const int W = 32, H = 32;
    ov_handle_t rt = color_target(W, H);

    ov_gfx_begin_frame();
    struct inst_t {
        float x, y;
        uint8_t rgba[4];
    };
    uint32_t off = 0;
    // The arena returns memory to write to and, through off, the position of that memory in the
    // arena's buffer. Both belong to the current frame, so the allocation comes after
    // ov_gfx_begin_frame.
    inst_t* inst = (inst_t*)ov_gfx_frame_alloc(2, 2 * sizeof(inst_t), 4, &off);
    inst[0] = {-0.5f, 0.0f, {255, 0, 0, 255}};
    inst[1] = {0.5f, 0.0f, {0, 255, 0, 255}};
    ov_gfx_pass_desc_t pass = pass_on(rt, 0, 0, 0, 1);
    ov_gfx_begin_pass(&pass);
    bind_pipeline(pipe);
    ov_gfx_texture_binding_t tb = {ov_hash32("u_texture"), tex, 0};
    // The binding refers to the sampler by the hash of its name, so it follows bind_pipeline,
    // which selects the program.
    apply_texture_bindings(&tb, 1);
    ov_gfx_bind_vertex_array_instanced(va, layout, g_ov_gfx_frame_arenas[2].buffer, off);
    // Six indices over four vertices, drawn twice.
    ov_gfx_draw_indexed_instanced(0, 6, 4, 2);
    ov_gfx_end_pass();
    ov_gfx_end_frame();

    std::vector<uint8_t> img(W * H * 4);
    ASSERT_TRUE(ov_gfx_read_pixels(rt, 0, 0, W, H, img.data(), (uint32_t)img.size()));
    // The offset of -0.5 centres the first quad on column 8, covering columns 4 to 11; the second
    // covers 20 to 27. Both lie in rows 12 to 19, so the last two checks, at (16,16) and (8,2),
    // must find the background.
    expect_pixel(img.data(), W, W / 4, H / 2, 255, 0, 0, 255);
    expect_pixel(img.data(), W, 3 * W / 4, H / 2, 0, 255, 0, 255);
    expect_pixel(img.data(), W, W / 2, H / 2, 0, 0, 0, 255);
    expect_pixel(img.data(), W, W / 4, 2, 0, 0, 0, 255);
}

// Counting shims wrapped around our GL table: redundant binds must not reach GL.
std::map<std::string, int> g_counts;
// Defines a pointer for the real function and a shim of the same signature that counts the call
// under the function's name and passes it on. Drawing therefore works as before while calls are
// counted.
#define OV_COUNTED(upper, Name, params, args)                \
    PFNGL##upper##PROC real_##Name;                          \
    void APIENTRY count_##Name params {                      \
        g_counts[#Name]++;                                   \
        real_##Name args;                                    \
    }
OV_COUNTED(USEPROGRAM, UseProgram, (GLuint p), (p))
OV_COUNTED(BINDVERTEXARRAY, BindVertexArray, (GLuint v), (v))
OV_COUNTED(BINDTEXTURE, BindTexture, (GLenum t, GLuint x), (t, x))
OV_COUNTED(BINDSAMPLER, BindSampler, (GLuint u, GLuint s), (u, s))
OV_COUNTED(BINDBUFFERRANGE, BindBufferRange, (GLenum t, GLuint i, GLuint b, GLintptr o, GLsizeiptr s), (t, i, b, o, s))
OV_COUNTED(VIEWPORT, Viewport, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))
OV_COUNTED(CLEARCOLOR, ClearColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a))
OV_COUNTED(BLENDFUNCSEPARATE, BlendFuncSeparate, (GLenum a, GLenum b, GLenum c, GLenum d), (a, b, c, d))
OV_COUNTED(BLENDCOLOR, BlendColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a))
OV_COUNTED(DEPTHMASK, DepthMask, (GLboolean f), (f))
OV_COUNTED(ENABLE, Enable, (GLenum c), (c))
OV_COUNTED(DRAWARRAYS, DrawArrays, (GLenum m, GLint f, GLsizei n), (m, f, n))
OV_COUNTED(CLEAR, Clear, (GLbitfield b), (b))
OV_COUNTED(DELETESHADER, DeleteShader, (GLuint s), (s))

void install_counters() {
// Saves the current table entry and puts the shim in its place. The table must hold the driver's
// functions at that moment: wrapping an entry twice would make the shim its own target and recurse
// without end.
#define OV_WRAP(Name)                  \
    real_##Name = g_ov_gl.Name;        \
    g_ov_gl.Name = count_##Name;
    OV_WRAP(UseProgram)
    OV_WRAP(BindVertexArray)
    OV_WRAP(BindTexture)
    OV_WRAP(BindSampler)
    OV_WRAP(BindBufferRange)
    OV_WRAP(Viewport)
    OV_WRAP(ClearColor)
    OV_WRAP(BlendFuncSeparate)
    OV_WRAP(BlendColor)
    OV_WRAP(DepthMask)
    OV_WRAP(Enable)
    OV_WRAP(DrawArrays)
    OV_WRAP(Clear)
    OV_WRAP(DeleteShader)
#undef OV_WRAP
}

// Repeats work that GL already has in effect and counts what still gets through, first for
// identical frames, then for a change of depth state alone, then for depth clears.
TEST_F(GfxGl, RedundantBindsIssueNoGlCalls) {
    ov_handle_t prog = program(
        "layout(location = 0) in vec2 a_pos;\n"
        "void main() { gl_Position = vec4(a_pos, 0.0, 1.0); }\n",
        "layout(std140) uniform Draw { vec4 u_color; };\n"
        "uniform sampler2D u_texture;\n"
        "out vec4 o_color;\n"
        "void main() { o_color = u_color * texture(u_texture, vec2(0.5)); }\n",
        "counted");
    ASSERT_TRUE(link(prog));
    const float tri[6] = {-1, -1, 1, -1, -1, 1};
    ov_handle_t va = pos2_array(buffer(OV_GFX_BUFFER_VERTEX, tri, sizeof(tri)));
    const uint8_t white[4] = {255, 255, 255, 255};
    ov_gfx_texture_desc_t td;
    memset(&td, 0, sizeof(td));
    td.width = 1;
    td.height = 1;
    td.format = OV_GFX_FMT_RGBA8;
    td.data = white;
    ov_handle_t tex = ov_gfx_create_texture(&td);
    // Two pipelines differing only in depth state; blending stays off in both.
    ov_gfx_pipeline_desc_t a;
    memset(&a, 0, sizeof(a));
    a.program = prog;
    ov_gfx_pipeline_desc_t b = a;
    b.depth_test = 1;
    // The blend colour differs, but with blending off it has no effect, so switching pipelines
    // must not send it.
    b.blend_color[1] = 0.25f;
    ov_handle_t pa = ov_gfx_create_pipeline(&a), pb = ov_gfx_create_pipeline(&b);
    ov_handle_t rt = color_target(16, 16);
    const float color[4] = {1, 1, 1, 1};
    ov_gfx_texture_binding_t tb = {ov_hash32("u_texture"), tex, 0};

    // The two passes are identical, so repeats are tested within a frame as well as from one frame
    // to the next.
    auto frame = [&] {
        ov_gfx_begin_frame();
        for (int pass = 0; pass < 2; pass++) {
            ov_gfx_pass_desc_t p = pass_on(rt, 0.1f, 0.2f, 0.3f, 1.0f);
            p.load_depth = 1;  // a depth clear would open the depth mask for the pass
            ov_gfx_begin_pass(&p);
            bind_pipeline(pa);
            apply_texture_bindings(&tb, 1);
            ov_gfx_bind_vertex_array(va);
            ov_gfx_set_uniform_block(2, color, 16);
            ov_gfx_draw(0, 3);
            ov_gfx_end_pass();
        }
        ov_gfx_end_frame();
    };
    frame();  // warms the cache
    // The shims go in after the first frame, so the calls that set up the state are not counted.
    install_counters();
    g_counts.clear();
    frame();
    // Two counted draws show that the shims are in place; otherwise the zeros below would prove
    // nothing.
    EXPECT_EQ(g_counts["DrawArrays"], 2);
    for (const char* name : {"UseProgram", "BindVertexArray", "BindTexture", "BindSampler", "BindBufferRange",
                             "Viewport", "ClearColor", "BlendFuncSeparate", "BlendColor", "DepthMask", "Enable"})
        EXPECT_EQ(g_counts[name], 0) << name;

    // Alternating depth state changes depth calls only, never blend state.
    g_counts.clear();
    ov_gfx_begin_frame();
    ov_gfx_pass_desc_t p = pass_on(rt, 0.1f, 0.2f, 0.3f, 1.0f);
    ov_gfx_begin_pass(&p);
    ov_gfx_set_uniform_block(2, color, 16);
    ov_gfx_bind_vertex_array(va);
    for (int i = 0; i < 4; i++) {
        // The order is pa, pb, pa, pb, so the depth test is switched on twice, at i = 1 and i = 3.
        // Switching it off goes through Disable, which is not counted.
        bind_pipeline(i % 2 ? pb : pa);
        apply_texture_bindings(&tb, 1);
        ov_gfx_draw(0, 3);
    }
    ov_gfx_end_pass();
    ov_gfx_end_frame();
    EXPECT_EQ(g_counts["Enable"], 2);
    EXPECT_EQ(g_counts["BlendFuncSeparate"] + g_counts["BlendColor"], 0);
    EXPECT_EQ(g_counts["UseProgram"], 0);

    // Keeping depth leaves the (closed) depth mask alone; a depth clear opens it just for the clear.
    g_counts.clear();
    ov_gfx_begin_frame();
    p = pass_on(rt, 0.1f, 0.2f, 0.3f, 1.0f);
    p.load_depth = 1;
    ov_gfx_begin_pass(&p);
    bind_pipeline(pa);
    // The two flags at the end leave colour alone and clear depth.
    ov_gfx_clear_desc_t clear = {{0, 0, 0, 0}, 1.0f, 0, 1};
    ov_gfx_clear(&clear);
    ov_gfx_end_pass();
    ov_gfx_end_frame();
    // One clear comes from the start of the pass, for colour, and one from ov_gfx_clear, for
    // depth. The two mask calls open the mask for the latter and close it again.
    EXPECT_EQ(g_counts["Clear"], 2);
    EXPECT_EQ(g_counts["DepthMask"], 2);
}

// Destroying a shader while its program is still linking must only put the deletion off: GL sees
// it once the link is done.
TEST_F(GfxGl, ShadersDestroyedDuringTheLinkAreDeletedAfterIt) {
    // The shims are installed before the shaders exist, so every deletion is counted.
    install_counters();
    g_counts.clear();
    ov_gfx_shader_desc_t vs = {0, k_vs_plain, "vs"}, fs = {1, k_fs_color, "fs"};
    ov_handle_t v = ov_gfx_create_shader(&vs), f = ov_gfx_create_shader(&fs);
    ov_handle_t prog = ov_gfx_create_program(v, f, "deferred");
    destroy_shader(v);
    destroy_shader(f);
    EXPECT_EQ(g_counts["DeleteShader"], 0);
    ASSERT_TRUE(link(prog));
    EXPECT_EQ(g_counts["DeleteShader"], 2);
}

// Follows the real GL vertex array state while instance layouts change, index buffers are created
// and an instance buffer is destroyed.
TEST_F(GfxGl, InstanceLayoutsSwitchCleanlyAndIndexBuffersStayPut) {
    // The attribute state is asked from GL itself, so the checks do not rely on what the layer
    // believes is set.
    auto get_attrib = (PFNGLGETVERTEXATTRIBIVPROC)glfwGetProcAddress("glGetVertexAttribiv");
    ASSERT_NE(get_attrib, nullptr);
    const float quad[8] = {0};
    const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
    ov_handle_t ib = buffer(OV_GFX_BUFFER_INDEX, idx, sizeof(idx), OV_GFX_INDEX_16);
    ov_handle_t va = pos2_array(buffer(OV_GFX_BUFFER_VERTEX, quad, sizeof(quad)), ib);
    ov_gfx_vertex_layout_desc_t two, one;
    memset(&two, 0, sizeof(two));
    two.count = 2;
    two.stride = 12;
    two.attrs[0] = {4, OV_GFX_ATTR_F32, 2, 0, 0};
    two.attrs[1] = {5, OV_GFX_ATTR_U8, 4, 1, 8};
    // Shares the first attribute and drops the second, so a switch from two to one has to turn
    // location 5 off.
    one = two;
    one.count = 1;
    one.stride = 8;
    const uint32_t lay_two = ov_gfx_create_vertex_layout(&two), lay_one = ov_gfx_create_vertex_layout(&one);
    ov_gfx_buffer_desc_t bd = {OV_GFX_BUFFER_VERTEX, OV_GFX_USAGE_DYNAMIC, nullptr, 256, 0, "inst"};
    ov_handle_t inst = ov_gfx_create_buffer(&bd);
    // Binds without drawing, since only the resulting state is of interest. Render target 0 needs
    // no texture.
    auto bind_frame = [&](uint32_t layout, ov_handle_t buf) {
        ov_gfx_begin_frame();
        ov_gfx_pass_desc_t p = pass_on(0, 0, 0, 0, 1);
        ov_gfx_begin_pass(&p);
        ov_gfx_bind_vertex_array_instanced(va, layout, buf, 0);
        ov_gfx_end_pass();
        ov_gfx_end_frame();
    };
    GLint vao = 0;
    // Attribute queries answer for the vertex array bound at that moment, so the lambda also
    // checks that it is still the expected one. vao has to be read after the first bind_frame,
    // before this is used.
    auto enabled = [&](GLuint loc) {
        GLint current = 0, on = -1;
        g_ov_gl.GetIntegerv(GL_VERTEX_ARRAY_BINDING, &current);
        get_attrib(loc, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &on);
        EXPECT_EQ(current, vao);
        return on;
    };
    bind_frame(lay_two, inst);
    g_ov_gl.GetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    ASSERT_NE(vao, 0);
    EXPECT_EQ(enabled(4), 1);
    EXPECT_EQ(enabled(5), 1);
    bind_frame(lay_one, inst);
    EXPECT_EQ(enabled(4), 1);
    // Left on, location 5 would still fetch with the buffer and stride of the previous layout.
    EXPECT_EQ(enabled(5), 0);

    // A new index buffer goes through the upload vertex array: the bound one keeps its own.
    GLint element_before = 0, element_after = 0;
    g_ov_gl.GetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &element_before);
    // The element buffer binding is part of the vertex array, so uploading with this array bound
    // would silently replace the indices of its later draws.
    buffer(OV_GFX_BUFFER_INDEX, idx, sizeof(idx), OV_GFX_INDEX_16);
    g_ov_gl.GetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &element_after);
    EXPECT_NE(element_before, 0);
    EXPECT_EQ(element_after, element_before);

    // Deleting the instance buffer takes the layout off; the next instanced bind puts it back.
    destroy_buffer(inst);
    EXPECT_EQ(enabled(4), 0);
    // The layout is the same as before but the buffer is new, so the layer must set the attributes
    // again and not take the matching layout as proof that they are in place.
    bind_frame(lay_one, ov_gfx_create_buffer(&bd));
    EXPECT_EQ(enabled(4), 1);
}

// Each death test re-runs itself in a fresh process with its own context.
TEST_F(GfxGlDeath, ReflectionRulesStop) {
    // A plain fork would share the parent's GL context and lack its driver threads; this style
    // starts the binary anew instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each case pairs a fragment shader that breaks one rule with the text expected on the way
    // out, which gtest treats as a regular expression. The shaders really use their uniforms,
    // because a compiler may drop unused ones and reflection would then never see them. The 0x1406
    // in the first text is GL_FLOAT.
    struct case_t {
        const char* what;
        const char* fs;
        const char* text;
    } cases[] = {
        {"standalone float", "uniform float u_alpha;\nout vec4 o;\nvoid main() { o = vec4(u_alpha); }\n",
         "uniforms: standalone non-sampler uniform: u_alpha=0x1406"},
        {"nine samplers", "uniform sampler2D u_s[9];\nout vec4 o;\nvoid main() { vec2 t = vec2(0.5);\n"
         "  o = texture(u_s[0], t) + texture(u_s[1], t) + texture(u_s[2], t) + texture(u_s[3], t) +\n"
         "      texture(u_s[4], t) + texture(u_s[5], t) + texture(u_s[6], t) + texture(u_s[7], t) +\n"
         "      texture(u_s[8], t); }\n",
         "more samplers than OV_GFX_MAX_TEXTURE_SLOTS"},
        {"unknown block", "layout(std140) uniform Weather { vec4 u_rain; };\nout vec4 o;\nvoid main() { o = u_rain; }\n",
         "block neither reserved nor in game_blocks: Weather=0x10"},
        {"signed sampler", "uniform isampler2D u_ids;\nout vec4 o;\nvoid main() { o = vec4(texture(u_ids, vec2(0.5))); }\n",
         "signed integer sampler"},
        {"vec3 member", "layout(std140) uniform Draw { vec3 u_dir; };\nout vec4 o;\nvoid main() { o = vec4(u_dir, 1.0); }\n",
         "block member not vec4/ivec4/uvec4/mat4"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        // The program is created and linked only in the child process, so the parent survives each
        // stop and goes on to the next case.
        EXPECT_DEATH(link(program(k_vs_plain, c.fs, "bad")), c.text);
    }
}

TEST_F(GfxGlDeath, LinkFailurePrintsTheInfoLogs) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern fixes the order of the output: the fragment log naming the bad identifier, then
    // the result of each stage, then the final message. The parts between may span lines.
    // vs_compile=1 with fs_compile=0 shows that the right stage gets the blame.
    EXPECT_DEATH(link(program(k_vs_plain, "out vec4 o;\nvoid main() { o = undeclared_thing; }\n", "broken")),
                 "fragment shader:(.|\n)*undeclared_thing(.|\n)*program link stages: vs_compile=1 fs_compile=0(.|\n)*"
                 "link: link failed");
}

}  // namespace
