// The atlas services the UI layer declares. Kept in their own object file so that a program
// linking stand-ins for them (the UI layer's tests) never pulls these in as well.
#include "engine/resource/atlas.h"
#include "engine/resource/resource.h"
#include "engine/ui/ui_services.h"

uint8_t ov_ui_service_resolve_sprite(ov_atlas_ref_t* ref) { return ov_atlas_resolve_ref(ref); }

uint8_t ov_ui_service_atlas_region(uint32_t atlas, int32_t region, uint32_t* w, uint32_t* h, float* scale) {
    if (atlas == 0 || region < 0 || !ov_res_is_ready(atlas) || ov_res_type(atlas) != OV_ASSET_ATLAS) return 0;
    if (!ov_res_object(atlas) || (uint32_t)region >= ov_atlas_region_count(atlas)) return 0;
    const ov_atlas_region_t* g = ov_atlas_region(atlas, (uint32_t)region);
    *w = g->pixel_width;
    *h = g->pixel_height;
    *scale = ov_atlas_scale(atlas);
    return 1;
}

uint8_t ov_ui_service_region_info(uint32_t atlas, int32_t region, ov_ui_region_info_t* out) {
    if (atlas == 0 || region < 0 || !ov_res_is_ready(atlas) || ov_res_type(atlas) != OV_ASSET_ATLAS) return 0;
    if (!ov_res_object(atlas) || (uint32_t)region >= ov_atlas_region_count(atlas)) return 0;
    const ov_atlas_region_t* g = ov_atlas_region(atlas, (uint32_t)region);
    out->pixel_w = g->pixel_width;
    out->pixel_h = g->pixel_height;
    out->scale = ov_atlas_scale(atlas);
    out->pivot_x = g->layout_size[0];
    out->pivot_y = g->layout_size[1];
    for (int i = 0; i < 4; ++i) out->insets[i] = g->insets[i];
    out->live = g->vertex_count > 0;
    out->uv[0] = out->uv[1] = 1.0f;
    out->uv[2] = out->uv[3] = 0.0f;
    if (out->live) {
        const uint16_t* uv = ov_atlas_region_uvs(atlas, (uint32_t)region);
        uint16_t lo[2] = {65535, 65535}, hi[2] = {0, 0};
        for (uint32_t v = 0; v < g->vertex_count; ++v)
            for (int c = 0; c < 2; ++c) {
                uint16_t t = uv[2 * v + c];
                if (t < lo[c]) lo[c] = t;
                if (t > hi[c]) hi[c] = t;
            }
        for (int c = 0; c < 2; ++c) {
            out->uv[c] = ov_atlas_uv_to_float(lo[c]);
            out->uv[2 + c] = ov_atlas_uv_to_float(hi[c]);
        }
    }
    return 1;
}
