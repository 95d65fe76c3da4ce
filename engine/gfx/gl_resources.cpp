// OpenGL buffers, vertex arrays, textures, samplers, framebuffers and read-back.
#include <cstdlib>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "engine/gfx/gl_backend.h"
#include "engine/gfx/gl_internal.h"

// Creates, fills and deletes OpenGL objects, and records most of them by GL name in the g_gl
// tables, where a name of zero marks an empty slot. Creation generates the name, binds it, uploads
// or attaches, restores the bindings it disturbed and then fills the slot; destruction empties the
// slot again. g_gl.cache mirrors what is bound, so code that binds directly must either put the
// cached object back or correct the cache. Vertex arrays also remember which instance layout,
// buffer and offset they carry, so repeated binds can skip work and buffer deletion can find them.
// Read-back goes from a framebuffer to client memory, or to a mapped buffer guarded by a fence.
struct gl_format_t {
    // Sized format the texture is stored in; for compressed rows it is the only field used.
    GLenum internal;
    // With type, describes the pixels handed to GL, not how the texture stores them.
    GLenum format;
    GLenum type;  // 0 = compressed
};

// Indexed by the layer's format code 1..21.
static const gl_format_t k_gl_formats[22] = {
    {0, 0, 0},
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_RG8, GL_RG, GL_UNSIGNED_BYTE},
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE},
    {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
    {GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT},
    {GL_RGBA32F, GL_RGBA, GL_FLOAT},
    {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT},
    {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT},
    {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT},
    {GL_COMPRESSED_RGB8_ETC2, 0, 0},
    {GL_COMPRESSED_RGBA8_ETC2_EAC, 0, 0},
    {GL_COMPRESSED_RGBA_BPTC_UNORM, 0, 0},
    {GL_COMPRESSED_RGBA_ASTC_4x4_KHR, 0, 0},
    {GL_COMPRESSED_SRGB8_ETC2, 0, 0},
    {GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC, 0, 0},
    {GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM, 0, 0},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4_KHR, 0, 0},
    {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_R11F_G11F_B10F, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV},
};

// Indexed by attribute format code 0..5, so the order must match the codes: code 2 selects
// GL_UNSIGNED_BYTE.
static const GLenum k_attr_types[6] = {GL_FLOAT, GL_HALF_FLOAT, GL_UNSIGNED_BYTE, GL_BYTE, GL_UNSIGNED_SHORT, GL_SHORT};
// Entries 2 to 5 read mip levels, which works only because ov_gl_create_texture sets the highest
// level the texture has.
static const GLenum k_min_filters[6] = {GL_NEAREST,
                                        GL_LINEAR,
                                        GL_NEAREST_MIPMAP_NEAREST,
                                        GL_LINEAR_MIPMAP_NEAREST,
                                        GL_NEAREST_MIPMAP_LINEAR,
                                        GL_LINEAR_MIPMAP_LINEAR};
static const GLenum k_wraps[3] = {GL_CLAMP_TO_EDGE, GL_REPEAT, GL_MIRRORED_REPEAT};
// Index 0 means no comparison. It still holds a valid function, because ov_gl_create_sampler sets
// the function even when comparing is off.
static const GLenum k_compare_funcs[9] = {GL_LEQUAL,  GL_LEQUAL, GL_LESS,   GL_GEQUAL, GL_GREATER,
                                          GL_EQUAL,   GL_NOTEQUAL, GL_ALWAYS, GL_NEVER};

// Codes above 5 fall back to GL_FLOAT instead of reading past the table.
GLenum gl_attr_type(uint32_t format) { return format <= 5 ? k_attr_types[format] : GL_FLOAT; }

// Rows in these formats need not be a multiple of four bytes. An RGB8 row of 3 pixels is 9 bytes,
// but with GL's default unpack alignment of 4 the driver would step 12 and skew the picture.
static uint8_t gl_needs_byte_alignment(uint32_t format) {
    return format == OV_GFX_FMT_RGB8 || format == OV_GFX_FMT_RG8 || format == OV_GFX_FMT_R8 ||
           format == OV_GFX_FMT_SRGB8;
}

// ---------------------------------------------------------------- buffers

