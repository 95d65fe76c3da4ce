#pragma once
// Builds ".ovpack" files. Content tools and tests describe assets (name, type, payload bytes,
// aliases, metadata) and the writer lays out the header, entries, payloads and metadata and
// fills in sizes and the CRC. Payload bytes are the caller's: each asset kind's own builder
// produces them, and the writer only checks what the pack format itself needs.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/resource/pack_format.h"

struct ov_pack_meta_t {
    uint64_t key;
    std::vector<uint8_t> value;
};

struct ov_pack_asset_t {
    std::string name;
    uint64_t name_hash;  // ov_hash64 of name
    uint8_t type;
    std::vector<uint8_t> payload;
    std::vector<std::string> aliases;
    std::vector<ov_pack_meta_t> metadata;
};

struct ov_pack_writer_t {
    std::vector<ov_pack_asset_t> assets;
    uint32_t keep_metadata;
    uint32_t alignment;  // payload alignment in the file, default 16
};

void ov_pack_writer_init(ov_pack_writer_t* w);
// Adds an asset and returns its index. The payload is copied as given.
uint32_t ov_pack_writer_add(ov_pack_writer_t* w, const std::string& name, uint8_t type, const void* payload,
                            size_t size);
// A blob asset: the writer puts the 8-byte blob header ("OVBL" + uint32 byte count) in front of data.
uint32_t ov_pack_writer_add_blob(ov_pack_writer_t* w, const std::string& name, const void* data, size_t size);
void ov_pack_writer_add_alias(ov_pack_writer_t* w, uint32_t asset, const std::string& alias);
void ov_pack_writer_add_metadata(ov_pack_writer_t* w, uint32_t asset, uint64_t key, const void* value, size_t size);

// Lays the pack out into out; false with a one-line reason when the assets break a format rule
// (empty or duplicate names, a hash of 0 or a hash collision, a type outside 1-9, a blob with no
// data byte, more than 65535 entries or a pack beyond 4 GiB).
bool ov_pack_writer_build(const ov_pack_writer_t* w, std::vector<uint8_t>* out, std::string* error);
bool ov_pack_writer_write_file(const ov_pack_writer_t* w, const std::string& path, std::string* error);

// Type by name ("mesh", "texture", ... "clip"); 0 when unknown.
uint8_t ov_pack_type_from_name(const std::string& name);
