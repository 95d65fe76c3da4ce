/*
 * Reads the monotonic clock against an epoch set by a constructor before main, or by a first
 * reading that comes sooner, and sleeps for relative spans.
 */
#include "engine/core/clock.h"

#include <cerrno>
#include <ctime>

static struct {
    double epoch;
    uint8_t epoch_set;
    uint8_t period_requested;
} s_clock;

static double clock_raw_seconds(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// Readings count from process start so millisecond values stay small and the
// 32-bit wrap is weeks away; differences are wrap-safe either way.
__attribute__((constructor)) static void clock_set_epoch(void) {
    s_clock.epoch = clock_raw_seconds();
    s_clock.epoch_set = 1;
}

double ov_time_seconds(void) {
    if (!s_clock.epoch_set) clock_set_epoch();
    return clock_raw_seconds() - s_clock.epoch;
}

uint64_t ov_time_nanoseconds(void) { return (uint64_t)(ov_time_seconds() * 1e9); }

// Goes through 64 bits because converting a double beyond the 32-bit range straight to uint32_t is
// undefined, while narrowing an integer wraps.
uint32_t ov_time_ms(void) { return (uint32_t)(uint64_t)(ov_time_seconds() * 1000.0); }

void ov_time_sleep(double seconds) {
    if (!(seconds > 0.0)) return;
    s_clock.period_requested = 1;
    long long ms = (long long)(seconds * 1000.0);
    if (ms <= 0) return;
    timespec req = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    // nanosleep writes the unslept time back into req, so after a signal the loop waits only for
    // the rest.
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
}

uint8_t ov_time_period_requested(void) { return s_clock.period_requested; }
