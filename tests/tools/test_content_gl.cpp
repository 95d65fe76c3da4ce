// The built packs on a real OpenGL context: every asset of every pack activates through the
// resource system and the engine's handlers, and a contact sheet shows every prop mesh lit from
// three quarters above (artifacts/content_contact_sheet.png, names in the .txt beside it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "engine/core/clock.h"
#include "engine/core/file_slots.h"
#include "engine/core/hash.h"
#include "engine/core/log.h"
#include "engine/gfx/anim.h"
#include "engine/gfx/font.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gfx_assets.h"
#include "engine/resource/atlas.h"
#include "engine/resource/resource.h"
#include "tests/engine/gfx/gfx_game_desc.h"
#include "tests/support/gl_test_context.h"
#include "tests/support/pack_wait.h"
#include "tools/levelgen/levelgen.h"

namespace {

::testing::Environment* const g_gl_env = ::testing::AddGlobalTestEnvironment(new TestGlContext("content test"));

std::string binary_dir() {
    const char* b = getenv("OV_BINARY_DIR");
    return b ? b : ".";
}
std::string source_dir() {
    const char* s = getenv("OV_SOURCE_DIR");
    return s ? s : ".";
}

int g_errors = 0;
// Log sink that turns a logged error into a test failure at once and counts it, so a test fails on
// an error even when its own checks pass.
void count_errors(int32_t level, const char* channel, const char* text, void*) {
    if (level >= OV_LOG_ERROR) {
        g_errors++;
        ADD_FAILURE() << channel << ": " << text;
    }
}

struct PackRef {
    const char* mount;
    const char* file;
    int16_t priority;
};
const PackRef k_packs[] = {
    {"vess/game", "game.ovpack", 10}, {"vess/music", "music.ovpack", 20}, {"vess/ui_screens", "ui_screens.ovpack", 10}};

class ContentGl : public ::testing::Test {
   protected:
    // The window comes first because ov_gfx_init needs a GL context; a failed ASSERT here makes
    // gtest skip the test body. The file layer starts before the resource system, and the handlers
    // are registered before any pack is mounted, since activation goes through them. The log sink
    // is added last, so messages from starting up are not counted.
    void SetUp() override {
        ASSERT_NE(g_test_gl_window, nullptr);
        ov_gfx_desc_t d = gfx_game_desc();
        ov_gfx_init(&d);
        ASSERT_EQ(ov_file_init(), 0);
        ASSERT_EQ(ov_res_init(nullptr), 0);
        gfx_register_asset_handlers();
        ov_atlas_init();
        ov_font_pool_desc_t fp = {4};
        ov_font_init(&fp);
        ov_anim_init(512);
        g_errors = 0;
        ov_log_add_sink(count_errors, nullptr);
    }
    // Taking the sink off first keeps shut-down messages out of the test's result. The packs are
    // unmounted and given one update while the atlas, font and animation code still runs; then the
    // modules go down in the reverse of their start order.
    void TearDown() override {
        ov_log_remove_sink(count_errors, nullptr);
        for (const PackRef& p : k_packs) ov_res_unmount(ov_hash32(p.mount));
        ov_res_update();
        ov_anim_shutdown();
        ov_font_shutdown();
        ov_atlas_shutdown();
        ov_res_shutdown();
        ov_file_shutdown();
        ov_gfx_shutdown();
    }
    // Mounts the three packs as the game does and waits until each is parsed.
    void mount_all() {
        for (const PackRef& p : k_packs) {
            const uint32_t id = ov_hash32(p.mount);
            ASSERT_EQ(ov_res_mount(id, p.priority), 0);
            const std::string path = binary_dir() + "/bin/assets/" + p.file;
            ASSERT_EQ(ov_res_load_pack_file(id, path.c_str()), 0) << path;
        }
        for (const PackRef& p : k_packs) ov_test_wait_pack(ov_hash32(p.mount));
        for (const PackRef& p : k_packs) ASSERT_EQ(ov_res_pack_state(ov_hash32(p.mount)), OV_PACK_PARSED) << p.file;
    }
};

TEST_F(ContentGl, EveryAssetOfEveryPackActivates) {
    mount_all();
    std::vector<uint32_t> requests;
    for (uint16_t i = 0; i < ov_res_asset_count(); i++) {
        ov_res_asset_info_t info;
        ASSERT_TRUE(ov_res_asset_info(i, &info));
        requests.push_back(ov_res_request(info.name_hash, info.type));
    }
    // Guards against passing with empty packs: with no requests the checks below would all hold.
    ASSERT_GE(requests.size(), 231u);
    // The cap keeps an asset that never leaves PENDING or LOADING from hanging the test; it is
    // then reported below as not ready. Any other state, a failed one too, counts as settled, so
    // one bad asset does not use up the rounds.
    for (int i = 0; i < 20000; i++) {
        bool settled = true;
        for (uint32_t r : requests) {
            const uint8_t st = ov_res_state(r);
            settled = settled && st != OV_RES_PENDING && st != OV_RES_LOADING;
        }
        if (settled) break;
        ov_res_update();
    }
    int ready = 0;
    for (uint32_t r : requests) {
        EXPECT_EQ(ov_res_state(r), OV_RES_READY) << "request " << r << " of type " << (int)ov_res_type(r);
        ready += ov_res_state(r) == OV_RES_READY;
    }
    EXPECT_EQ(ready, (int)requests.size());
    EXPECT_EQ(g_errors, 0);
}

// u_model has already scaled the prop to fit a sphere of radius 1, and u_cell places it: xy is the
// cell centre and zw its half size in clip space. w is 1, hence no perspective. Depth is -0.4 z,
// so points nearer the viewer on +z get the smaller depth and all stay within -0.4 to 0.4.
const char* k_sheet_vs =
    "layout(location = 0) in vec3 a_pos;\n"
    "layout(location = 1) in vec4 a_normal;\n"
    "layout(location = 2) in vec4 a_color;\n"
    "layout(std140) uniform Draw { mat4 u_model; vec4 u_cell; vec4 u_flags; };\n"
    "out vec3 v_normal;\n"
    "out vec4 v_color;\n"
    "void main() {\n"
    "    vec4 p = u_model * vec4(a_pos, 1.0);\n"
    "    v_normal = mat3(u_model) * a_normal.xyz;\n"
    "    v_color = a_color;\n"
    "    gl_Position = vec4(u_cell.xy + p.xy * u_cell.zw, -p.z * 0.4, 1.0);\n"
    "}\n";
// u_flags.x tells what the vertex colour's alpha means: occlusion for solid props, opacity for
// glass. Light is summed from a base of 0.3, a main light and a weaker fill, clamped, then raised
// to 1/2.2 for display. The colour is written already multiplied by alpha, which is 1 for solids.
const char* k_sheet_fs =
    "layout(std140) uniform Draw { mat4 u_model; vec4 u_cell; vec4 u_flags; };\n"
    "in vec3 v_normal;\n"
    "in vec4 v_color;\n"
    "out vec4 o_color;\n"
    "void main() {\n"
    "    vec3 n = normalize(v_normal);\n"
    "    float d = max(dot(n, normalize(vec3(-0.35, 0.8, 0.55))), 0.0);\n"
    "    float fill = max(dot(n, normalize(vec3(0.6, 0.2, 0.4))), 0.0);\n"
    "    float ao = u_flags.x > 0.5 ? 1.0 : v_color.a;\n"
    "    float alpha = u_flags.x > 0.5 ? v_color.a : 1.0;\n"
    "    vec3 lin = v_color.rgb * (0.3 + 0.8 * d + 0.2 * fill) * ao;\n"
    "    vec3 c = pow(clamp(lin, 0.0, 1.0), vec3(1.0 / 2.2));\n"
    "    o_color = vec4(c * alpha, alpha);\n"
    "}\n";

TEST_F(ContentGl, ContactSheetOfEveryProp) {
    mount_all();
    lg::Content cat;
    lg::parse_catalogue(cat, source_dir() + "/content/catalogue.txt");
    ASSERT_TRUE(cat.errors.empty());

    ov_gfx_shader_desc_t vs = {0, k_sheet_vs, "sheet"}, fs = {1, k_sheet_fs, "sheet"};
    const ov_handle_t prog = ov_gfx_create_program(ov_gfx_create_shader(&vs), ov_gfx_create_shader(&fs), "sheet");
    for (int i = 0; i < 5000 && !ov_gfx_program_ready(prog); i++) {
        ov_gfx_begin_frame();
        ov_gfx_end_frame();
        if (!ov_gfx_program_ready(prog)) ov_time_sleep(0.001);
    }
    ASSERT_TRUE(ov_gfx_program_ready(prog));
    ov_gfx_pipeline_desc_t solid;
    memset(&solid, 0, sizeof solid);
    solid.program = prog;
    solid.depth_test = 1;
    solid.depth_write = 1;
    solid.cull = 1;  // wrong winding shows up as missing faces
    // Glass keeps the depth test, so solids in front still hide it, but it writes no depth and
    // draws back faces, so its far panes show through the near ones.
    ov_gfx_pipeline_desc_t glass = solid;
    glass.depth_write = 0;
    glass.cull = 0;
    glass.blend = 1;
    glass.src_rgb = glass.src_alpha = 1;
    glass.dst_rgb = glass.dst_alpha = 7;
    const ov_handle_t solid_pipe = ov_gfx_create_pipeline(&solid), glass_pipe = ov_gfx_create_pipeline(&glass);

    struct Cell {
        std::string name;
        uint32_t request;
        bool glass;
    };
    std::vector<Cell> cells;
    // Props without a mesh take no cell. The order of cells fixes the layout: index i stands at
    // row i / 16, column i % 16, both in the drawing and in the coverage check.
    for (const lg::Prop& p : cat.props)
        if (p.mesh) {
            const uint32_t r = ov_res_request(ov_hash64(("env/" + p.name).c_str()), OV_ASSET_MESH);
            cells.push_back({p.name, r, p.surface == 3});
        }
    // Activation is spread over updates by its time budget.
    for (int i = 0; i < 20000; i++) {
        bool all = true;
        for (const Cell& c : cells) {
            const uint8_t st = ov_res_state(c.request);
            all = all && st != OV_RES_PENDING && st != OV_RES_LOADING;
        }
        if (all) break;
        ov_res_update();
    }
    // Rows are rounded up: 33 cells give (33 + 15) / 16 = 3. Sixteen cells of 120 pixels make the
    // sheet 1920 wide.
    const int cols = 16, cell = 120, rows = ((int)cells.size() + cols - 1) / cols;
    const int W = cols * cell, H = rows * cell;
    ov_gfx_texture_desc_t t;
    memset(&t, 0, sizeof t);
    t.width = (uint16_t)W;
    t.height = (uint16_t)H;
    t.format = OV_GFX_FMT_RGBA8;
    t.name = "sheet";
    const ov_handle_t color = ov_gfx_create_texture(&t);
    t.format = OV_GFX_FMT_DEPTH24;
    t.name = "sheet depth";
    const ov_handle_t depth = ov_gfx_create_texture(&t);
    ov_gfx_render_target_desc_t rd = {color, depth, "sheet"};
    const ov_handle_t rt = ov_gfx_create_render_target(&rd);
    ov_gfx_buffer_desc_t ib = {OV_GFX_BUFFER_VERTEX, OV_GFX_USAGE_DYNAMIC, nullptr, 64, 0, "instances"};
    const ov_handle_t inst = ov_gfx_create_buffer(&ib);

    ov_gfx_begin_frame();
    ov_gfx_pass_desc_t pass;
    memset(&pass, 0, sizeof pass);
    pass.render_target = rt;
    // These are 107, 112 and 120 in 8 bits, the background values the coverage check compares
    // with; change both together.
    pass.clear_color[0] = 0.42f, pass.clear_color[1] = 0.44f, pass.clear_color[2] = 0.47f, pass.clear_color[3] = 1;
    pass.clear_depth = 1.0f;
    ov_gfx_begin_pass(&pass);
    const float yaw = -0.61f, pitch = 0.52f;  // three quarters, from above
    const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    std::ofstream names(binary_dir() + "/artifacts/content_contact_sheet.txt");
    for (int pass_glass = 0; pass_glass < 2; pass_glass++)
        for (size_t i = 0; i < cells.size(); i++) {
            const Cell& c = cells[i];
            // Solids are drawn in the first sweep and glass in the second, so glass blends over
            // what is already there. Both sweeps use the same index, which keeps the cell of a
            // prop fixed.
            if (c.glass != (pass_glass == 1)) continue;
            ASSERT_TRUE(ov_res_is_ready(c.request)) << c.name;
            const ov_handle_t mesh = ov_res_handle(c.request);
            const ov_gfx_mesh_t* rec = ov_gfx_mesh_get(mesh);
            ASSERT_NE(rec, nullptr) << c.name;
            const int col = (int)i % cols, row = (int)i / cols;
            if (!pass_glass) names << row << " " << col << " " << c.name << "\n";
            // Bounds from the header of the built mesh (min at byte 28, max at byte 40).
            std::ifstream f(binary_dir() + "/content/content/env/" + c.name + ".mesh", std::ios::binary);
            char head[52];
            ASSERT_TRUE(f.read(head, sizeof head)) << c.name;
            float b[6];
            memcpy(b, head + 28, sizeof b);
            // r2 is the squared half diagonal of the bounds. A 2 x 1 x 2 box gives 1 + 0.25 + 1 =
            // 2.25, a radius of 1.5 and a scale of 0.667, so the prop stays in its cell at any
            // rotation.
            float centre[3], r2 = 0;
            for (int k = 0; k < 3; k++) {
                centre[k] = 0.5f * (b[k] + b[3 + k]);
                r2 += 0.25f * (b[3 + k] - b[k]) * (b[3 + k] - b[k]);
            }
            const float s = 1.0f / std::sqrt(std::max(r2, 1e-8f));
            // Column-major: scale * pitch(x) * yaw(y) * translate(-centre).
            float R[9] = {cy, sp * sy, -cp * sy, 0, cp, sp, sy, -sp * cy, cp * cy};
            float m[16] = {0};
            for (int k = 0; k < 9; k++) m[(k / 3) * 4 + k % 3] = s * R[k];
            // The translation is minus the scaled, rotated centre, which brings the middle of the
            // bounds to the origin and so to the middle of the cell.
            for (int r = 0; r < 3; r++)
                m[12 + r] = -s * (R[r] * centre[0] + R[3 + r] * centre[1] + R[6 + r] * centre[2]);
            m[15] = 1;
            // Laid out as the shaders' Draw block: 16 floats of matrix, 4 of cell, 4 of flags.
            float block[24];
            memcpy(block, m, sizeof m);
            // Column 0 has its centre at -1 + 120 / 1920 = -0.9375, and row 0 is the top one. The
            // half sizes are cut to 0.92, which leaves a margin between neighbours.
            block[16] = -1.0f + (2.0f * col + 1.0f) * cell / W;
            block[17] = 1.0f - (2.0f * row + 1.0f) * cell / H;
            block[18] = 0.92f * cell / W;
            block[19] = 0.92f * cell / H;
            block[20] = c.glass ? 1.0f : 0.0f;
            block[21] = block[22] = block[23] = 0;
            bind_pipeline(c.glass ? glass_pipe : solid_pipe);
            ov_gfx_bind_vertex_array(ov_gfx_mesh_vertex_array(mesh, inst));
            ov_gfx_set_uniform_block(2, block, sizeof block);
            ov_gfx_draw_indexed(0, rec->index_count, rec->vertex_count);
        }
    ov_gfx_end_pass();
    ov_gfx_end_frame();

    std::vector<uint8_t> img((size_t)W * H * 4);
    ASSERT_TRUE(ov_gfx_read_pixels(rt, 0, 0, W, H, img.data(), (uint32_t)img.size()));
    const std::string path = binary_dir() + "/artifacts/content_contact_sheet.png";
    ASSERT_TRUE(stbi_write_png(path.c_str(), W, H, 4, img.data(), W * 4));
    // Every cell shows something other than the background.
    for (size_t i = 0; i < cells.size(); i++) {
        const int x0 = (int)(i % cols) * cell, y0 = (int)(i / cols) * cell;
        int covered = 0;
        for (int y = y0; y < y0 + cell; y += 2)
            for (int x = x0; x < x0 + cell; x += 2) {
                const uint8_t* p = img.data() + ((size_t)y * W + x) * 4;
                // Adds 1 when the three channel differences together exceed 12, so rounding of the
                // clear colour does not count as drawn. With every second pixel taken each way, a
                // cell has 60 * 60 = 3600 samples.
                covered += std::abs(p[0] - 107) + std::abs(p[1] - 112) + std::abs(p[2] - 120) > 12;
            }
        EXPECT_GT(covered, 4) << cells[i].name << " draws nothing";
    }
    EXPECT_EQ(g_errors, 0);
}

}  // namespace
