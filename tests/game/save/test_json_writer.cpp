// Streaming JSON writer: grammar latching, numbers, escaping and capacity edges.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "game/save/game_state.h"
#include "game/save/json_writer.h"

namespace {

// Each test gets its own output buffer and writer. The writer keeps a pointer into buffer, so a
// Writer must stay where it was built. A capacity below 512 makes the writer see a smaller buffer
// than the real one, and a larger one must not be passed, since the array ends at 512 bytes.
// text() copies w.length bytes and so does not depend on the terminator.
struct Writer {
    char buffer[512];
    json_writer_t w;
    explicit Writer(uint64_t capacity = 512) { json_writer_init(&w, buffer, capacity); }
    std::string text() const { return std::string(buffer, w.length); }
};

TEST(JsonWriter, WritesObject) {
    Writer t;
    EXPECT_TRUE(json_writer_begin_object(&t.w));
    EXPECT_TRUE(json_writer_key(&t.w, "a"));
    EXPECT_TRUE(json_writer_number(&t.w, 1));
    EXPECT_TRUE(json_writer_key(&t.w, "b"));
    EXPECT_TRUE(json_writer_bool(&t.w, false));
    // With the object still open the text is valid so far but not a document, so complete must
    // stay false until the closing brace has been written.
    EXPECT_FALSE(json_writer_complete(&t.w));
    EXPECT_TRUE(json_writer_end_object(&t.w));
    EXPECT_EQ(t.text(), "{\"a\":1,\"b\":false}");
    EXPECT_TRUE(json_writer_complete(&t.w));
    // The length leaves out the terminator: the two braces, "a":1, the comma and "b":false come to
    // 17 bytes.
    EXPECT_EQ(json_writer_length(&t.w), 17u);
    EXPECT_EQ(json_writer_buffer(&t.w), t.buffer);
}

// No call here writes a comma. The writer places commas itself before later elements, and a raw
// run such as [1,2] counts as one element that is copied unchanged.
TEST(JsonWriter, WritesNestedArrays) {
    Writer t;
    json_writer_begin_array(&t.w);
    json_writer_null(&t.w);
    json_writer_string(&t.w, "x");
    json_writer_begin_object(&t.w);
    json_writer_end_object(&t.w);
    json_writer_raw(&t.w, "[1,2]", 5);
    json_writer_begin_array(&t.w);
    json_writer_end_array(&t.w);
    json_writer_end_array(&t.w);
    EXPECT_TRUE(json_writer_complete(&t.w));
    EXPECT_EQ(t.text(), "[null,\"x\",{},[1,2],[]]");
}

// Each sequence must latch the error; afterwards nothing more is written.
TEST(JsonWriter, GrammarErrorsLatch) {
    using Step = std::function<void(json_writer_t*)>;
    // In each row the last step is the one that breaks the grammar, and those before it are valid.
    // The steps drop their return values, so the loop judges a row by the latched state alone.
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"second root", {[](json_writer_t* w) { json_writer_number(w, 1); },
                         [](json_writer_t* w) { json_writer_number(w, 2); }}},
        {"value without key", {[](json_writer_t* w) { json_writer_begin_object(w); },
                               [](json_writer_t* w) { json_writer_number(w, 1); }}},
        {"key in array", {[](json_writer_t* w) { json_writer_begin_array(w); },
                          [](json_writer_t* w) { json_writer_key(w, "a"); }}},
        {"two keys", {[](json_writer_t* w) { json_writer_begin_object(w); },
                      [](json_writer_t* w) { json_writer_key(w, "a"); },
                      [](json_writer_t* w) { json_writer_key(w, "b"); }}},
        {"end after key", {[](json_writer_t* w) { json_writer_begin_object(w); },
                           [](json_writer_t* w) { json_writer_key(w, "a"); },
                           [](json_writer_t* w) { json_writer_end_object(w); }}},
        {"end array on object", {[](json_writer_t* w) { json_writer_begin_object(w); },
                                 [](json_writer_t* w) { json_writer_end_array(w); }}},
        {"end at depth 0", {[](json_writer_t* w) { json_writer_end_object(w); }}},
        {"key at depth 0", {[](json_writer_t* w) { json_writer_key(w, "a"); }}},
        {"null string", {[](json_writer_t* w) { json_writer_string(w, nullptr); }}},
        {"raw with zero", {[](json_writer_t* w) { json_writer_raw(w, "1\0", 2); }}},
        {"raw empty", {[](json_writer_t* w) { json_writer_raw(w, "1", 0); }}},
        {"root after raw char", {[](json_writer_t* w) { json_writer_raw_char(w, ' '); },
                                 [](json_writer_t* w) { json_writer_number(w, 1); }}},
    };
    for (const Case& c : cases) {
        Writer t;
        for (const Step& s : c.steps) s(&t.w);
        EXPECT_FALSE(json_writer_ok(&t.w)) << c.name;
        // The length is taken after the error, then a value and a raw character are tried. Both
        // must be refused without moving it. The strlen check shows that the terminator still sits
        // at that length, even for a row such as "end at depth 0", where nothing was ever written.
        uint64_t length = t.w.length;
        EXPECT_FALSE(json_writer_null(&t.w)) << c.name;
        EXPECT_FALSE(json_writer_raw_char(&t.w, 'x')) << c.name;
        EXPECT_EQ(t.w.length, length) << c.name;
        EXPECT_EQ(strlen(t.buffer), length) << c.name;
    }
}

