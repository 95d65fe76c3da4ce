// Asset-type handler registry, resource requests and the binding resolution.
#include <cstring>

#include "engine/core/trap.h"
#include "engine/resource/resource_state.h"

// Gives each asset name a request id and, when bindings are dirty, decides which mounted record
// serves each id. Requests and mounts only set binding_dirty; ov_res_resolve_bindings then runs
// passes that rank the live records, settle each request against its type's handler and call the
// notify callbacks last. Handlers say whether a type needs pack bytes kept or an object per
// request, and they must be registered before the first mount. The getters read the request rows
// that the passes fill in, all within the shared g_ov_res.
enum { OV_RES_MAX_PASSES = 4 };

// Linear probing from the low bits of the hash, wrapping past the last slot; the mask needs
// OV_RES_INDEX_SLOTS to be a power of two. Slots hold request ids, so 0 means both an empty slot
// and "not found".
uint32_t ov_res_index_lookup(uint64_t name_hash) {
    const ov_res_state_t* r = &g_ov_res;
    uint32_t at = (uint32_t)(name_hash & (OV_RES_INDEX_SLOTS - 1));
    // The index is at most half full, so an empty slot always ends the probe.
    for (;;) {
        uint32_t id = r->index[at];
        if (id == 0) return 0;
        if (r->requests[id].name_hash == name_hash) return id;
        at = (at + 1) & (OV_RES_INDEX_SLOTS - 1);
    }
}

void ov_res_register_handler(uint8_t type, const ov_asset_handler_t* handler) {
    ov_res_state_t* r = &g_ov_res;
    OV_CHECK(r->initialised, "ov_res_register_handler: resource system not initialised");
    OV_CHECK(!r->ever_mounted, "ov_res_register_handler: type %u registered after a pack was mounted", type);
    OV_CHECK(type < OV_ASSET_TYPE_SLOTS, "ov_res_register_handler: type %u out of range", type);
    OV_CHECK(handler, "ov_res_register_handler: null handler for type %u", type);
    // Only the two lowest bits may be set, which leaves four legal modes.
    OV_CHECK(handler->mode < 4, "ov_res_register_handler: mode %u for type %u", handler->mode, type);
    // Per-request objects need both callbacks. With keep-bytes alone unbind may be missing, and
    // the resolver then just drops the object pointer.
    if (!handler->bind) {
        OV_CHECK(!(handler->mode & OV_HANDLER_PER_REQUEST_OBJECT),
                 "ov_res_register_handler: type %u builds per-request objects without bind", type);
    } else if (!handler->unbind) {
        OV_CHECK(handler->mode == OV_HANDLER_KEEP_BYTES,
                 "ov_res_register_handler: type %u has bind without unbind in mode %u", type, handler->mode);
    }
    OV_CHECK(!r->handlers[type].registered, "ov_res_register_handler: type %u already has a handler", type);
    r->handlers[type].handler = *handler;
    r->handlers[type].registered = 1;
}

// Callers asking for the same name share one row and id; asking again under another type traps.
// Rows are not given back, so an id stays valid until shutdown clears the table.
static uint32_t res_request_create(uint64_t name_hash, uint8_t type) {
    ov_res_state_t* r = &g_ov_res;
    OV_CHECK(name_hash != 0, "ov_res_request: zero name hash");
    OV_CHECK(type < OV_ASSET_TYPE_SLOTS, "ov_res_request: type %u out of range", type);
    uint32_t id = ov_res_index_lookup(name_hash);
    if (id) {
        OV_CHECK(r->requests[id].type == type,
                 "ov_res_request: name 0x%016llX requested as type %u and as type %u",
                 (unsigned long long)name_hash, r->requests[id].type, type);
        return id;
    }
    OV_CHECK(r->request_count < OV_RES_MAX_REQUESTS, "ov_res_request: request table full (%d)", OV_RES_MAX_REQUESTS);
    // request_count doubles as the highest id. Incrementing first makes the first id 1 and keeps 0
    // free to mean "no request".
    id = ++r->request_count;
    ov_res_request_t* q = &r->requests[id];
    *q = {};
    q->name_hash = name_hash;
    q->provider = OV_RES_NO_RECORD;
    q->bound = OV_RES_NO_RECORD;
    q->type = type;
    q->state = OV_RES_PENDING;
    // Must start and step exactly as the lookup does, or the entry would not be found again. With
    // 8 slots, a hash whose low bits are 7 would go to slot 0 if slot 7 were taken.
    uint32_t at = (uint32_t)(name_hash & (OV_RES_INDEX_SLOTS - 1));
    while (r->index[at]) at = (at + 1) & (OV_RES_INDEX_SLOTS - 1);
    r->index[at] = id;
    // Even if the asset is already mounted, the new row has no provider until a pass scans the
    // records.
    r->binding_dirty = 1;
    return id;
}

