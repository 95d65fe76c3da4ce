#pragma once
// KTX2 containers holding Basis Universal payloads (ETC1S or UASTC): container parsing, zstd
// supercompression and the choice of the GPU format to transcode to. This build carries no
// ETC1S/UASTC block transcoder, so ov_ktx2_transcode always refuses; textures in our own packs
// are raw mip chains.
#include <cstdint>

#include "engine/gfx/gfx.h"

enum { OV_KTX2_ETC1S = 1, OV_KTX2_UASTC = 2 };

struct ov_ktx2_probe_t {
    uint32_t kind;  // OV_KTX2_ETC1S or OV_KTX2_UASTC
    uint32_t width;
    uint32_t height;
    uint32_t level_count;
    uint32_t alpha;
};

void ov_ktx2_init(void);
// 1 when the blob is a well-formed KTX2 container with a Basis payload; 0 otherwise, with the
// reason in ov_ktx2_error().
uint8_t ov_ktx2_probe(ov_ktx2_probe_t* out, const uint8_t* ktx2, uint32_t size);
// The stored bytes of level i, layer 0, face 0, with zstd supercompression undone; 1 on success.
uint8_t ov_ktx2_level_data(const uint8_t* ktx2, uint32_t size, uint32_t level, uint8_t* out, uint32_t out_size,
                           uint32_t* written);
// Transcodes every level into out (level 0 first). Target must be 1, 19 or 11..18. Returns 0,
// with the reason in ov_ktx2_error(), when the payload cannot be transcoded.
uint8_t ov_ktx2_transcode(const uint8_t* ktx2, uint32_t size, const ov_ktx2_probe_t* probe, uint32_t target,
                          uint8_t* out);
const char* ov_ktx2_error(void);

// GPU format for a Basis payload of this kind from the capabilities; header_format 19 or 20
// asks for the sRGB twin.
uint32_t ov_ktx2_choose_target(uint32_t kind, uint32_t alpha, uint32_t header_format, const ov_gfx_caps_t* caps);
