#pragma once
#include <cstdint>
#include <cstring>

// Readers of little-endian asset fields at any alignment (the target is little-endian).
static inline uint16_t ov_rd_u16(const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
static inline int16_t ov_rd_i16(const uint8_t* p) {
    int16_t v;
    memcpy(&v, p, 2);
    return v;
}
static inline uint32_t ov_rd_u32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
static inline uint64_t ov_rd_u64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}
static inline float ov_rd_f32(const uint8_t* p) {
    float v;
    memcpy(&v, p, 4);
    return v;
}
