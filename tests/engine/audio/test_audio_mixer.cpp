// The mix core sample by sample: gains, loops, pitch, rate conversion, WAV and
// MP3 decoding, the PCM limits, and mixing on another thread.
#include "engine/audio/mixer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "engine/audio/audio.h"
#include "engine/audio/decode.h"
#include "tests/engine/audio/audio_test_util.h"

using namespace audio_test;

namespace {

// Each frame is 1e-4 higher than the one before, so a value read back tells its source position:
// 0.025 is frame 250, and 0.02505 lies halfway to frame 251.
float ramp(uint32_t i) {
    return (float)i * 1e-4f;
}

// Amplitude 0.5 gives an RMS of 0.5 / sqrt(2), about 0.354, which the filter tests use as their
// reference. The rate is that of the samples, not of the mixer's output.
std::vector<float> sine(uint32_t frames, int rate, float hz) {
    return stereo(frames, [&](uint32_t i) { return 0.5f * sinf(6.2831853f * hz * (float)i / (float)rate); });
}

// A stopped voice fades out over a few ms; later checks want it gone.
void stop_and_fade(uint32_t v) {
    // 300 frames at 48 kHz are 6.25 ms, longer than the 240-frame (5 ms) fade, so nothing of the
    // voice is left in the next pull.
    ov_audio_mixer_stop(v);
    pull(300);
}

// Gives each test a fresh, running mixer on the offline backend. Frames are mixed when a test
// calls pull(), so the sample and time checks can be exact.
class Mixer : public ::testing::Test {
protected:
    // The order matters: the backend has to be chosen before init opens it, and the mixer has to
    // be unlocked before it counts as running.
    void SetUp() override {
        ov_audio_mixer_set_backend(offline_backend());
        ASSERT_EQ(ov_audio_mixer_init(), 1);
        ov_audio_mixer_unlock();
        ASSERT_EQ(ov_audio_mixer_running(), 1);
    }
    // The mixer goes down while its backend is still set; only then is the backend cleared, so
    // that the next test does not inherit it.
    void TearDown() override {
        ov_audio_mixer_shutdown();
        ov_audio_mixer_set_backend(nullptr);
    }
    // Loads a file as a decoded clip and expects state 1, ready, straight away. It uses EXPECT
    // because gtest's ASSERT macros need a function that returns void; after a failure the test
    // goes on with the id it got.
    uint32_t pcm(const std::vector<uint8_t>& bytes) {
        uint32_t c = ov_audio_mixer_load_pcm(bytes.data(), (uint32_t)bytes.size());
        EXPECT_EQ(ov_audio_mixer_clip_state(c), 1u);
        return c;
    }
    // The streaming counterpart of pcm(), with the same state expected, so a test can send one
    // file down both paths.
    uint32_t stream(const std::vector<uint8_t>& bytes) {
        uint32_t c = ov_audio_mixer_load_stream(bytes.data(), (uint32_t)bytes.size());
        EXPECT_EQ(ov_audio_mixer_clip_state(c), 1u);
        return c;
    }
};

}  // namespace

TEST_F(Mixer, VoiceBusAndMasterGainsMultiply) {
    uint32_t clip = pcm(wav(stereo(100, [](uint32_t) { return 0.5f; }), 2, 48000));
    // A voice takes the gain of its own bus only. In the fifth row bus 1 at 0.5 counts and bus 0
    // at 0.25 does not, so 0.5 becomes 0.25; in the sixth all three gains are 0.5 and it becomes
    // 0.0625.
    const struct {
        float volume;
        uint32_t bus;
        float master, bus0, bus1;
    } cases[] = {{1, 0, 1, 1, 1}, {0.5f, 0, 1, 1, 1}, {1, 0, 0.5f, 1, 1}, {1, 0, 1, 0.25f, 1},
                 {1, 1, 1, 0.25f, 0.5f}, {0.5f, 1, 0.5f, 1, 0.5f}, {1, 1, 0, 1, 1}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.volume << " bus " << c.bus << " " << c.master);
        // Volumes are set before the play because a voice starts at its full gain at once, while
        // later changes ramp. That lets the very first frame be compared with the product.
        ov_audio_mixer_set_volumes(c.master, c.bus0, c.bus1);
        uint32_t v = ov_audio_mixer_play(clip, c.bus, c.volume, 0);
        std::vector<float> out = pull(2);
        float gain = c.volume * (c.bus ? c.bus1 : c.bus0) * c.master;
        EXPECT_FLOAT_EQ(out[0], 0.5f * gain);
        EXPECT_FLOAT_EQ(out[1], -0.5f * gain);
        // A voice left over from this case would add its samples to the next one.
        stop_and_fade(v);
    }
}

