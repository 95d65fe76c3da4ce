// The in-run HUD on a real OpenGL context over scripted snapshots: what is queued in the world per
// frame, the prompt learning, the banner starting once, the reduced HUD under a window, and a
// read-back of a canned frame in both languages (artifacts/hud_{en,ru}.png); the intro's skip hint
// and the click-to-play card read back (artifacts/overlays.png); the touch controls' zones from an
// injected touch state.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "engine/core/clock.h"
#include "game/render/render.h"
#include "game/ui/hud_internal.h"
#include "game/ui/touch_controls.h"
#include "game/ui/ui_screens.h"
#include "tests/game/ui/ui_gl_stack.h"

// Sprites and hint pills the HUD asks for, recorded on their way to the real primitives.
struct drawn_t {
    int32_t sprite;
    float x, y, w, h;
    uint32_t color;
};
struct pill_t {
    uint32_t bit;
    float alpha;
};
static std::vector<drawn_t> g_drawn;
static std::vector<pill_t> g_pills;

extern "C" {
void __real__Z14ui_draw_spriteiffffjs(int32_t, float, float, float, float, uint32_t, int16_t);
void __wrap__Z14ui_draw_spriteiffffjs(int32_t sprite, float x, float y, float w, float h, uint32_t color, int16_t z) {
    g_drawn.push_back({sprite, x, y, w, h, color});
    __real__Z14ui_draw_spriteiffffjs(sprite, x, y, w, h, color, z);
}
void __real__Z17ui_draw_hint_pilljfffs(uint32_t, float, float, float, int16_t);
void __wrap__Z17ui_draw_hint_pilljfffs(uint32_t bit, float x, float y, float alpha, int16_t z) {
    g_pills.push_back({bit, alpha});
    __real__Z17ui_draw_hint_pilljfffs(bit, x, y, alpha, z);
}
}

namespace {

const int W = 1280, H = 720;

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new UiGlWindow(W, H, "hud test"));

class HudGl : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        ui_gl_stack_start();
        ASSERT_TRUE(ui_gl_stack_load_packs(ui_gl_binary_dir()));
        while (!(ui_ensure_ready() && ui_screens_atlas_ready())) {
            ui_gl_pump();
            ov_time_sleep(0.001);
        }
        ASSERT_TRUE(ui_ensure_ready());
    }
    static void TearDownTestSuite() { ui_gl_stack_stop(); }

    void SetUp() override {
        render_camera_t cam = {{0, 3, 6}, {0, 1, 0}, 50.0f, 0.1f, 70.0f};
        render_camera_matrices(&cam, (float)W / H, view, proj, vp);
        hud_popups_reset();
        ui_hints_reset(0xffu);  // tutorial pills off
        g_ui_window_frame = 0;
        s = canned(vp);
    }

    static hud_snapshot_t canned(const float* vp) {
        hud_snapshot_t s = {};
        s.view_projection = vp;
        s.heart = 61.2f, s.heart_max = 80, s.heart_start_max = 120;
        s.health_halves = 5, s.health_max = 3;
        s.score = 250;
        s.bag_slots = 5;
        s.bag_categories[0] = 1, s.bag_categories[1] = 2, s.bag_categories[2] = 3;
        s.prompt_kind = 3;
        s.prompt_position[0] = -1, s.prompt_position[1] = 1, s.prompt_position[2] = 0;
        s.marker_count = 2;
        s.markers[0] = {HUD_MARKER_SPOTTED, {1.5f, 1.8f, -1}, 0, 0, 0.3f};
        s.markers[1] = {HUD_MARKER_DOWN, {-2.5f, 1.2f, -2}, 12.3f, 0.6f, 0};
        s.cards_have = 1, s.cards_need = 3;
        s.bag_anchor = {1, {0.5f, 0.2f, 1}};
        return s;
    }

    // One run frame of the HUD over a dark clear (or the given one); the world widgets queued by it.
    uint32_t frame(const hud_snapshot_t& snap, float dt = 1.0f / 60, const float* backdrop = nullptr) {
        static const float k_dark[3] = {0.22f, 0.25f, 0.30f};
        const float* c = backdrop ? backdrop : k_dark;
        ov_gfx_begin_frame();
        ov_gfx_pass_desc_t clear = {};
        clear.clear_color[0] = c[0], clear.clear_color[1] = c[1], clear.clear_color[2] = c[2];
        clear.clear_color[3] = 1.0f;
        clear.clear_depth = 1.0f;
        ov_gfx_begin_pass(&clear);
        ov_gfx_end_pass();
        EXPECT_TRUE(ui_frame_begin(dt, nullptr));
        hud_draw(&snap);
        uint32_t queued = ui_world_widget_count();
        ui_frame_end();
        ov_gfx_end_frame();
        return queued;
    }

    // Runs a builder inside an open UI frame and keeps what it drew.
    template <typename F>
    void record(F build) {
        ov_gfx_begin_frame();
        ASSERT_TRUE(ui_frame_begin(1.0f / 60, nullptr));
        g_drawn.clear();
        g_pills.clear();
        build();
        ui_frame_end();
        ov_gfx_end_frame();
    }
    static const drawn_t* find(int32_t sprite, int32_t nth = 0) {
        for (const drawn_t& d : g_drawn)
            if (d.sprite == sprite && nth-- == 0) return &d;
        return nullptr;
    }

    float view[16], proj[16], vp[16];
    hud_snapshot_t s;
};

