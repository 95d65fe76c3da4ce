// Pack parsing, metadata lookup and the debug listing.
#include <cstdlib>
#include <cstring>

#include "engine/core/bits.h"
#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "engine/resource/resource_state.h"

// Turns the bytes of a loaded pack into asset records, and later answers lookups against what it
// kept. Parsing checks the header, the CRC and the whole entry table first, then takes one free
// record per entry and hands the bytes to the pack's slot. The records start out mostly pending,
// and the activation step in loading.cpp works through them from the slot's blob. Metadata is
// copied out of the blob, so lookups by request go on working after the release step has freed it.
// The pack has to be mounted before it is parsed.
static const char k_channel[] = "resource";

// Logs the reason and yields 2, the refusal code, so a failed check can log and return in one
// statement.
static int32_t pack_refuse(const char* text) {
    ov_log_printf(OV_LOG_ERROR, k_channel, "%s", text);
    return 2;
}

// Copies the entry out with memcpy because the table sits at an arbitrary place in a byte buffer.
// There is no bounds check: the caller must already know that entry i lies inside the header
// region.
static ov_pack_entry_t pack_entry(const uint8_t* bytes, uint32_t i) {
    ov_pack_entry_t e;
    memcpy(&e, bytes + OV_PACK_HEADER_SIZE + (size_t)i * OV_PACK_ENTRY_SIZE, sizeof e);
    return e;
}

// Every check runs before anything changes, so a refused pack leaves the tables as they were.
int32_t parse_pack(uint32_t id, uint8_t* bytes, uint32_t size) {
    return ov_res_parse_pack_checked(id, bytes, size, nullptr);
}

// The caller must have checked that header_size is no larger than size, or the subtraction below
// would wrap. Passing null for checked forces a full pass over the data region.
uint32_t ov_res_data_crc(const ov_pack_slot_t* checked, const uint8_t* bytes, uint32_t size, uint32_t header_size) {
    // Taken as the bytes arrived, from this very header's end to the last byte.
    if (checked && checked->crc_from == header_size && checked->crc_upto == size) return checked->crc_running;
    return ov_crc32(bytes + header_size, size - header_size);
}

