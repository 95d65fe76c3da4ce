#pragma once
#include <cstdint>

enum { OV_LOG_INFO = 0, OV_LOG_WARN = 1, OV_LOG_ERROR = 2 };

typedef void (*ov_log_sink_fn)(int32_t level, const char* channel, const char* text, void* user);

// Formats one line and prints it to every sink, then to stdout (INFO) or stderr.
void ov_log_printf(int32_t level, const char* channel, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// As ov_log_printf, but each distinct text goes out once; returns 1 when printed.
uint8_t ov_log(int32_t level, const char* channel, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void ov_log_set_min_level(int32_t level);
void ov_log_add_sink(ov_log_sink_fn fn, void* user);
void ov_log_remove_sink(ov_log_sink_fn fn, void* user);
