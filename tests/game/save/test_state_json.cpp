// Typed JSON readers: exact reasons, clamping, 64-bit strings, saturation.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "game/save/state_json.h"

namespace {

// Owns the tree parsed from the text and frees it on scope exit, so pointers taken from root or
// v() are valid only while the object lives. On a parse failure root is null. v() matches the key
// "v" with exact case and gives null when it is absent.
struct Json {
    cJSON* root;
    explicit Json(const char* text) : root(cJSON_Parse(text)) {}
    ~Json() { cJSON_Delete(root); }
    const cJSON* v() const { return cJSON_GetObjectItemCaseSensitive(root, "v"); }
};

TEST(StateJson, Utilities) {
    char err[8] = "x";
    // Neither a null buffer nor a zero size may lead to a write. The "x" that survives shows this
    // for the zero size.
    state_json_error(nullptr, 8, "ignored");
    state_json_error(err, 0, "ignored");
    EXPECT_STREQ(err, "x");
    // An error text that is too long is cut, not refused: 8 bytes hold the seven characters "a
    // long " plus the terminator.
    state_json_error(err, 8, "a long reason");
    EXPECT_STREQ(err, "a long ");

    char dst[4] = "";
    // The size counts the terminator, so "abc" just fits in 4 bytes while "abcd" needs 5. Unlike
    // the error text, a long string is refused rather than cut.
    EXPECT_TRUE(state_json_copy_string(dst, 4, "abc"));
    EXPECT_FALSE(state_json_copy_string(dst, 4, "abcd"));
    EXPECT_FALSE(state_json_copy_string(dst, 0, "a"));
    EXPECT_FALSE(state_json_copy_string(nullptr, 4, "a"));
    // Checked after the refused copies, so it also proves that they left the earlier content in
    // place.
    EXPECT_STREQ(dst, "abc");

    char buf[32];
    // INT64_MIN has no positive counterpart in 64 bits, so a formatter that simply negated first
    // would overflow here.
    EXPECT_STREQ(state_json_format_int64(INT64_MIN, buf, 32), "-9223372036854775808");

    const char* names[] = {"low", "high"};
    EXPECT_EQ(state_json_enum_index("high", names, 2), 1);
    EXPECT_EQ(state_json_enum_index("mid", names, 2), -1);
    EXPECT_EQ(state_json_enum_index(nullptr, names, 2), -1);
    // The count limits the search, not the array: with 0 even the first name is not found.
    EXPECT_EQ(state_json_enum_index("low", names, 0), -1);

    cJSON* o = cJSON_CreateObject();
    // The number is stored as a JSON string, which keeps every digit of a 64-bit value that a
    // double could round.
    cJSON* added = state_json_add_int64(o, "n", 1234);
    ASSERT_TRUE(cJSON_IsString(added));
    EXPECT_STREQ(added->valuestring, "1234");
    // The lookup returns the very item that was added, not a copy. It is case-sensitive, and a
    // parent that is not an object yields null.
    EXPECT_EQ(state_json_member(o, "n"), added);
    EXPECT_EQ(state_json_member(o, "N"), nullptr);
    EXPECT_EQ(state_json_member(added, "n"), nullptr);
    // This also frees the added item, which belongs to the object.
    cJSON_Delete(o);
}

TEST(StateJson, SaturatingConversions) {
    EXPECT_EQ(state_json_double_to_i32(3e9), INT32_MAX);
    EXPECT_EQ(state_json_double_to_i32(-3e9), INT32_MIN);
    // NaN has no nearest integer and maps to 0.
    EXPECT_EQ(state_json_double_to_i32(0.0 / 0.0), 0);
    // The fraction is dropped toward zero; rounding down would give -8.
    EXPECT_EQ(state_json_double_to_i32(-7.9), -7);
    EXPECT_EQ(state_json_double_to_i64(1e19), INT64_MAX);
    EXPECT_EQ(state_json_double_to_i64(-1e19), INT64_MIN);
    // This is 2^63, one above INT64_MAX. INT64_MAX itself rounds to 2^63 as a double, so a plain
    // "greater than" test against it would miss this value and leave an undefined cast. The
    // negative twin below is exactly INT64_MIN and needs no saturation.
    EXPECT_EQ(state_json_double_to_i64(9223372036854775808.0), INT64_MAX);
    EXPECT_EQ(state_json_double_to_i64(-9223372036854775808.0), INT64_MIN);
}

// One row per reader call on {"v": value}: ok, output and reason.
TEST(StateJson, StrictItemReaders) {
    // The i64 rows turn on 2^53: numbers up to 9007199254740991 on either side of zero are
    // accepted, while larger ones must come as strings because doubles no longer hold every
    // integer there.
    struct Case {
        const char* json;
        // Selects the branch in the loop below; any text other than "int", "u32" or "i64" runs the
        // enum reader.
        const char* reader;
        bool ok;
        // Compared only when ok is true, but for i64 rows its sign also picks the lower bound.
        long long out;
        const char* reason;
    } cases[] = {
        {"{\"v\":10}", "int", true, 10, ""},
        {"{\"v\":11}", "int", false, 0, "integer value out of range"},
        {"{\"v\":2.5}", "int", false, 0, "integer value out of range"},
        {"{\"v\":\"5\"}", "int", false, 0, "expected integer"},
        {"{\"v\":-0}", "int", true, 0, ""},
        {"{\"v\":4294967295}", "u32", true, 4294967295LL, ""},
        {"{\"v\":4294967296}", "u32", false, 0, "u32 value out of range"},
        {"{\"v\":-1}", "u32", false, 0, "u32 value out of range"},
        {"{\"v\":true}", "u32", false, 0, "expected u32 number"},
        {"{\"v\":\"9223372036854775807\"}", "i64", true, INT64_MAX, ""},
        {"{\"v\":9007199254740991}", "i64", true, 9007199254740991LL, ""},
        {"{\"v\":-9007199254740991}", "i64", true, -9007199254740991LL, ""},
        {"{\"v\":9007199254740992}", "i64", false, 0, "i64 must be sent as string"},
        {"{\"v\":1e300}", "i64", false, 0, "i64 must be sent as string"},
        {"{\"v\":1.5}", "i64", false, 0, "i64 must be sent as string"},
        {"{\"v\":\"12ab\"}", "i64", false, 0, "invalid i64 string"},
        {"{\"v\":\"99999999999999999999\"}", "i64", false, 0, "invalid i64 string"},
        {"{\"v\":\"\"}", "i64", false, 0, "expected i64 string"},
        {"{\"v\":true}", "i64", false, 0, "expected i64 string or number"},
        {"{\"v\":\"-1\"}", "i64", false, 0, "i64 value out of range"},
        {"{\"v\":-1}", "i64", false, 0, "i64 value out of range"},
        {"{\"v\":\"high\"}", "enum", true, 1, ""},
        {"{\"v\":0}", "enum", true, 0, ""},
        {"{\"v\":-0}", "enum", true, 0, ""},
        {"{\"v\":\"mid\"}", "enum", false, 0, "enum value out of range"},
        {"{\"v\":2}", "enum", false, 0, "enum value out of range"},
        {"{\"v\":-1}", "enum", false, 0, "enum value out of range"},
        {"{\"v\":0.5}", "enum", false, 0, "enum value out of range"},
        {"{\"v\":false}", "enum", false, 0, "expected enum string or number"},
    };
    const char* names[] = {"low", "high"};
    for (const Case& c : cases) {
        Json j(c.json);
        // Stops the test on malformed JSON, so that a parse error is not mistaken for a reader's
        // refusal.
        ASSERT_TRUE(j.root) << c.json;
        char err[64] = "";
        bool ok = false;
        // No row expects -77, so it marks an output that the reader did not write.
        long long out = -77;
        if (!strcmp(c.reader, "int")) {
            int32_t v = -77;
            ok = state_json_int(j.v(), 0, 10, &v, err, 64);
            out = v;
        } else if (!strcmp(c.reader, "u32")) {
            uint32_t v = 77;
            ok = state_json_u32(j.v(), 0, 4294967295u, &v, err, 64);
            // An unsigned variable cannot hold -77, so the marker is put in by hand on failure; v
            // itself is compared only on success.
            out = ok ? (long long)v : -77;
        } else if (!strcmp(c.reader, "i64")) {
            int64_t v = -77;
            // A negative expected value opens the full range, otherwise the minimum is 0. The "-1"
            // rows expect 0, so they are refused as out of range, while -9007199254740991 passes.
            ok = state_json_int64(j.v(), c.out < 0 ? INT64_MIN : 0, INT64_MAX, &v, err, 64);
            out = v;
        } else {
            int32_t v = -77;
            ok = state_json_enum(j.v(), names, 2, &v, err, 64);
            out = v;
        }
        EXPECT_EQ(ok, c.ok) << c.reader << " " << c.json;
        EXPECT_STREQ(err, c.reason) << c.reader << " " << c.json;
        EXPECT_EQ(out, c.ok ? c.out : -77) << c.reader << " " << c.json;
    }
}

TEST(StateJson, MemberReadersSkipMissingAndNonObjects) {
    Json arr("[1,2]");
    Json obj("{\"other\":1}");
    // An array, an object without "v" and a null pointer must all count as "member missing":
    // success, with output and reason untouched.
    const cJSON* items[] = {arr.root, obj.root, nullptr};
    for (const cJSON* item : items) {
        char err[32] = "";
        // The numeric start values lie outside the 0 to 1 range passed below, so a reader that
        // clamped the existing value would be caught.
        int32_t i = -5;
        uint32_t u = 5;
        int64_t l = -5;
        float f = -5;
        uint8_t b = 7;
        char s[8] = "keep";
        const char* names[] = {"a"};
        EXPECT_TRUE(state_json_read_int(item, "v", 0, 1, &i, err, 32));
        EXPECT_TRUE(state_json_read_int_clamped(item, "v", 0, 1, &i, err, 32));
        EXPECT_TRUE(state_json_read_u32(item, "v", 0, 1, &u, err, 32));
        EXPECT_TRUE(state_json_read_u32_clamped(item, "v", 0, 1, &u, err, 32));
        EXPECT_TRUE(state_json_read_int64(item, "v", 0, 1, &l, err, 32));
        EXPECT_TRUE(state_json_read_int64_clamped(item, "v", 0, 1, &l, err, 32));
        EXPECT_TRUE(state_json_read_float(item, "v", 0, 1, &f, err, 32));
        EXPECT_TRUE(state_json_read_float_clamped(item, "v", 0, 1, &f, err, 32));
        EXPECT_TRUE(state_json_read_bool(item, "v", &b, err, 32));
        EXPECT_TRUE(state_json_read_string(item, "v", s, 8, err, 32));
        EXPECT_TRUE(state_json_read_enum(item, "v", names, 1, &i, err, 32));
        EXPECT_EQ(i, -5);
        EXPECT_EQ(u, 5u);
        EXPECT_EQ(l, -5);
        EXPECT_EQ(f, -5.0f);
        EXPECT_EQ(b, 7);
        EXPECT_STREQ(s, "keep");
        EXPECT_STREQ(err, "");
    }
}

TEST(StateJson, StrictMemberReaders) {
    Json j("{\"n\":7,\"f\":0.5,\"b\":true,\"s\":\"abc\",\"x\":\"7\",\"big\":1e40}");
    char err[64] = "";
    int32_t i = 0;
    EXPECT_TRUE(state_json_read_int(j.root, "n", 0, 10, &i, err, 64));
    EXPECT_EQ(i, 7);
    EXPECT_FALSE(state_json_read_int(j.root, "x", 0, 10, &i, err, 64));
    EXPECT_STREQ(err, "expected number");
    EXPECT_FALSE(state_json_read_int(j.root, "n", 0, 6, &i, err, 64));
    EXPECT_STREQ(err, "number out of range");
    // 0.5 lies between 0 and 6, yet a fraction is refused under the range reason. The clamping
    // reader says "expected integer" instead.
    EXPECT_FALSE(state_json_read_int(j.root, "f", 0, 6, &i, err, 64));
    EXPECT_STREQ(err, "number out of range");

    float f = 0;
    EXPECT_TRUE(state_json_read_float(j.root, "f", 0, 1, &f, err, 64));
    EXPECT_EQ(f, 0.5f);
    EXPECT_FALSE(state_json_read_float(j.root, "big", -1e30f, 1e30f, &f, err, 64));
    EXPECT_STREQ(err, "number out of range");
    EXPECT_FALSE(state_json_read_float(j.root, "b", 0, 1, &f, err, 64));
    EXPECT_STREQ(err, "expected number");

    uint8_t b = 0;
    EXPECT_TRUE(state_json_read_bool(j.root, "b", &b, err, 64));
    EXPECT_EQ(b, 1);
    // The number 7 is not taken as true; only JSON booleans pass.
    EXPECT_FALSE(state_json_read_bool(j.root, "n", &b, err, 64));
    EXPECT_STREQ(err, "expected bool");

    char s[4];
    EXPECT_TRUE(state_json_read_string(j.root, "s", s, 4, err, 64));
    EXPECT_STREQ(s, "abc");
    // "abc" needs 4 bytes with its terminator, so size 3 fails. A wrong type gives the same
    // reason.
    EXPECT_FALSE(state_json_read_string(j.root, "s", s, 3, err, 64));
    EXPECT_STREQ(err, "expected short string");
    EXPECT_FALSE(state_json_read_string(j.root, "n", s, 4, err, 64));
    EXPECT_STREQ(err, "expected short string");
}

TEST(StateJson, ClampingReaders) {
    Json j("{\"hi\":150,\"lo\":-3,\"frac\":7.5,\"str\":\"7\",\"huge\":1e300,\"s64\":\"-99999999999999999999\","
           "\"part\":\"12x\",\"f\":2.5,\"inf\":1e999}");
    char err[64] = "";
    int32_t i = -1;
    EXPECT_TRUE(state_json_read_int_clamped(j.root, "hi", 0, 100, &i, err, 64));
    EXPECT_EQ(i, 100);
    EXPECT_TRUE(state_json_read_int_clamped(j.root, "lo", 0, 100, &i, err, 64));
    EXPECT_EQ(i, 0);
    EXPECT_TRUE(state_json_read_int_clamped(j.root, "huge", INT32_MIN, INT32_MAX, &i, err, 64));
    EXPECT_EQ(i, INT32_MAX);
    // A fresh marker: the two refusals and the missing member that follow must all leave 42 in
    // place.
    i = 42;
    EXPECT_FALSE(state_json_read_int_clamped(j.root, "frac", 0, 100, &i, err, 64));
    EXPECT_STREQ(err, "expected integer");
    EXPECT_FALSE(state_json_read_int_clamped(j.root, "str", 0, 100, &i, err, 64));
    EXPECT_STREQ(err, "expected integer");
    EXPECT_TRUE(state_json_read_int_clamped(j.root, "missing", 0, 100, &i, err, 64));
    EXPECT_EQ(i, 42);
    // Earlier refusals left "expected integer" here, so it must be cleared for the empty check to
    // mean anything.
    err[0] = 0;
    EXPECT_FALSE(state_json_read_int_clamped(j.root, "hi", 10, 5, &i, err, 64));  // max < min: no reason
    EXPECT_STREQ(err, "");

    uint32_t u = 0;
    EXPECT_TRUE(state_json_read_u32_clamped(j.root, "huge", 0, 4294967295u, &u, err, 64));
    EXPECT_EQ(u, 4294967295u);
    // -3 is raised to the minimum 5 and does not wrap round to a huge unsigned value.
    EXPECT_TRUE(state_json_read_u32_clamped(j.root, "lo", 5, 9, &u, err, 64));
    EXPECT_EQ(u, 5u);

    int64_t l = 0;
    EXPECT_TRUE(state_json_read_int64_clamped(j.root, "huge", INT64_MIN, INT64_MAX, &l, err, 64));
    EXPECT_EQ(l, INT64_MAX);
    // A digit string beyond 64 bits is clamped here, giving -5, whereas the strict item reader
    // calls such a string invalid.
    EXPECT_TRUE(state_json_read_int64_clamped(j.root, "s64", -5, 5, &l, err, 64));
    EXPECT_EQ(l, -5);
    // Numeric strings are accepted for 64-bit values, so "7" is read and clamped to 5; the int
    // reader above refuses the same member.
    EXPECT_TRUE(state_json_read_int64_clamped(j.root, "str", 0, 5, &l, err, 64));
    EXPECT_EQ(l, 5);
    EXPECT_FALSE(state_json_read_int64_clamped(j.root, "part", 0, 5, &l, err, 64));
    EXPECT_STREQ(err, "invalid i64 string");
    EXPECT_FALSE(state_json_read_int64_clamped(j.root, "frac", 0, 5, &l, err, 64));
    EXPECT_STREQ(err, "expected integer");

    float f = 0;
    EXPECT_TRUE(state_json_read_float_clamped(j.root, "f", 0, 1, &f, err, 64));
    EXPECT_EQ(f, 1.0f);
    // Swapped bounds do give a reason here, unlike in the int reader.
    EXPECT_FALSE(state_json_read_float_clamped(j.root, "f", 2, 1, &f, err, 64));
    EXPECT_STREQ(err, "expected number");
    EXPECT_FALSE(state_json_read_float_clamped(j.root, "str", 0, 1, &f, err, 64));
    EXPECT_STREQ(err, "expected number");
}

// Passing null only queries the locale. C number parsing and printing follow its decimal
// separator, so a locale with a decimal comma could misread text such as 0.5.
TEST(StateJson, NumericLocaleStaysC) {
    EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
}

}  // namespace
