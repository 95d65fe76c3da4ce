#pragma once
// The built game pack mounted for the character pass without a GPU: skeletons, bindings and clips
// get the engine's real handlers, every other asset type a stand-in that only marks it present.
// Then the character assets are registered and activated. Once per program.
#include <cstdlib>
#include <string>

#include "engine/core/clock.h"
#include "engine/core/file_slots.h"
#include "engine/core/hash.h"
#include "engine/resource/pack_format.h"
#include "tests/support/pack_wait.h"
#include "tests/game/chars/chars_fakes.h"

inline uint32_t chars_pack_stub_activate(const uint8_t*, uint32_t) { return 1; }
inline void chars_pack_stub_deactivate(uint32_t) {}

// False (with the reason in *error) when the pack cannot be found or parsed.
inline bool chars_pack_start(std::string* error) {
    ov_anim_init(320);
    if (ov_file_init() != 0 || ov_res_init(nullptr) != 0) return *error = "file or resource start failed", false;
    ov_anim_register_handlers();
    static const ov_asset_handler_t stub = {chars_pack_stub_activate, chars_pack_stub_deactivate, nullptr, nullptr,
                                            nullptr, 0};
    for (uint8_t t = 1; t < OV_ASSET_TYPE_SLOTS; t++)
        if (t != OV_ASSET_BLOB && t != OV_ASSET_SKELETON && t != OV_ASSET_SKIN && t != OV_ASSET_CLIP)
            ov_res_register_handler(t, &stub);
    const char* bin = getenv("OV_BINARY_DIR");
    if (!bin) return *error = "OV_BINARY_DIR is not set", false;
    const uint32_t pack = ov_hash32("vess/game");
    const std::string path = std::string(bin) + "/bin/assets/game.ovpack";
    if (ov_res_mount(pack, 10) != 0 || ov_res_load_pack_file(pack, path.c_str()) != 0)
        return *error = "cannot load " + path, false;
    ov_test_wait_pack(pack);
    if (ov_res_pack_state(pack) != OV_PACK_PARSED) return *error = "cannot parse " + path, false;
    chars_load_assets();
    for (int i = 0; i < 50; ++i) ov_res_update();
    g_chars_world = {fake_position, fake_velocity, fake_rotation};
    for (uint8_t& v : g_room_visible) v = 1;
    return true;
}
