/*
 * Runs the slot storage on real folders under /tmp and checks what is on disk after normal calls,
 * injected failures, killed processes and odd files. The Storage fixture supplies a new root and
 * the real I/O; a test that needs failures installs k_fake_io, and g_fake then picks the failing
 * calls and counts them from its last reset. Some checks go through the storage calls and others
 * look at the files directly, so what storage reports can be held against what it stored.
 * StorageRoot instead changes environment variables and restores them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "game/save/game_storage.h"
#include "tests/game/save/save_test_io.h"

// Reads a slot through the public layer; "" and the status on failure.
struct slot_read_t {
    bool ok;
    int32_t status;
    std::string text;
    std::string reason;
};
static slot_read_t read_slot(const char* slot = "autosave") {
    slot_read_t r{};
    char* text = nullptr;
    // Starts empty so that a successful read gives an empty reason.
    char err[GAME_STORAGE_REASON_CAP] = "";
    r.ok = game_storage_read(slot, &text, &r.status, err, sizeof(err));
    if (text) r.text = text;
    // The text belongs to the caller after the read. A failed read leaves the pointer null, which
    // free accepts.
    free(text);
    r.reason = err;
    return r;
}

static std::string read_backup(const char* slot = "autosave") {
    char* text = nullptr;
    char err[GAME_STORAGE_REASON_CAP];
    std::string out = game_storage_read_backup(slot, &text, err, sizeof(err)) ? std::string(text) : "<none>";
    free(text);
    return out;
}

// Every test gets a fresh storage root and the real I/O.
class Storage : public ::testing::Test {
  public:
    std::string root;

    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X characters.
        char pattern[] = "/tmp/ov_storage_XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        root = pattern;
        ASSERT_TRUE(game_storage_native_set_root(root.c_str()));
        game_storage_native_set_io(nullptr);
        fake_reset();
        g_warnings.clear();
        // Sends warnings to g_warnings, which was emptied just before, so a test can count what it
        // caused itself.
        ov_log_add_sink(capture_sink, nullptr);
    }
  protected:
    void TearDown() override {
        ov_log_remove_sink(capture_sink, nullptr);
        game_storage_native_set_io(nullptr);
        // Drops the override, so no later test keeps working in a folder that is about to be
        // deleted.
        game_storage_native_set_root(nullptr);
        std::error_code ec;
        // The error code version does not throw, so a failed cleanup cannot end the test program.
        fs::remove_all(root, ec);
    }
  public:
    // A new empty root for the next round of a looped test.
    void fresh_root() {
        std::error_code ec;
        fs::remove_all(root, ec);
        // The path stays the same, so a root override already set to it remains valid.
        fs::create_directories(root);
    }
    std::string at(const std::string& name) const { return root + "/" + name; }
    void write_ok(const std::string& text, const char* slot = "autosave") {
        char err[GAME_STORAGE_REASON_CAP] = "";
        ASSERT_TRUE(game_storage_write(slot, text.c_str(), false, err, sizeof(err))) << err;
    }
};

// ---- checks of names, texts and reasons ----

TEST_F(Storage, SlotNamesAndTextLimits) {
    // Lower-case letters, digits, dashes and underscores pass. A dot or a slash is refused, which
    // keeps a slot name from reaching other files or folders.
    struct {
        const char* slot;
        bool ok;
    } cases[] = {{"autosave", true}, {"a-b_1", true}, {"", false},  {nullptr, false},
                 {"Auto", false},    {"a.b", false},  {"a/b", false}, {"../x", false}};
    for (auto& c : cases) {
        char err[GAME_STORAGE_REASON_CAP] = "";
        EXPECT_EQ(game_storage_write(c.slot, "t", false, err, sizeof(err)), c.ok) << (c.slot ? c.slot : "null");
        if (!c.ok) {
            EXPECT_STREQ(err, "storage slot must be a simple name");
        }
        char* text = nullptr;
        // Follows the write of the same slot, so a good name has something to read and a bad one
        // fails in the check of the name.
        EXPECT_EQ(game_storage_read(c.slot, &text, nullptr, err, sizeof(err)), c.ok);
        if (!c.ok) {
            EXPECT_STREQ(err, "storage slot must be a simple name");
        }
        free(text);
    }

    char err[GAME_STORAGE_REASON_CAP] = "";
    // Exactly the largest allowed size. One more byte is refused, both for a slot and for a copy.
    std::string full = big_text(GAME_STORAGE_MAX_TEXT, 1);
    ASSERT_TRUE(game_storage_write("autosave", full.c_str(), false, err, sizeof(err))) << err;
    EXPECT_EQ(read_slot().text, full);
    std::string over = full + "y";
    EXPECT_FALSE(game_storage_write("autosave", over.c_str(), false, err, sizeof(err)));
    EXPECT_STREQ(err, "storage text is too large");
    EXPECT_FALSE(game_storage_write_copy("autosave", 0, over.c_str(), err, sizeof(err)));
    EXPECT_STREQ(err, "storage text is too large");
    EXPECT_FALSE(game_storage_write("autosave", nullptr, false, err, sizeof(err)));
    EXPECT_STREQ(err, "storage text is required");
    // The refused writes have left the stored text whole: the checks come before anything is
    // replaced.
    EXPECT_EQ(read_slot().text, full);

    // The reason buffer: never touched when null or without room, cut to its capacity.
    char small[8];
    // The filler shows whether a call has touched the buffer.
    memset(small, '#', sizeof(small));
    EXPECT_FALSE(game_storage_write("A", "t", false, small, 0));
    EXPECT_EQ(small[0], '#');
    EXPECT_FALSE(game_storage_write("A", "t", false, nullptr, 100));
    EXPECT_FALSE(game_storage_write("A", "t", false, small, sizeof(small)));
    // Eight bytes hold seven characters and the terminator, so the reason is cut to its first
    // word.
    EXPECT_STREQ(small, "storage");
    // A successful write leaves the caller's buffer alone.
    memset(small, '#', sizeof(small));
    EXPECT_TRUE(game_storage_write_quick("autosave", "t", small, sizeof(small)));
    EXPECT_TRUE(game_storage_write_retry("autosave", "u", small, sizeof(small)));
    EXPECT_TRUE(game_storage_write_raw("autosave", "v", false, small, sizeof(small)));
    EXPECT_EQ(small[0], '#');
    EXPECT_TRUE(game_storage_available());
}

TEST_F(Storage, ReadOutputAndMissing) {
    char err[GAME_STORAGE_REASON_CAP] = "";
    // A value the storage does not use here, so the status checked below must have been set by the
    // call even though its output pointer was null.
    int32_t status = -1;
    EXPECT_FALSE(game_storage_read("autosave", nullptr, &status, err, sizeof(err)));
    EXPECT_STREQ(err, "storage output pointer is required");
    EXPECT_EQ(status, GAME_STORAGE_READ_FAILED);
    EXPECT_FALSE(game_storage_read_backup("autosave", nullptr, err, sizeof(err)));
    EXPECT_STREQ(err, "storage output pointer is required");

    slot_read_t r = read_slot();
    EXPECT_FALSE(r.ok);
    // A missing file has a status of its own and logs no warning, so a first start can be told
    // from a damaged save.
    EXPECT_EQ(r.status, GAME_STORAGE_READ_MISSING);
    EXPECT_EQ(r.reason, "no storage file for slot");
    EXPECT_TRUE(g_warnings.empty());
    EXPECT_FALSE(game_storage_exists("autosave"));

    write_ok("hello");
    r = read_slot();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.status, GAME_STORAGE_READ_OK);
    EXPECT_EQ(r.text, "hello");
    EXPECT_TRUE(game_storage_exists("autosave"));
    EXPECT_EQ(get_file(at("autosave.json")), "hello");
    EXPECT_TRUE(entries_ending(root, ".tmp").empty());
}

// ---- root resolution ----

class StorageRoot : public ::testing::Test {
  protected:
    // The order matters: RulesInOrder fills its values array in the same order. The null ends the
    // loop in SetUp.
    const char* names[6] = {"GAME_STORAGE_ROOT", "LOCALAPPDATA", "XDG_DATA_HOME", "HOME", "TMPDIR", nullptr};
    std::vector<std::pair<std::string, std::string>> saved;
    void SetUp() override {
        // An override comes before the environment and would hide the rules under test.
        game_storage_native_set_root(nullptr);
        for (int i = 0; names[i]; i++) {
            const char* v = getenv(names[i]);
            // The one-character mark stands for a variable that was not set, so TearDown can unset
            // it again and not leave it set to an empty string.
            saved.push_back({names[i], v ? v : std::string("\x01")});
            unsetenv(names[i]);
        }
    }
    void TearDown() override {
        for (auto& s : saved) {
            if (s.second == "\x01") {
                unsetenv(s.first.c_str());
            } else {
                setenv(s.first.c_str(), s.second.c_str(), 1);
            }
        }
        game_storage_native_set_root(nullptr);
    }
};

// Walks the rules from the strongest to the last resort: an override, GAME_STORAGE_ROOT as given,
// then LOCALAPPDATA, XDG_DATA_HOME, HOME, TMPDIR and /tmp with a folder added. A relative or empty
// value is passed over, so "saves" with "/la" resolves below /la.
TEST_F(StorageRoot, RulesInOrder) {
    std::string long_root = "/" + std::string(600, 'r');
    // 501 characters pass as an override, but adding /autosave.json makes 515 and the file path is
    // too long. As LOCALAPPDATA the added 26 characters of folders make 527, so the root itself is
    // refused.
    std::string mid_root = "/" + std::string(500, 'm');
    struct {
        const char* storage_root;
        const char* local;
        const char* xdg;
        const char* home;
        const char* tmp;
        const char* override_root;
        std::string root;    // expected root, or "" for a failure
        std::string reason;  // expected reason on failure
    } cases[] = {
        {"/games", "/la", "/xdg", "/home/u", "/t", nullptr, "/games", ""},
        {"saves", "/la", "/xdg", "/home/u", "/t", nullptr, "/la/orvane/corvessa-app/saves", ""},
        {"", "la", "/xdg", "/home/u", "/t", nullptr, "/xdg/orvane/corvessa-app/saves", ""},
        {nullptr, nullptr, "xdg", "/home/u", "/t", nullptr, "/home/u/.local/share/orvane/corvessa-app/saves", ""},
        {nullptr, nullptr, nullptr, "home", "/t", nullptr, "/t/orvane/corvessa-app/saves", ""},
        {nullptr, nullptr, nullptr, nullptr, "t", nullptr, "/tmp/orvane/corvessa-app/saves", ""},
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "/tmp/orvane/corvessa-app/saves", ""},
        {"/games", "/la", nullptr, nullptr, nullptr, "/over", "/over", ""},
        {long_root.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, "", "native storage root is too long"},
        {nullptr, mid_root.c_str(), nullptr, nullptr, nullptr, nullptr, "", "native storage root is too long"},
        {nullptr, nullptr, nullptr, nullptr, long_root.c_str(), nullptr, "", "failed to resolve native storage root"},
        {nullptr, nullptr, nullptr, nullptr, nullptr, mid_root.c_str(), "", "resolved storage path is too long"},
    };
    int index = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(index++);
        const char* values[5] = {c.storage_root, c.local, c.xdg, c.home, c.tmp};
        for (int i = 0; i < 5; i++) {
            if (values[i]) {
                setenv(names[i], values[i], 1);
            } else {
                // Clears what an earlier case may have set, so each case sees just its own values.
                unsetenv(names[i]);
            }
        }
        // A null override removes the one from the case before.
        ASSERT_TRUE(game_storage_native_set_root(c.override_root));
        game_storage_paths_t paths;
        char err[GAME_STORAGE_REASON_CAP] = "";
        bool ok = game_storage_native_paths("autosave", &paths, err, sizeof(err));
        // An empty expected root marks a case that must fail.
        EXPECT_EQ(ok, !c.root.empty());
        if (ok) {
            EXPECT_EQ(std::string(paths.root), c.root);
            EXPECT_EQ(std::string(paths.primary), c.root + "/autosave.json");
            EXPECT_EQ(std::string(paths.primary_tmp), c.root + "/autosave.json.tmp");
            EXPECT_EQ(std::string(paths.backup), c.root + "/autosave.bak");
            EXPECT_EQ(std::string(paths.backup_tmp), c.root + "/autosave.bak.tmp");
            EXPECT_EQ(std::string(paths.quarantine), c.root + "/autosave.corrupt");
        } else {
            EXPECT_EQ(std::string(err), c.reason);
        }
    }
}

TEST_F(StorageRoot, OverrideRules) {
    setenv("GAME_STORAGE_ROOT", "/env", 1);
    game_storage_paths_t paths;
    EXPECT_TRUE(game_storage_native_set_root("/a"));
    EXPECT_FALSE(game_storage_native_set_root("relative"));
    // 512 characters are one too many; the 511 tried further down are accepted.
    EXPECT_FALSE(game_storage_native_set_root(("/" + std::string(511, 'x')).c_str()));
    ASSERT_TRUE(game_storage_native_paths("autosave", &paths, nullptr, 0));
    EXPECT_STREQ(paths.root, "/a");  // a refused path keeps the previous override
    EXPECT_TRUE(game_storage_native_set_root(("/" + std::string(510, 'x')).c_str()));
    // An empty path takes the override away, so GAME_STORAGE_ROOT counts again below.
    EXPECT_TRUE(game_storage_native_set_root(""));
    ASSERT_TRUE(game_storage_native_paths("autosave", &paths, nullptr, 0));
    EXPECT_STREQ(paths.root, "/env");
}

TEST_F(Storage, WriteCreatesFoldersLevelByLevel) {
    std::string deep = root + "/one/two/three";
    ASSERT_TRUE(game_storage_native_set_root(deep.c_str()));
    game_storage_native_set_io(&k_fake_io);
    write_ok("deep");
    EXPECT_EQ(get_file(deep + "/autosave.json"), "deep");
    // At least one call for each of the folders one, two and three.
    EXPECT_GE(g_fake.op_calls[OP_MAKE_DIR], 3);
    // Each new folder's parent was synced, and the folder of the file after the rename.
    EXPECT_GE(g_fake.op_calls[OP_SYNC_DIR], 4);

    // An existing folder counts as made whatever error mkdir gives for it.
    fake_reset();
    g_fake.err = EACCES;
    // With mkdir refused on each call, the write can succeed only because the folders are already
    // there.
    g_fake.always_op = OP_MAKE_DIR;
    write_ok("again");
    EXPECT_EQ(get_file(deep + "/autosave.json"), "again");
    game_storage_native_set_io(nullptr);

    // A file where a folder should be stops the write with the folder's name.
    ASSERT_TRUE(game_storage_native_set_root((root + "/blocked/sub").c_str()));
    put_file(root + "/blocked", "x");
    char err[GAME_STORAGE_REASON_CAP] = "";
    EXPECT_FALSE(game_storage_write("autosave", "t", false, err, sizeof(err)));
    // The folder named is the one the file was to go into, although the entry in the way is its
    // parent.
    EXPECT_EQ(std::string(err), "failed to create storage directory: " + root + "/blocked/sub");
    EXPECT_EQ(get_file(root + "/blocked"), "x");
}

// ---- backup and copies ----

TEST_F(Storage, BackupAndCopies) {
    char err[GAME_STORAGE_REASON_CAP] = "";
    // Without a primary there is nothing to copy, and that counts as success and creates no
    // backup.
    EXPECT_TRUE(game_storage_backup("autosave", err, sizeof(err)));
    EXPECT_FALSE(entry_exists(at("autosave.bak")));
    fs::create_directory(at("autosave.json"));
    EXPECT_TRUE(game_storage_backup("autosave", err, sizeof(err)));  // a folder is no primary
    EXPECT_FALSE(entry_exists(at("autosave.bak")));
    fs::remove(at("autosave.json"));

    write_ok("first");
    ASSERT_TRUE(game_storage_backup("autosave", err, sizeof(err))) << err;
    EXPECT_EQ(read_backup(), "first");
    // The length 9 is given because the constructor would otherwise stop at the NUL and store a
    // good text.
    put_file(at("autosave.json"), std::string("bad\0bytes", 9));
    EXPECT_FALSE(game_storage_backup("autosave", err, sizeof(err)));
    EXPECT_STREQ(err, "stored document contains an embedded NUL");
    // The primary is checked before the backup is replaced, so a damaged primary cannot push out
    // the last good copy.
    EXPECT_EQ(read_backup(), "first");

    // The index is the copy kind, and the file name is the slot followed by this suffix.
    const char* suffixes[4] = {".premigration", ".premigration-kept", ".premigration-latest", ".premigration-hold"};
    for (int32_t kind = 0; kind < 4; kind++) {
        SCOPED_TRACE(kind);
        std::string text = "copy " + std::to_string(kind);
        EXPECT_FALSE(game_storage_copy_exists("autosave", kind));
        ASSERT_TRUE(game_storage_write_copy("autosave", kind, text.c_str(), err, sizeof(err))) << err;
        EXPECT_TRUE(game_storage_copy_exists("autosave", kind));
        EXPECT_EQ(get_file(at(std::string("autosave") + suffixes[kind])), text);
        char* read = nullptr;
        ASSERT_TRUE(game_storage_read_copy("autosave", kind, &read, err, sizeof(err)));
        EXPECT_EQ(std::string(read), text);
        free(read);
    }
    // Out-of-range kinds mean kind 0.
    char* read = nullptr;
    ASSERT_TRUE(game_storage_read_copy("autosave", 9, &read, err, sizeof(err)));
    EXPECT_STREQ(read, "copy 0");
    free(read);
    // -1 is also out of range and means kind 0, so copy 0 goes and copy 1 stays.
    EXPECT_TRUE(game_storage_remove_copy("autosave", -1, err, sizeof(err)));
    EXPECT_FALSE(game_storage_copy_exists("autosave", 0));
    EXPECT_TRUE(game_storage_copy_exists("autosave", 1));
    EXPECT_TRUE(game_storage_remove_copy("autosave", 0, err, sizeof(err)));  // already absent

    // Something that cannot be unlinked: a folder under the copy's name.
    fs::create_directories(at("autosave.premigration/inner"));
    EXPECT_TRUE(game_storage_copy_exists("autosave", 0));
    EXPECT_FALSE(game_storage_remove_copy("autosave", 0, err, sizeof(err)));
    // Error 21 is EISDIR, which Linux gives when unlink meets a folder. The content must survive
    // the refusal.
    EXPECT_STREQ(err, "failed to remove pre-migration copy (errno 21)");
    EXPECT_TRUE(entry_exists(at("autosave.premigration/inner")));
    EXPECT_TRUE(entries_ending(root, ".tmp").empty());
}

// ---- quarantine ----


TEST_F(Storage, QuarantineMovesThePrimaryAside) {
    char err[GAME_STORAGE_REASON_CAP] = "";
    // Unlike a backup, setting aside a primary that does not exist is a failure.
    EXPECT_FALSE(game_storage_quarantine("autosave", err, sizeof(err)));
    EXPECT_STREQ(err, "no primary to quarantine");
    // Any entry under the primary's name goes aside whole, a folder too.
    fs::create_directories(at("autosave.json/inside"));
    EXPECT_TRUE(game_storage_quarantine("autosave", err, sizeof(err))) << err;
    EXPECT_TRUE(entry_exists(at("autosave.corrupt/inside")));
    fs::remove_all(at("autosave.corrupt"));

    // An empty primary is deleted, not kept.
    put_file(at("autosave.json"), "");
    EXPECT_TRUE(game_storage_quarantine("autosave", err, sizeof(err)));
    EXPECT_FALSE(entry_exists(at("autosave.json")));
    EXPECT_TRUE(entries_ending(root, ".corrupt").empty());

    // The first free name in order.
    put_file(at("autosave.corrupt"), "q0");
    put_file(at("autosave.corrupt-1"), "q1");
    put_file(at("autosave.json"), "broken");
    ASSERT_TRUE(game_storage_quarantine("autosave", err, sizeof(err))) << err;
    EXPECT_FALSE(entry_exists(at("autosave.json")));
    // The plain name and number 1 are taken, so the file goes to number 2.
    EXPECT_EQ(get_file(at("autosave.corrupt-2")), "broken");
    EXPECT_EQ(get_file(at("autosave.corrupt")), "q0");

    // The same bytes are kept once: the primary goes, no new name is taken.
    put_file(at("autosave.json"), "q1");
    // The text q1 is already kept under number 1, so the primary can be dropped without losing
    // anything.
    ASSERT_TRUE(game_storage_quarantine("autosave", err, sizeof(err))) << err;
    EXPECT_FALSE(entry_exists(at("autosave.json")));
    EXPECT_FALSE(entry_exists(at("autosave.corrupt-3")));

    // The next file takes the number above the highest in use, free names below it or not.
    fs::remove(at("autosave.corrupt-1"));
    put_file(at("autosave.json"), "after a gap");
    ASSERT_TRUE(game_storage_quarantine("autosave", err, sizeof(err))) << err;
    // The numbers tell the order in which files were set aside. Filling the gap at 1 would make
    // this newest file look like one of the oldest.
    EXPECT_EQ(get_file(at("autosave.corrupt-3")), "after a gap");
}

// With 64 entries kept, the one set aside first gives way (by its number, never by its time,
// which a rename keeps from when the file was written), once the new file is in place. Folders
// and what the keeper keeps (a later build's save) never give way.
static bool keep_marked(const char* text) { return text && strstr(text, "keep me"); }

TEST_F(Storage, QuarantineGivesWayInTheOrderSetAside) {
    char err[GAME_STORAGE_REASON_CAP] = "";
    struct {
        const char* name;
        int folders;           // the first this many entries are folders
        int kept;              // the next this many hold what the keeper keeps
        bool newest_time_first;  // the base name carries the newest time, the last name the oldest
        const char* gives_way;  // "" when nothing may give way
    } cases[] = {
        {"times say the opposite", 0, 0, true, "autosave.corrupt"},
        {"the first ones are folders", 10, 0, false, "autosave.corrupt-10"},
        {"the first ones are a later build's saves", 0, 3, true, "autosave.corrupt-3"},
        {"every entry a folder", 64, 0, false, ""},
        {"every file kept", 0, 64, false, ""},
    };
    // The keeper stays installed until it is replaced, and the fixture does not clear it, so the
    // end of this test has to.
    game_storage_set_quarantine_keeper(keep_marked);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_root();
        g_warnings.clear();
        // Fills 64 names: the plain one and the numbers 1 to 63.
        for (int i = 0; i < 64; i++) {
            std::string name = at(i ? "autosave.corrupt-" + std::to_string(i) : "autosave.corrupt");
            if (i < c.folders) {
                fs::create_directory(name);
                continue;
            }
            // The index makes the texts differ, so the rule that equal bytes are kept once does
            // not come into play.
            put_file(name, (i < c.folders + c.kept ? "keep me " : "q") + std::to_string(i));
            // With the newest first, the plain name gets time 5000 and number 63 gets 4937. The
            // plain name must still give way, which shows that times are not consulted.
            set_mtime(name, c.newest_time_first ? 5000 - i : 1000 + i);
        }
        put_file(at("autosave.json"), "stuck");
        set_mtime(at("autosave.json"), 10);  // written long ago, set aside now
        bool moved = game_storage_quarantine("autosave", err, sizeof(err));
        // A case with no name to give way must fail, and the others must succeed.
        EXPECT_EQ(moved, c.gives_way[0] != 0) << err;
        if (!moved) {
            EXPECT_STREQ(err, "no quarantine name for this slot can be reused");
            EXPECT_EQ(get_file(at("autosave.json")), "stuck");
            // A refused move must not leave an entry under the next number either.
            EXPECT_EQ(entries_ending(root, "autosave.corrupt-64").size(), 0u);
            continue;
        }
        EXPECT_FALSE(entry_exists(at("autosave.json")));
        // The new file takes the number after the highest one, 64, and not the name that is freed.
        EXPECT_EQ(get_file(at("autosave.corrupt-64")), "stuck");
        EXPECT_FALSE(entry_exists(at(c.gives_way)));
        ASSERT_EQ(g_warnings.size(), 1u);
        EXPECT_EQ(g_warnings[0],
                  "game_storage: every quarantine name is taken; the one set aside first, '" + at(c.gives_way) + "', gives way");
        // Everything else is still there.
        int left = 0;
        for (int i = 0; i <= 64; i++) left += entry_exists(at(i ? "autosave.corrupt-" + std::to_string(i) : "autosave.corrupt"));
        // Of the 65 names now possible one has given way, so 64 entries remain.
        EXPECT_EQ(left, 64);
    }
    // Three incidents in a row, each primary written long ago: each is kept, and the three set
    // aside first give way.
    fresh_root();
    for (int i = 0; i < 64; i++) put_file(at(i ? "autosave.corrupt-" + std::to_string(i) : "autosave.corrupt"), "q" + std::to_string(i));
    for (int incident = 0; incident < 3; incident++) {
        put_file(at("autosave.json"), "incident " + std::to_string(incident));
        set_mtime(at("autosave.json"), 10);
        // The three rounds take the numbers 64, 65 and 66, while the plain name and the numbers 1
        // and 2 give way in turn.
        ASSERT_TRUE(game_storage_quarantine("autosave", err, sizeof(err))) << err;
    }
    for (int incident = 0; incident < 3; incident++)
        EXPECT_EQ(get_file(at("autosave.corrupt-" + std::to_string(64 + incident))), "incident " + std::to_string(incident));
    EXPECT_FALSE(entry_exists(at("autosave.corrupt")));
    EXPECT_FALSE(entry_exists(at("autosave.corrupt-2")));
    // Number 3 is the oldest one left, which shows that no more than three have gone.
    EXPECT_EQ(get_file(at("autosave.corrupt-3")), "q3");
    // Puts the keeper back to none for the tests that follow.
    game_storage_set_quarantine_keeper(nullptr);
}

TEST_F(Storage, BackupQuarantineAndStaleTemporaries) {
    char err[GAME_STORAGE_REASON_CAP] = "";
    EXPECT_TRUE(game_storage_quarantine_backup("autosave", err, sizeof(err)));  // no backup: nothing to do
    put_file(at("autosave.corrupt"), "earlier");
    put_file(at("autosave.bak"), "old backup");
    ASSERT_TRUE(game_storage_quarantine_backup("autosave", err, sizeof(err))) << err;
    EXPECT_FALSE(entry_exists(at("autosave.bak")));
    // A backup shares its quarantine names with the primary, so with the plain name taken it goes
    // to number 1.
    EXPECT_EQ(get_file(at("autosave.corrupt-1")), "old backup");
    EXPECT_EQ(get_file(at("autosave.corrupt")), "earlier");

    // Temporaries of killed saves go; everything else stays.
    const char* stale[] = {"autosave.json.tmp", "autosave.bak.tmp", "autosave.premigration.tmp",
                           "autosave.premigration-hold.tmp", "autosave.corrupt-2.tmp"};
    for (const char* name : stale) put_file(at(name), "partial");
    put_file(at("autosave.json"), "kept");
    game_storage_remove_temporaries("autosave", false);
    // Covers temporaries of the primary, the backup, two kinds of copy and a quarantine file, so
    // cleaning has to know more than the primary's name.
    EXPECT_TRUE(entries_ending(root, ".tmp").empty());
    EXPECT_EQ(get_file(at("autosave.json")), "kept");
    EXPECT_EQ(get_file(at("autosave.corrupt-1")), "old backup");
}

// ---- replace retries ----

TEST_F(Storage, ReplaceRetriesOnlySharingErrors) {
    write_ok("old");
    game_storage_native_set_io(&k_fake_io);
    struct {
        int err;
        int fails;
        bool retry;
        bool read_only_target;
        int attempts;
        bool ok;
    } cases[] = {
        {EACCES, INT_MAX, false, false, 1, false}, {EACCES, INT_MAX, true, false, 8, false},
        {EBUSY, 2, true, false, 3, true},          {ETXTBSY, 1, true, false, 2, true},
        {EACCES, INT_MAX, true, true, 1, false},   {EIO, INT_MAX, true, false, 1, false},
    };
    // Retries need three things: the caller allows them, the error may pass by itself, and the
    // target is writable. EACCES that stays is tried 8 times, but once without retry or with a
    // read-only target. EBUSY twice succeeds on the third attempt, and EIO is not tried again.
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.err) + " x" + std::to_string(c.fails));
        fake_reset();
        g_fake.err = c.err;
        g_fake.always_op = OP_RENAME;
        // The fake refuses this many renames and lets the next one through.
        g_fake.always_left = c.fails;
        // Set in both directions, because an earlier case may have left the file read-only.
        chmod(at("autosave.json").c_str(), c.read_only_target ? 0444 : 0644);
        char err[GAME_STORAGE_REASON_CAP] = "";
        EXPECT_EQ(game_storage_write("autosave", "new", c.retry, err, sizeof(err)), c.ok);
        EXPECT_EQ(g_fake.op_calls[OP_RENAME], c.attempts);
        if (!c.ok) {
            EXPECT_EQ(std::string(err), "failed to replace storage file (errno " + std::to_string(c.err) + ")");
            EXPECT_EQ(get_file(at("autosave.json")), "old");
        } else {
            EXPECT_EQ(get_file(at("autosave.json")), "new");
            // Restores the old text, since the next case may expect to find it after a failure.
            put_file(at("autosave.json"), "old");
        }
        EXPECT_TRUE(entries_ending(root, ".tmp").empty());
    }
}

// ---- (1) every file operation fails in turn ----

// One operation under test: a setup that leaves the last good state on disk,
// the action, and the check of what must hold after the action.
struct fault_case_t {
    const char* name;
    std::function<void(Storage*)> setup;
    std::function<bool()> action;
    std::function<void(Storage*, bool ok)> check;
    // False for actions that may return true although a call failed. For those only the state on
    // disk is judged.
    bool reports_failure = true;
};

TEST_F(Storage, EveryFailedOperationKeepsTheLastGoodText) {
    // The two good texts differ in length and content, so a mixed or cut file equals neither.
    const std::string good = big_text(20000, 1);
    const std::string next = big_text(30000, 2);
    // The NUL near the front makes a read refuse this text. The length 4 keeps that NUL in the
    // string.
    const std::string hostile = std::string("bad\0", 4) + big_text(9000, 3);
    auto quiet_write = [](const char* slot, const std::string& t) {
        return game_storage_write(slot, t.c_str(), false, nullptr, 0);
    };
    std::vector<fault_case_t> cases = {
        {"first write into new folders",
         [&](Storage* s) { ASSERT_TRUE(game_storage_native_set_root((s->root + "/new/saves").c_str())); },
         [&] { return quiet_write("autosave", good); },
         [&](Storage* s, bool ok) {
             slot_read_t r = read_slot();
             if (ok) {
                 EXPECT_EQ(r.text, good);
             } else {
                 // A failed first write may leave no file at all, or the whole text if the failure
                 // came after the rename. Part of a text is not accepted.
                 EXPECT_TRUE(r.status == GAME_STORAGE_READ_MISSING || r.text == good);
             }
             (void)s;
         }},
        {"write of the primary",
         [&](Storage*) {
             // Puts the good text in both the primary and the backup, so the check can see whether
             // the write disturbs either.
             ASSERT_TRUE(quiet_write("autosave", good));
             ASSERT_TRUE(game_storage_backup("autosave", nullptr, 0));
         },
         [&] { return quiet_write("autosave", next); },
         [&](Storage*, bool ok) {
             slot_read_t r = read_slot();
             ASSERT_TRUE(r.ok) << r.reason;
             // Only a failed folder sync comes after the rename; every other failure keeps the old text.
             if (ok || g_fake.fired_op == OP_SYNC_DIR) {
                 // After a success the text has to be the new one. Without success this line
                 // compares the text with itself, and the next line decides.
                 EXPECT_EQ(r.text, ok ? next : r.text);
                 EXPECT_TRUE(r.text == next || r.text == good);
             } else {
                 EXPECT_EQ(r.text, good);
             }
             // Writing the primary must not touch the backup, whichever call fails.
             EXPECT_EQ(read_backup(), good);
         }},
        {"backup refresh",
         [&](Storage*) {
             ASSERT_TRUE(quiet_write("autosave", good));
             ASSERT_TRUE(game_storage_backup("autosave", nullptr, 0));
             // The backup still holds the older text here, so a refresh that worked can be told
             // from one that was skipped.
             ASSERT_TRUE(quiet_write("autosave", next));
         },
         [&] { return game_storage_backup("autosave", nullptr, 0); },
         [&](Storage*, bool ok) {
             // A primary that cannot be opened counts as no primary: nothing to copy.
             std::string backup = read_backup();
             // Call 0 is the open of the primary. If that one fails, the backup returns true
             // without having copied, so ok alone does not promise the new text.
             bool skipped = g_fake.fired_op == OP_OPEN && g_fake.fail_at == 0;
             EXPECT_TRUE(ok && !skipped ? backup == next : (backup == good || backup == next));
             EXPECT_TRUE(read_slot().text == next);
         },
         false},
        {"pre-migration copy",
         [&](Storage*) { ASSERT_TRUE(game_storage_write_copy("autosave", 1, good.c_str(), nullptr, 0)); },
         [&] { return game_storage_write_copy("autosave", 1, next.c_str(), nullptr, 0); },
         [&](Storage*, bool ok) {
             char* text = nullptr;
             ASSERT_TRUE(game_storage_read_copy("autosave", 1, &text, nullptr, 0));
             std::string copy = text;
             free(text);
             // A replaced copy holds the old or the new text in full, and after a success it must
             // be the new one.
             EXPECT_TRUE(ok ? copy == next : (copy == good || copy == next));
         }},
        {"quarantine move",
         [&](Storage* s) {
             // Takes the plain quarantine name, so the move has to go to number 1 and must leave
             // this file alone.
             put_file(s->at("autosave.corrupt"), "older");
             ASSERT_TRUE(quiet_write("autosave", good));
         },
         [&] { return game_storage_quarantine("autosave", nullptr, 0); },
         [&](Storage* s, bool ok) {
             // The text is in exactly one place: still the primary, or moved aside.
             bool in_primary = get_file(s->at("autosave.json")) == good;
             bool moved = get_file(s->at("autosave.corrupt-1")) == good;
             // For two bools, not equal means that exactly one is true: the text is neither lost
             // nor doubled. A missing file reads as empty and cannot match.
             EXPECT_NE(in_primary, moved);
             if (ok) {
                 EXPECT_TRUE(moved);
             }
             EXPECT_EQ(get_file(s->at("autosave.corrupt")), "older");
         },
         false},
        {"read that moves the primary aside",
         [&](Storage* s) {
             put_file(s->at("autosave.json"), hostile);
             // Takes the plain name and the numbers 1 to 4, so the primary has to go to number 5.
             for (int i = 0; i < 5; i++) {
                 std::string name = s->at(i ? "autosave.corrupt-" + std::to_string(i) : "autosave.corrupt");
                 put_file(name, "older " + std::to_string(i));
             }
         },
         [&] {
             int32_t status = -1;
             char* text = nullptr;
             bool ok = game_storage_read("autosave", &text, &status, nullptr, 0);
             free(text);
             // This status means that the primary was moved aside. Another failure, such as a
             // passing I/O error, leaves it in place and gives false here.
             return !ok && status == GAME_STORAGE_READ_FAILED;  // true: moved aside
         },
         [&](Storage* s, bool moved) {
             // The text is in exactly one place, and no earlier quarantine file changed.
             bool in_primary = get_file(s->at("autosave.json")) == hostile;
             EXPECT_NE(in_primary, get_file(s->at("autosave.corrupt-5")) == hostile);
             // The reported outcome has to agree with where the file really is.
             EXPECT_EQ(moved, !in_primary);
             for (int i = 0; i < 5; i++) {
                 std::string name = s->at(i ? "autosave.corrupt-" + std::to_string(i) : "autosave.corrupt");
                 EXPECT_EQ(get_file(name), "older " + std::to_string(i));
             }
         },
         false},
    };

    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A clean run counts the seam calls the action makes.
        fresh_root();
        // The first case moves the root to a subfolder, so it is put back before each setup.
        game_storage_native_set_root(root.c_str());
        game_storage_native_set_io(nullptr);
        c.setup(this);
        // Installed after the setup and followed by a reset, so that call 0 is the first call of
        // the action itself.
        game_storage_native_set_io(&k_fake_io);
        fake_reset();
        ASSERT_TRUE(c.action());
        // The number of calls in a run without failures. The loop below repeats the case that many
        // times and fails a different call in each.
        int64_t total = g_fake.calls;
        ASSERT_GT(total, 0);
        c.check(this, true);
        std::set<int> fired;
        for (int64_t i = 0; i < total; i++) {
            SCOPED_TRACE("failing seam call " + std::to_string(i));
            fresh_root();
            game_storage_native_set_root(root.c_str());
            game_storage_native_set_io(nullptr);
            // Builds the starting state again on the real I/O, because the run before may have
            // changed any of the files.
            c.setup(this);
            game_storage_native_set_io(&k_fake_io);
            fake_reset();
            g_fake.fail_at = i;
            bool ok = c.action();
            // Back to the real I/O before the checks, so their own reads cannot be failed or
            // counted.
            game_storage_native_set_io(nullptr);
            // Remembers which kinds of call were really refused. The value stays -1 when the run
            // made no call with this index.
            if (g_fake.fired_op >= 0) fired.insert(g_fake.fired_op);
            SCOPED_TRACE(g_fake.fired_op >= 0 ? k_op_names[g_fake.fired_op] : "none");
            // Writes report every failed step; reads, backups and moves are judged by what is on disk.
            // (A refused mkdir of a folder that exists is no failure, nor is a folder sync after the
            // rename: the target was replaced, which the check sees.)
            bool after_rename = g_fake.fired_op == OP_SYNC_DIR && g_fake.op_calls[OP_RENAME] > 0;
            // A write must report the refused call, with the two exceptions named above. Whether
            // it reports or not, the check that follows looks at the disk.
            if (c.reports_failure && g_fake.fired_op >= 0 && g_fake.fired_op != OP_MAKE_DIR && !after_rename) {
                EXPECT_FALSE(ok);
            }
            c.check(this, ok);
            // A failed run must clean up after itself too, so no temporary file may remain.
            EXPECT_TRUE(entries_ending(root, ".tmp").empty());
        }
        // Every kind of call a write makes was failed at least once.
        if (std::string(c.name) == "write of the primary") {
            // Guards the test itself: if a write stopped going through one of these calls, the
            // loop above would quietly cover less. The make_dir entry also shows that a write
            // calls it when the folder already exists.
            for (int op : {OP_OPEN, OP_WRITE, OP_FLUSH, OP_SYNC, OP_CLOSE, OP_RENAME, OP_SYNC_DIR, OP_MAKE_DIR})
                EXPECT_TRUE(fired.count(op)) << k_op_names[op];
        }
        if (std::string(c.name) == "read that moves the primary aside") {
            // A read that sets a file aside goes through these four kinds as well, since it moves
            // the file and syncs the folder.
            for (int op : {OP_OPEN, OP_READ, OP_RENAME, OP_SYNC_DIR})
                EXPECT_TRUE(fired.count(op)) << k_op_names[op];
        }
    }
}

TEST_F(Storage, FailureReasonsNameTheStep) {
    write_ok("good");
    game_storage_native_set_io(&k_fake_io);
    struct {
        fake_op_t op;
        const char* reason;
    } cases[] = {
        {OP_OPEN, "failed to open storage temp file for write (errno 5)"},
        {OP_WRITE, "failed to write storage temp file (errno 5)"},
        {OP_FLUSH, "failed to write storage temp file (errno 5)"},
        {OP_SYNC, "failed to write storage temp file (errno 5)"},
        {OP_CLOSE, "failed to write storage temp file (errno 5)"},
        {OP_RENAME, "failed to replace storage file (errno 5)"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(k_op_names[c.op]);
        fake_reset();
        // Refuses every call of this kind and not just the first, so a second try could not hide
        // the failure.
        g_fake.always_op = c.op;
        char err[GAME_STORAGE_REASON_CAP] = "";
        // Retry is allowed here, yet error 5 is EIO, which is not one of the errors worth waiting
        // for. From write to close the steps share one reason; opening and replacing have their
        // own.
        EXPECT_FALSE(game_storage_write("autosave", "new", true, err, sizeof(err)));
        EXPECT_STREQ(err, c.reason);
        EXPECT_EQ(get_file(at("autosave.json")), "good");
        EXPECT_FALSE(entry_exists(at("autosave.json.tmp")));
    }
}

// ---- (2) a writer killed at random moments ----

TEST_F(Storage, KilledWriterLeavesOldOrNewText) {
    // The texts have different sizes, 48 and 64 KiB, so a mixture or a cut version of either is
    // recognised.
    const std::string a = big_text(48 * 1024, 4);
    const std::string b = big_text(64 * 1024, 5);
    write_ok(a);
    // A fixed seed gives the same delays on each run, although the point a writer has reached
    // still depends on the machine.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delay_us(0, 4000);
    int saw_b = 0;
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE(round);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child writes b first and then alternates. The loop has no end, so the child
            // cannot return into the test framework; only the kill stops it.
            for (int i = 0;; i++) game_storage_write("autosave", (i & 1 ? a : b).c_str(), false, nullptr, 0);
        }
        // Between 0 and 4 milliseconds, so the kill may land before the first write, in the middle
        // of one or between two.
        usleep((useconds_t)delay_us(rng));
        kill(pid, SIGKILL);
        int wstatus = 0;
        // Waits until the child is really gone, so nothing is still writing while the slot is
        // read.
        ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
        slot_read_t r = read_slot();
        // A good text was there before the first round, so a read that finds nothing is a failure
        // too.
        ASSERT_TRUE(r.ok) << r.reason;
        ASSERT_TRUE(r.text == a || r.text == b) << "torn text of " << r.text.size() << " bytes";
        saw_b += r.text == b;
    }
    // Recorded and not checked, because the number of rounds that got as far as b depends on
    // timing.
    RecordProperty("rounds_with_new_text", saw_b);
}

// ---- (3) hostile primary files ----

TEST_F(Storage, HostilePrimaryFiles) {
    // The largest allowed text reads back, and one byte more is refused. Broken JSON and invalid
    // UTF-8 also read back unchanged: this layer looks at the size and at NUL bytes, not at the
    // meaning of the text.
    const std::string max = big_text(GAME_STORAGE_MAX_TEXT, 6);
    struct {
        const char* name;
        std::string bytes;  // ignored for the folder and FIFO cases
        int kind;           // 0 file, 1 folder, 2 FIFO
        int unreadable;     // how many reads of the primary the seam refuses
        bool stuck;         // no quarantine name is free
        int32_t status;
        const char* reason;
    } cases[] = {
        {"truncated document", "{\"save_version\":1,\"features\":{\"game\":{\"v\":", 0, 0, false, 0, ""},
        {"invalid UTF-8", "{\"name\":\"\xff\xfe\xc0\x80\"}", 0, 0, false, 0, ""},
        {"empty file", "", 0, 0, false, 0, ""},
        {"exactly 1 MiB", max, 0, 0, false, 0, ""},
        {"NUL inside", std::string("{\"a\":\0}", 7), 0, 0, false, 2, "stored document contains an embedded NUL"},
        {"1 MiB + 1 byte", max + "z", 0, 0, false, 2, "storage file is too large"},
        {"folder in place of the primary", "", 1, 0, false, 4, "failed to open storage file for read"},
        {"FIFO in place of the primary", "", 2, 0, false, 4, "failed to open storage file for read"},
        // A file that cannot be opened for a passing reason says nothing about its bytes: it
        // stays, untouched and unlogged.
        {"unreadable", "{\"secret\":1}", 0, INT_MAX, false, 5, "failed to open storage file for read (errno 5)"},
        {"unreadable once", "{\"secret\":2}", 0, 1, false, 5, "failed to open storage file for read (errno 5)"},
        {"unreadable, no quarantine name", "{\"secret\":3}", 0, INT_MAX, true, 5,
         "failed to open storage file for read (errno 5)"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_root();
        g_warnings.clear();
        std::string primary = at("autosave.json");
        if (c.kind == 1) {
            fs::create_directories(primary + "/inside");
        } else if (c.kind == 2) {
            // Opening a FIFO for reading normally waits for a writer, and there is none here, so
            // the read has to refuse it without waiting.
            ASSERT_EQ(mkfifo(primary.c_str(), 0644), 0);
        } else {
            put_file(primary, c.bytes);
        }
        game_storage_native_set_io(&k_fake_io);
        fake_reset();
        g_fake.err = EIO;
        if (c.unreadable) {
            g_fake.always_op = OP_OPEN;
            // Limits the failures to opens of the primary for reading, so the storage can still
            // open other files.
            g_fake.always_path = primary;
            g_fake.always_mode = "rb";
            // With 1 a second open would succeed, yet the expected result is still an I/O error:
            // the read gives up at the first refusal.
            g_fake.always_left = c.unreadable;
        }
        // Every quarantine name taken: the primary cannot go anywhere.
        for (int i = 0; c.stuck && i < 64; i++) fs::create_directory(at(i ? "autosave.corrupt-" + std::to_string(i) : "autosave.corrupt"));
        slot_read_t r = read_slot();
        game_storage_native_set_io(nullptr);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.ok, c.status == 0);
        if (c.status == 0) {
            // A text that is accepted comes back byte for byte, and the file stays where it is.
            EXPECT_EQ(r.text, c.bytes);
            EXPECT_TRUE(g_warnings.empty());
            EXPECT_EQ(get_file(primary), c.bytes);
            continue;
        }
        EXPECT_EQ(r.reason, c.reason);
        // The bytes were never seen, so nothing can be said against them: the primary stays and no
        // warning is logged.
        if (c.status == GAME_STORAGE_READ_IO_ERROR) {
            EXPECT_TRUE(g_warnings.empty());
            EXPECT_EQ(get_file(primary), c.bytes);
            // In the stuck case the setup itself made a folder with this name, so its presence
            // proves nothing.
            if (!c.stuck) {
                EXPECT_FALSE(entry_exists(at("autosave.corrupt")));
            }
            continue;
        }
        // Setting a file aside logs one warning, which carries the reason and says where the entry
        // went.
        ASSERT_EQ(g_warnings.size(), 1u);
        std::string tail = c.status == 3 ? "primary preserved, quarantine unavailable" : "moved to quarantine";
        EXPECT_EQ(g_warnings[0], "game_storage: read slot 'autosave' failed (" + std::string(c.reason) + "); " + tail);
        // The entry is moved aside whole, or stays where it was.
        std::string kept = c.status == 3 ? primary : at("autosave.corrupt");
        EXPECT_EQ(entry_exists(primary), c.status == 3);
        if (c.kind == 1) {
            // A folder has to arrive with its contents, which shows that it was moved as a whole.
            EXPECT_TRUE(entry_exists(kept + "/inside"));
        } else if (c.kind == 0) {
            // A FIFO is left out of the comparison, because opening it would wait for a writer.
            EXPECT_EQ(get_file(kept), c.bytes);
        }
        EXPECT_TRUE(entries_ending(root, ".tmp").empty());
    }
}

// Without the rule that equal bytes are kept once, a game that writes the same bad file again and
// again would use up the quarantine names.
TEST_F(Storage, RepeatedBadReadsKeepEachTextOnce) {
    for (int i = 0; i < 3; i++) {
        put_file(at("autosave.json"), std::string("x\0y", 3));
        EXPECT_EQ(read_slot().status, GAME_STORAGE_READ_FAILED);
    }
    put_file(at("autosave.json"), std::string("z\0", 2));
    EXPECT_EQ(read_slot().status, GAME_STORAGE_READ_FAILED);
    // The first read moves the text here. The second and third find the same bytes kept already
    // and just remove the primary.
    EXPECT_EQ(get_file(at("autosave.corrupt")), std::string("x\0y", 3));
    EXPECT_EQ(get_file(at("autosave.corrupt-1")), std::string("z\0", 2));
    EXPECT_FALSE(entry_exists(at("autosave.corrupt-2")));
    EXPECT_FALSE(entry_exists(at("autosave.json")));
}

TEST_F(Storage, HugeSparsePrimaryIsMovedNotCopied) {
    std::string primary = at("autosave.json");
    int fd = open(primary.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Extending a file this way leaves a hole, so the size is 1 TiB while hardly any disk space is
    // used.
    ASSERT_EQ(ftruncate(fd, (off_t)1 << 40), 0);  // a terabyte of holes
    close(fd);
    // The size alone has to be enough to refuse the file; reading it into memory first would be
    // hopeless.
    EXPECT_EQ(read_slot().status, GAME_STORAGE_READ_FAILED);
    struct stat st;
    ASSERT_EQ(stat(at("autosave.corrupt").c_str(), &st), 0);
    // The full size under the new name shows that the entry itself was renamed and not cut down.
    EXPECT_EQ(st.st_size, (off_t)1 << 40);
    EXPECT_FALSE(entry_exists(primary));
}

// ---- (4) the temporary name ----

// Whatever sits under the old temporary name (left by a crash, or made by hand) cannot stop
// a write, and a FIFO there cannot block it.
TEST_F(Storage, OddEntriesAtTheTemporaryNameDoNotStopWrites) {
    struct {
        const char* name;
        int kind;  // 0 folder, 1 FIFO, 2 link to /dev/null, 3 plain file
    } cases[] = {{"folder", 0}, {"FIFO", 1}, {"link to /dev/null", 2}, {"plain file", 3}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_root();
        write_ok("old");
        // These are the old temporary names of the three files written below: the primary, the
        // backup and the kept copy.
        for (const char* tmp : {"autosave.json.tmp", "autosave.bak.tmp", "autosave.premigration-kept.tmp"}) {
            std::string path = at(tmp);
            if (c.kind == 0) fs::create_directories(path + "/inside");
            if (c.kind == 1) {
                ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            }
            if (c.kind == 2) fs::create_symlink("/dev/null", path);
            if (c.kind == 3) put_file(path, "stale");
        }
        char err[GAME_STORAGE_REASON_CAP] = "";
        // Each of the three writes has to succeed with the odd entry still in place.
        EXPECT_TRUE(game_storage_write("autosave", "new", false, err, sizeof(err))) << err;
        EXPECT_TRUE(game_storage_backup("autosave", err, sizeof(err))) << err;
        EXPECT_TRUE(game_storage_write_copy("autosave", GAME_STORAGE_COPY_KEPT, "kept", err, sizeof(err))) << err;
        EXPECT_EQ(get_file(at("autosave.json")), "new");
        EXPECT_EQ(read_backup(), "new");
        EXPECT_EQ(get_file(at("autosave.premigration-kept")), "kept");
        // Only plain files are cleaned away; the odd entries are left as they were.
        game_storage_remove_temporaries("autosave", false);
        // The plain file is gone, and the folder, the FIFO and the link remain.
        EXPECT_EQ(entry_exists(at("autosave.json.tmp")), c.kind != 3);
    }
}

// Two processes writing the same slot: a reader in a third never sees a torn, empty or
// foreign text, because each write has a temporary file of its own.
TEST_F(Storage, TwoWriterProcessesNeverTearThePrimary) {
    const std::string a = big_text(200 * 1024, 8);
    const std::string b = big_text(150 * 1024, 9);
    // Written before the writers start, so the first read already has a text to find.
    write_ok(a);
    pid_t writers[2];
    for (int w = 0; w < 2; w++) {
        writers[w] = fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            // Each process repeats one text of its own, so a mixture of the two could come only
            // from writers sharing a file.
            const std::string& mine = w ? b : a;
            for (int i = 0; i < 150; i++) game_storage_write("autosave", mine.c_str(), false, nullptr, 0);
            // Ends the child at once, without exit handlers and without flushing output buffers
            // copied from the parent.
            _exit(0);
        }
    }
    int running = 2, reads = 0, torn = 0;
    while (running > 0) {
        slot_read_t r = read_slot();
        reads++;
        // Counted and not asserted here, so the loop goes on until both children have been
        // collected.
        if (!r.ok || (r.text != a && r.text != b)) torn++;
        for (pid_t& pid : writers) {
            int wstatus = 0;
            // WNOHANG lets the reader go on while the writers work. A collected child is set to 0
            // and skipped, because waitpid takes 0 to mean any child of the process group.
            if (pid > 0 && waitpid(pid, &wstatus, WNOHANG) == pid) {
                EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
                pid = 0;
                running--;
            }
        }
    }
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    slot_read_t last = read_slot();
    // Which writer came last is open, so either text is right.
    EXPECT_TRUE(last.text == a || last.text == b);
    // Both writers ran to their end, so their temporary files must be gone as well.
    EXPECT_TRUE(entries_ending(root, ".tmp").empty());
}
