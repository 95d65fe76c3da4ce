// The scene's asset tables (prop and street meshes, loot and bag props), the yaw transform and the
// shop's dressing-room preview.
#include <cmath>

#include "engine/core/window.h"
#include "engine/gfx/gfx.h"
#include "game/render/levelmesh.h"
#include "game/render/meshtable.h"
#include "game/render/particles.h"
#include "game/render/render.h"
#include "game/scene/levelgeo.h"
#include "game/scene/scene.h"
#include "game/scene/scene_deps.h"

// The prop, loot and bag tables live with the prop draws; the street's meshes here.
uint16_t g_scene_street_meshes[3];

// Fills the tables that the lookups below and the prop draws read, so it has to run before any of
// them gives a useful answer. The loop stops at the smaller of the prop count and the mesh table
// size, which keeps the writes in bounds if the prop list grows.
void scene_register_assets(void) {
    for (uint32_t i = 0; i < LEVEL_PROP_COUNT && i < SCENE_MAX_PROP_MESHES; ++i) {
        const prop_def_t* row = level_prop_def((uint16_t)i);
        // A prop without a mesh path gets handle 0, the value the street draw takes as nothing to
        // submit.
        g_scene_prop_meshes[i] = row->mesh_path ? render_register_mesh_asset(row->mesh_path) : 0;
        // Only categories 1 to 4 are recorded. When several props share a category, the last one
        // in table order wins.
        if (row->loot_category >= 1 && row->loot_category <= 4) g_scene_loot_props[row->loot_category] = (int32_t)i;
    }
    g_scene_bag_prop = level_prop_find("bag_duffel");
    static const char* const k_street[3] = {"env/exterior_block_a", "env/exterior_block_b", "env/planter_tree"};
    for (uint32_t k = 0; k < 3; ++k) g_scene_street_meshes[k] = render_register_mesh_asset(k_street[k]);
    chars_load_assets();
    scene_forget_level();
    particles_reset(&g_particles, 7);
}

void scene_release_level(void) {
    // Freeing and forgetting belong together: if g_scene_level still held this floor, the next
    // play frame would find the pointer unchanged and skip the rebuild.
    levelgeo_free();
    // The fixtures' unit meshes are built on first draw; give them back with the floor.
    levelgeo_free_unit_meshes();
    scene_forget_level();
}

uint16_t scene_prop_mesh(int32_t prop) {
    return prop >= 0 && prop < (int32_t)SCENE_MAX_PROP_MESHES ? g_scene_prop_meshes[prop] : 0;
}
int32_t scene_loot_prop(int32_t category) { return category >= 0 && category < 5 ? g_scene_loot_props[category] : 0; }
int32_t scene_bag_prop(void) { return g_scene_bag_prop; }
uint16_t scene_street_mesh(int32_t kind) { return kind >= 0 && kind < 3 ? g_scene_street_meshes[kind] : 0; }

// Writes a column-major matrix: uniform scale, turn about y, then translation in elements 12 to
// 14. The local +z axis lands on (sin yaw, 0, cos yaw), so yaw 0 looks along +z and yaw pi/2 along
// +x.
void scene_yaw_transform(float out[16], float x, float y, float z, float yaw, float scale) {
    float c = std::cos(yaw) * scale, n = std::sin(yaw) * scale;
    const float m[16] = {c, 0, -n, 0, 0, scale, 0, 0, n, 0, c, 0, x, y, z, 1};
    for (int k = 0; k < 16; ++k) out[k] = m[k];
}

