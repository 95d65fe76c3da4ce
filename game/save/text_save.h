#pragma once
// The "OVGS 1" line-oriented save text: a writer into a fixed caller buffer and a
// line reader with line-numbered error texts ("line %u: %s").
#include <cstdint>

struct text_save_writer_t {
    char* buffer;
    uint64_t capacity;
    uint64_t length;  // the text stays zero-terminated
    uint8_t error;
    uint8_t header_written;
};

struct text_save_reader_t {
    const char* text;
    uint64_t length;
    uint64_t position;
    uint32_t line;  // number of the next line to read
    uint8_t header_seen;
    uint8_t in_section;
    uint8_t error;
};

struct text_save_line_t {
    const char* key;
    uint64_t key_length;
    const char* value;
    uint64_t value_length;
    uint64_t line_start;
    uint64_t next_start;
    uint32_t line;
    int32_t fragment_version;
};

enum {
    TEXT_SAVE_LINE_ERROR = -1,
    TEXT_SAVE_LINE_END = 0,
    TEXT_SAVE_LINE_DOCUMENT_KEY = 1,
    TEXT_SAVE_LINE_FRAGMENT_HEADER = 2,
    TEXT_SAVE_LINE_FRAGMENT_KEY = 3,
};

// Writer: every call fails and writes nothing once the error is latched.
void text_save_writer_init(text_save_writer_t* writer, char* buffer, uint64_t capacity);
bool text_save_writer_ok(const text_save_writer_t* writer);
uint64_t text_save_writer_length(const text_save_writer_t* writer);
const char* text_save_writer_text(const text_save_writer_t* writer);
bool text_save_write_header(text_save_writer_t* writer);
bool text_save_write_fragment_header(text_save_writer_t* writer, const char* name, int32_t version);
bool text_save_write_raw(text_save_writer_t* writer, const char* key, const char* value);
bool text_save_write_int(text_save_writer_t* writer, const char* key, int64_t value);
bool text_save_write_number(text_save_writer_t* writer, const char* key, double value);
bool text_save_write_bool(text_save_writer_t* writer, const char* key, bool value);
bool text_save_write_null(text_save_writer_t* writer, const char* key);
bool text_save_write_string(text_save_writer_t* writer, const char* key, const char* text);

// Reader.
void text_save_reader_init(text_save_reader_t* reader, const char* text, uint64_t length);
// Fragment mode: no "OVGS 1" header expected, already inside a section.
void text_save_reader_init_fragment(text_save_reader_t* reader, const char* text, uint64_t length,
                                    uint32_t first_line);
// Returns one of TEXT_SAVE_LINE_*.
int32_t text_save_next_line(text_save_reader_t* reader, text_save_line_t* line, char* err, int32_t cap);
bool text_save_key_is(const text_save_line_t* line, const char* name);

// Value parsers.
bool text_save_parse_int(const text_save_line_t* line, int64_t min, int64_t max, int64_t* out, char* err, int32_t cap);
bool text_save_parse_int_clamped(const text_save_line_t* line, int64_t min, int64_t max, int64_t* out, char* err,
                                 int32_t cap);
bool text_save_parse_number(const text_save_line_t* line, double min, double max, double* out, char* err, int32_t cap);
bool text_save_parse_number_clamped(const text_save_line_t* line, double min, double max, double* out, char* err,
                                    int32_t cap);
bool text_save_parse_bool(const text_save_line_t* line, bool* out, char* err, int32_t cap);
bool text_save_is_null(const text_save_line_t* line);
bool text_save_parse_string(const text_save_line_t* line, char* buffer, uint64_t capacity, char* err, int32_t cap);
bool text_save_put_utf8(uint32_t code_point, char* buffer, uint64_t capacity, uint64_t* position);
