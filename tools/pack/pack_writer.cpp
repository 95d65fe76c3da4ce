/*
 * Collects named assets with their aliases and metadata in memory, then serializes them into one
 * pack image or file. The add functions copy what they are given and hand back an index that later
 * alias and metadata calls need. Rules on names, types and sizes are enforced when the pack is
 * built, not when assets are added. Building first plans all entries and offsets, then fills a
 * zeroed buffer and writes the header last, because its checksum depends on the finished contents.
 * Saving goes through a temporary file.
 */
#include "tools/pack/pack_writer.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "engine/core/bits.h"
#include "engine/core/hash.h"

// Call this before adding anything. It also empties a used writer, which makes indices returned
// earlier invalid.
void ov_pack_writer_init(ov_pack_writer_t* w) {
    w->assets.clear();
    w->keep_metadata = 0;
    w->alignment = 16;
}

// The returned index stays valid as more assets are added, since they are only appended. A size of
// 0 leaves the payload empty and does not touch the pointer.
uint32_t ov_pack_writer_add(ov_pack_writer_t* w, const std::string& name, uint8_t type, const void* payload,
                            size_t size) {
    ov_pack_asset_t a;
    a.name = name;
    a.name_hash = ov_hash64(name.c_str());
    a.type = type;
    if (size) a.payload.assign((const uint8_t*)payload, (const uint8_t*)payload + size);
    w->assets.push_back(std::move(a));
    return (uint32_t)w->assets.size() - 1;
}

// Puts the tag and a 32-bit byte count in front of the data, so 5 bytes of data give a count of 5.
// The caller must keep size within 32 bits, as the count is narrowed.
uint32_t ov_pack_writer_add_blob(ov_pack_writer_t* w, const std::string& name, const void* data, size_t size) {
    std::vector<uint8_t> payload(OV_BLOB_HEADER_SIZE + size);
    uint32_t count = (uint32_t)size;
    memcpy(payload.data(), "OVBL", 4);
    memcpy(payload.data() + 4, &count, 4);
    if (size) memcpy(payload.data() + OV_BLOB_HEADER_SIZE, data, size);
    return ov_pack_writer_add(w, name, OV_ASSET_BLOB, payload.data(), payload.size());
}

void ov_pack_writer_add_alias(ov_pack_writer_t* w, uint32_t asset, const std::string& alias) {
    // at() throws std::out_of_range for an index that ov_pack_writer_add did not return.
    w->assets.at(asset).aliases.push_back(alias);
}

// Repeated keys are not merged: each call appends a record, and records are written in the order
// they were added.
void ov_pack_writer_add_metadata(ov_pack_writer_t* w, uint32_t asset, uint64_t key, const void* value, size_t size) {
    ov_pack_meta_t m;
    m.key = key;
    if (size) m.value.assign((const uint8_t*)value, (const uint8_t*)value + size);
    w->assets.at(asset).metadata.push_back(std::move(m));
}

// The match is exact, including case. The search starts at 1 because 0 is the answer for an
// unknown name.
uint8_t ov_pack_type_from_name(const std::string& name) {
    for (uint8_t t = 1; t <= OV_ASSET_TYPE_LAST; t++) {
        if (name == k_ov_asset_type_names[t]) return t;
    }
    return 0;
}

static void put(std::vector<uint8_t>* out, size_t at, const void* src, size_t n) { memcpy(out->data() + at, src, n); }

// Works for any alignment, not just powers of two: align_up(37, 16) is 52 / 16 * 16 = 48. An
// alignment of 0 or 1 returns v unchanged.
static size_t align_up(size_t v, size_t a) { return a > 1 ? (v + a - 1) / a * a : v; }

namespace {
// One row of the entry table. asset indexes the writer's assets, while owner is the entry number
// of the primary; the two differ once an earlier asset has aliases.
struct planned_entry_t {
    uint64_t hash;
    uint32_t asset;
    uint16_t owner;
};
}  // namespace

