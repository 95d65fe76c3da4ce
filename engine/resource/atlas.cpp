// Atlas assets: validation at activation, the per-request object built and merged by bind, page
// texture requests, queries and region references.
#include "engine/resource/atlas.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "engine/resource/resource.h"

// Checks atlas bytes, copies them into an object the program owns and answers queries about its
// regions and pages. ov_atlas_init registers the handlers: activate refuses malformed bytes, bind
// builds the object or merges new bytes into it, notify requests the page textures and unbind
// frees the memory. Notify relies on the page hashes bind has stored. A merge keeps region indices
// stable, but it may move or overwrite the tables, so pointers handed out by the queries last only
// until the next bind.
static struct {
    uint8_t initialised;
} s_atlas;

static const char k_channel[] = "atlas";

// Copying through memcpy lets the readers take unaligned addresses. Values are read in the
// machine's own byte order.
static uint16_t rd16(const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
static uint32_t rd32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
static uint64_t rd64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}
static float rdf(const uint8_t* p) {
    float v;
    memcpy(&v, p, 4);
    return v;
}

// ---- validation ----

// Header fields, widened so that every sum below is exact.
struct atlas_header_t {
    uint64_t region_count;
    uint64_t page_count;
    uint64_t vertex_offset;
    uint64_t vertex_count;
    uint64_t index_offset;
    uint64_t index_count;
    float scale;
};

// Reads the fixed header without a size test, so the caller must have made sure that
// OV_ATLAS_HEADER_SIZE bytes exist.
static void atlas_read_header(const uint8_t* d, atlas_header_t* h) {
    h->region_count = rd16(d + 6);
    h->page_count = rd16(d + 8);
    h->vertex_offset = rd32(d + 12);
    h->vertex_count = rd32(d + 16);
    h->index_offset = rd32(d + 20);
    h->index_count = rd32(d + 24);
    h->scale = rdf(d + 28);
}

// The first failure wins and stops the later stages, which depend on the bounds proved before
// them. On success the reason is set to null. atlas_bind and its readers do no bounds checks of
// their own and rest on this function.
uint8_t ov_atlas_check(const uint8_t* data, uint32_t size, const char** reason) {
    const char* why = nullptr;
    atlas_header_t h = {};
    if (!data || size < OV_ATLAS_HEADER_SIZE) {
        why = "shorter than its header";
    } else if (rd32(data) != OV_ATLAS_MAGIC || rd16(data + 4) != OV_ATLAS_VERSION) {
        why = "not an ATLS version 8 asset";
    } else {
        atlas_read_header(data, &h);
        if (h.page_count > OV_ATLAS_MAX_PAGES) {
            why = "more than 8 pages";
        } else if (h.vertex_offset != OV_ATLAS_HEADER_SIZE + 8 * h.page_count + OV_ATLAS_REGION_SIZE * h.region_count) {
            why = "vertex offset does not follow the region table";
        } else if (h.index_offset != h.vertex_offset + 12 * h.vertex_count) {
            // Each vertex takes 12 bytes: two position floats, then, in a separate run, two 16-bit
            // texture coordinates.
            why = "index offset does not follow the vertices";
        } else if (h.index_offset + 2 * h.index_count > size) {
            // The equalities above put the tables back to back, so this one bound covers the
            // pages, regions and vertices as well.
            why = "indices run past the end of the asset";
        } else if (!std::isfinite(h.scale) || h.scale <= 0.0f) {
            why = "scale is not a positive number";
        }
    }
    for (uint64_t p = 0; !why && p < h.page_count; p++) {
        // A page is requested by its hash, and 0 names nothing.
        if (rd64(data + OV_ATLAS_HEADER_SIZE + 8 * p) == 0) why = "page name hash is 0";
    }
    if (!why) {
        const uint8_t* pos = data + h.vertex_offset;
        // Two floats per vertex. The texture coordinates that follow are integers and need no such
        // test.
        for (uint64_t v = 0; v < 2 * h.vertex_count; v++) {
            if (!std::isfinite(rdf(pos + 4 * v))) {
                why = "vertex position is not finite";
                break;
            }
        }
    }
    for (uint64_t r = 0; !why && r < h.region_count; r++) {
        const uint8_t* g = data + OV_ATLAS_HEADER_SIZE + 8 * h.page_count + OV_ATLAS_REGION_SIZE * r;
        const uint8_t* indices = data + h.index_offset;
        // Held in 64 bits so that a first index near 2^32 plus its count cannot wrap round and
        // pass the range tests.
        uint64_t first_vertex = rd32(g + 24), first_index = rd32(g + 28);
        uint8_t vertex_count = g[32], page = g[33], index_count = g[35];
        if (rd64(g) == ~0ull) {
            why = "region name hash is all ones";
        } else if (page >= h.page_count) {
            why = "region page is beyond the page table";
        } else if (first_vertex + vertex_count > h.vertex_count) {
            why = "region vertices run past the vertex table";
        } else if (first_index + index_count > h.index_count) {
            why = "region indices run past the index table";
        } else if (!std::isfinite(rdf(g + 16)) || !std::isfinite(rdf(g + 20))) {
            why = "region layout size is not finite";
        } else {
            for (uint32_t k = 0; k < index_count; k++) {
                // Indices count from the region's own first vertex: a region with 4 vertices may
                // use 0 to 3, wherever it sits in the table.
                if (rd16(indices + 2 * (first_index + k)) >= vertex_count) {
                    why = "region index is beyond the region's vertices";
                    break;
                }
            }
        }
    }
    if (reason) *reason = why;
    return why == nullptr;
}

