/*
 * Turns catalog rows into text in the current language, formats numbers and arguments, and wraps
 * the result to a width. A catalog must be installed before rows are looked up; installing also
 * selects its fallback language. A lookup tries the current language, then the fallback, then
 * returns the row's key, and records used and missing rows in bit sets owned by the catalog.
 * Formatted strings are built in g_ui_frame_arena and live only as long as its contents, while
 * plain lookups return the catalog's own pointers.
 */
#include "game/ui/i18n.h"

#include <cstdio>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/trap.h"
#include "game/ui/i18n_catalog.h"
#include "game/ui/ui_frame_arena.h"

// I18N_SLOT is the byte size of one formatted argument with its NUL. A plural row stores
// I18N_FORMS pointers per language in sequence, so language 2 starts at index 12.
enum { I18N_SLOT = 48, I18N_MAX_ARGS = 8, I18N_FORMS = 6 };

// The catalog is held by pointer, so it must stay alive while installed. The two counts mirror the
// number of bits set in the catalog's used and missing sets and must be cleared along with them.
static struct {
    const i18n_catalog_t* catalog;
    int32_t language;
    int32_t used_count;
    int32_t missing_count;
} s_i18n;

static const i18n_catalog_t* i18n_require(const char* call) {
    OV_CHECK(s_i18n.catalog, "%s: no catalog installed", call);
    return s_i18n.catalog;
}

// Also checks that a catalog is installed, which is why callers read s_i18n.catalog directly
// afterwards.
static void i18n_check_row(const char* call, int32_t row) {
    OV_CHECK(row >= 0 && row < i18n_require(call)->row_count, "%s: row %d out of range", call, row);
}

// Sets bit r; returns true when it was clear.
static bool i18n_mark(uint8_t* bits, uint64_t size, int32_t row) {
    // Row 19 lands in byte 2, bit 3. A null or too short set returns false, so a catalog without
    // missing_bits keeps a missing count of 0.
    uint64_t byte = (uint64_t)row / 8;
    if (!bits || byte >= size) return false;
    uint8_t mask = (uint8_t)(1u << (row % 8));
    if (bits[byte] & mask) return false;
    bits[byte] |= mask;
    return true;
}

static void i18n_mark_used(int32_t row) {
    const i18n_catalog_t* c = s_i18n.catalog;
    if (i18n_mark(c->used_bits, c->used_bits_size, row)) s_i18n.used_count++;
}

static void i18n_mark_missing(int32_t row) {
    const i18n_catalog_t* c = s_i18n.catalog;
    if (i18n_mark(c->missing_bits, c->missing_bits_size, row)) s_i18n.missing_count++;
}

// The row's text in a language: a plural row gives "other", else the first present form.
static const char* i18n_row_text(const i18n_row_t* r, int32_t lang) {
    // May be null for a plain row with no text in this language; callers take that as the signal
    // to fall back.
    if (!r->plural) return r->texts[lang];
    const char* const* forms = r->texts + lang * I18N_FORMS;
    if (forms[I18N_PLURAL_OTHER]) return forms[I18N_PLURAL_OTHER];
    for (int f = 0; f < I18N_PLURAL_OTHER; f++) {
        if (forms[f]) return forms[f];
    }
    return nullptr;
}

// Replaces the catalog and starts the bookkeeping afresh. The language goes back to the fallback,
// so i18n_set_language has to be called after this, not before.
void i18n_install(const i18n_catalog_t* c) {
    OV_CHECK(c && c->languages && c->rows, "i18n_install: catalog, languages and rows are required");
    OV_CHECK(c->language_count > 0 && c->row_count > 0, "i18n_install: empty catalog");
    OV_CHECK(c->fallback_language < (uint32_t)c->language_count, "i18n_install: fallback language out of range");
    // One bit per row, rounded up to whole bytes: 17 rows need 3 bytes. The missing set is
    // optional, the used set is not.
    OV_CHECK(c->used_bits && c->used_bits_size >= ((uint64_t)c->row_count + 7) / 8,
             "i18n_install: used set missing or too small");
    s_i18n.catalog = c;
    s_i18n.language = (int32_t)c->fallback_language;
    if (c->missing_bits) memset(c->missing_bits, 0, c->missing_bits_size);
    memset(c->used_bits, 0, c->used_bits_size);
    s_i18n.used_count = 0;
    s_i18n.missing_count = 0;
}

