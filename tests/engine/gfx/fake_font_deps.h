#pragma once
// Stand-ins for the resource requests and GPU textures the font module reads, so the
// font tests can feed assets and inspect uploaded rows without a pack or a GPU.
#include <cstdint>
#include <map>
#include <vector>

struct fake_font_request_t {
    const uint8_t* bytes;
    uint32_t revision;
};

struct fake_font_texture_t {
    bool live;
    uint16_t width, height;
    std::map<uint16_t, std::vector<uint16_t>> rows;  // row -> last upload (half floats)
    uint32_t uploads;
};

struct fake_font_deps_t {
    std::map<uint32_t, fake_font_request_t> requests;
    std::map<uint32_t, fake_font_texture_t> textures;
    uint32_t change_counter;
    uint32_t next_texture;
    uint32_t handlers_registered;
    std::map<uint32_t, uint32_t> handles;  // request -> handle (texture pages, atlases)
};

extern fake_font_deps_t g_font_deps;

void fake_font_reset(void);
// Resets the frame counter and context flag (by the file that defines them).
void fake_font_reset_gfx(void);
// Makes a request present with the bytes (bumping its revision), or absent with null.
void fake_font_set_source(uint32_t request, const uint8_t* bytes);