TEST_F(HudGl, WorldWidgetsPerFrame) {
    s.bag_anchor.visible = 0;
    // Two markers and the prompt.
    EXPECT_EQ(frame(s), 3u);
    s.marker_count = 20;
    for (int i = 0; i < 20; i++) s.markers[i % HUD_MAX_MARKERS] = s.markers[0];
    EXPECT_EQ(frame(s), (uint32_t)HUD_MAX_MARKERS + 1);
    s.marker_count = 0;
    // A reward, a pickup, the wallet badge; the exit arrow on screen while in danger.
    s.bag_anchor.visible = 1;
    const float p[3] = {0, 1, 0};
    hud_popup_reward(10, p);
    hud_popup_pickup(1, p);
    s.heart_state = 1;
    s.exit_anchor = {1, {0, 1, -3}, HUD_EXIT_DANGER};
    EXPECT_EQ(frame(s), 5u);
    // No camera: nothing world-anchored; the reward lands at once.
    hud_popup_reward(10, p);
    s.view_projection = nullptr;
    EXPECT_EQ(frame(s), 0u);
    EXPECT_EQ(hud_state()->pending, 10);  // the first one is still flying
}

TEST_F(HudGl, PromptKindLearnedOnItsFourthAppearance) {
    s.marker_count = 0;
    s.bag_anchor.visible = 0;
    for (int k : {4, 6}) {
        uint32_t bit = 256u << k;
        for (int shown = 1; shown <= 5; shown++) {
            s.prompt_kind = k;
            frame(s);
            EXPECT_EQ(ui_hint_seen(bit), shown >= 4) << k << " " << shown;
            s.prompt_kind = 0;
            frame(s);
        }
        EXPECT_TRUE(ui_hint_seen(bit)) << k;
    }
}

TEST_F(HudGl, BannerStartsOnceAndReducedHudUnderAWindow) {
    frame(s);
    s.gate_popup = 1;
    s.cards_need = 0;  // the need moved on as the gate opened
    for (int i = 0; i < 30; i++) frame(s, 0.05f);
    EXPECT_NEAR(hud_state()->banner_timer, 1.5f, 1e-3f);
    EXPECT_EQ(hud_state()->banner_cards, 3);
    // A window was built last frame: no world widgets, no banner progress.
    g_ui_window_frame = g_ui_frame.frame;
    EXPECT_EQ(frame(s), 0u);
    EXPECT_TRUE(hud_state()->reduced);
    EXPECT_NEAR(hud_state()->banner_timer, 1.5f, 1e-3f);
    g_ui_window_frame = 0;
    // Capacity 9 on a desktop is the compact counter.
    s.bag_slots = 9;
    frame(s);
    EXPECT_TRUE(hud_state()->compact_bag);
    s.bag_slots = 8;
    frame(s);
    EXPECT_FALSE(hud_state()->compact_bag);
}

