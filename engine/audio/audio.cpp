/*
 * Hands out handles for clips and voices and maps them to the mixer's own ids through two fixed
 * slot tables. Sound bytes come from a pluggable source looked up by hash; loading passes them to
 * the mixer, and playing ties a voice slot to a ready clip. ov_audio_update must run regularly,
 * because it moves clips out of the loading state and frees the slots of finished voices. Without
 * a device the module still initialises, but loads and plays return 0. Focus, pause and the
 * mixer's running state together decide whether a new sound may start.
 */
#include "engine/audio/audio.h"

#include <cmath>
#include <cstring>

#include "engine/audio/mixer.h"
#include "engine/core/log.h"
#include "engine/core/trap.h"

// A generation has 24 bits because it shares a 32-bit handle with an 8-bit slot number.
enum { AUDIO_BLOB_TYPE = 4, AUDIO_GENERATION_MASK = 0xFFFFFF };

// The generation outlives the clip: releasing the slot clears everything else and moves the
// generation on, which invalidates old handles.
struct audio_clip_slot_t {
    uint32_t generation;
    uint32_t mixer_clip;
    uint32_t state; // 1 loading, 2 ready, 3 failed
    uint8_t in_use;
    uint8_t streamed;
};

// The clip is remembered by slot and generation, so unloading can find the voices that use it.
// start_order decides which one-shot is the oldest when the table is full.
struct audio_voice_slot_t {
    uint32_t generation;
    uint32_t mixer_voice;
    uint32_t clip_slot; // 0-based
    uint32_t clip_generation;
    uint64_t start_order;
    float volume;
    uint8_t in_use;
    uint8_t loop;
};

// Init and shutdown leave the sound source alone, so it can be set before init and survives a
// restart. The volumes, focus and pause flags are reset by init.
static struct {
    audio_clip_slot_t clips[OV_AUDIO_CLIPS];
    audio_voice_slot_t voices[OV_AUDIO_VOICES];
    float master;
    float bus_volume[2];
    uint64_t play_counter;
    uint8_t device_up;
    uint8_t running;
    uint8_t focused;
    uint8_t paused;
    uint8_t initialised;
    ov_audio_sound_source_t source;
} s_audio;

// Wraps from 0xFFFFFF to 1 and skips 0, so a valid handle is always at least 256 and can never
// equal the failure value 0.
static uint32_t next_generation(uint32_t g) {
    g = (g + 1) & AUDIO_GENERATION_MASK;
    return g ? g : 1;
}

// Generation in the upper 24 bits, slot + 1 in the low 8: generation 3 in slot 2 gives 0x303. The
// slot part must fit in a byte, which limits a table to 255 slots.
static uint32_t make_handle(uint32_t generation, uint32_t slot) {
    return (generation << 8) | (slot + 1);
}

// Slot index of a live handle, or -1.
static int32_t clip_slot_of(uint32_t handle) {
    // Values below 256 carry generation 0, which no slot in use has. This also catches the 0 that
    // a failed load returns.
    if (handle < 256) return -1;
    uint32_t n = handle & 0xFF;
    if (n < 1 || n > OV_AUDIO_CLIPS) return -1;
    const audio_clip_slot_t* c = &s_audio.clips[n - 1];
    // A handle kept after its slot was released or reused has an older generation and is turned
    // away here.
    if (!c->in_use || c->generation != (handle >> 8)) return -1;
    return (int32_t)(n - 1);
}

// Same test as for clips. Both kinds of handle have the same format, so callers must keep them
// apart.
static int32_t voice_slot_of(uint32_t handle) {
    if (handle < 256) return -1;
    uint32_t n = handle & 0xFF;
    if (n < 1 || n > OV_AUDIO_VOICES) return -1;
    const audio_voice_slot_t* v = &s_audio.voices[n - 1];
    if (!v->in_use || v->generation != (handle >> 8)) return -1;
    return (int32_t)(n - 1);
}

