#pragma once
#include <cstdint>

// On-disk layout of an ".ovpack" file, shared by the engine's parser and the pack writer.
// Every field is little-endian; offsets count from the start of the file.

enum {
    OV_PACK_MAGIC = 0x4B41504F,  // "OPAK"
    OV_PACK_VERSION = 3,
    OV_PACK_HEADER_SIZE = 32,
    OV_PACK_ENTRY_SIZE = 24,
    OV_BLOB_HEADER_SIZE = 8,
};

typedef uint8_t ov_asset_type_t;
enum {
    OV_ASSET_NONE = 0,
    OV_ASSET_MESH = 1,
    OV_ASSET_TEXTURE = 2,
    OV_ASSET_SHADER = 3,
    OV_ASSET_BLOB = 4,
    OV_ASSET_FONT = 5,
    OV_ASSET_ATLAS = 6,
    OV_ASSET_SKELETON = 7,
    OV_ASSET_SKIN = 8,
    OV_ASSET_CLIP = 9,
    OV_ASSET_TYPE_LAST = 9,
    OV_ASSET_TYPE_SLOTS = 12,
};

struct ov_pack_header_t {
    uint32_t magic;
    uint32_t keep_metadata;
    uint16_t version;
    uint16_t entry_count;
    uint32_t header_size;      // start of the data region
    uint32_t total_size;       // the file size
    uint32_t crc32;            // of the bytes from header_size to the end
    uint32_t metadata_offset;  // 0 = none; the region runs to the end of the file
    uint32_t reserved;
};
static_assert(sizeof(ov_pack_header_t) == OV_PACK_HEADER_SIZE, "pack header layout");

struct ov_pack_entry_t {
    uint64_t name_hash;
    uint32_t data_offset;
    uint32_t data_size;
    uint16_t owner;  // own index for a primary entry, an earlier primary for an alias
    uint8_t type;
    uint8_t reserved;
    uint32_t metadata_offset;  // first metadata record of this asset, 0 = none
};
static_assert(sizeof(ov_pack_entry_t) == OV_PACK_ENTRY_SIZE, "pack entry layout");

// A metadata record is a 20-byte head {u64 asset hash, u64 key, u32 value size} followed by the
// value, padded with zeros to a multiple of 4.
enum { OV_PACK_META_HEAD_SIZE = 20 };

// Payload check of a typed asset: magic (four ASCII bytes as a little-endian word), version
// (uint16 right after the magic), minimum size.
struct ov_asset_check_t {
    uint32_t magic;
    uint16_t version;
    uint16_t zero;
    uint32_t min_size;
};

static inline constexpr uint32_t ov_fourcc(const char (&s)[5]) {
    return (uint32_t)(uint8_t)s[0] | (uint32_t)(uint8_t)s[1] << 8 | (uint32_t)(uint8_t)s[2] << 16 |
           (uint32_t)(uint8_t)s[3] << 24;
}

// Indexed by type; rows 0 and 4 (blob) are zero.
static constexpr ov_asset_check_t k_ov_asset_checks[10] = {
    {0, 0, 0, 0},
    {ov_fourcc("MESH"), 5, 0, 52},
    {ov_fourcc("TTEX"), 3, 0, 28},
    {ov_fourcc("SHDC"), 1, 0, 12},
    {0, 0, 0, 0},
    {ov_fourcc("FONT"), 5, 0, 24},
    {ov_fourcc("ATLS"), 8, 0, 32},
    {ov_fourcc("OSKL"), 5, 0, 16},
    {ov_fourcc("OSKN"), 5, 0, 24},
    {ov_fourcc("OANM"), 5, 0, 44},
};

static constexpr const char* k_ov_asset_type_names[10] = {"???",  "mesh",  "texture",  "shader", "blob",
                                                           "font", "atlas", "skeleton", "skin",   "clip"};

static inline const char* ov_asset_type_name(uint32_t type) {
    return type >= 1 && type <= OV_ASSET_TYPE_LAST ? k_ov_asset_type_names[type] : "???";
}