void i18n_init(void) { i18n_install(&g_i18n_catalog); }

void i18n_set_language(int32_t index) {
    const i18n_catalog_t* c = i18n_require("i18n_set_language");
    OV_CHECK(index >= 0 && index < c->language_count, "i18n_set_language: language %d out of range", index);
    s_i18n.language = index;
}

// Needs no catalog, unlike the count; it gives 0 until something is installed.
int32_t i18n_language(void) { return s_i18n.language; }
int32_t i18n_language_count(void) { return i18n_require("i18n_language_count")->language_count; }

const char* i18n_language_code(int32_t index) {
    const i18n_catalog_t* c = i18n_require("i18n_language_code");
    OV_CHECK(index >= 0 && index < c->language_count, "i18n_language_code: language %d out of range", index);
    return c->languages[index].code;
}

// Length of the part before the first dash: 2 for both "pt-BR" and "pt".
static size_t i18n_primary_len(const char* code) {
    const char* dash = strchr(code, '-');
    return dash ? (size_t)(dash - code) : strlen(code);
}

// An exact match anywhere in the list beats a match on the primary part. If only "pt-BR" is
// listed, "pt-PT" finds it; among several candidates the first in catalog order wins. Matching is
// case-sensitive, and a null, empty or unknown code gives -1.
int32_t i18n_find_language(const char* code) {
    const i18n_catalog_t* c = i18n_require("i18n_find_language");
    if (!code || !code[0]) return -1;
    for (int32_t i = 0; i < c->language_count; i++) {
        if (strcmp(c->languages[i].code, code) == 0) return i;
    }
    size_t n = i18n_primary_len(code);
    for (int32_t i = 0; i < c->language_count; i++) {
        const char* lc = c->languages[i].code;
        if (i18n_primary_len(lc) == n && memcmp(lc, code, n) == 0) return i;
    }
    return -1;
}

// A row counts as missing as soon as the current language lacks it, even if the fallback then
// supplies the text. The result is null only if the key itself is.
const char* i18n_text(int32_t row) {
    i18n_check_row("i18n_text", row);
    const i18n_catalog_t* c = s_i18n.catalog;
    const i18n_row_t* r = &c->rows[row];
    i18n_mark_used(row);
    const char* t = i18n_row_text(r, s_i18n.language);
    if (t) return t;
    i18n_mark_missing(row);
    t = i18n_row_text(r, (int32_t)c->fallback_language);
    return t ? t : r->key;
}

const char* i18n_text_by_id(int32_t id) {
    OV_CHECK(id >= 0 && id < I18N_TEXT_ID_COUNT, "i18n_text_by_id: id %d out of range", id);
    return i18n_text(g_i18n_text_ids[id]);
}

