#include "engine/audio/mixer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/audio/decode.h"
#include "engine/core/log.h"

enum { STREAM_SCRATCH_FLOATS = 4096, RENDER_CHUNK = 256, MIXER_TAILS = 8 };

static const uint64_t k_unit = 1ull << 32;
static const double k_max_pitch = 65536.0; // keeps the 32.32 position from overflowing
// Gain slews at most this much per frame: a full 0-to-1 change takes 5 ms, short
// enough to feel instant, long enough not to click.
static const float k_gain_slew = 1.0f / 240.0f;
// Raised pitch reads the clip faster than it was sampled; above this factor the
// anti-alias filter is skipped (it would have to run over too many frames per output).
static const double k_max_filtered_pitch = 8.0;
static const float k_limit_knee = 0.9f;
static const uint32_t k_max_filter_steps = 2 * 8 + 2; // source frames per output frame, with room

struct mixer_clip_t {
    float* pcm; // 48 kHz stereo, null for a streamed clip
    uint32_t frames;
    uint64_t pcm_bytes;
    uint8_t* encoded; // private copy of the file, decoded while it plays
    uint32_t encoded_size;
    uint8_t state; // 1 ready, 2 failed
    uint8_t in_use;
};

struct mixer_voice_t {
    // Read by the device thread; changed only under the device lock.
    uint8_t sounding; // started and mixed; cleared when a one-shot reaches its end
    uint8_t streaming;
    uint8_t loop;
    uint32_t bus;
    float volume;
    const float* pcm;
    uint32_t frames;
    uint64_t pos;  // 32.32 fixed point frames into pcm
    uint64_t step; // pitch in 32.32
    float gain;    // gain applied now, slewing toward the target (device thread)
    uint8_t gain_set;
    // Anti-alias low-pass for raised pitch: two cascaded biquads over source frames.
    uint8_t lp_on;
    uint8_t lp_primed;
    ov_audio_lp_t lp;
    uint32_t lp_k; // source frame of lp_y1
    float lp_y0[2], lp_y1[2];
    ov_audio_reader_t reader;
    // Main thread only.
    uint8_t in_use;
    uint8_t parked; // a silent stream stopped to save decoding; still counts as playing
    int64_t silent_since_ms; // -1 while audible
    uint32_t clip;
};

static struct {
    const ov_audio_backend_t* chosen;
    const ov_audio_backend_t* device; // the opened device while up
    mixer_clip_t clips[OV_AUDIO_MIXER_CLIPS];
    mixer_voice_t voices[OV_AUDIO_MIXER_VOICES];
    // Stopped decoded voices fading out over a few ms (device thread), so a stop never clicks.
    mixer_voice_t tails[MIXER_TAILS];
    float master;
    float bus_volume[2];
    uint64_t frames_mixed;
    uint64_t pcm_total;
    uint8_t unlocked;
    uint8_t focused;
    uint8_t paused;
    uint8_t running;
    uint8_t up;
} s_mix = {nullptr, nullptr, {}, {}, {}, 1.0f, {1.0f, 1.0f}, 0, 0, 0, 1, 0, 0, 0};

// Per-voice decode buffers for streams, kept out of the state record so a reset
// does not clear half a megabyte.
static float s_stream_scratch[OV_AUDIO_MIXER_VOICES][STREAM_SCRATCH_FLOATS];

static void mix_lock(void) {
    if (s_mix.up) s_mix.device->lock();
}

static void mix_unlock(void) {
    if (s_mix.up) s_mix.device->unlock();
}

void ov_audio_mixer_set_backend(const ov_audio_backend_t* backend) {
    s_mix.chosen = backend;
}

// ---- lifecycle ----

void ov_audio_mixer_reset(void) {
    mix_lock();
    for (uint32_t i = 0; i < OV_AUDIO_MIXER_VOICES; i++) s_mix.voices[i].sounding = 0;
    for (uint32_t i = 0; i < MIXER_TAILS; i++) s_mix.tails[i].sounding = 0;
    mix_unlock();
    for (uint32_t i = 0; i < OV_AUDIO_MIXER_VOICES; i++) {
        if (s_mix.voices[i].reader.file) ov_audio_reader_close(&s_mix.voices[i].reader);
    }
    for (uint32_t i = 0; i < OV_AUDIO_MIXER_CLIPS; i++) {
        free(s_mix.clips[i].pcm);
        free(s_mix.clips[i].encoded);
    }
    if (s_mix.up) {
        if (s_mix.running) s_mix.device->stop();
        s_mix.device->close();
    }
    const ov_audio_backend_t* chosen = s_mix.chosen;
    memset(&s_mix, 0, sizeof(s_mix));
    s_mix.chosen = chosen;
    s_mix.master = 1.0f;
    s_mix.bus_volume[0] = 1.0f;
    s_mix.bus_volume[1] = 1.0f;
    s_mix.focused = 1;
}

