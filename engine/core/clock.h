#pragma once
#include <cstdint>

// Monotonic seconds since process start.
double ov_time_seconds(void);
uint64_t ov_time_nanoseconds(void);
// Milliseconds since process start; compare two readings with (uint32_t)(b - a), which survives the wrap.
uint32_t ov_time_ms(void);
// Sleeps whole milliseconds; under 1 ms does not sleep.
void ov_time_sleep(double seconds);
// 1 once a positive sleep asked for the 1 ms timer period (kept as a flag on this platform).
uint8_t ov_time_period_requested(void);
