/*
 * Turns effect recipes into sample buffers and writes buffers out as 16-bit FLAC.
 * sound_render_effect works out when, how high and how loud each instance of a layer plays, and
 * render_layer adds that instance into one shared buffer, which is then faded, filtered and
 * normalised. The oscillator, filter and random helpers below do the per-sample work. Randomness
 * comes from seeds derived from the asset name and layer index, so the order of the random draws
 * is part of the resulting sound.
 */
#include <sndfile.h>

#include <cmath>
#include <cstring>

#include "tools/sound/dsp.h"
#include "tools/sound/sound.h"

static const double k_pi = 3.14159265358979323846;

// ---- building blocks ----

uint32_t dsp_rng_next(uint32_t* s) {
    // A xorshift step. Zero would map to zero forever, so the state must start non-zero; from a
    // non-zero state it never reaches zero.
    uint32_t x = *s;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *s = x;
    return x;
}

// Keeps the top 24 bits, which a float holds exactly, so the result lies in 0 to just below 1 and
// cannot round up to 1.
float dsp_rng_unit(uint32_t* s) { return (float)(dsp_rng_next(s) >> 8) * (1.0f / 16777216.0f); }

uint32_t dsp_seed(const std::string& text, uint32_t salt) {
    // FNV-1a over the text, with the salt folded into the start value; the multiplication binds
    // before the xor. A zero hash is replaced below because the generator would stick on it.
    uint32_t h = 2166136261u ^ salt * 0x9E3779B9u;
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    return h ? h : 0x6D2B79F5u;
}

void dsp_biquad_t::set(int kind, double freq, double q) {
    // Cookbook filters; the cutoff is kept below Nyquist so sweeps cannot blow up.
    if (freq > SOUND_RATE * 0.45) freq = SOUND_RATE * 0.45;
    if (freq < 5.0) freq = 5.0;
    double w = 2.0 * k_pi * freq / SOUND_RATE;
    double cw = cos(w), sw = sin(w), alpha = sw / (2.0 * q);
    double a0 = 1.0 + alpha;
    double b0, b1, b2;
    if (kind == DSP_LP) {
        b0 = (1.0 - cw) / 2.0, b1 = 1.0 - cw, b2 = (1.0 - cw) / 2.0;
    } else if (kind == DSP_HP) {
        b0 = (1.0 + cw) / 2.0, b1 = -(1.0 + cw), b2 = (1.0 + cw) / 2.0;
    } else {
        b0 = alpha, b1 = 0.0, b2 = -alpha;
    }
    // Dividing by a0 here leaves run with five products per sample. The history values are not
    // touched, so set may be called in the middle of a signal, as a low-pass sweep does.
    c[0] = b0 / a0, c[1] = b1 / a0, c[2] = b2 / a0;
    c[3] = -2.0 * cw / a0, c[4] = (1.0 - alpha) / a0;
}

float dsp_biquad_t::run(float x) {
    double y = c[0] * x + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2;
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return (float)y;
}

float dsp_wave(const std::string& wave, double phase, uint32_t* rng) {
    // Phase counts cycles, not radians, and only its fraction matters: 2.75 reads the wave at
    // 0.75. The generator advances only for noise, which is also what an unrecognised wave name
    // gives.
    double p = phase - floor(phase);
    if (wave == "sine") return (float)sin(2.0 * k_pi * p);
    if (wave == "square") return p < 0.5 ? 0.8f : -0.8f;
    if (wave == "saw") return (float)(2.0 * p - 1.0) * 0.8f;
    if (wave == "tri") return (float)(p < 0.5 ? 4.0 * p - 1.0 : 3.0 - 4.0 * p);
    return dsp_rng_unit(rng) * 2.0f - 1.0f; // noise
}

float sound_normalise(std::vector<float>* s, float peak) {
    float top = 0.0f;
    for (float v : *s) top = fmaxf(top, fabsf(v));
    if (top > 0.0f) {
        float k = peak / top;
        for (float& v : *s) v *= k;
    }
    return top;
}

// ---- effects ----

