// GPU textures as the font module uses them, recording every row upload.
#include "engine/gfx/gfx.h"
#include "tests/engine/gfx/fake_font_deps.h"

uint64_t g_ov_gfx_frame_index;
uint8_t g_ov_gfx_context_lost;

void fake_font_reset_gfx(void) {
    g_ov_gfx_frame_index = 0;
    g_ov_gfx_context_lost = 0;
}

ov_handle_t ov_gfx_create_texture(const ov_gfx_texture_desc_t* d) {
    // A lost context fails with handle 0 and uses up no number. Handles start at 1 after
    // fake_font_reset, which keeps 0 free for failure.
    if (g_ov_gfx_context_lost) return 0;
    uint32_t h = g_font_deps.next_texture++;
    fake_font_texture_t& t = g_font_deps.textures[h];
    t.live = true;
    t.width = d->width;
    t.height = d->height;
    return h;
}
void destroy_texture(ov_handle_t texture) {
    auto it = g_font_deps.textures.find(texture);
    // The entry stays in the map, so a test can still inspect the rows and upload count of a
    // destroyed texture.
    if (it != g_font_deps.textures.end()) it->second.live = false;
}
uint8_t ov_gfx_texture_valid(ov_handle_t texture) {
    auto it = g_font_deps.textures.find(texture);
    return it != g_font_deps.textures.end() && it->second.live;
}
void update_texture(ov_handle_t texture, uint16_t x, uint16_t y, uint16_t width, uint16_t height, const void* data) {
    fake_font_texture_t& t = g_font_deps.textures.at(texture);
    // Rows are stored whole under their y, so an upload must be one row starting at column 0.
    if (x != 0 || height != 1 || x + width > t.width || y >= t.height) __builtin_trap();
    const uint16_t* p = (const uint16_t*)data;
    // Four half floats per texel: a width of 8 copies 32 values.
    t.rows[y].assign(p, p + 4u * width);
    t.uploads++;
}
