// The renderer on a real OpenGL 3.3 core context (Mesa llvmpipe under Xvfb) with the packed
// shaders: all twelve programs link, and a small scene (a slab, a box casting a shadow, a
// glowing box, a glass pane, a ground decal and a skinned stand-in) reads back as lit.
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/hash.h"
#include "engine/core/window.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gfx_assets.h"
#include "engine/gfx/material.h"
#include "engine/gfx/skin.h"
#include "engine/resource/resource.h"
#include "game/render/anim_models.h"
#include "game/render/levelmesh.h"
#include "game/render/look.h"
#include "game/render/meshtable.h"
#include "game/render/render.h"
#include "tests/engine/gfx/gfx_game_desc.h"
#include "tests/support/gl_readback.h"
#include "tests/support/gl_test_context.h"
#include "tools/pack/asset_writer.h"

// The skinned-model table as this test fills it: one model with one identity joint. The test defines
// every function of anim_models.h, so the real table (game/render/anim.cpp) is not linked.
anim_model_t g_anim_models[ANIM_MODEL_ROWS];
void anim_tables_reset(void) {}
// Only row 1 can be ready, and only while its part_count is above zero. A test therefore has to
// fill the row before it submits the skinned model, and TearDown's memset makes the model unready
// again.
bool anim_model_ready(uint16_t model) { return model == 1 && g_anim_models[1].part_count > 0; }
bool anim_pose_and_palette(uint16_t, const anim_pose_request_t*, ov_skin_palette_slot_t*) { return false; }
// An unready model returns false before any palette space is taken. Otherwise the matrices go
// straight into the storage that ov_skin_alloc_palette hands out, and the same call fills the
// caller's slot.
bool anim_upload_palette(uint16_t model, const ov_anim_mat3x4_t* matrices, uint32_t count, ov_skin_palette_slot_t* out) {
    if (!anim_model_ready(model)) return false;
    std::memcpy(ov_skin_alloc_palette((uint16_t)count, out), matrices, count * sizeof(ov_anim_mat3x4_t));
    return true;
}

