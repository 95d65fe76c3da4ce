// The floor's render build (floor 2, the largest) and one room-visibility pass over 256 fixtures.
#include <benchmark/benchmark.h>

#include <vector>

#include "game/render/meshtable.h"
#include "game/scene/levelgeo.h"
#include "game/scene/scene.h"

// The gfx activation, redirected by the linker: blobs get a handle and nothing reaches a GPU.
static uint32_t s_next_mesh = 1;
extern "C" uint32_t __wrap__Z13activate_meshPKhj(const uint8_t*, uint32_t) { return s_next_mesh++; }
extern "C" void __wrap__Z15deactivate_meshj(uint32_t) {}

static void BM_LevelgeoBuildFloor2(benchmark::State& state) {
    for (auto _ : state) {
        levelgeo_build(&k_level_defs[1]);
        benchmark::DoNotOptimize(levelgeo_built());
        state.PauseTiming();
        levelgeo_free();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LevelgeoBuildFloor2)->Unit(benchmark::kMillisecond);

// 48 rooms in a ring joined by 256 open doorways (several per neighbour pair).
static void BM_RoomVisibility256(benchmark::State& state) {
    std::vector<level_room_t> rooms(48);
    std::vector<level_room_rect_t> rects(48);
    std::vector<level_fixture_t> fixtures(256);
    for (int i = 0; i < 48; ++i) {
        rects[i] = {4.0f * i, 0, 4.0f * i + 4, 4, 4.0f * i, 0, 4.0f * i + 4, 4, (uint8_t)i};
        rooms[i].first_rect = (uint16_t)i, rooms[i].rect_count = 1, rooms[i].kind = 1;
    }
    for (int i = 0; i < 256; ++i) {
        level_fixture_t& f = fixtures[i];
        int a = (i * 7) % 47;
        f.type = LEVEL_FIXTURE_PASSAGE;
        f.room_a = (uint8_t)a, f.room_b = (uint8_t)(a + 1);
        f.x0 = f.x1 = 4.0f * (a + 1), f.z0 = 1, f.z1 = 2, f.height = 2.1f;
    }
    level_def_t level = {};
    level.wall_thickness = 0.2f;
    level.rooms = rooms.data(), level.room_count = 48;
    level.rects = rects.data(), level.rect_count = 48;
    level.fixtures = fixtures.data(), level.fixture_count = 256;
    uint8_t states[256] = {};
    for (auto _ : state) {
        scene_update_visibility(&level, states, 2, 2, 30);
        benchmark::DoNotOptimize(scene_room_visible(47));
    }
}
BENCHMARK(BM_RoomVisibility256)->Unit(benchmark::kMicrosecond);
