/*
 * Fits shadow cascades to the camera, lays them out in one atlas and tests boxes against sets of
 * planes. Planes are four floats with the normal pointing inside, so a point is kept where the
 * plane evaluates to zero or more, and an all-zero plane rejects nothing. render_cull_set_camera
 * stores the camera in a static record that render_aabb_visible and render_wall_visible read, so
 * it must run before them whenever the camera changes. render_shadow_cascades divides by values
 * from its config without checking them, so the config should pass render_shadow_config_valid
 * first.
 */
#include "game/render/shadow.h"

#include <cmath>
#include <cstring>

// About the spacing of floats at 1.0. Vectors shorter than this count as having no direction.
static constexpr float k_tiny = 1.19e-7f;

// One record shared by all callers without a lock, so setting it on one thread while another culls
// would mix two cameras.
static struct {
    render_planes_t camera_planes;  // all zero until the renderer sets them: nothing rejected
    float eye[3];
} s_cull;

static float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The temporaries let out be the same array as a or b.
static void cross3(const float a[3], const float b[3], float out[3]) {
    float x = a[1] * b[2] - a[2] * b[1];
    float y = a[2] * b[0] - a[0] * b[2];
    float z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// Normalises in place; a vector shorter than min_len becomes zero. Returns the original length.
static float normalise3(float v[3], float min_len) {
    float len = std::sqrt(dot3(v, v));
    // Written as a negated comparison so that a NaN length also ends in the zero vector. Callers
    // can tell failure from the returned length.
    if (!(len >= min_len)) {
        v[0] = v[1] = v[2] = 0.0f;
        return len;
    }
    v[0] /= len;
    v[1] /= len;
    v[2] /= len;
    return len;
}

// Zero needs its own test, because 0 & (0 - 1) is also 0.
static bool is_pow2(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool render_shadow_config_valid(const render_shadow_config_t* config) {
    if (!config) return false;
    const render_shadow_config_t& c = *config;
    if (c.cascade_count < 1 || c.cascade_count > 4) return false;
    if (c.tile_size < 16 || !is_pow2(c.tile_size)) return false;
    // The negated form also rejects NaN, as do the split tests below.
    if (!(c.min_depth_range > 0.0f)) return false;
    if (!std::isfinite(c.margin_texels) || c.margin_texels < 0.0f) return false;
    if (!(c.split_far[0] > 0.0f)) return false;
    // Each cascade starts where the previous one ends, so equal or falling splits would give an
    // empty or reversed slice.
    for (uint32_t i = 1; i < c.cascade_count; ++i)
        if (!(c.split_far[i] > c.split_far[i - 1])) return false;
    // The direction is normalised later, so it only has to be roughly unit length. A NaN length
    // fails both comparisons.
    float len = std::sqrt(dot3(c.light_dir, c.light_dir));
    return len > 0.5f && len < 1.5f;
}

// One cascade gives 1 by 1 tiles, two give 2 by 1, and three or four give 2 by 2, with one tile
// left empty for three. The atlas width and height below must follow the same split.
static uint32_t tiles_across(uint32_t count) { return count == 1 ? 1u : 2u; }
static uint32_t tiles_down(uint32_t count) { return count <= 2 ? 1u : 2u; }

uint32_t render_shadow_atlas_width(const render_shadow_config_t* config) {
    return config->cascade_count != 1 ? config->tile_size << 1 : config->tile_size;
}

uint32_t render_shadow_atlas_height(const render_shadow_config_t* config) {
    return config->cascade_count > 2 ? config->tile_size << 1 : config->tile_size;
}

// Smallest sphere around a frustum slice with its centre on the view axis. Equal distance to near
// and far corners gives (1 + j)(n + f) / 2, capped at the far plane for wide views. With n = 1, f
// = 10 and j = 0.5 the centre is at 8.25 and the radius is sqrt(1.75^2 + 50), about 7.28.
static void slice_sphere(float n, float f, float j, float* t, float* k) {
    float centre = std::fmin(f, (1.0f + j) * (n + f) * 0.5f);
    *t = centre;
    *k = std::sqrt((f - centre) * (f - centre) + f * f * j);
}

// Squared distance of a frustum corner from the view axis at depth 1: half height squared plus
// half width squared. The angle is vertical and in radians.
static float frustum_j(float fov, float aspect) {
    float tn = std::tan(fov * 0.5f);
    return (1.0f + aspect * aspect) * tn * tn;
}

// Gives the same sphere that render_shadow_cascades fits to a slice, before its margin and
// rounding.
void render_cascade_fit(float near_plane, float far_plane, float fov, float aspect, float* centre_distance,
                        float* radius) {
    slice_sphere(near_plane, far_plane, frustum_j(fov, aspect), centre_distance, radius);
}

// Right, up and direction rows of the light's rotation.
static void light_basis(const float dir[3], float r[3], float u[3], float d[3]) {
    d[0] = dir[0];
    d[1] = dir[1];
    d[2] = dir[2];
    normalise3(d, k_tiny);
    bool zero = d[0] == 0.0f && d[1] == 0.0f && d[2] == 0.0f;
    float ref[3] = {0.0f, 1.0f, 0.0f};
    // Within about 8 degrees of vertical, the cross product with world up would shrink towards
    // zero, so z becomes the reference.
    if (!zero && std::fabs(d[1]) > 0.99f) {
        ref[1] = 0.0f;
        ref[2] = 1.0f;
    }
    cross3(ref, d, r);
    normalise3(r, k_tiny);
    // Needs no normalising, as d and r are already unit length and perpendicular. A zero light
    // direction leaves all three rows zero.
    cross3(d, r, u);
}

void render_shadow_cascades(const render_shadow_config_t* config, const render_shadow_camera_t* camera,
                            render_cascades_t* out) {
    // Clearing first leaves the entries of unused cascades at zero.
    std::memset(out, 0, sizeof(*out));
    uint32_t count = config->cascade_count > 4 ? 4u : config->cascade_count;
    out->cascade_count = count;
    uint32_t across = tiles_across(count), down = tiles_down(count);
    out->tiles_across = across;
    out->tiles_down = down;

    float r[3], u[3], d[3];
    light_basis(config->light_dir, r, u, d);
    // Stored column-major, so r, u and d form the rows and multiplying a world position gives its
    // light-space coordinates.
    float* rot = out->light_rotation;
    for (int c = 0; c < 3; ++c) {
        rot[4 * c + 0] = r[c];
        rot[4 * c + 1] = u[c];
        rot[4 * c + 2] = d[c];
    }
    rot[15] = 1.0f;

    float v[3] = {camera->target[0] - camera->eye[0], camera->target[1] - camera->eye[1],
                  camera->target[2] - camera->eye[2]};
    normalise3(v, k_tiny);
    float j = frustum_j(camera->fov, camera->aspect);
    float tile = (float)config->tile_size;

    for (uint32_t c = 0; c < count; ++c) {
        float n = c == 0 ? camera->near_plane : config->split_far[c - 1];
        float f = config->split_far[c];
        float t, k;
        slice_sphere(n, f, j, &t, &k);
        // The sphere's size does not depend on where the camera looks, and rounding the widened
        // diameter up to a whole unit keeps the texel size steady. A radius of 7.28 with 4 margin
        // texels in a 1024 tile gives 14.56 * 1.0078 = 14.67, rounded to 15, so half is 7.5.
        float half = std::ceil(2.0f * k * (1.0f + 2.0f * config->margin_texels / tile)) * 0.5f;
        float centre[3] = {camera->eye[0] + t * v[0], camera->eye[1] + t * v[1], camera->eye[2] + t * v[2]};
        float texel = 2.0f * half / tile;
        // Snaps the centre to whole texels in light space, so shadow edges do not crawl as the
        // camera moves. This relies on texel staying constant from frame to frame.
        float qx = std::floor(dot3(r, centre) / texel);
        float qy = std::floor(dot3(u, centre) / texel);
        // The depth range may exceed the sphere, which keeps casters in front of and behind it
        // inside the map.
        float range = std::fmax(half, config->min_depth_range * 0.5f);
        float dc = dot3(d, centre);

        float* m = out->view_proj[c];
        // x and y divide by half, depth by range. Depth is negated, so points farther along d get
        // smaller values.
        for (int col = 0; col < 3; ++col) {
            m[4 * col + 0] = r[col] / half;
            m[4 * col + 1] = u[col] / half;
            m[4 * col + 2] = -d[col] / range;
            m[4 * col + 3] = 0.0f;
        }
        // The offset uses the snapped centre, not the exact one. That point lands on clip 0, the
        // middle of the tile.
        m[12] = -qx * texel / half;
        m[13] = -qy * texel / half;
        m[14] = dc / range;
        m[15] = 1.0f;

        // Tiles fill row by row, so cascade 2 of 4 lands in column 0, row 1.
        uint32_t ix = c % across, iy = c / across;
        float umin = (float)ix / (float)across, vmin = (float)iy / (float)down;
        out->tile_rect[c][0] = umin;
        out->tile_rect[c][1] = vmin;
        out->tile_rect[c][2] = (float)(ix + 1) / (float)across;
        out->tile_rect[c][3] = (float)(iy + 1) / (float)down;
        out->viewport[c][0] = ix * config->tile_size;
        out->viewport[c][1] = iy * config->tile_size;
        out->viewport[c][2] = config->tile_size;
        out->viewport[c][3] = config->tile_size;

        // atlas u = umin + (0.5 + 0.5 clip x) / across, and likewise v and depth, on light-space coordinates.
        out->atlas_scale[c][0] = 0.5f / ((float)across * half);
        out->atlas_scale[c][1] = 0.5f / ((float)down * half);
        // Negative for the same reason as the depth row of view_proj. The half maps clip depth -1
        // to 1 onto 0 to 1.
        out->atlas_scale[c][2] = -0.5f / range;
        // Folds the snap and the tile position into one offset, so a lookup needs only
        // light_rotation, a scale and this. With two tiles across, the snapped centre of cascade 1
        // lands at 0.5 + 0.25 = 0.75. These values must change together with view_proj.
        out->atlas_offset[c][0] = umin + 0.5f / (float)across - 0.5f * qx * texel / ((float)across * half);
        out->atlas_offset[c][1] = vmin + 0.5f / (float)down - 0.5f * qy * texel / ((float)down * half);
        out->atlas_offset[c][2] = 0.5f + 0.5f * dc / range;

        out->split_far[c] = f;
        out->texel_world[c] = texel;
        out->depth_half_range[c] = range;
    }
}

// A clip coordinate is inside while it lies between -w and w, so adding or subtracting its row
// from the w row gives the two bounding planes.
static void plane_from_rows(float out[4], const float* m, int row, float sign) {
    for (int c = 0; c < 4; ++c) out[c] = m[4 * c + 3] + sign * m[4 * c + row];
    float len = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    // Dividing by the normal's length turns results into distances, which the margins rely on. A
    // row without a usable normal becomes the zero plane.
    if (!(len >= k_tiny)) {
        out[0] = out[1] = out[2] = out[3] = 0.0f;
        return;
    }
    for (int c = 0; c < 4; ++c) out[c] /= len;
}

// The near plane is taken as z >= -w, so the matrix must map depth to -1 to 1, as view_proj does.
void render_frustum_planes(render_planes_t* out, const float view_projection[16]) {
    plane_from_rows(out->planes[RENDER_PLANE_LEFT], view_projection, 0, 1.0f);
    plane_from_rows(out->planes[RENDER_PLANE_RIGHT], view_projection, 0, -1.0f);
    plane_from_rows(out->planes[RENDER_PLANE_BOTTOM], view_projection, 1, 1.0f);
    plane_from_rows(out->planes[RENDER_PLANE_TOP], view_projection, 1, -1.0f);
    plane_from_rows(out->planes[RENDER_PLANE_NEAR], view_projection, 2, 1.0f);
    plane_from_rows(out->planes[RENDER_PLANE_FAR], view_projection, 2, -1.0f);
}

// The near plane is zeroed because an object between the light and the covered region still throws
// its shadow into it.
void render_caster_planes(render_planes_t* out, const float view_projection[16]) {
    render_frustum_planes(out, view_projection);
    std::memset(out->planes[RENDER_PLANE_NEAR], 0, sizeof(out->planes[RENDER_PLANE_NEAR]));
}

// The box's corner farthest along the plane normal decides: below -margin means fully outside.
static bool box_outside_plane(const float p[4], const float min[3], const float max[3], float margin) {
    // A positive component takes the maximum and a negative one the minimum. If this corner is
    // outside, the whole box is.
    float x = p[0] >= 0.0f ? max[0] : min[0];
    float y = p[1] >= 0.0f ? max[1] : min[1];
    float z = p[2] >= 0.0f ? max[2] : min[2];
    return p[0] * x + p[1] * y + p[2] * z + p[3] < -margin;
}

// Can keep a box that lies outside near a corner of the frustum, because no single plane rejects
// it. With a margin of 0.5, a box 0.3 outside a plane is still kept.
bool render_aabb_in_frustum(const render_planes_t* planes, const float min[3], const float max[3], float margin) {
    for (int i = 0; i < 6; ++i)
        if (box_outside_plane(planes->planes[i], min, max, margin)) return false;
    return true;
}

// Adds the smaller and larger product of each matrix entry to the translation instead of
// transforming eight corners. An entry of -2 over the range 1 to 3 adds -6 to the low side and -2
// to the high side. The matrix must be affine, as its bottom row is ignored.
void render_transform_aabb(const float matrix[16], const float min[3], const float max[3], float out_min[3],
                           float out_max[3]) {
    float lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
        lo[i] = hi[i] = matrix[12 + i];
        for (int j = 0; j < 3; ++j) {
            float e = matrix[4 * j + i];
            float a = e * min[j], b = e * max[j];
            lo[i] += std::fmin(a, b);
            hi[i] += std::fmax(a, b);
        }
    }
    // Written only at the end, so the outputs may be the same arrays as the inputs.
    for (int i = 0; i < 3; ++i) {
        out_min[i] = lo[i];
        out_max[i] = hi[i];
    }
}

// Copies both arguments, so the caller's arrays need not outlive the call.
void render_cull_set_camera(const render_planes_t* planes, const float eye[3]) {
    s_cull.camera_planes = *planes;
    for (int i = 0; i < 3; ++i) s_cull.eye[i] = eye[i];
}

bool render_aabb_visible(const float min[3], const float max[3]) {
    return render_aabb_in_frustum(&s_cull.camera_planes, min, max, 0.0f);
}

// Fits the five planes that render_wall_visible writes: four through the wall's edges and the
// wall's own plane.
bool render_aabb_in_view_planes(const float planes[5][4], const float min[3], const float max[3]) {
    for (int i = 0; i < 5; ++i)
        if (box_outside_plane(planes[i], min, max, 0.0f)) return false;
    return true;
}

// A signed distance when the normal has unit length, positive on the inside.
static float plane_eval(const float p[4], const float x[3]) { return p[0] * x[0] + p[1] * x[1] + p[2] * x[2] + p[3]; }

static void plane_negate(float p[4]) {
    for (int i = 0; i < 4; ++i) p[i] = -p[i];
}

// Plane with the given normal through a point; a degenerate normal gives the zero plane.
static void plane_through(float out[4], const float normal[3], const float point[3], float min_len) {
    float n[3] = {normal[0], normal[1], normal[2]};
    float len = normalise3(n, min_len);
    if (!(len >= min_len)) {
        out[0] = out[1] = out[2] = out[3] = 0.0f;
        return;
    }
    out[0] = n[0];
    out[1] = n[1];
    out[2] = n[2];
    // Chosen so that the plane evaluates to zero at point.
    out[3] = -dot3(n, point);
}

// Builds the region seen through the wall's rectangle, for use with render_aabb_in_view_planes.
// When the wall is out of view it returns false and leaves out_planes unwritten.
bool render_wall_visible(const float a[3], const float b[3], float height, float out_planes[5][4]) {
    // The base is the lower end point and the top is height above the higher one, so a wall with
    // uneven ends is treated as one upright rectangle.
    float y0 = std::fmin(a[1], b[1]);
    float y1 = std::fmax(a[1], b[1]) + height;
    float bmin[3] = {std::fmin(a[0], b[0]), y0, std::fmin(a[2], b[2])};
    float bmax[3] = {std::fmax(a[0], b[0]), y1, std::fmax(a[2], b[2])};
    if (!render_aabb_visible(bmin, bmax)) return false;

    const float* eye = s_cull.eye;
    float corners[4][3] = {{a[0], y0, a[2]}, {b[0], y0, b[2]}, {b[0], y1, b[2]}, {a[0], y1, a[2]}};
    float centre[3] = {(a[0] + b[0]) * 0.5f, (y0 + y1) * 0.5f, (a[2] + b[2]) * 0.5f};
    // Each plane holds the eye and one edge of the rectangle, and the & 3 joins the last corner to
    // the first.
    for (int i = 0; i < 4; ++i) {
        const float* p = corners[i];
        const float* q = corners[(i + 1) & 3];
        float ep[3] = {p[0] - eye[0], p[1] - eye[1], p[2] - eye[2]};
        float eq[3] = {q[0] - eye[0], q[1] - eye[1], q[2] - eye[2]};
        float n[3];
        cross3(ep, eq, n);
        plane_through(out_planes[i], n, eye, k_tiny);
        // The winding of the corners flips with the side the eye is on, so the wall's centre
        // decides which way the normal faces.
        if (plane_eval(out_planes[i], centre) < 0.0f) plane_negate(out_planes[i]);
    }
    float wall_n[3] = {-(b[2] - a[2]), 0.0f, b[0] - a[0]};
    plane_through(out_planes[4], wall_n, a, k_tiny);
    // Points behind the wall, as seen from the eye, are the inside.
    if (plane_eval(out_planes[4], eye) > 0.0f) plane_negate(out_planes[4]);
    return true;
}

// Turns the plane so that inside lies on its positive side. False means the volume is full, and
// the caller then gives up, since a missing plane would leave the volume too large.
static bool add_volume_plane(render_caster_volume_t* v, const float p[4], const float inside[3]) {
    if (v->plane_count >= RENDER_CASTER_MAX_PLANES) return false;
    float* dst = v->planes[v->plane_count++];
    for (int i = 0; i < 4; ++i) dst[i] = p[i];
    if (plane_eval(dst, inside) < 0.0f) plane_negate(dst);
    return true;
}

// A frustum corner projected along the light. The index leads back to the 3D corner once the hull
// is known.
struct hull_point_t {
    float x, y;
    int corner;
};

// Left to right, then bottom to top, as the hull scan needs. The corner index settles ties, so
// equal points keep a fixed order.
static bool hull_less(const hull_point_t& a, const hull_point_t& b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.corner < b.corner;
}

// Positive for a left turn from o through a to b, and zero when the three are in line.
static float hull_cross(const hull_point_t& o, const hull_point_t& a, const hull_point_t& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

static bool finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Bounds everything that can cast a shadow into the view frustum: the frustum extended without end
// along light_direction. A false return can leave some planes already written, so the volume must
// not be used then.
bool render_caster_volume(render_caster_volume_t* out, const float side_planes[4][4], const float eye[3],
                          const float target[3], float fov, float aspect, float near_plane, float far_plane,
                          const float light_direction[3]) {
    if (!out || !side_planes || !eye || !target || !light_direction) return false;
    std::memset(out, 0, sizeof(*out));
    // The negated comparisons also refuse NaN. The angle is in radians and stays below pi, where
    // the tangent of its half grows without limit.
    if (!(fov > 0.0f && fov < 3.13f) || !(aspect > 0.0f) || !(near_plane >= 0.0f) || !(near_plane < far_plane))
        return false;
    if (!std::isfinite(far_plane) || !finite3(eye) || !finite3(target)) return false;
    float v[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    float vlen = std::sqrt(dot3(v, v));
    float l[3] = {light_direction[0], light_direction[1], light_direction[2]};
    float llen = std::sqrt(dot3(l, l));
    if (!(vlen > 1e-6f) || !std::isfinite(vlen) || !(llen > 1e-6f) || !std::isfinite(llen)) return false;
    for (int i = 0; i < 3; ++i) {
        v[i] /= vlen;
        l[i] /= llen;
    }

    // A point midway along the view axis lies inside the frustum, so it can orient every plane
    // added below.
    float mid = (near_plane + far_plane) * 0.5f;
    float o[3] = {eye[0] + v[0] * mid, eye[1] + v[1] * mid, eye[2] + v[2] * mid};

    // Camera basis for the frustum corners; world up unless the view is nearly vertical.
    float up_ref[3] = {0.0f, 1.0f, 0.0f};
    if (std::fabs(v[1]) > 0.999f) {
        up_ref[1] = 0.0f;
        up_ref[2] = 1.0f;
    }
    float right[3], up[3];
    cross3(v, up_ref, right);
    normalise3(right, k_tiny);
    cross3(right, v, up);
    float corners[8][3];
    float tn = std::tan(fov * 0.5f);
    // Bit 0 of k picks right, bit 1 up and bit 2 the far plane, so corner 5 is far, right and
    // down.
    for (int k = 0; k < 8; ++k) {
        float dist = (k & 4) ? far_plane : near_plane;
        float hh = dist * tn, hw = hh * aspect;
        float sx = (k & 1) ? 1.0f : -1.0f, sy = (k & 2) ? 1.0f : -1.0f;
        for (int i = 0; i < 3; ++i)
            corners[k][i] = eye[i] + v[i] * dist + right[i] * hw * sx + up[i] * hh * sy;
    }

    for (int i = 0; i < 4; ++i) {
        // Only planes whose inward normal does not oppose the light direction stay. Any other
        // would cut off casters lying along the light, outside the frustum.
        if (dot3(side_planes[i], l) >= -1e-5f && !add_volume_plane(out, side_planes[i], o)) return false;
    }
    // The near and far planes follow the same rule. When the light is perpendicular to the view,
    // both are kept.
    if (dot3(v, l) >= -1e-5f) {
        float p[3] = {eye[0] + v[0] * near_plane, eye[1] + v[1] * near_plane, eye[2] + v[2] * near_plane};
        float pl[4] = {v[0], v[1], v[2], -dot3(v, p)};
        if (!add_volume_plane(out, pl, o)) return false;
    }
    if (-dot3(v, l) >= -1e-5f) {
        float p[3] = {eye[0] + v[0] * far_plane, eye[1] + v[1] * far_plane, eye[2] + v[2] * far_plane};
        float pl[4] = {-v[0], -v[1], -v[2], dot3(v, p)};
        if (!add_volume_plane(out, pl, o)) return false;
    }

    // Silhouette of the frustum seen along the light: its edges swept along the light bound the casters.
    float axis[3] = {0.0f, 1.0f, 0.0f};
    // Keeps the helper axis well away from the light direction, so the cross product below stays
    // usable.
    if (std::fabs(l[1]) >= 0.9f) {
        axis[0] = 1.0f;
        axis[1] = 0.0f;
    }
    float e1[3], e2[3];
    cross3(axis, l, e1);
    normalise3(e1, k_tiny);
    cross3(l, e1, e2);
    hull_point_t pts[8];
    for (int k = 0; k < 8; ++k) pts[k] = {dot3(corners[k], e1), dot3(corners[k], e2), k};
    // Insertion sort, as there are just eight points.
    for (int i = 1; i < 8; ++i) {
        hull_point_t key = pts[i];
        int j = i - 1;
        while (j >= 0 && hull_less(key, pts[j])) {
            pts[j + 1] = pts[j];
            --j;
        }
        pts[j + 1] = key;
    }
    hull_point_t uniq[8];
    int n = 0;
    for (int k = 0; k < 8; ++k) {
        // Merges neighbours that project to the same spot. With a near plane of 0, all four near
        // corners sit at the eye and become one point.
        if (n > 0 && std::fabs(pts[k].x - uniq[n - 1].x) <= 1e-5f && std::fabs(pts[k].y - uniq[n - 1].y) <= 1e-5f)
            continue;
        uniq[n++] = pts[k];
    }
    hull_point_t hull[16];
    int h = 0;
    // Lower chain of the hull. Points that do not turn left by more than 1e-6 are dropped, so
    // corners in line with their neighbours add no plane.
    for (int k = 0; k < n; ++k) {
        while (h >= 2 && hull_cross(hull[h - 2], hull[h - 1], uniq[k]) <= 1e-6f) --h;
        hull[h++] = uniq[k];
    }
    // Upper chain, walked back from right to left. The limit lower stops it from removing points
    // of the finished lower chain.
    for (int k = n - 2, lower = h + 1; k >= 0; --k) {
        while (h >= lower && hull_cross(hull[h - 2], hull[h - 1], uniq[k]) <= 1e-6f) --h;
        hull[h++] = uniq[k];
    }
    int hull_count = h > 1 ? h - 1 : h;  // the chain ends on its first point
    if (hull_count >= 2) {
        for (int k = 0; k < hull_count; ++k) {
            const float* a = corners[hull[k].corner];
            const float* b = corners[hull[(k + 1) % hull_count].corner];
            float edge[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            float nrm[3];
            // This normal is perpendicular to both the edge and the light, so the plane contains
            // the edge swept along the light.
            cross3(edge, l, nrm);
            // An edge parallel to the light defines no such plane, and the build fails rather than
            // leave a side open.
            if (!(normalise3(nrm, 1e-6f) >= 1e-6f)) return false;
            float pl[4] = {nrm[0], nrm[1], nrm[2], -dot3(nrm, a)};
            if (!add_volume_plane(out, pl, o)) return false;
        }
    }
    return out->plane_count > 3;
}

bool render_aabb_in_caster_volume(const render_caster_volume_t* volume, const float min[3], const float max[3],
                                  float margin) {
    // Without a volume nothing is culled, and a volume with no planes behaves the same way.
    if (!volume) return true;
    for (uint32_t i = 0; i < volume->plane_count; ++i)
        if (box_outside_plane(volume->planes[i], min, max, margin)) return false;
    return true;
}

// Shrinks a box to the part of it inside the volume by finding the corners of their intersection.
// False covers bad arguments, too many planes and an empty intersection alike, and the outputs are
// then unwritten.
bool render_clip_box(const render_caster_volume_t* volume, const float min[3], const float max[3], float out_min[3],
                     float out_max[3]) {
    if (!volume || !min || !max || !out_min || !out_max) return false;
    // Bounds the search over plane triples. With 14 volume planes and 6 box planes there are 1140
    // triples, each checked against up to 20 planes.
    if (volume->plane_count >= 15) return false;
    float planes[RENDER_CASTER_MAX_PLANES + 6][4];
    uint32_t count = volume->plane_count;
    std::memcpy(planes, volume->planes, sizeof(float) * 4 * count);
    // The box faces as inward planes, so box and volume go through the same test.
    const float box[6][4] = {{1, 0, 0, -min[0]}, {-1, 0, 0, max[0]}, {0, 1, 0, -min[1]},
                             {0, -1, 0, max[1]}, {0, 0, 1, -min[2]}, {0, 0, -1, max[2]}};
    std::memcpy(planes[count], box, sizeof(box));
    count += 6;

    bool any = false;
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t j = i + 1; j < count; ++j)
            for (uint32_t k = j + 1; k < count; ++k) {
                const float *p1 = planes[i], *p2 = planes[j], *p3 = planes[k];
                float c23[3], c31[3], c12[3];
                cross3(p2, p3, c23);
                cross3(p3, p1, c31);
                cross3(p1, p2, c12);
                float det = dot3(p1, c23);
                // Planes that are parallel or share a direction, such as two opposite box faces,
                // do not meet in a single point.
                if (std::fabs(det) < 1e-6f) continue;
                float pt[3];
                for (int a = 0; a < 3; ++a) pt[a] = -(p1[3] * c23[a] + p2[3] * c31[a] + p3[3] * c12[a]) / det;
                if (!finite3(pt)) continue;
                bool inside = true;
                // A corner lies on three of the planes, so rounding can put it slightly outside.
                // The tolerance of 0.01 stops it from being lost.
                for (uint32_t q = 0; q < count && inside; ++q) inside = plane_eval(planes[q], pt) >= -0.01f;
                if (!inside) continue;
                for (int a = 0; a < 3; ++a) {
                    lo[a] = any ? std::fmin(lo[a], pt[a]) : pt[a];
                    hi[a] = any ? std::fmax(hi[a], pt[a]) : pt[a];
                }
                any = true;
            }
    if (!any) return false;
    for (int a = 0; a < 3; ++a) {
        // The extra 0.05 makes up for rounding in the corners, and the clamp keeps the result from
        // growing beyond the input box.
        out_min[a] = std::fmax(lo[a] - 0.05f, min[a]);
        out_max[a] = std::fmin(hi[a] + 0.05f, max[a]);
    }
    return true;
}
