// A busy floor view drawn 300 times over: no heap allocation in any steady frame, and the
// second floor's worst view fits the renderer's lists.
#include <gtest/gtest.h>

#include <cstdlib>

#include "game/heist/level.h"
#include "game/render/render.h"
#include "tests/game/render/render_workload.h"

// Every allocation of code linked into this program passes through here (the link wraps them).
static bool s_counting = false;
static uint64_t s_allocations = 0;
extern "C" {
void* __real_malloc(size_t);
void* __real_calloc(size_t, size_t);
void* __real_realloc(void*, size_t);
void* __wrap_malloc(size_t n) {
    s_allocations += s_counting;
    return __real_malloc(n);
}
void* __wrap_calloc(size_t a, size_t b) {
    s_allocations += s_counting;
    return __real_calloc(a, b);
}
void* __wrap_realloc(void* p, size_t n) {
    s_allocations += s_counting;
    return __real_realloc(p, n);
}
void* __real__Znwm(size_t);
void* __wrap__Znwm(size_t n) {
    s_allocations += s_counting;
    return __real__Znwm(n);
}
}

TEST(RenderAlloc, SteadyFramesAllocateNothing) {
    s_counting = true;
    render_workload_init();  // start-up allocates its lists: proof that the counter sees them
    s_counting = false;
    EXPECT_GT(s_allocations, 0u);
    s_allocations = 0;
    const render_workload_t load = render_workload_floor2();
    for (uint32_t f = 0; f < 10; f++) render_workload_frame(f, &load);
    s_counting = true;
    for (uint32_t f = 10; f < 310; f++) render_workload_frame(f, &load);
    s_counting = false;
    EXPECT_EQ(s_allocations, 0u);
    render_stats_t st;
    render_stats(&st);
    EXPECT_EQ(st.static_draws, load.static_draws);
    EXPECT_EQ(st.skinned_draws, load.skinned_draws);
    EXPECT_GT(st.draw_calls, 0u);
    render_workload_shutdown();
}

// Everything the second floor can queue in one view at once: the level groups, every prop
// placement and dressing, every fixture drawn in up to eight parts, the ring of loose items,
// the loot cards and the bag. It must stay below the static list's 4096 records.
TEST(RenderAlloc, SecondFloorFitsTheStaticList) {
    const level_def_t& f = k_level_defs[1];
    const uint32_t worst = 11 + (uint32_t)f.placement_count + (uint32_t)f.dressing_count + 8u * (uint32_t)f.fixture_count +
                           192 + 96 + 16;
    EXPECT_LT(worst, (uint32_t)RENDER_MAX_STATIC) << "placements " << f.placement_count << ", dressings "
                                                   << f.dressing_count << ", fixtures " << f.fixture_count;
}
