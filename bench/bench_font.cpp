// Font measuring and the glyph cache, with DejaVu Sans and the GPU upload left out.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/gfx/font.h"
#include "engine/gfx/gfx.h"
#include "tests/engine/gfx/fake_font_deps.h"
#include "tools/font/font_writer.h"

namespace {

struct bench_font_t {
    std::vector<uint8_t> bytes;
    uint32_t font = 0;
    bench_font_t(uint16_t glyphs) {
        fake_font_reset();
        fake_font_reset_gfx();
        ov_font_pool_desc_t pd = {2};
        ov_font_init(&pd);
        font_src_t src;
        std::string err;
        size_t pairs;
        font_load_truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", k_font_default_ranges, &src, &pairs,
                           &err);
        font_write(src, &bytes, &err);
        ov_font_desc_t fd = {glyphs, 1024};
        font = ov_font_create(&fd);
        ov_font_add_source(font, 1);
        fake_font_set_source(1, bytes.data());
        ov_font_update();
    }
    ~bench_font_t() { ov_font_shutdown(); }
};

void BM_MeasureCached20Bytes(benchmark::State& state) {
    bench_font_t f(256);
    const char* text = "Loot bag: 12 / 20 kg";  // 20 bytes
    ov_font_measure_cstr(f.font, text, 24.0f, 0.0f);
    for (auto _ : state) benchmark::DoNotOptimize(ov_font_measure(f.font, text, 20, 24.0f, 0.0f));
}
BENCHMARK(BM_MeasureCached20Bytes);

void BM_GlyphCacheHit(benchmark::State& state) {
    bench_font_t f(256);
    ov_font_t* font = ov_font_get(f.font);
    ov_font_glyph(font, 0x436);
    for (auto _ : state) benchmark::DoNotOptimize(ov_font_glyph(font, 0x436));
}
BENCHMARK(BM_GlyphCacheHit);

// Every lookup misses: two slots, a new frame each time, so the one glyph slot is recycled.
void BM_GlyphCacheMiss(benchmark::State& state) {
    bench_font_t f(2);
    ov_font_t* font = ov_font_get(f.font);
    const uint32_t cps[2] = {0x436, 0x424};  // ж, Ф: outlines of up to 40 curves
    uint32_t i = 0;
    for (auto _ : state) {
        g_ov_gfx_frame_index++;
        benchmark::DoNotOptimize(ov_font_glyph(font, cps[i++ & 1]));
    }
}
BENCHMARK(BM_GlyphCacheMiss);

}  // namespace