uint8_t ov_gl_create_buffer(const ov_gfx_buffer_desc_t* d, uint32_t slot) {
    gl_check_slot("ov_gl_create_buffer", slot, g_gl.desc.max_buffers);
    gl_buffer_rec_t* b = &g_gl.buffers[slot];
    // The record is overwritten below, so a buffer still in the slot would lose its GL name and
    // leak.
    OV_CHECK(b->buffer == 0, "ov_gl_create_buffer: slot %u already holds a buffer", slot);
    GLuint buf = 0;
    g_ov_gl.GenBuffers(1, &buf);
    if (!buf) gl_creation_failed("glGenBuffers", d->name);
    static const GLenum usages[3] = {GL_STATIC_DRAW, GL_DYNAMIC_DRAW, GL_STREAM_DRAW};
    // An unknown usage code is treated as static; usage is only a hint to the driver.
    const GLenum usage = d->usage <= 2 ? usages[d->usage] : GL_STATIC_DRAW;
    // Leaves mapped and fence null, so a non-null mapped later identifies a readback buffer.
    memset(b, 0, sizeof(*b));
    if (d->type == OV_GFX_BUFFER_INDEX) {
        // Bound inside the upload vertex array so no vertex array in use gains this element buffer.
        g_ov_gl.BindVertexArray(g_gl.upload_vao);
        g_ov_gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, buf);
        g_ov_gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, d->size, d->data, usage);
        // The element binding belongs to the bound vertex array, so it is cleared while upload_vao
        // is still bound. After the next line it would strip the index buffer from the vertex
        // array in use.
        g_ov_gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        // upload_vao was bound without telling the cache, so the cache still names the vertex
        // array to return to.
        g_ov_gl.BindVertexArray(g_gl.cache.vertex_array);
        b->target = GL_ELEMENT_ARRAY_BUFFER;
    } else if (d->type == OV_GFX_BUFFER_READBACK) {
        // The entry point is null where the driver lacks it, and a persistent mapping is allowed
        // only on storage made this way.
        OV_CHECK(g_ov_gl.BufferStorage, "ov_gl_create_buffer: readback buffers need buffer storage (\"%s\")",
                 d->name ? d->name : "");
        g_ov_gl.BindBuffer(GL_PIXEL_PACK_BUFFER, buf);
        // Persistent lets the mapping stay in place while the GPU writes to the buffer; coherent
        // makes those writes visible to the CPU once a fence has signalled, with no explicit
        // barrier.
        g_ov_gl.BufferStorage(GL_PIXEL_PACK_BUFFER, d->size, nullptr,
                              GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT | GL_CLIENT_STORAGE_BIT);
        void* p = g_ov_gl.MapBufferRange(GL_PIXEL_PACK_BUFFER, 0, d->size,
                                         GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT);
        OV_CHECK(p, "ov_gl_create_buffer: mapping the readback buffer failed (\"%s\")", d->name ? d->name : "");
        // The mapping lasts as long as the buffer; deleting the buffer ends it.
        b->mapped = (uint8_t*)p;
        // While a pack buffer is bound, glReadPixels takes its pointer as an offset into that
        // buffer, which would break ov_gl_read_pixels.
        g_ov_gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        b->target = GL_PIXEL_PACK_BUFFER;
    } else {
        // Every other type is a vertex buffer. The array buffer binding is not part of a vertex
        // array, so no detour through upload_vao is needed.
        gl_bind_array_buffer(buf);
        g_ov_gl.BufferData(GL_ARRAY_BUFFER, d->size, d->data, usage);
        b->target = GL_ARRAY_BUFFER;
    }
    b->buffer = buf;
    return 1;
}

