// The save manager end to end over real files: document and envelope, autosave and
// play time, boot outcomes, pre-migration copies, New Game, export/import, and the
// reliability runs (failed file operations, killed savers, hostile save files).
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "game/save/game_save.h"
#include "game/save/game_state.h"
#include "game/save/state_json.h"
#include "game/save/text_save.h"
#include "tests/game/save/save_test_io.h"

namespace {

// ---- a second fragment that counts its calls ----

struct probe_t {
    // n is the fragment's saved state. The other members count how often the manager called back,
    // and they never reach a document.
    int32_t n;
    int resets;
    int after_resets;
    int post_loads;
};
// SetUp clears this after it has initialised the manager, so the counts in a test begin at zero.
probe_t g_probe;

// This clears the saved value and leaves the counters alone, otherwise a reset would wipe the
// evidence that it happened.
void probe_reset() {
    g_probe.n = 0;
    g_probe.resets++;
}
void probe_after_reset() { g_probe.after_resets++; }
void probe_post_load() { g_probe.post_loads++; }
// The fragment writes its own fields and no version. The manager adds "v" as the last member when
// it builds the document.
cJSON* probe_to_json() {
    cJSON* o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "n", g_probe.n);
    return o;
}
// The value is read into a local first, so a failed load leaves g_probe.n as it was. Values
// outside 0 to 1000 and wrong types are refused, and several tests use "n":"x" to force that.
bool probe_from_json(const cJSON* o, char* err, int32_t cap) {
    int32_t n = 0;
    if (!cJSON_IsObject(o) || !state_json_read_int(o, "n", 0, 1000, &n, err, cap)) return false;
    g_probe.n = n;
    return true;
}
// Version 1 called the field "count".
bool probe_migrate_1_2(cJSON* o, char*, int32_t) {
    // The item is detached before it is added under its new name, because a cJSON item can belong
    // to one parent at a time. If "count" is missing the step still succeeds, and the later read
    // decides whether the fragment is usable.
    cJSON* c = cJSON_DetachItemFromObjectCaseSensitive(o, "count");
    if (c) cJSON_AddItemToObject(o, "n", c);
    return true;
}
// This is the counterpart of probe_to_json for the OVGS text form.
bool probe_write_text(text_save_writer_t* writer) { return text_save_write_int(writer, "n", g_probe.n); }
// There is one step per version gap: the fragment is at version 2, so entry 0 takes version 1 to
// 2.
const game_save_migration_fn k_probe_steps[1] = {probe_migrate_1_2};
const game_save_fragment_t k_probe = {"probe",  2,       k_probe_steps, probe_reset, probe_after_reset,
                                      probe_to_json, probe_from_json, probe_post_load, nullptr, nullptr,
                                      nullptr, nullptr, probe_write_text, nullptr};

// ---- clocks ----

int64_t g_now;
// Both clocks stand still until a test moves them, so a delay of 1999 ms and one of 2000 ms can be
// told apart exactly, without waiting.
int64_t g_wall = 1700000000000LL;
int64_t fake_monotonic() { return g_now; }
int64_t fake_wall() { return g_wall; }

// ---- documents ----

std::string game_member(int32_t premium, int32_t version = GAME_STATE_VERSION) {
    // The result is a bare "game":{...} member, so callers can join several with commas. The
    // version goes in last, where the manager puts it too, and a test can pass another one to get
    // an older or newer fragment.
    progress_t record;
    game_state_init(&record);
    record.premium = premium;
    cJSON* o = game_state_record_to_json(&record);
    cJSON_AddNumberToObject(o, "v", version);
    char* text = cJSON_PrintUnformatted(o);
    std::string out = std::string("\"game\":") + text;
    free(text);
    cJSON_Delete(o);
    return out;
}

// Tests that load this header rely on its numbers: sequence 5, so that the next save is 6, and 700
// ms of play time.
const std::string k_head =
    "\"format\":1,\"save_version\":2,\"saved_at\":1700000000000,\"save_seq\":5,\"playtime_ms\":\"700\","
    "\"app\":\"corvessa-app\",\"build\":\"0\"";

// The whole header can be replaced, which lets a test leave out or damage one field while the
// features stay valid.
std::string doc(const std::string& features, const std::string& head = k_head) {
    return "{" + head + ",\"features\":{" + features + "}}";
}

// The probe holds n = 3, so a test can tell a loaded probe from a reset one, which has 0.
std::string good_doc(int32_t premium) { return doc(game_member(premium) + ",\"probe\":{\"n\":3,\"v\":2}"); }

// The premium stored in a save text, or -1.
int32_t premium_of(const std::string& text) {
    // The cJSON calls accept null, so text that is missing, damaged or not JSON ends in -1 without
    // a special case. That includes the OVGS and enveloped forms: this helper can read plain JSON
    // saves alone.
    cJSON* d = cJSON_Parse(text.c_str());
    const cJSON* p = cJSON_GetObjectItemCaseSensitive(
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(d, "features"), "game"), "premium");
    int32_t v = cJSON_IsNumber(p) ? (int32_t)p->valuedouble : -1;
    cJSON_Delete(d);
    return v;
}

// Whether some file under dir holds exactly these bytes.
bool bytes_on_disk(const std::string& dir, const std::string& bytes) {
    // The error code keeps a missing folder from throwing. Testing for a regular file first
    // matters, since opening a FIFO could block, and comparing sizes avoids reading files that
    // cannot match.
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(dir, ec)) {
        if (e.is_regular_file() && (size_t)e.file_size() == bytes.size() && get_file(e.path().string()) == bytes)
            return true;
    }
    return false;
}

// Runs each test in a temporary folder of its own with fake clocks and captured warnings. The
// manager and the storage layer keep their settings in process-wide state, so SetUp puts back
// whatever an earlier test may have changed: hooks, transforms, migrations, the validator, the
// snapshot buffer and the orphans.
class Manager : public ::testing::Test {
  public:
    std::string root;

    // Registration happens once for the suite, since the registry outlives a single test. The
    // order counts: the game comes before the probe in every document that is built.
    static void SetUpTestSuite() {
        game_save_register_fragment(&game_state_fragment);
        game_save_register_fragment(&k_probe);
    }

    void SetUp() override {
        // mkdtemp writes the chosen name into the pattern, so this must be a writable array and
        // not a string constant.
        char pattern[] = "/tmp/ov_save_XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        root = pattern;
        ASSERT_TRUE(game_storage_native_set_root(root.c_str()));
        game_storage_native_set_io(nullptr);
        fake_reset();
        g_now = 100000;
        g_wall = 1700000000000LL;
        game_save_set_clocks(fake_monotonic, fake_wall);
        game_save_set_transforms(nullptr, 0);
        game_save_set_document_migrations(nullptr, 0);
        game_save_set_validator(nullptr);
        game_save_set_snapshot_hook(nullptr);
        game_save_set_snapshot_buffer(nullptr, 0);
        game_save_free_orphans();
        game_save_init();
        game_state_reset();
        // The counters are cleared after the initialisation and the state reset, so callbacks made
        // during setup do not count.
        g_probe = {};
        g_warnings.clear();
        // The sink is added last, with the list already emptied, so g_warnings holds what the test
        // itself caused.
        ov_log_add_sink(capture_sink, nullptr);
    }
    // Real file operations and the default root are restored before the folder is deleted, so
    // nothing later works in a folder that has gone.
    void TearDown() override {
        ov_log_remove_sink(capture_sink, nullptr);
        game_storage_native_set_io(nullptr);
        game_storage_native_set_root(nullptr);
        game_save_free_orphans();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    std::string at(const std::string& name) const { return root + "/" + name; }
    // This gives a loop an empty folder for its next row. It does not touch the game state, the
    // clocks or the recorded warnings, so a row that depends on those resets them itself.
    void fresh_root() {
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::create_directories(root);
        game_storage_native_set_root(root.c_str());
    }
    // A new process as far as the manager can tell: init, then boot.
    game_save_boot_report_t boot() {
        game_save_init();
        game_save_boot_report_t r;
        game_save_boot_load(&r);
        return r;
    }
    // The whole line must match. The list grows across boots, so a test that repeats a scenario
    // clears it first, or an old warning would satisfy the check.
    bool warned(const std::string& line) const {
        for (auto& w : g_warnings)
            if (w == line) return true;
        return false;
    }
    // This counts lines that begin with the prefix, for messages whose tail varies and for checks
    // that something was said just once.
    int warned_prefix(const std::string& prefix) const {
        int n = 0;
        for (auto& w : g_warnings) n += w.rfind(prefix, 0) == 0;
        return n;
    }
};

// ---------------------------------------------------------------- document and envelope

TEST_F(Manager, BuildsTheDocumentInOrder) {
    g_progress.premium = 42;
    g_probe.n = 7;
    // The first running tick sets the reference time and adds nothing. The second adds the 1500 ms
    // in between, which appear below as "playtime_ms":"1500".
    game_save_tick_playtime(true);
    g_now += 1500;
    game_save_tick_playtime(true);
    int64_t saved_at = 0, seq = 0;
    // Building with true asks for the next number, 1, but does not use it up: the second build,
    // without advancing, still reports 0. The number becomes current when a save succeeds.
    cJSON* d = game_save_build_document(true, &saved_at, &seq);
    ASSERT_TRUE(d);
    EXPECT_EQ(saved_at, g_wall);
    EXPECT_EQ(seq, 1);
    char* text = cJSON_PrintUnformatted(d);
    std::string s = text;
    free(text);
    cJSON_Delete(d);
    // The text is compared from its first byte, which fixes the order of the header fields. Play
    // time is written as a string because a JSON number read as a double loses whole numbers above
    // 2^53.
    EXPECT_EQ(s.rfind("{\"format\":1,\"save_version\":2,\"saved_at\":1700000000000,\"save_seq\":1,\"playtime_ms\":\"1500\","
                      "\"app\":\"corvessa-app\",\"build\":\"0\",\"features\":{\"game\":{\"outfits_owned\":1,",
                      0),
              0u)
        << s;
    // This pins the end of the document: "v" closes each fragment and the probe follows the game.
    EXPECT_NE(s.find("\"floor3_runs\":0,\"v\":8},\"probe\":{\"n\":7,\"v\":2}}}"), std::string::npos) << s;

    // Without advancing the number stays; no wall clock writes 0.
    game_save_set_clocks(fake_monotonic, nullptr);
    d = game_save_build_document(false, &saved_at, &seq);
    EXPECT_EQ(saved_at, 0);
    EXPECT_EQ(seq, 0);
    cJSON_Delete(d);
}

TEST_F(Manager, CheckDocumentReasons) {
    const std::string g = game_member(1);
    // Each row changes the header or the shape, and the expected reason also fixes the order of
    // the checks: the row with "format":"1" lacks save_version too, and the format is named. A
    // missing save_version means version 1. Such a document may lack build, but then it needs a
    // migration and so a validator. With save_version 2 a missing build is an error.
    struct Case {
        std::string text;
        bool ok;
        const char* reason;
    } cases[] = {
        {doc(g), true, ""},
        {doc(g, "\"format\":0,\"save_version\":2,\"saved_at\":1,\"save_seq\":1,\"app\":\"corvessa-app\",\"build\":\"0\""),
         false, "invalid save format"},
        {doc(g, "\"format\":\"1\",\"saved_at\":1,\"save_seq\":1,\"app\":\"corvessa-app\",\"build\":\"0\""), false,
         "invalid save format"},
        {doc(g, "\"format\":1,\"saved_at\":1,\"save_seq\":1,\"app\":\"other-app\",\"build\":\"0\""), false,
         "save belongs to another app"},
        {doc(g, "\"format\":1,\"save_version\":2,\"saved_at\":1,\"save_seq\":1,\"app\":\"corvessa-app\""), false,
         "invalid build metadata"},
        {doc(g, "\"format\":1,\"saved_at\":1,\"save_seq\":1,\"app\":\"corvessa-app\",\"build\":0"), false,
         "invalid build metadata"},
        {doc(g, "\"format\":1,\"saved_at\":1,\"save_seq\":1,\"app\":\"corvessa-app\""), false,
         "document migrations require a validator"},
        {doc(g, "\"format\":1,\"save_version\":2,\"saved_at\":1,\"app\":\"corvessa-app\",\"build\":\"0\""), false,
         "save metadata is incomplete"},
        {doc(g, "\"format\":1,\"save_version\":2,\"saved_at\":1,\"save_seq\":\"41\",\"app\":\"corvessa-app\",\"build\":\"0\""),
         true, ""},
        {doc(g, "\"format\":1,\"save_version\":2,\"saved_at\":1,\"save_seq\":-1,\"app\":\"corvessa-app\",\"build\":\"0\""),
         false, "i64 value out of range"},
        {doc(g, "\"format\":1,\"save_version\":2,\"saved_at\":true,\"save_seq\":1,\"app\":\"corvessa-app\",\"build\":\"0\""),
         false, "expected i64 string or number"},
        {doc(g, "\"format\":1,\"save_version\":2,\"saved_at\":1,\"save_seq\":1,\"playtime_ms\":\"x\",\"app\":\"corvessa-app\","
                "\"build\":\"0\""),
         false, "invalid i64 string"},
        {doc(g, "\"format\":1,\"save_version\":3,\"saved_at\":1,\"save_seq\":1,\"app\":\"corvessa-app\",\"build\":\"0\""),
         false, "save is newer than this build"},
        {doc(g, "\"format\":1,\"save_version\":1.5,\"saved_at\":1,\"save_seq\":1,\"app\":\"corvessa-app\",\"build\":\"0\""),
         false, "invalid save_version"},
        {doc(g, "\"format\":1,\"save_version\":\"2\",\"saved_at\":1,\"save_seq\":1,\"app\":\"corvessa-app\",\"build\":\"0\""),
         false, "invalid save_version"},
        {"{" + k_head + ",\"features\":[]}", false, "save has no features"},
        {"[1]", false, "save is not an object"},
    };
    for (const Case& c : cases) {
        // The trace is cut to 120 characters, enough to show the header fields that tell the rows
        // apart.
        SCOPED_TRACE(c.text.substr(0, 120));
        cJSON* d = cJSON_Parse(c.text.c_str());
        cJSON* staged = nullptr;
        // This starts as true so that the check below proves the function set it to false.
        bool migrated = true;
        char err[192] = "";
        // On success staged receives a separate document that the caller deletes. After a refusal
        // it is still null, which cJSON_Delete accepts.
        EXPECT_EQ(game_save_check_document(d, &staged, &migrated, err, sizeof err), c.ok);
        EXPECT_STREQ(err, c.reason);
        if (c.ok) {
            EXPECT_FALSE(migrated);
            EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(staged, "save_version")->valuedouble, 2);
        }
        cJSON_Delete(staged);
        cJSON_Delete(d);
    }
}

// The document migration step and the validator below work as a pair: the step adds "x" and the
// validator demands it, so a document passes only if the step really ran before the validation.
bool features_gain_x(cJSON* features, char*, int32_t) { return cJSON_AddTrueToObject(features, "x") != nullptr; }
bool refuse_without_x(cJSON* features, char* err, int32_t cap) {
    if (cJSON_GetObjectItemCaseSensitive(features, "x")) return true;
    snprintf(err, (size_t)cap, "validator says no");
    return false;
}

