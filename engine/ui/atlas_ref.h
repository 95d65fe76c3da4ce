#pragma once
#include <cstdint>

// Reference to an atlas region: resolved lazily, region -1 until then.
#ifndef OV_ATLAS_REF_DEFINED
#define OV_ATLAS_REF_DEFINED
struct ov_atlas_ref_t {
    uint64_t name_hash;
    uint32_t atlas;  // atlas resource request
    int32_t region;
};
#endif