void ov_audio_mixer_shutdown(void) {
    ov_audio_mixer_reset();
}

uint8_t ov_audio_mixer_init(void) {
    ov_audio_mixer_reset();
    const ov_audio_backend_t* device = s_mix.chosen ? s_mix.chosen : ov_audio_backend_sdl();
    if (!device->open(ov_audio_mixer_render)) return 0;
    s_mix.device = device;
    s_mix.up = 1;
    for (uint32_t i = 0; i < OV_AUDIO_MIXER_VOICES; i++) s_mix.voices[i].silent_since_ms = -1;
    return 1;
}

uint64_t ov_audio_mixer_time_ms(void) {
    mix_lock();
    uint64_t frames = s_mix.frames_mixed;
    mix_unlock();
    return frames * 1000 / OV_AUDIO_RATE;
}

void ov_audio_mixer_update(void) {
    if (!s_mix.up) return;
    int64_t now = (int64_t)ov_audio_mixer_time_ms();
    for (uint32_t i = 0; i < OV_AUDIO_MIXER_VOICES; i++) {
        mixer_voice_t* v = &s_mix.voices[i];
        if (!v->in_use || !v->streaming || v->parked || v->silent_since_ms < 0) continue;
        if (now - v->silent_since_ms < OV_AUDIO_PARK_AFTER_MS) continue;
        mix_lock();
        uint8_t was_sounding = v->sounding;
        v->sounding = 0;
        mix_unlock();
        v->parked = was_sounding;
    }
}

// ---- clips ----

static uint32_t take_clip(void) {
    for (uint32_t i = 0; i < OV_AUDIO_MIXER_CLIPS; i++) {
        mixer_clip_t* c = &s_mix.clips[i];
        if (c->in_use) continue;
        memset(c, 0, sizeof(*c));
        c->in_use = 1;
        c->state = 2; // failed until the bytes prove otherwise
        return i + 1;
    }
    return 0;
}

uint32_t ov_audio_mixer_load_pcm(const void* bytes, uint32_t size) {
    if (!s_mix.up || !bytes || size == 0) return 0;
    uint32_t n = take_clip();
    if (n == 0) return 0;
    mixer_clip_t* c = &s_mix.clips[n - 1];
    uint64_t limit = OV_AUDIO_CLIP_MAX_BYTES;
    uint64_t room = OV_AUDIO_TOTAL_MAX_BYTES - s_mix.pcm_total;
    if (room < limit) limit = room;
    const char* reason = "";
    float* pcm = nullptr;
    uint32_t frames = 0;
    if (!ov_audio_decode_all(bytes, size, limit, &pcm, &frames, &reason)) {
        ov_log_printf(OV_LOG_WARN, "audio", "load_pcm: clip %u cannot be decoded: %s", n, reason);
        return n;
    }
    c->pcm = pcm;
    c->frames = frames;
    c->pcm_bytes = (uint64_t)frames * 2 * sizeof(float);
    s_mix.pcm_total += c->pcm_bytes;
    c->state = 1;
    return n;
}

uint32_t ov_audio_mixer_load_stream(const void* bytes, uint32_t size) {
    if (!s_mix.up || !bytes || size == 0) return 0;
    uint32_t n = take_clip();
    if (n == 0) return 0;
    mixer_clip_t* c = &s_mix.clips[n - 1];
    const char* reason = "";
    ov_audio_reader_t probe;
    if (!ov_audio_reader_open(&probe, bytes, size, nullptr, 0, 0, &reason)) {
        ov_log_printf(OV_LOG_WARN, "audio", "load_stream: clip %u cannot be decoded: %s", n, reason);
        return n;
    }
    ov_audio_reader_close(&probe);
    c->encoded = (uint8_t*)malloc(size);
    if (!c->encoded) {
        ov_log_printf(OV_LOG_WARN, "audio", "load_stream: clip %u: out of memory", n);
        return n;
    }
    memcpy(c->encoded, bytes, size);
    c->encoded_size = size;
    c->state = 1;
    return n;
}

