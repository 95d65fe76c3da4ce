// UI layer: a frame of 2048 elements (declare, lay out, build draw records),
// a mixed frame (wrapped text, floating badges, deep nesting, hit-tested
// buttons) at sizes from 256 to 8192 elements, and a check that neither
// allocates from the heap.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/heap_count.h"
#include "engine/ui/ui.h"


namespace {

// Backing store of the frame arena, 1 MiB shared by every Fixture and rewound at the start of each
// frame.
alignas(8) uint8_t g_arena_memory[1 << 20];

// A UI context together with the memory it is created in and the pointer state fed to it. The
// context uses the vector's buffer, so the vector must not be resized while ctx is in use.
struct Fixture {
    std::vector<uint64_t> memory;
    ov_ui_context_t* ctx;
    ov_pointer_t ptr[8];
    explicit Fixture(uint32_t max_elements = 2048) {
        // Each benchmark run builds its own Fixture, but the UI library and the shared arena are
        // set up only once per process.
        static bool init = false;
        if (!init) {
            ov_ui_init();
            ov_arena_init(&g_ui_frame_arena, g_arena_memory, sizeof(g_arena_memory));
            init = true;
        }
        ov_ui_desc_t d;
        memset(&d, 0, sizeof(d));
        d.max_elements = max_elements;
        d.popup_z = 1000;
        d.state_slots = 512;
        d.state_probe = 16;
        // Turns bytes into 8-byte words with room to spare: 100 bytes give 13 words (104 bytes),
        // and 96 bytes also give 13. Using uint64_t keeps the block 8-byte aligned.
        memory.assign(ov_ui_context_size(&d) / 8 + 1, 0);
        ctx = ov_ui_context_create(memory.data(), memory.size() * 8, &d);
        ov_ui_set_font(ctx, 0, 1);
        memset(ptr, 0, sizeof(ptr));
        // One active pointer inside the 1672 x 941 screen, so the button hit tests have a position
        // to work with. The frames pass a pointer count of 1, which leaves the other seven entries
        // unused.
        ptr[0].active = 1;
        ptr[0].x = 300;
        ptr[0].y = 200;
    }
};

// 2048 layout elements: the root, a panel and 62 rows of a row element, a label,
// 30 cells and one button.
void frame(Fixture& f) {
    static ov_lay_text_config_t text = {nullptr, {255, 255, 255, 255}, 0, 12, 0, 0, OV_LAY_WRAP_WORDS, 0};
    // Without this rewind, whatever each frame puts in the arena would pile up over the iterations
    // until the fixed 1 MiB ran out.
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
    // Each row adds 33 elements (row, label, 30 cells, button), so 62 * 33 = 2046, and the root
    // and panel make 2048. That is exactly the default max_elements, so one more element would
    // exceed the context's limit.
    for (uint32_t r = 0; r < 62; ++r) {
        ov_lay_element_decl_t row;
        memset(&row, 0, sizeof(row));
        // The index goes into the id so that the 62 rows do not share one.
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
            // Cells 0, 3, ... 27 grow and the other 20 are fixed, so the layout has to share out
            // leftover width in every row.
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
        // The hit test uses the same id the button was declared with. Its result is not read, as
        // only the cost of the call matters here.
        ov_ui_interact_no_margin(&s, f.ctx, btn.id.id);
        ov_ui_close();
        // This closes the row. The label opened with ov_lay_open_text_element takes no close of
        // its own.
        ov_ui_close();
    }
    ov_ui_close();
    ov_ui_end_frame(f.ctx);
}

// The mixed frame: root, a clipped column of rows, four units side by side in
// each row. A unit is a chain of 9 nested columns (the tree is 12 deep); every
// level holds a wrapped text, a button that is hit-tested and a cell, the cell
// floating (a badge on its level) at two levels in five. So a quarter of the
// elements are wrapped texts and a tenth floating; leftover elements are cells
// in the column.
enum { MIX_LEVELS = 9, MIX_PER_LEVEL = 4, MIX_UNIT = MIX_LEVELS * MIX_PER_LEVEL, MIX_ROW = 4 };

const char* const k_mix_texts[8] = {
    "Guard rotation changes at the east stair every ninety seconds",
    "Vault door: two keycards and a spoken phrase, no alarms",
    "The curator keeps the ledger in the locked drawer upstairs",
    "Ventilation shaft B reaches the gallery roof but not the annex",
    "Camera loop holds for forty seconds before the desk notices",
    "Loose floorboards in the hall creak under anyone running",
    "A caterer's pass opens the kitchen and the service lift only",
    "Lights in the west wing switch off at midnight on weekdays",
};

// How a target element count is split: whole units, the rows that hold them, and single filler
// cells for the remainder.
struct MixCounts {
    uint32_t units, rows, extra;
};

// Adds units for as long as the root, the panel, the rows and 36 elements per unit still fit in n.
// For n = 256 that gives 7 units in 2 rows, 2 + 2 + 252 = 256, with no extra cells. For n = 2048
// it gives 56 units in 14 rows, 2032 elements, and 16 extra cells. n must be at least 2, or the
// unsigned remainder wraps.
MixCounts mix_counts(uint32_t n) {
    MixCounts m = {0, 0, 0};
    while (2 + (m.units + 1 + MIX_ROW - 1) / MIX_ROW + (m.units + 1) * MIX_UNIT <= n) ++m.units;
    // Division rounded up, so 7 units need 2 rows, the second one partly filled.
    m.rows = (m.units + MIX_ROW - 1) / MIX_ROW;
    m.extra = n - 2 - m.rows - m.units * MIX_UNIT;
    return m;
}

// Builds one level of a unit and, before closing its box, calls itself for the next level, which
// is what nests the chain. A level adds exactly four elements: box, text, button and cell.
// MIX_PER_LEVEL must match that number, since mix_counts plans the frame with it.
void mix_level(Fixture& f, uint32_t unit, uint32_t level, const ov_lay_text_config_t* text) {
    // Numbers the levels across all units, so button ids stay unique in the frame: unit 2, level 3
    // is 2 * 9 + 3 = 21. The same number picks the text, the floating cells, their z index and
    // their clipping.
    uint32_t serial = unit * MIX_LEVELS + level;
    ov_lay_element_decl_t box;
    memset(&box, 0, sizeof(box));
    box.layout.sizing.width = ov_lay_grow(0, 0);
    box.layout.direction = OV_LAY_TOP_TO_BOTTOM;
    box.layout.padding = {2, 2, 2, 2};
    box.layout.child_gap = 2;
    // Even levels get a fully transparent background and odd levels a translucent one.
    box.background_color = {30, 30, 40, level % 2 ? 200.0f : 0.0f};
    ov_ui_open();
    ov_ui_configure(&box);
    const char* t = k_mix_texts[serial % 8];
    ov_lay_open_text_element({(int32_t)strlen(t), t}, text);

    ov_lay_element_decl_t btn;
    memset(&btn, 0, sizeof(btn));
    btn.id.id = ov_ui_id_index(serial, "mix_button");
    btn.layout.sizing.width = ov_lay_fixed(40);
    btn.layout.sizing.height = ov_lay_fixed(14);
    btn.background_color = {60, 90, 60, 255};
    ov_ui_open();
    ov_ui_configure(&btn);
    ov_ui_pointer_state_t s;
    ov_ui_interact_no_margin(&s, f.ctx, btn.id.id);
    ov_ui_close();

    ov_lay_element_decl_t cell;
    memset(&cell, 0, sizeof(cell));
    cell.background_color = {100, 100, 100, 255};
    cell.user_data = ov_ui_draw_info(1, nullptr);
    // Serials ending in 0, 2, 5 or 7 float. Serial 7, for example, gets z index 1 + 7 % 3 = 2 and,
    // being odd, is clipped to its attached parent.
    if (serial % 5 == 0 || serial % 5 == 2) {
        cell.layout.sizing.width = ov_lay_fixed(16);
        cell.layout.sizing.height = ov_lay_fixed(16);
        cell.floating.attach_to = OV_LAY_ATTACH_TO_PARENT;
        cell.floating.attach_parent = OV_LAY_ATTACH_RIGHT_TOP;
        cell.floating.attach_element = OV_LAY_ATTACH_RIGHT_TOP;
        cell.floating.offset = {-2, 2};
        cell.floating.z_index = (int16_t)(1 + serial % 3);
        cell.floating.clip_to = serial % 2 ? OV_LAY_CLIP_TO_ATTACHED_PARENT : OV_LAY_CLIP_TO_NONE;
    } else {
        cell.layout.sizing.width = ov_lay_grow(0, 0);
        cell.layout.sizing.height = ov_lay_fixed(6);
    }
    ov_ui_open();
    ov_ui_configure(&cell);
    ov_ui_close();
    // Still inside the open box, so the next level becomes its child. Level 8 is the last and ends
    // the recursion.
    if (level + 1 < MIX_LEVELS) mix_level(f, unit, level + 1, text);
    ov_ui_close();
}

// Builds the frame planned by mix_counts, so its element count equals the n that m was made from.
// The context must have been created for at least that many elements.
void mixed_frame(Fixture& f, const MixCounts& m) {
    static ov_lay_text_config_t text = {nullptr, {230, 230, 230, 255}, 0, 12, 0, 0, OV_LAY_WRAP_WORDS, 0};
    ov_arena_reset(&g_ui_frame_arena);
    ov_ui_begin_frame(f.ctx, 1672, 941, 1.0f / 60.0f, f.ptr, 1, 0);
    ov_lay_element_decl_t panel;
    memset(&panel, 0, sizeof(panel));
    panel.layout.sizing.width = ov_lay_grow(0, 0);
    panel.layout.sizing.height = ov_lay_grow(0, 0);
    panel.layout.direction = OV_LAY_TOP_TO_BOTTOM;
    panel.layout.padding = {8, 8, 8, 8};
    panel.layout.child_gap = 4;
    panel.clip.vertical = 1;
    ov_ui_open();
    ov_ui_configure(&panel);
    uint32_t unit = 0;
    for (uint32_t r = 0; r < m.rows; ++r) {
        ov_lay_element_decl_t row;
        memset(&row, 0, sizeof(row));
        row.layout.sizing.width = ov_lay_grow(0, 0);
        row.layout.child_gap = 6;
        ov_ui_open();
        ov_ui_configure(&row);
        // unit keeps counting across rows, so the last row simply stops early: 7 units are laid
        // out as 4 and then 3.
        for (uint32_t u = 0; u < MIX_ROW && unit < m.units; ++u) mix_level(f, unit++, 0, &text);
        ov_ui_close();
    }
    // Fillers bring the frame up to the exact target, directly in the column and not in a row.
    for (uint32_t e = 0; e < m.extra; ++e) {
        ov_lay_element_decl_t cell;
        memset(&cell, 0, sizeof(cell));
        cell.layout.sizing.width = ov_lay_grow(0, 0);
        cell.layout.sizing.height = ov_lay_fixed(4);
        cell.background_color = {80, 80, 80, 255};
        ov_ui_open();
        ov_ui_configure(&cell);
        ov_ui_close();
    }
    ov_ui_close();
    ov_ui_end_frame(f.ctx);
}

// Elements as the argument, in a context sized for exactly that many.
void BM_UiFrameMixed(benchmark::State& state) {
    uint32_t n = (uint32_t)state.range(0);
    Fixture f(n);
    MixCounts m = mix_counts(n);
    mixed_frame(f, m);
    // The untimed first frame also verifies the plan. If the tree and mix_counts disagree, the run
    // is skipped with an error, since the per-element figure divides by n.
    if ((uint32_t)ov_ui_element_count(f.ctx) != n) state.SkipWithError("the mixed frame has the wrong element count");
    for (auto _ : state) mixed_frame(f, m);
    state.counters["elements"] = (double)ov_ui_element_count(f.ctx);
    // The rate is n times the iterations over the measured time, then inverted, which gives
    // seconds per element. A frame of 2 ms with 8192 elements comes out as about 244e-9.
    state.counters["ns_per_element"] =
        benchmark::Counter((double)n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Doubling from 256 to 8192 gives six sizes.
BENCHMARK(BM_UiFrameMixed)->RangeMultiplier(2)->Range(256, 8192)->Unit(benchmark::kMicrosecond);

// The same frames in one context made for 8192 elements, as a game sizes it
// once for its largest screen.
void BM_UiFrameMixedLargeContext(benchmark::State& state) {
    uint32_t n = (uint32_t)state.range(0);
    // The capacity stays at 8192 whatever n is, so the gap to BM_UiFrameMixed at the same n shows
    // what unused capacity costs.
    Fixture f(8192);
    MixCounts m = mix_counts(n);
    mixed_frame(f, m);
    for (auto _ : state) mixed_frame(f, m);
    state.counters["elements"] = (double)ov_ui_element_count(f.ctx);
    state.counters["ns_per_element"] =
        benchmark::Counter((double)n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UiFrameMixedLargeContext)->RangeMultiplier(2)->Range(256, 8192)->Unit(benchmark::kMicrosecond);

void BM_UiFrame2048(benchmark::State& state) {
    Fixture f;
    // One frame outside the timing, so that first-use work does not count.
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
        // Counting is on only while the frame is built, so allocations of the benchmark library
        // between iterations are left out. The first frame ran before the loop and is not counted
        // either.
        total += heap_calls_of([&] { frame(f); });
    }
    state.counters["mallocs"] = (double)total;
    // A single heap call in any of the 100 frames is enough to mark the benchmark as failed.
    if (total != 0) state.SkipWithError("a UI frame allocated from the heap");
}
BENCHMARK(BM_UiFrameHeapAllocations)->Iterations(100);

void BM_UiFrameMixedHeapAllocations(benchmark::State& state) {
    Fixture f(2048);
    // The same 2048 as the context's capacity, which the planned frame fills completely.
    MixCounts m = mix_counts(2048);
    mixed_frame(f, m);
    uint64_t total = 0;
    for (auto _ : state) {
        total += heap_calls_of([&] { mixed_frame(f, m); });
    }
    state.counters["mallocs"] = (double)total;
    if (total != 0) state.SkipWithError("a mixed UI frame allocated from the heap");
}
BENCHMARK(BM_UiFrameMixedHeapAllocations)->Iterations(100);

// Bytes of one context for 2048 elements (512 state slots), reported as a counter.
void BM_UiContextBytes(benchmark::State& state) {
    ov_ui_desc_t d;
    memset(&d, 0, sizeof(d));
    d.max_elements = (uint32_t)state.range(0);
    d.popup_z = 1000;
    d.state_slots = 512;
    d.state_probe = 16;
    uint64_t bytes = 0;
    // The size follows from the descriptor alone, so no context is created. The assignment keeps
    // the last result for the counter.
    for (auto _ : state) benchmark::DoNotOptimize(bytes = ov_ui_context_size(&d));
    state.counters["bytes"] = (double)bytes;
}
// The state slots are the same for both arguments, so the difference between the two results comes
// from max_elements.
BENCHMARK(BM_UiContextBytes)->Arg(2048)->Arg(8192);

}  // namespace