bool ov_pack_writer_build(const ov_pack_writer_t* w, std::vector<uint8_t>* out, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // Entries: each primary followed by its aliases, so an alias always names an earlier entry.
    std::vector<planned_entry_t> entries;
    std::map<uint64_t, std::string> names;
    // Reserves a hash and returns an empty string, or returns the reason it cannot. Primaries and
    // aliases share one map, so an alias that repeats any asset's name, even its own, is refused.
    auto claim = [&](const std::string& name, uint64_t hash) -> std::string {
        if (hash == 0) return "asset \"" + name + "\" hashes to 0";
        auto it = names.find(hash);
        if (it != names.end()) {
            return it->second == name ? "duplicate asset name \"" + name + "\""
                                      : "hash collision between \"" + it->second + "\" and \"" + name + "\"";
        }
        names[hash] = name;
        return "";
    };
    for (uint32_t i = 0; i < w->assets.size(); i++) {
        const ov_pack_asset_t& a = w->assets[i];
        if (a.name.empty() && a.name_hash == 0) return fail("asset " + std::to_string(i) + " has no name");
        if (a.type == 0 || a.type > OV_ASSET_TYPE_LAST) {
            return fail("asset \"" + a.name + "\" has unsupported type " + std::to_string(a.type));
        }
        if (a.type == OV_ASSET_BLOB && a.payload.size() <= OV_BLOB_HEADER_SIZE) {
            return fail("blob \"" + a.name + "\" holds no data after its 8-byte header");
        }
        std::string why = claim(a.name, a.name_hash);
        if (!why.empty()) return fail(why);
        // An asset with two aliases takes entries 0 to 2, so the next asset's owner is 3. The
        // limit tested at the end of each round keeps this cast from truncating.
        uint16_t owner = (uint16_t)entries.size();
        entries.push_back({a.name_hash, i, owner});
        for (const std::string& alias : a.aliases) {
            uint64_t h = ov_hash64(alias.c_str());
            why = claim(alias, h);
            if (!why.empty()) return fail(why);
            entries.push_back({h, i, owner});
        }
        if (entries.size() > 0xFFFF) return fail("more than 65535 entries");
    }

    uint32_t align = w->alignment ? w->alignment : 1;
    size_t header_size = OV_PACK_HEADER_SIZE + OV_PACK_ENTRY_SIZE * entries.size();
    size_t at = align_up(header_size, align);
    std::vector<size_t> offsets(w->assets.size());
    for (uint32_t i = 0; i < w->assets.size(); i++) {
        offsets[i] = at;
        // With alignment 16, a 20-byte payload at 64 ends at 84 and the next starts at 96.
        at = align_up(at + w->assets[i].payload.size(), align);
    }
    // Metadata records of one asset (name) are consecutive; the region runs to the end of the file.
    size_t metadata_offset = 0;
    // Offset 0 means the asset has no metadata; a real record cannot sit there because the header
    // does.
    std::vector<size_t> meta_at(w->assets.size(), 0);
    size_t meta_size = 0;
    for (const ov_pack_asset_t& a : w->assets) {
        // The same rounded record size is used here, in the offset pass and in the write loop. All
        // three must agree, or records would overlap or run past the buffer.
        for (const ov_pack_meta_t& m : a.metadata) meta_size += align_up(OV_PACK_META_HEAD_SIZE + m.value.size(), 4);
    }
    if (meta_size) {
        // The payload alignment may be smaller than 4, so the metadata start is rounded
        // separately.
        at = align_up(at, 4);
        metadata_offset = at;
        for (uint32_t i = 0; i < w->assets.size(); i++) {
            if (w->assets[i].metadata.empty()) continue;
            meta_at[i] = at;
            for (const ov_pack_meta_t& m : w->assets[i].metadata) at += align_up(OV_PACK_META_HEAD_SIZE + m.value.size(), 4);
        }
    }
    size_t total = at;
    // The 32-bit casts of offsets and sizes below rely on this limit.
    if (total > 0xFFFFFFFFull) return fail("pack would exceed 4 GiB");

    // Zero filling gives the padding fixed contents, so equal input yields equal bytes and an
    // equal checksum.
    out->assign(total, 0);
    for (uint32_t i = 0; i < w->assets.size(); i++) {
        const ov_pack_asset_t& a = w->assets[i];
        if (!a.payload.empty()) put(out, offsets[i], a.payload.data(), a.payload.size());
        size_t m_at = meta_at[i];
        for (const ov_pack_meta_t& m : a.metadata) {
            uint32_t n = (uint32_t)m.value.size();
            put(out, m_at, &a.name_hash, 8);
            put(out, m_at + 8, &m.key, 8);
            put(out, m_at + 16, &n, 4);
            if (n) put(out, m_at + OV_PACK_META_HEAD_SIZE, m.value.data(), n);
            m_at += align_up(OV_PACK_META_HEAD_SIZE + n, 4);
        }
    }
    // Aliases repeat the offset, size and type of their primary, so the payload is stored once.
    for (uint32_t e = 0; e < entries.size(); e++) {
        const ov_pack_asset_t& a = w->assets[entries[e].asset];
        ov_pack_entry_t entry = {};
        entry.name_hash = entries[e].hash;
        entry.data_offset = (uint32_t)offsets[entries[e].asset];
        entry.data_size = (uint32_t)a.payload.size();
        entry.owner = entries[e].owner;
        entry.type = a.type;
        // Metadata is written under the primary name only, so aliases carry none.
        entry.metadata_offset = e == entries[e].owner ? (uint32_t)meta_at[entries[e].asset] : 0;
        put(out, OV_PACK_HEADER_SIZE + (size_t)e * OV_PACK_ENTRY_SIZE, &entry, sizeof entry);
    }
    ov_pack_header_t h = {};
    h.magic = OV_PACK_MAGIC;
    h.keep_metadata = w->keep_metadata;
    h.version = OV_PACK_VERSION;
    h.entry_count = (uint16_t)entries.size();
    h.header_size = (uint32_t)align_up(header_size, align);
    h.total_size = (uint32_t)total;
    h.metadata_offset = (uint32_t)metadata_offset;
    // Must run after payloads and metadata are in place. It covers the bytes from the padded
    // header size to the end, so the header and entry table are outside the checksum.
    h.crc32 = ov_crc32(out->data() + h.header_size, (uint32_t)(total - h.header_size));
    put(out, 0, &h, sizeof h);
    return true;
}

bool ov_pack_writer_write_file(const ov_pack_writer_t* w, const std::string& path, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!ov_pack_writer_build(w, &bytes, error)) return false;
    // Writing beside the target and renaming at the end means a failed write does not leave a
    // partial pack under the final name.
    std::string tmp = path + ".tmp";
    FILE* f = fopen(tmp.c_str(), "wb");
    if (!f) {
        if (error) *error = "cannot create " + tmp;
        return false;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so the file is closed even after a short write. Its result counts too,
    // because buffered bytes may fail to reach the disk at that point.
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        remove(tmp.c_str());
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}
