/*
 * Checks sound content from both ends. The content tests start from a built manifest, decode the
 * files it lists through the engine and measure the samples against the game's own clip and track
 * tables. The tool tests call the parser, the renderer, the FLAC writer and the note table
 * directly on small recipes held in the code. The content tests need the sound build to have run
 * first, with OV_BINARY_DIR pointing at its output.
 */
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/audio/decode.h"
#include "engine/audio/mixer.h"
#include "game/audio/director.h"
#include "tools/sound/sound.h"

// Without OV_BINARY_DIR the path is taken from the working directory.
static std::string built(const std::string& rel) {
    const char* bin = getenv("OV_BINARY_DIR");
    return std::string(bin ? bin : ".") + "/content/sound/" + rel;
}

// A file that cannot be opened gives an empty vector, so the failure shows up in the caller's
// checks.
static std::vector<uint8_t> bytes_of(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// asset name -> file, from one manifest fragment.
static std::map<std::string, std::string> manifest(const std::string& name) {
    std::map<std::string, std::string> out;
    std::ifstream f(built(name));
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream w(line);
        std::string type, asset, file;
        // A blank line yields no first word and is skipped together with the comment lines.
        if (!(w >> type) || type[0] == '#') continue;
        w >> asset >> file;
        EXPECT_EQ(type, "blob");
        // A repeated asset name overwrites its earlier entry, so the map's size counts distinct
        // names.
        out[asset] = file;
    }
    return out;
}

// Samples are interleaved left, right: frame i sits at 2 * i and 2 * i + 1.
struct decoded_t {
    std::vector<float> stereo;
    int rate = 0;
};

// Read back through the engine's own decoder, as the game will.
static decoded_t decode(const std::string& file) {
    decoded_t d;
    std::vector<uint8_t> b = bytes_of(built(file));
    float* pcm = nullptr;
    uint32_t frames = 0;
    const char* reason = "";
    // EXPECT rather than ASSERT, because gtest's fatal checks need a function that returns void.
    EXPECT_TRUE(ov_audio_decode_all(b.data(), (uint32_t)b.size(), OV_AUDIO_CLIP_MAX_BYTES, &pcm, &frames, &reason))
        << file << ": " << reason;
    // The decoder counts frames, so the buffer holds twice as many floats. They are copied before
    // the buffer, which the caller owns, is freed.
    if (pcm) d.stereo.assign(pcm, pcm + 2 * (size_t)frames);
    free(pcm);
    // The decoder call hands back no sample rate, so it is read from the file's header. If the
    // file does not open it stays 0 and fails the rate check.
    SF_INFO info = {};
    SNDFILE* f = sf_open(built(file).c_str(), SFM_READ, &info);
    if (f) sf_close(f);
    d.rate = info.samplerate;
    return d;
}

TEST(SoundContent, EveryClipOfTheGameIsBuiltAndSoundsRight) {
    auto sfx = manifest("sound.manifest");
    // The count catches surplus manifest entries, which the lookups by name below would pass over.
    ASSERT_EQ(sfx.size(), (size_t)AUDIO_CLIP_COUNT);
    for (const sound_clip_def_t& c : k_sound_clips) {
        ASSERT_TRUE(sfx.count(c.asset_name)) << c.asset_name;
        decoded_t d = decode(sfx[c.asset_name]);
        EXPECT_EQ(d.rate, SOUND_RATE) << c.asset_name;
        float peak = 0;
        for (float v : d.stereo) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.5f) << c.asset_name; // normalised
        EXPECT_LT(peak, 0.95f) << c.asset_name; // with headroom: no clipping
        // This adds the left sample of the first frame and the right sample of the last, so a clip
        // has to start and end near silence.
        EXPECT_LT(std::fabs(d.stereo.front()) + std::fabs(d.stereo.back()), 0.01f) << c.asset_name; // no click
    }
}

TEST(SoundContent, MusicTracksLastAMinuteAndLoopWithoutAClick) {
    auto music = manifest("music.manifest");
    ASSERT_EQ(music.size(), (size_t)AUDIO_MUSIC_TRACKS);
    for (const sound_clip_def_t& t : k_music_tracks) {
        ASSERT_TRUE(music.count(t.asset_name)) << t.asset_name;
        decoded_t d = decode(music[t.asset_name]);
        EXPECT_EQ(d.rate, SOUND_RATE);
        size_t frames = d.stereo.size() / 2;
        EXPECT_GE(frames, 60u * SOUND_RATE) << t.asset_name;
        // The step from the last sample back to the first must be an ordinary one.
        std::vector<float> steps;
        // Only the left channel is measured: 2 * i and 2 * i - 2 are the same channel one frame
        // apart.
        for (size_t i = 1; i < frames; i++) steps.push_back(std::fabs(d.stereo[2 * i] - d.stereo[2 * i - 2]));
        std::sort(steps.begin(), steps.end());
        float seam = std::fabs(d.stereo[0] - d.stereo[2 * (frames - 1)]);
        // The limit is the 99th percentile of the sorted steps. With 1000 steps it is the one at
        // index 990, so a few sharp transients in the music cannot loosen it.
        EXPECT_LE(seam, steps[steps.size() * 99 / 100]) << t.asset_name;
    }
}

