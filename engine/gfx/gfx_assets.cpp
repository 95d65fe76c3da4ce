/*
 * Turns packed asset bytes into graphics-layer objects: textures, meshes and shader stages. An
 * activator checks magic, version and ranges against the byte count before it uses the payload,
 * and a refusal goes through asset_refuse, which logs one line and yields handle 0. Raw payloads
 * are passed on straight from the asset, while transcoded or decoded ones go through the layer's
 * staging memory first. Meshes have their own pool and records in g_gfx, and a record also caches
 * the vertex arrays that ov_gfx_mesh_vertex_array builds on demand. A lost GPU context also gives
 * 0, but without a log line.
 */
#include "engine/gfx/gfx_assets.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/core/bytes.h"
#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "engine/gfx/gfx_internal.h"
#include "engine/gfx/ktx2.h"
#include "engine/gfx/mesh_codec.h"

// Fixed header sizes in bytes. The texture payload and the shader source start right after theirs;
// a mesh has a table of 4 bytes per stream in between.
enum { k_ttex_header = 28, k_mesh_header = 52, k_shdc_header = 12 };

// Bytes per component, indexed by the mesh element format. activate_mesh refuses formats above 5,
// so later lookups stay inside both tables.
static const uint32_t k_element_size[6] = {1, 1, 2, 2, 2, 4};
// Mesh element formats 0..5 as layer attribute formats.
static const uint32_t k_attr_format[6] = {OV_GFX_ATTR_U8, OV_GFX_ATTR_I8, OV_GFX_ATTR_U16, OV_GFX_ATTR_I16,
                                          OV_GFX_ATTR_F16, OV_GFX_ATTR_F32};

// Set by the first KTX2 texture and not cleared here, so the transcoder is initialised once.
static struct {
    uint8_t ktx2_ready;
} s_assets;


// One ERROR line naming the operation, and the refusal.
__attribute__((format(printf, 1, 2))) static uint32_t asset_refuse(const char* fmt, ...) {
    // Longer messages are cut to 399 characters. The finished text is logged through "%s", so a
    // percent sign inside it is not read as a format again.
    char text[400];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    ov_log_printf(OV_LOG_ERROR, "gfx", "%s", text);
    return 0;
}

// Bytes of a mip chain in 64 bits (a level of a 65535-wide texture overflows 32).
static uint64_t chain_bytes(uint32_t format, uint32_t width, uint32_t height, uint32_t levels) {
    const uint64_t unit = ov_gfx_level_size(format, 1, 1, 0);  // bytes per pixel, or per block
    const uint8_t blocks = gfx_format_is_compressed(format);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < levels; i++) {
        // Each side halves per level but stays at least 1, and compressed sides round up to whole
        // 4x4 blocks. For 5x3 with 3 levels that gives 2 + 1 + 1 = 4 blocks, or 15 + 2 + 1 = 18
        // pixels uncompressed.
        uint64_t w = width >> i, h = height >> i;
        if (w < 1) w = 1;
        if (h < 1) h = 1;
        sum += blocks ? ((w + 3) / 4) * ((h + 3) / 4) * unit : w * h * unit;
    }
    return sum;
}

// ---------------------------------------------------------------- textures

