// Pack assets and the blur on a real OpenGL 3.3 core context (Mesa llvmpipe under Xvfb).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/hash.h"
#include "engine/core/window.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gfx_assets.h"
#include "engine/gfx/material.h"
#include "engine/gfx/postfx.h"
#include "engine/resource/resource.h"
#include "tests/engine/gfx/gfx_game_desc.h"
#include "tests/support/gl_test_context.h"
#include "tests/support/link_wait.h"
#include "tools/pack/asset_writer.h"
#include "tools/pack/pack_writer.h"

namespace {

::testing::Environment* const g_gl_env = ::testing::AddGlobalTestEnvironment(new TestGlContext("asset test"));

// Each test gets a graphics layer of its own: SetUp starts it on the window that the global
// environment opened, and TearDown shuts it down again. The helpers return plain handles and keep
// nothing, so a test has to release whatever must go before the layer does.
class AssetsGl : public ::testing::Test {
   protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test draws without a window.
        ASSERT_NE(g_test_gl_window, nullptr);
        ov_gfx_desc_t d;
        memset(&d, 0, sizeof(d));
        d.max_shaders = 16;
        d.max_programs = 16;
        d.max_pipelines = 16;
        d.max_buffers = 64;
        d.max_textures = 32;
        d.max_meshes = 8;
        d.max_vertex_arrays = 64;
        d.max_render_targets = 8;
        d.stream_bytes = 16384;
        d.frame_capacity[0] = 4096;
        d.frame_capacity[1] = 16384;
        d.frame_capacity[2] = 4096;
        ov_gfx_init(&d);
    }
    void TearDown() override { ov_gfx_shutdown(); }
    // Waits for the link first, then reports whether the program is usable, so a test can assert
    // on the result before it builds a pipeline.
    bool link(ov_handle_t prog) {
        ov_test_wait_program(prog);
        return ov_gfx_program_ready(prog);
    }
    // Null data asks for storage without initial pixels, which is how target() uses it. Fields not
    // set here stay zero through the memset, the filters among them.
    ov_handle_t texture(uint16_t w, uint16_t h, const void* data) {
        ov_gfx_texture_desc_t t;
        memset(&t, 0, sizeof(t));
        t.width = w;
        t.height = h;
        t.format = OV_GFX_FMT_RGBA8;
        t.data = data;
        return ov_gfx_create_texture(&t);
    }
    ov_handle_t target(uint16_t w, uint16_t h) {
        ov_gfx_render_target_desc_t rd = {texture(w, h, nullptr), 0, "target"};
        return ov_gfx_create_render_target(&rd);
    }
};

// Locations 0 and 3 have to agree with the last field of each stream in the mesh description
// below, or the grid would feed the wrong inputs.
const char* k_vs =
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 3) in vec2 a_uv;\n"
    "out vec2 v_uv;\n"
    "void main() { v_uv = a_uv; gl_Position = vec4(a_pos, 0.0, 1.0); }\n";
const char* k_fs =
    "uniform sampler2D u_texture;\n"
    "in vec2 v_uv;\n"
    "out vec4 o_color;\n"
    "void main() { o_color = texture(u_texture, v_uv); }\n";

// Two texels per texture row: red and green form row 0, blue and white form row 1.
const uint8_t k_quadrants[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};

