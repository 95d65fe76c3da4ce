// Texture, mesh and shader activation, KTX2 containers, materials and the blur, against the
// recording backend.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/hash.h"
#include "engine/core/log.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gfx_assets.h"
#include "engine/gfx/ktx2.h"
#include "engine/gfx/material.h"
#include "engine/gfx/postfx.h"
#include "engine/resource/resource.h"
#include "tests/engine/gfx/fake_gl.h"
#include "tests/engine/gfx/gfx_game_desc.h"
#include "tests/engine/gfx/ktx2_file.h"
#include "tools/pack/asset_writer.h"
#include "tools/pack/pack_writer.h"

namespace {

// Text of each error-level line logged while error_sink is registered. Lines at other levels are
// dropped, so a size of 1 means exactly one error, however much else was logged. Whoever checks
// the size must empty the list first, because it is shared by the tests in this file.
std::vector<std::string> g_errors;
void error_sink(int32_t level, const char*, const char* text, void*) {
    if (level == OV_LOG_ERROR) g_errors.push_back(text);
}

// Start-up limits for the recording backend. The memset comes first so that a field not named here
// is zero rather than stack garbage. The limits leave room for the tests below, and a test that
// keeps many more objects alive at once has to raise the matching one.
ov_gfx_desc_t small_desc() {
    ov_gfx_desc_t d;
    memset(&d, 0, sizeof(d));
    d.max_shaders = 16;
    d.max_programs = 16;
    d.max_pipelines = 16;
    d.max_buffers = 64;
    d.max_textures = 32;
    d.max_meshes = 8;
    d.max_vertex_arrays = 64;
    d.max_render_targets = 8;
    d.stream_bytes = 16384;
    d.frame_capacity[0] = 4096;
    d.frame_capacity[1] = 16384;
    d.frame_capacity[2] = 4096;
    d.frame_capacity[3] = 4096;
    return d;
}

// Fixture that gives each test a freshly reset fake backend, an initialised gfx layer and an empty
// error list. Tests then count recorded calls and error lines from zero.
class Assets : public ::testing::Test {
   protected:
    void SetUp() override {
        // The fake is reset before ov_gfx_init, so calls made by init land in the new recording.
        // The sink is added last, so nothing logged during start-up is counted as an error of the
        // test.
        fake_reset();
        ov_gfx_desc_t d = small_desc();
        ov_gfx_init(&d);
        g_errors.clear();
        ov_log_add_sink(error_sink, nullptr);
    }
    void TearDown() override {
        // The sink goes first, so messages logged by the shutdown are not collected.
        ov_log_remove_sink(error_sink, nullptr);
        ov_gfx_shutdown();
    }
    // Activation result with exactly one ERROR line on refusal and none on success.
    uint32_t expect_outcome(uint32_t handle, bool ok, const std::string& what) {
        // A zero handle means refusal, so the handle and the number of collected errors must tell
        // the same story. Clearing the list at the end lets the next call in a table of cases
        // start from zero. The handle is passed back so that the caller can inspect or release it.
        EXPECT_EQ(handle != 0, ok) << what;
        EXPECT_EQ(g_errors.size(), ok ? 0u : 1u) << what << (g_errors.empty() ? "" : ": " + g_errors[0]);
        g_errors.clear();
        return handle;
    }
};

// ---------------------------------------------------------------- textures

std::vector<uint8_t> ttex(uint16_t format, uint32_t w, uint32_t h, uint16_t levels, bool gen_mips = false) {
    // The order of the values matters: format, size, level count and the GPU mip flag, then the
    // two filters, the two wraps and a last zero. In the built bytes these land in a 28-byte
    // header: version at 4, format at 6, width at 8, height at 12, levels at 16, payload kind at
    // 18, flags at 19, filters at 20 and 21, wraps at 22 and 23, payload size at 24. The tests
    // below patch those offsets directly.
    ov_ttex_desc_t d = {format, w, h, levels, (uint8_t)gen_mips, 2, 1, 0, 0};
    // The payload is sized from the same format, size and level count as the header, so the result
    // is consistent and a later edit breaks just what it touches. The pixel value itself is not
    // checked.
    std::vector<uint8_t> chain(ov_ttex_chain_bytes(format, w, h, levels), 0x7F);
    std::vector<uint8_t> out;
    std::string err;
    // EXPECT is used because googletest's ASSERT macros return from the function and so cannot be
    // used in one that returns a value. After a failure the caller still gets whatever is in the
    // vector.
    EXPECT_TRUE(ov_ttex_build(d, chain.data(), chain.size(), &out, &err)) << err;
    return out;
}


TEST_F(Assets, TextureChecks) {
    // The levels hold 16384 + 4096 + 1024 + 256 + 64 + 16 + 4 + 2 + 1 = 21847 pixels, as each side
    // halves and stops at 1. At 4 bytes per pixel that is 87388.
    EXPECT_EQ(ov_ttex_chain_bytes(1, 256, 64, 9), 87388u);
    std::vector<uint8_t> good = ttex(1, 256, 64, 9);
    EXPECT_EQ(good.size(), 28u + 87388u);
    struct tcase_t {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;
        bool ok;
    };
    // Each edit changes a private copy of the valid texture. Nine levels is the full chain for a
    // width of 256, which is why 8 is refused. The value 0xFD has every bit set except bit 1, the
    // GPU mip flag, so it shows that the other bits have no effect, while 2 sets that flag on a
    // texture that already brings its own levels.
    const tcase_t cases[] = {
        {"256x64 RGBA8 with 9 levels", [](std::vector<uint8_t>&) {}, true},
        {"one byte more than the payload", [](std::vector<uint8_t>& b) { b.push_back(0); }, false},
        {"one byte less", [](std::vector<uint8_t>& b) { b.pop_back(); }, false},
        {"payload size disagrees with the chain",
         [](std::vector<uint8_t>& b) {
             // The stored size is lowered to 87387 together with the data, so header and file
             // agree with each other. What is left to object to is the chain, which needs 87388.
             b.pop_back();
             poke32(b, 24, (uint32_t)b.size() - 28);
         },
         false},
        {"format 5 not allowed", [](std::vector<uint8_t>& b) { poke16(b, 6, 5); }, false},
        {"format 13 not allowed raw", [](std::vector<uint8_t>& b) { poke16(b, 6, 13); }, false},
        {"minification filter 6", [](std::vector<uint8_t>& b) { b[20] = 6; }, false},
        {"magnification filter 2", [](std::vector<uint8_t>& b) { b[21] = 2; }, false},
        {"wrap 3", [](std::vector<uint8_t>& b) { b[23] = 3; }, false},
        {"payload kind 2", [](std::vector<uint8_t>& b) { b[18] = 2; }, false},
        {"width 0", [](std::vector<uint8_t>& b) { poke32(b, 8, 0); }, false},
        {"width 65536", [](std::vector<uint8_t>& b) { poke32(b, 8, 65536); }, false},
        {"8 levels", [](std::vector<uint8_t>& b) { poke16(b, 16, 8); }, false},
        {"GPU mips on a full chain", [](std::vector<uint8_t>& b) { b[19] = 2; }, false},
        {"other flag bits ignored", [](std::vector<uint8_t>& b) { b[19] = 0xFD; }, true},
        {"wrong version", [](std::vector<uint8_t>& b) { poke16(b, 4, 2); }, false},
        {"wrong magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, false},
        {"truncated header", [](std::vector<uint8_t>& b) { b.resize(20); }, false},
    };
    for (const tcase_t& c : cases) {
        std::vector<uint8_t> b = good;
        c.edit(b);
        // Calls from earlier cases are dropped, so the count below belongs to this case. A refused
        // texture must not have reached the backend at all.
        g_fake.calls.clear();
        uint32_t h = expect_outcome(activate_texture(b.data(), (uint32_t)b.size()), c.ok, c.what);
        EXPECT_EQ(fake_count("create_texture"), c.ok ? 1u : 0u) << c.what;
        if (h) {
            EXPECT_EQ(ov_gfx_texture_format(h), 1u);
            EXPECT_EQ(ov_gfx_texture_mip_count(h), 9u);
            // Releasing the texture inside the loop also checks that the handle goes stale at
            // once.
            ov_gfx_deactivate_texture(h);
            EXPECT_FALSE(ov_gfx_texture_valid(h));
        }
    }

    // A 4 x 4 image has 3 levels: 2 is refused, 3 and 1 are fine.
    std::vector<uint8_t> four = ttex(4, 4, 4, 3);
    expect_outcome(activate_texture(four.data(), (uint32_t)four.size()), true, "4x4 R8 with 3 levels");
    poke16(four, 16, 2);
    expect_outcome(activate_texture(four.data(), (uint32_t)four.size()), false, "4x4 with 2 levels");

    // GPU mips on a one-level texture.
    std::vector<uint8_t> gen = ttex(1, 64, 32, 1, true);
    uint32_t g = expect_outcome(activate_texture(gen.data(), (uint32_t)gen.size()), true, "GPU mips");
    // The payload holds one level, but the texture reports the whole chain to be generated: 64,
    // 32, 16, 8, 4, 2, 1 makes 7.
    EXPECT_EQ(ov_gfx_texture_mip_count(g), 7u);
    std::vector<uint8_t> gen20 = ttex(20, 8, 8, 1);
    // The flag is poked into the finished bytes, so the refusal comes from activation and not from
    // the builder.
    gen20[19] = 2;
    expect_outcome(activate_texture(gen20.data(), (uint32_t)gen20.size()), false, "GPU mips on sRGB8");
}

TEST_F(Assets, TextureAboveTheGpuLimit) {
    // The width is one pixel over the limit of 16384 but still fits the format's range, so the
    // asset itself is well formed. The full text is compared because it must name both the size
    // and the limit.
    std::vector<uint8_t> b = ttex(4, 16385, 1, 1);
    g_fake.calls.clear();
    EXPECT_EQ(activate_texture(b.data(), (uint32_t)b.size()), 0u);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], "activate_texture: 16385x1 exceeds GPU max_texture_size 16384");
    EXPECT_EQ(fake_count("create_texture"), 0u);
}