// Picks the plural category of a whole number under a language's rule family. A case that breaks
// out means "other"; the sign is ignored. Some rules test the full value and others only its last
// one or two digits, and the order of the tests matters where they overlap.
i18n_plural_t i18n_plural_category(uint32_t family, int64_t n) {
    OV_CHECK(family <= 23, "i18n_plural_category: family %u out of range", family);
    // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive value
    // does not fit the signed type.
    uint64_t m = n < 0 ? (uint64_t)0 - (uint64_t)n : (uint64_t)n;
    uint64_t m10 = m % 10, m100 = m % 100;
    auto in = [](uint64_t v, uint64_t a, uint64_t b) { return v >= a && v <= b; };
    switch (family) {
        case 0:
            if (m == 1) return I18N_PLURAL_ONE;
            break;
        case 1:
        case 8:
        case 21:
            if (m <= 1) return I18N_PLURAL_ONE;
            break;
        // Zero, one and two look at the whole number, the rest at the last two digits: 2 is "two",
        // 102 is "other", 103 is "few", 111 is "many".
        case 2:
            if (m == 0) return I18N_PLURAL_ZERO;
            if (m == 1) return I18N_PLURAL_ONE;
            if (m == 2) return I18N_PLURAL_TWO;
            if (in(m100, 3, 10)) return I18N_PLURAL_FEW;
            if (in(m100, 11, 99)) return I18N_PLURAL_MANY;
            break;
        case 3:
            break;
        // 21 is "one" and 22 is "few", but 11 and 12 are "many". "Other" is not returned for whole
        // numbers here.
        case 4:
            if (m10 == 1 && m100 != 11) return I18N_PLURAL_ONE;
            if (in(m10, 2, 4) && !in(m100, 12, 14)) return I18N_PLURAL_FEW;
            return I18N_PLURAL_MANY;
        case 5:
            if (m10 == 1 && m100 != 11 && m100 != 71 && m100 != 91) return I18N_PLURAL_ONE;
            if (m10 == 2 && m100 != 12 && m100 != 72 && m100 != 92) return I18N_PLURAL_TWO;
            if ((m10 == 3 || m10 == 4 || m10 == 9) && !in(m100, 10, 19) && !in(m100, 70, 79) && !in(m100, 90, 99))
                return I18N_PLURAL_FEW;
            // The test for zero is needed because 0 also divides evenly by a million.
            if (m != 0 && m % 1000000 == 0) return I18N_PLURAL_MANY;
            break;
        case 6:
            if (m == 1) return I18N_PLURAL_ONE;
            if (in(m, 2, 4)) return I18N_PLURAL_FEW;
            break;
        case 7:
            if (m == 0) return I18N_PLURAL_ZERO;
            if (m == 1) return I18N_PLURAL_ONE;
            if (m == 2) return I18N_PLURAL_TWO;
            if (m == 3) return I18N_PLURAL_FEW;
            if (m == 6) return I18N_PLURAL_MANY;
            break;
        case 9:
            if (m == 1) return I18N_PLURAL_ONE;
            if (m == 2) return I18N_PLURAL_TWO;
            if (in(m, 3, 6)) return I18N_PLURAL_FEW;
            if (in(m, 7, 10)) return I18N_PLURAL_MANY;
            break;
        case 10:
            if (m == 1 || m == 11) return I18N_PLURAL_ONE;
            if (m == 2 || m == 12) return I18N_PLURAL_TWO;
            if (in(m, 3, 10) || in(m, 13, 19)) return I18N_PLURAL_FEW;
            break;
        // Multiples of 20, zero included, count as "one" next to numbers ending in 1 or 2; 10 is
        // "other".
        case 11:
            if (m10 == 1 || m10 == 2 || m % 20 == 0) return I18N_PLURAL_ONE;
            break;
        case 12:
            if (m == 1) return I18N_PLURAL_ONE;
            if (m == 2) return I18N_PLURAL_TWO;
            break;
        case 13:
        case 14:
            if (m == 0) return I18N_PLURAL_ZERO;
            if (m == 1) return I18N_PLURAL_ONE;
            break;
        case 15:
            // The teens must be taken out first, or 11 would pass as "one" and 12 as "few". 21 is
            // "one", 25 is "few" and 30 is "other".
            if (in(m100, 11, 19)) return I18N_PLURAL_OTHER;
            if (m10 == 1) return I18N_PLURAL_ONE;
            if (m10 != 0) return I18N_PLURAL_FEW;
            break;
        case 16:
            if (m == 0) return I18N_PLURAL_ZERO;
            if (m10 == 1 && m100 != 11) return I18N_PLURAL_ONE;
            break;
        case 17:
            // Excludes only 11 itself, so 111 is "one" here, unlike the family above, which
            // excludes all numbers ending in 11.
            if (m10 == 1 && m != 11) return I18N_PLURAL_ONE;
            break;
        case 18:
            if (m == 0) return I18N_PLURAL_FEW;
            // Tested before the range below, which would otherwise turn 1 into "few"; 101 does end
            // up there.
            if (m == 1) return I18N_PLURAL_ONE;
            if (in(m100, 1, 19)) return I18N_PLURAL_FEW;
            break;
        case 19:
            if (m == 0) return I18N_PLURAL_FEW;
            if (m == 1) return I18N_PLURAL_ONE;
            // The range starts at 2, so 101 is "other", while 102 is "few" and 111 is "many".
            if (in(m100, 2, 10)) return I18N_PLURAL_FEW;
            if (in(m100, 11, 19)) return I18N_PLURAL_MANY;
            break;
        // Only 1 itself is "one": 21 is "many", where family 4 would say "one".
        case 20:
            if (m == 1) return I18N_PLURAL_ONE;
            if (in(m10, 2, 4) && !in(m100, 12, 14)) return I18N_PLURAL_FEW;
            return I18N_PLURAL_MANY;
        case 22:
            if (m100 == 1) return I18N_PLURAL_ONE;
            if (m100 == 2) return I18N_PLURAL_TWO;
            if (in(m100, 3, 4)) return I18N_PLURAL_FEW;
            break;
        case 23:
            // The range is on the whole number, so 11 is "one" but 111 is "other".
            if (m <= 1 || in(m, 11, 99)) return I18N_PLURAL_ONE;
            break;
    }
    return I18N_PLURAL_OTHER;
}

