/*
 * Keeps skinning matrices in a CPU array of float texels and copies the used rows to a texture of
 * the same size. Within a frame, ov_skin_begin_frame rewinds the cursor, ov_skin_alloc_palette
 * hands out runs of texels for the caller to fill, and ov_skin_upload sends the filled rows before
 * the draws sample them. The array outlives the texture, so allocation works with no GPU context
 * and ov_skin_restore has only the texture to remake. The instance layouts share the state struct
 * but have their own init, shutdown and ready flag.
 */
#include "engine/gfx/skin.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/hash.h"
#include "engine/core/trap.h"
#include "engine/gfx/gfx.h"

static struct {
    float* cpu;  // width x rows texels of 4 floats
    uint32_t texture;
    uint16_t width, rows;
    uint16_t column, row;  // allocation cursor
    uint64_t reset_frame;  // gfx frame of the last ov_skin_begin_frame
    uint8_t initialised;
    // Layouts.
    uint32_t plain_layout, skinned_layout;
    uint32_t sampler_hash;  // "u_skin_matrices"
    uint8_t layouts_ready;
} s_skin;

static const char k_palette_name[] = "skeletal_gpu_palettes";

static uint32_t skin_create_texture(const char* call) {
    ov_gfx_texture_desc_t d = {};
    d.width = s_skin.width;
    d.height = s_skin.rows;
    d.format = OV_GFX_FMT_RGBA32F;
    d.name = k_palette_name;  // nearest filters, clamp to edge, one level: all zeros
    uint32_t h = ov_gfx_create_texture(&d);
    // A zero handle is accepted only while the context is lost; with a live context it traps.
    OV_CHECK(h || g_ov_gfx_context_lost, "%s: palette texture creation failed", call);
    return h;
}

uint32_t ov_skin_init(const ov_skin_palette_desc_t* desc) {
    OV_CHECK(!s_skin.initialised, "ov_skin_init: already initialised");
    OV_CHECK(desc, "ov_skin_init: null description");
    OV_CHECK(desc->rows >= 1, "ov_skin_init: 0 rows");
    OV_CHECK(ov_gfx_initialised(), "ov_skin_init: graphics layer not initialised");
    uint32_t max = ov_gfx_caps()->max_texture_size;
    uint32_t width = desc->width;
    // A reported limit of 1 to 2047 is used as it stands, and anything else gives 2048: 1024 stays
    // 1024, 4096 becomes 2048, and so does a limit of 0.
    if (width == 0) width = max >= 1 && max <= 2047 ? max : 2048;
    if (!g_ov_gfx_context_lost) {
        OV_CHECK(width <= max && desc->rows <= max, "ov_skin_init: %ux%u above the GPU's max_texture_size %u", width,
                 desc->rows, max);
    }
    s_skin.width = (uint16_t)width;
    s_skin.rows = desc->rows;
    // Sixteen bytes are the four floats of one texel, so 2048 x 4 texels take 131072 bytes,
    // zeroed.
    s_skin.cpu = (float*)calloc((size_t)width * desc->rows, 16);
    OV_CHECK(s_skin.cpu, "ov_skin_init: out of memory for %ux%u palette texels", width, desc->rows);
    s_skin.column = s_skin.row = 0;
    s_skin.reset_frame = 0;
    // While the context is lost the palette works on the CPU side; ov_skin_restore makes the texture.
    s_skin.texture = skin_create_texture("ov_skin_init");
    s_skin.initialised = 1;
    return s_skin.texture;
}

void ov_skin_shutdown(void) {
    if (!s_skin.initialised) return;
    if (s_skin.texture) destroy_texture(s_skin.texture);
    free(s_skin.cpu);
    s_skin.cpu = nullptr;
    s_skin.texture = 0;
    s_skin.width = s_skin.rows = s_skin.column = s_skin.row = 0;
    s_skin.reset_frame = 0;
    s_skin.initialised = 0;
}

void ov_skin_restore(void) {
    if (!s_skin.initialised) return;
    // The old handle is replaced, but the texels and the cursor stay, so a later ov_skin_upload
    // can fill the new texture. Slots handed out earlier keep the handle they were given.
    if (s_skin.texture) destroy_texture(s_skin.texture);
    s_skin.texture = skin_create_texture("ov_skin_restore");
}

void ov_skin_begin_frame(void) {
    OV_CHECK(s_skin.initialised, "ov_skin_begin_frame: skinning not initialised");
    OV_CHECK(s_skin.reset_frame != g_ov_gfx_frame_index,
             "ov_skin_begin_frame: called twice in gfx frame %llu", (unsigned long long)g_ov_gfx_frame_index);
    s_skin.reset_frame = g_ov_gfx_frame_index;
    // Only the cursor moves. Last frame's matrices stay in memory until new ones overwrite them,
    // so pointers from an earlier frame now alias new palettes.
    s_skin.column = s_skin.row = 0;
}

