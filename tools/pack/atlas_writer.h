#pragma once
// Builds "ATLS" version 8 asset bytes (atlas type 6) from pages and regions, for content tools and
// tests. ov_atlas_write checks what the engine's activation checks and refuses what it would
// refuse; ov_atlas_layout only lays the bytes out, so tests can build malformed atlases too.
#include <cstdint>
#include <string>
#include <vector>

struct ov_atlas_src_region_t {
    std::string name;    // hashed with ov_hash64 when name_hash is 0
    uint64_t name_hash;
    uint16_t pixel_width;
    uint16_t pixel_height;
    uint16_t aux_a;
    uint16_t aux_b;
    float layout_size[2];
    uint8_t page;
    uint8_t aux_flag;
    uint8_t aux_byte;
    uint16_t insets[4];              // two horizontal, then two vertical
    std::vector<float> positions;    // x, y per vertex
    std::vector<uint16_t> uvs;       // u, v per vertex, 0-65535 across the page
    std::vector<uint16_t> indices;   // relative to the region's first vertex
};

struct ov_atlas_src_t {
    std::vector<uint64_t> pages;  // texture asset name hash of each page
    float scale;
    std::vector<ov_atlas_src_region_t> regions;
};

// A region of w x h pixels drawn as one quad (4 vertices, 2 triangles) over the page rectangle
// u0..u1, v0..v1; positions span 0..w, 0..h.
ov_atlas_src_region_t ov_atlas_src_quad(const std::string& name, uint8_t page, uint16_t w, uint16_t h, uint16_t u0,
                                        uint16_t v0, uint16_t u1, uint16_t v1);

// Lays the atlas out without checking it (vertex and index tables in region order).
void ov_atlas_layout(const ov_atlas_src_t* src, std::vector<uint8_t>* out);
// Checks and lays out; false with a one-line reason when the atlas breaks a format rule.
bool ov_atlas_write(const ov_atlas_src_t* src, std::vector<uint8_t>* out, std::string* error);
