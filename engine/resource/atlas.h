#pragma once
// Atlases: named regions of up to 8 page textures, each region a small triangle mesh cut out of
// one page. One ov_atlas_t per atlas request, built and merged by the resource system's bind;
// consumers keep the request id and a region index (or an ov_atlas_ref_t) and query by id.
#include <cstdint>

enum {
    OV_ATLAS_MAGIC = 0x534C5441,  // "ATLS"
    OV_ATLAS_VERSION = 8,
    OV_ATLAS_HEADER_SIZE = 32,
    OV_ATLAS_REGION_SIZE = 48,
    OV_ATLAS_MAX_PAGES = 8,
    OV_ATLAS_MIN_INDEX_SLOTS = 16,
};

struct ov_atlas_region_t {
    uint64_t name_hash;
    uint32_t first_vertex;
    uint32_t first_index;
    float layout_size[2];
    uint16_t pixel_width;
    uint16_t pixel_height;
    uint16_t aux_a;
    uint16_t aux_b;
    uint8_t vertex_count;  // 0: the region draws nothing (a region removed by a merge, for one)
    uint8_t index_count;
    uint8_t page;
    uint8_t aux_flag;
    uint8_t aux_byte;
    uint8_t zero;
    uint16_t insets[4];  // left, right, then the two vertical ones
};

struct ov_atlas_index_slot_t {
    uint64_t name_hash;
    uint32_t index_plus_one;  // 0 = empty slot
    uint32_t unused;
};
static_assert(sizeof(ov_atlas_index_slot_t) == 16, "index slot layout");

struct ov_atlas_t {
    ov_atlas_region_t* regions;
    uint32_t region_count;  // including regions emptied by a merge
    uint32_t region_capacity;
    uint32_t generation;  // 1 when built, advanced (skipping 0) by every merge
    uint8_t* geometry;    // positions (2 floats per vertex), then uvs, then indices
    uint16_t* uvs;
    uint16_t* indices;
    uint32_t geometry_capacity;
    ov_atlas_index_slot_t* index_table;
    uint32_t index_size;  // power of two, at least 16, at least twice the region count
    uint64_t page_hashes[OV_ATLAS_MAX_PAGES];
    uint32_t page_textures[OV_ATLAS_MAX_PAGES];  // texture request ids, 0 until requested
    uint8_t page_count;
    float scale;
};

// What sprite drawing needs of one region.
struct ov_atlas_region_view_t {
    const ov_atlas_region_t* region;
    const float* positions;
    const uint16_t* uvs;
    const uint16_t* indices;
    uint32_t page_texture;
    float scale;
};

// A cached reference to a region by name: region is -1 until resolved. The UI layer has a copy of
// this record under the same guard, so either header may come first.
#ifndef OV_ATLAS_REF_DEFINED
#define OV_ATLAS_REF_DEFINED
struct ov_atlas_ref_t {
    uint64_t name_hash;
    uint32_t atlas;  // atlas resource request
    int32_t region;
};
#endif
static_assert(sizeof(ov_atlas_ref_t) == 16, "atlas reference layout");

// Registers the atlas handler (type 6) with the resource system; 0 ok. A second call stops the
// program. ov_atlas_shutdown lets a later resource system register it again.
int32_t ov_atlas_init(void);
void ov_atlas_shutdown(void);

// The handler's callbacks. Activation validates the bytes and answers 0 for a malformed atlas.
uint32_t ov_atlas_activate(const uint8_t* data, uint32_t size);
void ov_atlas_bind(const uint8_t* data, uint32_t size, uint32_t handle, void** object);
void ov_atlas_unbind(void* object);
void ov_atlas_notify(const uint8_t* data, uint32_t size, uint32_t request, uint32_t handle, void* object);
// 1 when the bytes are a well-formed atlas; otherwise 0 and, when reason is given, why.
uint8_t ov_atlas_check(const uint8_t* data, uint32_t size, const char** reason);

// Queries by atlas request id; each stops the program unless the request holds an atlas object
// and the index arguments are in range.
uint32_t ov_atlas_generation(uint32_t atlas);
uint32_t ov_atlas_region_count(uint32_t atlas);
uint8_t ov_atlas_page_count(uint32_t atlas);
int32_t ov_atlas_find_region(uint32_t atlas, uint64_t name_hash);  // -1 when absent
const ov_atlas_region_t* ov_atlas_region(uint32_t atlas, uint32_t index);
uint32_t ov_atlas_page_texture(uint32_t atlas, uint8_t page);
float ov_atlas_scale(uint32_t atlas);
float ov_atlas_inv_scale(uint32_t atlas);
const float* ov_atlas_region_positions(uint32_t atlas, uint32_t index);
const uint16_t* ov_atlas_region_uvs(uint32_t atlas, uint32_t index);
const uint16_t* ov_atlas_region_indices(uint32_t atlas, uint32_t index);
void ov_atlas_region_info(uint32_t atlas, uint32_t index, ov_atlas_region_view_t* out);

// Resolves ref->region in place once its atlas is ready; 1 when the region index is valid. A name
// the ready atlas lacks is logged once per distinct name and atlas, and the reference stays -1.
uint8_t ov_atlas_resolve_ref(ov_atlas_ref_t* ref);

// Texture coordinates are unsigned normalised: 0 is one page edge, 65535 the other.
static inline float ov_atlas_uv_to_float(uint16_t v) { return (float)v / 65535.0f; }