TEST_F(Assets, TextureSizesSumIn64Bits) {
    // 65535 x 65535 RGBA8 needs more than 4 GiB; a header claiming a small payload must not wrap.
    std::vector<uint8_t> b(28 + 16, 0);
    // The header is written by hand because ttex() allocates a payload of the real chain size,
    // here about 16 GiB. The stored size of 16 matches the 16 bytes that follow, so only a correct
    // product can expose the mismatch.
    memcpy(b.data(), "TTEX", 4);
    poke16(b, 4, 3);
    poke16(b, 6, 1);
    poke32(b, 8, 65535);
    poke32(b, 12, 65535);
    poke16(b, 16, 1);
    poke32(b, 24, 16);
    expect_outcome(activate_texture(b.data(), (uint32_t)b.size()), false, "huge chain, small payload");
}

TEST_F(Assets, NothingWhileTheContextIsLost) {
    std::vector<uint8_t> b = ttex(1, 4, 4, 1);
    // A lost context is not an error of the asset: activation returns 0 without logging. That is
    // why expect_outcome, which wants one line for each refusal, is not used here.
    g_ov_gfx_context_lost = 1;
    EXPECT_EQ(activate_texture(b.data(), (uint32_t)b.size()), 0u);
    std::vector<uint8_t> s;
    ov_shdc_build(0, "void main(){}", &s, nullptr);
    EXPECT_EQ(ov_gfx_activate_shader(s.data(), (uint32_t)s.size()), 0u);
    // The flag is a global, so it is lowered again before the fixture shuts the gfx layer down.
    g_ov_gfx_context_lost = 0;
    EXPECT_TRUE(g_errors.empty());
}

// ---------------------------------------------------------------- KTX2

TEST_F(Assets, Ktx2Probe) {
    ov_ktx2_init();
    // Walks the eight combinations of encoding, alpha and supercompression. The layout is rebuilt
    // in each round, so nothing carries over. A 16 x 8 image has 5 levels, since the longer side
    // runs 16, 8, 4, 2, 1.
    for (bool uastc : {true, false})
        for (bool alpha : {false, true})
            for (bool zstd : {false, true}) {
                ktx2_layout_t s;
                s.uastc = uastc;
                s.alpha = alpha;
                s.zstd = zstd;
                s.width = 16;
                s.height = 8;
                s.levels = 5;
                std::vector<uint8_t> f = ktx2_file(s);
                ov_ktx2_probe_t p;
                ASSERT_EQ(ov_ktx2_probe(&p, f.data(), (uint32_t)f.size()), 1u) << ov_ktx2_error();
                // The kind and alpha must be reported the same with and without Zstandard, which
                // wraps the level data but does not change what is encoded.
                EXPECT_EQ(p.kind, uastc ? (uint32_t)OV_KTX2_UASTC : (uint32_t)OV_KTX2_ETC1S);
                EXPECT_EQ(p.width, 16u);
                EXPECT_EQ(p.height, 8u);
                EXPECT_EQ(p.level_count, 5u);
                EXPECT_EQ(p.alpha, alpha ? 1u : 0u);
            }
}

TEST_F(Assets, Ktx2ZstdLevels) {
    ktx2_layout_t s;
    std::vector<uint8_t> f = ktx2_file(s);
    for (uint32_t i = 0; i < s.levels; i++) {
        // Each side halves per level but never drops below 1. Sizes are then rounded up to whole 4
        // x 4 blocks of 16 bytes, so a level 2 pixels wide still takes (2 + 3) / 4 = 1 block.
        uint32_t w = std::max(1u, s.width >> i), h = std::max(1u, s.height >> i);
        std::vector<uint8_t> want(((w + 3) / 4) * ((h + 3) / 4) * 16);
        // Must match the bytes that ktx2_file writes. The level number is part of the pattern, so
        // reading the wrong level gives different data even where two small levels have the same
        // size.
        for (size_t k = 0; k < want.size(); k++) want[k] = (uint8_t)(k * 7 + i);
        std::vector<uint8_t> got(want.size());
        uint32_t n = 0;
        // The output buffer is exactly as large as the level, so there is no slack to hide an
        // overrun, and n must report the same size.
        ASSERT_EQ(ov_ktx2_level_data(f.data(), (uint32_t)f.size(), i, got.data(), (uint32_t)got.size(), &n), 1u);
        EXPECT_EQ(n, want.size());
        EXPECT_EQ(got, want) << "level " << i;
    }
}

TEST_F(Assets, Ktx2RefusesMalformedContainers) {
    ktx2_layout_t s;
    const std::vector<uint8_t> good = ktx2_file(s);
    struct kcase_t {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;
    };
    // The offsets follow the KTX2 layout: vkFormat at 12, depth at 28, level count at 40,
    // supercompression at 44, descriptor offset at 48, and a level index from 80 with 24 bytes per
    // level. Each entry holds offset, stored length and uncompressed length, so 80 + 16 is the
    // uncompressed length of level 0. With 4 levels the descriptor starts at 80 + 4 * 24 = 176,
    // and its colour model lies 4 + 8 bytes further on, at 188.
    const kcase_t cases[] = {
        {"truncated header", [](std::vector<uint8_t>& f) { f.resize(60); }},
        {"bad identifier", [](std::vector<uint8_t>& f) { f[1] = 'Q'; }},
        {"a vkFormat", [](std::vector<uint8_t>& f) { poke32(f, 12, 37); }},
        {"depth", [](std::vector<uint8_t>& f) { poke32(f, 28, 2); }},
        {"too many levels", [](std::vector<uint8_t>& f) { poke32(f, 40, 9); }},
        {"level beyond the file", [](std::vector<uint8_t>& f) { poke32(f, 80, 0xFFFFFF00u); }},
        {"level cut short", [](std::vector<uint8_t>& f) { f.pop_back(); }},
        {"unknown colour model", [](std::vector<uint8_t>& f) { f[80 + 4 * 24 + 4 + 8] = 1; }},
        {"zlib supercompression", [](std::vector<uint8_t>& f) { poke32(f, 44, 3); }},
        {"wrong uncompressed size", [](std::vector<uint8_t>& f) { poke32(f, 80 + 16, 17); }},
        {"descriptor outside the file", [](std::vector<uint8_t>& f) { poke32(f, 48, 0x7FFFFFFF); }},
    };
    for (const kcase_t& c : cases) {
        std::vector<uint8_t> f = good;
        c.edit(f);
        ov_ktx2_probe_t p;
        // The probe reports failure by returning 0, so no texture is activated here and the
        // collected errors are not examined.
        EXPECT_EQ(ov_ktx2_probe(&p, f.data(), (uint32_t)f.size()), 0u) << c.what;
    }
}

