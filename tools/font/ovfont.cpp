// ovfont: turns a TrueType file into the engine's font asset.
//   ovfont INPUT.ttf OUTPUT [RANGES]
// RANGES is a comma-separated list of hexadecimal code points or ranges (20-7E,410);
// the default covers Latin and Cyrillic with the usual punctuation.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/font/font_writer.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: ovfont INPUT.ttf OUTPUT [RANGES]\n");
        return 2;
    }
    font_src_t font;
    size_t pairs = 0;
    std::string error;
    if (!font_load_truetype(argv[1], argc == 4 ? argv[3] : k_font_default_ranges, &font, &pairs, &error)) {
        fprintf(stderr, "ovfont: %s\n", error.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes;
    if (!font_write(font, &bytes, &error)) {
        fprintf(stderr, "ovfont: %s\n", error.c_str());
        return 1;
    }
    FILE* f = fopen(argv[2], "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        fprintf(stderr, "ovfont: cannot write %s\n", argv[2]);
        return 1;
    }
    printf("ovfont: %zu glyphs, %zu kerning pairs, %zu bytes -> %s\n", font.glyphs.size(), pairs, bytes.size(),
           argv[2]);
    return 0;
}