// Writes the number with thousands separators if it fits, plain if only that fits, and otherwise
// leaves an empty string; digits are never cut off, since a shortened number would read as a
// different value.
static void i18n_group_with(char* buffer, uint64_t capacity, int64_t value, const i18n_language_t* lang) {
    if (capacity == 0) return;
    buffer[0] = 0;
    char plain[32];
    int len = snprintf(plain, sizeof plain, "%lld", (long long)value);
    if (len < 0 || len > 23) return;
    int sign = plain[0] == '-' ? 1 : 0;
    int digits = len - sign;
    const char* sep = lang->thousands_separator ? lang->thousands_separator : "";
    size_t sep_len = strlen(sep);
    // The language can hold back grouping for short numbers: with a minimum of 5, 1234 stays plain
    // and 12345 is grouped.
    if (sep_len > 0 && digits > 3 && (uint32_t)digits >= lang->grouping_min_digits) {
        // Number of separators: 1234567 has 7 digits and gets 2, 123456 gets 1. With a one-byte
        // separator the first needs 7 + 2 + 1 = 10 bytes.
        size_t groups = (size_t)(digits - 1) / 3;
        size_t need = (size_t)len + groups * sep_len + 1;
        if (need <= capacity) {
            char* out = buffer;
            if (sign) *out++ = '-';
            for (int i = 0; i < digits; i++) {
                // A separator goes in wherever the digits left are a multiple of 3; for 7 digits
                // that is before index 1 and index 4. The test on i keeps one from leading a
                // 6-digit number.
                if (i > 0 && (digits - i) % 3 == 0) {
                    memcpy(out, sep, sep_len);
                    out += sep_len;
                }
                *out++ = plain[sign + i];
            }
            *out = 0;
            return;
        }
    }
    if ((uint64_t)len + 1 <= capacity) memcpy(buffer, plain, (size_t)len + 1);
}

// A null buffer is accepted only with zero capacity, in which case nothing is written.
void i18n_group_digits(char* buffer, uint64_t capacity, int64_t value, int32_t language) {
    const i18n_catalog_t* c = i18n_require("i18n_group_digits");
    OV_CHECK(language >= 0 && language < c->language_count, "i18n_group_digits: language %d out of range", language);
    OV_CHECK(buffer || capacity == 0, "i18n_group_digits: null buffer");
    i18n_group_with(buffer, capacity, value, &c->languages[language]);
}

