#pragma once
// The sound builder: turns text recipes under content/sound/ into the game's
// sound effects and music (48 kHz mono, peak-normalised), same sources giving the
// same samples. Effects are layers of oscillators and noise under envelopes,
// filters and pitch sweeps; music is a step sequencer over a few built-in
// instruments whose notes wrap around the loop point, so the track loops cleanly.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

constexpr int32_t SOUND_RATE = 48000;

// One layer of an effect. Frequencies in Hz, times in seconds.
struct sound_layer_t {
    std::string wave = "sine"; // sine, square, saw, tri, noise
    float f = 440.0f, to = 0.0f; // pitch sweep from f to `to` (0: no sweep), exponential
    float sweep = 0.0f;          // sweep time (0: the layer's length)
    float amp = 1.0f;
    float at = 0.0f;     // start
    float len = 0.0f;    // length (0: to the end of the clip)
    float attack = 0.002f, hold = 0.0f, decay = 0.3f; // decay: time to fall 60 dB
    float lp = 0.0f, lp_to = 0.0f, hp = 0.0f, bp = 0.0f, q = 0.707f; // 0: off
    float drive = 0.0f;  // soft saturation
    float trem = 0.0f, trem_depth = 1.0f; // amplitude wobble rate and depth
    float vib = 0.0f, vib_depth = 0.0f;   // pitch wobble rate and depth (fraction)
    int32_t count = 1;   // instances of the layer
    float every = 0.0f;  // instance spacing (repeat); with spread, random placement instead
    float spread = 0.0f;
    float jitter = 0.0f; // random pitch factor per instance, +-
};

struct sound_recipe_t {
    std::string event;               // the recipe's own name
    std::vector<std::string> assets; // one per variant
    float length = 0.5f;
    float vary = 0.0f; // variant k scales every frequency by 1 + vary * (k - (n - 1) / 2)
    float peak = 0.89f;
    std::vector<sound_layer_t> layers;
    int line = 0;
};

// A music track: patterns of steps per instrument, played in song order.
struct music_pattern_t {
    int32_t bars = 1;
    std::map<std::string, std::vector<std::string>> lanes; // instrument -> one token per step
};

struct music_recipe_t {
    std::string asset;
    float tempo = 120.0f;  // quarter notes per minute
    int32_t steps = 16;    // steps per 4/4 bar
    float swing = 0.0f;    // delay of every second step, fraction of a step
    float peak = 0.89f;
    uint32_t seed = 1;
    std::map<std::string, music_pattern_t> patterns;
    std::vector<std::string> song;
    std::map<std::string, float> levels; // instrument gain
    int line = 0;
};

struct sound_sources_t {
    std::vector<sound_recipe_t> effects;
    std::vector<music_recipe_t> music;
};

// Parses every *.txt under dir in name order. On a fault writes "file:line: asset: rule" to err.
bool sound_parse_dir(const std::string& dir, sound_sources_t* out, std::string* err);
bool sound_parse_text(const std::string& text, const std::string& file, sound_sources_t* out, std::string* err);

// Renders variant k of an effect, normalised to the recipe's peak.
std::vector<float> sound_render_effect(const sound_recipe_t& r, int32_t variant);
// Renders a music track: exactly the song's length, loop-continuous, normalised.
std::vector<float> sound_render_music(const music_recipe_t& m);
// Frequency of a note name such as "E2", "Bb3", "F#4"; 0 when it is not one.
float sound_note_hz(const std::string& note);
// Scales to the given peak (no-op on silence); returns the peak before.
float sound_normalise(std::vector<float>* s, float peak);

// Writes 16-bit FLAC, mono, 48 kHz. false with a reason on failure.
bool sound_write_flac(const std::string& path, const std::vector<float>& samples, std::string* err);
