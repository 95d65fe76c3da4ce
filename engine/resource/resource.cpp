// Resource state, pack slots, mounting, virtual packs, eviction and inspection.
#include "engine/resource/resource.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/clock.h"
#include "engine/core/file_slots.h"
#include "engine/core/http_slots.h"
#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "engine/resource/resource_state.h"

// Owns the single resource state and the lifetime of packs and asset records within it. Mounting
// reserves a slot, ov_res_update drives loading, activation, release and then binding resolution,
// and unmounting undoes a pack's handles, objects, records and bytes in that order. Virtual packs
// have no bytes; their records come from ov_res_register with handles the caller supplies. Changes
// here rarely touch requests directly: they set binding_dirty, and the next update rebinds. Nearly
// everything requires ov_res_init first, and ov_res_shutdown returns the state to zero.
ov_res_state_t g_ov_res;

static const char k_channel[] = "resource";

uint32_t ov_res_clock_ms(void) { return ov_time_ms(); }

// Linear search over the mounted slots; 0xFFFF means the id is not mounted. The slot index, not
// the id, is what asset records store as their pack.
uint16_t ov_res_slot_of(uint32_t id) {
    for (uint16_t i = 0; i < OV_RES_MAX_PACKS; i++) {
        if (g_ov_res.packs[i].in_use && g_ov_res.packs[i].id == id) return i;
    }
    return 0xFFFF;
}

void ov_res_bump_change_counter(void) {
    g_ov_res.change_counter++;
    // Skips 0 when the counter wraps, so 0 only appears before the first change.
    if (g_ov_res.change_counter == 0) g_ov_res.change_counter = 1;
}

// Restarts loading for a pack that stays mounted: its slot, priority and records are left alone,
// and earlier failures no longer count against it.
void ov_res_schedule_reload(ov_pack_slot_t* slot) {
    slot->state = OV_PACK_IDLE;
    slot->retry_delay_ms = 0;
    // "As soon as possible": scheduled at the current clock so the wrap-safe compare fires at once.
    slot->next_try_ms = ov_res_clock_ms();
    if (slot->next_try_ms == 0) slot->next_try_ms = 1;  // 0 means "nothing scheduled"
    slot->attempts = 0;
}

// Returns 0 on first use and 1 if already running, in which case nothing is reset. The memset also
// clears the handler table, so handlers have to be registered after this call.
int32_t ov_res_init(const ov_res_desc_t* desc) {
    (void)desc;
    ov_res_state_t* r = &g_ov_res;
    if (r->initialised) return 1;
    memset(r, 0, sizeof *r);
    // Popped from the top, so record 0 goes first.
    for (uint32_t i = 0; i < OV_RES_MAX_ASSETS; i++) r->free_stack[i] = (uint16_t)(OV_RES_MAX_ASSETS - 1 - i);
    // With 4 records the stack would read 3, 2, 1, 0 and pop 0 first. Low indexes going out first
    // keeps high_water, and with it each scan, short.
    r->free_count = OV_RES_MAX_ASSETS;
    r->next_mount_seq = 1;
    r->activation_budget_ms = 8.0f;
    r->read_budget_ms = 8.0f;
    r->max_attempts = 0;
    r->first_retry_ms = 500;
    r->retry_cap_ms = 10000;
    r->http_idle_timeout_ms = 0;
    r->initialised = 1;
    return 0;
}

void ov_res_shutdown(void) {
    ov_res_state_t* r = &g_ov_res;
    if (!r->initialised) return;
    for (uint16_t i = 0; i < OV_RES_MAX_PACKS; i++) {
        // Every consumer goes with the system: a pin left now is no reader left without its bytes.
        r->packs[i].pins = 0;
        if (r->packs[i].in_use) ov_res_unmount(r->packs[i].id);
    }
    // Unmount only unbinds objects of keep-bytes types; the remaining per-request objects go here.
    // The handlers are still needed for that, so the state is wiped last.
    for (uint32_t id = 1; id <= r->request_count; id++) {
        ov_res_request_t* q = &r->requests[id];
        const ov_asset_handler_t* h = &r->handlers[q->type].handler;
        if (q->object && h->unbind) h->unbind(q->object);
        q->object = nullptr;
    }
    memset(r, 0, sizeof *r);
}