const char* i18n_format_integer(int64_t value, char* buffer, uint64_t capacity) {
    OV_CHECK(buffer && capacity > 0, "i18n_format_integer: null buffer or zero capacity");
    i18n_group_digits(buffer, capacity, value, i18n_language());
    return buffer;
}

static char* i18n_arena_copy(const char* text, size_t len) {
    char* out = (char*)ov_arena_alloc(&g_ui_frame_arena, len + 1, 1);
    memcpy(out, text, len);
    out[len] = 0;
    return out;
}

// The longest int64_t has 19 digits, a sign and 6 separators; with three-byte separators that is
// 39 bytes with the NUL, so the scratch slot holds it.
const char* i18n_format_integer_temp(int64_t value) {
    char scratch[I18N_SLOT];
    i18n_format_integer(value, scratch, sizeof scratch);
    return i18n_arena_copy(scratch, strlen(scratch));
}

const char* i18n_decimal_separator(void) {
    const i18n_catalog_t* c = i18n_require("i18n_decimal_separator");
    const char* sep = c->languages[s_i18n.language].decimal_separator;
    return sep && sep[0] ? sep : ".";
}

// Chooses a plural row's form; sets *substituted when the category's own form was absent.
static const char* i18n_plural_form(const i18n_row_t* r, int32_t lang, i18n_plural_t cat, bool* substituted) {
    const char* const* forms = r->texts + lang * I18N_FORMS;
    if (forms[cat]) return forms[cat];
    const char* t = i18n_row_text(r, lang);
    if (t) *substituted = true;
    return t;
}

// Uses the plural family of the language whose text is being chosen, so a fallback text follows
// its own rule. Without a plural argument the count is taken as 0; an argument that is not an
// integer gives "other". The test on kind relies on the integer kinds being numbered up to
// I18N_ARG_GROUPED.
static const char* i18n_choose(const i18n_row_t* r, int32_t lang, int32_t plural_arg, const i18n_arg_t* args,
                               bool* substituted) {
    if (!r->plural) return r->texts[lang];
    i18n_plural_t cat = I18N_PLURAL_OTHER;
    if (plural_arg < 0) {
        cat = i18n_plural_category(s_i18n.catalog->languages[lang].plural_family, 0);
    } else if (args[plural_arg].kind <= I18N_ARG_GROUPED) {
        cat = i18n_plural_category(s_i18n.catalog->languages[lang].plural_family, args[plural_arg].integer);
    }
    return i18n_plural_form(r, lang, cat, substituted);
}

// Copies a text into a slot; a text too long for it is cut before the character
// that would not fit whole, so the slot never ends inside a UTF-8 sequence.
static void i18n_copy_cut(char* slot, const char* text) {
    size_t len = strlen(text);
    if (len >= I18N_SLOT) {
        // Steps back while the first dropped byte is a continuation. For a three-byte character at
        // bytes 46 to 48, byte 47 is one, so the cut moves to 46 and the whole character goes.
        len = I18N_SLOT - 1;
        while (len > 0 && ((uint8_t)text[len] & 0xC0) == 0x80) len--;
    }
    memcpy(slot, text, len);
    slot[len] = 0;
}

