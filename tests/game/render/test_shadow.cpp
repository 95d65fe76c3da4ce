/*
 * Checks the shadow cascade set-up and the culling maths against values worked out by hand or
 * recomputed in the test. The cascade tests start from one valid config and camera, change a field
 * or two, and compare the matrices, atlas tiles and texel sizes that come out. The culling tests
 * take planes from a small perspective matrix and ask whether boxes on known sides of them pass.
 * Matrices are column-major and a plane's signed distance is zero or positive on the inner side,
 * so an all-zero plane passes everything.
 */
#include "game/render/shadow.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The splits beyond the second stay zero from the initialiser, so a test that raises cascade_count
// to 3 must also set split_far[2] above 20 or the config becomes invalid.
render_shadow_config_t game_config() {
    render_shadow_config_t c = {};
    c.cascade_count = 2;
    c.tile_size = 1024;
    c.split_far[0] = 7.0f;
    c.split_far[1] = 20.0f;
    c.min_depth_range = 24.0f;
    c.margin_texels = 48.0f;
    c.light_dir[0] = 0.0f;
    c.light_dir[1] = 1.0f;
    c.light_dir[2] = 0.0f;
    return c;
}

// Filled by position: eye, target, field of view in radians, aspect and near plane.
render_shadow_camera_t game_camera() {
    render_shadow_camera_t cam = {{1.3f, 1.7f, -2.1f}, {4.0f, 1.0f, 5.0f}, 1.0f, 16.0f / 9.0f, 0.1f};
    return cam;
}

// Multiplies a column-major matrix by the point with w = 1. The result is left undivided so that
// callers can check clip w themselves.
void mul_point(const float m[16], const float p[3], float out[4]) {
    for (int r = 0; r < 4; ++r) out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
}

// Perspective view-projection looking down -z from the origin (near 1, far 10, 90 degrees, square).
void test_perspective(float m[16]) {
    for (int i = 0; i < 16; ++i) m[i] = 0.0f;
    float n = 1.0f, f = 10.0f;
    m[0] = 1.0f;
    m[5] = 1.0f;
    // With this and m[14], z = -1 gives clip z = 11/9 - 20/9 = -1 over w = 1, and z = -10 gives
    // 110/9 - 20/9 = 10 over w = 10, so depth runs from -1 at the near plane to 1 at the far
    // plane.
    m[10] = -(f + n) / (f - n);
    m[11] = -1.0f;
    m[14] = -2.0f * f * n / (f - n);
}

}  // namespace

TEST(ShadowConfig, Validation) {
    render_shadow_config_t good = game_config();
    EXPECT_TRUE(render_shadow_config_valid(&good));
    EXPECT_FALSE(render_shadow_config_valid(nullptr));

    // Each edit is a lambda without captures, which converts to a plain function pointer. The rows
    // sit on both sides of a limit where they can: a tile of 8 fails and 16 passes, and a light
    // length of 1.4 passes while 0.5 and 1.5 fail, so the direction need not be a unit vector.
    struct Case {
        const char* name;
        void (*edit)(render_shadow_config_t*);
        bool valid;
    } cases[] = {
        {"tile 1000", [](render_shadow_config_t* c) { c->tile_size = 1000; }, false},
        {"tile 8", [](render_shadow_config_t* c) { c->tile_size = 8; }, false},
        {"tile 16", [](render_shadow_config_t* c) { c->tile_size = 16; }, true},
        {"margin -1", [](render_shadow_config_t* c) { c->margin_texels = -1.0f; }, false},
        {"margin -0", [](render_shadow_config_t* c) { c->margin_texels = -0.0f; }, true},
        {"margin inf", [](render_shadow_config_t* c) { c->margin_texels = INFINITY; }, false},
        {"splits 7 7", [](render_shadow_config_t* c) { c->split_far[1] = 7.0f; }, false},
        {"split 0 zero", [](render_shadow_config_t* c) { c->split_far[0] = 0.0f; }, false},
        {"count 0", [](render_shadow_config_t* c) { c->cascade_count = 0; }, false},
        {"count 5", [](render_shadow_config_t* c) { c->cascade_count = 5; }, false},
        {"unused split ignored", [](render_shadow_config_t* c) { c->split_far[2] = 1.0f; }, true},
        {"count 3 needs split 2", [](render_shadow_config_t* c) { c->cascade_count = 3; }, false},
        {"depth range 0", [](render_shadow_config_t* c) { c->min_depth_range = 0.0f; }, false},
        {"light short", [](render_shadow_config_t* c) { c->light_dir[1] = 0.5f; }, false},
        {"light long", [](render_shadow_config_t* c) { c->light_dir[1] = 1.5f; }, false},
        {"light 1.4", [](render_shadow_config_t* c) { c->light_dir[1] = 1.4f; }, true},
    };
    for (const Case& tc : cases) {
        // A fresh valid config for each row, so the one edit alone decides the result.
        render_shadow_config_t c = game_config();
        tc.edit(&c);
        EXPECT_EQ(render_shadow_config_valid(&c), tc.valid) << tc.name;
    }
}

