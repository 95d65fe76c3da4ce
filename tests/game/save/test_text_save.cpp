// "OVGS 1" writer, line reader and value parsers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/save/text_save.h"

namespace {

// One reader result, copied out of the line because its key and value are a pointer plus a length
// with no promise of a terminating zero. The version is of interest for fragment headers only.
struct Read {
    int32_t kind;
    std::string key, value;
    uint32_t line;
    int32_t version;
};

// Reads a document-mode text to the end or the first error; err gets the reason.
static std::vector<Read> read_all(const std::string& text, std::string* err) {
    text_save_reader_t r;
    text_save_reader_init(&r, text.data(), text.size());
    std::vector<Read> out;
    char reason[128] = "";
    for (;;) {
        text_save_line_t line;
        // The reason buffer starts out empty and stays so unless a call fails, so a text read to
        // its end leaves err empty.
        int32_t kind = text_save_next_line(&r, &line, reason, sizeof reason);
        if (kind <= 0) {
            if (kind < 0) out.push_back({kind, "", "", 0, 0});
            break;
        }
        // A line without a value has a null pointer there, and building a std::string from null is
        // undefined, hence the test before the copy.
        out.push_back({kind, std::string(line.key, line.key_length),
                       line.value ? std::string(line.value, line.value_length) : "", line.line,
                       line.fragment_version});
    }
    *err = reason;
    return out;
}

static text_save_line_t value_line(const char* value, uint32_t number = 4) {
    text_save_line_t line = {};
    line.key = "k";
    line.key_length = 1;
    line.value = value;
    line.value_length = strlen(value);
    line.line = number;
    return line;
}

TEST(TextSave, WriterProducesDocument) {
    char buffer[512];
    text_save_writer_t w;
    text_save_writer_init(&w, buffer, sizeof buffer);
    // This refused write also marks the writer as failed, and it takes a new init to make it
    // usable again.
    EXPECT_FALSE(text_save_write_int(&w, "early", 1));  // before the header
    EXPECT_FALSE(text_save_writer_ok(&w));

    text_save_writer_init(&w, buffer, sizeof buffer);
    EXPECT_TRUE(text_save_write_header(&w));
    // The lowest 64-bit integer has to be computed: 9223372036854775808 does not fit a long long,
    // and the minus sign is applied only after the literal is read.
    EXPECT_TRUE(text_save_write_int(&w, "a", -9223372036854775807LL - 1));
    // The writer gives 17 significant digits, enough for a double to read back to the same bits;
    // 0.1 therefore appears as 0.10000000000000001.
    EXPECT_TRUE(text_save_write_number(&w, "n", 0.1));
    EXPECT_TRUE(text_save_write_bool(&w, "b", true));
    EXPECT_TRUE(text_save_write_null(&w, "z"));
    EXPECT_TRUE(text_save_write_string(&w, "s", "q\"\\/\x01\t\xc3\xa9"));
    // The fragment header brings its own blank line before it, which is the doubled line break in
    // the expected text.
    EXPECT_TRUE(text_save_write_fragment_header(&w, "game_2", 8));
    EXPECT_TRUE(text_save_write_raw(&w, "x.y[0]", "raw"));
    EXPECT_TRUE(text_save_writer_ok(&w));
    EXPECT_STREQ(text_save_writer_text(&w),
                 "OVGS 1\na=-9223372036854775808\nn=0.10000000000000001\nb=true\nz=null\n"
                 "s=\"q\\\"\\\\/\\u0001\\t\xc3\xa9\"\n\n[game_2 8]\nx.y[0]=raw\n");
    // The length leaves out the terminating zero, so it equals strlen of the buffer.
    EXPECT_EQ(text_save_writer_length(&w), strlen(buffer));
}

// Each case starts from a writer that holds just the document header and makes one bad call. That
// call must return false, leave the text as it was and block later writes, so that a caller may
// write a whole save and check the writer once at the end.
TEST(TextSave, WriterRefusals) {
    char buffer[128];
    text_save_writer_t w;
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to this plain function pointer.
        bool (*step)(text_save_writer_t*);
    } cases[] = {
        {"second header", [](text_save_writer_t* w) { return text_save_write_header(w); }},
        {"bad key", [](text_save_writer_t* w) { return text_save_write_int(w, "a b", 1); }},
        {"empty key", [](text_save_writer_t* w) { return text_save_write_int(w, "", 1); }},
        {"infinite", [](text_save_writer_t* w) { return text_save_write_number(w, "n", 1e308 * 10); }},
        {"upper name", [](text_save_writer_t* w) { return text_save_write_fragment_header(w, "Game", 1); }},
        {"digit name", [](text_save_writer_t* w) { return text_save_write_fragment_header(w, "1a", 1); }},
        {"version 0", [](text_save_writer_t* w) { return text_save_write_fragment_header(w, "g", 0); }},
        {"long name", [](text_save_writer_t* w) {
             // A name of 92 letters makes a 98-character header. With the 7 characters already
             // written it would still fit in 128 bytes, so it is the limit on the header that
             // refuses it, not the buffer.
             return text_save_write_fragment_header(w, std::string(92, 'a').c_str(), 1);
         }},
        {"raw line break", [](text_save_writer_t* w) { return text_save_write_raw(w, "k", "1\nx=2"); }},
        {"raw empty", [](text_save_writer_t* w) { return text_save_write_raw(w, "k", ""); }},
        {"null string", [](text_save_writer_t* w) { return text_save_write_string(w, "k", nullptr); }},
        {"too long", [](text_save_writer_t* w) {
             // Here the buffer is what runs out: 200 letters cannot fit in 128 bytes, and no part
             // of the line may stay behind.
             return text_save_write_string(w, "k", std::string(200, 'a').c_str());
         }},
    };
    for (const Case& c : cases) {
        text_save_writer_init(&w, buffer, sizeof buffer);
        ASSERT_TRUE(text_save_write_header(&w));
        EXPECT_FALSE(c.step(&w)) << c.name;
        EXPECT_FALSE(text_save_writer_ok(&w)) << c.name;
        // Comparing the whole buffer shows that a refused line leaves no partial key or value
        // after the header.
        EXPECT_STREQ(buffer, "OVGS 1\n") << c.name;
        // This write would be valid on its own; it fails because the earlier failure sticks.
        EXPECT_FALSE(text_save_write_int(&w, "k", 1)) << c.name;
    }
    // The header needs 8 bytes: 7 plus the terminating zero.
    text_save_writer_init(&w, buffer, 7);
    EXPECT_FALSE(text_save_write_header(&w));
    text_save_writer_init(&w, buffer, 8);
    EXPECT_TRUE(text_save_write_header(&w));
    // A null buffer or a size of zero puts the writer in the failed state at init, before anything
    // is written.
    text_save_writer_init(&w, nullptr, 8);
    EXPECT_FALSE(text_save_writer_ok(&w));
    text_save_writer_init(&w, buffer, 0);
    EXPECT_FALSE(text_save_writer_ok(&w));
    // 89 characters of name make a 95-character header line: the most allowed.
    text_save_writer_init(&w, buffer, sizeof buffer);
    text_save_write_header(&w);
    // The count includes the blank line: line break and bracket are 2, the name 89, space and
    // version 2, bracket and line break 2, together 95.
    EXPECT_TRUE(text_save_write_fragment_header(&w, std::string(89, 'a').c_str(), 1));
    EXPECT_FALSE(text_save_write_fragment_header(&w, std::string(90, 'a').c_str(), 1));
}

