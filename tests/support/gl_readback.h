// Test-only: the default framebuffer read back as RGBA rows (top row first, as ov_gfx_read_pixels gives them),
// its luma, and PNGs of it under artifacts/ in the test's build folder. The including program
// provides stb_image_write's implementation once.
#pragma once

// Already included (with its implementation) by the test program when it came first.
#ifndef INCLUDE_STB_IMAGE_WRITE_H
#include <stb/stb_image_write.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/window.h"
#include "engine/gfx/gfx.h"

struct gl_image_t {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    const uint8_t* at(int x, int y) const { return &px[((size_t)y * w + x) * 4]; }
    float luma(int x, int y) const {
        const uint8_t* p = at(x, y);
        return 0.3f * p[0] + 0.59f * p[1] + 0.11f * p[2];
    }
};

inline gl_image_t gl_read_back() {
    gl_image_t img;
    img.w = (int)g_ov_window.framebuffer_width;
    img.h = (int)g_ov_window.framebuffer_height;
    img.px.resize((size_t)img.w * img.h * 4);
    EXPECT_TRUE(ov_gfx_read_pixels(0, 0, 0, img.w, img.h, img.px.data(), (uint32_t)img.px.size()));
    return img;
}

inline void gl_save_png(const gl_image_t& img, const std::string& name) {
    const char* bin = getenv("OV_BINARY_DIR");
    std::filesystem::path dir = std::filesystem::path(bin ? bin : ".") / "artifacts";
    std::filesystem::create_directories(dir);
    stbi_write_png((dir / name).string().c_str(), img.w, img.h, 4, img.px.data(), img.w * 4);
}

// Mean and spread of the picture's luma: a blank or flat picture has almost no spread.
inline void gl_luma_stats(const gl_image_t& img, float* mean, float* spread) {
    double sum = 0, sq = 0;
    size_t n = (size_t)img.w * img.h;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &img.px[i * 4];
        double l = 0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2];
        sum += l, sq += l * l;
    }
    *mean = (float)(sum / (double)n);
    *spread = (float)std::sqrt(std::fmax(sq / (double)n - (sum / (double)n) * (sum / (double)n), 0.0));
}
