#include "engine/core/window.h"

// Until the GLFW window exists the loop ends after one frame.
static uint8_t s_close_requested = 1;

uint8_t ov_window_should_close(void) { return s_close_requested; }
void ov_window_request_close(void) { s_close_requested = 1; }
