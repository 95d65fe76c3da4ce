// Mixing cost of a full voice table, one device callback, and the allocations
// made by starting a decoded clip. Targets: at least 20x real time for the full
// table with two MP3 streams, at most 0.5 ms per 480-frame callback, and zero
// allocations per play.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#include "bench/bench_main.h"
#include "bench/heap_count.h"
#include "engine/audio/audio.h"
#include "engine/audio/mixer.h"
#include "tests/engine/audio/audio_test_util.h"

using namespace audio_test;


namespace {

std::vector<float> sine(uint32_t frames, int rate, float hz) {
    return stereo(frames, [&](uint32_t i) { return 0.3f * sinf(6.2831853f * hz * (float)i / (float)rate); });
}

// Audio up on the pulled device with one decoded clip (2 s at 44.1 kHz) and, when
// asked, one MP3 music clip (10 s) ready.
struct Setup {
    uint32_t decoded = 0;
    uint32_t music = 0;
    explicit Setup(bool with_music) {
        sounds().clear();
        sounds()[1].bytes = wav(sine(88200, 44100, 330.0f), 2, 44100);
        if (with_music) sounds()[2].bytes = mp3(sine(480000, 48000, 220.0f), 2, 48000);
        ov_audio_mixer_set_backend(offline_backend());
        ov_audio_set_sound_source(fake_source());
        ov_audio_init();
        ov_audio_unlock();
        decoded = ov_audio_load_clip(1);
        if (with_music) music = ov_audio_load_clip_stream(2);
        ov_audio_update();
    }
    ~Setup() {
        ov_audio_shutdown();
        ov_audio_mixer_set_backend(nullptr);
        ov_audio_set_sound_source(nullptr);
    }
    void pitched_voices(int count) {
        for (int i = 0; i < count; i++) {
            uint32_t v = ov_audio_play(decoded, i & 1, 0.5f, 1);
            ov_audio_set_voice_pitch(v, 0.75f + 0.02f * (float)i);
        }
    }
};

}  // namespace

// The voice table holds 32: 30 pitched decoded voices and 2 streamed MP3s.
static void BM_MixFullTableWithTwoMp3Streams(benchmark::State& state) {
    Setup s(true);
    s.pitched_voices(30);
    ov_audio_play(s.music, 0, 0.8f, 1);
    ov_audio_play(s.music, 1, 0.8f, 1);
    float out[480 * 2];
    for (auto _ : state) {
        for (int i = 0; i < 100; i++) ov_audio_mixer_render(out, 480);  // one second
        benchmark::DoNotOptimize(out);
    }
    state.counters["x_real_time"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MixFullTableWithTwoMp3Streams)->Unit(benchmark::kMillisecond);
// 20x real time: each iteration mixes a second of sound.
static const bench_cpu_budget_t s_budget_1("BM_MixFullTableWithTwoMp3Streams", 50e-3);

static void BM_Callback480With32Voices(benchmark::State& state) {
    Setup s(false);
    s.pitched_voices(32);
    float out[480 * 2];
    for (auto _ : state) {
        ov_audio_mixer_render(out, 480);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Callback480With32Voices)->Unit(benchmark::kMicrosecond);
static const bench_cpu_budget_t s_budget_2("BM_Callback480With32Voices", 0.5e-3);

static void BM_PlayDecodedClip(benchmark::State& state) {
    Setup s(false);
    uint64_t plays = 0;
    uint64_t allocs = 0;
    for (auto _ : state) {
        uint32_t v = 0;
        allocs += heap_calls_of([&] { v = ov_audio_play(s.decoded, 0, 1.0f, 0); });
        benchmark::DoNotOptimize(v);
        ov_audio_stop(v);
        plays++;
    }
    state.counters["allocs_per_play"] = (double)allocs / (double)(plays ? plays : 1);
    if (allocs != 0) state.SkipWithError("starting a decoded clip allocated");
}
BENCHMARK(BM_PlayDecodedClip);

// For contrast: a stream opens a decoder per play, so its count is not zero (and
// shows the counter above is live).
static void BM_PlayStreamedClip(benchmark::State& state) {
    Setup s(true);
    uint64_t plays = 0;
    uint64_t allocs = 0;
    for (auto _ : state) {
        uint32_t v = 0;
        allocs += heap_calls_of([&] { v = ov_audio_play(s.music, 0, 1.0f, 0); });
        ov_audio_stop(v);
        plays++;
    }
    state.counters["allocs_per_play"] = (double)allocs / (double)(plays ? plays : 1);
}
BENCHMARK(BM_PlayStreamedClip)->Unit(benchmark::kMicrosecond);