// Returns 0 on success and 2 on refusal. Only success moves ownership of bytes to the slot; after
// a refusal the caller still owns them, and ov_res_load_pack_source's load path frees them.
int32_t ov_res_parse_pack_checked(uint32_t id, uint8_t* bytes, uint32_t size, const ov_pack_slot_t* checked) {
    ov_res_state_t* r = &g_ov_res;
    if (!r->initialised) return 2;
    uint16_t slot_index = ov_res_slot_of(id);
    if (slot_index == 0xFFFF) return pack_refuse("parse_pack not mounted");
    ov_pack_slot_t* slot = &r->packs[slot_index];
    // A non-zero size marks a slot as parsed. It outlives the blob, so bytes reloaded after a
    // release go through the reload comparison instead of being parsed again.
    if (slot->size != 0) return pack_refuse("pack already parsed");
    OV_CHECK(!slot->is_virtual, "parse_pack: pack 0x%08X is virtual", id);
    if (!bytes || size < OV_PACK_HEADER_SIZE) return pack_refuse("blob too small");
    ov_pack_header_t h;
    memcpy(&h, bytes, sizeof h);
    if (h.magic != OV_PACK_MAGIC) return pack_refuse("bad magic");
    if (h.version != OV_PACK_VERSION) {
        ov_log_printf(OV_LOG_ERROR, k_channel, "pack version %u unsupported (expected %u)", h.version,
                      (unsigned)OV_PACK_VERSION);
        return 2;
    }
    if (h.header_size > size) return pack_refuse("header_size exceeds blob");
    if (h.total_size != size) return pack_refuse("total_size mismatch");
    // Summed in 64 bits so that a huge entry count cannot wrap round to a small table size and
    // pass.
    if ((uint64_t)OV_PACK_HEADER_SIZE + (uint64_t)OV_PACK_ENTRY_SIZE * h.entry_count > h.header_size) {
        return pack_refuse("entries overflow header region");
    }
    if (ov_res_data_crc(checked, bytes, size, h.header_size) != h.crc32) return pack_refuse("CRC32 mismatch");
    for (uint32_t i = 0; i < h.entry_count; i++) {
        ov_pack_entry_t e = pack_entry(bytes, i);
        if (e.type == 0 || e.type > OV_ASSET_TYPE_LAST) return pack_refuse("unsupported asset type");
        // The size is compared first, which keeps size - e.data_size from wrapping. With size 1000
        // and data_size 200, the largest offset accepted is 800.
        if (e.data_offset < h.header_size || e.data_size > size || e.data_offset > size - e.data_size) {
            return pack_refuse("entry data outside data region");
        }
        if (e.name_hash == 0 || e.owner > i) return pack_refuse("invalid asset identity or owner");
        ov_pack_entry_t o = e.owner == i ? e : pack_entry(bytes, e.owner);
        // An owner must own itself, so aliases never chain: if entry 5 names entry 2, entry 2 must
        // name itself and describe the same type and byte range.
        if (o.owner != e.owner || o.type != e.type || o.data_offset != e.data_offset || o.data_size != e.data_size) {
            return pack_refuse("invalid alias owner");
        }
        // Blobs are exempt because they have no activation; for other types one missing activate
        // callback refuses the whole pack.
        if (e.type != OV_ASSET_BLOB && !(r->handlers[e.type].registered && r->handlers[e.type].handler.activate)) {
            ov_log_printf(OV_LOG_ERROR, k_channel, "pack 0x%08X entry %u: no handler for asset type %u (%s)", id, i,
                          e.type, ov_asset_type_name(e.type));
            return 2;
        }
    }
    // Checked before the first record is popped, so the loop below can neither run the free stack
    // dry nor stop halfway.
    if (r->free_count < h.entry_count) {
        ov_log_printf(OV_LOG_ERROR, k_channel, "pack 0x%08X needs %u asset records, %u free -- asset table full", id,
                      h.entry_count, r->free_count);
        return 2;
    }

    uint8_t* metadata = nullptr;
    uint32_t metadata_size = 0;
    // The copy runs from metadata_offset to the end of the pack. Without it metadata stays null
    // and ov_res_metadata finds nothing for this pack.
    if (h.keep_metadata && h.metadata_offset != 0 && h.metadata_offset < size) {
        metadata_size = size - h.metadata_offset;
        metadata = (uint8_t*)malloc(metadata_size);
        OV_CHECK(metadata, "parse_pack: out of memory copying %u metadata bytes", metadata_size);
        memcpy(metadata, bytes + h.metadata_offset, metadata_size);
    }

    // Entry i takes the i-th popped record; an alias's owner always comes earlier.
    uint32_t first = r->free_count;
    for (uint32_t i = 0; i < h.entry_count; i++) {
        ov_pack_entry_t e = pack_entry(bytes, i);
        uint16_t rec = r->free_stack[--r->free_count];
        // high_water stays one past the highest record index taken, which is where the activation
        // scan stops.
        if ((uint32_t)rec + 1 > r->high_water) r->high_water = (uint32_t)rec + 1;
        // The record taken by entry k sits at free_stack[first - 1 - k].
        uint16_t owner_rec = r->free_stack[first - 1 - e.owner];
        ov_asset_record_t* a = &r->assets[rec];
        a->name_hash = e.name_hash;
        a->data_offset = e.data_offset;
        a->data_size = e.data_size;
        a->handle = 0;
        a->owner = owner_rec;
        a->pack = slot_index;
        a->type = e.type;
        // A blob that owns its data is usable at once. Other records wait as pending, and the
        // activation step picks up only those that own themselves.
        a->state = (e.type == OV_ASSET_BLOB && e.owner == i) ? OV_RES_READY : OV_RES_PENDING;
        // Rebased from the pack to the metadata copy: with the metadata at 1000, an entry offset
        // of 1040 becomes 40.
        a->metadata_offset = (e.metadata_offset != 0 && e.metadata_offset >= h.metadata_offset)
                                 ? e.metadata_offset - h.metadata_offset
                                 : OV_RES_NO_METADATA;
    }
    slot->metadata = metadata;
    slot->metadata_size = metadata_size;
    slot->blob = bytes;
    slot->size = size;
    slot->crc = h.crc32;
    slot->state = OV_PACK_PARSED;
    r->binding_dirty = 1;
    return 0;
}

