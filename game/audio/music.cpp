/*
 * Moves the director's music pack, heartbeat loop, refill ticks and music ducking forward, one
 * step per call. The pack step mounts and loads the pack once music can be heard, then requests
 * both tracks; the frame step plays a track when its clip is ready. Within the frame step the
 * heartbeat goes first, because it sets a duck level that the duck stage reads, and the music
 * voices are then scaled by the result. State is kept in the shared g_audio record, and sound and
 * resource calls go through g_audio_api.
 */
#include <cstring>

#include "engine/audio/audio.h"
#include "engine/core/hash.h"
#include "engine/core/log.h"
#include "game/audio/director.h"
#include "game/audio/director_state.h"
#include "game/heist/rng.h"

// PACK_READY and PACK_FAILED are results of res_pack_state. g_audio.pack_state has its own scale
// of 0 to 3, so never mix the two.
enum { BLOB_TYPE = 4, PACK_READY = 4, PACK_FAILED = 5, MUSIC_PRIORITY = 20 };

static const float k_max_duck = 0.6f;

const sound_clip_def_t k_music_tracks[AUDIO_MUSIC_TRACKS] = {
    {"assets/audio/music/music_secret_agent_rock.mp3", "audio/music/music_secret_agent_rock", 0},
    {"assets/audio/music/music_jazzheads.mp3", "audio/music/music_jazzheads", 0},
};

struct music_mode_t {
    const char* name;
    const char* track_name;
    uint16_t track;
    uint8_t enabled;
    float volume;
};

// Keep track equal to the row number: the clip step labels tracks[t] with row t's name, while
// playback goes through the track column. Row 0 follows the run's fade.
static const music_mode_t k_music_modes[AUDIO_MUSIC_TRACKS] = {
    {"gameplay", "music_secret_agent_rock", 0, 1, 0.55f},
    {"between", "music_jazzheads", 1, 1, 0.5f},
};

// up and down are the largest moves for this frame, not rates per second; v lands on target
// instead of overshooting it.
static float approach(float v, float target, float up, float down) {
    if (v < target) return v + up < target ? v + up : target;
    return v - down > target ? v - down : target;
}

void audio_music_pack_step(uint8_t device_up) {
    if (g_audio.music_path[0] != 0) {
        uint8_t audible = g_audio.music_wanted && g_audio.music > 0.0f && g_audio.master > 0.0f;
        if (g_audio.pack_state == 3 && audible && !g_audio.was_audible) {
            // A failed pack gets another try each time the music becomes audible anew.
            if (g_audio.mounted) g_audio_api->res_unmount(g_audio.pack_id);
            g_audio.mounted = 0;
            g_audio.pack_state = 0;
        }
        g_audio.was_audible = audible;
        if (g_audio.pack_state == 0 && audible) {
            if (g_audio_api->res_mount(g_audio.pack_id, MUSIC_PRIORITY) != 0) {
                g_audio.pack_state = 3;
            } else {
                g_audio.mounted = 1;
                // A nonzero result means failure, but the pack stays mounted; the retry above
                // unmounts it before mounting again.
                g_audio.pack_state = g_audio_api->res_load_pack(g_audio.pack_id, g_audio.music_path) != 0 ? 3 : 1;
            }
        }
        if (g_audio.pack_state == 1) {
            uint8_t s = g_audio_api->res_pack_state(g_audio.pack_id);
            if (s == PACK_FAILED) {
                g_audio.pack_state = 3;
                ov_log_printf(OV_LOG_ERROR, "audio", "music pack failed: %s", g_audio.music_path);
            } else if (s == PACK_READY) {
                g_audio.pack_state = 2;
                for (int32_t t = 0; t < AUDIO_MUSIC_TRACKS; t++) {
                    audio_clip_rec_t* r = &g_audio.tracks[t];
                    r->name_hash = ov_hash64(k_music_tracks[t].asset_name);
                    r->request = g_audio_api->res_request(r->name_hash, BLOB_TYPE);
                    // These values hand the record to audio_clip_step below, which loads the clip
                    // once its resource is ready.
                    r->clip = 0;
                    r->state = 0;
                    r->requested = 1;
                    r->streamed = 1;
                }
            }
        }
    }
    for (int32_t t = 0; t < AUDIO_MUSIC_TRACKS; t++) {
        audio_clip_step(&g_audio.tracks[t], device_up, k_music_modes[t].track_name);
    }
}

void audio_refill_step(const audio_frame_t* frame, float dt) {
    float f = audio_clampf(frame->heart_fraction, 0.0f, 1.0f);
    if (!(frame->gameplay_active == 1 && frame->at_home == 1 && f < 0.995f)) {
        g_audio.in_refill = 0;
        return;
    }
    if (!g_audio.in_refill) {
        g_audio.in_refill = 1;
        // Time left over from an earlier visit is kept, so stepping out and back in does not
        // restart the wait.
        if (g_audio.refill_timer <= 0.0f) g_audio.refill_timer = 1.1f;
    }
    g_audio.refill_timer -= dt;
    if (g_audio.refill_timer > 0.0f) return;
    const sound_event_def_t* row = &k_sound_events[AUDIO_HEART_REFILL];
    if (row->clip_count == 0 || g_audio.request_count >= AUDIO_REQUEST_QUEUE) {
        g_audio.stats.requests_dropped++;
    } else {
        float volume = (1.0f - rng_float(&g_audio.rng) * row->volume_spread) * row->volume * 0.45f;
        if (volume < 0.01f) {
            g_audio.stats.requests_dropped++;
        } else {
            float pitch = ((2.0f * rng_float(&g_audio.rng) - 1.0f) * row->pitch_spread + 1.0f) * (1.0f + 0.25f * f);
            audio_push_request(AUDIO_HEART_REFILL, volume, pitch, 0.0f, row->music_duck);
        }
    }
    // Ticks speed up as the heart fills: 1.1 s apart when empty, 0.825 s at half. The timer is
    // set, not added to, so a long frame gives one tick and no burst.
    g_audio.refill_timer = 1.1f - 0.55f * f;
}

