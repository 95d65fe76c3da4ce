// libFuzzer target: the activators of every asset type that arrives from a pack (texture with
// KTX2, mesh, shader, font, atlas, skeleton, skin, clip), against the recording GL backend.
// The first byte picks the activator, the rest is the asset, in a buffer of its exact size.
#include <cstdlib>
#include <cstring>

#include "engine/gfx/anim.h"
#include "engine/gfx/font.h"
#include "engine/gfx/gfx_assets.h"
#include "engine/resource/atlas.h"
#include "engine/resource/resource.h"
#include "tests/engine/gfx/fuzz_gfx.h"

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
            ov_font_asset_activate(asset, n);
            break;
        case FUZZ_ATLAS:
            if (ov_atlas_activate(asset, n)) {
                void* object = nullptr;
                ov_atlas_bind(asset, n, 1, &object);
                ov_atlas_unbind(object);
            }
            break;
        case FUZZ_SKELETON:
            if (ov_handle_t h = ov_anim_activate_skeleton(asset, n)) ov_anim_deactivate_skeleton(h);
            break;
        case FUZZ_SKIN:
            if (ov_handle_t h = ov_anim_activate_skin(asset, n)) ov_anim_deactivate_skin(h);
            break;
        case FUZZ_CLIP:
            if (ov_handle_t h = ov_anim_activate_clip(asset, n)) ov_anim_deactivate_clip(h);
            break;
    }
    free(asset);
    return 0;
}
