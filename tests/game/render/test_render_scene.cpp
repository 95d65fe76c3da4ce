// Begin scene: the frame block, the "Scene" block and the cascade blocks, byte for byte.
#include <cmath>

#include "game/render/lighttex.h"
#include "tests/game/render/render_fixture.h"

namespace {

// Checks what render_begin_scene writes by reading the uniform blocks back as floats at byte
// offsets. SetUp leaves a frame open, so a test can set the window size, fill a camera and scene
// description and begin its scene at once. TearDown closes whatever scene the test left open
// before the base fixture ends.
class Scene : public RenderFixture {
   protected:
    void SetUp() override {
        RenderFixture::SetUp();
        ov_gfx_begin_frame();
    }
    void TearDown() override {
        if (render_scene_open()) {
            render_end_scene();
            ov_gfx_end_pass();
        }
        // The switches outlive a test, so the limit that ZoneSelection sets has to be cleared
        // here.
        render_parse_switches("");
        RenderFixture::TearDown();
    }
    float f(const uint8_t* block, uint32_t offset) {
        float v;
        std::memcpy(&v, block + offset, 4);
        return v;
    }
    // The whole block against a table of (offset, value); every other float must be 0.
    void expect_block(const uint8_t* block, uint32_t size, const std::vector<std::pair<uint32_t, float>>& want) {
        // Offsets are in bytes and must be multiples of 4 inside the block: {20, 1} sets float 5.
        // If an offset is listed twice, the later value wins.
        std::vector<float> expect(size / 4, 0.0f);
        for (const auto& [off, v] : want) expect[off / 4] = v;
        for (uint32_t i = 0; i < size / 4; i++) EXPECT_NEAR(f(block, 4 * i), expect[i], 1e-5f) << "byte " << 4 * i;
    }
};

render_zone_t zone(float x0, float z0, float x1, float z1, uint8_t highlight = 0) {
    render_zone_t z = {};
    z.x0 = x0;
    z.z0 = z0;
    z.x1 = x1;
    z.z1 = z1;
    z.s0 = 0.5f;
    z.s1 = 2.0f;
    z.c4[0] = 0.25f;
    z.highlight = highlight;
    return z;
}

TEST_F(Scene, FrameBlockGolden) {
    // The window size is global state and must be set before the scene begins, because both the
    // viewport entries and the aspect ratio of 2 come from it.
    g_ov_window.framebuffer_width = 200;
    g_ov_window.framebuffer_height = 100;
    render_camera_t cam = {{0, 0, 5}, {0, 0, 0}, 90, 1, 101};
    render_scene_desc_t d = scene_desc();
    d.time = 2.5f;
    render_begin_scene(&cam, &d);
    // With a 90 degree view and aspect 2, the projection scales are 0.5 and 1. Near 1 and far 101
    // give -102/100 = -1.02 and -202/100 = -2.02. The eye at z = 5 turns the depth offset into 5 *
    // 1.02 - 2.02 = 3.08.
    expect_block(render_frame_block(), RENDER_FRAME_BLOCK_BYTES,
                 {// view-projection
                  {0, 0.5f}, {20, 1}, {40, -1.02f}, {44, -1}, {56, 3.08f}, {60, 5},
                  // view
                  {64, 1}, {84, 1}, {104, 1}, {120, -5}, {124, 1},
                  // projection
                  {128, 0.5f}, {148, 1}, {168, -1.02f}, {172, -1}, {184, -2.02f},
                  // eye, time, viewport, near, far
                  {200, 5}, {208, 2.5f}, {224, 200}, {228, 100}, {232, 0.005f}, {236, 0.01f}, {240, 1}, {244, 101}});
}

TEST_F(Scene, SceneAndCascadeBlocksGolden) {
    g_ov_window.framebuffer_width = 200;
    g_ov_window.framebuffer_height = 100;
    render_camera_t cam = {{0, 2, 5}, {0, 1, 0}, 60, 0.1f, 50};
    render_scene_desc_t d = scene_desc();
    d.sun_dir[0] = 0;
    // The length is 2, while the cascade setup below uses the unit vector, so the blocks match
    // only if begin scene normalises the sun direction.
    d.sun_dir[1] = 2;
    d.sun_dir[2] = 0;
    d.time = 1.0f;
    d.scene_scalar_a = 0;  // 0 or less means 1
    d.default_ceiling = 0; // 0 or less means 3
    const render_zone_t zones[2] = {zone(-1, -1, 1, 1), zone(2, 2, 4, 4, 1)};
    d.zones = zones;
    d.zone_count = 2;
    render_begin_scene(&cam, &d);

    // The cascades as the shadow maths fits them for this camera.
    render_shadow_config_t cfg = {2, 1024, {7, 20, 0, 0}, 24, 48, {0, 1, 0}};
    // The same camera as above, but with the field of view in radians and the aspect ratio of
    // 200/100 written out.
    render_shadow_camera_t sc = {{0, 2, 5}, {0, 1, 0}, 60 * 3.14159265358979f / 180, 2, 0.1f};
    render_cascades_t cs;
    // The expected cascades come from the shadow function itself, so this test covers where the
    // values land in the block, not the fit.
    render_shadow_cascades(&cfg, &sc, &cs);

    std::vector<std::pair<uint32_t, float>> want;
    for (int i = 0; i < 16; i++)
        if (cs.light_rotation[i] != 0) want.push_back({4u * i, cs.light_rotation[i]});
    // Vectors take 16 bytes per cascade and single values 4: for cascade 1 the atlas scale starts
    // at byte 80 and the split distance is at 260.
    for (uint32_t c = 0; c < 2; c++) {
        for (uint32_t k = 0; k < 3; k++) {
            want.push_back({64 + 16 * c + 4 * k, cs.atlas_scale[c][k]});
            want.push_back({128 + 16 * c + 4 * k, cs.atlas_offset[c][k]});
        }
        for (uint32_t k = 0; k < 4; k++) want.push_back({192 + 16 * c + 4 * k, cs.tile_rect[c][k]});
        want.push_back({256 + 4 * c, cs.split_far[c]});
        want.push_back({272 + 4 * c, cs.texel_world[c]});
        // Half over the half range is one over the full depth range.
        want.push_back({288 + 4 * c, 0.5f / cs.depth_half_range[c]});
    }
    const std::vector<std::pair<uint32_t, float>> rest = {
        {304, 2}, {308, 1}, {312, 1.0f / 2048}, {316, 1.0f / 1024}, {324, 1}, {332, 1},
        // zones: rectangles, c1 (margin), c3 (ceiling), c4 (s1, a quarter when highlighted)
        {336, -1}, {340, -1}, {344, 1}, {348, 1}, {352, 2}, {356, 2}, {360, 4}, {364, 4},
        {540, 0.5f}, {556, 0.5f}, {924, 3}, {940, 3}, {1104, 0.25f}, {1116, 2}, {1120, 0.25f}, {1132, 0.5f},
        {1552, 2}, {1560, 1}, {1564, 1}, {1568, 1}, {1572, 0.78f}, {1576, 0.35f},
        {1580, 0.5f + 0.5f * std::sin(6.0f)}, {1584, 7}, {1588, 3},
        // light rig facing +z
        {1808, 0.5416385f}, {1812, 0.643f}, {1816, -0.5416385f}, {1820, 1.2f},
        {1824, -0.85301f}, {1828, 0.174f}, {1832, -0.4925f}, {1836, 0.15f},
        {1840, 0.4f}, {1844, 0.8f}, {1848, 0.6f}, {1860, 1}, {1864, 1}, {1868, 0.5f}};
    want.insert(want.end(), rest.begin(), rest.end());
    std::vector<float> cells(RENDER_ZONE_GRID_FLOATS);
    const render_grid_params_t zg = render_zone_grid_build(zones, 2, -1, cells.data());
    // An empty grid would make the grid entries compare zeros with zeros and prove nothing.
    ASSERT_GT(zg.cells_x, 0.0f);
    const std::vector<std::pair<uint32_t, float>> grid = {
        {1936, zg.origin_x}, {1940, zg.origin_z}, {1944, zg.inv_cell}, {1948, zg.cells_x}, {1908, zg.cells_z}};
    want.insert(want.end(), grid.begin(), grid.end());
    expect_block(render_scene_block(), RENDER_SCENE_BLOCK_BYTES, want);

    std::vector<std::pair<uint32_t, float>> c1;
    for (int i = 0; i < 16; i++) c1.push_back({4u * i, cs.view_proj[1][i]});
    expect_block(render_cascade_block(1), RENDER_CASCADE_BLOCK_BYTES, c1);
    // Only two cascades are in use, so the third block must be all zeros.
    expect_block(render_cascade_block(2), RENDER_CASCADE_BLOCK_BYTES, {});
}

// The zones are 5 m wide and start every 10 m, so an eye at x = 122 is inside the last one, 120 to
// 125. Twelve slots are available. The expected outside value is the slot number plus one, with 0
// for none: eleven zones leave slot 11 free and give 12.
TEST_F(Scene, ZoneSelection) {
    std::vector<render_zone_t> zones;
    for (int i = 0; i < 13; i++) zones.push_back(zone(10.0f * i, 0, 10.0f * i + 5, 5));
    const render_zone_t outside = zone(-100, -100, 100, 100);
    struct {
        uint32_t count;
        float eye_x;
        const char* switches;
        float want_count, want_outside, want_dropped, slot0_x0;
    } cases[] = {
        {13, 122, "", 12, 0, 1, 120},  // the eye's zone first
        {12, 2, "", 12, 0, 0, 0},      // full: the outside zone is not added
        {11, 2, "", 12, 12, 0, 0},     // room for the outside zone at slot 11
        {13, 52, "zones", 4, 0, 1, 50},
    };
    for (const auto& c : cases) {
        // Parsed for each case, so an empty string also clears the switch of an earlier one.
        render_parse_switches(c.switches);
        render_camera_t cam = {{c.eye_x, 1.6f, 2}, {c.eye_x, 1.0f, 0}, 60, 0.1f, 60};
        render_scene_desc_t d = scene_desc();
        d.zones = zones.data();
        d.zone_count = c.count;
        d.outside_zone = &outside;
        render_begin_scene(&cam, &d);
        const uint8_t* b = render_scene_block();
        EXPECT_EQ(f(b, 1552), c.want_count) << c.count;
        EXPECT_EQ(f(b, 1596), c.want_outside) << c.count;
        EXPECT_EQ(f(b, 1592), c.want_dropped) << c.count;
        EXPECT_EQ(f(b, 336), c.slot0_x0) << c.count;
        // Only one scene may be open, so each case closes its scene and frame, then opens a new
        // frame for the next case or for TearDown.
        render_end_scene();
        ov_gfx_end_pass();
        ov_gfx_end_frame();
        ov_gfx_begin_frame();
    }
}

TEST_F(Scene, SkylightsAndStraightDownCamera) {
    render_skylight_t sky = {};
    sky.x1 = 5;
    sky.z1 = 1;
    sky.ceiling_height = 3;
    render_scene_desc_t d = scene_desc();
    d.skylights = &sky;
    d.skylight_count = 1;
    // The view direction is parallel to the usual up axis, so their cross product has no length.
    // The frame block must stay finite all the same, with a right row of zeros.
    render_camera_t cam = {{0, 10, 0}, {0, 0, 0}, 60, 0.1f, 60};
    render_begin_scene(&cam, &d);
    const uint8_t* b = render_scene_block();
    EXPECT_EQ(f(b, 1680), 3.0f);
    EXPECT_FLOAT_EQ(f(b, 1684), 1.25f);  // ceil(5 / 1.6) = 4 tiles
    EXPECT_FLOAT_EQ(f(b, 1688), 1.0f);
    EXPECT_EQ(f(b, 1724), 1.0f);        // one skylight
    EXPECT_EQ(f(b, 1744), 3.0f);        // default colour A
    // The sun direction is compared after normalising: 0.86 / 1.003 is about 0.857.
    const float n = std::sqrt(0.42f * 0.42f + 0.86f * 0.86f + 0.3f * 0.3f);
    EXPECT_FLOAT_EQ(f(b, 1716), 0.86f / n);
    const uint8_t* fb = render_frame_block();
    for (int i = 0; i < 64; i++) EXPECT_TRUE(std::isfinite(f(fb, 4 * i)));
    EXPECT_EQ(f(fb, 64), 0.0f);  // right and up rows are zero
    EXPECT_EQ(f(fb, 68), 0.0f);
}

TEST_F(Scene, OnlyOneSceneAtATime) {
    render_camera_t cam = camera();
    render_scene_desc_t d = scene_desc();
    render_begin_scene(&cam, &d);
    // The death test runs the second call in a child process, so here the first scene stays open
    // and TearDown closes it.
    EXPECT_DEATH(render_begin_scene(&cam, &d), "a scene is already open");
}

}  // namespace
