#pragma once
// Decoding of WAV/MP3 bytes held in memory (libsndfile virtual I/O), converted on
// the fly to the mixer's 48000 Hz stereo float. Used by the mixer only.
#include <cstdint>

#include <sndfile.h>

enum {
    OV_AUDIO_RATE = 48000,
    OV_AUDIO_MAX_SOURCE_RATE = 768000,
};

// A read cursor over bytes owned by someone else.
struct ov_audio_memfile_t {
    const uint8_t* data;
    sf_count_t size;
    sf_count_t pos;
};

// A 4th-order low-pass (two Butterworth sections) over stereo frames. Rate
// converters run it over the source before reading it at a lower rate, so high
// notes do not fold back as noise.
struct ov_audio_lp_t {
    float c[5];          // b0 b1 b2 a1 a2
    float z[2][2][2];    // section, channel, state
};
// Cutoff as a fraction of the sample rate (below 0.5); the state is kept.
void ov_audio_lp_design(ov_audio_lp_t* lp, double cutoff);
// Sets the state as if the frame had always been playing, so starting mid-sound is silent.
void ov_audio_lp_prime(ov_audio_lp_t* lp, const float frame[2]);
void ov_audio_lp_run(ov_audio_lp_t* lp, float frame[2]);

// One open file plus the state of the linear resampler that turns its frames into
// 48 kHz stereo. The same reader decodes whole clips at load and streams music
// while it plays, so both paths sound the same.
struct ov_audio_reader_t {
    SNDFILE* file;
    ov_audio_memfile_t mem;
    float* scratch;          // decoded frames in the file's own layout
    uint32_t scratch_frames; // capacity in frames of the file's channel count
    uint32_t scratch_count;
    uint32_t scratch_index;
    uint32_t channels;
    uint32_t rate;
    uint8_t is_mpeg;
    int64_t header_frames; // what the header claims; MP3 headers may lie
    // Position between cur and nxt in 1/48000 of a source frame; each output frame
    // adds the source rate. Exact, so a clip's length never drifts.
    uint32_t frac;
    float cur[2];
    float nxt[2];
    uint8_t nxt_ok;
    uint8_t loop;
    uint8_t ended;
    uint8_t pass_had_frames; // a looping file that yields nothing must still end
    uint8_t owns_scratch;
    uint8_t lp_on; // source rate above 48 kHz
    uint8_t lp_primed;
    ov_audio_lp_t lp;
};

// Opens bytes for reading (the bytes must outlive the reader). scratch holds
// scratch_floats floats and must fit at least one frame of the file; null makes the
// reader allocate its own. Returns 1 and primes the first two frames, or 0 with a
// short reason (nothing stays open). A file that yields no frame at all fails.
uint8_t ov_audio_reader_open(ov_audio_reader_t* r, const void* bytes, uint32_t size, float* scratch,
                             uint32_t scratch_floats, uint8_t loop, const char** reason);
// Adds gain times up to frames output frames into out (stereo interleaved);
// returns how many were produced (fewer only once the file ended).
uint32_t ov_audio_reader_mix(ov_audio_reader_t* r, float* out, uint32_t frames, float gain);
void ov_audio_reader_close(ov_audio_reader_t* r);

// Decodes a whole clip to 48 kHz stereo float. The result must stay within
// max_bytes. Returns 1 with a malloc'd buffer, or 0 with a reason.
uint8_t ov_audio_decode_all(const void* bytes, uint32_t size, uint64_t max_bytes, float** out_pcm,
                            uint32_t* out_frames, const char** reason);