// Renders one argument into its slot. Numbers are printed first and have their point replaced by
// the language's separator afterwards; kinds without a fixed precision use %g.
static void i18n_format_arg(char* slot, const i18n_arg_t* a, int32_t lang) {
    const i18n_language_t* l = &s_i18n.catalog->languages[lang];
    const char* fmt = "%g";
    switch (a->kind) {
        case I18N_ARG_INT:
            snprintf(slot, I18N_SLOT, "%lld", (long long)a->integer);
            return;
        case I18N_ARG_GROUPED:
            i18n_group_with(slot, I18N_SLOT, a->integer, l);
            return;
        case I18N_ARG_TEXT:
            i18n_copy_cut(slot, a->text ? a->text : "");
            return;
        case I18N_ARG_FIXED1:
            fmt = "%.1f";
            break;
        case I18N_ARG_FIXED2:
            fmt = "%.2f";
            break;
        default:
            break;
    }
    snprintf(slot, I18N_SLOT, fmt, a->number);
    const char* sep = l->decimal_separator;
    if (!sep || !sep[0] || strcmp(sep, ".") == 0) return;
    char* dot = strchr(slot, '.');
    if (!dot) return;
    size_t sep_len = strlen(sep), len = strlen(slot);
    // One byte is replaced by sep_len bytes plus the NUL. If that would overflow the slot, the
    // point stays.
    if (len - 1 + sep_len + 1 > I18N_SLOT) return;
    // The count takes the NUL along: in "3.5" the point is at 1, so 2 bytes move, the 5 and the
    // terminator.
    memmove(dot + sep_len, dot + 1, len - (size_t)(dot - slot));
    memcpy(dot, sep, sep_len);
}

// One pass of the substitution; writes when out is given, returns the length either way.
static size_t i18n_substitute(const char* t, char slots[][I18N_SLOT], int32_t count, char* out) {
    size_t n = 0;
    auto put = [&](const char* s, size_t len) {
        if (out) memcpy(out + n, s, len);
        n += len;
    };
    for (const char* p = t; *p;) {
        // Doubled braces stand for one brace and are tested before placeholders, so "{{0}" prints
        // "{0}" rather than argument 0.
        if ((p[0] == '{' && p[1] == '{') || (p[0] == '}' && p[1] == '}')) {
            put(p, 1);
            p += 2;
            continue;
        }
        if (p[0] == '{' && p[1] >= '0' && p[1] <= '9') {
            const char* q = p + 1;
            uint64_t index = 0;
            while (*q >= '0' && *q <= '9') {
                // Stops growing past a million to avoid overflow, while the remaining digits are
                // still consumed; such an index is far above any count and fails the test below.
                if (index < 1000000) index = index * 10 + (uint64_t)(*q - '0');
                q++;
            }
            // An index without an argument, or a missing closing brace, is not an error: the brace
            // is copied as it stands, so "{3}" with two arguments prints "{3}".
            if (*q == '}' && index < (uint64_t)count) {
                put(slots[index], strlen(slots[index]));
                p = q + 1;
                continue;
            }
        }
        put(p, 1);
        p++;
    }
    return n;
}

// Chooses the text, renders each argument into a slot, then substitutes twice: once to measure,
// once to write into an arena block of exactly that size. plural_arg is the index of the argument
// that decides the plural form, or -1 for none.
const char* i18n_format(int32_t row, int32_t plural_arg, const i18n_arg_t* args, int32_t count) {
    i18n_check_row("i18n_format", row);
    OV_CHECK(count >= 0 && count <= I18N_MAX_ARGS, "i18n_format: %d arguments (at most 8)", count);
    OV_CHECK(args || count == 0, "i18n_format: arguments missing");
    OV_CHECK(plural_arg >= -1 && plural_arg < count, "i18n_format: plural argument %d out of range", plural_arg);
    const i18n_catalog_t* c = s_i18n.catalog;
    const i18n_row_t* r = &c->rows[row];
    i18n_mark_used(row);
    int32_t lang = s_i18n.language;
    bool substituted = false;
    const char* t = i18n_choose(r, lang, plural_arg, args, &substituted);
    if (!t) {
        i18n_mark_missing(row);
        // lang changes with the text, so the arguments formatted below use the separators of the
        // language actually shown. If the fallback has nothing either, the bare key is returned
        // without substitution.
        lang = (int32_t)c->fallback_language;
        t = i18n_choose(r, lang, plural_arg, args, &substituted);
        if (!t) return r->key;
    }
    // A text that stands in for the proper plural form also counts as a gap in the translation.
    // The bit set keeps a row from being counted twice.
    if (substituted) i18n_mark_missing(row);
    char slots[I18N_MAX_ARGS][I18N_SLOT];
    for (int32_t i = 0; i < count; i++) i18n_format_arg(slots[i], &args[i], lang);
    size_t len = i18n_substitute(t, slots, count, nullptr);
    char* out = (char*)ov_arena_alloc(&g_ui_frame_arena, len + 1, 1);
    i18n_substitute(t, slots, count, out);
    out[len] = 0;
    return out;
}