uint32_t ov_audio_mixer_clip_state(uint32_t clip) {
    if (clip < 1 || clip > OV_AUDIO_MIXER_CLIPS || !s_mix.clips[clip - 1].in_use) return 2;
    return s_mix.clips[clip - 1].state;
}

uint64_t ov_audio_mixer_pcm_bytes(void) {
    return s_mix.pcm_total;
}

void ov_audio_mixer_unload(uint32_t clip) {
    if (clip < 1 || clip > OV_AUDIO_MIXER_CLIPS || !s_mix.clips[clip - 1].in_use) return;
    for (uint32_t i = 0; i < OV_AUDIO_MIXER_VOICES; i++) {
        if (s_mix.voices[i].in_use && s_mix.voices[i].clip == clip) ov_audio_mixer_stop(i + 1);
    }
    mixer_clip_t* c = &s_mix.clips[clip - 1];
    mix_lock();
    for (uint32_t i = 0; i < MIXER_TAILS; i++) {
        if (s_mix.tails[i].pcm == c->pcm) s_mix.tails[i].sounding = 0;
    }
    mix_unlock();
    s_mix.pcm_total -= c->pcm_bytes;
    free(c->pcm);
    free(c->encoded);
    memset(c, 0, sizeof(*c));
}

// ---- voices ----

static mixer_voice_t* live_voice(uint32_t voice) {
    if (voice < 1 || voice > OV_AUDIO_MIXER_VOICES) return nullptr;
    mixer_voice_t* v = &s_mix.voices[voice - 1];
    return v->in_use ? v : nullptr;
}

uint32_t ov_audio_mixer_play(uint32_t clip, uint32_t bus, float volume, uint8_t loop) {
    if (!s_mix.up || clip < 1 || clip > OV_AUDIO_MIXER_CLIPS || bus > 1) return 0;
    mixer_clip_t* c = &s_mix.clips[clip - 1];
    if (!c->in_use || c->state != 1) return 0;
    uint32_t index = OV_AUDIO_MIXER_VOICES;
    for (uint32_t i = 0; i < OV_AUDIO_MIXER_VOICES; i++) {
        if (!s_mix.voices[i].in_use) {
            index = i;
            break;
        }
    }
    if (index == OV_AUDIO_MIXER_VOICES) return 0;
    mixer_voice_t* v = &s_mix.voices[index];
    loop = loop ? 1 : 0;
    if (c->pcm) {
        // A decoded clip only points the pre-built voice at its PCM: nothing is allocated.
        mix_lock();
        v->pcm = c->pcm;
        v->frames = c->frames;
        v->pos = 0;
        v->step = k_unit;
        v->bus = bus;
        v->volume = volume;
        v->loop = loop;
        v->streaming = 0;
        v->gain_set = 0;
        v->lp_on = 0;
        v->sounding = 1;
        mix_unlock();
        v->silent_since_ms = -1;
    } else {
        // The reader is opened before the device can see the voice; it only reads
        // the clip's own copy of the bytes.
        const char* reason = "";
        if (!ov_audio_reader_open(&v->reader, c->encoded, c->encoded_size, s_stream_scratch[index],
                                  STREAM_SCRATCH_FLOATS, loop, &reason)) {
            ov_log_printf(OV_LOG_WARN, "audio", "play: stream of clip %u cannot start: %s", clip, reason);
            return 0;
        }
        v->silent_since_ms = volume <= 0.0f ? (int64_t)ov_audio_mixer_time_ms() : -1;
        mix_lock();
        v->pcm = nullptr;
        v->bus = bus;
        v->volume = volume;
        v->loop = loop;
        v->streaming = 1;
        v->gain_set = 0;
        v->lp_on = 0;
        v->sounding = 1;
        mix_unlock();
    }
    v->in_use = 1;
    v->parked = 0;
    v->clip = clip;
    return index + 1;
}

void ov_audio_mixer_stop(uint32_t voice) {
    mixer_voice_t* v = live_voice(voice);
    if (!v) return;
    mix_lock();
    if (v->sounding && !v->streaming && v->gain_set && v->gain > 0.0f) {
        // The decoded clip's samples stay put, so its last few ms can fade out in a tail.
        for (uint32_t i = 0; i < MIXER_TAILS; i++) {
            mixer_voice_t* t = &s_mix.tails[i];
            if (t->sounding) continue;
            *t = *v;
            t->volume = 0.0f;
            break;
        }
    }
    v->sounding = 0;
    v->pcm = nullptr;
    mix_unlock();
    // Not sounding, so the device thread no longer touches the decoder.
    if (v->reader.file) ov_audio_reader_close(&v->reader);
    mix_lock();
    v->streaming = 0;
    mix_unlock();
    v->in_use = 0;
    v->parked = 0;
    v->silent_since_ms = -1;
    v->clip = 0;
}