TEST(TextSave, ReaderLines) {
    std::string err;
    // Mixes CRLF and LF endings, empty and space-only lines, an indented comment, spaces around
    // the equals sign and a last line without a line break. The document header is checked but not
    // returned, so four entries remain.
    auto lines = read_all("OVGS 1\r\n\n   \n  # note\nsave_seq=7\n[game 8]\n premium = 25 \r\nstats.best=3", &err);
    ASSERT_EQ(lines.size(), 4u) << err;
    EXPECT_EQ(lines[0].kind, TEXT_SAVE_LINE_DOCUMENT_KEY);
    EXPECT_EQ(lines[0].key, "save_seq");
    EXPECT_EQ(lines[0].line, 5u);
    EXPECT_EQ(lines[1].kind, TEXT_SAVE_LINE_FRAGMENT_HEADER);
    EXPECT_EQ(lines[1].key, "game");
    EXPECT_EQ(lines[1].version, 8);
    EXPECT_EQ(lines[1].line, 6u);
    // The same key=value form is a document key before the first fragment header and a fragment
    // key after it.
    EXPECT_EQ(lines[2].kind, TEXT_SAVE_LINE_FRAGMENT_KEY);
    EXPECT_EQ(lines[2].key, "premium");
    EXPECT_EQ(lines[2].value, "25");
    EXPECT_EQ(lines[3].key, "stats.best");
    EXPECT_EQ(lines[3].line, 8u);

    // A header without a line break is a complete document with no entries.
    EXPECT_TRUE(read_all("OVGS 1", &err).empty());
    EXPECT_EQ(err, "");
}

