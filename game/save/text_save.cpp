/*
 * Writes and reads a line-based text format: a fixed first line, then fragments that open with
 * "[name version]" and hold key=value lines. The writer appends to the caller's buffer, header
 * first; a failed write sets a lasting error that makes later writes fail, so one check at the end
 * is enough. The reader walks such a text line by line and hands out slices of it, which the value
 * parsers turn into integers, numbers, booleans or strings. Strings are escaped when written,
 * which keeps each on one line, and decoded when parsed.
 */
#include "game/save/text_save.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>


static const char k_text_header[] = "OVGS 1";
// These lengths leave out the terminator; buffers sized from them add one.
enum { TEXT_HEADER_LENGTH = 6, TEXT_FRAGMENT_HEADER_MAX = 95, TEXT_NUMBER_MAX = 63 };

// ---------------------------------------------------------------- writer

static bool tw_usable(const text_save_writer_t* w) { return w && !w->error; }

// Nothing but text_save_writer_init clears the flag, so a text that lacks a refused line cannot
// pass text_save_writer_ok.
static bool tw_fail(text_save_writer_t* w) {
    w->error = 1;
    return false;
}

// One byte stays reserved for the terminator. The first test keeps the unsigned subtraction from
// wrapping. With capacity 8 and length 0, seven bytes fit.
static bool tw_has_room(const text_save_writer_t* w, uint64_t n) {
    return w->capacity > w->length && w->capacity - w->length - 1 >= n;
}

// Does no check of its own: the caller must have made sure of the room. Terminating after each
// piece keeps the buffer a valid C string between calls.
static void tw_put(text_save_writer_t* w, const char* bytes, uint64_t n) {
    memcpy(w->buffer + w->length, bytes, n);
    w->length += n;
    w->buffer[w->length] = 0;
}

// '=', '#', quotes and white space are left out, so the first '=' on a line ends the key and a key
// cannot look like a comment.
static bool key_char_valid(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '[' || c == ']' || c == '_';
}

// Takes a length because the reader passes a slice of its text, which has no terminator.
static bool key_valid(const char* key, uint64_t length) {
    if (!key || length == 0) return false;
    for (uint64_t i = 0; i < length; i++) {
        if (!key_char_valid((unsigned char)key[i])) return false;
    }
    return true;
}

// Narrower than a key: lower-case letters, digits and '_', with no digit in front.
// parse_fragment_header applies the same rule, so the two must change together. An empty name
// fails on its first byte, which is why the loop may start at name + 1.
static bool name_valid(const char* name) {
    if (!name) return false;
    unsigned char first = (unsigned char)name[0];
    if (!((first >= 'a' && first <= 'z') || first == '_')) return false;
    for (const unsigned char* p = (const unsigned char*)name + 1; *p; p++) {
        if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_')) return false;
    }
    return true;
}

// Must run before the other writer calls. A null buffer or zero capacity sets the error at once,
// so later writes stop before touching the buffer.
void text_save_writer_init(text_save_writer_t* writer, char* buffer, uint64_t capacity) {
    if (!writer) return;
    memset(writer, 0, sizeof *writer);
    writer->buffer = buffer;
    writer->capacity = capacity;
    if (!buffer || capacity == 0) {
        writer->error = 1;
        return;
    }
    buffer[0] = 0;
}

bool text_save_writer_ok(const text_save_writer_t* writer) { return writer && !writer->error; }
uint64_t text_save_writer_length(const text_save_writer_t* writer) { return writer ? writer->length : 0; }
const char* text_save_writer_text(const text_save_writer_t* writer) { return writer ? writer->buffer : nullptr; }

bool text_save_write_header(text_save_writer_t* writer) {
    if (!tw_usable(writer)) return false;
    // Allowed once, on an empty writer. The 8 is the seven bytes of the header line plus the
    // terminator, so tw_put needs no further check of the room.
    if (writer->header_written || writer->length != 0 || writer->capacity < 8) return tw_fail(writer);
    tw_put(writer, "OVGS 1\n", 7);
    writer->header_written = 1;
    return true;
}

