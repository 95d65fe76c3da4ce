// Writes a few well-formed packs for the fuzzer to start from.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/pack/pack_writer.h"

// Ends the process with status 1 at the first pack that cannot be written, so main needs no error
// checks; packs written before that stay in dir.
static void seed(const std::string& dir, const char* file, const ov_pack_writer_t* w) {
    std::string error;
    if (!ov_pack_writer_write_file(w, dir + "/" + file, &error)) {
        fprintf(stderr, "fuzz_seeds: %s\n", error.c_str());
        exit(1);
    }
}

// Returns min_size + extra zero bytes with the type's magic at bytes 0 to 3 and its version at
// bytes 4 and 5. With extra 0, min_size must be at least 6 for both copies to fit.
static std::vector<uint8_t> typed(uint8_t type, uint32_t extra) {
    const ov_asset_check_t& c = k_ov_asset_checks[type];
    std::vector<uint8_t> p(c.min_size + extra, 0);
    memcpy(p.data(), &c.magic, 4);
    memcpy(p.data() + 4, &c.version, 2);
    return p;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string dir = argv[1];
    ov_pack_writer_t w;
    ov_pack_writer_init(&w);
    seed(dir, "empty.ovpack", &w);
    for (uint8_t t = 1; t <= OV_ASSET_TYPE_LAST; t++) {
        // Blobs have their own writer call and are added after the loop.
        if (t == OV_ASSET_BLOB) continue;
        std::vector<uint8_t> p = typed(t, t);
        uint32_t i = ov_pack_writer_add(&w, std::string("asset/") + k_ov_asset_type_names[t], t, p.data(), p.size());
        ov_pack_writer_add_alias(&w, i, std::string("alias/") + k_ov_asset_type_names[t]);
    }
    uint32_t b = ov_pack_writer_add_blob(&w, "blob/text", "hello", 5);
    w.keep_metadata = 1;
    ov_pack_writer_add_metadata(&w, b, 0, "v", 1);
    ov_pack_writer_add_metadata(&w, b, 7, "value", 5);
    seed(dir, "all_types.ovpack", &w);
    // The same writer is saved again, so this pack differs from all_types.ovpack only through the
    // alignment.
    w.alignment = 1;
    seed(dir, "packed.ovpack", &w);
    return 0;
}