TEST_F(HudGl, CannedFrameInBothLanguages) {
    std::vector<uint8_t> shots[2];
    for (int32_t language : {1, 0}) {
        ui_set_language(language);
        hud_popups_reset();
        s.heart_state = 1;
        s.refilling = 0;
        s.exit_anchor = {1, {6, 1, -2}, HUD_EXIT_DANGER};
        s.gate_popup = 0;
        const float p[3] = {1.5f, 1.2f, -1};
        hud_popup_reward(25, p);
        for (int i = 0; i < 20; i++) frame(s);
        std::vector<uint8_t>& px = shots[language];
        px.resize((size_t)W * H * 4);
        ASSERT_TRUE(ov_gfx_read_pixels(0, 0, 0, W, H, px.data(), (uint32_t)px.size()));
        std::filesystem::create_directories(ui_gl_binary_dir() + "/artifacts");
        std::string path = ui_gl_binary_dir() + (language ? "/artifacts/hud_en.png" : "/artifacts/hud_ru.png");
        stbi_write_png(path.c_str(), W, H, 4, px.data(), W * 4);
        // The health text is light on its dark panel (top left).
        const ui_frame_t& f = g_ui_frame;
        int light = 0;
        for (int y = (int)(60 * f.scale); y < (int)(130 * f.scale); y++)
            for (int x = (int)(260 * f.scale); x < (int)(360 * f.scale); x++)
                light += px[((size_t)y * W + x) * 4 + 1] > 200;
        EXPECT_GT(light, 30) << "no health text";
    }
    size_t differ = 0;
    for (size_t i = 0; i < shots[0].size(); i += 4) differ += shots[0][i] != shots[1][i];
    EXPECT_GT(differ, 100u);
}

// The skip hint's track fills from the left with the hold; without a hold there is no track. The
// click-to-play card dims the whole run.
TEST_F(HudGl, SkipHintAndClickToPlay) {
    std::vector<uint8_t> px((size_t)W * H * 4);
    auto shot = [&](float hold, bool click) {
        ov_gfx_begin_frame();
        ov_gfx_pass_desc_t clear = {};
        clear.clear_color[0] = 0.22f, clear.clear_color[1] = 0.25f, clear.clear_color[2] = 0.30f;
        clear.clear_color[3] = 1.0f;
        ov_gfx_begin_pass(&clear);
        ov_gfx_end_pass();
        ASSERT_TRUE(ui_frame_begin(1.0f / 60, nullptr));
        if (click) screen_click_to_play();
        screen_intro_skip_hint(hold);
        ui_frame_end();
        ov_gfx_end_frame();
        ASSERT_TRUE(ov_gfx_read_pixels(0, 0, 0, W, H, px.data(), (uint32_t)px.size()));
    };
    // Canvas point to the pixel's red, green and blue.
    auto at = [&](float x, float y) {
        const ui_frame_t& f = g_ui_frame;
        size_t i = ((size_t)(y * f.scale) * W + (size_t)(x * f.scale)) * 4;
        return std::vector<int>{px[i], px[i + 1], px[i + 2]};
    };
    auto pink = [](const std::vector<int>& c) { return c[0] > 200 && c[1] < 140 && c[2] > 110; };
    shot(0.5f, true);
    std::filesystem::create_directories(ui_gl_binary_dir() + "/artifacts");
    stbi_write_png((ui_gl_binary_dir() + "/artifacts/overlays.png").c_str(), W, H, 4, px.data(), W * 4);
    const float cw = g_ui_frame.canvas_w, ch = g_ui_frame.canvas_h;
    EXPECT_TRUE(pink(at(cw / 2 - 40, ch - 62)));   // held half: the left of the track is filled
    EXPECT_FALSE(pink(at(cw / 2 + 40, ch - 62)));  // the right is not yet
    std::vector<int> corner = at(8, 8);
    EXPECT_LT(corner[2], 77 - 15) << "the run is not dimmed";
    int light = 0;  // the card's text
    for (float y = (ch - 222) / 2 + 150; y < (ch - 222) / 2 + 222; y += 2)
        for (float x = cw / 2 - 100; x < cw / 2 + 100; x += 2) light += at(x, y)[0] > 200;
    EXPECT_GT(light, 40) << "no click-to-play text";
    shot(0.0f, false);
    std::vector<int> track = at(cw / 2 - 40, ch - 62);
    EXPECT_FALSE(pink(track));
    EXPECT_NEAR(track[2], 77, 3) << "a track without a hold";
    shot(3.0f, false);
    EXPECT_TRUE(pink(at(cw / 2 + 45, ch - 62)));  // a long hold fills it to the end, not beyond
    EXPECT_FALSE(pink(at(cw / 2 + 60, ch - 62)));
}

}  // namespace

