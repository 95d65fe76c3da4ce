#pragma once
#include <cstdint>

// XXH32, seed 0: packs, uniform blocks, samplers, materials.
uint32_t ov_hash32(const char* text);
// XXH64, seed 0: assets inside packs, atlas regions, sounds, log texts.
uint64_t ov_hash64(const char* text);