// Resolution comes last so that it sees what the earlier steps changed in the same call. A reload
// it schedules has missed this call's loading step and waits for the next update. Until then pins
// hold the counts of the previous resolution.
void ov_res_update(void) {
    if (!g_ov_res.initialised) return;
    ov_http_poll();
    ov_res_loading_step();
    ov_res_activation_step();
    ov_res_release_step();
    if (g_ov_res.binding_dirty) ov_res_resolve_bindings();
}

// Init overwrites the budgets, retry policy and idle timeout with defaults, so these setters take
// effect only when called after it.
void ov_res_set_activation_budget(float ms) { g_ov_res.activation_budget_ms = ms; }
void ov_res_set_read_budget(float ms) { g_ov_res.read_budget_ms = ms; }

void ov_res_set_retry_policy(uint32_t max_attempts, uint32_t first_delay_ms, uint32_t cap_ms) {
    g_ov_res.max_attempts = max_attempts;
    g_ov_res.first_retry_ms = first_delay_ms;
    g_ov_res.retry_cap_ms = cap_ms;
}

void ov_res_set_http_idle_timeout(uint32_t ms) { g_ov_res.http_idle_timeout_ms = ms; }

// Mounting zeroes the slot, so the policy must be set after the mount and again after a remount.
// An unknown id is ignored.
void ov_res_set_blob_policy(uint32_t pack_id, uint8_t policy, uint32_t release_delay_ms) {
    if (!g_ov_res.initialised) return;
    uint16_t s = ov_res_slot_of(pack_id);
    if (s == 0xFFFF) return;
    g_ov_res.packs[s].blob_policy = policy;
    g_ov_res.packs[s].release_delay_ms = release_delay_ms;
}

int32_t ov_res_mount(uint32_t id, int16_t priority) { return ov_res_mount_ex(id, priority, 0); }
int32_t ov_res_mount_virtual(uint32_t id, int16_t priority) { return ov_res_mount_ex(id, priority, 1); }

// Only reserves and labels a slot; no bytes are read here. Returns 0 on success and 2 if the
// system is not initialised or the id is already mounted, while running out of slots traps.
int32_t ov_res_mount_ex(uint32_t id, int16_t priority, uint8_t is_virtual) {
    ov_res_state_t* r = &g_ov_res;
    if (!r->initialised) return 2;
    if (ov_res_slot_of(id) != 0xFFFF) {
        ov_log_printf(OV_LOG_ERROR, k_channel, "pack already mounted");
        return 2;
    }
    uint16_t s = 0;
    while (s < OV_RES_MAX_PACKS && r->packs[s].in_use) s++;
    OV_CHECK(s < OV_RES_MAX_PACKS, "ov_res_mount_ex: all %d pack slots in use", OV_RES_MAX_PACKS);
    ov_pack_slot_t* slot = &r->packs[s];
    memset(slot, 0, sizeof *slot);
    slot->id = id;
    slot->priority = priority;
    slot->is_virtual = is_virtual ? 1 : 0;
    slot->in_use = 1;
    // A remounted pack gets a new sequence number. If A (1) and B (2) share a priority, B wins,
    // but unmounting and remounting A gives it 3 and puts it ahead.
    slot->mount_seq = r->next_mount_seq++;
    // Closes handler registration; unmounting does not reopen it, only a shutdown and new init do.
    r->ever_mounted = 1;
    r->binding_dirty = 1;
    return 0;
}

uint16_t ov_res_find_pack(uint32_t id) { return g_ov_res.initialised ? ov_res_slot_of(id) : 0xFFFF; }

int32_t set_priority(uint32_t id, int16_t priority) {
    if (!g_ov_res.initialised) return 2;
    uint16_t s = ov_res_slot_of(id);
    if (s == 0xFFFF) {
        ov_log_printf(OV_LOG_ERROR, k_channel, "set_priority pack not found");
        return 2;
    }
    // mount_seq is kept, so among packs of equal priority the original mount order still decides.
    g_ov_res.packs[s].priority = priority;
    g_ov_res.binding_dirty = 1;
    return 0;
}

// Zeroing the record clears name_hash, which is what marks it free to every scan. high_water is
// not lowered, so scans have to skip such holes.
static void res_free_record(uint16_t index) {
    ov_res_state_t* r = &g_ov_res;
    OV_CHECK(r->free_count < OV_RES_MAX_ASSETS, "ov_res: asset free stack overflow");
    memset(&r->assets[index], 0, sizeof r->assets[index]);
    r->free_stack[r->free_count++] = index;
}