TEST_F(Assets, Ktx2TargetChoice) {
    struct ccase_t {
        const char* what;
        uint32_t kind, alpha, header_format;
        uint8_t astc, bc7, etc2;
        uint32_t target;
    };
    // After the name come kind, alpha, header format, then the flags in the order astc, bc7, etc2,
    // then the expected format. UASTC prefers astc, then bc7, then etc2. ETC1S prefers etc2, then
    // bc7, then astc: the row with etc2 off and both others on expects 13, not 14. With no flag
    // set, the header format comes back unchanged. Header formats 19 and 20 select the sRGB
    // variants, 15 to 18.
    const ccase_t cases[] = {
        {"UASTC, bc7 and etc2 but no astc", OV_KTX2_UASTC, 0, 1, 0, 1, 1, 13},
        {"UASTC with astc", OV_KTX2_UASTC, 1, 1, 1, 1, 1, 14},
        {"UASTC, etc2 only, alpha", OV_KTX2_UASTC, 1, 1, 0, 0, 1, 12},
        {"UASTC, nothing", OV_KTX2_UASTC, 0, 1, 0, 0, 0, 1},
        {"UASTC declared sRGB, nothing", OV_KTX2_UASTC, 0, 19, 0, 0, 0, 19},
        {"UASTC sRGB with astc", OV_KTX2_UASTC, 0, 20, 1, 0, 0, 18},
        {"ETC1S becomes ETC2", OV_KTX2_ETC1S, 0, 1, 1, 1, 1, 11},
        {"ETC1S with alpha", OV_KTX2_ETC1S, 1, 1, 1, 1, 1, 12},
        {"ETC1S sRGB opaque", OV_KTX2_ETC1S, 0, 19, 0, 0, 1, 15},
        {"ETC1S sRGB alpha", OV_KTX2_ETC1S, 1, 20, 0, 0, 1, 16},
        {"ETC1S, bc7 only", OV_KTX2_ETC1S, 0, 1, 1, 1, 0, 13},
        {"ETC1S sRGB, bc7 only", OV_KTX2_ETC1S, 0, 19, 0, 1, 0, 17},
        {"ETC1S, astc only", OV_KTX2_ETC1S, 0, 1, 1, 0, 0, 14},
        {"ETC1S, nothing", OV_KTX2_ETC1S, 1, 1, 0, 0, 0, 1},
    };
    for (const ccase_t& c : cases) {
        ov_gfx_caps_t caps;
        // Every other capability is zero, so the result can depend only on the three flags set
        // from the row.
        memset(&caps, 0, sizeof(caps));
        caps.astc = c.astc;
        caps.bc7 = c.bc7;
        caps.etc2 = c.etc2;
        EXPECT_EQ(ov_ktx2_choose_target(c.kind, c.alpha, c.header_format, &caps), c.target) << c.what;
    }
}

TEST_F(Assets, Ktx2TexturesAreRefusedWithOneLine) {
    for (bool uastc : {true, false}) {
        ktx2_layout_t s;
        s.uastc = uastc;
        std::vector<uint8_t> f = ktx2_file(s);
        // The description has to agree with the default layout of ktx2_file, 8 x 8 with 4 levels.
        // That way the first refusal is not caused by a mismatch, and the later width of 16
        // introduces one.
        ov_ttex_desc_t d = {1, 8, 8, 4, 0, 2, 1, 0, 0};
        std::vector<uint8_t> asset;
        ASSERT_TRUE(ov_ttex_build_ktx2(d, f.data(), f.size(), &asset, nullptr));
        g_fake.calls.clear();
        expect_outcome(activate_texture(asset.data(), (uint32_t)asset.size()), false, "no transcoder");
        EXPECT_EQ(fake_count("create_texture"), 0u);
        // A header that disagrees with the payload is refused the same way.
        poke32(asset, 8, 16);
        expect_outcome(activate_texture(asset.data(), (uint32_t)asset.size()), false, "size mismatch");
    }
}

// ---------------------------------------------------------------- meshes

ov_mesh_build_desc_t tri_mesh(uint32_t vertices, bool indexed) {
    // Builds a mesh whose vertices take 16 bytes: three floats for location 0, then four
    // normalized bytes for location 2. A stream is written as element format, component count,
    // normalized flag, location, which is also its order in the built file.
    ov_mesh_build_desc_t d{};
    d.streams = {{5, 3, 0, 0}, {0, 4, 1, 2}};
    d.vertex_count = vertices;
    d.vertices.resize((size_t)vertices * 16);
    for (uint32_t v = 0; v < vertices; v++) {
        // The y value cycles through 0, 1, 2, so neighbouring vertices do not lie on one line. The
        // byte stream is v + k, cut to 8 bits.
        float p[3] = {(float)v, (float)(v % 3), 0.5f};
        memcpy(d.vertices.data() + v * 16, p, 12);
        for (int k = 0; k < 4; k++) d.vertices[v * 16 + 12 + k] = (uint8_t)(v + k);
    }
    if (indexed) {
        d.index_type = 2;
        // Triangles overlap like a strip but are stored as a list, so n vertices give (n - 2) * 3
        // indices: 6 give 12, 40 give 114. Writing the condition as t + 2 < vertices avoids the
        // unsigned wrap that vertices - 2 would have below 2.
        for (uint32_t t = 0; t + 2 < vertices; t++) d.indices.insert(d.indices.end(), {t, t + 1, t + 2});
    }
    // Done after the positions are filled in, since the bounds are taken from them.
    ov_mesh_compute_bounds(&d);
    return d;
}

// Serialises a description that is expected to be valid. Tests for refused meshes start from these
// bytes and patch them, so the builder's own checks do not get in the way.
std::vector<uint8_t> mesh_bytes(const ov_mesh_build_desc_t& d) {
    std::vector<uint8_t> out;
    std::string err;
    EXPECT_TRUE(ov_mesh_build(d, &out, &err)) << err;
    return out;
}