TEST_F(Manager, VersionOneDocumentsMigrateWithAValidator) {
    // Without save_version and build this counts as version 1. One step leads to version 2, so
    // with a validator but no steps the check reports the missing step.
    std::string v1 = doc(game_member(1), "\"format\":1,\"saved_at\":1,\"save_seq\":1,\"app\":\"corvessa-app\"");
    cJSON* d = cJSON_Parse(v1.c_str());
    char err[192] = "";
    game_save_set_validator(refuse_without_x);
    EXPECT_FALSE(game_save_check_document(d, nullptr, nullptr, err, sizeof err));
    EXPECT_STREQ(err, "missing document migration step");
    // Entry 0 takes a document from version 1 to 2. The step works on the features of the staged
    // copy, which is why the document passed in still has no save_version afterwards.
    const game_save_document_migration_fn steps[1] = {features_gain_x};
    game_save_set_document_migrations(steps, 1);
    cJSON* staged = nullptr;
    bool migrated = false;
    ASSERT_TRUE(game_save_check_document(d, &staged, &migrated, err, sizeof err)) << err;
    EXPECT_TRUE(migrated);
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(staged, "features"), "x")));
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(staged, "save_version")->valuedouble, 2);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(d, "save_version"), nullptr);  // the input is untouched
    cJSON_Delete(staged);
    cJSON_Delete(d);

    // The validator also guards the save and the text check.
    EXPECT_FALSE(game_save_write(err, sizeof err, true));
    EXPECT_STREQ(err, "validator says no");
    EXPECT_FALSE(game_save_validate_state(err, sizeof err));
    // This document is already at version 2, so no step runs, "x" is never added and the validator
    // refuses it.
    EXPECT_FALSE(game_save_validate_text(good_doc(1).c_str(), err, sizeof err));
    EXPECT_STREQ(err, "validator says no");
    // Checking a text requires a validator, while checking the live state passes without one.
    game_save_set_validator(nullptr);
    EXPECT_FALSE(game_save_validate_text(good_doc(1).c_str(), err, sizeof err));
    EXPECT_STREQ(err, "staged document validator is not configured");
    EXPECT_TRUE(game_save_validate_state(err, sizeof err));
    EXPECT_FALSE(game_save_validate_text(nullptr, err, sizeof err));
    EXPECT_STREQ(err, "save document is required");
}

TEST_F(Manager, NewerAndMigrationByFragmentVersion) {
    // The probe's own version is 2. A whole number above it is newer, even one that does not fit
    // 32 bits. A missing "v" counts as version 1 and needs a migration. Fractions, strings, null,
    // 0, negative numbers and 1e400, which becomes infinite, are neither: such a fragment is
    // damaged and must not be migrated.
    struct Case {
        std::string probe_v;  // "" for no "v"
        bool newer;
        bool migrate;
    } cases[] = {{"2", false, false},      {"3", true, false},     {"3000000000", true, false}, {"0", false, false},
                 {"-1", false, false},     {"2.5", false, false},  {"1e400", false, false},     {"\"9\"", false, false},
                 {"null", false, false},   {"1", false, true},     {"", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probe_v);
        std::string probe = c.probe_v.empty() ? "\"probe\":{\"n\":1}" : "\"probe\":{\"n\":1,\"v\":" + c.probe_v + "}";
        cJSON* d = cJSON_Parse(doc(game_member(1) + "," + probe).c_str());
        ASSERT_TRUE(d);
        EXPECT_EQ(game_save_is_newer(d), c.newer);
        EXPECT_EQ(game_save_needs_fragment_migration(d), c.migrate);
        cJSON_Delete(d);
    }
    // Any finite number above this build's is newer (a later build may number 2.5); other
    // versions are damage.
    const char* newer_docs[] = {"{\"format\":2}", "{\"save_version\":3}", "{\"format\":1.5}",
                                "{\"save_version\":2.5}"};
    for (const char* t : newer_docs) {
        cJSON* d = cJSON_Parse(t);
        EXPECT_TRUE(game_save_is_newer(d)) << t;
        cJSON_Delete(d);
    }
    const char* damaged_docs[] = {"{\"format\":1e400}", "{\"save_version\":\"3\"}", "{\"save_version\":1e400}",
                                  "{\"save_version\":1.5}", "{\"format\":0.5}"};
    // 1.5 is damage as a save_version because it lies below the current 2, yet as a format it is
    // newer than 1. The size decides first, then whether the number is whole.
    for (const char* t : damaged_docs) {
        cJSON* d = cJSON_Parse(t);
        EXPECT_FALSE(game_save_is_newer(d)) << t;
        cJSON_Delete(d);
    }
}

// Encoders and decoders return a malloc'd string that the receiver releases with free. Reversing
// undoes itself, so this function serves in both directions.
char* reverse_text(const char* text, char*, int32_t) {
    std::string s(text);
    std::string r(s.rbegin(), s.rend());
    char* out = (char*)malloc(r.size() + 1);
    memcpy(out, r.c_str(), r.size() + 1);
    return out;
}
char* prefix_z(const char* text, char*, int32_t) {
    std::string s = std::string("z") + text;
    char* out = (char*)malloc(s.size() + 1);
    memcpy(out, s.c_str(), s.size() + 1);
    return out;
}
// A decoder reports bad input by returning null with a reason. Text without the leading z shows
// that this decoder was called at all.
char* strip_z(const char* text, char* err, int32_t cap) {
    if (text[0] != 'z') {
        snprintf(err, (size_t)cap, "no z");
        return nullptr;
    }
    return strdup(text + 1);
}
char* refuse(const char*, char* err, int32_t cap) {
    snprintf(err, (size_t)cap, "encoder refused");
    return nullptr;
}

TEST_F(Manager, Envelope) {
    char err[192] = "";
    const std::string json = good_doc(5);
    char* w = game_save_wrap(json.c_str(), err, sizeof err);
    EXPECT_EQ(std::string(w), json);  // no transforms: a plain copy
    free(w);
    // With no transforms set, the body after the second colon is returned as it is, whatever the
    // header lists. Without that second colon the header is malformed.
    char* u = game_save_unwrap(("OVSV1:x:" + json).c_str(), err, sizeof err);
    EXPECT_EQ(std::string(u), json);
    free(u);
    EXPECT_EQ(game_save_unwrap("OVSV1:abc", err, sizeof err), nullptr);
    EXPECT_STREQ(err, "malformed transform header");

    // Encoders run in list order and decoders in reverse: abc becomes cba, then zcba, and
    // unwrapping strips the z before it reverses. A null name leaves an empty place in the header,
    // and an entry without functions still appears there but changes nothing.
    const game_save_transform_t chain[3] = {{"rev", reverse_text, reverse_text}, {nullptr, prefix_z, strip_z},
                                            {"none", nullptr, nullptr}};
    game_save_set_transforms(chain, 3);
    w = game_save_wrap("abc", err, sizeof err);
    EXPECT_STREQ(w, "OVSV1:rev,,none:zcba");
    u = game_save_unwrap(w, err, sizeof err);
    EXPECT_STREQ(u, "abc");
    free(u);
    free(w);
    EXPECT_EQ(game_save_unwrap("OVSV1:rev:cba", err, sizeof err), nullptr);  // decoders run whatever the header says
    EXPECT_STREQ(err, "no z");
    u = game_save_unwrap("plain", err, sizeof err);  // no envelope: unchanged
    EXPECT_STREQ(u, "plain");
    free(u);

    // A save with transforms stores the envelope and boots back.
    g_progress.premium = 77;
    // The sequence runs through the disk: the file must begin with the envelope, and the boot has
    // to undo it before the document can be parsed.
    ASSERT_TRUE(game_save_save_now(err, sizeof err)) << err;
    EXPECT_EQ(get_file(at("autosave.json")).rfind("OVSV1:rev,,none:z", 0), 0u);
    game_state_reset();
    game_save_boot_report_t r = boot();
    EXPECT_EQ(r.status, GAME_SAVE_BOOT_LOADED) << r.message;
    EXPECT_EQ(g_progress.premium, 77);
    EXPECT_FALSE(game_save_is_dirty());  // not plain JSON: nothing to rewrite

    // A refusing encoder stops the save, and its own reason reaches the caller.
    const game_save_transform_t bad[1] = {{"bad", refuse, nullptr}};
    game_save_set_transforms(bad, 1);
    EXPECT_FALSE(game_save_save_now(err, sizeof err));
    EXPECT_STREQ(err, "encoder refused");
}

// ---------------------------------------------------------------- saving, autosave, play time

TEST_F(Manager, AutosaveAfterTwoSecondsOfChanges) {
    // The first save gives a baseline: sequence 1, a clean state, and a time of last save for the
    // checks that follow.
    char err[192] = "";
    ASSERT_TRUE(game_save_save_now(err, sizeof err)) << err;
    EXPECT_EQ(game_save_sequence(), 1);
    g_progress.premium = 9;
    game_save_mark_dirty();
    // The delay is 2000 ms from the mark, so a tick at 1999 ms leaves the change unsaved and the
    // tick one millisecond later writes it.
    g_now += 1999;
    game_save_autosave_tick();
    EXPECT_TRUE(game_save_is_dirty());
    EXPECT_EQ(game_save_sequence(), 1);
    g_now += 1;
    game_save_autosave_tick();
    EXPECT_FALSE(game_save_is_dirty());
    EXPECT_EQ(game_save_sequence(), 2);
    EXPECT_EQ(premium_of(get_file(at("autosave.json"))), 9);
    EXPECT_EQ(game_save_last_saved_at(), g_wall);

    // Paused: no ticks count, nothing is dirty, nothing is written even after 30 s.
    for (int i = 0; i < 40; i++) {
        // 40 seconds pass with the game paused. Play time stays at 0 and the state stays clean, so
        // the time since the last save does not trigger a write by itself.
        g_now += 1000;
        game_save_tick_playtime(false);
        game_save_autosave_tick();
    }
    EXPECT_EQ(game_save_sequence(), 2);
    EXPECT_EQ(game_save_playtime_ms(), 0);

    // 30 s after the last save a change goes out at once.
    game_save_mark_dirty();
    // Just 1 ms has passed since the mark, far less than the usual delay. The change goes out
    // because more than 30 s have gone by since save number 2.
    g_now += 1;
    game_save_autosave_tick();
    EXPECT_EQ(game_save_sequence(), 3);
}

TEST_F(Manager, PlayTimeCountsOnlyRunningTicks) {
    // A stretch of time counts by the state announced at its start. The 500 ms before the pausing
    // tick count, giving 1000, and the 500 ms before the resuming tick do not.
    game_save_tick_playtime(true);
    g_now += 500;
    game_save_tick_playtime(true);
    EXPECT_EQ(game_save_playtime_ms(), 500);
    EXPECT_TRUE(game_save_is_dirty());
    g_now += 500;
    game_save_tick_playtime(false);
    EXPECT_EQ(game_save_playtime_ms(), 1000);
    g_now += 500;
    game_save_tick_playtime(true);
    EXPECT_EQ(game_save_playtime_ms(), 1000);
    g_now -= 100;  // a clock that goes back adds nothing
    game_save_tick_playtime(true);
    EXPECT_EQ(game_save_playtime_ms(), 1000);

    // Saturation: load a document at the limit.
    cJSON* d = cJSON_Parse(doc(game_member(1), "\"playtime_ms\":\"9223372036854775806\"").c_str());
    // Loading fragments directly skips the document checks, so a header with nothing but the play
    // time is enough. The value is INT64_MAX - 1, and adding 10 ms must stop at the maximum
    // instead of overflowing.
    game_save_load_fragments(d, nullptr);
    cJSON_Delete(d);
    game_save_tick_playtime(true);
    g_now += 10;
    game_save_tick_playtime(true);
    EXPECT_EQ(game_save_playtime_ms(), INT64_MAX);
    char err[192];
    ASSERT_TRUE(game_save_save_now(err, sizeof err));
    // At the limit another tick changes nothing, so it must not mark the state dirty, or the game
    // would go on saving for no gain.
    g_now += 10;
    game_save_tick_playtime(true);
    EXPECT_FALSE(game_save_is_dirty());  // already at the limit: nothing changes
    EXPECT_NE(get_file(at("autosave.json")).find("\"playtime_ms\":\"9223372036854775807\""), std::string::npos);
}

TEST_F(Manager, FailuresAreLoggedOnceAndRetried) {
    char err[192] = "";
    ASSERT_TRUE(game_save_save_now(err, sizeof err));
    game_storage_native_set_io(&k_fake_io);
    // From here each rename fails, so the document is written to its temporary file but cannot
    // replace the primary.
    g_fake.always_op = OP_RENAME;
    g_progress.premium = 3;
    game_save_mark_dirty();
    // Three failed attempts give three renames but one warning, because the reason stays the same.
    // The state stays dirty and the sequence stays at 1.
    for (int i = 0; i < 3; i++) {
        g_now += 2000;
        game_save_autosave_tick();
    }
    EXPECT_EQ(g_fake.op_calls[OP_RENAME], 3);  // one try per 2 s, no replace retries in the autosave
    EXPECT_EQ(warned_prefix("game_save: save failed ("), 1);
    EXPECT_TRUE(warned("game_save: save failed (failed to replace storage file (errno 5)); data kept in memory, will retry"));
    EXPECT_TRUE(game_save_write_failed());
    EXPECT_EQ(game_save_status(), 1);
    EXPECT_TRUE(game_save_is_dirty());
    EXPECT_EQ(game_save_sequence(), 1);
    // A different reason is logged again.
    g_fake.always_op = OP_SYNC;
    g_now += 2000;
    game_save_autosave_tick();
    EXPECT_EQ(warned_prefix("game_save: save failed ("), 2);

    // With file operations working again the next tick saves. The recovery line names the most
    // recent failure, the sync, and not the rename that came first.
    fake_reset();
    g_now += 2000;
    game_save_autosave_tick();
    EXPECT_TRUE(warned("game_save: save recovered after an earlier failure (failed to write storage temp file (errno 5))"));
    EXPECT_EQ(game_save_status(), 0);
    EXPECT_EQ(game_save_sequence(), 2);  // the failed attempts did not use up numbers
    std::string primary = get_file(at("autosave.json"));
    EXPECT_NE(primary.find("\"save_seq\":2,"), std::string::npos);
    EXPECT_EQ(premium_of(primary), 3);
}

// The hook counts its calls and can be told to refuse, so a test can see both whether the text
// path was taken and what a refusal leads to.
int g_hook_calls;
bool g_hook_refuses;
bool snapshot_hook(char* err, int32_t cap, bool) {
    g_hook_calls++;
    if (g_hook_refuses) snprintf(err, (size_t)cap, "not now");
    return !g_hook_refuses;
}

