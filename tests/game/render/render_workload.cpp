/*
 * Runs the renderer over the fake GL backend with a repeatable frame of static, skinned and fx
 * draws. render_workload_init has to come first, because it registers the meshes and fills the
 * model rows and joint matrices that render_workload_frame submits by index. Each frame opens a
 * scene, submits everything and closes it again, with positions computed from the frame number and
 * the load counts alone. render_workload_shutdown clears the model rows and takes the modules
 * down.
 */
#include "tests/game/render/render_workload.h"

#include <cmath>
#include <cstring>

#include "engine/core/hash.h"
#include "engine/core/window.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gfx_assets.h"
#include "engine/gfx/material.h"
#include "engine/gfx/skin.h"
#include "engine/resource/resource.h"
#include "game/render/anim_models.h"
#include "game/render/look.h"
#include "game/render/meshtable.h"
#include "game/render/render.h"
#include "tests/engine/gfx/fake_gl.h"
#include "tests/engine/gfx/gfx_game_desc.h"

// The skinned-model table as the workload fills it. The workload defines every function of
// anim_models.h, so the real table (game/render/anim.cpp) is not linked.
anim_model_t g_anim_models[ANIM_MODEL_ROWS];
void anim_tables_reset(void) {}
// Row 0 is never ready, so 0 can stand for no model; another row becomes ready once it has parts.
bool anim_model_ready(uint16_t model) { return model > 0 && model < ANIM_MODEL_ROWS && g_anim_models[model].part_count; }
// The frame submits finished joint matrices instead of poses, so this path can simply refuse.
bool anim_pose_and_palette(uint16_t, const anim_pose_request_t*, ov_skin_palette_slot_t*) { return false; }
// Copies the matrices into the palette memory allocated for this draw; a model that isn't ready
// allocates nothing and leaves out untouched.
bool anim_upload_palette(uint16_t model, const ov_anim_mat3x4_t* matrices, uint32_t count, ov_skin_palette_slot_t* out) {
    if (!anim_model_ready(model)) return false;
    std::memcpy(ov_skin_alloc_palette((uint16_t)count, out), matrices, count * sizeof(ov_anim_mat3x4_t));
    return true;
}

namespace {

// MODELS counts the unused row 0, so the usable models are 1 to 16.
enum { PROP_MESHES = 60, JOINTS = 65, MODELS = 17 };

uint16_t s_groups[11];
uint16_t s_props[PROP_MESHES];
ov_anim_mat3x4_t s_joints[JOINTS];

// Only the minimum and maximum corners, at bytes 28 and 40, are replaced in the quad blob. The box
// stands on y = 0: a half size of 20 spans -20 to 20 across and 0 to 40 upward.
uint16_t box_mesh(uint8_t kind, float half) {
    uint8_t blob[RENDER_QUAD_BLOB_BYTES];
    render_quad_blob(blob);
    const float mn[3] = {-half, 0, -half}, mx[3] = {half, 2 * half, half};
    std::memcpy(blob + 28, mn, 12);
    std::memcpy(blob + 40, mx, 12);
    return render_register_mesh_blob(blob, sizeof blob, kind);
}

const char* const k_shaders[] = {
    "assets/shaders/lit_static.vert",     "assets/shaders/lit_skinned.vert",     "assets/shaders/lit.frag",
    "assets/shaders/lit_tex.frag",        "assets/shaders/shadow_static.vert",   "assets/shaders/shadow_skinned.vert",
    "assets/shaders/shadow.frag",         "assets/shaders/fx.vert",              "assets/shaders/fx.frag",
    "assets/shaders/bloom.frag",          "assets/shaders/composite.vert",       "assets/shaders/composite.frag",
    "assets/shaders/depth_static.vert",   "assets/shaders/outline_static.vert", "assets/shaders/outline_skinned.vert",
    "assets/shaders/outline.frag",        "assets/shaders/lit_static.frag",
};

}  // namespace