// Stops the mixer voice while its id is still known, then wipes the slot. The new generation makes
// the old voice handle dead at once.
static void release_voice(uint32_t slot) {
    audio_voice_slot_t* v = &s_audio.voices[slot];
    ov_audio_mixer_stop(v->mixer_voice);
    uint32_t generation = next_generation(v->generation);
    memset(v, 0, sizeof(*v));
    v->generation = generation;
}

// Voices that use the clip must be released first, as unloading and shutdown both do.
static void release_clip(uint32_t slot) {
    audio_clip_slot_t* c = &s_audio.clips[slot];
    ov_audio_mixer_unload(c->mixer_clip);
    uint32_t generation = next_generation(c->generation);
    memset(c, 0, sizeof(*c));
    c->generation = generation;
}

// ---- sound bytes ----

void ov_audio_set_sound_source(const ov_audio_sound_source_t* source) {
    // The struct is copied, so the caller's need not live on, but the functions it points to must.
    // Passing null clears it, and every sound then reports state 0.
    if (source) {
        s_audio.source = *source;
    } else {
        memset(&s_audio.source, 0, sizeof(s_audio.source));
    }
}

// Returns 0 for an unknown sound, 1 while its blob is not ready, 2 when it is usable and 3 when
// the blob has another type. Only find is checked for null, so a source that sets it must set the
// other functions as well.
uint32_t ov_audio_sound_state(uint64_t sound_hash) {
    const ov_audio_sound_source_t* src = &s_audio.source;
    if (sound_hash == 0 || !src->find) return 0;
    uint32_t id = src->find(sound_hash);
    if (id == 0) return 0;
    if (!src->is_ready(id)) return 1;
    return src->type(id) == AUDIO_BLOB_TYPE ? 2 : 3;
}

// Succeeds only for a ready sound with at least one byte; otherwise the outputs stay null and 0.
// The pointer is the one the source returned, not a copy.
uint8_t ov_audio_sound_data(uint64_t sound_hash, const void** data, uint32_t* size) {
    *data = nullptr;
    *size = 0;
    if (ov_audio_sound_state(sound_hash) != 2) return 0;
    uint32_t id = s_audio.source.find(sound_hash);
    uint32_t n = 0;
    const uint8_t* bytes = s_audio.source.blob_data(id, &n);
    if (!bytes || n == 0) return 0;
    *data = bytes;
    *size = n;
    return 1;
}

// ---- lifecycle ----

uint8_t ov_audio_init(void) {
    if (s_audio.initialised) ov_audio_shutdown();
    for (uint32_t i = 0; i < OV_AUDIO_CLIPS; i++) {
        uint32_t g = s_audio.clips[i].generation;
        memset(&s_audio.clips[i], 0, sizeof(s_audio.clips[i]));
        // Generations carry over a restart, so handles from before it stay invalid. Only a slot
        // that was never used starts at 1.
        s_audio.clips[i].generation = g ? g : 1;
    }
    for (uint32_t i = 0; i < OV_AUDIO_VOICES; i++) {
        uint32_t g = s_audio.voices[i].generation;
        memset(&s_audio.voices[i], 0, sizeof(s_audio.voices[i]));
        s_audio.voices[i].generation = g ? g : 1;
    }
    s_audio.master = 1.0f;
    s_audio.bus_volume[0] = 1.0f;
    s_audio.bus_volume[1] = 1.0f;
    s_audio.play_counter = 0;
    // A missing device is not fatal: the module counts as initialised, and the result tells the
    // caller whether there will be sound.
    s_audio.device_up = ov_audio_mixer_init();
    // Stays 0 until an update, focus, pause or unlock call asks the mixer, so a play straight
    // after init is refused.
    s_audio.running = 0;
    s_audio.focused = 1;
    s_audio.paused = 0;
    s_audio.initialised = 1;
    if (s_audio.device_up) {
        ov_audio_mixer_set_volumes(s_audio.master, s_audio.bus_volume[0], s_audio.bus_volume[1]);
        ov_audio_mixer_set_focus(1);
        ov_audio_mixer_set_paused(0);
    }
    return s_audio.device_up;
}

