// The audio API's rules: run state, handles, stealing, volumes, clip states,
// parking of silent streams. Sound goes to a device the test pulls by hand.
#include "engine/audio/audio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/audio/mixer.h"
#include "tests/engine/audio/audio_test_util.h"

using namespace audio_test;

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// 48 kHz stereo: left 0.5, right -0.5.
std::vector<uint8_t> dc_wav(uint32_t frames) {
    return wav(stereo(frames, [](uint32_t) { return 0.5f; }), 2, 48000);
}

// Left i * 1e-6, right the negative.
float ramp(uint32_t i) {
    // Each frame has its own value, so a sample heard tells which frame of the clip is playing.
    // Even 480000 frames only reach 0.48, well inside full scale.
    return (float)i * 1e-6f;
}

// A stopped voice fades out over a few ms; later checks want it gone.
void stop_and_fade(uint32_t v) {
    ov_audio_stop(v);
    // 300 frames are 6.25 ms at 48 kHz.
    pull(300);
}

// The left sample once a volume change has finished its short ramp.
float settled() {
    return pull(300)[2 * 299];
}

std::vector<uint8_t> ramp_wav(uint32_t frames) {
    return wav(stereo(frames, ramp), 2, 48000);
}

class AudioApi : public ::testing::Test {
protected:
    void SetUp() override {
        // The offline device and the sound map outlive a test, so both are reset before init can
        // look at them.
        offline().open_ok = true;
        sounds().clear();
        ov_audio_mixer_set_backend(offline_backend());
        ov_audio_set_sound_source(fake_source());
        ASSERT_EQ(ov_audio_init(), 1);
    }
    void TearDown() override {
        // Shut down while the offline backend is still set, so that the device that was opened is
        // the one to be closed.
        ov_audio_shutdown();
        ov_audio_mixer_set_backend(nullptr);
        ov_audio_set_sound_source(nullptr);
    }
    uint32_t ready_clip(uint64_t hash, std::vector<uint8_t> bytes, bool streamed = false) {
        sounds()[hash].bytes = std::move(bytes);
        uint32_t h = streamed ? ov_audio_load_clip_stream(hash) : ov_audio_load_clip(hash);
        // A load only leaves the clip in state 1, loading; the update moves it on to 2, ready, or
        // 3, failed.
        ov_audio_update();
        EXPECT_EQ(ov_audio_clip_state(h), 2u);
        return h;
    }
    uint32_t running_clip(uint64_t hash, std::vector<uint8_t> bytes, bool streamed = false) {
        // Without the unlock every ov_audio_play in the test would return 0.
        ov_audio_unlock();
        return ready_clip(hash, std::move(bytes), streamed);
    }
};

}  // namespace

TEST(AudioNoDevice, DummyAndDiskDriversRunSilent) {
    for (const char* driver : {"dummy", "disk"}) {
        SCOPED_TRACE(driver);
        setenv("SDL_AUDIODRIVER", driver, 1);
        sounds().clear();
        sounds()[7].bytes = dc_wav(100);
        ov_audio_mixer_set_backend(nullptr);
        // The sound exists and is ready, so the refused loads below can only come from the missing
        // device.
        ov_audio_set_sound_source(fake_source());
        EXPECT_EQ(ov_audio_init(), 0);
        EXPECT_EQ(ov_audio_status(), 0x00010000u);  // focused only
        EXPECT_EQ(ov_audio_load_clip(7), 0u);
        EXPECT_EQ(ov_audio_load_clip_stream(7), 0u);
        ov_audio_unlock();
        ov_audio_update();
        // Unlocking without a device must not set the 0x100 bit that a running device shows.
        EXPECT_EQ(ov_audio_status(), 0x00010000u);
        ov_audio_shutdown();
        EXPECT_EQ(ov_audio_status(), 0u);
        EXPECT_NE(access("sdlaudio.raw", F_OK), 0) << "the disk driver must never be opened";
    }
    // Later tests in this process inherit the variable, so it must not stay on the disk driver.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ov_audio_set_sound_source(nullptr);
}

TEST(AudioNoDevice, DeviceThatFailsToOpen) {
    offline().open_ok = false;
    ov_audio_mixer_set_backend(offline_backend());
    EXPECT_EQ(ov_audio_init(), 0);
    ov_audio_shutdown();
    offline().open_ok = true;
    ov_audio_mixer_set_backend(nullptr);
}

