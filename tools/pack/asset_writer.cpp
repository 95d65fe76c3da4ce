/*
 * Turns texture, mesh and shader descriptions into byte images: a tagged header with little-endian
 * fields, then the payload. Both texture builders go through one header routine that checks the
 * description before any size is computed from it, while the mesh builder checks streams, vertices
 * and indices in turn and writes only once the total size is known. Mesh bounds are a separate
 * step that must run on the description before the build, which copies them as given. After a
 * false return the output is not to be used: a texture build can fail with the header already
 * written.
 */
#include "tools/pack/asset_writer.h"

#include <meshoptimizer.h>

#include <cstring>

namespace {

// Writes into bytes that must already exist, low byte first on any host. Higher bits of v are
// dropped, so callers check ranges beforehand.
void put16(std::vector<uint8_t>* o, size_t at, uint32_t v) {
    (*o)[at] = (uint8_t)v;
    (*o)[at + 1] = (uint8_t)(v >> 8);
}
void put32(std::vector<uint8_t>* o, size_t at, uint32_t v) {
    for (int k = 0; k < 4; k++) (*o)[at + k] = (uint8_t)(v >> (8 * k));
}

// Zero doubles as the mark of a format that is not allowed; the header check relies on it.
uint32_t pixel_bytes(uint16_t format) {
    switch (format) {
        case 1: case 19: case 21: return 4;
        case 2: case 20: return 3;
        case 3: return 2;
        case 4: return 1;
        default: return 0;
    }
}

// Bytes per component, indexed by stream format; the index must stay within 0 to 5.
const uint32_t k_element_size[6] = {1, 1, 2, 2, 2, 4};

bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

bool ttex_header(const ov_ttex_desc_t& d, uint8_t kind, size_t payload, std::vector<uint8_t>* out,
                 std::string* error) {
    if (!pixel_bytes(d.format)) return fail(error, "texture format " + std::to_string(d.format) + " not allowed");
    if (d.width < 1 || d.width > 65535 || d.height < 1 || d.height > 65535)
        return fail(error, "texture size outside 1..65535");
    // A texture stores either its top level alone or every level down to 1 x 1, nothing in
    // between.
    const uint32_t full = ov_ttex_full_chain(d.width, d.height);
    if (d.mip_count != 1 && d.mip_count != full)
        return fail(error, "mip count " + std::to_string(d.mip_count) + " is neither 1 nor " + std::to_string(full));
    if (d.min_filter > 5 || d.mag_filter > 1 || d.wrap_s > 2 || d.wrap_t > 2)
        return fail(error, "filter or wrap code out of range");
    // Leaves room for the 28 header bytes, so the whole asset stays within 32 bits; subtracting on
    // the constant side avoids overflowing payload + 28.
    if (payload > 0xFFFFFFFFull - 28) return fail(error, "payload beyond 4 GiB");
    out->assign(28, 0);
    memcpy(out->data(), "TTEX", 4);
    put16(out, 4, 3);
    put16(out, 6, d.format);
    put32(out, 8, d.width);
    put32(out, 12, d.height);
    put16(out, 16, d.mip_count);
    (*out)[18] = kind;
    (*out)[19] = d.gen_mips ? 2 : 0;
    (*out)[20] = d.min_filter;
    (*out)[21] = d.mag_filter;
    (*out)[22] = d.wrap_s;
    (*out)[23] = d.wrap_t;
    put32(out, 24, (uint32_t)payload);
    return true;
}

}  // namespace

// Halves the longer side until it reaches 1: 640 x 480 passes 640, 320, 160, 80, 40, 20, 10, 5, 2,
// 1 and gives 10 levels.
uint32_t ov_ttex_full_chain(uint32_t width, uint32_t height) {
    uint32_t m = width > height ? width : height, n = 1;
    while (m > 1) {
        m >>= 1;
        n++;
    }
    return n;
}

