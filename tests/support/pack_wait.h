#pragma once
// Waits for a requested pack to be parsed or to fail, however long a busy machine takes to read
// and check it: the test waits for the event, and ctest's own time limit stops a hang.

#include <cstdint>

#include "engine/core/clock.h"
#include "engine/resource/resource.h"

inline uint8_t ov_test_wait_pack(uint32_t pack) {
    for (;;) {
        uint8_t state = ov_res_pack_state(pack);
        if (state == OV_PACK_PARSED || state == OV_PACK_FAILED || state == OV_PACK_IDLE) return state;
        ov_res_update();
        ov_time_sleep(0.001);
    }
}