TEST_F(Mixer, VoicesAddUp) {
    uint32_t a = pcm(wav(stereo(100, [](uint32_t) { return 0.25f; }), 2, 48000));
    uint32_t b = pcm(wav(stereo(100, [](uint32_t) { return 0.125f; }), 2, 48000));
    ov_audio_mixer_play(a, 0, 1.0f, 0);
    ov_audio_mixer_play(b, 1, 0.5f, 0);
    // The second voice is scaled before the sum: 0.125 at volume 0.5 adds 0.0625 to 0.25, giving
    // 0.3125 from two different buses.
    EXPECT_FLOAT_EQ(pull(1)[0], 0.25f + 0.0625f);
}

TEST_F(Mixer, LoopingAndOneShotEnds) {
    uint32_t clip = pcm(wav(stereo(100, ramp), 2, 48000));
    uint32_t loop = ov_audio_mixer_play(clip, 0, 1.0f, 1);
    std::vector<float> out = pull(250);
    // 250 frames cross the loop point at 100 and 200. Frame 100 must be ramp(0) again, with no gap
    // and no repeated frame at the seam.
    for (uint32_t k = 0; k < 250; k++) ASSERT_FLOAT_EQ(out[2 * k], ramp(k % 100)) << k;
    EXPECT_EQ(ov_audio_mixer_is_playing(loop), 1);
    stop_and_fade(loop);
    EXPECT_EQ(ov_audio_mixer_is_playing(loop), 0);

    uint32_t once = ov_audio_mixer_play(clip, 0, 1.0f, 0);
    out = pull(250);
    // The one-shot falls to exact zero after frame 99 and, unlike the loop above, ends without a
    // stop.
    for (uint32_t k = 0; k < 250; k++) ASSERT_FLOAT_EQ(out[2 * k], k < 100 ? ramp(k) : 0.0f) << k;
    EXPECT_EQ(ov_audio_mixer_is_playing(once), 0);
}

TEST_F(Mixer, PitchResamplesBetweenFrames) {
    uint32_t clip = pcm(wav(stereo(1000, ramp), 2, 48000));
    // Raised pitch runs through the anti-alias filter, which lags a ramp by about two source frames.
    const struct {
        float pitch, tolerance;
    } cases[] = {{2.0f, 4e-4f}, {0.5f, 2e-6f}, {1.5f, 4e-4f}, {0.37f, 2e-6f}};
    for (auto c : cases) {
        SCOPED_TRACE(c.pitch);
        uint32_t v = ov_audio_mixer_play(clip, 0, 1.0f, 0);
        ov_audio_mixer_set_pitch(v, c.pitch);
        std::vector<float> out = pull(400);
        for (uint32_t k = 0; k < 400; k++) {
            // Output frame k reads source position k * pitch. At 1.5, frame 3 reads 4.5, halfway
            // between source frames 4 and 5, so 4.5e-4 is expected. On this ramp a tolerance of
            // 4e-4 is four source frames and 2e-6 is a fiftieth of one.
            float at = (float)k * c.pitch;
            if (at > 998.0f) break;
            ASSERT_NEAR(out[2 * k], at * 1e-4f, c.tolerance) << k;
            ASSERT_NEAR(out[2 * k + 1], -at * 1e-4f, c.tolerance) << k;
        }
        stop_and_fade(v);
    }
}