// A fragment has no closing mark; it runs to the next fragment header or the end of the text. The
// newline in front gives a blank line, which the reader skips.
bool text_save_write_fragment_header(text_save_writer_t* writer, const char* name, int32_t version) {
    if (!tw_usable(writer)) return false;
    if (!writer->header_written || !name_valid(name) || version <= 0) return tw_fail(writer);
    char line[TEXT_FRAGMENT_HEADER_MAX + 1];
    int n = snprintf(line, sizeof line, "\n[%s %d]\n", name, version);
    // snprintf returns the length it wanted, so n above the maximum means the line was cut and
    // must not be written. For the name "game" and version 3, n is 10.
    if (n <= 0 || n > TEXT_FRAGMENT_HEADER_MAX || !tw_has_room(writer, (uint64_t)n)) return tw_fail(writer);
    tw_put(writer, line, (uint64_t)n);
    return true;
}

// key '=' value '\n', all or nothing.
static bool tw_line(text_save_writer_t* w, const char* key, const char* value, uint64_t value_length) {
    if (!tw_usable(w)) return false;
    // The value writers all end here, so the header and key rules are enforced in one place.
    if (!w->header_written || !key || !key_valid(key, strlen(key)) || !value) return tw_fail(w);
    uint64_t key_length = strlen(key);
    // The 2 is '=' and the newline. Testing the room for the whole line first keeps a partial line
    // out of the buffer.
    if (!tw_has_room(w, key_length + value_length + 2)) return tw_fail(w);
    tw_put(w, key, key_length);
    tw_put(w, "=", 1);
    tw_put(w, value, value_length);
    tw_put(w, "\n", 1);
    return true;
}

// For a value already in its final form: nothing is quoted or escaped here.
bool text_save_write_raw(text_save_writer_t* writer, const char* key, const char* value) {
    if (!tw_usable(writer)) return false;
    // An empty value or a line break inside would not read back as this one line.
    if (!value || !value[0] || strpbrk(value, "\r\n")) return tw_fail(writer);
    return tw_line(writer, key, value, strlen(value));
}

// The null and error checks are left to tw_line. The longest result has 20 characters, so it is
// never cut.
bool text_save_write_int(text_save_writer_t* writer, const char* key, int64_t value) {
    char text[32];
    int n = snprintf(text, sizeof text, "%lld", (long long)value);
    return tw_line(writer, key, text, (uint64_t)n);
}

bool text_save_write_number(text_save_writer_t* writer, const char* key, double value) {
    if (!tw_usable(writer)) return false;
    // Infinity and NaN are refused because both number parsers refuse their spellings.
    if (!std::isfinite(value)) return tw_fail(writer);
    char text[40];
    // 17 significant digits are enough for strtod to give back the same double. The longest form
    // has 24 characters, inside the reader's limit of TEXT_NUMBER_MAX.
    int n = snprintf(text, sizeof text, "%.17g", value);
    return tw_line(writer, key, text, (uint64_t)n);
}

bool text_save_write_bool(text_save_writer_t* writer, const char* key, bool value) {
    return value ? tw_line(writer, key, "true", 4) : tw_line(writer, key, "false", 5);
}

bool text_save_write_null(text_save_writer_t* writer, const char* key) { return tw_line(writer, key, "null", 4); }

