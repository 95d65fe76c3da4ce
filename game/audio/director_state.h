#pragma once
// The director's single state record, shared by its sound-event and music halves.
#include <cstdint>

#include "game/audio/director.h"

struct audio_clip_rec_t {
    uint64_t name_hash;
    uint32_t request;
    uint32_t clip; // engine clip handle
    uint8_t state; // 0 none, 1 loading, 2 ready, 3 failed
    uint8_t requested;
    uint8_t streamed;
};

struct audio_event_voices_t {
    float next_start;
    int32_t last_variant;
    int32_t pending;
    uint32_t voices[AUDIO_EVENT_VOICES];
};

struct audio_request_t {
    uint8_t event;
    float volume;
    float pitch;
    float pan;
    float duck;
};

struct audio_delayed_t {
    audio_request_t req;
    float start_time;
    float request_time;
};

struct audio_director_t {
    uint8_t initialised;
    uint8_t paused;
    float clock;
    uint32_t rng;
    float master, music, sound;
    audio_clip_rec_t clips[AUDIO_CLIP_COUNT];
    audio_event_voices_t events[AUDIO_EVENT_COUNT];
    audio_request_t requests[AUDIO_REQUEST_QUEUE];
    int32_t request_count;
    audio_delayed_t delayed[AUDIO_DELAYED_QUEUE];
    int32_t delayed_count;
    float loudness;
    audio_stats_t stats;
    audio_debug_fn debug_fn;
    void* debug_user;
    // Rate limits of the world-event map.
    float last_bag_full;
    float last_fail;
    float last_delivery;
    int32_t delivery_run;
    // Music.
    char music_path[1024];
    uint32_t pack_id;
    uint8_t music_wanted;
    uint8_t was_audible;
    uint8_t pack_state; // 0 idle, 1 loading, 2 ready, 3 failed
    uint8_t mounted;
    audio_clip_rec_t tracks[AUDIO_MUSIC_TRACKS];
    uint32_t track_voices[AUDIO_MUSIC_TRACKS];
    float fades[AUDIO_MUSIC_TRACKS];
    // Heartbeat.
    float heart_level;
    float heart_reference;
    uint8_t low_period;
    uint8_t heart_out;
    uint32_t heart_voice;
    float heart_duck;
    // Refill ticks.
    float refill_timer;
    uint8_t in_refill;
    // Duck.
    float duck_level;
    float duck_hold;
    float duck_applied;
};

extern audio_director_t g_audio;
extern const audio_director_api_t* g_audio_api;

// Clamps v into lo..hi; NaN (a broken setting or frame time) becomes lo.
inline float audio_clampf(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }

// 1 when the device is up, running, focused and not paused.
uint8_t audio_status_running(uint32_t status);
// Loads a requested record once its resource is ready; logs under name.
void audio_clip_step(audio_clip_rec_t* rec, uint8_t device_up, const char* name);
// Raises the music duck for a started sound.
void audio_duck_raise(float duck);
// Refill ticks; the frame's requests are still queued.
void audio_refill_step(const audio_frame_t* frame, float dt);
// Pack steps and the track records' clip step.
void audio_music_pack_step(uint8_t device_up);
// Heartbeat, duck and music, every frame.
void audio_music_step(const audio_frame_t* frame, float dt, uint8_t running);
// Sound-event voices that still play (stale handles cleared).
uint32_t audio_live_event_voices(int32_t event);
// Sound-event and music voices that play.
uint32_t audio_live_voice_total(void);
// Queues a request already shaped (volume, pitch, pan, duck); counts drops.
void audio_push_request(int32_t event, float volume, float pitch, float pan, float duck);
