/*
 * Keeps small per-id records for the UI in a fixed open-addressing table held by the context. Get
 * finds or creates a record; find, the tag test and remove search the same probe window of
 * state_probe slots, so a record never lies outside the window of its id. Id 0 marks a free slot.
 * Nothing here moves a record, so a payload pointer keeps its meaning until the id is removed or
 * the table cleared.
 */
#include <cstring>

#include "engine/core/trap.h"
#include "engine/ui/ui.h"

// Probe window: state_probe slots from id & (slots - 1), wrapping.
static ov_ui_state_slot_t* state_slot(ov_ui_context_t* ctx, uint32_t id, uint32_t k) {
    // The mask works as a modulo only when state_slots is a power of two. With 16 slots, id 30
    // probes 14, 15, 0 and so on.
    return &ctx->state[(id + k) & (ctx->state_slots - 1)];
}

void* ov_ui_state_get(ov_ui_context_t* ctx, uint32_t id, uint32_t size, uint32_t tag) {
    OV_CHECK(ctx, "ov_ui_state_get: null context");
    OV_CHECK(id != 0, "ov_ui_state_get: id 0");
    OV_CHECK(size <= 64, "ov_ui_state_get: size %u above 64", size);
    ov_ui_state_slot_t* free_slot = nullptr;
    for (uint32_t k = 0; k < ctx->state_probe; ++k) {
        ov_ui_state_slot_t* s = state_slot(ctx, id, k);
        if (s->id == (int32_t)id) {
            OV_CHECK(s->size == size && s->tag == tag,
                     "ov_ui_state_get: id 0x%08x holds size %u tag 0x%08x, asked size %u tag 0x%08x", id, s->size,
                     s->tag, size, tag);
            return s->payload;
        }
        // Remembers the first free slot but scans on, since the id may sit behind one freed later.
        // With 16 slots, ids 5 and 21 both start at slot 5; once 5 is removed, 21 still lives in
        // slot 6.
        if (s->id == 0 && !free_slot) free_slot = s;
    }
    OV_CHECK(free_slot, "ov_ui_state_get: no free slot for id 0x%08x within %u probes -- raise state_slots", id,
             ctx->state_probe);
    free_slot->id = (int32_t)id;
    free_slot->size = size;
    free_slot->tag = tag;
    memset(free_slot->payload, 0, sizeof(free_slot->payload));
    return free_slot->payload;
}

static ov_ui_state_slot_t* state_lookup(ov_ui_context_t* ctx, uint32_t id) {
    // Free slots hold id 0, so looking up 0 would match one of them.
    if (id == 0) return nullptr;
    for (uint32_t k = 0; k < ctx->state_probe; ++k) {
        ov_ui_state_slot_t* s = state_slot(ctx, id, k);
        if (s->id == (int32_t)id) return s;
    }
    return nullptr;
}

void* ov_ui_state_find(ov_ui_context_t* ctx, uint32_t id) {
    OV_CHECK(ctx, "ov_ui_state_find: null context");
    ov_ui_state_slot_t* s = state_lookup(ctx, id);
    return s ? s->payload : nullptr;
}

uint8_t ov_ui_state_tag_is(ov_ui_context_t* ctx, uint32_t id, uint32_t tag) {
    OV_CHECK(ctx, "ov_ui_state_tag_is: null context");
    ov_ui_state_slot_t* s = state_lookup(ctx, id);
    return s && s->tag == tag ? 1 : 0;
}

void ov_ui_state_remove(ov_ui_context_t* ctx, uint32_t id) {
    OV_CHECK(ctx, "ov_ui_state_remove: null context");
    ov_ui_state_slot_t* s = state_lookup(ctx, id);
    if (!s) return;
    // No tombstone is needed, because lookups do not stop at a free slot. The old payload stays
    // until get zeroes it for a new owner.
    s->id = 0;
    s->size = 0;
    s->tag = 0;
}

void ov_ui_state_clear(ov_ui_context_t* ctx) {
    OV_CHECK(ctx, "ov_ui_state_clear: null context");
    for (uint32_t i = 0; i < ctx->state_slots; ++i) {
        ctx->state[i].id = 0;
        ctx->state[i].size = 0;
        ctx->state[i].tag = 0;
    }
}

uint32_t ov_ui_state_count(const ov_ui_context_t* ctx) {
    OV_CHECK(ctx, "ov_ui_state_count: null context");
    uint32_t n = 0;
    for (uint32_t i = 0; i < ctx->state_slots; ++i) n += ctx->state[i].id != 0;
    return n;
}

uint32_t ov_ui_state_bytes(const ov_ui_context_t* ctx) {
    OV_CHECK(ctx, "ov_ui_state_bytes: null context");
    uint32_t n = 0;
    for (uint32_t i = 0; i < ctx->state_slots; ++i)
        if (ctx->state[i].id != 0) n += ctx->state[i].size;
    return n;
}

uint32_t ov_ui_state_capacity(const ov_ui_context_t* ctx) {
    OV_CHECK(ctx, "ov_ui_state_capacity: null context");
    return ctx->state_slots;
}