// Takes the whole asset path in memory: build the texture, mesh and shaders, pack them, mount and
// parse the pack, request the assets, activate them, then draw through a material and compare
// pixels.
TEST_F(AssetsGl, PackTextureAndMeshDrawThroughAMaterial) {
    ASSERT_EQ(ov_res_init(nullptr), 0);
    gfx_register_asset_handlers();
    ov_material_pool_desc_t mp = {4};
    ov_material_init(&mp);

    // A 2 x 2 texture of four colours, nearest filtering.
    ov_ttex_desc_t td = {1, 2, 2, 1, 0, 0, 0, 0, 0};
    std::vector<uint8_t> ttex;
    ASSERT_TRUE(ov_ttex_build(td, k_quadrants, sizeof(k_quadrants), &ttex, nullptr));
    // A grid covering clip space, stored per stream with compressed 16-bit indices:
    // float32 x 2 position at 0, uint16 x 2 normalized uv at 3.
    const uint32_t cells = 8, row = cells + 1;
    ov_mesh_build_desc_t md{};
    md.streams = {{5, 2, 0, 0}, {2, 2, 1, 3}};
    md.vertex_count = row * row;
    for (uint32_t y = 0; y < row; y++)
        for (uint32_t x = 0; x < row; x++) {
            // Maps grid columns 0, 4 and 8 to -1, 0 and 1, so the outer vertices lie exactly on
            // the clip space border.
            float p[2] = {-1.0f + 2.0f * x / cells, -1.0f + 2.0f * y / cells};
            // The product peaks at 65535 * 8 = 524280, well inside 32 bits. Column 8 gives 65535,
            // which normalizes to 1.0; column 4 truncates to 32767, a hair below 0.5, too little
            // to move a pixel centre into another texel.
            uint16_t uv[2] = {(uint16_t)(65535u * x / cells), (uint16_t)(65535u * y / cells)};
            const uint8_t* pb = (const uint8_t*)p;
            const uint8_t* ub = (const uint8_t*)uv;
            // The builder's input is interleaved, 8 bytes of position and then 4 of uv, although
            // the asset itself is stored per stream.
            md.vertices.insert(md.vertices.end(), pb, pb + 8);
            md.vertices.insert(md.vertices.end(), ub, ub + 4);
        }
    for (uint32_t y = 0; y < cells; y++)
        for (uint32_t x = 0; x < cells; x++) {
            // Both triangles run counter-clockwise. Cell 0 has a = 0, b = 1, c = 9, d = 10 and
            // yields 0,1,9 and 1,10,9.
            uint32_t a = y * row + x, b = a + 1, c = a + row, d = c + 1;
            md.indices.insert(md.indices.end(), {a, b, c, b, d, c});
        }
    md.index_type = 1;
    md.per_stream = 1;
    md.compress_indices = 1;
    std::vector<uint8_t> mbytes, vs, fs;
    ASSERT_TRUE(ov_mesh_build(md, &mbytes, nullptr));
    // Without this check the draw could pass on plain indices and prove nothing about
    // decompression.
    ASSERT_EQ(mbytes[9], 1) << "indices stored compressed";
    ASSERT_TRUE(ov_shdc_build(0, k_vs, &vs, nullptr));
    ASSERT_TRUE(ov_shdc_build(1, k_fs, &fs, nullptr));

    ov_pack_writer_t w;
    ov_pack_writer_init(&w);
    ov_pack_writer_add(&w, "quad_tex", OV_ASSET_TEXTURE, ttex.data(), ttex.size());
    ov_pack_writer_add(&w, "grid", OV_ASSET_MESH, mbytes.data(), mbytes.size());
    ov_pack_writer_add(&w, "assets/shaders/t.vert", OV_ASSET_SHADER, vs.data(), vs.size());
    ov_pack_writer_add(&w, "assets/shaders/t.frag", OV_ASSET_SHADER, fs.data(), fs.size());
    std::vector<uint8_t> pack;
    ASSERT_TRUE(ov_pack_writer_build(&w, &pack, nullptr));
    const uint32_t id = ov_hash32("gl/assets");
    ASSERT_EQ(ov_res_mount(id, 10), 0);
    // The pack goes over as a heap block apart from the vector, and this test never frees it. A
    // change in who owns the bytes given to parse_pack must be matched here.
    uint8_t* bytes = (uint8_t*)malloc(pack.size());
    memcpy(bytes, pack.data(), pack.size());
    ASSERT_EQ(parse_pack(id, bytes, (uint32_t)pack.size()), 0);
    // Assets are looked up by the hash of the exact name given to the pack writer, so the two
    // lists of strings must stay in step.
    const uint32_t rt = ov_res_request(ov_hash64("quad_tex"), OV_ASSET_TEXTURE);
    const uint32_t rm = ov_res_request(ov_hash64("grid"), OV_ASSET_MESH);
    const uint32_t rv = ov_res_request(ov_hash64("assets/shaders/t.vert"), OV_ASSET_SHADER);
    const uint32_t rf = ov_res_request(ov_hash64("assets/shaders/t.frag"), OV_ASSET_SHADER);
    // Activation runs under a time budget per update.
    for (int i = 0; i < 20 && !(ov_res_is_ready(rt) && ov_res_is_ready(rm) && ov_res_is_ready(rv) && ov_res_is_ready(rf));
         i++)
        ov_res_update();
    // The loop gives up after 20 updates, so an asset that never activates fails here instead of
    // hanging the test.
    ASSERT_TRUE(ov_res_is_ready(rt) && ov_res_is_ready(rm) && ov_res_is_ready(rv) && ov_res_is_ready(rf));

    const ov_handle_t prog = ov_gfx_create_program(ov_res_handle(rv), ov_res_handle(rf), "asset program");
    ASSERT_TRUE(link(prog));
    ov_material_desc_t mat{};
    mat.program = prog;
    // The material names its texture by the resource request, not by a graphics handle, and the
    // uniform name must match the one in k_fs.
    mat.textures[0] = {"u_texture", rt, 0};
    mat.texture_count = 1;
    mat.name = "asset material";
    const ov_handle_t m = ov_material_create(&mat);
    ov_gfx_pipeline_desc_t pd;
    ov_material_pipeline_desc(m, &pd);
    const ov_handle_t pipe = ov_gfx_create_pipeline(&pd);
    const ov_handle_t mesh_handle = ov_res_handle(rm);
    // The shader reads no instance attributes; the empty buffer is there only because the vertex
    // array is made for a mesh together with an instance buffer.
    ov_gfx_buffer_desc_t ib = {OV_GFX_BUFFER_VERTEX, OV_GFX_USAGE_DYNAMIC, nullptr, 64, 0, "instances"};
    const ov_handle_t inst = ov_gfx_create_buffer(&ib);
    const ov_handle_t va = ov_gfx_mesh_vertex_array(mesh_handle, inst);
    ASSERT_NE(va, 0u);

    const int W = 16, H = 16;
    const ov_handle_t rtarget = target(W, H);
    ov_gfx_begin_frame();
    ov_gfx_pass_desc_t p;
    // The clear colour stays zero, alpha included. Every quadrant has alpha 255, so a pixel that
    // the grid misses fails the comparison.
    memset(&p, 0, sizeof(p));
    p.render_target = rtarget;
    p.clear_depth = 1.0f;
    ov_gfx_begin_pass(&p);
    bind_pipeline(pipe);
    ov_gfx_bind_vertex_array(va);
    ov_material_apply(m, nullptr, 0);
    const ov_gfx_mesh_t* rec = ov_gfx_mesh_get(mesh_handle);
    ov_gfx_draw_indexed(0, rec->index_count, rec->vertex_count);
    ov_gfx_end_pass();
    ov_gfx_end_frame();

    std::vector<uint8_t> img(W * H * 4);
    ASSERT_TRUE(ov_gfx_read_pixels(rtarget, 0, 0, W, H, img.data(), (uint32_t)img.size()));
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            // Rows come back top first; texture row 0 is at v = 0, the bottom.
            const int tx = x < W / 2 ? 0 : 1, ty = y < H / 2 ? 1 : 0;
            // Read pixel (0,0) is top left: tx = 0, ty = 1, index 2, blue. Pixel (12,12) gives tx
            // = 1, ty = 0, index 1, green.
            const uint8_t* want = k_quadrants[ty * 2 + tx];
            const uint8_t* got = img.data() + (y * W + x) * 4;
            for (int c = 0; c < 4; c++) ASSERT_NEAR(got[c], want[c], 1) << x << "," << y << " channel " << c;
        }

    // The users go before what they use: the material, then the material pool, then the pack, with
    // one more update after the unmount before the resource system closes. TearDown stops the
    // graphics layer last.
    ov_material_destroy(m);
    ov_material_shutdown();
    ov_res_unmount(id);
    ov_res_update();
    ov_res_shutdown();
}