TEST_F(Mixer, LoopingWithPitchWrapsAcrossTheEnd) {
    uint32_t clip = pcm(wav(stereo(10, [](uint32_t i) { return (float)i * 0.1f; }), 2, 48000));
    uint32_t v = ov_audio_mixer_play(clip, 0, 1.0f, 1);
    ov_audio_mixer_set_pitch(v, 0.75f);
    std::vector<float> out = pull(16);
    // Positions ..., 9, 9.75 (between the last frame and the first), 10.5 -> 0.5, 11.25 -> 1.25.
    const float want[] = {0.9f, 0.225f, 0.05f, 0.125f};
    // Frame 12 sits at 12 * 0.75 = 9, so the checks start there. Position 9.75 takes a quarter of
    // the last frame and three quarters of the first: 0.25 * 0.9 + 0.75 * 0 = 0.225.
    for (int k = 0; k < 4; k++) EXPECT_NEAR(out[2 * (12 + k)], want[k], 1e-6f) << k;
    stop_and_fade(v);
    v = ov_audio_mixer_play(clip, 0, 1.0f, 1);
    ov_audio_mixer_set_pitch(v, 0.5f);
    out = pull(21);
    // At half speed frame 19 is at 9.5, the mean of 0.9 and 0, and frame 20 is at 10, which is
    // source frame 0 again.
    EXPECT_FLOAT_EQ(out[2 * 19], 0.45f);
    EXPECT_FLOAT_EQ(out[2 * 20], 0.0f);
}

TEST_F(Mixer, VolumeChangesRampInsteadOfClicking) {
    uint32_t clip = pcm(wav(stereo(4800, [](uint32_t) { return 0.5f; }), 2, 48000));
    // A looped constant stays constant across the loop point, so a difference between neighbouring
    // frames can only come from the gain.
    uint32_t v = ov_audio_mixer_play(clip, 0, 1.0f, 1);
    EXPECT_FLOAT_EQ(pull(1)[0], 0.5f); // a start is at its volume at once
    ov_audio_mixer_set_volume(v, 0.0f);
    std::vector<float> out = pull(480);
    EXPECT_GT(out[0], 0.49f);
    // Compares neighbouring left samples. Going from 0.5 to 0 in 240 frames allows about 0.0021
    // per frame; a jump would show as a single step of up to 0.5.
    for (uint32_t k = 1; k < 480; k++) ASSERT_LE(std::fabs(out[2 * k] - out[2 * k - 2]), 0.5f / 240 + 1e-6f) << k;
    EXPECT_EQ(out[2 * 240], 0.0f); // silent within 5 ms
    ov_audio_mixer_set_volumes(1.0f, 0.5f, 1.0f); // bus and master changes ramp the same way
    ov_audio_mixer_set_volume(v, 1.0f);
    // The voice climbs from silence to 0.5 * 1.0 * 0.5 = 0.25, so the first sample must still be
    // close to zero and the last one, long after the 5 ms, exactly on target.
    out = pull(480);
    EXPECT_LT(out[0], 0.01f);
    EXPECT_FLOAT_EQ(out[2 * 479], 0.25f);
}

TEST_F(Mixer, StopFadesOutInsteadOfClicking) {
    uint32_t clip = pcm(wav(stereo(4800, [](uint32_t) { return 0.5f; }), 2, 48000));
    uint32_t v = ov_audio_mixer_play(clip, 0, 1.0f, 1);
    pull(10);
    ov_audio_mixer_stop(v);
    EXPECT_EQ(ov_audio_mixer_is_playing(v), 0); // gone at once for its owner
    // The handle is already dead here, yet the mixer still plays the tail, which has to start near
    // the old level.
    std::vector<float> out = pull(300);
    EXPECT_GT(out[0], 0.49f);
    for (uint32_t k = 1; k < 300; k++) ASSERT_LE(std::fabs(out[2 * k] - out[2 * k - 2]), 0.5f / 240 + 1e-6f) << k;
    EXPECT_EQ(out[2 * 240], 0.0f); // silent within 5 ms
    // Unloading the clip while its tail plays ends the tail before the samples go.
    v = ov_audio_mixer_play(clip, 0, 1.0f, 1);
    pull(10);
    ov_audio_mixer_stop(v);
    ov_audio_mixer_unload(clip);
    // 240 frames cover the whole fade the voice would otherwise have had, so even its first frame
    // must be silent.
    out = pull(240);
    for (float x : out) ASSERT_EQ(x, 0.0f);
}