// Tiles go two across, then down. Three cascades therefore take the same 2 by 2 grid as four and
// leave one tile empty: 3 tiles of 1024 need 2048 by 2048.
TEST(ShadowConfig, AtlasSize) {
    struct Case {
        uint32_t count, tile, w, h;
    } cases[] = {{1, 1024, 1024, 1024}, {2, 1024, 2048, 1024}, {3, 1024, 2048, 2048}, {4, 512, 1024, 1024}};
    for (const Case& tc : cases) {
        render_shadow_config_t c = game_config();
        c.cascade_count = tc.count;
        c.tile_size = tc.tile;
        EXPECT_EQ(render_shadow_atlas_width(&c), tc.w) << tc.count;
        EXPECT_EQ(render_shadow_atlas_height(&c), tc.h) << tc.count;
    }
}

TEST(ShadowCascades, TilesAndViewports) {
    render_shadow_config_t c = game_config();
    render_shadow_camera_t cam = game_camera();
    render_cascades_t out;
    render_shadow_cascades(&c, &cam, &out);
    EXPECT_EQ(out.cascade_count, 2u);
    EXPECT_EQ(out.tiles_across, 2u);
    EXPECT_EQ(out.tiles_down, 1u);
    // Viewports are x, y, width and height in texels, while rects are left, top, right and bottom
    // as fractions of the atlas. Tile 1 starts at 1024 of 2048, hence 0.5, and ends at 1.
    const uint32_t vp[2][4] = {{0, 0, 1024, 1024}, {1024, 0, 1024, 1024}};
    const float rect[2][4] = {{0, 0, 0.5f, 1}, {0.5f, 0, 1, 1}};
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(out.viewport[i][k], vp[i][k]);
            EXPECT_FLOAT_EQ(out.tile_rect[i][k], rect[i][k]);
        }

    c.cascade_count = 3;
    // Has to exceed the 20 of the split before it. The third tile then wraps to the start of the
    // second row, and the atlas doubles in height, so its rect runs from 0.5 to 1 vertically.
    c.split_far[2] = 40.0f;
    render_shadow_cascades(&c, &cam, &out);
    EXPECT_EQ(out.tiles_down, 2u);
    EXPECT_EQ(out.viewport[2][0], 0u);
    EXPECT_EQ(out.viewport[2][1], 1024u);
    EXPECT_FLOAT_EQ(out.tile_rect[2][1], 0.5f);
    EXPECT_FLOAT_EQ(out.tile_rect[2][3], 1.0f);
}

