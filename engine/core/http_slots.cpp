/*
 * Carries HTTP requests through a fixed set of slots, each of which owns copies of its request and
 * then the response until the caller takes it. A request pops a slot number, fills the slot and
 * passes the number to the backend, which reports back through the ov_http_slot calls.
 * ov_http_poll drives the backend and fails requests that have gone idle. Callers hold a handle of
 * generation and slot number, which stops matching once the slot is freed. ov_http_init must
 * succeed first, and a finished or failed request keeps its slot until ov_http_free.
 */
#include "engine/core/http_slots.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "engine/core/clock.h"
#include "engine/core/http_backend.h"
#include "engine/core/log.h"
#include "engine/core/trap.h"

struct ov_http_slot_t {
    char* url;
    char* method;
    uint8_t* body;
    uint32_t body_size;
    char* header_block;
    uint32_t header_block_size;
    uint32_t header_count;
    uint32_t limit;
    uint32_t idle_timeout_ms;
    // The received count at the last change the watchdog saw; watchdog_time is when it saw it.
    uint32_t watchdog_bytes;
    double watchdog_time;
    uint8_t* response;
    uint32_t response_size;
    uint32_t received;
    uint32_t total;
    void* extra;
    uint16_t status;
    uint16_t generation;
    uint8_t state;
};

static struct {
    ov_http_slot_t slots[OV_HTTP_SLOTS];
    // Holds slot numbers from 1, not indexes; the next one to hand out is at free_count - 1.
    uint16_t free_stack[OV_HTTP_SLOTS];
    uint32_t free_count;
    uint8_t initialised;
} s_http;