namespace {

::testing::Environment* const g_gl_env = ::testing::AddGlobalTestEnvironment(new TestGlContext("render test", 320, 200));

// Each name does double duty in provide_shaders: it forms the file name on disk and the asset path
// whose hash becomes the resource id. A name with no built file fails the test.
const char* const k_shaders[] = {
    "lit_static.vert",     "lit_skinned.vert",     "lit.frag",     "lit_tex.frag",      "shadow_static.vert",
    "shadow_skinned.vert", "shadow.frag",          "fx.vert",      "fx.frag",           "bloom.frag",
    "composite.vert",      "composite.frag",       "depth_static.vert", "outline_static.vert", "outline_skinned.vert",
    "outline.frag",        "lit_static.frag",
};

// The field order is part of the mesh format, because blob() copies the leading bytes of this
// struct as they stand. Position, normal and colour take 12 + 4 + 4 = 20 bytes; joints and weights
// bring it to 28 and must stay last, so that a static mesh can leave them off.
struct vtx_t {
    float pos[3];
    int8_t normal[4];
    uint8_t colour[4];
    uint8_t joints[4];
    uint8_t weights[4];
};

// An axis-aligned box or, with zero height, a horizontal slab; or a vertical pane facing +z.
struct shape_t {
    std::vector<vtx_t> v;
    std::vector<uint32_t> i;
    // The corners must run counter-clockwise as seen from the side the normal points to, since
    // they are split into triangles 0-1-2 and 0-2-3 in that order.
    void quad(const float c[4][3], const int8_t n[3], const uint8_t rgba[4]) {
        const uint32_t base = (uint32_t)v.size();
        for (int k = 0; k < 4; k++) {
            vtx_t x = {};
            std::memcpy(x.pos, c[k], 12);
            x.normal[0] = n[0];
            x.normal[1] = n[1];
            x.normal[2] = n[2];
            std::memcpy(x.colour, rgba, 4);
            // The zeroed joints all name joint 0, and 255 is a full weight in a normalised byte,
            // so a skinned mesh follows its first joint rigidly.
            x.weights[0] = 255;
            v.push_back(x);
        }
        // The indices are relative to the vertices already present: the second quad has base 4 and
        // adds 4, 5, 6, 4, 6, 7.
        for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) i.push_back(base + k);
    }
    // The box is centred on x and z by half extents, while y0 and y1 are absolute heights. Faces
    // share no corners, because each needs its own normal: 6 quads give 24 vertices and 36
    // indices.
    void box(float hx, float y0, float y1, float hz, const uint8_t rgba[4]) {
        const float x0 = -hx, x1 = hx, z0 = -hz, z1 = hz;
        const float f[6][4][3] = {
            {{x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0}},  // top
            {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}},  // bottom
            {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}},  // +z
            {{x1, y0, z0}, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}},  // -z
            {{x1, y0, z1}, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}},  // +x
            {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}},  // -x
        };
        const int8_t n[6][3] = {{0, 127, 0}, {0, -127, 0}, {0, 0, 127}, {0, 0, -127}, {127, 0, 0}, {-127, 0, 0}};
        for (int k = 0; k < 6; k++) quad(f[k], n[k], rgba);
    }
    // Packs the shape into the blob that the mesh loaders take. The stream list and the stride
    // have to change together: three streams for a 20-byte vertex, five for a 28-byte one.
    std::vector<uint8_t> blob(bool skinned) const {
        ov_mesh_build_desc_t d{};
        d.streams = {{5, 3, 0, 0}, {1, 4, 1, 1}, {0, 4, 1, 2}};
        if (skinned) {
            d.streams.push_back({0, 4, 0, 4});
            d.streams.push_back({0, 4, 1, 5});
        }
        const size_t stride = skinned ? 28 : 20;
        d.vertex_count = (uint32_t)v.size();
        for (const vtx_t& x : v) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(&x);
            // Copies only the first stride bytes of each vertex, which drops joints and weights
            // from a static mesh.
            d.vertices.insert(d.vertices.end(), p, p + stride);
        }
        d.indices = i;
        d.index_type = 2;
        ov_mesh_compute_bounds(&d);
        std::vector<uint8_t> out;
        std::string err;
        // This is an EXPECT because a fatal gtest assertion needs a function returning void. On
        // failure the test is marked failed and whatever is in out is still returned.
        EXPECT_TRUE(ov_mesh_build(d, &out, &err)) << err;
        return out;
    }
};

// Each test gets a freshly started graphics, resource, material and render stack on the shared
// window. A test calls provide_shaders and then link_all before it draws, because the programs
// need the registered shaders and take some frames to become ready.
class RenderGl : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_NE(g_test_gl_window, nullptr);
        ov_gfx_desc_t d = gfx_game_desc();
        ov_gfx_init(&d);
        ov_res_desc_t rd = {};
        ov_res_init(&rd);
        ov_material_pool_desc_t md = {256};
        ov_material_init(&md);
        render_init();
        // Mounts the pack id under which the tests register their shaders and meshes.
        ov_res_mount_virtual(pack, 10);
    }
    void TearDown() override {
        // The model table is global and outlives the fixture. Clearing it keeps one test's mesh
        // request and material from reaching the next.
        std::memset(g_anim_models, 0, sizeof g_anim_models);
        render_shutdown();
        render_release_anim_pool();
        ov_material_shutdown();
        ov_res_shutdown();
        ov_gfx_shutdown();
    }
    void provide_shaders() {
        const char* bin = getenv("OV_BINARY_DIR");
        ASSERT_NE(bin, nullptr);
        for (const char* name : k_shaders) {
            std::ifstream f(std::string(bin) + "/content/shaders/" + name + ".shdc", std::ios::binary);
            ASSERT_TRUE(f) << name;
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            const uint32_t shader = ov_gfx_activate_shader(bytes.data(), (uint32_t)bytes.size());
            ASSERT_NE(shader, 0u) << name;
            // The id hashes the asset path, not the file path: content/shaders/lit.frag.shdc is
            // registered as assets/shaders/lit.frag.
            ov_res_register(pack, ov_hash64((std::string("assets/shaders/") + name).c_str()), 3, shader);
        }
        ov_res_update();
    }
    // Runs empty frames until every program reports ready, sleeping 1 ms after each unsuccessful
    // one. It gives up after 4000 frames, so a program that never links costs at least four
    // seconds and returns false instead of hanging the test.
    bool link_all() {
        for (int k = 0; k < 4000; k++) {
            ov_gfx_begin_frame();
            render_prepare();
            ov_gfx_end_frame();
            bool all = true;
            for (uint32_t r = 0; r < RENDER_PROGRAM_COUNT; r++) all = all && ov_gfx_program_ready(render_program_row(r)->program);
            if (all) return true;
            ov_time_sleep(0.001);
        }
        return false;
    }
    uint32_t pack = ov_hash32("test/render");
};