TEST_F(Mixer, OutputIsLimitedToPlusMinusOne) {
    uint32_t clip = pcm(wav(stereo(100, [](uint32_t) { return 0.6f; }), 2, 48000));
    // Three voices at 0.6 sum to 1.8, well outside the range the output may have.
    for (int i = 0; i < 3; i++) ov_audio_mixer_play(clip, 0, 1.0f, 1);
    std::vector<float> out = pull(50);
    for (float x : out) {
        ASSERT_LE(std::fabs(x), 1.0f);
        ASSERT_GT(std::fabs(x), 0.9f); // bent, not cut to silence
    }
}

TEST_F(Mixer, RaisedPitchIsLowPassedBeforeResampling) {
    // Returns the RMS of the left channel for a tone played at pitch 2. The 2880 frames pulled use
    // 5760 of the clip's 9600, so the loop point is never reached, and 2400 output frames hold
    // whole cycles of both tones used below.
    auto rms_at_double_speed = [&](float hz) {
        uint32_t clip = pcm(wav(sine(9600, 48000, hz), 2, 48000));
        uint32_t v = ov_audio_mixer_play(clip, 0, 1.0f, 1);
        ov_audio_mixer_set_pitch(v, 2.0f);
        pull(480); // let the filter settle
        std::vector<float> out = pull(2400);
        // The fade of this voice runs into the next call, but its 240 frames are over within the
        // 480 that call pulls before it measures.
        ov_audio_mixer_stop(v);
        double sum = 0;
        for (uint32_t k = 0; k < 2400; k++) sum += (double)out[2 * k] * out[2 * k];
        return std::sqrt(sum / 2400);
    };
    const double input_rms = 0.5 / std::sqrt(2.0);
    EXPECT_GT(rms_at_double_speed(1000.0f), 0.9 * input_rms); // 2 kHz out: passes
    // 18 kHz read twice as fast is 36 kHz, which would fold back to 12 kHz at full strength.
    EXPECT_LT(rms_at_double_speed(18000.0f), 0.2 * input_rms);
}

TEST_F(Mixer, HighRateFilesAreLowPassedToo) {
    // Decoded and streamed clips both have to filter before halving the rate, since 96 kHz
    // material can hold tones above the 24 kHz that 48 kHz output can carry.
    for (bool streamed : {false, true}) {
        SCOPED_TRACE(streamed);
        auto rms_of_96k = [&](float hz) {
            std::vector<uint8_t> bytes = wav(sine(19200, 96000, hz), 2, 96000);
            uint32_t clip = streamed ? stream(bytes) : pcm(bytes);
            uint32_t v = ov_audio_mixer_play(clip, 0, 1.0f, 1);
            pull(480);
            std::vector<float> out = pull(2400);
            ov_audio_mixer_stop(v);
            // Unloading also cuts the fading tail, so the next tone is measured alone.
            ov_audio_mixer_unload(clip);
            double sum = 0;
            for (uint32_t k = 0; k < 2400; k++) sum += (double)out[2 * k] * out[2 * k];
            return std::sqrt(sum / 2400);
        };
        const double input_rms = 0.5 / std::sqrt(2.0);
        EXPECT_GT(rms_of_96k(1000.0f), 0.9 * input_rms);
        EXPECT_LT(rms_of_96k(40000.0f), 0.2 * input_rms); // would fold back to 8 kHz
    }
}