TEST_F(Assets, MeshLayouts) {
    struct mcase_t {
        const char* what;
        uint32_t vertices;
        bool indexed;
        uint8_t index_type, per_stream, compress;
    };
    // The last three columns are index type (0 none, 1 16-bit, 2 32-bit), per-stream layout and
    // index compression. They overwrite what tri_mesh chose, and the index list itself stays the
    // same.
    const mcase_t cases[] = {
        {"interleaved, no indices", 3, false, 0, 0, 0},
        {"per stream, no indices", 6, false, 0, 1, 0},
        {"raw 32-bit", 40, true, 2, 0, 0},
        {"raw 16-bit per stream", 40, true, 1, 1, 0},
        {"compressed 32-bit", 400, true, 2, 0, 1},
        {"compressed 16-bit per stream", 400, true, 1, 1, 1},
    };
    for (const mcase_t& c : cases) {
        SCOPED_TRACE(c.what);
        ov_mesh_build_desc_t d = tri_mesh(c.vertices, c.indexed);
        d.index_type = c.index_type;
        d.per_stream = c.per_stream;
        d.compress_indices = c.compress;
        std::vector<uint8_t> b = mesh_bytes(d);
        // Confirms that the file really took the intended path. Otherwise a compressed case could
        // pass while testing raw indices.
        EXPECT_EQ(b[9], c.compress) << "the builder compressed";
        g_fake.calls.clear();
        uint32_t m = expect_outcome(activate_mesh(b.data(), (uint32_t)b.size()), true, c.what);
        const ov_gfx_mesh_t* r = ov_gfx_mesh_get(m);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->stride, 16u);
        EXPECT_EQ(r->vertex_count, c.vertices);
        EXPECT_EQ(r->index_count, (uint32_t)d.indices.size());
        EXPECT_EQ(r->stream_count, 2u);
        EXPECT_EQ(r->streams[1].location, 2u);
        EXPECT_EQ(r->index_buffer != 0, c.indexed);
        // This is an ASSERT because the next check reads the first recorded call. It also fixes
        // the order: the vertex buffer is created before the index buffer.
        ASSERT_EQ(fake_count("create_buffer"), c.indexed ? 2u : 1u);
        EXPECT_EQ(g_fake.calls[0].a[2], c.vertices * 16) << "vertex bytes";
        if (c.indexed) {
            const fake_call_t* ib = fake_last("create_buffer");
            EXPECT_EQ(ib->a[0], (uint32_t)OV_GFX_BUFFER_INDEX);
            // The size is that of the decoded indices even when the file holds them compressed.
            // With 400 vertices there are 398 * 3 = 1194 indices, so 4776 bytes at 32 bits and
            // 2388 at 16 bits.
            EXPECT_EQ(ib->a[2], (uint32_t)d.indices.size() * (c.index_type == 1 ? 2 : 4));
            EXPECT_EQ(ib->a[4], c.index_type);
        }
        deactivate_mesh(m);
        EXPECT_EQ(ov_gfx_mesh_get(m), nullptr);
        // Deactivation must give back the same number of buffers that activation created.
        EXPECT_EQ(fake_count("destroy_buffer"), c.indexed ? 2u : 1u);
    }
}

TEST_F(Assets, MeshChecks) {
    const std::vector<uint8_t> good = mesh_bytes(tri_mesh(6, true));
    struct mcase_t {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;
        bool ok;
    };
    // The base mesh has 6 vertices and 12 indices, so 96 and 48 bytes. The header takes 52 bytes
    // and each stream record 4, which puts the second stream's location at 52 + 7. Unlike a
    // texture, a mesh may have bytes after its data. Vertex count 0x10000001 times 16 would wrap
    // to 16 in 32 bits, so the size has to be computed wider.
    const mcase_t cases[] = {
        {"as built", [](std::vector<uint8_t>&) {}, true},
        {"trailing bytes are fine", [](std::vector<uint8_t>& b) { b.push_back(1); }, true},
        {"one byte short", [](std::vector<uint8_t>& b) { b.pop_back(); }, false},
        {"index type 3", [](std::vector<uint8_t>& b) { b[7] = 3; }, false},
        {"vertex encoding 2", [](std::vector<uint8_t>& b) { b[8] = 2; }, false},
        {"no streams", [](std::vector<uint8_t>& b) { b[6] = 0; }, false},
        {"9 streams", [](std::vector<uint8_t>& b) { b[6] = 9; }, false},
        {"location 16", [](std::vector<uint8_t>& b) { b[52 + 7] = 16; }, false},
        {"location repeated", [](std::vector<uint8_t>& b) { b[52 + 7] = 0; }, false},
        {"element format 6", [](std::vector<uint8_t>& b) { b[52 + 4] = 6; }, false},
        {"5 components", [](std::vector<uint8_t>& b) { b[52 + 5] = 5; }, false},
        {"normalized float", [](std::vector<uint8_t>& b) { b[52 + 2] = 1; }, false},
        {"uint8 x 3 then float32: offset 3", [](std::vector<uint8_t>& b) {
             b[52 + 0] = 0;
             b[52 + 4] = 5;
             b[52 + 5] = 1;
         }, false},
        {"vertex bytes off by one", [](std::vector<uint8_t>& b) { poke32(b, 20, 6 * 16 + 1); }, false},
        {"index bytes disagree", [](std::vector<uint8_t>& b) { poke32(b, 24, 4 * 12 - 4); }, false},
        {"index count not a multiple of 3", [](std::vector<uint8_t>& b) {
             // The byte count is lowered to 40 along with the index count of 10, so the two agree
             // and the rule about whole triangles is what remains.
             poke32(b, 16, 10);
             poke32(b, 24, 40);
         }, false},
        {"raw index equal to the vertex count", [](std::vector<uint8_t>& b) { poke32(b, b.size() - 4, 6); }, false},
        {"vertex count beyond 4 GiB of data", [](std::vector<uint8_t>& b) { poke32(b, 12, 0x10000001u); }, false},
    };
    for (const mcase_t& c : cases) {
        std::vector<uint8_t> b = good;
        c.edit(b);
        uint32_t m = expect_outcome(activate_mesh(b.data(), (uint32_t)b.size()), c.ok, c.what);
        // Refused cases pass 0 here, which must stay silent: an error line would be counted
        // against the next case.
        deactivate_mesh(m);
    }

    // Two streams float32 x 3 and uint8 x 4 normalized: stride 16.
    ov_mesh_build_desc_t d = tri_mesh(3, false);
    EXPECT_EQ(ov_mesh_stride(d.streams), 16u);
    // Without indices: 3 vertices activate, 4 do not.
    std::vector<uint8_t> three = mesh_bytes(d);
    deactivate_mesh(expect_outcome(activate_mesh(three.data(), (uint32_t)three.size()), true, "3 vertices"));
    d = tri_mesh(3, false);
    d.vertex_count = 4;
    // Four vertices of 16 bytes make 64, so the sizes are consistent and the builder can object
    // only to a count that does not form whole triangles.
    d.vertices.resize(64);
    std::vector<uint8_t> four;
    EXPECT_FALSE(ov_mesh_build(d, &four, nullptr));
    // The builder will not produce this file, so the valid one is stretched by hand: count 4, 64
    // vertex bytes and 16 more bytes at the end. Activation then has to apply the triangle rule
    // itself.
    four = three;
    poke32(four, 12, 4);
    poke32(four, 20, 64);
    four.resize(four.size() + 16);
    expect_outcome(activate_mesh(four.data(), (uint32_t)four.size()), false, "4 vertices");
}

TEST_F(Assets, CompressedIndexChecks) {
    ov_mesh_build_desc_t d = tri_mesh(300, true);
    d.compress_indices = 1;
    const std::vector<uint8_t> good = mesh_bytes(d);
    ASSERT_EQ(good[9], 1);
    // Start of the index data, found by going back from the end by the stored index size. Two
    // bytes of that size field are enough for a mesh this small.
    const size_t ib = good.size() - good[24] - (good[25] << 8);
    struct ccase_t {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;
    };
    // The valid mesh has 300 vertices and 298 * 3 = 894 indices. Lowering the vertex count to 299
    // makes the highest index, 299, equal to the count, which can be seen only after decoding. The
    // last case claims 3593 bytes, more than the 894 * 4 = 3576 that raw indices would need.
    const ccase_t cases[] = {
        {"decodes an index equal to the vertex count", [](std::vector<uint8_t>& b) { poke32(b, 12, 299); }},
        {"bad codec header", [ib](std::vector<uint8_t>& b) { b[ib] = 0xE0; }},
        {"index count 0", [](std::vector<uint8_t>& b) { poke32(b, 16, 0); }},
        {"count not a multiple of 3", [](std::vector<uint8_t>& b) { poke32(b, 16, 893); }},
        {"shorter than codes plus table", [](std::vector<uint8_t>& b) { poke32(b, 24, 20); }},
        {"data larger than raw", [](std::vector<uint8_t>& b) { poke32(b, 24, 898 * 4 + 1); }},
    };
    for (const ccase_t& c : cases) {
        std::vector<uint8_t> b = good;
        c.edit(b);
        if (c.edit) {
            // keep the vertex data consistent with a changed vertex count
            uint32_t vc = b[12] | b[13] << 8;
            // When the count was changed, the vertex size in the header is updated and the surplus
            // vertex is cut out. For 299 that is 4784 bytes, and the 16 bytes before the index
            // data go. Without this the size check would refuse the mesh before its indices were
            // decoded.
            if (vc != 300) {
                poke32(b, 20, vc * 16);
                b.erase(b.begin() + 52 + 8 + vc * 16, b.begin() + 52 + 8 + 300 * 16);
            }
        }
        expect_outcome(activate_mesh(b.data(), (uint32_t)b.size()), false, c.what);
    }
}

