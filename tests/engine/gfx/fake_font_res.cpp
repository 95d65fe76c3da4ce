// Resource requests as the font, text and sprite modules read them.
#include <cstring>

#include "engine/resource/resource.h"
#include "tests/engine/gfx/fake_font_deps.h"

fake_font_deps_t g_font_deps;
// Kept outside g_font_deps so that fake_font_reset does not restart it. A request set again after
// a reset gets a new revision, not one that a cache may still remember.
static uint32_t g_revision_counter;

void fake_font_reset(void) {
    g_font_deps = fake_font_deps_t{};
    g_font_deps.next_texture = 1;
}

void fake_font_set_source(uint32_t request, const uint8_t* bytes) {
    fake_font_request_t& r = g_font_deps.requests[request];
    // Only the pointer is kept, so the caller's buffer must outlive its use by the module under
    // test.
    r.bytes = bytes;
    // Null bytes give revision 0, the same answer ov_res_revision gives for an unknown request.
    r.revision = bytes ? ++g_revision_counter : 0;
    g_font_deps.change_counter++;
}

void ov_res_register_handler(uint8_t, const ov_asset_handler_t*) { g_font_deps.handlers_registered++; }
void* ov_res_object(uint32_t request) {
    auto it = g_font_deps.requests.find(request);
    return it == g_font_deps.requests.end() ? nullptr : (void*)it->second.bytes;
}
uint32_t ov_res_revision(uint32_t request) {
    auto it = g_font_deps.requests.find(request);
    return it == g_font_deps.requests.end() ? 0 : it->second.revision;
}
// Goes up on each fake_font_set_source call, even when the bytes are the same as before.
uint32_t ov_res_change_counter(void) { return g_font_deps.change_counter; }

uint32_t ov_res_handle(uint32_t request) {
    auto it = g_font_deps.handles.find(request);
    return it == g_font_deps.handles.end() ? 0 : it->second;
}
uint8_t ov_res_is_ready(uint32_t request) {
    return g_font_deps.handles.count(request) || g_font_deps.requests.count(request) ? 1 : 0;
}
