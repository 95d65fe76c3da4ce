/*
 * Gives out 16-bit ids for drawable meshes from two sources and keeps their bounding boxes. A slot
 * holds either a resource request, whose current handle is asked for at each query, or the handle
 * of a mesh activated here from bytes in memory. Boxes of requested meshes arrive separately
 * through the load callback, stored by request, and are copied into a slot when it is looked up
 * after the load.
 */
#include "game/render/meshtable.h"

#include <cstring>

#include "engine/core/hash.h"
#include "engine/core/trap.h"
#include "engine/gfx/gfx_assets.h"
#include "engine/resource/resource.h"

static struct {
    render_mesh_slot_t slots[RENDER_MESH_SLOTS];
    uint16_t count;  // slot 0 is never handed out, so this starts at 1
    render_mesh_bounds_t bounds[RENDER_MESH_BOUNDS_MAX];
    uint32_t bounds_count;
} s_meshes = {{}, 1, {}, 0};

// Ids run from 1 to 511: with count at 511 the check still passes and 511 is returned, and the
// next call stops the program.
static uint16_t append_slot(const char* op) {
    OV_CHECK(s_meshes.count < RENDER_MESH_SLOTS, "%s: mesh table full (%u slots)", op,
             (unsigned)RENDER_MESH_SLOTS);
    return s_meshes.count++;
}

// Both fields have to be zero: a pack slot has no mesh handle and a CPU-built one no request, so
// testing one alone would hand out a slot in use.
static bool slot_is_free(const render_mesh_slot_t& slot) { return slot.request == 0 && slot.mesh == 0; }

// CPU-built meshes come and go with every floor rebuild, so their ids reuse released slots.
static uint16_t take_free_slot(const char* op) {
    if (s_meshes.count < 2) return append_slot(op);
    // The lowest released id wins, so an id kept after its release may later name a different
    // mesh.
    for (uint16_t i = 1; i < s_meshes.count; ++i)
        if (slot_is_free(s_meshes.slots[i])) return i;
    return append_slot(op);
}

// Min at byte 28, max at byte 40 of the blob header; the bytes may be unaligned.
static void read_header_bounds(const uint8_t* bytes, float* min, float* max) {
    // Callers check the size first: the second copy ends at byte 40 + 12 = 52, which is
    // RENDER_MESH_HEADER_BYTES.
    memcpy(min, bytes + 28, 3 * sizeof(float));
    memcpy(max, bytes + 40, 3 * sizeof(float));
}

uint16_t render_register_mesh_asset(const char* path) {
    OV_CHECK(path != nullptr, "render_register_mesh_asset: null path");
    uint16_t id = append_slot("render_register_mesh_asset");
    render_mesh_slot_t& slot = s_meshes.slots[id];
    slot = {};
    slot.request = ov_res_request(ov_hash64(path), (uint8_t)RENDER_MESH_ASSET_TYPE);
    return id;
}

uint16_t render_register_mesh_blob(const void* blob, uint32_t size, uint8_t kind) {
    const uint8_t* bytes = static_cast<const uint8_t*>(blob);
    uint32_t mesh = bytes ? activate_mesh(bytes, size) : 0;
    if (mesh == 0) return 0;  // activate_mesh already logged why; no slot is taken
    uint16_t id = take_free_slot("render_register_mesh_blob");
    render_mesh_slot_t& slot = s_meshes.slots[id];
    slot = {};
    slot.mesh = mesh;
    slot.kind = kind;
    if (size >= RENDER_MESH_HEADER_BYTES) {
        read_header_bounds(bytes, slot.min, slot.max);
        slot.has_bounds = 1;
    }
    return id;
}

void render_release_mesh(uint16_t id) {
    if (id == 0) return;
    OV_CHECK(id < RENDER_MESH_SLOTS, "render_release_mesh: mesh id %u out of range", (unsigned)id);
    render_mesh_slot_t& slot = s_meshes.slots[id];
    // Deactivation comes before the clear, which wipes the only handle this table holds. Releasing
    // an already empty slot does nothing.
    if (slot.mesh != 0) deactivate_mesh(slot.mesh);
    slot = {};
}

void render_on_mesh_loaded(const uint8_t* data, uint32_t size, uint32_t request, uint32_t handle, void* object) {
    (void)handle;
    (void)object;
    if (data == nullptr || size < RENDER_MESH_HEADER_BYTES || memcmp(data, "MESH", 4) != 0) return;
    render_mesh_bounds_t* entry = nullptr;
    // A reload under the same request overwrites its entry, so the table keeps one entry per
    // request and does not grow.
    for (uint32_t i = 0; i < s_meshes.bounds_count; ++i)
        if (s_meshes.bounds[i].request == request) entry = &s_meshes.bounds[i];
    if (entry == nullptr) {
        // A full table leaves later meshes without bounds: never culled, never classified.
        if (s_meshes.bounds_count >= RENDER_MESH_BOUNDS_MAX) return;
        entry = &s_meshes.bounds[s_meshes.bounds_count++];
        entry->request = request;
    }
    read_header_bounds(data, entry->min, entry->max);
}

uint32_t render_mesh_handle(uint16_t id) {
    // Id 0 passes this check and reads slot 0, which is never filled, so the result is 0.
    OV_CHECK(id < RENDER_MESH_SLOTS, "render_mesh_handle: mesh id %u out of range", (unsigned)id);
    const render_mesh_slot_t& slot = s_meshes.slots[id];
    if (slot.request != 0) return ov_res_handle(slot.request);
    return slot.mesh;
}

const render_mesh_bounds_t* render_mesh_bounds_find(uint32_t request) {
    for (uint32_t i = 0; i < s_meshes.bounds_count; ++i)
        if (s_meshes.bounds[i].request == request) return &s_meshes.bounds[i];
    return nullptr;
}

const render_mesh_slot_t* render_mesh_slot(uint16_t id) {
    if (id == 0 || id >= RENDER_MESH_SLOTS) return nullptr;
    render_mesh_slot_t& slot = s_meshes.slots[id];
    if (!slot.has_bounds && slot.request != 0) {
        const render_mesh_bounds_t* found = render_mesh_bounds_find(slot.request);
        if (found) {
            memcpy(slot.min, found->min, sizeof slot.min);
            memcpy(slot.max, found->max, sizeof slot.max);
            slot.has_bounds = 1;
        }
    }
    return &slot;
}

uint16_t render_mesh_count(void) { return s_meshes.count; }

uint32_t render_mesh_bounds_count(void) { return s_meshes.bounds_count; }

void render_mesh_table_shutdown(void) {
    for (uint16_t i = 1; i < s_meshes.count; ++i)
        if (s_meshes.slots[i].mesh != 0) deactivate_mesh(s_meshes.slots[i].mesh);
    memset(s_meshes.slots, 0, sizeof s_meshes.slots);
    s_meshes.count = 1;
}
