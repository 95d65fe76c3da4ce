#pragma once
#include <cstdint>

// Escape as the fake keyboard reports it this frame.
extern uint8_t g_fake_escape;
