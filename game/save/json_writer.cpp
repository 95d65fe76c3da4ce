/*
 * Builds JSON text straight into a buffer owned by the caller, using one frame of flags per open
 * container to decide commas and legal positions. Every call first tests the latched error, then
 * the grammar, then the room, and only then writes, so a failing call leaves the text as it was.
 * Values pass through a slot check and a slot take, while keys and closing braces test the top
 * frame themselves. json_writer_init must run first; calling it again starts a new document. The
 * two calls for single raw characters and bare escaped text skip the slot logic, leaving the
 * grammar to their caller.
 */
#include "game/save/json_writer.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/save/state_json.h"

// Also filters out a null writer, so it has to come before any writer_fail, which dereferences its
// argument.
static bool writer_usable(const json_writer_t* w) { return w && !w->error; }

// Latches the error until the next json_writer_init and returns false, so callers can fail in one
// statement.
static bool writer_fail(json_writer_t* w) {
    w->error = 1;
    return false;
}

// Room rule: one byte always stays free for the terminating zero.
static bool writer_has_room(const json_writer_t* w, uint64_t n) {
    // Testing capacity > length first keeps the unsigned subtraction from wrapping. With capacity
    // 16 and length 10, n may be at most 5.
    return w->capacity > w->length && w->capacity - w->length - 1 >= n;
}

// Does no bounds check: callers must have passed writer_has_room for the full amount, including
// any comma, before the first put.
static void writer_put(json_writer_t* w, const char* bytes, uint64_t n) {
    memcpy(w->buffer + w->length, bytes, n);
    w->length += n;
    w->buffer[w->length] = 0;
}

// Decides whether a value may go here and whether a comma must precede it,
// without changing any state; writer_slot_take commits the decision.
static bool writer_slot_check(const json_writer_t* w, bool* comma) {
    *comma = false;
    // The top level holds one value. The length test also refuses it once raw characters or bare
    // escaped text have been written.
    if (w->depth == 0) return !w->root_written && w->length == 0;
    uint8_t level = (uint8_t)(w->depth - 1);
    if (w->kinds[level] == JSON_WRITER_ARRAY) {
        *comma = w->has_items[level] != 0;
        return true;
    }
    // Inside an object a value needs a pending key. The comma stays false because json_writer_key
    // has already written it ahead of the name.
    return w->key_pending[level] != 0;
}

static void writer_slot_take(json_writer_t* w) {
    if (w->depth == 0) {
        w->root_written = 1;
        return;
    }
    uint8_t level = (uint8_t)(w->depth - 1);
    w->key_pending[level] = 0;
    w->has_items[level] = 1;
}

// One value of n ready bytes: slot, room for comma and bytes, then the write.
static bool writer_value(json_writer_t* w, const char* bytes, uint64_t n) {
    if (!writer_usable(w)) return false;
    bool comma;
    if (!writer_slot_check(w, &comma)) return writer_fail(w);
    if (!writer_has_room(w, n + (comma ? 1 : 0))) return writer_fail(w);
    // Taken only after the room check, so a value that does not fit leaves the frame flags
    // untouched.
    writer_slot_take(w);
    if (comma) writer_put(w, ",", 1);
    writer_put(w, bytes, n);
    return true;
}

// Counts exactly the bytes escaped_put will write, so the two must change together. The text a"b
// gives 2 quotes + 1 + 2 + 1 = 6.
static uint64_t escaped_length(const char* text) {
    uint64_t n = 2;
    // Read as unsigned so bytes from 0x80 up are not negative; they count as one byte and are
    // copied unchanged instead of falling under 0x20.
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        switch (*p) {
            case '"': case '\\': case '\b': case '\t': case '\n': case '\f': case '\r': n += 2; break;
            default: n += *p < 0x20 ? 6 : 1; break;
        }
    }
    return n;
}

