/*
 * Turns WAV or MP3 bytes in memory into 48 kHz stereo float, either a whole clip at once or a
 * piece at a time. Opening a reader wraps the bytes in libsndfile's virtual I/O and loads the
 * first two source frames. Each mix call interpolates between that pair and pulls further frames
 * through the scratch buffer and, for sources above 48 kHz, the low-pass. Whole-clip decoding
 * repeats the same mix call into a growing buffer. libsndfile keeps a pointer to the reader's own
 * mem field, so an open reader must not be moved before it is closed.
 */
#include "engine/audio/decode.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The start size covers clips whose length is not known up front: 480000 frames are 10 seconds at
// 48 kHz.
enum { DECODE_CHUNK_FRAMES = 1024, DECODE_START_FRAMES = 480000 };

// ---- libsndfile virtual I/O over a byte range ----

static sf_count_t mem_length(void* user) {
    return ((ov_audio_memfile_t*)user)->size;
}

static sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
    ov_audio_memfile_t* m = (ov_audio_memfile_t*)user;
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->size;
    sf_count_t to = base + offset;
    // Landing exactly on the end is allowed. A refused seek leaves pos alone, so pos stays within
    // 0..size and mem_read never sees a negative remainder.
    if (to < 0 || to > m->size) return -1;
    m->pos = to;
    return to;
}

static sf_count_t mem_read(void* dst, sf_count_t count, void* user) {
    ov_audio_memfile_t* m = (ov_audio_memfile_t*)user;
    sf_count_t left = m->size - m->pos;
    if (count > left) count = left;
    if (count <= 0) return 0;
    memcpy(dst, m->data + m->pos, (size_t)count);
    m->pos += count;
    return count;
}

static sf_count_t mem_write(const void*, sf_count_t, void*) {
    return 0; // read only
}

static sf_count_t mem_tell(void* user) {
    return ((ov_audio_memfile_t*)user)->pos;
}

static SF_VIRTUAL_IO s_mem_io = {mem_length, mem_seek, mem_read, mem_write, mem_tell};

// ---- low-pass ----

void ov_audio_lp_design(ov_audio_lp_t* lp, double cutoff) {
    // Each section passes a constant signal unchanged (the b terms sum to 1 + a1 + a2);
    // ov_audio_lp_prime depends on that.
    double w = 2.0 * 3.14159265358979323846 * cutoff;
    double cw = cos(w), alpha = sin(w) / (2.0 * 0.7071067811865476), a0 = 1.0 + alpha;
    lp->c[0] = (float)((1.0 - cw) / 2.0 / a0);
    lp->c[1] = (float)((1.0 - cw) / a0);
    lp->c[2] = lp->c[0];
    lp->c[3] = (float)(-2.0 * cw / a0);
    lp->c[4] = (float)((1.0 - alpha) / a0);
}

void ov_audio_lp_prime(ov_audio_lp_t* lp, const float frame[2]) {
    const float* c = lp->c;
    for (int ch = 0; ch < 2; ch++) {
        for (int sec = 0; sec < 2; sec++) {
            // Solves the update in ov_audio_lp_run for output equal to input. Both sections take
            // the same frame because the first hands a steady signal on as it is. State 1 comes
            // first since state 0 includes it.
            lp->z[sec][ch][1] = (c[2] - c[4]) * frame[ch];
            lp->z[sec][ch][0] = (c[1] - c[3]) * frame[ch] + lp->z[sec][ch][1];
        }
    }
}

void ov_audio_lp_run(ov_audio_lp_t* lp, float frame[2]) {
    const float* c = lp->c;
    for (int ch = 0; ch < 2; ch++) {
        float x = frame[ch];
        for (int sec = 0; sec < 2; sec++) {
            float* z = lp->z[sec][ch];
            float y = c[0] * x + z[0];
            // Needs the old z[1], so the order of these two updates matters.
            z[0] = c[1] * x - c[3] * y + z[1];
            z[1] = c[2] * x - c[4] * y;
            x = y;
        }
        frame[ch] = x;
    }
}

// ---- reader ----

