// Builds every described prop into a mesh asset file and writes the manifest fragment.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tools/content/content.h"
#include "tools/levelgen/levelgen.h"
#include "tools/pack/asset_writer.h"

namespace ct {

namespace {

// Turns the catalogue and the prop descriptions into mesh files and one manifest. build_content
// first loads and cross-checks all inputs, then takes each prop through building, occlusion,
// snapping, checking and writing, and at the end compares the finished assets with the list of
// names the game asks for. Errors collect in the result, so one run reports as many problems as it
// can, and the manifest is written only when there are none.
bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    return (bool)out;
}

// Names are separated by white space, several to a line if wanted, and '#' starts a comment that
// runs to the end of the line. A file that cannot be opened adds an error and gives an empty list.
std::vector<std::string> read_names(const std::string& path, std::vector<std::string>* errors) {
    std::vector<std::string> names;
    std::ifstream in(path);
    if (!in) errors->push_back(path + ": cannot open");
    std::string line;
    while (std::getline(in, line)) {
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::string w;
        for (std::istringstream words(line); words >> w;) names.push_back(w);
    }
    return names;
}

}  // namespace

BuildResult build_content(const std::string& content_dir, const std::string& out_dir) {
    BuildResult r;
    lg::Content cat;
    lg::parse_catalogue(cat, content_dir + "/catalogue.txt");
    if (!cat.errors.empty()) {
        r.errors = cat.errors;
        return r;
    }
    Sources src;
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(content_dir + "/props"))
        if (e.path().extension() == ".txt") files.push_back(e.path().string());
    // Directory order is unspecified; sorting makes parsing and error order repeatable.
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) parse_file(&src, f);
    const std::vector<std::string> wanted = read_names(content_dir + "/props/assets.list", &r.errors);
    // Stops before any cross-check, since a half-parsed description would set off misleading
    // follow-up errors.
    if (!src.errors.empty() || !r.errors.empty()) {
        r.errors.insert(r.errors.end(), src.errors.begin(), src.errors.end());
        return r;
    }

    // Catalogue order, so the manifest does not depend on how the descriptions are filed.
    std::vector<const PropDesc*> order;
    std::set<std::string> described;
    for (const PropDesc& d : src.props) {
        const std::string asset = "env/" + d.name;
        int id = lg::prop_find(cat, d.name);
        if (id < 0) r.errors.push_back(asset + ": no catalogue row (" + d.file + ":" + std::to_string(d.line) + ")");
        else if (!cat.props[id].mesh) r.errors.push_back(asset + ": its catalogue row says it has no mesh");
        else order.push_back(&d);
        // Refused props are entered too, so the later checks do not report them a second time as
        // lacking a description.
        described.insert(d.name);
    }
    for (const lg::Prop& p : cat.props)
        if (p.mesh && !described.count(p.name))
            r.errors.push_back("env/" + p.name + ": catalogue row without a description");
    std::sort(order.begin(), order.end(), [&](const PropDesc* a, const PropDesc* b) {
        return lg::prop_find(cat, a->name) < lg::prop_find(cat, b->name);
    });

    std::filesystem::create_directories(out_dir + "/env");
    std::string manifest = "# Prop meshes, written by the content tool.\n";
    for (const PropDesc* d : order) {
        const std::string asset = "env/" + d->name;
        // The index is valid because only props with a catalogue row got into order.
        const lg::Prop& row = cat.props[lg::prop_find(cat, d->name)];
        Frame box = prop_frame(row), want = box;
        bool extents_only = false;
        if (!d->frame.empty()) {
            // A glow twin lives in its base prop's frame; only its extents are its own.
            int base = lg::prop_find(cat, d->frame);
            if (base < 0) {
                r.errors.push_back(asset + ": frame prop '" + d->frame + "' has no catalogue row");
                continue;
            }
            box = prop_frame(cat.props[base]);
            // Only the size matters for a twin, so the wanted box simply starts at zero; its parts
            // are still placed in the base prop's box.
            want = {{0, 0, 0}, {row.sx, row.sy, row.sz}};
            extents_only = true;
        }
        Mesh m;
        // Parts are looked up under the prop's own name among the templates; at() throws unless
        // parsing has entered them there.
        if (!build_parts(src, src.templates.at(d->name), box, &m, &r.errors)) continue;
        bake_occlusion(&m, row.surface == 3);
        // Has to run before mesh_desc, which copies the positions and computes the bounds from
        // them.
        snap_to_frame(&m, box);
        ov_mesh_build_desc_t md;
        mesh_desc(m, &md);
        std::string error;
        if (!check_mesh(asset, md, want, extents_only, &error)) {
            r.errors.push_back(error);
            continue;
        }
        if (extents_only) {
            bool inside = true;
            for (int k = 0; k < 3; k++)
                inside = inside && md.bounds[k] >= box.lo[k] - 2e-4f && md.bounds[3 + k] <= box.hi[k] + 2e-4f;
            if (!inside) {
                r.errors.push_back(asset + ": glow twin reaches outside its base prop '" + d->frame + "'");
                continue;
            }
        }
        std::vector<uint8_t> bytes;
        if (!ov_mesh_build(md, &bytes, &error)) {
            r.errors.push_back(asset + ": " + error);
            continue;
        }
        const std::string file = "env/" + d->name + ".mesh";
        if (!write_bytes(out_dir + "/" + file, bytes)) {
            r.errors.push_back(out_dir + "/" + file + ": cannot write");
            continue;
        }
        // Reached only once the file is written, so the manifest and asset_names never list a prop
        // that failed on the way.
        manifest += "mesh " + asset + " " + file + "\n";
        r.asset_names.push_back(asset);
    }
    std::set<std::string> built(r.asset_names.begin(), r.asset_names.end()), listed(wanted.begin(), wanted.end());
    for (const std::string& n : r.asset_names)
        if (!listed.count(n)) r.errors.push_back(n + ": not a name the game asks for (props/assets.list)");
    // Drops the folder before looking among the descriptions: "env/lamp" becomes "lamp". Without a
    // slash, npos + 1 wraps to 0 and the whole name is used. Props that were described but failed
    // have their own error already.
    for (const std::string& n : wanted)
        if (!built.count(n) && !described.count(n.substr(n.find('/') + 1)))
            r.errors.push_back(n + ": asked for by the game but not described");
    // On errors the meshes already written stay in out_dir, but no new manifest is written.
    if (r.errors.empty()) {
        std::vector<uint8_t> text(manifest.begin(), manifest.end());
        if (!write_bytes(out_dir + "/content.manifest", text))
            r.errors.push_back(out_dir + "/content.manifest: cannot write");
    }
    return r;
}

}  // namespace ct