uint32_t activate_texture(const uint8_t* a, uint32_t size) {
    OV_CHECK(a || size == 0, "activate_texture: null asset");
    if (g_ov_gfx_context_lost) return 0;
    // The size test must come first: it keeps memcmp and the header reads below inside the asset.
    if (size < k_ttex_header || memcmp(a, "TTEX", 4) != 0 || ov_rd_u16(a + 4) != 3)
        return asset_refuse("activate_texture: not a version 3 TTEX asset (%u bytes)", size);
    const uint32_t format = ov_rd_u16(a + 6), width = ov_rd_u32(a + 8), height = ov_rd_u32(a + 12), levels = ov_rd_u16(a + 16);
    const uint8_t kind = a[18], flags = a[19], min_f = a[20], mag_f = a[21], wrap_s = a[22], wrap_t = a[23];
    const uint32_t payload = ov_rd_u32(a + 24);
    if (!(format <= 4 && format >= 1) && format != 19 && format != 20 && format != 21)
        return asset_refuse("activate_texture: format %u not allowed", format);
    if (min_f > 5 || mag_f > 1 || wrap_s > 2 || wrap_t > 2)
        return asset_refuse("activate_texture: filters %u/%u or wraps %u/%u out of range", min_f, mag_f, wrap_s, wrap_t);
    // The upper limit also makes the casts to uint16_t in the descriptors lossless.
    if (width < 1 || width > 65535 || height < 1 || height > 65535)
        return asset_refuse("activate_texture: size %ux%u outside 1..65535", width, height);
    // The sum is taken in 64 bits because a payload field of 0xFFFFFFF0 plus 28 would wrap to 12
    // in 32 bits. The size must match exactly, so trailing bytes are refused too.
    if ((uint64_t)k_ttex_header + payload != size)
        return asset_refuse("activate_texture: asset of %u bytes, header says %llu", size,
                            (unsigned long long)((uint64_t)k_ttex_header + payload));
    if (kind > 1) return asset_refuse("activate_texture: payload kind %u", kind);
    const uint32_t full = ov_gfx_chain_length(width, height);
    // Either the base level alone or the complete chain; a partial chain is refused.
    if (levels != 1 && levels != full)
        return asset_refuse("activate_texture: %u levels on %ux%u (1 or %u)", levels, width, height, full);
    const uint32_t max_size = g_gfx.caps.max_texture_size;
    const uint8_t* data = a + k_ttex_header;

    if (kind == 0) {
        // The level data is read straight from the asset, so the payload must hold exactly the
        // bytes that the format, size and level count imply.
        const uint64_t need = chain_bytes(format, width, height, levels);
        if (need != payload)
            return asset_refuse("activate_texture: payload of %u bytes, the chain needs %llu", payload,
                                (unsigned long long)need);
        if (width > max_size || height > max_size)
            return asset_refuse("activate_texture: %ux%u exceeds GPU max_texture_size %u", width, height, max_size);
        // Bit 1 of the flags asks for mips built on the GPU; flags 2 and 3 both give 1 here, flags
        // 1 gives 0.
        const uint8_t gen_mips = (flags >> 1) & 1;
        // The layer builds levels only for a one-level texture of a renderable format.
        if (gen_mips && (levels != 1 || format == OV_GFX_FMT_SRGB8 || format == OV_GFX_FMT_R11G11B10F))
            return asset_refuse("activate_texture: GPU mips asked for format %u with %u levels", format, levels);
        ov_gfx_texture_desc_t d;
        memset(&d, 0, sizeof(d));
        d.width = (uint16_t)width;
        d.height = (uint16_t)height;
        d.data = data;
        d.format = format;
        d.min_filter = min_f;
        d.mag_filter = mag_f;
        d.wrap_s = wrap_s;
        d.wrap_t = wrap_t;
        d.gen_mips = gen_mips;
        d.mip_count = (uint8_t)levels;
        return ov_gfx_create_texture(&d);
    }

    if (width > max_size || height > max_size)
        return asset_refuse("activate_texture: %ux%u exceeds GPU max_texture_size %u", width, height, max_size);
    if (!s_assets.ktx2_ready) {
        ov_ktx2_init();
        s_assets.ktx2_ready = 1;
    }
    ov_ktx2_probe_t probe;
    if (!ov_ktx2_probe(&probe, data, payload))
        return asset_refuse("activate_texture: bad KTX2 payload (%s)", ov_ktx2_error());
    // The staging size is worked out from the header while the transcoder works from the probe, so
    // the two must agree or the output would not match its buffer.
    if (probe.width != width || probe.height != height || probe.level_count != levels)
        return asset_refuse("activate_texture: KTX2 payload is %ux%u with %u levels, the header says %ux%u with %u",
                            probe.width, probe.height, probe.level_count, width, height, levels);
    // Applies to the base level only. Smaller levels of the chain may fall below 4, and
    // chain_bytes rounds those up to a whole block.
    if (width % 4 || height % 4)
        return asset_refuse("activate_texture: KTX2 size %ux%u not a multiple of 4", width, height);
    // The target depends on the GPU's caps, so the output size is known only from here on and
    // cannot be compared with the payload size.
    const uint32_t target = ov_ktx2_choose_target(probe.kind, probe.alpha, format, &g_gfx.caps);
    const uint64_t need = chain_bytes(target, width, height, levels);
    // Must precede the staging call, which is given the size cast to 32 bits.
    if (need > 0xFFFFFFFFull)
        return asset_refuse("activate_texture: the chain needs %llu bytes, more than a uint32 holds",
                            (unsigned long long)need);
    uint8_t* staging = ov_gfx_staging((uint32_t)need);
    if (!staging) return asset_refuse("activate_texture: staging allocation of %u bytes failed", (uint32_t)need);
    if (!ov_ktx2_transcode(data, payload, &probe, target, staging))
        return asset_refuse("activate_texture: KTX2 %ux%u refused (%s)", width, height, ov_ktx2_error());
    // gen_mips stays 0 from the memset, since the levels come from the transcoded chain.
    ov_gfx_texture_desc_t d;
    memset(&d, 0, sizeof(d));
    d.width = (uint16_t)width;
    d.height = (uint16_t)height;
    d.data = staging;
    d.format = target;
    d.min_filter = min_f;
    d.mag_filter = mag_f;
    d.wrap_s = wrap_s;
    d.wrap_t = wrap_t;
    d.mip_count = (uint8_t)levels;
    return ov_gfx_create_texture(&d);
}

