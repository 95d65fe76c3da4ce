// shaderpack: turns the GLSL under content/shaders into "SHDC" shader assets and one manifest
// fragment for the game pack.
//   shaderpack SOURCE_DIR OUT_DIR FILE...
// Each FILE (a ".vert" or ".frag" directly under SOURCE_DIR) becomes OUT_DIR/FILE.shdc, named
// "assets/shaders/FILE" in OUT_DIR/shaders.manifest. A line `#include "NAME"` is replaced by
// SOURCE_DIR/include/NAME, each file at most once per shader.
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/pack/asset_writer.h"

namespace {

// Replaces *out with the file's whole content, byte for byte. An empty file still counts as read
// and gives an empty string; only a failed open returns false.
bool read_text(const std::string& path, std::string* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::stringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    return true;
}

// Expands include lines; false with a reason on a missing or malformed include.
bool expand(const std::string& dir, const std::string& text, std::set<std::string>* seen, std::string* out,
            std::string* error, int depth) {
    // The shader's own text is depth 0, so eight nested includes pass and a ninth is refused. The
    // seen set already ends cycles; this bounds long chains of different names.
    if (depth > 8) {
        *error = "includes nested deeper than 8";
        return false;
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t start = line.find_first_not_of(" \t");
        // Blank lines leave start at npos, which compare would answer by throwing, so that test
        // comes first. Lines other than includes pass through with their indentation.
        if (start == std::string::npos || line.compare(start, 8, "#include") != 0) {
            *out += line + "\n";
            continue;
        }
        // q1 stays npos when there is no opening quote, so the one test below covers both a
        // missing and an unclosed quote.
        const size_t q0 = line.find('"', start), q1 = q0 == std::string::npos ? q0 : line.find('"', q0 + 1);
        if (q1 == std::string::npos) {
            *error = "malformed include line: " + line;
            return false;
        }
        const std::string name = line.substr(q0 + 1, q1 - q0 - 1);
        // The name is recorded before its file is read, so an include that names itself, directly
        // or through another, finds its name taken and the line is dropped. Names are compared as
        // written.
        if (!seen->insert(name).second) continue;
        std::string body;
        if (!read_text(dir + "/include/" + name, &body)) {
            *error = "include \"" + name + "\" not found";
            return false;
        }
        if (!expand(dir, body, seen, out, error, depth + 1)) return false;
    }
    return true;
}

bool ends_with(const std::string& s, const char* tail) {
    const std::string t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: shaderpack SOURCE_DIR OUT_DIR FILE...\n");
        return 2;
    }
    const std::string src = argv[1], out_dir = argv[2];
    std::string manifest = "# Shader programs, built by shaderpack.\n";
    for (int i = 3; i < argc; i++) {
        const std::string file = argv[i];
        const std::string asset = "assets/shaders/" + file;
        if (!ends_with(file, ".vert") && !ends_with(file, ".frag")) {
            fprintf(stderr, "shaderpack: %s: the name must end in .vert or .frag\n", asset.c_str());
            return 1;
        }
        std::string text, source, error;
        if (!read_text(src + "/" + file, &text)) {
            fprintf(stderr, "shaderpack: %s: cannot read %s/%s\n", asset.c_str(), src.c_str(), file.c_str());
            return 1;
        }
        // A new set for each shader: two shaders may both pull in the same include file.
        std::set<std::string> seen;
        std::vector<uint8_t> bytes;
        if (!expand(src, text, &seen, &source, &error, 0) ||
            !ov_shdc_build(ends_with(file, ".vert") ? 0 : 1, source, &bytes, &error)) {
            fprintf(stderr, "shaderpack: %s: %s\n", asset.c_str(), error.c_str());
            return 1;
        }
        std::ofstream f(out_dir + "/" + file + ".shdc", std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
        // A stream that failed to open is still in its failed state here, so a missing output
        // folder is caught too.
        if (!f) {
            fprintf(stderr, "shaderpack: %s: cannot write %s/%s.shdc\n", asset.c_str(), out_dir.c_str(), file.c_str());
            return 1;
        }
        manifest += "shader " + asset + " " + file + ".shdc\n";
    }
    // Reached only when every shader was built, so a failed run leaves its earlier .shdc files on
    // disk but does not touch the manifest.
    std::ofstream m(out_dir + "/shaders.manifest", std::ios::binary);
    m << manifest;
    return m ? 0 : 1;
}