// 32 open arrays are the limit. The first half shows that they can all be closed again, and the
// second that level 33 is refused and latches the error.
TEST(JsonWriter, NestingLimit) {
    Writer t;
    for (int i = 0; i < 32; i++) ASSERT_TRUE(json_writer_begin_array(&t.w)) << i;
    for (int i = 0; i < 32; i++) ASSERT_TRUE(json_writer_end_array(&t.w)) << i;
    EXPECT_TRUE(json_writer_complete(&t.w));

    Writer deep;
    for (int i = 0; i < 32; i++) json_writer_begin_array(&deep.w);
    EXPECT_FALSE(json_writer_begin_array(&deep.w));
    EXPECT_FALSE(json_writer_ok(&deep.w));
}

// Integral values print without a fraction. For others the short form is used when it is close
// enough: 0.3 is off by about 1.9e-16 relative, under 2^-52 (about 2.2e-16), while
// 0.333333333333333 is off by about 1e-15, so one third needs 17 digits. JSON has no infinity or
// NaN, so those become null and the call still succeeds.
TEST(JsonWriter, Numbers) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {3, "3"},
        {-2147483648.0, "-2147483648"},
        {2147483647.0, "2147483647"},
        {3000000000.0, "3000000000"},
        {0.1, "0.1"},
        {1e300, "1e+300"},
        {-0.0, "0"},
        {0.30000000000000004, "0.3"},  // within 2^-52 relative: the short form stands
        {1.0 / 3.0, "0.33333333333333331"},
        {4294967295.0, "4294967295"},
        {INFINITY, "null"},
        {-INFINITY, "null"},
        {NAN, "null"},
    };
    for (const Case& c : cases) {
        Writer t;
        EXPECT_TRUE(json_writer_number(&t.w, c.value)) << c.text;
        EXPECT_EQ(t.text(), c.text);
    }
}