// A reference along y would be parallel to this light and their cross product would be zero,
// leaving no sideways axis; z avoids that.
TEST(ShadowCascades, LightStraightDownUsesZReference) {
    render_shadow_config_t c = game_config();
    render_shadow_camera_t cam = game_camera();
    render_cascades_t out;
    render_shadow_cascades(&c, &cam, &out);
    // d = (0,1,0), ref = (0,0,1): r = ref x d = (-1,0,0), u = d x r = (0,0,1).
    const float* rot = out.light_rotation;
    // The light axes are the rows of a column-major matrix, so the parts of each one lie four
    // floats apart.
    float r[3] = {rot[0], rot[4], rot[8]}, u[3] = {rot[1], rot[5], rot[9]}, d[3] = {rot[2], rot[6], rot[10]};
    EXPECT_FLOAT_EQ(r[0], -1.0f);
    EXPECT_FLOAT_EQ(r[1], 0.0f);
    EXPECT_FLOAT_EQ(u[2], 1.0f);
    EXPECT_FLOAT_EQ(d[1], 1.0f);
    EXPECT_FLOAT_EQ(rot[15], 1.0f);
}

TEST(ShadowCascades, SizesAndAtlasMappingAgreeWithMatrix) {
    render_shadow_config_t c = game_config();
    c.light_dir[0] = 0.3f;
    c.light_dir[1] = 0.9f;
    c.light_dir[2] = 0.1f;
    render_shadow_camera_t cam = game_camera();
    render_cascades_t out;
    render_shadow_cascades(&c, &cam, &out);
    for (int i = 0; i < 2; ++i) {
        // The slices join up: cascade 0 starts at the camera's near plane and cascade 1 where
        // cascade 0 ends, at 7.
        float n = i == 0 ? cam.near_plane : c.split_far[0];
        float t, k;
        render_cascade_fit(n, c.split_far[i], cam.fov, cam.aspect, &t, &k);
        // The 96 is the 48 texel margin on both sides of a 1024 tile. Rounding the full width up
        // to a whole number before halving makes half a multiple of 0.5.
        float half = std::ceil(2.0f * k * (1.0f + 96.0f / 1024.0f)) * 0.5f;
        EXPECT_FLOAT_EQ(out.texel_world[i], 2.0f * half / 1024.0f);
        // The depth range never drops below min_depth_range, whose half is 12, even when the
        // cascade is narrower than that.
        EXPECT_FLOAT_EQ(out.depth_half_range[i], std::fmax(half, 12.0f));
        EXPECT_FLOAT_EQ(out.split_far[i], c.split_far[i]);

        // The atlas scale/offset on light-space coordinates equals the matrix mapped into the tile.
        const float p[3] = {2.0f, 0.5f, 3.0f};
        float clip[4];
        mul_point(out.view_proj[i], p, clip);
        const float* rot = out.light_rotation;
        float ls[3];
        // Light space here is the rotation alone, with no translation, so the cascade's position
        // has to be carried entirely by atlas_offset.
        for (int a = 0; a < 3; ++a) ls[a] = rot[a] * p[0] + rot[4 + a] * p[1] + rot[8 + a] * p[2];
        // Clip -1 to 1 becomes 0 to 1, then shrinks by the tile grid: divided by 2 across and by 1
        // down, since two cascades lie side by side.
        float atlas_u = out.tile_rect[i][0] + (0.5f + 0.5f * clip[0]) / 2.0f;
        float atlas_v = out.tile_rect[i][1] + (0.5f + 0.5f * clip[1]) / 1.0f;
        float depth = 0.5f + 0.5f * clip[2];
        EXPECT_NEAR(out.atlas_scale[i][0] * ls[0] + out.atlas_offset[i][0], atlas_u, 1e-5f);
        EXPECT_NEAR(out.atlas_scale[i][1] * ls[1] + out.atlas_offset[i][1], atlas_v, 1e-5f);
        EXPECT_NEAR(out.atlas_scale[i][2] * ls[2] + out.atlas_offset[i][2], depth, 1e-5f);
        // The projection is orthographic, so w stays 1 and the clip values above need no divide.
        EXPECT_FLOAT_EQ(clip[3], 1.0f);
    }
}

