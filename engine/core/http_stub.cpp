#include "engine/core/http_backend.h"
#include "engine/core/http_slots.h"

// No network on this platform: every request fails the moment it starts.
int32_t ov_http_backend_init(void) { return 0; }
void ov_http_backend_shutdown(void) {}
void ov_http_backend_poll(void) {}
void ov_http_backend_start(uint16_t slot) { ov_http_slot_set_state(slot, OV_HTTP_FAILED); }
void ov_http_backend_cancel(uint16_t slot) { (void)slot; }
