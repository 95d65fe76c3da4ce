#pragma once
// Runs empty frames until the link poll finds what the test waits for linked, however long a busy
// machine takes to compile: a failed link stops the program with its log, and ctest's own time
// limit stops a hang.

#include "engine/core/clock.h"
#include "engine/gfx/gfx.h"

template <typename Ready>
inline void ov_test_wait_linked(Ready ready) {
    while (!ready()) {
        ov_gfx_begin_frame();
        ov_gfx_end_frame();
        if (!ready()) ov_time_sleep(0.001);
    }
}

inline void ov_test_wait_program(ov_handle_t program) {
    ov_test_wait_linked([program] { return ov_gfx_program_ready(program) != 0; });
}
