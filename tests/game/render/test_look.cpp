/*
 * Pins the built-in look values: room palettes, theme accents, zone light presets, scene defaults
 * and camera rigs, plus the maths that places the orbit camera. Expected surface colours are
 * written as 0-255 sRGB bytes and decoded here, while light colours are compared as the linear
 * floats they are stored as. Several tests reuse one output struct across calls, so a value left
 * over from an earlier kind or theme shows up as a failure. Changing a look on purpose means
 * changing its numbers here too.
 */
#include "game/render/look.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Reference decoder kept separate from scene_srgb_to_linear, so the palette checks do not lean on
// the function under test. It works in double and narrows once at the end, leaving only float
// rounding for EXPECT_FLOAT_EQ to absorb.
float srgb(int c) {
    double v = c / 255.0;
    return (float)(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

// Takes the expected colour as bytes and the actual one as linear floats; passing already linear
// values here would decode them twice.
void expect_srgb(const float got[3], int r, int g, int b, const char* what) {
    EXPECT_FLOAT_EQ(got[0], srgb(r)) << what;
    EXPECT_FLOAT_EQ(got[1], srgb(g)) << what;
    EXPECT_FLOAT_EQ(got[2], srgb(b)) << what;
}

// For values that are linear or plain vectors, compared without any sRGB decoding.
void expect3(const float got[3], float x, float y, float z, const char* what) {
    EXPECT_FLOAT_EQ(got[0], x) << what;
    EXPECT_FLOAT_EQ(got[1], y) << what;
    EXPECT_FLOAT_EQ(got[2], z) << what;
}

}  // namespace

// The curve switches at 0.04045: byte 10 is about 0.0392 and is divided by 12.92, while byte 128
// is about 0.502 and takes the power branch.
TEST(Look, SrgbDecoding) {
    EXPECT_EQ(scene_srgb_to_linear(0), 0.0f);
    EXPECT_FLOAT_EQ(scene_srgb_to_linear(10), 10.0f / 255.0f / 12.92f);  // linear toe
    EXPECT_FLOAT_EQ(scene_srgb_to_linear(255), 1.0f);
    EXPECT_NEAR(scene_srgb_to_linear(128), 0.2158605f, 1e-6f);
}

TEST(Look, BasePalettes) {
    struct Case {
        int kind;
        int wall[3], floor[3], ceiling[3], trim[3];
        int group;
    } cases[] = {
        {0, {172, 190, 182}, {26, 90, 96}, {176, 182, 180}, {112, 126, 122}, 1},
        {1, {172, 190, 182}, {26, 90, 96}, {176, 182, 180}, {112, 126, 122}, 1},
        {2, {196, 190, 182}, {126, 121, 121}, {200, 192, 182}, {172, 140, 108}, 2},
        {3, {172, 190, 182}, {112, 116, 121}, {184, 190, 190}, {112, 126, 122}, 2},
        {4, {70, 92, 78}, {120, 82, 52}, {150, 146, 140}, {90, 62, 42}, 2},
        {5, {198, 212, 204}, {30, 102, 108}, {214, 218, 216}, {112, 126, 122}, 1},
    };
    for (const Case& tc : cases) {
        scene_room_palette_t p;
        // The function hands back its output pointer, so a call can be used directly as an
        // expression.
        EXPECT_EQ(scene_room_palette(&p, tc.kind), &p);
        std::string k = "kind " + std::to_string(tc.kind);
        expect_srgb(p.wall, tc.wall[0], tc.wall[1], tc.wall[2], k.c_str());
        expect_srgb(p.floor, tc.floor[0], tc.floor[1], tc.floor[2], k.c_str());
        expect_srgb(p.ceiling, tc.ceiling[0], tc.ceiling[1], tc.ceiling[2], k.c_str());
        expect_srgb(p.trim, tc.trim[0], tc.trim[1], tc.trim[2], k.c_str());
        expect_srgb(p.third, 132, 136, 138, k.c_str());
        // Kind 4 is the exception: its door frame has the same bytes as its floor, where the other
        // kinds share one frame colour.
        if (tc.kind == 4) expect_srgb(p.door_frame, 120, 82, 52, k.c_str());
        else expect_srgb(p.door_frame, 185, 122, 60, k.c_str());
        EXPECT_EQ(p.floor_group, tc.group) << k;
        EXPECT_FLOAT_EQ(p.skirting_height, 0.1f);
        EXPECT_FLOAT_EQ(p.door_frame_width, 0.05f);
        EXPECT_FLOAT_EQ(p.ao_strength, 0.7f);
    }
    // A fresh, uninitialised palette, so the zeros expected below must be written by the call. An
    // unknown kind gets black walls and floor but still receives the shared trim and floor group
    // 1.
    scene_room_palette_t p;
    scene_room_palette(&p, 9);
    expect3(p.wall, 0, 0, 0, "unknown kind wall");
    expect3(p.floor, 0, 0, 0, "unknown kind floor");
    expect_srgb(p.trim, 112, 126, 122, "unknown kind trim");
    EXPECT_EQ(p.floor_group, 1);
}

TEST(Look, ThemeSurfaces) {
    scene_room_palette_t p;
    // Arguments are kind, then theme. Kind 3 has floor group 2 in its base palette, so the 1
    // expected here comes from theme 2.
    scene_room_surfaces(&p, 3, 2);
    EXPECT_EQ(p.floor_group, 1);
    expect_srgb(p.floor, 66, 66, 70, "theme 2 service floor");
    expect_srgb(p.trim, 70, 46, 30, "theme 2 trim");
    scene_room_surfaces(&p, 0, 2);
    expect_srgb(p.floor, 30, 70, 46, "theme 2 floor");

    scene_room_surfaces(&p, 0, 1);
    EXPECT_EQ(p.floor_group, 9);
    expect_srgb(p.wall, 222, 228, 232, "theme 1 wall");
    expect_srgb(p.ceiling, 196, 202, 206, "theme 1 ceiling");
    expect_srgb(p.floor, 146, 150, 156, "theme 1 floor");
    expect_srgb(p.door_frame, 128, 132, 138, "theme 1 frame");
    scene_room_surfaces(&p, 3, 1);
    expect_srgb(p.ceiling, 170, 174, 178, "theme 1 service ceiling");
    expect_srgb(p.floor, 104, 110, 118, "theme 1 service floor");

    scene_room_palette_t base;
    scene_room_palette(&base, 2);
    scene_room_surfaces(&p, 2, 0);
    // Theme 0 must reproduce the base palette bit for bit, with no float tolerance.
    EXPECT_EQ(0, memcmp(&base, &p, sizeof(p)));
}

TEST(Look, LevelLookBlock) {
    levelgeo_scene_t scene = {};
    scene_room_look(0, 0, &scene);
    EXPECT_EQ(scene.look.wainscot_height, 0.0f);
    EXPECT_EQ(scene.look.rail_bottom, 0.0f);
    EXPECT_EQ(scene.look.rail_top, 0.0f);
    expect_srgb(scene.look.trim, 112, 126, 122, "trim");
    EXPECT_FLOAT_EQ(scene.look.skirting_height, 0.1f);
    EXPECT_FLOAT_EQ(scene.look.door_frame_width, 0.05f);
    EXPECT_FLOAT_EQ(scene.look.ao_strength, 0.7f);

    // The same scene goes through all the themes, so each call must also overwrite what the one
    // before it set.
    scene_room_look(0, 1, &scene);
    EXPECT_EQ(scene.look.wainscot_height, 0.0f);
    EXPECT_FLOAT_EQ(scene.look.rail_bottom, 1.05f);
    EXPECT_FLOAT_EQ(scene.look.rail_top, 1.2f);
    expect_srgb(scene.look.rail, 40, 110, 200, "theme 1 rail");
    expect_srgb(scene.look.trim, 150, 160, 170, "theme 1 trim");

    scene_room_look(0, 2, &scene);
    EXPECT_FLOAT_EQ(scene.look.wainscot_height, 1.0f);
    expect_srgb(scene.look.wainscot, 92, 58, 36, "theme 2 wainscot");
    // The rail starts at 1.0, exactly where the wainscot ends, and caps it with a strip 0.03 high.
    EXPECT_FLOAT_EQ(scene.look.rail_bottom, 1.0f);
    EXPECT_FLOAT_EQ(scene.look.rail_top, 1.03f);
    expect_srgb(scene.look.rail, 196, 156, 72, "theme 2 rail");

    // Accents alone leave the rest of the block; other themes clear them.
    scene_theme_accents(&scene, 0, 0);
    EXPECT_EQ(scene.look.wainscot_height, 0.0f);
    EXPECT_EQ(scene.look.rail_top, 0.0f);
    // These are theme 2's trim bytes from the previous call; theme 0's own trim would be 112, 126,
    // 122.
    expect_srgb(scene.look.trim, 70, 46, 30, "trim kept");
}

TEST(Look, ZonePresets) {
    render_zone_t z;
    // Four different coordinates, so a swapped pair cannot pass.
    scene_light_preset(&z, 0, 1, 2, 3, 4);
    EXPECT_EQ(z.x0, 1.0f);
    EXPECT_EQ(z.z0, 2.0f);
    EXPECT_EQ(z.x1, 3.0f);
    EXPECT_EQ(z.z1, 4.0f);
    EXPECT_FLOAT_EQ(z.s0, 0.6f);
    expect3(z.c1, 1.2f, 1.22f, 1.19f, "default c1");
    expect3(z.c4, 0.3f, 0.35f, 0.34f, "default c4");
    EXPECT_EQ(z.s1, 0.0f);
    EXPECT_FLOAT_EQ(z.s2, 0.12f);
    EXPECT_EQ(z.highlight, 0);
    EXPECT_EQ(z.ceiling_height, 0.0f);

    struct Case {
        int kind;
        float c1x, s1, s2, ceiling;
    } cases[] = {
        {1, 1.2f, 0.02f, 0.12f, 0}, {2, 1.05f, 0, 0.1f, 0},  {3, 1.2f, 0.012f, 0.12f, 0},
        {4, 0.85f, 0, 0.15f, 0},    {5, 1.45f, 0, 0.05f, 6}, {7, 1.2f, 0, 0.12f, 0},
    };
    // z is carried from row to row: kind 5 sets a ceiling of 6, and kind 7 must bring it back to
    // 0. Kind 7 also expects the same values as kind 0, the fallback for a kind without its own
    // preset.
    for (const Case& tc : cases) {
        scene_light_preset(&z, tc.kind, 0, 0, 1, 1);
        EXPECT_FLOAT_EQ(z.c1[0], tc.c1x) << tc.kind;
        EXPECT_FLOAT_EQ(z.s1, tc.s1) << tc.kind;
        EXPECT_FLOAT_EQ(z.s2, tc.s2) << tc.kind;
        EXPECT_FLOAT_EQ(z.ceiling_height, tc.ceiling) << tc.kind;
        EXPECT_FLOAT_EQ(z.s0, 0.6f) << tc.kind;
    }

    // Theme 2 replaces c1 and raises s2 from kind 3's 0.12 to 0.15, but leaves that kind's s1 of
    // 0.012 alone.
    scene_theme_light_preset(&z, 3, 2, 0, 0, 1, 1);
    expect3(z.c1, 0.8625f, 0.735f, 0.57f, "theme 2 service c1");
    EXPECT_FLOAT_EQ(z.s1, 0.012f);
    EXPECT_FLOAT_EQ(z.s2, 0.15f);
    scene_theme_light_preset(&z, 0, 2, 0, 0, 1, 1);
    expect3(z.c2, 0.3f, 0.26f, 0.2f, "theme 2 c2");
    scene_theme_light_preset(&z, 3, 1, 0, 0, 1, 1);
    expect3(z.c1, 0.75f, 0.85f, 0.9f, "theme 1 service c1");
    expect3(z.c3, 0.2f, 0.23f, 0.25f, "theme 1 service c3");
    scene_theme_light_preset(&z, 2, 1, 0, 0, 1, 1);
    expect3(z.c1, 1.15f, 1.22f, 1.3f, "theme 1 c1");
    expect3(z.c4, 0.4f, 0.35f, 0.29f, "theme keeps kind c4");
    EXPECT_FLOAT_EQ(z.s2, 0.1f);
}

TEST(Look, PanelsAndSceneDefaults) {
    levelgeo_panel_t p;
    scene_light_init(&p, 1, 2, 3, 1.25f, 0.62f);
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(p.z, 2.0f);
    EXPECT_EQ(p.height, 3.0f);
    EXPECT_EQ(p.size_x, 1.25f);
    EXPECT_EQ(p.size_z, 0.62f);
    expect3(p.colour, 1.0f, 1.0f, 0.97f, "panel colour");
    EXPECT_EQ(p.emission, 6.0f);

    render_scene_desc_t d;
    // Filling with 0xff turns floats into NaN and makes pointers and counts non-zero, so a checked
    // field that scene_desc_init forgets to set fails its comparison.
    memset(&d, 0xff, sizeof(d));
    scene_desc_init(&d);
    expect3(d.sun_dir, 0.04f, 1.0f, 0.08f, "sun");
    EXPECT_EQ(d.zones, nullptr);
    EXPECT_EQ(d.zone_count, 0u);
    EXPECT_EQ(d.outside_zone, nullptr);
    EXPECT_EQ(d.lights, nullptr);
    EXPECT_EQ(d.light_count, 0u);
    EXPECT_FLOAT_EQ(d.scene_scalar_a, 0.8f);
    EXPECT_FLOAT_EQ(d.scene_scalar_b, 7.0f);
    EXPECT_FLOAT_EQ(d.default_ceiling, 3.0f);
    expect3(d.warm_colour, 1.0f, 0.78f, 0.35f, "warm");
    EXPECT_FLOAT_EQ(d.bloom_strength, 0.85f);
    EXPECT_EQ(d.time, 0.0f);
    EXPECT_EQ(d.shadows_on, 1);
    EXPECT_EQ(d.ground_shadows_on, 1);
    EXPECT_EQ(d.skylights, nullptr);
    EXPECT_EQ(d.skylight_count, 0u);
    EXPECT_EQ(d.no_depth_prepass, 0);
}

TEST(Look, CameraRigs) {
    // Zooms 1 to 3 have their own rigs; 0, 4 and -7 show that values on either side share one
    // default.
    struct Case {
        int zoom;
        scene_camera_rig_t rig;
    } cases[] = {
        {1, {1.85f, 2.0f, 0.55f, 10, 58}}, {2, {1.9f, 1.7f, 0.18f, 12, 58}},  {3, {2.0f, 1.8f, 0.2f, 13, 58}},
        {0, {2.05f, 2.0f, 0.22f, 15, 55}}, {4, {2.05f, 2.0f, 0.22f, 15, 55}}, {-7, {2.05f, 2.0f, 0.22f, 15, 55}},
    };
    for (const Case& tc : cases) {
        scene_camera_rig_t r;
        scene_camera_rig(&r, tc.zoom);
        EXPECT_EQ(r.height, tc.rig.height) << tc.zoom;
        EXPECT_EQ(r.distance, tc.rig.distance) << tc.zoom;
        EXPECT_EQ(r.side_offset, tc.rig.side_offset) << tc.zoom;
        EXPECT_EQ(r.pitch_degrees, tc.rig.pitch_degrees) << tc.zoom;
        EXPECT_EQ(r.fov_degrees, tc.rig.fov_degrees) << tc.zoom;
    }
}

TEST(Look, OrbitCamera) {
    scene_camera_rig_t rig = {2.0f, 3.0f, 0.5f, 0.0f, 55.0f};
    const float target[3] = {1, 0, 2};
    render_camera_t cam;
    scene_orbit_camera(&cam, &rig, target, 0.0f);
    // Yaw 0: behind the target along -z, shifted by the side offset along -x, looking along +z.
    expect3(cam.eye, 0.5f, 2.0f, -1.0f, "eye yaw 0");
    // The look-at point lies 10 units ahead of the eye: z is 2 - 3 = -1 for the eye, then -1 + 10
    // = 9. With zero pitch both stay at height 2.
    expect3(cam.target, 0.5f, 2.0f, 9.0f, "look-at yaw 0");
    EXPECT_EQ(cam.fov_degrees, 55.0f);
    EXPECT_FLOAT_EQ(cam.near_plane, 0.1f);
    EXPECT_FLOAT_EQ(cam.far_plane, 70.0f);

    // Yaw 90 swings the offsets round: eye x is 1 - 3 = -2 and z is 2 + 0.5 = 2.5. Pitch 90 aims
    // straight down without moving the eye, so the look-at point drops by the full 10. The
    // tolerance covers float sine and cosine not being exact at 90 degrees.
    rig.pitch_degrees = 90.0f;
    scene_orbit_camera(&cam, &rig, target, 90.0f);
    EXPECT_NEAR(cam.eye[0], -2.0f, 1e-5f);
    EXPECT_NEAR(cam.eye[2], 2.5f, 1e-5f);
    EXPECT_NEAR(cam.target[1], cam.eye[1] - 10.0f, 1e-5f);
}

// Each statement runs in a child process that must die with the function's name in its error
// output, so the name in the message is part of what is tested.
TEST(LookDeathTest, NullOutputsStop) {
    EXPECT_DEATH(scene_room_palette(nullptr, 0), "scene_room_palette");
    EXPECT_DEATH(scene_desc_init(nullptr), "scene_desc_init");
    EXPECT_DEATH(scene_camera_rig(nullptr, 1), "scene_camera_rig");
    EXPECT_DEATH(scene_room_look(0, 0, nullptr), "scene_room_look");
}