TEST(TextSave, ReaderErrors) {
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"OVGS 2\n", "line 1: expected OVGS 1"},
        {" OVGS 1\n", "line 1: expected OVGS 1"},
        {"OVGS 1 \n", "line 1: expected OVGS 1"},
        {"", "line 1: expected OVGS 1"},
        {"OVGS 1\n[game8]\n", "line 2: invalid fragment header"},
        {"OVGS 1\n[Game 8]\n", "line 2: invalid fragment header"},
        {"OVGS 1\n[game 0]\n", "line 2: invalid fragment header"},
        {"OVGS 1\n[game 8 ]\n", "line 2: invalid fragment header"},
        {"OVGS 1\n[game -8]\n", "line 2: invalid fragment header"},
        {"OVGS 1\n[ga-me 8]\n", "line 2: invalid fragment header"},
        {"OVGS 1\n[game 2147483648]\n", "line 2: invalid fragment header"},
        {"OVGS 1\n[g 1\n", "line 2: invalid fragment header"},
        {"OVGS 1\n\n=5\n", "line 3: invalid key=value"},
        {"OVGS 1\npremium=\n", "line 2: invalid key=value"},
        {"OVGS 1\na b=1\n", "line 2: invalid key=value"},
        {"OVGS 1\nk\x01=1\n", "line 2: invalid key=value"},
        {"OVGS 1\npremium\n", "line 2: expected key=value"},
    };
    for (const Case& c : cases) {
        std::string err;
        auto lines = read_all(c.text, &err);
        ASSERT_FALSE(lines.empty()) << c.text;
        // The error is the last entry, since read_all stops at the first one.
        EXPECT_EQ(lines.back().kind, TEXT_SAVE_LINE_ERROR) << c.text;
        EXPECT_EQ(err, c.reason) << c.text;
    }
    // A failed reader stays failed.
    text_save_reader_t r;
    // The second line is a valid header, so a reader that moved on after the failure would accept
    // it on the next call.
    const char* text = "OVGS 2\nOVGS 1\n";
    text_save_reader_init(&r, text, strlen(text));
    // The line and the reason may both be null when the caller needs only the kind.
    EXPECT_EQ(text_save_next_line(&r, nullptr, nullptr, 0), TEXT_SAVE_LINE_ERROR);
    EXPECT_EQ(text_save_next_line(&r, nullptr, nullptr, 0), TEXT_SAVE_LINE_ERROR);
    // A null text of length 0 fails like an empty one, because the document header is missing.
    text_save_reader_init(&r, nullptr, 0);
    EXPECT_EQ(text_save_next_line(&r, nullptr, nullptr, 0), TEXT_SAVE_LINE_ERROR);
    EXPECT_EQ(text_save_next_line(nullptr, nullptr, nullptr, 0), TEXT_SAVE_LINE_ERROR);
}

TEST(TextSave, FragmentMode) {
    const char* text = "a=1\n\nb=2\n";
    text_save_reader_t r;
    // Fragment mode expects no document header and counts from the given number, so messages can
    // refer to the place in a surrounding document. With 10 as the start, the blank line is 11 and
    // b is on 12.
    text_save_reader_init_fragment(&r, text, strlen(text), 10);
    text_save_line_t line;
    EXPECT_EQ(text_save_next_line(&r, &line, nullptr, 0), TEXT_SAVE_LINE_FRAGMENT_KEY);
    EXPECT_EQ(line.line, 10u);
    EXPECT_TRUE(text_save_key_is(&line, "a"));
    // The whole key must match: "a" is not accepted for "ab" although it is a prefix of it.
    EXPECT_FALSE(text_save_key_is(&line, "ab"));
    EXPECT_EQ(text_save_next_line(&r, &line, nullptr, 0), TEXT_SAVE_LINE_FRAGMENT_KEY);
    EXPECT_EQ(line.line, 12u);
    EXPECT_EQ(text_save_next_line(&r, &line, nullptr, 0), TEXT_SAVE_LINE_END);
}