// Builds nothing; it only decides whether the bytes are acceptable and logs the reason when they
// are not.
uint32_t ov_atlas_activate(const uint8_t* data, uint32_t size) {
    const char* why = nullptr;
    if (ov_atlas_check(data, size, &why)) return 1;
    ov_log_printf(OV_LOG_ERROR, k_channel, "atlas activate: refused (%s)", why);
    return 0;
}

// ---- the object ----

static void* atlas_alloc(size_t bytes, const char* what) {
    // Zeroed memory is part of the contract: index slots start out empty, and a new atlas starts
    // with null tables and zero capacities.
    void* p = calloc(1, bytes);
    OV_CHECK(p, "ov_atlas_bind: out of memory for %s (%zu bytes)", what, bytes);
    return p;
}

// Copies field by field, so the in-memory struct is free to differ from the packed record in order
// and padding. The bytes must have passed ov_atlas_check.
static void atlas_read_region(const uint8_t* g, ov_atlas_region_t* out) {
    out->name_hash = rd64(g);
    out->pixel_width = rd16(g + 8);
    out->pixel_height = rd16(g + 10);
    out->aux_a = rd16(g + 12);
    out->aux_b = rd16(g + 14);
    out->layout_size[0] = rdf(g + 16);
    out->layout_size[1] = rdf(g + 20);
    out->first_vertex = rd32(g + 24);
    out->first_index = rd32(g + 28);
    out->vertex_count = g[32];
    out->page = g[33];
    out->aux_flag = g[34];
    out->index_count = g[35];
    out->aux_byte = g[36];
    out->zero = 0;
    // The four insets start at byte 38; byte 37 is not read.
    for (int i = 0; i < 4; i++) out->insets[i] = rd16(g + 38 + 2 * i);
}

// Linear probing from the hash's low bits, comparing full hashes. The table size must be a power
// of two for the mask to work: with 16 slots, hash 0x2F starts at slot 15 and the next probe wraps
// to 0. Slots are never emptied one by one, so the first empty slot proves the name absent.
static int32_t atlas_lookup(const ov_atlas_t* a, uint64_t name_hash) {
    uint32_t mask = a->index_size - 1;
    uint32_t at = (uint32_t)(name_hash & mask);
    for (uint32_t probe = 0; probe < a->index_size; probe++) {
        const ov_atlas_index_slot_t* s = &a->index_table[at];
        if (s->index_plus_one == 0) return -1;
        if (s->name_hash == name_hash) return (int32_t)(s->index_plus_one - 1);
        at = (at + 1) & mask;
    }
    return -1;
}