TEST_F(Manager, SnapshotPathWritesTheTextForm) {
    // The manager keeps using this buffer on later saves, so it is static, and the last lines take
    // it away again.
    static char buffer[1 << 16];
    g_hook_calls = 0;
    g_hook_refuses = false;
    // With a buffer and a hook in place, saves take the OVGS text form instead of JSON, as the
    // first line of the file shows.
    game_save_set_snapshot_buffer(buffer, sizeof buffer);
    game_save_set_snapshot_hook(snapshot_hook);
    g_progress.premium = 12;
    g_probe.n = 9;
    char err[192] = "";
    ASSERT_TRUE(game_save_save_now(err, sizeof err)) << err;
    EXPECT_EQ(g_hook_calls, 1);
    std::string primary = get_file(at("autosave.json"));
    EXPECT_EQ(primary.rfind("OVGS 1\nformat=1\nsave_version=2\nsaved_at=1700000000000\nsave_seq=1\n", 0), 0u) << primary;
    EXPECT_EQ(game_save_sequence(), 1);

    // The text form boots back and is not rewritten just for being loaded.
    game_state_reset();
    g_probe.n = 0;
    game_save_boot_report_t r = boot();
    EXPECT_EQ(r.status, GAME_SAVE_BOOT_LOADED) << r.message;
    EXPECT_EQ(g_progress.premium, 12);
    EXPECT_EQ(g_probe.n, 9);
    EXPECT_FALSE(game_save_is_dirty());

    // The export takes the same form with the current number.
    char* text = game_save_export(err, sizeof err);
    ASSERT_TRUE(text) << err;
    EXPECT_NE(std::string(text).find("save_seq=1\n"), std::string::npos);
    free(text);

    // Both failures below, a refusing hook and a buffer of 64 bytes, leave the sequence at 1, so
    // neither attempt used up a number.
    g_hook_refuses = true;
    EXPECT_FALSE(game_save_save_now(err, sizeof err));
    EXPECT_STREQ(err, "not now");
    g_hook_refuses = false;
    game_save_set_snapshot_buffer(buffer, 64);
    EXPECT_FALSE(game_save_save_now(err, sizeof err));
    EXPECT_STREQ(err, "save snapshot exceeds hot snapshot capacity");
    EXPECT_EQ(game_save_sequence(), 1);

    // An orphan has no text form: JSON it is.
    game_save_set_snapshot_buffer(buffer, sizeof buffer);
    // The fragment "dlc" has no registered handler, so it is carried along as an orphan. The save
    // then falls back to JSON without asking the hook, which is why the call count must not move.
    cJSON* d = cJSON_Parse(doc(game_member(1) + ",\"dlc\":{}").c_str());
    testing::internal::CaptureStderr();
    game_save_load_fragments(d, nullptr);
    testing::internal::GetCapturedStderr();
    cJSON_Delete(d);
    int calls = g_hook_calls;
    ASSERT_TRUE(game_save_save_now(err, sizeof err)) << err;
    EXPECT_EQ(g_hook_calls, calls);
    EXPECT_EQ(get_file(at("autosave.json"))[0], '{');
    game_save_set_snapshot_buffer(nullptr, 123);
    game_save_set_snapshot_hook(nullptr);
}

TEST_F(Manager, ReadOnlyRefusesToSave) {
    // A damaged primary without a backup is moved to quarantine and the run becomes read-only.
    put_file(at("autosave.json"), "not json");
    game_save_boot_report_t r = boot();
    EXPECT_EQ(r.status, GAME_SAVE_BOOT_READ_ONLY);
    EXPECT_TRUE(game_save_is_read_only());
    EXPECT_EQ(game_save_status(), 2);
    char err[192] = "";
    EXPECT_FALSE(game_save_save_now(err, sizeof err));
    EXPECT_STREQ(err, "save is read-only until New Game or a successful repair/import");
    // 60 seconds are far beyond both autosave delays, so an empty place where the primary was
    // shows that the protection held and not that the tick came too early.
    game_save_mark_dirty();
    g_now += 60000;
    game_save_autosave_tick();
    EXPECT_FALSE(entry_exists(at("autosave.json")));
    EXPECT_EQ(get_file(at("autosave.corrupt")), "not json");

    // New Game ends it and writes a fresh save.
    g_progress.premium = 11;
    // New Game is the player's decision to start over, so it ends the read-only state and the
    // fresh record replaces the premium of 11.
    game_save_new_game_result_t ng = game_save_new_game(err, sizeof err);
    EXPECT_TRUE(ng.performed);
    EXPECT_TRUE(ng.saved) << err;
    EXPECT_FALSE(game_save_is_read_only());
    EXPECT_EQ(premium_of(get_file(at("autosave.json"))), 0);
}

// ---------------------------------------------------------------- boot outcomes

TEST_F(Manager, BootWithoutASaveStartsFresh) {
    // The value left in memory must not leak into the new game: the boot resets it to 0 before it
    // writes the first save.
    g_progress.premium = 50;
    game_save_boot_report_t r = boot();
    EXPECT_EQ(r.status, GAME_SAVE_BOOT_NEW);
    EXPECT_STREQ(r.message, "no save found; new game");
    EXPECT_EQ(g_progress.premium, 0);
    // The after-reset callback belongs to starting a new game. It runs here but not in a boot that
    // ends read-only.
    EXPECT_EQ(g_probe.after_resets, 1);
    EXPECT_FALSE(game_save_is_read_only());
    std::string primary = get_file(at("autosave.json"));
    EXPECT_NE(primary.find("\"save_seq\":1,"), std::string::npos) << primary;
    EXPECT_FALSE(game_save_is_dirty());
    // A null report is fine.
    game_save_init();
    game_save_boot_load(nullptr);
}

TEST_F(Manager, BootLoadsAValidSave) {
    // Sequence 5, 700 ms and n = 3 in the checks below all come from this text.
    put_file(at("autosave.json"), good_doc(123));
    testing::internal::CaptureStderr();
    game_save_boot_report_t r = boot();
    std::string errout = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, GAME_SAVE_BOOT_LOADED);
    EXPECT_STREQ(r.message, "loaded");
    EXPECT_EQ(r.reset_count, 0);
    EXPECT_EQ(errout.find("game_save: "), std::string::npos);
    EXPECT_EQ(g_progress.premium, 123);
    EXPECT_EQ(g_probe.n, 3);
    EXPECT_EQ(g_probe.post_loads, 1);
    EXPECT_EQ(game_save_sequence(), 5);
    EXPECT_EQ(game_save_playtime_ms(), 700);
    EXPECT_EQ(game_save_last_saved_at(), 1700000000000LL);
    // A valid primary is copied to the backup with the exact bytes that were read.
    EXPECT_EQ(get_file(at("autosave.bak")), good_doc(123));
    // A save in plain JSON is marked for rewriting after a load, and two seconds later it goes out
    // with sequence 6. The enveloped and OVGS forms are not rewritten just for being loaded.
    EXPECT_TRUE(game_save_is_dirty());
    g_now += 2000;
    game_save_autosave_tick();
    EXPECT_NE(get_file(at("autosave.json")).find("\"save_seq\":6,"), std::string::npos);
}

TEST_F(Manager, BootRecoversFromTheBackup) {
    // The primary breaks off in the middle of its first object. The backup is loaded and written
    // back as the primary, and the backup itself must survive that unchanged in content.
    put_file(at("autosave.bak"), good_doc(77));
    put_file(at("autosave.json"), "{\"format\":1,");
    game_save_boot_report_t r = boot();
    EXPECT_EQ(r.status, GAME_SAVE_BOOT_RECOVERED);
    EXPECT_STREQ(r.message, "primary corrupt; recovered from backup");
    EXPECT_EQ(g_progress.premium, 77);
    EXPECT_EQ(premium_of(get_file(at("autosave.json"))), 77);
    EXPECT_EQ(get_file(at("autosave.corrupt")), "{\"format\":1,");  // the damaged text is kept
    EXPECT_EQ(premium_of(get_file(at("autosave.bak"))), 77);
    EXPECT_FALSE(game_save_is_read_only());

    // An unreadable primary (NUL inside): copied aside by the read, then recovered.
    fresh_root();
    put_file(at("autosave.bak"), good_doc(78));
    // The length of 7 is given because a plain C string would stop at the NUL inside the text.
    const std::string nul = std::string("{\"a\":\0}", 7);
    put_file(at("autosave.json"), nul);
    r = boot();
    EXPECT_EQ(r.status, GAME_SAVE_BOOT_RECOVERED);
    EXPECT_STREQ(r.message, "primary unreadable; recovered from backup");
    EXPECT_EQ(g_progress.premium, 78);
    EXPECT_EQ(get_file(at("autosave.corrupt")), nul);
}

TEST_F(Manager, BootWithNothingUsableIsReadOnly) {
    // Neither file can be used. The primary goes to quarantine and the backup stays where it is.
    // The state is reset to defaults, but no game is started, so the after-reset count remains 0.
    put_file(at("autosave.json"), "garbage");
    put_file(at("autosave.bak"), "more garbage");
    g_progress.premium = 5;
    game_save_boot_report_t r = boot();
    EXPECT_EQ(r.status, GAME_SAVE_BOOT_READ_ONLY);
    EXPECT_STREQ(r.message, "primary and backup corrupt; quarantined, awaiting new game");
    EXPECT_EQ(g_progress.premium, 0);
    EXPECT_EQ(g_probe.after_resets, 0);
    EXPECT_EQ(get_file(at("autosave.corrupt")), "garbage");
    EXPECT_EQ(get_file(at("autosave.bak")), "more garbage");

    // The primary has moved away: the next boot starts a game that saves, and the
    // damaged text stays in its one quarantine file.
    r = boot();
    EXPECT_EQ(r.status, GAME_SAVE_BOOT_NEW);
    EXPECT_FALSE(game_save_is_read_only());
    EXPECT_EQ(premium_of(get_file(at("autosave.json"))), 0);
    EXPECT_EQ(get_file(at("autosave.corrupt")), "garbage");
    EXPECT_FALSE(entry_exists(at("autosave.corrupt-1")));

    // An unreadable primary without a backup is moved aside by the read: read-only once.
    fresh_root();
    g_warnings.clear();
    put_file(at("autosave.json"), std::string("x\0y", 3));
    r = boot();
    EXPECT_EQ(r.status, GAME_SAVE_BOOT_READ_ONLY);
    EXPECT_STREQ(r.message, "save read failed; original quarantined; new game");
    EXPECT_TRUE(warned("game_save: autosave read failed; original quarantined; awaiting new game"));
    EXPECT_FALSE(entry_exists(at("autosave.json")));
    EXPECT_EQ(get_file(at("autosave.corrupt")), std::string("x\0y", 3));
    char err[192];
    EXPECT_FALSE(game_save_save_now(err, sizeof err));
    // The read-only state lasts for one run: with the primary gone, the next boot starts a game
    // that saves.
    EXPECT_EQ(boot().status, GAME_SAVE_BOOT_NEW);
    EXPECT_EQ(entries_ending(root, ".corrupt").size(), 1u);

    // A document without save_version and build needs a validator: damaged.
    fresh_root();
    // No validator is set here, so a version 1 document cannot be migrated and counts as damaged.
    put_file(at("autosave.json"), doc(game_member(4), "\"format\":1,\"saved_at\":1,\"save_seq\":1,\"app\":\"corvessa-app\""));
    r = boot();
    EXPECT_EQ(r.status, GAME_SAVE_BOOT_READ_ONLY);
}

TEST_F(Manager, BootSetsANewerSaveAside) {
    // The format is 2 where this build writes 1. The bytes must be found unchanged in quarantine,
    // so that a later build could still use them, and a new game starts that may save.
    const std::string newer = doc(game_member(8), "\"format\":2,\"saved_at\":1,\"save_seq\":1,\"app\":\"corvessa-app\"");
    put_file(at("autosave.json"), newer);
    game_save_boot_report_t r = boot();
    EXPECT_EQ(r.status, GAME_SAVE_BOOT_NEWER);
    EXPECT_STREQ(r.message, "save is newer than this build; set aside; new save started");
    EXPECT_TRUE(warned("game_save: the save is newer than this build; moved to quarantine, new save started"));
    EXPECT_EQ(get_file(at("autosave.corrupt")), newer);
    EXPECT_EQ(premium_of(get_file(at("autosave.json"))), 0);
    EXPECT_EQ(g_probe.after_resets, 1);
    EXPECT_FALSE(game_save_is_read_only());

    fresh_root();
    // One newer fragment is enough: the header is current, but the game fragment is at version 9
    // and this build is at 8.
    put_file(at("autosave.json"), doc(game_member(8, 9)));
    EXPECT_EQ(boot().status, GAME_SAVE_BOOT_NEWER);
}

// The game starts at version 5 and the probe at 1, and both are brought to their current versions
// in the same boot. The text as it was read is stored first, and the backup is left alone, so the
// state before the migration can still be recovered.
TEST_F(Manager, BootMigratesAndKeepsTheTextRead) {
    // A version-5 game fragment with its old volume field.
    std::string old = doc("\"game\":{\"premium\":9,\"volume\":40,\"v\":5},\"probe\":{\"count\":6,\"v\":1}");
    put_file(at("autosave.json"), old);
    put_file(at("autosave.bak"), "previous backup");
    game_save_boot_report_t r = boot();
    EXPECT_EQ(r.status, GAME_SAVE_BOOT_LOADED) << r.message;
    EXPECT_EQ(g_progress.music_volume, 40);  // from the legacy volume
    EXPECT_EQ(g_progress.premium, 0);         // the version 7 economy reset
    EXPECT_EQ(g_probe.n, 6);
    EXPECT_EQ(get_file(at("autosave.premigration")), old);
    EXPECT_EQ(get_file(at("autosave.bak")), "previous backup");  // no refresh while migrating
    EXPECT_TRUE(game_save_is_dirty());

    // An existing pre-migration copy is never overwritten.
    fresh_root();
    put_file(at("autosave.premigration"), "oldest");
    put_file(at("autosave.json"), old);
    // This boot migrates too, but the copy already there is the older state and the more valuable
    // one.
    boot();
    EXPECT_EQ(get_file(at("autosave.premigration")), "oldest");
}

TEST_F(Manager, BootResetsABadFragmentAndKeepsItsText) {
    // A string stands where a number is expected. The game alone goes back to defaults, while the
    // probe keeps its 2 and the load as a whole counts as successful.
    std::string bad = doc("\"game\":{\"premium\":\"lots\",\"v\":8},\"probe\":{\"n\":2,\"v\":2}");
    put_file(at("autosave.json"), bad);
    testing::internal::CaptureStderr();
    game_save_boot_report_t r = boot();
    std::string errout = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, GAME_SAVE_BOOT_LOADED);
    EXPECT_EQ(r.reset_count, 1);
    EXPECT_STREQ(r.reset_names[0], "game");
    EXPECT_NE(errout.find("game_save: fragment 'game' failed to load, reset to defaults (expected integer)\n"),
              std::string::npos);
    EXPECT_EQ(g_probe.n, 2);
    EXPECT_EQ(get_file(at("autosave.premigration-kept")), bad);
    EXPECT_TRUE(warned("game_save: a load reset a fragment; the save it read is kept for recovery"));

    // The next such load keeps its text as the latest copy, the first stays.
    std::string bad2 = doc("\"game\":{\"premium\":[],\"v\":8}");
    put_file(at("autosave.json"), bad2);
    testing::internal::CaptureStderr();
    r = boot();
    testing::internal::GetCapturedStderr();
    // The first text stays under "-kept" for good, and later ones go to "-latest", so a second
    // incident cannot push out the first.
    EXPECT_EQ(get_file(at("autosave.premigration-kept")), bad);
    EXPECT_EQ(get_file(at("autosave.premigration-latest")), bad2);
}

TEST_F(Manager, ResetSourceTakesThePreMigrationText) {
    // A migrating load that resets: the pre-migration text becomes "-kept", the text read "-latest".
    put_file(at("autosave.premigration"), "first ever");
    put_file(at("autosave.premigration-hold"), "hold");
    // Version 7 makes this load migrate, and the boolean premium makes the fragment fail
    // afterwards.
    std::string text = doc("\"game\":{\"premium\":true,\"v\":7}");
    put_file(at("autosave.json"), text);
    testing::internal::CaptureStderr();
    game_save_boot_report_t r = boot();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.reset_count, 1);
    // The older pre-migration text takes the "-kept" place because it is the one from before any
    // damage. Once it is stored there, the original copy and its hold marker are no longer needed.
    EXPECT_EQ(get_file(at("autosave.premigration-kept")), "first ever");
    EXPECT_EQ(get_file(at("autosave.premigration-latest")), text);
    EXPECT_FALSE(entry_exists(at("autosave.premigration")));
    EXPECT_FALSE(entry_exists(at("autosave.premigration-hold")));
}