TEST_F(Mixer, RatesAndLayoutsBecome48kStereo) {
    // A ramp stays a ramp under linear interpolation, so every output frame is known.
    struct Case {
        const char* name;
        int rate;
        int channels;
        bool pcm16;
        bool streamed;
        float tolerance;
    };
    const Case cases[] = {
        {"44.1 kHz decoded", 44100, 2, false, false, 1e-6f}, {"44.1 kHz streamed", 44100, 2, false, true, 1e-6f},
        {"22.05 kHz mono", 22050, 1, false, false, 1e-6f},   {"96 kHz streamed", 96000, 2, false, true, 2e-4f}, // low-passed: a little late
        {"16-bit 48 kHz", 48000, 2, true, false, 1.0f / 32768}, {"48 kHz mono streamed", 48000, 1, false, true, 1e-7f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A tenth of a second at any rate, matching the 4800 output frames pulled below. The
        // longest case, 9600 frames, reaches only 0.48 because the ramp is halved.
        const uint32_t frames = (uint32_t)c.rate / 10;
        std::vector<float> src;
        for (uint32_t i = 0; i < frames; i++) {
            src.push_back(ramp(i) * 0.5f);
            if (c.channels == 2) src.push_back(-ramp(i) * 0.5f);
        }
        std::vector<uint8_t> bytes = wav(src, c.channels, c.rate, c.pcm16);
        uint32_t clip = c.streamed ? stream(bytes) : pcm(bytes);
        uint32_t v = ov_audio_mixer_play(clip, 0, 1.0f, 0);
        std::vector<float> out = pull(4800);
        double ratio = (double)c.rate / 48000.0;
        for (uint32_t k = 0; k < 4800; k++) {
            // Maps an output frame back to the source. At 44.1 kHz the ratio is 0.91875, so output
            // frame 160 lands exactly on source frame 147 and should read 147 * 0.5e-4 = 0.00735.
            double at = k * ratio;
            // Past the last source frame there is no next frame to interpolate towards, so the
            // ramp no longer predicts the value.
            if (at > frames - 1) break;
            float left = (float)(at * 0.5e-4);
            ASSERT_NEAR(out[2 * k], left, c.tolerance) << k;
            // Mono goes to both sides with the same sign; in stereo the negated right side would
            // reveal swapped channels.
            ASSERT_NEAR(out[2 * k + 1], c.channels == 2 ? -left : left, c.tolerance) << k;
        }
        ov_audio_mixer_stop(v);
        ov_audio_mixer_unload(clip);
    }
}

TEST_F(Mixer, DecodedLengthAt48k) {
    std::vector<uint8_t> bytes = wav(stereo(44100, ramp), 2, 44100);
    float* pcm_out = nullptr;
    uint32_t frames = 0;
    const char* reason = "";
    ASSERT_EQ(ov_audio_decode_all(bytes.data(), (uint32_t)bytes.size(), OV_AUDIO_CLIP_MAX_BYTES, &pcm_out, &frames,
                                  &reason),
              1);
    // One second at 44.1 kHz must become exactly one second at 48 kHz.
    EXPECT_EQ(frames, 48000u);
    // The decoded buffer belongs to the caller and is released with free().
    free(pcm_out);
}

TEST_F(Mixer, Mp3DecodesAndStreams) {
    std::vector<uint8_t> bytes = mp3(sine(48000, 48000, 440.0f), 2, 48000);
    ASSERT_FALSE(bytes.empty()) << "libsndfile lacks MP3 encoding";
    uint32_t clip = pcm(bytes);
    // One decoded frame is two floats, 8 bytes. The total is read while this clip is the only one
    // loaded, so it gives the clip's length; 5% is allowed because MP3 coding pads the signal.
    uint64_t frames = ov_audio_mixer_pcm_bytes() / 8;
    EXPECT_NEAR((double)frames, 48000.0, 2400.0);

    uint32_t streamed = stream(bytes);
    uint32_t v = ov_audio_mixer_play(streamed, 0, 1.0f, 0);
    std::vector<float> out = pull(24000);
    float peak = 0;
    for (float s : out) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.4f);
    // 72000 frames in all, half a second more than the file holds.
    pull(48000);
    EXPECT_EQ(ov_audio_mixer_is_playing(v), 0) << "the stream ends with the file";
    (void)clip;
}