TEST(ShadowCascades, SliceSphereAndPadding) {
    // Radius 3 with margin 48 on 1024: L = ceil(6 * 1.09375) / 2 = 3.5, R = 12.
    float half = std::ceil(2.0f * 3.0f * (1.0f + 2.0f * 48.0f / 1024.0f)) * 0.5f;
    EXPECT_FLOAT_EQ(half, 3.5f);

    float t, k;
    // Narrow frustum: J small, centre at the mean of near and far scaled by 1 + J.
    render_cascade_fit(1.0f, 9.0f, 0.2f, 1.0f, &t, &k);
    float tn = std::tan(0.1f);
    // With aspect 1 both half extents are tn per unit of depth, so j is the squared distance from
    // the axis to a corner at depth 1, about 0.0201.
    float j = 2.0f * tn * tn;
    // At this depth, about 5.10, near and far corners are equally far from the centre: (t - 1)^2 +
    // j and (9 - t)^2 + 81j both come to about 16.84, so one radius of about 4.10 reaches all
    // eight.
    EXPECT_FLOAT_EQ(t, (1.0f + j) * 5.0f);
    EXPECT_FLOAT_EQ(k, std::sqrt((9.0f - t) * (9.0f - t) + 81.0f * j));
    // Wide frustum: the centre clamps to the far distance.
    render_cascade_fit(1.0f, 9.0f, 2.5f, 2.0f, &t, &k);
    // tan(1.25)^2 is about 9, so the unclamped centre would lie at 50 or more, far beyond the
    // slice.
    EXPECT_FLOAT_EQ(t, 9.0f);
}

TEST(ShadowCascades, SnapsToWholeTexels) {
    render_shadow_config_t c = game_config();
    render_shadow_camera_t cam = game_camera();
    render_cascades_t base, moved;
    render_shadow_cascades(&c, &cam, &base);
    // A world-space step of one texel along r (= -x for the straight-down light) moves the snap by one.
    for (int i = 0; i < 2; ++i) {
        float p = base.texel_world[i];
        // Half of the 1024 texels, so p * 512 turns the texel size back into the cascade's half
        // width.
        float half = p * 512.0f;
        // The matrix translation is in clip units; times half gives world units, and divided by p
        // gives texels, which must come out whole if the centre was snapped.
        float qx = -base.view_proj[i][12] * half / p;
        EXPECT_NEAR(qx, std::round(qx), 1e-3f);
    }
    render_shadow_camera_t tiny = cam;
    // Eye and target move together so that the view direction is unchanged. A thousandth of a
    // texel is too little to reach another snap position here, so the translations must match
    // exactly and not just closely.
    tiny.eye[0] += base.texel_world[1] * 1e-3f;
    tiny.target[0] += base.texel_world[1] * 1e-3f;
    render_shadow_cascades(&c, &tiny, &moved);
    EXPECT_EQ(moved.view_proj[1][12], base.view_proj[1][12]);
    EXPECT_EQ(moved.view_proj[1][13], base.view_proj[1][13]);

    render_shadow_camera_t step = cam;
    float p = base.texel_world[1];
    // Moving by -x is moving by +r, so the centre goes three texels along r and the translation,
    // which subtracts the centre, falls by three.
    step.eye[0] -= 3.0f * p;
    step.target[0] -= 3.0f * p;
    render_shadow_cascades(&c, &step, &moved);
    float half = p * 512.0f;
    EXPECT_NEAR((moved.view_proj[1][12] - base.view_proj[1][12]) * half / p, -3.0f, 0.02f);
}

