#pragma once
#include <cstdint>

uint8_t ov_window_should_close(void);
void ov_window_request_close(void);
