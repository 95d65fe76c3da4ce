// Pack parser: refusals, commit, metadata and the listing.
#include <cstring>
#include <functional>

#include "engine/core/bits.h"
#include "fakes.h"
#include "tools/pack/pack_writer.h"

namespace {

// memcpy rather than a pointer cast, because a byte vector gives no alignment guarantee for a
// wider type. Values are stored in host byte order, and the caller must keep the whole field
// inside the vector, since nothing here resizes it.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { memcpy(b.data() + at, &v, 2); }
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { memcpy(b.data() + at, &v, 8); }
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}
// Byte offset of entry i in the table that follows the fixed header. With three entries, entry(3)
// is the end of the table and so the smallest header_size that can hold it. The cast makes the
// product size_t before it is added.
size_t entry(uint32_t i) { return OV_PACK_HEADER_SIZE + (size_t)OV_PACK_ENTRY_SIZE * i; }
// Field offsets inside an entry.
enum { E_HASH = 0, E_OFFSET = 8, E_SIZE = 12, E_OWNER = 16, E_TYPE = 18, E_META = 20 };
// Brings CRC and total_size back in line after a mutation. The CRC covers only the bytes from
// header_size to the end, so edits to the header or the entry table don't disturb it and need no
// call here. Set header_size before calling, as the start of the range is read from it, and keep
// it within the vector.
void fix_crc(std::vector<uint8_t>& b) {
    uint32_t hs = get32(b, 12);
    put32(b, 20, ov_crc32(b.data() + hs, (uint32_t)(b.size() - hs)));
    put32(b, 16, (uint32_t)b.size());
}

// Texture "tex/a" with alias "tex/b", then blob "blob/c"; 4-byte alignment keeps the header tight.
std::vector<uint8_t> base_pack(void) {
    // Entry order is 0 = tex/a, 1 = its alias tex/b, 2 = blob/c. The mutations below address
    // entries by these numbers, so reordering the list changes what they test.
    return make_pack({{"tex/a", OV_ASSET_TEXTURE, 1, false, {"tex/b"}}, {"blob/c", OV_ASSET_BLOB, 2, false, {}}}, 4);
}

struct MalformedCase {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> mutate;
    // Used as a printf format with the pack id as its argument. Texts without a conversion ignore
    // the id; a literal percent sign would have to be doubled.
    const char* error;
};