// What one picture contains. Two pictures that differ only in these switches can be compared pixel
// by pixel, since camera, light and the solid meshes stay the same.
struct scene_t {
    uint16_t slab, box, pane;
    float bloom;
    bool glass, fx, skinned;
};

// Shared by draw and project. If the two used different cameras, the sampled pixels would no
// longer fall on the points they are named for.
render_camera_t k_camera = {{0, 6, 9}, {0, 0.5f, 0}, 50, 0.1f, 60};

// Draws one whole frame. Everything is submitted between render_begin_scene and render_end_scene,
// and the scene is closed before the pass, and the pass before the frame.
void draw(const scene_t& s) {
    ov_gfx_begin_frame();
    ov_res_update();  // as the game's frame does: requests see newly registered runtime textures
    render_prepare();
    render_scene_desc_t d;
    scene_desc_init(&d);
    d.sun_dir[0] = 0.6f;
    d.sun_dir[1] = 1.0f;
    d.sun_dir[2] = 0.2f;
    d.bloom_strength = s.bloom;
    render_zone_t zone;
    scene_light_preset(&zone, 0, -12, -12, 12, 12);
    d.zones = &zone;
    d.zone_count = 1;
    render_light_t lamp = {{2.5f, 1.2f, 1.0f}, 3.0f, {1.0f, 0.7f, 0.4f}, 2.0f, 0};
    d.lights = &lamp;
    d.light_count = 1;
    render_begin_scene(&k_camera, &d);

    // Matrices are column by column, so the scale sits in elements 0, 5 and 10 and the translation
    // in 12, 13 and 14. The same array is edited for each box, so a value that is not overwritten
    // carries over to the next.
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    render_draw_params_t p = {};
    render_submit_static(s.slab, m, &p);
    m[12] = -1.5f;  // the caster: 1.2 m box
    m[0] = m[5] = m[10] = 1.2f;
    m[13] = 0;
    render_submit_static(s.box, m, &p);
    // At this scale and place the unit box covers x 1.75 to 2.25, y 0 to 0.5 and z -1.25 to -0.75;
    // the halo sample below is taken 0.3 m beyond its +x face.
    m[0] = m[5] = m[10] = 0.5f;  // the glowing box
    m[12] = 2.0f;
    m[14] = -1.0f;
    p.emission = 8;
    // The lowest byte of a tint is red, so this is red 255, green 192, blue 64.
    p.tint = 0xFF40C0FFu;
    p.no_shadow = 1;
    render_submit_static(s.box, m, &p);
    if (s.glass) {
        float g[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0, 2.5f, 1};
        render_draw_params_t gp = {};
        gp.glass = 1;
        render_submit_static(s.pane, g, &gp);
    }
    if (s.fx) {
        // The quad floats 12 mm above the slab, which lies at y = 0, so the two do not compete at
        // equal depth.
        render_fx_t fx = {{0, 0.012f, -2.5f}, 1.6f, 1.6f, 0, 0xFF40FF40u, 5, 1.0f, 0.5f};
        render_submit_fx(&fx);
    }
    if (s.skinned) {
        float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1.0f, 0, 1.2f, 1};
        ov_anim_mat3x4_t joint = {};
        // Identity rotation and no translation: the body stands exactly where t puts it.
        joint.m[0][0] = joint.m[1][1] = joint.m[2][2] = 1;
        render_draw_params_t sp = {};
        sp.tint = 0xFF3C3CFFu;
        sp.outline = 1;
        render_submit_skinned_matrices(1, t, &joint, 1, &sp);
    }
    render_end_scene();
    ov_gfx_end_pass();
    ov_gfx_end_frame();
}

