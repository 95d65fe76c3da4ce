// ovsound SOURCE_DIR OUT_DIR: renders every effect and music track of SOURCE_DIR into
// OUT_DIR/sfx and OUT_DIR/music as FLAC, with the manifest fragments sound.manifest
// (game pack) and music.manifest (music pack).
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "tools/sound/sound.h"

// Only the part after the last slash survives, so a name like a/b/hit becomes hit, and a name
// without a slash is used whole. Assets from different folders can therefore end up with the same
// file name, which main detects before rendering.
static std::string short_name(const std::string& asset) {
    size_t slash = asset.find_last_of('/');
    return slash == std::string::npos ? asset : asset.substr(slash + 1);
}

// mkdir -p: the build folder may not hold any part of the path yet.
static void make_dirs(const std::string& path) {
    // Creates each prefix in turn: x/y/z makes x, then x/y, then x/y/z. Results are ignored
    // because mkdir also fails for a folder that already exists; starting at 1 keeps a leading
    // slash from giving an empty path.
    for (size_t i = 1; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    }
}

static int fail(const std::string& why) {
    fprintf(stderr, "ovsound: %s\n", why.c_str());
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: ovsound SOURCE_DIR OUT_DIR\n");
        return 2;
    }
    std::string src = argv[1], out = argv[2], err;
    sound_sources_t sources;
    if (!sound_parse_dir(src, &sources, &err)) return fail(err);
    make_dirs(out + "/sfx");
    make_dirs(out + "/music");
    // Shared by both loops. The folder is part of the entry, so an effect and a track may have the
    // same short name, but two effects may not.
    std::set<std::string> files;
    std::string sfx_manifest = "# Sound effects, written by the sound tool\n";
    for (const sound_recipe_t& r : sources.effects) {
        for (size_t v = 0; v < r.assets.size(); v++) {
            std::string file = "sfx/" + short_name(r.assets[v]) + ".flac";
            if (!files.insert(file).second) return fail(r.assets[v] + ": two assets share the file name " + file);
            std::vector<float> s = sound_render_effect(r, (int32_t)v);
            // The renderer has already normalised, so this call mainly serves its return value:
            // the peak it found, which is zero when nothing sounded.
            if (sound_normalise(&s, r.peak) <= 0.0f) return fail(r.assets[v] + ": the recipe renders silence");
            if (!sound_write_flac(out + "/" + file, s, &err)) return fail(err);
            sfx_manifest += "blob " + r.assets[v] + " " + file + "\n";
        }
    }
    std::string music_manifest = "# Music tracks, written by the sound tool\n";
    for (const music_recipe_t& m : sources.music) {
        std::string file = "music/" + short_name(m.asset) + ".flac";
        if (!files.insert(file).second) return fail(m.asset + ": two assets share the file name " + file);
        std::vector<float> s = sound_render_music(m);
        // At 48000 samples per second this is 2,880,000 samples.
        if (s.size() < 60u * SOUND_RATE) return fail(m.asset + ": a music track must last at least 60 s");
        if (!sound_write_flac(out + "/" + file, s, &err)) return fail(err);
        music_manifest += "blob " + m.asset + " " + file + "\n";
    }
    // Both manifests wait until every asset is written, so an early return above never lists a
    // half-finished set.
    std::ofstream(out + "/sound.manifest", std::ios::binary) << sfx_manifest;
    std::ofstream(out + "/music.manifest", std::ios::binary) << music_manifest;
    return 0;
}
