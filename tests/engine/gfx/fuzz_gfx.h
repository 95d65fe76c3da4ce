#pragma once
// Start-up shared by the fuzzers that reach the asset activators: the graphics layer over the
// recording backend (no call log), KTX2 and the animation pool, once per process.
#include <cstring>

#include "engine/core/log.h"
#include "engine/gfx/anim.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/ktx2.h"
#include "tests/engine/gfx/fake_gl.h"

inline void fuzz_gfx_init(void) {
    static bool done = false;
    if (done) return;
    done = true;
    ov_log_set_min_level(3);
    fake_reset();
    g_fake.record = 0;
    ov_gfx_desc_t d;
    memset(&d, 0, sizeof d);
    d.max_shaders = d.max_programs = d.max_pipelines = 16;
    d.max_buffers = d.max_vertex_arrays = 64;
    d.max_textures = 32;
    d.max_meshes = d.max_render_targets = 8;
    d.stream_bytes = 16384;
    for (uint32_t& c : d.frame_capacity) c = 16384;
    ov_gfx_init(&d);
    ov_ktx2_init();
    ov_anim_init(64);
}