TEST_F(Manager, PreMigrationCopyRules) {
    game_save_keep_premigration_copy("text A");
    EXPECT_EQ(get_file(at("autosave.premigration")), "text A");
    // A second copy is not stored, since the first is the text from before the migration.
    game_save_keep_premigration_copy("text B");
    EXPECT_EQ(get_file(at("autosave.premigration")), "text A");
    // While the marker file exists, dropping the copy does nothing. The two calls differ just in
    // whether the marker is there.
    put_file(at("autosave.premigration-hold"), "hold");
    game_save_drop_premigration_copy();
    EXPECT_TRUE(entry_exists(at("autosave.premigration")));
    fs::remove(at("autosave.premigration-hold"));
    game_save_drop_premigration_copy();
    EXPECT_FALSE(entry_exists(at("autosave.premigration")));

    // A copy that cannot be written is reported, and the pre-migration copy is marked to keep.
    put_file(at("autosave.premigration"), "pre");
    game_storage_native_set_io(&k_fake_io);
    g_fake.always_op = OP_RENAME;
    // Only the rename onto this path fails, so the hold marker can still be written.
    g_fake.always_path = at("autosave.premigration-kept");
    game_save_keep_reset_source("read text");
    game_storage_native_set_io(nullptr);
    EXPECT_TRUE(warned("game_save: a load reset a fragment and its copy could not be kept (failed to replace storage file "
                       "(errno 5))"));
    EXPECT_EQ(get_file(at("autosave.premigration-hold")), "hold");
    EXPECT_EQ(get_file(at("autosave.premigration")), "pre");

    // A valid load after that refreshes the backup but keeps the held copy.
    put_file(at("autosave.json"), good_doc(1));
    boot();
    EXPECT_EQ(get_file(at("autosave.premigration")), "pre");
    fs::remove(at("autosave.premigration-hold"));
    boot();
    EXPECT_FALSE(entry_exists(at("autosave.premigration")));
}

TEST_F(Manager, OrphansAreRetainedAndWrittenBack) {
    // Nobody registered "dlc", so the manager cannot interpret it and keeps it as it is. The probe
    // is missing from this save, which gives it defaults without counting as a reset.
    put_file(at("autosave.json"), doc(game_member(1) + ",\"dlc\":{\"gems\":[1,2],\"v\":4}"));
    testing::internal::CaptureStderr();
    game_save_boot_report_t r = boot();
    std::string errout = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, GAME_SAVE_BOOT_LOADED);
    EXPECT_NE(errout.find("game_save: retaining orphan fragment 'dlc' (no registered handler)\n"), std::string::npos);
    ASSERT_EQ(game_save_orphan_count(), 1);
    const char* name = nullptr;
    EXPECT_TRUE(game_save_orphan_at(0, &name));
    EXPECT_STREQ(name, "dlc");
    EXPECT_EQ(game_save_orphan_at(1, &name), nullptr);
    // The probe is absent: reset, which is no failure.
    EXPECT_EQ(r.reset_count, 0);
    char err[192];
    ASSERT_TRUE(game_save_save_now(err, sizeof err));
    // Orphans follow the registered fragments in the new save, with their own version untouched.
    EXPECT_NE(get_file(at("autosave.json")).find("\"probe\":{\"n\":0,\"v\":2},\"dlc\":{\"gems\":[1,2],\"v\":4}}"),
              std::string::npos);

    // At most 32 are kept.
    std::string many = game_member(1);
    // 34 unknown fragments exceed the limit of 32, so the last of them, x33, is named as dropped.
    for (int i = 0; i < 34; i++) many += ",\"x" + std::to_string(i) + "\":{}";
    cJSON* d = cJSON_Parse(doc(many).c_str());
    testing::internal::CaptureStderr();
    game_save_load_fragments(d, nullptr);
    errout = testing::internal::GetCapturedStderr();
    cJSON_Delete(d);
    EXPECT_EQ(game_save_orphan_count(), GAME_SAVE_MAX_ORPHANS);
    EXPECT_NE(errout.find("game_save: too many orphan fragments, dropping 'x33'\n"), std::string::npos);
}

TEST_F(Manager, HeldSaveIsRetriedAtTheAutosaveCadence) {
    // The primary cannot be read, and it cannot be moved aside.
    const std::string unreadable = std::string("{\"a\":\0}", 7);
    put_file(at("autosave.json"), unreadable);
    game_storage_native_set_io(&k_fake_io);
    g_fake.err = EACCES;
    // Refusing each rename blocks both ways out of trouble: the unreadable file cannot go to
    // quarantine, and no new save could take its place either.
    g_fake.always_op = OP_RENAME;
    game_save_boot_report_t r = boot();
    EXPECT_EQ(r.status, GAME_SAVE_BOOT_SET_ASIDE);
    EXPECT_STREQ(r.message, "save unreadable; set aside; new save started");
    EXPECT_TRUE(game_save_is_held());
    EXPECT_TRUE(game_save_is_read_only());
    EXPECT_EQ(warned_prefix("game_save: the save could not be read but could not be moved aside ("), 1);
    // New Game resets the state in memory but must not write, because the player's file is still
    // in place of the primary. The import below is in the same position: it loads and the
    // protection stays.
    game_save_new_game_result_t ng = game_save_new_game(nullptr, 0);
    EXPECT_TRUE(ng.performed);
    EXPECT_FALSE(ng.saved);
    // An import cannot end the protection either.
    char* exported = game_save_export(nullptr, 0);
    ASSERT_TRUE(exported);
    EXPECT_TRUE(game_save_import(exported, nullptr, 0));
    free(exported);
    EXPECT_TRUE(game_save_is_read_only());

    int renames = g_fake.op_calls[OP_RENAME];
    // The move is retried every 2000 ms, so a tick after 1000 ms must not touch the disk.
    g_now += 1000;
    game_save_autosave_tick();
    EXPECT_EQ(g_fake.op_calls[OP_RENAME], renames);  // not yet
    g_now += 1000;
    game_save_autosave_tick();
    // One attempt inside the frame: a refused rename is not retried with sleeps there (one
    // rename moves the primary aside, one puts the run's aside copy in place).
    EXPECT_EQ(g_fake.op_calls[OP_RENAME], renames + 2);
    EXPECT_TRUE(game_save_is_held());
    EXPECT_EQ(get_file(at("autosave.json")), unreadable);

    // With renames working again the next retry moves the file and ends the hold. The save itself
    // follows one delay later, which is why another 2000 ms pass before the primary is checked.
    fake_reset();
    g_now += 2000;
    game_save_autosave_tick();
    EXPECT_FALSE(game_save_is_held());
    EXPECT_FALSE(game_save_is_read_only());
    EXPECT_TRUE(warned("game_save: the unusable save could finally be moved aside; saving resumed"));
    EXPECT_EQ(get_file(at("autosave.corrupt")), unreadable);
    g_now += 2000;
    game_save_autosave_tick();
    EXPECT_EQ(premium_of(get_file(at("autosave.json"))), 0);
}

// ---------------------------------------------------------------- New Game, export, import

TEST_F(Manager, NewGameRequestKeepsTheNamedFragment) {
    g_progress.premium = 10;
    g_probe.n = 4;
    // Without a pending request nothing happens. A request is also used up when it is applied, so
    // the second apply further down does nothing again.
    EXPECT_FALSE(game_save_apply_new_game_request().performed);
    // The named fragment is left out of the reset: the probe keeps n = 4 and its after-reset
    // callback is not run.
    game_save_request_new_game("probe");
    game_save_new_game_result_t r = game_save_apply_new_game_request();
    EXPECT_TRUE(r.performed);
    EXPECT_TRUE(r.saved);
    EXPECT_EQ(g_progress.premium, 0);
    EXPECT_EQ(g_probe.n, 4);
    EXPECT_EQ(g_probe.after_resets, 0);
    EXPECT_FALSE(game_save_apply_new_game_request().performed);
    game_save_reset_all();
    EXPECT_EQ(g_probe.n, 0);
    EXPECT_EQ(g_probe.after_resets, 1);
}

TEST_F(Manager, ExportAndImport) {
    g_progress.premium = 66;
    g_probe.n = 5;
    char err[192] = "";
    char* text = game_save_export(err, sizeof err);
    ASSERT_TRUE(text) << err;
    EXPECT_EQ(game_save_sequence(), 0);  // an export does not advance the number
    // The live state is cleared before the import, so the 66 and the 5 can only have come from the
    // exported text.
    game_state_reset();
    g_probe.n = 0;
    g_probe.post_loads = 0;
    ASSERT_TRUE(game_save_import(text, err, sizeof err)) << err;
    free(text);
    EXPECT_EQ(g_progress.premium, 66);
    EXPECT_EQ(g_probe.n, 5);
    EXPECT_EQ(g_probe.post_loads, 1);
    EXPECT_TRUE(game_save_is_dirty());

    // A rejected import must leave the live state as it was, which the loop checks after each row.
    // This is stricter than a boot: a single bad fragment refuses the whole import, where a boot
    // would reset that fragment and go on.
    struct Case {
        std::string text;
        const char* reason;
    } cases[] = {
        {"nope", "import is not a valid save"},
        {"{\"format\":1}", "import has no features"},
        {doc(game_member(1), "\"format\":2"), "import is newer than this build"},
        {doc(game_member(1), "\"format\":1,\"app\":\"x\""), "save belongs to another app"},
        {doc("\"game\":{\"premium\":\"x\",\"v\":8},\"probe\":{\"n\":1,\"v\":2}"), "import has an invalid fragment"},
        {std::string(GAME_STORAGE_MAX_TEXT + 1, ' '), "import exceeds storage size limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_FALSE(game_save_import(c.text.c_str(), err, sizeof err));
        EXPECT_STREQ(err, c.reason);
        EXPECT_EQ(g_progress.premium, 66);
        EXPECT_EQ(g_probe.n, 5);
    }
    EXPECT_FALSE(game_save_import(nullptr, err, sizeof err));
    EXPECT_STREQ(err, "import text is required");

    // An import that migrates keeps its text as the pre-migration copy.
    std::string old = doc("\"game\":{\"premium\":8,\"v\":6},\"probe\":{\"n\":1,\"v\":2}");
    ASSERT_TRUE(game_save_import(old.c_str(), err, sizeof err)) << err;
    EXPECT_EQ(get_file(at("autosave.premigration")), old);
    // The text carries sequence 5 and the current number was 0. Taking the larger one means the
    // sequence never runs backwards after an import.
    EXPECT_EQ(game_save_sequence(), 5);  // the larger of the loaded and the current number

    // The name selects a registered fragment, and the result says whether there was one.
    EXPECT_TRUE(game_save_run_post_load_from("probe"));
    EXPECT_FALSE(game_save_run_post_load_from("none"));
}

// ---------------------------------------------------------------- reliability

// (1) Every file operation of a save fails in turn; the last good document survives on
// disk and the next boot loads the old or the new one.
TEST_F(Manager, EveryFailedSaveOperationKeepsALoadableSave) {
    for (bool autosave : {false, true}) {
        SCOPED_TRACE(autosave ? "autosave" : "save now");
        // The state before the save is the same each time: 100 in the primary and, through the
        // boot, in the backup, with 200 waiting in memory. The failing layer goes in last with its
        // counters at zero, so call 0 is the first operation of the save itself.
        auto prepare = [&] {
            fresh_root();
            game_storage_native_set_io(nullptr);
            put_file(at("autosave.json"), good_doc(100));
            ASSERT_EQ(boot().status, GAME_SAVE_BOOT_LOADED);  // also refreshes the backup
            g_progress.premium = 200;
            game_save_mark_dirty();
            game_storage_native_set_io(&k_fake_io);
            fake_reset();
        };
        // The two ways of saving report differently. An explicit save returns its result, while
        // the autosave tick returns nothing, so its outcome is read from the failure flag.
        auto act = [&] {
            if (!autosave) return game_save_save_now(nullptr, 0);
            g_now += GAME_SAVE_DIRTY_DELAY_MS;
            game_save_autosave_tick();
            return !game_save_write_failed();
        };
        prepare();
        ASSERT_TRUE(act());
        // A run without failures counts the file operations. The loop then repeats the save that
        // many times and lets one operation fail in each round.
        int64_t total = g_fake.calls;
        ASSERT_GT(total, 4);
        std::set<int> fired;
        for (int64_t i = 0; i < total; i++) {
            SCOPED_TRACE("failing call " + std::to_string(i));
            prepare();
            g_fake.fail_at = i;
            bool ok = act();
            game_storage_native_set_io(nullptr);
            fired.insert(g_fake.fired_op);
            // A folder sync after the rename is no failed save: the document was replaced, and
            // its sequence number is used up (the check below boots what is on disk).
            bool after_rename = g_fake.fired_op == OP_SYNC_DIR && g_fake.op_calls[OP_RENAME] > 0;
            // A failed folder creation is left out because the save may succeed or fail after it.
            // Any other failure before the replacement must be reported.
            if (g_fake.fired_op != OP_MAKE_DIR && !after_rename) {
                EXPECT_FALSE(ok) << k_op_names[g_fake.fired_op];
            }
            if (after_rename) {
                EXPECT_TRUE(ok);
                EXPECT_EQ(premium_of(get_file(at("autosave.json"))), 200);
                EXPECT_EQ(game_save_sequence(), 6);
            }
            // Whatever failed, the primary holds the old or the new document whole, and the backup
            // still holds the old one.
            int32_t primary = premium_of(get_file(at("autosave.json")));
            EXPECT_TRUE(primary == 100 || primary == 200) << primary;
            EXPECT_EQ(premium_of(get_file(at("autosave.bak"))), 100);
            EXPECT_TRUE(entries_ending(root, ".tmp").empty());
            // The memory is cleared first, so the value after the boot has to come from disk and
            // must match what the primary was seen to hold.
            game_state_reset();
            game_save_boot_report_t r = boot();
            EXPECT_EQ(r.status, GAME_SAVE_BOOT_LOADED) << r.message;
            EXPECT_EQ(g_progress.premium, primary);
        }
        // This guards the test itself: if the save stopped using one of these operations, the loop
        // would no longer cover it and this check would say so.
        for (int op : {OP_OPEN, OP_WRITE, OP_FLUSH, OP_SYNC, OP_CLOSE, OP_RENAME, OP_SYNC_DIR})
            EXPECT_TRUE(fired.count(op)) << k_op_names[op];
    }
}

// The same for the writes of a boot that restores the backup over a damaged primary:
// the player's document stays on disk and the boot after next still finds it.
TEST_F(Manager, EveryFailedRecoveryOperationKeepsTheBackup) {
    const std::string damaged = "{\"format\":1,\"features\":";
    auto prepare = [&] {
        fresh_root();
        game_storage_native_set_io(nullptr);
        put_file(at("autosave.json"), damaged);
        put_file(at("autosave.bak"), good_doc(300));
        game_storage_native_set_io(&k_fake_io);
        fake_reset();
    };
    prepare();
    ASSERT_EQ(boot().status, GAME_SAVE_BOOT_RECOVERED);
    // Here the counted operations are those of a whole boot, reads included, so the recovery is
    // interrupted at each of its steps.
    int64_t total = g_fake.calls;
    for (int64_t i = 0; i < total; i++) {
        SCOPED_TRACE("failing call " + std::to_string(i));
        prepare();
        g_fake.fail_at = i;
        game_save_boot_report_t r = boot();
        game_storage_native_set_io(nullptr);
        SCOPED_TRACE(r.message);
        // The damaged text may sit in the primary or in quarantine at this point. All that is
        // required is that its exact bytes exist somewhere.
        EXPECT_TRUE(bytes_on_disk(root, damaged));
        EXPECT_EQ(premium_of(get_file(at("autosave.bak"))), 300);
        EXPECT_TRUE(entries_ending(root, ".tmp").empty());
        if (r.status == GAME_SAVE_BOOT_READ_ONLY) continue;  // the backup stays for a repair by hand
        EXPECT_TRUE(r.status == GAME_SAVE_BOOT_RECOVERED || r.status == GAME_SAVE_BOOT_SET_ASIDE) << r.status;
        game_state_reset();
        r = boot();
        EXPECT_TRUE(r.status == GAME_SAVE_BOOT_LOADED || r.status == GAME_SAVE_BOOT_RECOVERED) << r.message;
        EXPECT_EQ(g_progress.premium, 300);
    }
}

// ---------------------------------------------------------------- hardening against hostile saves

TEST_F(Manager, LargestSequenceKeepsSaving) {
    // The sequence is already INT64_MAX, and adding one would overflow. Two saves in a row must
    // succeed with the number standing still, and the changing premium proves that the file was
    // really rewritten.
    put_file(at("autosave.json"),
             doc(game_member(9), "\"format\":1,\"save_version\":2,\"saved_at\":1,\"save_seq\":\"9223372036854775807\","
                                 "\"app\":\"corvessa-app\",\"build\":\"0\""));
    ASSERT_EQ(boot().status, GAME_SAVE_BOOT_LOADED);
    for (int i = 0; i < 2; i++) {
        g_progress.premium = 10 + i;
        char err[192] = "";
        EXPECT_TRUE(game_save_save_now(err, sizeof err)) << err;
        EXPECT_EQ(game_save_sequence(), INT64_MAX);
        EXPECT_EQ(premium_of(get_file(at("autosave.json"))), 10 + i);
    }
}

TEST_F(Manager, DuplicateKeysMigrateInOnePass) {
    // About 1 MiB of repeated keys in a version-6 fragment, other keys first: the economy
    // reset removes every copy of the reset ones (a quadratic removal takes minutes here).
    std::string fragment = "\"game\":{\"v\":6,\"language\":1";
    while (fragment.size() < GAME_STORAGE_MAX_TEXT / 2) fragment += ",\"j\":0";
    while (fragment.size() < GAME_STORAGE_MAX_TEXT - 4096) fragment += ",\"premium\":7";
    // The margin of 4096 bytes leaves room for the header, so the file stays within the storage
    // limit. The language sits before the repeated keys and is not part of the economy reset, so
    // its 1 must survive while premium ends at 0.
    put_file(at("autosave.json"), doc(fragment + "}"));
    game_save_boot_report_t r = boot();
    EXPECT_EQ(r.status, GAME_SAVE_BOOT_LOADED);
    EXPECT_EQ(r.reset_count, 0);
    EXPECT_EQ(g_progress.premium, 0);
    EXPECT_EQ(g_progress.language, 1);
}

TEST_F(Manager, WrongVersionTypesDamageTheFragment) {
    // A "v" that is present but not a positive whole number damages the fragment. This includes
    // null, although a missing "v" would be read as version 1.
    for (const char* v : {"\"8\"", "0", "-3", "8.5", "1e400", "null"}) {
        SCOPED_TRACE(v);
        fresh_root();
        std::string text = doc("\"game\":{\"premium\":40,\"v\":" + std::string(v) + "},\"probe\":{\"n\":3,\"v\":2}");
        put_file(at("autosave.json"), text);
        // A leftover 99 would show that the load failed without resetting the fragment to its
        // defaults.
        g_progress.premium = 99;
        testing::internal::CaptureStderr();
        game_save_boot_report_t r = boot();
        std::string errout = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.status, GAME_SAVE_BOOT_LOADED);
        ASSERT_EQ(r.reset_count, 1);
        EXPECT_STREQ(r.reset_names[0], "game");
        EXPECT_EQ(g_progress.premium, 0);
        EXPECT_NE(errout.find("failed to load, reset to defaults (invalid fragment version)"), std::string::npos);
        EXPECT_FALSE(entry_exists(at("autosave.premigration")));  // no migration ran
        EXPECT_EQ(get_file(at("autosave.premigration-kept")), text);
    }
}

