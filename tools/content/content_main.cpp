// content_props CONTENT_DIR OUT_DIR: builds the prop meshes and their manifest fragment, or
// refuses, naming each asset and the rule it breaks.
#include <cstdio>

#include "tools/content/content.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: content_props CONTENT_DIR OUT_DIR\n");
        return 2;
    }
    ct::BuildResult r = ct::build_content(argv[1], argv[2]);
    for (const std::string& e : r.errors) fprintf(stderr, "content_props: %s\n", e.c_str());
    if (!r.errors.empty()) return 1;
    printf("content_props: %zu prop meshes\n", r.asset_names.size());
    return 0;
}
