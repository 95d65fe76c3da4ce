/*
 * Drives the audio director one frame at a time and checks which sounds it starts, when, how loud
 * and at what pitch. Most tests swap the engine for a table of fakes that share the global F: a
 * test sets F's switches, steps the director with events and a frame, then reads back the voices
 * and counters. Starts also arrive through the debug callback into S, stamped with a clock that
 * step() advances, and error lines go to s_errors. The fixture's reset() has to put all of this
 * back before the director is initialised again. The last test runs the same director on the real
 * mixer with the built clips and measures the samples it produces.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/core/hash.h"
#include "engine/core/log.h"
#include "game/audio/director.h"
#include "tests/engine/audio/audio_test_util.h"

// ---- a fake engine: clips load at once, voices play until the test ends them ----

struct fake_voice_t {
    // Holds the id from f_load, which is one more than the index of the name hash in clip_hash.
    uint32_t clip;
    uint32_t bus;
    float volume;
    float pitch;
    int32_t loop;
    bool playing;
};

// Both the fakes' switches and their records, shared by all fixture tests, so a field added here
// also needs a line in reset() or it leaks into the next test.
static struct {
    uint32_t status;
    bool res_ready;
    std::map<uint64_t, uint32_t> requests; // name hash -> request id
    std::vector<uint64_t> clip_hash;       // clip id - 1 -> hash
    std::vector<uint64_t> cannot_open;
    std::vector<uint64_t> bad_decode;
    std::vector<fake_voice_t> voices; // voice id - 1
    int32_t mount_result, load_result;
    uint8_t pack_state;
    int mounts, unmounts, loads;
    bool one_shots_end; // one-shot voices end at the next update
} F;

static uint8_t f_init() { return 1; }
static void f_nop() {}
// Looping voices are spared, so music and the heartbeat go on while one-shots free their voices.
static void f_update() {
    if (!F.one_shots_end) return;
    for (auto& v : F.voices)
        if (!v.loop) v.playing = false;
}
static bool listed(const std::vector<uint64_t>& v, uint64_t h) {
    for (uint64_t x : v)
        if (x == h) return true;
    return false;
}
// Ids start at 1 because 0 means the clip could not be opened. Loading the same name again gives a
// new id, so look a clip up by hash and not by a remembered id.
static uint32_t f_load(uint64_t h) {
    if (listed(F.cannot_open, h)) return 0;
    F.clip_hash.push_back(h);
    return (uint32_t)F.clip_hash.size();
}
// A listed clip opens normally and fails here instead, with state 3; any other clip is ready (2)
// at once. The id must come from f_load, as there is no range check.
static uint32_t f_clip_state(uint32_t c) { return listed(F.bad_decode, F.clip_hash[c - 1]) ? 3 : 2; }
// Voices are appended and never erased, so an id stays valid until reset() even after its voice
// has ended. Tests may therefore keep an id and read the final volume or playing flag later.
static uint32_t f_play(uint32_t clip, uint32_t bus, float volume, int32_t loop) {
    F.voices.push_back({clip, bus, volume, 1.0f, loop, true});
    return (uint32_t)F.voices.size();
}
static void f_stop(uint32_t v) { F.voices[v - 1].playing = false; }
// Accepts 0 and ids beyond the list and answers no, unlike the stop, volume and pitch fakes, which
// index straight into the list.
static uint8_t f_is_playing(uint32_t v) { return v && v <= F.voices.size() && F.voices[v - 1].playing; }
static void f_set_volume(uint32_t v, float x) { F.voices[v - 1].volume = x; }
static void f_set_pitch(uint32_t v, float x) { F.voices[v - 1].pitch = x; }
// Bus volumes are ignored, so a voice's recorded volume is just what the play or set-volume call
// passed.
static void f_volumes(float, float, float) {}
static void f_paused(uint8_t) {}
static uint32_t f_status() { return F.status; }
// Asking for the same name twice returns the same id, and ids start at 1.
static uint32_t f_request(uint64_t h, uint8_t) {
    auto it = F.requests.find(h);
    if (it != F.requests.end()) return it->second;
    uint32_t id = (uint32_t)F.requests.size() + 1;
    F.requests[h] = id;
    return id;
}
static uint8_t f_ready(uint32_t) { return F.res_ready; }
// The comma operator counts the call, then returns the result the test chose.
static int32_t f_mount(uint32_t, int16_t) { return F.mounts++, F.mount_result; }
static void f_unmount(uint32_t) { F.unmounts++; }
static int32_t f_load_pack(uint32_t, const char*) { return F.loads++, F.load_result; }
static uint8_t f_pack_state(uint32_t) { return F.pack_state; }

// Filled by position, so the order must match the struct. Comparing it with the engine table
// further down shows f_load serving both the whole and the streamed load, and f_nop serving both
// shutdown and unlock.
static const audio_director_api_t k_fake = {
    f_init,   f_nop,        f_update,        f_load,  f_load,   f_clip_state, f_play,     f_stop,
    f_is_playing, f_set_volume, f_set_pitch, f_volumes, f_paused, f_nop, f_status, f_request,
    f_ready,  f_mount,      f_unmount,    f_load_pack, f_pack_state,
};

static const uint32_t k_running = 0x00010101; // up, running, focused, not paused

struct start_t {
    std::string event, clip;
    float volume, pitch, pan, delay, time;
};
static std::vector<start_t> S;
static float s_clock;
// Names are copied into strings, so the records do not depend on the director's memory. The stamp
// is the clock at the end of the frame being updated, since step() advances it first.
static void on_start(const audio_debug_start_t* s, void*) {
    S.push_back({s->event_name, s->clip_name, s->volume, s->pitch, s->pan, s->delay, s_clock});
}

static std::vector<std::string> s_errors;
static void on_log(int32_t level, const char*, const char* text, void*) {
    if (level == OV_LOG_ERROR) s_errors.push_back(text);
}

class Director : public ::testing::Test {
protected:
    // The log sink is added here and not in reset(), because some tests call reset() again and
    // would otherwise register it twice.
    void SetUp() override {
        ov_log_add_sink(on_log, nullptr);
        reset();
    }
    // Can run in the middle of a test to get a fresh director. The fake state is cleared before
    // the init, so clip ids start from 1 again and old voices cannot count against a limit.
    void reset() {
        F.one_shots_end = false;
        F.status = k_running;
        F.res_ready = true;
        F.requests.clear();
        F.clip_hash.clear();
        F.cannot_open.clear();
        F.bad_decode.clear();
        F.voices.clear();
        F.mount_result = F.load_result = 0;
        F.pack_state = 3;
        F.mounts = F.unmounts = F.loads = 0;
        S.clear();
        s_errors.clear();
        s_clock = 0;
        audio_director_set_api(&k_fake);
        audio_set_debug_callback(on_start, nullptr);
        audio_set_master_volume(1);
        audio_set_music_volume(1);
        audio_set_sound_volume(1);
        audio_director_config_t cfg = {"music.ovpack"};
        audio_director_init(&cfg);
        frame = {};
        frame.dt = 0.01f;
        frame.listener_forward[2] = -1;
        frame.music_mode = 2;
        // This step costs 10 ms, so a test begins with the clock at 0.01 and not at 0.
        step(); // clips become ready
    }
    void TearDown() override {
        // Shutdown comes first, while the fake table is still set, so its engine calls land in the
        // fakes.
        audio_director_shutdown();
        audio_set_debug_callback(nullptr, nullptr);
        ov_log_remove_sink(on_log, nullptr);
        audio_director_set_api(nullptr);
    }
    // The queue points into ev, which lives until the update returns. With no events the count is
    // 0.
    void step(std::vector<heist_event_t> ev = {}) {
        s_clock += frame.dt;
        audio_event_queue_t q = {ev.data(), (int32_t)ev.size()};
        audio_director_update(&q, &frame);
    }
    // Rounds to whole frames: 0.79 s at 10 ms gives 79 steps. Truncating could lose a frame to
    // float error.
    void run(float seconds) {
        for (int i = 0, n = (int)lroundf(seconds / frame.dt); i < n; i++) step();
    }
    // Spares bus 0, where the music plays, so tests can free sound voices between steps without
    // cutting the track. The fakes do not end one-shots by themselves unless one_shots_end is set.
    static void end_all_voices(uint32_t keep_bus0 = 1) {
        for (auto& v : F.voices)
            if (!(keep_bus0 && v.bus == 0)) v.playing = false;
    }
    static int count(const char* event) {
        int n = 0;
        for (auto& s : S) n += s.event == event;
        return n;
    }
    static int playing_on_bus(uint32_t bus) {
        int n = 0;
        for (auto& v : F.voices) n += v.playing && v.bus == bus;
        return n;
    }
    audio_frame_t frame;
};

// Height is fixed at 0, and the position defaults to the origin, where the fixture's listener
// stands, so plain events are heard without distance loss.
static heist_event_t ev(uint8_t kind, uint8_t sub = 0, int16_t arg = 0, float value = 0, float x = 0, float z = 0) {
    heist_event_t e = {kind, sub, arg, {x, 0, z}, value};
    return e;
}

TEST(DirectorTables, EventsCoverTheClipsInOrder) {
    uint32_t next = 0;
    for (int32_t e = 0; e < AUDIO_EVENT_COUNT; e++) {
        // This row is out of clip order: its clips start at 52, below the 55 where the chain
        // resumes after AUDIO_WHOOSH_CAMERA. It is checked on its own after the loop.
        if (e == AUDIO_IMPACT_CARDBOARD) continue; // added after the ui rows
        EXPECT_EQ(k_sound_events[e].first_clip, e == AUDIO_BAG_ZIP ? 55u : next) << k_sound_events[e].name;
        next = k_sound_events[e].first_clip + k_sound_events[e].clip_count;
        if (e == AUDIO_WHOOSH_CAMERA) next = 55;
    }
    EXPECT_EQ(next, 60u);
    EXPECT_EQ(k_sound_events[AUDIO_IMPACT_CARDBOARD].first_clip, 52);
    for (int32_t c = 0; c < AUDIO_CLIP_COUNT; c++) {
        std::string name = k_sound_clips[c].asset_name;
        EXPECT_TRUE(name.rfind("audio/sfx/", 0) == 0 || name.rfind("restricted/audio/sfx/", 0) == 0) << name;
        EXPECT_EQ(std::string(k_sound_clips[c].source_file), "assets/" + name + ".mp3");
    }
    // Lookups with an unknown index answer without stopping, and 3 is the same state as a failed
    // clip. Playing an unknown event ends the process instead, as a later test checks.
    EXPECT_STREQ(audio_event_name(26), "");
    EXPECT_EQ(audio_event_clip_state(26, 0), 3);
}

TEST_F(Director, TwoImpactsInOneFrameAreSpacedAndTheVoiceLimitHolds) {
    step({ev(HEIST_EV_IMPACT, 2, 0, 5), ev(HEIST_EV_IMPACT, 2, 0, 5)});
    run(0.1f);
    ASSERT_EQ(count("impact_wood"), 2);
    // Starts fall on frames, so with 10 ms steps a 35 ms spacing shows up as at least 40 ms. The
    // small slack covers rounding in the summed clock.
    EXPECT_GE(S[1].time - S[0].time, 0.035f - 1e-4f);
    EXPECT_GT(S[0].volume, S[1].volume * 0.5f); // the second is softened, not silenced
    // Five wood impacts play; a sixth request is dropped.
    for (int i = 0; i < 3; i++) {
        // No voice is ended here, so the two earlier impacts plus these three stay playing and
        // fill the limit.
        step({ev(HEIST_EV_IMPACT, 2, 0, 5)});
        run(0.1f);
    }
    ASSERT_EQ(count("impact_wood"), 5);
    audio_stats_t before;
    audio_stats(&before);
    step({ev(HEIST_EV_IMPACT, 2, 0, 5)});
    run(0.1f);
    audio_stats_t after;
    audio_stats(&after);
    EXPECT_EQ(count("impact_wood"), 5);
    EXPECT_EQ(after.requests_dropped, before.requests_dropped + 1);
}

TEST_F(Director, DeliveredCardsClimbASemitoneEachUpToTwelve) {
    frame.dt = 0.05f;
    std::vector<float> pitches;
    for (int i = 0; i < 20; i++) {
        S.clear();
        step({ev(HEIST_EV_CARD_DELIVERED, 6)});
        for (auto& s : S)
            if (s.event == "card_pickup") pitches.push_back(s.pitch);
        // Without this the pickups would pile up as live voices and the voice limit could swallow
        // later ones.
        end_all_voices();
    }
    ASSERT_EQ(pitches.size(), 20u);
    for (int i = 0; i < 20; i++) {
        // Twelve semitones double the pitch: card 7 expects 2^(7/12), about 1.498, and card 12 and
        // later expect 2. The 1.6% tolerance is well below the 5.9% between semitones, so a wrong
        // step cannot pass.
        float want = exp2f((float)std::min(i, 12) / 12.0f);
        EXPECT_NEAR(pitches[i], want, want * 0.016f) << i;
    }
    // After a pause the climb starts over.
    run(0.7f);
    S.clear();
    step({ev(HEIST_EV_CARD_DELIVERED, 6)});
    ASSERT_GE(count("card_pickup"), 1);
    EXPECT_NEAR(S[0].pitch, 1.0f, 0.016f);
}

TEST_F(Director, GuardAlertWaitsForItsSpacingOrIsDropped) {
    step({ev(HEIST_EV_SPOTTED)});
    ASSERT_EQ(count("guard_alert"), 1);
    float first = S[0].time;
    end_all_voices();
    run(0.7f);
    step({ev(HEIST_EV_SPOTTED)}); // 0.7 s + one frame after the start
    end_all_voices();
    run(0.15f);
    ASSERT_EQ(count("guard_alert"), 2);
    // The request comes 0.71 s after the first start, and the spacing is 0.8 s, so it is held for
    // the missing 0.09 s, which the start also reports as its delay.
    EXPECT_NEAR(S[1].time - first, 0.8f, 0.011f);
    EXPECT_NEAR(S[1].delay, 0.09f, 0.011f);
    end_all_voices();
    run(0.3f);
    // Counted from the first start, the second alert began at 0.80 s and this request comes at
    // 1.17 s. It would have to wait 0.43 s, which is too long, so it is dropped and not queued.
    step({ev(HEIST_EV_SPOTTED)}); // would start about 0.5 s late
    run(1.0f);
    EXPECT_EQ(count("guard_alert"), 2);
}

TEST_F(Director, NothingStartsWhileTwentyEightVoicesPlay) {
    // Long frames put the rounds of the burst 0.25 s apart, so short spacings are over by the next
    // round. Different sounds are mixed because one sound alone would stop at its own voice limit.
    frame.dt = 0.25f;
    std::vector<heist_event_t> burst;
    for (uint8_t k : {HEIST_EV_PUNCH, HEIST_EV_THROW, HEIST_EV_PROP_KNOCKED, HEIST_EV_NPC_DOWN, HEIST_EV_ALARM,
                      HEIST_EV_HIDING_KNOCK, HEIST_EV_FOOTSTEP, HEIST_EV_CARD_BAGGED})
        burst.push_back(ev(k, 0, 0, 5));
    for (uint8_t m : {1, 2, 3, 6}) burst.push_back(ev(HEIST_EV_IMPACT, m, 0, 5));
    audio_stats_t st = {};
    for (int i = 0; i < 20 && st.live_voices < 28; i++) {
        step(burst);
        audio_stats(&st);
    }
    ASSERT_EQ(st.live_voices, 28u);
    size_t started = S.size();
    step({ev(HEIST_EV_SPOTTED), ev(HEIST_EV_RUN_STARTED)});
    run(1.0f);
    EXPECT_EQ(S.size(), started);
    F.voices[0].playing = false; // one ends
    step({ev(HEIST_EV_SPOTTED)});
    // Exactly one start shows that a freed voice is usable in the same update and that the
    // requests refused earlier were not kept for later.
    EXPECT_EQ(S.size(), started + 1);
}

TEST_F(Director, NoVariantTwiceInARow) {
    frame.dt = 0.2f;
    std::string last;
    for (int i = 0; i < 100; i++) {
        S.clear();
        step({ev(HEIST_EV_FOOTSTEP, 7)});
        end_all_voices();
        ASSERT_EQ(S.size(), 1u);
        EXPECT_NE(S[0].clip, last);
        last = S[0].clip;
    }
}

TEST_F(Director, DistanceAndDirection) {
    // Listener at the origin looking down -z; impact_wood at 9 m/s (gain 1): ref 2.5 m, max 28 m.
    struct {
        float x, z, factor;
        float pan_sign;
    } cases[] = {
        {0, -2, 1.0f, 0},                              // in front, inside the reference distance
        {0, -10, 0.25f, 0},                            // 2.5 / 10
        {0, 25, 2.5f / 25 * (1 - (25 - 22.4f) / 5.6f) * 0.8f, 0}, // far, behind
        {5, 0, 0.5f, 1},                                // to the right
        {-5, 0, 0.5f, -1},                              // to the left
    };
    for (auto& c : cases) {
        // A fresh director for each case keeps spacing and the softening of repeated impacts from
        // changing the measured volume.
        reset();
        step({ev(HEIST_EV_IMPACT, 2, 0, 9, c.x, c.z)});
        ASSERT_EQ(S.size(), 1u) << c.x << " " << c.z;
        float top = 0.8f * c.factor;
        EXPECT_LE(S[0].volume, top * 1.0001f);
        // Each start may be up to 12% quieter than its nominal level, so the volume is checked as
        // a range and not as one value.
        EXPECT_GE(S[0].volume, top * 0.88f * 0.9999f);
        EXPECT_NEAR(S[0].pan, c.pan_sign, 1e-4f);
    }
    reset();
    // At exactly the maximum distance the fade reaches 0, and no voice is started at all.
    step({ev(HEIST_EV_IMPACT, 2, 0, 9, 0, -28)});
    run(0.1f);
    EXPECT_TRUE(S.empty());
}

TEST_F(Director, ClipFailuresAreLoggedOncePerClip) {
    F.cannot_open = {ov_hash64(k_sound_clips[3].asset_name)};
    F.bad_decode = {ov_hash64(k_sound_clips[4].asset_name)};
    audio_director_config_t cfg = {""};
    // SetUp has already loaded the clips, so a second init is needed for the two failures to take
    // effect. Clips 3 and 4 are variants 0 and 1 of the punch whoosh; variant 2 still has to be
    // ready.
    audio_director_init(&cfg);
    run(0.1f);
    ASSERT_EQ(s_errors.size(), 2u);
    EXPECT_EQ(s_errors[0], "cannot open restricted/audio/sfx/punch_whoosh_v2_1");
    EXPECT_EQ(s_errors[1], "decode failed: restricted/audio/sfx/punch_whoosh_v2_2");
    EXPECT_EQ(audio_event_clip_state(AUDIO_PUNCH_WHOOSH, 0), 3);
    EXPECT_EQ(audio_event_clip_state(AUDIO_PUNCH_WHOOSH, 2), 2);
}

TEST_F(Director, BrokenSettingsAndFramesCountAsZero) {
    audio_set_music_volume(NAN);
    audio_enable_music();
    frame.dt = NAN;
    frame.heart_fraction = NAN;
    run(0.1f);
    EXPECT_EQ(F.mounts, 0); // music volume 0: not audible
    frame.dt = 0.01f;
    step({ev(HEIST_EV_SPOTTED)});
    end_all_voices();
    frame.dt = 1.0f; // a long stall counts as 0.25 s
    step({ev(HEIST_EV_SPOTTED)});
    // Taken at face value, the 1 s frame would be past the 0.8 s spacing and a second alert would
    // play.
    EXPECT_EQ(count("guard_alert"), 1); // 0.25 s later is well inside its 0.8 s spacing
}

TEST_F(Director, UnknownSoundEventStops) {
    EXPECT_DEATH(audio_play_event(nullptr, 26, 1, 1, nullptr, -1), "no sound event 26");
    EXPECT_DEATH(audio_play_event_at(-1, 1, 1, 0, 0, 0), "no sound event -1");
}

TEST_F(Director, SilentWhileTheAudioIsNotRunning) {
    // Differs from k_running in the second byte, the running flag. The alert requested now must be
    // lost and not saved up, so nothing may play once the flag returns.
    F.status = 0x00010001; // up, focused, not yet unlocked
    step({ev(HEIST_EV_SPOTTED)});
    F.status = k_running;
    run(0.5f);
    EXPECT_TRUE(S.empty());
}

// ---- music ----

TEST_F(Director, MusicWaitsUntilAllowedAndAudible) {
    audio_set_music_volume(0);
    audio_director_config_t cfg = {"music.ovpack"};
    audio_director_init(&cfg);
    run(0.1f);
    EXPECT_EQ(F.mounts, 0); // not allowed yet
    audio_enable_music();
    run(0.1f);
    EXPECT_EQ(F.mounts, 0); // allowed, but the music volume is 0
    audio_set_music_volume(1);
    F.pack_state = 2; // loading
    run(0.1f);
    EXPECT_EQ(F.mounts, 1);
    // Ten updates passed while the pack was loading, so counts of 1 show that it is mounted and
    // loaded once and then just polled.
    EXPECT_EQ(F.loads, 1);
    EXPECT_EQ(playing_on_bus(0), 0);
    F.pack_state = 4;
    step(); // tracks requested
    step(); // loaded and started
    ASSERT_EQ(playing_on_bus(0), 1);
    EXPECT_EQ(F.clip_hash[F.voices.back().clip - 1], ov_hash64("audio/music/music_jazzheads"));
}

TEST_F(Director, CrossfadeKeepsBothTracksRunning) {
    audio_enable_music();
    F.pack_state = 4;
    run(2.0f);
    ASSERT_EQ(playing_on_bus(0), 1);
    // Keeps the id and not a pointer, because starting the second track can move the voice list in
    // memory. The music is the newest voice, so its id is the list size.
    uint32_t between = (uint32_t)F.voices.size();
    EXPECT_NEAR(F.voices[between - 1].volume, 0.5f, 1e-4f);
    frame.music_mode = 1;
    run(0.75f);
    ASSERT_EQ(playing_on_bus(0), 2);
    // Halfway through a 1.5 s fade, the old track has gone from 0.5 to 0.25.
    EXPECT_NEAR(F.voices[between - 1].volume, 0.25f, 0.01f);
    run(0.8f);
    // The faded track is silent but keeps playing; the director does not stop it when its volume
    // reaches 0.
    EXPECT_EQ(playing_on_bus(0), 2);
    EXPECT_EQ(F.voices[between - 1].volume, 0.0f);
    for (auto& v : F.voices) {
        if (v.bus == 0 && v.volume > 0) {
            EXPECT_NEAR(v.volume, 0.55f, 1e-4f);
        }
    }
}

TEST_F(Director, FailedMusicPackIsLoggedAndRetriedWhenAudibleAgain) {
    audio_enable_music();
    F.pack_state = 5;
    run(0.1f);
    EXPECT_EQ(F.mounts, 1);
    ASSERT_EQ(s_errors.size(), 1u);
    EXPECT_EQ(s_errors[0], "music pack failed: music.ovpack");
    audio_set_music_volume(0);
    // The director has to see some frames with the volume at 0, because the retry is triggered by
    // the music becoming audible again. While it stays audible, a failed pack is not mounted
    // again.
    run(0.1f);
    audio_set_music_volume(0.5f);
    F.pack_state = 2;
    run(0.1f);
    EXPECT_EQ(F.mounts, 2);
    EXPECT_EQ(F.unmounts, 1);
    EXPECT_EQ(s_errors.size(), 1u);
}

TEST_F(Director, HeartbeatFollowsTheLowPeriod) {
    frame.gameplay_active = 1;
    frame.heart_low = 1;
    frame.heart_fraction = 0.5f;
    step();
    frame.heart_fraction = 0.25f;
    run(0.79f); // 0.8 s into the period
    // The heartbeat is recognised as the looping voice on bus 1. Ids start at 1, so 0 means none
    // was found.
    uint32_t hb = 0;
    for (uint32_t i = 0; i < F.voices.size(); i++)
        if (F.voices[i].loop && F.voices[i].bus == 1) hb = i + 1;
    ASSERT_NE(hb, 0u);
    EXPECT_NEAR(F.voices[hb - 1].pitch, 1.175f, 1e-4f);
    EXPECT_NEAR(F.voices[hb - 1].volume, 0.3625f, 1e-4f);
    // The heart runs out: the level drops to 0 and the voice stops in the same frame.
    step({ev(HEIST_EV_HEART_EMPTY)});
    EXPECT_FALSE(F.voices[hb - 1].playing);
}

TEST_F(Director, HeartOutAfterTheRunEndedFadesOut) {
    frame.gameplay_active = 1;
    frame.heart_low = 1;
    frame.heart_fraction = 0.3f;
    run(1.0f);
    frame.gameplay_active = 0;
    step({ev(HEIST_EV_HEART_EMPTY)});
    uint32_t hb = 0;
    for (uint32_t i = 0; i < F.voices.size(); i++)
        if (F.voices[i].loop && F.voices[i].bus == 1) hb = i + 1;
    ASSERT_NE(hb, 0u);
    // During play an empty heart stops the loop in the same frame. With the run already over it is
    // still sounding here and has to be gone within half a second.
    EXPECT_TRUE(F.voices[hb - 1].playing);
    run(0.5f);
    EXPECT_FALSE(F.voices[hb - 1].playing);
}

TEST_F(Director, WinDucksTheMusic) {
    audio_enable_music();
    F.pack_state = 4;
    // Frames of 5 ms resolve the quick drop and the release more finely than the usual 10 ms.
    frame.dt = 0.005f;
    run(2.0f);
    uint32_t music = (uint32_t)F.voices.size();
    ASSERT_NEAR(F.voices[music - 1].volume, 0.5f, 1e-4f);
    step({ev(HEIST_EV_RUN_ENDED)}); // ui_win, duck 0.6
    run(0.03f);
    // A duck of 0.6 leaves 0.4 of the track's own level of 0.5, so 0.2.
    EXPECT_NEAR(F.voices[music - 1].volume, 0.5f * 0.4f, 1e-3f);
    run(0.2f);
    EXPECT_NEAR(F.voices[music - 1].volume, 0.2f, 1e-3f); // held
    // The extra 0.015 s brings the time since the win to about 0.25 s, where the hold ends. The
    // remaining 0.4 s is pure release, which leaves a duck of 0.1 and a volume of 0.45.
    run(0.015f + 0.4f);
    // Released by 1.25 per second: 0.6 - 0.5 = 0.1 after 0.4 s.
    EXPECT_NEAR(F.voices[music - 1].volume, 0.5f * 0.9f, 0.01f);
}

TEST_F(Director, RefillTicksAtHome) {
    frame.gameplay_active = 1;
    frame.at_home = 1;
    frame.heart_fraction = 0.9f;
    F.one_shots_end = true;
    run(2.9f);
    std::vector<start_t> ticks;
    for (auto& s : S)
        if (s.event == "heart_refill") ticks.push_back(s);
    // The clock ends at 2.91 s. Ticks fall near 1.11, 1.72 and 2.33 s, and a fourth would come
    // near 2.94 s, just too late.
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_NEAR(ticks[0].time, 0.01f + 1.1f, 0.011f);
    for (size_t i = 1; i < ticks.size(); i++) {
        EXPECT_NEAR(ticks[i].time - ticks[i - 1].time, 0.61f, 0.011f); // 0.605 s in 10 ms frames
        EXPECT_NEAR(ticks[i].pitch, 1.225f, 1e-4f);
    }
    // Still short of 1, but close enough to count as full, so the ticking has to stop.
    frame.heart_fraction = 0.995f;
    size_t n = S.size();
    run(2.0f);
    EXPECT_EQ(S.size(), n);
}

// ---- with the real engine audio, the built clips and a device pulled by hand ----

namespace {

// Maps the hash of an asset name to its built file, from manifest lines of type, asset and file;
// the type is read but not used. A missing manifest adds no entries, which the size check in the
// test then reports.
std::map<uint64_t, std::string> built_assets() {
    std::map<uint64_t, std::string> out;
    std::string dir = std::string(getenv("OV_BINARY_DIR") ? getenv("OV_BINARY_DIR") : ".") + "/content/sound/";
    for (const char* m : {"sound.manifest", "music.manifest"}) {
        std::ifstream f(dir + m);
        std::string type, asset, file;
        while (f >> type) {
            if (type[0] == '#') {
                // Swallows the rest of a comment line, so its words are not read as an entry.
                std::getline(f, type);
                continue;
            }
            f >> asset >> file;
            out[ov_hash64(asset.c_str())] = dir + file;
        }
    }
    return out;
}

// Adds 1 so that the id is never 0.
uint32_t e_request(uint64_t h, uint8_t) { return (uint32_t)(h % 1000) + 1; }

// Playback goes to the real engine, while the pack calls report ready, mounted and loaded (state
// 4) at once, so the music can start without a pack file.
const audio_director_api_t k_engine_with_fake_packs = {
    ov_audio_init, ov_audio_shutdown, ov_audio_update, ov_audio_load_clip, ov_audio_load_clip_stream,
    ov_audio_clip_state, ov_audio_play, ov_audio_stop, ov_audio_is_playing, ov_audio_set_voice_volume,
    ov_audio_set_voice_pitch, ov_audio_set_volumes, ov_audio_set_paused, ov_audio_unlock, ov_audio_status,
    e_request, [](uint32_t) -> uint8_t { return 1; }, [](uint32_t, int16_t) -> int32_t { return 0; },
    [](uint32_t) {}, [](uint32_t, const char*) -> int32_t { return 0; }, [](uint32_t) -> uint8_t { return 4; },
};

// Needs at least one sample: an empty buffer gives 0/0, and the resulting NaN fails the
// comparisons below.
double rms(const std::vector<float>& s) {
    double sum = 0;
    for (float x : s) sum += (double)x * x;
    return std::sqrt(sum / (double)s.size());
}

}  // namespace

TEST(DirectorWithEngine, BuiltClipsAndMusicPlay) {
    using namespace audio_test;
    sounds().clear();
    for (auto& kv : built_assets()) {
        std::ifstream f(kv.second, std::ios::binary);
        sounds()[kv.first].bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    ASSERT_EQ(sounds().size(), (size_t)(AUDIO_CLIP_COUNT + AUDIO_MUSIC_TRACKS));
    // The offline device and the in-memory sounds are put in place before the director's init, so
    // the engine starts on them and not on real hardware or files.
    ov_audio_mixer_set_backend(offline_backend());
    ov_audio_set_sound_source(fake_source());
    audio_director_set_api(&k_engine_with_fake_packs);
    audio_director_config_t cfg = {"music.ovpack"};
    ASSERT_EQ(audio_director_init(&cfg), 1);
    // Has to come before the alert is sent, because requests made while the audio is not running
    // are dropped.
    audio_unlock();
    audio_frame_t frame = {};
    frame.dt = 0.02f;
    frame.listener_forward[2] = -1;
    frame.music_mode = 2;
    for (int i = 0; i < 3; i++) audio_director_update(nullptr, &frame); // clips decode and settle
    for (int32_t e = 0; e < AUDIO_EVENT_COUNT; e++) {
        for (int32_t v = 0; v < audio_event_clip_count(e); v++) EXPECT_EQ(audio_event_clip_state(e, v), 2) << e;
    }
    heist_event_t spotted = {HEIST_EV_SPOTTED, 0, 0, {0, 0, 0}, 0};
    audio_event_queue_t q = {&spotted, 1};
    audio_director_update(&q, &frame);
    EXPECT_GT(rms(pull(4800)), 0.01); // the alert sounds
    audio_enable_music();
    // Updates and pulls alternate so that the director's clock and the device move on together.
    // The 100 frames cover 2 s, enough for the alert to end and leave the music as the single live
    // voice.
    for (int i = 0; i < 100; i++) {
        audio_director_update(nullptr, &frame);
        pull(960);
    }
    audio_stats_t st;
    audio_stats(&st);
    EXPECT_EQ(st.live_voices, 1u); // the between-runs track, streamed
    EXPECT_GT(rms(pull(4800)), 0.01);
    audio_director_shutdown();
    audio_director_set_api(nullptr);
    ov_audio_set_sound_source(nullptr);
    ov_audio_mixer_set_backend(nullptr);
}
