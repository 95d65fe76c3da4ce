#pragma once
// Small signal pieces shared by the effect and music renderers.
#include <cstdint>
#include <string>

enum { DSP_LP = 0, DSP_HP = 1, DSP_BP = 2 };

struct dsp_biquad_t {
    double c[5] = {1, 0, 0, 0, 0};
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    void set(int kind, double freq, double q);
    float run(float x);
};

uint32_t dsp_rng_next(uint32_t* state);
float dsp_rng_unit(uint32_t* state); // [0, 1)
// A non-zero seed from a name, so every asset has its own noise.
uint32_t dsp_seed(const std::string& text, uint32_t salt);
// One sample of sine, square, saw, tri or noise at a phase in cycles.
float dsp_wave(const std::string& wave, double phase, uint32_t* rng);
