/*
 * Stands in for the clock and the HTTP backend, and supplies recording asset handlers and pack
 * fixtures to the resource tests. Bytes 6 and 7 written by payload() travel through make_pack()
 * and parse_copy() to fake_activate(), which reads them as a failure mark and a tag. Handler calls
 * are logged as text in g_fake.calls, so tests can compare their exact order. Activation also
 * moves the fake clock, which lets a test make work use up a time budget. All state is global, so
 * the clock, the handlers and the log must be reset between tests.
 */
#include "fakes.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/clock.h"
#include "engine/core/hash.h"
#include "engine/core/http_backend.h"
#include "engine/core/log.h"
#include "tools/pack/pack_writer.h"

// ---- clock ----
static double s_now_seconds;
// Added by ov_time_seconds() alone; the nanosecond and millisecond readers leave the time where it
// is.
static double s_tick_seconds;
void fake_clock_set_ms(uint64_t ms) {
    s_now_seconds = (double)ms / 1000.0;
    s_tick_seconds = 0.0;
}
void fake_clock_advance_ms(double ms) { s_now_seconds += ms / 1000.0; }
void fake_clock_tick_per_read_ms(double ms) { s_tick_seconds = ms / 1000.0; }
double ov_time_seconds(void) {
    // The step is added before the value is returned: with the clock at 1000 ms and a tick of 2
    // ms, the first reading is 1.002.
    s_now_seconds += s_tick_seconds;
    return s_now_seconds;
}
uint64_t ov_time_nanoseconds(void) { return (uint64_t)(s_now_seconds * 1e9); }
// The small addition keeps rounding from losing a millisecond: 1000.9999999 still reads as 1001.
// Going through 64 bits makes large times wrap, where a direct conversion to 32 bits would be
// undefined.
uint32_t ov_time_ms(void) { return (uint32_t)(uint64_t)(s_now_seconds * 1000.0 + 1e-6); }
// Returns at once and moves the clock instead; zero and negative times change nothing.
void ov_time_sleep(double seconds) {
    if (seconds > 0) s_now_seconds += seconds;
}
uint8_t ov_time_period_requested(void) { return 0; }

// ---- HTTP backend ----
std::vector<uint16_t> g_fake_http_started;
std::vector<uint16_t> g_fake_http_cancelled;
int32_t ov_http_backend_init(void) { return 0; }
void ov_http_backend_shutdown(void) {}
void ov_http_backend_poll(void) {}
// Only notes the slot. Nothing here completes a request, so the test has to report the outcome
// itself.
void ov_http_backend_start(uint16_t slot) { g_fake_http_started.push_back(slot); }
void ov_http_backend_cancel(uint16_t slot) { g_fake_http_cancelled.push_back(slot); }

// ---- log ----
std::vector<std::string> g_log;
static void log_sink(int32_t level, const char* channel, const char* text, void*) {
    g_log.push_back(std::to_string(level) + " " + channel + " " + text);
}
void log_capture_start(void) {
    g_log.clear();
    ov_log_add_sink(log_sink, nullptr);
}
// The captured lines stay in g_log after the sink is removed, until the next start clears them.
void log_capture_stop(void) { ov_log_remove_sink(log_sink, nullptr); }
std::vector<std::string> log_errors(void) {
    std::vector<std::string> out;
    for (const std::string& l : g_log) {
        // Relies on the level being a single digit followed by a space: "2 res bad" is returned as
        // "res bad".
        if (l[0] == '2') out.push_back(l.substr(2));
    }
    return out;
}
bool log_has(const std::string& line) {
    for (const std::string& l : g_log) {
        if (l == line) return true;
    }
    return false;
}

// ---- handlers ----
fake_handlers_t g_fake;
// The name of a request, found through the asset records that carry it.
static uint64_t fake_request_hash(uint32_t request);
static std::vector<std::pair<uint8_t, uint32_t>> s_tag_handles;