// Each row mutates a fresh base pack and names the one error expected, so a mutation has to get
// past every check that runs before its target. This also pins the order of checks: cutting the
// pack to 32 bytes makes total_size wrong too, yet "bad magic" must be what is reported. Rows that
// touch only header or entry fields leave the CRC valid.
const MalformedCase k_malformed[] = {
    {"31 bytes", [](std::vector<uint8_t>& b) { b.resize(31); }, "blob too small"},
    {"empty", [](std::vector<uint8_t>& b) { b.clear(); }, "blob too small"},
    {"magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, "bad magic"},
    {"32 bytes of another magic", [](std::vector<uint8_t>& b) { b.resize(32); b[3] = 'Q'; }, "bad magic"},
    {"version", [](std::vector<uint8_t>& b) { put16(b, 8, 4); }, "pack version 4 unsupported (expected 3)"},
    {"header_size past end", [](std::vector<uint8_t>& b) { put32(b, 12, (uint32_t)b.size() + 1); },
     "header_size exceeds blob"},
    {"total_size", [](std::vector<uint8_t>& b) { put32(b, 16, (uint32_t)b.size() - 1); }, "total_size mismatch"},
    {"file grew", [](std::vector<uint8_t>& b) { b.push_back(0); }, "total_size mismatch"},
    {"entries past header",
     [](std::vector<uint8_t>& b) {
         // One byte short of the end of three entries, the closest miss possible.
         put32(b, 12, (uint32_t)entry(3) - 1);
         // Moving header_size also moves the start of the CRC range. Recomputing it leaves the
         // short table as the only thing wrong.
         fix_crc(b);
     },
     "entries overflow header region"},
    {"entry count huge", [](std::vector<uint8_t>& b) { put16(b, 10, 0xFFFF); }, "entries overflow header region"},
    {"crc", [](std::vector<uint8_t>& b) { b.back() ^= 1; }, "CRC32 mismatch"},
    {"crc field", [](std::vector<uint8_t>& b) { put32(b, 20, get32(b, 20) + 1); }, "CRC32 mismatch"},
    {"type 0", [](std::vector<uint8_t>& b) { b[entry(2) + E_TYPE] = 0; }, "unsupported asset type"},
    {"type 10", [](std::vector<uint8_t>& b) { b[entry(0) + E_TYPE] = 10; }, "unsupported asset type"},
    {"data in header", [](std::vector<uint8_t>& b) { put32(b, entry(2) + E_OFFSET, get32(b, 12) - 1); },
     "entry data outside data region"},
    {"data one past end", [](std::vector<uint8_t>& b) { put32(b, entry(2) + E_SIZE, get32(b, entry(2) + E_SIZE) + 1); },
     "entry data outside data region"},
    {"size larger than file", [](std::vector<uint8_t>& b) { put32(b, entry(2) + E_SIZE, 0xFFFFFFF0u); },
     "entry data outside data region"},
    {"offset wraps", [](std::vector<uint8_t>& b) { put32(b, entry(2) + E_OFFSET, 0xFFFFFFFFu); },
     "entry data outside data region"},
    {"zero hash", [](std::vector<uint8_t>& b) { put64(b, entry(2) + E_HASH, 0); }, "invalid asset identity or owner"},
    {"owner later", [](std::vector<uint8_t>& b) { put16(b, entry(0) + E_OWNER, 1); },
     "invalid asset identity or owner"},
    {"alias with other size", [](std::vector<uint8_t>& b) { put32(b, entry(1) + E_SIZE, get32(b, entry(1) + E_SIZE) - 1); },
     "invalid alias owner"},
    {"alias with other type", [](std::vector<uint8_t>& b) { b[entry(1) + E_TYPE] = OV_ASSET_MESH; },
     "invalid alias owner"},
    {"alias of an alias",
     [](std::vector<uint8_t>& b) {
         // Entry 2 becomes an alias of entry 1 (itself an alias), repeating its bytes exactly.
         memcpy(b.data() + entry(2) + E_OFFSET, b.data() + entry(1) + E_OFFSET, 8);
         // The type has to match the owner's, or the entry would be refused with the same message
         // for a different reason.
         b[entry(2) + E_TYPE] = OV_ASSET_TEXTURE;
         // Owner 1 comes before entry 2, so the "owner later" rule is satisfied and only the fact
         // that entry 1 is itself an alias is left to refuse.
         put16(b, entry(2) + E_OWNER, 1);
     },
     "invalid alias owner"},
    {"type without handler", [](std::vector<uint8_t>& b) { b[entry(0) + E_TYPE] = OV_ASSET_SKELETON; },
     "pack 0x%08X entry 0: no handler for asset type 7 (skeleton)"},
};

TEST_F(ResTest, MalformedPacksAreRefusedAndChangeNothing) {
    // Something already in the tables, so "unchanged" is not just "empty".
    uint32_t other = pack_id("other");
    ASSERT_EQ(ov_res_mount(other, 0), 0);
    ASSERT_EQ(parse_copy(other, make_pack({{"mesh/m", OV_ASSET_MESH, 9, false, {}}})), 0);
    uint32_t id = pack_id("bad");
    ASSERT_EQ(ov_res_mount(id, 0), 0);
    // All rows parse into the same mounted pack, which works only because a refusal leaves its
    // slot idle. A row that got through would make the later ones fail as "already parsed".
    for (const MalformedCase& c : k_malformed) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = base_pack();
        c.mutate(bytes);
        uint32_t free_before = ov_res_free_record_count();
        uint32_t water_before = ov_res_high_water();
        g_log.clear();
        EXPECT_EQ(parse_copy(id, bytes), 2);
        char expected[160];
        snprintf(expected, sizeof expected, c.error, id);
        // Comparing the whole list also catches a second error logged for the same pack.
        EXPECT_EQ(log_errors(), std::vector<std::string>{std::string("resource ") + expected});
        EXPECT_EQ(ov_res_free_record_count(), free_before);
        EXPECT_EQ(ov_res_high_water(), water_before);
        // The one asset is mesh/m from the other pack.
        EXPECT_EQ(ov_res_asset_count(), 1);
        const ov_pack_slot_t* slot = ov_res_pack_slot(ov_res_find_pack(id));
        EXPECT_EQ(slot->size, 0u);
        EXPECT_EQ(slot->blob, nullptr);
        EXPECT_EQ(slot->state, OV_PACK_IDLE);
    }
    // And the untouched pack still parses.
    EXPECT_EQ(parse_copy(id, base_pack()), 0);
    // One mesh plus three entries; an alias counts as an asset of its own.
    EXPECT_EQ(ov_res_asset_count(), 4);
}

