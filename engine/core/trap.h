#pragma once
// Misuse of an engine call stops the program. The line is logged first so the
// reason is visible in the terminal and in death-test output.

[[noreturn]] void ov_trap(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Stops the program with the given text unless the condition holds.
#define OV_CHECK(cond, ...)              \
    do {                                 \
        if (!(cond)) ov_trap(__VA_ARGS__); \
    } while (0)