// The request for a record's name stops naming the record.
static void res_forget_record(uint16_t index) {
    // Must run before res_free_record, which erases the name hash needed to find the request.
    // Freed indexes are reused first, so a stale provider could end up naming an unrelated asset.
    ov_res_state_t* r = &g_ov_res;
    uint32_t id = ov_res_index_lookup(r->assets[index].name_hash);
    if (!id) return;
    ov_res_request_t* q = &r->requests[id];
    if (q->provider == index) q->provider = OV_RES_NO_RECORD;
    if (q->bound == index) q->bound = OV_RES_NO_RECORD;
}

// The order matters throughout: handles and objects are released while records and bytes still
// exist, then the records, then the memory. Pins do not block an unmount; they only cause the
// error log.
void ov_res_unmount(uint32_t id) {
    ov_res_state_t* r = &g_ov_res;
    if (!r->initialised) return;
    uint16_t s = ov_res_slot_of(id);
    if (s == 0xFFFF) return;
    ov_pack_slot_t* slot = &r->packs[s];
    if (slot->pins) {
        ov_log_printf(OV_LOG_ERROR, k_channel,
                      "unmount pack 0x%08x while blob pinned (pins=%u) \xE2\x80\x94 consumers will render tofu", id,
                      slot->pins);
    }
    // Handles in a virtual pack were supplied by the caller, so they are not deactivated here.
    if (!slot->is_virtual) {
        for (uint32_t i = 0; i < r->high_water; i++) {
            ov_asset_record_t* a = &r->assets[i];
            // Aliases share their owner's handle, so only owner records are taken; otherwise one
            // handle would be deactivated several times.
            if (!a->name_hash || a->pack != s || a->owner != i || a->state != OV_RES_READY || !a->handle) continue;
            const ov_asset_handler_t* h = &r->handlers[a->type].handler;
            if (h->deactivate) h->deactivate(a->handle);
        }
    }
    if (slot->io_handle) {
        if (slot->source == OV_PACK_SOURCE_URL) ov_http_free(slot->io_handle);
        if (slot->source == OV_PACK_SOURCE_FILE) ov_file_free(slot->io_handle);
        slot->io_handle = 0;
    }
    // Objects of keep-bytes types may refer to the blob, so they are unbound before it is freed.
    // This also has to precede the record loop, which clears the provider tested here. Objects of
    // other types stay until the next resolution rebinds or unbinds them.
    for (uint32_t id2 = 1; id2 <= r->request_count; id2++) {
        ov_res_request_t* q = &r->requests[id2];
        if (q->provider >= OV_RES_MAX_ASSETS) continue;
        const ov_asset_record_t* a = &r->assets[q->provider];
        const ov_asset_handler_t* h = &r->handlers[q->type].handler;
        if (!a->name_hash || a->pack != s || !(h->mode & OV_HANDLER_KEEP_BYTES)) continue;
        if (q->object && h->unbind) h->unbind(q->object);
        q->object = nullptr;
        q->bound = OV_RES_NO_RECORD;
    }
    for (uint32_t i = 0; i < r->high_water; i++) {
        if (!r->assets[i].name_hash || r->assets[i].pack != s) continue;
        res_forget_record((uint16_t)i);
        res_free_record((uint16_t)i);
    }
    // parse_pack took ownership of the bytes, whoever handed them over.
    free(slot->blob);
    free(slot->metadata);
    memset(slot, 0, sizeof *slot);
    // Requests still carry their old handle and state; the next resolution replaces them.
    r->binding_dirty = 1;
}

uint8_t ov_res_pack_state(uint32_t id) {
    if (!g_ov_res.initialised) return 0;
    uint16_t s = ov_res_slot_of(id);
    return s == 0xFFFF ? 0 : g_ov_res.packs[s].state;
}

