// Save manager pieces: dirty marking, the fragment registry and the OVGS document.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "game/save/game_save.h"
#include "game/save/game_state.h"
#include "game/save/text_save.h"

namespace {

// The time that fake_clock returns. Tests assign it directly, so a time taken through that clock
// moves only when a test moves it.
static int64_t s_now;
static int64_t fake_clock(void) { return s_now; }

// Owns the tree made from one save text and keeps the reason given with it. The pointers from at()
// lead into that tree, so they are good only while the Doc lives.
struct Doc {
    cJSON* root;
    std::string err;
    explicit Doc(const std::string& text) {
        // Starts empty, so err reads "" when the parser gives no reason, as with the broken JSON
        // further down.
        char reason[192] = "";
        root = game_save_parse_text(text.c_str(), reason, sizeof reason);
        err = reason;
    }
    ~Doc() { cJSON_Delete(root); }
    // Walks down up to three object levels. cJSON answers a lookup in a null object with null, so
    // a missing parent gives null for the whole path.
    const cJSON* at(const char* a, const char* b = nullptr, const char* c = nullptr) const {
        const cJSON* x = cJSON_GetObjectItemCaseSensitive(root, a);
        if (b) x = cJSON_GetObjectItemCaseSensitive(x, b);
        if (c) x = cJSON_GetObjectItemCaseSensitive(x, c);
        return x;
    }
};

TEST(GameSave, MarkDirtyKeepsTheFirstTime) {
    game_save_set_clocks(fake_clock, nullptr);
    game_save_init();
    EXPECT_FALSE(game_save_is_dirty());
    s_now = 1234;
    game_save_mark_dirty();
    EXPECT_TRUE(game_save_is_dirty());
    EXPECT_EQ(game_save_dirty_since(), 1234);
    s_now = 5000;
    game_save_mark_dirty();
    // The second mark at 5000 leaves 1234 in place: the time tells when the state first became
    // dirty, not when it last changed.
    EXPECT_EQ(game_save_dirty_since(), 1234);
    EXPECT_EQ(game_save_playtime_ms(), 0);
}

// Needs an empty registry at the start, and what it registers stays for later tests in the same
// process.
TEST(GameSave, Registry) {
    EXPECT_EQ(game_save_fragment_count(), 0);
    game_save_register_fragment(nullptr);
    game_save_register_fragment(&game_state_fragment);
    // One entry after two calls: the null fragment was ignored and took no slot.
    EXPECT_EQ(game_save_fragment_count(), 1);
    EXPECT_EQ(game_save_fragment_at(0), &game_state_fragment);
    EXPECT_EQ(game_save_fragment_at(1), nullptr);
    EXPECT_EQ(game_save_fragment_at(-1), nullptr);
    EXPECT_EQ(game_save_find_fragment("game"), &game_state_fragment);
    // A prefix of a registered name is no match; names are compared whole.
    EXPECT_EQ(game_save_find_fragment("gam"), nullptr);
    EXPECT_EQ(game_save_find_fragment(nullptr), nullptr);
    // The 33rd registration is ignored.
    for (int i = 1; i < 40; i++) game_save_register_fragment(&game_state_fragment);
    // The loop brings the attempts with this pointer to 40. The registry takes the same pointer
    // again until it is full, so duplicates are not merged.
    EXPECT_EQ(game_save_fragment_count(), GAME_SAVE_MAX_FRAGMENTS);
}

TEST(GameSaveText, FiveLineExample) {
    Doc d("OVGS 1\nsave_seq=7\n[game 8]\npremium=25\nstats.best=3\n");
    ASSERT_TRUE(d.root) << d.err;
    ASSERT_TRUE(cJSON_IsString(d.at("save_seq")));
    EXPECT_STREQ(d.at("save_seq")->valuestring, "7");
    EXPECT_EQ(d.at("features", "game", "v")->valuedouble, 8);
    EXPECT_EQ(d.at("features", "game", "premium")->valuedouble, 25);
    // The dot in stats.best=3 makes a nested object, so the value sits at
    // features.game.stats.best.
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(d.at("features", "game", "stats"), "best")->valuedouble, 3);
    char* json = cJSON_PrintUnformatted(d.root);
    // features comes first although save_seq stands earlier in the text, and the 8 of the section
    // heading becomes the member v ahead of the fields. That is why lines such as features=1 or
    // v=9 are refused as duplicates below.
    EXPECT_STREQ(json, "{\"features\":{\"game\":{\"v\":8,\"premium\":25,\"stats\":{\"best\":3}}},\"save_seq\":\"7\"}");
    free(json);
}

