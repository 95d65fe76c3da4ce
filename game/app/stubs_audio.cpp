// Stand-ins until the audio director lands: the game runs silent. Weak, so that the real
// definitions win wherever both are linked.
#include "game/app/stubs_audio.h"

#define STUB __attribute__((weak))

STUB int32_t audio_director_init(const audio_director_config_t* config) {
    (void)config;
    return 0;
}
STUB void audio_director_shutdown(void) {}
STUB void audio_director_update(const audio_event_queue_t* queue, const audio_frame_t* frame) {
    (void)queue, (void)frame;
}
STUB void audio_play_ui_buy(void) {}
STUB void audio_set_master_volume(float value) { (void)value; }
STUB void audio_set_music_volume(float value) { (void)value; }
STUB void audio_set_sound_volume(float value) { (void)value; }
STUB void audio_set_paused(uint8_t paused) { (void)paused; }
STUB void audio_unlock(void) {}
STUB void audio_enable_music(void) {}
