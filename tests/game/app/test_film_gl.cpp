// The film frame on a real OpenGL 3.3 core context (Mesa under Xvfb): the "vess_intro" atlas as
// uiart builds it, packed in memory as the game pack, and a minimal UI frame standing in for the
// game UI runtime (the film's own panels are engine UI elements). One frame of each panel is read
// back and written under artifacts/.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "engine/core/app.h"
#include "engine/core/clock.h"
#include "engine/core/hash.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gfx_assets.h"
#include "engine/gfx/material.h"
#include "engine/gfx/sprite.h"
#include "engine/resource/atlas.h"
#include "engine/resource/resource.h"
#include "engine/ui/ui.h"
#include "game/app/film.h"
#include "game/ui/i18n.h"
#include "game/ui/ui_runtime.h"
#include "tests/support/gl_test_context.h"
#include "tests/support/link_wait.h"
#include "tools/pack/pack_writer.h"

namespace {

::testing::Environment* const g_gl_env = ::testing::AddGlobalTestEnvironment(new TestGlContext("film test"));

const int W = 1672, H = 941;
ov_ui_context_t* g_ctx;
uint32_t g_target;

std::string env_dir(const char* name) {
    const char* d = getenv(name);
    return d ? d : ".";
}

std::string read_text(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

uint32_t sprite_material() {
    std::string vs = read_text(env_dir("OV_SOURCE_DIR") + "/content/shaders/sprite.vert");
    std::string fs = read_text(env_dir("OV_SOURCE_DIR") + "/content/shaders/sprite.frag");
    ov_gfx_shader_desc_t v = {0, vs.c_str(), "sprite"}, f = {1, fs.c_str(), "sprite"};
    uint32_t prog = ov_gfx_create_program(ov_gfx_create_shader(&v), ov_gfx_create_shader(&f), "sprite");
    ov_test_wait_program(prog);
    EXPECT_TRUE(ov_gfx_program_ready(prog));
    ov_material_desc_t md;
    memset(&md, 0, sizeof md);
    md.program = prog;
    md.blend = 1;
    md.src_rgb = md.src_alpha = 1;
    md.dst_rgb = md.dst_alpha = 7;
    md.name = "sprite";
    return ov_material_create(&md);
}

// The film's atlas and pages from uiart's output, as the game pack carries them.
bool mount_film_pack() {
    std::string dir = env_dir("OV_BINARY_DIR") + "/content/uiart/";
    std::ifstream manifest(dir + "uiart_game.manifest");
    if (!manifest) return false;
    ov_pack_writer_t w;
    ov_pack_writer_init(&w);
    std::string kind, name, file;
    int added = 0;
    while (manifest >> kind) {
        if (kind[0] == '#') {
            std::getline(manifest, file);
            continue;
        }
        manifest >> name >> file;
        if (name.rfind("vess_", 0) != 0 || (kind != "atlas" && kind != "texture")) continue;
        std::vector<uint8_t> bytes = read_bytes(dir + file);
        uint8_t type = kind == "atlas" ? OV_ASSET_ATLAS : OV_ASSET_TEXTURE;
        ov_pack_writer_add(&w, name.c_str(), type, bytes.data(), bytes.size());
        added++;
    }
    std::vector<uint8_t> pack;
    if (added < 8 || !ov_pack_writer_build(&w, &pack, nullptr)) return false;
    uint32_t id = ov_hash32("vess/game");
    ov_res_mount(id, 10);
    uint8_t* copy = (uint8_t*)malloc(pack.size());
    memcpy(copy, pack.data(), pack.size());
    return parse_pack(id, copy, (uint32_t)pack.size()) == 0;
}

ov_atlas_ref_t g_sprites[2];

void sprite_element(int32_t sprite, float x, float y, float w, float h, uint32_t colour, int32_t layer) {
    if (w <= 0 || h <= 0) return;
    ov_atlas_ref_t* ref = &g_sprites[sprite == UI_SPRITE_HEART_ICON ? 1 : 0];
    ov_lay_element_decl_t d;
    memset(&d, 0, sizeof d);
    d.layout.sizing.width = ov_lay_fixed(w);
    d.layout.sizing.height = ov_lay_fixed(h);
    d.floating.attach_to = OV_LAY_ATTACH_TO_ROOT;
    d.floating.offset = {x, y};
    d.floating.z_index = (int16_t)layer;
    ov_ui_image_desc_t desc;
    memset(&desc, 0, sizeof desc);
    desc.color = colour;
    desc.inset_scale = 1.0f;
    ov_ui_image(g_ctx, ov_ui_draw_info(2, nullptr), ref, &desc, &d);
}

// Every other row and column.
void write_half(const std::string& path, const std::vector<uint8_t>& px) {
    std::vector<uint8_t> half((size_t)(W / 2) * (H / 2) * 4);
    for (int y = 0; y < H / 2; y++)
        for (int x = 0; x < W / 2; x++)
            memcpy(&half[((size_t)y * (W / 2) + x) * 4], &px[((size_t)(2 * y) * W + 2 * x) * 4], 4);
    stbi_write_png(path.c_str(), W / 2, H / 2, 4, half.data(), W * 2);
}

}  // namespace

// The game UI's sprite primitives, reduced to plain image elements.
extern "C" void __wrap__Z14ui_draw_spriteiffffjs(int32_t sprite, float x, float y, float w, float h, uint32_t colour, int16_t layer) {
    sprite_element(sprite, x, y, w, h, colour, layer);
}
// The film is laid out on the reference canvas with its origin at the target's corner.
extern "C" ui_canvas_t __wrap__Z16ui_canvas_layoutv(void) { return {1672.0f, 941.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}; }
// Text needs the whole UI runtime; the film's pictures are what this test reads back.
extern "C" void __wrap__Z12ui_draw_textPKcfffjis(const char*, float, float, float, uint32_t, int32_t, int16_t) {}
extern "C" void __wrap__Z13ui_draw_paneliffffjsf(int32_t sprite, float x, float y, float w, float h, uint32_t colour, int16_t layer, float) {
    sprite_element(sprite, x, y, w, h, colour, layer);
}

// The UI frame of this test (the program's calls are redirected here at link time): one screen
// context over the whole canvas, drawn into a target.
extern "C" bool __wrap__Z14ui_frame_beginfPK14ui_nav_input_t(float dt, const ui_nav_input_t*) {
    ov_arena_reset(&g_ui_frame_arena);
    ov_pointer_t pointer;
    memset(&pointer, 0, sizeof pointer);
    ov_ui_begin_frame(g_ctx, W, H, dt, &pointer, 1, 0);
    return true;
}

extern "C" int32_t __wrap__Z12ui_frame_endv(void) {
    ov_ui_end_frame(g_ctx);
    ov_gfx_pass_desc_t p;
    memset(&p, 0, sizeof p);
    p.render_target = g_target;
    p.clear_color[3] = 1.0f;
    p.clear_depth = 1.0f;
    ov_gfx_begin_pass(&p);
    float globals[64] = {0};
    ov_ui_ortho(W, H, globals);
    ov_gfx_set_uniform_block(0, globals, sizeof globals);
    ov_ui_draw_target_t dt = {0, 0, (float)W, (float)H, 0, 0, 0, 0};
    ov_ui_draw(g_ctx, &dt);
    ov_gfx_end_pass();
    return 1;
}

TEST(FilmGl, EachPanelReachesThePixels) {
    ASSERT_NE(g_test_gl_window, nullptr);
    ov_gfx_desc_t d;
    memset(&d, 0, sizeof d);
    d.max_shaders = 8;
    d.max_programs = 8;
    d.max_pipelines = 16;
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
    ASSERT_EQ(ov_res_init(nullptr), 0);
    ov_asset_handler_t tex = {};
    tex.activate = activate_texture;
    tex.deactivate = ov_gfx_deactivate_texture;
    ov_res_register_handler(OV_ASSET_TEXTURE, &tex);
    ASSERT_EQ(ov_atlas_init(), 0);
    ov_material_pool_desc_t mp = {4};
    ov_material_init(&mp);
    film_reset();
    i18n_init();
    ASSERT_TRUE(mount_film_pack()) << "uiart output missing (build content_uiart)";
    for (int i = 0; i < 200 && film_resources_state() == FILM_LOADING; i++) ov_res_update();
    ASSERT_EQ(film_resources_state(), FILM_READY);

    uint32_t material = sprite_material();
    ov_gfx_texture_desc_t td;
    memset(&td, 0, sizeof td);
    td.width = W;
    td.height = H;
    td.format = OV_GFX_FMT_RGBA8;
    td.name = "film target";
    ov_gfx_render_target_desc_t rd = {ov_gfx_create_texture(&td), 0, "film target"};
    g_target = ov_gfx_create_render_target(&rd);

    alignas(8) static uint8_t arena[1 << 16];
    ov_ui_init();
    ov_arena_init(&g_ui_frame_arena, arena, sizeof arena);
    ov_ui_desc_t ud;
    memset(&ud, 0, sizeof ud);
    ud.max_elements = 64;
    ud.popup_z = 1000;
    std::vector<uint64_t> memory(ov_ui_context_size(&ud) / 8 + 1);
    g_ctx = ov_ui_context_create(memory.data(), memory.size() * 8, &ud);
    uint32_t ui_atlas = ov_res_request(ov_hash64("vess_ui"), OV_ASSET_ATLAS);
    for (int i = 0; i < 50 && !ov_res_is_ready(ui_atlas); i++) ov_res_update();
    int32_t white = ov_atlas_find_region(ui_atlas, ov_hash64("_white"));
    ASSERT_GE(white, 0);
    ov_ui_set_white_sprite(g_ctx, ui_atlas, white);
    g_sprites[0] = {ov_hash64("panel"), ui_atlas, -1};
    g_sprites[1] = {ov_hash64("heart_icon"), ui_atlas, -1};
    ov_ui_set_sprite_material(g_ctx, material);
    ov_ui_set_text_material(g_ctx, material);

    std::string out = env_dir("OV_BINARY_DIR") + "/artifacts";
    std::filesystem::create_directories(out);
    std::vector<uint8_t> px((size_t)W * H * 4);
    // The first frame the gate draws once the film is ready: one frame of film time in, the fade
    // from black just begun. The picture is there under the fade, not a black screen.
    {
        ov_gfx_begin_frame();
        ASSERT_EQ(film_frame(1.0f / 60.0f, 0.0f), 1);
        ASSERT_TRUE(ov_gfx_read_pixels(g_target, 0, 0, W, H, px.data(), (uint32_t)px.size()));
        int64_t lit = 0;
        for (size_t i = 0; i < px.size(); i += 4 * 97) lit += px[i] + px[i + 1] + px[i + 2] > 3;
        EXPECT_GT(lit, (int64_t)(px.size() / (4 * 97)) / 4) << "the first drawn film frame is black";
    }
    const float times[FILM_PANELS] = {0.5f, 2.0f, 5.0f, 8.5f, 10.5f};
    for (int32_t panel = 0; panel < FILM_PANELS; panel++) {
        ov_gfx_begin_frame();
        ASSERT_EQ(film_frame(times[panel], 0.0f), 1) << panel;
        ASSERT_TRUE(ov_gfx_read_pixels(g_target, 0, 0, W, H, px.data(), (uint32_t)px.size()));
        write_half(out + "/film_panel" + std::to_string(panel) + ".png", px);
        int64_t lit = 0;
        for (size_t i = 0; i < px.size(); i += 4 * 97) lit += px[i] + px[i + 1] + px[i + 2] > 60;
        EXPECT_GT(lit, (int64_t)(px.size() / (4 * 97)) / 4) << "panel " << panel << " is mostly black";
    }
    // Views to look at: the crossfade with the hold bar, and the heart over the last panel.
    const struct {
        float t, hold;
        const char* name;
    } views[] = {{0.8f, 0.0f, "film_wipe"}, {3.3f, 0.5f, "film_crossfade_hold"}, {6.9f, 0.0f, "film_black_dip"}, {11.0f, 0.0f, "film_heart"}};
    for (const auto& v : views) {
        ov_gfx_begin_frame();
        ASSERT_EQ(film_frame(v.t, v.hold), 1);
        ASSERT_TRUE(ov_gfx_read_pixels(g_target, 0, 0, W, H, px.data(), (uint32_t)px.size()));
        write_half(out + "/" + v.name + ".png", px);
    }
    // The end of the film is black.
    ov_gfx_begin_frame();
    ASSERT_EQ(film_frame(film_length(), 0.0f), 1);
    ASSERT_TRUE(ov_gfx_read_pixels(g_target, 0, 0, W, H, px.data(), (uint32_t)px.size()));
    int64_t lit = 0;
    for (size_t i = 0; i < px.size(); i += 4 * 97) lit += px[i] + px[i + 1] + px[i + 2] > 12;
    EXPECT_EQ(lit, 0);

    ov_ui_context_destroy(g_ctx);
    ov_ui_shutdown();
    ov_sprite_shutdown();
    ov_material_shutdown();
    ov_atlas_shutdown();
    ov_res_shutdown();
    ov_gfx_shutdown();
}