// Works in two passes: the first measures the quoted form, the second fills a heap buffer of that
// size. The escape rules of both passes must stay in step, or the second would write past the
// buffer. text_save_parse_string undoes the escapes.
bool text_save_write_string(text_save_writer_t* writer, const char* key, const char* text) {
    static const char k_hex[] = "0123456789abcdef";
    if (!tw_usable(writer)) return false;
    if (!text) return tw_fail(writer);
    // Starts at 2 for the quotes. A tab adds 2, byte 0x01 adds 6 and a plain letter 1, so the text
    // a, tab, b measures 6.
    uint64_t length = 2;
    // Read as unsigned so that UTF-8 bytes from 0x80 up do not compare as below 0x20.
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        bool pair = *p == '"' || *p == '\\' || *p == '\b' || *p == '\t' || *p == '\n' || *p == '\f' || *p == '\r';
        length += pair ? 2 : (*p < 0x20 ? 6 : 1);
    }
    char* quoted = (char*)malloc(length + 1);
    if (!quoted) return tw_fail(writer);
    uint64_t at = 0;
    quoted[at++] = '"';
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        char e = 0;
        switch (*p) {
            case '"': e = '"'; break;
            case '\\': e = '\\'; break;
            case '\b': e = 'b'; break;
            case '\t': e = 't'; break;
            case '\n': e = 'n'; break;
            case '\f': e = 'f'; break;
            case '\r': e = 'r'; break;
            default: break;
        }
        if (e) {
            quoted[at++] = '\\';
            quoted[at++] = e;
        } else if (*p < 0x20) {
            const char u[6] = {'\\', 'u', '0', '0', k_hex[*p >> 4], k_hex[*p & 15]};
            memcpy(quoted + at, u, 6);
            at += 6;
        } else {
            quoted[at++] = (char)*p;
        }
    }
    quoted[at++] = '"';
    quoted[at] = 0;
    // at leaves out the terminator and equals the measured length. The buffer is freed whether or
    // not the line fitted.
    bool ok = tw_line(writer, key, quoted, at);
    free(quoted);
    return ok;
}

// ---------------------------------------------------------------- reader

void text_save_reader_init(text_save_reader_t* reader, const char* text, uint64_t length) {
    if (!reader) return;
    memset(reader, 0, sizeof *reader);
    // The text is kept by pointer, not copied, so it must outlive the reader and the lines it
    // returns.
    reader->text = text;
    reader->length = text ? length : 0;
    reader->line = 1;
    if (!text) reader->error = 1;
}

void text_save_reader_init_fragment(text_save_reader_t* reader, const char* text, uint64_t length,
                                    uint32_t first_line) {
    text_save_reader_init(reader, text, length);
    if (!reader) return;
    // The number that the slice's first line has in the whole document, so error texts name the
    // right line.
    reader->line = first_line;
    // With both flags set, no "OVGS 1" line is demanded and keys are reported as fragment keys
    // from the start.
    reader->header_seen = 1;
    reader->in_section = 1;
}

static void line_error(char* err, int32_t cap, uint32_t line, const char* reason) {
    if (!err || cap <= 0) return;
    snprintf(err, (size_t)cap, "line %u: %s", line, reason);
}

// Stops the reader for good: later calls of text_save_next_line return the error without writing a
// reason, so the first reason stands.
static int32_t reader_fail(text_save_reader_t* r, uint32_t line, const char* reason, char* err, int32_t cap) {
    r->error = 1;
    line_error(err, cap, line, reason);
    return TEXT_SAVE_LINE_ERROR;
}

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// "[name version]" on the trimmed line; fills the name and version.
static bool parse_fragment_header(const char* s, uint64_t n, text_save_line_t* line) {
    // Five is the shortest form, "[a 1]". From here n - 1 is the index of ']' and the limit for
    // the scans below.
    if (n < 5 || s[0] != '[' || s[n - 1] != ']') return false;
    uint64_t i = 1;
    unsigned char first = (unsigned char)s[i];
    if (!((first >= 'a' && first <= 'z') || first == '_')) return false;
    while (i < n - 1 && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= '0' && s[i] <= '9') || s[i] == '_')) i++;
    uint64_t name_end = i;
    // At least one space must part name and version; a tab does not count.
    if (i >= n - 1 || s[i] != ' ') return false;
    while (i < n - 1 && s[i] == ' ') i++;
    uint64_t digits = i;
    int64_t version = 0;
    // The limit is tested after each digit, so version is at most INT32_MAX before the next
    // multiplication and the 64-bit sum cannot overflow.
    while (i < n - 1 && s[i] >= '0' && s[i] <= '9') {
        version = version * 10 + (s[i] - '0');
        if (version > INT32_MAX) return false;
        i++;
    }
    // Demands a digit, a version above 0 and nothing between the last digit and ']'. In "[game
    // 12]" name_end is 5, digits is 6 and i stops at 8, which is n - 1.
    if (i == digits || i != n - 1 || version <= 0) return false;
    // Reached on a full match only, so a refused header leaves these fields alone. The fragment's
    // name is returned in key.
    line->key = s + 1;
    line->key_length = name_end - 1;
    line->fragment_version = (int32_t)version;
    return true;
}