// Takes the per-instance attributes of `layout` off the bound vertex array.
static void gl_drop_layout(uint32_t layout, uint16_t keep_mask) {
    // Layout 0 means the vertex array carries no instance attributes.
    if (!layout) return;
    const gl_layout_rec_t* l = &g_gl.layouts[layout];
    uint8_t unbound = 0;
    for (uint32_t i = 0; i < l->count; i++) {
        const uint32_t loc = l->attrs[i].location;
        // Locations the next layout also uses stay enabled, since the caller points them at new
        // data. With old locations 2, 3, 4 and keep_mask 0x0C, only 4 is dropped.
        if (keep_mask & (1u << loc)) continue;
        // Unbinds once, and only if something is really dropped.
        if (!unbound) {
            gl_bind_array_buffer(0);
            unbound = 1;
        }
        g_ov_gl.DisableVertexAttribArray(loc);
        // Disabling an attribute leaves its buffer attached. Setting the pointer with no array
        // buffer bound makes the vertex array let go of the instance buffer.
        g_ov_gl.VertexAttribPointer(loc, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    }
}

// Detaches the buffer from vertex arrays using it for instances before deleting it. GL may hand
// the same name out again, and ov_gl_bind_vertex_array would then take a new buffer for the old
// one and keep stale pointers.
void ov_gl_destroy_buffer(uint32_t slot) {
    gl_check_slot("ov_gl_destroy_buffer", slot, g_gl.desc.max_buffers);
    gl_buffer_rec_t* b = &g_gl.buffers[slot];
    if (!b->buffer) return;
    if (b->target == GL_ARRAY_BUFFER) {
        const GLuint previous = g_gl.cache.vertex_array;
        uint8_t touched = 0;
        // Slots run from 1 to the maximum inclusive; 0 stands for none.
        for (uint32_t i = 1; i <= g_gl.desc.max_vertex_arrays; i++) {
            gl_va_rec_t* va = &g_gl.vertex_arrays[i];
            if (!va->vao || va->instance_buffer != b->buffer) continue;
            gl_bind_vertex_array(va->vao);
            gl_drop_layout(va->layout, 0);
            // With layout 0 the next bind that asks for a layout enables and points its attributes
            // afresh.
            va->layout = 0;
            va->instance_buffer = 0;
            va->instance_offset = 0;
            touched = 1;
        }
        if (touched) gl_bind_vertex_array(previous);
    }
    // GL drops a deleted buffer from its current bindings and may reuse its name, so a stale cache
    // entry could make a needed bind look redundant.
    if (g_gl.cache.array_buffer == b->buffer) g_gl.cache.array_buffer = 0;
    for (int k = 0; k < 8; k++)
        if (g_gl.cache.ub_buffer[k] == b->buffer) g_gl.cache.ub_buffer[k] = 0;
    // Only a buffer that has had an asynchronous read owns a fence, and deleting the buffer does
    // not free it.
    if (b->fence) g_ov_gl.DeleteSync(b->fence);
    g_ov_gl.DeleteBuffers(1, &b->buffer);
    // A zero name frees the slot for reuse and turns a second destroy into a no-op.
    memset(b, 0, sizeof(*b));
}

void ov_gl_update_buffer(uint32_t slot, uint32_t offset, const void* data, uint32_t size) {
    gl_check_slot("ov_gl_update_buffer", slot, g_gl.desc.max_buffers);
    const gl_buffer_rec_t* b = &g_gl.buffers[slot];
    OV_CHECK(b->buffer, "ov_gl_update_buffer: slot %u has no GL buffer", slot);
    // The target recorded at creation picks the route; index data takes the same detour through
    // upload_vao as in ov_gl_create_buffer, so no vertex array in use changes its element buffer.
    if (b->target == GL_ELEMENT_ARRAY_BUFFER) {
        g_ov_gl.BindVertexArray(g_gl.upload_vao);
        g_ov_gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, b->buffer);
        g_ov_gl.BufferSubData(GL_ELEMENT_ARRAY_BUFFER, offset, size, data);
        g_ov_gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        g_ov_gl.BindVertexArray(g_gl.cache.vertex_array);
    } else if (b->target == GL_ARRAY_BUFFER) {
        gl_bind_array_buffer(b->buffer);
        g_ov_gl.BufferSubData(GL_ARRAY_BUFFER, offset, size, data);
    } else {
        g_ov_gl.BindBuffer(b->target, b->buffer);
        g_ov_gl.BufferSubData(b->target, offset, size, data);
        g_ov_gl.BindBuffer(b->target, 0);
    }
}

// ---------------------------------------------------------------- vertex arrays

uint8_t ov_gl_create_vertex_array(const ov_gfx_vertex_layout_desc_t* d, uint32_t vbuf_slot, uint32_t ibuf_slot,
                                  uint32_t va_slot) {
    gl_check_slot("ov_gl_create_vertex_array", va_slot, g_gl.desc.max_vertex_arrays);
    gl_va_rec_t* va = &g_gl.vertex_arrays[va_slot];
    OV_CHECK(va->vao == 0, "ov_gl_create_vertex_array: slot %u already holds a vertex array", va_slot);
    GLuint vao = 0;
    g_ov_gl.GenVertexArrays(1, &vao);
    if (!vao) gl_creation_failed("glGenVertexArrays", d->name);
    // Bound behind the cache's back; the cached vertex array is put back once setup is done.
    g_ov_gl.BindVertexArray(vao);
    // Buffer slot 0 means none, and the attributes in the description are then ignored.
    if (vbuf_slot) {
        gl_check_slot("ov_gl_create_vertex_array", vbuf_slot, g_gl.desc.max_buffers);
        // Each VertexAttribPointer call captures the array buffer bound at that moment, so this
        // must come before the loop.
        gl_bind_array_buffer(g_gl.buffers[vbuf_slot].buffer);
        for (uint32_t i = 0; i < d->count; i++) {
            const ov_gfx_vertex_attr_t* a = &d->attrs[i];
            g_ov_gl.EnableVertexAttribArray(a->location);
            g_ov_gl.VertexAttribPointer(a->location, a->components, gl_attr_type(a->format),
                                        a->normalized ? GL_TRUE : GL_FALSE, d->stride, (const void*)(uintptr_t)a->offset);
        }
    }
    if (ibuf_slot) {
        gl_check_slot("ov_gl_create_vertex_array", ibuf_slot, g_gl.desc.max_buffers);
        // Stored in the vertex array itself, so it is set while vao is bound and deliberately not
        // unbound afterwards.
        g_ov_gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, g_gl.buffers[ibuf_slot].buffer);
    }
    g_ov_gl.BindVertexArray(g_gl.cache.vertex_array);
    // Layout 0 records that only mesh attributes are set up; instance attributes arrive with
    // ov_gl_bind_vertex_array.
    memset(va, 0, sizeof(*va));
    va->vao = vao;
    return 1;
}

