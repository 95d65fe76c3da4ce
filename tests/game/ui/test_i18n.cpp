/*
 * Checks the translation library: picking plural forms, formatting numbers and text into
 * templates, falling back when a translation is missing, wrapping lines, and the command-line
 * generator that turns a tab-separated catalog into source. The fixture gives each of its tests a
 * fresh frame arena and a new i18n_init, after which a test either reads the game's catalog or
 * installs the small one defined here. Languages are picked by index, 0 for Russian and 1 for
 * English, and the choice stays in global state, so the order of i18n_set_language calls within a
 * test matters. The generator tests instead run a separate program and judge its exit status and
 * error output. Misuse is checked last, by expecting the process to stop with a message.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "game/ui/i18n.h"
#include "game/ui/i18n_catalog.h"
#include "game/ui/ui_frame_arena.h"

// Backing memory for the global frame arena. It is static because g_ui_frame_arena goes on
// pointing at it after the setup that handed it over has returned.
alignas(8) static uint8_t g_arena_mem[64 * 1024];

// The arena is set up before i18n_init, and both run again for each test. A test that installs the
// small catalog therefore does not leave it behind for one that expects the game's rows.
class I18n : public ::testing::Test {
  protected:
    void SetUp() override {
        ov_arena_init(&g_ui_frame_arena, g_arena_mem, sizeof g_arena_mem);
        i18n_init();
    }
};

// Category of every number 0-200 per family: z zero, o one, t two, f few, m many, x other.
static const char* const k_plural_golden[24] = {
    "xoxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "ooxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "zotffffffffmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmxxxffffffffmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "mofffmmmmmmmmmmmmmmmmofffmmmmmmofffmmmmmmofffmmmmmmofffmmmmmmofffmmmmmmofffmmmmmmofffmmmmmmofffmmmmmmofffmmmmmmmmmmmmmmmmofffmmmmmmofffmmmmmmofffmmmmmmofffmmmmmmofffmmmmmmofffmmmmmmofffmmmmmmofffmmmmmm",
    "xotffxxxxfxxxxxxxxxxxotffxxxxfxotffxxxxfxotffxxxxfxotffxxxxfxotffxxxxfxxxxxxxxxxxotffxxxxfxxxxxxxxxxxotffxxxxfxxxxxxxxxxxotffxxxxfxotffxxxxfxotffxxxxfxotffxxxxfxotffxxxxfxxxxxxxxxxxotffxxxxfxxxxxxxxxxx",
    "xofffxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "zotfxxmxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "ooxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xotffffmmmmxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xotffffffffotfffffffxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "oooxxxxxxxxooxxxxxxxoooxxxxxxxxooxxxxxxxoooxxxxxxxxooxxxxxxxoooxxxxxxxxooxxxxxxxoooxxxxxxxxooxxxxxxxoooxxxxxxxxooxxxxxxxoooxxxxxxxxooxxxxxxxoooxxxxxxxxooxxxxxxxoooxxxxxxxxooxxxxxxxoooxxxxxxxxooxxxxxxxo",
    "xotxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "zoxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "zoxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xoffffffffxxxxxxxxxxxoffffffffxoffffffffxoffffffffxoffffffffxoffffffffxoffffffffxoffffffffxoffffffffxoffffffffxxxxxxxxxxxoffffffffxoffffffffxoffffffffxoffffffffxoffffffffxoffffffffxoffffffffxoffffffffx",
    "zoxxxxxxxxxxxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxxxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxx",
    "xoxxxxxxxxxxxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxxoxxxxxxxxx",
    "foffffffffffffffffffxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxfffffffffffffffffffxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "fofffffffffmmmmmmmmmxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxfffffffffmmmmmmmmmxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "mofffmmmmmmmmmmmmmmmmmfffmmmmmmmfffmmmmmmmfffmmmmmmmfffmmmmmmmfffmmmmmmmfffmmmmmmmfffmmmmmmmfffmmmmmmmfffmmmmmmmmmmmmmmmmmfffmmmmmmmfffmmmmmmmfffmmmmmmmfffmmmmmmmfffmmmmmmmfffmmmmmmmfffmmmmmmmfffmmmmmm",
    "ooxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xotffxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxotffxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "ooxxxxxxxxxoooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
};

// The golden table is indexed by family, then by the number itself, so each string needs 201
// characters for 0 to 200. ASSERT is used so that one wrong rule reports its first bad number and
// stops, not hundreds of them.
TEST_F(I18n, PluralFamiliesOverZeroToTwoHundred) {
    // The order follows the numeric category values, 0 for zero up to 5 for other. The cells of a
    // plural row use the same order, so a reordered enum would break both.
    const char letters[] = "zotfmx";
    for (uint32_t f = 0; f < 24; f++) {
        for (int n = 0; n <= 200; n++) {
            char got = letters[i18n_plural_category(f, n)];
            ASSERT_EQ(got, k_plural_golden[f][n]) << "family " << f << " n " << n;
            // The sign plays no part in the choice: -1 takes the same form as 1.
            ASSERT_EQ(i18n_plural_category(f, -n), i18n_plural_category(f, n)) << "family " << f << " n " << -n;
        }
    }
    // Family 5 has no m among its golden letters for 0 to 200, so this large number is what
    // exercises its "many" branch.
    EXPECT_EQ(i18n_plural_category(5, 1000000), I18N_PLURAL_MANY);
    EXPECT_EQ(i18n_plural_category(4, 111), I18N_PLURAL_MANY);
    // INT64_MIN has no positive counterpart in int64_t, so a plain negation would overflow; the
    // magnitude 9223372036854775808 still has to reach the rule.
    EXPECT_EQ(i18n_plural_category(4, INT64_MIN), I18N_PLURAL_MANY);  // ...808: ends in 8
}

// An argument holds a kind, an integer, a double and a text, and the kind decides which one is
// read. Russian groups digits from five up, so 1234 stays whole and 12345 is split; English starts
// at four. In the two long texts, 46 letters plus a two-byte letter make 48 bytes, so that letter
// goes, while 45 plus 2 make exactly 47 and only the z is lost.
TEST_F(I18n, ArgumentKindsPerLanguage) {
    struct arg_case_t {
        int32_t lang;
        i18n_arg_t arg;
        const char* want;
    } cases[] = {
        {0, {I18N_ARG_INT, 1234567, 0, nullptr}, "1234567"},
        {0, {I18N_ARG_GROUPED, 1234, 0, nullptr}, "1234"},
        {0, {I18N_ARG_GROUPED, 12345, 0, nullptr}, "12 345"},
        {0, {I18N_ARG_GROUPED, -1234567, 0, nullptr}, "-1 234 567"},
        {1, {I18N_ARG_GROUPED, 1234, 0, nullptr}, "1,234"},
        {1, {I18N_ARG_GROUPED, 999, 0, nullptr}, "999"},
        {1, {I18N_ARG_GROUPED, -1234567, 0, nullptr}, "-1,234,567"},
        {1, {I18N_ARG_GROUPED, INT64_MIN, 0, nullptr}, "-9,223,372,036,854,775,808"},
        {0, {I18N_ARG_FIXED1, 0, 2.5, nullptr}, "2,5"},
        {1, {I18N_ARG_FIXED1, 0, 2.5, nullptr}, "2.5"},
        {0, {I18N_ARG_FIXED2, 0, 3.14159, nullptr}, "3,14"},
        {1, {I18N_ARG_FIXED2, 0, 3.14159, nullptr}, "3.14"},
        {0, {I18N_ARG_NUMBER, 0, 0.25, nullptr}, "0,25"},
        {1, {9, 0, 1e21, nullptr}, "1e+21"},  // unknown kinds print as numbers
        {1, {I18N_ARG_TEXT, 0, 0, "RTX"}, "RTX"},
        {1, {I18N_ARG_TEXT, 0, 0, nullptr}, ""},
        // 47 bytes fit a slot: a two-byte letter straddling the limit is dropped whole.
        {1, {I18N_ARG_TEXT, 0, 0, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xD0\x96z"},
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {1, {I18N_ARG_TEXT, 0, 0, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xD0\x96z"},
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xD0\x96"},
    };
    for (const arg_case_t& c : cases) {
        i18n_set_language(c.lang);
        // The expected strings hold nothing but the argument, so this row serves as a bare
        // placeholder. The -1 says that no argument selects a plural form.
        EXPECT_STREQ(i18n_format(I18N_ROW_UPGRADE_INTEGER, -1, &c.arg, 1), c.want) << c.want;
    }
    // Eight bytes hold seven characters and the terminator. "12345678" needs nine even without
    // separators, so the result is empty; "1,234,567" needs ten, but "1234567" needs exactly eight
    // and is used instead.
    char buf[8];
    i18n_set_language(1);
    EXPECT_STREQ(i18n_format_integer(12345678, buf, sizeof buf), "");       // neither form fits
    EXPECT_STREQ(i18n_format_integer(1234567, buf, sizeof buf), "1234567");  // ungrouped fits
    i18n_set_language(0);
    EXPECT_STREQ(i18n_format_integer_temp(12345), "12 345");
    EXPECT_STREQ(i18n_decimal_separator(), ",");
}

TEST_F(I18n, GameCatalogTexts) {
    // These two totals are also the first invalid indexes that MisuseStops passes to i18n_text
    // (179) and i18n_text_by_id (150). When the catalog grows, change the numbers in both places,
    // or the death checks will ask for valid entries.
    EXPECT_EQ(g_i18n_catalog.row_count, 179);
    EXPECT_EQ(I18N_TEXT_ID_COUNT, 150);
    i18n_set_language(1);
    EXPECT_STREQ(i18n_world_card_value("E TAKE", "70", 1500), "E TAKE   RTX 70   $1,500K");
    EXPECT_STREQ(i18n_upgrade_health_count(2.5f, 6), "2.5 / 6");
    EXPECT_STREQ(i18n_summary_page(3, 10), "3 / 10");
    // Ties a numeric text id to its named accessor: both must lead to the same row.
    EXPECT_STREQ(i18n_text_by_id(27), i18n_howto_loot());
    EXPECT_STREQ(i18n_text_by_id(148), "The wardrobe opens later");
    EXPECT_STREQ(i18n_settings_russian(), "Русский");
    EXPECT_STREQ(i18n_text(15), "CORVESSA");
    // The hacking card's stat rows say what the tier numeral is about.
    EXPECT_STREQ(i18n_upgrade_lock_i(), "Lock I");
    EXPECT_STREQ(i18n_upgrade_lock_ii(), "Lock II");
    i18n_set_language(0);
    EXPECT_STREQ(i18n_upgrade_lock_i(), "Замок I");
    EXPECT_STREQ(i18n_upgrade_lock_ii(), "Замок II");
    // The same 1500 that English prints as 1,500 stays ungrouped here, because it has only four
    // digits.
    EXPECT_STREQ(i18n_world_card_value("E ВЗЯТЬ", "70", 1500), "E ВЗЯТЬ   RTX 70   $1500 тыс.");
    EXPECT_STREQ(i18n_upgrade_health_count(2.5f, 6), "2,5 / 6");
    // The literal is split because a hex escape takes in every hex digit that follows: joined up,
    // \x92 and 3 would be read as one oversized escape. The three bytes are the UTF-8 minus sign,
    // not a hyphen.
    EXPECT_STREQ(i18n_summary_loss_amount(3), "\xE2\x88\x92" "3к");
    EXPECT_STREQ(i18n_settings_russian(), "Русский");
    EXPECT_STREQ(i18n_prompt_take(), "ВЗЯТЬ");
    // A region suffix does not prevent a match, so "en-GB" finds "en". Unknown, empty and null
    // tags give -1, which is not an index to pass on to i18n_set_language.
    EXPECT_EQ(i18n_find_language("en-GB"), 1);
    EXPECT_EQ(i18n_find_language("ru"), 0);
    EXPECT_EQ(i18n_find_language("pt"), -1);
    EXPECT_EQ(i18n_find_language(""), -1);
    EXPECT_EQ(i18n_find_language(nullptr), -1);
    // Nothing looked up above had to fall back in either language.
    EXPECT_EQ(i18n_missing_count(), 0);
}

// A small catalog with gaps: row 0 lacks Russian, row 1 lacks English, row 2 lacks both,
// row 3 holds templates, row 4 is a plural row with a missing "few" in English.
static const i18n_language_t k_test_langs[2] = {{"ru", " ", ",", 5, 4}, {"en", ",", ".", 4, 0}};
// A plain row has one cell per language, in the order of k_test_langs: Russian, then English. A
// null cell is a missing translation.
static const char* const k_row0[2] = {nullptr, "en only"};
static const char* const k_row1[2] = {"только рус", nullptr};
static const char* const k_row2[2] = {nullptr, nullptr};
// Puts the awkward template cases in one string: two real placeholders, an escaped pair of braces,
// an index with no argument, a name that is not a number, and a lone closing brace.
static const char* const k_row3[2] = {"{0}/{1} {{0}} {2} {x} }", "{0}/{1} {{0}} {2} {x} }"};
// A plural row has six cells per language, zero to other, so a form sits at language * 6 +
// category. Russian "few" is cell 3, English "one" is cell 7 and English "other" is cell 11.
static const char* const k_row4[12] = {nullptr, "{0} карта", nullptr, "{0} карты", "{0} карт", nullptr,
                                       nullptr, "{0} card",  nullptr, nullptr,     nullptr,    "{0} cards"};
static const i18n_row_t k_test_rows[5] = {
    {"t.en_only", k_row0, 0}, {"t.ru_only", k_row1, 0}, {"t.none", k_row2, 0}, {"t.tpl", k_row3, 0},
    {"t.cards", k_row4, 1}};
// One byte has to hold the marks of all five rows, so a catalog of more than eight rows needs
// larger arrays and larger sizes in k_test_catalog. Both tests that install the catalog share
// these marks, and TemplatesAndPluralRows expects its missing count to start from zero.
static uint8_t g_used[1], g_missing[1];
static const i18n_catalog_t k_test_catalog = {k_test_langs, 2, k_test_rows, 5, 0, g_missing, 1, g_used, 1};

TEST_F(I18n, FallbackAndCounts) {
    i18n_install(&k_test_catalog);
    // No language is chosen first, so this also shows that Russian is active after the install; in
    // English the row would give "en only". With no text left to fall back to, the row's key is
    // returned.
    EXPECT_STREQ(i18n_text(0), "t.en_only");  // Russian is the fallback itself
    i18n_set_language(1);
    EXPECT_STREQ(i18n_text(1), "только рус");
    EXPECT_STREQ(i18n_text(1), "только рус");
    EXPECT_STREQ(i18n_text(2), "t.none");
    EXPECT_STREQ(i18n_format(2, -1, nullptr, 0), "t.none");
    // Five lookups touched three different rows, and each row counts once however often it is
    // read. A row with no text at all still counts as used.
    EXPECT_EQ(i18n_missing_count(), 3);
    EXPECT_EQ(i18n_used_count(), 3);
    EXPECT_TRUE(i18n_row_used(1));
    EXPECT_FALSE(i18n_row_used(3));
    // An index past the last row is answered with false here, whereas i18n_text stops the program
    // on one.
    EXPECT_FALSE(i18n_row_used(99));
    i18n_clear_used();
    EXPECT_EQ(i18n_used_count(), 0);
    EXPECT_FALSE(i18n_row_used(1));
}

TEST_F(I18n, TemplatesAndPluralRows) {
    i18n_install(&k_test_catalog);
    i18n_set_language(1);
    i18n_arg_t two[2] = {{I18N_ARG_INT, 3, 0, nullptr}, {I18N_ARG_INT, 10, 0, nullptr}};
    // The arguments fill {0} and {1}, and the doubled braces shrink to a literal {0}. With only
    // two arguments given, {2} stays as written, as do {x} and the lone brace.
    EXPECT_STREQ(i18n_format(3, -1, two, 2), "3/10 {0} {2} {x} }");
    struct plural_case_t {
        int32_t lang;
        int64_t n;
        const char* want;
    } cases[] = {
        {0, 1, "1 карта"}, {0, 3, "3 карты"}, {0, 5, "5 карт"},   {0, 11, "11 карт"},  {0, 21, "21 карта"},
        {0, 22, "22 карты"}, {1, 1, "1 card"}, {1, 2, "2 cards"}, {1, 0, "0 cards"},
    };
    // Argument 0 both selects the form and fills the placeholder. For Russian 21, family 4 gives
    // "one", so cell 1 yields "21 карта", while 11 gives "many" and "11 карт". English 0 gives
    // "other", hence "0 cards".
    for (const plural_case_t& c : cases) {
        i18n_set_language(c.lang);
        i18n_arg_t a = {I18N_ARG_INT, c.n, 0, nullptr};
        EXPECT_STREQ(i18n_format(4, 0, &a, 1), c.want);
    }
    // Empty cells count as missing only when a lookup selects them; the unused English forms of
    // this row do not.
    EXPECT_EQ(i18n_missing_count(), 0);
    // A text argument as the plural argument selects "other"; Russian has none, so a
    // present form stands in and the row counts as missing.
    i18n_set_language(0);
    i18n_arg_t t = {I18N_ARG_TEXT, 0, 0, "x"};
    EXPECT_STREQ(i18n_format(4, 0, &t, 1), "x карта");
    EXPECT_EQ(i18n_missing_count(), 1);
}

// Gives every measured piece a width of 1 whatever its byte count, so the width limits below read
// as numbers of characters, and a three-byte CJK character weighs the same as a Latin letter.
static float measure_one(const char* bytes, int32_t count, void*) {
    (void)bytes;
    (void)count;
    return 1.0f;
}

TEST_F(I18n, WrapBreaksAtSpacesAndBetweenCjk) {
    // "aaa bbb" is exactly 7 wide and still fits, so the limit is inclusive. The space at the
    // break is replaced by the newline, not kept beside it.
    EXPECT_STREQ(i18n_wrap_text("aaa bbb ccc", 7.0f, measure_one, nullptr), "aaa bbb\nccc");
    const char* fits = "aaa bbb";
    // Compares pointers, not contents: text that needs no break comes back as the caller's own
    // string, so the result lives no longer than the input does.
    EXPECT_EQ(i18n_wrap_text(fits, 7.0f, measure_one, nullptr), fits);
    // A single word wider than the line has no space to break at and is cut between characters.
    EXPECT_STREQ(i18n_wrap_text("abcdefgh", 3.0f, measure_one, nullptr), "abc\ndef\ngh");
    // Between CJK characters a break is allowed, but never before "。".
    EXPECT_STREQ(i18n_wrap_text("日本語。", 3.0f, measure_one, nullptr), "日本\n語。");
    EXPECT_EQ(i18n_wrap_text(nullptr, 3.0f, measure_one, nullptr), nullptr);
    EXPECT_STREQ(i18n_wrap_text("", 3.0f, measure_one, nullptr), "");
}

// Writes the catalog to a file, runs the generator on it through the shell and hands back what it
// printed to standard error. The return value is the raw status from std::system, so callers
// should only compare it with zero.
static int run_generator(const std::string& tsv, std::string* err) {
    // A folder of this process's own: other test runs on the machine use the same temp root.
    static std::string dir;
    if (dir.empty()) {
        std::string pattern = testing::TempDir() + "/i18n_gen_XXXXXX";
        // mkdtemp replaces the X characters in place, so pattern holds the real folder name
        // afterwards. If it fails, the shared temp root is used. The folder is made once and
        // reused, each run overwriting the previous files.
        dir = mkdtemp(pattern.data()) ? pattern : testing::TempDir();
    }
    std::string in = dir + "/cat.tsv";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the generator opens it.
    std::ofstream(in) << tsv;
    std::string cmd = std::string(I18N_GEN_PATH) + " " + in + " " + dir + "/o.h " + dir + "/o.cpp 2>" + dir + "/err.txt";
    int rc = std::system(cmd.c_str());
    std::ifstream e(dir + "/err.txt");
    err->assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
    return rc;
}

// The columns are key, Russian, English and argument kinds, with "-" for no arguments. Each bad
// catalog must both fail and name its own fault, so a generator that fails for another reason does
// not pass. For example, "int,int" declares two arguments while the texts use only {0}.
TEST(I18nGenerator, RefusesInconsistentCatalogs) {
    struct gen_case_t {
        const char* tsv;
        const char* message;
    } cases[] = {
        {"a.b\tx\ty\t-\na.b\tx\ty\t-\n", "duplicate key 'a.b'"},
        {"a.b\t{0} x\tx\tint\n", "placeholders differ between the languages"},
        {"a.b\t{0}\t{0}\tint,int\n", "do not match the argument list"},
        {"a.b\t{0}\t{0}\t-\n", "do not match the argument list"},
        {"a.b\t{0}\t{0}\tfloat\n", "unknown argument kind"},
        {"a.b\tx\ty\n", "expected 4 tab-separated columns"},
    };
    for (const gen_case_t& c : cases) {
        std::string err;
        EXPECT_NE(run_generator(c.tsv, &err), 0) << c.tsv;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    std::string err;
    // A valid catalog must still be accepted, or a generator that refuses everything would pass
    // the cases above. The doubled braces around x are literal text and need no argument.
    EXPECT_EQ(run_generator("a.b\t{0} и {{x}}\t{0} and {{x}}\tgrouped\n", &err), 0) << err;
}

// There is no fixture here, so the arena and the library are set up by hand. Each EXPECT_DEATH
// runs its statement in a child process, so the state built up here survives every stop, and the
// second argument is a pattern that the child's error output must match.
TEST(I18nDeathTest, MisuseStops) {
    ov_arena_init(&g_ui_frame_arena, g_arena_mem, sizeof g_arena_mem);
    EXPECT_DEATH(i18n_install(nullptr), "i18n_install");
    i18n_init();
    // One more than the eight arguments a format call accepts.
    i18n_arg_t a[9] = {};
    EXPECT_DEATH(i18n_text_by_id(150), "i18n_text_by_id");
    EXPECT_DEATH(i18n_set_language(2), "i18n_set_language");
    EXPECT_DEATH(i18n_text(179), "i18n_text");
    EXPECT_DEATH(i18n_format(0, -1, a, 9), "at most 8");
    EXPECT_DEATH(i18n_format(0, -1, nullptr, 1), "arguments missing");
    // With one argument the valid plural positions are 0 and -1 for none, so 1 is just past the
    // end and -2 just below the range.
    EXPECT_DEATH(i18n_format(0, 1, a, 1), "plural argument");
    EXPECT_DEATH(i18n_format(0, -2, a, 1), "plural argument");
    // Families run from 0 to 23, matching the 24 rows of the golden table.
    EXPECT_DEATH(i18n_plural_category(24, 1), "family");
    EXPECT_DEATH(i18n_wrap_text("x", 1.0f, nullptr, nullptr), "measure");
    char b[4];
    EXPECT_DEATH(i18n_format_integer(1, b, 0), "i18n_format_integer");
}