TEST_F(AudioApi, PlayWaitsForUnlockFocusAndNoPause) {
    uint32_t clip = ready_clip(1, dc_wav(4800));
    EXPECT_EQ(ov_audio_status(), 0x00010001u);
    EXPECT_EQ(ov_audio_play(clip, 0, 1.0f, 0), 0u) << "nothing plays before the user interacted";
    EXPECT_FALSE(offline().started);

    ov_audio_unlock();
    EXPECT_EQ(ov_audio_status(), 0x00010101u);
    EXPECT_TRUE(offline().started);
    EXPECT_NE(ov_audio_play(clip, 0, 1.0f, 0), 0u);

    ov_audio_set_paused(1);
    EXPECT_FALSE(offline().started) << "pause stops the device";
    // The 0x100 bit follows the running device, not the unlock: it goes off during a pause and
    // comes back without a second ov_audio_unlock. The pause itself shows as 0x01000000, and lost
    // focus below clears 0x00010000.
    EXPECT_EQ(ov_audio_status(), 0x01010001u);
    EXPECT_EQ(ov_audio_play(clip, 0, 1.0f, 0), 0u);
    // An update during the pause must not start the device or let a play through.
    ov_audio_update();
    EXPECT_EQ(ov_audio_play(clip, 0, 1.0f, 0), 0u);
    ov_audio_set_paused(0);
    EXPECT_TRUE(offline().started);
    EXPECT_NE(ov_audio_play(clip, 0, 1.0f, 0), 0u);

    ov_audio_set_focus(0);
    EXPECT_FALSE(offline().started);
    EXPECT_EQ(ov_audio_status(), 0x00000001u);
    EXPECT_EQ(ov_audio_play(clip, 0, 1.0f, 0), 0u);
    ov_audio_set_focus(1);
    EXPECT_NE(ov_audio_play(clip, 1, 1.0f, 0), 0u);
    EXPECT_EQ(ov_audio_play(clip, 2, 1.0f, 0), 0u) << "only buses 0 and 1";
}

TEST_F(AudioApi, PlayingDoesNotNeedTheDeviceRunning) {
    uint32_t clip = running_clip(1, dc_wav(10));
    uint32_t voice = ov_audio_play(clip, 0, 1.0f, 0);
    ov_audio_set_paused(1);
    for (int i = 0; i < 3; i++) ov_audio_update();
    EXPECT_EQ(ov_audio_is_playing(voice), 1) << "a stopped device mixes nothing, so nothing ends";
}

TEST_F(AudioApi, ClipStatesFollowTheSoundBlob) {
    // sound_state is expected before any load, handle says whether the load returns a nonzero
    // handle, and state_after_update is the clip state after one update. Rows without a handle
    // stop at the load, so their last field is not checked.
    struct Case {
        const char* name;
        bool present;
        bool ready;
        uint8_t type;
        std::vector<uint8_t> bytes;
        bool streamed;
        uint32_t sound_state;
        bool handle;
        uint32_t state_after_update;
    };
    // Not empty, so the load still gives a handle and the failure shows up only at the update.
    std::vector<uint8_t> garbage(300, 0x5A);
    // 600 frames at 1 Hz become 28.8 million frames at 48 kHz: 230 MB of PCM.
    std::vector<uint8_t> huge = wav(stereo(600, [](uint32_t) { return 0.1f; }), 2, 1);
    // The huge file itself is only 4844 bytes: 600 frames of 8 bytes and a 44-byte header. Decoded
    // it passes the limit of about 134 million bytes, while the streamed row never holds it as PCM
    // and so succeeds.
    const Case cases[] = {
        {"never requested", false, true, 4, dc_wav(10), false, 0, false, 0},
        {"not ready", true, false, 4, dc_wav(10), false, 1, false, 0},
        {"not a blob", true, true, 2, dc_wav(10), false, 3, false, 0},
        {"empty blob", true, true, 4, {}, false, 2, false, 0},
        {"decoded", true, true, 4, dc_wav(10), false, 2, true, 2},
        {"streamed", true, true, 4, dc_wav(10), true, 2, true, 2},
        {"undecodable", true, true, 4, garbage, false, 2, true, 3},
        {"undecodable stream", true, true, 4, garbage, true, 2, true, 3},
        {"over 128 MiB decoded", true, true, 4, huge, false, 2, true, 3},
        {"large stream stays encoded", true, true, 4, huge, true, 2, true, 2},
    };
    ov_audio_unlock();
    uint64_t hash = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh hash for each row keeps the sound of an earlier row from answering for this one;
        // the absent row needs a hash that is not in the map.
        hash++;
        if (c.present) sounds()[hash] = fake_sound_t{c.bytes, c.ready, c.type};
        EXPECT_EQ(ov_audio_sound_state(hash), c.sound_state);
        uint32_t h = c.streamed ? ov_audio_load_clip_stream(hash) : ov_audio_load_clip(hash);
        EXPECT_EQ(h != 0, c.handle);
        if (!h) continue;
        EXPECT_EQ(ov_audio_clip_state(h), 1u) << "loading until the next update";
        EXPECT_EQ(ov_audio_play(h, 0, 1.0f, 0), 0u);
        ov_audio_update();
        EXPECT_EQ(ov_audio_clip_state(h), c.state_after_update);
        EXPECT_EQ(ov_audio_play(h, 0, 1.0f, 0) != 0, c.state_after_update == 2);
    }
    EXPECT_EQ(ov_audio_load_clip(0), 0u);
    EXPECT_EQ(ov_audio_sound_state(0), 0u);
}