TEST_F(Assets, MeshVertexArrayCache) {
    std::vector<uint8_t> b = mesh_bytes(tri_mesh(30, true));
    uint32_t m = activate_mesh(b.data(), (uint32_t)b.size());
    ASSERT_NE(m, 0u);
    // The second argument of ov_gfx_mesh_vertex_array is the buffer that accompanies the mesh's
    // own vertices. Frame arenas 2 and 3 get a vertex array each, while ordinary buffers share
    // one.
    const ov_handle_t arena2 = g_ov_gfx_frame_arenas[2].buffer, arena3 = g_ov_gfx_frame_arenas[3].buffer;
    ov_gfx_buffer_desc_t bd = {OV_GFX_BUFFER_VERTEX, OV_GFX_USAGE_DYNAMIC, nullptr, 256, 0, "inst"};
    const ov_handle_t plain = ov_gfx_create_buffer(&bd), plain2 = ov_gfx_create_buffer(&bd);
    const ov_handle_t va2 = ov_gfx_mesh_vertex_array(m, arena2);
    EXPECT_NE(va2, 0u);
    EXPECT_EQ(ov_gfx_mesh_vertex_array(m, arena2), va2) << "same arena, same vertex array";
    const ov_handle_t va3 = ov_gfx_mesh_vertex_array(m, arena3);
    const ov_handle_t vp = ov_gfx_mesh_vertex_array(m, plain);
    EXPECT_NE(va3, va2);
    EXPECT_NE(vp, va2);
    EXPECT_EQ(ov_gfx_mesh_vertex_array(m, plain2), vp) << "every ordinary buffer shares entry 8";
    EXPECT_EQ(ov_gfx_mesh_vertex_array(m, g_ov_gfx_frame_arenas[1].buffer), vp) << "arena 1 uses entry 8";
    const fake_call_t* c = fake_last("create_vertex_array");
    // Just the mesh's two streams are described when the vertex array is created. The accompanying
    // buffer adds no attribute at that point.
    EXPECT_EQ(c->a[3], 2u) << "one attribute per stream";
    deactivate_mesh(m);
    // The cached vertex arrays belong to the mesh and go away with it, so their handles must not
    // be kept beyond deactivation.
    EXPECT_FALSE(ov_gfx_vertex_array_valid(va2));
    EXPECT_FALSE(ov_gfx_vertex_array_valid(vp));
    // A second release is reported once and otherwise harmless. Handle 0 means no mesh and adds no
    // line, which the loops over refused meshes depend on.
    deactivate_mesh(m);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], "deactivate_mesh: invalid or stale handle");
    deactivate_mesh(0);
    EXPECT_EQ(g_errors.size(), 1u);
}

// ---------------------------------------------------------------- shaders

TEST_F(Assets, ShaderChecks) {
    std::vector<uint8_t> good;
    ASSERT_TRUE(ov_shdc_build(1, "void main(){}", &good, nullptr));
    // A 12-byte header, then 13 characters of source and the terminating zero.
    EXPECT_EQ(good.size(), 12u + 14u);
    struct scase_t {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;
        bool ok;
    };
    // The stage is byte 6 and the source length, terminator included, is at 8. The last byte
    // within that length must be zero, so a length of 5 ends on the space after "void" and is
    // refused. A length of 1 that covers just the terminator is valid, and the bytes after it are
    // ignored. Length 15 is one more than the file holds.
    const scase_t cases[] = {
        {"fragment", [](std::vector<uint8_t>&) {}, true},
        {"vertex", [](std::vector<uint8_t>& b) { b[6] = 0; }, true},
        {"stage 2", [](std::vector<uint8_t>& b) { b[6] = 2; }, false},
        {"length 0", [](std::vector<uint8_t>& b) { poke32(b, 8, 0); }, false},
        {"length 5, fifth byte not 0", [](std::vector<uint8_t>& b) { poke32(b, 8, 5); }, false},
        {"length beyond the asset", [](std::vector<uint8_t>& b) { poke32(b, 8, 15); }, false},
        {"last byte not 0", [](std::vector<uint8_t>& b) { b.back() = '}'; }, false},
        {"length 1, empty source", [](std::vector<uint8_t>& b) {
             poke32(b, 8, 1);
             b[12] = 0;
         }, true},
    };
    for (const scase_t& c : cases) {
        std::vector<uint8_t> b = good;
        c.edit(b);
        uint32_t s = expect_outcome(ov_gfx_activate_shader(b.data(), (uint32_t)b.size()), c.ok, c.what);
        if (s) {
            // The stage byte must reach the compile call unchanged, which the vertex case would
            // reveal if a fixed stage were used.
            EXPECT_EQ(fake_last("compile_shader")->a[0], (uint32_t)b[6]);
            ov_gfx_deactivate_shader(s);
            EXPECT_FALSE(ov_gfx_shader_valid(s));
        }
    }
    // Nothing live has this handle. The message carries the name destroy_shader, since it is
    // reported by the destroy step that deactivation leads to.
    ov_gfx_deactivate_shader(0x00050001u);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], "destroy_shader: invalid handle");
}

// ---------------------------------------------------------------- through the handler registry

TEST_F(Assets, PackAssetsBecomeObjects) {
    ASSERT_EQ(ov_res_init(nullptr), 0);
    gfx_register_asset_handlers();

    ov_pack_writer_t w;
    ov_pack_writer_init(&w);
    // The declarators are initialised from left to right, so bad can copy m here. It is then
    // damaged while m stays valid.
    std::vector<uint8_t> t = ttex(1, 16, 16, 5), m = mesh_bytes(tri_mesh(9, true)), s, bad = m;
    ov_shdc_build(0, "void main(){}", &s, nullptr);
    bad[52 + 3] = 2;  // two streams at location 2
    ov_pack_writer_add(&w, "tex", OV_ASSET_TEXTURE, t.data(), t.size());
    ov_pack_writer_add(&w, "mesh", OV_ASSET_MESH, m.data(), m.size());
    ov_pack_writer_add(&w, "shader.vert", OV_ASSET_SHADER, s.data(), s.size());
    ov_pack_writer_add(&w, "bad_mesh", OV_ASSET_MESH, bad.data(), bad.size());
    std::vector<uint8_t> pack;
    std::string err;
    ASSERT_TRUE(ov_pack_writer_build(&w, &pack, &err)) << err;
    const uint32_t id = ov_hash32("test/assets");
    ASSERT_EQ(ov_res_mount(id, 10), 0);
    // The pack is handed over as a malloc'd copy, which this test does not free after parse_pack.
    // The vector's own storage could not be given away like that.
    uint8_t* bytes = (uint8_t*)malloc(pack.size());
    memcpy(bytes, pack.data(), pack.size());
    ASSERT_EQ(parse_pack(id, bytes, (uint32_t)pack.size()), 0);
    const uint32_t rt = ov_res_request(ov_hash64("tex"), OV_ASSET_TEXTURE);
    const uint32_t rm = ov_res_request(ov_hash64("mesh"), OV_ASSET_MESH);
    const uint32_t rs = ov_res_request(ov_hash64("shader.vert"), OV_ASSET_SHADER);
    const uint32_t rb = ov_res_request(ov_hash64("bad_mesh"), OV_ASSET_MESH);
    // Cleared just before the update, so the one line expected below comes from activating the
    // requests. The broken mesh must fail alone and leave the three other requests ready.
    g_errors.clear();
    ov_res_update();
    EXPECT_TRUE(ov_res_is_ready(rt));
    EXPECT_TRUE(ov_res_is_ready(rm));
    EXPECT_TRUE(ov_res_is_ready(rs));
    EXPECT_EQ(ov_res_state(rb), OV_RES_FAILED);
    ASSERT_EQ(g_errors.size(), 1u) << "one line for the malformed mesh";
    EXPECT_NE(g_errors[0].find("activate_mesh:"), std::string::npos) << g_errors[0];
    EXPECT_TRUE(ov_gfx_texture_valid(ov_res_handle(rt)));
    EXPECT_NE(ov_gfx_mesh_get(ov_res_handle(rm)), nullptr);
    EXPECT_TRUE(ov_gfx_shader_valid(ov_res_handle(rs)));
    // The gfx handle is saved while the request is still ready, to look up the mesh itself after
    // the pack is gone. The check comes after another ov_res_update.
    const uint32_t mesh_handle = ov_res_handle(rm);
    ov_res_unmount(id);
    ov_res_update();
    EXPECT_EQ(ov_gfx_mesh_get(mesh_handle), nullptr) << "unmount deactivates";
    ov_res_shutdown();
}

