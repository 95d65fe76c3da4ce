// Writes seed inputs for fuzz_assets: one small valid asset of each kind, made by our own
// builders, behind the byte that picks its activator.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/engine/gfx/ktx2_file.h"
#include "tools/font/font_writer.h"
#include "tools/pack/anim_writer.h"
#include "tools/pack/asset_writer.h"
#include "tools/pack/atlas_writer.h"
#include "tools/pack/pack_writer.h"

// The values must keep the order of the enum in fuzz_assets.cpp, which picks the activator from
// the first byte, and of k_asset_type below, which is indexed by them.
enum { FUZZ_TEXTURE, FUZZ_MESH, FUZZ_SHADER, FUZZ_FONT, FUZZ_ATLAS, FUZZ_SKELETON, FUZZ_SKIN, FUZZ_CLIP };

static std::string g_dir;
static ov_pack_writer_t g_pack;
static const uint8_t k_asset_type[] = {OV_ASSET_TEXTURE, OV_ASSET_MESH,     OV_ASSET_SHADER, OV_ASSET_FONT,
                                       OV_ASSET_ATLAS,   OV_ASSET_SKELETON, OV_ASSET_SKIN,   OV_ASSET_CLIP};

// Callers run the builder inside the argument list. That works in whichever order the arguments
// are evaluated, because bytes and error are references and are read only in here, after the
// builder has filled them.
static void seed(const char* name, uint8_t kind, bool built, const std::vector<uint8_t>& bytes,
                 const std::string& error) {
    if (!built) {
        fprintf(stderr, "fuzz_assets_seeds: %s: %s\n", name, error.c_str());
        exit(1);
    }
    // The pack is filled even when no PACK path was given; main decides at the end whether to
    // write it.
    ov_pack_writer_add(&g_pack, name, k_asset_type[kind], bytes.data(), bytes.size());
    FILE* f = fopen((g_dir + "/" + name).c_str(), "wb");
    // A 100-byte asset becomes a 101-byte file. fclose is checked as well, because buffered data
    // may only be written at that point and can still fail.
    if (!f || fputc(kind, f) == EOF || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        fprintf(stderr, "fuzz_assets_seeds: cannot write %s\n", name);
        exit(1);
    }
}

