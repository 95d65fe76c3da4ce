#pragma once
// Builders of the texture ("TTEX"), mesh ("MESH") and shader ("SHDC") asset bytes that go into
// packs. Content tools and tests describe the asset; the builder lays out the header and payload,
// checks the rules the engine's activators apply and says why it refuses.
#include <cstdint>
#include <string>
#include <vector>

struct ov_ttex_desc_t {
    uint16_t format;  // 1, 2, 3, 4, 19, 20 or 21
    uint32_t width, height;
    uint16_t mip_count;  // 1 or the full chain
    uint8_t gen_mips;    // let the GPU build the levels (one-level payloads only)
    uint8_t min_filter, mag_filter, wrap_s, wrap_t;
};

// A raw mip chain, level 0 first, tightly packed.
bool ov_ttex_build(const ov_ttex_desc_t& desc, const void* chain, size_t chain_size, std::vector<uint8_t>* out,
                   std::string* error);
// A KTX2 payload, copied as given (the engine refuses payloads it cannot transcode).
bool ov_ttex_build_ktx2(const ov_ttex_desc_t& desc, const void* ktx2, size_t size, std::vector<uint8_t>* out,
                        std::string* error);
// Bytes of one level and of a whole chain of an uncompressed format; 0 for other formats.
uint64_t ov_ttex_level_bytes(uint16_t format, uint32_t width, uint32_t height, uint32_t level);
uint64_t ov_ttex_chain_bytes(uint16_t format, uint32_t width, uint32_t height, uint32_t levels);
uint32_t ov_ttex_full_chain(uint32_t width, uint32_t height);

// One vertex attribute: element format 0 uint8, 1 int8, 2 uint16, 3 int16, 4 float16, 5 float32.
struct ov_mesh_stream_desc_t {
    uint8_t format;
    uint8_t components;
    uint8_t normalized;
    uint8_t location;
};

struct ov_mesh_build_desc_t {
    std::vector<ov_mesh_stream_desc_t> streams;
    std::vector<uint8_t> vertices;  // interleaved, stream order, vertex_count x stride bytes
    uint32_t vertex_count;
    std::vector<uint32_t> indices;  // empty = no index buffer
    uint8_t index_type;             // 0 none, 1 16-bit, 2 32-bit
    uint8_t per_stream;             // store one stream after another
    uint8_t compress_indices;       // meshoptimizer's index codec when it is smaller than raw
    float bounds[6];                // written as given; ov_mesh_compute_bounds fills them
};

// Stride of the streams (sum of element size x components).
uint32_t ov_mesh_stride(const std::vector<ov_mesh_stream_desc_t>& streams);
// Bounds of a float32 x 3 position stream at location 0.
bool ov_mesh_compute_bounds(ov_mesh_build_desc_t* desc);
bool ov_mesh_build(const ov_mesh_build_desc_t& desc, std::vector<uint8_t>* out, std::string* error);
// The compressed index stream exactly as the engine decodes it.
std::vector<uint8_t> ov_mesh_encode_indices(const std::vector<uint32_t>& indices, uint32_t vertex_count);

// stage 0 vertex, 1 fragment; source without a #version line.
bool ov_shdc_build(uint8_t stage, const std::string& source, std::vector<uint8_t>* out, std::string* error);
