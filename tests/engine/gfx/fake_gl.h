#pragma once
// A recording stand-in for the ov_gl_* backend: every call is logged with its
// arguments, programs get the reflection the test asks for, and nothing needs a GPU.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/gfx/gfx.h"

struct fake_call_t {
    std::string name;
    uint32_t a[6];
};

struct fake_sampler_t {
    uint32_t hash;
    uint8_t kind;
};

struct fake_program_t {
    uint8_t exists;
    uint32_t vs, fs;
    std::vector<fake_sampler_t> samplers;
    uint32_t blocks[8];
    std::vector<uint32_t> link_results;  // consumed one per poll; empty = linked
};

struct fake_gl_t {
    std::vector<fake_call_t> calls;
    ov_gfx_caps_t caps;
    fake_program_t next_program;  // reflection given to the next created program
    std::vector<fake_program_t> programs;
    uint32_t next_object;
    uint8_t lost;
    uint8_t lost_event;
    uint8_t fail_creates;
    uint32_t deleted_shaders;
    uint8_t record;  // 0 keeps the log empty (benchmarks)
};

extern fake_gl_t g_fake;

// Clears the log and the program table; caps become those of a desktop GPU.
void fake_reset(void);
size_t fake_count(const char* name);
const fake_call_t* fake_last(const char* name);