void fake_handlers_reset(void) {
    g_fake = fake_handlers_t{};
    // The first successful activation gets handle 100, and 0 is kept for failure.
    g_fake.next_handle = 100;
    s_tag_handles.clear();
}

// The search runs to the end, so after a repeated activation the newest handle wins. Deactivated
// handles stay in the list; 0 means the tag was never activated successfully.
uint32_t fake_handle_of_tag(uint8_t tag) {
    uint32_t h = 0;
    for (auto& p : s_tag_handles) {
        if (p.first == tag) h = p.second;
    }
    return h;
}

// The callback is not told its asset type, so each type gets its own instantiation, which puts the
// number into the log, as in "activate 1 tag7 -> 100". A failing activation also costs clock time
// but uses up no handle.
template <uint8_t T>
static uint32_t fake_activate(const uint8_t* data, uint32_t size) {
    fake_clock_advance_ms(g_fake.ms_per_activation);
    bool fail = size > 7 && data[6] == 'F';
    uint32_t h = fail ? 0 : g_fake.next_handle++;
    g_fake.calls.push_back("activate " + std::to_string(T) + " tag" + std::to_string(data[7]) + " -> " +
                           std::to_string(h));
    if (h) s_tag_handles.push_back({data[7], h});
    return h;
}
template <uint8_t T>
static void fake_deactivate(uint32_t handle) {
    g_fake.calls.push_back("deactivate " + std::to_string(T) + " " + std::to_string(handle));
}
template <uint8_t T>
static void fake_bind(const uint8_t* data, uint32_t size, uint32_t handle, void** object) {
    g_fake.calls.push_back("bind " + std::to_string(T) + " " + std::to_string(handle) + (data ? " bytes" : " null"));
    // An object that already exists is updated in place, so pointers to it stay valid across a
    // rebind. A new one is owned by the slot until fake_unbind() deletes it.
    if (*object) {
        ((fake_object_t*)*object)->handle = handle;
        ((fake_object_t*)*object)->data = data;
        ((fake_object_t*)*object)->size = size;
    } else {
        *object = new fake_object_t{handle, data, size};
    }
}
// Keep-bytes handlers have no unbind: the object is a view of the pack's bytes, owned by nobody.
template <uint8_t T>
static void fake_bind_view(const uint8_t* data, uint32_t size, uint32_t handle, void** object) {
    // There is one view per asset type, not per asset: binding a second asset of the type
    // overwrites what the first one's object shows.
    static fake_object_t view;
    g_fake.calls.push_back("bind " + std::to_string(T) + " " + std::to_string(handle) + (data ? " bytes" : " null"));
    view = {handle, data, size};
    *object = &view;
}
template <uint8_t T>
static void fake_unbind(void* object) {
    g_fake.calls.push_back("unbind " + std::to_string(T) + " " + std::to_string(((fake_object_t*)object)->handle));
    delete (fake_object_t*)object;
}
template <uint8_t T>
static void fake_notify(const uint8_t* data, uint32_t size, uint32_t request, uint32_t handle, void* object) {
    (void)size;
    (void)object;
    g_fake.calls.push_back("notify " + std::to_string(T) + " req" + std::to_string(request) + " " +
                           std::to_string(handle) + (data ? " bytes" : " null"));
    // Chained requests are issued from inside the callback, which exercises the resource system
    // being re-entered during a notify. Every matching link is requested, all with the same
    // chain_type.
    uint64_t hash = fake_request_hash(request);
    for (auto& link : g_fake.chain) {
        if (link.first == hash) ov_res_request(link.second, g_fake.chain_type);
    }
}

static uint64_t fake_request_hash(uint32_t request) {
    // Searches the records for a name that resolves to this request. Unnamed records are skipped,
    // and 0 is returned when none matches.
    for (uint32_t i = 0; i < ov_res_high_water(); i++) {
        const ov_asset_record_t* a = ov_res_asset_record((uint16_t)i);
        if (a->name_hash && ov_res_find(a->name_hash) == request) return a->name_hash;
    }
    return 0;
}