TEST(Frustum, PlanesAndBoxTests) {
    float m[16];
    test_perspective(m);
    render_planes_t pl;
    render_frustum_planes(&pl, m);
    // Near plane: z = -1 with the normal toward -z.
    EXPECT_NEAR(pl.planes[RENDER_PLANE_NEAR][2], -1.0f, 1e-5f);
    EXPECT_NEAR(pl.planes[RENDER_PLANE_NEAR][3], -1.0f, 1e-5f);
    EXPECT_NEAR(pl.planes[RENDER_PLANE_FAR][3], 10.0f, 1e-4f);

    // At z = -5 the frustum is 5 wide to each side. The margin row's right edge at x = -5.5 is 0.5
    // / sqrt(2), about 0.35, outside the slanted left plane, so a margin of 1 lets it in. The row
    // touching the near plane has distance 0 and counts as inside.
    struct Case {
        const char* name;
        float min[3], max[3], margin;
        bool inside;
    } cases[] = {
        {"centre", {-0.5f, -0.5f, -5.5f}, {0.5f, 0.5f, -4.5f}, 0.0f, true},
        {"behind", {-0.5f, -0.5f, 1.0f}, {0.5f, 0.5f, 2.0f}, 0.0f, false},
        {"beyond far", {-0.5f, -0.5f, -13.0f}, {0.5f, 0.5f, -11.0f}, 0.0f, false},
        {"touching near exactly", {-0.1f, -0.1f, 0.0f}, {0.1f, 0.1f, -1.0f}, 0.0f, true},
        {"left outside", {-9.0f, -0.5f, -5.5f}, {-6.0f, 0.5f, -4.5f}, 0.0f, false},
        {"left outside within margin", {-9.0f, -0.5f, -5.0f}, {-5.5f, 0.5f, -5.0f}, 1.0f, true},
        {"straddling right", {4.0f, -0.5f, -5.5f}, {8.0f, 0.5f, -4.5f}, 0.0f, true},
    };
    for (const Case& tc : cases) {
        // Boxes are given corner-wise; order them.
        float lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::fmin(tc.min[a], tc.max[a]);
            hi[a] = std::fmax(tc.min[a], tc.max[a]);
        }
        EXPECT_EQ(render_aabb_in_frustum(&pl, lo, hi, tc.margin), tc.inside) << tc.name;
    }

    // An orthographic light box: casters between the light and the near plane must still pass.
    float ortho[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2.0f / 9.0f, 0, 0, 0, -11.0f / 9.0f, 1};
    render_frustum_planes(&pl, ortho);
    render_planes_t caster;
    // Builds planes from the same matrix but with the near plane zeroed, so its distance is 0 for
    // any point and it can't reject. The box at z = 1 to 2 lies in front of the near plane at z =
    // -1 and passes with these planes only.
    render_caster_planes(&caster, ortho);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(caster.planes[RENDER_PLANE_NEAR][k], 0.0f);
    float lo[3] = {-0.5f, -0.5f, 1.0f}, hi[3] = {0.5f, 0.5f, 2.0f};
    EXPECT_FALSE(render_aabb_in_frustum(&pl, lo, hi, 0.0f));
    EXPECT_TRUE(render_aabb_in_frustum(&caster, lo, hi, 0.0f));
}

// A zero matrix gives normals of length zero, which can't be normalised. They are stored as zero
// planes, so a bad matrix leads to drawing too much and not to dropping boxes.
TEST(Frustum, DegeneratePlaneIsZeroAndNeverRejects) {
    float m[16] = {};
    render_planes_t pl;
    render_frustum_planes(&pl, m);
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(pl.planes[i][k], 0.0f);
    float lo[3] = {100, 100, 100}, hi[3] = {101, 101, 101};
    EXPECT_TRUE(render_aabb_in_frustum(&pl, lo, hi, 0.0f));
}