void ov_gl_destroy_vertex_array(uint32_t va_slot) {
    if (!va_slot) return;
    gl_check_slot("ov_gl_destroy_vertex_array", va_slot, g_gl.desc.max_vertex_arrays);
    gl_va_rec_t* va = &g_gl.vertex_arrays[va_slot];
    if (!va->vao) return;
    // Goes through the cached bind so the cache does not keep a name that GL is about to release.
    if (g_gl.cache.vertex_array == va->vao) gl_bind_vertex_array(0);
    g_ov_gl.DeleteVertexArrays(1, &va->vao);
    memset(va, 0, sizeof(*va));
}

// Only fills the layout table; GL vertex state changes when ov_gl_bind_vertex_array applies the
// layout. Number 0 is refused because it means no layout.
void ov_gl_set_instance_layout(uint32_t layout, const ov_gfx_vertex_layout_desc_t* d) {
    OV_CHECK(layout >= 1 && layout <= OV_GFX_MAX_LAYOUTS, "ov_gl_set_instance_layout: layout %u", layout);
    gl_layout_rec_t* l = &g_gl.layouts[layout];
    memcpy(l->attrs, d->attrs, sizeof(l->attrs));
    l->stride = d->stride;
    l->count = d->count;
    l->mask = 0;
    // Collects the locations as bits: locations 2 and 3 give 0x0C. The mask has 16 bits, so a
    // location must be below 16.
    for (uint32_t i = 0; i < d->count; i++) l->mask |= (uint16_t)(1u << d->attrs[i].location);
}

// Does as little as the vertex array's record allows: a plain bind without a layout, nothing
// further when layout, buffer and offset all match, new pointers when only the buffer or offset
// differs, and attribute switching when the layout differs.
void ov_gl_bind_vertex_array(uint32_t va_slot, uint32_t layout, uint32_t buffer_slot, uint32_t offset) {
    gl_check_slot("ov_gl_bind_vertex_array", va_slot, g_gl.desc.max_vertex_arrays);
    gl_va_rec_t* va = &g_gl.vertex_arrays[va_slot];
    OV_CHECK(va->vao, "ov_gl_bind_vertex_array: slot %u has no vertex array", va_slot);
    gl_bind_vertex_array(va->vao);
    // Instance attributes from an earlier bind stay attached to the vertex array.
    if (!layout) return;
    OV_CHECK(layout <= OV_GFX_MAX_LAYOUTS, "ov_gl_bind_vertex_array: layout %u", layout);
    gl_check_slot("ov_gl_bind_vertex_array", buffer_slot, g_gl.desc.max_buffers);
    const GLuint buf = g_gl.buffers[buffer_slot].buffer;
    OV_CHECK(buf, "ov_gl_bind_vertex_array: instance buffer slot %u has no GL buffer", buffer_slot);
    const gl_layout_rec_t* l = &g_gl.layouts[layout];
    if (va->layout != layout) {
        const uint16_t old_mask = va->layout ? g_gl.layouts[va->layout].mask : 0;
        // Going from locations 2, 3, 4 to 2, 3, 5 drops 4 here and enables 5 in the loop below; 2
        // and 3 stay on and only get new pointers.
        gl_drop_layout(va->layout, l->mask);
        for (uint32_t i = 0; i < l->count; i++) {
            const uint32_t loc = l->attrs[i].location;
            // The old layout already enabled this location with a divisor of 1.
            if (old_mask & (1u << loc)) continue;
            g_ov_gl.EnableVertexAttribArray(loc);
            // Advances the attribute once per instance rather than once per vertex.
            g_ov_gl.VertexAttribDivisor(loc, 1);
        }
        va->layout = (uint8_t)layout;
    } else if (va->instance_buffer == buf && va->instance_offset == offset) {
        // The pointers live in the vertex array, so the earlier ones still hold.
        return;
    }
    // Needed even after a layout switch, because gl_drop_layout may have left no array buffer
    // bound.
    gl_bind_array_buffer(buf);
    va->instance_buffer = buf;
    va->instance_offset = offset;
    for (uint32_t i = 0; i < l->count; i++) {
        const ov_gfx_vertex_attr_t* a = &l->attrs[i];
        // The start of the instance data is folded into each pointer: offset 256 and an attribute
        // offset of 16 give byte 272.
        g_ov_gl.VertexAttribPointer(a->location, a->components, gl_attr_type(a->format),
                                    a->normalized ? GL_TRUE : GL_FALSE, l->stride,
                                    (const void*)(uintptr_t)(offset + a->offset));
    }
}

