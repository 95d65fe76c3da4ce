#pragma once
// Stand-in declarations of the audio director the program drives (start-up with the music pack
// path, the per-frame update with the world events, volumes, pause, unlock, the purchase sound).
// The audio director's own header replaces this file; stubs_audio.cpp holds placeholders meanwhile.
#include <cstdint>

#include "game/heist/events.h"

struct audio_director_config_t {
    const char* music_pack_path;
};

// What the director hears of one frame.
struct audio_frame_t {
    float dt;
    float listener_position[3];
    float listener_forward[3];  // look-at point minus position, not normalised
    float heart_fraction;
    uint8_t heart_low;
    uint8_t at_home;
    uint8_t gameplay_active;
    int32_t music_mode;  // 0 intro, 1 run, 2 other screens, 3 lovers
};

// The world event queue of the frame as the director reads it.
struct audio_event_queue_t {
    const heist_event_t* events;
    int32_t count;
};

int32_t audio_director_init(const audio_director_config_t* config);
void audio_director_shutdown(void);
void audio_director_update(const audio_event_queue_t* queue, const audio_frame_t* frame);
void audio_play_ui_buy(void);
void audio_set_master_volume(float value);
void audio_set_music_volume(float value);
void audio_set_sound_volume(float value);
void audio_set_paused(uint8_t paused);
void audio_unlock(void);
void audio_enable_music(void);
