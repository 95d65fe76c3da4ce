// A two-joint skinned quad on a real OpenGL 3.3 core context (Mesa llvmpipe under Xvfb): the
// pose goes through the pose maths into the palette texture, and the pixels show the bend.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/window.h"
#include "engine/gfx/anim.h"
#include "engine/gfx/anim_pose.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gfx_assets.h"
#include "engine/gfx/material.h"
#include "engine/gfx/skin.h"
#include "tests/support/gl_test_context.h"
#include "tools/pack/anim_writer.h"
#include "tools/pack/asset_writer.h"
#include "tests/support/link_wait.h"

namespace {

::testing::Environment* const g_gl_env = ::testing::AddGlobalTestEnvironment(new TestGlContext("skin test"));

// The skinned vertex contract: slot location at 12, three texels per joint of "u_skin_matrices".
const char* k_vs_skinned =
    "precision highp float;\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in float a_joint;\n"
    "layout(location = 8) in vec4 i_row0;\n"
    "layout(location = 9) in vec4 i_row1;\n"
    "layout(location = 10) in vec4 i_row2;\n"
    "layout(location = 11) in vec4 i_color;\n"
    "layout(location = 12) in vec4 i_palette;\n"
    "layout(location = 13) in float i_palette_value;\n"
    "uniform sampler2D u_skin_matrices;\n"
    "out vec4 v_color;\n"
    "void main() {\n"
    "  ivec2 at = ivec2(int(i_palette.x) + 3 * int(a_joint + 0.5), int(i_palette.y));\n"
    "  vec4 r0 = texelFetch(u_skin_matrices, at, 0);\n"
    "  vec4 r1 = texelFetch(u_skin_matrices, at + ivec2(1, 0), 0);\n"
    "  vec4 r2 = texelFetch(u_skin_matrices, at + ivec2(2, 0), 0);\n"
    "  vec4 p = vec4(a_pos, 0.0, 1.0);\n"
    "  vec4 s = vec4(dot(r0, p), dot(r1, p), dot(r2, p), 1.0);\n"
    "  vec3 w = vec3(dot(i_row0, s), dot(i_row1, s), dot(i_row2, s));\n"
    "  v_color = i_color;\n"
    "  gl_Position = vec4(w.xy, i_palette_value, 1.0);\n"
    "}\n";
const char* k_fs_color =
    "precision mediump float;\n"
    "in vec4 v_color;\n"
    "out vec4 o_color;\n"
    "void main() { o_color = v_color; }\n";

// A bar from y = -0.8 to 0.8, 0.2 wide: the lower half follows joint 0, the upper half joint 1,
// which sits at the origin.
struct vertex_t {
    // Three packed floats, 12 bytes in all, copied as they are into the mesh asset. The shader
    // rounds joint to a whole number before using it as a palette index.
    float x, y, joint;
};
// The edge at y = 0 appears twice, once per joint. Each half therefore moves as a rigid piece, and
// no triangle stretches between the two joints.
const vertex_t k_bar[8] = {{-0.1f, -0.8f, 0}, {0.1f, -0.8f, 0}, {0.1f, 0.0f, 0}, {-0.1f, 0.0f, 0},
                           {-0.1f, 0.0f, 1},  {0.1f, 0.0f, 1},  {0.1f, 0.8f, 1}, {-0.1f, 0.8f, 1}};
// Two triangles per half; neither half refers to the other's vertices.
const uint16_t k_bar_indices[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};

// Runs the skinning path on a real context, so the result is judged by pixels and not by recorded
// calls. Palette, material and animation state are released before the gfx layer they are used
// with.
class SkinGl : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(g_test_gl_window, nullptr);
        ov_gfx_desc_t d;
        memset(&d, 0, sizeof(d));
        d.max_shaders = d.max_programs = d.max_pipelines = 16;
        d.max_buffers = d.max_textures = d.max_meshes = d.max_vertex_arrays = 32;
        d.max_render_targets = 4;
        d.stream_bytes = 16384;
        // Arena 3 keeps a capacity of zero from the memset; the test places its instance record in
        // arena 2.
        d.frame_capacity[0] = d.frame_capacity[1] = d.frame_capacity[2] = 65536;
        ov_gfx_init(&d);
        ov_anim_init(8);
        ov_material_pool_desc_t md = {4};
        ov_material_init(&md);
        ov_skin_palette_desc_t pd = {0, 4};
        ov_skin_init(&pd);
        ov_skin_init_layouts();
    }
    void TearDown() override {
        ov_skin_shutdown_layouts();
        ov_skin_shutdown();
        ov_material_shutdown();
        ov_anim_shutdown();
        ov_gfx_shutdown();
    }
    ov_handle_t program() {
        ov_gfx_shader_desc_t vs = {0, k_vs_skinned, "skinned"}, fs = {1, k_fs_color, "skinned"};
        ov_handle_t prog = ov_gfx_create_program(ov_gfx_create_shader(&vs), ov_gfx_create_shader(&fs), "skinned");
        // A real driver may finish linking later, so this waits here; the test asserts readiness
        // before it builds a material on the program.
        ov_test_wait_program(prog);
        return prog;
    }
};

