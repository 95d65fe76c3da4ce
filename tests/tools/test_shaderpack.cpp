// The shader packer: include expansion, the asset bytes, the manifest, and refusals that name
// the asset.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, not an error. Binary mode keeps the bytes
// exact, including the asset's trailing NUL.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

struct run_t {
    int code;
    std::string err;
};

// The out folder must exist before the call, because the shell opens stderr.txt there before
// starting the tool. files is left unquoted so that a space-separated list becomes separate
// arguments.
run_t pack(const fs::path& src, const fs::path& out, const std::string& files) {
    const std::string tool = std::string(getenv("OV_BINARY_DIR")) + "/bin/shaderpack";
    const fs::path err = out / "stderr.txt";
    const std::string cmd = tool + " " + src.string() + " " + out.string() + " " + files + " 2>" + err.string();
    const int status = std::system(cmd.c_str());
    return {WEXITSTATUS(status), slurp(err)};
}

TEST(ShaderPack, ExpandsIncludesOnceAndWritesTheManifest) {
    // The process id keeps parallel runs apart, and the removal clears leftovers from an earlier
    // run with the same id.
    const fs::path dir = fs::temp_directory_path() / ("shaderpack_test_" + std::to_string(getpid()));
    fs::remove_all(dir);
    put(dir / "src/include/common.glsl", "float k;\n");
    // The second include is indented and must vanish from the output, as the file was already
    // expanded.
    put(dir / "src/a.vert", "#include \"common.glsl\"\n  #include \"common.glsl\"\nvoid main() {}\n");
    put(dir / "src/b.frag", "void main() {}\n");
    put(dir / "src/c.frag", "#include \"missing.glsl\"\n");
    put(dir / "src/d.vert", "#version 330 core\nvoid main() {}\n");
    fs::create_directories(dir / "out");

    ASSERT_EQ(pack(dir / "src", dir / "out", "a.vert b.frag").code, 0);
    const std::string a = slurp(dir / "out/a.vert.shdc");
    // Fatal, because substr(12) below throws on a shorter string.
    ASSERT_GE(a.size(), 12u);
    EXPECT_EQ(a.substr(0, 4), "SHDC");
    EXPECT_EQ(a[6], 0);  // vertex stage
    // After the 12-byte header comes the expanded source with one closing NUL, added as a char
    // since a literal would end there.
    EXPECT_EQ(a.substr(12), std::string("float k;\nvoid main() {}\n") + '\0');
    EXPECT_EQ(slurp(dir / "out/b.frag.shdc")[6], 1);
    EXPECT_EQ(slurp(dir / "out/shaders.manifest"),
              "# Shader programs, built by shaderpack.\n"
              "shader assets/shaders/a.vert a.vert.shdc\nshader assets/shaders/b.frag b.frag.shdc\n");

    const struct {
        const char* file;
        const char* why;
    } refusals[] = {{"c.frag", "assets/shaders/c.frag: include \"missing.glsl\" not found"},
                    {"d.vert", "assets/shaders/d.vert: shader source carries a #version line"},
                    {"e.geom", "assets/shaders/e.geom: the name must end in .vert or .frag"}};
    // e.geom is never created, yet the message must be about its name, so the ending is checked
    // before a missing file is reported.
    for (const auto& r : refusals) {
        const run_t run = pack(dir / "src", dir / "out", r.file);
        EXPECT_NE(run.code, 0) << r.file;
        EXPECT_NE(run.err.find(r.why), std::string::npos) << run.err;
    }
    fs::remove_all(dir);
}

}  // namespace