// Caller has checked the room for escaped_length(text).
static void escaped_put(json_writer_t* w, const char* text) {
    static const char k_hex[] = "0123456789abcdef";
    writer_put(w, "\"", 1);
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        char pair[2] = {'\\', 0};
        switch (*p) {
            case '"': pair[1] = '"'; break;
            case '\\': pair[1] = '\\'; break;
            case '\b': pair[1] = 'b'; break;
            case '\t': pair[1] = 't'; break;
            case '\n': pair[1] = 'n'; break;
            case '\f': pair[1] = 'f'; break;
            case '\r': pair[1] = 'r'; break;
            default: break;
        }
        if (pair[1]) {
            writer_put(w, pair, 2);
        } else if (*p < 0x20) {
            char u[6] = {'\\', 'u', '0', '0', k_hex[*p >> 4], k_hex[*p & 15]};
            writer_put(w, u, 6);
        } else {
            writer_put(w, (const char*)p, 1);
        }
    }
    writer_put(w, "\"", 1);
}

void json_writer_init(json_writer_t* writer, char* buffer, uint64_t capacity) {
    if (!writer) return;
    memset(writer, 0, sizeof *writer);
    writer->buffer = buffer;
    writer->capacity = capacity;
    // A missing or empty buffer latches the error here, so later writes are refused before
    // touching it. A capacity of 1 is accepted but holds only the terminating zero.
    if (!buffer || capacity == 0) {
        writer->error = 1;
        return;
    }
    buffer[0] = 0;
}

bool json_writer_ok(const json_writer_t* writer) { return writer && !writer->error; }

// Being error-free is not enough: the root flag is set as soon as the outermost brace is written,
// so the depth test is what proves that it was closed.
bool json_writer_complete(const json_writer_t* writer) {
    return json_writer_ok(writer) && writer->root_written && writer->depth == 0;
}

uint64_t json_writer_length(const json_writer_t* writer) { return writer ? writer->length : 0; }

const char* json_writer_buffer(const json_writer_t* writer) { return writer ? writer->buffer : nullptr; }

static bool writer_begin(json_writer_t* w, int32_t kind, const char* brace) {
    if (!writer_usable(w)) return false;
    if (w->depth >= JSON_WRITER_MAX_DEPTH) return writer_fail(w);
    // The opening brace counts as a value of the parent, so this must run before depth grows: it
    // consumes the parent's key or comma slot, not the new frame's.
    if (!writer_value(w, brace, 1)) return false;
    uint8_t level = w->depth++;
    w->kinds[level] = kind;
    // Sibling containers reuse the same level, so flags left by an earlier one must be cleared or
    // the first item would get a stray comma.
    w->has_items[level] = 0;
    w->key_pending[level] = 0;
    return true;
}

static bool writer_end(json_writer_t* w, int32_t kind, const char* brace) {
    if (!writer_usable(w)) return false;
    if (w->depth == 0) return writer_fail(w);
    uint8_t level = (uint8_t)(w->depth - 1);
    // Rejects a mismatched closer, such as ] for an object, and an object whose last key has no
    // value yet.
    if (w->kinds[level] != kind || w->key_pending[level]) return writer_fail(w);
    if (!writer_has_room(w, 1)) return writer_fail(w);
    writer_put(w, brace, 1);
    w->depth--;
    return true;
}

bool json_writer_begin_object(json_writer_t* writer) { return writer_begin(writer, JSON_WRITER_OBJECT, "{"); }
bool json_writer_begin_array(json_writer_t* writer) { return writer_begin(writer, JSON_WRITER_ARRAY, "["); }
bool json_writer_end_object(json_writer_t* writer) { return writer_end(writer, JSON_WRITER_OBJECT, "}"); }
bool json_writer_end_array(json_writer_t* writer) { return writer_end(writer, JSON_WRITER_ARRAY, "]"); }

bool json_writer_key(json_writer_t* writer, const char* name) {
    json_writer_t* w = writer;
    if (!writer_usable(w)) return false;
    if (!name || w->depth == 0) return writer_fail(w);
    uint8_t level = (uint8_t)(w->depth - 1);
    if (w->kinds[level] != JSON_WRITER_OBJECT || w->key_pending[level]) return writer_fail(w);
    bool comma = w->has_items[level] != 0;
    // The extra 1 is the colon. Comma, name and colon are checked as one amount so that a key is
    // never half written.
    if (!writer_has_room(w, escaped_length(name) + 1 + (comma ? 1 : 0))) return writer_fail(w);
    if (comma) writer_put(w, ",", 1);
    escaped_put(w, name);
    writer_put(w, ":", 1);
    // has_items is left alone until the value arrives. In {"a":1,"b":2} the value 1 sets it, and
    // key b then writes the comma. Repeated names are not detected.
    w->key_pending[level] = 1;
    return true;
}