static void heartbeat_step(const audio_frame_t* frame, float dt, uint8_t running) {
    float f = audio_clampf(frame->heart_fraction, 0.0f, 1.0f);
    float level = g_audio.heart_level;
    if (frame->gameplay_active == 1 && frame->heart_low && frame->at_home == 0) {
        if (f > 0.0f) {
            if (!g_audio.low_period) {
                // The heart value at the start of a low stretch is the yardstick for urgency
                // below; the 0.01 floor keeps the division finite.
                g_audio.heart_reference = f > 0.01f ? f : 0.01f;
                g_audio.low_period = 1;
            }
            if (running && !g_audio.heart_out) {
                level += dt / 0.8f;
            } else {
                // Taking off 1.0 silences the beat in one step after the clamp; otherwise it fades
                // over 0.5 s.
                level -= g_audio.heart_out ? 1.0f : dt / 0.5f;
            }
        } else {
            g_audio.low_period = 0;
            level -= g_audio.heart_out ? 1.0f : dt / 0.5f;
        }
    } else {
        g_audio.heart_out = 0;
        g_audio.low_period = 0;
        level -= dt / 0.5f;
    }
    level = audio_clampf(level, 0.0f, 1.0f);
    g_audio.heart_level = level;
    // x is the share of heart lost since the stretch began. From 0.3 down to 0.15 gives 0.5:
    // volume factor 0.725, pitch 1.175 and, at full level, a duck of 0.3.
    float x = audio_clampf(1.0f - f / g_audio.heart_reference, 0.0f, 1.0f);
    float volume = k_sound_events[AUDIO_HEART_LOW].volume * level * (0.45f + 0.55f * x);
    float pitch = 1.0f + 0.35f * x;
    g_audio.heart_duck = (0.5f + 0.5f * x) * level * 0.4f;
    if (running && level > 0.0f) {
        if (g_audio.heart_voice && g_audio_api->is_playing(g_audio.heart_voice)) {
            g_audio_api->set_voice_volume(g_audio.heart_voice, volume);
            g_audio_api->set_voice_pitch(g_audio.heart_voice, pitch);
        } else {
            // Also reached when the loop has stopped by itself; a returned 0 means another try
            // next frame.
            g_audio.heart_voice = audio_play_event_at(AUDIO_HEART_LOW, volume, pitch, 0.0f, 0.0f, 1);
        }
    } else if (g_audio.heart_voice) {
        g_audio_api->stop(g_audio.heart_voice);
        g_audio.heart_voice = 0;
    }
}

static void duck_step(float dt) {
    if (g_audio.duck_hold > 0.0f) {
        g_audio.duck_hold -= dt;
    } else {
        g_audio.duck_level -= dt / 0.8f;
        if (g_audio.duck_level < 0.0f) g_audio.duck_level = 0.0f;
    }
    // The stronger duck wins; they are not summed. With the 0.6 cap, ducking leaves music at least
    // 40% of its volume.
    float target = g_audio.duck_level > g_audio.heart_duck ? g_audio.duck_level : g_audio.heart_duck;
    if (target > k_max_duck) target = k_max_duck;
    g_audio.duck_applied = approach(g_audio.duck_applied, target, dt / 0.05f, dt / 0.8f);
}

static void music_voices_step(const audio_frame_t* frame, float dt, uint8_t running) {
    float step = dt / 1.5f;
    float gameplay_target = frame->music_mode == 1 ? 1.0f : 0.0f;
    // Fades advance even while not running, so the mix already suits the mode when sound returns.
    // A full crossfade takes 1.5 s.
    g_audio.fades[0] = approach(g_audio.fades[0], gameplay_target, step, step);
    g_audio.fades[1] = approach(g_audio.fades[1], 1.0f - gameplay_target, step, step);
    if (!running) return;
    for (int32_t m = 0; m < AUDIO_MUSIC_TRACKS; m++) {
        const music_mode_t* mode = &k_music_modes[m];
        audio_clip_rec_t* rec = &g_audio.tracks[mode->track];
        if (!mode->enabled || rec->state != 2) continue;
        float volume = mode->volume * g_audio.fades[m] * (1.0f - g_audio.duck_applied);
        uint32_t* voice = &g_audio.track_voices[mode->track];
        // A started voice keeps looping at volume 0 after fading out, so a later fade-in continues
        // the track instead of restarting it.
        if (*voice) {
            g_audio_api->set_voice_volume(*voice, volume);
        } else if (g_audio.fades[m] > 0.0f) {
            *voice = g_audio_api->play(rec->clip, 0, volume, 1);
            if (*voice == 0) {
                g_audio.stats.clips_missing++;
            } else {
                g_audio.stats.plays++;
                ov_log_printf(OV_LOG_INFO, "audio", "music %s: %s", mode->name, mode->track_name);
            }
        }
    }
}

void audio_music_step(const audio_frame_t* frame, float dt, uint8_t running) {
    heartbeat_step(frame, dt, running);
    duck_step(dt);
    music_voices_step(frame, dt, running);
    // Counted last so that voices started in this frame are included in the peak.
    uint32_t live = audio_live_voice_total();
    g_audio.stats.live_voices = live;
    if (live > g_audio.stats.peak_voices) g_audio.stats.peak_voices = live;
}