struct bend_case_t {
    const char* what;
    float angle;  // rotation of joint 1 about z, radians
    // Pixels of the 32 x 32 read-back (rows from the top) and whether the bar covers them.
    struct probe_t {
        // Pixel (x, y) has its centre at ((x + 0.5) / 16 - 1, 1 - (y + 0.5) / 16) in clip space.
        // So (16, 6) lies near (0.03, 0.59), inside the upper half of the unbent bar.
        int x, y;
        bool covered;
    } probes[4];
};

// The probe at (16, 26) is covered in every case, because joint 0 stays at rest. A quarter turn to
// the left carries the bar's top from (0, 0.8) to (-0.8, 0), which uncovers (16, 6) and covers (6,
// 15).
const bend_case_t k_bends[] = {
    {"rest pose", 0.0f, {{16, 26, true}, {16, 6, true}, {6, 15, false}, {26, 15, false}}},
    {"bent left", 1.5707964f, {{16, 26, true}, {16, 6, false}, {6, 15, true}, {26, 15, false}}},
    {"bent right", -1.5707964f, {{16, 26, true}, {16, 6, false}, {6, 15, false}, {26, 15, true}}},
};

// Each case goes from a local pose to model matrices, skin matrices, the palette texture, one
// instanced draw and finally a read-back of the target.
TEST_F(SkinGl, TwoJointQuadBendsAsThePoseSays) {
    ov_skeleton_src_t src = {};
    src.skeleton_id = 1;
    src.parent = {OV_ANIM_NO_PARENT, 0};
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ov_anim_build_skeleton(src, &bytes, nullptr));
    const ov_anim_skeleton_t* sk = ov_anim_skeleton_view(ov_anim_activate_skeleton(bytes.data(), (uint32_t)bytes.size()));
    uint16_t joint_map[2] = {0, 1};
    ov_anim_mat3x4_t inverse_bind[2] = {};
    // Identity inverse bind matrices: the bar is modelled around the origin, where joint 1 sits,
    // so the skin matrices equal the model matrices.
    for (ov_anim_mat3x4_t& m : inverse_bind) m.m[0][0] = m.m[1][1] = m.m[2][2] = 1.0f;
    ov_anim_skin_t skin = {1, joint_map, inverse_bind, 0, 2};
    ASSERT_EQ(ov_anim_skin_fits_skeleton(&skin, sk), 1);

    ov_handle_t prog = program();
    ASSERT_TRUE(ov_gfx_program_ready(prog));
    ov_material_desc_t mdesc = {};
    mdesc.program = prog;
    mdesc.name = "skinned bar";
    uint32_t mat = ov_material_create(&mdesc);
    // The bar as a mesh asset: position at location 0, joint at location 1, 16-bit indices.
    ov_mesh_build_desc_t mb{};
    // Two floats and then one float match the field order of vertex_t, which lets the array be
    // copied whole: 8 vertices of 12 bytes are 96 bytes.
    mb.streams = {{5, 2, 0, 0}, {5, 1, 0, 1}};
    mb.vertex_count = 8;
    mb.vertices.resize(sizeof k_bar);
    memcpy(mb.vertices.data(), k_bar, sizeof k_bar);
    mb.indices.assign(k_bar_indices, k_bar_indices + 12);
    mb.index_type = 1;
    std::vector<uint8_t> mesh_bytes;
    std::string err;
    ASSERT_TRUE(ov_mesh_build(mb, &mesh_bytes, &err)) << err;
    uint32_t mesh = activate_mesh(mesh_bytes.data(), (uint32_t)mesh_bytes.size());
    ASSERT_NE(mesh, 0u);
    ov_gfx_texture_desc_t td = {};
    td.width = td.height = 32;
    td.format = OV_GFX_FMT_RGBA8;
    ov_handle_t color = ov_gfx_create_texture(&td);
    ov_gfx_render_target_desc_t rd = {color, 0, "skin target"};
    ov_handle_t rt = ov_gfx_create_render_target(&rd);

    for (const bend_case_t& c : k_bends) {
        SCOPED_TRACE(c.what);
        // Starts again from the rest pose for each case, so bends do not add up.
        ov_anim_trs_t pose[2] = {sk->rest[0], sk->rest[1]};
        // Quaternion z and w for a turn about z take half the angle: a quarter turn gives about
        // 0.707 for both.
        pose[1].rotation[2] = sinf(c.angle / 2);
        pose[1].rotation[3] = cosf(c.angle / 2);
        ov_anim_mat3x4_t model[2];
        ov_anim_local_to_model(sk, pose, model, 0, 2);

        ov_gfx_begin_frame();
        ov_skin_begin_frame();
        // A throw-away slot first, so the bar's matrices do not start at texel 0.
        ov_skin_palette_slot_t unused, slot;
        // Every float here becomes about 3.4e38, so a shader that ignored the slot position would
        // fetch these values and throw the bar off the target.
        memset(ov_skin_alloc_palette(5, &unused), 0x7F, 5 * sizeof(ov_anim_mat3x4_t));
        // The inner call fills in slot while the arguments are evaluated, so slot may be read from
        // the next statement on.
        ov_anim_skin_matrices(&skin, model, 2, ov_skin_alloc_palette(2, &slot), 2);
        // Both palettes must be written before this upload, and the upload must come before the
        // draw that samples them.
        ov_skin_upload();

        uint32_t off = 0;
        uint8_t* inst = (uint8_t*)ov_gfx_frame_alloc(2, OV_SKIN_SKINNED_STRIDE, 4, &off);
        // An identity world matrix, so the pixels show the effect of the joints alone.
        const float rows[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
        const uint8_t white[4] = {255, 255, 255, 255};
        memcpy(inst, rows, 48);
        // Copies x, y, x2 and y2 in one go, which relies on the four 16-bit fields lying next to
        // each other in the slot.
        memcpy(inst + 48, &slot.x, 8);
        memcpy(inst + 56, &slot.value, 4);
        memcpy(inst + 60, white, 4);

        ov_gfx_pass_desc_t pass = {};
        pass.render_target = rt;
        // The other colour channels are zero, so pixels outside the bar read back as black.
        pass.clear_color[3] = 1.0f;
        pass.clear_depth = 1.0f;
        ov_gfx_begin_pass(&pass);
        ov_skin_draw_skinned(mesh, mat, slot.texture, ov_skin_skinned_layout(), g_ov_gfx_frame_arenas[2].buffer, off,
                             1);
        ov_gfx_end_pass();
        ov_gfx_end_frame();

        std::vector<uint8_t> img(32 * 32 * 4);
        ASSERT_TRUE(ov_gfx_read_pixels(rt, 0, 0, 32, 32, img.data(), (uint32_t)img.size()));
        for (const bend_case_t::probe_t& p : c.probes) {
            // Compares the red byte alone: the bar is white and the background black. Probe (16,
            // 26) reads byte (26 * 32 + 16) * 4 = 3392.
            EXPECT_NEAR(img[((size_t)p.y * 32 + p.x) * 4], p.covered ? 255 : 0, 1) << "at " << p.x << "," << p.y;
        }
    }
    ov_material_destroy(mat);
    deactivate_mesh(mesh);
}

}  // namespace