// Stores the index plus one, leaving 0 to mean empty. The table must have a free slot or the probe
// would not end; atlas_rebuild_index sees to that. If a name occurs twice, the one inserted first
// is found.
static void atlas_index_insert(ov_atlas_t* a, uint32_t region) {
    uint32_t mask = a->index_size - 1;
    uint64_t hash = a->regions[region].name_hash;
    uint32_t at = (uint32_t)(hash & mask);
    while (a->index_table[at].index_plus_one != 0) at = (at + 1) & mask;
    a->index_table[at].name_hash = hash;
    a->index_table[at].index_plus_one = region + 1;
}

// Keeps the table at most half full; a grown table is refilled from region 0.
static void atlas_rebuild_index(ov_atlas_t* a, uint32_t start) {
    // Computed in 64 bits so that doubling cannot wrap before the limit check. 100 regions need at
    // least 200 slots.
    uint64_t needed = OV_ATLAS_MIN_INDEX_SLOTS;
    while (needed < 2ull * a->region_count) needed *= 2;
    OV_CHECK(needed <= 0x80000000ull, "ov_atlas_bind: %u regions are too many for the index", a->region_count);
    // A new size changes the mask and with it the home slot of each hash, so old slots cannot be
    // carried over. Without growth only the regions from start onward are added.
    if (a->index_size < needed) {
        free(a->index_table);
        a->index_table = (ov_atlas_index_slot_t*)atlas_alloc((size_t)needed * sizeof(ov_atlas_index_slot_t), "index");
        a->index_size = (uint32_t)needed;
        start = 0;
    }
    for (uint32_t i = start; i < a->region_count; i++) atlas_index_insert(a, i);
}

// Room for one more region: grown until the capacity exceeds the count, whatever the new bytes hold.
static void atlas_reserve_one(ov_atlas_t* a, uint64_t at_least) {
    if (a->region_count < a->region_capacity) return;
    // Starting from at least 16 keeps the doubling from sticking at 0, and at_least, the new
    // blob's region count, spares repeated reallocations. Capacity 16, full, with a blob of 40
    // goes to 64 in one step.
    uint64_t cap = a->region_capacity ? a->region_capacity : 16;
    while (cap <= a->region_count || cap < at_least) cap *= 2;
    OV_CHECK(cap <= 0xFFFFFFFFull, "ov_atlas_bind: region table beyond 2^32 entries");
    ov_atlas_region_t* grown = (ov_atlas_region_t*)realloc(a->regions, (size_t)cap * sizeof(ov_atlas_region_t));
    OV_CHECK(grown, "ov_atlas_bind: out of memory for %llu regions", (unsigned long long)cap);
    a->regions = grown;
    a->region_capacity = (uint32_t)cap;
}

// Marks the old regions, overwrites or appends from the new bytes, then blanks those still marked.
// A region that survives keeps its index, which is what lets cached references live through a
// reload.
static void atlas_merge(ov_atlas_t* a, const uint8_t* regions, uint32_t count) {
    // The mark cannot clash with real data: first_vertex is at most the vertex count, and at 12
    // bytes per vertex that count stays far below 2^32 in an asset with a 32-bit size.
    for (uint32_t i = 0; i < a->region_count; i++) a->regions[i].first_vertex = 0xFFFFFFFFu;
    uint32_t old_count = a->region_count;
    for (uint32_t r = 0; r < count; r++) {
        ov_atlas_region_t region;
        atlas_read_region(regions + OV_ATLAS_REGION_SIZE * r, &region);
        // The index is extended only after the loops, so this finds regions that were there before
        // the merge.
        int32_t found = atlas_lookup(a, region.name_hash);
        if (found >= 0) {
            // Writing over the slot also clears its mark, because the checked record brings its
            // own first_vertex.
            a->regions[found] = region;
        } else {
            atlas_reserve_one(a, count);
            a->regions[a->region_count++] = region;
        }
    }
    // Appended regions were never marked, so only the old range is swept.
    for (uint32_t i = 0; i < old_count; i++) {
        ov_atlas_region_t* g = &a->regions[i];
        if (g->first_vertex != 0xFFFFFFFFu) continue;
        ov_log_printf(OV_LOG_WARN, k_channel, "atlas merge: region 0x%016llx removed (not in new blob)",
                      (unsigned long long)g->name_hash);
        // Index and hash stay, so references still resolve; they just draw nothing.
        g->first_vertex = 0;
        g->first_index = 0;
        g->vertex_count = 0;
        g->index_count = 0;
        g->page = 0;
    }
    // The generation skips 0 when it wraps: 0xFFFFFFFF is followed by 1.
    a->generation++;
    if (a->generation == 0) a->generation = 1;
    // Replaced and blanked regions keep their hash and index, so their slots remain right and only
    // appended ones need inserting.
    if (a->region_count > old_count) atlas_rebuild_index(a, old_count);
}