// Rows are tightly packed, without padding. A side that shifts down to zero counts as 1: level 2
// of an 8 x 2 texture is 2 x 1 pixels. The level must be below 32 for the shift to be defined.
uint64_t ov_ttex_level_bytes(uint16_t format, uint32_t width, uint32_t height, uint32_t level) {
    uint64_t w = width >> level, h = height >> level;
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    return w * h * pixel_bytes(format);
}

// For 4 x 4 pixels of 4 bytes, three levels take 64 + 16 + 4 = 84 bytes.
uint64_t ov_ttex_chain_bytes(uint16_t format, uint32_t width, uint32_t height, uint32_t levels) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < levels; i++) sum += ov_ttex_level_bytes(format, width, height, i);
    return sum;
}

bool ov_ttex_build(const ov_ttex_desc_t& d, const void* chain, size_t chain_size, std::vector<uint8_t>* out,
                   std::string* error) {
    // Must come first: the chain size below needs a known format and a level count within the full
    // chain.
    if (!ttex_header(d, 0, chain_size, out, error)) return false;
    // With generated mips the payload is the top level alone, so the stored count has to be 1.
    if (d.gen_mips && (d.mip_count != 1 || d.format == 20 || d.format == 21))
        return fail(error, "GPU mips need a one-level RGBA8, RGB8, RG8, R8 or sRGB8 A8 texture");
    const uint64_t need = ov_ttex_chain_bytes(d.format, d.width, d.height, d.mip_count);
    if (chain_size != need)
        return fail(error, "chain of " + std::to_string(chain_size) + " bytes, the texture needs " + std::to_string(need));
    const uint8_t* p = (const uint8_t*)chain;
    out->insert(out->end(), p, p + chain_size);
    return true;
}

// The container is copied without being read, so size, format and filters enter the header on the
// caller's word.
bool ov_ttex_build_ktx2(const ov_ttex_desc_t& d, const void* ktx2, size_t size, std::vector<uint8_t>* out,
                        std::string* error) {
    if (!ttex_header(d, 1, size, out, error)) return false;
    const uint8_t* p = (const uint8_t*)ktx2;
    out->insert(out->end(), p, p + size);
    return true;
}

// Bytes of one interleaved vertex. Unknown formats add nothing, which keeps the table lookup in
// range.
uint32_t ov_mesh_stride(const std::vector<ov_mesh_stream_desc_t>& streams) {
    uint32_t s = 0;
    for (const ov_mesh_stream_desc_t& st : streams)
        if (st.format <= 5) s += k_element_size[st.format] * st.components;
    return s;
}

// Sums the sizes of the streams ahead of location 0 to find where the position sits in a vertex.
// The vertex data must already hold stride x vertex_count bytes.
bool ov_mesh_compute_bounds(ov_mesh_build_desc_t* d) {
    uint32_t offset = 0;
    const ov_mesh_stream_desc_t* pos = nullptr;
    for (const ov_mesh_stream_desc_t& st : d->streams) {
        if (st.location == 0) {
            pos = &st;
            break;
        }
        offset += k_element_size[st.format] * st.components;
    }
    // Needs at least three components of format 5; otherwise the bounds keep their old values.
    if (!pos || pos->format != 5 || pos->components < 3) return false;
    const uint32_t stride = ov_mesh_stride(d->streams);
    for (int k = 0; k < 3; k++) {
        // Starts inside out so that the first vertex replaces both ends; a mesh without vertices
        // gets all zeros.
        d->bounds[k] = d->vertex_count ? 3.0e38f : 0.0f;
        d->bounds[3 + k] = d->vertex_count ? -3.0e38f : 0.0f;
    }
    for (uint32_t v = 0; v < d->vertex_count; v++) {
        float xyz[3];
        // Copying avoids reading a float through a byte pointer that may be unaligned; a fourth
        // component is ignored.
        memcpy(xyz, d->vertices.data() + (size_t)v * stride + offset, 12);
        for (int k = 0; k < 3; k++) {
            // Comparisons with NaN are false, so a NaN coordinate leaves the bounds alone.
            if (xyz[k] < d->bounds[k]) d->bounds[k] = xyz[k];
            if (xyz[k] > d->bounds[3 + k]) d->bounds[3 + k] = xyz[k];
        }
    }
    return true;
}

