#pragma once
#include <cstdint>

// HTTP requests through 8 slots behind a platform backend. Handles are generation << 16 | slot (1-8).
// The desktop backend is a stub that fails every request as it starts.

enum { OV_HTTP_SLOTS = 8 };
enum { OV_HTTP_FREE = 0, OV_HTTP_PENDING = 1, OV_HTTP_RECEIVING = 2, OV_HTTP_DONE = 3, OV_HTTP_FAILED = 4 };

struct ov_http_request_desc_t {
    const char* method;        // null means "GET"
    const void* body;          // null for none
    uint32_t body_size;
    const char* content_type;  // null means "application/octet-stream"
    const char* const* headers;  // name, value, name, value, ...
    uint32_t header_count;       // pairs
    uint32_t limit;              // response size limit, stored clamped to 0x7FFFFFFF
    uint32_t idle_timeout_ms;    // 0 = no watchdog
};

// 0 ok, 1 already initialised or the backend failed to start.
int32_t ov_http_init(void);
void ov_http_shutdown(void);
// Lets the backend progress, then runs the idle watchdog.
void ov_http_poll(void);
uint32_t ov_http_request(const char* url, const ov_http_request_desc_t* desc);
uint32_t ov_http_get(const char* url);
uint8_t ov_http_state(uint32_t handle);
uint16_t ov_http_status(uint32_t handle);
void ov_http_progress(uint32_t handle, uint32_t* received, uint32_t* total);
// Hands a done response to the caller, who releases it with free().
uint8_t* ov_http_take(uint32_t handle, uint32_t* size);
void* ov_http_extra(uint32_t handle);
void ov_http_free(uint32_t handle);

// What a backend sees of one slot; the strings stay owned by the slot.
struct ov_http_slot_view_t {
    const char* url;
    const char* method;
    const uint8_t* body;
    uint32_t body_size;
    const char* header_block;  // name NUL value NUL ..., the content type last
    uint32_t header_block_size;
    uint32_t header_count;
    uint32_t limit;
    uint32_t idle_timeout_ms;
};
uint8_t ov_http_slot_view(uint16_t slot, ov_http_slot_view_t* out);