TEST_F(Mixer, TruncatedMp3PlaysWhatDecodes) {
    std::vector<uint8_t> bytes = mp3(sine(96000, 48000, 440.0f), 2, 48000);
    ASSERT_FALSE(bytes.empty());
    bytes.resize(bytes.size() / 2);  // the header still claims two seconds

    float* pcm_out = nullptr;
    uint32_t frames = 0;
    const char* reason = "";
    ASSERT_EQ(ov_audio_decode_all(bytes.data(), (uint32_t)bytes.size(), OV_AUDIO_CLIP_MAX_BYTES, &pcm_out, &frames,
                                  &reason),
              1)
        << reason;
    // Half the bytes of a 96000-frame file should give about 48000 frames. The upper bound fails
    // if the length claimed by the header is reported instead.
    EXPECT_GT(frames, 30000u);
    EXPECT_LT(frames, 70000u);
    float peak = 0;
    for (uint32_t i = 0; i < frames * 2; i++) peak = std::max(peak, std::fabs(pcm_out[i]));
    EXPECT_GT(peak, 0.4f);
    free(pcm_out);

    uint32_t clip = pcm(bytes);
    uint32_t v = ov_audio_mixer_play(clip, 0, 1.0f, 0);
    // The clip must be as long as the direct decode said: one frame short of the end it still
    // plays, and two frames later it is over.
    pull(frames - 1);
    EXPECT_EQ(ov_audio_mixer_is_playing(v), 1);
    pull(2);
    EXPECT_EQ(ov_audio_mixer_is_playing(v), 0);

    uint32_t s = stream(bytes);
    v = ov_audio_mixer_play(s, 0, 1.0f, 1);
    // Three times the decoded length takes the stream past the cut more than once.
    pull(frames * 3);
    EXPECT_EQ(ov_audio_mixer_is_playing(v), 1) << "a looping stream starts over after the damage";
}

TEST_F(Mixer, PcmLimitsPerClipAndInTotal) {
    // 300 frames at 1 Hz: 14.4 million frames, 115 MB of PCM each.
    std::vector<uint8_t> big = wav(stereo(300, [](uint32_t) { return 0.1f; }), 2, 1);
    // 400 frames become 19.2 million, or 153.6 MB, which the limit for one clip refuses while it
    // accepts the 115.2 MB of the other file.
    std::vector<uint8_t> too_big = wav(stereo(400, [](uint32_t) { return 0.1f; }), 2, 1);
    uint32_t over = ov_audio_mixer_load_pcm(too_big.data(), (uint32_t)too_big.size());
    EXPECT_EQ(ov_audio_mixer_clip_state(over), 2u);
    // A clip in state 2 cannot be played; play answers with 0, which is no voice.
    EXPECT_EQ(ov_audio_mixer_play(over, 0, 1.0f, 0), 0u);
    EXPECT_EQ(ov_audio_mixer_pcm_bytes(), 0u);

    uint32_t a = pcm(big);
    uint32_t b = pcm(big);
    // Two clips make 230.4 MB. A third would make 345.6 MB, past 256 MiB (about 268.4 MB),
    // although it is within the limit for a single clip.
    uint64_t each = (uint64_t)300 * 48000 * 8;
    EXPECT_EQ(ov_audio_mixer_pcm_bytes(), 2 * each);
    uint32_t c = ov_audio_mixer_load_pcm(big.data(), (uint32_t)big.size());
    EXPECT_EQ(ov_audio_mixer_clip_state(c), 2u) << "would pass 256 MiB together";
    ov_audio_mixer_unload(a);
    EXPECT_EQ(ov_audio_mixer_pcm_bytes(), each);
    ov_audio_mixer_unload(b);
    // The refused clip never counted towards the total, so unloading it must not lower the total
    // either.
    ov_audio_mixer_unload(c);
    EXPECT_EQ(ov_audio_mixer_pcm_bytes(), 0u);
}

TEST_F(Mixer, MP3OverTheLimitFailsWhileReading) {
    // MP3 lengths are not trusted up front; the limit is enforced as frames arrive.
    std::vector<uint8_t> bytes = mp3(sine(8000, 8000, 200.0f), 1, 8000);
    ASSERT_FALSE(bytes.empty());
    float* pcm_out = nullptr;
    uint32_t frames = 0;
    const char* reason = "";
    // 8 * 1000 bytes is room for 1000 stereo float frames, about 21 ms at 48 kHz, so the limit is
    // hit early in the file.
    EXPECT_EQ(ov_audio_decode_all(bytes.data(), (uint32_t)bytes.size(), 8 * 1000, &pcm_out, &frames, &reason), 0);
    EXPECT_STREQ(reason, "decoded size over the limit");
    // A failed decode hands over no buffer, so there is nothing to free.
    EXPECT_EQ(pcm_out, nullptr);
}