bool json_writer_string(json_writer_t* writer, const char* text) {
    json_writer_t* w = writer;
    if (!writer_usable(w)) return false;
    if (!text) return writer_fail(w);
    bool comma;
    if (!writer_slot_check(w, &comma)) return writer_fail(w);
    if (!writer_has_room(w, escaped_length(text) + (comma ? 1 : 0))) return writer_fail(w);
    writer_slot_take(w);
    if (comma) writer_put(w, ",", 1);
    escaped_put(w, text);
    return true;
}

// Shortest of two fixed precisions that reads back within 2^-52 relative.
static int format_number(double value, char* text, size_t cap) {
    int32_t as_int = state_json_double_to_i32(value);
    int n;
    // Whole numbers that survive the round trip through int32 print without a fraction or
    // exponent; 3.0 becomes 3.
    if ((double)as_int == value) {
        n = snprintf(text, cap, "%d", as_int);
    } else {
        n = snprintf(text, cap, "%1.15g", value);
        double back = strtod(text, nullptr);
        // One third at 15 digits misses by about 3.3e-16, above its limit of 7.4e-17, so 17 digits
        // are used. 0.1 + 0.2 misses by about 5.6e-17, under its limit of 6.7e-17, so it stays 0.3
        // and reads back as a neighbouring double.
        if (fabs(back - value) > ldexp(fabs(value), -52)) n = snprintf(text, cap, "%1.17g", value);
    }
    // snprintf and strtod both follow the C locale, so the read-back above must happen before a
    // decimal comma is turned into the point JSON needs.
    const struct lconv* lc = localeconv();
    char point = lc && lc->decimal_point ? lc->decimal_point[0] : '.';
    if (point && point != '.') {
        char* at = strchr(text, point);
        if (at) *at = '.';
    }
    return n;
}

bool json_writer_number(json_writer_t* writer, double value) {
    if (!writer_usable(writer)) return false;
    if (!std::isfinite(value)) return writer_value(writer, "null", 4);
    char text[40];
    int n = format_number(value, text, sizeof text);
    // snprintf returns the length it wanted, so a result of sizeof text or more means the number
    // was cut off.
    if (n <= 0 || n >= (int)sizeof text) return writer_fail(writer);
    return writer_value(writer, text, (uint64_t)n);
}

bool json_writer_bool(json_writer_t* writer, bool value) {
    return value ? writer_value(writer, "true", 4) : writer_value(writer, "false", 5);
}

bool json_writer_null(json_writer_t* writer) { return writer_value(writer, "null", 4); }

// The text is not parsed: it takes a slot and a comma like any value, but its validity is up to
// the caller. Empty text is refused because it would leave a slot marked as filled with nothing in
// it.
bool json_writer_raw(json_writer_t* writer, const char* text, uint64_t length) {
    if (!writer_usable(writer)) return false;
    if (!text || length == 0 || memchr(text, 0, length)) return writer_fail(writer);
    return writer_value(writer, text, length);
}

bool json_writer_raw_char(json_writer_t* writer, char byte) {
    if (!writer_usable(writer)) return false;
    // A zero byte would end the text early while length runs on.
    if (byte == 0 || !writer_has_room(writer, 1)) return writer_fail(writer);
    writer_put(writer, &byte, 1);
    return true;
}

// Adds no comma and leaves the frame flags alone, so a caller can compose text piece by piece
// together with json_writer_raw_char.
bool json_writer_escaped(json_writer_t* writer, const char* text) {
    if (!writer_usable(writer)) return false;
    if (!text || !writer_has_room(writer, escaped_length(text))) return writer_fail(writer);
    escaped_put(writer, text);
    return true;
}