TEST_F(Manager, BackupsThisBuildCannotUseAreKept) {
    const std::string newer = doc(game_member(8, 9));
    const std::string damaged = "{\"format\":1,";
    // A boot with a valid primary refreshes the backup. If the backup is newer or damaged, its
    // bytes are moved to quarantine first, because the refresh would otherwise destroy them.
    for (const std::string& backup : {newer, damaged}) {
        fresh_root();
        put_file(at("autosave.bak"), backup);
        put_file(at("autosave.json"), good_doc(12));
        EXPECT_EQ(boot().status, GAME_SAVE_BOOT_LOADED);
        EXPECT_EQ(get_file(at("autosave.corrupt")), backup);
        EXPECT_EQ(get_file(at("autosave.bak")), good_doc(12));
    }
    // A newer backup behind a missing primary is not loaded, and survives the fresh save.
    fresh_root();
    put_file(at("autosave.bak"), newer);
    // The newer backup is not used and a new game starts. The second boot, which loads that new
    // save, is the one that refreshes the backup, so it is the second threat to the newer text.
    EXPECT_EQ(boot().status, GAME_SAVE_BOOT_NEW);
    EXPECT_EQ(boot().status, GAME_SAVE_BOOT_LOADED);
    EXPECT_TRUE(bytes_on_disk(root, newer));
}

TEST_F(Manager, OddEntriesInPlaceOfThePrimary) {
    // Kind 0 is a folder with something in it, kind 1 a FIFO, whose opening can block without a
    // writer, and kind 2 a link to a device that never ends. A boot that simply read the primary
    // could hang or run out of memory on the last two.
    for (int kind = 0; kind < 3; kind++) {
        for (bool with_backup : {false, true}) {
            SCOPED_TRACE(std::to_string(kind) + (with_backup ? " with backup" : ""));
            fresh_root();
            std::string primary = at("autosave.json");
            if (kind == 0) fs::create_directories(primary + "/inside");
            if (kind == 1) {
                ASSERT_EQ(mkfifo(primary.c_str(), 0644), 0);
            }
            if (kind == 2) fs::create_symlink("/dev/zero", primary);
            if (with_backup) put_file(at("autosave.bak"), good_doc(55));
            game_save_boot_report_t r = boot();
            EXPECT_EQ(r.status, with_backup ? GAME_SAVE_BOOT_RECOVERED : GAME_SAVE_BOOT_SET_ASIDE) << r.message;
            EXPECT_FALSE(game_save_is_read_only());
            EXPECT_EQ(premium_of(get_file(primary)), with_backup ? 55 : 0);
            struct stat st;
            // lstat looks at the entry itself, so a link is judged as a link. That it is not a
            // regular file shows that the odd entry was moved and not copied.
            EXPECT_EQ(lstat(at("autosave.corrupt").c_str(), &st), 0);
            EXPECT_FALSE(S_ISREG(st.st_mode));
        }
    }
}

TEST_F(Manager, OrphansGoBackExactly) {
    // Parsing and printing would alter this text: the escaped NUL would cut the string, 1E2 would
    // become 100 and the é would lose its escape. It comes back byte for byte just if the orphan
    // is kept as raw text.
    const std::string orphan = "{\"name\":\"a\\u0000b\",\"n\":1E2,\"n\":3,\"s\":\"\\u00e9\"}";
    put_file(at("autosave.json"), "\xEF\xBB\xBF" + doc(game_member(2) + ",\"dlc\":" + orphan));
    testing::internal::CaptureStderr();
    ASSERT_EQ(boot().status, GAME_SAVE_BOOT_LOADED);
    ASSERT_TRUE(game_save_save_now(nullptr, 0));
    std::string written = get_file(at("autosave.json"));
    EXPECT_NE(written.find("\"dlc\":" + orphan), std::string::npos) << written;
    // The second round starts from a file the manager wrote itself, so small changes cannot build
    // up from save to save.
    ASSERT_EQ(boot().status, GAME_SAVE_BOOT_LOADED);
    ASSERT_TRUE(game_save_save_now(nullptr, 0));
    EXPECT_NE(get_file(at("autosave.json")).find("\"dlc\":" + orphan), std::string::npos);

    // Members that cannot be kept (past the orphan limit, a second member of a registered
    // name) leave the text they came in as a kept copy.
    fresh_root();
    std::string many = game_member(3);
    for (int i = 0; i < GAME_SAVE_MAX_ORPHANS + 1; i++) many += ",\"x" + std::to_string(i) + "\":{}";
    put_file(at("autosave.json"), doc(many));
    EXPECT_EQ(boot().status, GAME_SAVE_BOOT_LOADED);
    EXPECT_EQ(get_file(at("autosave.premigration-kept")), doc(many));
    fresh_root();
    // Of two members named "game" the first is loaded, giving 3. The second has no place in the
    // next save, so the whole text is kept aside.
    put_file(at("autosave.json"), doc(game_member(3) + "," + game_member(4)));
    EXPECT_EQ(boot().status, GAME_SAVE_BOOT_LOADED);
    EXPECT_EQ(g_progress.premium, 3);
    EXPECT_EQ(get_file(at("autosave.premigration-kept")), doc(game_member(3) + "," + game_member(4)));
    testing::internal::GetCapturedStderr();
}

TEST_F(Manager, DocumentLevelDamage) {
    // The rows differ in what surrounds the document. A parsed C string ends at its first NUL, so
    // the first row would pass as the right app if the escape went unnoticed. A newline after the
    // document is harmless, but another object there is not, and a byte-order mark is accepted
    // before either form.
    struct {
        const char* name;
        std::string text;
        int32_t status;
    } cases[] = {
        {"app with a NUL", doc(game_member(5), "\"format\":1,\"save_version\":2,\"saved_at\":1,\"save_seq\":1,"
                                               "\"app\":\"corvessa-app\\u0000x\",\"build\":\"0\""),
         GAME_SAVE_BOOT_READ_ONLY},
        {"bytes after the document", good_doc(5) + "{}", GAME_SAVE_BOOT_READ_ONLY},
        {"whitespace after the document", good_doc(5) + "\n", GAME_SAVE_BOOT_LOADED},
        {"JSON with a byte-order mark", "\xEF\xBB\xBF" + good_doc(5), GAME_SAVE_BOOT_LOADED},
        {"OVGS with a byte-order mark",
         "\xEF\xBB\xBFOVGS 1\nformat=1\nsave_version=2\nsaved_at=1\nsave_seq=1\napp=\"corvessa-app\"\nbuild=\"0\"\n"
         "[game 8]\npremium=5\n",
         GAME_SAVE_BOOT_LOADED},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_root();
        put_file(at("autosave.json"), c.text);
        game_save_boot_report_t r = boot();
        EXPECT_EQ(r.status, c.status) << r.message;
        EXPECT_EQ(g_progress.premium, c.status == GAME_SAVE_BOOT_LOADED ? 5 : 0);
    }
}

// Whenever a load drops data (a fragment reset, a key given twice, a save too large to be
// written back whole), the text read is kept aside before anything replaces it; while that
// copy cannot be written, nothing is written at all.
TEST_F(Manager, DroppedDataIsKeptAsideBeforeSavingGoesOn) {
    std::string too_large = "OVGS 1\nformat=1\nsave_version=2\nsaved_at=1\nsave_seq=1\napp=\"corvessa-app\"\n"
                            "build=\"0\"\n[game 8]\npremium=6\n[dlc 1]\n";
    // Short numbers in an OVGS text print longer as JSON: the text fits, its JSON would not.
    for (int i = 0; too_large.size() < GAME_STORAGE_MAX_TEXT - 64; i++) too_large += "k" + std::to_string(i) + "=1e9\n";
    // In the row with two "features" members the first holds no game, so the premium stays at its
    // default 0 although 31 stands in the second.
    struct {
        const char* name;
        std::string text;
        int32_t premium;     // after the load
        const char* warning;  // a line that says what was dropped
    } cases[] = {
        {"fragment reset", doc("\"game\":{\"premium\":\"lots\",\"v\":8},\"probe\":{\"n\":2,\"v\":2}"), 0,
         "game_save: a load reset a fragment; the save it read is kept for recovery"},
        {"features given twice, the first without game",
         "{" + k_head + ",\"features\":{\"probe\":{\"n\":1,\"v\":2}},\"features\":{" + game_member(31) + "}}", 0,
         "game_save: the save holds the key 'features' more than once; only the first was loaded"},
        {"a field given twice", doc("\"game\":{\"premium\":4,\"premium\":40,\"v\":8}"), 4,
         "game_save: the save holds the key 'premium' more than once; only the first was loaded"},
        {"too large to be written back", too_large, 6,
         "game_save: the save is too large to be written back whole; its text is kept aside and the game's own state "
         "is saved without the other fragments"},
    };
    for (auto& c : cases) {
        // Each kind of loss is tried twice. Where the copy can be written, the run saves as usual.
        // Where it cannot, the run is held until the copy succeeds, and both ways must end in the
        // same files.
        for (bool copy_fails : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (copy_fails ? ", the copy cannot be written" : ""));
            fresh_root();
            g_warnings.clear();
            put_file(at("autosave.json"), c.text);
            game_storage_native_set_io(&k_fake_io);
            fake_reset();
            if (copy_fails) {
                g_fake.always_op = OP_RENAME;
                // The failure is tied to the path of the kept copy, so an untouched primary shows
                // that the hold worked and not that renames were impossible in general.
                g_fake.always_path = at("autosave.premigration-kept");
            }
            testing::internal::CaptureStderr();
            game_save_boot_report_t r = boot();
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(r.status, GAME_SAVE_BOOT_LOADED) << r.message;
            EXPECT_EQ(g_progress.premium, c.premium);
            EXPECT_EQ(game_save_is_read_only(), copy_fails);
            EXPECT_EQ(game_save_is_held(), copy_fails);
            // Play on: an autosave, and the exit's save.
            g_now += 60000;
            game_save_mark_dirty();
            game_save_autosave_tick();
            // The result is ignored because it differs between the two runs. What matters is what
            // is on disk afterwards.
            game_save_save_now(nullptr, 0);
            if (copy_fails) {
                EXPECT_TRUE(warned("game_save: writes are held until the save read at boot is kept aside"));
                EXPECT_EQ(get_file(at("autosave.json")), c.text);  // nothing replaced it
                EXPECT_FALSE(entry_exists(at("autosave.premigration-kept")));
                // The copy becomes writable: at the next retry it is kept, and saving resumes.
                fake_reset();
                g_now += GAME_SAVE_DIRTY_DELAY_MS;
                game_save_autosave_tick();
                EXPECT_TRUE(warned("game_save: the save read at boot is kept aside at last; saving resumed"));
                EXPECT_FALSE(game_save_is_held());
                // The tick before ended the hold, and one more delay is needed for the save
                // itself.
                g_now += GAME_SAVE_DIRTY_DELAY_MS;
                game_save_autosave_tick();
            }
            game_storage_native_set_io(nullptr);
            EXPECT_TRUE(warned(c.warning));
            EXPECT_EQ(get_file(at("autosave.premigration-kept")), c.text);
            // For the oversized save this means that the game's 6 was written without the other
            // fragment, whose text now exists in the kept copy.
            EXPECT_EQ(premium_of(get_file(at("autosave.json"))), c.premium);
            EXPECT_FALSE(game_save_write_failed());
        }
    }
}

// Leftovers from an interrupted write are removed at boot, whether they belong to the primary or
// the backup, and are not mistaken for a save.
TEST_F(Manager, StaleTemporariesGoAtBoot) {
    put_file(at("autosave.json"), good_doc(4));
    put_file(at("autosave.json.tmp"), "half a save");
    put_file(at("autosave.bak.tmp"), "half a backup");
    EXPECT_EQ(boot().status, GAME_SAVE_BOOT_LOADED);
    EXPECT_TRUE(entries_ending(root, ".tmp").empty());
}

