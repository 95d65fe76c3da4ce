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