// ---------------------------------------------------------------- textures

// One uncompressed level of the bound texture: into its storage when it has it, else specified.
static void gl_put_level(uint8_t storage, const gl_format_t* f, uint32_t level, uint32_t w, uint32_t h,
                         const void* pixels) {
    // Storage from TexStorage2D is immutable, so TexImage2D on it would be an error. Without it,
    // TexImage2D both allocates the level and fills it, and null pixels leave the contents
    // undefined.
    if (storage)
        g_ov_gl.TexSubImage2D(GL_TEXTURE_2D, (GLint)level, 0, 0, (GLsizei)w, (GLsizei)h, f->format, f->type, pixels);
    else
        g_ov_gl.TexImage2D(GL_TEXTURE_2D, (GLint)level, (GLint)f->internal, (GLsizei)w, (GLsizei)h, 0, f->format,
                           f->type, pixels);
}

// Builds and uploads levels 1 and on of the bound texture from its level 0; 0 when there was no
// memory to build them in. Built here rather than by glGenerateMipmap: a software rasterizer spent
// 50 to 280 ms in it on each film picture, most of the wait for the film, and these take a few.
// Two buffers take turns: each level is made from the one before, and a level is never larger
// than the level two above it.
static uint8_t gl_upload_built_mips(const ov_gfx_texture_desc_t* d, const gl_format_t* f, uint8_t storage) {
    // Level 1 is the largest built level and level 2 the next, so these two sizes bound what
    // either half of the scratch memory has to hold.
    const size_t first = ov_gfx_level_size(d->format, d->width, d->height, 1);
    const size_t second = ov_gfx_level_size(d->format, d->width, d->height, 2);
    uint8_t* scratch = (uint8_t*)malloc(first + second);
    if (!scratch) return 0;
    const uint8_t* above = (const uint8_t*)d->data;
    uint32_t w = d->width, h = d->height;
    // Runs until both sides are 1: 8x4 gives 4x2, 2x1 and 1x1. A 1x1 texture has nothing to build
    // and still counts as success.
    for (uint32_t level = 1; w > 1 || h > 1; level++) {
        // Odd levels use the first buffer and even levels the second, so a level never overwrites
        // the one it is made from.
        uint8_t* built = (level & 1) ? scratch : scratch + first;
        ov_gfx_halve_level(above, w, h, d->format, built);
        // Rounds down but never below 1, as GL sizes its levels: 5 becomes 2, then 1.
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
        gl_put_level(storage, f, level, w, h, built);
        above = built;
    }
    free(scratch);
    return 1;
}