// Leaves exactly two records free and then offers a pack that needs three. The refusal must be all
// or nothing: taking the two that fit would show in the last check.
TEST_F(ResTest, FullAssetTableIsRefused) {
    std::vector<asset_def_t> many;
    std::vector<std::string> names;
    for (int i = 0; i < (int)OV_RES_MAX_ASSETS - 2; i++) names.push_back("b/" + std::to_string(i));
    // A separate loop, because c_str() pointers are valid only once names has stopped growing. A
    // push_back that reallocates can move short strings, whose characters live inside the string
    // object.
    for (const std::string& n : names) many.push_back({n.c_str(), OV_ASSET_BLOB, 0, false, {}});
    uint32_t big = pack_id("big");
    ov_res_mount(big, 0);
    ASSERT_EQ(parse_copy(big, make_pack(many, 4)), 0);
    uint32_t id = pack_id("late");
    ov_res_mount(id, 0);
    g_log.clear();
    EXPECT_EQ(parse_copy(id, base_pack()), 2);
    char expected[128];
    snprintf(expected, sizeof expected, "resource pack 0x%08X needs 3 asset records, 2 free -- asset table full", id);
    EXPECT_EQ(log_errors(), std::vector<std::string>{expected});
    EXPECT_EQ(ov_res_free_record_count(), 2u);
}

TEST_F(ResTest, ParseRefusesWrongTargets) {
    EXPECT_EQ(parse_copy(pack_id("nowhere"), base_pack()), 2);
    EXPECT_EQ(log_errors(), std::vector<std::string>{"resource parse_pack not mounted"});
    uint32_t id = pack_id("twice");
    ov_res_mount(id, 0);
    ASSERT_EQ(parse_copy(id, base_pack()), 0);
    g_log.clear();
    EXPECT_EQ(parse_copy(id, base_pack()), 2);
    EXPECT_EQ(log_errors(), std::vector<std::string>{"resource pack already parsed"});
    ov_res_shutdown();
    g_log.clear();
    EXPECT_EQ(parse_copy(id, base_pack()), 2);
    // After shutdown the call still returns 2 but logs nothing, unlike the two refusals above.
    EXPECT_TRUE(g_log.empty());
}

TEST_F(ResTest, EdgeSizedPacksAreAccepted) {
    uint32_t id = pack_id("empty");
    ov_res_mount(id, 0);
    std::vector<uint8_t> empty = make_pack({}, 1);
    ASSERT_EQ(empty.size(), 32u);
    // A header with no entries and no data is a valid pack: it reaches the parsed state and adds
    // no assets.
    EXPECT_EQ(parse_copy(id, empty), 0);
    EXPECT_EQ(ov_res_asset_count(), 0);
    EXPECT_EQ(ov_res_pack_state(id), OV_PACK_PARSED);

    // Header exactly as long as the entry table, last payload ending at the last byte.
    std::vector<uint8_t> tight = base_pack();
    // The accepted side of two limits in the malformed table: header_size of entry(3) - 1 is
    // refused there, as is a last payload one byte longer.
    EXPECT_EQ(get32(tight, 12), entry(3));
    uint32_t last_end = get32(tight, entry(2) + E_OFFSET) + get32(tight, entry(2) + E_SIZE);
    EXPECT_EQ(last_end, tight.size());
    uint32_t id2 = pack_id("tight");
    ov_res_mount(id2, 0);
    EXPECT_EQ(parse_copy(id2, tight), 0);
}

TEST_F(ResTest, CommitFillsRecordsInEntryOrder) {
    uint32_t id = pack_id("p");
    ov_res_mount(id, 3);
    ASSERT_EQ(parse_copy(id, base_pack()), 0);
    // The table starts empty here, so entry i lands in record i and the lookups below can use
    // fixed indices.
    EXPECT_EQ(ov_res_high_water(), 3u);
    const ov_asset_record_t* tex = ov_res_asset_record(0);
    const ov_asset_record_t* alias = ov_res_asset_record(1);
    const ov_asset_record_t* blob = ov_res_asset_record(2);
    EXPECT_EQ(tex->name_hash, name("tex/a"));
    EXPECT_EQ(tex->owner, 0);
    EXPECT_EQ(tex->state, OV_RES_PENDING);
    EXPECT_EQ(alias->name_hash, name("tex/b"));
    EXPECT_EQ(alias->owner, 0);
    EXPECT_EQ(alias->state, OV_RES_PENDING);
    // The alias has its own record and name but points at the owner's bytes.
    EXPECT_EQ(alias->data_offset, tex->data_offset);
    EXPECT_EQ(blob->state, OV_RES_READY) << "blobs need no activation";
    EXPECT_EQ(blob->metadata_offset, (uint32_t)OV_RES_NO_METADATA);
    const ov_pack_slot_t* slot = ov_res_pack_slot(ov_res_find_pack(id));
    EXPECT_EQ(slot->state, OV_PACK_PARSED);
    EXPECT_NE(slot->blob, nullptr);
}