TEST(TransformAabb, RotationScaleTranslation) {
    // 90 degrees about y, scale 2 on x, then translate (10, 0, -1).
    float m[16] = {0, 0, -2, 0, 0, 1, 0, 0, 1, 0, 0, 0, 10, 0, -1, 1};
    float lo[3] = {-1, 0, -2}, hi[3] = {1, 3, 2};
    float omin[3], omax[3];
    render_transform_aabb(m, lo, hi, omin, omax);
    // x' = z + 10, so z from -2 to 2 gives 8 to 12. z' = -2x - 1 has a negative factor, so the
    // box's largest x, 1, gives the smallest z', -3: minimum and maximum must be sorted for each
    // term.
    const float emin[3] = {8, 0, -3}, emax[3] = {12, 3, 1};
    for (int a = 0; a < 3; ++a) {
        EXPECT_FLOAT_EQ(omin[a], emin[a]);
        EXPECT_FLOAT_EQ(omax[a], emax[a]);
    }
}

TEST(WallVisible, PlanesThroughEyeAndWall) {
    float m[16];
    test_perspective(m);
    render_planes_t pl;
    render_frustum_planes(&pl, m);
    const float eye[3] = {0, 0, 0};
    // The wall and box visibility calls below take no camera, so the planes and eye have to be set
    // here first.
    render_cull_set_camera(&pl, eye);

    float planes[5][4];
    // Wall across the view at z = -5 from x = -1 to 1, from y = -1 up 2 m.
    const float a[3] = {-1, -1, -5}, b[3] = {1, -1, -5};
    ASSERT_TRUE(render_wall_visible(a, b, 2.0f, planes));
    // Seen from the eye, the wall's outline is 1.4 to 1.6 to each side at z = -7 to -8, so the box
    // starting at x = 4 misses it. The box in front lies within that outline too and can be
    // rejected only by a plane along the wall itself.
    struct Case {
        const char* name;
        float min[3], max[3];
        bool inside;
    } cases[] = {
        {"behind the wall, in its shadow", {-0.2f, -0.2f, -8}, {0.2f, 0.2f, -7}, true},
        {"in front of the wall", {-0.2f, -0.2f, -3}, {0.2f, 0.2f, -2}, false},
        {"behind but beside the opening", {4, -0.2f, -8}, {5, 0.2f, -7}, false},
    };
    for (const Case& tc : cases) EXPECT_EQ(render_aabb_in_view_planes(planes, tc.min, tc.max), tc.inside) << tc.name;

    // The same wall mirrored to z = 5, behind the eye. The two points also serve as a box with no
    // height or depth.
    const float ba[3] = {-1, -1, 5}, bb[3] = {1, -1, 5};
    EXPECT_FALSE(render_wall_visible(ba, bb, 2.0f, planes));
    EXPECT_FALSE(render_aabb_visible(ba, bb));
}

TEST(CasterVolume, FailsOnBadInput) {
    float sides[4][4] = {};
    const float eye[3] = {0, 2, 0}, target[3] = {0, 2, -5}, light[3] = {0.3f, 1, 0.2f};
    render_caster_volume_t v;
    // Each row spoils one argument. A field of view of 3.13 is refused though it is still below
    // pi, where the tangent of its half is finite but already above 170. Equal near and far leave
    // an empty slice, and a target on the eye leaves no view direction.
    struct Case {
        const char* name;
        float fov, aspect, n, f;
        float target_z;
        float light_y;
    } cases[] = {
        {"fov 0", 0.0f, 1.5f, 0.1f, 20, -5, 1},       {"fov 3.13", 3.13f, 1.5f, 0.1f, 20, -5, 1},
        {"aspect 0", 1.0f, 0.0f, 0.1f, 20, -5, 1},    {"near negative", 1.0f, 1.5f, -0.1f, 20, -5, 1},
        {"near equals far", 1.0f, 1.5f, 5, 5, -5, 1}, {"eye on target", 1.0f, 1.5f, 0.1f, 20, 0, 1},
        {"far infinite", 1.0f, 1.5f, 0.1f, INFINITY, -5, 1},
    };
    for (const Case& tc : cases) {
        float t[3] = {target[0], target[1], tc.target_z};
        EXPECT_FALSE(render_caster_volume(&v, sides, eye, t, tc.fov, tc.aspect, tc.n, tc.f, light)) << tc.name;
    }
    // A zero light gives no direction in which to extend the volume.
    const float zero_light[3] = {0, 0, 0};
    EXPECT_FALSE(render_caster_volume(&v, sides, eye, target, 1.0f, 1.5f, 0.1f, 20, zero_light));
    EXPECT_FALSE(render_caster_volume(nullptr, sides, eye, target, 1.0f, 1.5f, 0.1f, 20, light));
}

