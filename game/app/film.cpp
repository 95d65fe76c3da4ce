#include "game/app/film.h"

#include "engine/core/hash.h"
#include "engine/resource/atlas.h"
#include "engine/resource/resource.h"

static struct {
    uint32_t atlas;     // resource request of "vess_intro"
    uint8_t checked;    // the parsed pack was searched for the atlas
    uint8_t in_pack;
} s_film;

void film_reset(void) { s_film = {}; }

float film_length(void) { return 11.4f; }

// A parsed pack that never got the atlas leaves its request pending for ever; look once.
static uint8_t film_pack_holds_atlas(uint32_t pack_id, uint64_t name) {
    uint16_t slot = ov_res_find_pack(pack_id);
    uint16_t count = ov_res_asset_count();
    for (uint16_t i = 0; i < count; i++) {
        ov_res_asset_info_t info;
        if (ov_res_asset_info(i, &info) && info.name_hash == name && info.type == OV_ASSET_ATLAS && info.pack == slot)
            return 1;
    }
    return 0;
}

uint8_t film_resources_state(void) {
    uint32_t pack = ov_hash32("vess/game");
    uint8_t pack_state = ov_res_pack_state(pack);
    if (pack_state == OV_PACK_FAILED) return FILM_FAILED;
    uint64_t name = ov_hash64("vess_intro");
    if (!s_film.atlas) s_film.atlas = ov_res_request(name, OV_ASSET_ATLAS);
    if (!s_film.atlas) return FILM_FAILED;  // no resource system: nothing will ever load
    uint8_t state = ov_res_state(s_film.atlas);
    if (state == OV_RES_FAILED) return FILM_FAILED;
    if (state != OV_RES_READY) {
        if (pack_state != OV_PACK_PARSED) return FILM_LOADING;
        if (!s_film.checked) {
            s_film.checked = 1;
            s_film.in_pack = film_pack_holds_atlas(pack, name);
        }
        return s_film.in_pack ? FILM_LOADING : FILM_FAILED;
    }
    uint8_t pages = ov_atlas_page_count(s_film.atlas);
    if (pages == 0) return FILM_FAILED;
    for (uint8_t p = 0; p < pages; p++) {
        uint32_t texture = ov_atlas_page_texture(s_film.atlas, p);
        if (!texture) return FILM_LOADING;
        if (ov_res_state(texture) == OV_RES_FAILED) return FILM_FAILED;
        if (!ov_res_is_ready(texture)) return FILM_LOADING;
    }
    return FILM_READY;
}