uint32_t ov_res_request(uint64_t name_hash, uint8_t type) {
    if (!g_ov_res.initialised) return 0;
    return res_request_create(name_hash, type);
}

uint32_t ov_res_find(uint64_t name_hash) { return g_ov_res.initialised ? ov_res_index_lookup(name_hash) : 0; }

// Shared bounds check of the getters: id 0 and ids never handed out give null, which each getter
// turns into its neutral result.
static const ov_res_request_t* res_valid(uint32_t id) {
    return id >= 1 && id <= g_ov_res.request_count ? &g_ov_res.requests[id] : nullptr;
}

// A texture that is not ready may return the fallback's handle here, so a nonzero handle does not
// prove the asset itself is loaded.
uint32_t ov_res_handle(uint32_t id) {
    const ov_res_request_t* q = res_valid(id);
    return q ? q->handle : 0;
}

// Values come from one counter shared by all requests, so compare for inequality and do not expect
// steps of one. Losing the provider leaves the revision as it was.
uint32_t ov_res_revision(uint32_t id) {
    const ov_res_request_t* q = res_valid(id);
    return q ? q->revision : 0;
}

void* ov_res_object(uint32_t id) {
    const ov_res_request_t* q = res_valid(id);
    return q ? q->object : nullptr;
}

uint8_t ov_res_is_ready(uint32_t id) {
    const ov_res_request_t* q = res_valid(id);
    return q && q->state == OV_RES_READY;
}

uint8_t ov_res_state(uint32_t id) {
    const ov_res_request_t* q = res_valid(id);
    return q ? q->state : (uint8_t)OV_RES_FAILED;
}

uint8_t ov_res_type(uint32_t id) {
    const ov_res_request_t* q = res_valid(id);
    return q ? q->type : 0;
}

uint32_t ov_res_change_counter(void) { return g_ov_res.change_counter; }

// The result points into the pack's own blob and dies with it, for example on unmount, so fetch it
// again instead of storing it. Size is zeroed first, so every null return leaves 0 there.
const uint8_t* ov_res_blob_data(uint32_t id, uint32_t* size) {
    const ov_res_state_t* r = &g_ov_res;
    if (size) *size = 0;
    const ov_res_request_t* q = res_valid(id);
    if (!q || q->type != OV_ASSET_BLOB || q->state != OV_RES_READY || q->provider >= OV_RES_MAX_ASSETS) return nullptr;
    const ov_asset_record_t* a = &r->assets[q->provider];
    // An alias has its own data range, but its state is kept on the owner record.
    if (!a->name_hash || r->assets[a->owner].state != OV_RES_READY) return nullptr;
    const ov_pack_slot_t* slot = &r->packs[a->pack];
    // A blob of 108 bytes yields 100 bytes starting 8 past data_offset; one of 8 bytes or fewer
    // has no payload and yields null.
    if (!slot->in_use || !slot->blob || a->data_size <= OV_BLOB_HEADER_SIZE) return nullptr;
    if (size) *size = a->data_size - OV_BLOB_HEADER_SIZE;
    return slot->blob + a->data_offset + OV_BLOB_HEADER_SIZE;
}

// A zero hash turns the fallback off.
void ov_res_set_fallback_texture(uint64_t name_hash) {
    ov_res_state_t* r = &g_ov_res;
    if (!r->initialised) return;
    r->fallback_hash = name_hash;
    // A name already requested keeps its request, whatever its type.
    if (name_hash && !ov_res_index_lookup(name_hash)) res_request_create(name_hash, OV_ASSET_TEXTURE);
    r->binding_dirty = 1;
}

// Highest priority wins; ties go to the later mount, then to the later record.
static bool res_better(int16_t p, uint32_t q, int16_t best_p, uint32_t best_q) {
    // Records are scanned in ascending order, so the >= lets a later record of the same pack
    // replace an earlier one. At equal priority, sequence 3 beats 2.
    return p > best_p || (p == best_p && q >= best_q);
}

static bool res_pack_has_bytes(const ov_pack_slot_t* slot) { return slot->blob != nullptr; }