namespace {

// Touch state as the input layer would hand it over, for a 1280 x 720 landscape window.
touch_controls_t touch_state(float safe_left) {
    touch_controls_t t = {};
    t.metrics.window_width = t.metrics.framebuffer_width = W;
    t.metrics.window_height = t.metrics.framebuffer_height = H;
    t.metrics.safe_left = safe_left;
    t.metrics.touch_layout = 1;
    t.visible = t.enabled = 1;
    return t;
}

void touch_frame(const touch_controls_t* t, input_touch_circle_t zones[4]) {
    ov_gfx_begin_frame();
    ASSERT_TRUE(ui_frame_begin(1.0f / 60, nullptr));
    touch_controls_draw(t, "Take", 1, 0.5f);
    ui_frame_end();
    ov_gfx_end_frame();
    touch_controls_zones(t, zones);
}

TEST_F(HudGl, TouchControlsFollowTheSafeAreaAndStayOffOnTheDesktop) {
    input_touch_circle_t z[4], inset[4];
    touch_controls_t desktop = touch_state(0);
    desktop.visible = 0;
    touch_frame(&desktop, z);
    for (auto& c : z) EXPECT_EQ(c.radius, 0.0f);
    touch_controls_t t = touch_state(0);
    touch_frame(&t, z);
    for (auto& c : z) EXPECT_GT(c.radius, 10.0f);
    EXPECT_LT(z[0].x, W / 2.0f);  // stick bottom left
    EXPECT_GT(z[1].x, W / 2.0f);  // actions bottom right
    EXPECT_LT(z[0].y, H / 2.0f);  // measured up from the bottom
    t = touch_state(60);
    touch_frame(&t, inset);
    EXPECT_NEAR(inset[0].x - z[0].x, 60, 1);
    EXPECT_NEAR(inset[1].x, z[1].x, 1);
}


// The full heart over a light wall (floor 2's, 222 228 232) and over a dark room: every ray from
// its centre out past its edge (but the one down into the timer) crosses pixels at least 60 luma
// darker than the wall, or lighter than the room; and a full heart's lobes hold no dark marks.
TEST_F(HudGl, HeartReadsOnLightAndDarkWalls) {
    s.heart = s.heart_max = s.heart_start_max = 120;
    s.heart_state = 0, s.refilling = 0, s.prompt_kind = 0, s.marker_count = 0;
    std::vector<uint8_t> px((size_t)W * H * 4);
    auto luma = [&](float x, float y) {
        const ui_frame_t& f = g_ui_frame;
        const int ix = std::clamp((int)(x * f.scale), 0, W - 1), iy = std::clamp((int)(y * f.scale), 0, H - 1);
        const uint8_t* p = &px[((size_t)iy * W + ix) * 4];
        return 0.3f * p[0] + 0.59f * p[1] + 0.11f * p[2];
    };
    const float light[3] = {222 / 255.0f, 228 / 255.0f, 232 / 255.0f}, dark[3] = {0.1f, 0.09f, 0.1f};
    for (const float* wall : {light, dark}) {
        for (int i = 0; i < 3; i++) frame(s, 1.0f / 60, wall);
        ASSERT_TRUE(ov_gfx_read_pixels(0, 0, 0, W, H, px.data(), (uint32_t)px.size()));
        if (wall == light) {
            std::filesystem::create_directories(ui_gl_binary_dir() + "/artifacts");
            stbi_write_png((ui_gl_binary_dir() + "/artifacts/hud_heart_light_wall.png").c_str(), W, H, 4, px.data(),
                           W * 4);
        }
        const float cx = 90, cy = 65;  // the meter's centre on the desktop (no insets)
        const float wall_luma = luma(cx + 80, cy - 55);
        int flat = 0;
        for (int a = 0; a < 360; a += 6) {
            const float t = (float)a * 3.14159265f / 180.0f, dx = std::sin(t), dy = -std::cos(t);
            if (dy > 0.55f) continue;  // down into the timer's panel
            float best = wall == light ? 255.0f : 0.0f;
            for (float r = 0; r < 56; r += 0.5f) {
                const float l = luma(cx + dx * r, cy + dy * r);
                best = wall == light ? std::min(best, l) : std::max(best, l);
            }
            const float contrast = wall == light ? wall_luma - best : best - wall_luma;
            if (contrast < 60.0f) flat++, printf("ray %d: contrast %.0f\n", a, contrast);
        }
        EXPECT_EQ(flat, 0) << (wall == light ? "the heart melts into the light wall" : "the heart is lost in the dark");
        // Down each lobe's crest, from just inside the white line into the fill: white all the way.
        const float top = cy - 48 + 0.192f * 96;
        for (float side : {-1.0f, 1.0f}) {
            float darkest = 255;
            for (float y = top + 2.6f; y < top + 9; y += 0.25f) darkest = std::min(darkest, luma(cx + side * 17.25f, y));
            EXPECT_GT(darkest, 200.0f) << "a dark mark on the full heart's lobe";
        }
    }
}

}  // namespace