// DIR gets one seed per asset; PACK, when given, one pack that holds them all.
int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    g_dir = argv[1];
    ov_pack_writer_init(&g_pack);
    std::vector<uint8_t> out;
    std::string error;

    ov_ttex_desc_t tex = {1, 4, 4, 3, 0, 1, 1, 0, 0};
    // The chain size is worked out from the same leading numbers as the descriptor above, so
    // change both together.
    std::vector<uint8_t> chain(ov_ttex_chain_bytes(1, 4, 4, 3), 0x5a);
    seed("texture", FUZZ_TEXTURE, ov_ttex_build(tex, chain.data(), chain.size(), &out, &error), out, error);
    for (bool uastc : {true, false}) {
        ktx2_layout_t layout;
        layout.uastc = uastc;
        std::vector<uint8_t> ktx2 = ktx2_file(layout);
        // The format number has to go with the layout that ktx2_file was given: 20 for UASTC, 19
        // for ETC1S.
        ov_ttex_desc_t kd = {uastc ? (uint16_t)20 : (uint16_t)19, 8, 8, 4, 0, 1, 1, 0, 0};
        seed(uastc ? "texture_ktx2_uastc" : "texture_ktx2_etc1s", FUZZ_TEXTURE,
             ov_ttex_build_ktx2(kd, ktx2.data(), ktx2.size(), &out, &error), out, error);
    }

    // The same quad is built plain and compressed, so the fuzzer starts with a seed for each form.
    for (uint8_t compress : {0, 1}) {
        ov_mesh_build_desc_t mesh = {};
        mesh.streams = {{5, 3, 0, 0}, {0, 4, 1, 1}};
        mesh.vertex_count = 4;
        for (uint32_t v = 0; v < 4; v++) {
            // The two bits of v pick the corner: v = 2 gives (0, 1, 0) and v = 3 gives (1, 1, 0).
            float p[3] = {(float)(v & 1), (float)(v >> 1), 0.0f};
            const uint8_t* b = (const uint8_t*)p;
            mesh.vertices.insert(mesh.vertices.end(), b, b + sizeof p);
            // Four bytes follow the 12 position bytes, making 16 per vertex. Vertex 2 gets 120 to
            // 123, and the largest value, 183, still fits a byte.
            for (int c = 0; c < 4; c++) mesh.vertices.push_back((uint8_t)(v * 60 + c));
        }
        mesh.indices = {0, 1, 2, 2, 1, 3};
        mesh.index_type = 1;
        mesh.per_stream = compress;
        mesh.compress_indices = compress;
        // Bounds are computed from the mesh, so this comes after the vertices are filled in and
        // before the build.
        ov_mesh_compute_bounds(&mesh);
        seed(compress ? "mesh_compressed" : "mesh", FUZZ_MESH, ov_mesh_build(mesh, &out, &error), out, error);
    }

    seed("shader", FUZZ_SHADER, ov_shdc_build(1, "out vec4 c; void main(){ c = vec4(1.0); }", &out, &error), out,
         error);

    font_src_t font;
    font.ascent = 1900;
    font.descent = -500;
    for (uint32_t cp : {0x41u, 0x56u, 0x416u}) {
        font_glyph_src_t g;
        g.code_point = cp;
        g.advance = 1400;
        g.x_max = 1300;
        g.y_max = 1500;
        g.contours.push_back({{0, 0, true}, {0, 1500, true}, {650, 1700, false}, {1300, 1500, true}, {1300, 0, true}});
        // Only A has a kerning pair, with V, so the seed holds glyphs both with and without pairs.
        if (cp == 0x41) g.kerning.push_back({0x56, -80});
        font.glyphs.push_back(g);
    }
    seed("font", FUZZ_FONT, font_write(font, &out, &error), out, error);

    ov_atlas_src_t atlas = {};
    atlas.pages = {0x1234};
    atlas.scale = 1.0f;
    atlas.regions.push_back(ov_atlas_src_quad("icon", 0, 16, 16, 0, 0, 32767, 32767));
    atlas.regions.push_back(ov_atlas_src_quad("panel", 0, 32, 8, 32768, 0, 65535, 16383));
    // Only the second region gets insets, so both kinds of region are present.
    atlas.regions[1].insets[0] = atlas.regions[1].insets[1] = 4;
    seed("atlas", FUZZ_ATLAS, ov_atlas_write(&atlas, &out, &error), out, error);

    ov_skeleton_src_t skeleton = {};
    skeleton.skeleton_id = 7;
    // Joint 0 is the root, 1 and 3 hang from it and 2 hangs from 1, so each parent comes before
    // its children. The skin and clip below use the same skeleton id and stay within these four
    // joints.
    skeleton.parent = {OV_ANIM_NO_PARENT, 0, 1, 0};
    seed("skeleton", FUZZ_SKELETON, ov_anim_build_skeleton(skeleton, &out, &error), out, error);

    ov_skin_src_t skin = {};
    skin.skeleton_id = 7;
    skin.joint_index = {0, 2, 3};
    seed("skin", FUZZ_SKIN, ov_anim_build_skin(skin, &out, &error), out, error);

    ov_clip_src_t clip = {};
    clip.skeleton_id = 7;
    clip.joint_count = 4;
    clip.frame_count = 3;
    clip.duration = 0.1f;
    clip.translation_joints = {1};
    clip.rotation_joints = {0, 2};
    // Each frame holds 3 floats for the one translation joint, then 4 for each of the two rotation
    // joints: 11 per frame, 33 in total. The loop counts are literals, so they must change along
    // with the joint lists.
    for (uint32_t f = 0; f < clip.frame_count; f++) {
        for (int k = 0; k < 3; k++) clip.samples.push_back((float)f);
        for (int r = 0; r < 2; r++)
            for (float q : {0.0f, 0.0f, 0.0f, 1.0f}) clip.samples.push_back(q);
    }
    seed("clip", FUZZ_CLIP, ov_anim_build_clip(clip, &out, &error), out, error);

    if (argc == 3 && !ov_pack_writer_write_file(&g_pack, argv[2], &error)) {
        fprintf(stderr, "fuzz_assets_seeds: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