// Registering a name again in the same pack swaps the handle in place and keeps the record's index
// and type. Requests then see a changed handle from the same provider.
int32_t ov_res_register(uint32_t pack_id, uint64_t name_hash, uint8_t type, uint32_t handle) {
    ov_res_state_t* r = &g_ov_res;
    if (!r->initialised) return 2;
    OV_CHECK(name_hash != 0, "ov_res_register: zero name hash");
    OV_CHECK(type < OV_ASSET_TYPE_SLOTS, "ov_res_register: type %u out of range", type);
    OV_CHECK(!(r->handlers[type].handler.mode & OV_HANDLER_KEEP_BYTES),
             "ov_res_register: type %u keeps pack bytes and cannot live in a virtual pack", type);
    uint16_t s = ov_res_slot_of(pack_id);
    if (s == 0xFFFF) {
        ov_log_printf(OV_LOG_ERROR, k_channel, "register pack not found");
        return 2;
    }
    if (!r->packs[s].is_virtual) {
        ov_log_printf(OV_LOG_ERROR, k_channel, "register on non-virtual pack");
        return 2;
    }
    for (uint32_t i = 0; i < r->high_water; i++) {
        ov_asset_record_t* a = &r->assets[i];
        if (a->name_hash == name_hash && a->pack == s) {
            a->handle = handle;
            a->state = OV_RES_READY;
            r->binding_dirty = 1;
            return 0;
        }
    }
    OV_CHECK(r->free_count > 0, "ov_res_register: no free asset record (%d in use)", OV_RES_MAX_ASSETS);
    uint16_t rec = r->free_stack[--r->free_count];
    // high_water is one past the highest index handed out: taking record 0 makes it 1.
    if ((uint32_t)rec + 1 > r->high_water) r->high_water = (uint32_t)rec + 1;
    ov_asset_record_t* a = &r->assets[rec];
    *a = {};
    a->name_hash = name_hash;
    a->handle = handle;
    // Each registered record is its own owner, so code that reads state or handle through the
    // owner works for virtual packs too.
    a->owner = rec;
    a->pack = s;
    a->type = type;
    a->state = OV_RES_READY;
    a->metadata_offset = OV_RES_NO_METADATA;
    r->binding_dirty = 1;
    return 0;
}

// Removes the record without calling deactivate, since the caller supplied the handle. An unknown
// pack or name is ignored, but a non-virtual pack traps.
void ov_res_unregister(uint32_t pack_id, uint64_t name_hash) {
    ov_res_state_t* r = &g_ov_res;
    if (!r->initialised) return;
    OV_CHECK(name_hash != 0, "ov_res_unregister: zero name hash");
    uint16_t s = ov_res_slot_of(pack_id);
    if (s == 0xFFFF) return;
    OV_CHECK(r->packs[s].is_virtual, "ov_res_unregister: pack 0x%08X is not virtual", pack_id);
    for (uint32_t i = 0; i < r->high_water; i++) {
        if (r->assets[i].name_hash == name_hash && r->assets[i].pack == s) {
            res_forget_record((uint16_t)i);
            res_free_record((uint16_t)i);
            r->binding_dirty = 1;
            return;
        }
    }
}

// Sends activated assets of one type back to pending while their packs stay mounted, so that they
// can be activated again.
void ov_res_evict_type(uint8_t type) {
    ov_res_state_t* r = &g_ov_res;
    if (!r->initialised) return;
    OV_CHECK(type != OV_ASSET_BLOB, "ov_res_evict_type: blobs are never activated");
    OV_CHECK(type < OV_ASSET_TYPE_SLOTS, "ov_res_evict_type: type %u out of range", type);
    const ov_asset_handler_t* h = &r->handlers[type].handler;
    for (uint32_t i = 0; i < r->high_water; i++) {
        ov_asset_record_t* a = &r->assets[i];
        // Aliases are skipped because their state and handle are read through the owner reset
        // here.
        if (!a->name_hash || a->type != type || a->owner != i) continue;
        ov_pack_slot_t* slot = &r->packs[a->pack];
        if (!slot->in_use || slot->is_virtual) continue;
        if (a->state == OV_RES_READY && a->handle && h->deactivate) h->deactivate(a->handle);
        // Rewinds the pack's activation to the start, since the reset record may lie before the
        // current cursor.
        slot->activation_cursor = 0;
        a->state = OV_RES_PENDING;
        a->handle = 0;
    }
    for (uint16_t s = 0; s < OV_RES_MAX_PACKS; s++) {
        ov_pack_slot_t* slot = &r->packs[s];
        // Pending records need their bytes again, so parsed packs that have released them are
        // reloaded, whichever types they hold. Only file and URL packs have a source to read from
        // a second time.
        if (!slot->in_use || slot->is_virtual || slot->blob || slot->state != OV_PACK_PARSED) continue;
        if (slot->source != OV_PACK_SOURCE_FILE && slot->source != OV_PACK_SOURCE_URL) continue;
        ov_res_schedule_reload(slot);
    }
    r->binding_dirty = 1;
}

