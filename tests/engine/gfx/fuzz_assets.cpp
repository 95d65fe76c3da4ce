// libFuzzer target: the activators of every asset type that arrives from a pack (texture with
// KTX2, mesh, shader, font, atlas, skeleton, skin, clip), against the recording GL backend.
// The first byte picks the activator, the rest is the asset, in a buffer of its exact size.
// What an activator accepts is then used the way the engine uses it later.
#include <cstdlib>
#include <cstring>

#include "engine/gfx/anim.h"
#include "engine/gfx/anim_pose.h"
#include "engine/gfx/font.h"
#include "engine/gfx/font_internal.h"
#include "engine/gfx/gfx_assets.h"
#include "engine/resource/atlas.h"
#include "engine/resource/resource.h"
#include "tests/engine/gfx/fuzz_gfx.h"

// What an accepted font promises: every outline decodes and every glyph is found again.
static void fuzz_use_font(const uint8_t* asset, uint32_t size) {
    static ov_font_curve_t curves[OV_FONT_MAX_CURVES];
    font_asset_view_t view;
    font_view(asset, &view);
    for (uint32_t g = 0; g < view.glyph_count; g++) {
        ov_font_glyph_record_t r = font_record(asset, g);
        if (font_search(asset, r.code_point) != (int32_t)g) abort();
        uint32_t outline = r.offset + 4u * r.pair_count;
        if (r.curve_count && font_decode_outline(asset, size, outline, curves, OV_FONT_MAX_CURVES) < 0) abort();
    }
}

// An accepted skeleton or clip is posed: its rest pose to model space, the clip sampled
// across its duration.
static void fuzz_use_skeleton(ov_handle_t h) {
    const ov_anim_skeleton_t* s = ov_anim_skeleton_view(h);
    ov_anim_mat3x4_t* model = (ov_anim_mat3x4_t*)malloc(sizeof(ov_anim_mat3x4_t) * s->joint_count);
    ov_anim_local_to_model(s, s->rest, model, 0, s->joint_count);
    free(model);
}

static void fuzz_use_clip(ov_handle_t h) {
    const ov_anim_clip_t* c = ov_anim_clip_view(h);
    ov_anim_trs_t* pose = (ov_anim_trs_t*)malloc(sizeof(ov_anim_trs_t) * (c->joint_count ? c->joint_count : 1));
    for (double t : {0.0, c->duration * 0.37, c->duration * 0.999, c->duration})
        ov_anim_sample_clip(c, t, pose);
    free(pose);
}

enum { FUZZ_TEXTURE, FUZZ_MESH, FUZZ_SHADER, FUZZ_FONT, FUZZ_ATLAS, FUZZ_SKELETON, FUZZ_SKIN, FUZZ_CLIP, FUZZ_KINDS };

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_gfx_init();
    static bool resources = (ov_res_init(nullptr), true);
    (void)resources;
    if (size < 1 || size > (1u << 20)) return 0;
    uint32_t n = (uint32_t)(size - 1);
    uint8_t* asset = (uint8_t*)malloc(n ? n : 1);
    memcpy(asset, data + 1, n);
    switch (data[0] % FUZZ_KINDS) {
        case FUZZ_TEXTURE:
            if (uint32_t h = activate_texture(asset, n)) ov_gfx_deactivate_texture(h);
            break;
        case FUZZ_MESH:
            if (uint32_t h = activate_mesh(asset, n)) deactivate_mesh(h);
            break;
        case FUZZ_SHADER:
            if (uint32_t h = ov_gfx_activate_shader(asset, n)) ov_gfx_deactivate_shader(h);
            break;
        case FUZZ_FONT:
            if (ov_font_asset_activate(asset, n)) fuzz_use_font(asset, n);
            break;
        case FUZZ_ATLAS:
            if (ov_atlas_activate(asset, n)) {
                void* object = nullptr;
                ov_atlas_bind(asset, n, 1, &object);
                ov_atlas_unbind(object);
            }
            break;
        case FUZZ_SKELETON:
            if (ov_handle_t h = ov_anim_activate_skeleton(asset, n)) {
                fuzz_use_skeleton(h);
                ov_anim_deactivate_skeleton(h);
            }
            break;
        case FUZZ_SKIN:
            if (ov_handle_t h = ov_anim_activate_skin(asset, n)) ov_anim_deactivate_skin(h);
            break;
        case FUZZ_CLIP:
            if (ov_handle_t h = ov_anim_activate_clip(asset, n)) {
                fuzz_use_clip(h);
                ov_anim_deactivate_clip(h);
            }
            break;
    }
    free(asset);
    return 0;
}