TEST_F(AudioApi, ClipTableHoldsSixtyFour) {
    sounds()[1].bytes = dc_wav(4);
    // Loading the same hash again takes a new slot each time, so one sound is enough to fill the
    // table. No update runs, so clips still loading count too.
    for (int i = 0; i < OV_AUDIO_CLIPS; i++) ASSERT_NE(ov_audio_load_clip(1), 0u);
    EXPECT_EQ(ov_audio_load_clip(1), 0u);
}

TEST_F(AudioApi, StaleAndMalformedHandlesAreRefused) {
    uint32_t clip = running_clip(1, dc_wav(48000));
    uint32_t voice = ov_audio_play(clip, 0, 1.0f, 1);
    ASSERT_NE(voice, 0u);
    uint32_t stopped = ov_audio_play(clip, 0, 1.0f, 1);
    ov_audio_stop(stopped);
    // A handle keeps its slot in the low byte and a generation above it. These have no generation
    // (5 and the bare low byte), a generation with one bit flipped, a voice already stopped, and a
    // right generation with another slot number.
    const uint32_t bad_voices[] = {5, (voice & 0xFF), voice ^ 0x100, stopped, (voice & ~0xFFu) | 33};
    const uint32_t bad_clips[] = {5, (clip & 0xFF), clip ^ 0x100, (clip & ~0xFFu) | 65};
    for (uint32_t h : bad_clips) {
        SCOPED_TRACE(h);
        EXPECT_EQ(ov_audio_clip_state(h), 0u);
        EXPECT_EQ(ov_audio_play(h, 0, 1.0f, 0), 0u);
        // Must do nothing; the real clip is checked to be still ready after both loops.
        ov_audio_unload_clip(h);
    }
    for (uint32_t h : bad_voices) {
        SCOPED_TRACE(h);
        EXPECT_EQ(ov_audio_is_playing(h), 0);
        // A volume of 0 or a stop that reached the live voice would make the final pull silent.
        ov_audio_set_voice_volume(h, 0.0f);
        ov_audio_set_voice_pitch(h, 2.0f);
        ov_audio_stop(h);
    }
    EXPECT_EQ(ov_audio_clip_state(clip), 2u);
    EXPECT_EQ(ov_audio_is_playing(voice), 1);
    // Both voices playing would add up to 1.0. The stopped one was never pulled before its stop,
    // so it leaves no fade behind and 0.5 is the live voice alone.
    std::vector<float> out = pull(4);
    EXPECT_FLOAT_EQ(out[0], 0.5f) << "the live voice was not touched";
    EXPECT_FLOAT_EQ(out[6], 0.5f);
}