std::vector<uint8_t> ov_mesh_encode_indices(const std::vector<uint32_t>& indices, uint32_t vertex_count) {
    // This is a process-wide setting of meshoptimizer, so it is set before every encode.
    meshopt_encodeIndexVersion(1);
    // Sized for the worst case, then cut to the bytes actually written. The encoder works on whole
    // triangles, so the index count must be a multiple of 3.
    std::vector<uint8_t> buf(meshopt_encodeIndexBufferBound(indices.size(), vertex_count));
    size_t n = meshopt_encodeIndexBuffer(buf.data(), buf.size(), indices.data(), indices.size());
    buf.resize(n);
    return buf;
}

// Lays out 52 header bytes, 4 bytes per stream, the vertex data and then the indices.
bool ov_mesh_build(const ov_mesh_build_desc_t& d, std::vector<uint8_t>* out, std::string* error) {
    const size_t ns = d.streams.size();
    if (ns < 1 || ns > 8) return fail(error, "a mesh has 1..8 streams");
    uint32_t used = 0, offset = 0;
    for (size_t i = 0; i < ns; i++) {
        const ov_mesh_stream_desc_t& s = d.streams[i];
        if (s.format > 5 || s.components < 1 || s.components > 4 || s.location > 15)
            return fail(error, "stream " + std::to_string(i) + ": format, components or location out of range");
        if (s.normalized > 1 || (s.normalized && s.format >= 4))
            return fail(error, "stream " + std::to_string(i) + ": float formats cannot be normalized");
        // One bit per location; the check above caps locations at 15, so the shift stays in range.
        if (used & (1u << s.location)) return fail(error, "location " + std::to_string(s.location) + " used twice");
        used |= 1u << s.location;
        const uint32_t es = k_element_size[s.format];
        // Three one-byte components followed by a 4-byte format would put the second stream at
        // offset 3, which is refused; four components put it at 4.
        if (offset % es) return fail(error, "stream " + std::to_string(i) + " offset not a multiple of its element size");
        offset += es * s.components;
    }
    const uint32_t stride = offset;
    // Needs the final stride, hence a second pass. Aligned offsets cover only the first vertex: 12
    // + 2 bytes give a stride of 14, and the second vertex's floats would start off a multiple of
    // 4.
    for (size_t i = 0; i < ns; i++)
        if (stride % k_element_size[d.streams[i].format]) return fail(error, "stride not a multiple of every element size");
    const uint64_t vbytes = (uint64_t)stride * d.vertex_count;
    if (d.vertices.size() != vbytes) return fail(error, "vertex data does not match stride x vertex count");
    if (d.index_type > 2) return fail(error, "index type above 2");
    if (d.index_type == 0 && !d.indices.empty()) return fail(error, "indices given without an index type");
    // Without an index type this is 4 too, but the list is then empty and the raw size comes out
    // as 0.
    const uint32_t isize = d.index_type == 1 ? 2 : 4;
    if (d.index_type) {
        if (d.indices.size() % 3) return fail(error, "index count not a multiple of 3");
        for (uint32_t ix : d.indices) {
            if (ix >= d.vertex_count) return fail(error, "index " + std::to_string(ix) + " beyond the vertices");
            if (d.index_type == 1 && ix > 65535) return fail(error, "index above 65535 in a 16-bit mesh");
        }
    } else if (d.vertex_count % 3) {
        return fail(error, "vertex count not a multiple of 3 in a mesh without indices");
    }

    std::vector<uint8_t> idata;
    uint8_t compressed = 0;
    // The yardstick for compression: 36 indices of 16 bits are 72 bytes, so an encoding of 73 is
    // dropped and the raw form written.
    const uint64_t raw_bytes = (uint64_t)isize * d.indices.size();
    if (d.index_type && d.compress_indices && !d.indices.empty()) {
        std::vector<uint8_t> enc = ov_mesh_encode_indices(d.indices, d.vertex_count);
        // The engine takes a compressed stream only when it is no larger than the raw one.
        if (enc.size() <= raw_bytes) {
            idata.swap(enc);
            compressed = 1;
        }
    }
    if (d.index_type && !compressed) {
        idata.resize(raw_bytes);
        for (size_t i = 0; i < d.indices.size(); i++) {
            if (isize == 2) {
                // Loses nothing, as values above 65535 were refused earlier. Unlike the header
                // fields, raw indices are stored in host byte order.
                const uint16_t v = (uint16_t)d.indices[i];
                memcpy(idata.data() + i * 2, &v, 2);
            } else {
                memcpy(idata.data() + i * 4, &d.indices[i], 4);
            }
        }
    }
    const uint64_t total = 52 + 4 * ns + vbytes + idata.size();
    // Every size cast to 32 bits below is part of this total, so none can be cut short.
    if (total > 0xFFFFFFFFull) return fail(error, "mesh beyond 4 GiB");

    // Zero-filled because bytes 10 and 11 are never set afterwards.
    out->assign(52 + 4 * ns, 0);
    memcpy(out->data(), "MESH", 4);
    put16(out, 4, 5);
    (*out)[6] = (uint8_t)ns;
    (*out)[7] = d.index_type;
    (*out)[8] = d.per_stream ? 1 : 0;
    (*out)[9] = compressed;
    put32(out, 12, d.vertex_count);
    put32(out, 16, (uint32_t)d.indices.size());
    put32(out, 20, (uint32_t)vbytes);
    put32(out, 24, (uint32_t)idata.size());
    // Six floats, the three minima before the three maxima, not compared with the vertices here.
    memcpy(out->data() + 28, d.bounds, 24);
    for (size_t i = 0; i < ns; i++) {
        uint8_t* r = out->data() + 52 + 4 * i;
        r[0] = d.streams[i].format;
        r[1] = d.streams[i].components;
        r[2] = d.streams[i].normalized;
        r[3] = d.streams[i].location;
    }
    if (!d.per_stream) {
        out->insert(out->end(), d.vertices.begin(), d.vertices.end());
    } else {
        // Regroups interleaved vertices stream by stream: two vertices of 12 + 4 bytes become 12,
        // 12, 4, 4. The total stays the same, so the vertex size in the header holds for both
        // layouts.
        uint32_t so = 0;
        for (size_t i = 0; i < ns; i++) {
            const uint32_t n = k_element_size[d.streams[i].format] * d.streams[i].components;
            for (uint32_t v = 0; v < d.vertex_count; v++) {
                const uint8_t* src = d.vertices.data() + (size_t)v * stride + so;
                out->insert(out->end(), src, src + n);
            }
            so += n;
        }
    }
    out->insert(out->end(), idata.begin(), idata.end());
    return true;
}

bool ov_shdc_build(uint8_t stage, const std::string& source, std::vector<uint8_t>* out, std::string* error) {
    if (stage > 1) return fail(error, "shader stage above 1");
    // The payload ends with a NUL, so one inside the text would end it early for a reader of C
    // strings.
    if (source.find('\0') != std::string::npos) return fail(error, "shader source holds a NUL byte");
    if (source.rfind("#version", 0) == 0 || source.find("\n#version") != std::string::npos)
        return fail(error, "shader source carries a #version line (the engine adds it)");
    // Counts the terminator: a source of 3 characters stores length 4 and makes an asset of 16
    // bytes.
    const uint64_t len = (uint64_t)source.size() + 1;
    if (len > 0xFFFFFFFFull - 12) return fail(error, "shader source beyond 4 GiB");
    out->assign(12, 0);
    memcpy(out->data(), "SHDC", 4);
    put16(out, 4, 1);
    (*out)[6] = stage;
    put32(out, 8, (uint32_t)len);
    out->insert(out->end(), source.begin(), source.end());
    out->push_back(0);
    return true;
}