uint8_t ov_gl_create_texture(const ov_gfx_texture_desc_t* d, uint32_t slot) {
    gl_check_slot("ov_gl_create_texture", slot, g_gl.desc.max_textures);
    OV_CHECK(g_gl.textures[slot] == 0, "ov_gl_create_texture: slot %u already holds a texture", slot);
    OV_CHECK(d->format >= 1 && d->format <= 21, "ov_gl_create_texture: format %u", d->format);
    GLuint tex = 0;
    g_ov_gl.GenTextures(1, &tex);
    if (!tex) gl_creation_failed("glGenTextures", d->name);
    // Uploads go through unit 8 so the sampler units 0..7 keep what the cache says.
    gl_active_texture(GL_TEXTURE8);
    g_ov_gl.BindTexture(GL_TEXTURE_2D, tex);
    const gl_format_t* f = &k_gl_formats[d->format];
    const uint8_t byte_align = gl_needs_byte_alignment(d->format);
    if (byte_align) g_ov_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Mips can be made only from supplied pixels; without data the request is ignored.
    const uint8_t gen_mips = d->gen_mips == 1 && d->data;
    const uint32_t given = d->mip_count ? d->mip_count : 1;
    // given counts the levels present in the data, levels those the texture ends up with.
    const uint32_t levels = gen_mips ? ov_gfx_chain_length(d->width, d->height) : given;
    // Every level's storage at once where the driver has it: given a level at a time, a software
    // rasterizer allocated and copied the whole texture again when the second level came.
    const uint8_t storage = g_ov_gl.TexStorage2D && f->type != 0;
    // Compressed formats have type 0 and skip this; the loop below specifies their levels one at a
    // time.
    if (storage)
        g_ov_gl.TexStorage2D(GL_TEXTURE_2D, (GLsizei)levels, f->internal, (GLsizei)d->width, (GLsizei)d->height);
    const uint8_t* p = (const uint8_t*)d->data;
    // The data holds its levels back to back, largest first, and p steps over one on each pass.
    for (uint32_t i = 0; i < given; i++) {
        uint32_t w = d->width >> i, h = d->height >> i;
        // The shift can reach 0 for the shorter side: 8x2 at level 2 gives 2x0, which must be 2x1.
        if (w < 1) w = 1;
        if (h < 1) h = 1;
        const uint32_t bytes = ov_gfx_level_size(d->format, d->width, d->height, i);
        if (f->type == 0)
            g_ov_gl.CompressedTexImage2D(GL_TEXTURE_2D, (GLint)i, f->internal, (GLsizei)w, (GLsizei)h, 0,
                                         (GLsizei)bytes, p);
        else if (p || !storage)
            gl_put_level(storage, f, i, w, h, p);
        // A null pointer must stay null, or later levels would be read from a bogus address.
        if (p) p += bytes;
    }
    // Runs before the unpack alignment is restored, since the built levels are tightly packed too.
    // A format that cannot be halved or a failed allocation leaves built at 0, and the driver
    // makes the mips instead.
    const uint8_t built = gen_mips && ov_gfx_can_halve(d->format) && gl_upload_built_mips(d, f, storage);
    // Other uploads count on GL's default of 4.
    if (byte_align) g_ov_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (gen_mips && !built) g_ov_gl.GenerateMipmap(GL_TEXTURE_2D);
    // GL's default limit is 1000, so a chain that stops early would count as incomplete under a
    // mipmapped filter. Three levels give a limit of 2.
    g_ov_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, (GLint)(levels - 1));
    g_gl.textures[slot] = tex;
    return 1;
}