void ov_audio_shutdown(void) {
    if (!s_audio.initialised) return;
    // Voices go before the clips they play, and the mixer goes last because both releases call
    // into it.
    for (uint32_t i = 0; i < OV_AUDIO_VOICES; i++) {
        if (s_audio.voices[i].in_use) release_voice(i);
    }
    for (uint32_t i = 0; i < OV_AUDIO_CLIPS; i++) {
        if (s_audio.clips[i].in_use) release_clip(i);
    }
    if (s_audio.device_up) ov_audio_mixer_shutdown();
    s_audio.device_up = 0;
    s_audio.running = 0;
    s_audio.focused = 0;
    s_audio.paused = 0;
    s_audio.initialised = 0;
}

// The mixer is updated first, so the clip and voice checks below see its current state.
void ov_audio_update(void) {
    if (!s_audio.initialised || !s_audio.device_up) return;
    ov_audio_mixer_update();
    s_audio.running = ov_audio_mixer_running();
    for (uint32_t i = 0; i < OV_AUDIO_CLIPS; i++) {
        audio_clip_slot_t* c = &s_audio.clips[i];
        // A loading clip is settled by the first update after its load: 1 from the mixer means
        // ready, anything else failed. Until then ov_audio_play refuses it.
        if (!c->in_use || c->state != OV_AUDIO_CLIP_LOADING) continue;
        c->state = ov_audio_mixer_clip_state(c->mixer_clip) == 1 ? OV_AUDIO_CLIP_READY : OV_AUDIO_CLIP_FAILED;
    }
    for (uint32_t i = 0; i < OV_AUDIO_VOICES; i++) {
        audio_voice_slot_t* v = &s_audio.voices[i];
        // A voice that has finished gives up its slot here, and its handle stops being valid.
        if (v->in_use && !ov_audio_mixer_is_playing(v->mixer_voice)) release_voice(i);
    }
}

// ---- clips ----

static uint32_t audio_load(uint64_t sound_hash, uint8_t streamed) {
    // Returns 0 for every failure and does not wait: a sound whose blob is not ready yet has to be
    // requested again later.
    if (!s_audio.initialised || sound_hash == 0 || !s_audio.device_up) return 0;
    if (ov_audio_sound_state(sound_hash) != 2) return 0;
    const void* bytes = nullptr;
    uint32_t size = 0;
    if (!ov_audio_sound_data(sound_hash, &bytes, &size)) return 0;
    // The free slot is found before the mixer is asked, so a full table leaves nothing loaded
    // without an owner.
    uint32_t slot = OV_AUDIO_CLIPS;
    for (uint32_t i = 0; i < OV_AUDIO_CLIPS; i++) {
        if (!s_audio.clips[i].in_use) {
            slot = i;
            break;
        }
    }
    if (slot == OV_AUDIO_CLIPS) {
        ov_log(OV_LOG_WARN, "audio", "load_clip: all %d clip slots in use", OV_AUDIO_CLIPS);
        return 0;
    }
    uint32_t mixer_clip = streamed ? ov_audio_mixer_load_stream(bytes, size) : ov_audio_mixer_load_pcm(bytes, size);
    if (mixer_clip == 0) return 0;
    audio_clip_slot_t* c = &s_audio.clips[slot];
    c->in_use = 1;
    c->streamed = streamed;
    c->mixer_clip = mixer_clip;
    c->state = OV_AUDIO_CLIP_LOADING;
    return make_handle(c->generation, slot);
}

uint32_t ov_audio_load_clip(uint64_t sound_hash) {
    return audio_load(sound_hash, 0);
}

uint32_t ov_audio_load_clip_stream(uint64_t sound_hash) {
    return audio_load(sound_hash, 1);
}