// Returns the next line with content, passing over blank lines and '#' comments. Key and value are
// slices of the reader's text without terminators, so use them with their lengths. A null line
// still advances and checks the text.
int32_t text_save_next_line(text_save_reader_t* reader, text_save_line_t* line, char* err, int32_t cap) {
    text_save_line_t scratch;
    if (!line) line = &scratch;
    memset(line, 0, sizeof *line);
    if (!reader || reader->error) return TEXT_SAVE_LINE_ERROR;
    text_save_reader_t* r = reader;
    for (;;) {
        if (r->position >= r->length) {
            // An empty text ends up here, as no first line was there to be compared.
            if (!r->header_seen) return reader_fail(r, 1, "expected OVGS 1", err, cap);
            return TEXT_SAVE_LINE_END;
        }
        uint64_t start = r->position;
        const char* nl = (const char*)memchr(r->text + start, '\n', r->length - start);
        // A last line without a newline ends at the text's length; next is then the length too, so
        // the following pass reports the end.
        uint64_t end = nl ? (uint64_t)(nl - r->text) : r->length;
        uint64_t next = nl ? end + 1 : r->length;
        // Drops one '\r', so text with CRLF line ends reads the same.
        if (end > start && r->text[end - 1] == '\r') end--;
        // Counts skipped lines too, so the number matches the line's place in the text.
        uint32_t number = r->line++;
        r->position = next;
        // Byte offsets taken before trimming; from line_start up to next_start lies the whole line
        // with its line break.
        line->line_start = start;
        line->next_start = next;
        line->line = number;

        if (!r->header_seen) {
            // The header must be the very first line and match byte for byte. Trimming and comment
            // skipping come later, so a blank line, comment or space ahead of it fails.
            if (end - start == TEXT_HEADER_LENGTH && memcmp(r->text + start, k_text_header, TEXT_HEADER_LENGTH) == 0) {
                r->header_seen = 1;
                continue;
            }
            return reader_fail(r, 1, "expected OVGS 1", err, cap);
        }
        uint64_t a = start, b = end;
        while (a < b && is_blank(r->text[a])) a++;
        while (b > a && is_blank(r->text[b - 1])) b--;
        // '#' opens a comment at the start of a line only; further along it belongs to the value.
        if (a == b || r->text[a] == '#') continue;

        if (r->text[a] == '[') {
            if (!parse_fragment_header(r->text + a, b - a, line)) {
                return reader_fail(r, number, "invalid fragment header", err, cap);
            }
            r->in_section = 1;
            return TEXT_SAVE_LINE_FRAGMENT_HEADER;
        }
        // The first '=' splits the line, so a value may hold more of them: "a = b=c" gives the key
        // a and the value b=c.
        const char* eq = (const char*)memchr(r->text + a, '=', b - a);
        if (!eq) return reader_fail(r, number, "expected key=value", err, cap);
        uint64_t key_a = a, key_b = (uint64_t)(eq - r->text);
        uint64_t val_a = key_b + 1, val_b = b;
        while (key_b > key_a && is_blank(r->text[key_b - 1])) key_b--;
        while (val_a < val_b && is_blank(r->text[val_a])) val_a++;
        // A missing key fails key_valid through its zero length. A missing value is an error as
        // well; an empty string has to be written as two quotes.
        if (!key_valid(r->text + key_a, key_b - key_a) || val_a == val_b) {
            return reader_fail(r, number, "invalid key=value", err, cap);
        }
        line->key = r->text + key_a;
        line->key_length = key_b - key_a;
        line->value = r->text + val_a;
        line->value_length = val_b - val_a;
        // in_section is not cleared again, so document keys are the ones ahead of the first
        // fragment header.
        return r->in_section ? TEXT_SAVE_LINE_FRAGMENT_KEY : TEXT_SAVE_LINE_DOCUMENT_KEY;
    }
}

