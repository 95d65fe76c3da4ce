#pragma once
// Streaming JSON writer into a fixed caller buffer: no tree, no allocation.
// The grammar is enforced as it goes and the first error latches, so a caller may
// issue a whole sequence of calls and test json_writer_ok / _complete once.
#include <cstddef>
#include <cstdint>

enum { JSON_WRITER_MAX_DEPTH = 32, JSON_WRITER_OBJECT = 1, JSON_WRITER_ARRAY = 2 };

struct json_writer_t {
    char* buffer;
    uint64_t capacity;
    uint64_t length;  // the text stays zero-terminated after every write
    uint8_t depth;
    uint8_t error;
    uint8_t root_written;
    uint8_t has_items[JSON_WRITER_MAX_DEPTH];
    uint8_t key_pending[JSON_WRITER_MAX_DEPTH];
    int32_t kinds[JSON_WRITER_MAX_DEPTH];
};

void json_writer_init(json_writer_t* writer, char* buffer, uint64_t capacity);
bool json_writer_ok(const json_writer_t* writer);
bool json_writer_complete(const json_writer_t* writer);
uint64_t json_writer_length(const json_writer_t* writer);
const char* json_writer_buffer(const json_writer_t* writer);

bool json_writer_begin_object(json_writer_t* writer);
bool json_writer_end_object(json_writer_t* writer);
bool json_writer_begin_array(json_writer_t* writer);
bool json_writer_end_array(json_writer_t* writer);
bool json_writer_key(json_writer_t* writer, const char* name);
bool json_writer_string(json_writer_t* writer, const char* text);
// Non-finite values are written as null.
bool json_writer_number(json_writer_t* writer, double value);
bool json_writer_bool(json_writer_t* writer, bool value);
bool json_writer_null(json_writer_t* writer);
// Ready-made JSON copied unchanged as one value.
bool json_writer_raw(json_writer_t* writer, const char* text, uint64_t length);
bool json_writer_raw_char(json_writer_t* writer, char byte);
// Quoted, escaped text without taking a value slot.
bool json_writer_escaped(json_writer_t* writer, const char* text);