template <uint8_t T>
static void fake_register_t(uint8_t mode) {
    ov_asset_handler_t h = {};
    h.activate = fake_activate<T>;
    h.deactivate = fake_deactivate<T>;
    h.notify = fake_notify<T>;
    // Mode 1 binds and unbinds owned objects, mode 2 only binds a view, and any other mode leaves
    // both callbacks null.
    if (mode == 1) {
        h.bind = fake_bind<T>;
        h.unbind = fake_unbind<T>;
    } else if (mode == 2) {
        h.bind = fake_bind_view<T>;
    }
    h.mode = mode;
    ov_res_register_handler(T, &h);
}

void fake_register(uint8_t type, uint8_t mode) {
    // Turns the runtime type into a template argument. A type without a case, such as 4, aborts
    // the test program.
    switch (type) {
        case 1: fake_register_t<1>(mode); break;
        case 2: fake_register_t<2>(mode); break;
        case 3: fake_register_t<3>(mode); break;
        case 5: fake_register_t<5>(mode); break;
        case 6: fake_register_t<6>(mode); break;
        case 7: fake_register_t<7>(mode); break;
        case 8: fake_register_t<8>(mode); break;
        case 9: fake_register_t<9>(mode); break;
        default: abort();
    }
}

void fake_register_defaults(void) {
    fake_register(OV_ASSET_MESH, 0);
    fake_register(OV_ASSET_TEXTURE, 0);
    fake_register(OV_ASSET_SHADER, 0);
    fake_register(OV_ASSET_FONT, 2);
    fake_register(OV_ASSET_ATLAS, 1);
}

// ---- packs ----
std::vector<uint8_t> payload(uint8_t type, uint8_t tag, bool fail, uint32_t extra) {
    if (type == OV_ASSET_BLOB) {
        std::vector<uint8_t> p(OV_BLOB_HEADER_SIZE + 4 + extra, 0);
        memcpy(p.data(), "OVBL", 4);
        p[6] = fail ? 'F' : 0;
        p[7] = tag;
        p[8] = 'd';
        p[9] = 'a';
        p[10] = 't';
        p[11] = 'a';
        return p;
    }
    // Magic and version fill bytes 0 to 5, leaving 6 for the failure mark and 7 for the tag. The
    // type indexes the table directly, so it must have an entry there.
    const ov_asset_check_t& c = k_ov_asset_checks[type];
    std::vector<uint8_t> p(c.min_size + extra, 0);
    memcpy(p.data(), &c.magic, 4);
    memcpy(p.data() + 4, &c.version, 2);
    p[6] = fail ? 'F' : 0;
    p[7] = tag;
    return p;
}

std::vector<uint8_t> make_pack(const std::vector<asset_def_t>& assets, uint32_t alignment) {
    ov_pack_writer_t w;
    ov_pack_writer_init(&w);
    w.alignment = alignment;
    for (const asset_def_t& a : assets) {
        std::vector<uint8_t> p = payload(a.type, a.tag, a.fail, a.extra);
        uint32_t i = ov_pack_writer_add(&w, a.name, a.type, p.data(), p.size());
        for (const char* alias : a.aliases) ov_pack_writer_add_alias(&w, i, alias);
    }
    std::vector<uint8_t> out;
    std::string error;
    // A fixture that cannot be built is a mistake in the test itself, so the run stops instead of
    // returning an empty pack.
    if (!ov_pack_writer_build(&w, &out, &error)) abort();
    return out;
}

int32_t parse_copy(uint32_t id, const std::vector<uint8_t>& bytes) {
    // Empty input still allocates one byte, so the parser gets a real pointer with size 0. On
    // success the copy is left to the resource system; on refusal it is freed here.
    uint8_t* copy = (uint8_t*)malloc(bytes.size() ? bytes.size() : 1);
    if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
    int32_t rc = parse_pack(id, copy, (uint32_t)bytes.size());
    if (rc != 0) free(copy);
    return rc;
}

uint32_t pack_id(const char* text) { return ov_hash32(text); }
uint64_t name(const char* text) { return ov_hash64(text); }