void ov_atlas_bind(const uint8_t* data, uint32_t size, uint32_t handle, void** object) {
    (void)handle;
    OV_CHECK(object, "ov_atlas_bind: null object slot");
    // Empty input is not an error and leaves an existing object as it was.
    if (!data || size == 0) return;
    const char* why = nullptr;
    if (!ov_atlas_check(data, size, &why)) {
        // Activation refuses such bytes; keep whatever object exists.
        ov_log_printf(OV_LOG_ERROR, k_channel, "atlas bind: refused (%s)", why);
        return;
    }
    atlas_header_t h;
    atlas_read_header(data, &h);
    ov_atlas_t* a = (ov_atlas_t*)*object;
    bool first = a == nullptr;
    if (first) a = (ov_atlas_t*)atlas_alloc(sizeof(ov_atlas_t), "the atlas");

    uint64_t geometry_size = 12 * h.vertex_count + 2 * h.index_count;  // fits: it lies inside the bytes
    // A large enough buffer is reused. Otherwise the old one is freed without copying, since the
    // geometry is replaced in full below. The 8-byte minimum keeps the pointer non-null for an
    // atlas without vertices.
    if (!a->geometry || a->geometry_capacity < geometry_size) {
        free(a->geometry);
        uint64_t cap = geometry_size < 8 ? 8 : geometry_size;
        a->geometry = (uint8_t*)atlas_alloc((size_t)cap, "geometry");
        a->geometry_capacity = (uint32_t)cap;
    }
    if (geometry_size) memcpy(a->geometry, data + h.vertex_offset, (size_t)geometry_size);
    // Positions take 8 bytes per vertex and texture coordinates 4: with 10 vertices the
    // coordinates start at byte 80 and the indices at 120. Both pointers must be set again on each
    // bind because the vertex count moves them.
    a->uvs = (uint16_t*)(a->geometry + 8 * h.vertex_count);
    a->indices = (uint16_t*)(a->geometry + 12 * h.vertex_count);
    a->scale = h.scale;

    const uint8_t* regions = data + OV_ATLAS_HEADER_SIZE + 8 * h.page_count;
    uint32_t count = (uint32_t)h.region_count;
    if (first) {
        // An empty atlas still gets 16 entries, so the allocation is never of zero bytes.
        a->region_capacity = count ? count : 16;
        a->regions = (ov_atlas_region_t*)atlas_alloc((size_t)a->region_capacity * sizeof(ov_atlas_region_t), "regions");
        for (uint32_t r = 0; r < count; r++) atlas_read_region(regions + OV_ATLAS_REGION_SIZE * r, &a->regions[r]);
        a->region_count = count;
        a->generation = 1;
        atlas_rebuild_index(a, 0);
        *object = a;
    } else {
        atlas_merge(a, regions, count);
    }

    // Page textures fall back to 0 on each bind and stay there until ov_atlas_notify requests them
    // from the hashes stored here.
    memset(a->page_hashes, 0, sizeof a->page_hashes);
    memset(a->page_textures, 0, sizeof a->page_textures);
    for (uint64_t p = 0; p < h.page_count; p++) a->page_hashes[p] = rd64(data + OV_ATLAS_HEADER_SIZE + 8 * p);
    a->page_count = (uint8_t)h.page_count;
}

// The uvs and indices pointers lead into the geometry block, so they are not freed separately.
void ov_atlas_unbind(void* object) {
    ov_atlas_t* a = (ov_atlas_t*)object;
    if (!a) return;
    free(a->regions);
    free(a->index_table);
    free(a->geometry);
    free(a);
}