// The pixel (column, row from the top) a world point lands on.
void project(const float p[3], int w, int h, int* x, int* y) {
    float view[16], proj[16], vp[16];
    // The aspect ratio has to come from the image that is sampled, or x would be scaled wrongly.
    render_camera_matrices(&k_camera, (float)w / (float)h, view, proj, vp);
    float c[4];
    // Multiplies the column-major matrix by the point with w = 1. Dividing by c[3] gives -1 to 1,
    // which is mapped to pixels; y is flipped because clip space points up while image rows count
    // down. With h = 200, the centre lands on row 99.
    for (int r = 0; r < 4; r++) c[r] = vp[r] * p[0] + vp[4 + r] * p[1] + vp[8 + r] * p[2] + vp[12 + r];
    *x = (int)((c[0] / c[3] * 0.5f + 0.5f) * (float)w);
    *y = h - 1 - (int)((c[1] / c[3] * 0.5f + 0.5f) * (float)h);
}

TEST_F(RenderGl, ProgramsLinkAndTheSceneIsLit) {
    OV_TEST_IGNORE_DRIVER_LEAKS;
    provide_shaders();
    ASSERT_TRUE(link_all());

    shape_t slab, box, pane, body;
    // Vertex colours are linear albedo, as the content tools write them.
    const uint8_t grey[4] = {102, 102, 98, 255}, tan[4] = {148, 90, 40, 255}, blue[4] = {30, 66, 200, 110};
    // The same corner order as the top face of box(), so the slab faces up.
    const float sc[4][3] = {{-12, 0, 12}, {12, 0, 12}, {12, 0, -12}, {-12, 0, -12}};
    const int8_t up[3] = {0, 127, 0};
    slab.quad(sc, up, grey);
    box.box(0.5f, 0, 1, 0.5f, tan);
    const float pc[4][3] = {{-1, 0, 0}, {1, 0, 0}, {1, 1.5f, 0}, {-1, 1.5f, 0}};
    const int8_t fwd[3] = {0, 0, 127};
    pane.quad(pc, fwd, blue);
    const uint8_t white[4] = {255, 255, 255, 255};
    body.box(0.3f, 0, 1.6f, 0.2f, white);
    std::vector<uint8_t> b1 = slab.blob(false), b2 = box.blob(false), b3 = pane.blob(false), b4 = body.blob(true);
    scene_t s = {render_register_mesh_blob(b1.data(), (uint32_t)b1.size(), 2),
                 render_register_mesh_blob(b2.data(), (uint32_t)b2.size(), 0),
                 render_register_mesh_blob(b3.data(), (uint32_t)b3.size(), 0), 0.85f, true, true, true};
    // An id of 0 means that the mesh was not registered.
    ASSERT_TRUE(s.slab && s.box && s.pane);

    // The skinned stand-in: its mesh comes by request, like a character part.
    const uint32_t body_mesh = activate_mesh(b4.data(), (uint32_t)b4.size());
    ASSERT_NE(body_mesh, 0u);
    // The mesh is registered and the update run before the request for it is made below.
    ov_res_register(pack, ov_hash64("test/body"), 1, body_mesh);
    ov_res_update();
    const render_surface_params_t cloth = {{0, 0, 0}, 2, 0.5f};
    g_anim_models[1].parts[0] = {ov_res_request(ov_hash64("test/body"), 1), 0, render_skinned_material(0, &cloth), {1, 1, 1}};
    // Setting the count is what makes anim_model_ready accept model 1, so the part is filled in
    // first.
    g_anim_models[1].part_count = 1;

    for (int k = 0; k < 3; k++) draw(s);  // the composite starts with the second good bloom frame
    const gl_image_t lit = gl_read_back();
    gl_save_png(lit, "render_scene.png");
    // The second picture keeps the slab, both boxes and the lights, so differences at the sampled
    // pixels come from bloom, glass, decal or body.
    scene_t plain = s;
    plain.bloom = 0;
    plain.glass = plain.fx = plain.skinned = false;
    draw(plain);
    const gl_image_t bare = gl_read_back();
    gl_save_png(bare, "render_scene_plain.png");

    const int w = lit.w, h = lit.h;
    int x, y;
    // The box's shadow falls away from the sun, onto the slab toward -x.
    const float shadow_pt[3] = {-2.45f, 0, -0.2f}, sunny_pt[3] = {-2.45f, 0, 1.8f};
    int sx, sy;
    // The sun lies toward (0.6, 1, 0.2). Going from the shadow point toward it, the line meets the
    // caster's -x face at x = -2.1 after rising about 0.58 m, well below its 1.2 m top. The sunny
    // point is 2 m further along z, where the line misses the box.
    project(shadow_pt, w, h, &x, &y);
    project(sunny_pt, w, h, &sx, &sy);
    EXPECT_LT(lit.luma(x, y) + 25.0f, lit.luma(sx, sy)) << "shadow at " << x << "," << y << " lit at " << sx << "," << sy;
    // The glass pane blends its blue over the slab behind it.
    const float glass_pt[3] = {0.5f, 0.4f, 2.5f};
    project(glass_pt, w, h, &x, &y);
    const uint8_t *g = lit.at(x, y), *b = bare.at(x, y);
    // Compares blue minus red instead of blue alone, so a plain change in brightness does not pass
    // for the pane's tint. The line of sight goes on to meet the slab near z = 2.04, in front of
    // the body.
    EXPECT_GT((int)g[2] - (int)g[0], (int)b[2] - (int)b[0] + 10) << "glass at " << x << "," << y;
    EXPECT_GT(g[0], 20) << "the slab shows through";
    // A bloom halo around the glowing box.
    const float halo_pt[3] = {2.0f + 0.55f, 0.25f, -1.0f};
    project(halo_pt, w, h, &x, &y);
    // The glowing box is in both pictures, so the extra light beside it must come from bloom.
    EXPECT_GT(lit.luma(x, y), bare.luma(x, y) + 6.0f) << "halo at " << x << "," << y;
    // The green decal and the skinned body.
    const float decal_pt[3] = {0, 0, -2.5f};
    project(decal_pt, w, h, &x, &y);
    EXPECT_GT((int)lit.at(x, y)[1], (int)bare.at(x, y)[1] + 15);
    const float body_pt[3] = {1.0f, 1.0f, 1.4f};
    // The point is on the body's front face, at z = 1.2 + 0.2. The line of sight crosses the
    // pane's plane at a height of about 1.72 m, above its 1.5 m top, so the glass does not tint
    // this sample.
    project(body_pt, w, h, &x, &y);
    EXPECT_GT((int)lit.at(x, y)[0], (int)lit.at(x, y)[1] + 30) << "red body at " << x << "," << y;
    render_stats_t st;
    render_stats(&st);
    EXPECT_EQ(st.skinned_draws, 0u);  // the plain frame had none
    // The test activated this mesh itself, so it gives it back while graphics is still up.
    deactivate_mesh(body_mesh);
}