// Next source frame as stereo; at the end a looping reader starts over.
static uint8_t reader_fetch(ov_audio_reader_t* r, float* f) {
    if (r->scratch_index >= r->scratch_count) {
        // Read until the call returns 0: an MP3 header's frame count cannot be trusted.
        sf_count_t n = sf_readf_float(r->file, r->scratch, r->scratch_frames);
        if (n <= 0) {
            // pass_had_frames is cleared at each rewind, so a file that yields nothing ends here
            // instead of rewinding forever.
            if (!r->loop || !r->pass_had_frames) return 0;
            if (sf_seek(r->file, 0, SEEK_SET) < 0) return 0;
            r->pass_had_frames = 0;
            n = sf_readf_float(r->file, r->scratch, r->scratch_frames);
            if (n <= 0) return 0;
        }
        r->pass_had_frames = 1;
        r->scratch_count = (uint32_t)n;
        r->scratch_index = 0;
    }
    const float* s = r->scratch + (size_t)r->scratch_index * r->channels;
    f[0] = s[0];
    f[1] = r->channels > 1 ? s[1] : s[0]; // mono plays on both sides; beyond two channels the front pair
    r->scratch_index++;
    if (r->lp_on) {
        // Primed once per open, on the first frame. A loop restart keeps the filter state, so the
        // seam is filtered like any other pair of frames.
        if (!r->lp_primed) ov_audio_lp_prime(&r->lp, f);
        r->lp_primed = 1;
        ov_audio_lp_run(&r->lp, f);
    }
    return 1;
}

void ov_audio_reader_close(ov_audio_reader_t* r) {
    if (r->file) sf_close(r->file);
    if (r->owns_scratch) free(r->scratch);
    // Leaves file null, which callers test to see whether a reader is open; closing twice does no
    // harm.
    memset(r, 0, sizeof(*r));
}

uint8_t ov_audio_reader_open(ov_audio_reader_t* r, const void* bytes, uint32_t size, float* scratch,
                             uint32_t scratch_floats, uint8_t loop, const char** reason) {
    memset(r, 0, sizeof(*r));
    if (!bytes || size == 0) {
        *reason = "empty input";
        return 0;
    }
    // Set before the open call, because libsndfile already reads the header through the callbacks
    // during it.
    r->mem.data = (const uint8_t*)bytes;
    r->mem.size = size;
    SF_INFO info;
    memset(&info, 0, sizeof(info));
    r->file = sf_open_virtual(&s_mem_io, SFM_READ, &info, &r->mem);
    if (!r->file) {
        *reason = "not a readable WAV or MP3";
        return 0;
    }
    // The rate cap also keeps the resampler's sum small: frac reaches at most 47999 + 768000, far
    // inside 32 bits.
    if (info.channels < 1 || info.samplerate < 1 || info.samplerate > OV_AUDIO_MAX_SOURCE_RATE) {
        *reason = "unsupported channel count or sample rate";
        ov_audio_reader_close(r);
        return 0;
    }
    r->channels = (uint32_t)info.channels;
    r->rate = (uint32_t)info.samplerate;
    r->is_mpeg = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
    r->header_frames = info.frames;
    if (scratch) {
        r->scratch = scratch;
        // Whole frames only: 4096 floats hold 682 frames of 6 channels, with 4 floats left over.
        r->scratch_frames = scratch_floats / r->channels;
        if (r->scratch_frames == 0) {
            *reason = "too many channels to stream";
            ov_audio_reader_close(r);
            return 0;
        }
    } else {
        r->scratch = (float*)malloc(sizeof(float) * DECODE_CHUNK_FRAMES * r->channels);
        if (!r->scratch) {
            *reason = "out of memory";
            ov_audio_reader_close(r);
            return 0;
        }
        r->owns_scratch = 1;
        r->scratch_frames = DECODE_CHUNK_FRAMES;
    }
    r->loop = loop;
    if (r->rate > OV_AUDIO_RATE) {
        // Dropping to 48 kHz: keep what lies above its Nyquist frequency out.
        r->lp_on = 1;
        // The cutoff comes to 20.4 kHz at whatever source rate: for 96000 Hz the fraction is
        // 0.2125. It must be designed before the first fetch, which already runs the filter.
        ov_audio_lp_design(&r->lp, 0.85 * 0.5 * (double)OV_AUDIO_RATE / r->rate);
    }
    if (!reader_fetch(r, r->cur)) {
        *reason = "no audio frames decoded";
        ov_audio_reader_close(r);
        return 0;
    }
    r->nxt_ok = reader_fetch(r, r->nxt);
    // A one-frame file interpolates between two equal frames.
    if (!r->nxt_ok) memcpy(r->nxt, r->cur, sizeof(r->cur));
    return 1;
}