static const char* const k_http_known_methods[] = {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"};
static const char* const k_http_forbidden_methods[] = {"CONNECT", "TRACE", "TRACK"};
static const char k_http_default_type[] = "application/octet-stream";

// 65535 is followed by 1, so 0 stays the mark of a slot that has not carried a request yet.
static uint16_t http_next_generation(uint16_t g) {
    g = (uint16_t)(g + 1);
    return g ? g : 1;
}

// Handle 0x00020003 means slot 3, generation 2. Null for a free slot or another generation, which
// is how the public calls ignore stale handles.
static ov_http_slot_t* http_slot(uint32_t handle) {
    uint32_t n = handle & 0xFFFFu;
    if (n < 1 || n > OV_HTTP_SLOTS) return nullptr;
    ov_http_slot_t* slot = &s_http.slots[n - 1];
    if (slot->state == OV_HTTP_FREE || slot->generation != (uint16_t)(handle >> 16)) return nullptr;
    return slot;
}

// The backend names slots by bare number, so no generation protects these calls: a report made
// after a cancel would land on whatever request holds the slot by then.
static ov_http_slot_t* http_backend_slot(uint16_t n, const char* call) {
    OV_CHECK(n >= 1 && n <= OV_HTTP_SLOTS, "%s: slot %u out of range", call, (unsigned)n);
    return &s_http.slots[n - 1];
}

static void http_release_buffers(ov_http_slot_t* slot) {
    free(slot->url);
    free(slot->method);
    free(slot->body);
    free(slot->header_block);
    free(slot->response);
    free(slot->extra);
    // The generation must outlive the memset; starting again from 0 would let old handles match
    // new requests.
    uint16_t generation = slot->generation;
    memset(slot, 0, sizeof *slot);
    slot->generation = generation;
}

int32_t ov_http_init(void) {
    if (s_http.initialised) return 1;
    for (uint32_t i = 0; i < OV_HTTP_SLOTS; i++) s_http.free_stack[i] = (uint16_t)(OV_HTTP_SLOTS - i);
    s_http.free_count = OV_HTTP_SLOTS;
    // A failed backend start leaves initialised at 0, so requests are still refused and a later
    // call may try again.
    if (ov_http_backend_init() != 0) return 1;
    s_http.initialised = 1;
    return 0;
}

void ov_http_shutdown(void) {
    if (!s_http.initialised) return;
    // The backend stops while the request buffers still exist, since it may hold pointers to them
    // from ov_http_slot_view.
    ov_http_backend_shutdown();
    for (uint32_t i = 0; i < OV_HTTP_SLOTS; i++) {
        ov_http_slot_t* slot = &s_http.slots[i];
        http_release_buffers(slot);
        // Generations carry over to the next ov_http_init, so handles from before the shutdown
        // stay stale.
        slot->generation = http_next_generation(slot->generation);
    }
    s_http.free_count = 0;
    s_http.initialised = 0;
}

void ov_http_poll(void) {
    if (!s_http.initialised) return;
    // Runs before the idle test, so bytes that arrive in this poll count as activity.
    ov_http_backend_poll();
    double now = ov_time_seconds();
    for (uint16_t n = 1; n <= OV_HTTP_SLOTS; n++) {
        ov_http_slot_t* slot = &s_http.slots[n - 1];
        if ((slot->state != OV_HTTP_PENDING && slot->state != OV_HTTP_RECEIVING) || slot->idle_timeout_ms == 0) {
            continue;
        }
        // Idle time runs from the last change in received, not from the start of the request. With
        // a 5000 ms timeout and the count stuck at 4096 since second 10, the first poll at or
        // after second 15 fails it.
        if (slot->received != slot->watchdog_bytes) {
            slot->watchdog_bytes = slot->received;
            slot->watchdog_time = now;
        } else if ((now - slot->watchdog_time) * 1000.0 >= (double)slot->idle_timeout_ms) {
            ov_log_printf(OV_LOG_ERROR, "http_stub", "request idle for %u ms after %u bytes: %s", slot->idle_timeout_ms,
                          slot->received, slot->url);
            ov_http_backend_cancel(n);
            // Set after the cancel so that FAILED stands whatever state the backend reported
            // meanwhile. The buffers stay until ov_http_free.
            slot->state = OV_HTTP_FAILED;
        }
    }
}

static char* http_strdup(const char* text, const char* what) {
    size_t n = strlen(text) + 1;
    char* copy = (char*)malloc(n);
    OV_CHECK(copy, "ov_http_request: out of memory copying the %s", what);
    memcpy(copy, text, n);
    return copy;
}

// A token of RFC 9110: digits, letters and a fixed set of marks.
static bool http_method_is_token(const char* m) {
    if (!m[0]) return false;
    for (const char* p = m; *p; p++) {
        char c = *p;
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (c && strchr("!#$%&'*+-.^_`|~", c));
        if (!ok) return false;
    }
    return true;
}

// Copies everything it needs from url and desc, so the caller may release both on return. Returns
// 0 for a null URL, before init or with every slot busy; malformed requests are caught by OV_CHECK
// instead.
uint32_t ov_http_request(const char* url, const ov_http_request_desc_t* desc) {
    if (!url || !s_http.initialised) return 0;
    if (s_http.free_count == 0) {
        ov_log_printf(OV_LOG_WARN, "http_stub", "all %d request slots busy, dropping %s", OV_HTTP_SLOTS, url);
        return 0;
    }
    uint16_t n = s_http.free_stack[--s_http.free_count];
    ov_http_slot_t* slot = &s_http.slots[n - 1];
    slot->generation = http_next_generation(slot->generation);
    OV_CHECK(!desc || desc->header_count == 0 || desc->headers, "ov_http_request: %u headers given without an array",
             desc ? desc->header_count : 0u);
    slot->url = http_strdup(url, "URL");

    const char* method = desc && desc->method ? desc->method : "GET";
    // Known methods take their upper-case spelling, "get" becoming "GET", which the exact
    // comparisons below rely on. Other methods keep the caller's case.
    for (const char* known : k_http_known_methods) {
        if (strcasecmp(method, known) == 0) method = known;
    }
    slot->method = http_strdup(method, "method");
    OV_CHECK(http_method_is_token(slot->method), "ov_http_request: invalid method \"%s\"", slot->method);
    for (const char* forbidden : k_http_forbidden_methods) {
        OV_CHECK(strcasecmp(slot->method, forbidden) != 0, "ov_http_request: forbidden method \"%s\"", slot->method);
    }

    // The pointer decides, not the size: a non-null body of 0 bytes still gets a content type,
    // though nothing is copied.
    bool has_body = desc && desc->body;
    if (has_body) {
        OV_CHECK(strcmp(slot->method, "GET") != 0 && strcmp(slot->method, "HEAD") != 0,
                 "ov_http_request: a %s request cannot carry a body", slot->method);
        if (desc->body_size) {
            slot->body = (uint8_t*)malloc(desc->body_size);
            OV_CHECK(slot->body, "ov_http_request: out of memory copying %u body bytes", desc->body_size);
            memcpy(slot->body, desc->body, desc->body_size);
            slot->body_size = desc->body_size;
        }
    }

    uint32_t pairs = desc ? desc->header_count : 0;
    // A Content-Type among the caller's headers wins over desc->content_type, which in turn wins
    // over the default; without a body none is added.
    bool add_type = has_body;
    // Summed in 64 bits so that the limit check below sees the true size before it is narrowed.
    uint64_t block = 0;
    for (uint32_t i = 0; i < pairs; i++) {
        const char* name = desc->headers[2 * i];
        const char* value = desc->headers[2 * i + 1];
        OV_CHECK(name && value, "ov_http_request: header pair %u has a null string", i);
        if (strcasecmp(name, "Content-Type") == 0) add_type = false;
        block += strlen(name) + 1 + strlen(value) + 1;
    }
    const char* type = desc && desc->content_type ? desc->content_type : k_http_default_type;
    if (add_type) block += sizeof "Content-Type" + strlen(type) + 1;
    OV_CHECK(block <= UINT32_MAX, "ov_http_request: header block too large");
    // The block is name, value, name, value, each with its terminator. "Accept" and "text/css"
    // take 7 + 9 bytes, and an added default type 13 + 25, making 54 bytes and a header_count of
    // 2.
    if (block) {
        slot->header_block = (char*)malloc(block);
        OV_CHECK(slot->header_block, "ov_http_request: out of memory for %llu header bytes", (unsigned long long)block);
        char* p = slot->header_block;
        for (uint32_t i = 0; i < 2 * pairs; i++) {
            size_t len = strlen(desc->headers[i]) + 1;
            memcpy(p, desc->headers[i], len);
            p += len;
        }
        if (add_type) {
            memcpy(p, "Content-Type", sizeof "Content-Type");
            p += sizeof "Content-Type";
            memcpy(p, type, strlen(type) + 1);
        }
        slot->header_block_size = (uint32_t)block;
    }
    slot->header_count = pairs + (add_type ? 1 : 0);

    uint32_t limit = desc ? desc->limit : 0;
    slot->limit = limit > 0x7FFFFFFFu ? 0x7FFFFFFFu : limit;
    slot->idle_timeout_ms = desc ? desc->idle_timeout_ms : 0;
    slot->response = nullptr;
    slot->response_size = 0;
    slot->received = 0;
    slot->total = 0;
    slot->extra = nullptr;
    slot->status = 0;
    // No count seen yet: the first poll normally finds a difference and starts the idle clock
    // there, not at the request.
    slot->watchdog_bytes = 0xFFFFFFFFu;
    slot->watchdog_time = ov_time_seconds();
    slot->state = OV_HTTP_PENDING;
    uint32_t handle = (uint32_t)slot->generation << 16 | n;
    // Comes last because the backend may read the slot or even complete it inside this call; state
    // written afterwards would overwrite its report.
    ov_http_backend_start(n);
    return handle;
}

uint32_t ov_http_get(const char* url) { return ov_http_request(url, nullptr); }

uint8_t ov_http_state(uint32_t handle) {
    ov_http_slot_t* slot = http_slot(handle);
    return slot ? slot->state : 0;
}

uint16_t ov_http_status(uint32_t handle) {
    ov_http_slot_t* slot = http_slot(handle);
    return slot ? slot->status : 0;
}

void ov_http_progress(uint32_t handle, uint32_t* received, uint32_t* total) {
    ov_http_slot_t* slot = http_slot(handle);
    if (received) *received = slot ? slot->received : 0;
    if (total) *total = slot ? slot->total : 0;
}

// Moves the response to the caller, who releases it with free(). The slot stays done, so a second
// take gives null and 0, as does an empty response; ov_http_state tells these from a failure.
uint8_t* ov_http_take(uint32_t handle, uint32_t* size) {
    if (size) *size = 0;
    ov_http_slot_t* slot = http_slot(handle);
    if (!slot || slot->state != OV_HTTP_DONE) return nullptr;
    // Pointer and size must be both set or both zero, so a backend reports an empty response with
    // null, not with a zero-size buffer.
    OV_CHECK((slot->response != nullptr) == (slot->response_size != 0),
             "ov_http_take: slot holds a response pointer and size that disagree");
    uint8_t* data = slot->response;
    if (size) *size = slot->response_size;
    slot->response = nullptr;
    slot->response_size = 0;
    return data;
}

void* ov_http_extra(uint32_t handle) {
    ov_http_slot_t* slot = http_slot(handle);
    return slot ? slot->extra : nullptr;
}

void ov_http_free(uint32_t handle) {
    ov_http_slot_t* slot = http_slot(handle);
    if (!slot) return;
    uint16_t n = (uint16_t)(handle & 0xFFFFu);
    // The backend must let go of the request before the buffers it may be reading are freed.
    if (slot->state == OV_HTTP_PENDING || slot->state == OV_HTTP_RECEIVING) ov_http_backend_cancel(n);
    http_release_buffers(slot);
    // Makes every copy of this handle stale, so freeing it twice cannot push the slot number
    // twice.
    slot->generation = http_next_generation(slot->generation);
    OV_CHECK(s_http.free_count < OV_HTTP_SLOTS, "ov_http_free: free stack full");
    s_http.free_stack[s_http.free_count++] = n;
}

// Lends the slot's own pointers, which hold only until the slot is released; the backend must not
// free them.
uint8_t ov_http_slot_view(uint16_t n, ov_http_slot_view_t* out) {
    if (!out || n < 1 || n > OV_HTTP_SLOTS) return 0;
    ov_http_slot_t* slot = &s_http.slots[n - 1];
    if (slot->state == OV_HTTP_FREE) return 0;
    *out = {slot->url,          slot->method,       slot->body,  slot->body_size,      slot->header_block,
            slot->header_block_size, slot->header_count, slot->limit, slot->idle_timeout_ms};
    return 1;
}

void ov_http_slot_set_state(uint16_t n, uint8_t state) {
    ov_http_slot_t* slot = http_backend_slot(n, "ov_http_slot_set_state");
    OV_CHECK(state >= OV_HTTP_PENDING && state <= OV_HTTP_FAILED, "ov_http_slot_set_state: state %u", state);
    slot->state = state;
}

void ov_http_slot_set_progress(uint16_t n, uint32_t received, uint32_t total) {
    ov_http_slot_t* slot = http_backend_slot(n, "ov_http_slot_set_progress");
    slot->received = received;
    slot->total = total;
    // The first progress report marks the start of receiving; in any other state only the counts
    // change.
    if (slot->state == OV_HTTP_PENDING) slot->state = OV_HTTP_RECEIVING;
}

void ov_http_slot_complete(uint16_t n, uint16_t status, uint8_t* response, uint32_t size) {
    ov_http_slot_t* slot = http_backend_slot(n, "ov_http_slot_complete");
    // Drops a response that was completed earlier but not taken, which would otherwise leak.
    free(slot->response);
    slot->status = status;
    slot->response = response;
    slot->response_size = response ? size : 0;
    slot->state = OV_HTTP_DONE;
}