// A single lit texel spreads into the product of the kernel with itself, so each pixel can be
// predicted from its column and row distance alone.
TEST_F(AssetsGl, SingleWhiteTexelBlursToTheGaussianProfile) {
    ov_postfx_init();
    ASSERT_TRUE(link(ov_postfx_blur_program()));
    // The texel sits off centre in an image that is not square, so swapped axes or a flipped row
    // order would show. Three texels of reach stay inside on all sides (columns 4 to 10, rows 2 to
    // 8), which keeps edge handling out of the result.
    const int W = 16, H = 12, CX = 7, CY = 5;
    std::vector<uint8_t> src(W * H * 4, 0);
    for (int c = 0; c < 4; c++) src[(CY * W + CX) * 4 + c] = 255;
    // GL rows run bottom-up: upload row r as image row H-1-r so that reads compare top-first.
    std::vector<uint8_t> up(src.size());
    for (int r = 0; r < H; r++) memcpy(up.data() + r * W * 4, src.data() + (H - 1 - r) * W * 4, W * 4);
    const ov_handle_t source = texture(W, H, up.data());
    const ov_handle_t a = target(W, H), b = target(W, H);
    // The last two values must equal those passed to ov_postfx_blur_kernel below, or the expected
    // profile belongs to another blur.
    ov_postfx_blur_desc_t d = {source, a, b, 2.5f, 0.0f};
    ov_gfx_begin_frame();
    ASSERT_EQ(ov_postfx_blur(&d), 1u);
    ov_gfx_end_frame();

    float k[20];
    // The returned 3 is the reach of the kernel: k[0] weighs the centre and k[1] to k[3] the
    // texels at that distance on either side.
    ASSERT_EQ(ov_postfx_blur_kernel(2.5f, 0.0f, k, nullptr), 3u);
    std::vector<uint8_t> img(W * H * 4);
    ASSERT_TRUE(ov_gfx_read_pixels(b, 0, 0, W, H, img.data(), (uint32_t)img.size()));
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const int dx = std::abs(x - CX), dy = std::abs(y - CY);
            // Target A holds 8-bit values between the passes.
            const double h = dx <= 3 ? std::round(255.0 * k[dx]) : 0.0;
            // The second pass starts from the rounded value. If k[0] were 0.2, the centre would
            // hold 51 after the first pass and 10.2 after the second; the tolerance of 1.5 leaves
            // room for rounding in the final target.
            const double want = dy <= 3 ? h * k[dy] : 0.0;
            const uint8_t* got = img.data() + (y * W + x) * 4;
            EXPECT_NEAR(got[0], want, 1.5) << x << "," << y;
            EXPECT_NEAR(got[3], want, 1.5) << x << "," << y << " alpha";
        }
    ov_postfx_shutdown();
}

}  // namespace