// Returns 0 for a handle that is no longer valid, apart from the states 1 to 3 of a live clip.
uint32_t ov_audio_clip_state(uint32_t clip) {
    int32_t slot = clip_slot_of(clip);
    return slot < 0 ? 0 : s_audio.clips[slot].state;
}

void ov_audio_unload_clip(uint32_t clip) {
    int32_t slot = clip_slot_of(clip);
    if (slot < 0) return;
    const audio_clip_slot_t* c = &s_audio.clips[slot];
    // Frees the voices still tied to this clip before the clip goes. The check traps if one of
    // them is really still sounding, so callers must stop looping voices themselves.
    for (uint32_t i = 0; i < OV_AUDIO_VOICES; i++) {
        audio_voice_slot_t* v = &s_audio.voices[i];
        if (!v->in_use || v->clip_slot != (uint32_t)slot || v->clip_generation != c->generation) continue;
        // A voice that already finished only waits for the next update to be freed.
        OV_CHECK(!ov_audio_mixer_is_playing(v->mixer_voice),
                 "ov_audio_unload_clip: clip 0x%08x is still playing on voice 0x%08x", clip,
                 make_handle(v->generation, i));
        release_voice(i);
    }
    release_clip((uint32_t)slot);
}

// ---- voices ----

uint32_t ov_audio_play(uint32_t clip, uint32_t bus, float volume, int32_t loop) {
    // Sounds are dropped, not queued, while the mixer is not running, the focus is lost or the
    // audio is paused.
    if (!s_audio.initialised || !s_audio.device_up || !s_audio.running || !s_audio.focused || s_audio.paused) return 0;
    // NaN has to be refused here, because both comparisons of the clamp below are false for it.
    if (bus > 1 || !std::isfinite(volume)) return 0;
    int32_t clip_slot = clip_slot_of(clip);
    if (clip_slot < 0 || s_audio.clips[clip_slot].state != OV_AUDIO_CLIP_READY) return 0;

    uint32_t slot = OV_AUDIO_VOICES;
    for (uint32_t i = 0; i < OV_AUDIO_VOICES; i++) {
        if (!s_audio.voices[i].in_use) {
            slot = i;
            break;
        }
    }
    if (slot == OV_AUDIO_VOICES) {
        // Full: the oldest one-shot gives way; looping voices (music, ambience) never do.
        uint64_t oldest = UINT64_MAX;
        // The lowest start_order is the oldest. With a loop at 5 and one-shots at 7 and 9, the one
        // at 7 gives way.
        for (uint32_t i = 0; i < OV_AUDIO_VOICES; i++) {
            const audio_voice_slot_t* v = &s_audio.voices[i];
            if (!v->loop && v->start_order < oldest) {
                oldest = v->start_order;
                slot = i;
            }
        }
        // Every voice is looping, so the new sound is dropped.
        if (slot == OV_AUDIO_VOICES) return 0;
        // Releasing moves the generation on, so the displaced sound's handle cannot control the
        // new one in the same slot.
        release_voice(slot);
    }

    if (volume < 0.0f) volume = 0.0f;
    if (volume > 1.0f) volume = 1.0f;
    uint8_t looping = loop ? 1 : 0;
    uint32_t mixer_voice = ov_audio_mixer_play(s_audio.clips[clip_slot].mixer_clip, bus, volume, looping);
    // The slot has not been filled in yet, so a refusal by the mixer leaves it free.
    if (mixer_voice == 0) return 0;
    audio_voice_slot_t* v = &s_audio.voices[slot];
    v->in_use = 1;
    v->loop = looping;
    v->volume = volume;
    v->mixer_voice = mixer_voice;
    v->clip_slot = (uint32_t)clip_slot;
    v->clip_generation = s_audio.clips[clip_slot].generation;
    v->start_order = ++s_audio.play_counter;
    return make_handle(v->generation, slot);
}

void ov_audio_stop(uint32_t voice) {
    int32_t slot = voice_slot_of(voice);
    if (slot >= 0) release_voice((uint32_t)slot);
}