// Runs each value through the strict and the clamping parser with the range 0 to 100. Digits too
// long for 64 bits count as out of range, not as malformed, so the clamping parser moves them to
// the bound on their side: 100 or, with a minus sign, 0. Text that is no integer is refused by
// both.
TEST(TextSave, IntegerParsers) {
    struct Case {
        const char* value;
        bool ok;
        int64_t out;
        const char* reason;
        bool clamped_ok;
        int64_t clamped;
    } cases[] = {
        {"42", true, 42, "", true, 42},
        {"-0", true, 0, "", true, 0},
        {"101", false, 0, "line 4: integer out of range", true, 100},
        {"-1", false, 0, "line 4: integer out of range", true, 0},
        {"99999999999999999999", false, 0, "line 4: integer out of range", true, 100},
        {"-99999999999999999999", false, 0, "line 4: integer out of range", true, 0},
        {"+5", false, 0, "line 4: expected integer", false, 0},
        {"-", false, 0, "line 4: expected integer", false, 0},
        {"1.0", false, 0, "line 4: expected integer", false, 0},
        {"\"5\"", false, 0, "line 4: expected integer", false, 0},
    };
    for (const Case& c : cases) {
        text_save_line_t line = value_line(c.value);
        char err[64] = "";
        // -7 lies outside the range, so finding it afterwards proves that a refused value leaves
        // the output untouched.
        int64_t out = -7;
        EXPECT_EQ(text_save_parse_int(&line, 0, 100, &out, err, 64), c.ok) << c.value;
        EXPECT_EQ(out, c.ok ? c.out : -7) << c.value;
        EXPECT_STREQ(err, c.reason) << c.value;
        out = -7;
        EXPECT_EQ(text_save_parse_int_clamped(&line, 0, 100, &out, nullptr, 0), c.clamped_ok) << c.value;
        EXPECT_EQ(out, c.clamped_ok ? c.clamped : -7) << c.value;
    }
    // The lowest value has a magnitude one above INT64_MAX, so a parser that collects the digits
    // as a positive int64_t would overflow on it.
    text_save_line_t line = value_line("-9223372036854775808");
    int64_t out = 0;
    EXPECT_TRUE(text_save_parse_int(&line, INT64_MIN, INT64_MAX, &out, nullptr, 0));
    EXPECT_EQ(out, INT64_MIN);
}

TEST(TextSave, NumberParsers) {
    char err[64] = "";
    double out = 0;
    text_save_line_t line = value_line("2.5e1");
    EXPECT_TRUE(text_save_parse_number(&line, 0, 100, &out, err, 64));
    EXPECT_EQ(out, 25.0);
    // The strict number parser has one message for malformed text and for values outside the
    // range, unlike the integer parser.
    const char* refused[] = {"101", "nan", "inf", "1e999", "abc", "1x"};
    for (const char* v : refused) {
        line = value_line(v);
        err[0] = 0;
        EXPECT_FALSE(text_save_parse_number(&line, 0, 100, &out, err, 64)) << v;
        EXPECT_STREQ(err, "line 4: number out of range") << v;
    }
    // 64 ones are about 1.1e63, well inside the range up to 1e300, so the refusal is due to the
    // length of the text. It comes without a reason, and callers cannot count on finding one after
    // every failure.
    std::string long_value(64, '1');
    line = value_line(long_value.c_str());
    err[0] = 0;
    EXPECT_FALSE(text_save_parse_number(&line, 0, 1e300, &out, err, 64));
    EXPECT_STREQ(err, "");

    // Digits that overflow a double still have a direction and are clamped to a bound, whereas
    // infinity written as a word is refused below.
    line = value_line("1e999");
    EXPECT_TRUE(text_save_parse_number_clamped(&line, 0, 100, &out, err, 64));
    EXPECT_EQ(out, 100.0);
    line = value_line("-1e999");
    EXPECT_TRUE(text_save_parse_number_clamped(&line, 0, 100, &out, err, 64));
    EXPECT_EQ(out, 0.0);
    line = value_line("50.5");
    EXPECT_TRUE(text_save_parse_number_clamped(&line, 0, 100, &out, err, 64));
    EXPECT_EQ(out, 50.5);
    const char* bad[] = {"nan", "inf", "-infinity", "x"};
    for (const char* v : bad) {
        line = value_line(v);
        EXPECT_FALSE(text_save_parse_number_clamped(&line, 0, 100, &out, err, 64)) << v;
        EXPECT_STREQ(err, "line 4: expected number") << v;
    }
}