TEST_F(AudioApi, FullTableStealsTheOldestOneShot) {
    uint32_t clip = running_clip(1, dc_wav(48000));
    uint32_t voices[OV_AUDIO_VOICES];
    voices[0] = ov_audio_play(clip, 0, 1.0f, 1);  // oldest, but looping
    // Nothing is pulled between the plays, so age here can only mean the order of the play calls.
    for (int i = 1; i < OV_AUDIO_VOICES; i++) voices[i] = ov_audio_play(clip, 0, 1.0f, 0);
    for (uint32_t v : voices) ASSERT_NE(v, 0u);

    uint32_t extra = ov_audio_play(clip, 0, 1.0f, 0);
    ASSERT_NE(extra, 0u);
    EXPECT_EQ(extra & 0xFF, voices[1] & 0xFF) << "reuses the stolen slot";
    EXPECT_EQ(ov_audio_is_playing(voices[1]), 0) << "the stolen handle is stale";
    EXPECT_EQ(ov_audio_is_playing(voices[0]), 1);
    EXPECT_EQ(ov_audio_is_playing(extra), 1);
    // The slot after the first stolen one goes next: extra sits in a lower slot but is newer than
    // voices[2].
    uint32_t next = ov_audio_play(clip, 0, 1.0f, 0);
    EXPECT_EQ(next & 0xFF, voices[2] & 0xFF);

    // The two stolen handles are stale by now and are replaced by 0, which stop must accept. extra
    // and next hold those slots and are stopped separately.
    for (uint32_t i = 0; i < OV_AUDIO_VOICES; i++) ov_audio_stop(ov_audio_is_playing(voices[i]) ? voices[i] : 0);
    ov_audio_stop(extra);
    ov_audio_stop(next);
    // Every slot must be free again right after the stops, with no update or pull in between.
    for (int i = 0; i < OV_AUDIO_VOICES; i++) ASSERT_NE(ov_audio_play(clip, 0, 1.0f, 1), 0u);
    EXPECT_EQ(ov_audio_play(clip, 0, 1.0f, 0), 0u) << "loops are never stolen";
}