TEST_F(ResTest, FreedRecordsAreReusedLastFreedFirst) {
    uint32_t a = pack_id("a");
    ov_res_mount(a, 0);
    ASSERT_EQ(parse_copy(a, base_pack()), 0);  // records 0, 1, 2
    ov_res_unmount(a);
    EXPECT_EQ(ov_res_asset_count(), 0);
    uint32_t b = pack_id("b");
    ov_res_mount(b, 0);
    ASSERT_EQ(parse_copy(b, make_pack({{"x", OV_ASSET_BLOB, 1, false, {}}, {"y", OV_ASSET_BLOB, 2, false, {}}})), 0);
    // Unmounting put records 0, 1 and 2 on the free list, with 2 freed last. So x takes 2, y takes
    // 1, and record 0 stays free with a zero hash.
    EXPECT_EQ(ov_res_asset_record(2)->name_hash, name("x"));
    EXPECT_EQ(ov_res_asset_record(1)->name_hash, name("y"));
    EXPECT_EQ(ov_res_asset_record(0)->name_hash, 0u);
    // Reuse doesn't extend the table, so the mark stays at 3 although two records are in use.
    EXPECT_EQ(ov_res_high_water(), 3u);
}

// Two textures with metadata, three values on tex/a and one on tex/b. The lengths 3, 0, 4 and 2
// make a lookup step over records of different sizes, including an empty one.
std::vector<uint8_t> metadata_pack(uint32_t keep) {
    ov_pack_writer_t w;
    ov_pack_writer_init(&w);
    w.keep_metadata = keep;
    std::vector<uint8_t> p = payload(OV_ASSET_TEXTURE, 1);
    uint32_t t = ov_pack_writer_add(&w, "tex/a", OV_ASSET_TEXTURE, p.data(), p.size());
    ov_pack_writer_add_metadata(&w, t, name("width"), "640", 3);
    ov_pack_writer_add_metadata(&w, t, name("empty"), "", 0);
    ov_pack_writer_add_metadata(&w, t, name("height"), "480!", 4);
    // p and q both stay in scope until the build, so it doesn't matter whether the writer copies
    // the payload or keeps the pointer.
    std::vector<uint8_t> q = payload(OV_ASSET_TEXTURE, 2);
    uint32_t u = ov_pack_writer_add(&w, "tex/b", OV_ASSET_TEXTURE, q.data(), q.size());
    ov_pack_writer_add_metadata(&w, u, name("width"), "32", 2);
    std::vector<uint8_t> out;
    std::string error;
    // EXPECT rather than ASSERT, since the fatal form returns without a value and can't be used in
    // a function that returns one.
    EXPECT_TRUE(ov_pack_writer_build(&w, &out, &error)) << error;
    return out;
}

TEST_F(ResTest, MetadataIsFoundForTheProvider) {
    uint32_t id = pack_id("meta");
    ov_res_mount(id, 0);
    ASSERT_EQ(parse_copy(id, metadata_pack(1)), 0);
    uint32_t a = ov_res_request(name("tex/a"), OV_ASSET_TEXTURE);
    uint32_t b = ov_res_request(name("tex/b"), OV_ASSET_TEXTURE);
    ov_res_update();
    // A value no lookup here would produce, so a size left unwritten shows up.
    uint32_t size = 99;
    const uint8_t* v = ov_res_metadata(a, name("height"), &size);
    ASSERT_NE(v, nullptr);
    // Built from pointer and length, because values are stored by length without a terminator.
    EXPECT_EQ(std::string((const char*)v, size), "480!");
    v = ov_res_metadata(a, name("empty"), &size);
    // An empty value gives a non-null pointer with size 0, while a missing key gives null with
    // size 0. Callers must test the pointer, not the size.
    EXPECT_NE(v, nullptr);
    EXPECT_EQ(size, 0u);
    v = ov_res_metadata(b, name("width"), &size);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string((const char*)v, size), "32");
    EXPECT_EQ(ov_res_metadata(b, name("height"), &size), nullptr) << "the walk stops at tex/a's records";
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(ov_res_metadata(0, name("width"), &size), nullptr);
    EXPECT_EQ(ov_res_metadata(99, name("width"), &size), nullptr);
    uint64_t stats[2];
    ov_res_memory_stats(stats);
    EXPECT_GT(stats[1], 0u);
}