// ---------------------------------------------------------------- materials

class Materials : public Assets {
   protected:
    void SetUp() override {
        Assets::SetUp();
        // A pool of four materials, small enough for a test to fill. Materials start after the gfx
        // layer and are shut down before it.
        ov_material_pool_desc_t pd = {4};
        ov_material_init(&pd);
    }
    void TearDown() override {
        ov_material_shutdown();
        Assets::TearDown();
    }
};

// A description at its limits: 4 textures, 8 parameters and 256 uniform bytes. The tests for
// misuse change one thing at a time, so one step further is already too much. The names and the
// block are static because the description stores pointers to them that outlive this call.
ov_material_desc_t full_desc() {
    ov_material_desc_t d{};
    static const char* names[4] = {"u_a", "u_b", "u_c", "u_d"};
    for (int i = 0; i < 4; i++) d.textures[i] = {names[i], (uint32_t)i + 1, 0};
    d.texture_count = 4;
    // The parameters deliberately share one name and differ in location. Sampler names, in
    // contrast, have to be distinct.
    for (int i = 0; i < 8; i++) d.params[i] = {"p", (uint8_t)i, {1, 2, 3, (float)i}};
    d.param_count = 8;
    static const uint8_t block[256] = {1, 2, 3};
    d.uniforms = block;
    d.uniform_size = 256;
    d.cull = 2;
    d.name = "full";
    return d;
}

TEST_F(Materials, CreateCopiesTheDescription) {
    ov_material_desc_t d = full_desc();
    d.polygon_offset = 1;
    d.offset_factor = 1.5f;
    d.offset_units = 2.0f;
    const ov_handle_t h = ov_material_create(&d);
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(ov_material_valid(h));
    const ov_material_t* m = ov_material_get(h);
    EXPECT_EQ(m->texture_count, 4u);
    // Names are kept as hashes, so a lookup compares numbers. Index 2 was built from "u_c" and
    // request 3, which shows that the entries keep their order.
    EXPECT_EQ(m->textures[2].sampler_hash, ov_hash32("u_c"));
    EXPECT_EQ(m->textures[2].texture, 3u);
    EXPECT_EQ(m->param_count, 8u);
    EXPECT_EQ(m->param_hash[0], m->param_hash[7]) << "equal parameter names are fine";
    EXPECT_EQ(m->param_default[7][3], 7.0f);
    EXPECT_EQ(m->uniform_size, 256u);
    EXPECT_EQ(m->uniforms[2], 3u);
    EXPECT_STREQ(m->name, "full");
    ov_gfx_pipeline_desc_t pd;
    ov_material_pipeline_desc(h, &pd);
    EXPECT_EQ(pd.cull, 2u);
    EXPECT_EQ(pd.depth_compare, 0u);
    EXPECT_EQ(pd.polygon_offset, 1u);
    EXPECT_EQ(pd.offset_factor, 1.5f);

    // An all-zero description is valid too. A missing name then reads back as an empty string
    // rather than null, so callers can print it without a check.
    ov_material_desc_t plain{};
    const ov_handle_t p = ov_material_create(&plain);
    EXPECT_STREQ(ov_material_get(p)->name, "");
    ov_material_pipeline_desc(p, &pd);
    EXPECT_EQ(pd.polygon_offset, 0u) << "off by default";
}

TEST_F(Materials, PoolFullAndGenerations) {
    ov_material_desc_t d{};
    ov_handle_t h[4];
    // Fills the pool, so the next create has no slot. It returns 0 and logs one line instead of
    // stopping the program.
    for (int i = 0; i < 4; i++) ASSERT_NE(h[i] = ov_material_create(&d), 0u);
    EXPECT_EQ(ov_material_create(&d), 0u);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], "pool full -- increase max_materials");
    ov_material_destroy(h[1]);
    EXPECT_EQ(ov_material_get(h[1]), nullptr);
    ov_material_destroy(h[1]);  // stale: ignored
    const ov_handle_t again = ov_material_create(&d);
    EXPECT_NE(again, 0u);
    // The freed slot is the single one available, so it must be reused: the low 16 bits of the
    // handle are equal. The rest differs, and that is how the old handle is recognised as stale
    // although its slot is in use again.
    EXPECT_EQ(again & 0xFFFFu, h[1] & 0xFFFFu);
    EXPECT_NE(again, h[1]);
    EXPECT_FALSE(ov_material_valid(h[1]));
}