// Keeps two rankings per request: "best" is the top ready record, "usable" the top one that can
// serve right now, given which bytes are in memory. They differ when the top pack has released its
// blob, and that gap is what triggers a reload.
static void res_collect_candidates(void) {
    ov_res_state_t* r = &g_ov_res;
    for (uint32_t i = 0; i < r->high_water; i++) {
        const ov_asset_record_t* a = &r->assets[i];
        if (!a->name_hash) continue;
        const ov_pack_slot_t* slot = &r->packs[a->pack];
        if (!slot->in_use) continue;
        uint32_t id = ov_res_index_lookup(a->name_hash);
        if (!id) continue;
        const ov_res_request_t* q = &r->requests[id];
        if (q->type != a->type) continue;
        ov_res_scratch_t* sc = &r->scratch[id];
        const ov_asset_record_t* owner = &r->assets[a->owner];
        // Collects the largest state value among the candidates, reported when no record turns out
        // usable.
        if (owner->state > sc->best_state) sc->best_state = owner->state;
        if (owner->state != OV_RES_READY) continue;
        // Blobs are identified by record index instead of an activation handle, so a change of
        // provider also shows as a change of handle.
        uint32_t candidate = a->type == OV_ASSET_BLOB ? i : owner->handle;
        int16_t p = slot->priority;
        uint32_t seq = slot->mount_seq;
        if (res_better(p, seq, sc->best_priority, sc->best_seq)) {
            sc->best_priority = p;
            sc->best_seq = seq;
            sc->best_record = (uint16_t)i;
        }
        uint8_t mode = r->handlers[a->type].handler.mode;
        bool usable = true;
        if (mode & OV_HANDLER_KEEP_BYTES) usable = res_pack_has_bytes(slot);
        if (usable && (mode & OV_HANDLER_PER_REQUEST_OBJECT)) {
            // An object already built from this record no longer needs the bytes, so it stays
            // usable after the blob is released.
            usable = (q->object && q->bound == i) || slot->is_virtual || res_pack_has_bytes(slot);
        }
        if (usable && res_better(p, seq, sc->usable_priority, sc->usable_seq)) {
            sc->usable_priority = p;
            sc->usable_seq = seq;
            sc->usable_record = (uint16_t)i;
            sc->candidate_handle = candidate;
        }
    }
}

// Virtual packs and released blobs give null and 0, so bind and notify must accept missing data.
static void res_provider_bytes(uint16_t rec, const uint8_t** data, uint32_t* size) {
    const ov_asset_record_t* a = &g_ov_res.assets[rec];
    const ov_pack_slot_t* slot = &g_ov_res.packs[a->pack];
    if (slot->blob) {
        *data = slot->blob + a->data_offset;
        *size = a->data_size;
    } else {
        *data = nullptr;
        *size = 0;
    }
}

static void res_resolve_request(uint32_t id) {
    ov_res_state_t* r = &g_ov_res;
    ov_res_request_t* q = &r->requests[id];
    ov_res_scratch_t* sc = &r->scratch[id];
    const ov_asset_handler_t* h = &r->handlers[q->type].handler;
    OV_CHECK(!(h->mode & OV_HANDLER_PER_REQUEST_OBJECT) || (h->bind && h->unbind),
             "ov_res_update: type %u builds per-request objects without bind and unbind", q->type);
    uint16_t u = sc->usable_record;
    bool has_usable = u != OV_RES_NO_RECORD;
    bool changed = false, rebind = false;
    if (has_usable) {
        // Comparing the provider alone would miss an asset that was evicted and activated again:
        // same record, new handle.
        changed = u != q->provider || sc->candidate_handle != q->handle;
        rebind = (h->mode & OV_HANDLER_PER_REQUEST_OBJECT) && (!q->object || q->bound != u);
        // Counts one pin per request that reads this pack's bytes.
        if (h->mode & OV_HANDLER_KEEP_BYTES) r->packs[r->assets[u].pack].pins++;
    }
    bool waiting = false;
    if (h->mode & (OV_HANDLER_PER_REQUEST_OBJECT | OV_HANDLER_KEEP_BYTES)) {
        uint16_t b = sc->best_record;
        // An object already bound to the best record has what it needs, so its pack is not
        // reloaded for it.
        if (b != OV_RES_NO_RECORD && b != q->bound) {
            ov_pack_slot_t* slot = &r->packs[r->assets[b].pack];
            if (!slot->is_virtual && !slot->blob) {
                waiting = true;
                bool has_source = slot->source == OV_PACK_SOURCE_FILE || slot->source == OV_PACK_SOURCE_URL;
                // Scheduling leaves OV_PACK_PARSED, so further requests on the same pack do not
                // restart the reload.
                if (slot->in_use && has_source && slot->state == OV_PACK_PARSED) ov_res_schedule_reload(slot);
            }
        }
    }
    uint8_t state;
    if (has_usable) {
        state = OV_RES_READY;
        if (changed || rebind) {
            q->revision = ++r->revision;
            if (h->bind) {
                const uint8_t* data;
                uint32_t size;
                res_provider_bytes(u, &data, &size);
                // On a rebind the old object is still in q->object and unbind has not run, so bind
                // must reuse or replace it.
                h->bind(data, size, sc->candidate_handle, &q->object);
                OV_CHECK(!(h->mode & OV_HANDLER_PER_REQUEST_OBJECT) || q->object,
                         "ov_res_update: bind of type %u left request %u without an object", q->type, id);
                q->bound = u;
            }
            sc->notify = 1;
        }
    } else {
        if (q->object) {
            if (h->unbind) h->unbind(q->object);
            q->object = nullptr;
            q->bound = OV_RES_NO_RECORD;
        }
        // Here best_state already counts the ready record whose bytes are gone; reporting it would
        // call the request ready with no provider.
        state = (waiting && sc->candidate_handle == 0) ? (uint8_t)OV_RES_LOADING : sc->best_state;
    }
    uint16_t provider = has_usable ? u : (uint16_t)OV_RES_NO_RECORD;
    // Must be computed before q->provider and q->state are overwritten below.
    bool moved = provider != q->provider || sc->candidate_handle != q->handle;
    bool state_changed = state != q->state;
    q->provider = provider;
    q->state = state;
    if (moved) {
        q->handle = sc->candidate_handle;
        ov_res_bump_change_counter();
    } else if (state_changed || rebind) {
        ov_res_bump_change_counter();
    }
}