void ov_gfx_deactivate_texture(uint32_t texture) { destroy_texture(texture); }

// ---------------------------------------------------------------- meshes

template <typename T>
static uint8_t indices_below(const uint8_t* p, uint32_t count, uint32_t limit) {
    T high = 0;
    for (uint32_t i = 0; i < count; i++) {
        T v;
        // Copied instead of cast, because the index data can start at an address that is not
        // aligned for T.
        memcpy(&v, p + (size_t)i * sizeof(T), sizeof(T));
        high = v > high ? v : high;
    }
    return count == 0 || (uint64_t)high < limit;
}

// Checks the header, stream table, sizes and raw indices before it creates anything on the GPU.
// After that the order is vertex buffer, index buffer, pool record, and a failure at the index
// step releases the vertex buffer again.
uint32_t activate_mesh(const uint8_t* a, uint32_t size) {
    OV_CHECK(a || size == 0, "activate_mesh: null asset");
    if (size < k_mesh_header || memcmp(a, "MESH", 4) != 0 || ov_rd_u16(a + 4) != 5)
        return asset_refuse("activate_mesh: not a version 5 MESH asset (%u bytes)", size);
    const uint32_t streams = a[6], index_type = a[7], vertex_enc = a[8], index_enc = a[9];
    const uint32_t vcount = ov_rd_u32(a + 12), icount = ov_rd_u32(a + 16), vbytes = ov_rd_u32(a + 20), ibytes = ov_rd_u32(a + 24);
    // The limit of 8 streams also bounds the local arrays st and sizes.
    if (index_type > 2 || vertex_enc > 1 || index_enc > 1 || streams < 1 || streams > 8)
        return asset_refuse("activate_mesh: index type %u, encodings %u/%u or %u streams out of range", index_type,
                            vertex_enc, index_enc, streams);
    // Summed in 64 bits so that large byte counts cannot wrap. Unlike textures, a mesh asset may
    // be longer than its header needs.
    const uint64_t need = (uint64_t)k_mesh_header + 4ull * streams + vbytes + ibytes;
    if (size < need)
        return asset_refuse("activate_mesh: asset of %u bytes, the header needs %llu", size, (unsigned long long)need);

    ov_gfx_mesh_stream_t st[8];
    // While the loop runs, stride is the offset of the current stream; afterwards it is the size
    // of a whole vertex. used holds one bit per attribute location taken so far.
    uint32_t stride = 0, used = 0;
    for (uint32_t i = 0; i < streams; i++) {
        const uint8_t* r = a + k_mesh_header + 4 * i;
        st[i] = {r[0], r[1], r[2], r[3]};
        // The range test comes before the shift, which keeps the shift count at 15 or less.
        if (st[i].location > 15 || (used & (1u << st[i].location)))
            return asset_refuse("activate_mesh: stream %u location %u out of range or repeated", i, st[i].location);
        used |= 1u << st[i].location;
        if (st[i].format > 5 || st[i].components < 1 || st[i].components > 4 || st[i].normalized > 1)
            return asset_refuse("activate_mesh: stream %u format %u x %u (normalized %u) out of range", i, st[i].format,
                                st[i].components, st[i].normalized);
        if (st[i].normalized && st[i].format >= 4)
            return asset_refuse("activate_mesh: stream %u is a normalized float", i);
        const uint32_t es = k_element_size[st[i].format];
        // A stream must start on a multiple of its element size: three U8 components followed by
        // F32 would put the float at offset 3, which is refused.
        if (stride % es) return asset_refuse("activate_mesh: stream %u offset %u not a multiple of %u", i, stride, es);
        stride += es * st[i].components;
    }
    // Vertex k starts at k * stride, so the total must also suit each stream, or alignment would
    // hold for vertex 0 only. F32 x 3 plus U8 x 3 gives 15 and fails; U8 x 4 makes it 16 and
    // passes.
    for (uint32_t i = 0; i < streams; i++)
        if (stride % k_element_size[st[i].format])
            return asset_refuse("activate_mesh: stride %u not a multiple of stream %u's element size", stride, i);
    if ((uint64_t)stride * vcount != vbytes)
        return asset_refuse("activate_mesh: %u vertex bytes, stride %u x %u vertices", vbytes, stride, vcount);

    const uint32_t isize = index_type == 1 ? 2 : 4;
    if (index_type && index_enc == 0) {
        if ((uint64_t)isize * icount != ibytes)
            return asset_refuse("activate_mesh: %u index bytes for %u indices of %u bytes", ibytes, icount, isize);
    } else if (index_type) {
        const uint64_t raw = (uint64_t)isize * icount;
        // For 36 indices of 2 bytes the compressed stream must have between 36 / 3 + 17 = 29 and
        // 72 bytes. The limit on raw lets the decoded size fit 32 bits later.
        if (icount == 0 || icount % 3 || raw > 0xFFFFFFFFull || ibytes == 0 || ibytes > raw ||
            (uint64_t)ibytes < icount / 3 + 17ull)
            return asset_refuse("activate_mesh: compressed indices of %u bytes for %u indices", ibytes, icount);
    } else if (icount != 0 || index_enc != 0 || ibytes != 0) {
        return asset_refuse("activate_mesh: index data without an index type");
    }
    // The vertices are drawn as separate triangles, so the count that drives the draw must divide
    // by 3: indices if there are any, vertices otherwise.
    if ((index_type ? icount : vcount) % 3)
        return asset_refuse("activate_mesh: %u %s is not a multiple of 3", index_type ? icount : vcount,
                            index_type ? "indices" : "vertices");

    // With 3 streams the vertex data starts at byte 52 + 12 = 64, and the index data follows it
    // without padding.
    const uint8_t* vdata = a + k_mesh_header + 4 * streams;
    const uint8_t* idata = vdata + vbytes;
    // Raw indices are checked like decoded ones: the GPU must never fetch beyond the vertices.
    if (index_type && index_enc == 0) {
        const uint8_t ok = isize == 2 ? indices_below<uint16_t>(idata, icount, vcount)
                                      : indices_below<uint32_t>(idata, icount, vcount);
        if (!ok) return asset_refuse("activate_mesh: an index reaches the vertex count %u", vcount);
    }
    // Tested only after the checks above, so a malformed mesh is still logged while the context is
    // lost.
    if (g_ov_gfx_context_lost) return 0;

    const uint8_t* vsrc = vdata;
    if (vertex_enc == 1 && vbytes > 0) {
        uint8_t* staging = ov_gfx_staging(vbytes);
        if (!staging) return asset_refuse("activate_mesh: SOA decode alloc failed (%u bytes)", vbytes);
        uint32_t sizes[8];
        // Bytes per vertex of each stream, in table order. Encoding 1 stores the streams one after
        // the other, and the interleaved result has the same total of vbytes.
        for (uint32_t i = 0; i < streams; i++) sizes[i] = k_element_size[st[i].format] * st[i].components;
        if (!ov_mesh_interleave_streams(staging, vdata, vcount, sizes, streams))
            return asset_refuse("activate_mesh: streams of %u vertices cannot be interleaved", vcount);
        vsrc = staging;
    }
    ov_gfx_buffer_desc_t vb = {OV_GFX_BUFFER_VERTEX, OV_GFX_USAGE_STATIC, vsrc, vbytes, OV_GFX_INDEX_NONE, nullptr};
    const ov_handle_t vbuf = ov_gfx_create_buffer(&vb);
    if (!vbuf) return 0;

    ov_handle_t ibuf = 0;
    if (index_type && icount > 0) {
        const uint8_t* isrc = idata;
        // Cannot overflow: raw indices matched the 32-bit ibytes, and for compressed ones raw was
        // limited to 0xFFFFFFFF.
        const uint32_t bytes = isize * icount;
        if (index_enc == 1) {
            uint8_t* staging = ov_gfx_staging(bytes);
            if (!staging) {
                ov_gfx_release_buffer(vbuf);
                return asset_refuse("activate_mesh: index decode alloc failed (%u bytes)", bytes);
            }
            // Compressed indices can be range-checked only while decoding, so vcount goes in as
            // the limit, in place of the indices_below check.
            if (!ov_mesh_decode_index_buffer(staging, icount, isize, idata, ibytes, vcount)) {
                ov_gfx_release_buffer(vbuf);
                return asset_refuse("activate_mesh: compressed index stream malformed or out of range (%u indices)",
                                    icount);
            }
            isrc = staging;
        }
        ov_gfx_buffer_desc_t ib = {OV_GFX_BUFFER_INDEX, OV_GFX_USAGE_STATIC, isrc, bytes, (uint8_t)index_type, nullptr};
        ibuf = ov_gfx_create_buffer(&ib);
        if (!ibuf) {
            ov_gfx_release_buffer(vbuf);
            return 0;
        }
    }

    const ov_handle_t mesh = ov_pool_alloc(&g_gfx.meshes);
    // A full pool is treated as a configuration error and traps, rather than being refused like
    // bad asset data.
    OV_CHECK(mesh, "activate_mesh: pool full -- increase max_meshes");
    ov_gfx_mesh_t* m = &g_gfx.mesh_recs[gfx_slot(mesh)];
    // Clearing the record also empties its vertex array cache, which a reused slot must not
    // inherit.
    memset(m, 0, sizeof(*m));
    m->vertex_buffer = vbuf;
    m->index_buffer = ibuf;
    m->vertex_count = vcount;
    m->index_count = icount;
    m->stream_count = (uint8_t)streams;
    m->index_type = (uint8_t)index_type;
    memcpy(m->streams, st, sizeof(ov_gfx_mesh_stream_t) * streams);
    // Fits easily: 8 streams of 4 components of 4 bytes make at most 128.
    m->stride = (uint16_t)stride;
    return mesh;
}

