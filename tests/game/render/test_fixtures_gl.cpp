// Fixtures and particles on a real OpenGL 3.3 core context (Mesa llvmpipe under Xvfb) with the
// packed shaders: a row of doors (closed, open, forced), a gate, three glass panes and the
// marker lamp, then a burst of each particle kind; both pictures are saved as artefacts.
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/hash.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gfx_assets.h"
#include "engine/gfx/material.h"
#include "engine/resource/resource.h"
#include "game/render/look.h"
#include "game/render/meshbuild.h"
#include "game/render/meshtable.h"
#include "game/render/particles.h"
#include "tests/game/render/scene_stand_in.h"
#include "tests/engine/gfx/gfx_game_desc.h"
#include "tests/support/gl_test_context.h"

namespace {

constexpr int k_width = 640, k_height = 360;

// The main pass draws into the window, so the window is mapped at the picture's size.
class FixturesGlContext : public ::testing::Environment {
   public:
    // Runs once before the first test, as a global environment that GoogleTest owns, because the
    // fixture's ov_gfx_init needs a current context. All tests in the program share this one
    // window.
    void SetUp() override {
        ASSERT_TRUE(glfwInit());
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        g_test_gl_window = glfwCreateWindow(k_width, k_height, "fixtures test", nullptr, nullptr);
        ASSERT_NE(g_test_gl_window, nullptr);
        glfwMakeContextCurrent(g_test_gl_window);
        int w = 0, h = 0;
        // The framebuffer can differ in size from the window that was asked for, so the real size
        // is read back. Frames are later captured and projected with these numbers, not with
        // k_width and k_height.
        glfwGetFramebufferSize(g_test_gl_window, &w, &h);
        g_ov_window.framebuffer_width = (uint32_t)w;
        g_ov_window.framebuffer_height = (uint32_t)h;
    }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new FixturesGlContext);

// Each name serves twice in link(): with .shdc added it is the file to read, and behind
// assets/shaders/ it is the path whose hash registers the shader. A name must therefore match
// both.
const char* const k_shaders[] = {
    "lit_static.vert", "lit_skinned.vert",   "lit.frag",          "lit_tex.frag",        "shadow_static.vert",
    "shadow_skinned.vert", "shadow.frag",    "fx.vert",           "fx.frag",             "bloom.frag",
    "composite.vert",  "composite.frag",     "depth_static.vert", "outline_static.vert", "outline_skinned.vert",
    "outline.frag",        "lit_static.frag",
};

// Shared by frame() and project(), so a world point checked by a test lands on the pixel where it
// was drawn.
const render_camera_t k_camera = {{0, 3.2f, 8.5f}, {0, 1.1f, 0}, 55, 0.1f, 60};

// Pixels are four bytes each, stored row by row. The luma weights add up to 1, so luma and the
// differences built on it run from 0 to 255.
struct image_t {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    float luma(int x, int y) const {
        const uint8_t* p = &px[((size_t)y * w + x) * 4];
        return 0.3f * p[0] + 0.59f * p[1] + 0.11f * p[2];
    }
    // Mean absolute luma difference from another picture over a small window around (x, y).
    float differs(const image_t& o, int x, int y) const {
        // The window is 9 by 9 pixels, clipped at the picture's edges, and averaging over it evens
        // out single-pixel noise. Both pictures must have the same size, as the bounds are tested
        // against this one only. A point whose window lies wholly outside gives 0, which fails the
        // tests' lower limits.
        float sum = 0;
        int n = 0;
        for (int j = y - 4; j <= y + 4; j++)
            for (int i = x - 4; i <= x + 4; i++)
                if (i >= 0 && j >= 0 && i < w && j < h) sum += std::fabs(luma(i, j) - o.luma(i, j)), n++;
        return n ? sum / (float)n : 0;
    }
};

class FixturesGl : public ::testing::Test {
   protected:
    // Each test builds the whole stack anew on the shared context. The renderer comes after
    // graphics, resources and materials, and TearDown takes them down in the opposite order.
    void SetUp() override {
        ov_gfx_desc_t d = gfx_game_desc();
        ov_gfx_init(&d);
        ov_res_desc_t rd = {};
        ov_res_init(&rd);
        ov_material_pool_desc_t md = {256};
        ov_material_init(&md);
        render_init();
        ov_res_mount_virtual(pack, 10);
    }
    void TearDown() override {
        render_shutdown();
        render_release_anim_pool();
        ov_material_shutdown();
        ov_res_shutdown();
        ov_gfx_shutdown();
    }
    void link() {
        const char* bin = getenv("OV_BINARY_DIR");
        ASSERT_NE(bin, nullptr);
        for (const char* name : k_shaders) {
            std::ifstream f(std::string(bin) + "/content/shaders/" + name + ".shdc", std::ios::binary);
            ASSERT_TRUE(f) << name;
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            const uint32_t shader = ov_gfx_activate_shader(bytes.data(), (uint32_t)bytes.size());
            // The shader is already activated here, so the resource system is only told which
            // handle belongs to the path's hash.
            ov_res_register(pack, ov_hash64((std::string("assets/shaders/") + name).c_str()), 3, shader);
        }
        ov_res_update();
        bool all = false;
        // Programs become ready over several frames, so empty frames are run until each row of the
        // program table reports ready. The flag starts as true in each round and one program that
        // is not ready clears it.
        while (!all) {  // ctest's time limit stops a hang
            ov_gfx_begin_frame();
            render_prepare();
            ov_gfx_end_frame();
            all = true;
            for (uint32_t r = 0; r < RENDER_PROGRAM_COUNT; r++) all = all && ov_gfx_program_ready(render_program_row(r)->program);
            if (!all) ov_time_sleep(0.001);
        }
        ASSERT_TRUE(all);
        // A floor to stand the row on.
        levelgeo_builder_t ctx;
        levelgeo_builder_init(&ctx, nullptr, 3.0f);
        // The patch starts at (-12, 0, 8), runs 24 along +x and, with rows from 0 to 20 along -z,
        // ends at z = -12. That puts ground under the whole row of fixtures.
        const float origin[3] = {-12, 0, 8}, u[3] = {24, 0, 0}, v[3] = {0, 0, -1}, up[3] = {0, 1, 0};
        const float rows[2] = {0, 20}, grey[3] = {0.4f, 0.4f, 0.38f};
        levelgeo_mesh_patch(&ctx, 2, origin, u, v, 1, rows, 2, up, grey, -1, false);
        uint32_t size = 0;
        // The caller owns the blob and frees it once it is registered; from then on the floor is
        // known only by its mesh id.
        uint8_t* blob = levelgeo_mesh_blob(&ctx.groups[2], &size);
        floor = render_register_mesh_blob(blob, size, 2);
        std::free(blob);
        levelgeo_builder_free(&ctx);
    }
    template <typename F>
    image_t frame(F&& draws) {
        image_t img;
        // The scene is built afresh each round, so draws runs three times and has to submit the
        // same things each time.
        for (int k = 0; k < 3; k++) {  // the composite settles after the second bloom frame
            ov_gfx_begin_frame();
            render_prepare();
            render_scene_desc_t d;
            scene_desc_init(&d);
            d.sun_dir[0] = 0.4f;
            d.sun_dir[1] = 1.0f;
            d.sun_dir[2] = 0.5f;
            render_zone_t zone;
            // The zone spans -12 to 12 both ways and so covers the whole floor. The description
            // holds pointers to zone and lamp, which live until the end of the round, past
            // render_end_scene.
            scene_light_preset(&zone, 0, -12, -12, 12, 12);
            d.zones = &zone;
            d.zone_count = 1;
            d.bloom_strength = 0;
            render_light_t lamp = {{0, 2.5f, 2.5f}, 8.0f, {1.0f, 0.9f, 0.8f}, 1.5f, 0};
            d.lights = &lamp;
            d.light_count = 1;
            render_begin_scene(&k_camera, &d);
            const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            render_submit_static(floor, m, nullptr);
            // The test's own draws must fall between render_begin_scene and render_end_scene; the
            // floor goes in first and is part of both the empty and the filled picture.
            draws();
            render_end_scene();
            ov_gfx_end_pass();
            ov_gfx_end_frame();
        }
        img.w = (int)g_ov_window.framebuffer_width;
        img.h = (int)g_ov_window.framebuffer_height;
        img.px.resize((size_t)img.w * img.h * 4);
        // Read after the loop, so only the last of the three frames is captured.
        EXPECT_TRUE(ov_gfx_read_pixels(0, 0, 0, img.w, img.h, img.px.data(), (uint32_t)img.px.size()));
        return img;
    }
    static void project(const float p[3], int w, int h, int* x, int* y) {
        float view[16], proj[16], vp[16];
        render_camera_matrices(&k_camera, (float)w / (float)h, view, proj, vp);
        float c[4];
        // The matrix is stored by columns, so row r takes elements r, 4 + r, 8 + r and 12 + r. The
        // point must lie in front of the camera, as the lines below divide by c[3].
        for (int r = 0; r < 4; r++) c[r] = vp[r] * p[0] + vp[4 + r] * p[1] + vp[8 + r] * p[2] + vp[12 + r];
        *x = (int)((c[0] / c[3] * 0.5f + 0.5f) * (float)w);
        *y = h - 1 - (int)((c[1] / c[3] * 0.5f + 0.5f) * (float)h);
    }
    static void save(const image_t& img, const char* name) {
        // Without the variable the picture goes to artifacts under the working directory.
        const char* bin = getenv("OV_BINARY_DIR");
        const std::filesystem::path dir = std::filesystem::path(bin ? bin : ".") / "artifacts";
        std::filesystem::create_directories(dir);
        stbi_write_png((dir / name).string().c_str(), img.w, img.h, 4, img.px.data(), img.w * 4);
    }
    uint32_t pack = ov_hash32("test/fixtures");
    uint16_t floor = 0;
};

fixture_door_t door_at(float x, int32_t look, uint8_t style) {
    fixture_door_t d = {};
    d.x0 = x;
    d.x1 = x + 1;
    d.nz = 1;
    d.top = 2.1f;
    d.depth = 0.212f;
    d.frame = 0.02f;
    d.look = look;
    d.style = style;
    return d;
}

TEST_F(FixturesGl, RowOfFixtures) {
    OV_TEST_IGNORE_DRIVER_LEAKS;
    link();
    // Both pictures share camera, light and floor, so a difference between them comes from the
    // fixtures alone.
    const image_t empty = frame([] {});
    const image_t row = frame([] {
        const fixture_door_t doors[3] = {door_at(-7, DOOR_LOOK_CLOSED, 0), door_at(-5.5f, DOOR_LOOK_OPEN, 1),
                                         door_at(-4, DOOR_LOOK_FORCED, 0)};
        for (const fixture_door_t& d : doors) levelgeo_draw_door(&d);
        const fixture_gate_t gate = {-2, 0, 0, 0, 0, 1, 2.1f, 0.2f, 0.3f, 0, 1, 3, 4, 2};
        levelgeo_draw_gate(&gate);
        // The panes start at x = 1.0, 2.6 and 4.2. The first has neither flag set and is the
        // intact one tested below; the other two set one flag each.
        for (int k = 0; k < 3; k++) {
            const float x = 1.0f + 1.6f * (float)k;
            const fixture_pane_t pane = {x, 0, x + 1.4f, 0, 0, 1, 0.2f, 2.4f, k == 2, (uint8_t)(k == 1)};
            levelgeo_draw_pane(&pane);
        }
        const fixture_marker_t mk = {6.5f, 0, 0.5f, -1, 0, 2.6f, 1.6f, 0, 0, 0, 0, 0.5f};
        levelgeo_draw_marker(&mk);
    });
    save(row, "fixtures_row.png");
    int x, y;
    // The closed door, the gate's left leaf and the forced door's leaf.
    const float spots[3][3] = {{-6.5f, 1.0f, 0.12f}, {-1.8f, 1.0f, -0.16f}, {-3.6f, 0.1f, 1.5f}};
    // Spots follow from the geometry. The gate's left leaf is centred at x = -1.5 when closed and
    // slides 0.3 * 0.92 = 0.276, so -1.8 is close to its middle; the closed door spans -7 to -6,
    // so -6.5 is its middle.
    for (const auto& p : spots) {
        project(p, row.w, row.h, &x, &y);
        EXPECT_GT(row.differs(empty, x, y), 8.0f) << p[0];
    }
    // The intact pane is clear glass: there (tinted a little), yet what lies behind shows through.
    const float pane_spot[3] = {1.7f, 1.3f, 0};
    // x = 1.7 is the middle of the first pane, which reaches from 1.0 to 2.4.
    project(pane_spot, row.w, row.h, &x, &y);
    EXPECT_GT(row.differs(empty, x, y), 2.0f);
    EXPECT_LT(row.differs(empty, x, y), 20.0f);
}

TEST_F(FixturesGl, BurstOfEachParticleKind) {
    OV_TEST_IGNORE_DRIVER_LEAKS;
    link();
    auto pool = std::make_unique<particle_pool_t>();
    particles_reset(pool.get(), 7);
    // The four kinds stand 3 apart at x = -4.5, -1.5, 1.5 and 4.5, so their bursts can be told
    // apart in the saved picture.
    for (int32_t kind = 0; kind < 4; kind++) {
        const float at[3] = {-4.5f + 3.0f * (float)kind, 0.6f, 0};
        particles_spawn(pool.get(), kind, at, kind == PARTICLE_HEART ? 12 : 40);
    }
    // Moves the particles on before drawing. The pool is not updated again, so the three rounds of
    // frame() draw the same instant.
    particles_update(pool.get(), 0.12f, 0);
    const image_t empty = frame([] {});
    const image_t burst = frame([&] { particles_draw(pool.get()); });
    save(burst, "particles_burst.png");
    int changed = 0;
    // Every third pixel both ways is sampled, 214 * 120 = 25680 at full size, and at least 41 of
    // them must change by more than 10 in luma.
    for (int j = 0; j < burst.h; j += 3)
        for (int i = 0; i < burst.w; i += 3) changed += std::fabs(burst.luma(i, j) - empty.luma(i, j)) > 10;
    EXPECT_GT(changed, 40);  // four separate bursts over the floor
}

}  // namespace
