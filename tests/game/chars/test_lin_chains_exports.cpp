// The chain family must be reachable by plain name in the game executable.
// glibc refuses to dlopen a position-independent executable, so the test reads
// the executable's dynamic symbol table (what dlsym searches) with nm.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <set>
#include <string>

namespace {

// Runs nm on the game binary, gathers the names of its defined global symbols into a set, and
// looks up a fixed list of names in it. An empty set stands for a failed read, so the test checks
// for that before it looks up a single name.
std::set<std::string> exported_functions(const std::string& path) {
    std::set<std::string> names;
    std::string command = "nm -D --defined-only '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return names;
    char line[512];
    while (fgets(line, sizeof(line), pipe)) {
        char address[64], type[8], name[400];
        // A line such as "0000000000001230 T lin_chains_step" fills all three fields and adds the
        // name. Capital letters mark global symbols: T is code, while D, B and R are data. Each
        // scan width is one less than its buffer, leaving room for the terminator.
        if (sscanf(line, "%63s %7s %399s", address, type, name) == 3 && (type[0] == 'T' || type[0] == 'D' ||
                                                                         type[0] == 'B' || type[0] == 'R'))
            names.insert(name);
    }
    pclose(pipe);
    return names;
}

TEST(LinChainsExports, ExecutableExportsEveryName) {
    const char* binary_dir = getenv("OV_BINARY_DIR");
    // Must stop the test here, since building a std::string from a null pointer is undefined.
    ASSERT_NE(binary_dir, nullptr);
    std::set<std::string> names = exported_functions(std::string(binary_dir) + "/bin/corvessa");
    ASSERT_FALSE(names.empty()) << "could not read the dynamic symbols of corvessa";
    // The last two are variables that graphics drivers look for, so they are listed under a data
    // letter, not T.
    const char* expected[] = {
        "lin_chains_size",        "lin_chains_bind",          "lin_chains_reset",
        "lin_chains_set_ground",  "lin_chains_step",          "lin_chains_pose",
        "lin_chains_offsets",     "lin_chains_surface_invalid", "lin_chain_preset_count",
        "lin_chain_preset_id",    "lin_chain_preset",         "lin_chain_preset_v2",
        "lin_chain_preset_office", "lin_chain_preset_gala_a", "lin_chain_preset_assistant",
        "lin_chain_preset_lobby", "lin_chain_preset_peony",   "NvOptimusEnablement",
        "AmdPowerXpressRequestHighPerformance",
    };
    // EXPECT rather than ASSERT, so one run reports every missing name.
    for (const char* name : expected) EXPECT_TRUE(names.count(name)) << name;
}

}  // namespace
