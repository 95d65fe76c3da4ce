#pragma once
#include <cstdint>

// The five operations a network backend provides (http_stub.cpp is the desktop one),
// and the calls through which it reports on a slot (1-8).

int32_t ov_http_backend_init(void);  // 0 ok
void ov_http_backend_shutdown(void);
void ov_http_backend_poll(void);
void ov_http_backend_start(uint16_t slot);
void ov_http_backend_cancel(uint16_t slot);

void ov_http_slot_set_state(uint16_t slot, uint8_t state);
void ov_http_slot_set_progress(uint16_t slot, uint32_t received, uint32_t total);
// Moves the slot to done with its status and response (malloc'd; the slot owns it from here).
void ov_http_slot_complete(uint16_t slot, uint16_t status, uint8_t* response, uint32_t size);