// Comparing lengths first keeps "floor1" from matching the key "floor1_runs" and keeps memcmp
// inside the slice.
bool text_save_key_is(const text_save_line_t* line, const char* name) {
    if (!line || !name || !line->key) return false;
    size_t n = strlen(name);
    return line->key_length == n && memcmp(line->key, name, n) == 0;
}

// ---------------------------------------------------------------- value parsers

static bool value_is(const text_save_line_t* line, const char* word) {
    // Exact and case-sensitive. The quoted "null" is six bytes long and so differs from the bare
    // word.
    size_t n = strlen(word);
    return line && line->value && line->value_length == n && memcmp(line->value, word, n) == 0;
}

// Optional '-' and at least one digit; the value saturates at the 64-bit limit of its sign.
static bool scan_int(const text_save_line_t* line, int64_t* value, bool* overflow) {
    *overflow = false;
    if (!line || !line->value) return false;
    const char* s = line->value;
    uint64_t n = line->value_length, i = 0;
    bool negative = n > 0 && s[0] == '-';
    if (negative) i++;
    if (i >= n) return false;
    int64_t v = 0;
    for (; i < n; i++) {
        if (s[i] < '0' || s[i] > '9') return false;
        int digit = s[i] - '0';
        // After an overflow the loop still checks the remaining characters, so
        // 99999999999999999999x is refused as no integer instead of being saturated.
        if (*overflow) continue;
        // Accumulate toward the sign so INT64_MIN is reachable.
        if (negative) {
            // Tests before multiplying, since signed overflow is undefined. At v =
            // -922337203685477580 the digit 8 gives a limit equal to v and reaches INT64_MIN; the
            // digit 9 gives -922337203685477579, v is below it, and the value saturates.
            if (v < (INT64_MIN + digit) / 10) {
                *overflow = true;
                v = INT64_MIN;
                continue;
            }
            v = v * 10 - digit;
        } else {
            if (v > (INT64_MAX - digit) / 10) {
                *overflow = true;
                v = INT64_MAX;
                continue;
            }
            v = v * 10 + digit;
        }
    }
    *value = v;
    return true;
}

bool text_save_parse_int(const text_save_line_t* line, int64_t min, int64_t max, int64_t* out, char* err,
                         int32_t cap) {
    int64_t v = 0;
    bool overflow = false;
    uint32_t number = line ? line->line : 0;
    if (!scan_int(line, &v, &overflow)) {
        line_error(err, cap, number, "expected integer");
        return false;
    }
    // The flag is needed next to the range: a saturated value equals a 64-bit limit and would pass
    // when min or max is that limit.
    if (overflow || v < min || v > max) {
        line_error(err, cap, number, "integer out of range");
        return false;
    }
    if (out) *out = v;
    return true;
}

