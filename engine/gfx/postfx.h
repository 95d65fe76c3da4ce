#pragma once
// Separable Gaussian blur of a colour texture: horizontal into target A, vertical into target B,
// each a full-screen triangle.
#include <cstdint>

#include "engine/gfx/gfx.h"

struct ov_postfx_blur_desc_t {
    uint32_t source;    // texture
    uint32_t target_a;  // render targets
    uint32_t target_b;
    float radius;  // texels, (0, 16]
    float sigma;   // 0 = radius / 3
};

// The "Draw" block of the blur shader.
struct ov_postfx_blur_block_t {
    float direction[4];
    int32_t radius[4];
    float kernel[20];
};
static_assert(sizeof(ov_postfx_blur_block_t) == 112, "blur uniform block layout");

void ov_postfx_init(void);
void ov_postfx_shutdown(void);
void ov_postfx_restore(void);
// 1 when both passes were recorded; 0 while the context is lost or the program still links.
uint8_t ov_postfx_blur(const ov_postfx_blur_desc_t* desc);

// Kernel arithmetic of a blur request: fills taps k[0..w] (the rest 0) and returns w, the radius
// in taps; stops the program on a radius outside (0, 16] or a bad sigma. sigma_out may be null.
uint32_t ov_postfx_blur_kernel(float radius, float sigma, float kernel[20], float* sigma_out);
// The program of the blur, 0 before init (for tests and tools).
ov_handle_t ov_postfx_blur_program(void);
