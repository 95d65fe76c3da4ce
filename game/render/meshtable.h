#pragma once
// The renderer's mesh table: a 16-bit mesh id names a slot that refers either to a pack mesh
// (through a resource request, so it may load late, reload or return after a context loss) or
// to a mesh built on the CPU and activated from an in-memory "MESH" blob. Id 0 means no mesh.
// Pack meshes learn their bounds when the asset loads, through the loaded-mesh bounds table.
#include <cstdint>

enum : uint32_t {
    RENDER_MESH_SLOTS = 512,
    RENDER_MESH_BOUNDS_MAX = 512,
    RENDER_MESH_ASSET_TYPE = 1,
    // "MESH", then the header up to the end of the bounding box (min at 28, max at 40).
    RENDER_MESH_HEADER_BYTES = 52,
};

struct render_mesh_slot_t {
    uint32_t request;  // pack mesh; 0 for a CPU-built mesh
    uint32_t mesh;     // gfx mesh handle of a CPU-built mesh; 0 for a pack mesh
    uint8_t kind;      // surface kind of the draws; 0 for pack meshes
    uint8_t has_bounds;
    float min[3];
    float max[3];
};

struct render_mesh_bounds_t {
    uint32_t request;
    float min[3];
    float max[3];
};

// Appends a slot for the pack mesh named by path (never reuses a free slot). Beyond 512 slots
// the program stops.
uint16_t render_register_mesh_asset(const char* path);
// Activates an in-memory "MESH" blob into the first free slot; 0 when activation failed (the
// slot stays free). The caller keeps the blob bytes.
uint16_t render_register_mesh_blob(const void* blob, uint32_t size, uint8_t kind);
// Id 0 is ignored. Deactivates the slot's gfx mesh when it has one and clears the slot; a pack
// mesh's request is not released.
void render_release_mesh(uint16_t id);
// Notify callback of the mesh asset handler: records the loaded asset's bounds by request.
void render_on_mesh_loaded(const uint8_t* data, uint32_t size, uint32_t request, uint32_t handle, void* object);

// The gfx mesh handle to draw now (the request's current handle for pack meshes); 0 when the
// mesh is not drawable. Ids out of range stop the program.
uint32_t render_mesh_handle(uint16_t id);
// The slot behind an id (null for id 0 or out of range). For a pack mesh without bounds this
// looks its request up in the bounds table first, so the search stops once the asset loaded.
const render_mesh_slot_t* render_mesh_slot(uint16_t id);
// Used slots including slot 0 (starts at 1).
uint16_t render_mesh_count(void);
// Bounds table view, for tests and tools.
uint32_t render_mesh_bounds_count(void);
const render_mesh_bounds_t* render_mesh_bounds_find(uint32_t request);
// Deactivates every live gfx mesh, clears all slots and sets the count back to 1. The bounds
// table stays: it is keyed by request, and requests outlive the renderer's tables.
void render_mesh_table_shutdown(void);