static void res_resolve_pass(void) {
    ov_res_state_t* r = &g_ov_res;
    // Cleared before the work, so a callback that requests or mounts something sets it again and
    // forces another pass.
    r->binding_dirty = 0;
    for (uint32_t id = 0; id <= r->request_count; id++) {
        ov_res_scratch_t* sc = &r->scratch[id];
        *sc = {};
        // Even a pack at priority -32768 wins against these start values, because the sequence
        // tie-break accepts any value from 0 up.
        sc->best_priority = -32768;
        sc->usable_priority = -32768;
        sc->best_record = OV_RES_NO_RECORD;
        sc->usable_record = OV_RES_NO_RECORD;
    }
    // Pins are recounted from zero in each pass, so no code has to release them one by one.
    for (uint16_t s = 0; s < OV_RES_MAX_PACKS; s++) r->packs[s].pins = 0;
    res_collect_candidates();
    if (r->fallback_hash) {
        uint32_t fb = ov_res_index_lookup(r->fallback_hash);
        // Only a texture can stand in for a texture.
        uint32_t handle = fb && r->requests[fb].type == OV_ASSET_TEXTURE ? r->scratch[fb].candidate_handle : 0;
        // Only the handle is substituted. A request with no usable record still has no provider
        // and does not report ready.
        if (handle) {
            for (uint32_t id = 1; id <= r->request_count; id++) {
                if (r->requests[id].type == OV_ASSET_TEXTURE && r->scratch[id].best_state != OV_RES_READY) {
                    r->scratch[id].candidate_handle = handle;
                }
            }
        }
    }
    // New requests made by callbacks join the next pass; their scratch was not reset for this one.
    uint32_t count = r->request_count;
    for (uint32_t id = 1; id <= count; id++) res_resolve_request(id);
    // Runs after every request is settled, so a notify callback that looks up other requests sees
    // this pass's results.
    for (uint32_t id = 1; id <= count; id++) {
        ov_res_request_t* q = &r->requests[id];
        const ov_asset_handler_t* h = &r->handlers[q->type].handler;
        if (!r->scratch[id].notify || q->provider >= OV_RES_MAX_ASSETS || !h->notify) continue;
        const uint8_t* data;
        uint32_t size;
        res_provider_bytes(q->provider, &data, &size);
        h->notify(data, size, id, q->handle, q->object);
    }
}

// Callbacks may dirty the bindings again, but a chain that is still dirty after the fourth pass
// traps instead of looping forever.
void ov_res_resolve_bindings(void) {
    for (int pass = 0; pass < OV_RES_MAX_PASSES; pass++) {
        res_resolve_pass();
        if (!g_ov_res.binding_dirty) return;
    }
    ov_trap("ov_res_update: bindings did not settle within %d passes", OV_RES_MAX_PASSES);
}
