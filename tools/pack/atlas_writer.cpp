/*
 * Turns a description of pages and regions into one block of atlas bytes. The checking entry point
 * walks the whole description first and hands it to the layout step only when nothing was refused,
 * so a refusal leaves the output vector as it was. The layout step counts vertices and indices,
 * fixes the table offsets from those totals, then fills the zeroed buffer region by region. Region
 * order therefore decides where vertices and indices land in the shared tables.
 */
#include "tools/pack/atlas_writer.h"

#include <cmath>
#include <cstring>

#include "engine/core/hash.h"
#include "engine/resource/atlas.h"

ov_atlas_src_region_t ov_atlas_src_quad(const std::string& name, uint8_t page, uint16_t w, uint16_t h, uint16_t u0,
                                        uint16_t v0, uint16_t u1, uint16_t v1) {
    // Zeroing leaves name_hash at 0, which makes region_hash derive the hash from the name.
    ov_atlas_src_region_t r = {};
    r.name = name;
    r.pixel_width = w;
    r.pixel_height = h;
    r.layout_size[0] = 0.5f;
    r.layout_size[1] = 0.5f;
    r.page = page;
    float fw = (float)w, fh = (float)h;
    // Corners run (0,0), (w,0), (w,h), (0,h), and the uvs below must keep that order. For a 64 x
    // 32 region, vertex 2 is (64,32) and samples (u1,v0).
    r.positions = {0, 0, fw, 0, fw, fh, 0, fh};
    // Page rows run top first, so the quad's bottom edge samples v1.
    r.uvs = {u0, v1, u1, v1, u1, v0, u0, v0};
    r.indices = {0, 1, 2, 0, 2, 3};
    return r;
}

// An explicit name_hash wins over the name, so a region can be written when just its hash is
// known.
static uint64_t region_hash(const ov_atlas_src_region_t& r) {
    return r.name_hash ? r.name_hash : ov_hash64(r.name.c_str());
}

// Does no bounds check: the caller must have sized the buffer to cover at + n.
static void put(std::vector<uint8_t>* out, size_t at, const void* src, size_t n) { memcpy(out->data() + at, src, n); }

void ov_atlas_layout(const ov_atlas_src_t* src, std::vector<uint8_t>* out) {
    uint64_t pages = src->pages.size(), regions = src->regions.size();
    uint64_t vertices = 0, indices = 0;
    for (const ov_atlas_src_region_t& r : src->regions) {
        vertices += r.positions.size() / 2;
        indices += r.indices.size();
    }
    // The vertex block is split in two: 8 bytes of position per vertex for all regions, then 4
    // bytes of uv per vertex. Two quads give 8 vertices, so uvs start 64 bytes in and indices 96
    // bytes in.
    uint64_t vertex_offset = OV_ATLAS_HEADER_SIZE + 8 * pages + OV_ATLAS_REGION_SIZE * regions;
    uint64_t index_offset = vertex_offset + 12 * vertices;
    // The zero fill matters: header bytes 10-11 and byte 37 of a region record are not written
    // below, nor are uvs a region lacks.
    out->assign((size_t)(index_offset + 2 * indices), 0);

    uint32_t magic = OV_ATLAS_MAGIC;
    uint16_t version = OV_ATLAS_VERSION, r16 = (uint16_t)regions, p16 = (uint16_t)pages;
    uint32_t vo = (uint32_t)vertex_offset, vc = (uint32_t)vertices, io = (uint32_t)index_offset, ic = (uint32_t)indices;
    put(out, 0, &magic, 4);
    put(out, 4, &version, 2);
    put(out, 6, &r16, 2);
    put(out, 8, &p16, 2);
    put(out, 12, &vo, 4);
    put(out, 16, &vc, 4);
    put(out, 20, &io, 4);
    put(out, 24, &ic, 4);
    put(out, 28, &src->scale, 4);
    for (uint64_t p = 0; p < pages; p++) put(out, (size_t)(OV_ATLAS_HEADER_SIZE + 8 * p), &src->pages[p], 8);

    // Running totals place a region in the shared tables. After one quad they are 4 and 6, while
    // the second quad's own indices still start at 0.
    uint32_t first_vertex = 0, first_index = 0;
    size_t uv_base = (size_t)(vertex_offset + 8 * vertices);
    for (uint64_t i = 0; i < regions; i++) {
        const ov_atlas_src_region_t& r = src->regions[i];
        uint32_t vcount = (uint32_t)(r.positions.size() / 2), icount = (uint32_t)r.indices.size();
        size_t at = (size_t)(OV_ATLAS_HEADER_SIZE + 8 * pages + OV_ATLAS_REGION_SIZE * i);
        uint64_t hash = region_hash(r);
        // Both counts are stored in one byte, which is why ov_atlas_write stops at 255.
        uint8_t bytes[5] = {(uint8_t)vcount, r.page, r.aux_flag, (uint8_t)icount, r.aux_byte};
        put(out, at, &hash, 8);
        put(out, at + 8, &r.pixel_width, 2);
        put(out, at + 10, &r.pixel_height, 2);
        put(out, at + 12, &r.aux_a, 2);
        put(out, at + 14, &r.aux_b, 2);
        put(out, at + 16, r.layout_size, 8);
        put(out, at + 24, &first_vertex, 4);
        put(out, at + 28, &first_index, 4);
        put(out, at + 32, bytes, 5);
        put(out, at + 38, r.insets, 8);
        if (vcount) put(out, (size_t)(vertex_offset + 8 * (uint64_t)first_vertex), r.positions.data(), 8 * (size_t)vcount);
        // Takes the smaller of the uvs given and two per vertex, so surplus values cannot spill
        // into the next region's uvs or the index table. With 3 vertices and 4 uv values, the
        // third vertex keeps 0,0.
        size_t uvs = r.uvs.size() < 2 * (size_t)vcount ? r.uvs.size() : 2 * (size_t)vcount;
        if (uvs) put(out, uv_base + 4 * (size_t)first_vertex, r.uvs.data(), 2 * uvs);
        if (icount) put(out, (size_t)(index_offset + 2 * (uint64_t)first_index), r.indices.data(), 2 * (size_t)icount);
        first_vertex += vcount;
        first_index += icount;
    }
}

static bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

bool ov_atlas_write(const ov_atlas_src_t* src, std::vector<uint8_t>* out, std::string* error) {
    if (src->pages.size() > OV_ATLAS_MAX_PAGES) return fail(error, "more than 8 pages");
    if (src->regions.size() > 0xFFFF) return fail(error, "more than 65535 regions");
    if (!std::isfinite(src->scale) || src->scale <= 0.0f) return fail(error, "scale must be a positive number");
    for (uint64_t p : src->pages) {
        if (p == 0) return fail(error, "page name hash 0");
    }
    uint64_t vertices = 0, indices = 0;
    for (const ov_atlas_src_region_t& r : src->regions) {
        std::string what = "region \"" + r.name + "\": ";
        size_t vcount = r.positions.size() / 2;
        // Tests the hash that will be written, whether it was given or derived from the name.
        if (region_hash(r) == ~0ull) return fail(error, what + "name hash is all ones");
        // The vertex count above rounds down, so 5 floats would pass as 2 vertices without this
        // test.
        if (r.positions.size() % 2) return fail(error, what + "odd number of position floats");
        if (r.uvs.size() != r.positions.size()) return fail(error, what + "needs one uv pair per vertex");
        if (vcount > 255 || r.indices.size() > 255) return fail(error, what + "more than 255 vertices or indices");
        // With an empty page table this refuses any region, even one on page 0.
        if (r.page >= src->pages.size()) return fail(error, what + "page beyond the page table");
        for (float f : r.positions) {
            if (!std::isfinite(f)) return fail(error, what + "position not finite");
        }
        if (!std::isfinite(r.layout_size[0]) || !std::isfinite(r.layout_size[1])) {
            return fail(error, what + "layout size not finite");
        }
        for (uint16_t i : r.indices) {
            // Indices are relative to the region: a quad accepts 0 to 3, and a region without
            // vertices accepts none.
            if (i >= vcount) return fail(error, what + "index beyond its vertices");
        }
        vertices += vcount;
        indices += r.indices.size();
    }
    // Must add up the same sizes as ov_atlas_layout, which narrows its offsets to 32 bits.
    uint64_t total = OV_ATLAS_HEADER_SIZE + 8 * src->pages.size() + OV_ATLAS_REGION_SIZE * src->regions.size() +
                     12 * vertices + 2 * indices;
    if (total > 0xFFFFFFFFull) return fail(error, "atlas beyond 4 GiB");
    ov_atlas_layout(src, out);
    return true;
}
