/*
 * Renders a music recipe into one seamless loop of float samples. sound_render_music walks the
 * song's patterns, lanes and steps, and turns each step that starts a note into a play_note call,
 * which synthesises the instrument and adds it to one shared buffer of doubles. That buffer is
 * longer than the loop, so notes can ring past the end before the excess is folded back over the
 * start. The note and chord readers also back sound_token_valid, so the check and the player agree
 * on what a token means.
 */
#include <cmath>
#include <cstring>

#include "tools/sound/dsp.h"
#include "tools/sound/sound.h"

static const double k_pi = 3.14159265358979323846;
static const double k_tail_s = 4.0; // longest ring-out folded back over the loop start

// Reads a letter A to G, an optional # or b, and one octave digit 0 to 8; anything else gives 0,
// which sound_token_valid takes as not a note.
float sound_note_hz(const std::string& note) {
    static const int k_semis[7] = {9, 11, 0, 2, 4, 5, 7}; // A..G from C
    if (note.size() < 2 || note[0] < 'A' || note[0] > 'G') return 0.0f;
    int semi = k_semis[note[0] - 'A'];
    size_t i = 1;
    if (note[i] == '#') semi++, i++;
    else if (note[i] == 'b') semi--, i++;
    // The length is compared first, so a note that stops after its sharp or flat, like "C#", is
    // refused before the missing digit is read.
    if (i + 1 != note.size() || note[i] < '0' || note[i] > '8') return 0.0f;
    // Note numbers put A4 at 69: 12 * (4 + 1) + 9. C#2 gives 12 * 3 + 1 = 37, about 69.3 Hz. Cb4
    // has semi -1 and gives 59, the same pitch as B3.
    int midi = 12 * (note[i] - '0' + 1) + semi;
    return (float)(440.0 * pow(2.0, (midi - 69) / 12.0));
}

// Chord symbol ("Em7", "Bb7", "Cmaj7@4") into frequencies; empty when it is not one.
static std::vector<float> chord_hz(const std::string& token) {
    std::vector<float> out;
    std::string sym = token;
    int octave = 3;
    size_t at = sym.find('@');
    if (at != std::string::npos) {
        // Exactly one digit may follow the @, so "C@12" is refused; without an @ the root sits in
        // octave 3.
        if (at + 2 != sym.size() || sym[at + 1] < '1' || sym[at + 1] > '6') return out;
        octave = sym[at + 1] - '0';
        sym.resize(at);
    }
    if (sym.empty() || sym[0] < 'A' || sym[0] > 'G') return out;
    size_t i = 1;
    if (i < sym.size() && (sym[i] == '#' || sym[i] == 'b')) i++;
    // "Bb7" becomes root Bb3, note 58 or about 233 Hz, and kind "7", whose steps of 0, 4, 7 and 10
    // semitones give Bb, D, F and Ab.
    float root = sound_note_hz(sym.substr(0, i) + (char)('0' + octave));
    std::string q = sym.substr(i);
    static const struct {
        const char* name;
        int iv[4];
    } k_kinds[] = {
        {"", {0, 4, 7, -1}},    {"m", {0, 3, 7, -1}},    {"7", {0, 4, 7, 10}},   {"m7", {0, 3, 7, 10}},
        {"maj7", {0, 4, 7, 11}}, {"6", {0, 4, 7, 9}},     {"m6", {0, 3, 7, 9}},   {"dim7", {0, 3, 6, 9}},
        {"m7b5", {0, 3, 6, 10}}, {"sus4", {0, 5, 7, -1}},
    };
    for (auto& k : k_kinds) {
        if (q != k.name) continue;
        for (int v : k.iv) {
            // -1 fills the fourth slot of the three-note chords and is skipped.
            if (v >= 0) out.push_back(root * (float)pow(2.0, v / 12.0));
        }
        return out;
    }
    return out;
}

// The order carries meaning: is_drum takes everything up to I_RIM as a drum, and instrument_of
// returns an index into its name list as the value, so the two lists must change together.
enum instrument_t {
    I_NONE = -1,
    I_KICK, I_SNARE, I_HAT, I_RIDE, I_BRUSH, I_RIM, // drums first
    I_BASS, I_UPRIGHT, I_GUITAR, I_ORGAN, I_PIANO, I_VIBES, I_BRASS,
};