bool text_save_parse_int_clamped(const text_save_line_t* line, int64_t min, int64_t max, int64_t* out, char* err,
                                 int32_t cap) {
    int64_t v = 0;
    bool overflow = false;
    if (!scan_int(line, &v, &overflow)) {
        line_error(err, cap, line ? line->line : 0, "expected integer");
        return false;
    }
    // A value too large for 64 bits arrives saturated toward its sign, so it lands on the matching
    // end of the range.
    if (v < min) v = min;
    if (v > max) v = max;
    if (out) *out = v;
    return true;
}

// Copies the value into buf (1..63 characters) and runs strtod over it.
static bool scan_number(const text_save_line_t* line, double* value, bool* range_error) {
    // strtod needs a terminated text and the slice has none, hence the copy; the length test keeps
    // it inside buf.
    if (!line || !line->value || line->value_length == 0 || line->value_length > TEXT_NUMBER_MAX) return false;
    char buf[TEXT_NUMBER_MAX + 1];
    memcpy(buf, line->value, line->value_length);
    buf[line->value_length] = 0;
    char* end = nullptr;
    errno = 0;
    double v = strtod(buf, &end);
    // The whole value must be consumed: 1.5 passes, 1.5x does not. strtod also accepts inf and
    // nan, which the callers rule out.
    if (end != buf + line->value_length) return false;
    *range_error = errno == ERANGE;
    *value = v;
    return true;
}

bool text_save_parse_number(const text_save_line_t* line, double min, double max, double* out, char* err,
                            int32_t cap) {
    if (!line || !line->value || line->value_length == 0 || line->value_length > TEXT_NUMBER_MAX) return false;
    double v = 0;
    bool range_error = false;
    // isfinite is needed besides the range, because NaN is neither below min nor above max.
    if (!scan_number(line, &v, &range_error) || range_error || !std::isfinite(v) || v < min || v > max) {
        line_error(err, cap, line->line, "number out of range");
        return false;
    }
    if (out) *out = v;
    return true;
}

bool text_save_parse_number_clamped(const text_save_line_t* line, double min, double max, double* out, char* err,
                                    int32_t cap) {
    double v = 0;
    bool range_error = false;
    // An overflow reported with ERANGE is accepted; a literal infinity or NaN is not.
    if (!scan_number(line, &v, &range_error) || v != v || (!range_error && !std::isfinite(v))) {
        line_error(err, cap, line ? line->line : 0, "expected number");
        return false;
    }
    // 1e999 comes back from strtod as infinity with ERANGE and becomes max here.
    if (v < min) v = min;
    if (v > max) v = max;
    if (out) *out = v;
    return true;
}

// Takes the two bare lower-case words; True, 1 and a quoted "true" are refused.
bool text_save_parse_bool(const text_save_line_t* line, bool* out, char* err, int32_t cap) {
    if (value_is(line, "true") || value_is(line, "false")) {
        if (out) *out = value_is(line, "true");
        return true;
    }
    line_error(err, cap, line ? line->line : 0, "expected boolean");
    return false;
}

bool text_save_is_null(const text_save_line_t* line) { return value_is(line, "null"); }

// Appends one code point as one to three UTF-8 bytes and moves *position past them. On failure
// neither the buffer nor the position changes. Surrogates and code points above 0xFFFF are
// refused.
bool text_save_put_utf8(uint32_t code_point, char* buffer, uint64_t capacity, uint64_t* position) {
    if (!buffer || !position || code_point > 0xFFFF) return false;
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return false;
    unsigned char bytes[3];
    uint64_t n;
    if (code_point < 0x80) {
        bytes[0] = (unsigned char)code_point;
        n = 1;
    } else if (code_point < 0x800) {
        // 0x44F gives D1 8F: 0xC0 | 0x11, then 0x80 | 0x0F.
        bytes[0] = (unsigned char)(0xC0 | (code_point >> 6));
        bytes[1] = (unsigned char)(0x80 | (code_point & 0x3F));
        n = 2;
    } else {
        // 0x20AC gives E2 82 AC: the top 4 bits, then 6, then 6.
        bytes[0] = (unsigned char)(0xE0 | (code_point >> 12));
        bytes[1] = (unsigned char)(0x80 | ((code_point >> 6) & 0x3F));
        bytes[2] = (unsigned char)(0x80 | (code_point & 0x3F));
        n = 3;
    }
    // The extra byte is for the terminator. The first test keeps the unsigned subtraction from
    // wrapping.
    if (*position >= capacity || capacity - *position < n + 1) return false;
    memcpy(buffer + *position, bytes, n);
    *position += n;
    buffer[*position] = 0;
    return true;
}