// The result points into the slot's metadata copy, so the caller must not free it. On failure it
// is null and *size is 0; a key with an empty payload also gives size 0, but a non-null pointer.
const uint8_t* ov_res_metadata(uint32_t request, uint64_t key, uint32_t* size) {
    ov_res_state_t* r = &g_ov_res;
    if (size) *size = 0;
    if (!r->initialised || request < 1 || request > r->request_count) return nullptr;
    const ov_res_request_t* q = &r->requests[request];
    if (q->provider >= OV_RES_MAX_ASSETS) return nullptr;
    const ov_asset_record_t* a = &r->assets[q->provider];
    // The provider's record must still carry the name the request asked for, otherwise its
    // metadata would belong to another asset.
    if (a->name_hash != q->name_hash || a->metadata_offset == OV_RES_NO_METADATA) return nullptr;
    const ov_pack_slot_t* slot = &r->packs[a->pack];
    if (!slot->in_use || !slot->metadata || a->metadata_offset >= slot->metadata_size) return nullptr;
    const uint8_t* m = slot->metadata;
    uint64_t end = slot->metadata_size;
    uint64_t at = a->metadata_offset;
    while (at + OV_PACK_META_HEAD_SIZE <= end) {
        uint64_t hash, k;
        uint32_t n;
        memcpy(&hash, m + at, 8);
        memcpy(&k, m + at + 8, 8);
        memcpy(&n, m + at + 16, 4);
        // One asset's items lie back to back, so a different name hash ends the search, as does a
        // payload running past the copy.
        if (hash != a->name_hash || n > end || at + OV_PACK_META_HEAD_SIZE + n > end) return nullptr;
        if (k == key) {
            if (size) *size = n;
            return m + at + OV_PACK_META_HEAD_SIZE;
        }
        // Payloads are padded to 4 bytes: a length of 5 advances by 8, a length of 8 by 8.
        at += OV_PACK_META_HEAD_SIZE + (((uint64_t)n + 3) & ~(uint64_t)3);
    }
    return nullptr;
}

void dump_pack(uint32_t id) {
    ov_res_state_t* r = &g_ov_res;
    uint16_t slot_index = r->initialised ? ov_res_slot_of(id) : 0xFFFF;
    if (slot_index == 0xFFFF) {
        ov_log_printf(OV_LOG_ERROR, k_channel, "dump_pack: not mounted");
        return;
    }
    const ov_pack_slot_t* slot = &r->packs[slot_index];
    ov_log_printf(OV_LOG_INFO, k_channel, "  Pack 0x%08X  prio=%d  state=%d  blob=%s (%u bytes)", id, slot->priority,
                  slot->state, slot->blob ? "yes" : "no", slot->size);
    if (!slot->blob || slot->size < OV_PACK_HEADER_SIZE) {
        ov_log_printf(OV_LOG_INFO, k_channel, "  (no blob data to dump)");
        return;
    }
    ov_pack_header_t h;
    memcpy(&h, slot->blob, sizeof h);
    // Limits the listing to entries that fit in the header region; a header_size below the fixed
    // header gives 0 rather than a wrapped subtraction.
    uint32_t fit = h.header_size >= OV_PACK_HEADER_SIZE ? (h.header_size - OV_PACK_HEADER_SIZE) / OV_PACK_ENTRY_SIZE
                                                         : 0;
    uint32_t n = h.entry_count < fit ? h.entry_count : fit;
    for (uint32_t i = 0; i < n; i++) {
        ov_pack_entry_t e = pack_entry(slot->blob, i);
        ov_log_printf(OV_LOG_INFO, k_channel, "    [%u] 0x%016llX  %-8s  %u bytes", i, (unsigned long long)e.name_hash,
                      ov_asset_type_name(e.type), e.data_size);
    }
}

// Run before activation to compare the payload's leading magic and version with the table row for
// its type. Blobs answer 0, since they have no such header to check.
uint8_t ov_res_check_asset(uint8_t type, const uint8_t* data, uint32_t size) {
    if (type == 0 || type > OV_ASSET_TYPE_LAST || type == OV_ASSET_BLOB) return 0;
    const ov_asset_check_t* c = &k_ov_asset_checks[type];
    // Six bytes are the least the two reads below need, whatever minimum the table gives.
    if (!data || size < c->min_size || size < 6) return 0;
    uint32_t magic;
    uint16_t version;
    memcpy(&magic, data, 4);
    memcpy(&version, data + 4, 2);
    return magic == c->magic && version == c->version;
}