// (2) A child saving in a loop is killed at random moments; the next boot always loads
// the old or the new document.
TEST_F(Manager, KilledSaverLeavesTheOldOrNewDocument) {
    // A large orphan makes each save long enough to be cut at many points.
    std::string filler = "\"blob\":{\"s\":\"" + big_text(96 * 1024, 7) + "\"}";
    // The starting premium is 1000, one of the two values the child writes, so a child killed
    // before its first save leaves a valid result too.
    put_file(at("autosave.json"), doc(game_member(1000) + "," + filler));
    testing::internal::CaptureStderr();
    ASSERT_EQ(boot().status, GAME_SAVE_BOOT_LOADED);
    // A fixed seed repeats the same delays from run to run, though where a kill lands still
    // depends on the machine.
    std::mt19937 rng(4242);
    std::uniform_int_distribution<int> delay_us(0, 6000);
    int saw_new = 0;
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE(round);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child alternates between 2000 and 1000 so that neighbouring saves differ, and it
            // has no end of its own: the parent's kill is the only way out.
            for (int i = 0;; i++) {
                g_progress.premium = i & 1 ? 1000 : 2000;
                game_save_save_now(nullptr, 0);
            }
        }
        usleep((useconds_t)delay_us(rng));
        kill(pid, SIGKILL);
        int wstatus = 0;
        // Waiting until the child is gone makes sure that nobody writes any more when the boot
        // reads the folder.
        ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
        game_state_reset();
        game_save_boot_report_t r = boot();
        ASSERT_EQ(r.status, GAME_SAVE_BOOT_LOADED) << r.message;
        ASSERT_TRUE(g_progress.premium == 1000 || g_progress.premium == 2000) << g_progress.premium;
        ASSERT_EQ(game_save_orphan_count(), 1);
        // How often the new document won depends on timing, so the number is recorded with the
        // test result and not checked.
        saw_new += g_progress.premium == 2000;
    }
    testing::internal::GetCapturedStderr();
    RecordProperty("rounds_with_new_document", saw_new);
}

// (3) Hostile save files: each ends in a defined status, and the bytes stay on disk.
TEST_F(Manager, HostileSaveFiles) {
    // 900 levels and those around them stay below cJSON's default nesting limit of 1000, while
    // 5000 are well beyond it. The first must be carried as an orphan and the second must be
    // refused without exhausting the stack.
    std::string deep_ok = "\"deep\":" + std::string(900, '[') + std::string(900, ']');
    std::string deep_bad = "\"deep\":" + std::string(5000, '[') + std::string(5000, ']');
    std::string big = doc(game_member(1) + ",\"pad\":\"" + std::string(GAME_STORAGE_MAX_TEXT, 'p') + "\"");
    // Cutting the text to one byte over the limit tests the size check at its edge.
    big.resize(GAME_STORAGE_MAX_TEXT + 1);
    struct Case {
        const char* name;
        std::string bytes;
        int32_t status;  // without a backup; a damaged primary with a good backup gives 2
        int32_t resets;
    } cases[] = {
        {"truncated", good_doc(5).substr(0, 60), GAME_SAVE_BOOT_READ_ONLY, 0},
        {"NUL inside", good_doc(5).insert(30, 1, '\0'), GAME_SAVE_BOOT_READ_ONLY, 0},
        {"1 MiB + 1 byte", big, GAME_SAVE_BOOT_READ_ONLY, 0},
        {"deep nesting", doc(game_member(5) + "," + deep_bad), GAME_SAVE_BOOT_READ_ONLY, 0},
        {"deep orphan within limits", doc(game_member(5) + "," + deep_ok), GAME_SAVE_BOOT_LOADED, 0},
        {"format as text", doc(game_member(5), "\"format\":\"1\",\"saved_at\":1,\"save_seq\":1,\"app\":\"corvessa-app\",\"build\":\"0\""),
         GAME_SAVE_BOOT_READ_ONLY, 0},
        {"features as array", "{" + k_head + ",\"features\":[1]}", GAME_SAVE_BOOT_READ_ONLY, 0},
        {"fragment as number", doc("\"game\":7,\"probe\":{\"n\":1,\"v\":2}"), GAME_SAVE_BOOT_LOADED, 1},
        {"wrong field type", doc("\"game\":{\"premium\":\"lots\",\"v\":8}"), GAME_SAVE_BOOT_LOADED, 1},
        {"huge field", doc("\"game\":{\"premium\":1e400,\"v\":8}"), GAME_SAVE_BOOT_LOADED, 1},
        {"huge sequence", doc(game_member(5), "\"format\":1,\"save_version\":2,\"saved_at\":1,\"save_seq\":1e300,"
                                              "\"app\":\"corvessa-app\",\"build\":\"0\""),
         GAME_SAVE_BOOT_READ_ONLY, 0},
        {"huge version", doc(game_member(5), "\"format\":1,\"save_version\":1e400,\"saved_at\":1,\"save_seq\":1,"
                                             "\"app\":\"corvessa-app\",\"build\":\"0\""),
         GAME_SAVE_BOOT_READ_ONLY, 0},
        {"invalid UTF-8 in the app", doc(game_member(5), "\"format\":1,\"save_version\":2,\"saved_at\":1,\"save_seq\":1,"
                                                         "\"app\":\"corvessa-\xff\xfe\",\"build\":\"0\""),
         GAME_SAVE_BOOT_READ_ONLY, 0},
        {"invalid UTF-8 in an orphan", doc(game_member(5) + ",\"\xc0\x80x\":{\"s\":\"\xed\xa0\x80\"}"), GAME_SAVE_BOOT_LOADED,
         0},
        {"envelope without header end", "OVSV1:abc", GAME_SAVE_BOOT_READ_ONLY, 0},
        {"OVGS with a bad line", "OVGS 1\nformat=1\nthis is no line\n", GAME_SAVE_BOOT_READ_ONLY, 0},
    };
    for (bool with_backup : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (with_backup ? " with backup" : ""));
            fresh_root();
            put_file(at("autosave.json"), c.bytes);
            if (with_backup) put_file(at("autosave.bak"), good_doc(444));
            game_state_reset();
            testing::internal::CaptureStderr();
            game_save_boot_report_t r = boot();
            testing::internal::GetCapturedStderr();
            // A backup changes the outcome of just those rows that would end read-only. A save
            // that loads, even with a fragment reset, is used in preference to the backup.
            int32_t expected = with_backup && c.status == GAME_SAVE_BOOT_READ_ONLY ? GAME_SAVE_BOOT_RECOVERED : c.status;
            EXPECT_EQ(r.status, expected) << r.message;
            EXPECT_EQ(r.reset_count, c.resets);
            if (expected == GAME_SAVE_BOOT_RECOVERED) {
                EXPECT_EQ(g_progress.premium, 444);
            }
            EXPECT_TRUE(bytes_on_disk(root, c.bytes));
            // Play on, save, boot again: what could not be loaded is still on disk.
            g_now += 60000;
            game_save_mark_dirty();
            game_save_autosave_tick();
            testing::internal::CaptureStderr();
            boot();
            testing::internal::GetCapturedStderr();
            // A save that was loaded without a reset may be replaced by newer ones, so its bytes
            // are no longer required. For the other rows they must outlast both the autosave and
            // another boot.
            if (c.status != GAME_SAVE_BOOT_LOADED || c.resets) {
                EXPECT_TRUE(bytes_on_disk(root, c.bytes));
            }
            EXPECT_TRUE(entries_ending(root, ".tmp").empty());
        }
    }
}


// ---------------------------------------------------------------- second round: locks, read failures, losses

// (1) A damaged primary with a good backup: the backup is loaded whatever the state of the
// quarantine names, and the damaged text is never lost.
TEST_F(Manager, DamagedPrimaryUsesTheBackupWhateverTheQuarantineNames) {
    const std::string damaged = "{\"format\":1,";
    struct {
        const char* name;
        int taken;     // quarantine names already in use (of 64)
        bool folders;  // used by folders, which never give way
    } cases[] = {{"names free", 0, false}, {"every name used by a file", 64, false},
                 {"every name used by a folder", 64, true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_root();
        g_warnings.clear();
        for (int i = 0; i < c.taken; i++) {
            // The first quarantine name has no number and the rest run from 1 to 63, which makes
            // 64 names.
            std::string name = at(i ? "autosave.corrupt-" + std::to_string(i) : "autosave.corrupt");
            if (c.folders) {
                fs::create_directory(name);
            } else {
                put_file(name, "older " + std::to_string(i));
                // Rising times make the unnumbered file the oldest, so it is clear which one has
                // to give way.
                set_mtime(name, 1000 + i);
            }
        }
        put_file(at("autosave.json"), damaged);
        put_file(at("autosave.bak"), good_doc(88));
        game_save_boot_report_t r = boot();
        EXPECT_EQ(r.status, GAME_SAVE_BOOT_RECOVERED) << r.message;
        EXPECT_EQ(g_progress.premium, 88);
        EXPECT_TRUE(warned("game_save: the save was rejected (save is not valid JSON)"));
        EXPECT_TRUE(bytes_on_disk(root, damaged));
        if (c.folders) {
            // Nowhere to move it: it stays as the primary, and nothing replaces it.
            EXPECT_TRUE(game_save_is_held());
            EXPECT_EQ(get_file(at("autosave.json")), damaged);
            // Well after the autosave delay the damaged file must still be in place, because the
            // recovered state would otherwise overwrite the only copy of it.
            g_now += 60000;
            game_save_mark_dirty();
            game_save_autosave_tick();
            EXPECT_EQ(get_file(at("autosave.json")), damaged);
            // A name comes free: the next retry moves it under the next number, and the backup's
            // state is saved.
            fs::remove(at("autosave.corrupt-9"));
            g_now += GAME_SAVE_DIRTY_DELAY_MS;
            game_save_autosave_tick();
            // The first tick moves the file and ends the hold, and the second, one delay later,
            // writes the save.
            g_now += GAME_SAVE_DIRTY_DELAY_MS;
            game_save_autosave_tick();
            EXPECT_FALSE(game_save_is_held());
            EXPECT_EQ(get_file(at("autosave.corrupt-64")), damaged);
        }
        EXPECT_EQ(premium_of(get_file(at("autosave.json"))), 88);
        if (c.taken && !c.folders) {
            // It takes the next number; the one set aside first gave way.
            EXPECT_EQ(get_file(at("autosave.corrupt-64")), damaged);
            EXPECT_FALSE(entry_exists(at("autosave.corrupt")));
            EXPECT_EQ(warned_prefix("game_storage: every quarantine name is taken; the one set aside first"), 1);
        }
    }
}

// (2, 3) A save or backup that exists but cannot be opened or read is no damaged save: the
// read is tried again, and when it keeps failing the session writes nothing and moves nothing.
TEST_F(Manager, ReadFailuresAreNotDamage) {
    struct {
        const char* name;
        bool primary;  // the primary exists (else only the backup)
        fake_op_t op;
        int err;
        int fails;  // how many calls of op fail
    } cases[] = {
        {"primary: open interrupted once", true, OP_OPEN, EINTR, 1},
        {"primary: read fails once", true, OP_READ, EIO, 1},
        {"primary: too many open files, twice", true, OP_OPEN, EMFILE, 2},
        {"primary: open always busy", true, OP_OPEN, EAGAIN, INT_MAX},
        {"primary: read always fails", true, OP_READ, EIO, INT_MAX},
        {"backup only: open out of memory once", false, OP_OPEN, ENOMEM, 1},
        {"backup only: read always fails", false, OP_READ, EIO, INT_MAX},
        {"backup only: open always refused", false, OP_OPEN, EMFILE, INT_MAX},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_root();
        g_warnings.clear();
        const std::string primary = good_doc(123);
        const std::string backup = good_doc(77);
        if (c.primary) put_file(at("autosave.json"), primary);
        put_file(at("autosave.bak"), backup);
        game_storage_native_set_io(&k_fake_io);
        fake_reset();
        // The named operation fails as many times as the row says and then works. One or two
        // failures are overcome within the same boot, and INT_MAX stands for a failure that lasts.
        g_fake.err = c.err;
        g_fake.always_op = c.op;
        g_fake.always_left = c.fails;
        // Only opening for reading fails. Opening for writing would still work, so the files stay
        // unchanged because the manager holds back, not because it is unable to write.
        if (c.op == OP_OPEN) g_fake.always_mode = "rb";
        g_progress.premium = 5;
        game_save_boot_report_t r = boot();
        bool persists = c.fails == INT_MAX;
        if (!persists) {
            EXPECT_EQ(r.status, c.primary ? GAME_SAVE_BOOT_LOADED : GAME_SAVE_BOOT_RECOVERED) << r.message;
            EXPECT_EQ(g_progress.premium, c.primary ? 123 : 77);
            EXPECT_FALSE(game_save_is_read_only());
            game_storage_native_set_io(nullptr);
            continue;
        }
        // Even with a good backup beside it, an unreadable primary ends in this status. Loading
        // the backup and saving would replace a file that may be perfectly good.
        EXPECT_EQ(r.status, GAME_SAVE_BOOT_NO_WRITES) << r.message;
        EXPECT_STREQ(r.message, c.primary ? "save could not be read; read-only, nothing replaced"
                                          : "backup could not be read; read-only, nothing replaced");
        std::string why = std::string(c.op == OP_OPEN ? "failed to open storage file for read" : "failed to read storage file") +
                          " (errno " + std::to_string(c.err) + ")";
        EXPECT_TRUE(warned(c.primary ? "game_save: the save could not be read (" + why +
                                           "); running read-only, the file is left as it is"
                                     : "game_save: the backup could not be read (" + why +
                                           "); running read-only, the backup is left as it is"));
        EXPECT_TRUE(game_save_is_read_only());
        // Play on and exit: nothing is written, nothing moves.
        g_now += 60000;
        game_save_mark_dirty();
        game_save_autosave_tick();
        EXPECT_FALSE(game_save_save_now(nullptr, 0));
        // Here New Game does not lift the hold, unlike in a run that is read-only because of
        // damage.
        EXPECT_FALSE(game_save_new_game(nullptr, 0).saved);
        game_storage_native_set_io(nullptr);
        EXPECT_EQ(get_file(at("autosave.bak")), backup);
        // In the rows with just a backup the primary must still not exist, so its presence is
        // turned into "x" to make the comparison fail.
        EXPECT_EQ(c.primary ? get_file(at("autosave.json")) : std::string(entry_exists(at("autosave.json")) ? "x" : ""),
                  c.primary ? primary : "");
        EXPECT_TRUE(entries_ending(root, ".corrupt").empty());
        // The next boot that can read finds everything as it was.
        r = boot();
        EXPECT_EQ(r.status, c.primary ? GAME_SAVE_BOOT_LOADED : GAME_SAVE_BOOT_RECOVERED) << r.message;
        EXPECT_EQ(g_progress.premium, c.primary ? 123 : 77);
    }
}

// (4) Two game processes on one save folder: the second says so once, loads what it can read,
// and writes nothing, so the first one's saves are never replaced or torn.
TEST_F(Manager, SecondInstanceRunsWithWritesHeld) {
    put_file(at("autosave.json"), good_doc(60));
    // The child uses the first pipe to say that it has booted, and the parent uses the second to
    // tell it to stop.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    // The parent gives up any lock from an earlier boot before the fork, so that the child can
    // become the owner of the folder.
    game_storage_native_unlock();
    pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        game_save_init();
        game_save_boot_report_t r;
        game_save_boot_load(&r);
        char c = r.status == GAME_SAVE_BOOT_LOADED ? 'y' : 'n';
        // The child leaves with _exit throughout, so it does not run the test framework's exit
        // handlers or flush output it inherited.
        if (write(ready[1], &c, 1) != 1) _exit(2);
        // Saves until told to stop: every one must stay whole.
        for (int i = 0;; i++) {
            g_progress.premium = 61 + (i & 1);
            game_save_save_now(nullptr, 0);
            // The timeout of 0 makes this a look without waiting, so the child keeps saving at
            // full speed until the byte arrives.
            struct pollfd p = {done[0], POLLIN, 0};
            if (poll(&p, 1, 0) > 0) _exit(0);
        }
    }
    char c = 0;
    // The read blocks until the child has booted. Without it the parent might take the folder
    // first and the roles would be swapped.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    game_save_boot_report_t r = boot();
    EXPECT_EQ(r.status, GAME_SAVE_BOOT_NO_WRITES) << r.message;
    EXPECT_STREQ(r.message, "save folder in use by another instance; writes held");
    EXPECT_EQ(warned_prefix("game_save: another instance of the game is using the save folder; this instance runs with "
                            "writes held"),
              1);
    // The child may already have saved, so the loaded value is 60 from the start or 61 or 62 from
    // its loop.
    EXPECT_TRUE(g_progress.premium >= 60 && g_progress.premium <= 62) << g_progress.premium;
    EXPECT_TRUE(game_save_is_read_only());
    for (int i = 0; i < 20; i++) {
        // 999 is a value the owner never writes, so seeing it on disk would give away a write by
        // this instance.
        g_progress.premium = 999;
        game_save_mark_dirty();
        g_now += GAME_SAVE_DIRTY_DELAY_MS;
        game_save_autosave_tick();
        EXPECT_FALSE(game_save_save_now(nullptr, 0));
        int32_t on_disk = premium_of(get_file(at("autosave.json")));
        EXPECT_TRUE(on_disk == 61 || on_disk == 62 || on_disk == 60) << on_disk;
    }
    ASSERT_EQ(write(done[1], "x", 1), 1);
    int wstatus = 0;
    ASSERT_EQ(waitpid(first, &wstatus, 0), first);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
    // The first one has gone: the next start owns the folder again.
    r = boot();
    EXPECT_EQ(r.status, GAME_SAVE_BOOT_LOADED) << r.message;
    EXPECT_TRUE(g_progress.premium == 61 || g_progress.premium == 62);
    EXPECT_TRUE(entries_ending(root, ".tmp").empty());
}