uint32_t ov_audio_reader_mix(ov_audio_reader_t* r, float* out, uint32_t frames, float gain) {
    uint32_t produced = 0;
    const float to_unit = 1.0f / (float)OV_AUDIO_RATE;
    while (produced < frames && !r->ended) {
        // At 44100 Hz the first output has t = 0, the second 44100/48000 = 0.919; then frac
        // reaches 88200, wraps to 40200 and one source frame is consumed.
        float t = (float)r->frac * to_unit;
        out[0] += gain * (r->cur[0] + (r->nxt[0] - r->cur[0]) * t);
        out[1] += gain * (r->cur[1] + (r->nxt[1] - r->cur[1]) * t);
        out += 2;
        produced++;
        r->frac += r->rate;
        // A source above 48 kHz can cross several frames per output, two each time at 96000 Hz;
        // all must be fetched so the filter sees every one.
        while (r->frac >= OV_AUDIO_RATE) {
            r->frac -= OV_AUDIO_RATE;
            // cur was the last frame and its span is used up. N source frames thus give N * 48000
            // / rate outputs, rounded up.
            if (!r->nxt_ok) {
                r->ended = 1;
                break;
            }
            r->cur[0] = r->nxt[0];
            r->cur[1] = r->nxt[1];
            r->nxt_ok = reader_fetch(r, r->nxt);
            // Past the last frame the line holds flat instead of falling to silence.
            if (!r->nxt_ok) memcpy(r->nxt, r->cur, sizeof(r->cur));
        }
    }
    return produced;
}

// ---- whole-clip decoding ----

uint8_t ov_audio_decode_all(const void* bytes, uint32_t size, uint64_t max_bytes, float** out_pcm,
                            uint32_t* out_frames, const char** reason) {
    *out_pcm = nullptr;
    *out_frames = 0;
    ov_audio_reader_t r;
    if (!ov_audio_reader_open(&r, bytes, size, nullptr, 0, 0, reason)) return 0;

    uint64_t max_frames = max_bytes / (2 * sizeof(float));
    // The frame count is returned in 32 bits.
    if (max_frames > 0xFFFFFFFFull) max_frames = 0xFFFFFFFFull;
    uint64_t cap = DECODE_START_FRAMES;
    // A WAV header's length is bounded by the file, so an oversized clip can be refused
    // before decoding; an MP3's may lie either way and is only checked while reading.
    if (!r.is_mpeg && r.header_frames > 0) {
        // Rounded up to match the resampler: 44101 frames at 44100 Hz give 48002.
        uint64_t expected = ((uint64_t)r.header_frames * OV_AUDIO_RATE + r.rate - 1) / r.rate;
        if (expected > max_frames) {
            *reason = "decoded size over the limit";
            ov_audio_reader_close(&r);
            return 0;
        }
        // The spare frame makes the last mix call come up short, which ends the loop without
        // growing the buffer.
        cap = expected + 1;
    }
    if (cap > max_frames) cap = max_frames;
    if (cap == 0) {
        *reason = "decoded size over the limit";
        ov_audio_reader_close(&r);
        return 0;
    }
    float* pcm = (float*)malloc(cap * 2 * sizeof(float));
    uint64_t count = 0;
    while (pcm) {
        if (count == cap) {
            if (cap == max_frames) {
                float probe[2] = {0.0f, 0.0f};
                // The buffer is full at the limit. One more frame tells a clip that fits exactly
                // from one that is too long.
                if (ov_audio_reader_mix(&r, probe, 1, 1.0f) == 0) break;
                *reason = "decoded size over the limit";
                free(pcm);
                ov_audio_reader_close(&r);
                return 0;
            }
            // Clamped so that cap lands exactly on max_frames, which the equality test above
            // relies on.
            uint64_t grown = cap * 2 < max_frames ? cap * 2 : max_frames;
            float* bigger = (float*)realloc(pcm, grown * 2 * sizeof(float));
            if (!bigger) {
                // A failed realloc leaves the old block allocated; the null pcm then leads to the
                // out of memory result below.
                free(pcm);
                pcm = nullptr;
                break;
            }
            pcm = bigger;
            cap = grown;
        }
        uint64_t want = cap - count < 4096 ? cap - count : 4096;
        float* dst = pcm + count * 2;
        // The mix call adds to its output, so fresh memory must be cleared first.
        memset(dst, 0, want * 2 * sizeof(float));
        uint32_t got = ov_audio_reader_mix(&r, dst, (uint32_t)want, 1.0f);
        count += got;
        if (got < want) break;
    }
    ov_audio_reader_close(&r);
    if (!pcm) {
        *reason = "out of memory";
        return 0;
    }
    if (count < cap) {
        // count is at least 1, since a successful open guarantees a first frame. If shrinking
        // fails, the larger block is still valid and is kept.
        float* exact = (float*)realloc(pcm, count * 2 * sizeof(float));
        if (exact) pcm = exact;
    }
    *out_pcm = pcm;
    *out_frames = (uint32_t)count;
    return 1;
}
