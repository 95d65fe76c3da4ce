// libFuzzer target: any bytes handed to the pack parser, then resolved, activated, listed and unmounted.
#include <cstdlib>
#include <cstring>

#include "engine/core/bits.h"
#include "engine/core/log.h"
#include "engine/resource/resource.h"

static uint32_t fuzz_handles;
static uint32_t fuzz_activate(const uint8_t* data, uint32_t size) {
    // Touch every byte the engine says is ours to read.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < size; i++) sum += data[i];
    return (sum & 1) ? 0 : ++fuzz_handles;
}
static void fuzz_bind(const uint8_t* data, uint32_t size, uint32_t handle, void** object) {
    if (data && size) *object = (void*)(uintptr_t)(data[size - 1] + handle + 1);
    else *object = (void*)(uintptr_t)(handle + 1);
}
static void fuzz_unbind(void*) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) return 0;
    ov_log_set_min_level(3);
    ov_res_init(nullptr);
    ov_asset_handler_t plain = {};
    plain.activate = fuzz_activate;
    ov_asset_handler_t object = plain;
    object.bind = fuzz_bind;
    object.unbind = fuzz_unbind;
    object.mode = 1;
    ov_asset_handler_t keep = plain;
    keep.bind = fuzz_bind;
    keep.mode = 2;
    for (uint8_t t = 1; t <= OV_ASSET_TYPE_LAST; t++) {
        if (t == OV_ASSET_BLOB) continue;
        ov_res_register_handler(t, t == OV_ASSET_ATLAS ? &object : t == OV_ASSET_FONT ? &keep : &plain);
    }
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
    return 0;
}