void deactivate_mesh(uint32_t mesh) {
    if (!mesh) return;
    if (!g_gfx.initialised || !ov_pool_valid(&g_gfx.meshes, mesh)) {
        ov_log_printf(OV_LOG_ERROR, "gfx", "deactivate_mesh: invalid or stale handle");
        return;
    }
    ov_gfx_mesh_t* m = &g_gfx.mesh_recs[gfx_slot(mesh)];
    // Releasing a buffer also releases every vertex array built on it, the cached ones included.
    if (m->vertex_buffer) ov_gfx_release_buffer(m->vertex_buffer);
    if (m->index_buffer) ov_gfx_release_buffer(m->index_buffer);
    // The record is wiped before its slot goes back to the pool, so the next mesh there does not
    // see old handles.
    memset(m, 0, sizeof(*m));
    ov_pool_release(&g_gfx.meshes, mesh);
}

// The pointer leads into the shared record array, so it must not be kept past deactivate_mesh,
// which clears that record.
const ov_gfx_mesh_t* ov_gfx_mesh_get(ov_handle_t mesh) {
    if (!g_gfx.initialised || !ov_pool_valid(&g_gfx.meshes, mesh)) return nullptr;
    return &g_gfx.mesh_recs[gfx_slot(mesh)];
}

// Looks up the cache entry by the instance buffer's arena tag and builds the layout from the
// mesh's streams only when the entry is empty or stale. Handles that are not live trap here,
// unlike in ov_gfx_mesh_get.
ov_handle_t ov_gfx_mesh_vertex_array(ov_handle_t mesh, ov_handle_t instance_buffer) {
    OV_CHECK(g_gfx.initialised && ov_pool_valid(&g_gfx.meshes, mesh), "ov_gfx_mesh_vertex_array: mesh 0x%08x not live",
             mesh);
    OV_CHECK(ov_pool_valid(&g_gfx.buffers, instance_buffer),
             "ov_gfx_mesh_vertex_array: instance buffer 0x%08x not live", instance_buffer);
    ov_gfx_mesh_t* m = &g_gfx.mesh_recs[gfx_slot(mesh)];
    // Arena tags are the arena index + 1: arenas 2..9 get entries 0..7.
    const uint8_t tag = g_gfx.buffer_recs[gfx_slot(instance_buffer)].arena_tag;
    // Tag 3 gives entry 0 and tag 10 gives entry 7. Other tags, those of arenas 0 and 1 included,
    // share entry 8.
    const uint32_t entry = tag >= 3 && tag <= 10 ? tag - 3u : 8u;
    // The cached handle may have died since, for example when a lost context released the vertex
    // arrays; it is then replaced below.
    if (ov_gfx_vertex_array_valid(m->vertex_arrays[entry])) return m->vertex_arrays[entry];
    ov_gfx_vertex_layout_desc_t d;
    memset(&d, 0, sizeof(d));
    uint32_t offset = 0;
    for (uint32_t i = 0; i < m->stream_count; i++) {
        const ov_gfx_mesh_stream_t* s = &m->streams[i];
        d.attrs[i].location = s->location;
        d.attrs[i].format = k_attr_format[s->format];
        d.attrs[i].components = s->components;
        d.attrs[i].normalized = s->normalized ? 1 : 0;
        // Adds up offsets in the same order as activate_mesh: F32 x 3 then F32 x 2 gives 0 and 12,
        // with a stride of 20.
        d.attrs[i].offset = (uint16_t)offset;
        offset += k_element_size[s->format] * s->components;
    }
    d.count = m->stream_count;
    d.stride = m->stride;
    d.vertex_buffer = m->vertex_buffer;
    d.index_buffer = m->index_buffer;
    d.name = "mesh";
    m->vertex_arrays[entry] = ov_gfx_create_vertex_array(&d);
    return m->vertex_arrays[entry];
}