uint8_t ov_audio_mixer_is_playing(uint32_t voice) {
    mixer_voice_t* v = live_voice(voice);
    if (!v) return 0;
    if (v->parked) return 1;
    mix_lock();
    uint8_t sounding = v->sounding;
    mix_unlock();
    return sounding;
}

void ov_audio_mixer_set_volume(uint32_t voice, float volume) {
    mixer_voice_t* v = live_voice(voice);
    if (!v) return;
    mix_lock();
    v->volume = volume;
    mix_unlock();
    if (!v->streaming) return;
    if (volume > 0.0f) {
        v->silent_since_ms = -1;
        if (v->parked) {
            // The decoder kept its place, so the music goes on where it stopped.
            mix_lock();
            v->sounding = 1;
            mix_unlock();
            v->parked = 0;
        }
    } else if (v->silent_since_ms < 0) {
        v->silent_since_ms = (int64_t)ov_audio_mixer_time_ms();
    }
}

void ov_audio_mixer_set_pitch(uint32_t voice, float pitch) {
    mixer_voice_t* v = live_voice(voice);
    if (!v || v->streaming || !std::isfinite(pitch) || pitch <= 0.0f) return;
    double p = pitch < k_max_pitch ? (double)pitch : k_max_pitch;
    uint64_t step = (uint64_t)(p * (double)k_unit);
    if (step == 0) step = 1;
    uint8_t lp = p > 1.0001 && p <= k_max_filtered_pitch;
    ov_audio_lp_t design;
    // The cutoff sits just under the output's Nyquist frequency, in source frames.
    if (lp) ov_audio_lp_design(&design, 0.85 * 0.5 / p);
    mix_lock();
    v->step = step;
    if (lp && !v->lp_on) v->lp_primed = 0;
    v->lp_on = lp;
    if (lp) memcpy(v->lp.c, design.c, sizeof(design.c));
    mix_unlock();
}

void ov_audio_mixer_set_volumes(float master, float bus0, float bus1) {
    if (!s_mix.up) return;
    mix_lock();
    s_mix.master = master;
    s_mix.bus_volume[0] = bus0;
    s_mix.bus_volume[1] = bus1;
    mix_unlock();
}

// ---- run state ----

// The device runs exactly while unlocked, focused and not paused.
static void mixer_apply_run_state(void) {
    if (!s_mix.up) return;
    uint8_t should_run = s_mix.unlocked && s_mix.focused && !s_mix.paused;
    if (should_run && !s_mix.running) {
        s_mix.running = s_mix.device->start() ? 1 : 0;
    } else if (!should_run && s_mix.running) {
        s_mix.device->stop();
        s_mix.running = 0;
    }
}

void ov_audio_mixer_set_focus(uint8_t focused) {
    s_mix.focused = focused ? 1 : 0;
    mixer_apply_run_state();
}

void ov_audio_mixer_set_paused(uint8_t paused) {
    s_mix.paused = paused ? 1 : 0;
    mixer_apply_run_state();
}

void ov_audio_mixer_unlock(void) {
    s_mix.unlocked = 1;
    mixer_apply_run_state();
}

uint8_t ov_audio_mixer_running(void) {
    return s_mix.running && s_mix.unlocked;
}

// ---- mixing (device thread) ----

// Starts the filter at frame k as if it had always been playing.
static void lp_prime(mixer_voice_t* v, uint32_t k) {
    const float* f = v->pcm + 2 * (size_t)k;
    ov_audio_lp_prime(&v->lp, f);
    for (int ch = 0; ch < 2; ch++) v->lp_y0[ch] = v->lp_y1[ch] = f[ch];
    v->lp_k = k;
    v->lp_primed = 1;
}

// Runs the filter over every source frame up to k1, so lp_y0/lp_y1 hold frames k and k1.
static void lp_advance(mixer_voice_t* v, uint32_t k, uint32_t k1) {
    if (!v->lp_primed) lp_prime(v, k);
    for (uint32_t guard = 0; v->lp_k != k1 && guard < k_max_filter_steps; guard++) {
        uint32_t idx = v->lp_k + 1 >= v->frames ? 0 : v->lp_k + 1;
        const float* f = v->pcm + 2 * (size_t)idx;
        v->lp_y0[0] = v->lp_y1[0];
        v->lp_y0[1] = v->lp_y1[1];
        v->lp_y1[0] = f[0];
        v->lp_y1[1] = f[1];
        ov_audio_lp_run(&v->lp, v->lp_y1);
        v->lp_k = idx;
    }
}

