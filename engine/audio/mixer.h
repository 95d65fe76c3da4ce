#pragma once
// The mixer under the audio API: 48000 Hz stereo float, 64 clips, 32 voices, two
// buses under a master volume, and the output device it runs on. Only the audio API
// calls these; everything runs on the main thread except ov_audio_mixer_render,
// which the device calls from its own thread.
#include <cstdint>

enum {
    OV_AUDIO_MIXER_CLIPS = 64,
    OV_AUDIO_MIXER_VOICES = 32,
    OV_AUDIO_CLIP_MAX_BYTES = 134217728,  // decoded PCM of one clip
    OV_AUDIO_TOTAL_MAX_BYTES = 268435456, // decoded PCM of all clips together
    OV_AUDIO_PARK_AFTER_MS = 2000,
};

typedef void (*ov_audio_render_fn)(float* out, uint32_t frames);

// The output device. open returns 1 only for a real device that will call render
// with 48000 Hz stereo float frames while started; lock keeps render from running.
struct ov_audio_backend_t {
    uint8_t (*open)(ov_audio_render_fn render);
    void (*close)(void);
    uint8_t (*start)(void);
    void (*stop)(void);
    void (*lock)(void);
    void (*unlock)(void);
};

// The SDL2 device (audio subsystem only); its dummy and disk drivers count as no device.
const ov_audio_backend_t* ov_audio_backend_sdl(void);
// Chooses the device used by the next ov_audio_mixer_init; null restores SDL.
void ov_audio_mixer_set_backend(const ov_audio_backend_t* backend);

uint8_t ov_audio_mixer_init(void);
void ov_audio_mixer_reset(void);
void ov_audio_mixer_shutdown(void);
// Stops streams that have been silent for OV_AUDIO_PARK_AFTER_MS, so they stop decoding.
void ov_audio_mixer_update(void);

// Mixer clip number 1-64, or 0 when down, empty input or no free clip. A clip that
// failed to decode is still returned and reports state 2.
uint32_t ov_audio_mixer_load_pcm(const void* bytes, uint32_t size);
uint32_t ov_audio_mixer_load_stream(const void* bytes, uint32_t size);
// 1 ready, 2 failed (also for a free or out-of-range number).
uint32_t ov_audio_mixer_clip_state(uint32_t clip);
void ov_audio_mixer_unload(uint32_t clip);
// Total bytes of decoded PCM held by all clips.
uint64_t ov_audio_mixer_pcm_bytes(void);

// Mixer voice number 1-32, or 0.
uint32_t ov_audio_mixer_play(uint32_t clip, uint32_t bus, float volume, uint8_t loop);
void ov_audio_mixer_stop(uint32_t voice);
// A parked silent stream counts as playing.
uint8_t ov_audio_mixer_is_playing(uint32_t voice);
void ov_audio_mixer_set_volume(uint32_t voice, float volume);
// Decoded voices only; streams always play at their own speed.
void ov_audio_mixer_set_pitch(uint32_t voice, float pitch);
void ov_audio_mixer_set_volumes(float master, float bus0, float bus1);

void ov_audio_mixer_set_focus(uint8_t focused);
void ov_audio_mixer_set_paused(uint8_t paused);
void ov_audio_mixer_unlock(void);
uint8_t ov_audio_mixer_running(void);
// Milliseconds of audio mixed since init; it stands still while the device is stopped.
uint64_t ov_audio_mixer_time_ms(void);

// Mixes frames of stereo output into out. The caller holds the device lock (the
// device thread's callback does).
void ov_audio_mixer_render(float* out, uint32_t frames);
