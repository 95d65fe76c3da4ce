// One frame of the audio director with a full world event queue (128 events of
// mixed kinds) over an engine stand-in whose one-shots end every frame.
// Target: at most 0.1 ms per update.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"
#include "game/audio/director.h"

namespace {

uint32_t s_next_voice;
// One flag per voice number: b_play sets it, b_stop clears it, and b_update clears them all, which
// is how one-shots end.
uint8_t s_playing[4096];

uint8_t b_init() { return 1; }
void b_nop() {}
void b_update() {
    for (uint32_t i = 0; i < 4096; i++) s_playing[i] = 0;
}
uint32_t b_load(uint64_t) { return 1; }
uint32_t b_clip_state(uint32_t) { return 2; }
uint32_t b_play(uint32_t, uint32_t, float, int32_t) {
    // Hands out 1 to 4095 in turn, then starts again: 4094 gives 4095, and 4095 gives 1. Zero is
    // never returned and the index stays inside s_playing.
    s_next_voice = s_next_voice % 4095 + 1;
    s_playing[s_next_voice] = 1;
    return s_next_voice;
}
void b_stop(uint32_t v) { s_playing[v] = 0; }
uint8_t b_is_playing(uint32_t v) { return s_playing[v & 4095]; }
void b_voice_f(uint32_t, float) {}
void b_volumes(float, float, float) {}
void b_paused(uint8_t) {}
uint32_t b_status() { return 0x00010101; }
uint32_t b_request(uint64_t, uint8_t) { return 1; }
uint8_t b_ready(uint32_t) { return 1; }
int32_t b_mount(uint32_t, int16_t) { return 0; }
void b_unmount(uint32_t) {}
int32_t b_load_pack(uint32_t, const char*) { return 0; }
uint8_t b_pack_state(uint32_t) { return 4; }

const audio_director_api_t k_api = {
    b_init,    b_nop,     b_update,   b_load,  b_load,   b_clip_state, b_play,   b_stop,  b_is_playing,
    b_voice_f, b_voice_f, b_volumes,  b_paused, b_nop,   b_status,     b_request, b_ready, b_mount,
    b_unmount, b_load_pack, b_pack_state,
};

void director_update(benchmark::State& state) {
    audio_director_set_api(&k_api);
    audio_director_config_t cfg = {"music.ovpack"};
    audio_director_init(&cfg);
    audio_enable_music();
    static const uint8_t kinds[] = {HEIST_EV_IMPACT, HEIST_EV_FOOTSTEP, HEIST_EV_PUNCH_HIT, HEIST_EV_CARD_BAGGED,
                                    HEIST_EV_CARD_DELIVERED, HEIST_EV_NPC_DOWN, HEIST_EV_PROP_KNOCKED,
                                    HEIST_EV_THROW, HEIST_EV_DROP, HEIST_EV_ALARM};
    heist_event_t events[HEIST_MAX_EVENTS];
    for (int i = 0; i < HEIST_MAX_EVENTS; i++) {
        // The different moduli mix the fields: event 127 gets kinds[7], then 1 and 3, position (4,
        // 1, -3) and a last value of 9. The first three fields together repeat only after 140
        // events, more than the queue holds.
        events[i] = {kinds[i % 10], (uint8_t)(i % 7), (int16_t)(i % 4), {(float)(i % 13) - 6, 1, (float)(i % 9) - 4},
                     2.0f + (float)(i % 8)};
    }
    audio_frame_t frame = {};
    frame.dt = 1.0f / 60.0f;
    frame.listener_forward[2] = -1;
    frame.heart_fraction = 0.4f;
    frame.heart_low = 1;
    frame.gameplay_active = 1;
    frame.music_mode = 1;
    audio_event_queue_t queue = {events, HEIST_MAX_EVENTS};
    for (auto _ : state) audio_director_update(&queue, &frame);
    audio_director_shutdown();
    audio_director_set_api(nullptr);
}
BENCHMARK(director_update)->Name("audio_director_update/128_events")->Unit(benchmark::kMicrosecond);
static const bench_cpu_budget_t s_budget_1("audio_director_update/128_events", 0.1e-3);

}  // namespace
