// The shape renderer on a real OpenGL 3.3 core context (Mesa llvmpipe under Xvfb).
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "engine/core/clock.h"
#include "engine/core/window.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/shape.h"
#include "tests/support/link_wait.h"

namespace {

GLFWwindow* g_window = nullptr;

class GlEnvironment : public ::testing::Environment {
   public:
    void SetUp() override {
        ASSERT_TRUE(glfwInit());
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        g_window = glfwCreateWindow(64, 64, "shape test", nullptr, nullptr);
        ASSERT_NE(g_window, nullptr);
        glfwMakeContextCurrent(g_window);
        g_ov_window.framebuffer_width = 64;
        g_ov_window.framebuffer_height = 64;
    }
};
::testing::Environment* const g_gl_env = ::testing::AddGlobalTestEnvironment(new GlEnvironment);

const int W = 64, H = 64;
const uint32_t k_red = 0xFF0000FFu, k_green = 0xFF00FF00u, k_blue_clear = 0;

class ShapeGl : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_NE(g_window, nullptr);
        ov_gfx_desc_t d;
        memset(&d, 0, sizeof(d));
        d.max_shaders = 16;
        d.max_programs = 16;
        d.max_pipelines = 32;
        d.max_buffers = 32;
        d.max_textures = 8;
        d.max_meshes = 4;
        d.max_vertex_arrays = 64;
        d.max_render_targets = 4;
        d.stream_bytes = 65536;
        d.frame_capacity[0] = 4096;
        d.frame_capacity[1] = 65536;
        d.frame_capacity[2] = 1 << 20;
        ov_gfx_init(&d);
        ov_shape_init();
        wait_ready();
        ASSERT_TRUE(ov_shape_ready());
        ov_gfx_texture_desc_t t;
        memset(&t, 0, sizeof(t));
        t.width = W;
        t.height = H;
        t.format = OV_GFX_FMT_RGBA8;
        t.name = "shape_color";
        ov_gfx_render_target_desc_t rd = {ov_gfx_create_texture(&t), 0, "shape_target"};
        rt = ov_gfx_create_render_target(&rd);
    }
    void TearDown() override {
        ov_shape_shutdown();
        ov_gfx_shutdown();
    }
    // Empty frames until the link poll finds the four programs linked.
    static void wait_ready() {
        ov_test_wait_linked([] { return ov_shape_ready() != 0; });
    }
    void begin() {
        ov_gfx_begin_frame();
        ov_gfx_pass_desc_t p;
        memset(&p, 0, sizeof(p));
        p.render_target = rt;
        p.clear_color[3] = 1.0f;
        p.clear_depth = 1.0f;
        ov_gfx_begin_pass(&p);
    }
    std::vector<uint8_t> end(const char* png) {
        ov_shape_flush();
        ov_gfx_end_pass();
        ov_gfx_end_frame();
        std::vector<uint8_t> img(W * H * 4);
        EXPECT_TRUE(ov_gfx_read_pixels(rt, 0, 0, W, H, img.data(), (uint32_t)img.size()));
        const char* bin = getenv("OV_BINARY_DIR");
        std::string path = std::string(bin ? bin : ".") + "/" + png;
        stbi_write_png(path.c_str(), W, H, 4, img.data(), W * 4);
        return img;
    }
    // x, y in clip space (-1..1, +y up); the first row read back is the top one.
    static uint32_t at(const std::vector<uint8_t>& img, float x, float y) {
        int px = (int)((x * 0.5f + 0.5f) * W), py = (int)((0.5f - y * 0.5f) * H);
        uint32_t v;
        memcpy(&v, img.data() + ((size_t)py * W + px) * 4, 4);
        return v;
    }
    ov_handle_t rt = 0;
};

