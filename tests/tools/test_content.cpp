// The prop content builder and the packs it feeds: deterministic output, the rules that refuse
// bad content, and the packs beside the executable passing the pack checker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/content/content.h"
#include "tools/levelgen/levelgen.h"
#include "tools/pack/asset_writer.h"

namespace fs = std::filesystem;

namespace {

std::string env_or(const char* name, const char* def) {
    const char* v = getenv(name);
    return v ? v : def;
}
// Both folders are read while globals are initialised, before any test runs, so the variables must
// be in the environment when the process starts. The fallback "." takes the working directory as
// root.
const std::string k_src = env_or("OV_SOURCE_DIR", ".");
const std::string k_bin = env_or("OV_BINARY_DIR", ".");

// Reads the whole file as raw bytes. A path that cannot be opened gives an empty vector, not an
// error.
std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Wiping the folder first keeps the output of an earlier run from satisfying a check in this one.
// A second call with the same name erases what the first caller wrote, so each use needs its own
// name.
std::string scratch(const std::string& name) {
    fs::path p = fs::path(k_bin) / "tests/tools/scratch" / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p.string();
}

bool has_error(const std::vector<std::string>& errors, const std::string& needle) {
    for (const std::string& e : errors)
        if (e.find(needle) != std::string::npos) return true;
    return false;
}

TEST(Content, TwoBuildsGiveIdenticalBytes) {
    const std::string a = scratch("build_a"), b = scratch("build_b");
    ct::BuildResult ra = ct::build_content(k_src + "/content", a);
    ct::BuildResult rb = ct::build_content(k_src + "/content", b);
    ASSERT_TRUE(ra.errors.empty()) << ra.errors[0];
    // A pinned count: adding or removing an asset in the content folder means changing this number
    // too.
    ASSERT_EQ(ra.asset_names.size(), 231u);
    ASSERT_EQ(ra.asset_names, rb.asset_names);
    EXPECT_EQ(slurp(a + "/content.manifest"), slurp(b + "/content.manifest"));
    for (const std::string& name : ra.asset_names)
        ASSERT_EQ(slurp(a + "/" + name + ".mesh"), slurp(b + "/" + name + ".mesh")) << name;
    // The same joined manifest packs to the very bytes the build put beside the executable.
    const std::string ovpack = k_bin + "/bin/ovpack", manifest = k_bin + "/content/packs/game.manifest";
    const std::string again = a + "/game.ovpack";
    ASSERT_EQ(system((ovpack + " build " + manifest + " " + again).c_str()), 0);
    EXPECT_EQ(slurp(again), slurp(k_bin + "/bin/assets/game.ovpack"));
}

TEST(Content, EveryPackPassesTheChecker) {
    for (const char* pack : {"game", "music", "ui_screens"}) {
        const std::string cmd = k_bin + "/bin/ovpack check " + k_bin + "/bin/assets/" + pack + ".ovpack > /dev/null";
        EXPECT_EQ(system(cmd.c_str()), 0) << pack;
    }
}

TEST(Content, PivotKindsPlaceTheOrigin) {
    lg::Prop p;
    p.sx = 2, p.sy = 1, p.sz = 4;
    // Size 2 x 1 x 4 puts x at -1 to 1 around a centred origin. Kinds 0 and 2 stand on y 0, kind 1
    // is centred (-0.5 to 0.5) and kind 3 hangs below (-1 to 0). Kind 4 takes the given point as
    // the box centre: y 0.7 - 0.5 = 0.2 and x 0.5 - 1 = -0.5.
    struct Case {
        int pivot;
        float lo_y, hi_y, lo_x;
    } cases[] = {{0, 0, 1, -1}, {2, 0, 1, -1}, {1, -0.5f, 0.5f, -1}, {3, -1, 0, -1}, {4, 0.2f, 1.2f, -0.5f}};
    for (const Case& c : cases) {
        p.pivot = c.pivot;
        p.pvx = 0.5f, p.pvy = 0.7f, p.pvz = 0;
        ct::Frame f = ct::prop_frame(p);
        EXPECT_FLOAT_EQ(f.lo[1], c.lo_y) << "pivot " << c.pivot;
        EXPECT_FLOAT_EQ(f.hi[1], c.hi_y) << "pivot " << c.pivot;
        EXPECT_FLOAT_EQ(f.lo[0], c.lo_x) << "pivot " << c.pivot;
    }
}

// A unit box mesh in the prop vertex layout, then one fault per case.
TEST(Content, BadMeshesAreRefusedNamingAssetAndRule) {
    ct::Sources s;
    ct::Part box;
    box.kind = "box";
    // Fraction 1 on each axis takes the high corner to the far side of the frame, so the box fills
    // the unit frame exactly.
    for (int k = 0; k < 3; k++) box.hi[k].frac = 1;
    box.colour = "#808080";
    ct::Frame unit = {{-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}};
    ct::Mesh m;
    std::vector<std::string> errors;
    ASSERT_TRUE(ct::build_parts(s, {box}, unit, &m, &errors));
    ov_mesh_build_desc_t good;
    ct::mesh_desc(m, &good);
    std::string error;
    ASSERT_TRUE(ct::check_mesh("env/cube", good, unit, false, &error)) << error;

    // The rule is text expected in the message, and spoil makes the one fault. The lambdas capture
    // nothing, which lets them convert to plain function pointers.
    struct Case {
        const char* rule;
        void (*spoil)(ov_mesh_build_desc_t*);
    } cases[] = {
        {"extent y", [](ov_mesh_build_desc_t* d) {
             // Vertices are 20 bytes apart with the position first, so y sits at byte 4. Halving
             // it takes the height from 1 to 0.5; the bounds are then recomputed, or the header
             // would disagree with the vertices and a different rule could fire.
             for (uint32_t v = 0; v < d->vertex_count; v++) {
                 float* y = (float*)(d->vertices.data() + v * 20 + 4);
                 *y *= 0.5f;
             }
             ov_mesh_compute_bounds(d);
         }},
        {"header bounds", [](ov_mesh_build_desc_t* d) { d->bounds[4] += 0.1f; }},
        {"out of range", [](ov_mesh_build_desc_t* d) { d->indices[5] = d->vertex_count; }},
        {"instance location 9", [](ov_mesh_build_desc_t* d) { d->streams[2].location = 9; }},
        {"whole triangles", [](ov_mesh_build_desc_t* d) { d->indices.pop_back(); }},
        {"no triangle", [](ov_mesh_build_desc_t* d) { d->indices.clear(); }},
    };
    for (const Case& c : cases) {
        ov_mesh_build_desc_t d = good;
        c.spoil(&d);
        EXPECT_FALSE(ct::check_mesh("env/cube", d, unit, false, &error)) << c.rule;
        EXPECT_NE(error.find("env/cube: "), std::string::npos) << error;
        EXPECT_NE(error.find(c.rule), std::string::npos) << error;
    }
    // Pivot kind 3 hangs the box below its origin: the same mesh is then in the wrong place.
    ct::Frame hanging = {{-0.5f, -1, -0.5f}, {0.5f, 0, 0.5f}};
    // Only the place differs: the height is still 1, but y runs from -1 to 0 where the mesh has 0
    // to 1, so the extent rule is satisfied and the pivot rule has to object.
    EXPECT_FALSE(ct::check_mesh("env/cube", good, hanging, false, &error));
    EXPECT_NE(error.find("pivot"), std::string::npos) << error;
}

// A small content folder: catalogue, names list and one description file per case.
TEST(Content, BadSourcesAreRefusedNamingTheAsset) {
    struct Case {
        const char* props;
        const char* expect;
    } cases[] = {
        {"prop cube\n box 0 0 0 1 1 1 #808080\nend\nprop ghost\n box 0 0 0 1 1 1 #808080\nend\n",
         "env/ghost: no catalogue row"},
        {"prop cube\n box 0 0 0 1 0.5 1 #808080\nend\n", "env/cube: extent y 0.5000 differs"},
        {"prop cube\n box 0 0 0 1 1 1 nocolour\nend\n", "unknown colour 'nocolour'"},
        {"prop cube\n use missing\nend\n", "unknown template 'missing'"},
        {"", "env/cube: catalogue row without a description"},
        {"prop cube\n box 0 0 0 1 1 1 #808080\nend\nprop other\n box 0 0 0 1 1 1 #808080\nend\n",
         "env/other: not a name the game asks for"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string dir = scratch("src" + std::to_string(n++));
        fs::create_directories(dir + "/props");
        // The catalogue knows cube and other at 1 x 1 x 1 and the list asks for env/cube alone, so
        // ghost lacks a row and other lacks a request. Each stream is a temporary, closed at the
        // end of its statement, so the files are complete before the build reads them.
        std::ofstream(dir + "/catalogue.txt") << "cube 1 1 1 1 1\nother 1 1 1 1 1\n";
        std::ofstream(dir + "/props/assets.list") << "env/cube\n";
        std::ofstream(dir + "/props/a.txt") << c.props;
        ct::BuildResult r = ct::build_content(dir, dir + "/out");
        EXPECT_TRUE(has_error(r.errors, c.expect)) << c.expect << "\n got: " << (r.errors.empty() ? "" : r.errors[0]);
        EXPECT_FALSE(fs::exists(dir + "/out/content.manifest")) << c.expect;
    }
}

TEST(Content, CoordinatesMixFractionsAndMetres) {
    const std::string dir = scratch("coords");
    // The first three values are the low corner and the next three the high one. A coordinate adds
    // a fraction of the frame to metres in either order: 0.5-0.1m is fraction 0.5 and -0.1 m,
    // 0.2m+0.5 is fraction 0.5 and 0.2 m.
    std::ofstream(dir + "/a.txt") << "prop p\n box 0.5-0.1m 0 0 1 0.2m+0.5 1 #ffffff rep=2 step=0,0.1m,0\nend\n";
    ct::Sources s;
    ct::parse_file(&s, dir + "/a.txt");
    ASSERT_TRUE(s.errors.empty()) << s.errors[0];
    const ct::Part& p = s.templates.at("p")[0];
    EXPECT_FLOAT_EQ(p.lo[0].frac, 0.5f);
    EXPECT_FLOAT_EQ(p.lo[0].metres, -0.1f);
    EXPECT_FLOAT_EQ(p.hi[1].frac, 0.5f);
    EXPECT_FLOAT_EQ(p.hi[1].metres, 0.2f);
    EXPECT_EQ(p.repeat, 2);
    EXPECT_FLOAT_EQ(p.step[1].metres, 0.1f);
}

// Props face +z at yaw 0, as the floors place them and as the characters face: every seat has
// its backrest (all of it above four fifths of its height) in the -z half, well back from the middle.
TEST(Content, SeatsFacePlusZ) {
    lg::Content c;
    lg::parse_catalogue(c, k_src + "/content/catalogue.txt");
    ASSERT_TRUE(c.errors.empty()) << c.errors[0];
    ct::Sources s;
    // All description files are read before any part is built, because directory_iterator promises
    // no order of files.
    for (const auto& e : fs::directory_iterator(k_src + "/content/props")) {
        if (e.path().extension() == ".txt") {
            ASSERT_TRUE(ct::parse_file(&s, e.path().string())) << e.path();
        }
    }
    for (int k = 0; k < lg::k_seating_count; k++) {
        const std::string name = lg::k_seating[k];
        SCOPED_TRACE(name);
        const int id = lg::prop_find(c, name);
        ASSERT_GE(id, 0);
        const ct::Frame f = ct::prop_frame(c.props[id]);
        ct::Mesh m;
        std::vector<std::string> errors;
        ASSERT_TRUE(ct::build_parts(s, s.templates.at(name), f, &m, &errors));
        const float top = f.lo[1] + 0.8f * (f.hi[1] - f.lo[1]);
        float sum = 0;
        int n = 0;
        for (const ct::Vertex& v : m.vertices)
            if (v.pos[1] > top) sum += v.pos[2], n++;
        ASSERT_GT(n, 0) << "nothing above " << top << " m";
        // The mean z of the upper vertices must lie more than half way from the middle to the
        // rear: for a seat 0.8 m deep, below -0.2.
        EXPECT_LT(sum / n, -0.25f * (f.hi[2] - f.lo[2])) << "the backrest is not along the -z side";
    }
}

}  // namespace

// The joining step of the pack rule: FILE paths gain their fragment's folder, other lines pass.
TEST(Content, FragmentsJoinWithTheirFolders) {
    const std::string a = scratch("frag_a"), b = scratch("frag_b"), out = scratch("joined") + "/all.manifest";
    std::ofstream(a + "/a.manifest") << "# comment\nmesh env/x meshes/x.mesh\nmeta env/x key some value\n";
    std::ofstream(b + "/b.manifest") << "keep_metadata\nblob audio/y /abs/y.wav alias/y\n";
    // The bar separates the fragments, and the double quotes keep the shell from taking it as a
    // pipe. CMake wants the -D definitions before -P, or the script would not see them.
    const std::string cmd = std::string(OV_CMAKE_COMMAND) + " -DOUT=" + out + " \"-DFRAGMENTS=" + a + "/a.manifest|" + b +
                            "/b.manifest\" -P " + k_src + "/cmake/ov_pack_concat.cmake";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the relative path gains the folder: meshes/x.mesh is prefixed, /abs/y.wav is kept. The
    // newline in the searched text makes sure that nothing follows it on the line.
    EXPECT_NE(text.find("mesh env/x " + a + "/meshes/x.mesh\n"), std::string::npos) << text;
    EXPECT_NE(text.find("meta env/x key some value\n"), std::string::npos) << text;
    EXPECT_NE(text.find("keep_metadata\n"), std::string::npos) << text;
    EXPECT_NE(text.find("blob audio/y /abs/y.wav alias/y\n"), std::string::npos) << text;
}