TEST(SoundTool, SameRecipeGivesTheSameBytes) {
    sound_sources_t src;
    std::string err;
    ASSERT_TRUE(sound_parse_text("sound s\n assets a/x b/y\n length 0.2\n vary 0.1\n"
                                 " layer wave=noise lp=900 count=4 spread=0.1 decay=0.05\nend\n",
                                 "t.txt", &src, &err))
        << err;
    // The second argument picks the variant; equal recipe and variant must give equal samples even
    // though the layer is noise.
    std::vector<float> a = sound_render_effect(src.effects[0], 0), b = sound_render_effect(src.effects[0], 0);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, sound_render_effect(src.effects[0], 1)); // variants differ
    std::string dir = getenv("OV_BINARY_DIR") ? getenv("OV_BINARY_DIR") : ".";
    ASSERT_TRUE(sound_write_flac(dir + "/same1.flac", a, &err)) << err;
    ASSERT_TRUE(sound_write_flac(dir + "/same2.flac", b, &err)) << err;
    // The encoded files are compared as well, so the writer may not add anything that differs from
    // run to run.
    std::ifstream f1(dir + "/same1.flac", std::ios::binary), f2(dir + "/same2.flac", std::ios::binary);
    std::string s1((std::istreambuf_iterator<char>(f1)), {}), s2((std::istreambuf_iterator<char>(f2)), {});
    EXPECT_EQ(s1, s2);
}

TEST(SoundTool, BadSourcesAreRefusedNamingAssetAndRule) {
    struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"sound s\n assets a/x\n layer wave=buzz\nend\n", "t.txt:3: a/x: wave must be"},
        {"sound s\n assets a/x\n layer f=-3\nend\n", "a/x: 'f' must lie in"},
        {"sound s\n assets a/x\n layer color=red\nend\n", "a/x: unknown layer key 'color'"},
        {"sound s\n assets a/x\n length 20\n layer f=100\nend\n", "a/x: length must lie"},
        {"sound s\n assets a/x\n peak 1.2\n layer f=100\nend\n", "no clipping"},
        {"sound s\n assets a/x\nend\n", "a/x: a sound needs at least one layer"},
        {"sound s\n assets a/x\n layer f=100\n", "missing 'end'"},
        {"music m/a\n pattern p 1\n  kick x x\n end\n song p\nend\n", "m/a: pattern p lane kick has 2 steps, not 16"},
        {"music m/a\n pattern p 1\n  bass H2\n", "m/a: 'H2' is not a step of bass"},
        {"music m/a\n song q\nend\n", "undefined pattern q"},
        {"music m/a\n pattern p 1\n  tuba C3\n", "unknown instrument 'tuba'"},
    };
    for (auto& c : cases) {
        sound_sources_t src;
        std::string err;
        // The wanted text may stand anywhere in the message, so a row can pin the position, the
        // asset or just the rule.
        EXPECT_FALSE(sound_parse_text(c.text, "t.txt", &src, &err)) << c.text;
        EXPECT_NE(err.find(c.want), std::string::npos) << err;
    }
}

TEST(SoundTool, NotesAndSharps) {
    EXPECT_NEAR(sound_note_hz("A4"), 440.0f, 1e-3f);
    EXPECT_NEAR(sound_note_hz("C#2"), sound_note_hz("Db2"), 1e-3f);
    EXPECT_NEAR(sound_note_hz("E2"), 82.41f, 0.01f);
    EXPECT_EQ(sound_note_hz("H2"), 0.0f);
    // The lane below is one note and fifteen rests, which makes the sixteen steps a one-bar
    // pattern asks for.
    sound_sources_t src;
    std::string err;
    // '#' inside a word is a sharp, at the start of one a comment.
    EXPECT_TRUE(sound_parse_text("music m/a # a comment\n pattern p 1\n  bass C#2 . . . . . . . . . . . . . . . # x\n"
                                 " end\n song p\nend\n",
                                 "t.txt", &src, &err))
        << err;
}