TEST(TextSave, BoolAndNull) {
    bool b = false;
    char err[64] = "";
    text_save_line_t line = value_line("true");
    EXPECT_TRUE(text_save_parse_bool(&line, &b, err, 64));
    EXPECT_TRUE(b);
    line = value_line("false");
    EXPECT_TRUE(text_save_parse_bool(&line, &b, err, 64));
    EXPECT_FALSE(b);
    // Only the exact lower-case words are booleans.
    line = value_line("True");
    EXPECT_FALSE(text_save_parse_bool(&line, &b, err, 64));
    EXPECT_STREQ(err, "line 4: expected boolean");
    line = value_line("null");
    EXPECT_TRUE(text_save_is_null(&line));
    // A prefix of null is not null; the length has to match as well.
    line = value_line("nul");
    EXPECT_FALSE(text_save_is_null(&line));
}

TEST(TextSave, Strings) {
    struct Case {
        const char* value;
        const char* decoded;  // null: refused with reason
        const char* reason;
    } cases[] = {
        {"\"\"", "", ""},
        {"\"caf\\u00E9\"", "caf\xc3\xa9", ""},
        {"\"\\u20ac\"", "\xe2\x82\xac", ""},
        {"\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"", "a\"b\\c/d\b\f\n\r\t", ""},
        {"\"\xc3\xa9\"", "\xc3\xa9", ""},
        {"\"\\uD83D\"", nullptr, "line 4: string out of range"},
        {"\"\\u0000\"", nullptr, "line 4: string out of range"},
        {"\"\\x\"", nullptr, "line 4: invalid string escape"},
        {"\"abc\\\"", nullptr, "line 4: invalid string escape"},
        {"\"\\u12\"", nullptr, "line 4: invalid unicode escape"},
        {"\"\\u12g4\"", nullptr, "line 4: invalid unicode escape"},
        {"\"a\"b\"", nullptr, "line 4: invalid string character"},
        {"\"a\x01\"", nullptr, "line 4: invalid string character"},
        {"abc", nullptr, "line 4: expected string"},
        {"\"abc", nullptr, "line 4: unterminated string"},
        {"\"", nullptr, "line 4: unterminated string"},
        {"\"0123456789abcdef\"", nullptr, "line 4: string out of range"},
    };
    for (const Case& c : cases) {
        text_save_line_t line = value_line(c.value);
        // 16 bytes hold 15 characters and the terminating zero, so the case with 16 characters
        // just fails to fit.
        char buffer[16] = "";
        char err[64] = "";
        bool ok = text_save_parse_string(&line, buffer, sizeof buffer, err, 64);
        EXPECT_EQ(ok, c.decoded != nullptr) << c.value;
        // The buffer is compared only on success; its content after a refusal is left open.
        if (c.decoded) {
            EXPECT_STREQ(buffer, c.decoded) << c.value;
        }
        EXPECT_STREQ(err, c.reason) << c.value;
    }
}

TEST(TextSave, PutUtf8) {
    char buffer[4];
    uint64_t at = 0;
    // U+00E9 takes two bytes, so the position moves to 2 and leaves room for one more byte and the
    // zero.
    EXPECT_TRUE(text_save_put_utf8(0xE9, buffer, sizeof buffer, &at));
    EXPECT_EQ(at, 2u);
    EXPECT_FALSE(text_save_put_utf8(0x20AC, buffer, sizeof buffer, &at));  // needs 3 + zero
    // The refused call left the position at 2, so the letter follows directly and the zero takes
    // the last byte.
    EXPECT_TRUE(text_save_put_utf8('a', buffer, sizeof buffer, &at));
    // The literal is split because a hex escape takes in every hex digit after it, and the letter
    // a is one.
    EXPECT_STREQ(buffer, "\xc3\xa9" "a");
    at = 0;
    // A surrogate would fit as three bytes and a zero, so it is refused for its value. Neither
    // refusal moves the position.
    EXPECT_FALSE(text_save_put_utf8(0xD800, buffer, sizeof buffer, &at));
    EXPECT_FALSE(text_save_put_utf8(0x10000, buffer, sizeof buffer, &at));
    EXPECT_EQ(at, 0u);
}

}  // namespace
