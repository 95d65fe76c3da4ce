// chars_content CONTENT_DIR OUT_DIR [SURFACES_CPP [SOCKETS_CPP]]: builds the character rigs, parts,
// albedos and clips with their manifest fragment, and, when asked, the body-surface source of the
// chain presets and the workers' carry-socket source; or refuses, naming each asset and the rule
// it breaks.
#include <cstdio>

#include "tools/chars/chars.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        fprintf(stderr, "usage: chars_content CONTENT_DIR OUT_DIR [SURFACES_CPP [SOCKETS_CPP]]\n");
        return 2;
    }
    chars::Result r = chars::build_all(argv[1], argv[2], argc >= 4 ? argv[3] : "", argc == 5 ? argv[4] : "");
    for (const std::string& e : r.errors) fprintf(stderr, "chars_content: %s\n", e.c_str());
    if (!r.errors.empty()) return 1;
    printf("chars_content: %zu character assets\n", r.asset_names.size());
    return 0;
}
