/*
 * Measures how long one HUD card label takes to format, once for language 0 and once for language
 * 1.
 */
#include <benchmark/benchmark.h>

#include "game/ui/i18n.h"
#include "game/ui/i18n_catalog.h"
#include "game/ui/ui_frame_arena.h"

alignas(8) static uint8_t g_mem[1 << 20];

// A three-argument card label as the HUD formats it every frame.
static void BM_i18n_format_card_value(benchmark::State& state) {
    ov_arena_init(&g_ui_frame_arena, g_mem, sizeof g_mem);
    i18n_init();
    i18n_set_language((int32_t)state.range(0));
    for (auto _ : state) {
        // Rewinds below 256 free bytes, so any number of iterations fits the fixed 1 MiB.
        if (g_ui_frame_arena.capacity - g_ui_frame_arena.offset < 256) ov_arena_reset(&g_ui_frame_arena);
        benchmark::DoNotOptimize(i18n_world_card_value("E TAKE", "4090", 1234567));
    }
}
BENCHMARK(BM_i18n_format_card_value)->Arg(0)->Arg(1);