static instrument_t instrument_of(const std::string& inst) {
    static const char* const k_names[] = {"kick", "snare",   "hat",    "ride",  "brush", "rim",  "bass",
                                          "upright", "guitar", "organ", "piano", "vibes", "brass"};
    for (int i = 0; i < (int)(sizeof(k_names) / sizeof(k_names[0])); i++) {
        if (inst == k_names[i]) return (instrument_t)i;
    }
    return I_NONE;
}

static bool is_drum(const std::string& inst) {
    instrument_t id = instrument_of(inst);
    // I_NONE is -1 and would pass the comparison alone, so unknown names are ruled out first.
    return id != I_NONE && id <= I_RIM;
}

bool sound_instrument_known(const std::string& inst) { return instrument_of(inst) != I_NONE; }

bool sound_token_valid(const std::string& inst, const std::string& token) {
    if (token == "." || token == "-") return true;
    if (is_drum(inst)) return token == "x" || token == "X" || token == "o";
    if (inst == "organ" || inst == "piano") return !chord_hz(token).empty();
    return sound_note_hz(token) > 0.0f;
}

// One note of an instrument added at sample `at` (may run past the loop; the caller folds it).
static void play_note(const std::string& inst, const std::string& token, double dur, float vel, uint32_t seed,
                      std::vector<double>* buf, size_t at) {
    uint32_t rng = seed;
    const instrument_t id = instrument_of(inst);
    const bool open_hat = token == "o";
    std::vector<float> freqs;
    if (!is_drum(inst)) {
        freqs = (id == I_ORGAN || id == I_PIANO) ? chord_hz(token) : std::vector<float>{sound_note_hz(token)};
    }
    // How long the note sounds, in seconds. Drums ring for a fixed time whatever their written
    // length; pitched instruments get their written length plus a tail.
    double ring = dur;
    if (id == I_KICK) ring = 0.5;
    else if (id == I_SNARE || id == I_RIM) ring = 0.35;
    else if (id == I_HAT) ring = open_hat ? 0.45 : 0.12;
    else if (id == I_RIDE) ring = 1.6;
    else if (id == I_BRUSH) ring = 0.4;
    else if (id == I_PIANO || id == I_VIBES) ring = dur + 1.8;
    else if (id == I_UPRIGHT) ring = dur + 0.25;
    else ring = dur + 0.12;
    size_t n = (size_t)(ring * SOUND_RATE);
    // The subtraction is unsigned, so at must not exceed the buffer size. The renderer's five
    // spare seconds keep note starts inside it for the swing range the parser allows.
    if (at + n > buf->size()) n = buf->size() - at;
    dsp_biquad_t f1, f2;
    if (id == I_SNARE) f1.set(DSP_BP, 2200, 0.8);
    if (id == I_HAT) f1.set(DSP_HP, 7500, 0.707);
    if (id == I_RIDE) f1.set(DSP_HP, 4500, 0.707);
    if (id == I_BRUSH) f1.set(DSP_BP, 3500, 0.6);
    if (id == I_RIM) f1.set(DSP_BP, 1700, 4.0);
    if (id == I_BASS) f1.set(DSP_LP, 900, 1.0);
    if (id == I_GUITAR) f1.set(DSP_LP, 2600, 1.2);
    if (id == I_BRASS) f1.set(DSP_LP, 1800, 0.9);
    if (id == I_ORGAN) f1.set(DSP_LP, 2400, 0.707);
    std::vector<double> phase(freqs.size() * 3, 0.0);
    float accent = token == "X" ? 1.3f : 1.0f;
    for (size_t i = 0; i < n; i++) {
        double t = (double)i / SOUND_RATE;
        double left = ring - t;
        double y = 0.0;
        if (id == I_KICK) {
            // The pitch falls from 155 Hz to 45 Hz; the phase is its integral.
            double ph = 2.0 * k_pi * (45.0 * t + 110.0 * 0.03 * (1.0 - exp(-t / 0.03)));
            y = sin(ph) * exp(-t / 0.16) + (t < 0.004 ? (dsp_rng_unit(&rng) - 0.5) * 0.6 : 0.0);
        } else if (id == I_SNARE) {
            double noise = f1.run(dsp_rng_unit(&rng) * 2.0f - 1.0f) * exp(-t / 0.07);
            y = noise * 1.6 + sin(2.0 * k_pi * 190.0 * t) * exp(-t / 0.05) * 0.6;
        } else if (id == I_RIM) {
            y = f1.run(dsp_rng_unit(&rng) * 2.0f - 1.0f) * exp(-t / 0.02) * 3.0;
        } else if (id == I_HAT) {
            y = f1.run(dsp_rng_unit(&rng) * 2.0f - 1.0f) * exp(-t / (open_hat ? 0.12 : 0.025)) * 0.9;
        } else if (id == I_RIDE) {
            double metal = sin(2 * k_pi * 3150 * t) + sin(2 * k_pi * 4720 * t) * 0.7 + sin(2 * k_pi * 6340 * t) * 0.5;
            // Mostly bell with a little wash, so a steady ride pattern does not turn into hiss.
            y = (f1.run(dsp_rng_unit(&rng) * 2.0f - 1.0f) * 0.35 * exp(-t / 0.12) + metal * 0.25 * exp(-t / 0.4)) *
                (1.0 - exp(-t / 0.001));
        } else if (id == I_BRUSH) {
            double env = (1.0 - exp(-t / 0.02)) * exp(-t / 0.09);
            y = f1.run(dsp_rng_unit(&rng) * 2.0f - 1.0f) * env * 1.6;
        } else {
            // An unreadable chord would leave freqs empty and this read out of bounds, so tokens
            // must have passed sound_token_valid first.
            double f = freqs[0];
            double env;
            if (id == I_BASS) {
                env = (1.0 - exp(-t / 0.004)) * exp(-t / 0.6);
                phase[0] += f / SOUND_RATE;
                double p = phase[0] - floor(phase[0]);
                y = f1.run((float)(2.0 * p - 1.0)) * env * 1.4;
            } else if (id == I_UPRIGHT) {
                env = (1.0 - exp(-t / 0.008)) * exp(-t / 0.45);
                y = (sin(2 * k_pi * f * t) + 0.35 * sin(4 * k_pi * f * t) + 0.1 * sin(6 * k_pi * f * t)) * env;
            } else if (id == I_GUITAR) {
                // Twangy single-coil lead with a slow vibrato: the spy sound.
                env = (1.0 - exp(-t / 0.003)) * exp(-t / 0.9);
                double v = 1.0 + 0.006 * sin(2 * k_pi * 5.5 * t) * (1.0 - exp(-t / 0.25));
                // The phase is summed sample by sample because the vibrato moves the frequency;
                // multiplying that frequency by t would make the pitch swing grow with time.
                phase[0] += f * v / SOUND_RATE;
                double p = phase[0] - floor(phase[0]);
                // Half square and half saw: p = 0.25 gives 0.5 - 0.25 = 0.25 and p = 0.75 gives
                // -0.5 + 0.25 = -0.25.
                double x = (p < 0.5 ? 1.0 : -1.0) * 0.5 + (2.0 * p - 1.0) * 0.5;
                y = f1.run((float)x) * env;
            } else if (id == I_BRASS) {
                env = (1.0 - exp(-t / 0.03)) * (0.75 + 0.25 * exp(-t / 0.2));
                phase[0] += f / SOUND_RATE;
                double p = phase[0] - floor(phase[0]);
                y = f1.run((float)(2.0 * p - 1.0)) * env * 0.9;
            } else if (id == I_VIBES) {
                // The last factor is a 5 Hz tremolo: 1.0 at t = 0, down to 0.7 at t = 0.1.
                env = (1.0 - exp(-t / 0.002)) * exp(-t / 0.9) * (1.0 - 0.3 * (0.5 - 0.5 * cos(2 * k_pi * 5.0 * t)));
                y = (sin(2 * k_pi * f * t) + 0.25 * sin(2 * k_pi * f * 4.0 * t) * exp(-t / 0.15)) * env;
            } else { // organ and piano: chords
                for (size_t k = 0; k < freqs.size(); k++) {
                    double fk = freqs[k];
                    if (id == I_ORGAN) {
                        y += (sin(2 * k_pi * fk * t) + 0.5 * sin(4 * k_pi * fk * t) + 0.25 * sin(6 * k_pi * fk * t)) *
                             0.35;
                    } else {
                        y += (sin(2 * k_pi * fk * t) + 0.4 * sin(4 * k_pi * fk * t) * exp(-t / 0.3) +
                              0.15 * sin(6 * k_pi * fk * t) * exp(-t / 0.15)) *
                             0.35;
                    }
                }
                env = id == I_ORGAN ? (1.0 - exp(-t / 0.01)) : (1.0 - exp(-t / 0.003)) * exp(-t / 0.7);
                // The filter keeps state between samples, so it runs once on the summed chord, not
                // once for each voice.
                if (id == I_ORGAN) y = f1.run((float)y);
                y *= env;
            }
            // Held notes stop with a short release at their written end.
            if (id != I_PIANO && id != I_VIBES && id != I_UPRIGHT) {
                // These rings last 0.12 s past the written end, four time constants, so the level
                // is down to about 2% there.
                double rel = t - dur;
                if (rel > 0.0) y *= exp(-rel / 0.03);
            }
        }
        // Linear fade over the last 10 ms of the ring, so the sound reaches zero without a click:
        // 5 ms before the end the factor is 0.5.
        if (left < 0.01) y *= left / 0.01;
        (*buf)[at + i] += y * vel * accent;
    }
}