ov_anim_mat3x4_t* ov_skin_alloc_palette(uint16_t joint_count, ov_skin_palette_slot_t* out) {
    OV_CHECK(s_skin.initialised, "ov_skin_alloc_palette: skinning not initialised");
    OV_CHECK(out, "ov_skin_alloc_palette: null slot");
    OV_CHECK(joint_count > 0, "ov_skin_alloc_palette: 0 joints");
    // A 3x4 matrix is 12 floats, or three texels. A 2048-texel row therefore holds at most 682
    // joints, using 2046 texels.
    uint32_t texels = 3u * joint_count;
    OV_CHECK(texels <= s_skin.width, "ov_skin_alloc_palette: %u joints need %u texels, a row holds %u", joint_count,
             texels, s_skin.width);
    // A palette is never split over two rows; the tail of the row is left unused. At column 1800
    // of 2048, 100 joints need 300 texels, reach 2100 and so start the next row, while an exact
    // fit stays.
    if (s_skin.column + texels > s_skin.width) {
        s_skin.row++;
        s_skin.column = 0;
    }
    OV_CHECK(s_skin.row < s_skin.rows, "ov_skin_alloc_palette: palette full (%u rows) -- increase rows",
             s_skin.rows);
    *out = {s_skin.texture, s_skin.column, s_skin.row, s_skin.column, s_skin.row, 0.0f};
    float* at = s_skin.cpu + 4 * ((size_t)s_skin.row * s_skin.width + s_skin.column);
    s_skin.column = (uint16_t)(s_skin.column + texels);
    return (ov_anim_mat3x4_t*)at;
}

// A started row counts as a whole one: row 1 with column 300 gives 2. Column is 0 only before the
// frame's first allocation.
uint16_t ov_skin_used_rows(void) { return (uint16_t)(s_skin.row + (s_skin.column != 0 ? 1 : 0)); }

void ov_skin_upload(void) {
    OV_CHECK(s_skin.initialised, "ov_skin_upload: skinning not initialised");
    uint16_t rows = ov_skin_used_rows();
    if (rows == 0 || !s_skin.texture) return;
    // Full-width rows go up from the start of the array, unused tails included, so the matrices
    // must be written before this call.
    update_texture(s_skin.texture, 0, 0, s_skin.width, rows, s_skin.cpu);
}

uint32_t ov_skin_palette_texture(void) { return s_skin.texture; }

static void skin_attr(ov_gfx_vertex_layout_desc_t* d, uint32_t location, uint32_t format, uint8_t components,
                      uint8_t normalized, uint16_t offset) {
    d->attrs[d->count++] = {location, format, components, normalized, offset};
}

void ov_skin_init_layouts(void) {
    OV_CHECK(!s_skin.layouts_ready, "ov_skin_init_layouts: already registered");
    ov_gfx_vertex_layout_desc_t plain = {};
    for (uint16_t r = 0; r < 3; r++) skin_attr(&plain, 8 + r, OV_GFX_ATTR_F32, 4, 0, (uint16_t)(16 * r));
    // The copy is taken while only the three matrix rows at locations 8 to 10 are present, because
    // the colour sits at byte 48 in the plain layout and at 60 in the skinned one.
    ov_gfx_vertex_layout_desc_t skinned = plain;
    skin_attr(&plain, 11, OV_GFX_ATTR_U8, 4, 1, 48);
    plain.stride = OV_SKIN_PLAIN_STRIDE;
    plain.name = "skin_plain_instance";
    // Not normalised, so the shader receives the texel coordinates as whole numbers. These offsets
    // must match the copies in entity_pass.
    skin_attr(&skinned, 12, OV_GFX_ATTR_U16, 4, 0, 48);
    skin_attr(&skinned, 13, OV_GFX_ATTR_F32, 1, 0, 56);
    skin_attr(&skinned, 11, OV_GFX_ATTR_U8, 4, 1, 60);
    skinned.stride = OV_SKIN_SKINNED_STRIDE;
    skinned.name = "skin_skinned_instance";
    s_skin.plain_layout = ov_gfx_create_vertex_layout(&plain);
    s_skin.skinned_layout = ov_gfx_create_vertex_layout(&skinned);
    s_skin.sampler_hash = ov_hash32("u_skin_matrices");
    s_skin.layouts_ready = 1;
}

void ov_skin_shutdown_layouts(void) {
    s_skin.plain_layout = s_skin.skinned_layout = 0;
    s_skin.sampler_hash = 0;
    s_skin.layouts_ready = 0;
}

uint32_t ov_skin_plain_layout(void) { return s_skin.plain_layout; }
uint32_t ov_skin_skinned_layout(void) { return s_skin.skinned_layout; }
uint32_t ov_skin_sampler_hash(void) { return s_skin.sampler_hash; }
