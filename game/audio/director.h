#pragma once
// The game's sound layer over the engine audio: 26 named sound events played from
// the run's world events (spaced, limited and softened per event), two looping
// music tracks crossfaded by the frame's music mode, a heartbeat loop while the
// heart meter runs low, refill ticks at home, and music ducking under loud sounds.
// One instance, main thread only.
#include <cstdint>

#include "game/heist/events.h"

enum {
    AUDIO_EVENT_COUNT = 26,
    AUDIO_CLIP_COUNT = 60,
    AUDIO_MUSIC_TRACKS = 2,
    AUDIO_EVENT_VOICES = 8,
    AUDIO_REQUEST_QUEUE = 256,
    AUDIO_DELAYED_QUEUE = 64,
    AUDIO_MAX_VOICES = 28,
};

// Sound event ids (row numbers of the event table).
enum : int32_t {
    AUDIO_PUNCH_HIT = 0,
    AUDIO_PUNCH_WHOOSH = 1,
    AUDIO_THROW_WHOOSH = 2,
    AUDIO_IMPACT_WOOD = 3,
    AUDIO_IMPACT_METAL = 4,
    AUDIO_CARDBOARD_BREAK = 5,
    AUDIO_PC_BREAK = 6,
    AUDIO_CARD_SPILL = 7,
    AUDIO_CARD_PICKUP = 8,
    AUDIO_BAG_DEPOSIT = 9,
    AUDIO_HEART_REFILL = 10,
    AUDIO_HEART_LOW = 11,
    AUDIO_HEART_OUT = 12,
    AUDIO_GUARD_ALERT = 13,
    AUDIO_GUARD_FALL = 14,
    AUDIO_LOCKER_SLAM = 15,
    AUDIO_LOCKER_KNOCK = 16,
    AUDIO_FOOTSTEP_CARPET = 17,
    AUDIO_UI_CLICK = 18,
    AUDIO_UI_BUY = 19,
    AUDIO_UI_WIN = 20,
    AUDIO_UI_FAIL = 21,
    AUDIO_WHOOSH_CAMERA = 22,
    AUDIO_IMPACT_CARDBOARD = 23,
    AUDIO_BAG_ZIP = 24,
    AUDIO_WORKER_PANIC = 25,
};

struct sound_event_def_t {
    const char* name;
    uint16_t first_clip;
    uint16_t clip_count;
    uint8_t max_voices;
    uint8_t loop;
    uint8_t positional;
    float volume;
    float spacing; // minimum seconds between two starts
    float pitch_spread;
    float volume_spread;
    float ref_distance;
    float max_distance;
    float music_duck; // 0 none
};

struct sound_clip_def_t {
    const char* source_file; // under "assets/"; not read by the game
    const char* asset_name;  // its ov_hash64 is the asset key
    uint32_t unused;
};

extern const sound_event_def_t k_sound_events[AUDIO_EVENT_COUNT];
extern const sound_clip_def_t k_sound_clips[AUDIO_CLIP_COUNT];
extern const sound_clip_def_t k_music_tracks[AUDIO_MUSIC_TRACKS];

// What the director hears each frame.
struct audio_frame_t {
    float dt;
    float listener_position[3];
    float listener_forward[3]; // look-at point minus position, not normalised
    float heart_fraction;
    uint8_t heart_low;
    uint8_t at_home;
    uint8_t gameplay_active;
    int32_t music_mode; // 0 intro, 1 run, 3 lovers, 2 every other phase
};

// The world event queue of the frame as the director reads it.
struct audio_event_queue_t {
    const heist_event_t* events;
    int32_t count;
};

struct audio_listener_t {
    float position[3];
    float forward[2]; // unit (x, z)
};

struct audio_director_config_t {
    const char* music_pack_path; // null or empty: no music
};

struct audio_stats_t {
    uint32_t requests_dropped;
    uint32_t clips_missing;
    uint32_t plays;
    uint32_t live_voices;
    uint32_t peak_voices;
};

struct audio_debug_start_t {
    const char* event_name;
    const char* clip_name;
    float volume;
    float pitch;
    float pan;
    float delay;
    uint8_t played;
};
typedef void (*audio_debug_fn)(const audio_debug_start_t* start, void* user);

// Returns the engine audio's init result: 0 means the game runs silent.
int32_t audio_director_init(const audio_director_config_t* config);
void audio_director_shutdown(void);
// queue may be null (no run). Does nothing without a frame or before init.
void audio_director_update(const audio_event_queue_t* queue, const audio_frame_t* frame);

// Queues one request; position null = unpositioned; duck < 0 takes the event's own.
void audio_play_event(const audio_listener_t* listener, int32_t event, float gain, float pitch, const float* position,
                      float duck);
// Starts one variant now on the sound bus; the voice handle or 0.
uint32_t audio_play_event_at(int32_t event, float volume, float pitch, float pan, float delay, uint8_t loop);
void audio_play_ui_buy(void);

void audio_set_master_volume(float volume);
void audio_set_sound_volume(float volume);
void audio_set_music_volume(float volume);
void audio_set_paused(uint8_t paused);
void audio_unlock(void);
void audio_enable_music(void);

// Diagnostics.
void audio_stats(audio_stats_t* out);
void audio_set_debug_callback(audio_debug_fn fn, void* user);
int32_t audio_event_count(void);
const char* audio_event_name(int32_t event);
int32_t audio_event_clip_count(int32_t event);
// Clip state of variant n: 0 none, 1 loading, 2 ready, 3 failed (3 out of range).
uint8_t audio_event_clip_state(int32_t event, int32_t variant);
uint8_t audio_preview_event(int32_t event, int32_t variant);

// The engine calls the director makes; tests swap in a fake (null restores the engine).
struct audio_director_api_t {
    uint8_t (*init)(void);
    void (*shutdown)(void);
    void (*update)(void);
    uint32_t (*load_clip)(uint64_t sound_hash);
    uint32_t (*load_clip_stream)(uint64_t sound_hash);
    uint32_t (*clip_state)(uint32_t clip);
    uint32_t (*play)(uint32_t clip, uint32_t bus, float volume, int32_t loop);
    void (*stop)(uint32_t voice);
    uint8_t (*is_playing)(uint32_t voice);
    void (*set_voice_volume)(uint32_t voice, float volume);
    void (*set_voice_pitch)(uint32_t voice, float pitch);
    void (*set_volumes)(float master, float bus0, float bus1);
    void (*set_paused)(uint8_t paused);
    void (*unlock)(void);
    uint32_t (*status)(void);
    uint32_t (*res_request)(uint64_t name_hash, uint8_t type);
    uint8_t (*res_is_ready)(uint32_t request);
    int32_t (*res_mount)(uint32_t id, int16_t priority);
    void (*res_unmount)(uint32_t id);
    int32_t (*res_load_pack)(uint32_t id, const char* path);
    uint8_t (*res_pack_state)(uint32_t id);
};
void audio_director_set_api(const audio_director_api_t* api);