uint8_t ov_audio_is_playing(uint32_t voice) {
    int32_t slot = voice_slot_of(voice);
    if (slot < 0) return 0;
    // Asks the mixer directly, so a finished sound reads as stopped even before the next update
    // frees its slot.
    return ov_audio_mixer_is_playing(s_audio.voices[slot].mixer_voice);
}

void ov_audio_set_voice_volume(uint32_t voice, float volume) {
    int32_t slot = voice_slot_of(voice);
    if (slot < 0 || !std::isfinite(volume)) return;
    if (volume < 0.0f) volume = 0.0f;
    if (volume > 1.0f) volume = 1.0f;
    audio_voice_slot_t* v = &s_audio.voices[slot];
    // Compared after clamping, so asking for 1.5 on a voice already at 1.0 does not reach the
    // mixer.
    if (volume == v->volume) return;
    v->volume = volume;
    ov_audio_mixer_set_volume(v->mixer_voice, volume);
}

void ov_audio_set_voice_pitch(uint32_t voice, float pitch) {
    int32_t slot = voice_slot_of(voice);
    // Zero, negative and non-finite pitches are ignored, not clamped, and the voice keeps its
    // pitch.
    if (slot < 0 || !std::isfinite(pitch) || pitch <= 0.0f) return;
    const audio_voice_slot_t* v = &s_audio.voices[slot];
    // Voices of streamed clips do not take a pitch. The clip slot is still the right one, since
    // unloading a clip releases its voices first.
    if (s_audio.clips[v->clip_slot].streamed) return;
    ov_audio_mixer_set_pitch(v->mixer_voice, pitch);
}

// Unlike a voice's volume, a bad value is not ignored: NaN and both infinities become 0, and a
// finite value above 1 becomes 1.
static float volume_setting(float value) {
    if (!std::isfinite(value) || value < 0.0f) return 0.0f;
    return value > 1.0f ? 1.0f : value;
}

void ov_audio_set_volumes(float master, float bus0, float bus1) {
    master = volume_setting(master);
    bus0 = volume_setting(bus0);
    bus1 = volume_setting(bus1);
    // Unchanged settings return early, so this can be called every frame without touching the
    // mixer.
    if (master == s_audio.master && bus0 == s_audio.bus_volume[0] && bus1 == s_audio.bus_volume[1]) return;
    s_audio.master = master;
    s_audio.bus_volume[0] = bus0;
    s_audio.bus_volume[1] = bus1;
    if (s_audio.initialised && s_audio.device_up) ov_audio_mixer_set_volumes(master, bus0, bus1);
}

// ---- run state ----

void ov_audio_set_focus(uint8_t focused) {
    // The flag is stored even without a device, but the next init sets it back to 1.
    s_audio.focused = focused ? 1 : 0;
    if (!s_audio.initialised || !s_audio.device_up) return;
    ov_audio_mixer_set_focus(s_audio.focused);
    // Refreshed here too, so a play right after regaining focus is not refused.
    s_audio.running = ov_audio_mixer_running();
}

void ov_audio_set_paused(uint8_t paused) {
    s_audio.paused = paused ? 1 : 0;
    if (!s_audio.initialised || !s_audio.device_up) return;
    ov_audio_mixer_set_paused(s_audio.paused);
    // Read back at once, so after unpausing a play need not wait for the next update.
    s_audio.running = ov_audio_mixer_running();
}

void ov_audio_unlock(void) {
    if (!s_audio.initialised || !s_audio.device_up) return;
    ov_audio_mixer_unlock();
    s_audio.running = ov_audio_mixer_running();
}

uint32_t ov_audio_status(void) {
    // One byte per flag from the lowest up: device, running, focused, paused. A device that runs
    // with focus and without pause gives 0x00010101.
    return (uint32_t)s_audio.device_up | ((uint32_t)s_audio.running << 8) | ((uint32_t)s_audio.focused << 16) |
           ((uint32_t)s_audio.paused << 24);
}