void render_workload_init(void) {
    fake_reset();
    g_fake.record = 0;
    ov_gfx_desc_t d = gfx_game_desc();
    ov_gfx_init(&d);
    ov_res_desc_t rd = {};
    ov_res_init(&rd);
    ov_material_pool_desc_t md = {256};
    ov_material_init(&md);
    g_ov_window.framebuffer_width = 1672;
    g_ov_window.framebuffer_height = 941;
    render_init();
    const uint32_t pack = ov_hash32("workload");
    ov_res_mount_virtual(pack, 10);
    for (const char* path : k_shaders) {
        const size_t n = std::strlen(path);
        // The fourth character from the end is the v of "vert" or the f of "frag", which selects
        // stage 0 or 1.
        ov_gfx_shader_desc_t sd = {path[n - 4] == 'v' ? 0u : 1u, "void main() {}", path};
        ov_res_register(pack, ov_hash64(path), 3, ov_gfx_create_shader(&sd));
    }
    // Requests see new registrations only after an update, so this must come before
    // render_prepare. The empty frame that follows lets the program links finish, since they are
    // polled per frame.
    ov_res_update();
    render_prepare();
    ov_gfx_begin_frame();
    ov_gfx_end_frame();
    // Kinds run 1 to 8, then 8 again where the formula would give 9, then 10, and the last group
    // wraps to 1.
    for (uint32_t g = 0; g < 11; g++) s_groups[g] = box_mesh((uint8_t)(g == 8 ? 8 : 1 + g % 10), 20.0f);
    for (uint32_t i = 0; i < PROP_MESHES; i++) s_props[i] = box_mesh(0, 0.1f + 0.03f * (float)i);
    // One body mesh shared by every model's two parts.
    uint8_t blob[RENDER_QUAD_BLOB_BYTES];
    render_quad_blob(blob);
    ov_res_register(pack, ov_hash64("workload/body"), 1, activate_mesh(blob, sizeof blob));
    ov_res_update();
    const uint32_t body = ov_res_request(ov_hash64("workload/body"), 1);
    for (uint32_t m = 1; m <= MODELS - 1; m++) {
        g_anim_models[m].part_count = 2;
        for (uint32_t p = 0; p < 2; p++) {
            // Both parts use the same body mesh; p goes into the surface parameters, so their
            // materials are requested with different values.
            const render_surface_params_t sp = {{1, 1, 1}, (int32_t)p, 0};
            g_anim_models[m].parts[p] = {body, 0, render_skinned_material(0, &sp), {1, 1, 1}};
        }
    }
    for (ov_anim_mat3x4_t& j : s_joints) {
        std::memset(&j, 0, sizeof j);
        j.m[0][0] = j.m[1][1] = j.m[2][2] = 1;
    }
}

void render_workload_shutdown(void) {
    // Clearing the rows makes every model not ready before the meshes and materials they refer to
    // go away. The modules then shut down in the reverse of their start order.
    std::memset(g_anim_models, 0, sizeof g_anim_models);
    render_shutdown();
    render_release_anim_pool();
    ov_material_shutdown();
    ov_res_shutdown();
    ov_gfx_shutdown();
}

render_workload_t render_workload_floor2(void) { return {2000, 65, 600}; }

void render_workload_frame(uint32_t frame, const render_workload_t* load) {
    ov_gfx_begin_frame();
    ov_res_update();
    render_prepare();
    render_scene_desc_t d;
    scene_desc_init(&d);
    d.time = (float)frame / 60.0f;
    // The camera slides 0.02 per frame and jumps back after 50 frames. Eye and target move
    // together, so the view direction stays the same.
    const float t = 0.02f * (float)(frame % 50);
    render_camera_t cam = {{t, 14, 16}, {t, 0, 2}, 50, 0.1f, 60};
    render_begin_scene(&cam, &d);
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const render_draw_params_t plain = {};
    for (uint32_t g = 0; g < 11; g++) render_submit_static(s_groups[g], m, &plain);
    // Props on a 45 x 45 grid over a 30 m square in front of the camera.
    for (uint32_t i = 11; i < load->static_draws; i++) {
        render_draw_params_t p = {};
        p.outline = i % 97 == 0 ? 1.0f : 0.0f;
        p.emission = i % 53 == 0 ? 4.0f : 0.0f;
        p.decal_colour = i % 41 == 0 ? 0xFF40FF40u : 0u;
        m[12] = -15.0f + 0.66f * (float)(i % 45);
        m[14] = -12.0f + 0.66f * (float)(i / 45 % 45);
        render_submit_static(s_props[i % PROP_MESHES], m, &p);
    }
    for (uint32_t i = 0; i < load->skinned_draws; i++) {
        float c[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -12.0f + 0.4f * (float)i, 0, -4.0f + (float)(i % 7), 1};
        render_draw_params_t p = {};
        p.outline = i == 0 ? 1.0f : 0.0f;
        // Cycles through models 1 to 16 and skips row 0: character 15 uses model 16 and character
        // 16 starts again at 1.
        render_submit_skinned_matrices((uint16_t)(1 + i % (MODELS - 1)), c, s_joints, JOINTS, &p);
    }
    for (uint32_t i = 0; i < load->fx_quads; i++) {
        const render_fx_t fx = {{-10.0f + 0.03f * (float)i, 0.5f + 0.001f * (float)i, (float)(i % 20) - 10.0f},
                                0.2f, 0.2f, 0.1f * (float)i, 0xFFFFFFFFu, (int32_t)(i % 4), 0, 0};
        render_submit_fx(&fx);
    }
    render_end_scene();
    ov_gfx_end_pass();
    ov_gfx_end_frame();
}