TEST(GameSaveText, ValueTyping) {
    Doc d("OVGS 1\napp=\"corvessa-app\"\nformat=1\nplaytime_ms=9223372036854775807\n[g 1]\n"
          "s=\"caf\\u00e9\"\nn=null\nt=true\nf=false\nx=-2.5e3\nq=\"\"\n");
    ASSERT_TRUE(d.root) << d.err;
    EXPECT_STREQ(d.at("app")->valuestring, "corvessa-app");
    EXPECT_EQ(d.at("format")->valuedouble, 1);
    // Kept as a string because a double would round this largest 64-bit value to
    // 9223372036854775808. The small format number above stays a JSON number.
    EXPECT_STREQ(d.at("playtime_ms")->valuestring, "9223372036854775807");
    EXPECT_STREQ(d.at("features", "g", "s")->valuestring, "caf\xc3\xa9");
    EXPECT_TRUE(cJSON_IsNull(d.at("features", "g", "n")));
    EXPECT_TRUE(cJSON_IsTrue(d.at("features", "g", "t")));
    EXPECT_TRUE(cJSON_IsFalse(d.at("features", "g", "f")));
    EXPECT_EQ(d.at("features", "g", "x")->valuedouble, -2500);
    EXPECT_STREQ(d.at("features", "g", "q")->valuestring, "");
}

TEST(GameSaveText, Refusals) {
    // One name and 63 added ones make a path of 64 levels. The case that appends another .a has 65
    // and is refused, while the last check of this test loads the 64.
    std::string deep = "a";
    for (int i = 1; i < 64; i++) deep += ".a";
    struct Case {
        std::string text;
        const char* reason;
    } cases[] = {
        {"OVGS 1\nsave_seq=7\nsave_seq=8\n", "duplicate save field"},
        {"OVGS 1\nfeatures=1\n", "duplicate save field"},
        {"OVGS 1\n[game 8]\na=1\na.b=2\n", "save field path conflicts with a value"},
        {"OVGS 1\n[game 8]\na.b=1\na.b=2\n", "duplicate save field"},
        {"OVGS 1\n[game 8]\nv=9\n", "duplicate save field"},
        {"OVGS 1\n[game 8]\n.a=1\n", "save field path is invalid"},
        {"OVGS 1\n[game 8]\na..b=1\n", "save field path is invalid"},
        {"OVGS 1\n[game 8]\na.=1\n", "save field path is invalid"},
        {"OVGS 1\n[game 8]\n" + deep + ".a=1\n", "save field path is invalid"},
        {"OVGS 1\n[game 8]\n[game 7]\n", "duplicate or invalid save fragment"},
        {"OVGS 1\nsaved_at=-1\n", "line 2: integer out of range"},
        {"OVGS 1\nsave_seq=\"7\"\n", "line 2: expected integer"},
        {"OVGS 1\nx=abc\n", "line 2: number out of range"},
        {"OVGS 1\nx=" + std::string(70, '1') + "\n", "invalid save value"},
        {"OVGS 1\n[g 1]\ns=\"\\q\"\n", "line 3: invalid string escape"},
        {"OVGS 1\n[g 1]\nbad line\n", "line 3: expected key=value"},
        {"OVGS 10\n", "line 1: expected OVGS 1"},
    };
    for (const Case& c : cases) {
        Doc d(c.text);
        EXPECT_EQ(d.root, nullptr) << c.text;
        EXPECT_EQ(d.err, c.reason) << c.text;
    }
    Doc ok("OVGS 1\n[game 8]\n" + deep + "=1\n");  // 64 levels are fine
    EXPECT_NE(ok.root, nullptr) << ok.err;
}