TEST_F(AudioApi, VoiceVolumesClampOrAreRefused) {
    uint32_t clip = running_clip(1, dc_wav(48000));
    struct Case {
        float volume;
        bool plays;
        float heard;
    };
    const Case cases[] = {{-0.5f, true, 0.0f}, {2.0f, true, 1.0f}, {0.25f, true, 0.25f},
                          {0.0f, true, 0.0f},  {kInf, false, 0},   {kNaN, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        uint32_t v = ov_audio_play(clip, 0, c.volume, 0);
        EXPECT_EQ(v != 0, c.plays);
        if (!v) continue;
        // A new voice starts at its own volume without a ramp, so the first frame is already
        // exact: 2.0 clamps to 1 and gives 0.5.
        EXPECT_FLOAT_EQ(pull(1)[0], 0.5f * c.heard);
        // Otherwise this voice would be added to the next case's sum.
        stop_and_fade(v);
    }

    uint32_t v = ov_audio_play(clip, 0, 0.5f, 0);
    const struct {
        float set;
        // Infinity and NaN leave the earlier volume of 0.5 in force, while finite values are
        // clamped to 0 to 1. The rows build on each other and use 1500 frames in all, so the
        // 48000-frame clip does not run out.
        float heard;
    } sets[] = {{kInf, 0.5f}, {kNaN, 0.5f}, {-1.0f, 0.0f}, {3.0f, 1.0f}, {0.75f, 0.75f}};
    for (auto s : sets) {
        SCOPED_TRACE(s.set);
        ov_audio_set_voice_volume(v, s.set);
        EXPECT_FLOAT_EQ(settled(), 0.5f * s.heard);
    }
}

TEST_F(AudioApi, BusAndMasterVolumes) {
    uint32_t clip = running_clip(1, dc_wav(48000));
    uint32_t on0 = ov_audio_play(clip, 0, 1.0f, 0);
    // Set before the first pull, so no ramp is heard: sample 0.5, master 0.5 and bus 0 at 0.5 give
    // 0.125.
    ov_audio_set_volumes(0.5f, 0.5f, 0.25f);
    EXPECT_FLOAT_EQ(pull(1)[0], 0.5f * 0.5f * 0.5f);
    stop_and_fade(on0);
    ov_audio_play(clip, 1, 0.5f, 0);
    EXPECT_FLOAT_EQ(pull(1)[0], 0.5f * 0.5f * 0.25f * 0.5f);
    const struct {
        // Unlike a voice volume, a master or bus volume that is not finite silences the sound
        // instead of being ignored. The voice is on bus 1 at 0.5, so a bus volume of 7 clamps to 1
        // and 0.25 is heard.
        float master, bus0, bus1, heard;
    } cases[] = {{kInf, 1, 1, 0}, {kNaN, 1, 1, 0}, {-2, 1, 1, 0}, {1, 1, 7, 0.5f * 0.5f}, {1, 1, -kInf, 0}};
    for (auto c : cases) {
        SCOPED_TRACE(c.master);
        ov_audio_set_volumes(c.master, c.bus0, c.bus1);
        EXPECT_FLOAT_EQ(settled(), c.heard);
    }
}

TEST_F(AudioApi, SameVolumesTwiceLeaveTheMixerAlone) {
    uint32_t clip = running_clip(1, dc_wav(48000));
    ov_audio_play(clip, 0, 1.0f, 0);
    ov_audio_set_volumes(0.5f, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(pull(1)[0], 0.25f);
    ov_audio_mixer_set_volumes(1.0f, 1.0f, 1.0f);  // behind the API's back
    // Had this call been passed on, the mixer would be back at master 0.5 and 0.25 would be heard.
    ov_audio_set_volumes(0.5f, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(settled(), 0.5f) << "unchanged settings must not reach the mixer";
    // One changed value must send all three: 0.125 needs the master of 0.5 again, which the direct
    // mixer call had overwritten. The bus alone would give 0.25.
    ov_audio_set_volumes(0.5f, 0.5f, 1.0f);
    EXPECT_FLOAT_EQ(settled(), 0.125f);
}

TEST_F(AudioApi, FinishedOneShotIsFreedAtUpdate) {
    uint32_t clip = running_clip(1, dc_wav(480));
    uint32_t v = ov_audio_play(clip, 0, 1.0f, 0);
    // Leaves one frame of the 480, so the update must not free the voice yet.
    pull(479);
    ov_audio_update();
    EXPECT_EQ(ov_audio_is_playing(v), 1);
    pull(2);
    // The voice counts as ended as soon as the mixer runs past its last frame; the update that
    // follows gives the slot back.
    EXPECT_EQ(ov_audio_is_playing(v), 0);
    ov_audio_update();
    uint32_t again = ov_audio_play(clip, 0, 1.0f, 0);
    EXPECT_EQ(again & 0xFF, v & 0xFF);
    EXPECT_NE(again, v) << "the slot's generation moved on";
}

TEST_F(AudioApi, SilentStreamIsParkedAndResumesInPlace) {
    uint32_t clip = running_clip(1, ramp_wav(480000), true);
    uint32_t v = ov_audio_play(clip, 0, 1.0f, 1);
    std::vector<float> out = pull(4800);
    // The stream must play from frame 0 without gaps; a stride of 97 spreads the checks over the
    // pull.
    for (uint32_t k = 0; k < 4800; k += 97) ASSERT_FLOAT_EQ(out[2 * k], ramp(k));

    ov_audio_set_voice_volume(v, 0.0f);  // silent since 100 ms
    // Stops 1 ms short of the 2000 ms limit: 95952 frames are 1999 ms. A silent stream still moves
    // on until it is parked.
    pull(95952);                         // 2099 ms
    ov_audio_update();
    EXPECT_EQ(ov_audio_is_playing(v), 1);
    pull(48);  // 2100 ms: silent for 2000 ms
    ov_audio_update();
    EXPECT_EQ(ov_audio_is_playing(v), 1) << "a parked stream still counts as playing";
    // Moving on here would put the samples heard later off by 48000 frames, or 0.024 at half
    // volume.
    pull(48000);  // parked: the stream does not move on
    for (int i = 0; i < 3; i++) ov_audio_update();
    EXPECT_EQ(ov_audio_is_playing(v), 1);

    ov_audio_set_voice_volume(v, 0.5f);
    out = pull(400);
    // Frame 100800: the silent 2000 ms before parking count, the parked second does not.
    const uint32_t parked_at = 4800 + 95952 + 48;
    for (uint32_t k = 300; k < 400; k++) { // after the volume's ramp
        // Neighbouring frames differ by 5e-7 at half volume, so this tolerance catches a slip of a
        // single frame.
        ASSERT_NEAR(out[2 * k], 0.5f * ramp(parked_at + k), 1e-7f) << k;
        ASSERT_NEAR(out[2 * k + 1], -0.5f * ramp(parked_at + k), 1e-7f) << k;
    }
}

TEST_F(AudioApi, StreamThatStartsSilentParksToo) {
    uint32_t clip = running_clip(1, ramp_wav(480000), true);
    uint32_t v = ov_audio_play(clip, 0, 0.0f, 0);
    // Exactly 2000 ms, counted from the first frame because the voice was never audible.
    pull(96000);
    ov_audio_update();
    pull(4800);
    ov_audio_set_voice_volume(v, 1.0f);
    // Without parking, the 4800 frames pulled in between would make this about 0.1011 instead of
    // 0.0963.
    EXPECT_NEAR(pull(300)[2 * 299], ramp(96000 + 299), 1e-7f);
}

TEST_F(AudioApi, PitchOnlyChangesDecodedVoices) {
    uint32_t decoded = running_clip(1, ramp_wav(4800));
    uint32_t streamed = ready_clip(2, ramp_wav(4800), true);
    struct Case {
        uint32_t clip;
        float pitch;
        float step;
    };
    // Zero, negative, infinite and NaN pitches leave the voice at normal speed, and so does any
    // pitch given to a stream.
    const Case cases[] = {{decoded, 2.0f, 2.0f}, {decoded, 0.0f, 1.0f}, {decoded, -1.0f, 1.0f},
                          {decoded, kNaN, 1.0f}, {decoded, kInf, 1.0f}, {streamed, 2.0f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitch);
        uint32_t v = ov_audio_play(c.clip, 0, 1.0f, 0);
        ov_audio_set_voice_pitch(v, c.pitch);
        std::vector<float> out = pull(10);
        // Index 18 is the left sample of frame 9: 9e-6 at normal speed and 18e-6 at double, so the
        // tolerance still tells them apart.
        EXPECT_NEAR(out[18], ramp(9) * c.step, 3e-6f); // raised pitch is low-passed, so a little late
        stop_and_fade(v);
    }
}

TEST_F(AudioApi, ShutdownInvalidatesHandles) {
    uint32_t clip = running_clip(1, dc_wav(48));
    uint32_t v = ov_audio_play(clip, 0, 1.0f, 1);
    ov_audio_set_volumes(0.5f, 0.5f, 0.5f);
    // Called without a shutdown in between, with a clip, a looping voice and lowered volumes still
    // in place.
    ASSERT_EQ(ov_audio_init(), 1) << "init shuts down first";
    EXPECT_EQ(ov_audio_clip_state(clip), 0u);
    EXPECT_EQ(ov_audio_is_playing(v), 0);
    // The 0x100 bit is off again: the earlier unlock does not survive, which is why running_clip
    // is used below.
    EXPECT_EQ(ov_audio_status(), 0x00010001u);
    uint32_t clip2 = running_clip(1, dc_wav(48));
    // Generations carry on across the restart, so an old handle cannot match a new clip.
    EXPECT_NE(clip2, clip);
    ov_audio_play(clip2, 0, 1.0f, 1);
    // The old volumes would give 0.125 here.
    EXPECT_FLOAT_EQ(pull(1)[0], 0.5f) << "volumes are back to 1";
}

TEST_F(AudioApi, UnloadAfterTheVoiceEnded) {
    uint32_t clip = running_clip(1, dc_wav(48));
    uint32_t v = ov_audio_play(clip, 0, 1.0f, 0);
    // Runs past the 48 frames with no update, so the voice has ended but still holds its slot.
    pull(100);
    ov_audio_unload_clip(clip);  // the finished voice has not been collected yet
    EXPECT_EQ(ov_audio_clip_state(clip), 0u);
    EXPECT_EQ(ov_audio_is_playing(v), 0);
    // The unload must also release the decoded samples, not only the handle.
    EXPECT_EQ(ov_audio_mixer_pcm_bytes(), 0u);
}

using AudioApiDeathTest = AudioApi;

// GoogleTest runs suites whose names end in DeathTest before the others, hence the alias of the
// fixture.
TEST_F(AudioApiDeathTest, UnloadingAPlayingClipStops) {
    // In this style the child process runs the test again from its start, fixture included,
    // instead of going on from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    uint32_t clip = running_clip(1, dc_wav(4800));
    // Looping, so the voice cannot have ended by the time of the unload.
    ov_audio_play(clip, 0, 1.0f, 1);
    EXPECT_DEATH(ov_audio_unload_clip(clip), "ov_audio_unload_clip: clip 0x[0-9a-f]+ is still playing");
}
