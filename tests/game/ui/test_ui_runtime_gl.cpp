// The game UI on a real OpenGL context with the built packs: set-up completes as the shaders, atlases
// and font arrive and again after a context loss; the settings window is drawn in English and in
// Russian, read back and written to artifacts/ui_settings_{en,ru}.png; no element id repeats in a
// frame of any window state.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "engine/core/clock.h"
#include "engine/core/file_slots.h"
#include "engine/core/hash.h"
#include "engine/core/input.h"
#include "engine/gfx/anim.h"
#include "engine/gfx/font.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gfx_assets.h"
#include "engine/gfx/material.h"
#include "engine/resource/atlas.h"
#include "engine/resource/resource.h"
#include "game/ui/ui_runtime.h"
#include "tests/engine/gfx/gfx_game_desc.h"
#include "tests/support/gl_test_context.h"

namespace {

const int W = 1280, H = 720;

class UiGlContext : public ::testing::Environment {
   public:
    void SetUp() override {
        ASSERT_TRUE(glfwInit());
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        g_test_gl_window = glfwCreateWindow(W, H, "ui runtime test", nullptr, nullptr);
        ASSERT_NE(g_test_gl_window, nullptr);
        glfwMakeContextCurrent(g_test_gl_window);
        int fw = 0, fh = 0;
        glfwGetFramebufferSize(g_test_gl_window, &fw, &fh);
        g_ov_window.width = g_ov_window.framebuffer_width = (uint32_t)fw;
        g_ov_window.height = g_ov_window.framebuffer_height = (uint32_t)fh;
    }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new UiGlContext);

std::string binary_dir() {
    const char* b = getenv("OV_BINARY_DIR");
    return b ? b : ".";
}

void pump(int frames) {
    for (int i = 0; i < frames; i++) {
        ov_gfx_begin_frame();
        ov_gfx_end_frame();
        ov_res_update();
        ov_font_update();
    }
}

bool wait_ready() {
    for (int i = 0; i < 4000; i++) {
        if (ui_ensure_ready()) return true;
        pump(1);
        ov_time_sleep(0.001);
    }
    return false;
}

// Every id of the screen context's last layout, once each.
void expect_unique_ids(const char* what) {
    static ov_ui_debug_element_t elements[2048];
    uint32_t n = ov_ui_debug_elements(ui_screen_context(), elements, 2048);
    std::set<uint32_t> seen;
    for (uint32_t i = 0; i < n; i++) {
        if (!elements[i].id) continue;
        EXPECT_TRUE(seen.insert(elements[i].id).second) << what << ": id 0x" << std::hex << elements[i].id;
    }
}

class UiRuntimeGl : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        ov_gfx_desc_t d = gfx_game_desc();
        ov_gfx_init(&d);
        ov_file_init();
        ov_res_init(nullptr);
        ov_asset_handler_t mesh = {}, tex = {}, shd = {};
        mesh.activate = activate_mesh;
        mesh.deactivate = deactivate_mesh;
        ov_res_register_handler(OV_ASSET_MESH, &mesh);
        tex.activate = activate_texture;
        tex.deactivate = ov_gfx_deactivate_texture;
        shd.activate = ov_gfx_activate_shader;
        shd.deactivate = ov_gfx_deactivate_shader;
        ov_res_register_handler(OV_ASSET_TEXTURE, &tex);
        ov_res_register_handler(OV_ASSET_SHADER, &shd);
        ov_material_pool_desc_t mp = {16};
        ov_material_init(&mp);
        ov_atlas_init();
        ov_font_pool_desc_t fp = {4};
        ov_font_init(&fp);
        ov_anim_init(512);
        ov_anim_register_handlers();
        ov_input_init();
        ui_init();
    }
    static void TearDownTestSuite() {
        ui_shutdown();
        ov_anim_shutdown();
        ov_font_shutdown();
        ov_material_shutdown();
        ov_atlas_shutdown();
        ov_res_shutdown();
        ov_file_shutdown();
        ov_gfx_shutdown();
        ov_input_shutdown();
    }
    static void mount_packs() {
        static bool mounted = false;
        if (mounted) return;
        mounted = true;
        uint32_t game = ov_hash32("vess/game");
        ASSERT_EQ(ov_res_mount(game, 10), 0);
        ASSERT_EQ(ov_res_load_pack(game, (binary_dir() + "/bin/assets/game.ovpack").c_str()), 0);
        ASSERT_TRUE(ui_load_screens_pack((binary_dir() + "/bin/assets/ui_screens.ovpack").c_str()));
    }

    // One frame of the settings window (with the top-bar buttons) over a dark clear.
    static ui_settings_state_t settings_frame(const ui_settings_state_t& in, ui_nav_input_t nav) {
        ov_gfx_begin_frame();
        ov_gfx_pass_desc_t clear = {};
        clear.clear_color[0] = 0.10f, clear.clear_color[1] = 0.12f, clear.clear_color[2] = 0.16f;
        clear.clear_color[3] = 1.0f;
        clear.clear_depth = 1.0f;
        ov_gfx_begin_pass(&clear);
        ov_gfx_end_pass();
        ui_settings_state_t out = in;
        EXPECT_TRUE(ui_frame_begin_menu(1.0f / 60, &nav));
        ui_rect_t gear;
        hud_settings_button_rect(&gear);
        ui_set_key_badges(1);
        ui_settings_button(gear, 0);
        ui_rect_t howto;
        ui_howto_button_rect(&howto, &gear, 0);
        ui_howto_button(howto);
        out = ui_settings_modal(&in);
        // The signs the HUD and results use must be in the font too.
        ui_draw_text("\xC3\x97" "3  \xE2\x88\x92" "50%  -1", 836, 900, 30, 0xffffffffu, 1, 5);
        ui_frame_end();
        ov_gfx_end_frame();
        return out;
    }
};