TEST_F(ResTest, MetadataNeedsTheKeepFlagAndAValidOffset) {
    uint32_t id = pack_id("meta");
    ov_res_mount(id, 0);
    ASSERT_EQ(parse_copy(id, metadata_pack(0)), 0);
    uint32_t a = ov_res_request(name("tex/a"), OV_ASSET_TEXTURE);
    ov_res_update();
    uint32_t size;
    EXPECT_EQ(ov_res_metadata(a, name("width"), &size), nullptr);
    ov_res_unmount(id);

    std::vector<uint8_t> bytes = metadata_pack(1);
    // Offset 8 lies inside the pack header. The parser accepts the pack and records "no metadata"
    // instead of refusing it. The entry table is outside the CRC range, so no fix_crc is needed.
    put32(bytes, entry(0) + E_META, 8);  // below the region: no metadata for this asset
    ov_res_mount(id, 0);
    ASSERT_EQ(parse_copy(id, bytes), 0);
    // The first unmount freed records 0 and 1, and the last one freed is reused first. Entry 0,
    // tex/a, therefore sits in record 1, which is the high-water mark of 2 minus one.
    EXPECT_EQ(ov_res_asset_record(ov_res_high_water() - 1)->metadata_offset, (uint32_t)OV_RES_NO_METADATA);
    ov_res_update();
    // The handle from the first mount is used again after the remount, without a new request.
    EXPECT_EQ(ov_res_metadata(a, name("width"), &size), nullptr);
}

TEST_F(ResTest, DumpListsEntries) {
    uint32_t id = pack_id("dump");
    ov_res_mount(id, 7);
    g_log.clear();
    dump_pack(id);
    char line[128];
    snprintf(line, sizeof line, "0 resource   Pack 0x%08X  prio=7  state=0  blob=no (0 bytes)", id);
    // A mounted but unparsed pack still gets its summary line, with a notice in place of the
    // entries.
    EXPECT_EQ(g_log, (std::vector<std::string>{line, "0 resource   (no blob data to dump)"}));
    std::vector<uint8_t> bytes = base_pack();
    ASSERT_EQ(parse_copy(id, bytes), 0);
    g_log.clear();
    dump_pack(id);
    // One summary line plus one line per entry, so entry i is at g_log[i + 1].
    ASSERT_EQ(g_log.size(), 4u);
    snprintf(line, sizeof line, "0 resource   Pack 0x%08X  prio=7  state=4  blob=yes (%u bytes)", id,
             (unsigned)bytes.size());
    EXPECT_EQ(g_log[0], line);
    // The alias is listed under its own hash with the size stored in its entry. The cast matches
    // %llX on platforms where uint64_t is a different type.
    snprintf(line, sizeof line, "0 resource     [1] 0x%016llX  texture   %u bytes", (unsigned long long)name("tex/b"),
             get32(bytes, entry(1) + E_SIZE));
    EXPECT_EQ(g_log[2], line);
    snprintf(line, sizeof line, "0 resource     [2] 0x%016llX  blob      12 bytes", (unsigned long long)name("blob/c"));
    EXPECT_EQ(g_log[3], line);
    g_log.clear();
    dump_pack(pack_id("nothing"));
    EXPECT_EQ(log_errors(), std::vector<std::string>{"resource dump_pack: not mounted"});
}

using ResPackDeathTest = ResTest;

// GoogleTest runs suites whose names end in DeathTest before the others, which is why the fixture
// has an alias. EXPECT_DEATH runs the parse in a child process, so the abort doesn't end the test
// run; the pattern matches any uppercase hex id.
TEST_F(ResPackDeathTest, ParsingIntoAVirtualPackStops) {
    uint32_t id = pack_id("virtual");
    ov_res_mount_virtual(id, 0);
    EXPECT_DEATH(parse_copy(id, base_pack()), "parse_pack: pack 0x[0-9A-F]+ is virtual");
}

}  // namespace