// (9) Why a save or backup was rejected is in the log, and a storage folder that cannot be
// used is called so, not a save set aside or quarantined.
TEST_F(Manager, RejectionsAndUnusableStorageSayWhy) {
    struct {
        const char* name;
        std::string primary, backup;
        std::vector<std::string> lines;
    } cases[] = {
        {"not JSON", "garbage", "", {"game_save: the save was rejected (save is not valid JSON)"}},
        {"another app's save", doc(game_member(1), "\"format\":1,\"save_version\":2,\"saved_at\":1,\"save_seq\":1,"
                                                   "\"app\":\"other\",\"build\":\"0\""),
         "", {"game_save: the save was rejected (save belongs to another app)"}},
        {"a value out of range", doc(game_member(1), "\"format\":1,\"save_version\":2,\"saved_at\":1,\"save_seq\":-1,"
                                                     "\"app\":\"corvessa-app\",\"build\":\"0\""),
         "", {"game_save: the save was rejected (i64 value out of range)"}},
        {"both damaged", "garbage", "{\"format\":2,", {"game_save: the save was rejected (save is not valid JSON)",
                                                      "game_save: the backup was rejected (save is not valid JSON)"}},
    };
    // Each row checks the log and not the status: the reason found by the document check has to
    // appear behind the words for the save or the backup it belongs to.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_root();
        g_warnings.clear();
        put_file(at("autosave.json"), c.primary);
        if (!c.backup.empty()) put_file(at("autosave.bak"), c.backup);
        boot();
        for (auto& line : c.lines) EXPECT_TRUE(warned(line)) << line;
    }

    // The root is a file, or too long a path: nothing was set aside, and nothing is written.
    put_file(at("plain-file"), "not a folder");
    struct {
        const char* name;
        const char* variable;
        std::string value;
        const char* why;
    } roots[] = {
        {"XDG_DATA_HOME is a file", "XDG_DATA_HOME", at("plain-file"), "storage root is not a folder (errno 20)"},
        {"root too long", "GAME_STORAGE_ROOT", "/" + std::string(600, 'r'), "native storage root is too long"},
    };
    // Without a set root the storage folder comes from the environment, which is what these rows
    // are about. The loop clears the other variables so that the one under test decides.
    game_storage_native_set_root(nullptr);
    std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
    for (auto& c : roots) {
        SCOPED_TRACE(c.name);
        g_warnings.clear();
        unsetenv("GAME_STORAGE_ROOT");
        unsetenv("LOCALAPPDATA");
        setenv(c.variable, c.value.c_str(), 1);
        game_save_boot_report_t r = boot();
        unsetenv(c.variable);
        EXPECT_EQ(r.status, GAME_SAVE_BOOT_NO_WRITES) << r.message;
        EXPECT_STREQ(r.message, "save storage unusable; nothing is saved this session");
        EXPECT_TRUE(warned("game_save: save storage is unusable (" + std::string(c.why) +
                           "); progress will not be saved this session"));
        // An unusable folder must not be reported as a failed read of a save, since that would
        // suggest that a save was damaged or moved.
        EXPECT_EQ(warned_prefix("game_save: autosave read failed"), 0);
        EXPECT_FALSE(game_save_save_now(nullptr, 0));
    }
    game_storage_native_set_root(root.c_str());
    EXPECT_EQ(get_file(at("plain-file")), "not a folder");
}

// (11) A later build's fractional format or version is newer, set aside whole, not damage.
TEST_F(Manager, FractionalNewerVersionsAreSetAside) {
    for (const char* head : {"\"format\":1.5,\"save_version\":2", "\"format\":1,\"save_version\":2.5"}) {
        SCOPED_TRACE(head);
        fresh_root();
        std::string text = doc(game_member(3), std::string(head) + ",\"saved_at\":1,\"save_seq\":1,"
                                                                   "\"app\":\"corvessa-app\",\"build\":\"0\"");
        put_file(at("autosave.json"), text);
        // The backup is good, yet it is not loaded: the primary is newer and not damaged, so the
        // result is a new game and not a recovery.
        put_file(at("autosave.bak"), good_doc(20));
        EXPECT_EQ(boot().status, GAME_SAVE_BOOT_NEWER);
        EXPECT_EQ(get_file(at("autosave.corrupt")), text);
    }
}


// ---------------------------------------------------------------- third round: holds, aside copies, names

// The aside copies under root.
std::vector<std::string> aside_copies(const std::string& root) {
    // The copies of held runs carry the process's own name part after "autosave.aside-", so they
    // are found by that prefix and the ending.
    std::vector<std::string> out;
    for (auto& name : entries_ending(root, ".json"))
        if (name.find("/autosave.aside-") != std::string::npos) out.push_back(name);
    return out;
}

// A primary that cannot be moved aside (every quarantine name is a folder) and a backup whose
// load drops a fragment, with a kept copy that fails once: each hold ends on its own, and the
// damaged primary is never replaced while it is in place.
TEST_F(Manager, HoldsEndOneByOne) {
    const std::string damaged = "{\"format\":1,";
    // The backup loads but its probe is refused, which drops data. So this one boot has two
    // reasons to hold: the damaged primary is stuck, and the backup's text must be kept aside
    // first.
    const std::string backup = doc(game_member(55) + ",\"probe\":{\"n\":\"x\",\"v\":2}");
    for (bool kept_first : {true, false}) {
        SCOPED_TRACE(kept_first ? "the kept copy is written first" : "the primary moves first");
        fresh_root();
        g_warnings.clear();
        for (int i = 0; i < 64; i++) fs::create_directory(at(i ? "autosave.corrupt-" + std::to_string(i) : "autosave.corrupt"));
        put_file(at("autosave.json"), damaged);
        put_file(at("autosave.bak"), backup);
        game_storage_native_set_io(&k_fake_io);
        fake_reset();
        g_fake.always_op = OP_RENAME;
        g_fake.always_path = at("autosave.premigration-kept");
        // One failure means that the boot cannot write the kept copy but the first retry can.
        // INT_MAX keeps it failing until the fake layer is reset.
        g_fake.always_left = kept_first ? 1 : INT_MAX;
        testing::internal::CaptureStderr();
        game_save_boot_report_t r = boot();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.status, GAME_SAVE_BOOT_RECOVERED) << r.message;
        EXPECT_EQ(g_progress.premium, 55);
        EXPECT_TRUE(game_save_is_held());
        // Freeing one quarantine name lets the primary move at the next retry, while the other
        // hold remains.
        if (!kept_first) fs::remove(at("autosave.corrupt-3"));
        // Two retries: one hold ends, the other does not; the primary stays as it was.
        for (int i = 0; i < 2; i++) {
            g_now += GAME_SAVE_DIRTY_DELAY_MS;
            game_save_mark_dirty();
            game_save_autosave_tick();
            EXPECT_TRUE(game_save_is_held());
            // Still in place, or moved aside with nothing written in its place.
            EXPECT_EQ(get_file(at("autosave.json")), kept_first ? damaged : std::string());
        }
        // The kept copy exists exactly in the order where it was allowed to succeed. An explicit
        // save is refused in both, because one reason is enough to hold.
        EXPECT_EQ(entry_exists(at("autosave.premigration-kept")), kept_first);
        EXPECT_FALSE(game_save_save_now(nullptr, 0));
        EXPECT_EQ(get_file(at("autosave.json")), kept_first ? damaged : std::string());
        // The other hold ends too: saving resumes.
        if (kept_first) fs::remove(at("autosave.corrupt-3"));
        fake_reset();
        g_now += GAME_SAVE_DIRTY_DELAY_MS;
        game_save_autosave_tick();
        EXPECT_FALSE(game_save_is_held());
        EXPECT_TRUE(warned(std::string(kept_first ? "game_save: the unusable save could finally be moved aside"
                                                  : "game_save: the save read at boot is kept aside at last") +
                           "; saving resumed"));
        g_now += GAME_SAVE_DIRTY_DELAY_MS;
        game_save_autosave_tick();
        game_storage_native_set_io(nullptr);
        EXPECT_EQ(get_file(at("autosave.corrupt-64")), damaged);
        // The kept copy is the backup's text, since that is the text whose fragment was dropped.
        // The damaged primary has its own place in quarantine.
        EXPECT_EQ(get_file(at("autosave.premigration-kept")), backup);
        EXPECT_EQ(premium_of(get_file(at("autosave.json"))), 55);
    }
}

// A primary that can never be opened moves aside whole (a rename keeps its bytes), the backup or
// a new save takes over, and saving goes on; one that fails for a passing reason is left alone
// and the run writes nothing over it.
TEST_F(Manager, PrimaryThatNeverOpensMovesAside) {
    // The error decides. Permission, a wrong kind of entry or a link loop will not go away on a
    // retry, so the file is set aside. I/O errors, exhausted descriptors or memory and
    // interruptions may pass, so the file is left where it is.
    struct {
        const char* name;
        int err;        // the seam's error; 0 for a real self-link
        bool for_good;
    } cases[] = {
        {"no permission", EACCES, true}, {"not permitted", EPERM, true},  {"a folder", EISDIR, true},
        {"no device", ENXIO, true},      {"not a folder", ENOTDIR, true}, {"link loop", ELOOP, true},
        {"a real self-link", 0, true},   {"I/O error", EIO, false},       {"too many files", EMFILE, false},
        {"file table full", ENFILE, false}, {"no memory", ENOMEM, false}, {"interrupted", EINTR, false},
        {"try again", EAGAIN, false},
    };
    const std::string primary = good_doc(123);
    for (auto& c : cases) {
        for (bool with_backup : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (with_backup ? " with a backup" : ""));
            fresh_root();
            g_warnings.clear();
            if (c.err) {
                put_file(at("autosave.json"), primary);
            } else {
                // A link that points to itself gives ELOOP from the system, which checks the rule
                // without the fake layer injecting anything.
                ASSERT_EQ(symlink("autosave.json", at("autosave.json").c_str()), 0);
            }
            if (with_backup) put_file(at("autosave.bak"), good_doc(77));
            game_storage_native_set_io(&k_fake_io);
            fake_reset();
            if (c.err) {
                g_fake.err = c.err;
                g_fake.always_op = OP_OPEN;
                g_fake.always_path = at("autosave.json");
                g_fake.always_mode = "rb";
            }
            game_save_boot_report_t r = boot();
            // The backup makes no difference here: with or without one, the run writes nothing and
            // the primary does not move.
            if (!c.for_good) {
                EXPECT_EQ(r.status, GAME_SAVE_BOOT_NO_WRITES) << r.message;
                EXPECT_TRUE(game_save_progress_held());
                EXPECT_FALSE(game_save_save_now(nullptr, 0));
                game_storage_native_set_io(nullptr);
                EXPECT_EQ(get_file(at("autosave.json")), primary);
                EXPECT_FALSE(entry_exists(at("autosave.corrupt")));
                continue;
            }
            EXPECT_EQ(r.status, with_backup ? GAME_SAVE_BOOT_RECOVERED : GAME_SAVE_BOOT_SET_ASIDE) << r.message;
            EXPECT_EQ(warned_prefix("game_save: the save can never be opened ("), 1);
            EXPECT_FALSE(game_save_is_read_only());
            EXPECT_FALSE(game_save_progress_held());
            // Opening the primary path for reading still fails at this point, but saving does not
            // depend on it and must succeed.
            g_progress.premium = 9;
            EXPECT_TRUE(game_save_save_now(nullptr, 0));
            game_storage_native_set_io(nullptr);
            EXPECT_EQ(premium_of(get_file(at("autosave.json"))), 9);
            struct stat st;
            // stat would follow the self-link and fail, so lstat is needed to see the entry.
            ASSERT_EQ(lstat(at("autosave.corrupt").c_str(), &st), 0);
            if (c.err) {
                EXPECT_EQ(get_file(at("autosave.corrupt")), primary);
            } else {
                EXPECT_TRUE(S_ISLNK(st.st_mode));
            }
        }
    }
}