namespace {

// Where the HUD's small widgets put their sprites; "at" is a sprite's top-left corner.
TEST_F(HudGl, WidgetsPlaceTheirSprites) {
    struct Case {
        const char* name;
        void (*build)(hud_snapshot_t* s);
        int32_t sprite, nth;
        float x, y, w, h;
        uint32_t color;  // 0: any
    } cases[] = {
        {"refill dot", [](hud_snapshot_t* s) { s->refilling = 1, hud_draw_heart_meter(s, 0, 0); }, UI_SPRITE_DOT, 0,
         90 + 10.8f, 65 + 3.12f, 36, 36, 0xd21a0e28u},
        {"open lock dot", [](hud_snapshot_t*) { hud_draw_lock_dot(100, 200, 50, 1, 10); }, UI_SPRITE_DOT, 0, 75, 175,
         50, 50, 0xff48c8ffu},
        {"open lock icon", [](hud_snapshot_t*) { hud_draw_lock_dot(100, 200, 50, 1, 10); }, UI_SPRITE_UNLOCK, 0,
         100 - 17.5f, 200 - 0.54f * 35, 35, 35, 0xff301e4au},
        {"closed lock dot", [](hud_snapshot_t*) { hud_draw_lock_dot(100, 200, 50, 0, 10); }, UI_SPRITE_DOT, 0, 75, 175,
         50, 50, 0xdc281e22u},
        {"closed lock icon", [](hud_snapshot_t*) { hud_draw_lock_dot(100, 200, 50, 0, 10); }, UI_SPRITE_LOCK, 0, 84,
         200 - 0.54f * 32, 32, 32, 0xffffffffu},
        {"hidden: green dot", [](hud_snapshot_t*) { hud_draw_hide_icon(100, 200, 50, 1, 10); }, UI_SPRITE_DOT, 0,
         100 + 20 - 10, 225 - 20, 20, 20, 0xff468c28u},
        {"simple pip row", [](hud_snapshot_t*) { hud_draw_pip_row_simple(100, 154, 1, 3, 10, 0, 0, 10); }, UI_SPRITE_DOT,
         0, 100, 129, 50, 50, 0xdc281e22u},
        {"no bag: handbag beside the formula's edge", [](hud_snapshot_t* s) { s->bag_slots = 0, hud_draw_slots(s); },
         UI_SPRITE_HANDBAG, 0, -1, 0, 104, 0, 0},
    };
    for (const Case& c : cases) {
        hud_snapshot_t snap = s;
        record([&] { c.build(&snap); });
        const drawn_t* d = find(c.sprite, c.nth);
        ASSERT_NE(d, nullptr) << c.name;
        float x = c.x < 0 ? g_ui_frame.canvas_w - 17 - 70 - 52 : c.x;
        EXPECT_NEAR(d->x, x, 0.01f) << c.name;
        EXPECT_NEAR(d->w, c.w, 0.01f) << c.name;
        if (c.h > 0) {
            EXPECT_NEAR(d->y, c.y, 0.01f) << c.name;
            EXPECT_NEAR(d->h, c.h, 0.01f) << c.name;
        }
        if (c.color) {
            EXPECT_EQ(d->color, c.color) << c.name;
        }
    }
    // The refill chevrons share the dot's centre line and bob inside its column.
    hud_snapshot_t snap = s;
    snap.refilling = 1;
    record([&] { hud_draw_heart_meter(&snap, 0, 0); });
    const drawn_t* chevrons = find(UI_SPRITE_CHEVRONS);
    ASSERT_NE(chevrons, nullptr);
    EXPECT_NEAR(chevrons->x + chevrons->w / 2, 90 + 28.8f, 0.01f);
    EXPECT_LE(chevrons->y, 65 + 14.12f + 0.01f);
    EXPECT_GE(chevrons->y, 65 + 14.12f - 12 - 0.01f);
    // Not hidden: no green dot, the cap moved left and an arrow.
    record([&] { hud_draw_hide_icon(100, 200, 50, 0, 10); });
    EXPECT_EQ(find(UI_SPRITE_DOT), nullptr);
    EXPECT_NE(find(UI_SPRITE_GUARD_CAP), nullptr);
}

// Card icons keep their sprite's proportions and sit inside the frames they belong to: every bag
// slot of the large row (capacities 1 to 8, every tier) and every filled large pip.
TEST_F(HudGl, CardIconsSitInsideTheirFrames) {
    auto inside = [](const drawn_t& d, float x, float y, float w, float h) {
        return d.x >= x - 0.01f && d.y >= y - 0.01f && d.x + d.w <= x + w + 0.01f && d.y + d.h <= y + h + 0.01f;
    };
    const float aspect = ui_sprite_aspect(UI_SPRITE_CARD);
    ASSERT_LT(aspect, 1.0f);  // a wide card: drawn taller than this, it would leave its frame
    for (int32_t cap = 1; cap <= 8; cap++) {
        hud_snapshot_t snap = s;
        snap.bag_slots = cap;
        for (int32_t i = 0; i < HUD_BAG_SLOTS; i++) snap.bag_categories[i] = (uint8_t)(i < cap ? 1 + i % 4 : 0);
        record([&] { hud_draw_slots(&snap); });
        const float left = g_ui_frame.canvas_w - 30 - 100.0f * cap - 13.0f * (cap - 1), top = g_ui_frame.canvas_h - 120;
        for (int32_t i = 0; i < cap; i++) {
            const drawn_t* card = find(UI_SPRITE_CARD, i);
            ASSERT_NE(card, nullptr) << "capacity " << cap << " slot " << i;
            EXPECT_NEAR(card->h, card->w * aspect, 0.01f);
            EXPECT_TRUE(inside(*card, left + 113.0f * i, top, 100, 90))
                << "capacity " << cap << " slot " << i << ": " << card->x << ", " << card->y << " " << card->w
                << " x " << card->h;
        }
    }
    for (int32_t need = 1; need <= 6; need++) {
        record([&] { hud_draw_pip_row(100, 154, need, need, 10, 0, 0, 1, 10); });
        for (int32_t i = 0; i < need; i++) {
            const drawn_t* card = find(UI_SPRITE_CARD, i);
            ASSERT_NE(card, nullptr) << need << " pips, pip " << i;
            EXPECT_NEAR(card->h, card->w * aspect, 0.01f);
            EXPECT_TRUE(inside(*card, 100 + 60 + 54.0f * i, 154 - 20, 46, 40)) << need << " pips, pip " << i;
        }
    }
}

// The bag-full pill of the status card is a one-shot hint like the others.
TEST_F(HudGl, BagFullPillIsAHint) {
    struct Case {
        const char* name;
        uint32_t seen;
        float min_alpha, max_alpha;
    } cases[] = {
        {"learned", 0xffu, 0, 0},
        {"first showing", 0, 0.4f, 0.5f},
    };
    for (const Case& c : cases) {
        ui_hints_reset(c.seen);
        record([] { hud_draw_status(1); });
        ASSERT_EQ(g_pills.size(), 1u) << c.name;
        EXPECT_EQ(g_pills[0].bit, 2u) << c.name;
        EXPECT_GE(g_pills[0].alpha, c.min_alpha) << c.name;
        EXPECT_LE(g_pills[0].alpha, c.max_alpha) << c.name;
    }
    ui_hints_reset(0xffu);
}

// The touch zones are published at the frame's end from the layout just finished: a frame that
// does not draw the controls leaves zero zones.
input_touch_circle_t g_published[4];
const touch_controls_t* g_reader_state;
void publish_zones(void) { touch_controls_zones(g_reader_state, g_published); }

TEST_F(HudGl, TouchZonesFollowTheFrameJustBuilt) {
    struct Case {
        const char* name;
        bool draw;
        bool zones;
    } cases[] = {{"drawn", true, true}, {"not drawn", false, false}, {"drawn again", true, true}};
    touch_controls_t t = touch_state(0);
    g_reader_state = &t;
    ui_set_frame_end_reader(publish_zones);
    for (const Case& c : cases) {
        ov_gfx_begin_frame();
        ASSERT_TRUE(ui_frame_begin(1.0f / 60, nullptr));
        if (c.draw) touch_controls_draw(&t, "Take", 0, 0);
        ui_frame_end();
        ov_gfx_end_frame();
        for (auto& z : g_published) EXPECT_EQ(z.radius > 10.0f, c.zones) << c.name;
    }
    ui_set_frame_end_reader(nullptr);
}

}  // namespace
