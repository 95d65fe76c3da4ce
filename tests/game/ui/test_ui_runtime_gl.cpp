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
#include "tests/game/ui/ui_gl_stack.h"

namespace {

const int W = 1280, H = 720;

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new UiGlWindow(W, H, "ui runtime test"));

bool wait_ready() {
    // However long a busy machine takes to read the packs: ctest's time limit stops a hang.
    while (!ui_ensure_ready()) {
        ui_gl_pump(1);
        ov_time_sleep(0.001);
    }
    return true;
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
    static void SetUpTestSuite() { ui_gl_stack_start(); }
    static void TearDownTestSuite() { ui_gl_stack_stop(); }
    static void mount_packs() {
        static bool mounted = false;
        if (mounted) return;
        mounted = true;
        ASSERT_TRUE(ui_gl_stack_load_packs(ui_gl_binary_dir()));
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
    while (!ui_screens_atlas_ready()) {
        ui_gl_pump(1);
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
        std::filesystem::create_directories(ui_gl_binary_dir() + "/artifacts");
        std::string path = ui_gl_binary_dir() + (language ? "/artifacts/ui_settings_en.png" : "/artifacts/ui_settings_ru.png");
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

struct Marker {
    float size;
    uint32_t color;
};
void marker_widget(const void* p) {
    const Marker* m = (const Marker*)p;
    ui_draw_panel(UI_SPRITE_PANEL, -m->size / 2, -m->size / 2, m->size, m->size, m->color, 1, 0.5f);
}

// A marker anchored in the scene lays out in the world context and is drawn where the scene's own
// view-projection puts its anchor.
TEST_F(UiRuntimeGl, WorldMarkerDrawnAtItsAnchor) {
    mount_packs();
    ASSERT_TRUE(wait_ready());
    const float canvas_aspect = ui_canvas_layout().width / ui_canvas_layout().height;
    const float vp[16] = {1.0f / canvas_aspect, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1.002f, -1, 0, 0, -0.2002f, 0};
    ov_gfx_begin_frame();
    ov_gfx_pass_desc_t clear = {};
    clear.clear_color[3] = 1.0f;
    clear.clear_depth = 1.0f;
    ov_gfx_begin_pass(&clear);
    ov_gfx_end_pass();
    ASSERT_TRUE(ui_frame_begin(1.0f / 60, nullptr));
    ui_world_set_camera(vp);
    Marker m = {60, 0xff00ff00u};
    ui_world_widget_push(0.5f, 0.0f, -5.0f, marker_widget, &m, sizeof m);
    EXPECT_EQ(ui_world_widget_count(), 1u);
    float ax, ay, anchor[3] = {0.5f, 0.0f, -5.0f};
    ASSERT_TRUE(ui_project_to_screen(vp, anchor, &ax, &ay));
    ui_frame_end();
    ov_gfx_end_frame();
    EXPECT_GT(ov_ui_element_count(ui_world_context()), 1);
    std::vector<uint8_t> px((size_t)W * H * 4);
    ASSERT_TRUE(ov_gfx_read_pixels(0, 0, 0, W, H, px.data(), (uint32_t)px.size()));
    const ui_frame_t& f = g_ui_frame;
    int x = (int)(ax * f.scale), y = (int)(ay * f.scale);
    const uint8_t* at = &px[((size_t)y * W + x) * 4];
    EXPECT_GT(at[1], 150) << "no marker at " << x << "," << y;
    EXPECT_LT(at[0], 60);
    const uint8_t* away = &px[((size_t)y * W + x + 200) * 4];
    EXPECT_LT(away[1], 40);
}

}  // namespace