// A run whose writes are held for good writes its progress aside (never over the primary or
// the backup) at the autosave cadence and at exit, says where, and the next boot names it.
TEST_F(Manager, HeldRunsWriteTheirProgressAside) {
    struct {
        const char* name;
        int kind;  // 0 the primary's read fails, 1 the backup's (no primary), 2 both are damaged
        const char* why;
    } cases[] = {{"the save could not be read", 0, "save writes are held until the program ends"},
                 {"the backup could not be read", 1, "save writes are held until the program ends"},
                 {"primary and backup damaged", 2, "save is read-only until New Game or a successful repair/import"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_root();
        g_warnings.clear();
        const std::string primary = c.kind == 2 ? "garbage" : good_doc(123);
        const std::string backup = c.kind == 2 ? "more garbage" : good_doc(77);
        if (c.kind != 1) put_file(at("autosave.json"), primary);
        put_file(at("autosave.bak"), backup);
        game_storage_native_set_io(&k_fake_io);
        fake_reset();
        // In the third case the files are readable but damaged, so no failure is injected there.
        if (c.kind != 2) g_fake.always_op = OP_READ;  // EIO: a passing failure, tried again at the next start
        game_save_boot_report_t r = boot();
        EXPECT_EQ(r.status, c.kind == 2 ? GAME_SAVE_BOOT_READ_ONLY : GAME_SAVE_BOOT_NO_WRITES) << r.message;
        EXPECT_TRUE(game_save_progress_held());
        // The boot alone writes no copy. The first one appears when there is a change to keep and
        // the autosave delay has passed.
        EXPECT_TRUE(aside_copies(root).empty());
        g_progress.premium = 321;
        game_save_mark_dirty();
        g_now += GAME_SAVE_DIRTY_DELAY_MS;
        game_save_autosave_tick();
        std::vector<std::string> aside = aside_copies(root);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(premium_of(get_file(aside[0])), 321);
        EXPECT_TRUE(warned("game_save: writes are held (" + std::string(c.why) + "); this run's progress is written aside to '" +
                           aside[0] + "'"));
        EXPECT_STREQ(game_save_aside_path(), aside[0].c_str());
        // The exit's save goes aside too, into the same copy.
        g_progress.premium = 322;
        game_save_mark_dirty();
        // The call returns false because the real save was not written, even though the progress
        // did reach the aside copy.
        EXPECT_FALSE(game_save_save_now(nullptr, 0));
        ASSERT_EQ(aside_copies(root).size(), 1u);
        EXPECT_EQ(premium_of(get_file(aside[0])), 322);
        game_storage_native_set_io(nullptr);
        // The primary survives in the first case. In the others there is none: either it never
        // existed, or the boot moved the damaged one to quarantine.
        if (c.kind == 0) {
            EXPECT_EQ(get_file(at("autosave.json")), primary);
        } else {
            EXPECT_FALSE(entry_exists(at("autosave.json")));
        }
        EXPECT_EQ(get_file(at("autosave.bak")), backup);
        g_warnings.clear();
        boot();
        EXPECT_TRUE(warned("game_save: progress of a run that could not save is kept in '" + aside[0] + "'"));
        EXPECT_EQ(get_file(aside[0]).empty(), false);
    }
}

// A process that holds the save folder until told what to do: 's' saves once more and exits,
// 'x' exits without saving.
struct owner_t {
    // pid is needed to wait for the process, and command is the pipe that carries its one-letter
    // order.
    pid_t pid;
    int command[2];
};

// This returns after the child has reported a successful boot, so the caller can count on the
// folder being owned. The command pipe stays open and belongs to the caller until stop_owner
// closes it.
owner_t start_owner() {
    owner_t o = {};
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(o.command), 0);
    game_storage_native_unlock();
    o.pid = fork();
    if (o.pid == 0) {
        game_save_init();
        game_save_boot_report_t r;
        game_save_boot_load(&r);
        char c = r.status == GAME_SAVE_BOOT_LOADED ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(2);
        // The child blocks here and so holds the folder for as long as the test needs.
        if (read(o.command[0], &c, 1) != 1) _exit(2);
        if (c == 's') {
            g_progress.premium = 500;
            game_save_save_now(nullptr, 0);
        }
        _exit(0);
    }
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    close(ready[0]);
    close(ready[1]);
    return o;
}

// This waits for the process to end and not just for the command to be sent, so when it returns
// the owner is gone and the folder is free.
void stop_owner(owner_t* o, char command) {
    EXPECT_EQ(write(o->command[1], &command, 1), 1);
    int wstatus = 0;
    EXPECT_EQ(waitpid(o->pid, &wstatus, 0), o->pid);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    close(o->command[0]);
    close(o->command[1]);
}

// A second instance writes aside while the owner runs; once the owner has gone it takes the
// folder over when the save is still the one it loaded, and otherwise stays aside.
TEST_F(Manager, SecondInstanceTakesOverWhenTheOwnerHasGone) {
    for (char command : {'x', 's'}) {
        SCOPED_TRACE(command == 'x' ? "the owner exits without saving" : "the owner saves before it exits");
        fresh_root();
        g_warnings.clear();
        put_file(at("autosave.json"), good_doc(60));
        owner_t owner = start_owner();
        game_save_boot_report_t r = boot();
        EXPECT_EQ(r.status, GAME_SAVE_BOOT_NO_WRITES) << r.message;
        EXPECT_TRUE(game_save_progress_held());
        // The value goes to the aside copy, while the owner's 60 stays in the primary.
        g_progress.premium = 61;
        game_save_mark_dirty();
        g_now += GAME_SAVE_DIRTY_DELAY_MS;
        game_save_autosave_tick();
        ASSERT_EQ(aside_copies(root).size(), 1u);
        EXPECT_EQ(premium_of(get_file(at("autosave.json"))), 60);
        stop_owner(&owner, command);
        g_progress.premium = 62;
        game_save_mark_dirty();
        g_now += GAME_SAVE_DIRTY_DELAY_MS;
        game_save_autosave_tick();
        // Two ticks are needed: taking the folder over and saving happen one delay apart.
        g_now += GAME_SAVE_DIRTY_DELAY_MS;
        game_save_autosave_tick();
        std::string aside = aside_copies(root)[0];
        // If the owner left the save as it was, this run's 62 continues it. If the owner wrote
        // 500, saving 62 would silently undo the owner's progress, so it stays in the aside copy.
        if (command == 'x') {
            EXPECT_FALSE(game_save_progress_held());
            EXPECT_EQ(premium_of(get_file(at("autosave.json"))), 62);
            EXPECT_TRUE(game_save_save_now(nullptr, 0));
        } else {
            EXPECT_TRUE(game_save_progress_held());
            EXPECT_EQ(premium_of(get_file(at("autosave.json"))), 500);
            EXPECT_EQ(premium_of(get_file(aside)), 62);
            EXPECT_TRUE(warned("game_save: the other instance has ended, but the save changed since this one loaded "
                               "it; this run's progress stays aside"));
            // The folder is left to the next start.
            r = boot();
            EXPECT_EQ(r.status, GAME_SAVE_BOOT_LOADED) << r.message;
            EXPECT_EQ(g_progress.premium, 500);
        }
    }
}

// Every write path honours a second instance's hold: the text snapshot, and an import's
// pre-migration copy with its hold marker.
TEST_F(Manager, SecondInstanceWritesNothingByAnyPath) {
    static char snapshot[1 << 16];
    put_file(at("autosave.json"), good_doc(60));
    put_file(at("autosave.premigration"), "the owner's pre-migration text");
    put_file(at("autosave.premigration-hold"), "hold");
    owner_t owner = start_owner();
    EXPECT_EQ(boot().status, GAME_SAVE_BOOT_NO_WRITES);
    // The hook agrees to everything, so the refusals below can only come from the hold.
    game_save_set_snapshot_hook([](char*, int32_t, bool) { return true; });
    game_save_set_snapshot_buffer(snapshot, sizeof snapshot);
    EXPECT_FALSE(game_save_write_snapshot(nullptr, 0, true));
    EXPECT_FALSE(game_save_write(nullptr, 0, true));
    game_save_set_snapshot_hook(nullptr);
    game_save_set_snapshot_buffer(nullptr, 0);
    // With the old copy gone, a migrating import would normally write a new one. That none appears
    // shows that the hold covers this path too.
    fs::remove(at("autosave.premigration"));
    std::string older = doc(game_member(70) + ",\"probe\":{\"count\":4,\"v\":1}");
    // The import still succeeds in memory, where "count" was migrated to n = 4. The hold concerns
    // the disk alone.
    EXPECT_TRUE(game_save_import(older.c_str(), nullptr, 0));
    EXPECT_EQ(g_probe.n, 4);
    EXPECT_FALSE(entry_exists(at("autosave.premigration")));
    EXPECT_EQ(get_file(at("autosave.premigration-hold")), "hold");
    EXPECT_EQ(premium_of(get_file(at("autosave.json"))), 60);
    stop_owner(&owner, 'x');
}

// A lock that fails for another reason than a live owner: saving goes on, and only this
// process's own temporary files are cleaned up.
TEST_F(Manager, LockFailuresAreJudgedByTheirError) {
    struct {
        const char* name;
        int err;
        bool guest;
    } cases[] = {{"no locks on this file system", ENOLCK, false},
                 {"locks not supported", EOPNOTSUPP, false},
                 {"no permission to lock", EACCES, false},
                 {"held by another process", EWOULDBLOCK, true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_root();
        g_warnings.clear();
        // The boot has to request the lock itself for the injected error to be met, so a lock from
        // an earlier row is given up first.
        game_storage_native_unlock();
        put_file(at("autosave.json"), good_doc(8));
        // The process number in the name tells whose temporary file it is. Without a working lock
        // another process may still be writing, so just the files of this process may be removed.
        std::string own = at("autosave.json." + std::to_string((long)getpid()) + "-7.tmp");
        std::string foreign = at("autosave.json.999999-1.tmp");
        put_file(own, "mine");
        put_file(foreign, "another process's");
        game_storage_native_set_io(&k_fake_io);
        fake_reset();
        g_fake.err = c.err;
        g_fake.always_op = OP_LOCK;
        game_save_boot_report_t r = boot();
        game_storage_native_set_io(nullptr);
        EXPECT_EQ(get_file(foreign), "another process's");
        if (c.guest) {
            // Would-block means that a living owner exists, so this run becomes a guest and leaves
            // even its own leftovers alone.
            EXPECT_EQ(r.status, GAME_SAVE_BOOT_NO_WRITES) << r.message;
            EXPECT_TRUE(entry_exists(own));
            continue;
        }
        EXPECT_EQ(r.status, GAME_SAVE_BOOT_LOADED) << r.message;
        EXPECT_FALSE(entry_exists(own));
        EXPECT_EQ(warned_prefix("game_save: the save folder could not be locked (failed to lock the save folder (errno " +
                                std::to_string(c.err) + "))"),
                  1);
        g_progress.premium = 9;
        EXPECT_TRUE(game_save_save_now(nullptr, 0));
        EXPECT_EQ(premium_of(get_file(at("autosave.json"))), 9);
    }
}

// A root so long that a write's own temporary names would not fit is no storage: said at boot,
// the save there is still loaded, and nothing is written.
TEST_F(Manager, RootsTooLongForTheWritesAreRefusedAtBoot) {
    for (size_t length : {300u, 487u, 490u, 493u}) {
        SCOPED_TRACE(length);
        fresh_root();
        g_warnings.clear();
        std::string deep = root;
        // The path grows in folder names of at most 200 characters, since common file systems
        // limit one name to 255. From the 19 characters of the test root, 300 is reached with a
        // name of 200 and one of 79.
        while (deep.size() < length) {
            size_t room = length - deep.size() - 1;
            deep += "/" + std::string(std::min<size_t>(room ? room : 1, 200), 'd');
        }
        deep.resize(length);
        // If the cut falls right behind a slash, the last character is replaced, so the path keeps
        // its exact length.
        if (deep.back() == '/') deep.back() = 'e';
        fs::create_directories(deep);
        put_file(deep + "/autosave.json", good_doc(31));
        ASSERT_TRUE(game_storage_native_set_root(deep.c_str()));
        game_save_boot_report_t r = boot();
        // The save is loaded in every row, because reading needs no temporary name.
        EXPECT_EQ(g_progress.premium, 31);
        if (length == 300) {
            EXPECT_EQ(r.status, GAME_SAVE_BOOT_LOADED) << r.message;
            EXPECT_TRUE(game_save_save_now(nullptr, 0));
            continue;
        }
        EXPECT_EQ(r.status, GAME_SAVE_BOOT_NO_WRITES) << r.message;
        EXPECT_STREQ(r.message, "save storage unusable; nothing is saved this session");
        EXPECT_TRUE(warned("game_save: save storage is unusable (storage path is too long); progress will not be "
                           "saved this session"));
        // The aside copy would go into the same folder and meets the same limit, so that fails too
        // and is reported once.
        EXPECT_FALSE(game_save_save_now(nullptr, 0));
        EXPECT_EQ(warned_prefix("game_save: writes are held and this run's progress could not be written aside either ("),
                  1);
        EXPECT_EQ(get_file(deep + "/autosave.json"), good_doc(31));
    }
    game_storage_native_set_root(root.c_str());
}

// A text save of a later form ("OVGS 2") is a newer save, set aside whole, not damage.
TEST_F(Manager, LaterTextFormsAreNewer) {
    const std::string later = "OVGS 2\nformat=1\nsave_version=3\n[game 9]\npremium=5\n";
    for (const std::string& text : {later, std::string("OVGS 10\r\nanything at all\n"), std::string("\xef\xbb\xbfOVGS 2\n")}) {
        SCOPED_TRACE(text);
        fresh_root();
        g_warnings.clear();
        put_file(at("autosave.json"), text);
        // The good backup must not be used, since a later form is not damage.
        put_file(at("autosave.bak"), good_doc(20));
        game_save_boot_report_t r = boot();
        EXPECT_EQ(r.status, GAME_SAVE_BOOT_NEWER) << r.message;
        EXPECT_STREQ(r.message, "save is newer than this build; set aside; new save started");
        EXPECT_EQ(warned_prefix("game_save: the save was rejected"), 0);
        EXPECT_EQ(get_file(at("autosave.corrupt")), text);
    }
    char err[GAME_SAVE_REASON_CAP] = "";
    EXPECT_FALSE(game_save_import(later.c_str(), err, sizeof err));
    EXPECT_STREQ(err, "import is newer than this build");
    // "OVGS 1" with more after it on the line is no header of any form: damage.
    fresh_root();
    // The number must end at the line break. With more behind it the line is no valid header, and
    // such a text must not pass for a newer save.
    put_file(at("autosave.json"), "OVGS 1x\n");
    EXPECT_EQ(boot().status, GAME_SAVE_BOOT_READ_ONLY);
}

// A later build's save set aside never gives way to later incidents, and each incident's
// dropped text stays among the last few "-latest" copies.
TEST_F(Manager, QuarantineKeepsLaterBuildsAndLatestCopiesAreKept) {
    const std::string later = doc(game_member(3), "\"format\":2,\"save_version\":2,\"saved_at\":1,\"save_seq\":1,"
                                                  "\"app\":\"corvessa-app\",\"build\":\"0\"");
    put_file(at("autosave.json"), later);
    ASSERT_EQ(boot().status, GAME_SAVE_BOOT_NEWER);
    ASSERT_EQ(get_file(at("autosave.corrupt")), later);
    // By age this file would be the first to give way, so that it stays proves that a later
    // build's save is exempt.
    set_mtime(at("autosave.corrupt"), 1000);  // written long ago
    for (int i = 1; i < 64; i++) put_file(at("autosave.corrupt-" + std::to_string(i)), "q" + std::to_string(i));
    // With all 64 names in use, each incident pushes out the oldest other file and takes the next
    // number: -1 goes and -64 comes, then -2 goes and "damaged 1" becomes -65.
    for (int incident = 0; incident < 2; incident++) {
        put_file(at("autosave.json"), "damaged " + std::to_string(incident));
        put_file(at("autosave.bak"), good_doc(20));
        ASSERT_EQ(boot().status, GAME_SAVE_BOOT_RECOVERED);
    }
    EXPECT_EQ(get_file(at("autosave.corrupt")), later);
    EXPECT_FALSE(entry_exists(at("autosave.corrupt-1")));
    EXPECT_FALSE(entry_exists(at("autosave.corrupt-2")));
    EXPECT_EQ(get_file(at("autosave.corrupt-65")), "damaged 1");

    // Loads that each drop a fragment: the last few texts stay, the newest as "-latest".
    fresh_root();
    testing::internal::CaptureStderr();
    // The premium equals the round, so each copy shows which load it came from. Round 0 becomes
    // "-kept", the newest is "-latest" with 5, "-latest-1" holds 4 and so on, and the oldest fall
    // off the end.
    for (int incident = 0; incident < 6; incident++) {
        put_file(at("autosave.json"), doc(game_member(incident) + ",\"probe\":{\"n\":\"x\",\"v\":2}"));
        ASSERT_EQ(boot().status, GAME_SAVE_BOOT_LOADED);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(premium_of(get_file(at("autosave.premigration-kept"))), 0);
    EXPECT_EQ(premium_of(get_file(at("autosave.premigration-latest"))), 5);
    for (int i = 1; i < GAME_STORAGE_LATEST_KEPT; i++)
        EXPECT_EQ(premium_of(get_file(at("autosave.premigration-latest-" + std::to_string(i)))), 5 - i);
    EXPECT_FALSE(entry_exists(at("autosave.premigration-latest-" + std::to_string(GAME_STORAGE_LATEST_KEPT))));
}

}  // namespace