void ov_gl_update_texture(uint32_t slot, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t format,
                          const void* data) {
    gl_check_slot("ov_gl_update_texture", slot, g_gl.desc.max_textures);
    OV_CHECK(g_gl.textures[slot], "ov_gl_update_texture: slot %u has no GL texture", slot);
    // format describes the incoming pixels. Compressed codes have type 0 and are refused, because
    // TexSubImage2D takes only uncompressed data.
    OV_CHECK(format >= 1 && format <= 21 && k_gl_formats[format].type, "ov_gl_update_texture: format %u", format);
    gl_active_texture(GL_TEXTURE8);
    g_ov_gl.BindTexture(GL_TEXTURE_2D, g_gl.textures[slot]);
    const uint8_t byte_align = gl_needs_byte_alignment(format);
    if (byte_align) g_ov_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Writes level 0 only; smaller levels keep their old contents.
    g_ov_gl.TexSubImage2D(GL_TEXTURE_2D, 0, (GLint)x, (GLint)y, (GLsizei)width, (GLsizei)height,
                          k_gl_formats[format].format, k_gl_formats[format].type, data);
    if (byte_align) g_ov_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

void ov_gl_destroy_texture(uint32_t slot) {
    gl_check_slot("ov_gl_destroy_texture", slot, g_gl.desc.max_textures);
    GLuint tex = g_gl.textures[slot];
    if (!tex) return;
    // GL unbinds a deleted texture from its units and may reuse the name, so the cached units must
    // forget it as well.
    for (int u = 0; u < OV_GFX_MAX_TEXTURE_SLOTS; u++)
        if (g_gl.cache.unit_texture[u] == tex) g_gl.cache.unit_texture[u] = 0;
    g_ov_gl.DeleteTextures(1, &tex);
    g_gl.textures[slot] = 0;
}

// ---------------------------------------------------------------- samplers

uint32_t ov_gl_create_sampler(const ov_gfx_sampler_desc_t* d) {
    // Samplers have no slot table: the GL name itself is returned, and ov_gl_destroy_sampler takes
    // it back.
    GLuint s = 0;
    g_ov_gl.GenSamplers(1, &s);
    if (!s) gl_creation_failed("glGenSamplers", d->name);
    // Out-of-range filter and wrap codes fall back to entry 0, nearest and clamp to edge.
    g_ov_gl.SamplerParameteri(s, GL_TEXTURE_MIN_FILTER, (GLint)k_min_filters[d->min_filter <= 5 ? d->min_filter : 0]);
    g_ov_gl.SamplerParameteri(s, GL_TEXTURE_MAG_FILTER, d->mag_filter == 1 ? GL_LINEAR : GL_NEAREST);
    g_ov_gl.SamplerParameteri(s, GL_TEXTURE_WRAP_S, (GLint)k_wraps[d->wrap_s <= 2 ? d->wrap_s : 0]);
    g_ov_gl.SamplerParameteri(s, GL_TEXTURE_WRAP_T, (GLint)k_wraps[d->wrap_t <= 2 ? d->wrap_t : 0]);
    const uint32_t cmp = d->compare <= 8 ? d->compare : 0;
    // With comparison on, a depth texture lookup returns the result of the test instead of the
    // stored depth.
    g_ov_gl.SamplerParameteri(s, GL_TEXTURE_COMPARE_MODE, cmp ? GL_COMPARE_REF_TO_TEXTURE : GL_NONE);
    g_ov_gl.SamplerParameteri(s, GL_TEXTURE_COMPARE_FUNC, (GLint)k_compare_funcs[cmp]);
    return s;
}

void ov_gl_destroy_sampler(uint32_t sampler) {
    if (!sampler) return;
    for (int u = 0; u < OV_GFX_MAX_TEXTURE_SLOTS; u++)
        if (g_gl.cache.unit_sampler[u] == sampler) g_gl.cache.unit_sampler[u] = 0;
    GLuint s = sampler;
    g_ov_gl.DeleteSamplers(1, &s);
}

// ---------------------------------------------------------------- framebuffers

uint8_t ov_gl_create_render_target(uint32_t color_slot, uint32_t depth_slot, uint32_t rt_slot, const char* name,
                                   uint32_t width, uint32_t height, uint32_t color_format, uint32_t depth_format) {
    gl_check_slot("ov_gl_create_render_target", rt_slot, g_gl.desc.max_render_targets);
    OV_CHECK(g_gl.framebuffers[rt_slot] == 0, "ov_gl_create_render_target: slot %u already holds a framebuffer",
             rt_slot);
    GLuint color = 0, depth = 0;
    // Slot 0 leaves out that attachment; a nonzero slot must already hold a texture.
    if (color_slot) {
        gl_check_slot("ov_gl_create_render_target", color_slot, g_gl.desc.max_textures);
        color = g_gl.textures[color_slot];
        OV_CHECK(color, "ov_gl_create_render_target: colour slot %u has no GL texture", color_slot);
    }
    if (depth_slot) {
        gl_check_slot("ov_gl_create_render_target", depth_slot, g_gl.desc.max_textures);
        depth = g_gl.textures[depth_slot];
        OV_CHECK(depth, "ov_gl_create_render_target: depth slot %u has no GL texture", depth_slot);
    }
    // The new framebuffer is bound without updating the cache, so the cached one is put back at
    // the end.
    const GLuint previous = g_gl.cache.framebuffer;
    GLuint fb = 0;
    g_ov_gl.GenFramebuffers(1, &fb);
    if (!fb) gl_creation_failed("glGenFramebuffers", name);
    g_ov_gl.BindFramebuffer(GL_FRAMEBUFFER, fb);
    // Attaches mip level 0, so drawing to the target leaves the other levels untouched.
    if (color) g_ov_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
    if (depth) g_ov_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth, 0);
    // A new framebuffer draws to and reads from colour attachment 0. With depth alone, some GL
    // versions call that incomplete, so both are switched off; the setting stays with this
    // framebuffer.
    if (!color) {
        const GLenum none = GL_NONE;
        g_ov_gl.DrawBuffers(1, &none);
        g_ov_gl.ReadBuffer(GL_NONE);
    }
    const GLenum status = g_ov_gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        const GLenum err = g_ov_gl.GetError();
        // Size and formats are passed in only for this message; the attachments come from the
        // texture slots.
        ov_log_printf(OV_LOG_ERROR, "gfx", "framebuffer status=0x%04X gl_error=0x%04X size=%ux%u color=%u depth=%u \"%s\"",
                      status, err, width, height, color_format, depth_format, name ? name : "");
        ov_trap("ov_gl_create_render_target: framebuffer incomplete (\"%s\")", name ? name : "");
    }
    g_gl.framebuffers[rt_slot] = fb;
    g_ov_gl.BindFramebuffer(GL_FRAMEBUFFER, previous);
    return 1;
}