// ---------------------------------------------------------------- shaders

uint32_t ov_gfx_activate_shader(const uint8_t* a, uint32_t size) {
    OV_CHECK(a || size == 0, "ov_gfx_activate_shader: null asset");
    if (size < k_shdc_header || memcmp(a, "SHDC", 4) != 0 || ov_rd_u16(a + 4) != 1)
        return asset_refuse("ov_gfx_activate_shader: not a version 1 SHDC asset (%u bytes)", size);
    const uint32_t stage = a[6], length = ov_rd_u32(a + 8);
    if (stage > 1) return asset_refuse("ov_gfx_activate_shader: stage %u", stage);
    if (length == 0 || (uint64_t)k_shdc_header + length > size)
        return asset_refuse("ov_gfx_activate_shader: source of %u bytes in an asset of %u", length, size);
    // The stored length counts the terminator. A 5-character source has length 6, and its NUL sits
    // at byte 12 + 6 - 1 = 17. Without it the C string handed on would run past the asset.
    if (a[k_shdc_header + length - 1] != 0)
        return asset_refuse("ov_gfx_activate_shader: source does not end with a NUL byte");
    if (g_ov_gfx_context_lost) return 0;
    ov_gfx_shader_desc_t d = {stage, (const char*)(a + k_shdc_header), nullptr};
    return ov_gfx_create_shader(&d);
}

void ov_gfx_deactivate_shader(uint32_t shader) { destroy_shader(shader); }
