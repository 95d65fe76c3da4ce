/*
 * Moves values between a cJSON tree and fixed-width C types, refusing what would not survive the
 * conversion. A member reader looks the name up, succeeds early when it is absent, then checks the
 * item's type, checks or clamps the range before narrowing, and converts last. Strict and clamping
 * readers share the finite and integral tests and the saturating conversions, and differ in what a
 * value outside the range leads to. Nothing is kept between calls: results go to the out pointer
 * and reasons to err.
 */
#include "game/save/state_json.h"

#include <cjson/cJSON.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Largest integer a double carries exactly: 2^53 - 1.
static const double k_max_exact_integer = 9007199254740991.0;

// NaN fails as well as infinity, because a comparison with NaN is false.
static bool json_is_finite(double x) { return fabs(x) <= DBL_MAX; }
static bool json_is_integral(double x) { return json_is_finite(x) && trunc(x) == x; }

// cap counts the terminator, so a longer reason is cut to cap - 1 characters. A null reason gives
// an empty text.
void state_json_error(char* err, int32_t cap, const char* reason) {
    if (!err || cap <= 0) return;
    snprintf(err, (size_t)cap, "%s", reason ? reason : "");
}

// Refuses a text that does not fit instead of cutting it, and dst is then untouched. With cap 8,
// seven characters fit and eight do not.
bool state_json_copy_string(char* dst, int32_t cap, const char* src) {
    if (cap <= 0 || !dst || !src) return false;
    if (strlen(src) >= (size_t)cap) return false;
    snprintf(dst, (size_t)cap, "%s", src);
    return true;
}

// Null stands both for a missing member and for an item that is no object, which is why the member
// readers need no type check on the object. Key case matters.
cJSON* state_json_member(const cJSON* item, const char* name) {
    if (!item || !name || !cJSON_IsObject(item)) return nullptr;
    return cJSON_GetObjectItemCaseSensitive(item, name);
}

char* state_json_format_int64(int64_t value, char* buf, int32_t cap) {
    if (buf && cap > 0) snprintf(buf, (size_t)cap, "%lld", (long long)value);
    return buf;
}

// The longest value, -9223372036854775808, takes 20 characters and a terminator, so 32 bytes hold
// any int64_t.
cJSON* state_json_add_int64(cJSON* object, const char* name, int64_t value) {
    char text[32];
    state_json_format_int64(value, text, (int32_t)sizeof text);
    return cJSON_AddStringToObject(object, name, text);
}

// The position in the table is the result. Null entries are skipped without shifting later
// indexes, and of two equal names the lower index wins.
int32_t state_json_enum_index(const char* name, const char* const* names, int32_t count) {
    if (!name || !names || count <= 0) return -1;
    for (int32_t i = 0; i < count; i++) {
        if (names[i] && strcmp(names[i], name) == 0) return i;
    }
    return -1;
}

// Casting an out-of-range double to an integer is undefined, so NaN and both ends are settled
// before the cast. Fractions drop toward zero: 2.9 gives 2 and -2.9 gives -2.
int32_t state_json_double_to_i32(double value) {
    if (value != value) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return (int32_t)value;
}