TEST_F(ShapeGl, FilledBoxAndMitredStrokeReadBack) {
    float vp[16] = {};
    for (int i = 0; i < 4; i++) vp[i * 5] = 1.0f;
    ov_shape_set_view_projection(vp);
    ov_shape_set_depth_test(0);
    begin();
    const float c[3] = {-0.5f, 0.0f, 0.0f}, size[3] = {0.5f, 0.5f, 0.5f};
    ov_shape_box(c, size, nullptr, k_red);
    // An L with a right-angle corner at (0.25, 0.5): 0.125 wide, so its outer corner is mitred.
    const float l[9] = {0.25f, -0.5f, 0.0f, 0.25f, 0.5f, 0.0f, 0.75f, 0.5f, 0.0f};
    ov_shape_stroke(l, 3, 0, 0.125f, k_green);
    std::vector<uint8_t> img = end("shape_box_stroke.png");
    EXPECT_EQ(at(img, -0.5f, 0.0f), k_red);
    EXPECT_EQ(at(img, -0.65f, 0.15f), k_red);
    EXPECT_EQ(at(img, -0.9f, 0.0f), 0xFF000000u | k_blue_clear);
    EXPECT_EQ(at(img, 0.25f, 0.0f), k_green);
    EXPECT_EQ(at(img, 0.5f, 0.5f), k_green);
    EXPECT_EQ(at(img, 0.45f, 0.0f), 0xFF000000u);
    // Inside the miter tip, outside where a bevel would cut the corner.
    EXPECT_EQ(at(img, 0.25f - 0.05f, 0.5f + 0.05f), k_green);
    // Square ends flush with the end points.
    EXPECT_EQ(at(img, 0.25f, -0.53f), 0xFF000000u);
    EXPECT_EQ(at(img, 0.78f, 0.5f), 0xFF000000u);
}

TEST_F(ShapeGl, SharpTurnBevelsAndPixelWidthLine) {
    float vp[16] = {};
    for (int i = 0; i < 4; i++) vp[i * 5] = 1.0f;
    ov_shape_set_view_projection(vp);
    begin();
    // A hairpin: beyond about 151 degrees the join is bevelled, so nothing reaches far past the tip.
    const float hairpin[9] = {-0.8f, 0.6f, 0.0f, 0.0f, 0.5f, 0.0f, -0.8f, 0.4f, 0.0f};
    ov_shape_stroke(hairpin, 3, 0, 0.1f, k_green);
    // A capsule 1.2 tall of radius 0.15: the tags stretch the wall to 0.9 between the caps.
    const float cap[3] = {0.6f, 0.0f, 0.0f};
    ov_shape_capsule(cap, 0.15f, 1.2f, nullptr, k_red);
    std::vector<uint8_t> img = end("shape_bevel.png");
    EXPECT_EQ(at(img, 0.6f, 0.52f), k_red);
    EXPECT_EQ(at(img, 0.7f, 0.0f), k_red);
    EXPECT_EQ(at(img, 0.6f, 0.68f), 0xFF000000u);
    EXPECT_EQ(at(img, 0.6f, -0.68f), 0xFF000000u);
    EXPECT_EQ(at(img, 0.8f, 0.0f), 0xFF000000u);
    EXPECT_EQ(at(img, -0.4f, 0.55f), k_green);
    EXPECT_EQ(at(img, 0.2f, 0.5f), 0xFF000000u);  // a miter would spike out here

    // Re-created GPU objects (as after a context restore) draw the same way once linked.
    ov_shape_restore();
    wait_ready();
    ov_shape_set_viewport(W, H);
    begin();
    const float a[3] = {-0.8f, -0.5f, 0.0f}, b[3] = {0.8f, -0.5f, 0.0f};
    ov_shape_line(a, b, 6.0f, k_red);  // 6 pixels wide
    img = end("shape_pixel_line.png");
    EXPECT_EQ(at(img, 0.0f, -0.5f), k_red);
    EXPECT_EQ(at(img, 0.0f, -0.5f + 4.0f / 32.0f), 0xFF000000u);
    EXPECT_EQ(at(img, 0.0f, -0.5f - 4.0f / 32.0f), 0xFF000000u);
}

}  // namespace