TEST(GameSaveText, HostileLongPath) {
    // A 1 MiB line of dots and letters must be refused quickly, not recursed into.
    std::string line;
    line.reserve(1 << 20);
    while (line.size() < (1u << 20) - 16) line += "a.";
    // The loop stops at 1048560 bytes, which is 524280 names, far beyond the 64 levels allowed.
    Doc d("OVGS 1\n[game 8]\n" + line + "a=1\n");
    EXPECT_EQ(d.root, nullptr);
    EXPECT_EQ(d.err, "save field path is invalid");
}

TEST(GameSaveText, JsonPassesThrough) {
    Doc d("{\"format\":1,\"features\":{}}");
    ASSERT_TRUE(cJSON_IsObject(d.root));
    EXPECT_EQ(d.at("format")->valuedouble, 1);
    Doc bad("{not json");
    EXPECT_EQ(bad.root, nullptr);
    // Text that fails as JSON gives null with an empty reason, so a caller cannot rely on the
    // reason alone to notice the failure.
    EXPECT_EQ(bad.err, "");
    char err[8] = "";
    EXPECT_EQ(game_save_parse_text(nullptr, err, 8), nullptr);
}

TEST(GameSaveText, DocumentRoundTrip) {
    ASSERT_GE(game_save_fragment_count(), 1);  // registered by the Registry test
    game_state_reset();
    g_progress.premium = 321;
    // Above the largest signed 32-bit value, so a trip through a signed integer would change it.
    g_progress.hints_seen = 0xdeadbeefu;
    g_progress.floor1_intro_seen = 1;
    // Copied now because the live record is reset before the text is read back.
    const progress_t saved = g_progress;

    static char buffer[1 << 16];
    text_save_writer_t w;
    text_save_writer_init(&w, buffer, sizeof buffer);
    ASSERT_TRUE(game_save_write_text_document(&w, 1700000000000LL, 42));
    const std::string head =
        "OVGS 1\nformat=1\nsave_version=2\nsaved_at=1700000000000\nsave_seq=42\nplaytime_ms=0\n"
        "app=\"corvessa-app\"\nbuild=\"0\"\n\n[game 8]\noutfits_owned=1\n";
    // rfind with start 0 tries only the first position, so this asks whether the text begins with
    // head.
    EXPECT_EQ(std::string(buffer).rfind(head, 0), 0u) << buffer;

    // The same fragment registered many times writes duplicate sections, which the
    // converter refuses; read back with a writer that holds only the first section.
    const char* second = strstr(buffer + 1, "\n\n[game 8]\n");
    second = second ? strstr(second + 2, "\n\n[game 8]\n") : nullptr;
    // The + 1 keeps the newline that ends the last field and drops the blank line and the second
    // heading after it.
    std::string text = second ? std::string(buffer, second - buffer + 1) : std::string(buffer);
    Doc d(text);
    ASSERT_TRUE(d.root) << d.err;
    EXPECT_STREQ(d.at("saved_at")->valuestring, "1700000000000");
    EXPECT_STREQ(d.at("build")->valuestring, "0");
    // Without this reset the old values would still be in place and the comparison below would
    // prove nothing.
    game_state_reset();
    char err[64] = "";
    ASSERT_TRUE(game_state_from_json(d.at("features", "game"), err, 64)) << err;
    EXPECT_EQ(memcmp(&g_progress, &saved, sizeof saved), 0);

    text_save_writer_init(&w, buffer, 200);
    // 200 bytes have room for the header but not for the fragments, so the writer has to report
    // failure and not pass off a cut document as whole.
    EXPECT_FALSE(game_save_write_text_document(&w, 1, 1));
}

}  // namespace