TEST(CasterVolume, ContainsFrustumAndCastersTowardLight) {
    float vp[16];
    test_perspective(vp);  // eye at origin looking down -z, near 1, far 10, 90 degrees
    render_planes_t pl;
    render_frustum_planes(&pl, vp);
    // The first four frustum planes are the sides; near and far reach the call as distances
    // instead.
    float sides[4][4];
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) sides[i][k] = pl.planes[i][k];
    const float eye[3] = {0, 0, 0}, target[3] = {0, 0, -1}, light[3] = {0, 1, 0};
    render_caster_volume_t v;
    // Field of view, aspect, distances and view direction must describe the same frustum as the
    // side planes: 1.5707964 is the matrix's 90 degrees.
    ASSERT_TRUE(render_caster_volume(&v, sides, eye, target, 1.5707964f, 1.0f, 1.0f, 10.0f, light));
    EXPECT_GT(v.plane_count, 3u);
    EXPECT_LE(v.plane_count, 14u);

    // The light is along +y, so a box at y = 30 still throws its shadow down into the slice. The
    // box at x = 30 is beyond the slice's widest half extent, 10, and its shadow falls straight
    // down beside it.
    struct Case {
        const char* name;
        float min[3], max[3];
        bool inside;
    } cases[] = {
        {"inside frustum", {-0.5f, -0.5f, -5.5f}, {0.5f, 0.5f, -4.5f}, true},
        {"above frustum toward light", {-0.5f, 30, -5.5f}, {0.5f, 31, -4.5f}, true},
        {"beside, off the silhouette", {30, 0, -5.5f}, {31, 1, -4.5f}, false},
        {"behind the camera", {-0.5f, -0.5f, 3}, {0.5f, 0.5f, 4}, false},
    };
    for (const Case& tc : cases)
        EXPECT_EQ(render_aabb_in_caster_volume(&v, tc.min, tc.max, 0.0f), tc.inside) << tc.name;
    float lo[3] = {1000, 0, 0}, hi[3] = {1001, 1, 1};
    // A null volume rejects nothing, not even a box 1000 away.
    EXPECT_TRUE(render_aabb_in_caster_volume(nullptr, lo, hi, 0.0f));

    // Clipping a tall box through the frustum keeps only the part inside the volume.
    float bmin[3] = {-0.5f, -50, -5.5f}, bmax[3] = {0.5f, 50, -4.5f};
    float cmin[3], cmax[3];
    ASSERT_TRUE(render_clip_box(&v, bmin, bmax, cmin, cmax));
    EXPECT_FLOAT_EQ(cmin[0], -0.5f);
    EXPECT_FLOAT_EQ(cmax[0], 0.5f);
    EXPECT_GT(cmin[1], -50.0f);  // below the frustum nothing casts into it
    EXPECT_LT(cmin[1], -4.0f);
    EXPECT_FLOAT_EQ(cmax[1], 50.0f);  // toward the light everything may cast

    float far_min[3] = {30, 0, -5.5f}, far_max[3] = {31, 1, -4.5f};
    EXPECT_FALSE(render_clip_box(&v, far_min, far_max, cmin, cmax));
    render_caster_volume_t full = v;
    // One more than the 14 planes allowed above. The box is the one that clipped successfully
    // before, so the plane count alone causes the refusal.
    full.plane_count = 15;
    EXPECT_FALSE(render_clip_box(&full, bmin, bmax, cmin, cmax));
}