// -1 marks a character that is no hex digit, since 0 is a valid result.
static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes straight into buffer. When it fails midway, buffer holds the part decoded so far, so the
// caller must check the result before using the text.
bool text_save_parse_string(const text_save_line_t* line, char* buffer, uint64_t capacity, char* err, int32_t cap) {
    uint32_t number = line ? line->line : 0;
    if (!line || !line->value || line->value_length < 1 || line->value[0] != '"') {
        line_error(err, cap, number, "expected string");
        return false;
    }
    const char* v = line->value;
    uint64_t n = line->value_length;
    // n < 2 catches a lone quote, which would otherwise count as both the opening and the closing
    // one.
    if (n < 2 || v[n - 1] != '"') {
        line_error(err, cap, number, "unterminated string");
        return false;
    }
    if (!buffer || capacity == 0) {
        line_error(err, cap, number, "string out of range");
        return false;
    }
    // at stays below capacity from here on, because each append first makes sure of its bytes and
    // the terminator. A capacity of 4 holds "abc".
    uint64_t at = 0;
    buffer[0] = 0;
    uint64_t end = n - 1;  // index of the closing quote
    for (uint64_t i = 1; i < end;) {
        unsigned char c = (unsigned char)v[i];
        uint32_t code = c;
        if (c == '\\') {
            // A backslash right before the closing quote has nothing to escape.
            if (i + 1 >= end) {
                line_error(err, cap, number, "invalid string escape");
                return false;
            }
            char e = v[i + 1];
            // Steps past the backslash and the letter, so for 'u' i is at the first hex digit.
            i += 2;
            switch (e) {
                case '"': case '\\': case '/': code = (unsigned char)e; break;
                case 'b': code = '\b'; break;
                case 'f': code = '\f'; break;
                case 'n': code = '\n'; break;
                case 'r': code = '\r'; break;
                case 't': code = '\t'; break;
                case 'u': {
                    // All four digits must lie before the closing quote.
                    if (end - i < 4) {
                        line_error(err, cap, number, "invalid unicode escape");
                        return false;
                    }
                    code = 0;
                    for (int k = 0; k < 4; k++) {
                        int h = hex_value(v[i + k]);
                        if (h < 0) {
                            line_error(err, cap, number, "invalid unicode escape");
                            return false;
                        }
                        code = code * 16 + (uint32_t)h;
                    }
                    i += 4;
                    // A zero code point cannot live in a zero-terminated text.
                    if (code == 0) {
                        line_error(err, cap, number, "string out of range");
                        return false;
                    }
                    break;
                }
                default:
                    line_error(err, cap, number, "invalid string escape");
                    return false;
            }
            if (!text_save_put_utf8(code, buffer, capacity, &at)) {
                line_error(err, cap, number, "string out of range");
                return false;
            }
            continue;
        }
        // text_save_write_string escapes all of these. A bare quote ahead of the last one is
        // refused, not taken as the end of the string.
        if (c < 0x20 || c == '"') {
            line_error(err, cap, number, "invalid string character");
            return false;
        }
        // Raw bytes (UTF-8 included) pass unchanged.
        if (capacity - at < 2) {
            line_error(err, cap, number, "string out of range");
            return false;
        }
        buffer[at++] = (char)c;
        buffer[at] = 0;
        i++;
    }
    return true;
}