// Works from the hashes bind copied; the data pointer serves only as a sign that bytes are
// present.
void ov_atlas_notify(const uint8_t* data, uint32_t size, uint32_t request, uint32_t handle, void* object) {
    (void)size;
    (void)handle;
    ov_atlas_t* a = (ov_atlas_t*)object;
    if (!a || !data || a->page_count == 0) return;
    for (uint8_t p = 0; p < a->page_count; p++) {
        uint64_t hash = a->page_hashes[p];
        // The name may already be asked for as another type; requesting it again would stop the program.
        uint32_t existing = ov_res_find(hash);
        if (existing && ov_res_type(existing) != OV_ASSET_TEXTURE) {
            ov_log(OV_LOG_ERROR, k_channel, "atlas notify: page 0x%016llx of atlas request %u is already requested as type %u",
                   (unsigned long long)hash, request, ov_res_type(existing));
            // Texture 0 marks this page as missing while the remaining pages are still requested.
            a->page_textures[p] = 0;
            continue;
        }
        uint32_t id = ov_res_request(hash, OV_ASSET_TEXTURE);
        OV_CHECK(id != 0, "ov_atlas_notify: page texture 0x%016llx of atlas request %u could not be requested",
                 (unsigned long long)hash, request);
        a->page_textures[p] = id;
    }
}

// A second call without a shutdown between them stops the program before the handler is registered
// twice.
int32_t ov_atlas_init(void) {
    OV_CHECK(!s_atlas.initialised, "ov_atlas_init: already initialised");
    ov_asset_handler_t h = {};
    h.activate = ov_atlas_activate;
    h.bind = ov_atlas_bind;
    h.unbind = ov_atlas_unbind;
    h.notify = ov_atlas_notify;
    h.mode = OV_HANDLER_PER_REQUEST_OBJECT;
    ov_res_register_handler(OV_ASSET_ATLAS, &h);
    s_atlas.initialised = 1;
    return 0;
}

// Only lets ov_atlas_init run again; atlas objects are freed through ov_atlas_unbind.
void ov_atlas_shutdown(void) { s_atlas.initialised = 0; }

// ---- queries ----

static const ov_atlas_t* atlas_get(uint32_t atlas, const char* op) {
    // The type is checked before the cast, since ov_res_object returns an untyped pointer. Queries
    // pass their own name as op so that the message points at the call that failed.
    OV_CHECK(ov_res_type(atlas) == OV_ASSET_ATLAS, "%s: request %u is not an atlas request", op, atlas);
    const ov_atlas_t* a = (const ov_atlas_t*)ov_res_object(atlas);
    OV_CHECK(a, "%s: atlas request %u has no atlas (check ov_res_is_ready first)", op, atlas);
    return a;
}

static const ov_atlas_region_t* atlas_region_at(const ov_atlas_t* a, uint32_t atlas, uint32_t index, const char* op) {
    OV_CHECK(index < a->region_count, "%s: region %u out of range (atlas %u has %u)", op, index, atlas,
             a->region_count);
    return &a->regions[index];
}

// Starts at 1 and changes with each merge. Comparing it with a remembered value tells a caller
// when to fetch its pointers again.
uint32_t ov_atlas_generation(uint32_t atlas) { return atlas_get(atlas, "ov_atlas_generation")->generation; }

uint32_t ov_atlas_region_count(uint32_t atlas) { return atlas_get(atlas, "ov_atlas_region_count")->region_count; }

uint8_t ov_atlas_page_count(uint32_t atlas) { return atlas_get(atlas, "ov_atlas_page_count")->page_count; }

// Returns -1 when the name is absent. A region dropped by a merge is still found, with zero
// vertices and indices.
int32_t ov_atlas_find_region(uint32_t atlas, uint64_t name_hash) {
    const ov_atlas_t* a = atlas_get(atlas, "ov_atlas_find_region");
    if (a->region_count == 0) return -1;
    return atlas_lookup(a, name_hash);
}

// The pointer leads into the atlas's region table, which a later bind may reallocate.
const ov_atlas_region_t* ov_atlas_region(uint32_t atlas, uint32_t index) {
    const ov_atlas_t* a = atlas_get(atlas, "ov_atlas_region");
    return atlas_region_at(a, atlas, index, "ov_atlas_region");
}

// An answer of 0 means that the page has no texture request, either because notify has not run
// since the last bind or because the name is in use as another type.
uint32_t ov_atlas_page_texture(uint32_t atlas, uint8_t page) {
    const ov_atlas_t* a = atlas_get(atlas, "ov_atlas_page_texture");
    OV_CHECK(page < a->page_count, "ov_atlas_page_texture: page %u out of range (atlas %u has %u)", page, atlas,
             a->page_count);
    return a->page_textures[page];
}