TEST_F(Materials, ApplyResolvesTexturesEveryTime) {
    ASSERT_EQ(ov_res_init(nullptr), 0);
    ov_asset_handler_t tex = {};
    // Registers the texture handler alone, as no other asset type is loaded here.
    tex.activate = activate_texture;
    tex.deactivate = ov_gfx_deactivate_texture;
    ov_res_register_handler(OV_ASSET_TEXTURE, &tex);
    // The fallback white texture lives in a virtual pack.
    ov_gfx_texture_desc_t wd{};
    wd.width = wd.height = 1;
    wd.format = 1;
    static const uint8_t white[4] = {255, 255, 255, 255};
    wd.data = white;
    const ov_handle_t white_tex = ov_gfx_create_texture(&wd);
    const uint32_t runtime = ov_hash32("render/runtime");
    // A virtual pack lets an existing gfx texture be registered under an asset name without any
    // file. It has to be in place before it is named as the fallback.
    ov_res_mount_virtual(runtime, 0);
    ov_res_register(runtime, ov_hash64("render/runtime/white"), OV_ASSET_TEXTURE, white_tex);
    ov_res_set_fallback_texture(ov_hash64("render/runtime/white"));
    // No mounted pack contains this name yet, so the request stays pending and the first frame has
    // to use the fallback.
    const uint32_t req = ov_res_request(ov_hash64("albedo"), OV_ASSET_TEXTURE);
    ov_res_update();

    // Describes what the fake reports for the next program linked: two samplers, and a uniform
    // block of 32 bytes that matches the material's uniform size below. It must be set before the
    // program is created.
    g_fake.next_program = fake_program_t{};
    g_fake.next_program.samplers = {{ov_hash32("u_albedo"), 0}, {ov_hash32("u_extra"), 0}};
    g_fake.next_program.blocks[1] = 32;
    ov_gfx_shader_desc_t vs = {0, "v", "vs"}, fs = {1, "f", "fs"};
    const ov_handle_t prog = ov_gfx_create_program(ov_gfx_create_shader(&vs), ov_gfx_create_shader(&fs), "mat");
    // An empty frame gives the program a chance to finish linking before the frames being checked.
    ov_gfx_begin_frame();
    ov_gfx_end_frame();

    ov_material_desc_t d{};
    d.program = prog;
    d.textures[0] = {"u_albedo", req, 0};
    d.texture_count = 1;
    static const float block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    d.uniforms = block;
    d.uniform_size = 32;
    const ov_handle_t mat = ov_material_create(&d);
    ov_gfx_pipeline_desc_t pd;
    ov_material_pipeline_desc(mat, &pd);
    const ov_handle_t pipe = ov_gfx_create_pipeline(&pd);
    const ov_gfx_texture_binding_t extra = {ov_hash32("u_extra"), white_tex, 0};

    // Draws one frame with the material and returns the low 16 bits of the texture bound for
    // "u_albedo", or 0 if there was none. The test on a[2] leaves out "u_extra", which is bound in
    // the same frame and uses the white texture as well. The uniform block must be bound each time
    // too.
    auto frame = [&]() -> uint32_t {
        g_fake.calls.clear();
        ov_gfx_begin_frame();
        ov_gfx_pass_desc_t p{};
        ov_gfx_begin_pass(&p);
        bind_pipeline(pipe);
        ov_material_apply(mat, &extra, 1);
        ov_gfx_end_pass();
        ov_gfx_end_frame();
        const fake_call_t* b = nullptr;
        for (const fake_call_t& c : g_fake.calls)
            if (c.name == "bind_texture" && c.a[2] == 0) b = &c;
        EXPECT_NE(fake_last("bind_uniform_range"), nullptr);
        return b ? b->a[0] : 0;
    };
    // The fake records textures without the upper half of the handle, so just the low 16 bits are
    // compared.
    EXPECT_EQ(frame(), white_tex & 0xFFFFu) << "fallback while pending";

    ov_pack_writer_t w;
    ov_pack_writer_init(&w);
    std::vector<uint8_t> t = ttex(1, 8, 8, 1);
    ov_pack_writer_add(&w, "albedo", OV_ASSET_TEXTURE, t.data(), t.size());
    std::vector<uint8_t> pack;
    ASSERT_TRUE(ov_pack_writer_build(&w, &pack, nullptr));
    const uint32_t id = ov_hash32("mat/pack");
    ov_res_mount(id, 10);
    uint8_t* bytes = (uint8_t*)malloc(pack.size());
    memcpy(bytes, pack.data(), pack.size());
    ASSERT_EQ(parse_pack(id, bytes, (uint32_t)pack.size()), 0);
    ov_res_update();
    ASSERT_TRUE(ov_res_is_ready(req));
    // The same material, pipeline and request are used throughout. The change shows that the
    // texture is looked up at each apply and not stored when the material is created.
    EXPECT_EQ(frame(), ov_res_handle(req) & 0xFFFFu) << "the loaded texture once ready";
    ov_res_unmount(id);
    ov_res_update();
    EXPECT_EQ(frame(), white_tex & 0xFFFFu) << "back to the fallback";
    // The resource system is shut down here, before the fixture stops the gfx layer, because its
    // texture handler still needs that layer to release what is loaded.
    ov_material_destroy(mat);
    ov_res_shutdown();
}

using MaterialsDeathTest = Materials;

TEST_F(MaterialsDeathTest, MisuseStops) {
    // EXPECT_DEATH runs its statement in a child process, so a stopped call leaves the pool of
    // this process untouched and the cases do not affect each other. Googletest runs suites whose
    // name ends in DeathTest before the others.
    struct dcase_t {
        const char* what;
        std::function<void(ov_material_desc_t&)> edit;
    };
    static const uint8_t block[16] = {};
    // Sampler 3 renamed to "u_a" collides with sampler 0. A uniform size of 8 is well below the
    // maximum and is refused all the same, while 16, 32 and 256 are accepted elsewhere. Size and
    // data pointer go together: either one without the other stops.
    const dcase_t cases[] = {
        {"fifth texture", [](ov_material_desc_t& d) { d.texture_count = 5; }},
        {"ninth parameter", [](ov_material_desc_t& d) { d.param_count = 9; }},
        {"sampler named twice", [](ov_material_desc_t& d) { d.textures[3].sampler_name = "u_a"; }},
        {"null sampler name", [](ov_material_desc_t& d) { d.textures[1].sampler_name = nullptr; }},
        {"uniform size 257", [](ov_material_desc_t& d) { d.uniform_size = 257; }},
        {"uniform size 8", [](ov_material_desc_t& d) { d.uniform_size = 8; }},
        {"size 16, null data", [](ov_material_desc_t& d) {
             d.uniform_size = 16;
             d.uniforms = nullptr;
         }},
        {"size 0 with data", [](ov_material_desc_t& d) { d.uniform_size = 0; }},
        {"blend factor 15", [](ov_material_desc_t& d) { d.dst_alpha = 15; }},
        {"blend op 5", [](ov_material_desc_t& d) { d.op_rgb = 5; }},
        {"cull 3", [](ov_material_desc_t& d) { d.cull = 3; }},
        {"parameter location 16", [](ov_material_desc_t& d) { d.params[7].location = 16; }},
    };
    (void)block;
    for (const dcase_t& c : cases) {
        ov_material_desc_t d = full_desc();
        c.edit(d);
        // The pattern is searched for in the child's error output, so the message has to name the
        // function that was misused.
        EXPECT_DEATH(ov_material_create(&d), "ov_material_create") << c.what;
    }
    ov_material_desc_t small{};
    small.uniforms = block;
    small.uniform_size = 16;
    const ov_handle_t h = ov_material_create(&small);
    static const uint8_t big[48] = {};
    // The material was created with 16 bytes, so an update of 32 does not fit it, although the
    // source array is larger still.
    EXPECT_DEATH(ov_material_set_uniforms(h, big, 32), "ov_material_set_uniforms");
    EXPECT_DEATH(ov_material_set_uniforms(h, nullptr, 16), "ov_material_set_uniforms");
    EXPECT_DEATH(ov_material_set_program(0x00070001u, 1), "ov_material_set_program");
    EXPECT_DEATH(ov_material_apply(0x00070001u, nullptr, 0), "ov_material_apply");
    EXPECT_DEATH(ov_material_apply(h, nullptr, 1), "ov_material_apply");
    ov_material_desc_t three = full_desc();
    // Three textures of its own plus six extra ones make 9, one more than an apply accepts.
    three.texture_count = 3;
    const ov_handle_t m3 = ov_material_create(&three);
    ov_gfx_texture_binding_t six[6] = {};
    EXPECT_DEATH(ov_material_apply(m3, six, 6), "at most 8");
    EXPECT_DEATH(ov_material_init(nullptr), "ov_material_init");
    ov_material_pool_desc_t again = {3};
    // The fixture has already created the pool, so any second init stops, here with a different
    // size.
    EXPECT_DEATH(ov_material_init(&again), "already initialised");
}

// ---------------------------------------------------------------- blur