// One instance of a layer added into out, starting at sample `start`.
static void render_layer(const sound_layer_t& l, float pitch, float amp, double start_s, uint32_t seed,
                         std::vector<float>* out) {
    const size_t total = out->size();
    size_t start = (size_t)llround(start_s * SOUND_RATE);
    // Random placement can put an instance past the end of the clip; it is dropped.
    if (start >= total) return;
    double len_s = l.len > 0.0f ? l.len : (double)(total - start) / SOUND_RATE;
    size_t n = (size_t)llround(len_s * SOUND_RATE);
    // Only the sample count is cut. len_s keeps the full length, so the sweep and the closing fade
    // keep their timing; a layer cut off here relies on the fade over the whole clip.
    if (start + n > total) n = total - start;
    double sweep = l.sweep > 0.0f ? l.sweep : len_s;
    double f0 = l.f * pitch, f1 = (l.to > 0.0f ? l.to : l.f) * pitch;
    double lp0 = l.lp * pitch, lp1 = (l.lp_to > 0.0f ? l.lp_to : l.lp) * pitch;
    dsp_biquad_t lp, hp, bp;
    if (l.hp > 0.0f) hp.set(DSP_HP, l.hp * pitch, l.q);
    if (l.bp > 0.0f) bp.set(DSP_BP, l.bp * pitch, l.q);
    if (l.lp > 0.0f) lp.set(DSP_LP, lp0, l.q);
    uint32_t rng = seed;
    double phase = 0.0;
    const double release = 0.004; // a short fade at the layer's end keeps cut layers from clicking
    for (size_t i = 0; i < n; i++) {
        double t = (double)i / SOUND_RATE;
        double u = t < sweep ? t / sweep : 1.0;
        // Equal times give equal ratios: from 400 Hz to 100 Hz, the halfway point is 200 Hz.
        // Without a sweep the ratio is 1 and f stays at f0.
        double f = f0 * pow(f1 / f0, u);
        if (l.vib > 0.0f) f *= 1.0 + l.vib_depth * sin(2.0 * k_pi * l.vib * t);
        // Summing the phase step by step keeps the wave continuous while the frequency moves;
        // computing it as f * t would make it jump.
        phase += f / SOUND_RATE;
        float x = dsp_wave(l.wave, phase, &rng);
        if (l.lp > 0.0f) {
            // A moving cutoff is refreshed every 32 samples, about 0.7 ms, to avoid the
            // trigonometry on each sample.
            if (lp1 != lp0 && (i & 31) == 0) lp.set(DSP_LP, lp0 * pow(lp1 / lp0, u), l.q);
            x = lp.run(x);
        }
        if (l.hp > 0.0f) x = hp.run(x);
        if (l.bp > 0.0f) x = bp.run(x) * 2.0f;
        double env;
        // With a zero attack this test fails at once, so the division is never reached.
        if (t < l.attack) {
            env = t / l.attack;
        } else if (t < l.attack + l.hold) {
            env = 1.0;
        } else {
            // exp(-6.9) is about 0.001, which is -60 dB once l.decay seconds have passed.
            env = exp(-6.9 * (t - l.attack - l.hold) / l.decay);
        }
        double left = len_s - t;
        if (left < release) env *= left / release;
        // Starts at full gain and dips to 1 - trem_depth half a wobble later; a depth of 1 reaches
        // silence.
        if (l.trem > 0.0f) env *= 1.0 - l.trem_depth * (0.5 - 0.5 * cos(2.0 * k_pi * l.trem * t));
        float y = (float)(x * env);
        // Dividing by tanh of the drive keeps an input of 1 at 1, so drive changes the shape more
        // than the level.
        if (l.drive > 0.0f) y = tanhf(y * l.drive) / tanhf(l.drive);
        (*out)[start + i] += y * l.amp * amp;
    }
}

std::vector<float> sound_render_effect(const sound_recipe_t& r, int32_t variant) {
    std::vector<float> out((size_t)llround(r.length * SOUND_RATE), 0.0f);
    int32_t n = (int32_t)r.assets.size();
    // Variants spread evenly around the written pitch: three with vary 0.1 get 0.9, 1.0 and 1.1,
    // and a single one gets exactly 1.
    float pitch = 1.0f + r.vary * ((float)variant - (float)(n - 1) * 0.5f);
    for (size_t li = 0; li < r.layers.size(); li++) {
        const sound_layer_t& l = r.layers[li];
        // Each variant and layer has its own stream, so editing one layer's draws leaves the other
        // layers as they were.
        uint32_t rng = dsp_seed(r.assets[variant], (uint32_t)li + 1);
        for (int32_t k = 0; k < l.count; k++) {
            double at = l.at;
            if (l.spread > 0.0f) {
                at += dsp_rng_unit(&rng) * l.spread;
            } else {
                at += k * l.every;
            }
            float p = pitch * (1.0f + l.jitter * (2.0f * dsp_rng_unit(&rng) - 1.0f));
            float a = l.count > 1 && l.spread > 0.0f ? 0.5f + 0.5f * dsp_rng_unit(&rng) : 1.0f;
            // The instance gets its own seed, so the number of noise samples it uses does not
            // shift the placement of later instances.
            render_layer(l, p, a, at, dsp_rng_next(&rng), &out);
        }
    }
    // Gentle fades at both ends, then a DC blocker, so no clip starts or ends on a step.
    size_t fade = out.size() < 480 ? out.size() / 4 : 96;
    // 96 samples are 2 ms; clips under 480 samples fade over a quarter of their length instead.
    // The gain is 0 at the outermost sample on each side.
    for (size_t i = 0; i < fade; i++) {
        float g = (float)i / (float)fade;
        out[i] *= g;
        out[out.size() - 1 - i] *= g;
    }
    dsp_biquad_t dc;
    dc.set(DSP_HP, 20.0, 0.707);
    for (float& v : out) v = dc.run(v);
    // The filter's memory leaves a small offset after the first fade, so the tail is faded again.
    for (size_t i = 0; i < fade; i++) out[out.size() - 1 - i] *= (float)i / (float)fade;
    // Comes last because the fades and the filter both change the peak.
    sound_normalise(&out, r.peak);
    return out;
}

// ---- writing ----

bool sound_write_flac(const std::string& path, const std::vector<float>& samples, std::string* err) {
    SF_INFO info;
    memset(&info, 0, sizeof(info));
    info.samplerate = SOUND_RATE;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        *err = path + ": cannot write: " + sf_strerror(nullptr);
        return false;
    }
    // Samples are already within the peak; scaling to 16 bits must not wrap.
    int on = SF_TRUE;
    sf_command(f, SFC_SET_CLIPPING, &on, sizeof(on));
    sf_count_t n = sf_write_float(f, samples.data(), (sf_count_t)samples.size());
    // The count is in items, which equals frames because there is one channel.
    bool ok = n == (sf_count_t)samples.size();
    if (!ok) *err = path + ": short write";
    sf_close(f);
    return ok;
}
