/*
 * Hashes a C string's bytes without the terminator, checking the pointer first because strlen
 * would read through a null.
 */
#include "engine/core/hash.h"

#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "engine/core/trap.h"

uint32_t ov_hash32(const char* text) {
    OV_CHECK(text, "ov_hash32: null string");
    return XXH32(text, (uint32_t)strlen(text), 0);
}

uint64_t ov_hash64(const char* text) {
    OV_CHECK(text, "ov_hash64: null string");
    return XXH64(text, strlen(text), 0);
}