TEST(BlurKernel, Arithmetic) {
    float k[20];
    float sigma = 0.0f;
    // The kernel is symmetric, so just the centre and one side are stored. A radius of 2.5 is
    // rounded up to 3 steps, and a sigma of 0 asks for the default, radius / 3 = 0.8333.
    EXPECT_EQ(ov_postfx_blur_kernel(2.5f, 0.0f, k, &sigma), 3u);
    EXPECT_NEAR(sigma, 0.8333f, 1e-4);
    float sum = k[0];
    // Side weights count twice because each is used to the left and to the right. The total must
    // be 1, or the blur would change the brightness.
    for (int i = 1; i <= 3; i++) sum += 2.0f * k[i];
    EXPECT_NEAR(sum, 1.0f, 1e-6);
    // Unused entries are zeroed, so the whole array can be passed on without stale values.
    for (int i = 4; i < 20; i++) EXPECT_EQ(k[i], 0.0f);
    EXPECT_GT(k[0], k[1]);
    // Neighbouring weights keep the Gaussian ratio after scaling: with sigma 0.8333 it is
    // exp(-0.72), about 0.487.
    EXPECT_NEAR(k[1] / k[0], std::exp(-1.0f / (2.0f * sigma * sigma)), 1e-6);

    // The largest radius allowed gives 16 steps per side, 2 * 16 + 1 = 33 samples. The sigma
    // output may be null.
    EXPECT_EQ(ov_postfx_blur_kernel(16.0f, 0.0f, k, nullptr), 16u);
    sum = k[0];
    for (int i = 1; i <= 16; i++) {
        EXPECT_GT(k[i], 0.0f);
        sum += 2.0f * k[i];
    }
    EXPECT_NEAR(sum, 1.0f, 1e-5) << "33 taps";
    // A radius below 1 still rounds up to one step. A sigma given by the caller is used as it is,
    // even when it is much wider than the radius.
    EXPECT_EQ(ov_postfx_blur_kernel(0.2f, 0.0f, k, nullptr), 1u);
    EXPECT_EQ(ov_postfx_blur_kernel(1.0f, 5.0f, k, &sigma), 1u);
    EXPECT_EQ(sigma, 5.0f);
}

TEST(BlurKernelDeathTest, BadRadiusOrSigma) {
    float k[20];
    EXPECT_DEATH(ov_postfx_blur_kernel(16.01f, 0.0f, k, nullptr), "radius");
    EXPECT_DEATH(ov_postfx_blur_kernel(0.0f, 0.0f, k, nullptr), "radius");
    // NaN compares false with everything, so the range check has to be written to accept good
    // values rather than to reject bad ones.
    EXPECT_DEATH(ov_postfx_blur_kernel(NAN, 0.0f, k, nullptr), "radius");
    EXPECT_DEATH(ov_postfx_blur_kernel(2.0f, -1.0f, k, nullptr), "sigma");
    EXPECT_DEATH(ov_postfx_blur_kernel(2.0f, INFINITY, k, nullptr), "sigma");
    // The square of this sigma is too small for a float and becomes 0, although sigma itself is
    // positive. The pattern allows for any of three messages.
    EXPECT_DEATH(ov_postfx_blur_kernel(2.0f, 1e-30f, k, nullptr), "tap|sum|sigma");
}

class Blur : public Assets {
   protected:
    void SetUp() override {
        Assets::SetUp();
        // The program description must be set before ov_postfx_init, which creates the blur
        // program. The same order applies if the shader gains a sampler or its uniform block
        // changes size.
        g_fake.next_program = fake_program_t{};
        g_fake.next_program.samplers = {{ov_hash32("u_source"), 0}};
        g_fake.next_program.blocks[2] = 112;
        ov_postfx_init();
    }
    void TearDown() override {
        // The blur's objects are released while the gfx layer is still running.
        ov_postfx_shutdown();
        Assets::TearDown();
    }
    ov_handle_t tex(uint16_t w, uint16_t h) {
        ov_gfx_texture_desc_t t{};
        t.width = w;
        t.height = h;
        t.format = 1;
        return ov_gfx_create_texture(&t);
    }
    ov_handle_t target(uint16_t w, uint16_t h) {
        // Creates the colour texture together with the target and attaches no second texture.
        // Tests reach the colour through ov_gfx_render_target_color.
        ov_gfx_render_target_desc_t rd = {tex(w, h), 0, "rt"};
        return ov_gfx_create_render_target(&rd);
    }
};

TEST_F(Blur, RecordsTwoPassesOnceLinked) {
    const ov_handle_t src = tex(64, 32), a = target(64, 32), b = target(64, 32);
    ov_postfx_blur_desc_t d = {src, a, b, 2.5f, 0.0f};
    g_fake.programs[ov_postfx_blur_program() & 0xFFFF].link_results = {6};  // still linking this frame
    ov_gfx_begin_frame();
    // Until the program is ready the blur returns 0 and records no pass, so a caller has to cope
    // with target B not being written in that frame.
    EXPECT_EQ(ov_postfx_blur(&d), 0u) << "first frame: program links";
    ov_gfx_end_frame();
    EXPECT_EQ(fake_count("begin_pass"), 0u);
    ov_gfx_begin_frame();
    ov_gfx_end_frame();
    ASSERT_TRUE(ov_gfx_program_ready(ov_postfx_blur_program()));
    g_fake.calls.clear();
    ov_gfx_begin_frame();
    EXPECT_EQ(ov_postfx_blur(&d), 1u);
    ov_gfx_end_frame();
    // One pass per direction, each drawing a single triangle of 3 vertices.
    EXPECT_EQ(fake_count("begin_pass"), 2u);
    EXPECT_EQ(fake_count("draw_arrays"), 2u);
    EXPECT_EQ(fake_last("draw_arrays")->a[1], 3u);
    std::vector<uint32_t> bound;
    for (const fake_call_t& c : g_fake.calls)
        if (c.name == "bind_texture") bound.push_back(c.a[0]);
    ASSERT_EQ(bound.size(), 2u);
    // The first pass reads the source and writes A, the second reads A and writes B. A therefore
    // holds an intermediate result afterwards.
    EXPECT_EQ(bound[0], src & 0xFFFFu);
    EXPECT_EQ(bound[1], ov_gfx_render_target_color(a) & 0xFFFFu);
    // Blurring B's own colour into A and back into B is fine.
    d.source = ov_gfx_render_target_color(b);
    // This works because B is read in the first pass and written in the second, so no pass reads
    // the texture it is drawing to.
    ov_gfx_begin_frame();
    EXPECT_EQ(ov_postfx_blur(&d), 1u);
    ov_gfx_end_frame();
    // Nothing while the context is lost.
    ov_gfx_begin_frame();
    // The context is lost in the middle of an open frame. The frame is still closed before the
    // flag is lowered, so begin and end stay paired.
    g_ov_gfx_context_lost = 1;
    EXPECT_EQ(ov_postfx_blur(&d), 0u);
    ov_gfx_end_frame();
    g_ov_gfx_context_lost = 0;
}

using BlurDeathTest = Blur;

TEST_F(BlurDeathTest, MisuseStops) {
    const ov_handle_t src = tex(256, 256), a = target(256, 256), b = target(256, 256), wide = target(512, 256);
    // An empty frame goes first so the program can link, and the second one stays open around the
    // calls below, which is how a blur is normally recorded.
    ov_gfx_begin_frame();
    ov_gfx_end_frame();
    ov_gfx_begin_frame();
    ov_postfx_blur_desc_t d = {src, a, b, 16.01f, 0.0f};
    EXPECT_DEATH(ov_postfx_blur(&d), "radius");
    d = {src, a, b, 0.0f, 0.0f};
    EXPECT_DEATH(ov_postfx_blur(&d), "radius");
    // A's colour as the source would be read and written in the first pass. Using A for both
    // targets causes the same conflict in the second pass.
    d = {ov_gfx_render_target_color(a), a, b, 2.0f, 0.0f};
    EXPECT_DEATH(ov_postfx_blur(&d), "overlap");
    d = {src, a, a, 2.0f, 0.0f};
    EXPECT_DEATH(ov_postfx_blur(&d), "overlap");
    // Here A is 512 wide and B 256. The two targets must have the same size.
    d = {src, wide, b, 2.0f, 0.0f};
    EXPECT_DEATH(ov_postfx_blur(&d), "differ");
    EXPECT_DEATH(ov_postfx_blur(nullptr), "null request");
    EXPECT_DEATH(ov_postfx_init(), "already initialised");
    // The failing calls ran in child processes, so the frame is still open here and has to be
    // closed.
    ov_gfx_end_frame();
}

}  // namespace
