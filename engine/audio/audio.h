#pragma once
// The game's audio: up to 64 loaded clips and 32 playing voices addressed by
// handles (24-bit generation << 8 | slot number, 0 = none), two buses under a
// master volume, and a run state: nothing plays before the user has interacted
// (ov_audio_unlock), nor while unfocused or paused. Main thread only.
#include <cstdint>

enum {
    OV_AUDIO_CLIPS = 64,
    OV_AUDIO_VOICES = 32,
    OV_AUDIO_CLIP_LOADING = 1,
    OV_AUDIO_CLIP_READY = 2,
    OV_AUDIO_CLIP_FAILED = 3,
};

// Where sound bytes come from: the resource system's blob assets. The game fills
// this with ov_res_find, ov_res_is_ready, ov_res_type and ov_res_blob_data.
struct ov_audio_sound_source_t {
    uint32_t (*find)(uint64_t name_hash);                 // request id, 0 when never requested
    uint8_t (*is_ready)(uint32_t id);                     // 1 when ready
    uint8_t (*type)(uint32_t id);                         // asset type, 4 = blob
    const uint8_t* (*blob_data)(uint32_t id, uint32_t* size); // payload after the blob header
};
void ov_audio_set_sound_source(const ov_audio_sound_source_t* source);

// 1 when a device is up; 0 means no device (or SDL's dummy/disk driver): the game runs silent.
uint8_t ov_audio_init(void);
void ov_audio_shutdown(void);
// Once per frame: parks silent streams, settles loading clips, frees finished voices.
void ov_audio_update(void);

uint32_t ov_audio_load_clip(uint64_t sound_hash);        // decoded once at load
uint32_t ov_audio_load_clip_stream(uint64_t sound_hash); // decoded while it plays
// 1 loading, 2 ready, 3 failed; 0 for an invalid or stale handle.
uint32_t ov_audio_clip_state(uint32_t clip);
void ov_audio_unload_clip(uint32_t clip);

// Voice handle or 0. bus is 0 or 1; volume is clamped to 0..1.
uint32_t ov_audio_play(uint32_t clip, uint32_t bus, float volume, int32_t loop);
void ov_audio_stop(uint32_t voice);
uint8_t ov_audio_is_playing(uint32_t voice);
void ov_audio_set_voice_volume(uint32_t voice, float volume);
void ov_audio_set_voice_pitch(uint32_t voice, float pitch);
void ov_audio_set_volumes(float master, float bus0, float bus1);

void ov_audio_set_focus(uint8_t focused);
void ov_audio_set_paused(uint8_t paused);
void ov_audio_unlock(void);
// Bytes from the lowest: device up, running, focused, paused.
uint32_t ov_audio_status(void);

// 0 unknown or hash 0, 1 not ready, 2 a ready blob, 3 ready but not a blob.
uint32_t ov_audio_sound_state(uint64_t sound_hash);
// 1 with a ready, non-empty blob's bytes; else 0 with null and 0.
uint8_t ov_audio_sound_data(uint64_t sound_hash, const void** data, uint32_t* size);
