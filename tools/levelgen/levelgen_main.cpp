// levelgen CONTENT_DIR OUT_DIR: checks the level content and writes
// level_catalogue_gen.cpp and level_floors_gen.cpp into OUT_DIR.
// levelgen --map CONTENT_DIR OUT_DIR: draws floor1.png .. floor3.png instead.
#include <cstdio>
#include <cstring>
#include <string>

#include "levelgen.h"

// Runs one pass over the content: load, validate, print notes and errors to stderr, then either
// draw maps or write the tables. The exit status is 2 for a bad command line, 1 for content errors
// or a failed write, and 0 otherwise.
int main(int argc, char** argv) {
    bool map = argc == 4 && strcmp(argv[1], "--map") == 0;
    if (argc != 3 && !map) {
        fprintf(stderr, "usage: levelgen [--map] CONTENT_DIR OUT_DIR\n");
        return 2;
    }
    std::string content = argv[map ? 2 : 1], out = argv[map ? 3 : 2];
    lg::Content c;
    lg::load_all(c, content);
    lg::validate(c);
    for (auto& n : c.notes) fprintf(stderr, "levelgen: note: %s\n", n.c_str());
    for (auto& e : c.errors) fprintf(stderr, "levelgen: error: %s\n", e.c_str());
    // Maps are drawn even when validation found errors, and those errors do not change the exit
    // status here. One failed floor does not stop the rest.
    if (map) {
        int failed = 0;
        for (auto& f : c.floors)
            if (!lg::draw_map(c, f, out + "/" + f.name + ".png", 24)) {
                fprintf(stderr, "levelgen: cannot write %s/%s.png\n", out.c_str(), f.name.c_str());
                failed = 1;
            }
        return failed;
    }
    if (!c.errors.empty()) return 1;
    if (!lg::emit_catalogue(c, out + "/level_catalogue_gen.cpp") || !lg::emit_floors(c, out + "/level_floors_gen.cpp")) {
        fprintf(stderr, "levelgen: cannot write the tables into %s\n", out.c_str());
        return 1;
    }
    return 0;
}