static void mix_pcm_voice(mixer_voice_t* v, float* out, uint32_t frames, float gain) {
    const float* p = v->pcm;
    const uint32_t n = v->frames;
    const uint64_t end = (uint64_t)n << 32;
    const float to_unit = 1.0f / 4294967296.0f;
    uint64_t pos = v->pos;
    const uint64_t step = v->step;
    for (uint32_t i = 0; i < frames; i++) {
        uint32_t k = (uint32_t)(pos >> 32);
        uint32_t k1 = k + 1;
        if (k1 >= n) k1 = v->loop ? 0 : k;
        float t = (float)(uint32_t)pos * to_unit;
        const float* a = p + 2 * (size_t)k;
        const float* b = p + 2 * (size_t)k1;
        if (v->lp_on) {
            lp_advance(v, k, k1);
            a = k1 == k ? v->lp_y1 : v->lp_y0;
            b = v->lp_y1;
        }
        out[2 * i] += gain * (a[0] + (b[0] - a[0]) * t);
        out[2 * i + 1] += gain * (a[1] + (b[1] - a[1]) * t);
        pos += step;
        if (pos >= end) {
            if (!v->loop) {
                v->sounding = 0;
                break;
            }
            pos %= end;
        }
    }
    v->pos = pos;
}

// Adds frames of the voice into out at gain; clears sounding at the clip's end.
static void mix_voice_chunk(mixer_voice_t* v, float* out, uint32_t frames, float gain) {
    if (v->streaming) {
        ov_audio_reader_mix(&v->reader, out, frames, gain);
        if (v->reader.ended) v->sounding = 0;
    } else {
        mix_pcm_voice(v, out, frames, gain);
    }
}

// Soft limit: untouched below the knee, bent smoothly so nothing leaves [-1, 1].
static float limit(float x) {
    float a = fabsf(x);
    if (a <= k_limit_knee) return x;
    const float room = 1.0f - k_limit_knee;
    float y = k_limit_knee + room * tanhf((a - k_limit_knee) / room);
    return x < 0.0f ? -y : y;
}

// One voice into out: at its gain, slewing toward its target; a tail ends once silent.
static void render_voice(mixer_voice_t* v, float* out, uint32_t frames, uint8_t is_tail) {
    static float s_chunk[RENDER_CHUNK * 2];
    float target = v->volume * s_mix.bus_volume[v->bus] * s_mix.master;
    if (!v->gain_set) {
        v->gain = target; // a voice starts at its volume; its clip carries its own attack
        v->gain_set = 1;
    }
    uint32_t done = 0;
    while (done < frames && v->sounding) {
        uint32_t n = frames - done < (uint32_t)RENDER_CHUNK ? frames - done : (uint32_t)RENDER_CHUNK;
        float* o = out + 2 * (size_t)done;
        if (v->gain == target) {
            if (is_tail) {
                v->sounding = 0;
                break;
            }
            mix_voice_chunk(v, o, n, target);
        } else {
            memset(s_chunk, 0, (size_t)n * 2 * sizeof(float));
            mix_voice_chunk(v, s_chunk, n, 1.0f);
            float g = v->gain;
            for (uint32_t f = 0; f < n; f++) {
                float d = target - g;
                g += d > k_gain_slew ? k_gain_slew : d < -k_gain_slew ? -k_gain_slew : d;
                o[2 * f] += s_chunk[2 * f] * g;
                o[2 * f + 1] += s_chunk[2 * f + 1] * g;
            }
            v->gain = g;
        }
        done += n;
    }
}

void ov_audio_mixer_render(float* out, uint32_t frames) {
    memset(out, 0, (size_t)frames * 2 * sizeof(float));
    for (uint32_t i = 0; i < OV_AUDIO_MIXER_VOICES; i++) {
        if (s_mix.voices[i].sounding) render_voice(&s_mix.voices[i], out, frames, 0);
    }
    for (uint32_t i = 0; i < MIXER_TAILS; i++) {
        if (s_mix.tails[i].sounding) render_voice(&s_mix.tails[i], out, frames, 1);
    }
    for (uint32_t i = 0; i < 2 * frames; i++) out[i] = limit(out[i]);
    s_mix.frames_mixed += frames;
}
