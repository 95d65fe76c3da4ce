// The pack writer's layout and refusals, and the ovpack command line.
#include "tools/pack/pack_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "engine/core/bits.h"
#include "engine/core/hash.h"
#include "engine/resource/resource.h"

namespace {

// Builds the smallest kind of payload that passes for a texture: the magic and version come from
// the engine's own check table, so the tests follow it when it changes. The tag is both the filler
// byte and the number of bytes beyond min_size, so different tags give different contents and
// sizes.
std::vector<uint8_t> texture(uint8_t tag) {
    const ov_asset_check_t& c = k_ov_asset_checks[OV_ASSET_TEXTURE];
    std::vector<uint8_t> p(c.min_size + tag, tag);
    memcpy(p.data(), &c.magic, 4);
    memcpy(p.data() + 4, &c.version, 2);
    return p;
}

// Copies the value out with memcpy because an offset into the byte vector need not be aligned for
// T. There is no bounds check, so the caller must keep off + sizeof(T) within the buffer.
template <typename T>
T at(const std::vector<uint8_t>& b, size_t off) {
    T v;
    memcpy(&v, b.data() + off, sizeof v);
    return v;
}

TEST(PackWriter, LaysOutHeaderEntriesPayloadsAndMetadata) {
    ov_pack_writer_t w;
    ov_pack_writer_init(&w);
    w.keep_metadata = 1;
    std::vector<uint8_t> t = texture(3);
    uint32_t a = ov_pack_writer_add(&w, "tex/a", OV_ASSET_TEXTURE, t.data(), t.size());
    // The alias takes a record of its own, so the records are 0 for tex/a, 1 for the alias and 2
    // for the blob.
    ov_pack_writer_add_alias(&w, a, "tex/alias");
    uint32_t b = ov_pack_writer_add_blob(&w, "text/b", "hello", 5);
    ov_pack_writer_add_metadata(&w, b, 42, "xyz", 3);
    std::vector<uint8_t> out;
    std::string error;
    ASSERT_TRUE(ov_pack_writer_build(&w, &out, &error)) << error;

    ov_pack_header_t h = at<ov_pack_header_t>(out, 0);
    EXPECT_EQ(h.magic, (uint32_t)OV_PACK_MAGIC);
    EXPECT_EQ(h.version, 3);
    EXPECT_EQ(h.entry_count, 3);
    EXPECT_EQ(h.total_size, out.size());
    EXPECT_EQ(h.keep_metadata, 1u);
    // A 32-byte header and three 24-byte entries make 104 bytes. This is a lower bound because
    // padding may follow before the first aligned payload.
    EXPECT_GE(h.header_size, 32u + 3 * 24);
    // The checksum starts at header_size, so it covers payloads and metadata but neither the
    // header nor the entry table.
    EXPECT_EQ(h.crc32, ov_crc32(out.data() + h.header_size, (uint32_t)(out.size() - h.header_size)));
    // Entry i sits at 32 + 24 * i, which gives 32, 56 and 80.
    ov_pack_entry_t e0 = at<ov_pack_entry_t>(out, 32), e1 = at<ov_pack_entry_t>(out, 56), e2 = at<ov_pack_entry_t>(out, 80);
    EXPECT_EQ(e0.name_hash, ov_hash64("tex/a"));
    // owner is the index of the record that holds the payload. An ordinary asset names itself,
    // while the alias at index 1 names 0 and repeats that record's offset and size.
    EXPECT_EQ(e0.owner, 0);
    EXPECT_EQ(e1.name_hash, ov_hash64("tex/alias"));
    EXPECT_EQ(e1.owner, 0);
    EXPECT_EQ(e1.data_offset, e0.data_offset);
    EXPECT_EQ(e1.data_size, e0.data_size);
    EXPECT_EQ(e2.owner, 2);
    EXPECT_EQ(e2.type, OV_ASSET_BLOB);
    EXPECT_EQ(e0.data_offset % 16, 0u);
    EXPECT_EQ(e2.data_offset % 16, 0u);
    // The writer puts an 8-byte header starting with OVBL before the blob's data, so 5 bytes of
    // text are stored as 13.
    EXPECT_EQ(e2.data_size, 13u);
    EXPECT_EQ(memcmp(out.data() + e2.data_offset, "OVBL", 4), 0);
    EXPECT_EQ(memcmp(out.data() + e2.data_offset + 8, "hello", 5), 0);
    EXPECT_EQ(e2.metadata_offset, h.metadata_offset);
    // Offset 0 marks an asset without metadata; it cannot be a real position because the pack
    // header is there.
    EXPECT_EQ(e0.metadata_offset, 0u);
    // A metadata record is the asset's name hash (8 bytes), the key (8), the value's size (4) and
    // the value. Here that is 20 + 3 bytes, padded to 24, while the size field keeps the unpadded
    // 3.
    EXPECT_EQ(at<uint64_t>(out, h.metadata_offset), ov_hash64("text/b"));
    EXPECT_EQ(at<uint64_t>(out, h.metadata_offset + 8), 42u);
    EXPECT_EQ(at<uint32_t>(out, h.metadata_offset + 16), 3u);
    EXPECT_EQ(out.size(), h.metadata_offset + 24u) << "3 value bytes padded to 4";
}

TEST(PackWriter, RefusesWhatThePackFormatCannotHold) {
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers. They ignore
        // what the add calls return, because the refusal is expected from ov_pack_writer_build.
        void (*fill)(ov_pack_writer_t*);
        const char* error;
    } cases[] = {
        {"duplicate",
         [](ov_pack_writer_t* w) {
             ov_pack_writer_add_blob(w, "a", "x", 1);
             ov_pack_writer_add_blob(w, "a", "y", 1);
         },
         "duplicate asset name \"a\""},
        {"alias duplicates a name",
         [](ov_pack_writer_t* w) {
             uint32_t i = ov_pack_writer_add_blob(w, "a", "x", 1);
             // Aliases and assets share one set of names, so an alias may not repeat even its own
             // target's name.
             ov_pack_writer_add_alias(w, i, "a");
         },
         "duplicate asset name \"a\""},
        {"empty blob", [](ov_pack_writer_t* w) { ov_pack_writer_add_blob(w, "a", "", 0); },
         "blob \"a\" holds no data after its 8-byte header"},
        {"type", [](ov_pack_writer_t* w) { ov_pack_writer_add(w, "a", 10, "x", 1); },
         "asset \"a\" has unsupported type 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ov_pack_writer_t w;
        ov_pack_writer_init(&w);
        c.fill(&w);
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_FALSE(ov_pack_writer_build(&w, &out, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(PackWriter, WrittenPacksParseInTheEngine) {
    ov_pack_writer_t w;
    ov_pack_writer_init(&w);
    // One writer serves all four alignments. Clearing its assets before each round keeps the names
    // from counting as duplicates of the previous round's.
    for (uint32_t align : {1u, 4u, 16u, 64u}) {
        SCOPED_TRACE(align);
        w.alignment = align;
        w.assets.clear();
        std::vector<uint8_t> t = texture(1);
        uint32_t i = ov_pack_writer_add(&w, "tex", OV_ASSET_TEXTURE, t.data(), t.size());
        ov_pack_writer_add_alias(&w, i, "tex2");
        ov_pack_writer_add_blob(&w, "blob", "abc", 3);
        std::vector<uint8_t> out;
        std::string error;
        ASSERT_TRUE(ov_pack_writer_build(&w, &out, &error));
        // The engine is started and shut down within each round, so a pack mounted at one
        // alignment cannot satisfy the request made at the next.
        ASSERT_EQ(ov_res_init(nullptr), 0);
        ov_asset_handler_t h = {};
        h.activate = [](const uint8_t*, uint32_t) -> uint32_t { return 1; };
        ov_res_register_handler(OV_ASSET_TEXTURE, &h);
        ov_res_mount(1, 0);
        // The engine gets a separate malloc'd buffer, which this test does not free, rather than
        // storage the vector would release at the end of the round.
        uint8_t* copy = (uint8_t*)malloc(out.size());
        memcpy(copy, out.data(), out.size());
        EXPECT_EQ(parse_pack(1, copy, (uint32_t)out.size()), 0);
        uint32_t blob = ov_res_request(ov_hash64("blob"), OV_ASSET_BLOB);
        // The request is followed by an update before the data is read, giving the engine its step
        // to process it.
        ov_res_update();
        uint32_t size = 0;
        const uint8_t* data = ov_res_blob_data(blob, &size);
        ASSERT_NE(data, nullptr);
        // The blob header is not part of what comes back: size is 3, not the 11 bytes stored.
        EXPECT_EQ(std::string((const char*)data, size), "abc");
        ov_res_shutdown();
    }
}

// Gives each test a fresh temporary folder and the path of the built ovpack. SetUp uses fatal
// assertions, so a test body does not run when OV_BINARY_DIR is unset.
struct Ovpack : ::testing::Test {
    std::string dir, tool;
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/ovpack_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        const char* bin = getenv("OV_BINARY_DIR");
        ASSERT_NE(bin, nullptr);
        tool = std::string(bin) + "/bin/ovpack";
    }
    void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0); }
    void write(const std::string& file, const std::vector<uint8_t>& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the tool is started.
        std::ofstream(dir + "/" + file, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
    }
    void write_text(const std::string& file, const std::string& text) { std::ofstream(dir + "/" + file) << text; }
    // Runs the tool through the shell and returns its exit code, or -1 if the shell did not exit
    // normally. stdout and stderr land in one file, so checks on output see error messages too.
    // Arguments are not quoted, so paths must not contain spaces.
    int run(const std::string& args, std::string* output) {
        std::string cmd = tool + " " + args + " >" + dir + "/out.txt 2>&1";
        int rc = system(cmd.c_str());
        std::ifstream in(dir + "/out.txt");
        output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
};

TEST_F(Ovpack, BuildListCheck) {
    write("t.bin", texture(2));
    write_text("hello.txt", "hello");
    // The tool's working directory is left alone, so these bare file names have to resolve against
    // the manifest's folder. The trailing ui/t_alias is an alias.
    write_text("game.manifest",
               "# test pack\nkeep_metadata\ntexture ui/t t.bin ui/t_alias\nblob text/hello hello.txt\n"
               "meta ui/t width 64\n");
    std::string out;
    ASSERT_EQ(run("build " + dir + "/game.manifest " + dir + "/game.ovpack", &out), 0) << out;
    ASSERT_EQ(run("list " + dir + "/game.ovpack", &out), 0) << out;
    char expected[512];
    // The alias is listed under its own hash with its target's 30 bytes; the blob shows 13, its 5
    // bytes plus the header.
    snprintf(expected, sizeof expected,
             "    [0] 0x%016llX  texture   30 bytes\n    [1] 0x%016llX  texture   30 bytes\n"
             "    [2] 0x%016llX  blob      13 bytes\n",
             (unsigned long long)ov_hash64("ui/t"), (unsigned long long)ov_hash64("ui/t_alias"),
             (unsigned long long)ov_hash64("text/hello"));
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(out.rfind("  Pack 0x", 0), 0u) << out;
    ASSERT_EQ(run("check " + dir + "/game.ovpack", &out), 0) << out;
    EXPECT_NE(out.find("ok (3 assets)"), std::string::npos) << out;

    // A flipped byte in the data region.
    std::ifstream in(dir + "/game.ovpack", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The last byte lies past the header and entry table, so those still read correctly and the
    // checksum has to catch the change.
    bytes[bytes.size() - 1] ^= 1;
    write("bad.ovpack", bytes);
    EXPECT_EQ(run("check " + dir + "/bad.ovpack", &out), 1);
    EXPECT_NE(out.find("ERROR [resource] CRC32 mismatch"), std::string::npos) << out;
}

TEST_F(Ovpack, BuildRefusesBadManifests) {
    // Six bytes with the texture magic, but shorter than the minimum size for the type.
    write("short.bin", {'T', 'T', 'E', 'X', 3, 0});
    struct Case {
        const char* manifest;
        const char* error;
    } cases[] = {
        {"sound x.bin\n", "unknown asset type \"sound\""},
                {"texture t short.bin\n", "fails its header check"},
        {"meta nobody k v\n", "meta for unknown asset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        write_text("m.manifest", c.manifest);
        std::string out;
        EXPECT_EQ(run("build " + dir + "/m.manifest " + dir + "/m.ovpack", &out), 1);
        EXPECT_NE(out.find(c.error), std::string::npos) << out;
        // The fault is on the first line of each manifest, so the message must carry that
        // position.
        EXPECT_NE(out.find("m.manifest:1:"), std::string::npos) << out;
    }
    std::string out;
    // Exit code 2 stands for a bad command or an unusable path, 1 for content that was read and
    // refused.
    EXPECT_EQ(run("frobnicate", &out), 2);
    EXPECT_EQ(run("check " + dir + "/none.ovpack", &out), 2);

    // One record too many for the engine's asset table (aliases take records too).
    std::string many = "blob b0 hello.txt";
    for (uint32_t i = 1; i < OV_RES_MAX_ASSETS; i++) many += " alias" + std::to_string(i);
    write_text("hello.txt", "hello");
    write_text("m.manifest", many + "\nblob last hello.txt\n");
    EXPECT_EQ(run("build " + dir + "/m.manifest " + dir + "/m.ovpack", &out), 1);
    EXPECT_NE(out.find("m.manifest:2: more than 2048 assets and aliases"), std::string::npos) << out;
    write_text("m.manifest", many + "\n");
    EXPECT_EQ(run("build " + dir + "/m.manifest " + dir + "/m.ovpack", &out), 0) << out;
}

// Paths that are no readable regular file: a clear message and exit 2, never an abort or a hang.
TEST_F(Ovpack, BadPaths) {
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
    // Nothing ever writes to this fifo, so a plain blocking open for reading would wait forever.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    struct Case {
        std::string args;
        const char* message;
    } cases[] = {
        {"check " + dir + "/folder", "is a folder"},
        {"list " + dir + "/folder", "is a folder"},
        {"check /dev/zero", "is not a regular file"},
        {"check " + dir + "/fifo", "is not a regular file"},
        {"build " + dir + "/folder " + dir + "/o.ovpack", "is a folder"},
        {"build /dev/zero " + dir + "/o.ovpack", "is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        EXPECT_EQ(run(c.args, &out), 2);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    // The same kinds of path, now named inside a manifest, still give exit 2 rather than 1. Only
    // the position is compared, since the reason differs from file to file.
    for (const char* file : {"folder", "/dev/zero", "fifo", "missing.bin"}) {
        SCOPED_TRACE(file);
        write_text("m.manifest", std::string("blob b ") + file + "\n");
        std::string out;
        EXPECT_EQ(run("build " + dir + "/m.manifest " + dir + "/o.ovpack", &out), 2);
        EXPECT_NE(out.find("m.manifest:1: "), std::string::npos) << out;
    }
}

}  // namespace