// Deletes only the framebuffer; the attached textures keep their slots and are destroyed
// separately.
void ov_gl_destroy_render_target(uint32_t rt_slot) {
    if (!rt_slot) return;
    gl_check_slot("ov_gl_destroy_render_target", rt_slot, g_gl.desc.max_render_targets);
    GLuint fb = g_gl.framebuffers[rt_slot];
    if (!fb) return;
    if (g_gl.cache.framebuffer == fb) {
        g_ov_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        g_gl.cache.framebuffer = 0;
    }
    g_ov_gl.DeleteFramebuffers(1, &fb);
    g_gl.framebuffers[rt_slot] = 0;
}

// ---------------------------------------------------------------- read-back

static uint8_t gl_bind_read_target(uint32_t rt_slot) {
    // Returning 0 means nothing was bound, and the caller reads from whichever framebuffer is
    // current.
    if (!rt_slot) return 0;
    gl_check_slot("ov_gl_read_pixels", rt_slot, g_gl.desc.max_render_targets);
    GLuint fb = g_gl.framebuffers[rt_slot];
    if (!fb) return 0;
    g_ov_gl.BindFramebuffer(GL_FRAMEBUFFER, fb);
    // The bind bypasses the cache, so the cache is set by hand.
    g_gl.cache.framebuffer = fb;
    return 1;
}

// Goes back to framebuffer 0, not to the one bound before the read, so code drawing to a target
// must bind it again afterwards.
static void gl_unbind_read_target(uint8_t bound) {
    if (!bound) return;
    g_ov_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    g_gl.cache.framebuffer = 0;
}

// Waits for the GPU and writes straight to out, which must hold width * height * 4 bytes: 10x3
// needs 120. At four bytes a pixel, the pack alignment of 4 adds no padding.
void ov_gl_read_pixels(uint32_t rt_slot, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out) {
    const uint8_t bound = gl_bind_read_target(rt_slot);
    g_ov_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    // Clears errors left by earlier calls, so the check below blames only glReadPixels.
    gl_drain_errors();
    g_ov_gl.ReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out);
    const GLenum err = g_ov_gl.GetError();
    OV_CHECK(err == GL_NO_ERROR, "ov_gl_read_pixels: glReadPixels failed with 0x%04X", err);
    gl_unbind_read_target(bound);
}

void ov_gl_read_pixels_async(uint32_t rt_slot, int32_t x, int32_t y, int32_t width, int32_t height,
                             uint32_t buffer_slot) {
    gl_check_slot("ov_gl_read_pixels_async", buffer_slot, g_gl.desc.max_buffers);
    gl_buffer_rec_t* b = &g_gl.buffers[buffer_slot];
    // Only buffers created for readback have a mapping.
    OV_CHECK(b->buffer && b->mapped, "ov_gl_read_pixels_async: slot %u is not a readback buffer", buffer_slot);
    const uint8_t bound = gl_bind_read_target(rt_slot);
    g_ov_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    g_ov_gl.BindBuffer(GL_PIXEL_PACK_BUFFER, b->buffer);
    // With a pack buffer bound, the null pointer means offset 0 in it, and the call can return
    // before the pixels arrive. The bytes come out in BGRA order, unlike the RGBA of
    // ov_gl_read_pixels.
    g_ov_gl.ReadPixels(x, y, width, height, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    g_ov_gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // A second read into the same buffer replaces the first, so only the newest fence is kept.
    if (b->fence) g_ov_gl.DeleteSync(b->fence);
    // Must follow ReadPixels, because the fence covers only commands issued before it.
    b->fence = g_ov_gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl_unbind_read_target(bound);
}

// Returns the buffer's own mapping, not a copy: it is valid until the buffer is destroyed, and the
// next read into that slot overwrites it. The fence is kept, so waiting again returns at once.
const uint8_t* ov_gl_readback_wait(uint32_t buffer_slot) {
    gl_check_slot("ov_gl_readback_wait", buffer_slot, g_gl.desc.max_buffers);
    gl_buffer_rec_t* b = &g_gl.buffers[buffer_slot];
    OV_CHECK(b->fence, "ov_gl_readback_wait: no read started on buffer slot %u", buffer_slot);
    for (;;) {
        // The flush bit sends the fence to the GPU; left in an unflushed queue it might never
        // signal. The timeout is in nanoseconds, so each try lasts up to one second.
        GLenum r = g_ov_gl.ClientWaitSync(b->fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000ull);
        OV_CHECK(r != GL_WAIT_FAILED, "ov_gl_readback_wait: fence wait failed");
        // Any result other than a timeout here means the fence has signalled and the pixels are in
        // place.
        if (r != GL_TIMEOUT_EXPIRED) break;
    }
    return b->mapped;
}
