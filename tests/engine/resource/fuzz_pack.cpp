// libFuzzer target: any bytes handed to the pack parser, then resolved, activated by the engine's
// real asset activators (over the recording GL backend), listed and unmounted.
#include <cstdlib>
#include <cstring>

#include "engine/core/bits.h"
#include "engine/gfx/font.h"
#include "engine/gfx/gfx_assets.h"
#include "engine/resource/atlas.h"
#include "engine/resource/resource.h"
#include "tests/engine/gfx/fuzz_gfx.h"

// The engine's own activators for every asset type a pack can hold.
static void fuzz_register_handlers(void) {
    static const ov_asset_handler_t k_texture = {activate_texture, ov_gfx_deactivate_texture, nullptr, nullptr, nullptr, 0};
    static const ov_asset_handler_t k_mesh = {activate_mesh, deactivate_mesh, nullptr, nullptr, nullptr, 0};
    static const ov_asset_handler_t k_shader = {ov_gfx_activate_shader, ov_gfx_deactivate_shader, nullptr, nullptr,
                                                nullptr, 0};
    static const ov_asset_handler_t k_font = {ov_font_asset_activate, nullptr, ov_font_asset_bind, nullptr, nullptr,
                                              OV_HANDLER_KEEP_BYTES};
    ov_res_register_handler(OV_ASSET_TEXTURE, &k_texture);
    ov_res_register_handler(OV_ASSET_MESH, &k_mesh);
    ov_res_register_handler(OV_ASSET_SHADER, &k_shader);
    ov_res_register_handler(OV_ASSET_FONT, &k_font);
    ov_atlas_init();
    ov_anim_register_handlers();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) return 0;
    fuzz_gfx_init();
    ov_res_init(nullptr);
    fuzz_register_handlers();
    uint32_t id = 0x1234;
    ov_res_mount(id, 1);
    uint8_t* copy = (uint8_t*)malloc(size ? size : 1);
    if (size) memcpy(copy, data, size);
    // Unless bit 0 of the unread reserved word is set, the input gets a correct size and CRC, so
    // mutations reach the entry checks and beyond.
    if (size >= OV_PACK_HEADER_SIZE && !(copy[28] & 1)) {
        ov_pack_header_t h;
        memcpy(&h, copy, sizeof h);
        h.total_size = (uint32_t)size;
        if (h.header_size <= size) h.crc32 = ov_crc32(copy + h.header_size, (uint32_t)(size - h.header_size));
        memcpy(copy, &h, sizeof h);
    }
    if (parse_pack(id, copy, (uint32_t)size) != 0) {
        free(copy);
    } else {
        uint32_t n = ov_res_high_water();
        for (uint32_t i = 0; i < n && i < 64; i++) {
            const ov_asset_record_t* a = ov_res_asset_record((uint16_t)i);
            // A name may appear twice with two types; keep the first.
            if (a->name_hash && !ov_res_find(a->name_hash)) ov_res_request(a->name_hash, a->type);
        }
        ov_res_update();
        ov_res_update();
        for (uint32_t r = 1; r <= 64; r++) {
            uint32_t got;
            ov_res_blob_data(r, &got);
            ov_res_metadata(r, 0, &got);
        }
        dump_pack(id);
    }
    ov_res_shutdown();
    ov_atlas_shutdown();
    return 0;
}