// out must have room for two values: blob bytes held in memory, then metadata bytes. A slot keeps
// its size after its blob is released, hence the blob test.
void ov_res_memory_stats(uint64_t* out) {
    if (!out) return;
    out[0] = 0;
    out[1] = 0;
    for (uint16_t s = 0; s < OV_RES_MAX_PACKS; s++) {
        const ov_pack_slot_t* slot = &g_ov_res.packs[s];
        if (!slot->in_use) continue;
        if (slot->blob) out[0] += slot->size;
        out[1] += slot->metadata_size;
    }
}

uint16_t ov_res_pack_count(void) {
    uint16_t n = 0;
    for (uint16_t s = 0; s < OV_RES_MAX_PACKS; s++) n += g_ov_res.packs[s].in_use;
    return n;
}

// The ordinal counts mounted packs, not slots: with slots 0 and 2 in use, ordinal 1 is slot 2.
// Ordinals can shift on mount and unmount, so do not store them. Past the end it returns 0 and
// leaves out untouched.
uint8_t ov_res_pack_info(uint16_t ordinal, ov_res_pack_info_t* out) {
    if (!out) return 0;
    uint16_t n = 0;
    for (uint16_t s = 0; s < OV_RES_MAX_PACKS; s++) {
        const ov_pack_slot_t* slot = &g_ov_res.packs[s];
        if (!slot->in_use) continue;
        if (n++ != ordinal) continue;
        uint16_t assets = 0;
        for (uint32_t i = 0; i < g_ov_res.high_water; i++) {
            if (g_ov_res.assets[i].name_hash && g_ov_res.assets[i].pack == s) assets++;
        }
        *out = {slot->id, s, assets, slot->priority, slot->state, 1};
        return 1;
    }
    return 0;
}

uint16_t ov_res_asset_count(void) {
    uint16_t n = 0;
    for (uint32_t i = 0; i < g_ov_res.high_water; i++) n += g_ov_res.assets[i].name_hash != 0;
    return n;
}

uint8_t ov_res_asset_info(uint16_t ordinal, ov_res_asset_info_t* out) {
    ov_res_state_t* r = &g_ov_res;
    if (!out) return 0;
    uint16_t n = 0;
    for (uint32_t i = 0; i < r->high_water; i++) {
        const ov_asset_record_t* a = &r->assets[i];
        // The short-circuit keeps n from advancing on free records, so the ordinal counts live
        // ones, aliases included.
        if (!a->name_hash || n++ != ordinal) continue;
        uint32_t pins = 0;
        uint32_t id = ov_res_index_lookup(a->name_hash);
        // Pins are counted per pack, so the pack's total is shown, and only on a record that
        // currently provides bytes to a request.
        if (id && r->requests[id].provider == i && (r->handlers[a->type].handler.mode & OV_HANDLER_KEEP_BYTES)) {
            pins = r->packs[a->pack].pins;
        }
        *out = {a->name_hash, pins, a->pack, a->type, r->assets[a->owner].state};
        return 1;
    }
    return 0;
}

// An unknown id reports 0 for both values, and either pointer may be null.
void ov_res_pack_progress(uint32_t id, uint32_t* received, uint32_t* total) {
    uint16_t s = g_ov_res.initialised ? ov_res_slot_of(id) : 0xFFFF;
    if (received) *received = s == 0xFFFF ? 0 : g_ov_res.packs[s].received;
    if (total) *total = s == 0xFFFF ? 0 : g_ov_res.packs[s].total;
}

// Points into the live table and also accepts free slots, so check in_use before reading; an
// unmount zeroes the slot behind the pointer.
const ov_pack_slot_t* ov_res_pack_slot(uint16_t slot) {
    return slot < OV_RES_MAX_PACKS ? &g_ov_res.packs[slot] : nullptr;
}

const ov_asset_record_t* ov_res_asset_record(uint16_t index) {
    return index < OV_RES_MAX_ASSETS ? &g_ov_res.assets[index] : nullptr;
}

uint32_t ov_res_free_record_count(void) { return g_ov_res.free_count; }
uint32_t ov_res_high_water(void) { return g_ov_res.high_water; }