// A room from the level build (walls with a window and a doorway, a floor with baked
// occlusion) under a warm zone and a lamp, seen from the play camera.
TEST_F(RenderGl, LevelRoomFromThePlayCamera) {
    OV_TEST_IGNORE_DRIVER_LEAKS;
    provide_shaders();
    ASSERT_TRUE(link_all());

    const levelgeo_opening_t window = {3.0f, 2.0f, 2.2f, LEVELGEO_OPENING_WINDOW, 1, 0, 0.9f, 0};
    const levelgeo_opening_t door = {1.2f, 1.0f, 2.1f, LEVELGEO_OPENING_DOOR, 0, 0, 0.0f, 0};
    levelgeo_wall_t walls[4] = {};
    // Each row is x0, z0, x1, z1, and each wall starts where the one before ended, closing a 6 by
    // 5 m loop.
    const float ends[4][4] = {{0, 0, 6, 0}, {6, 0, 6, 5}, {6, 5, 0, 5}, {0, 5, 0, 0}};
    for (int i = 0; i < 4; i++) {
        levelgeo_wall_t& w = walls[i];
        w.x0 = ends[i][0], w.z0 = ends[i][1], w.x1 = ends[i][2], w.z1 = ends[i][3];
        w.top = 3.0f;
        w.thickness = 0.2f;
        const float a[3] = {0.42f, 0.36f, 0.3f}, b[3] = {0.3f, 0.32f, 0.36f}, t[3] = {0.12f, 0.1f, 0.09f};
        std::memcpy(w.colour_a, a, 12);
        std::memcpy(w.colour_b, b, 12);
        std::memcpy(w.trim_a, t, 12);
        std::memcpy(w.trim_b, t, 12);
        std::memcpy(w.stripe_a, t, 12);
        std::memcpy(w.stripe_b, t, 12);
        w.stripe_bottom = 2.45f;
        w.stripe_top = 2.75f;
    }
    // The walls and the scene hold pointers to these locals, so the locals must stay alive until
    // the meshes are built.
    walls[0].openings = &window;
    walls[0].opening_count = 1;
    walls[1].openings = &door;
    walls[1].opening_count = 1;
    levelgeo_slab_t floor = {};
    floor.x1 = 6, floor.z1 = 5;
    floor.colour[0] = 0.32f, floor.colour[1] = 0.24f, floor.colour[2] = 0.16f;
    floor.group = 1;
    levelgeo_scene_t scene = {};
    scene.walls = walls;
    scene.wall_count = 4;
    scene.floor_slabs = &floor;
    scene.floor_slab_count = 1;
    scene_room_look(1, 0, &scene);
    // Filled by the build, then read by every frame's draw, and handed back at the end of the
    // test.
    int16_t groups[LEVELGEO_GROUP_COUNT] = {};
    ASSERT_EQ(levelgeo_build_meshes(&scene, groups), 1);

    shape_t box;
    const uint8_t green[4] = {40, 90, 60, 255};
    box.box(0.5f, 0, 1, 0.5f, green);
    std::vector<uint8_t> blob = box.blob(false);
    const uint16_t prop = render_register_mesh_blob(blob.data(), (uint32_t)blob.size(), 0);

    scene_camera_rig_t rig;
    scene_camera_rig(&rig, 4);
    const float pivot[3] = {3.0f, 0.0f, 2.7f};
    render_camera_t cam;
    scene_orbit_camera(&cam, &rig, pivot, 180.0f);
    // Set after scene_orbit_camera, which fills in the camera and could overwrite an earlier
    // value.
    cam.far_plane = 40.0f;
    for (int k = 0; k < 3; k++) {
        ov_gfx_begin_frame();
        ov_res_update();
        render_prepare();
        render_scene_desc_t d;
        scene_desc_init(&d);
        render_zone_t zone;
        scene_light_preset(&zone, 2, 0, 0, 6, 5);
        d.zones = &zone;
        d.zone_count = 1;
        render_light_t lamp = {{4.5f, 2.2f, 1.2f}, 4.0f, {1.0f, 0.75f, 0.45f}, 3.0f, 0};
        d.lights = &lamp;
        d.light_count = 1;
        render_begin_scene(&cam, &d);
        levelgeo_draw_groups(groups);
        float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2.2f, 0, 1.6f, 1};
        const render_draw_params_t p = {};
        render_submit_static(prop, m, &p);
        render_end_scene();
        ov_gfx_end_pass();
        ov_gfx_end_frame();
    }
    const gl_image_t img = gl_read_back();
    gl_save_png(img, "render_room.png");
    // The room is lit: its far wall is neither black nor the clear colour.
    float sum = 0;
    // Averages one full row a third of the way down, so a few bright or dark pixels cannot decide
    // the result.
    for (int x = 0; x < img.w; x++) sum += img.luma(x, img.h / 3);
    EXPECT_GT(sum / (float)img.w, 40.0f);
    levelgeo_free_meshes(groups);
}

}  // namespace