int32_t i18n_missing_count(void) { return s_i18n.missing_count; }
int32_t i18n_used_count(void) { return s_i18n.used_count; }

// Answers 0 without a catalog or for a row out of range, where the lookups above would fail a
// check.
uint8_t i18n_row_used(int32_t row) {
    const i18n_catalog_t* c = s_i18n.catalog;
    if (!c || row < 0 || row >= c->row_count || !c->used_bits) return 0;
    return (c->used_bits[row / 8] >> (row % 8)) & 1;
}

// Leaves the missing set and its count as they are.
void i18n_clear_used(void) {
    const i18n_catalog_t* c = i18n_require("i18n_clear_used");
    memset(c->used_bits, 0, c->used_bits_size);
    s_i18n.used_count = 0;
}

// Hangul syllables lie outside these ranges, so Korean text breaks at spaces, as do characters
// above 0xFFFF.
static bool i18n_is_cjk(uint32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

static bool i18n_in_set(uint32_t c, const uint32_t* set, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (set[i] == c) return true;
    }
    return false;
}

// Characters that must not begin a line, so no break is offered before them. i18n_wrap_text passes
// the length as a literal 62, which the assertion below ties to the table.
static const uint32_t k_no_line_start[] = {
    ')',    ',',    '.',    ':',    ';',    '?',    ']',    '}',    0x00BB, 0x2019, 0x201D, 0x2026, 0x3001,
    0x3002, 0x3005, 0x3009, 0x300B, 0x300D, 0x300F, 0x3011, 0x3015, 0x3017, 0x3019, 0x301F, 0x3041, 0x3043,
    0x3045, 0x3047, 0x3049, 0x3063, 0x3083, 0x3085, 0x3087, 0x308E, 0x309B, 0x309C, 0x309D, 0x309E, 0x30A1,
    0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30C3, 0x30E3, 0x30E5, 0x30E7, 0x30EE, 0x30FB, 0x30FC, 0x30FD, 0x30FE,
    0xFF01, 0xFF09, 0xFF0C, 0xFF0E, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF3D, 0xFF5D, 0xFF60,
};
// Characters that must not end a line, so no break is offered after them. i18n_wrap_text passes
// the length as a literal 19; change both together.
static const uint32_t k_no_line_end[] = {
    '(',    '[',    '{',    0x00AB, 0x2018, 0x201C, 0x3008, 0x300A, 0x300C, 0x300E,
    0x3010, 0x3014, 0x3016, 0x3018, 0x301D, 0xFF08, 0xFF3B, 0xFF5B, 0xFF5F,
};
static_assert(sizeof k_no_line_start / sizeof k_no_line_start[0] == 62, "no-line-start set");

// Length and value of the code point at p (a lead byte without its continuations stands alone).
static int i18n_next_cp(const uint8_t* p, uint32_t* cp) {
    int len = p[0] >= 0xF0 && p[0] <= 0xF7 ? 4 : p[0] >= 0xE0 && p[0] <= 0xEF ? 3 : p[0] >= 0xC0 && p[0] <= 0xDF ? 2 : 1;
    for (int i = 1; i < len; i++) {
        // The terminating NUL is not a continuation byte, so a sequence cut short at the end of
        // the string is not read past.
        if ((p[i] & 0xC0) != 0x80) {
            *cp = p[0];
            return 1;
        }
    }
    // The mask keeps the lead byte's payload bits, 0x0F for a length of 3. E3 81 82 gives 3, 1 and
    // 2, which combine to 0x3042.
    uint32_t v = len == 1 ? p[0] : p[0] & (0x7Fu >> len);
    for (int i = 1; i < len; i++) v = (v << 6) | (p[i] & 0x3Fu);
    *cp = v;
    return len;
}