TEST(JsonWriter, Escaping) {
    Writer t;
    json_writer_begin_object(&t.w);
    json_writer_key(&t.w, "k\"\\");
    json_writer_string(&t.w, "\x01\b\t\n\f\r/\xc3\xa9\x1f");
    json_writer_end_object(&t.w);
    EXPECT_EQ(t.text(), "{\"k\\\"\\\\\":\"\\u0001\\b\\t\\n\\f\\r/\xc3\xa9\\u001f\"}");
    cJSON* back = cJSON_Parse(t.buffer);
    ASSERT_TRUE(back);
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(back, "k\"\\")->valuestring, "\x01\b\t\n\f\r/\xc3\xa9\x1f");
    cJSON_Delete(back);

    Writer e;
    EXPECT_TRUE(json_writer_escaped(&e.w, "a\"b"));
    EXPECT_EQ(e.text(), "\"a\\\"b\"");
}

// The capacity includes the terminator. Three bytes hold "{}", but two hold just "{", so the
// closing brace fails and what was written before stays readable.
TEST(JsonWriter, CapacityEdges) {
    Writer three(3);
    EXPECT_TRUE(json_writer_begin_object(&three.w));
    EXPECT_TRUE(json_writer_end_object(&three.w));
    EXPECT_TRUE(json_writer_complete(&three.w));
    EXPECT_STREQ(three.buffer, "{}");

    Writer two(2);
    EXPECT_TRUE(json_writer_begin_object(&two.w));
    EXPECT_FALSE(json_writer_end_object(&two.w));
    EXPECT_FALSE(json_writer_ok(&two.w));
    EXPECT_STREQ(two.buffer, "{");

    // A string that does not fit is not written in part.
    Writer six(6);
    // "abcd" needs six bytes with its quotes, but after the bracket and the terminator four of the
    // six remain.
    json_writer_begin_array(&six.w);
    EXPECT_FALSE(json_writer_string(&six.w, "abcd"));
    EXPECT_STREQ(six.buffer, "[");

    json_writer_t w;
    json_writer_init(&w, nullptr, 10);
    EXPECT_FALSE(json_writer_ok(&w));
    char one[1];
    json_writer_init(&w, one, 0);
    EXPECT_FALSE(json_writer_ok(&w));
    // One byte is enough to start, since it holds the terminator of an empty text, but no value
    // fits after it.
    json_writer_init(&w, one, 1);
    EXPECT_TRUE(json_writer_ok(&w));
    EXPECT_FALSE(json_writer_null(&w));

    EXPECT_FALSE(json_writer_ok(nullptr));
    EXPECT_FALSE(json_writer_complete(nullptr));
    EXPECT_EQ(json_writer_length(nullptr), 0u);
    EXPECT_EQ(json_writer_buffer(nullptr), nullptr);
    EXPECT_FALSE(json_writer_begin_object(nullptr));
}

TEST(JsonWriter, GameFragmentFields) {
    // The record is written between a begin and an end made by the caller, then read back into a
    // struct that was not initialised. memcmp compares every byte, so the reader has to fill the
    // whole record, and a field missing from either direction shows up.
    progress_t record;
    game_state_init(&record);
    // This value is above INT32_MAX, so it comes out right only if the field is written and read
    // as unsigned.
    record.hints_seen = 4294967295u;
    record.premium = 25;
    char buffer[2048];
    json_writer_t w;
    json_writer_init(&w, buffer, sizeof buffer);
    json_writer_begin_object(&w);
    EXPECT_TRUE(game_state_record_write_json(&record, &w));
    json_writer_end_object(&w);
    ASSERT_TRUE(json_writer_complete(&w));
    cJSON* parsed = cJSON_Parse(buffer);
    ASSERT_TRUE(parsed);
    progress_t back;
    char err[64] = "";
    EXPECT_TRUE(game_state_record_from_json(&back, parsed, err, 64)) << err;
    EXPECT_EQ(memcmp(&back, &record, sizeof back), 0);
    EXPECT_NE(strstr(buffer, "\"hints_seen\":4294967295"), nullptr);
    cJSON_Delete(parsed);

    json_writer_init(&w, buffer, 100);
    json_writer_begin_object(&w);
    EXPECT_FALSE(game_state_record_write_json(&record, &w));
}

}  // namespace
