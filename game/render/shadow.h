#pragma once
// Sun shadow cascades and the culling maths: atlas layout, stable cascade fitting, frustum
// planes, box tests, transformed boxes, shadow caster volumes and box clipping.
// Matrices are 4x4 column-major (element (r, c) at 4c + r) on column vectors, OpenGL clip space.
// A plane (nx, ny, nz, d) holds p on its inner side when n.p + d >= 0.
#include <cstdint>

struct render_shadow_config_t {
    uint32_t cascade_count;  // 1-4
    uint32_t tile_size;      // texels, power of two >= 16
    float split_far[4];      // metres along the view direction
    float min_depth_range;
    float margin_texels;
    float light_dir[3];  // unit vector toward the light
};

struct render_cascades_t {
    uint32_t cascade_count;
    uint32_t tiles_across;
    uint32_t tiles_down;
    float split_far[4];
    float view_proj[4][16];
    float light_rotation[16];
    float atlas_scale[4][3];
    float atlas_offset[4][3];
    float tile_rect[4][4];  // u min, v min, u max, v max
    float texel_world[4];
    float depth_half_range[4];
    uint32_t viewport[4][4];  // x, y, width, height in texels
};

// The camera as the cascade set-up sees it.
struct render_shadow_camera_t {
    float eye[3];
    float target[3];
    float fov;  // vertical, radians
    float aspect;
    float near_plane;
};

enum { RENDER_PLANE_LEFT, RENDER_PLANE_RIGHT, RENDER_PLANE_BOTTOM, RENDER_PLANE_TOP, RENDER_PLANE_NEAR, RENDER_PLANE_FAR };

struct render_planes_t {
    float planes[6][4];
};

enum { RENDER_CASTER_MAX_PLANES = 14 };

struct render_caster_volume_t {
    float planes[RENDER_CASTER_MAX_PLANES][4];
    uint32_t plane_count;
};

bool render_shadow_config_valid(const render_shadow_config_t* config);
uint32_t render_shadow_atlas_width(const render_shadow_config_t* config);
uint32_t render_shadow_atlas_height(const render_shadow_config_t* config);
// Bounding sphere of the frustum slice [near, far]: centre distance along the view and radius.
void render_cascade_fit(float near_plane, float far_plane, float fov, float aspect, float* centre_distance,
                        float* radius);
void render_shadow_cascades(const render_shadow_config_t* config, const render_shadow_camera_t* camera,
                            render_cascades_t* out);

void render_frustum_planes(render_planes_t* out, const float view_projection[16]);
// As render_frustum_planes, with a near plane that always passes (casters behind the light's near).
void render_caster_planes(render_planes_t* out, const float view_projection[16]);
bool render_aabb_in_frustum(const render_planes_t* planes, const float min[3], const float max[3], float margin);
void render_transform_aabb(const float matrix[16], const float min[3], const float max[3], float out_min[3],
                           float out_max[3]);

// The renderer stores its camera's planes and eye here once per scene; until then nothing is culled.
void render_cull_set_camera(const render_planes_t* planes, const float eye[3]);
bool render_aabb_visible(const float min[3], const float max[3]);
bool render_aabb_in_view_planes(const float planes[5][4], const float min[3], const float max[3]);
bool render_wall_visible(const float a[3], const float b[3], float height, float out_planes[5][4]);

bool render_caster_volume(render_caster_volume_t* out, const float side_planes[4][4], const float eye[3],
                          const float target[3], float fov, float aspect, float near_plane, float far_plane,
                          const float light_direction[3]);
bool render_aabb_in_caster_volume(const render_caster_volume_t* volume, const float min[3], const float max[3],
                                  float margin);
bool render_clip_box(const render_caster_volume_t* volume, const float min[3], const float max[3], float out_min[3],
                     float out_max[3]);