// The upper test uses 2^63 because INT64_MAX has no exact double. The next double below it is 2^63
// - 1024, which casts without overflow.
int64_t state_json_double_to_i64(double value) {
    if (value != value) return 0;
    if (value >= 9223372036854775808.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return (int64_t)value;
}

// Member lookup for member readers: null means "missing, leave the output alone".
static const cJSON* json_lookup(const cJSON* object, const char* name) { return state_json_member(object, name); }

// JSON true and false are accepted, the numbers 0 and 1 are not.
bool state_json_read_bool(const cJSON* object, const char* name, uint8_t* out, char* err, int32_t cap) {
    const cJSON* item = json_lookup(object, name);
    if (!item) return true;
    if (!cJSON_IsBool(item)) {
        state_json_error(err, cap, "expected bool");
        return false;
    }
    if (out) *out = cJSON_IsTrue(item) ? 1 : 0;
    return true;
}

// Strict integral test of a number item against [min, max] on the double value.
static bool json_integral_in(const cJSON* item, double min, double max, double* value) {
    double x = item->valuedouble;
    // The range is tested on the double, so an oversized number cannot wrap into it through a
    // cast: 4294967297 is refused, not read as 1.
    if (!json_is_integral(x) || x < min || x > max) return false;
    *value = x;
    return true;
}

// A number item that is integral and inside [min, max]; the two texts are the
// caller's reasons for "not a number" and "out of range".
static bool json_take_integral(const cJSON* item, double min, double max, const char* not_number,
                               const char* out_of_range, double* x, char* err, int32_t cap) {
    if (!cJSON_IsNumber(item)) {
        state_json_error(err, cap, not_number);
        return false;
    }
    if (!json_integral_in(item, min, max, x)) {
        state_json_error(err, cap, out_of_range);
        return false;
    }
    return true;
}

bool state_json_read_int(const cJSON* object, const char* name, int32_t min, int32_t max, int32_t* out, char* err,
                         int32_t cap) {
    const cJSON* item = json_lookup(object, name);
    if (!item) return true;
    double x;
    if (!json_take_integral(item, min, max, "expected number", "number out of range", &x, err, cap)) return false;
    // x is filled in only when the check above passes, so it is never read unset.
    if (out) *out = state_json_double_to_i32(x);
    return true;
}

bool state_json_int(const cJSON* item, int32_t min, int32_t max, int32_t* out, char* err, int32_t cap) {
    double x;
    if (!json_take_integral(item, min, max, "expected integer", "integer value out of range", &x, err, cap)) return false;
    if (out) *out = state_json_double_to_i32(x);
    return true;
}

bool state_json_u32(const cJSON* item, uint32_t min, uint32_t max, uint32_t* out, char* err, int32_t cap) {
    double x;
    if (!json_take_integral(item, min, max, "expected u32 number", "u32 value out of range", &x, err, cap)) return false;
    // uint32_t bounds convert to double exactly, so a value that passed them fits the plain cast.
    if (out) *out = (uint32_t)x;
    return true;
}

bool state_json_read_u32(const cJSON* object, const char* name, uint32_t min, uint32_t max, uint32_t* out, char* err,
                         int32_t cap) {
    const cJSON* item = json_lookup(object, name);
    if (!item) return true;
    return state_json_u32(item, min, max, out, err, cap);
}

bool state_json_read_float(const cJSON* object, const char* name, float min, float max, float* out, char* err,
                           int32_t cap) {
    const cJSON* item = json_lookup(object, name);
    if (!item) return true;
    if (!cJSON_IsNumber(item)) {
        state_json_error(err, cap, "expected number");
        return false;
    }
    double x = item->valuedouble;
    // The negated comparisons also refuse when a bound is NaN. The float bounds are widened, not x
    // narrowed: a max of 0.1f is about 0.10000000149, so a JSON 0.1 passes.
    if (!json_is_finite(x) || !(x >= (double)min) || !(x <= (double)max)) {
        state_json_error(err, cap, "number out of range");
        return false;
    }
    if (out) *out = (float)x;
    return true;
}

bool state_json_read_string(const cJSON* object, const char* name, char* dst, int32_t dst_cap, char* err,
                            int32_t cap) {
    const cJSON* item = json_lookup(object, name);
    if (!item) return true;
    // A text longer than dst_cap - 1 bytes fails here and dst keeps its earlier content.
    if (!cJSON_IsString(item) || !item->valuestring || !state_json_copy_string(dst, dst_cap, item->valuestring)) {
        state_json_error(err, cap, "expected short string");
        return false;
    }
    return true;
}

// Takes a name or its index. Both routes leave index at -1 when nothing matches, so one check
// below reports the range error. With count 3, the numbers 0 to 2 pass, while 3, -1 and 1.5 do
// not.
bool state_json_enum(const cJSON* item, const char* const* names, int32_t count, int32_t* out, char* err,
                     int32_t cap) {
    int32_t index = -1;
    if (cJSON_IsString(item)) {
        index = state_json_enum_index(item->valuestring, names, count);
    } else if (cJSON_IsNumber(item)) {
        double x = item->valuedouble;
        // -0 passes as 0: "x < 0" is false for it.
        if (count > 0 && json_is_integral(x) && !(x < 0) && x < (double)count) index = (int32_t)x;
    } else {
        state_json_error(err, cap, "expected enum string or number");
        return false;
    }
    if (index < 0) {
        state_json_error(err, cap, "enum value out of range");
        return false;
    }
    if (out) *out = index;
    return true;
}

bool state_json_read_enum(const cJSON* object, const char* name, const char* const* names, int32_t count, int32_t* out,
                          char* err, int32_t cap) {
    const cJSON* item = json_lookup(object, name);
    if (!item) return true;
    return state_json_enum(item, names, count, out, err, cap);
}

// strtoll over the whole text; false when nothing or only part of it is numeric.
static bool json_parse_i64_text(const char* text, int64_t* value, bool* overflow) {
    // strtoll skips leading white space and takes a '+', so " 12" and "+12" parse, while "12a"
    // stops early and fails the end test.
    if (!text || !text[0]) return false;
    char* end = nullptr;
    // strtoll returns the limit both for a true INT64_MAX and for an overflow. errno tells them
    // apart, and must be cleared first because a successful call does not reset it.
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (end == text || *end != 0) return false;
    *overflow = errno == ERANGE;
    *value = (int64_t)v;
    return true;
}

bool state_json_int64(const cJSON* item, int64_t min, int64_t max, int64_t* out, char* err, int32_t cap) {
    int64_t value = 0;
    if (cJSON_IsString(item)) {
        if (!item->valuestring || !item->valuestring[0]) {
            state_json_error(err, cap, "expected i64 string");
            return false;
        }
        bool overflow = false;
        // Overflow is an error here, unlike in the clamping reader, because the saturated value
        // could lie inside [min, max] and pass for a real one.
        if (!json_parse_i64_text(item->valuestring, &value, &overflow) || overflow) {
            state_json_error(err, cap, "invalid i64 string");
            return false;
        }
    } else if (cJSON_IsNumber(item)) {
        double x = item->valuedouble;
        // A double above 2^53 - 1 may be a rounded neighbour of what was written: 9007199254740993
        // parses to 9007199254740992. Such values must come as text.
        if (!json_is_integral(x) || fabs(x) > k_max_exact_integer ||
            (double)state_json_double_to_i64(x) != x) {
            state_json_error(err, cap, "i64 must be sent as string");
            return false;
        }
        value = state_json_double_to_i64(x);
    } else {
        state_json_error(err, cap, "expected i64 string or number");
        return false;
    }
    if (value < min || value > max) {
        state_json_error(err, cap, "i64 value out of range");
        return false;
    }
    if (out) *out = value;
    return true;
}

bool state_json_read_int64(const cJSON* object, const char* name, int64_t min, int64_t max, int64_t* out, char* err,
                           int32_t cap) {
    const cJSON* item = json_lookup(object, name);
    if (!item) return true;
    return state_json_int64(item, min, max, out, err, cap);
}

// Clamps a finite integral double into [min, max] before any conversion.
static double json_clamp(double x, double min, double max) {
    // Callers rule out NaN beforehand; it would fail both tests and come back unchanged.
    if (x < min) return min;
    if (x > max) return max;
    return x;
}

bool state_json_read_int_clamped(const cJSON* object, const char* name, int32_t min, int32_t max, int32_t* out,
                                 char* err, int32_t cap) {
    const cJSON* item = json_lookup(object, name);
    if (!item) return true;
    if (max < min) return false;
    // A fraction is refused, not rounded: with a max of 10, 2.5 fails while 99 loads as 10.
    if (!cJSON_IsNumber(item) || !json_is_integral(item->valuedouble)) {
        state_json_error(err, cap, "expected integer");
        return false;
    }
    if (out) *out = state_json_double_to_i32(json_clamp(item->valuedouble, min, max));
    return true;
}

bool state_json_read_u32_clamped(const cJSON* object, const char* name, uint32_t min, uint32_t max, uint32_t* out,
                                 char* err, int32_t cap) {
    const cJSON* item = json_lookup(object, name);
    if (!item) return true;
    if (max < min) return false;
    if (!cJSON_IsNumber(item) || !json_is_integral(item->valuedouble)) {
        state_json_error(err, cap, "expected integer");
        return false;
    }
    // The clamp must come before the cast, since casting a negative or oversized double to
    // uint32_t is undefined.
    if (out) *out = (uint32_t)json_clamp(item->valuedouble, min, max);
    return true;
}

bool state_json_read_int64_clamped(const cJSON* object, const char* name, int64_t min, int64_t max, int64_t* out,
                                   char* err, int32_t cap) {
    const cJSON* item = json_lookup(object, name);
    if (!item) return true;
    if (max < min) return false;
    int64_t value = 0;
    if (cJSON_IsString(item)) {
        bool overflow = false;  // strtoll already saturated; the clamp below takes it from there
        if (!json_parse_i64_text(item->valuestring, &value, &overflow)) {
            state_json_error(err, cap, "invalid i64 string");
            return false;
        }
    } else if (cJSON_IsNumber(item) && json_is_integral(item->valuedouble)) {
        // The bounds may round when widened, so this clamp is approximate. INT64_MAX becomes 2^63,
        // which the conversion saturates back to INT64_MAX.
        double x = json_clamp(item->valuedouble, (double)min, (double)max);
        value = state_json_double_to_i64(x);
    } else {
        state_json_error(err, cap, "expected integer");
        return false;
    }
    // The exact clamp, on integers. It serves the text route and also corrects bounds that rounded
    // above: a min of 9007199254740993 becomes 9007199254740992 as a double and is restored here.
    if (value < min) value = min;
    if (value > max) value = max;
    if (out) *out = value;
    return true;
}

bool state_json_read_float_clamped(const cJSON* object, const char* name, float min, float max, float* out, char* err,
                                   int32_t cap) {
    const cJSON* item = json_lookup(object, name);
    if (!item) return true;
    // !(min <= max) is also true when a bound is NaN, which max < min would miss.
    if (!(min <= max) || !cJSON_IsNumber(item) || !json_is_finite(item->valuedouble)) {
        state_json_error(err, cap, "expected number");
        return false;
    }
    // Clamping before narrowing keeps a value such as 1e300 from reaching the float cast.
    if (out) *out = (float)json_clamp(item->valuedouble, min, max);
    return true;
}
