// UI layer: a frame of 2048 elements (declare, lay out, build draw records)
// and a check that such a frame allocates nothing from the heap.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/ui/ui.h"

extern "C" void* __libc_malloc(size_t size);
static bool s_counting = false;
static uint64_t s_mallocs = 0;

// Counts heap allocations while a frame runs.
extern "C" void* malloc(size_t size) {
    if (s_counting) ++s_mallocs;
    return __libc_malloc(size);
}

namespace {

alignas(8) uint8_t g_arena_memory[1 << 20];

struct Fixture {
    std::vector<uint64_t> memory;
    ov_ui_context_t* ctx;
    ov_pointer_t ptr[8];
    Fixture() {
        static bool init = false;
        if (!init) {
            ov_ui_init();
            ov_arena_init(&g_ui_frame_arena, g_arena_memory, sizeof(g_arena_memory));
            init = true;
        }
        ov_ui_desc_t d;
        memset(&d, 0, sizeof(d));
        d.max_elements = 2048;
        d.popup_z = 1000;
        d.state_slots = 512;
        d.state_probe = 16;
        memory.assign(ov_ui_context_size(&d) / 8 + 1, 0);
        ctx = ov_ui_context_create(memory.data(), memory.size() * 8, &d);
        ov_ui_set_font(ctx, 0, 1);
        memset(ptr, 0, sizeof(ptr));
        ptr[0].active = 1;
        ptr[0].x = 300;
        ptr[0].y = 200;
    }
};

// 2048 layout elements: the root, a panel and 62 rows of a row element, a label,
// 30 cells and one button.
void frame(Fixture& f) {
    static ov_lay_text_config_t text = {nullptr, {255, 255, 255, 255}, 0, 12, 0, 0, OV_LAY_WRAP_WORDS, 0};
    ov_arena_reset(&g_ui_frame_arena);
    ov_ui_begin_frame(f.ctx, 1672, 941, 1.0f / 60.0f, f.ptr, 1, 0);
    ov_lay_element_decl_t panel;
    memset(&panel, 0, sizeof(panel));
    panel.layout.sizing.width = ov_lay_grow(0, 0);
    panel.layout.sizing.height = ov_lay_grow(0, 0);
    panel.layout.direction = OV_LAY_TOP_TO_BOTTOM;
    panel.layout.padding = {8, 8, 8, 8};
    panel.layout.child_gap = 2;
    panel.clip.vertical = 1;
    ov_ui_open();
    ov_ui_configure(&panel);
    for (uint32_t r = 0; r < 62; ++r) {
        ov_lay_element_decl_t row;
        memset(&row, 0, sizeof(row));
        row.id.id = ov_ui_id_index(r, "row");
        row.layout.sizing.width = ov_lay_grow(0, 0);
        row.layout.child_gap = 4;
        row.layout.align_y = OV_LAY_ALIGN_Y_CENTER;
        row.background_color = {20, 20, 20, 200};
        ov_ui_open();
        ov_ui_configure(&row);
        ov_lay_open_text_element({16, "row label text x"}, &text);
        for (uint32_t c = 0; c < 30; ++c) {
            ov_lay_element_decl_t cell;
            memset(&cell, 0, sizeof(cell));
            cell.layout.sizing.width = c % 3 == 0 ? ov_lay_grow(0, 0) : ov_lay_fixed(12);
            cell.layout.sizing.height = ov_lay_fixed(10);
            cell.background_color = {100, 100, 100, 255};
            cell.user_data = ov_ui_draw_info(1, nullptr);
            ov_ui_open();
            ov_ui_configure(&cell);
            ov_ui_close();
        }
        ov_lay_element_decl_t btn;
        memset(&btn, 0, sizeof(btn));
        btn.id.id = ov_ui_id_index(r, "button");
        btn.layout.sizing.width = ov_lay_fixed(40);
        btn.layout.sizing.height = ov_lay_fixed(12);
        ov_ui_open();
        ov_ui_configure(&btn);
        ov_ui_pointer_state_t s;
        ov_ui_interact_no_margin(&s, f.ctx, btn.id.id);
        ov_ui_close();
        ov_ui_close();
    }
    ov_ui_close();
    ov_ui_end_frame(f.ctx);
}

void BM_UiFrame2048(benchmark::State& state) {
    Fixture f;
    frame(f);
    for (auto _ : state) frame(f);
    state.counters["elements"] = (double)ov_ui_element_count(f.ctx);
}
BENCHMARK(BM_UiFrame2048)->Unit(benchmark::kMicrosecond);

void BM_UiFrameHeapAllocations(benchmark::State& state) {
    Fixture f;
    frame(f);
    uint64_t total = 0;
    for (auto _ : state) {
        s_mallocs = 0;
        s_counting = true;
        frame(f);
        s_counting = false;
        total += s_mallocs;
    }
    state.counters["mallocs"] = (double)total;
    if (total != 0) state.SkipWithError("a UI frame allocated from the heap");
}
BENCHMARK(BM_UiFrameHeapAllocations)->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
