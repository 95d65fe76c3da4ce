#pragma once
#include <cstdint>

// Standard reflected CRC-32 (zlib); 0 for a null pointer or zero length. Folds with
// carry-less multiplies where the CPU has them, else uses ov_crc32_tables.
uint32_t ov_crc32(const void* data, uint32_t length);
// The same through byte tables only.
uint32_t ov_crc32_tables(const void* data, uint32_t length);
// The CRC of A followed by B from the CRCs of A and of B and B's length, so a stream that
// arrives in pieces is checked a piece at a time.
uint32_t ov_crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b);
// IEEE half conversions; round to nearest even, NaN becomes the quiet 0x7E00.
uint32_t ov_float_to_half(float value);
float ov_half_to_float(uint16_t half);

enum { OV_UTF8_ACCEPT = 0, OV_UTF8_REJECT = 12 };
// One step of the table-driven decoder; 0 means *codepoint is complete, 12 rejects for good.
uint32_t ov_utf8_decode(uint32_t* state, uint32_t* codepoint, uint8_t byte);