static float atlas_scale(uint32_t atlas, const char* op) {
    const ov_atlas_t* a = atlas_get(atlas, op);
    OV_CHECK(a->scale > 0.0f, "%s: atlas %u has scale %g", op, atlas, (double)a->scale);
    return a->scale;
}

float ov_atlas_scale(uint32_t atlas) { return atlas_scale(atlas, "ov_atlas_scale"); }

// The check that scale is above 0 also guards this division.
float ov_atlas_inv_scale(uint32_t atlas) { return 1.0f / atlas_scale(atlas, "ov_atlas_inv_scale"); }

const float* ov_atlas_region_positions(uint32_t atlas, uint32_t index) {
    const ov_atlas_t* a = atlas_get(atlas, "ov_atlas_region_positions");
    const ov_atlas_region_t* g = atlas_region_at(a, atlas, index, "ov_atlas_region_positions");
    // Two floats per vertex, so first_vertex 6 starts at float 12. Read no more than the region's
    // vertex_count pairs, which is none for a removed region.
    return (const float*)a->geometry + 2 * (size_t)g->first_vertex;
}

const uint16_t* ov_atlas_region_uvs(uint32_t atlas, uint32_t index) {
    const ov_atlas_t* a = atlas_get(atlas, "ov_atlas_region_uvs");
    const ov_atlas_region_t* g = atlas_region_at(a, atlas, index, "ov_atlas_region_uvs");
    return a->uvs + 2 * (size_t)g->first_vertex;
}

const uint16_t* ov_atlas_region_indices(uint32_t atlas, uint32_t index) {
    const ov_atlas_t* a = atlas_get(atlas, "ov_atlas_region_indices");
    const ov_atlas_region_t* g = atlas_region_at(a, atlas, index, "ov_atlas_region_indices");
    // The values count from the region's first vertex, so add the base vertex of wherever the
    // positions were copied to.
    return a->indices + g->first_index;
}

// Gathers in one call what the single queries return, with the same borrowed pointers into the
// atlas.
void ov_atlas_region_info(uint32_t atlas, uint32_t index, ov_atlas_region_view_t* out) {
    OV_CHECK(out, "ov_atlas_region_info: null view");
    const ov_atlas_t* a = atlas_get(atlas, "ov_atlas_region_info");
    const ov_atlas_region_t* g = atlas_region_at(a, atlas, index, "ov_atlas_region_info");
    out->region = g;
    out->positions = (const float*)a->geometry + 2 * (size_t)g->first_vertex;
    out->uvs = a->uvs + 2 * (size_t)g->first_vertex;
    out->indices = a->indices + g->first_index;
    out->page_texture = g->page < OV_ATLAS_MAX_PAGES ? a->page_textures[g->page] : 0;
    out->scale = atlas_scale(atlas, "ov_atlas_region_info");
}

// ---- references ----

uint8_t ov_atlas_resolve_ref(ov_atlas_ref_t* ref) {
    OV_CHECK(ref, "ov_atlas_resolve_ref: null reference");
    // An atlas that is not ready leaves the reference untouched and logs nothing, so a caller can
    // simply try again later.
    if (ref->atlas == 0 || !ov_res_is_ready(ref->atlas)) return 0;
    const ov_atlas_t* a = atlas_get(ref->atlas, "ov_atlas_resolve_ref");
    // A cached index stays good while it names the same region; a rebuilt atlas may have moved it.
    if (ref->region >= 0 && (uint32_t)ref->region < a->region_count &&
        a->regions[ref->region].name_hash == ref->name_hash) {
        return 1;
    }
    int32_t found = a->region_count ? atlas_lookup(a, ref->name_hash) : -1;
    // A failed search stores -1, so the next call searches again, and warns again, until a merge
    // brings the name in.
    ref->region = found;
    if (found < 0) {
        ov_log(OV_LOG_WARN, nullptr, "ov_atlas_resolve_ref: name_hash 0x%016llx not present in ready atlas %u (typo?)",
               (unsigned long long)ref->name_hash, ref->atlas);
        return 0;
    }
    return 1;
}