TEST_F(UiRuntimeGl, ContextsFitTheirBudgets) {
    ov_ui_desc_t screen = {2048, 0, 0.0f, 1000, 512, 16, {0, 0, 0}};
    ov_ui_desc_t world = {4096, 1, 0.0f, 1000, 64, 8, {0, 0, 0}};
    EXPECT_LE(ov_ui_context_size(&screen), (uint64_t)UI_SCREEN_CONTEXT_BYTES);
    EXPECT_LE(ov_ui_context_size(&world), (uint64_t)UI_WORLD_CONTEXT_BYTES);
    EXPECT_NE(ui_screen_context(), nullptr);
    EXPECT_NE(ui_world_context(), nullptr);
    EXPECT_EQ(g_ui_frame_arena.capacity, (uint64_t)UI_FRAME_ARENA_BYTES);
}

TEST_F(UiRuntimeGl, ReadyOnceAssetsArriveAndAgainAfterContextLoss) {
    EXPECT_FALSE(ui_ensure_ready());
    EXPECT_FALSE(ui_frame_begin(0.016f, nullptr));
    EXPECT_EQ(ui_frame_end(), 0);
    mount_packs();
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(ui_ready_bits(), 15u);
    for (int32_t id : {5, 51}) EXPECT_TRUE(ui_sprite_ready(id)) << id;
    // The screens atlas is large and may come later than the rest.
    for (int i = 0; i < 4000 && !ui_screens_atlas_ready(); i++) {
        pump(1);
        ov_time_sleep(0.001);
    }
    EXPECT_TRUE(ui_screens_atlas_ready());
    for (int32_t id : {4, 52}) EXPECT_TRUE(ui_sprite_ready(id)) << id;
    const char* credits = ui_credits_text();
    ASSERT_NE(credits, nullptr);
    EXPECT_GT(strlen(credits), 0u);
    EXPECT_NEAR(ui_sprite_aspect(UI_SPRITE_PANEL), 1.0f, 0.5f);

    ui_on_context_lost();
    EXPECT_EQ(ui_ready_bits() & 3u, 0u);
    EXPECT_FALSE(ui_frame_begin(0.016f, nullptr));
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(ui_ready_bits(), 15u);
}

TEST_F(UiRuntimeGl, SettingsWindowInBothLanguages) {
    mount_packs();
    ASSERT_TRUE(wait_ready());
    std::vector<uint8_t> shots[2];
    for (int32_t language : {1, 0}) {
        ui_set_language(language);
        ui_close_modals();
        ui_settings_state_t in = {0.6f, 0.35f, language, 1, 0, 0, 0};
        for (int i = 0; i < 12; i++) settings_frame(in, {});
        expect_unique_ids(language ? "settings, English" : "settings, Russian");

        std::vector<uint8_t>& px = shots[language];
        px.resize((size_t)W * H * 4);
        ASSERT_TRUE(ov_gfx_read_pixels(0, 0, 0, W, H, px.data(), (uint32_t)px.size()));
        std::filesystem::create_directories(binary_dir() + "/artifacts");
        std::string path = binary_dir() + (language ? "/artifacts/ui_settings_en.png" : "/artifacts/ui_settings_ru.png");
        stbi_write_png(path.c_str(), W, H, 4, px.data(), W * 4);

        // The window body sits centred in its panel colour; its title row holds light text.
        const ui_frame_t& f = g_ui_frame;
        int cx = (int)(f.canvas_w / 2 * f.scale), top = (int)((f.canvas_h / 2 - 300) * f.scale);
        const uint8_t* body = &px[((size_t)(top + (int)(8 * f.scale)) * W + cx - (int)(250 * f.scale)) * 4];
        EXPECT_NEAR(body[0], 59, 3);
        EXPECT_NEAR(body[1], 28, 3);
        EXPECT_NEAR(body[2], 43, 3);
        int light = 0;
        for (int y = top + (int)(18 * f.scale); y < top + (int)(66 * f.scale); y++)
            for (int x = cx - (int)(200 * f.scale); x < cx + (int)(200 * f.scale); x++)
                light += px[((size_t)y * W + x) * 4] > 200;
        EXPECT_GT(light, 50) << "no title text";

        // Down to the abort button and accept: the confirmation, then Escape back to the settings.
        ui_nav_input_t down = {}, accept = {}, back = {};
        down.down = accept.accept = back.back = 1;
        for (int i = 0; i < 4; i++) settings_frame(in, down);
        ui_settings_state_t out = settings_frame(in, accept);
        EXPECT_FALSE(out.closed);
        out = settings_frame(in, {});
        expect_unique_ids("abort confirmation");
        out = settings_frame(in, back);
        EXPECT_FALSE(out.closed);
        EXPECT_FALSE(out.abort_confirmed);
        out = settings_frame(in, back);
        EXPECT_TRUE(out.closed);
    }
    // The same window in the other language reads differently.
    size_t differ = 0;
    for (size_t i = 0; i < shots[0].size(); i += 4) differ += shots[0][i] != shots[1][i];
    EXPECT_GT(differ, 1000u);
}

}  // namespace