// Fills lines greedily, remembering the last place where a break is allowed. If no break had to be
// added it returns the caller's own pointer, otherwise a new string in the frame arena; null gives
// null. measure receives one character at a time, so the width of a line is the sum of its
// characters.
const char* i18n_wrap_text(const char* text, float max_width, i18n_measure_fn measure, void* user) {
    OV_CHECK(measure, "i18n_wrap_text: null measure callback");
    if (!text) return nullptr;
    size_t in_len = strlen(text);
    // The worst case is a one-byte character that causes two line breaks before it, which makes
    // three bytes.
    char* out = (char*)ov_arena_alloc(&g_ui_frame_arena, 3 * in_len + 1, 1);
    if (in_len == 0) return text;
    size_t n = 0;
    // line_w is the width of the current line, since the width of what follows the break
    // candidate; since means something only while has_cand is set.
    float line_w = 0.0f, since = 0.0f;
    bool has_cand = false, cand_space = false;
    size_t cand_pos = 0;
    uint32_t prev = 0;
    bool broke = false;
    const uint8_t* p = (const uint8_t*)text;
    while (*p) {
        uint32_t c;
        int len = i18n_next_cp(p, &c);
        // Breaks already in the text are kept and restart the line. They do not set broke, because
        // the output still equals the input.
        if (c == '\n') {
            out[n++] = '\n';
            line_w = 0.0f;
            has_cand = false;
            prev = 0;
            p += len;
            continue;
        }
        float w = measure((const char*)p, len, user);
        bool space = c == ' ';
        // Allows a break between two characters if either is CJK and neither is a space, unless
        // the tables forbid it there. The exclamation mark is tested by hand because the first
        // table holds only its full-width form.
        if (!space && prev != 0 && prev != ' ' && ((i18n_is_cjk(prev) && c != '!') || i18n_is_cjk(c)) &&
            !i18n_in_set(c, k_no_line_start, 62) && !i18n_in_set(prev, k_no_line_end, 19)) {
            has_cand = true;
            cand_space = false;
            cand_pos = n;
            since = 0.0f;
        }
        // A space never starts a new line, so it may hang over the edge. Requiring a non-empty
        // line keeps a character wider than max_width from producing blank lines.
        if (!space && line_w > 0.0f && line_w + w > max_width) {
            broke = true;
            if (has_cand) {
                if (cand_space) {
                    out[cand_pos] = '\n';
                } else {
                    // There is no space to overwrite at this kind of candidate, so the tail moves
                    // up one byte to make room for the line break.
                    memmove(out + cand_pos + 1, out + cand_pos, n - cand_pos);
                    out[cand_pos] = '\n';
                    n++;
                }
                // What followed the candidate is already on the new line. With width 10 and
                // characters 1 wide, "aaaa bbbbbb" breaks at its sixth b: the space becomes the
                // line break and the new line starts at 5.
                line_w = since;
                has_cand = false;
                // The carried tail and this character can still be too wide together, in which
                // case a second break goes directly before the character.
                if (line_w > 0.0f && line_w + w > max_width) {
                    out[n++] = '\n';
                    line_w = 0.0f;
                }
            } else {
                // Nothing on this line allows a break, so a long word is split right here.
                out[n++] = '\n';
                line_w = 0.0f;
            }
        }
        if (space) {
            has_cand = true;
            cand_space = true;
            cand_pos = n;
            since = -w;  // measured from after the space once its own width is added below
        }
        memcpy(out + n, p, (size_t)len);
        n += (size_t)len;
        line_w += w;
        since += w;
        prev = c;
        p += len;
    }
    if (!broke) return text;
    out[n] = 0;
    return out;
}
