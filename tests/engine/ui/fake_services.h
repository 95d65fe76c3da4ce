#pragma once
#include <cstdint>

// Escape as the fake keyboard reports it this frame.
extern uint8_t g_fake_escape;

#include <vector>

#include "engine/ui/ui_services.h"

// One call the draw pass made into the graphics layer.
enum { FAKE_SPRITE = 1, FAKE_MESH, FAKE_NINE, FAKE_TEXT, FAKE_SPRITE_BEGIN, FAKE_TEXT_BEGIN, FAKE_SCISSOR,
       FAKE_SCISSOR_TEST, FAKE_VIEWPORT };
struct fake_draw_t {
    int kind;
    uint32_t atlas;
    int32_t region;
    float m[16];
    uint32_t color;
    uint32_t material;
    std::vector<float> positions;
    std::vector<uint16_t> indices;
    int32_t rect[4];
    ov_ui_text_style_t text;
    std::vector<uint8_t> params;
    float pivot[2];
};
extern std::vector<fake_draw_t> g_fake_draws;
// Added to every batcher counter at each draw call (tests make it wrap).
extern uint32_t g_fake_counter_base[4];
// Atlas 5: region 0 is the 1x1 white texel, region 1 a 16x8 live region with insets 0,
// region 2 a 16x16 region with 4-texel insets, region 3 not live. Other atlases are not ready.
std::vector<fake_draw_t> fake_draws_of(int kind);