std::vector<float> sound_render_music(const music_recipe_t& m) {
    // A bar is four beats, so steps / 4 is steps per beat: tempo 120 with 16 steps gives 0.5 / 4 =
    // 0.125 s.
    const double step_s = 60.0 / m.tempo / (m.steps / 4.0);
    int32_t total_steps = 0;
    for (const std::string& name : m.song) total_steps += m.patterns.at(name).bars * m.steps;
    // Rounded once from the total, so rounding errors of single steps do not add up over the song.
    const size_t loop_n = (size_t)llround(total_steps * step_s * SOUND_RATE);
    std::vector<double> buf(loop_n + (size_t)(k_tail_s * SOUND_RATE) + SOUND_RATE, 0.0);
    // One generator state runs through the whole track, so adding a note changes the velocity and
    // noise seed of those rendered after it. A seed of 0 becomes 1.
    uint32_t rng = m.seed ? m.seed : 1;
    int32_t song_step = 0;
    for (const std::string& name : m.song) {
        const music_pattern_t& p = m.patterns.at(name);
        int32_t n_steps = p.bars * m.steps;
        for (const auto& lane : p.lanes) {
            const std::string& inst = lane.first;
            auto lv = m.levels.find(inst);
            float level = lv == m.levels.end() ? 0.7f : lv->second;
            for (int32_t s = 0; s < n_steps; s++) {
                // Indexed without a check: each lane must hold n_steps tokens, which the parser
                // enforces when a pattern closes.
                const std::string& tok = lane.second[s];
                if (tok == "." || tok == "-") continue;
                // Counts the holds behind the note: "C2 - - ." lasts three steps. Counting stops
                // at the pattern's end, so a note cannot be held into the next pattern.
                int32_t hold = 1;
                while (s + hold < n_steps && lane.second[s + hold] == "-") hold++;
                int32_t abs_step = song_step + s;
                // Odd steps come late by the swing share: with 0.125 s steps and swing 0.5, step 1
                // starts at 0.1875 s instead of 0.125 s.
                double t = abs_step * step_s + ((abs_step & 1) ? m.swing * step_s : 0.0);
                float vel = level * (0.88f + 0.12f * dsp_rng_unit(&rng));
                play_note(inst, tok, hold * step_s, vel, dsp_rng_next(&rng), &buf, (size_t)llround(t * SOUND_RATE));
            }
        }
        song_step += n_steps;
    }
    // Fold everything that rings past the end back over the start: the track is one
    // period of a loop, so its last sample runs straight into its first.
    std::vector<float> out(loop_n);
    for (size_t i = 0; i < loop_n; i++) out[i] = (float)buf[i];
    // The modulus matters when the loop is shorter than the five spare seconds: a 2 s loop takes
    // them in three passes. loop_n must not be 0, which a song of at least one bar ensures.
    for (size_t i = loop_n; i < buf.size(); i++) out[(i - loop_n) % loop_n] += (float)buf[i];
    // Gentle bus compression keeps the drums from setting the whole track's level.
    for (float& v : out) v = tanhf(v * 0.8f);
    sound_normalise(&out, m.peak);
    return out;
}
