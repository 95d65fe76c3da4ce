/*
 * Formats log lines into a fixed 512-byte buffer and sends them to registered sinks and the
 * standard streams; it also holds the trap that ends the program. ov_log adds a filter in front of
 * ov_log_printf that lets each text through once, using a table of hashes. The level filter, sinks
 * and hashes share one unlocked static state, so calls from several threads need outside ordering.
 */
#include "engine/core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "engine/core/hash.h"
#include "engine/core/trap.h"

enum { OV_LOG_LINE = 512, OV_LOG_MAX_SINKS = 4, OV_LOG_DEDUP_MAX = 1024 };

struct ov_log_sink_t {
    ov_log_sink_fn fn;
    void* user;
};

static struct {
    int32_t min_level;
    ov_log_sink_t sinks[OV_LOG_MAX_SINKS];
    uint8_t sink_count;
    uint64_t dedup[OV_LOG_DEDUP_MAX];
    uint32_t dedup_count;
    uint8_t saturated;
} s_log;

static const char* const k_level_names[3] = {"INFO", "WARN", "ERROR"};

static bool log_level_passes(int32_t level) {
    // Levels outside 0-2 are refused, which keeps the index into k_level_names in range.
    return level >= 0 && level <= 2 && level >= s_log.min_level;
}

// Formats into line; returns false on a formatting error. Long texts are cut
// at a UTF-8 boundary and end with "...".
static bool log_format(char* line, const char* fmt, va_list args) {
    int n = vsnprintf(line, OV_LOG_LINE, fmt, args);
    if (n < 0) {
        line[0] = 0;
        return false;
    }
    if (n >= OV_LOG_LINE) {
        // 508 text bytes, three dots and the terminator fill the 512. If the cut falls at or
        // inside a multi-byte character, that character goes whole: one in bytes 506-507 moves the
        // cut from 508 to 506.
        int cut = OV_LOG_LINE - 4;
        while (cut > 0 && ((uint8_t)line[cut - 1] & 0xC0) == 0x80) cut--;
        if (cut > 0 && ((uint8_t)line[cut - 1] & 0xC0) == 0xC0) cut--;
        line[cut] = '.';
        line[cut + 1] = '.';
        line[cut + 2] = '.';
        line[cut + 3] = 0;
    }
    return true;
}

static void log_emit(int32_t level, const char* channel, const char* text) {
    for (uint8_t i = 0; i < s_log.sink_count; i++) {
        s_log.sinks[i].fn(level, channel ? channel : "", text, s_log.sinks[i].user);
    }
    FILE* out = level == 0 ? stdout : stderr;
    if (channel) {
        fprintf(out, "%s [%s] %s\n", k_level_names[level], channel, text);
    } else {
        fprintf(out, "%s %s\n", k_level_names[level], text);
    }
}

void ov_log_printf(int32_t level, const char* channel, const char* fmt, ...) {
    if (!log_level_passes(level)) return;
    char line[OV_LOG_LINE];
    va_list args;
    va_start(args, fmt);
    log_format(line, fmt, args);
    va_end(args);
    log_emit(level, channel, line);
}

// Only the text is hashed, so the same words on another channel or level are suppressed too. A
// line stopped by the level filter is not recorded and can still go out later.
uint8_t ov_log(int32_t level, const char* channel, const char* fmt, ...) {
    if (!log_level_passes(level)) return 0;
    char line[OV_LOG_LINE];
    va_list args;
    va_start(args, fmt);
    bool ok = log_format(line, fmt, args);
    va_end(args);
    if (!ok) return 0;
    uint64_t h = ov_hash64(line);
    for (uint32_t i = 0; i < s_log.dedup_count; i++) {
        if (s_log.dedup[i] == h) return 0;
    }
    if (s_log.dedup_count == OV_LOG_DEDUP_MAX) {
        if (!s_log.saturated) {
            // The flag makes the notice appear once; after 1024 texts no new one is printed
            // through here.
            s_log.saturated = 1;
            ov_log_printf(OV_LOG_WARN, nullptr, "ov_log: unique-dedup saturated at %d messages, suppressing further",
                          OV_LOG_DEDUP_MAX);
        }
        return 0;
    }
    s_log.dedup[s_log.dedup_count++] = h;
    // The finished line goes through "%s" so that percent signs in it are not read as formats.
    ov_log_printf(level, channel, "%s", line);
    return 1;
}

void ov_log_set_min_level(int32_t level) { s_log.min_level = level; }

void ov_log_add_sink(ov_log_sink_fn fn, void* user) {
    OV_CHECK(fn, "ov_log_add_sink: null callback");
    for (uint8_t i = 0; i < s_log.sink_count; i++) {
        if (s_log.sinks[i].fn == fn && s_log.sinks[i].user == user) return;
    }
    OV_CHECK(s_log.sink_count < OV_LOG_MAX_SINKS, "ov_log_add_sink: sink table full (%d)", OV_LOG_MAX_SINKS);
    s_log.sinks[s_log.sink_count++] = {fn, user};
}

void ov_log_remove_sink(ov_log_sink_fn fn, void* user) {
    OV_CHECK(fn, "ov_log_remove_sink: null callback");
    for (uint8_t i = 0; i < s_log.sink_count; i++) {
        if (s_log.sinks[i].fn == fn && s_log.sinks[i].user == user) {
            // Moving the rest down keeps the call order of the sinks.
            for (uint8_t j = i; j + 1 < s_log.sink_count; j++) s_log.sinks[j] = s_log.sinks[j + 1];
            s_log.sink_count--;
            return;
        }
    }
}

void ov_trap(const char* fmt, ...) {
    char line[OV_LOG_LINE];
    va_list args;
    va_start(args, fmt);
    log_format(line, fmt, args);
    va_end(args);
    // Straight to stderr: the trap must not depend on sinks or the level filter.
    // Buffered INFO lines go out first so the log reads in order.
    fflush(stdout);
    fprintf(stderr, "ERROR [trap] %s\n", line);
    fflush(stderr);
    abort();
}
