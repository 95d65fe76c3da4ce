// Credits text parsing without a GPU: headings, catalog keys, kinds, the line cap, byte cuts on
// code-point boundaries and wrapping by a fixed-width measure.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "game/ui/i18n.h"
#include "game/ui/i18n_catalog.h"
#include "game/ui/ui_screens.h"

namespace {

// Half the size per byte: 63 bytes fit the 820-unit line at size 26.
float measure(const char* text, float size) { return (float)strlen(text) * size * 0.5f; }

// Holds the result of the latest parse only; each call overwrites it, so check one result before
// parsing the next.
screen_credits_line_t g_lines[SCREEN_CREDITS_LINES];

// The catalog is set up first because "@" keys are looked up in it. The 0x55 fill makes unwritten
// flags read as true and unwritten text lack its end, so a field the parser forgets shows up.
int32_t parse(const std::string& text) {
    i18n_init();
    memset(g_lines, 0x55, sizeof g_lines);
    return screen_credits_parse(text.c_str(), g_lines, SCREEN_CREDITS_LINES, measure);
}

bool valid_utf8(const char* s) {
    for (; *s; s++) {
        uint8_t c = (uint8_t)*s;
        // The lead byte tells how many bytes follow: 0xD0 >> 5 is 6, so one. A stray continuation
        // byte matches no case and gives -1.
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (n < 0) return false;
        // A sequence cut short meets the terminator here, which fails the test before anything
        // past the end is read.
        for (int i = 0; i < n; i++)
            if (((uint8_t)*++s & 0xC0) != 0x80) return false;
    }
    return true;
}

TEST(ScreenCredits, KindsHeadingsAndCatalogKeys) {
    int32_t n = parse("H\tFirst\nC\tAnn\tArt/Sound/\nX\tignored\nH\t@credits.thanks\nL\tFont\tInter\nT\t@credits.nope");
    // Five valid records make seven lines: the role gets its own line, the second heading adds a
    // blank one, and the unknown kind X adds none.
    ASSERT_EQ(n, 7);
    EXPECT_STREQ(g_lines[0].text, "First");
    EXPECT_TRUE(g_lines[0].heading);  // the first heading gets no blank line before it
    EXPECT_STREQ(g_lines[1].text, "Ann");
    EXPECT_STREQ(g_lines[2].text, "Art/Sound/");
    EXPECT_TRUE(g_lines[2].role);
    EXPECT_STREQ(g_lines[3].text, "");
    EXPECT_STREQ(g_lines[4].text, i18n_credits_thanks());
    EXPECT_TRUE(g_lines[4].heading);
    EXPECT_STREQ(g_lines[5].text, "Font: Inter");
    // A key missing from the catalog stays as written.
    EXPECT_STREQ(g_lines[6].text, "@credits.nope");
    EXPECT_FALSE(g_lines[6].heading || g_lines[6].role);
    EXPECT_EQ(screen_credits_parse(nullptr, g_lines, SCREEN_CREDITS_LINES, measure), 0);
}

TEST(ScreenCredits, AtMost96Lines) {
    std::string text;
    for (int i = 0; i < 130; i++) text += "T\tline " + std::to_string(i) + "\n";
    EXPECT_EQ(parse(text), SCREEN_CREDITS_LINES);
    EXPECT_STREQ(g_lines[95].text, "line 95");
}

TEST(ScreenCredits, LongWordsCutOnCodePoints) {
    std::string word;
    for (int i = 0; i < 120; i++) word += "\xD0\x96";  // 240 bytes of Cyrillic
    for (const std::string& line : {"T\t" + word, "H\t" + word, "C\tx\t" + word}) {
        int32_t n = parse(line);
        ASSERT_GE(n, 1);
        for (int32_t i = 0; i < n; i++) {
            EXPECT_LE(strlen(g_lines[i].text), 159u);
            EXPECT_TRUE(valid_utf8(g_lines[i].text)) << line.substr(0, 3);
        }
    }
    parse("T\t" + word);
    // The limit is 159 bytes and each letter takes two, so 79 letters fit. A word without blanks
    // is cut by bytes, not by width.
    EXPECT_EQ(strlen(g_lines[0].text), 158u);
}

TEST(ScreenCredits, WrapsTextAtBlanksAndRolesAfterSlashes) {
    std::string words, roles;
    for (int i = 0; i < 30; i++) words += "word" + std::to_string(i % 10) + " ";
    for (int i = 0; i < 12; i++) roles += "Role number " + std::to_string(i) + "/";
    // At 6 bytes a word, ten words take 59 bytes without the last blank and eleven take 65, over
    // the 63 that fit: 30 words make three lines.
    int32_t n = parse("C\t" + words + "\t" + roles);
    std::string joined, roles_joined;
    int32_t text_lines = 0;
    for (int32_t i = 0; i < n; i++) {
        const screen_credits_line_t& l = g_lines[i];
        if (l.role) {
            EXPECT_LE(measure(l.text, 22), 792.0f);
            EXPECT_EQ(l.text[strlen(l.text) - 1], '/') << l.text;
            roles_joined += l.text;
        } else {
            text_lines++;
            EXPECT_LE(measure(l.text, 26), 820.0f);
            // Wrapping drops the blank at each break, so it is added back; roles keep their slash
            // and join as they are.
            joined += std::string(l.text) + " ";
        }
    }
    EXPECT_EQ(text_lines, 3);
    EXPECT_EQ(joined, words);
    EXPECT_EQ(roles_joined, roles);
}

}  // namespace