// Decodes the sRGB curve, with a straight segment near black and a power above it. Codes 0 to 10
// take the straight part (10 / 255 = 0.039); code 128 becomes about 0.216.
float scene_srgb8_to_linear(uint8_t v) {
    float c = v / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

void scene_srgb8_to_linear3(float out[3], const uint8_t v[3]) {
    for (int k = 0; k < 3; ++k) out[k] = scene_srgb8_to_linear(v[k]);
}

uint8_t scene_dressing_room_ready(void) {
    float rect[4];
    uint8_t shown = screen_outfit_preview_rect(rect);
    return shown && rect[2] > 1 && rect[3] > 1 && chars_heroine_ready();
}

void scene_dressing_room_status(scene_preview_status_t* out) {
    // This call fills all three fields; ready is then overwritten with the stricter test that also
    // needs a visible rectangle, so the order matters.
    chars_preview_status(&out->ready, &out->clip, &out->clip_time);
    out->ready = scene_dressing_room_ready();
}

uint8_t scene_dressing_room_place(const float rect[4], uint32_t fb_width, uint32_t fb_height, float* sx, float* sy,
                                  float* distance) {
    if (rect[2] <= 1 || rect[3] <= 1 || !fb_width || !fb_height) return 0;
    float fbw = (float)fb_width, fbh = (float)fb_height;
    float aspect = fbw / fbh;
    // Half of the 24 degree field of view that scene_draw_dressing_room gives its camera; the two
    // must change together or the figure no longer fits the rectangle.
    const float k = 0.212556571f;  // tan 12 degrees
    // Each distance makes a half extent, 0.4 across or 0.9 up, fill 90% of the rectangle, and the
    // larger one wins so both fit. For a 480 x 810 rectangle in 1920 x 1080, width asks for 4.70
    // and height for 6.27, so d is 6.52 with the margin.
    float by_width = 0.4f / (0.9f * k * aspect * rect[2] / fbw);
    float by_height = 0.9f / (0.9f * k * rect[3] / fbh);
    float d = (std::isnan(by_height) ? by_width : std::fmax(by_width, by_height)) + 0.25f;
    // Maps the rectangle's centre to -1..1 across the framebuffer: a centre at 1440 of 1920 gives
    // 0.5. Multiplying by the half extent of the view at distance d turns that into a world
    // offset.
    float cx = ((rect[0] + rect[2] * 0.5f) / fbw) * 2 - 1;
    float cy = ((rect[1] + rect[3] * 0.5f) / fbh) * 2 - 1;
    *sx = aspect * cx * k * d;
    *sy = cy * k * d;
    *distance = d;
    return 1;
}

void scene_draw_dressing_room(float dt) {
    float rect[4];
    if (!screen_outfit_preview_rect(rect) || !chars_heroine_ready()) return;
    float sx, sy, d;
    if (!scene_dressing_room_place(rect, g_ov_window.framebuffer_width, g_ov_window.framebuffer_height, &sx, &sy, &d))
        return;
    render_camera_t cam = {{0, 0.85f, d}, {0, 0.85f, 0}, 24.0f, 0.1f, d + 8};
    // The scene description stores only a pointer to the zone, so static storage keeps that
    // address valid after the function returns.
    static render_zone_t zone;
    zone = {-100, -100, 100, 100, 0,
            {1.05f, 1.04f, 1.1f}, {0.4f, 0.43f, 0.5f}, {0.3f, 0.27f, 0.32f},
            {0.02843522f, 0.008858132f, 0.03114187f}, 0, 0, 0, 0};
    render_scene_desc_t desc = {};
    desc.sun_dir[0] = -0.5f, desc.sun_dir[1] = 0.8f, desc.sun_dir[2] = 0.65f;
    desc.zones = &zone;
    desc.zone_count = 1;
    desc.scene_scalar_a = 0.8f;
    desc.scene_scalar_b = d + 4;
    desc.default_ceiling = 4.0f;
    render_begin_scene(&cam, &desc);
    render_fx_t shadow = {};
    shadow.position[0] = sx, shadow.position[1] = sy;
    shadow.width = 0.72f, shadow.height = 0.45f;
    shadow.colour = 12u | 7u << 8 | 20u << 16 | 100u << 24;
    shadow.mode = RENDER_FX_BLOB_SHADOW;
    render_submit_fx(&shadow);
    float m[16];
    // The angle from (sx, 0) to the camera at (0, d) turns her towards the viewer wherever the
    // rectangle sits, and 0.3 radians then turns her slightly aside. With sx 1.23 and d 6.52 the
    // yaw is -0.187 + 0.3 = 0.113.
    scene_yaw_transform(m, sx, sy, 0, std::atan2(-sx, d) + 0.3f, 1.0f);
    chars_draw_preview(m, dt);
    render_end_scene();
    ov_gfx_end_pass();
}