TEST_F(Mixer, UnloadStopsItsVoices) {
    uint32_t clip = pcm(wav(stereo(100, ramp), 2, 48000));
    uint32_t v = ov_audio_mixer_play(clip, 0, 1.0f, 1);
    ov_audio_mixer_unload(clip);
    EXPECT_EQ(ov_audio_mixer_is_playing(v), 0);
    EXPECT_EQ(ov_audio_mixer_clip_state(clip), 2u);
    // Index 2 is the left sample of frame 1. Frame 0 of the ramp is zero anyway, so this is the
    // first sample where a surviving voice would be heard.
    EXPECT_EQ(pull(4)[2], 0.0f);
}

TEST_F(Mixer, EngineTimeOnlyMovesWhileRunning) {
    pull(4800);
    // 4800 frames at 48 kHz are 100 ms; the same pull while paused must add nothing.
    EXPECT_EQ(ov_audio_mixer_time_ms(), 100u);
    ov_audio_mixer_set_paused(1);
    EXPECT_EQ(ov_audio_mixer_running(), 0);
    pull(4800);
    EXPECT_EQ(ov_audio_mixer_time_ms(), 100u);
    ov_audio_mixer_set_paused(0);
    EXPECT_EQ(ov_audio_mixer_running(), 1);
}

// Stays outside the fixture, whose SetUp demands a successful init. After a failed init the other
// calls must still be harmless: loading gives clip 0, unlocking does not start the mixer, and
// shutdown is accepted.
TEST(MixerDevice, SdlDummyDriverIsNoDevice) {
    ov_audio_mixer_set_backend(nullptr);
    EXPECT_EQ(ov_audio_mixer_init(), 0);
    uint8_t wav_byte = 0;
    EXPECT_EQ(ov_audio_mixer_load_pcm(&wav_byte, 1), 0u);
    ov_audio_mixer_unlock();
    EXPECT_EQ(ov_audio_mixer_running(), 0);
    ov_audio_mixer_shutdown();
}

// The device thread mixes while the main thread plays, stops and changes voices.
TEST(MixerThreads, PullingWhileVoicesChange) {
    ov_audio_mixer_set_backend(offline_backend());
    ov_audio_set_sound_source(fake_source());
    sounds().clear();
    sounds()[1].bytes = wav(sine(4800, 48000, 300.0f), 2, 48000);
    sounds()[2].bytes = wav(sine(44100, 44100, 200.0f), 2, 44100);
    sounds()[3].bytes = mp3(sine(48000, 48000, 100.0f), 2, 48000);
    ASSERT_EQ(ov_audio_init(), 1);
    ov_audio_unlock();
    // One decoded clip and two streamed ones, so both paths are mixed under load. Without MP3
    // encoding the third slot loads sound 1 again.
    uint32_t clips[] = {ov_audio_load_clip(1), ov_audio_load_clip_stream(2),
                        sounds()[3].bytes.empty() ? ov_audio_load_clip(1) : ov_audio_load_clip_stream(3)};
    ov_audio_update();

    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread device([&] {
        while (!done.load()) {
            std::vector<float> out = pull(480);
            for (float s : out) {
                if (!std::isfinite(s)) bad++;
            }
        }
    });
    // Slots start at 0, no voice, and one-shots end on their own, so the calls below also meet
    // empty and outdated handles.
    uint32_t voices[8] = {};
    for (int i = 0; i < 3000; i++) {
        uint32_t& v = voices[i % 8];
        // 5 and 8 share no factor, so every 40 rounds each slot meets each of the five actions.
        switch (i % 5) {
            case 0: ov_audio_stop(v); v = ov_audio_play(clips[i % 3], i & 1, 0.5f, (i >> 3) & 1); break;
            case 1: ov_audio_set_voice_volume(v, (float)(i % 7) / 7.0f); break;
            case 2: ov_audio_set_voice_pitch(v, 0.5f + (float)(i % 4) * 0.5f); break;
            case 3: ov_audio_set_volumes(1.0f, (float)(i % 3) / 2.0f, 1.0f); break;
            default: ov_audio_update(); break;
        }
    }
    // The flag has to be set before join(), or the device thread never leaves its loop. Shutdown
    // waits until after the join so that no pull() runs against a mixer being torn down.
    done = true;
    device.join();
    EXPECT_EQ(bad.load(), 0);
    ov_audio_shutdown();
    ov_audio_mixer_set_backend(nullptr);
    ov_audio_set_sound_source(nullptr);
}
